#include "MXBackgroundFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "EXDebug.h"
#include "ImageFilters/Context.h"
#include "ImageIO.h"
#include "MXAdapterSupport.h"
#include "MXBackgroundProcessor.h"
#include "MXThinPlateSpline.h"

namespace {

constexpr std::size_t kBlockSize = 16;
// Neighbouring pixels of a run differ from its first pixel by less than this in luma.
constexpr float kRunTolerance = 1.0f / 17.0f;
constexpr int kRunLength = 5;

bool sameImage(const std::optional<cif::Image>& a, const std::optional<cif::Image>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a->node() == b->node() && a->extent() == b->extent();
}

WhiteSample sampleAt(const MXImageAdapter& source, std::size_t x, std::size_t y) {
    const auto* p = static_cast<const std::uint8_t*>(source.imageData()) + y * source.bytesPerRow() + x * 4;
    const std::uint8_t r = p[1], g = p[2], b = p[3];
    WhiteSample s;
    s.red = static_cast<float>(r) / 255.0f;
    s.green = static_cast<float>(g) / 255.0f;
    s.blue = static_cast<float>(b) / 255.0f;
    s.luma = static_cast<float>((0.3 * r + 0.59 * g + 0.11 * b) / 255.0);
    s.chroma = static_cast<float>(std::max({r, g, b}) - std::min({r, g, b})) / 255.0f;
    s.x = static_cast<std::int32_t>(x);
    s.y = static_cast<std::int32_t>(y);
    return s;
}

// A run of pixels that are bright, nearly grey and of nearly the same luma as the run's first pixel.
struct Run {
    int count = 0;
    float reference = 0;

    // Feeds one pixel; true when the run has just reached its length (the count then starts again).
    bool feed(const WhiteSample& s) {
        if (!(s.luma > 0.15f && s.chroma < 0.3f)) {
            count = 0;
        } else if (count == 0) {
            count = 1;
            reference = s.luma;
        } else if (std::fabs(s.luma - reference) < kRunTolerance) {
            ++count;
        } else {
            count = 0;
        }
        if (count == kRunLength) {
            count = 0;
            return true;
        }
        return false;
    }
};

std::uint8_t channelByte(double v) {
    if (!(v > 0)) {
        return 0;
    }
    return static_cast<std::uint8_t>(std::min(v, 255.0));
}

} // namespace

MXBackgroundFilter::MXBackgroundFilter()
    : inputReduction_(fnd::Value(std::int64_t(1))), inputKernelSize_(fnd::Value(std::int64_t(8))) {}

MXBackgroundFilter::~MXBackgroundFilter() {
    setInputImage(std::nullopt);
    invalidateOutputs();
}

void MXBackgroundFilter::setInputImage(std::optional<cif::Image> image) {
    if (!sameImage(image, inputImage_)) {
        inputImage_ = std::move(image);
        invalidateOutputs();
    }
}

void MXBackgroundFilter::setMode(MXBackgroundEstimationMode mode) {
    if (mode != mode_) {
        mode_ = mode;
        invalidateOutputs();
    }
}

void MXBackgroundFilter::invalidateOutputs() {
    whitesMap_.reset();
}

std::optional<cif::Image> MXBackgroundFilter::reducedInput() const {
    if (!inputImage_ || !inputReduction_) {
        return std::nullopt;
    }
    const gfx::Rect extent = inputImage_->extent();
    const cv::Rect pixels = cif::pixelRegion(extent);
    if (extent.isInfinite() || pixels.empty()) {
        return std::nullopt;
    }
    const std::int64_t r = inputReduction_->integerValue();
    const auto w = static_cast<std::uint64_t>(pixels.width), h = static_cast<std::uint64_t>(pixels.height);
    // A reduction of 0 would divide by zero, and a negative one means nothing sensible.
    if (r < 1 || static_cast<std::uint64_t>(r) > w || static_cast<std::uint64_t>(r) > h) {
        return std::nullopt;
    }
    const auto ur = static_cast<std::uint64_t>(r);
    const double sx = static_cast<double>(w / ur) / static_cast<double>(w);
    const double sy = static_cast<double>(h / ur) / static_cast<double>(h);
    return inputImage_->transformed(gfx::AffineTransform::scale(sx, sy));
}

