// VDCoreImageView: a GL view that shows one image recipe stretched over its whole bounds. It draws only when asked
// (scheduleRedraw, or a new image), on a serial rendering queue of its own, and folds a burst of requests into one:
// a request cancels every draw still waiting. It also keeps a keyed cache of recipes rendered once into BGRA pixel
// buffers, so that an expensive chain of filters is evaluated once and then read as a plain bitmap.
//
// While the screen waits for other work it can let go of all it draws with (the cache, the image, the framebuffer
// and its GL context) and keep showing the picture it drew last; it takes a new context when it draws again.
//
// Ownership: make it with ui::View::make<VDCoreImageView>(frame) (its image observer holds it weakly). Threads: the
// view is main-queue only like every view; draws and cache renders run on its rendering queue, one at a time; the
// cache and the image may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Foundation/Observable.h"
#include "Foundation/ObservationToken.h"
#include "Foundation/OperationQueue.h"
#include "GLES/Context.h"
#include "ImageFilters/Context.h"
#include "ImageFilters/Image.h"
#include "UI/GLView.h"

class VDCoreImageView : public ui::GLView {
public:
    // The colour a draw clears to before it draws the image.
    static constexpr float kClearColor[4] = {0.5f, 0.8f, 0.8f, 1.0f};

    // How a view starts: drawing, in a context taken when it is made, or with its drawing resources let go, so
    // that no GL context (nor the GL driver) is taken before the first resumeDrawing(); a view that may never draw
    // starts so.
    enum class Start { Drawing, Released };

    // A view drawing in a new OpenGL ES 2 context in `shareGroup` (a new group when null), taken now or at the
    // first resumeDrawing() as `start` says. Throws fnd::Exception (internal inconsistency, "context == nil") when
    // no context can be made.
    explicit VDCoreImageView(const ui::Rect& frame = ui::Rect(), std::shared_ptr<gles::ShareGroup> shareGroup = nullptr,
                             Start start = Start::Drawing);
    ~VDCoreImageView() override;

    // The image drawn; every set, equal or not, schedules a redraw. Any thread.
    std::optional<cif::Image> image() const { return image_.get(); }
    void setImage(std::optional<cif::Image> image) { image_.set(std::move(image)); }

    // Renders `image` (its extent truncated to whole pixels) into a new BGRA pixel buffer on the rendering queue,
    // waiting for it, and stores a recipe over that buffer under `key`, replacing an entry. Nothing (and the cache
    // untouched) when the buffer cannot be made, as for an extent under one pixel. REQUIRES: not on the rendering
    // queue.
    std::optional<cif::Image> cacheImage(const cif::Image& image, const std::string& key);
    std::optional<cif::Image> cachedImageForKey(const std::string& key) const;
    // A recipe with `image`'s extent and the pixels cacheImage() would store for it, rendered into a buffer of its
    // own the first time a draw (or a render) asks for any of them, on that thread, and read from it afterwards;
    // nothing is rendered now and nothing is cached. For a costly recipe drawn once or a few times: a draw of the
    // recipe itself would run its filters on four channels a band at a time, this shares the bands out among
    // threads. Main queue.
    cif::Image imageRenderedOnFirstDraw(const cif::Image& image) const;
    void removeCachedImageForKey(const std::string& key);

    // Queues a draw of the current image and cancels the draws still waiting, so a burst costs at most one draw
    // beside the one running. Any thread.
    void scheduleRedraw();
    // Draws the image over the drawable, after clearing it to kClearColor. Called by display() on the rendering
    // queue.
    void drawRect(const ui::Rect& rect) override;

    // Lets go of the cached buffers, the image, the framebuffer and the GL context (with the driver's copies of what
    // it drew), after the draw running, if any, has ended; the picture drawn last stays on screen. Until
    // resumeDrawing(), redraw requests are dropped and cacheImage gives nothing. Main queue.
    void releaseDrawingResources();
    // Takes a new GL context, so that images set from now on are drawn. Nothing when the resources were not let go
    // (nor in a view that started drawing). Main queue.
    void resumeDrawing();
    bool drawingResourcesReleased() const { return released_; }

    // Told on the main queue after a draw of the image bound at that moment has ended, the picture it drew already on
    // the layer (also after such a draw that could not run, so that a caller waiting for the picture is never left
    // waiting); a draw of an image replaced meanwhile is not told. Main queue.
    void setDrawEndedHandler(std::function<void()> handler) { drawEndedHandler_ = std::move(handler); }

    // Draws that ran to the end and draws that were cancelled before they ran. Any thread.
    std::uint64_t completedDrawCount() const;
    std::uint64_t cancelledDrawCount() const;
    // Waits until the rendering queue is empty; false after the timeout.
    [[nodiscard]] bool waitUntilRenderingIdle(double timeoutSeconds) const;
    const fnd::OperationQueuePtr& renderingQueue() const { return renderingQueue_; }
    const cif::Context& imageContext() const { return imageContext_; }

private:
    // Cancels the draws that have not started; they count as cancelled.
    void cancelWaitingDraws();
    // The share group the view was made with (null: a new group for each context it takes).
    std::shared_ptr<gles::ShareGroup> shareGroup_;
    std::atomic<bool> released_{false};
    fnd::Observable<std::optional<cif::Image>> image_;
    cif::Context imageContext_;
    fnd::OperationQueuePtr renderingQueue_;
    mutable std::mutex cacheMutex_;
    std::map<std::string, cif::Image> cachedImages_;
    std::unique_ptr<fnd::ObservationToken> imageObserver_;
    mutable std::mutex countMutex_;
    std::uint64_t completedDraws_ = 0, cancelledDraws_ = 0;
    std::function<void()> drawEndedHandler_;
    // Counts the images bound (main queue): a draw carries the count it was scheduled under.
    std::uint64_t imageGeneration_ = 0;
    // Operations hold this weakly: they do nothing once the view is gone.
    std::shared_ptr<VDCoreImageView*> self_;
};
