// The preview overlay: grid, overlay layers under the tracking transform, the page outline and the focus indicator.
#include <gtest/gtest.h>

#include <cmath>

#include "MXCameraPreviewOverlayView.h"
#include "UI/Renderer.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

namespace {

// Two calls with the same x give equal paths, so the tests can compare a layer's path by value
// with a freshly built one.
gfx::Path segment(double x) {
    gfx::Path path;
    path.moveTo({x, 10});
    path.lineTo({x, 90});
    return path;
}

// The strokes stand 20 points apart from x = 10, so number 4 is at 10 + 20 * 4 = 90. A shorter
// list is always the beginning of a longer one, which the reuse test depends on.
std::vector<gfx::Path> segments(int n) {
    std::vector<gfx::Path> paths;
    for (int i = 0; i < n; ++i) {
        paths.push_back(segment(10 + 20 * i));
    }
    return paths;
}

// Puts a 300 x 400 overlay in a larger window, with a driver that moves animation time by hand.
// The overlay's centre is therefore (150, 200), the point that the transform test scales about.
class PreviewOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<ui::Window>(gfx::Rect(0, 0, 375, 667));
        driver = std::make_unique<ui::TestDriver>(window);
        overlay = std::make_shared<MXCameraPreviewOverlayView>(gfx::Rect(0, 0, 300, 400));
        window->addSubview(overlay);
    }
    // The driver goes first, while the fixture still holds the window it was built on.
    void TearDown() override { driver.reset(); }

    // Index of a layer among the overlay's sublayers.
    std::ptrdiff_t indexOf(const ui::Layer* layer) const {
        const auto& subs = overlay->layer()->sublayers();
        for (std::size_t i = 0; i < subs.size(); ++i) {
            if (subs[i].get() == layer) {
                return static_cast<std::ptrdiff_t>(i);
            }
        }
        // No position can be -1, so the tests use it to show that a layer has left the overlay.
        return -1;
    }

    std::shared_ptr<ui::Window> window;
    std::unique_ptr<ui::TestDriver> driver;
    std::shared_ptr<MXCameraPreviewOverlayView> overlay;
};

} // namespace

// Checks the grid twice: as plain rectangles from the static function, then as rendered pixels,
// which shows that the view really draws from the chosen style.
TEST_F(PreviewOverlayTest, OnlyStylesZeroAndOneDrawAGrid) {
    const gfx::Rect bounds(0, 0, 300, 400);
    EXPECT_TRUE(MXCameraPreviewOverlayView::gridRects(3, bounds, bounds, 0.5).light.empty());
    EXPECT_TRUE(MXCameraPreviewOverlayView::gridRects(3, bounds, bounds, 0.5).dark.empty());
    // Thirds: two rows across and two columns in three pieces each, with a hairline along both sides.
    const auto thirds = MXCameraPreviewOverlayView::gridRects(0, bounds, bounds, 0.5);
    // Two rows plus two columns of three pieces make 2 + 2 * 3 = 8 light rectangles.
    EXPECT_EQ(thirds.light.size(), 8u);
    EXPECT_EQ(thirds.dark.size(), 24u);
    // 398 / 3 = 132.67 rounds to 133 and 298 / 3 = 99.33 rounds to 99. The rows come first in the
    // list, so index 2 is the first column piece; its height of 133 ends it where the first row
    // begins.
    EXPECT_EQ(thirds.light[0], gfx::Rect(0, 133, 300, 1)); // ch = round(398 / 3)
    EXPECT_EQ(thirds.light[2], gfx::Rect(99, 0, 1, 133));  // cw = round(298 / 3)
    // Rules: every 80 points, the first at 200 mod 80 less one pixel.
    const auto rules = MXCameraPreviewOverlayView::gridRects(1, bounds, bounds, 0.5);
    ASSERT_FALSE(rules.light.empty());
    // 200 mod 80 = 40, and 40 - 0.5 = 39.5, with the last argument as the size of a pixel. The
    // next rule is 80 further down.
    EXPECT_EQ(rules.light[0].y(), 39.5);
    EXPECT_EQ(rules.light[1].y(), 119.5);

    // Sampling every seventh pixel is enough to catch a thirds grid: 133 = 19 * 7, so its first
    // row line lies on a sampled row.
    auto transparentEverywhere = [&] {
        auto image = ui::renderView(*overlay, 1);
        for (std::size_t y = 0; y < 400; y += 7) {
            for (std::size_t x = 0; x < 300; x += 7) {
                if (ui::pixelAt(image, x, y).a != 0) {
                    return false;
                }
            }
        }
        return true;
    };
    overlay->setGridStyle(3);
    overlay->setGridVisible(true);
    EXPECT_TRUE(transparentEverywhere());
    overlay->setGridStyle(0);
    // The change of style has to mark the layer for drawing by itself, since visibility was
    // already on and does not change here.
    EXPECT_TRUE(overlay->layer()->needsDisplay());
    auto image = ui::renderView(*overlay, 1);
    // The first point is on the row line at y = 133, the second inside a cell, where the overlay
    // must leave the camera picture uncovered.
    EXPECT_GT(ui::pixelAt(image, 50, 133).a, 0);
    EXPECT_EQ(ui::pixelAt(image, 50, 60).a, 0);
}

