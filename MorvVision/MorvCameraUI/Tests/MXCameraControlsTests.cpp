// The shutter's geometry, colours and stop form, the thumbnail button and the shared layout values.
#include <gtest/gtest.h>

#include <cmath>

#include "MXCameraAppearance.h"
#include "MXCameraShadowView.h"
#include "MXCameraShutterButton.h"
#include "MXCameraThumbnailButton.h"
#include "UI/Animation.h"
#include "UI/Renderer.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

namespace {

// A missing colour ends only this helper, because ASSERT_TRUE returns from the function it stands
// in. The test is marked failed but the caller goes on with its next line. Leaving out alpha
// demands an opaque colour.
void expectColor(const std::optional<gfx::Color>& color, double r, double g, double b, double a = 1) {
    ASSERT_TRUE(color);
    double cr = 0, cg = 0, cb = 0, ca = 0;
    color->getRed(&cr, &cg, &cb, &ca);
    EXPECT_NEAR(cr, r, 1e-9);
    EXPECT_NEAR(cg, g, 1e-9);
    EXPECT_NEAR(cb, b, 1e-9);
    EXPECT_NEAR(ca, a, 1e-9);
}

} // namespace

TEST(CameraShutterGeometry, ASixtySixPointButtonHasItsRingDiscAndStopSquare) {
    // The ring's thickness is 200 divided by the side: 200 / 66 = 3.03. The inner radius is half
    // the side less that, 33 - 3.03 = 29.97.
    const auto round = MXCameraShutterButton::layoutForBounds(gfx::Rect(0, 0, 66, 66), false);
    ASSERT_TRUE(round);
    EXPECT_NEAR(round->ringThickness, 3.03, 0.005);
    EXPECT_NEAR(round->innerRadius, 33 - 200.0 / 66, 1e-9);
    EXPECT_EQ(round->outerCircle, gfx::Rect(0, 0, 66, 66));
    // The disc keeps a gap of max(t + 1, 5) = 5 points from the ring's outside.
    EXPECT_EQ(round->buttonRect, gfx::Rect(5, 5, 56, 56));
    // Half of the disc's 56 points, which makes the rounded rectangle a full circle.
    EXPECT_EQ(round->buttonCornerRadius, 28);

    const auto stop = MXCameraShutterButton::layoutForBounds(gfx::Rect(0, 0, 66, 66), true);
    ASSERT_TRUE(stop);
    // The stop square is 22 points wide and centred: (66 - 22) / 2 = 22 on both axes.
    EXPECT_EQ(stop->buttonRect, gfx::Rect(22, 22, 22, 22));
    EXPECT_EQ(stop->buttonCornerRadius, 4);
    // Disc and square are built alike, so the change of form glides point by point.
    ASSERT_EQ(round->buttonPath.elements().size(), stop->buttonPath.elements().size());
    // The equal sizes asserted above keep the index valid in both paths. Only the element types
    // are compared, since the points are meant to differ.
    for (std::size_t i = 0; i < round->buttonPath.elements().size(); ++i) {
        EXPECT_EQ(round->buttonPath.elements()[i].type, stop->buttonPath.elements()[i].type);
    }

    // A wide button: the circle sits in the middle square, its origin rounded.
    const auto wide = MXCameraShutterButton::layoutForBounds(gfx::Rect(0, 0, 101, 66), false);
    ASSERT_TRUE(wide);
    // The spare width is 101 - 66 = 35, half of it 17.5, and the origin rounds up to 18 while the
    // side stays 66.
    EXPECT_EQ(wide->outerCircle, gfx::Rect(18, 0, 66, 66));
    // Under 20 points the ring would have no inside: nothing is laid out. 20 itself still is.
    EXPECT_FALSE(MXCameraShutterButton::layoutForBounds(gfx::Rect(0, 0, 19.9, 80), false));
    // At 20 points the thickness is 200 / 20 = 10, exactly half the side, so the inner radius is
    // just zero. At 19.9 it would be below zero, and the height of 80 does not help because the
    // shorter side decides.
    EXPECT_TRUE(MXCameraShutterButton::layoutForBounds(gfx::Rect(0, 0, 20, 20), true));
}

