/*
 * Drives view and layer animations on a clock the tests move by hand. A change made under an
 * animation reaches the model value at once, while the presentation layer shows the value on its
 * way there; the tests start an animation, advance the driver and compare the two at chosen
 * moments. Completion results go into optionals where it matters whether the block has run at all,
 * since an empty one differs from one holding false. The fixture supplies a window, its driver and
 * one 100 by 100 view.
 */
#include <gtest/gtest.h>

#include <optional>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "UI/TestDriver.h"
#include "UI/View.h"
#include "UI/Window.h"

using namespace ui;

namespace {

class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<Window>(Rect(0, 0, 400, 400));
        driver = std::make_unique<TestDriver>(window);
        view = View::make(Rect(0, 0, 100, 100));
        window->addSubview(view);
    }
    // Drops the driver while the window and the view are still held. Left to the destructor, the
    // view reference would go first, as members are destroyed in reverse order.
    void TearDown() override { driver.reset(); }

    // Asks for the presentation layer anew on each call, so the result belongs to the driver's
    // present time.
    Rect shownFrame() const { return view->layer()->presentationLayer()->frame(); }

    std::shared_ptr<Window> window;
    std::unique_ptr<TestDriver> driver;
    ViewRef view;
};

} // namespace

TEST_F(AnimationTest, EaseInOutFrameIsHalfwayAtHalfTimeAndFinishesAtTheEnd) {
    std::optional<bool> finished;
    View::animateWithDuration(
        0.3, 0, kAnimationOptionCurveEaseInOut, [&] { view->setFrame(Rect(100, 0, 200, 100)); },
        [&](bool f) { finished = f; });
    // The model takes the new value at once; the screen shows the way there.
    EXPECT_EQ(view->frame(), Rect(100, 0, 200, 100));
    EXPECT_TRUE(rectsNearlyEqual(shownFrame(), Rect(0, 0, 100, 100), 1e-9));
    driver->advance(0.15);
    // The curve is symmetric, so half the time is half the way: x goes from 0 to 100 and shows 50,
    // the width goes from 100 to 200 and shows 150.
    EXPECT_TRUE(rectsNearlyEqual(shownFrame(), Rect(50, 0, 150, 100), 1e-6)) << shownFrame().x();
    // Tests that the optional is empty, meaning the completion has not run; a stored false would
    // fail here.
    EXPECT_FALSE(finished);
    driver->advance(0.15);
    EXPECT_EQ(finished, std::optional<bool>(true));
    EXPECT_FALSE(view->layer()->hasRunningAnimations());
    EXPECT_EQ(shownFrame(), Rect(100, 0, 200, 100));
}

TEST_F(AnimationTest, ReplacingFromTheCurrentStateStopsTheFirstUnfinished) {
    std::optional<bool> first, second;
    View::animateWithDuration(
        0.3, 0, 0,
        [&] {
            view->setCenter({250, 50});
        },
        [&](bool f) { first = f; });
    driver->advance(0.1);
    // Kept before the second animation starts, because the model position already holds the first
    // one's end value, 250.
    const double shownX = view->layer()->presentationLayer()->position().x;
    View::animateWithDuration(
        0.3, 0, kAnimationOptionBeginFromCurrentState | kAnimationOptionCurveLinear,
        [&] {
            view->setCenter({50, 250});
        },
        [&](bool f) { second = f; });
    // A step of no length gives the driver a turn without moving the clock, so the shown position
    // must still equal shownX.
    driver->advance(0);
    EXPECT_EQ(first, std::optional<bool>(false));
    // The new animation starts where the first had got to.
    EXPECT_NEAR(view->layer()->presentationLayer()->position().x, shownX, 1e-9);
    driver->advance(0.3);
    EXPECT_EQ(second, std::optional<bool>(true));
}

TEST_F(AnimationTest, CompletionRunsFinishedWhenNothingAnimatesAndWithoutAnimation) {
    std::optional<bool> finished;
    View::animateWithDuration(
        0.3, [] {}, [&](bool f) { finished = f; });
    // The block changed nothing, so there is no animation to wait for: the completion arrives by
    // draining the main loop, with the clock left where it is.
    fnd::MainLoop::drain();
    EXPECT_EQ(finished, std::optional<bool>(true));
    // The outer call wins over the inner one, so this alpha change starts no animation despite its
    // duration of 0.3.
    View::performWithoutAnimation([&] { View::animateWithDuration(0.3, [&] { view->setAlpha(0.5); }); });
    EXPECT_FALSE(view->layer()->hasRunningAnimations());
    // Outside a block a view's change is immediate.
    view->setAlpha(0.2);
    EXPECT_FALSE(view->layer()->hasRunningAnimations());
}

TEST_F(AnimationTest, CriticallyDampedSpringNeverOvershootsAndALooseOneDoes) {
    struct Case {
        double damping;
        bool overshoots;
    };
    for (const Case& c : {Case{1.0, false}, Case{0.3, true}}) {
        // Set outside an animation block, so both cases start from rest at 0 and the second does
        // not inherit the first one's end at 100.
        view->setCenter({0, 0});
        View::animateWithDuration(
            1.0, 0, c.damping, 0, 0,
            [&] {
                view->setCenter({100, 0});
            },
            nullptr);
        double highest = 0, previous = 0;
        bool monotonic = true;
        // Sixty steps of 1/60 cover the full second. Sampling each step is needed because an
        // overshoot is over by the end, where only the final value would be seen.
        for (int i = 0; i < 60; ++i) {
            driver->advance(1.0 / 60);
            double x = view->layer()->presentationLayer()->position().x;
            highest = std::max(highest, x);
            // The small allowance keeps rounding between two nearly equal samples from counting as
            // a step back.
            monotonic = monotonic && x >= previous - 1e-9;
            previous = x;
        }
        EXPECT_EQ(highest > 100 + 1e-6, c.overshoots) << c.damping;
        if (!c.overshoots) {
            EXPECT_TRUE(monotonic);
        }
        EXPECT_EQ(view->center(), (Point{100, 0}));
    }
}

