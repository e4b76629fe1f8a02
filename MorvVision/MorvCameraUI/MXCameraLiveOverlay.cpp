/*
 * Gathers sizes, paths and transforms on the calling thread, then posts a main-queue block that
 * captures them by value and locks the weak view. The two capture callbacks meet from opposite
 * sides: a tracking update carries the shown overlay to the newest buffer, while new overlay data
 * are carried from their own buffer to the one tracked last. Tracking moves or hides the overlay;
 * showing it is left to the data path and the debugging entry. The view pointer is guarded by the
 * mutex and the container size is one atomic word, so the two can be set while callbacks run.
 */
#include "MXCameraLiveOverlay.h"

#include <bit>
#include <cstring>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "MXCameraOverlayGeometry.h"
#include "MXCaptureController.h"

MXCameraLiveOverlay::MXCameraLiveOverlay(std::weak_ptr<MXCameraPreviewOverlayView> overlay)
    : overlay_(std::move(overlay)) {}

void MXCameraLiveOverlay::setOverlayView(std::weak_ptr<MXCameraPreviewOverlayView> overlay) {
    std::lock_guard lock(mutex_);
    overlay_ = std::move(overlay);
}

std::weak_ptr<MXCameraPreviewOverlayView> MXCameraLiveOverlay::overlayView() const {
    std::lock_guard lock(mutex_);
    return overlay_;
}

// Both halves in one word: a point size fits a float exactly far beyond any screen.
void MXCameraLiveOverlay::setContainerSize(gfx::Size size) {
    // Each half is widened to 64 bits before packing, since shifting a 32-bit value by 32 is
    // undefined. For 390 x 844 the halves are 0x43C30000 and 0x44530000, stored as
    // 0x43C3000044530000.
    const std::uint64_t w = std::bit_cast<std::uint32_t>(static_cast<float>(size.width));
    const std::uint64_t h = std::bit_cast<std::uint32_t>(static_cast<float>(size.height));
    containerSize_.store(w << 32 | h);
}

gfx::Size MXCameraLiveOverlay::containerSize() const {
    // A single load serves both halves; loading once per half could mix two layouts. The initial
    // word 0 decodes to a 0 x 0 size.
    const std::uint64_t packed = containerSize_.load();
    return {std::bit_cast<float>(static_cast<std::uint32_t>(packed >> 32)),
            std::bit_cast<float>(static_cast<std::uint32_t>(packed))};
}

void MXCameraLiveOverlay::captureControllerDidUpdateTracking(const MXCaptureController& controller,
                                                             std::uint64_t identifier) {
    const gfx::Size bufferSize = controller.previewBufferSize();
    const gfx::Size container = containerSize();
    const std::uint64_t from = controller.previewOverlayBufferIdentifier();
    gfx::Transform3D transform;
    // For an overlay made on buffer 12 and an update for buffer 15, this asks for the motion 12 to
    // 15. An update for buffer 10 would yield false and hide the overlay.
    const bool tracked =
        MXCameraOverlayGeometry::getOverlayTransform(&transform, controller, bufferSize, container, from, identifier);
    // The pointer is copied now, so a block already queued still goes to the view that was set at
    // this moment, even if setOverlayView replaces it before the block runs.
    auto weak = overlayView();
    if (tracked) {
        fnd::DispatchQueue::main()->async([weak, transform] {
            if (auto overlay = weak.lock()) {
                overlay->setOverlayTrackingTransform(transform);
            }
        });
        return;
    }
    EXLogVerbose("trackdebug: remove visibility");
    // After this block a later tracked update sets a transform but neither paths nor visibility,
    // so the overlay stays hidden until new overlay data or a simulation show it.
    fnd::DispatchQueue::main()->async([weak] {
        if (auto overlay = weak.lock()) {
            overlay->setOverlayPaths({}, false);
            overlay->setOverlayVisible(false);
        }
    });
}

void MXCameraLiveOverlay::captureControllerDidUpdateOverlayData(const MXCaptureController& controller,
                                                                std::uint64_t identifier) {
    const gfx::Size bufferSize = controller.previewBufferSize();
    const gfx::Size container = containerSize();
    const auto data = controller.previewOverlayPaths();
    const gfx::AffineTransform N =
        MXCameraOverlayGeometry::nativeToLayer(controller.imageOrientation(), bufferSize, container);
    // Missing data become an empty list, which takes the same route below and ends with the
    // overlay hidden.
    auto paths = data ? MXCameraOverlayGeometry::transformedPaths(*data, N) : std::vector<gfx::Path>{};
    auto weak = overlayView();
    // The block holds the controller weakly: whether the overlay is tracked is asked on the main queue, against
    // the last buffer tracked by then.
    std::weak_ptr<const MXCaptureController> weakController = controller.weak_from_this();
    // Both sizes travel with the paths, so the transform computed in the block uses the sizes the
    // paths were mapped with, even if the container is laid out again in between.
    fnd::DispatchQueue::main()->async(
        [weak, weakController, paths = std::move(paths), bufferSize, container, identifier] {
            auto overlay = weak.lock();
            auto source = weakController.lock();
            if (!overlay || !source) {
                return;
            }
            gfx::Transform3D transform;
            // Data made on buffer 20 while 26 was the last tracked need the motion 20 to 26. If
            // the last tracked were 18, the lookup would yield false and the overlay would be
            // hidden until later data arrive.
            const bool tracked = MXCameraOverlayGeometry::getOverlayTransform(
                &transform, *source, bufferSize, container, identifier, source->lastTrackedBufferIdentifier());
            if (tracked) {
                overlay->setOverlayTrackingTransform(transform, false);
            }
            const bool visible = !paths.empty() && tracked;
            EXLogVerbose("trackdebug: <%s>", visible ? "visible" : "not visible");
            overlay->setOverlayPaths(paths, false);
            overlay->setOverlayVisible(visible, false);
            // Clears an image that simulateOverlayData may have left behind, so that live data are
            // not drawn together with a debugging picture.
            overlay->setOverlayImage(nullptr);
            overlay->setPreviewImage(nullptr);
            // Comes after all the setters, so that the layers are updated from the complete new
            // state.
            overlay->updateOverlayLayers();
        });
}

void MXCameraLiveOverlay::simulateOverlayData(gfx::Size bufferSize, const fnd::Array& paths, long imageOrientation,
                                              ui::ImagePtr debugImage) {
    const gfx::AffineTransform N =
        MXCameraOverlayGeometry::nativeToLayer(imageOrientation, bufferSize, containerSize());
    auto mapped = MXCameraOverlayGeometry::transformedPaths(paths, N);
    auto weak = overlayView();
    // No tracking is consulted here: visibility depends on the paths alone, and the view keeps the
    // tracking transform it already has.
    fnd::DispatchQueue::main()->async([weak, mapped = std::move(mapped), debugImage = std::move(debugImage)] {
        auto overlay = weak.lock();
        if (!overlay) {
            return;
        }
        overlay->setOverlayPaths(mapped, false);
        overlay->setOverlayVisible(!mapped.empty(), false);
        overlay->setOverlayImage(nullptr);
        overlay->setPreviewImage(debugImage);
        overlay->updateOverlayLayers();
    });
}