TEST(CameraShutterGeometry, TheRingColourAndStopFormFollowTheSteadyShotState) {
    struct Case {
        unsigned state;
        double r, g, b;
        bool stopForm;
    };
    // States 2, 3 and 4 have a coloured ring and ask for the stop form. States 0, 1 and 5 keep the
    // white ring and the round form, so a change to this table must keep both columns in step.
    const Case cases[] = {{0, 1, 1, 1, false},
                          {1, 1, 1, 1, false},
                          {2, 0.945, 0.035, 0.094, true},
                          {3, 0.988, 0.647, 0.145, true},
                          {4, 0.169, 0.796, 0.125, true},
                          {5, 1, 1, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        expectColor(MXCameraShutterButton::ringColorForState(c.state), c.r, c.g, c.b);
        EXPECT_EQ(MXCameraShutterButton::stopFormFor(true, c.state), c.stopForm);
        // The stop form needs both the flag and a fitting state. With the flag off no state in the
        // table brings it out.
        EXPECT_FALSE(MXCameraShutterButton::stopFormFor(false, c.state));
    }
}

TEST(CameraAppearance, ThePreviewLeavesABottomBarOfAtLeast140Points) {
    auto& appearance = MXCameraAppearance::defaultAppearance();
    // Both calls must give the same address: the appearance is one shared object, not a copy for
    // each caller.
    EXPECT_EQ(&appearance, &MXCameraAppearance::defaultAppearance());
    // The preview wants a 4:3 height: 320 * 4 / 3 = 426.7, rounded to 427, which leaves 141 points
    // for the bar.
    EXPECT_EQ(appearance.heightOfCameraPreviewForContainerSize({320, 568}), 427);
    // Here 427 would leave only 53 points, so the bar's minimum wins: 480 - 140 = 340.
    EXPECT_EQ(appearance.heightOfCameraPreviewForContainerSize({320, 480}), 340);
    // 375 * 4 / 3 = 500 leaves 167 points, so the minimum does not come into play.
    EXPECT_EQ(appearance.heightOfCameraPreviewForContainerSize({375, 667}), 500);
    EXPECT_EQ(appearance.shutterButtonAspectRatio(), 0.54);
}

// Gives each test a window of its own and a driver that moves animation time and sends taps. The
// driver is built on the window and is let go first, in TearDown.
class CameraControlsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<ui::Window>(gfx::Rect(0, 0, 375, 667));
        driver = std::make_unique<ui::TestDriver>(window);
    }
    void TearDown() override { driver.reset(); }

    std::shared_ptr<ui::Window> window;
    std::unique_ptr<ui::TestDriver> driver;
};

