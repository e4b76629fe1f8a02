#include "VDCoreImageView.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <opencv2/core/utility.hpp>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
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

// A new BGRA buffer for `image`'s extent truncated to whole pixels, and that region of the buffer; null for an
// extent under one pixel.
gfx::PixelBufferRef makeBufferForImage(const cif::Image& image, gfx::Rect* bounds) {
    const gfx::Rect extent = image.extent();
    const double w = std::isfinite(extent.size.width) ? std::trunc(extent.size.width) : 0;
    const double h = std::isfinite(extent.size.height) ? std::trunc(extent.size.height) : 0;
    const auto width = w > 0 ? static_cast<std::size_t>(w) : 0, height = h > 0 ? static_cast<std::size_t>(h) : 0;
    *bounds = gfx::Rect(extent.origin.x, extent.origin.y, w, h);
    return gfx::PixelBuffer::create(width, height, gfx::kPixelFormat_32BGRA);
}

// Renders `bounds` of the image into the buffer (as large as the bounds). A colour recipe is rendered one band of
// rows at a time by the context, so that its four-channel planes stay small; here those same bands are worked out
// side by side on OpenCV's threads, each into its own rows of the buffer. The bytes do not depend on how the rows
// are shared out: every band reads what its neighbourhood filters need around it.
void renderIntoBuffer(const cif::Context& context, const cif::Image& image, gfx::PixelBuffer& buffer,
                      const gfx::Rect& bounds) {
    buffer.lockBaseAddress();
    auto* base = static_cast<std::uint8_t*>(buffer.baseAddress());
    const std::size_t rowBytes = buffer.bytesPerRow();
    const int width = static_cast<int>(buffer.width()), height = static_cast<int>(buffer.height());
    const bool wholePixels =
        bounds.origin.x == std::trunc(bounds.origin.x) && bounds.origin.y == std::trunc(bounds.origin.y);
    // The context's own band height for a picture of this width.
    const int bandRows = cif::Context::bandRows(width);
    const int bands = (height + bandRows - 1) / bandRows;
    if (!wholePixels || bands < 2) {
        context.render(image, base, rowBytes, bounds, cif::kFormatBGRA8, gfx::ColorSpace::createDeviceRGB());
    } else {
        const gfx::ColorSpaceRef space = gfx::ColorSpace::createDeviceRGB();
        // One pixel first, on this thread: inputs of the recipe that are themselves rendered on first use (see
        // RenderedOnFirstUseNode) are worked out here, with every thread to share their bands; asked for inside
        // the bands below, one band's thread would render them alone while the others waited.
        std::uint8_t pixel[4];
        context.render(image, pixel, sizeof pixel, gfx::Rect(bounds.origin.x, bounds.origin.y, 1, 1), cif::kFormatBGRA8,
                       space);
        cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
            for (int b = range.start; b < range.end; ++b) {
                const int top = b * bandRows, rows = std::min(bandRows, height - top);
                // Buffer row `top` is recipe row origin.y + height - 1 - top.
                const gfx::Rect band(bounds.origin.x, bounds.origin.y + height - top - rows, width, rows);
                context.render(image, base + static_cast<std::size_t>(top) * rowBytes, rowBytes, band,
                               cif::kFormatBGRA8, space);
            }
        });
    }
    buffer.unlockBaseAddress();
}

// A recipe that renders its input whole into a BGRA buffer the first time any of its pixels are asked for, and
// then reads them from the buffer: exactly the pixels cacheImage() would store for the input.
class RenderedOnFirstUseNode : public cif::Node {
public:
    RenderedOnFirstUseNode(cif::Image image, cif::Context context)
        : image_(std::move(image)), context_(std::move(context)) {}

    cv::Mat render(const cv::Rect& region, const cif::RenderInfo& info) const override {
        return rendered().node()->render(region, info);
    }
    bool renderGrey(const cv::Rect& region, const cif::RenderInfo& info, cif::GreyPlanes& out) const override {
        return rendered().node()->renderGrey(region, info, out);
    }
    bool forEachOpaqueRow(const cv::Rect& region, const cif::RenderInfo& info,
                          const OpaqueRowConsumer& consume) const override {
        return rendered().node()->forEachOpaqueRow(region, info, consume);
    }

private:
    const cif::Image& rendered() const {
        std::call_once(once_, [this] {
            gfx::Rect bounds;
            const gfx::PixelBufferRef buffer = makeBufferForImage(image_, &bounds);
            if (!buffer) {
                // Under a pixel wide or high: the recipe answers for itself.
                pixels_ = image_;
                return;
            }
            renderIntoBuffer(context_, image_, *buffer, bounds);
            pixels_ = cif::Image::withPixelBuffer(buffer);
        });
        return pixels_;
    }

    cif::Image image_;
    cif::Context context_;
    mutable std::once_flag once_;
    mutable cif::Image pixels_;
};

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
            ++(*self)->imageGeneration_;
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
    gfx::Rect bounds;
    const gfx::PixelBufferRef buffer = makeBufferForImage(image, &bounds);
    if (!buffer) {
        EXLogError("Could not create buffer !!!");
        return std::nullopt;
    }
    auto render = fnd::BlockOperation::create(
        [this, &image, &buffer, bounds] { renderIntoBuffer(imageContext_, image, *buffer, bounds); });
    renderingQueue_->addOperations({render}, true);
    cif::Image cached = cif::Image::withPixelBuffer(buffer);
    std::lock_guard lock(cacheMutex_);
    cachedImages_.insert_or_assign(key, cached);
    return cached;
}

cif::Image VDCoreImageView::imageRenderedOnFirstDraw(const cif::Image& image) const {
    if (!image.node() || image.extent().isEmpty()) {
        return image;
    }
    // The rendering context of the view's draws, without its GL target: the pixels are the ones a draw renders.
    const cif::Context context(imageContext_.options());
    return cif::Image::withNode(std::make_shared<RenderedOnFirstUseNode>(image, context), image.extent());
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
    // A draw shows at least the image bound when it was scheduled; one already running may still show an older one.
    const std::uint64_t generation = imageGeneration_;
    operation->addExecutionBlock([weakOperation, weak, generation] {
        const auto op = weakOperation.lock();
        const auto self = weak.lock();
        if (!op || !self || op->isCancelled()) {
            EXLogVerbose("cancelled!");
            return;
        }
        EXLogVerbose("drawing!");
        (void)(*self)->display();
        {
            std::lock_guard lock((*self)->countMutex_);
            ++(*self)->completedDraws_;
        }
        // The picture goes to the layer by a main-queue block that display() has queued already: this one runs
        // after it. Only a draw of the image bound now is told: an earlier draw that ends late showed another one.
        fnd::DispatchQueue::main()->async([weak, generation] {
            if (const auto view = weak.lock();
                view && (*view)->drawEndedHandler_ && generation == (*view)->imageGeneration_) {
                (*view)->drawEndedHandler_();
            }
        });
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
