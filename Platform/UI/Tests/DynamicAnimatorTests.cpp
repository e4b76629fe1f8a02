/*
 * Runs a physics animator on a hand-moved clock and checks where a box comes to rest, how fast it
 * moves and when the animator pauses or resumes. A test builds a fresh scene, hands behaviours to
 * its animator, and then either advances the driver step by step until the animator stops running
 * or steps the simulation directly. Results are read from the box's view, from a behaviour's
 * action callback that samples the motion as it happens, and from a delegate that counts pauses
 * and resumes. The delegate is set before any behaviour is added, so the first resume is counted
 * too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "UI/DynamicAnimator.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// Counts the calls, which lets a test tell one pause from several; isRunning() shows just the
// state at the moment it is asked.
class PauseRecorder : public DynamicAnimatorDelegate {
public:
    int resumes = 0, pauses = 0;
    void dynamicAnimatorWillResume(DynamicAnimator&) override { ++resumes; }
    void dynamicAnimatorDidPause(DynamicAnimator&) override { ++pauses; }
};

// A 320 x 480 reference view holding one 100 x 100 box.
struct AnimatorScene {
    // Members are initialised in the order they are declared: the driver is built from the window
    // and the animator from the reference view, so both must stay below what they use.
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    TestDriver driver{window};
    ViewRef reference = View::make(Rect(0, 0, 320, 480));
    ViewRef box = View::make(Rect(110, 100, 100, 100));
    DynamicAnimator animator{reference};
    std::shared_ptr<PauseRecorder> recorder = std::make_shared<PauseRecorder>();
    AnimatorScene() {
        window->makeKeyAndVisible();
        window->addSubview(reference);
        reference->addSubview(box);
        animator.setDelegate(recorder);
    }
    // Advances until the animator pauses (or `limit` seconds pass); returns the seconds taken.
    double runUntilPaused(double limit = 10) {
        double t = 0;
        // The limit stops a simulation that does not settle from hanging the test. Callers tell
        // the two endings apart with isRunning().
        while (animator.isRunning() && t < limit) {
            driver.advance(DynamicAnimator::kStepInterval);
            t += DynamicAnimator::kStepInterval;
        }
        return t;
    }
};

} // namespace

TEST(DynamicAnimatorTests, GravityFallsOntoTheBoundaryBouncesAndPauses) {
    AnimatorScene s;
    auto gravity = std::make_shared<GravityBehavior>(std::vector<ViewRef>{s.box});
    auto collision = std::make_shared<CollisionBehavior>(std::vector<ViewRef>{s.box});
    collision->setTranslatesReferenceBoundsIntoBoundary(true);
    auto material = std::make_shared<DynamicItemBehavior>(std::vector<ViewRef>{s.box});
    material->setElasticity(0.5);
    std::vector<double> ys;
    // The whole path is recorded because the resting position alone would not show whether the box
    // bounced.
    gravity->setAction([&] { ys.push_back(s.box->frame().y()); });
    s.animator.addBehavior(gravity);
    s.animator.addBehavior(collision);
    s.animator.addBehavior(material);
    EXPECT_TRUE(s.animator.isRunning());
    EXPECT_EQ(s.recorder->resumes, 1);

    s.runUntilPaused();
    EXPECT_FALSE(s.animator.isRunning());
    EXPECT_EQ(s.recorder->pauses, 1);
    // The reference is 480 high and the box 100, so its top rests at 480 - 100 = 380.
    EXPECT_DOUBLE_EQ(s.box->frame().y(), 380); // resting on the bottom edge
    // It bounced: after first reaching the floor it left it again at least once.
    auto first = std::find_if(ys.begin(), ys.end(), [](double y) { return y >= 380 - 1e-9; });
    // This has to end the test on failure: with no samples, max_element below would return end(),
    // which must not be dereferenced.
    ASSERT_NE(first, ys.end());
    // The search starts at the first contact, since the box falls from y = 100 and would pass the
    // check on its way down without bouncing.
    EXPECT_TRUE(std::any_of(first, ys.end(), [](double y) { return y < 370; }));
    // Never beyond the boundary.
    EXPECT_LE(*std::max_element(ys.begin(), ys.end()), 380 + 1e-9);
}

TEST(DynamicAnimatorTests, ResistanceAndDensityShapeAPush) {
    // An impulse of magnitude 1 gives a unit mass 100 points/s; four times the density gives a quarter of it.
    struct Case {
        double density, resistance;
        double expectedSpeedAfterOneStep;
    };
    // The third speed is 100 / 1.05, about 95.24: resistance already slows the box in the same
    // step that applies the push.
    for (const Case& c : {Case{1, 0, 100}, Case{4, 0, 25}, Case{1, 3, 100 / (1 + 3.0 / 60)}}) {
        AnimatorScene s;
        auto push = std::make_shared<PushBehavior>(std::vector<ViewRef>{s.box}, PushBehaviorMode::Instantaneous);
        push->setPushDirection({1, 0});
        auto material = std::make_shared<DynamicItemBehavior>(std::vector<ViewRef>{s.box});
        material->setDensity(c.density);
        material->setResistance(c.resistance);
        s.animator.addBehavior(push);
        s.animator.addBehavior(material);
        s.animator.stepForTesting(1);
        EXPECT_NEAR(material->linearVelocityForItem(s.box.get()).x, c.expectedSpeedAfterOneStep, 1e-9)
            << c.density << " " << c.resistance;
        EXPECT_FALSE(push->active()); // an impulse acts once
        s.animator.stepForTesting(1);
        // With no resistance a second step must leave the speed as it was, and with resistance it
        // must fall below the first step's.
        if (c.resistance == 0) {
            EXPECT_NEAR(material->linearVelocityForItem(s.box.get()).x, c.expectedSpeedAfterOneStep, 1e-9);
        } else {
            EXPECT_LT(material->linearVelocityForItem(s.box.get()).x, c.expectedSpeedAfterOneStep);
        }
    }
}

TEST(DynamicAnimatorTests, SnapSettlesExactlyOnItsPointFasterWithLessOvershootWhenDamped) {
    // The box starts centred on (160, 150), so the target lies 100 points to its right at the same
    // height, and the largest x seen minus 260 is the overshoot.
    auto run = [](double damping, double* overshoot) {
        AnimatorScene s;
        auto snap = std::make_shared<SnapBehavior>(s.box, Point{260, 150});
        snap->setDamping(damping);
        double maxX = 0;
        snap->setAction([&] { maxX = std::max(maxX, s.box->center().x); });
        s.animator.addBehavior(snap);
        const double t = s.runUntilPaused();
        EXPECT_FALSE(s.animator.isRunning());
        // Compared exactly, without a tolerance: the box has to end on the point itself.
        EXPECT_EQ(s.box->center().x, 260);
        EXPECT_EQ(s.box->center().y, 150);
        *overshoot = maxX - 260;
        return t;
    };
    double loose = 0, stiff = 0;
    run(0.1, &loose);
    run(1.0, &stiff);
    EXPECT_GT(loose, stiff);
    EXPECT_NEAR(stiff, 0, 0.5);
}

TEST(DynamicAnimatorTests, RigidAttachmentFollowsItsAnchorAndResumesWhenItMoves) {
    AnimatorScene s;
    auto attachment = std::make_shared<AttachmentBehavior>(s.box, Point{200, 150});
    // The length is the distance at creation from the box's centre (160, 150) to the anchor: 200 -
    // 160 = 40.
    EXPECT_DOUBLE_EQ(attachment->length(), 40);
    s.animator.addBehavior(attachment);
    s.runUntilPaused();
    EXPECT_FALSE(s.animator.isRunning());
    EXPECT_EQ(s.recorder->pauses, 1);

    attachment->setAnchorPoint({260, 150});
    EXPECT_TRUE(s.animator.isRunning());
    s.driver.advance(DynamicAnimator::kStepInterval);
    EXPECT_NEAR(s.box->center().x, 220, 1e-9); // still 40 points to the anchor's left
    EXPECT_NEAR(s.box->center().y, 150, 1e-9);
    s.runUntilPaused();
    EXPECT_EQ(s.recorder->pauses, 2);
}

TEST(DynamicAnimatorTests, BoundaryInsetsAndRemovedBehavioursNoLongerAct) {
    AnimatorScene s;
    auto collision = std::make_shared<CollisionBehavior>(std::vector<ViewRef>{s.box});
    // Negative insets push edges outwards: the left one to x = -0.5, where the box stops, and the
    // right one 1000 points out, beyond the reach of the later push.
    collision->setTranslatesReferenceBoundsIntoBoundaryWithInsets({0, -0.5, 0, -1000});
    auto gravity = std::make_shared<GravityBehavior>(std::vector<ViewRef>{s.box});
    gravity->setGravityDirection({-5, 0});
    s.animator.addBehavior(collision);
    s.animator.addBehavior(gravity);
    s.runUntilPaused();
    EXPECT_DOUBLE_EQ(s.box->frame().x(), -0.5);

    s.animator.removeBehavior(gravity.get());
    EXPECT_EQ(gravity->dynamicAnimator(), nullptr);
    auto push = std::make_shared<PushBehavior>(std::vector<ViewRef>{s.box}, PushBehaviorMode::Instantaneous);
    push->setPushDirection({5, 0});
    s.animator.addBehavior(push);
    // By the scale of the push test a push of 5 gives about 500 points/s, so half a second carries
    // the box some 250 points, well past the 100 checked.
    s.runUntilPaused(0.5);
    EXPECT_TRUE(s.animator.isRunning()); // nothing pulls it back now: it keeps sliding
    EXPECT_GT(s.box->frame().x(), 100);
}

TEST(DynamicAnimatorTests, SameInputOnTheManualClockGivesTheSameFrames) {
    // Builds everything anew on each call, so the two recordings share no state.
    auto record = [] {
        AnimatorScene s;
        auto collision = std::make_shared<CollisionBehavior>(std::vector<ViewRef>{s.box});
        collision->setTranslatesReferenceBoundsIntoBoundary(true);
        auto gravity = std::make_shared<GravityBehavior>(std::vector<ViewRef>{s.box});
        gravity->setGravityDirection({-2, 1});
        auto material = std::make_shared<DynamicItemBehavior>(std::vector<ViewRef>{s.box});
        material->setElasticity(0.7);
        material->addAngularVelocity(1, s.box.get());
        std::vector<double> frames;
        gravity->setAction([&] {
            frames.push_back(s.box->center().x);
            frames.push_back(s.box->center().y);
        });
        s.animator.addBehavior(collision);
        s.animator.addBehavior(gravity);
        s.animator.addBehavior(material);
        // Uneven advances: the fixed step makes the frames independent of how the clock moves.
        for (double dt : {0.005, 0.03, 0.1, 0.0167, 0.2, 0.04}) {
            s.driver.clock().advance(dt);
            fnd::MainLoop::drain();
        }
        return frames;
    };
    const auto a = record();
    // An action adds two values, so more than 10 means at least six actions ran; without this, two
    // empty recordings would compare equal.
    EXPECT_GT(a.size(), 10u);
    EXPECT_EQ(a, record());
}
