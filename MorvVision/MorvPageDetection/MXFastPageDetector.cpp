#include "MXFastPageDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/core.hpp>

#include "DeviceAdditions.h"
#include "EXDebug.h"
#include "Foundation/Error.h"
#include "ImageFilters/Context.h"
#include "ImageIO.h"
#include "MXImageAdapter.h"

std::recursive_mutex& MXFastPageDetector::classLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex();
    return *lock;
}

int MXFastPageDetector::processingLimit() {
    return (ex_isiPad() || ex_isiPhone4SOrGreater()) ? 640 : 400;
}

MXFastPageDetector::MXFastPageDetector() = default;

MXFastPageDetector::~MXFastPageDetector() {
    std::lock_guard classGuard(classLock());
    fnd::MutexLock guard(instanceLock_);
    if (!textureCache_ && !lineDetector_) {
        return; // stills only: no GL names, and no context to bring up for them
    }
    // GL names are deleted with the processing context current.
    gles::ScopedProcessingContext context;
    if (textureCache_) {
        textureCache_->flush();
    }
    textureCache_.reset();
    lineDetector_.reset();
}

double MXFastPageDetector::detectionScale() const {
    fnd::MutexLock guard(instanceLock_);
    return detectionScale_;
}

void MXFastPageDetector::setDetectionScale(double scale) {
    fnd::MutexLock guard(instanceLock_);
    detectionScale_ = scale;
}

void MXFastPageDetector::prepareIfNeededForImageSize(gfx::Size size) {
    std::lock_guard classGuard(classLock());
    currentInputSize_ = size;
    if (lineDetector_ && size == lineDetector_->size()) {
        return;
    }
    EXLogVerbose("Initializing filters");
    if (lineDetector_) {
        EXLogWarning("Processing size changed, this could lead to no detection.");
    }
    gles::ScopedProcessingContext context;
    if (lineDetector_) {
        lineDetector_->removeAllTargets();
    }
    lineDetector_ = MXLineDetectionFilter::create(size);
}

gfx::Size MXFastPageDetector::processingSizeFor(int width, int height, double* scale) {
    const int L = std::max(width, height);
    const int limit = processingLimit();
    *scale = 1.0;
    if (L <= limit) {
        return {double(width), double(height)};
    }
    *scale = double(limit) / double(L);
    return {std::floor(double(width) * *scale), std::floor(double(height) * *scale)};
}

void MXFastPageDetector::finishCorners(MXPageDetectionResult& result, double scale) {
    if (scale != 1.0) {
        for (gfx::Point& p : result.points) {
            p.x *= 1.0 / scale;
            p.y *= 1.0 / scale;
        }
    }
    MXOrderCornersConvex(result.points);
    MXRotateCornersToOrigin(result.points);
}

MXPageDetectionResult MXFastPageDetector::detectPageFromSegments(const std::vector<Zelvor::Segment>& segments) {
    return Zelvor::detectPageFromSegments(segments, currentInputSize_.width, currentInputSize_.height);
}

std::vector<Zelvor::Segment> MXFastPageDetector::detectedSegments() const {
    // A copy taken under the class lock: the next detection replaces the edge detector's data.
    std::lock_guard classGuard(classLock());
    if (latestDetectionWasStill_ && stillLineDetector_) {
        return stillLineDetector_->edgeDetector()->combinedSegments();
    }
    if (!latestDetectionWasStill_ && lineDetector_ && lineDetector_->edgeDetector()) {
        return lineDetector_->edgeDetector()->combinedSegments();
    }
    return {};
}

MXPageDetectionResult MXFastPageDetector::detectPageInPixelBuffer(const gfx::PixelBufferRef& pixelBuffer,
                                                                  gles::FrameTime time) {
    std::lock_guard classGuard(classLock());
    MXPageDetectionResult result = MXPageDetectionResultNone();
    FND_RAISE_IF(!pixelBuffer);

    const int W = int(pixelBuffer->width());
    const int H = int(pixelBuffer->height());
    double s = 1.0;
    const gfx::Size size = processingSizeFor(W, H, &s);
    setDetectionScale(s);
    EXLogVerbose("detect page in image (%gx%g)", size.width, size.height);
    prepareIfNeededForImageSize(size);
    latestDetectionWasStill_ = false;

    gles::ScopedProcessingContext context;
    std::shared_ptr<gles::TextureCache> textureCache;
    {
        fnd::MutexLock guard(instanceLock_);
        if (!textureCache_) {
            int status = 0;
            textureCache_ = gles::TextureCache::create(gles::ProcessingContext::shared().context(), &status);
            FND_RAISE_IF_MSG(status != 0 || !textureCache_, "1");
        }
        textureCache = textureCache_;
    }
    FND_RAISE_IF(!gles::ProcessingContext::supportsFastTextureUpload());

    pixelBuffer->lockBaseAddress(0);
    int status = 0;
    // Full size: the filter's first pass shrinks the frame to the processing size by linear sampling.
    std::shared_ptr<gles::CacheTexture> texture = textureCache->createTextureFromImage(
        pixelBuffer, GL_TEXTURE_2D, GL_LUMINANCE, W, H, GL_LUMINANCE, GL_UNSIGNED_BYTE, 0, &status);
    if (status != 0 || !texture) {
        std::fprintf(stderr, "Camera CVOpenGLESTextureCacheCreateTextureFromImage failed (error: %d)\n", status);
        pixelBuffer->unlockBaseAddress(0);
        return result;
    }
    glBindTexture(GL_TEXTURE_2D, texture->name());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    // A new detector feeds its first frame twice.
    const int passes = firstDetection_ ? 2 : 1;
    firstDetection_ = false;
    bool fed = false;
    for (int pass = 0; pass < passes; ++pass) {
        fed = false;
        if (ex_isGPUAvailable() && lineDetector_) {
            lineDetector_->setInputRotation(gles::Rotation::None, 0);
            lineDetector_->setInputSize(size, 0);
            lineDetector_->setInputTexture(texture->name(), 0);
            lineDetector_->newFrameReadyAtTime(time, 0);
            lineDetector_->edgeDetector()->combineDirections();
            ++framesFed_;
            fed = true;
        }
    }
    if (fed) {
        result = detectPageFromSegments(lineDetector_->edgeDetector()->combinedSegments());
    }

    pixelBuffer->unlockBaseAddress(0);
    texture.reset();
    if (ex_isGPUAvailable()) {
        textureCache->flush();
    }

    finishCorners(result, s);
    return result;
}