// Follows the layers through growing, shrinking and hiding, and checks by identity that existing
// ones are kept rather than rebuilt.
TEST_F(PreviewOverlayTest, OverlayLayersFollowThePathsAndAreReused) {
    // An equal array, even with the update flag, changes nothing: no layers are made.
    overlay->setOverlayPaths({}, true);
    EXPECT_FALSE(overlay->overlayContainerLayer());

    overlay->setOverlayVisible(true, false);
    overlay->setOverlayPaths(segments(5));
    ASSERT_EQ(overlay->overlayLayers().size(), 5u);
    const auto container = overlay->overlayContainerLayer();
    ASSERT_TRUE(container);
    EXPECT_EQ(container->bounds(), gfx::Rect(0, 0, 300, 400));
    // The container has to lie below the focus indicator, or the strokes would cover it.
    EXPECT_LT(indexOf(container.get()), indexOf(overlay->focusView()->layer().get()));
    // Holding both layers keeps their addresses from being used again, so the later identity
    // checks really prove reuse.
    const auto first = overlay->overlayLayers()[0], second = overlay->overlayLayers()[1];
    EXPECT_EQ(first->path(), segment(10));
    EXPECT_EQ(first->opacity(), 1);
    EXPECT_EQ(first->lineWidth(), 1.5);
    EXPECT_EQ(first->lineCap(), "round");

    // An unchanged update touches no layer.
    const auto serial = first->changeSerial();
    overlay->updateOverlayLayers();
    EXPECT_EQ(first->changeSerial(), serial);

    // Shrinking drops the surplus layers from the end, and growing again appends new ones, so the
    // first two survive both steps.
    overlay->setOverlayPaths(segments(2));
    ASSERT_EQ(overlay->overlayLayers().size(), 2u);
    EXPECT_EQ(overlay->overlayLayers()[0], first);
    EXPECT_EQ(overlay->overlayLayers()[1], second);
    EXPECT_EQ(container->sublayers().size(), 2u);
    overlay->setOverlayPaths(segments(5));
    EXPECT_EQ(overlay->overlayLayers()[1], second);
    EXPECT_EQ(container->sublayers().size(), 5u);

    // Hidden, the layers stay with their paths at opacity 0; nothing animates.
    overlay->setOverlayVisible(false);
    ASSERT_EQ(overlay->overlayLayers().size(), 5u);
    EXPECT_EQ(overlay->overlayLayers()[4]->opacity(), 0);
    EXPECT_EQ(overlay->overlayLayers()[4]->path(), segment(90));
    EXPECT_FALSE(overlay->overlayLayers()[4]->hasRunningAnimations());
}