std::int64_t MXBackgroundFilter::checkedReduction() const {
    MX_RAISE_ARG_IF(!inputImage_ || !inputKernelSize_ || !inputReduction_,
                    "self.inputImage == nil || self.inputKernelSize == nil || self.inputReduction == nil");
    const std::int64_t reduction = inputReduction_->integerValue();
    MX_RAISE_ARG_IF(reduction < 1, "self.inputReduction.integerValue < 1");
    return reduction;
}

cif::Image MXBackgroundFilter::outputImage() const {
    MX_RAISE_IF(fnd::kInternalInconsistencyException, mode_ != MXBackgroundEstimationDetailRemoval,
                "self.mode != MXBackgroundEstimationDetailRemoval");
    (void)checkedReduction();
    MXBackgroundProcessor processor;
    processor.setKernelSize(inputKernelSize_->integerValue());
    // The input is shrunk here already, so the processor works at full resolution.
    processor.setReduction(1);
    const cif::Image reduced = reducedInput().value_or(cif::Image());
    MXImageAdapter::Ref grey = renderGrey(reduced, inputReduction_->integerValue());
    if (!grey) {
        fnd::Dictionary options;
        options[kMXImageAdapterOptionForceGray] = fnd::Value(true);
        grey = renderInBands(reduced, options, inputReduction_->integerValue());
    }
    return processor.processSourceAdapter(*grey)->CIImage();
}

MXImageAdapter::Ref MXBackgroundFilter::renderGrey(const cif::Image& image, std::int64_t reduction) {
    const gfx::Rect extent = image.extent().integral();
    if (!image.node() || extent.isNull() || extent.isInfinite() || extent.isEmpty()) {
        return nullptr;
    }
    // A recipe that is grey throughout is rendered on one channel straight into the grey adapter: its red
    // channel is its grey value. A single pixel tells whether it is; a colour recipe is rendered in colour.
    const cv::Rect region = cif::pixelRegion(extent);
    cif::GreyPlanes probe;
    if (!image.node()->renderGrey(cv::Rect(region.x, region.y, 1, 1), cif::RenderInfo{}, probe)) {
        return nullptr;
    }
    const auto w = static_cast<std::size_t>(region.width), h = static_cast<std::size_t>(region.height);
    auto adapter = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(w, h, w, 8, 1, kMXImageFormat_8LUM);
    adapter->setColorspace(CGColorSpaceGetDeviceGray_MorvBase());
    // In bands of rows, for the reason given at renderInBands.
    const std::size_t bandRows = bandRowsOf(extent, reduction);
    const cif::Context context;
    // Recipe rows run upwards: the band at the top of the extent fills the first rows of memory.
    for (std::size_t top = 0; top < h; top += bandRows) {
        const std::size_t rows = std::min(bandRows, h - top);
        const gfx::Rect band(extent.minX(), extent.maxY() - double(top + rows), extent.width(), double(rows));
        context.render(image, static_cast<std::uint8_t*>(adapter->imageData()) + top * adapter->bytesPerRow(),
                       adapter->bytesPerRow(), band, cif::kFormatL8, CGColorSpaceGetDeviceGray_MorvBase());
    }
    return adapter;
}

std::size_t MXBackgroundFilter::bandRowsOf(const gfx::Rect& extent, std::int64_t reduction) {
    const auto r = static_cast<double>(std::max<std::int64_t>(reduction, 1));
    return static_cast<std::size_t>(std::max(1.0, std::floor(static_cast<double>(1 << 20) / (r * r * extent.width()))));
}

