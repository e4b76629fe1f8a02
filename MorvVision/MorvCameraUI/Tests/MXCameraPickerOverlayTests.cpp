// The camera screen's live overlay wiring: overlay data reach the preview overlay in its own coordinates, sized by
// the laid-out preview, and a tracking update without a known motion hides them.
#include <gtest/gtest.h>

#include "MXCameraOverlayGeometry.h"
#include "MXCameraPickerTestSupport.h"
#include "MXCameraPreviewOverlayView.h"

namespace {

class CameraScreenOverlayTest : public camtest::CameraScreenFixture {};

gfx::Path stroke(double x) {
    gfx::Path path;
    path.moveTo({x, 100});
    path.lineTo({x + 300, 400});
    return path;
}

} // namespace

TEST_F(CameraScreenOverlayTest, OverlayDataReachThePreviewOverlayAndLostTrackingHidesThem) {
    useCamera(makeFrames(2));
    showScreen();
    auto overlay = screen_->previewOverlayView();
    ASSERT_TRUE(overlay);
    const gfx::Size container = overlay->bounds().size;
    ASSERT_GT(container.width, 0);

    auto buffer = gfx::PixelBuffer::create(1920, 1080, gfx::kPixelFormat_32BGRA);
    const fnd::Array paths{MXCameraOverlayGeometry::pathValue(stroke(10)),
                           MXCameraOverlayGeometry::pathValue(stroke(900))};
    screen_->simulateCaptureControllerDidUpdateOverlayDataWithBuffer(buffer, paths, 0, nullptr);
    fnd::MainLoop::drain();
    ASSERT_EQ(overlay->overlayPaths().size(), 2u);
    EXPECT_TRUE(overlay->overlayVisible());
    const auto N = MXCameraPickerViewController::nativeToLayer(0, {1920, 1080}, container);
    EXPECT_EQ(overlay->overlayPaths()[1], stroke(900).transformed(N));
    EXPECT_EQ(overlay->overlayLayers().size(), 2u);

    // Nothing has been tracked: the motion to buffer 5 is unknown, so the overlay goes.
    screen_->captureControllerDidUpdateTrackingForBufferIdentifier(*screen_->captureController(), 5);
    fnd::MainLoop::drain();
    EXPECT_TRUE(overlay->overlayPaths().empty());
    EXPECT_FALSE(overlay->overlayVisible());
}
