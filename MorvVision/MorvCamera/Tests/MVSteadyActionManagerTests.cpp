/*
 * Tests the steadiness countdown, levelling and orientation tracking of the motion manager on
 * simulated time. Samples come from a manual accelerometer while a manual clock moves 10 ms for
 * each, so durations turn into exact sample counts. Handlers arrive through the main loop, which
 * the tests drain before they look at results.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Capture/MotionManager.h"
#include "Foundation/Clock.h"
#include "Foundation/Error.h"
#include "Foundation/MainLoop.h"
#include "MVSteadyActionManager.h"

namespace {

// Installs the manual clock and accelerometer before it creates the manager, so that the manager
// never meets the real ones.
class SteadyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<fnd::ManualClock>();
        fnd::Clock::setShared(clock_);
        source_ = std::make_shared<capture::ManualAccelerometer>();
        capture::AccelerometerSource::setShared(source_);
        manager_ = MVSteadyActionManager::create();
        // The sample counts in the tests rest on this value: 0.4 s is 40 samples of 10 ms.
        manager_->setLevelDecreaseDuration(0.4);
        manager_->setOrientationHysteresisDegrees(5.0f);
    }
    void TearDown() override {
        // The manager goes first and the main loop is drained next, so blocks still queued run
        // while the manual clock and accelerometer are in place.
        manager_.reset();
        fnd::MainLoop::drain();
        capture::AccelerometerSource::setShared(nullptr);
        fnd::Clock::setShared(nullptr);
    }
    // One sample every 10 ms, each processed before the next.
    void send(double x, double y, double z, int count = 1) {
        for (int i = 0; i < count; ++i) {
            clock_->advance(0.01);
            source_->send(x, y, z);
            // Without this wait the clock could move on before the sample is processed, and the
            // sample would be judged at a later time. A failed assertion here leaves only this
            // helper, not the calling test.
            ASSERT_TRUE(manager_->processingQueue()->waitUntilAllOperationsAreFinished(5));
        }
        fnd::MainLoop::drain();
    }

    std::shared_ptr<fnd::ManualClock> clock_;
    std::shared_ptr<capture::ManualAccelerometer> source_;
    std::shared_ptr<MVSteadyActionManager> manager_;
};

TEST_F(SteadyFixture, HeldStillTheActionFiresAfterThreeStillPeriods) {
    // A first wait lets the filter converge on gravity; it is cancelled without calling anything.
    bool cancelledRan = false;
    manager_->performActionWhenSteadyWithBlock([&] { cancelledRan = true; }, nullptr);
    // 60 samples are 0.6 s, too short for three periods of 0.4 s, so the action cannot fire before
    // it is cancelled.
    send(0, 0, -1, 60);
    manager_->cancelPendingAction();
    EXPECT_FALSE(manager_->isActionPending());

    int levelChanges = 0, actions = 0;
    std::vector<long> levels;
    manager_->performActionWhenSteadyWithBlock([&] { ++actions; },
                                               [&] { ++levelChanges, levels.push_back(manager_->currentLevel()); });
    fnd::MainLoop::drain();
    int samples = 0;
    // Samples go one at a time so that the count stops at the one that fires the action. The limit
    // of 300, or 3 s, ends the loop if it never fires.
    while (actions == 0 && samples < 300)
        send(0, 0, -1), ++samples;
    EXPECT_EQ(actions, 1);
    EXPECT_FALSE(cancelledRan);
    EXPECT_EQ(levelChanges, 4);
    // The starting level 3 is reported too, which makes four reports for three steps down.
    EXPECT_EQ(levels, (std::vector<long>{3, 2, 1, 0}));
    // Three periods of just over 0.4 s each (the sample that crosses 0.4 s, give or take the clock's rounding).
    EXPECT_GE(samples, 120);
    EXPECT_LE(samples, 124);
    EXPECT_FALSE(manager_->isActionPending());
    // A second wait after the action is accepted.
    EXPECT_NO_THROW(manager_->performActionWhenSteadyWithBlock([] {}, nullptr));
}

TEST_F(SteadyFixture, AJoltRaisesTheLevelAtMostEveryHalfIncreaseDuration) {
    manager_->performActionWhenSteadyWithBlock([] {}, nullptr);
    send(0, 0, -1, 60);
    // Down to level 2 after one still period.
    send(0, 0, -1, 41);
    EXPECT_EQ(manager_->currentLevel(), 2);
    // Shaking for 0.3 s: the level climbs back to 3 and stays there.
    for (int i = 0; i < 15; ++i)
        send(0.5, 0, -1), send(-0.5, 0, -1);
    EXPECT_EQ(manager_->currentLevel(), 3);
    // The shaking has kept the first action pending, and a second wait is refused until that one
    // has run or been cancelled.
    EXPECT_THROW(manager_->performActionWhenSteadyWithBlock([] {}, nullptr), fnd::Exception);
}

TEST_F(SteadyFixture, LevellingFlagsHaveADeadBandBetweenFiveAndTenDegrees) {
    int changes = 0;
    manager_->startLevelingWithHandler([&] { ++changes; });
    fnd::MainLoop::drain();
    // The handler is called once on starting, before any sample has been sent.
    EXPECT_EQ(changes, 1);
    auto tilt = [&](double degrees) {
        const double r = degrees * M_PI / 180.0;
        // A unit gravity vector turned from face up towards x: 7 degrees gives about (0.122, 0,
        // -0.993). One sample per tilt has to be enough to update the flag.
        send(std::sin(r), 0, -std::cos(r));
    };
    struct Case {
        double degrees;
        // The order of the cases matters, because inside the band the flag keeps its last value: 7
        // degrees is level when reached from 0 but not when reached from 11.
        bool zLevel;
    } cases[] = {{0, true}, {7, true}, {11, false}, {7, false}, {4, true}};
    for (const auto& c : cases) {
        tilt(c.degrees);
        EXPECT_EQ(manager_->isLevelForAxis(2), c.zLevel) << c.degrees << " degrees";
    }
    // Axis numbers outside 0 to 2 are expected to answer as the nearest valid axis.
    EXPECT_EQ(manager_->isLevelForAxis(7), manager_->isLevelForAxis(2));
    EXPECT_EQ(manager_->isLevelForAxis(-1), manager_->isLevelForAxis(0));
    EXPECT_THROW(manager_->startLevelingWithHandler([] {}), fnd::Exception);
    manager_->stopLeveling();
    manager_->stopLeveling(); // stopping when off does nothing
}

TEST_F(SteadyFixture, OrientationFollowsGravityWithADeadBand) {
    std::vector<long> seen;
    manager_->startDeviceOrientationTrackingWithChangeHandler([&] { seen.push_back(manager_->currentOrientation()); });
    // Each pose is held for 0.8 s, which gives the filtered gravity time to settle before the
    // orientation is read.
    send(0, -1, 0, 80); // portrait
    EXPECT_EQ(manager_->currentOrientation(), 1);
    send(1, 0, 0, 80); // landscape right
    EXPECT_EQ(manager_->currentOrientation(), 4);
    // Halfway between landscape and portrait: inside the dead band.
    send(0.7071, -0.7071, 0, 80);
    // At 45 degrees neither neighbour wins, and the orientation becomes 0 instead of staying at 4.
    EXPECT_EQ(manager_->currentOrientation(), 0);
    send(0, 0, -1, 80); // face up
    EXPECT_EQ(manager_->currentOrientation(), 5);
    // Only the first report is checked, so this test does not fix how many reports come while
    // gravity swings between poses.
    EXPECT_EQ(seen.front(), 1);
    manager_->stopDeviceOrientationTracking();
    try {
        // Unlike levelling, orientation tracking may not be stopped twice, and the text of the
        // reason is part of what is tested.
        manager_->stopDeviceOrientationTracking();
        FAIL() << "stopping twice must raise";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.reason(), "self.isTrackingDeviceOrientation == NO");
    }
}

} // namespace
