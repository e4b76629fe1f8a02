#include "MXFastPageDetector.h"

#include <cmath>
#include <cstdio>

#include <opencv2/core.hpp>

#include "DeviceAdditions.h"
#include "EXDebug.h"
#include "Foundation/Error.h"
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
    std::lock_guard guard(instanceLock_);
    // GL names are deleted with the processing context current.
    gles::ScopedProcessingContext context;
    if (textureCache_) {
        textureCache_->flush();
    }
    textureCache_.reset();
    lineDetector_.reset();
}

double MXFastPageDetector::detectionScale() const {
    std::lock_guard guard(instanceLock_);
    return detectionScale_;
}

void MXFastPageDetector::setDetectionScale(double scale) {
    std::lock_guard guard(instanceLock_);
    detectionScale_ = scale;
}

void MXFastPageDetector::prepareIfNeededForImageSize(gfx::Size size) {
    std::lock_guard classGuard(classLock());
    if (size == currentInputSize_) {
        return;
    }
    EXLogVerbose("Initializing filters");
    if (currentInputSize_ != gfx::Size{0, 0}) {
        EXLogWarning("Processing size changed, this could lead to no detection.");
    }
    gles::ScopedProcessingContext context;
    if (lineDetector_) {
        lineDetector_->removeAllTargets();
    }
    lineDetector_ = MXLineDetectionFilter::create(size);
    currentInputSize_ = size;
}

MXPageDetectionResult MXFastPageDetector::detectPageFromSegments(const std::vector<Zelvor::Segment>& segments) {
    return Zelvor::detectPageFromSegments(segments, currentInputSize_.width, currentInputSize_.height);
}

std::vector<Zelvor::Segment> MXFastPageDetector::detectedSegments() const {
    // A copy taken under the class lock: the next detection replaces the edge detector's data.
    std::lock_guard classGuard(classLock());
    if (lineDetector_ && lineDetector_->edgeDetector()) {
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
    const int L = std::max(W, H);
    const int limit = processingLimit();
    double s = 1.0;
    int w = W, h = H;
    if (L > limit) {
        s = double(limit) / double(L);
        w = int(std::floor(double(W) * s));
        h = int(std::floor(double(H) * s));
    }
    setDetectionScale(s);
    EXLogVerbose("detect page in image (%dx%d)", w, h);
    prepareIfNeededForImageSize({double(w), double(h)});

    gles::ScopedProcessingContext context;
    {
        std::lock_guard guard(instanceLock_);
        if (!textureCache_) {
            int status = 0;
            textureCache_ = gles::TextureCache::create(gles::ProcessingContext::shared().context(), &status);
            FND_RAISE_IF_MSG(status != 0 || !textureCache_, "1");
        }
    }
    FND_RAISE_IF(!gles::ProcessingContext::supportsFastTextureUpload());

    pixelBuffer->lockBaseAddress(0);
    int status = 0;
    // Full size: the filter's first pass shrinks the frame to the processing size by linear sampling.
    std::shared_ptr<gles::CacheTexture> texture = textureCache_->createTextureFromImage(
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
            lineDetector_->setInputSize({double(w), double(h)}, 0);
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
        textureCache_->flush();
    }

    if (s != 1.0) {
        for (gfx::Point& p : result.points) {
            p.x *= 1.0 / s;
            p.y *= 1.0 / s;
        }
    }
    MXOrderCornersConvex(result.points);
    MXRotateCornersToOrigin(result.points);
    return result;
}

MXPageDetectionResult MXFastPageDetector::detectPageInImage(const cif::Image& image) {
    // The still is seen as the camera sees its frames: by their luma. A grey rendering of the image would keep
    // only its red channel, in which white paper on yellow or brown wood, or on anything red, has no edge.
    const MXImageAdapter::Ref colour = MXImageAdapter::imageAdapterWithCIImage(image);
    if (!colour) {
        return MXPageDetectionResultNone();
    }
    const std::size_t w = colour->width(), h = colour->height();
    auto luma = std::make_shared<std::vector<std::uint8_t>>(w * h);
    {
        // Premultiplied A, R, G, B bytes; an opaque picture's are its colours.
        const cv::Mat argb(int(h), int(w), CV_8UC4, colour->imageData(), colour->bytesPerRow());
        cv::Mat grey(int(h), int(w), CV_8UC1, luma->data(), w);
        const cv::Matx14f weights(0.0f, 0.299f, 0.587f, 0.114f);
        cv::transform(argb, grey, weights);
    }
    const MXImageAdapter::Ref adapter =
        MXImageAdapter::imageAdapterWithData(luma->data(), luma, w, h, w, 8, 1, kMXImageFormat_8LUM);
    if (!adapter) {
        return MXPageDetectionResultNone();
    }
    adapter->setColorspace(CGColorSpaceGetDeviceGray_MorvBase());
    gfx::PixelBufferRef buffer = adapter->createSharedPixelBuffer();
    if (!buffer) {
        return MXPageDetectionResultNone();
    }
    return detectPageInPixelBuffer(buffer, gles::FrameTime::zero());
}

void MXFastPageDetector::debugChangeMerge(bool on) {
    std::lock_guard classGuard(classLock());
    if (lineDetector_) {
        lineDetector_->edgeDetector()->setSegmentMergingEnabled(on);
    }
}

void MXFastPageDetector::debugSlider1(float value) {
    std::lock_guard classGuard(classLock());
    if (lineDetector_) {
        lineDetector_->setSensitivity(value);
    }
}

void MXFastPageDetector::debugSlider2(float value) {
    std::lock_guard classGuard(classLock());
    if (lineDetector_) {
        lineDetector_->edgeDetector()->setMergingOrthogonalSensitivity(value);
    }
}