// The transform is applied to the container, which would also scale the strokes, so the line width
// has to be divided by the scale.
TEST_F(PreviewOverlayTest, TheTrackingTransformMovesTheContainerAndKeepsStrokesOnePointFiveWide) {
    overlay->setOverlayVisible(true, false);
    // With the update flag off the paths are stored but no layers are built; the transform set
    // below then brings the layers up to date.
    overlay->setOverlayPaths(segments(3), false);
    EXPECT_TRUE(overlay->overlayLayers().empty());
    // Scaling by 2 about the centre (150, 200).
    const auto zoom = gfx::Transform3D::translation(-150, -200, 0)
                          .concat(gfx::Transform3D::scale(2, 2, 1))
                          .concat(gfx::Transform3D::translation(150, 200, 0));
    overlay->setOverlayTrackingTransform(zoom);
    ASSERT_EQ(overlay->overlayLayers().size(), 3u);
    // At a scale of 2, 1.5 / 2 = 0.75 appears 1.5 points wide on screen.
    EXPECT_DOUBLE_EQ(overlay->overlayLayers()[0]->lineWidth(), 0.75);
    EXPECT_EQ(overlay->overlayContainerLayer()->transform(), zoom);
    EXPECT_FALSE(overlay->overlayContainerLayer()->hasRunningAnimations());
    // A perspective transform measures the stroke where the centre lands.
    gfx::Transform3D tilt;
    tilt.m14 = 0.001;
    // With m14 = 0.001 the divisor is 1 + 0.001x: 1.15 at the centre and 1.151 one point to its
    // right. The two points land about 0.77 apart, so the width is 1.5 / 0.77, about 1.95. The
    // scale differs from place to place, hence one agreed point to measure at.
    EXPECT_NEAR(MXCameraPreviewOverlayView::overlayLineWidth(tilt, gfx::Rect(0, 0, 300, 400)),
                1.5 / std::hypot(151 / 1.151 - 150 / 1.15, 200 / 1.151 - 200 / 1.15), 1e-9);
}

TEST_F(PreviewOverlayTest, TheOutlineIsMadeAnewWhenShownAndGlidesToNewCorners) {
    auto corners = std::make_shared<const std::vector<gfx::Point>>(
        std::vector<gfx::Point>{{10, 10}, {200, 20}, {190, 300}, {20, 280}, {999, 999}});
    // The corners are given before the outline is shown, so it appears in place with nothing to
    // glide from.
    overlay->setDetectedObjectCoordinates(corners);
    overlay->setObjectDetectorVisible(true, true);
    const auto front = overlay->detectedObjectFrontLayer(), bottom = overlay->detectedObjectBottomLayer();
    ASSERT_TRUE(front && bottom);
    EXPECT_EQ(front->opacity(), 1);
    EXPECT_FALSE(front->animationForKey("opacity")); // shown at once
    // Only the first four corners, closed.
    ASSERT_TRUE(front->path());
    // One move, three lines and the closing element make five; the fifth corner, far outside, must
    // leave no trace.
    EXPECT_EQ(front->path()->elements().size(), 5u);
    EXPECT_EQ(bottom->path(), front->path());
    const auto focusIndex = indexOf(overlay->focusView()->layer().get());
    // From back to front the order is bottom layer, front layer, focus indicator, with nothing in
    // between.
    EXPECT_EQ(indexOf(bottom.get()) + 1, indexOf(front.get()));
    EXPECT_EQ(indexOf(front.get()) + 1, focusIndex);

    // New corners glide over 0.2 s.
    overlay->setDetectedObjectCoordinates(std::make_shared<const std::vector<gfx::Point>>(
        std::vector<gfx::Point>{{30, 10}, {220, 20}, {210, 300}, {40, 280}}));
    driver->advance(0.1);
    // The presentation layer holds the path as it looks in mid-animation. Halfway through, the
    // first corner has gone from x = 10 to 20 on its way to 30.
    auto shown = std::dynamic_pointer_cast<ui::ShapeLayer>(front->presentationLayer())->path();
    ASSERT_TRUE(shown);
    EXPECT_NEAR(shown->elements()[0].points[0].x, 20, 1e-6);
    driver->advance(0.1);
    EXPECT_FALSE(front->hasRunningAnimations());

    overlay->setObjectDetectorVisible(false);
    EXPECT_FALSE(overlay->detectedObjectFrontLayer());
    EXPECT_EQ(indexOf(front.get()), -1);
    overlay->setObjectDetectorVisible(true);
    // The old layer is still held here, so a new one cannot have the same address and the
    // comparison is sound.
    EXPECT_NE(overlay->detectedObjectFrontLayer(), front);
}

