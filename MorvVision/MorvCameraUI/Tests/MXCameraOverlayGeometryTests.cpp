// Buffer-to-layer mapping, the tracking conjugation, the overlay path values and the live overlay's hand-over to
// the main queue.
#include <gtest/gtest.h>

#include <cmath>

#include "Foundation/MainLoop.h"
#include "MXCameraLiveOverlay.h"
#include "MXCameraOverlayGeometry.h"
#include "MXCaptureController.h"

namespace geo = MXCameraOverlayGeometry;

namespace {

void expectPoint(gfx::Point actual, gfx::Point expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

gfx::Path square(double x, double y, double side) {
    gfx::Path path;
    path.moveTo({x, y});
    path.lineTo({x + side, y});
    path.curveTo({x + side, y + side / 2}, {x + side, y + side / 2}, {x + side, y + side});
    path.lineTo({x, y + side});
    path.close();
    return path;
}

} // namespace

TEST(CameraOverlayGeometry, APhoneShowsTheLandscapeBufferTurnedAndScaledByTheSmallerRatio) {
    // 1920 x 1080 in 1080 x 1440: min(1440 / 1920, 1080 / 1080) = 0.75, and (x, y) lands at (0.75 y, 0.75 x)
    // whatever the image orientation.
    for (long orientation : {0L, 3L, 7L}) {
        const auto N = geo::nativeToLayer(orientation, {1920, 1080}, {1080, 1440}, false);
        for (gfx::Point p : {gfx::Point{0, 0}, gfx::Point{1920, 1080}, gfx::Point{100, 40}, gfx::Point{1919, 3}}) {
            expectPoint(N.apply(p), {0.75 * p.y, 0.75 * p.x});
        }
    }
    // A preview of another shape is matched at its top-left corner, not centred.
    const auto wide = geo::nativeToLayer(0, {1920, 1080}, {1080, 2000}, false);
    expectPoint(wide.apply({0, 0}), {0, 0});
    expectPoint(wide.apply({1920, 1080}), {1080, 1920});
}

TEST(CameraOverlayGeometry, ATabletFollowsTheImageOrientationAndEveryOrientationFillsTheTopLeftCorner) {
    struct Case {
        long imageOrientation;
        int exif;
    };
    const Case cases[] = {{0, 1}, {1, 3}, {2, 8}, {3, 6}, {4, 2}, {5, 4}, {6, 5}, {7, 7}, {8, 1}, {42, 1}};
    const gfx::Size buffer{640, 480};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.imageOrientation);
        EXPECT_EQ(geo::exifOrientationForImageOrientation(c.imageOrientation, true), c.exif);
        EXPECT_EQ(geo::exifOrientationForImageOrientation(c.imageOrientation, false), 6);
        // Turned or not, the buffer covers exactly the oriented picture's rectangle at the layer's origin.
        const auto N = geo::nativeToLayer(c.imageOrientation, buffer, {1024, 768}, true);
        const gfx::Rect box = N.apply(gfx::Rect(0, 0, buffer.width, buffer.height));
        const bool turned = c.exif >= 5;
        const double s = 1.6; // 1024 / 640 = 768 / 480
        EXPECT_NEAR(box.x(), 0, 1e-9);
        EXPECT_NEAR(box.y(), 0, 1e-9);
        EXPECT_NEAR(box.width(), s * (turned ? 480 : 640), 1e-9);
        EXPECT_NEAR(box.height(), s * (turned ? 640 : 480), 1e-9);
    }
    // Upright (EXIF 1): a y-up buffer is flipped to the layer's y-down origin.
    expectPoint(geo::nativeToLayer(0, buffer, {1024, 768}, true).apply({10, 20}), {16, 1.6 * 460});
    // Down (EXIF 3): turned half a turn, then flipped: a mirror about the vertical centre line.
    expectPoint(geo::nativeToLayer(1, buffer, {1024, 768}, true).apply({10, 20}), {1.6 * 630, 32});
}

