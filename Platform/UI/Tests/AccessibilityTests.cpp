// The screen-reader stand-in (recorded posts, timed announcement ends, the VoiceOver flag, the magic tap), the
// application's press observers and the older rotation callbacks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "UI/Accessibility.h"
#include "UI/Application.h"
#include "UI/TestDriver.h"
#include "UI/ViewController.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// The accessibility state is cleared on both sides of a test, so recorded posts or a running
// VoiceOver flag from one test cannot change the counts in the next.
class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetAccessibilityForTesting();
        window = std::make_shared<Window>(Rect(0, 0, 320, 480));
        // The driver takes the window, so the window is made first. Creating the driver also puts
        // a manual clock in force, which the timed tests read and advance.
        driver = std::make_unique<TestDriver>(window);
    }
    void TearDown() override {
        driver.reset();
        resetAccessibilityForTesting();
        // The application object is shared by the whole process and the rotation test leaves it in
        // landscape, so the orientation is put back here.
        Application::sharedApplication().setStatusBarOrientation(InterfaceOrientation::Portrait);
    }

    std::shared_ptr<Window> window;
    std::unique_ptr<TestDriver> driver;
};

// Builds an event with a single press that carries just a key name. It goes straight to the
// application's sendEvent, so one event gives one call per observer that is asked.
Event pressEvent(const std::string& key) {
    Press press;
    press.key = key;
    Event event;
    event.setType(Event::Type::Presses);
    event.setPresses({press});
    return event;
}

// Logs each callback with the orientation's number and the window's width at that moment, which
// shows whether the resize has happened yet. The view must be in a window when the callbacks come,
// since the window pointer is used without a check.
class RotationLogController : public ViewController {
public:
    std::vector<std::string> rotations;
    void willRotateToInterfaceOrientation(InterfaceOrientation o, double duration) override {
        ViewController::willRotateToInterfaceOrientation(o, duration);
        rotations.push_back("will " + std::to_string(static_cast<int>(o)) + " width " +
                            std::to_string(static_cast<int>(view()->window()->bounds().size.width)));
    }
    void willAnimateRotationToInterfaceOrientation(InterfaceOrientation o, double duration) override {
        ViewController::willAnimateRotationToInterfaceOrientation(o, duration);
        rotations.push_back("animate " + std::to_string(static_cast<int>(o)) + " width " +
                            std::to_string(static_cast<int>(view()->window()->bounds().size.width)));
    }
};

// Counts how often it is asked, apart from what it answers, so a test can tell a controller that
// refused from one that was not reached.
class MagicTapController : public ViewController, public AccessibilityActions {
public:
    bool handles = true;
    int taps = 0;
    bool accessibilityPerformMagicTap() override {
        ++taps;
        return handles;
    }
};

} // namespace

TEST_F(AccessibilityTest, AnnouncementIsRecordedAndFinishesAfterTheSetTime) {
    setAccessibilityAnnouncementDuration(2.5);
    std::vector<std::pair<std::string, double>> finished;
    // The observer captures the list and the fixture by reference and stamps each finish with the
    // manual clock's time. The lookups with at() throw if a key is missing from the user info.
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        kAccessibilityAnnouncementDidFinishNotification, nullptr, nullptr, [&](const fnd::Notification& n) {
            EXPECT_TRUE(n.userInfo.at(kAccessibilityAnnouncementKeyWasSuccessful).boolValue());
            finished.emplace_back(n.userInfo.at(kAccessibilityAnnouncementKeyStringValue).stringValue(),
                                  driver->clock().now());
        });
    const double start = driver->clock().now();
    // The screen change goes first so that the test covers a post without a spoken text: it is
    // recorded like the other but must not add to the finished list.
    accessibilityPostNotification(AccessibilityNotification::ScreenChanged);
    accessibilityPostNotification(AccessibilityNotification::Announcement, "Page found");

    ASSERT_EQ(accessibilityRecordedPosts().size(), 2u);
    EXPECT_EQ(accessibilityRecordedPosts()[0].notification, AccessibilityNotification::ScreenChanged);
    EXPECT_EQ(accessibilityRecordedPosts()[1].argument, "Page found");
    EXPECT_DOUBLE_EQ(accessibilityRecordedPosts()[1].time, start);

    // The two advances straddle the set time: 2.4 s is short of 2.5 s, and 2.4 + 0.2 = 2.6 s is
    // past it.
    driver->advance(2.4);
    EXPECT_TRUE(finished.empty()) << "still speaking";
    driver->advance(0.2);
    ASSERT_EQ(finished.size(), 1u) << "a screen change has no end to report";
    EXPECT_EQ(finished[0].first, "Page found");
    // The clock moves in steps of at most 1/60 s and due work runs after a step, so the end may be
    // seen up to one frame late. The extra 1e-9 absorbs rounding.
    EXPECT_NEAR(finished[0].second - start, 2.5, 1.0 / 60 + 1e-9);
}

