#include "MXLineDetectionFilter.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "DeviceAdditions.h"
#include "EXDebug.h"

using Zelvor::EdgePoint;

namespace {

// Where, within a pixel of the strongest pixel i of a scanline (red bytes = gradient magnitude), the gradient
// peaks: the middle of a run of equal strongest values, else the vertex of the parabola through i and its two
// neighbours.
float edgePeakOffset(const std::uint8_t* row, int i, int lineLength) {
    const float centre = float(row[i * 4]);
    int last = i;
    while (last + 1 < lineLength && row[(last + 1) * 4] == row[i * 4]) {
        ++last;
    }
    if (last > i) {
        return std::min(0.5f * float(last - i), 1.0f);
    }
    if (i < 1 || i + 1 >= lineLength) {
        return 0.0f;
    }
    const float before = float(row[(i - 1) * 4]), after = float(row[(i + 1) * 4]);
    const float curvature = before - 2.0f * centre + after;
    if (!(curvature < 0.0f)) {
        return 0.0f;
    }
    return std::clamp(0.5f * (before - after) / curvature, -0.5f, 0.5f);
}

} // namespace

const char* const MXDerivativeFilter::kFragmentShader =
    "precision mediump float; varying vec2 textureCoordinate; varying vec2 leftTextureCoordinate; varying vec2 "
    "rightTextureCoordinate; varying vec2 topTextureCoordinate; varying vec2 topLeftTextureCoordinate; varying "
    "vec2 topRightTextureCoordinate; varying vec2 bottomTextureCoordinate; varying vec2 "
    "bottomLeftTextureCoordinate; varying vec2 bottomRightTextureCoordinate; uniform sampler2D inputImageTexture; "
    "void main() { float bottomLeftIntensity = texture2D(inputImageTexture, bottomLeftTextureCoordinate).r; float "
    "topRightIntensity = texture2D(inputImageTexture, topRightTextureCoordinate).r; float topLeftIntensity = "
    "texture2D(inputImageTexture, topLeftTextureCoordinate).r; float bottomRightIntensity = "
    "texture2D(inputImageTexture, bottomRightTextureCoordinate).r; float leftIntensity = "
    "texture2D(inputImageTexture, leftTextureCoordinate).r; float rightIntensity = texture2D(inputImageTexture, "
    "rightTextureCoordinate).r; float bottomIntensity = texture2D(inputImageTexture, bottomTextureCoordinate).r; "
    "float topIntensity = texture2D(inputImageTexture, topTextureCoordinate).r; vec2 gradientDirection; "
    "gradientDirection.x = 0.25*(-bottomLeftIntensity - 2.0 * leftIntensity - topLeftIntensity + "
    "bottomRightIntensity + 2.0 * rightIntensity + topRightIntensity); gradientDirection.y = "
    "0.25*(-topLeftIntensity - 2.0 * topIntensity - topRightIntensity + bottomLeftIntensity + 2.0 * "
    "bottomIntensity + bottomRightIntensity); float gradientMagnitude = length(gradientDirection); vec2 "
    "normalizedDirection = normalize(gradientDirection); normalizedDirection = (normalizedDirection + 1.0) * 0.5; "
    "gl_FragColor = vec4(gradientMagnitude, normalizedDirection.x, normalizedDirection.y, 1.0); }";

const char* const MXLineSamplerFilter::kFragmentShader =
    "uniform highp float texelWidth; uniform highp float texelHeight; varying highp vec2 textureCoordinate; "
    "uniform sampler2D inputImageTexture; void main() { highp vec2 texelSize = vec2(texelWidth, texelHeight); "
    "highp vec2 tc = textureCoordinate; tc = (floor((tc - 0.5*texelSize) / texelSize) + vec2(0.5))*texelSize; "
    "gl_FragColor = texture2D(inputImageTexture, tc); }";

std::shared_ptr<MXDerivativeFilter> MXDerivativeFilter::create() {
    std::shared_ptr<MXDerivativeFilter> filter(new MXDerivativeFilter());
    return filter->initWithFragmentShader(kFragmentShader) ? filter : nullptr;
}