TEST(CameraOverlayGeometry, TheOverlayTransformConjugatesTheTrackedMotionOrAnswersIdentity) {
    const auto N = geo::nativeToLayer(0, {1920, 1080}, {1080, 1440}, false);
    int lookups = 0;
    // A projective motion of the scene in buffer pixels.
    gfx::Transform3D motion = gfx::Transform3D::translation(30, -12, 0);
    motion.m14 = 1e-4;
    geo::TrackingLookup known = [&](std::uint64_t, std::uint64_t) -> std::optional<gfx::Transform3D> {
        ++lookups;
        return motion;
    };
    geo::TrackingLookup unknown = [](std::uint64_t, std::uint64_t) -> std::optional<gfx::Transform3D> {
        return std::nullopt;
    };

    gfx::Transform3D result = gfx::Transform3D::scale(3, 3, 1);
    EXPECT_FALSE(geo::getOverlayTransform(&result, known, N, 9, 8));
    EXPECT_TRUE(result.isIdentity());
    result = gfx::Transform3D::scale(3, 3, 1);
    EXPECT_TRUE(geo::getOverlayTransform(&result, known, N, 8, 8));
    EXPECT_TRUE(result.isIdentity());
    EXPECT_EQ(lookups, 0);
    EXPECT_FALSE(geo::getOverlayTransform(&result, unknown, N, 8, 9));
    EXPECT_TRUE(result.isIdentity());

    ASSERT_TRUE(geo::getOverlayTransform(&result, known, N, 8, 9));
    EXPECT_EQ(lookups, 1);
    // A layer point goes back to the buffer, moves with the scene, and comes to the layer again.
    for (gfx::Point layerPoint : {gfx::Point{0, 0}, gfx::Point{500, 700}, gfx::Point{1080, 1440}}) {
        const gfx::Point native = N.inverted().apply(layerPoint);
        expectPoint(result.apply(layerPoint), N.apply(motion.apply(native)));
    }
}

TEST(CameraOverlayGeometry, OverlayPathsRoundTripAsValuesAndUnreadableOnesAreLeftOut) {
    const gfx::Path path = square(10, 20, 30);
    EXPECT_EQ(geo::pathFromValue(geo::pathValue(path)), path);
    EXPECT_EQ(geo::pathFromValue(geo::pathValue(gfx::Path{})), gfx::Path{});

    const fnd::Value bad[] = {fnd::Value("path"), fnd::Value(fnd::Array{fnd::Value(fnd::Array{})}),
                              fnd::Value(fnd::Array{fnd::Value(fnd::Array{1, 2.0})}),       // a line without its y
                              fnd::Value(fnd::Array{fnd::Value(fnd::Array{7, 1.0, 2.0})})}; // no such element
    for (const auto& value : bad) {
        EXPECT_FALSE(geo::pathFromValue(value)) << value.description();
    }

    const fnd::Array paths{geo::pathValue(path), bad[0], geo::pathValue(square(0, 0, 1))};
    const auto mapped = geo::transformedPaths(paths, gfx::AffineTransform::scale(2, 2));
    ASSERT_EQ(mapped.size(), 2u);
    EXPECT_EQ(mapped[0], path.transformed(gfx::AffineTransform::scale(2, 2)));
    EXPECT_EQ(paths[0], geo::pathValue(path)); // the data are copied, not changed
}

TEST(CameraOverlayGeometry, TheLiveOverlayShowsSimulatedDataAndHidesWhatTrackingLost) {
    auto overlay = std::make_shared<MXCameraPreviewOverlayView>(gfx::Rect(0, 0, 1080, 1440));
    MXCameraLiveOverlay live(overlay);
    live.setContainerSize({1080, 1440});
    EXPECT_EQ(live.containerSize(), (gfx::Size{1080, 1440}));

    const fnd::Array paths{geo::pathValue(square(100, 200, 40)), geo::pathValue(square(0, 0, 10))};
    live.simulateOverlayData({1920, 1080}, paths, 0, nullptr);
    EXPECT_TRUE(overlay->overlayPaths().empty()); // only on the main queue
    fnd::MainLoop::drain();
    ASSERT_EQ(overlay->overlayPaths().size(), 2u);
    EXPECT_TRUE(overlay->overlayVisible());
    ASSERT_EQ(overlay->overlayLayers().size(), 2u);
    const auto N = geo::nativeToLayer(0, {1920, 1080}, {1080, 1440});
    EXPECT_EQ(overlay->overlayPaths()[0], square(100, 200, 40).transformed(N));

    // Tracking reported for a buffer whose motion from the overlay's buffer is unknown (nothing tracked yet):
    // the paths go and the overlay hides.
    auto controller = MXCaptureController::create();
    live.captureControllerDidUpdateTracking(*controller, 7);
    fnd::MainLoop::drain();
    EXPECT_TRUE(overlay->overlayPaths().empty());
    EXPECT_FALSE(overlay->overlayVisible());
}
