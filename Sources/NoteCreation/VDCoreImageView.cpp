#include "VDCoreImageView.h"

#include <cmath>

#include "EXDebug.h"
#include "Foundation/Error.h"
#include "Graphics/ColorSpace.h"
#include "Graphics/PixelBuffer.h"
#include "IPOpenGLDrawable.h"

namespace {

// The name that marks draw operations, which a new redraw request may cancel; cache renders carry none.
constexpr const char* kDrawOperationName = "draw";

std::shared_ptr<gles::Context> makeViewContext(std::shared_ptr<gles::ShareGroup> shareGroup) {
    auto context = gles::Context::create(gles::API::OpenGLES2, std::move(shareGroup));
    FND_RAISE_IF_MSG(!context, "context == nil");
    return context;
}

} // namespace

VDCoreImageView::VDCoreImageView(const ui::Rect& frame, std::shared_ptr<gles::ShareGroup> shareGroup, Start start)
    : ui::GLView(frame, start == Start::Drawing ? makeViewContext(shareGroup) : nullptr),
      shareGroup_(std::move(shareGroup)), released_(start == Start::Released),
      renderingQueue_(fnd::OperationQueue::create()), self_(std::make_shared<VDCoreImageView*>(this)) {
    renderingQueue_->setMaxConcurrentOperationCount(1);
    renderingQueue_->setName("com.morvane.vindel.core-image-view");
    if (context()) {
        imageContext_ = cif::Context::withGLContext(context());
    }
    // The view draws only through scheduleRedraw, never because its layer was invalidated.
    setEnableSetNeedsDisplay(false);
    std::weak_ptr<VDCoreImageView*> weak = self_;
    imageObserver_ = image_.observe({}, [weak](const auto&) {
        if (const auto self = weak.lock()) {
            (*self)->scheduleRedraw();
        }
    });
}

VDCoreImageView::~VDCoreImageView() {
    imageObserver_.reset();
    // No draw may run once the view is gone: waiting ones are cancelled and a running one is awaited.
    self_.reset();
    renderingQueue_->cancelAllOperations();
    (void)renderingQueue_->waitUntilAllOperationsAreFinished(60);
    std::lock_guard lock(cacheMutex_);
    cachedImages_.clear();
}

std::optional<cif::Image> VDCoreImageView::cacheImage(const cif::Image& image, const std::string& key) {
    if (released_) {
        return std::nullopt;
    }
    const gfx::Rect extent = image.extent();
    const double w = std::isfinite(extent.size.width) ? std::trunc(extent.size.width) : 0;
    const double h = std::isfinite(extent.size.height) ? std::trunc(extent.size.height) : 0;
    const auto width = w > 0 ? static_cast<std::size_t>(w) : 0, height = h > 0 ? static_cast<std::size_t>(h) : 0;
    const gfx::PixelBufferRef buffer = gfx::PixelBuffer::create(width, height, gfx::kPixelFormat_32BGRA);
    if (!buffer) {
        EXLogError("Could not create buffer !!!");
        return std::nullopt;
    }
    const gfx::Rect bounds(extent.origin.x, extent.origin.y, w, h);
    auto render = fnd::BlockOperation::create([this, &image, &buffer, bounds] {
        buffer->lockBaseAddress();
        imageContext_.render(image, buffer->baseAddress(), buffer->bytesPerRow(), bounds, cif::kFormatBGRA8,
                             gfx::ColorSpace::createDeviceRGB());
        buffer->unlockBaseAddress();
    });
    renderingQueue_->addOperations({render}, true);
    cif::Image cached = cif::Image::withPixelBuffer(buffer);
    std::lock_guard lock(cacheMutex_);
    cachedImages_.insert_or_assign(key, cached);
    return cached;
}

std::optional<cif::Image> VDCoreImageView::cachedImageForKey(const std::string& key) const {
    std::lock_guard lock(cacheMutex_);
    const auto found = cachedImages_.find(key);
    if (found == cachedImages_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void VDCoreImageView::removeCachedImageForKey(const std::string& key) {
    std::lock_guard lock(cacheMutex_);
    cachedImages_.erase(key);
}

void VDCoreImageView::releaseDrawingResources() {
    if (released_.exchange(true)) {
        return;
    }
    cancelWaitingDraws();
    const bool idle = renderingQueue_->waitUntilAllOperationsAreFinished(60);
    {
        std::lock_guard lock(cacheMutex_);
        cachedImages_.clear();
    }
    // No redraw follows (released_ drops it): the layer keeps the last picture.
    image_.set(std::nullopt);
    if (!idle) {
        // A draw that hangs still uses the context: it stays, and resumeDrawing() replaces it.
        EXLogWarning("The preview's last draw did not end in time; its GL context is kept");
        return;
    }
    // The framebuffer goes with the old context; the driver frees the context's textures with it.
    imageContext_ = cif::Context();
    setContext(nullptr);
}

void VDCoreImageView::resumeDrawing() {
    if (!released_) {
        return;
    }
    setContext(makeViewContext(shareGroup_));
    imageContext_ = cif::Context::withGLContext(context());
    released_ = false;
}

void VDCoreImageView::scheduleRedraw() {
    if (released_) {
        return;
    }
    auto operation = fnd::BlockOperation::create();
    operation->setName(kDrawOperationName);
    std::weak_ptr<fnd::BlockOperation> weakOperation = operation;
    std::weak_ptr<VDCoreImageView*> weak = self_;
    operation->addExecutionBlock([weakOperation, weak] {
        const auto op = weakOperation.lock();
        const auto self = weak.lock();
        if (!op || !self || op->isCancelled()) {
            EXLogVerbose("cancelled!");
            return;
        }
        EXLogVerbose("drawing!");
        (void)(*self)->display();
        std::lock_guard lock((*self)->countMutex_);
        ++(*self)->completedDraws_;
    });
    cancelWaitingDraws();
    renderingQueue_->addOperation(operation);
}

void VDCoreImageView::cancelWaitingDraws() {
    std::uint64_t cancelled = 0;
    for (const auto& waiting : renderingQueue_->operations()) {
        if (waiting->name() == kDrawOperationName && !waiting->isExecuting() && !waiting->isCancelled()) {
            waiting->cancel();
            ++cancelled;
        }
    }
    std::lock_guard lock(countMutex_);
    cancelledDraws_ += cancelled;
}

void VDCoreImageView::drawRect(const ui::Rect& /*rect*/) {
    IPClearBoundTargetForPremultipliedDrawing(kClearColor);
    const auto image = image_.get();
    if (!image || image->extent().isEmpty()) {
        return;
    }
    // The image is stretched over the whole drawable, whatever its aspect.
    const gfx::Rect target(0, 0, drawableWidth(), drawableHeight());
    fnd::Error error;
    if (!imageContext_.drawImage(*image, target, image->extent(), &error)) {
        EXLogWarning("The preview could not be drawn: %s", error.localizedDescription().c_str());
    }
}

std::uint64_t VDCoreImageView::completedDrawCount() const {
    std::lock_guard lock(countMutex_);
    return completedDraws_;
}

std::uint64_t VDCoreImageView::cancelledDrawCount() const {
    std::lock_guard lock(countMutex_);
    return cancelledDraws_;
}

bool VDCoreImageView::waitUntilRenderingIdle(double timeoutSeconds) const {
    return renderingQueue_->waitUntilAllOperationsAreFinished(timeoutSeconds);
}
