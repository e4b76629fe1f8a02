// The camera screen's live overlay: the capture controller's overlay paths mapped from buffer pixels into the
// preview and kept on the scene as the camera moves (MXCameraLiveOverlay does the work off the main queue).
#include "MXCameraOverlayGeometry.h"
#include "MXCameraPickerViewController.h"
#include "MXCameraPreviewOverlayView.h"

gfx::AffineTransform MXCameraPickerViewController::nativeToLayer(long imageOrientation, gfx::Size bufferSize,
                                                                 gfx::Size containerSize) {
    return MXCameraOverlayGeometry::nativeToLayer(imageOrientation, bufferSize, containerSize);
}

bool MXCameraPickerViewController::getOverlayTransform(gfx::Transform3D* transform,
                                                       const MXCaptureController& controller, gfx::Size bufferSize,
                                                       gfx::Size containerSize, std::uint64_t from, std::uint64_t to) {
    return MXCameraOverlayGeometry::getOverlayTransform(transform, controller, bufferSize, containerSize, from, to);
}

void MXCameraPickerViewController::captureControllerDidUpdateTrackingForBufferIdentifier(
    MXCaptureController& controller, std::uint64_t identifier) {
    liveOverlay_.captureControllerDidUpdateTracking(controller, identifier);
}

void MXCameraPickerViewController::captureControllerDidUpdateOverlayData(MXCaptureController& controller,
                                                                         std::uint64_t identifier) {
    liveOverlay_.captureControllerDidUpdateOverlayData(controller, identifier);
}

void MXCameraPickerViewController::simulateCaptureControllerDidUpdateOverlayDataWithBuffer(
    const gfx::PixelBufferRef& buffer, const fnd::Array& paths, long imageOrientation, ui::ImagePtr debugImage) {
    if (!buffer) {
        return;
    }
    updateLiveOverlayContainerSize();
    liveOverlay_.simulateOverlayData({double(buffer->width()), double(buffer->height())}, paths, imageOrientation,
                                     std::move(debugImage));
}

// The overlay draws in the preview container's coordinates; the capture queues read its size from here.
void MXCameraPickerViewController::updateLiveOverlayContainerSize() {
    if (previewOverlayView_) {
        liveOverlay_.setContainerSize(previewOverlayView_->bounds().size);
    }
}
