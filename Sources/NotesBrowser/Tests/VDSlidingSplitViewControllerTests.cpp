/*
 * Drives a container that slides its content pane aside to uncover a sidebar, both from code and
 * with simulated drags. Each test calls show() to build the container, acts on it, then usually
 * calls settle() to run the animation to its end. Results are read from three places: the pane
 * frames, the shared log of sliding callbacks, and two notification counters. Time moves only
 * through the test driver, so frames can be compared exactly. Tests that need several containers
 * rebuild the fixture by hand between runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "UI/NavigationController.h"
#include "UI/Tests/WindowFixture.h"
#include "VDSlidingSplitViewController.h"

using namespace ui;

namespace {

// A pane that logs the sliding calls it is told.
class Pane : public ViewController, public VDSlidingSplitViewControllerAppearance {
public:
    // The log is borrowed and must outlive the pane's callbacks. Both panes write to the same one,
    // which is what lets tests check the order of calls across panes.
    explicit Pane(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    void viewWillAppearBySliding(bool a) override { add("willAppear", a); }
    void viewWillDisappearBySliding(bool a) override { add("willDisappear", a); }
    void viewDidAppearBySliding(bool a) override { add("didAppear", a); }
    void viewDidDisappearBySliding(bool a) override { add("didDisappear", a); }

private:
    // Entries read like "sidebar willAppear animated"; without animation the last word is absent.
    void add(const std::string& call, bool animated) {
        log_->push_back(name_ + " " + call + (animated ? " animated" : ""));
    }
    std::string name_;
    std::vector<std::string>* log_;
};

// Owns the container, its panes and the temporary folder for one test. SetUp() builds no window;
// that waits for show(), so a test can change defaults or install a sheet maker beforehand.
class SlidingSplitTest : public ::testing::Test, protected ui::test::WindowFixture {
protected:
    // The test's name is part of the path, so that different tests do not share stored defaults.
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("split-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::shared_ptr<VDSlidingSplitViewController> split;
    std::vector<std::string> log;
    std::shared_ptr<Pane> sidebar, content;
    std::shared_ptr<NavigationController> navigation;
    int dragNotes = 0, stateNotes = 0;
    std::unique_ptr<fnd::ObservationToken> dragToken, stateToken;

    // The flag is set after the reset, so the reset cannot undo it. It keeps the welcome sheet out
    // of the sliding tests; the one test about the sheet switches it back.
    void SetUp() override {
        std::filesystem::create_directories(root);
        fnd::Sandbox::setRoot(root);
        fnd::UserDefaults::resetStandard();
        fnd::UserDefaults::standard().setBool("skipWelcomeSheet", true);
    }
    // The window closes while sandbox and defaults are still in place, and the folder goes last.
    // The sheet maker is static and may hold references to a finished test's locals, so it has to
    // be cleared here.
    void TearDown() override {
        closeWindow(0);
        VDSlidingSplitViewController::setWelcomeSheetMaker(nullptr);
        fnd::UserDefaults::resetStandard();
        fnd::Sandbox::setRoot({});
        std::filesystem::remove_all(root);
    }

    // A 320 x 480 window whose root is the container: sidebar 280 wide, content a navigation controller.
    void show() {
        makeWindow(Rect(0, 0, 320, 480));
        split = ViewController::make<VDSlidingSplitViewController>();
        split->setSidebarWidth(280);
        sidebar = std::make_shared<Pane>("sidebar", &log);
        content = std::make_shared<Pane>("content", &log);
        navigation = std::make_shared<NavigationController>(content);
        split->setSidebarViewController(sidebar);
        split->setContentViewController(navigation);
        // Both observers are limited to this container as the sender and are registered before it
        // is shown.
        dragToken = fnd::NotificationCenter::defaultCenter().addObserver(
            VDSlidingSplitViewControllerWillBeginDraggingNotification, split.get(), nullptr,
            [this](const fnd::Notification&) { ++dragNotes; });
        stateToken = fnd::NotificationCenter::defaultCenter().addObserver(
            VDSlidingSplitViewControllerStateDidChangeNotification, split.get(), nullptr,
            [this](const fnd::Notification&) { ++stateNotes; });
        showRoot(split, 0.5);
    }
    // Steps one frame at a time while the animator runs, for at most 600 frames or 10 seconds, so
    // an animation that does not end cannot hang the test. It returns without failing at that
    // limit; the callers check the final position. Without an animator it returns at once.
    void settle() {
        for (int i = 0; i < 600 && split->dynamicAnimator() && split->dynamicAnimator()->isRunning(); ++i) {
            driver->advance(1.0 / 60);
        }
    }
    double contentX() const { return split->contentView()->frame().x(); }
    // A horizontal drag at y = 240 through the given x positions, 1/60 s apart.
    void drag(const std::vector<double>& xs) {
        // Needs at least one position, as size() - 1 would wrap for an empty list. Four positions
        // take 3/60 s. Repeating the last position leaves the finger at rest, so it is released
        // without speed.
        std::vector<Point> path;
        for (double x : xs) {
            path.push_back({x, 240});
        }
        driver->drag(path, double(xs.size() - 1) / 60);
    }
};

} // namespace

TEST_F(SlidingSplitTest, ProgrammaticChangesPlaceThePanesAndTellObservers) {
    show();
    EXPECT_EQ(split->contentView()->frame(), Rect(0, 0, 320, 480));
    EXPECT_EQ(split->sidebarView()->frame(), Rect(-80, 0, 280, 480));
    // The sidebar travels 80 points while the content travels 280: at 0.25 it stands at 80 * 0.25
    // - 80 = -60.
    for (double o : {0.0, 0.25, 1.0}) {
        EXPECT_DOUBLE_EQ(split->sidebarFrameForOpeningValue(o).x(), 80 * o - 80);
    }
    std::vector<double> values;
    auto token = split->openingValueObservable().observe(
        {}, nullptr, [&](const fnd::Change<double>& c) { values.push_back(*c.newValue); });

    split->setSidebarOpened(true, false);
    EXPECT_EQ(contentX(), 280);
    EXPECT_EQ(split->sidebarView()->frame().x(), 0);
    // One value and no steps in between: the change is made in a single move.
    EXPECT_EQ(values, std::vector<double>{1});
    EXPECT_EQ(stateNotes, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"sidebar willAppear", "content willDisappear", "sidebar didAppear",
                                             "content didDisappear"}));

    // Emptied so that any callback from the two repeated calls below would show.
    log.clear();
    split->setSidebarOpened(true, false); // the current value: nothing at all
    split->setSidebarOpened(true, true);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(stateNotes, 1);
    EXPECT_EQ(dragNotes, 0);
}

TEST_F(SlidingSplitTest, AnimatedOpenSnapsAndAnimatedCloseFallsWithABounce) {
    show();
    split->setSidebarOpened(true, true);
    // The snap's damping follows the magnitude 2000 of a programmatic change.
    const SnapBehavior* snap = nullptr;
    for (const auto& b : split->dynamicAnimator()->behaviors()) {
        if (auto* s = dynamic_cast<const SnapBehavior*>(b.get())) {
            snap = s;
        }
    }
    // Read before settle(), while the behaviour is still at work; the pointer is borrowed. The
    // expected damping is 0.8 - 0.6 * 2000 / 3500, about 0.457.
    ASSERT_NE(snap, nullptr);
    EXPECT_NEAR(snap->damping(), 0.8 - 0.6 * 2000 / 3500, 1e-12);
    // Only the will calls have come so far; the did calls wait until the animation has ended.
    EXPECT_EQ(log, (std::vector<std::string>{"sidebar willAppear animated", "content willDisappear animated"}));
    settle();
    EXPECT_EQ(contentX(), 280);
    EXPECT_EQ(split->sidebarView()->frame().x(), 0);
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2], "sidebar didAppear animated");

    log.clear();
    std::vector<double> xs;
    auto token = split->openingValueObservable().observe({}, nullptr,
                                                         [&](const fnd::Change<double>&) { xs.push_back(contentX()); });
    split->setSidebarOpened(false, true);
    settle();
    EXPECT_FALSE(split->dynamicAnimator()->isRunning());
    EXPECT_EQ(contentX(), 0);
    EXPECT_EQ(split->sidebarView()->frame().x(), -80);
    ASSERT_FALSE(xs.empty());
    // It reached the edge (half a point beyond at most) and bounced off it at least once.
    EXPECT_GE(*std::min_element(xs.begin(), xs.end()), -0.5);
    // The search for a bounce starts at the first contact with the edge. Before it the pane is
    // still falling from 280, so positions above 1 would prove nothing.
    auto hit = std::find_if(xs.begin(), xs.end(), [](double x) { return x <= 0; });
    ASSERT_NE(hit, xs.end());
    EXPECT_TRUE(std::any_of(hit, xs.end(), [](double x) { return x > 1; }));
    EXPECT_EQ(log, (std::vector<std::string>{"content willAppear animated", "sidebar willDisappear animated",
                                             "content didAppear animated", "sidebar didDisappear animated"}));
}

TEST_F(SlidingSplitTest, ReleaseDecidesTheStateFromPositionVelocityAndDistance) {
    struct Case {
        const char* name;
        bool startOpen;
        std::vector<double> xs;
        bool expectOpen;
    };
    // The last step sets the speed on release: from 100 to 90 in one frame is 600 points per
    // second to the left, which closes although the finger ended 70 points to the right. The same
    // step from 500 to 490 does not close a pane pulled past its open place.
    const std::vector<Case> cases = {
        {"still release after 60 points toggles", false, {20, 40, 60, 80, 80}, true},
        {"still release after 20 points returns", false, {20, 32, 40, 40}, false},
        {"rightward velocity opens", false, {20, 32, 44}, true},
        {"leftward velocity closes", false, {20, 60, 100, 90}, false},
        {"pulled beyond the open place opens despite leftward velocity", true, {100, 200, 300, 500, 490}, true},
        {"leftward drag while closed is no slide", false, {200, 150, 100, 50}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show();
        if (c.startOpen) {
            split->setSidebarOpened(true, false);
        }
        // Opening in advance has itself sent a notification and logged calls, so both are cleared
        // to count the drag alone.
        dragNotes = stateNotes = 0;
        log.clear();
        drag(c.xs);
        EXPECT_EQ(split->sidebarOpened(), c.expectOpen);
        // Checked before settle(): the state changes on release, not when the pane arrives.
        EXPECT_EQ(stateNotes, c.startOpen != c.expectOpen ? 1 : 0);
        settle();
        EXPECT_EQ(contentX(), c.expectOpen ? 280 : 0);
        EXPECT_DOUBLE_EQ(split->sidebarView()->frame().x(), c.expectOpen ? 0 : -80);
        // Picks the row whose first move goes left while closed. No slide starts there, so neither
        // a notification nor a callback may appear.
        if (c.xs[1] < c.xs[0] && !c.startOpen) {
            EXPECT_EQ(dragNotes, 0);
            EXPECT_TRUE(log.empty());
        } else {
            EXPECT_EQ(dragNotes, 1);
        }
        // Replaces the fixture between rows. SetUp() has to follow TearDown() because the
        // framework calls TearDown() once more at the end, and the old window is dropped before
        // show() makes the next.
        TearDown();
        SetUp();
        window.reset();
    }
}

TEST_F(SlidingSplitTest, AGivenUpDragReversesTheWillCallbacksThenEndsInTheUnchangedState) {
    show();
    drag({20, 32, 40, 40});
    settle();
    // The first pair announces an opening and the second takes it back. The did calls match the
    // second pair alone, so no pane is told that it arrived in a state it never reached.
    EXPECT_EQ(log, (std::vector<std::string>{"sidebar willAppear animated", "content willDisappear animated",
                                             "content willAppear animated", "sidebar willDisappear animated",
                                             "content didAppear animated", "sidebar didDisappear animated"}));
}

TEST_F(SlidingSplitTest, BeyondTheOpenPlaceThePaneFollowsAFifthOfTheFinger) {
    show();
    split->setSidebarOpened(true, false);
    double maxX = 0;
    auto token = split->openingValueObservable().observe(
        {}, nullptr, [&](const fnd::Change<double>&) { maxX = std::max(maxX, contentX()); });
    // The slide begins at 112 (the first move of 10 points or more); the finger then goes 88 points further and
    // rests there for two frames.
    drag({100, 112, 150, 200, 200, 200});
    // Past the open place the finger's 200 - 112 = 88 points move the pane by 17.6, to 297.6.
    EXPECT_NEAR(maxX, 280 + 0.2 * 88, 1e-6);
    EXPECT_TRUE(split->sidebarOpened());
    settle();
    EXPECT_EQ(contentX(), 280);
}

TEST_F(SlidingSplitTest, TheSameDragGivesTheSameFramesOnEveryRun) {
    // Builds a container, records the content position at each change of the opening value, and
    // clears everything away again, so the second run inherits nothing from the first.
    auto run = [this] {
        show();
        std::vector<double> xs;
        auto token = split->openingValueObservable().observe(
            {}, nullptr, [&](const fnd::Change<double>&) { xs.push_back(contentX()); });
        drag({20, 40, 70, 110, 150, 170, 160});
        settle();
        std::vector<double> result = xs;
        TearDown();
        SetUp();
        window.reset();
        return result;
    };
    const auto first = run();
    // Guards the comparison below, which two empty or very short recordings would also pass.
    EXPECT_GT(first.size(), 20u);
    EXPECT_EQ(first, run());
}

TEST_F(SlidingSplitTest, WobbleKnocksTheClosedPaneWithoutChangingState) {
    show();
    double maxX = 0;
    auto token = split->openingValueObservable().observe(
        {}, nullptr, [&](const fnd::Change<double>&) { maxX = std::max(maxX, contentX()); });
    split->wobble();
    settle();
    // The knock must be visible, yet the pane ends where it began and observers hear of no change
    // of state.
    EXPECT_GT(maxX, 20);
    EXPECT_EQ(contentX(), 0);
    EXPECT_FALSE(split->sidebarOpened());
    EXPECT_EQ(stateNotes, 0);
    EXPECT_TRUE(log.empty());

    split->setSidebarOpened(true, false);
    settle();
    split->wobble();
    // On an open container wobble() starts no animation at all.
    EXPECT_FALSE(split->dynamicAnimator()->isRunning());
    EXPECT_EQ(contentX(), 280);
}

TEST_F(SlidingSplitTest, WelcomeSheetAtEachAppearanceUnlessSkippedOrPresenting) {
    fnd::UserDefaults::standard().setBool("skipWelcomeSheet", false);
    int made = 0;
    // Counts its calls, which shows how many sheets were requested and not just that one is on
    // screen.
    VDSlidingSplitViewController::setWelcomeSheetMaker([&] {
        ++made;
        return VDWelcomeSheet{ViewController::make(), std::make_shared<ViewControllerTransitioningDelegate>()};
    });
    show();
    EXPECT_EQ(made, 1);
    ASSERT_NE(split->presentedViewController(), nullptr);
    EXPECT_EQ(split->presentedViewController()->modalPresentationStyle(), ModalPresentationStyle::Custom);
    EXPECT_NE(split->presentedViewController()->transitioningDelegate(), nullptr);
    split->presentWelcomeViewControllerAnimated(false); // already presenting: nothing
    EXPECT_EQ(made, 1);
}

TEST_F(SlidingSplitTest, SplitViewControllerIsFoundFromDescendantsOnly) {
    show();
    // The content sits inside a navigation controller, so the search has to climb more than one
    // level.
    EXPECT_EQ(vd_splitViewController(*content), split.get());
    EXPECT_EQ(vd_splitViewController(*sidebar), split.get());
    EXPECT_EQ(vd_splitViewController(*split), nullptr);
    auto presented = ViewController::make();
    content->presentViewController(presented, false);
    driver->advance(0.5);
    // A presented controller is not a child of the one presenting it, so the climb does not reach
    // the container.
    EXPECT_EQ(vd_splitViewController(*presented), nullptr);
}
