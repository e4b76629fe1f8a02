// The volume shutter: presses seen as changes of the output volume call their block and leave the volume where it
// was; the ends of the range are moved inward; the application going inactive and back resumes watching.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Capture/Audio.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "MXVolumeShutterManager.h"
#include "UI/Application.h"
#include "UI/Window.h"

namespace {

// Runs the manager on a hand-moved clock and the shared audio session, with blocks that note each
// press in order.
class VolumeShutterTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<fnd::ManualClock>();
        // The clock is replaced before the manager is made, so the manager's delays follow the
        // test's time.
        fnd::Clock::setShared(clock);
        capture::AudioSession::shared().resetForTesting();
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 480));
        // A subview that is already there makes it possible to tell whether the volume view goes
        // in behind it, and leaves a known count of one after a stop.
        window->addSubview(ui::View::make(ui::Rect(0, 0, 10, 10)));
        ui::Application::sharedApplication().addWindow(window.get());
        manager = MXVolumeShutterManager::make();
        manager->setUpBlock([this] { calls.push_back("up"); });
        manager->setDownBlock([this] { calls.push_back("down"); });
    }
    void TearDown() override {
        // The manager goes while its window and the shared services are still in place. The drain
        // then runs whatever is still queued, before the session and clock are reset.
        manager.reset();
        ui::Application::sharedApplication().removeWindow(window.get());
        fnd::MainLoop::drain();
        capture::AudioSession::shared().resetForTesting();
        fnd::Clock::setShared(nullptr);
    }
    // The first drain lets queued work set its timers, the step makes them due, and the second
    // drain runs what they queued.
    void advance(double seconds) {
        fnd::MainLoop::drain();
        clock->advance(seconds);
        fnd::MainLoop::drain();
    }
    // A press of a hardware key as the device reports it: the output volume moves by a step.
    static void pressKey(float step) {
        auto& volume = capture::AudioSession::shared().outputVolume();
        // Setting the value is all a press does here; the block is called later, when the main
        // loop is drained.
        volume.set(volume.get() + step);
    }
    static float volume() { return capture::AudioSession::shared().outputVolume().get(); }

    std::shared_ptr<fnd::ManualClock> clock;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<MXVolumeShutterManager> manager;
    std::vector<std::string> calls;
};

} // namespace

// At full volume a further press upward could not change the value and would go unseen, so the
// manager makes room first.
TEST_F(VolumeShutterTest, AFullVolumeIsMovedInwardWithoutCallingABlock) {
    capture::AudioSession::shared().outputVolume().set(1.0f);
    manager->startStealingVolumeButtonEvents();
    EXPECT_TRUE(manager->isStealingVolumeButtons());
    EXPECT_TRUE(manager->hadToLowerVolume());
    EXPECT_FALSE(manager->hadToRaiseVolume());
    EXPECT_FLOAT_EQ(manager->launchVolume(), 1.0f);
    ASSERT_TRUE(manager->volumeView());
    EXPECT_EQ(window->subviews().front(), manager->volumeView()) << "at the back of the first window";
    // One point in size and 20 points above the window's top edge, the view is in the hierarchy
    // but out of sight.
    EXPECT_EQ(manager->volumeView()->frame(), ui::Rect(0, -20, 1, 1));

    advance(0.1);
    EXPECT_FLOAT_EQ(volume(), 0.95f);
    // The launch volume moves along with the correction, so later presses return to 0.95 and not
    // to the full volume.
    EXPECT_FLOAT_EQ(manager->launchVolume(), 0.95f);
    EXPECT_TRUE(calls.empty());

    // The press brings the volume to 1.0; the manager reports it and sets 0.95 again.
    pressKey(0.05f);
    fnd::MainLoop::drain();
    EXPECT_EQ(calls, (std::vector<std::string>{"up"}));
    EXPECT_FLOAT_EQ(volume(), 0.95f) << "the press leaves no lasting change";
}

TEST_F(VolumeShutterTest, PressesCallTheirBlocksAndThoseWithinATenthOfASecondAreNotSeen) {
    capture::AudioSession::shared().outputVolume().set(0.5f);
    manager->startStealingVolumeButtonEvents();
    EXPECT_FALSE(manager->hadToLowerVolume());
    EXPECT_FALSE(manager->hadToRaiseVolume());
    advance(0.2);
    EXPECT_FLOAT_EQ(volume(), 0.5f) << "a middle volume is left alone";

    pressKey(-0.0625f);
    fnd::MainLoop::drain();
    EXPECT_EQ(calls, (std::vector<std::string>{"down"}));
    EXPECT_FLOAT_EQ(volume(), 0.5f);

    // This press comes 0.05 s after the first and is missed; the next comes 0.05 + 0.1 = 0.15 s
    // after it, when the observer is back.
    advance(0.05);
    pressKey(0.0625f);
    fnd::MainLoop::drain();
    EXPECT_EQ(calls.size(), 1u) << "the observer is away for 0.1 s after a press";

    advance(0.1);
    pressKey(0.0625f);
    fnd::MainLoop::drain();
    EXPECT_EQ(calls, (std::vector<std::string>{"down", "up"}));

    manager->stopStealingVolumeButtonEvents();
    EXPECT_FALSE(manager->volumeView());
    // Only the subview added by the fixture remains, so the volume view has really left the
    // window.
    EXPECT_EQ(window->subviews().size(), 1u);
    advance(0.2);
    pressKey(0.0625f);
    fnd::MainLoop::drain();
    EXPECT_EQ(calls.size(), 2u) << "stopped";
}

// Suspension differs from a stop: the manager stays ready and resumes by itself when the
// application becomes active.
TEST_F(VolumeShutterTest, ResigningActiveSuspendsAndBecomingActiveResumesWithANewLaunchVolume) {
    auto& app = ui::Application::sharedApplication();
    capture::AudioSession::shared().outputVolume().set(0.5f);
    manager->startStealingVolumeButtonEvents();
    advance(0.2);

    app.resignActive();
    EXPECT_TRUE(manager->suspended());
    EXPECT_FALSE(manager->isStealingVolumeButtons());
    pressKey(0.25f); // changed elsewhere while away
    fnd::MainLoop::drain();
    EXPECT_TRUE(calls.empty());

    app.becomeActive();
    EXPECT_FALSE(manager->suspended());
    EXPECT_TRUE(manager->isStealingVolumeButtons());
    // 0.5 + 0.25 = 0.75 is taken as the new starting point. With the old one, the next press would
    // undo the change made while away.
    EXPECT_FLOAT_EQ(manager->launchVolume(), 0.75f);
    advance(0.2);
    pressKey(-0.0625f);
    fnd::MainLoop::drain();
    EXPECT_EQ(calls, (std::vector<std::string>{"down"}));
    EXPECT_FLOAT_EQ(volume(), 0.75f);

    // A stop by the owner ends the application-state observation too.
    manager->stopStealingVolumeButtonEvents();
    app.resignActive();
    app.becomeActive();
    EXPECT_FALSE(manager->isStealingVolumeButtons());
}
