/*
 * Exercises how alerts are queued and shown one after another at the end of a root view
 * controller's presentation chain. The fixture resets the shared queue and builds a window on a
 * manual clock around each test, so timers and animations move only when a test advances the
 * driver. Requests go in through ex_presentAnimated and ex_dismissAnimated, and the results are
 * read from the waiting items, the scheduled timer and the topmost view controller. The queue
 * presents nothing until it has been given a root, so each test hands one over itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EXDebug.h"
#include "EXDebugInternal.h"
#include "EXLogCapture.h"
#include "Foundation/Device.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

namespace {

constexpr const char* kNoRootMessage =
    "Trying to present an alert failed because the root view controller has not been set.";

// A window with a root controller (not yet handed to the shared queue) on a manual clock, and a capture of the log.
class AlertQueueTest : public ::testing::Test {
protected:
    // The queue is one shared object that outlives a test, so it is reset here as well as in
    // TearDown. After the reset it has no root, although the window already has one.
    void SetUp() override {
        EXDebugResetForTesting();
        capture = EXLogCapture::add();
        window = ui::View::make<ui::Window>(ui::Rect(0, 0, 320, 568));
        driver = std::make_unique<ui::TestDriver>(window);
        root = std::make_shared<ui::ViewController>();
        window->setRootViewController(root);
        stack().resetForTesting();
    }
    // The queue is reset first, while the window, the clock and the root still exist, so that it
    // does not carry this test's alerts into the next one.
    void TearDown() override {
        stack().resetForTesting();
        window->setRootViewController(nullptr);
        driver.reset();
        EXDebugResetForTesting();
    }

    static MVAlertControllerStack& stack() { return MVAlertControllerStack::sharedStack(); }

    // An alert with one "OK" action made for the queue, whose handler records the alert's title.
    ui::AlertControllerRef alert(const std::string& title,
                                 ui::AlertControllerStyle style = ui::AlertControllerStyle::Alert) {
        auto a = ui::AlertController::alertControllerWithTitle(title, std::nullopt, style);
        // The handler captures the fixture, so an alert's action must not run after the test has
        // ended. "OK" is action 0; an action that a test adds itself comes after it, at index 1.
        a->addAction(ex_actionWithTitle("OK", ui::AlertActionStyle::Default,
                                        [this, title](ui::AlertAction&) { handled.push_back(title); }));
        return a;
    }
    // What the end of the root's presentation chain shows.
    ui::ViewController* top() const { return ex_topViewController(root.get()); }

    std::shared_ptr<EXLogCapture> capture;
    std::shared_ptr<ui::Window> window;
    std::unique_ptr<ui::TestDriver> driver;
    ui::ViewControllerRef root;
    std::vector<std::string> handled;
};

TEST_F(AlertQueueTest, AlertWaitsForTheRootAndLogsUntilThen) {
    auto first = alert("first");
    int completions = 0;
    ex_presentAnimated(first, false, [&] { ++completions; });
    int logged = 0;
    // Each line that contains the message adds 1, wherever in the line it stands, so one request
    // made without a root has to give a total of exactly 1.
    for (const auto& line : capture->lines()) {
        logged += line.find(kNoRootMessage) != std::string::npos;
    }
    EXPECT_EQ(logged, 1);
    ASSERT_EQ(stack().stackItems().size(), 1u);
    EXPECT_FALSE(stack().scheduledTimer());

    // Handing over the root presents the waiting alert within this call: the queue is already
    // empty before the clock has moved.
    stack().setRootViewController(root);
    EXPECT_TRUE(stack().stackItems().empty());
    EXPECT_EQ(root->presentedViewController(), first.get());
    driver->advance(0.1);
    EXPECT_EQ(completions, 1) << "the request's completion runs once the alert is on screen";
    // The timer keeps running although nothing is waiting any more.
    EXPECT_TRUE(stack().scheduledTimer() && stack().scheduledTimer()->isValid());
}

TEST_F(AlertQueueTest, SecondAlertOnlyAfterTheFirstOnesActionRan) {
    stack().setRootViewController(root);
    auto first = alert("first");
    auto second = alert("second");
    std::vector<std::string> presentedWhenHandled;
    // Runs inside the first alert's action and notes whether the second alert is already up at
    // that moment. The expected "none" shows that the handler comes before the next presentation.
    first->addAction(ex_actionWithTitle("Look", ui::AlertActionStyle::Default, [&](ui::AlertAction&) {
        presentedWhenHandled.push_back(top() == second.get() ? "second" : "none");
    }));
    ex_presentAnimated(first, true);
    ex_presentAnimated(second, true);
    // Long enough for the timer to fire, as a step of 1.2 seconds is enough for a tick to present
    // an alert in the chain test below.
    driver->advance(2.5);
    EXPECT_EQ(top(), first.get()) << "the queue waits while an alert is on screen, timer ticks included";
    EXPECT_EQ(stack().stackItems().size(), 1u);

    // Index 1 is "Look", which does not write to handled. That is why handled holds just "second"
    // at the end.
    first->performAction(first->actions()[1]);
    driver->advance(0.5);
    EXPECT_EQ(presentedWhenHandled, std::vector<std::string>{"none"});
    EXPECT_EQ(top(), second.get());
    EXPECT_TRUE(stack().stackItems().empty());

    driver->advance(0.5);
    second->performAction(second->actions()[0]);
    driver->advance(0.5);
    EXPECT_EQ(handled, std::vector<std::string>{"second"});
    EXPECT_EQ(top(), root.get());
}

TEST_F(AlertQueueTest, PresenterIsTheEndOfTheChainAndOnlyAlertsHoldTheQueue) {
    stack().setRootViewController(root);
    auto modal = std::make_shared<ui::ViewController>();
    root->presentViewController(modal, false);
    auto onModal = alert("on modal");
    ex_presentAnimated(onModal, false);
    // The modal was presented without the queue's help, yet the alert lands on it and not on the
    // root, so the presenter is looked up when the alert is shown.
    EXPECT_EQ(modal->presentedViewController(), onModal.get());
    onModal->performAction(onModal->actions()[0]);
    driver->advance(0.5);

    // An action sheet shown by other means does not hold the queue back; the alert goes over it.
    auto sheet = alert("sheet", ui::AlertControllerStyle::ActionSheet);
    modal->presentViewController(sheet, false);
    auto overSheet = alert("over sheet");
    ex_presentAnimated(overSheet, false);
    EXPECT_EQ(top(), overSheet.get());
    EXPECT_EQ(overSheet->presentingViewController(), sheet.get());
    overSheet->performAction(overSheet->actions()[0]);
    driver->advance(0.5);
    // Takes the sheet away so that the modal is the end of the chain again and can present the
    // next alert itself.
    sheet->dismissViewControllerAnimated(false);

    // An alert shown by other means holds it until it leaves; the next timer tick then presents.
    auto foreign =
        ui::AlertController::alertControllerWithTitle("foreign", std::nullopt, ui::AlertControllerStyle::Alert);
    modal->presentViewController(foreign, false);
    auto waiting = alert("waiting");
    ex_presentAnimated(waiting, false);
    EXPECT_EQ(stack().stackItems().size(), 1u);
    // This dismissal does not go through the queue, so nothing follows it at once: the modal is on
    // top until a timer tick finds the chain free of alerts.
    foreign->dismissViewControllerAnimated(false);
    EXPECT_EQ(top(), modal.get());
    driver->advance(1.2);
    EXPECT_EQ(top(), waiting.get());
}

TEST_F(AlertQueueTest, DismissDropsAWaitingAlertOrTakesAShownOneAway) {
    stack().setRootViewController(root);
    auto shown = alert("shown");
    auto queued = alert("queued");
    auto next = alert("next");
    // The first request is shown at once, which leaves "queued" and "next" waiting in that order.
    ex_presentAnimated(shown, false);
    ex_presentAnimated(queued, false);
    ex_presentAnimated(next, false);

    int queuedCompletions = 0;
    // The alert was never on screen, so there is nothing to animate and the completion runs before
    // the call returns, even with animation asked for.
    ex_dismissAnimated(queued, true, [&] { ++queuedCompletions; });
    EXPECT_EQ(queuedCompletions, 1) << "a waiting alert is dropped at once";
    ASSERT_EQ(stack().stackItems().size(), 1u);
    EXPECT_EQ(stack().stackItems()[0], next);

    std::vector<std::string> order;
    // The completion records what is on top when it runs. "completion" means that the next alert
    // was not up yet, so the caller's code runs before the queue moves on.
    ex_dismissAnimated(shown, true, [&] { order.push_back(top() == next.get() ? "next shown" : "completion"); });
    EXPECT_TRUE(order.empty()) << "the completion waits for the dismissal";
    driver->advance(0.5);
    EXPECT_EQ(order, std::vector<std::string>{"completion"});
    EXPECT_EQ(top(), next.get());
    EXPECT_TRUE(handled.empty()) << "dismissing runs no action";
}

TEST_F(AlertQueueTest, RootChangesRestartTheTimerOnlyForANewRoot) {
    stack().setRootViewController(root);
    // Keeps a reference to the old timer, so that its validity can still be checked after the
    // queue has replaced it.
    const auto timer = stack().scheduledTimer();
    ASSERT_TRUE(timer);
    stack().setRootViewController(root);
    EXPECT_EQ(stack().scheduledTimer(), timer);
    EXPECT_TRUE(timer->isValid());

    auto other = std::make_shared<ui::ViewController>();
    stack().setRootViewController(other);
    EXPECT_FALSE(timer->isValid());
    EXPECT_NE(stack().scheduledTimer(), timer);

    // Without a root there is nothing to present on, so the timer is dropped and not replaced.
    stack().setRootViewController(nullptr);
    EXPECT_FALSE(stack().scheduledTimer());
}

} // namespace