std::shared_ptr<MXLineSamplerFilter> MXLineSamplerFilter::lineSamplerFilterWithStep(std::uint64_t step) {
    std::shared_ptr<MXLineSamplerFilter> filter(new MXLineSamplerFilter());
    if (!filter->initWithShaders(gles::kPassthroughVertexShader, kFragmentShader)) {
        return nullptr;
    }
    filter->samplerPixelStep_ = step;
    filter->isHorizontalSampler_ = true;
    filter->texelWidthUniform_ = filter->program_->uniformLocation("texelWidth");
    filter->texelHeightUniform_ = filter->program_->uniformLocation("texelHeight");
    return filter;
}

void MXLineSamplerFilter::setupFilterForSize(gfx::Size rotatedSize) {
    // The reciprocal of the height goes to "texelWidth" and that of the width to "texelHeight".
    texelHeight_ = 1.0 / rotatedSize.width;
    texelWidth_ = 1.0 / rotatedSize.height;
    program_->use();
    glUniform1f(texelWidthUniform_, GLfloat(texelWidth_));
    glUniform1f(texelHeightUniform_, GLfloat(texelHeight_));
}

gfx::Size MXLineSamplerFilter::sizeOfFBO() const {
    const gfx::Size in = rotatedInputSize();
    const double step = double(samplerPixelStep_);
    if (isHorizontalSampler_) {
        return {in.width, std::trunc(in.height / step)};
    }
    return {std::trunc(in.width / step), in.height};
}

std::uint64_t MXLineDetectionFilter::stepForImageSize(gfx::Size size) {
    return std::max(size.width, size.height) < 600 ? 16 : 20;
}

int MXLineDetectionFilter::thresholdForSensitivity(double sensitivity) {
    return int((1.0 - sensitivity) * 16.0 + 4.0);
}

std::shared_ptr<MXLineDetectionFilter> MXLineDetectionFilter::create(gfx::Size size) {
    std::shared_ptr<MXLineDetectionFilter> group(new MXLineDetectionFilter());
    const double w = size.width, h = size.height;
    group->size_ = size;
    group->step_ = stepForImageSize(size);
    const double step = double(group->step_);
    group->edgeDetector_ = std::make_shared<MXEdgeDetector>(size, group->step_);

    group->closingFilter_ = gles::ClosingFilter::create(4);
    group->derivativeFilter_ = MXDerivativeFilter::create();
    group->horizontalSampler_ = MXLineSamplerFilter::lineSamplerFilterWithStep(group->step_);
    group->verticalSampler_ = MXLineSamplerFilter::lineSamplerFilterWithStep(group->step_);
    group->horizontalRawOutput_ = gles::RawDataOutput::create({std::trunc(w), std::trunc(h / step)});
    group->verticalRawOutput_ = gles::RawDataOutput::create({std::trunc(h), std::trunc(w / step)});
    if (!group->closingFilter_ || !group->derivativeFilter_ || !group->horizontalSampler_ || !group->verticalSampler_ ||
        !group->horizontalRawOutput_ || !group->verticalRawOutput_) {
        return nullptr;
    }
    group->addFilter(group->closingFilter_);
    group->closingFilter_->addTarget(group->derivativeFilter_);
    group->addFilter(group->derivativeFilter_);
    group->addFilter(group->horizontalSampler_);
    // Columns are sampled as the rows of the image turned a quarter left.
    group->verticalSampler_->setInputRotation(gles::Rotation::Left, 0);
    group->addFilter(group->verticalSampler_);
    // Rows first, then columns, within each frame.
    group->derivativeFilter_->addTarget(group->horizontalSampler_);
    group->derivativeFilter_->addTarget(group->verticalSampler_);

    // The callbacks refer to the group without keeping it alive.
    std::weak_ptr<MXLineDetectionFilter> weak = group;
    group->horizontalRawOutput_->setNewFrameAvailableBlock([weak] {
        if (auto self = weak.lock()) {
            self->scanLines(false, self->horizontalRawOutput_->rawBytesForImage(),
                            self->horizontalRawOutput_->bytesPerRowInOutput());
        }
    });
    group->verticalRawOutput_->setNewFrameAvailableBlock([weak] {
        if (auto self = weak.lock()) {
            self->scanLines(true, self->verticalRawOutput_->rawBytesForImage(),
                            self->verticalRawOutput_->bytesPerRowInOutput());
        }
    });
    group->horizontalSampler_->addTarget(group->horizontalRawOutput_);
    group->verticalSampler_->addTarget(group->verticalRawOutput_);

    group->setInitialFilters({group->closingFilter_});
    group->setTerminalFilter(group->horizontalSampler_);
    return group;
}