MXImageAdapter::Ref MXBackgroundFilter::renderInBands(const cif::Image& image, const fnd::Dictionary& options,
                                                      std::int64_t reduction) {
    const gfx::Rect extent = image.extent().integral();
    // Shrinking reads the whole input once: a band of the small picture at a time keeps what is read at once (in
    // floating-point colour, 16 bytes a pixel) to about a million pixels of the input instead of the whole
    // photograph, so that its memory is reused from band to band instead of being mapped afresh.
    if (extent.isNull() || extent.isInfinite() || extent.isEmpty()) {
        return MXImageAdapter::imageAdapterWithCIImage(image, options);
    }
    const auto w = static_cast<std::size_t>(extent.width()), h = static_cast<std::size_t>(extent.height());
    const std::size_t bandRows = bandRowsOf(extent, reduction);
    if (bandRows >= h) {
        return MXImageAdapter::imageAdapterWithCIImage(image, options);
    }
    MXImageAdapter::Ref whole;
    // Recipe rows run upwards: the band at the top of the extent fills the first rows of memory.
    for (std::size_t top = 0; top < h; top += bandRows) {
        const std::size_t rows = std::min(bandRows, h - top);
        const gfx::Rect band(extent.minX(), extent.maxY() - double(top + rows), extent.width(), double(rows));
        const auto part = MXImageAdapter::imageAdapterWithCIImage(image.cropped(band), options);
        if (!whole) {
            whole = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(w, h, 0, part->bitsPerComponent(),
                                                                          part->componentsPerPixel(), part->format());
            whole->setColorspace(part->colorspace());
        }
        const std::size_t rowBytes = part->bytesPerPixel() * w;
        for (std::size_t r = 0; r < rows; ++r) {
            std::memcpy(static_cast<std::uint8_t*>(whole->imageData()) + (top + r) * whole->bytesPerRow(),
                        static_cast<const std::uint8_t*>(part->imageData()) + r * part->bytesPerRow(), rowBytes);
        }
    }
    return whole;
}

cif::Image MXBackgroundFilter::outputWhitesMap() {
    MX_RAISE_IF(fnd::kInternalInconsistencyException, mode_ != MXBackgroundEstimationIlluminance,
                "self.mode != MXBackgroundEstimationIlluminance");
    updateIlluminanceMaps();
    return whitesMap_.value_or(cif::Image());
}

void MXBackgroundFilter::updateIlluminanceMaps() {
    MX_RAISE_IF(fnd::kInternalInconsistencyException, mode_ == MXBackgroundEstimationDetailRemoval,
                "self.mode == MXBackgroundEstimationDetailRemoval");
    (void)checkedReduction();
    const auto source = renderInBands(reducedInput().value_or(cif::Image()), {}, inputReduction_->integerValue());
    MXImageAdapter::Ref whites;
    getIlluminanceMapsForSource(*source, &whites);
    whitesMap_ = whites->CIImage();
}

std::vector<std::vector<WhiteSample>> MXBackgroundFilter::whiteSamples(const MXImageAdapter& source) {
    const std::size_t w = source.width(), h = source.height();
    const std::size_t blocksWide = (w + kBlockSize - 1) / kBlockSize, blocksHigh = (h + kBlockSize - 1) / kBlockSize;
    std::vector<std::vector<WhiteSample>> blocks(blocksWide * blocksHigh);
    for (std::size_t by = 0; by < blocksHigh; ++by) {
        const std::size_t top = kBlockSize * by, rowsLeft = h - top;
        const std::size_t scanRow = top + std::min<std::size_t>(rowsLeft - 1, 8);
        for (std::size_t bx = 0; bx < blocksWide; ++bx) {
            const std::size_t left = kBlockSize * bx, cols = std::min(w - left, kBlockSize);
            auto& list = blocks[by * blocksWide + bx];
            Run across;
            for (std::size_t i = 0; i < cols; ++i) {
                if (!across.feed(sampleAt(source, left + i, scanRow))) {
                    continue;
                }
                // Five even pixels in a row: look down the column through their middle.
                const std::size_t xc = left + i - 2;
                Run down;
                for (std::size_t k = 3; k < std::min<std::size_t>(rowsLeft, 13); ++k) {
                    if (down.feed(sampleAt(source, xc, top + k))) {
                        list.push_back(sampleAt(source, xc, top + k - 2));
                    }
                }
            }
        }
    }
    return blocks;
}

