// MXCameraLiveOverlay: keeps a preview overlay view attached to the scene as the camera moves. The camera screen
// forwards its capture controller's tracking updates and new overlay data here; this reads the controller's
// published values and maps the overlay paths into layer coordinates on the calling queue, and changes the overlay
// view only in blocks on the main queue, in the order the calls were made (at most one block per call, the layers
// redrawn once per block).
//
// Threads: the two capture calls run on the capture controller's queues; setOverlayView, setContainerSize and
// simulate... on the main queue. The container size is kept in one atomic word, so a capture queue never reads a
// width of one layout with the height of another; the overlay view is held weakly under a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Foundation/Value.h"
#include "Graphics/Geometry.h"
#include "MXCameraPreviewOverlayView.h"

class MXCaptureController;

class MXCameraLiveOverlay {
public:
    MXCameraLiveOverlay() = default;
    explicit MXCameraLiveOverlay(std::weak_ptr<MXCameraPreviewOverlayView> overlay);

    // The view the overlay data go to (a screen makes it when its view loads).
    void setOverlayView(std::weak_ptr<MXCameraPreviewOverlayView> overlay);

    // The video preview container's bounds size. The main queue sets it whenever the container is laid out.
    void setContainerSize(gfx::Size size);
    gfx::Size containerSize() const;

    // The capture controller tracked buffer `identifier` (video queue): the overlay follows the scene, or its
    // paths are cleared and it is hidden when no motion from the overlay's buffer is known.
    void captureControllerDidUpdateTracking(const MXCaptureController& controller, std::uint64_t identifier);
    // New overlay data made on buffer `identifier` (0: the controller cleared them), off the main queue.
    void captureControllerDidUpdateOverlayData(const MXCaptureController& controller, std::uint64_t identifier);
    // Debugging entry: shows `paths` (native coordinates of a buffer of `bufferSize`) as if they were overlay data of
    // that buffer, with `debugImage` as the overlay's preview image.
    void simulateOverlayData(gfx::Size bufferSize, const fnd::Array& paths, long imageOrientation,
                             ui::ImagePtr debugImage);

private:
    std::weak_ptr<MXCameraPreviewOverlayView> overlayView() const;

    mutable std::mutex mutex_;
    std::weak_ptr<MXCameraPreviewOverlayView> overlay_; // under mutex_
    std::atomic<std::uint64_t> containerSize_{0};
};