TEST_F(CameraControlsViewTest, TheShutterTakesTheStopFormWhileAShotWaitsAndGlidesWhenAnimated) {
    auto shutter = std::make_shared<MXCameraShutterButton>(gfx::Rect(100, 500, 66, 66));
    window->addSubview(shutter);
    shutter->layoutIfNeeded();
    // The layer's frame is in the shutter's own coordinates, so it starts at zero and not at (100,
    // 500).
    EXPECT_EQ(shutter->indicatorLayer()->frame(), gfx::Rect(0, 0, 66, 66));
    const auto disc = shutter->buttonLayer()->path();
    EXPECT_EQ(disc, MXCameraShutterButton::layoutForBounds(shutter->bounds(), false)->buttonPath);
    EXPECT_EQ(shutter->buttonLayer()->fillColor(), shutter->tintColor());

    // Without the stop button, state 2 keeps the round form but reddens the ring.
    shutter->setUsesStopButton(false);
    // The state alone must not change the form. The ring's colour does not look at the stop button
    // flag, the disc's path does.
    shutter->setStabilizationState(2);
    shutter->layoutIfNeeded();
    EXPECT_FALSE(shutter->usesShutterStopLayout());
    EXPECT_EQ(shutter->buttonLayer()->path(), disc);
    expectColor(shutter->indicatorLayer()->fillColor(), 0.945, 0.035, 0.094);

    // With it, the square appears, gliding over 0.34 s.
    shutter->setUsesStopButton(true, true);
    EXPECT_TRUE(shutter->usesShutterStopLayout());
    shutter->layoutIfNeeded();
    const auto square = MXCameraShutterButton::layoutForBounds(shutter->bounds(), true)->buttonPath;
    // The layer's own path is the square at once. Only the presentation layer shows the shapes in
    // between, so the glide has to be read there.
    EXPECT_EQ(shutter->buttonLayer()->path(), square);
    expectColor(shutter->buttonLayer()->fillColor(), 0.5, 0.5, 0.5, 0.8);
    auto glide = std::dynamic_pointer_cast<ui::BasicAnimation>(shutter->buttonLayer()->animationForKey("path"));
    ASSERT_TRUE(glide);
    EXPECT_DOUBLE_EQ(glide->duration(), 0.34);
    // Half of 0.34 s, where the shown path must be neither the disc nor the square.
    driver->advance(0.17);
    auto shown = std::dynamic_pointer_cast<ui::ShapeLayer>(shutter->buttonLayer()->presentationLayer())->path();
    EXPECT_NE(shown, square);
    EXPECT_NE(shown, disc);
    // 0.17 + 0.2 = 0.37 s is past the end, and the finished animation must have been removed.
    driver->advance(0.2);
    EXPECT_FALSE(shutter->buttonLayer()->animationForKey("path"));

    // Disabled: light grey whatever the state; the ring still follows the state.
    shutter->setEnabled(false);
    shutter->setStabilizationState(4);
    shutter->layoutIfNeeded();
    expectColor(shutter->buttonLayer()->fillColor(), 2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0);
    expectColor(shutter->indicatorLayer()->fillColor(), 0.169, 0.796, 0.125);
}

// A side of 18 is under the 20 point limit, so layoutForBounds answers nothing and the layers
// never get a path. The accessibility label and element flag do not depend on that layout.
TEST_F(CameraControlsViewTest, ATooSmallShutterKeepsItsLayersAsTheyWere) {
    auto shutter = std::make_shared<MXCameraShutterButton>(gfx::Rect(0, 0, 18, 18));
    window->addSubview(shutter);
    shutter->layoutIfNeeded();
    EXPECT_FALSE(shutter->indicatorLayer()->path());
    EXPECT_FALSE(shutter->buttonLayer()->path());
    EXPECT_EQ(shutter->accessibilityLabel(), "Take Picture");
    EXPECT_TRUE(shutter->isAccessibilityElement());
}

TEST_F(CameraControlsViewTest, TheCompassIsAWhiteTemplateAndTheShadowDarkensOnlyTheEdges) {
    auto compass = mx_compassView();
    ASSERT_TRUE(compass->image());
    // A template image is drawn in the view's tint colour, which is why the white is checked on
    // the tint and not in the picture.
    EXPECT_EQ(compass->image()->renderingMode(), ui::ImageRenderingMode::AlwaysTemplate);
    expectColor(compass->tintColor(), 1, 1, 1);

    // An ellipse twice as wide as high, radius 100 across the short side: clear within half of it, alpha 0.1 beyond
    // 0.7 of it.
    auto shadow = std::make_shared<MXCameraShadowView>(gfx::Rect(0, 0, 300, 100));
    auto image = ui::renderView(*shadow, 1);
    EXPECT_EQ(ui::pixelAt(image, 150, 50).a, 0);
    EXPECT_EQ(ui::pixelAt(image, 150, 2).a, 0);          // 0.48 of the radius from the centre
    // The radius is 200 across and 100 down, so this corner lies at 148 / 200 = 0.74 and 48 / 100
    // = 0.48, together 0.88. That is beyond the last stop, where alpha is 0.1 * 255 = 25.5.
    EXPECT_NEAR(ui::pixelAt(image, 2, 2).a, 25.5, 1.5);  // 0.88 of it
    EXPECT_NEAR(ui::pixelAt(image, 30, 50).a, 12.75, 2); // 0.6: halfway between the two stops
}