MXPageDetectionResult MXFastPageDetector::detectPageInGreyPicture(int width, int height,
                                                                  const MXStillLineDetector::RowSource& row) {
    std::lock_guard classGuard(classLock());
    MXPageDetectionResult result = MXPageDetectionResultNone();
    double s = 1.0;
    const gfx::Size size = processingSizeFor(width, height, &s);
    setDetectionScale(s);
    EXLogVerbose("detect page in still (%gx%g)", size.width, size.height);
    currentInputSize_ = size;
    latestDetectionWasStill_ = true;
    if (!stillLineDetector_ || stillLineDetector_->size() != size) {
        stillLineDetector_ = std::make_shared<MXStillLineDetector>(size);
    }
    // A still is detected only when a frame would be, so that the detector answers alike on both roads.
    if (!ex_isGPUAvailable()) {
        return result;
    }
    // Once is enough: the edge detector starts each direction afresh, so a second pass would find the same.
    stillLineDetector_->detectLines(width, height, row);
    ++framesFed_;
    result = detectPageFromSegments(stillLineDetector_->edgeDetector()->combinedSegments());
    finishCorners(result, s);
    return result;
}

MXPageDetectionResult MXFastPageDetector::detectPageInImage(const cif::Image& image) {
    // The still is seen as the camera sees its frames: by their luma. A grey rendering of the image would keep
    // only its red channel, in which white paper on yellow or brown wood, or on anything red, has no edge.
    const gfx::Rect extent = image.extent().integral();
    if (extent.isInfinite()) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "CGRectIsInfinite(extent)");
    }
    const int w = extent.isNull() ? 0 : int(extent.width()), h = extent.isNull() ? 0 : int(extent.height());
    if (w == 0 || h == 0) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "w == 0 || h == 0");
    }
    // Only the rows the chain samples are rendered (as premultiplied A, R, G, B bytes in device RGB, the bytes a
    // rendering of the whole picture gives them) and turned to luma. They are asked for in pairs of neighbours
    // going down, so each rendering takes the asked row and the one below it.
    std::vector<std::uint8_t> argb(static_cast<std::size_t>(w) * 4 * 2), luma(static_cast<std::size_t>(w));
    int held = -1; // the top row in `argb`, -1 before the first
    const cif::Context context;
    const cv::Matx14f weights(0.0f, 0.299f, 0.587f, 0.114f); // premultiplied A, R, G, B: an opaque picture's colours
    return detectPageInGreyPicture(w, h, [&](int y) -> const std::uint8_t* {
        if (held < 0 || y < held || y > held + 1) {
            const int rows = std::min(2, h - y);
            // Output rows run top-down, the picture's bottom-up.
            context.render(image, argb.data(), std::size_t(w) * 4,
                           gfx::Rect(extent.x(), extent.y() + h - y - rows, w, rows), cif::kFormatARGB8,
                           CGColorSpaceGetDeviceRGB_MorvBase());
            held = y;
        }
        const cv::Mat source(1, w, CV_8UC4, argb.data() + std::size_t(y - held) * std::size_t(w) * 4);
        cv::Mat grey(1, w, CV_8UC1, luma.data());
        cv::transform(source, grey, weights);
        return luma.data();
    });
}

void MXFastPageDetector::debugChangeMerge(bool on) {
    std::lock_guard classGuard(classLock());
    if (lineDetector_) {
        lineDetector_->edgeDetector()->setSegmentMergingEnabled(on);
    }
    if (stillLineDetector_) {
        stillLineDetector_->edgeDetector()->setSegmentMergingEnabled(on);
    }
}

void MXFastPageDetector::debugSlider1(float value) {
    std::lock_guard classGuard(classLock());
    if (lineDetector_) {
        lineDetector_->setSensitivity(value);
    }
    if (stillLineDetector_) {
        stillLineDetector_->setSensitivity(value);
    }
}

void MXFastPageDetector::debugSlider2(float value) {
    std::lock_guard classGuard(classLock());
    if (lineDetector_) {
        lineDetector_->edgeDetector()->setMergingOrthogonalSensitivity(value);
    }
    if (stillLineDetector_) {
        stillLineDetector_->edgeDetector()->setMergingOrthogonalSensitivity(value);
    }
}