TEST_F(AccessibilityTest, VoiceOverFlagPostsOnlyOnChange) {
    int posts = 0;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        kAccessibilityVoiceOverStatusDidChangeNotification, nullptr, nullptr,
        [&](const fnd::Notification&) { ++posts; });
    EXPECT_FALSE(isVoiceOverRunning());
    setVoiceOverRunning(true);
    // Setting the same value again is no change. The posts are one for turning on and one for
    // turning off, which makes 2.
    setVoiceOverRunning(true);
    EXPECT_TRUE(isVoiceOverRunning());
    setVoiceOverRunning(false);
    EXPECT_EQ(posts, 2);
}

TEST_F(AccessibilityTest, MagicTapTravelsTheChainUntilAResponderActs) {
    auto outer = std::make_shared<MagicTapController>();
    auto inner = std::make_shared<MagicTapController>();
    // Both the controllers and their views are nested, so a tap that starts at the inner view can
    // pass the inner controller and then reach the outer one.
    outer->addChildViewController(inner);
    outer->view()->addSubview(inner->view());
    inner->didMoveToParentViewController(outer.get());
    window->setRootViewController(outer);

    // The inner controller is asked and refuses, so the tap moves on to the outer one, which
    // accepts. Both counts are therefore 1.
    inner->handles = false;
    EXPECT_TRUE(accessibilityPerformMagicTap(inner->view().get()));
    EXPECT_EQ(inner->taps, 1);
    EXPECT_EQ(outer->taps, 1);

    // With both refusing, the search runs out and reports false. A null starting view gives false
    // too.
    outer->handles = false;
    EXPECT_FALSE(accessibilityPerformMagicTap(inner->view().get()));
    EXPECT_FALSE(accessibilityPerformMagicTap(nullptr));
}

TEST_F(AccessibilityTest, PressObserversSeePressesFirstAndMayConsumeThem) {
    auto& app = Application::sharedApplication();
    window->makeKeyAndVisible();

    std::vector<std::string> seen;
    // Returning false lets the press go on to the next observer, and returning true consumes it.
    // The newest observer is asked first, so the older one misses VolumeUp but still sees "a".
    auto older = app.addPressObserver([&](const Event& e) {
        seen.push_back("older " + e.allPresses()[0].key);
        return false;
    });
    auto newer = app.addPressObserver([&](const Event& e) {
        seen.push_back("newer " + e.allPresses()[0].key);
        return e.allPresses()[0].key == "VolumeUp";
    });

    auto up = pressEvent("VolumeUp");
    app.sendEvent(up);
    auto a = pressEvent("a");
    app.sendEvent(a);
    EXPECT_EQ(seen, (std::vector<std::string>{"newer VolumeUp", "newer a", "older a"}));

    // Letting go of the returned handle ends the observation. VolumeUp then reaches the older
    // observer, as nothing ahead of it consumes the press.
    newer.reset();
    seen.clear();
    auto again = pressEvent("VolumeUp");
    app.sendEvent(again);
    EXPECT_EQ(seen, (std::vector<std::string>{"older VolumeUp"})) << "an ended observation sees nothing";
    older.reset();
}

TEST_F(AccessibilityTest, RotationCallbacksBracketTheResize) {
    auto controller = std::make_shared<RotationLogController>();
    auto child = std::make_shared<RotationLogController>();
    controller->addChildViewController(child);
    controller->view()->addSubview(child->view());
    child->didMoveToParentViewController(controller.get());
    window->setRootViewController(controller);
    window->makeKeyAndVisible();

    // The window turns from 320 by 480 to 480 by 320. The "will" call still sees width 320, while
    // the "animate" call sees 480, so the resize falls between them. The 4 in the log is
    // LandscapeLeft as an integer.
    ViewController::rotateWindowToInterfaceOrientation(*window, InterfaceOrientation::LandscapeLeft, 0.3);
    driver->advance(0.4);
    const std::vector<std::string> expected{"will 4 width 320", "animate 4 width 480"};
    EXPECT_EQ(controller->rotations, expected);
    EXPECT_EQ(child->rotations, expected) << "children hear it too";
    EXPECT_EQ(Application::sharedApplication().statusBarOrientation(), InterfaceOrientation::LandscapeLeft);

    // The window already has this orientation, so the log stays at the two entries of the first
    // turn.
    ViewController::rotateWindowToInterfaceOrientation(*window, InterfaceOrientation::LandscapeLeft, 0.3);
    EXPECT_EQ(controller->rotations.size(), 2u) << "no turn, no callbacks";
}