TEST_F(CameraControlsViewTest, TheThumbnailBadgesTapsAndGrowsANewImage) {
    auto thumbnail = std::make_shared<MXCameraThumbnailButton>(gfx::Rect(20, 550, 50, 50));
    window->addSubview(thumbnail);
    thumbnail->layoutIfNeeded();
    EXPECT_EQ(thumbnail->imageView()->frame(), gfx::Rect(0, 0, 50, 50));
    // The badge hangs over the top right corner: it runs from 40 to 60 across a 50 point button
    // and starts 9 points above it.
    EXPECT_EQ(thumbnail->badgeView()->frame(), gfx::Rect(40, -9, 20, 20));
    EXPECT_EQ(thumbnail->badgeLabel()->frame(), gfx::Rect(40, -9, 20, 19));
    EXPECT_EQ(thumbnail->badgeLabel()->text(), "1");

    thumbnail->setBadgeHidden(true);
    EXPECT_TRUE(thumbnail->badgeView()->isHidden());
    EXPECT_TRUE(thumbnail->badgeLabel()->isHidden());

    int taps = 0;
    auto target = std::make_shared<int>(0);
    thumbnail->addTarget(
        target, [&](ui::Control&, ui::Event*) { ++taps; }, ui::kControlEventTouchUpInside);
    // The tap is in window coordinates and hits the button's middle: 20 + 25 and 550 + 25. The
    // same tap after disabling must not count.
    driver->tap({45, 575});
    EXPECT_EQ(taps, 1);
    thumbnail->setEnabled(false);
    driver->tap({45, 575});
    EXPECT_EQ(taps, 1);

    auto image = ui::Image::imageWithSize({8, 8}, true, 1, [](gfx::Context&) {});
    // Animated, the picture grows out of the centre after a short delay while the badge fades back in.
    auto shownOpacity = [](const ui::ViewRef& v) {
        return std::get<double>(v->layer()->presentationValueForKey("opacity"));
    };
    auto shownScale = [&] {
        // m11 is the horizontal scale of the shown transform, so 1 means full size.
        return std::get<gfx::Transform3D>(thumbnail->imageView()->layer()->presentationValueForKey("transform")).m11;
    };
    thumbnail->setImage(image, true);
    EXPECT_EQ(thumbnail->imageView()->image(), image);
    // Still within the delay: the badge is fully clear and the picture waits at a hundredth of its
    // size, although the image itself is already set.
    driver->advance(0.04);
    EXPECT_EQ(shownOpacity(thumbnail->badgeView()), 0);
    EXPECT_NEAR(shownScale(), 0.01, 1e-9);
    // 0.15 s in all, in the middle of the growth. The next step brings it to 0.35 s, when
    // everything has settled.
    driver->advance(0.11);
    EXPECT_GT(shownScale(), 0.01);
    EXPECT_LT(shownScale(), 1);
    driver->advance(0.2);
    EXPECT_EQ(shownScale(), 1);
    EXPECT_EQ(shownOpacity(thumbnail->badgeLabel()), 1);
    EXPECT_FALSE(thumbnail->imageView()->layer()->hasRunningAnimations());
    // The same image again does not start over.
    thumbnail->setImage(image, true);
    EXPECT_FALSE(thumbnail->imageView()->layer()->hasRunningAnimations());
}
