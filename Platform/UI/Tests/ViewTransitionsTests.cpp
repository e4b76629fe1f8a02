// Snapshots of views and cross-dissolve transitions, read from the rendered window.
#include <gtest/gtest.h>

#include "UI/Renderer.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/ViewTransitions.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// Pure channels: in a blend, red and blue each show directly how much of either picture is left.
const gfx::Color kTransitionRed = gfx::Color::colorWithRed(1, 0, 0, 1);
const gfx::Color kTransitionBlue = gfx::Color::colorWithRed(0, 0, 1, 1);

// A screen of scale 1 while it lives, made before the window.
struct OneToOneScreen {
    // At scale 1 a point and a pixel have the same coordinates, which the pixel reads in these
    // tests rely on.
    OneToOneScreen() { Screen::setMainScreenForTesting(Rect(0, 0, 100, 100), 1); }
    // Takes the override away again, so that later tests do not run on this small screen.
    ~OneToOneScreen() { Screen::setMainScreenForTesting(std::nullopt); }
};

// The order of the members matters: they are built from top to bottom and destroyed in reverse, so
// the screen is in place before the window exists and is given back after the window has gone.
struct TransitionScene {
    OneToOneScreen screen;
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 100, 100));
    TestDriver driver{window};
    std::shared_ptr<View> view = View::make(Rect(10, 10, 60, 40));
    TransitionScene() {
        window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        view->setBackgroundColor(kTransitionRed);
        window->addSubview(view);
        window->makeKeyAndVisible();
    }
    // Renders the whole window again on every call, so it shows the state at that moment.
    // Fractions of a coordinate are cut off.
    Pixel at(double x, double y) { return pixelAt(renderWindow(*window), std::size_t(x), std::size_t(y)); }
};

} // namespace

TEST(ViewTransitions, ASnapshotIsAPictureOfTheViewAsItShowsNow) {
    TransitionScene s;
    // Covers the right half of the view: the picture is red for x below 30 and blue from there on.
    auto inner = View::make(Rect(30, 0, 30, 40));
    inner->setBackgroundColor(kTransitionBlue);
    s.view->addSubview(inner);
    auto snapshot = snapshotViewAfterScreenUpdates(*s.view, true);
    ASSERT_TRUE(snapshot && snapshot->image());
    EXPECT_EQ(snapshot->frame(), Rect(0, 0, 60, 40));
    EXPECT_FALSE(snapshot->isUserInteractionEnabled());
    // Changing the view afterwards leaves the picture as it was.
    inner->setBackgroundColor(kTransitionRed);
    // The picture now starts at (0, 50) in the window, so (10, 60) falls in its red half and (50,
    // 60) in its blue half, though the inner view itself is red by now.
    auto other = View::make(Rect(0, 50, 60, 40));
    s.window->addSubview(other);
    other->addSubview(snapshot);
    EXPECT_EQ(s.at(10, 60), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(s.at(50, 60), (Pixel{0, 0, 255, 255}));
    // A view without area gives no snapshot.
    EXPECT_FALSE(snapshotViewAfterScreenUpdates(*View::make(Rect(0, 0, 0, 10)), false));
}

TEST(ViewTransitions, CrossDissolveFadesTheOldPictureIntoTheNewOne) {
    TransitionScene s;
    int completions = 0;
    bool finished = false;
    transitionWithView(
        *s.view, 0.5, kAnimationOptionTransitionCrossDissolve | kAnimationOptionCurveLinear,
        [&] { s.view->setBackgroundColor(kTransitionBlue); },
        [&](bool f) {
            ++completions;
            finished = f;
        });
    // The change is made at once; the old picture lies over it and fades.
    ASSERT_TRUE(s.view->backgroundColor());
    EXPECT_EQ(*s.view->backgroundColor(), kTransitionBlue);
    // The old picture is a subview of the view itself while it fades.
    ASSERT_EQ(s.view->subviews().size(), 1u);
    EXPECT_EQ(s.at(20, 20), (Pixel{255, 0, 0, 255}));
    // Half of the 0.5 duration on a linear curve: each channel is near 255 / 2, with some room for
    // rounding.
    s.driver.advance(0.25);
    const Pixel half = s.at(20, 20);
    EXPECT_NEAR(half.r, 128, 12);
    EXPECT_NEAR(half.b, 128, 12);
    // 0.25 + 0.3 = 0.55 is past the end, so the picture is gone and the completion has run once.
    s.driver.advance(0.3);
    EXPECT_EQ(s.at(20, 20), (Pixel{0, 0, 255, 255}));
    EXPECT_TRUE(s.view->subviews().empty());
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(finished);

    // Without the option the change is made at once, with no picture over it.
    transitionWithView(
        *s.view, 0.5, 0, [&] { s.view->setBackgroundColor(kTransitionRed); }, [&](bool) { ++completions; });
    // The completion has already run, without the driver advancing the time.
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(s.view->subviews().empty());
    EXPECT_EQ(s.at(20, 20), (Pixel{255, 0, 0, 255}));
}

TEST(ViewTransitions, AFadingSnapshotCanLieBesideTheView) {
    TransitionScene s;
    auto snapshot = fadeOutSnapshotOfView(*s.view, 0.3, true);
    ASSERT_TRUE(snapshot);
    // Unlike the cross-dissolve, this picture is a sibling with the same frame, so it hides the
    // colour change below.
    EXPECT_EQ(snapshot->superview(), s.window.get());
    EXPECT_EQ(snapshot->frame(), s.view->frame());
    s.view->setBackgroundColor(kTransitionBlue);
    EXPECT_EQ(s.at(20, 20), (Pixel{255, 0, 0, 255}));
    s.driver.advance(0.4);
    // Once faded it is taken out of the window, even though the test still holds a pointer to it.
    EXPECT_FALSE(snapshot->superview());
    EXPECT_EQ(s.at(20, 20), (Pixel{0, 0, 255, 255}));
}