TEST_F(AnimationTest, DelayRepeatAndAutoreverse) {
    View::animateWithDuration(
        0.2, 0.1, kAnimationOptionCurveLinear, [&] { view->setAlpha(0); }, nullptr);
    // Still inside the 0.1 delay, so the old opacity shows although the model alpha is already 0.
    driver->advance(0.05);
    EXPECT_DOUBLE_EQ(view->layer()->presentationLayer()->opacity(), 1.0);
    // The clock is now at 0.2, which is 0.1 past the delay and half of the 0.2 duration: linear
    // from 1 to 0 gives 0.5.
    driver->advance(0.15);
    EXPECT_NEAR(view->layer()->presentationLayer()->opacity(), 0.5, 1e-9);
    // Reaches 0.4, past the end at 0.3, so the next animation starts with nothing left running.
    driver->advance(0.2);

    view->setAlpha(1);
    View::animateWithDuration(
        0.2, 0, kAnimationOptionCurveLinear | kAnimationOptionRepeat | kAnimationOptionAutoreverse,
        [&] { view->setAlpha(0); }, nullptr);
    // The first 0.2 takes the opacity from 1 to 0, and the remaining 0.1 is half of the reversed
    // run, giving 0.5 again.
    driver->advance(0.3); // back on the way up
    EXPECT_NEAR(view->layer()->presentationLayer()->opacity(), 0.5, 1e-9);
    driver->advance(10);
    EXPECT_TRUE(view->layer()->hasRunningAnimations());
    // The repeat has no end of its own, so it has to be taken off explicitly.
    view->layer()->removeAllAnimations();
}

TEST_F(AnimationTest, ViewsUnderAnimationIgnoreTouchesUnlessAllowed) {
    View::animateWithDuration(0.3, [&] { view->setAlpha(0.9); });
    // The point lies inside the view, yet the hit falls through to the window while the view
    // animates.
    EXPECT_EQ(window->hitTest({10, 10}, nullptr), window.get());
    driver->advance(0.3);
    EXPECT_EQ(window->hitTest({10, 10}, nullptr), view.get());
    View::animateWithDuration(
        0.3, 0, kAnimationOptionAllowUserInteraction, [&] { view->setAlpha(1); }, nullptr);
    EXPECT_EQ(window->hitTest({10, 10}, nullptr), view.get());
}

TEST_F(AnimationTest, StandaloneLayersAnimateImplicitlyUnderTransactions) {
    auto layer = ShapeLayer::layer();
    view->layer()->addSublayer(layer);
    bool done = false;
    Transaction::begin();
    Transaction::setAnimationDuration(0.5);
    Transaction::setCompletionBlock([&] { done = true; });
    // Nothing asks for an animation here: a layer that belongs to no view animates a property
    // change by itself, with the transaction's duration.
    layer->setStrokeEnd(0);
    Transaction::commit();
    EXPECT_DOUBLE_EQ(layer->strokeEnd(), 0);
    driver->advance(0.25);
    double shown = std::get<double>(layer->presentationValueForKey("strokeEnd"));
    // The transaction sets no timing curve, so only the open range between the old and new value
    // is checked, not an exact midpoint.
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 1);
    EXPECT_FALSE(done);
    driver->advance(0.25);
    EXPECT_TRUE(done);

    Transaction::begin();
    Transaction::setDisableActions(true);
    layer->setOpacity(0.3);
    Transaction::commit();
    EXPECT_FALSE(layer->hasRunningAnimations());
}

TEST_F(AnimationTest, ExplicitAnimationWithFillForwardsHoldsItsEndAndReportsToItsDelegate) {
    struct Delegate : AnimationDelegate {
        std::vector<bool> stops;
        void animationDidStop(Animation&, bool finished) override { stops.push_back(finished); }
    };
    auto delegate = std::make_shared<Delegate>();
    auto a = BasicAnimation::animationWithKeyPath("cornerRadius");
    a->setFromValue(0.0);
    a->setToValue(20.0);
    a->setDuration(0.4);
    a->setFillMode(kFillModeForwards);
    a->setRemovedOnCompletion(false);
    a->setDelegate(delegate);
    view->layer()->addAnimation(a, "radius");
    // Half of 0.4, so the radius is halfway from 0 to 20.
    driver->advance(0.2);
    EXPECT_NEAR(view->layer()->presentationLayer()->cornerRadius(), 10, 1e-9);
    // The clock is at 0.6, past the end at 0.4. Filling forwards and staying on the layer together
    // keep 20 on show, while the model radius was never set and remains 0.
    driver->advance(0.4);
    EXPECT_DOUBLE_EQ(view->layer()->presentationLayer()->cornerRadius(), 20);
    EXPECT_DOUBLE_EQ(view->layer()->cornerRadius(), 0);
    EXPECT_EQ(delegate->stops, (std::vector<bool>{true}));
    // The stop was already reported when the duration ran out, so taking the held animation off
    // must not report it again.
    view->layer()->removeAnimationForKey("radius");
    EXPECT_EQ(delegate->stops.size(), 1u);

    // Removed before its end: not finished.
    view->layer()->addAnimation(a, "radius");
    view->layer()->removeAnimationForKey("radius");
    EXPECT_EQ(delegate->stops, (std::vector<bool>{true, false}));
}