void MXLineDetectionFilter::scanLines(bool direction, const std::uint8_t* bytes, std::size_t bytesPerRow) {
    if (!ex_isGPUAvailable()) {
        return;
    }
    MXScanGradientLines(*edgeDetector_, size_, step_, sensitivity(), direction, bytes, bytesPerRow);
}

void MXScanGradientLines(MXEdgeDetector& edgeDetector, gfx::Size size, std::uint64_t stepSize, double sensitivity,
                         bool direction, const std::uint8_t* bytes, std::size_t bytesPerRow) {
    const double w = size.width, h = size.height;
    const double step = double(stepSize);
    const int lineLength = int(direction ? h : w);
    const int lineCount = int(direction ? w / step : h / step);
    const double offsetScale = direction ? w : h;
    const int threshold = MXLineDetectionFilter::thresholdForSensitivity(sensitivity);
    edgeDetector.startProcessingOnDirection(direction);

    // cos 65°: a crossing counts only where the edge's gradient runs within 65° of the scanline.
    const float kMinimumAlongScanline = 0.42261824f;
    int good = 0, bad = 0, rejected = 0;
    std::deque<EdgePoint> points;
    std::vector<EdgePoint> line;
    for (int i = 0; i < lineCount; ++i) {
        const std::uint8_t* row = bytes + std::size_t(i) * bytesPerRow;
        const float f = (float(i) + 0.5f) / float(lineCount);
        const float offset = direction ? float((1.0 - double(f)) * offsetScale) : float(double(1.0f - f) * offsetScale);
        // The scan runs to the line's last pixel but one (the border pixels' gradient comes from the clamped
        // edge): a page edge a few pixels from the far border of the picture is found like any other. The
        // look-ahead is cut short there.
        for (int x = 1; lineLength >= 15 && x < lineLength - 1;) {
            if (row[x * 4] <= threshold) {
                ++x;
                continue;
            }
            // The point sits at the strongest gradient of the 12 pixels from where it first rises above the
            // threshold, the middle of the edge, which is also where its direction is read. (The first pixel above
            // the threshold lies up to half the edge's width off its middle, towards the scan's start: on a soft
            // photograph a whole side of the page would come out several pixels inside or outside the paper.)
            int strongest = 0;
            const int lookAhead = std::min(12, lineLength - 1 - x);
            for (int k = 1; k < lookAhead; ++k) {
                if (row[(x + k) * 4] > row[(x + strongest) * 4]) {
                    strongest = k;
                }
            }
            const float peak = float(x + strongest) + edgePeakOffset(row, x + strongest, lineLength);
            const std::uint8_t* px = row + std::size_t(x + strongest) * 4;
            float dx = (float(px[1]) - 127.5f) / 127.5f;
            float dy = -(float(px[2]) - 127.5f) / 127.5f; // texture rows grow downwards, y grows upwards
            const float m = std::sqrt(dx * dx + dy * dy);
            EdgePoint p;
            if (direction) {
                p.x = offset;
                p.y = float(double(1.0f - (peak + 0.5f) / float(lineLength)) * h);
            } else {
                p.x = float(double((peak + 0.5f) / float(lineLength)) * w);
                p.y = offset;
            }
            if (std::fabs(m - 1.0f) > 0.1f) {
                ++bad;
            } else if (std::fabs(direction ? dy : dx) < kMinimumAlongScanline) {
                ++rejected;
            } else {
                p.dx = dx / m;
                p.dy = dy / m;
                // Columns run towards decreasing y: putting each point in front keeps the line in increasing y.
                if (direction) {
                    points.push_front(p);
                } else {
                    points.push_back(p);
                }
                ++good;
            }
            x += 12;
        }
        line.assign(points.begin(), points.end());
        edgeDetector.processScanlineAtOffset(offset, line, direction);
        points.clear();
    }
    EXLogVerbose("%s points: good %d bad: %d rejected: %d", direction ? "V" : "H", good, bad, rejected);
    edgeDetector.finishProcessingOnDirection(direction);
}