void MXBackgroundFilter::getIlluminanceMapsForSource(MXImageAdapter& source, MXImageAdapter::Ref* whitesAdapter) const {
    MX_RAISE_ARG_IF(source.componentsPerPixel() != 4 || source.bitsPerComponent() != 8,
                    "source.componentsPerPixel != 4 || source.bitsPerComponent != 8");
    const std::size_t w = source.width(), h = source.height();
    if (w > 0 && h > 0) {
        // A closing of all four bytes erases thin dark strokes; pixels outside the image play no part.
        cv::Mat pixels(static_cast<int>(h), static_cast<int>(w), CV_8UC4, source.imageData(), source.bytesPerRow());
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
        cv::dilate(pixels, pixels, kernel);
        cv::erode(pixels, pixels, kernel);
    }
    const std::size_t blocksWide = (w + kBlockSize - 1) / kBlockSize, blocksHigh = (h + kBlockSize - 1) / kBlockSize;
    auto whites = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(blocksWide, blocksHigh, 4 * blocksWide, 8, 4,
                                                                        kMXImageFormat_32BGRA);
    whites->setColorspace(source.colorspace());
    auto spline = MXThinPlateSplineNS::ThinPlateSplineBase::create(MXThinPlateSplineNS::kThinPlateSpline3Float);

    const auto blocks = whiteSamples(source);
    std::size_t n = 0;
    float lumaSum = 0, lumaSquares = 0, chromaSum = 0, chromaSquares = 0;
    for (const auto& list : blocks) {
        for (const auto& s : list) {
            ++n;
            lumaSum += s.luma;
            lumaSquares += s.luma * s.luma;
            chromaSum += s.chroma;
            chromaSquares += s.chroma * s.chroma;
        }
    }
    float lumaMean = 0, lumaDeviation = 0, chromaMean = 0, chromaDeviation = 0;
    if (n >= 1) {
        const auto count = static_cast<float>(n);
        lumaMean = lumaSum / count;
        chromaMean = chromaSum / count;
        // Rounding can leave a variance just below 0 when the samples are all alike.
        lumaDeviation = std::sqrt(std::max(0.0f, lumaSquares / count - lumaMean * lumaMean));
        chromaDeviation = std::sqrt(std::max(0.0f, chromaSquares / count - chromaMean * chromaMean));
        EXLogVerbose("Mean: Luma=%f Chroma=%f", lumaMean, chromaMean);
        EXLogVerbose("Stdev: Luma=%f Chroma=%f", lumaDeviation, chromaDeviation);
    }

    // One point per block: its first sample within two deviations of the means. When the samples are all
    // alike the deviation is 0 and the single-precision mean may sit a hair away from them, so a margin far
    // below one 8-bit step keeps such samples in.
    constexpr float kMargin = 1e-5f;
    int points = 0;
    for (const auto& list : blocks) {
        for (const auto& s : list) {
            if (std::fabs(lumaMean - s.luma) < 2 * lumaDeviation + kMargin &&
                std::fabs(chromaMean - s.chroma) < 2 * chromaDeviation + kMargin) {
                const double position[2] = {static_cast<float>(s.x) / 16.0f, static_cast<float>(s.y) / 16.0f};
                const double values[3] = {255.0f * s.red, 255.0f * s.green, 255.0f * s.blue};
                spline->addPoint(position, values);
                ++points;
                break;
            }
        }
    }
    if (points > 0) {
        const int prepared = spline->prepare(0.1f);
        EXLogVerbose("ThinPlate prepared: %d", prepared);
    }

    for (std::size_t by = 0; by < blocksHigh; ++by) {
        auto* row = static_cast<std::uint8_t*>(whites->imageData()) + by * whites->bytesPerRow();
        for (std::size_t bx = 0; bx < blocksWide; ++bx) {
            double rgb[3] = {255, 255, 255};
            if (points > 0) {
                const double position[2] = {static_cast<double>(bx), static_cast<double>(by)};
                spline->evaluate(position, rgb);
            }
            std::uint8_t* p = row + 4 * bx;
            p[0] = channelByte(rgb[2]);
            p[1] = channelByte(rgb[1]);
            p[2] = channelByte(rgb[0]);
            p[3] = 255;
        }
    }
    if (whitesAdapter) {
        *whitesAdapter = whites;
    }
}