TEST_F(PreviewOverlayTest, TheFocusIndicatorBlinksWhileShownAnimatedAndTheOverlayImageIsNeverShown) {
    overlay->setFocusViewCenter({100, 101});
    overlay->setFocusViewVisible(true, true);
    EXPECT_FALSE(overlay->focusView()->isHidden());
    EXPECT_FALSE(overlay->focusView()->layer()->animationKeys().empty());
    driver->advance(1.0);
    EXPECT_FALSE(overlay->focusView()->layer()->animationKeys().empty()); // still blinking
    // Hiding must remove the blink and leave alpha at 1, or the next showing could start faded.
    overlay->setFocusViewVisible(false, true);
    EXPECT_TRUE(overlay->focusView()->isHidden());
    EXPECT_TRUE(overlay->focusView()->layer()->animationKeys().empty());
    EXPECT_EQ(overlay->focusView()->alpha(), 1);

    // The indicator takes its image's size, centred on the point (halves rounded away from zero).
    const auto image = overlay->focusView()->image();
    ASSERT_TRUE(image);
    overlay->layoutIfNeeded();
    const gfx::Size size = image->size();
    // An image 75 wide, for example, would start at 100 - 37.5 = 62.5, which rounds to 63.
    EXPECT_EQ(overlay->focusView()->frame(),
              gfx::Rect(std::round(100 - size.width / 2), std::round(101 - size.height / 2), size.width, size.height));
    overlay->setFocusViewStyle(2);
    ASSERT_TRUE(overlay->focusView()->image());
    EXPECT_NE(overlay->focusView()->image(), image);
    const auto large = overlay->focusView()->image();
    // Styles 2 and 3 share one image object, so switching between them leaves the indicator's size
    // as it is.
    overlay->setFocusViewStyle(3);
    EXPECT_EQ(overlay->focusView()->image(), large);

    // The picture's drawing block is empty, because only the presence of the image matters to the
    // checks.
    auto picture = ui::Image::imageWithSize({4, 4}, true, 1, [](gfx::Context&) {});
    overlay->setOverlayImage(picture);
    EXPECT_FALSE(overlay->overlayImage());
    overlay->setPreviewImage(picture);
    ASSERT_TRUE(overlay->previewImageView());
    // The preview view goes to the very back, so that it covers none of the other subviews.
    EXPECT_EQ(overlay->subviews().front(), overlay->previewImageView());
    overlay->setPreviewImage(nullptr);
    EXPECT_FALSE(overlay->previewImageView());

    gfx::Path trace = segment(5);
    overlay->setTrackingTracePath(trace);
    ASSERT_TRUE(overlay->trackingTraceLayer());
    EXPECT_EQ(overlay->trackingTraceLayer()->path(), trace);
    // An empty optional removes the trace layer altogether instead of leaving one without a path.
    overlay->setTrackingTracePath(std::nullopt);
    EXPECT_FALSE(overlay->trackingTraceLayer());
}
