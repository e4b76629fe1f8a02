// MVAlertControllerStack: the shared queue through which alerts reach the screen one at a time. An alert raised
// while another alert shows, or before the interface has a root controller, waits here and is presented later
// from the end of the root's presentation chain, so that no alert is lost and none covers another. A waiting
// alert carries its own presentation options (animation flag and completion) as an associated object. While a
// root is set a repeating 1.0 s timer retries. Actions made with ex_actionWithTitle move the queue on once their
// handler has run. The shared queue lives for the process; main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/RunLoopTimer.h"
#include "UI/AlertController.h"
#include "UI/ViewController.h"

// What a waiting alert carries under "ex_PresentationOptions": the animation flag and completion of the request.
struct MVAlertPresentationOptions {
    bool shouldAnimate = true;
    std::function<void()> completionBlock;
};

class MVAlertControllerStack {
public:
    static constexpr double kRetryInterval = 1.0;

    // The queue of the process, made on first use.
    static MVAlertControllerStack& sharedStack();

    MVAlertControllerStack() = default;
    ~MVAlertControllerStack();
    MVAlertControllerStack(const MVAlertControllerStack&) = delete;
    MVAlertControllerStack& operator=(const MVAlertControllerStack&) = delete;

    // Where the search for the presenter starts; null until the application sets it.
    const ui::ViewControllerRef& rootViewController() const { return rootViewController_; }
    // A different root is stored, tried at once and (when not null) given a fresh retry timer; null stops the
    // timer. Setting the root it already holds does nothing.
    void setRootViewController(ui::ViewControllerRef root);
    // Waiting alerts, first in, first out.
    const std::vector<ui::AlertControllerRef>& stackItems() const { return stackItems_; }
    const fnd::RunLoopTimerPtr& scheduledTimer() const { return scheduledTimer_; }

    // Queues the alert with its options and tries to present.
    void presentAlertController(const ui::AlertControllerRef& alert, bool animated,
                                std::function<void()> completion = nullptr);
    // Dismisses a shown alert (the completion, then the next attempt, once it has left the screen) or drops every
    // waiting occurrence of it (the completion at once).
    void dismissAlertController(const ui::AlertControllerRef& alert, bool animated,
                                std::function<void()> completion = nullptr);
    // Presents the first waiting alert from the end of the root's presentation chain, unless there is no root or
    // an alert (not an action sheet) is already there. At most one alert per attempt.
    void tryToPresentNextAlert();
    void scheduledTimerFire(const fnd::RunLoopTimerPtr& timer);

    // Tests: forgets every waiting alert and the root, and stops the timer.
    void resetForTesting();

private:
    ui::ViewControllerRef rootViewController_;
    std::vector<ui::AlertControllerRef> stackItems_;
    fnd::RunLoopTimerPtr scheduledTimer_;
};

// An action whose handler runs `handler` (when given) and then lets the shared queue present its next alert.
ui::AlertActionRef ex_actionWithTitle(std::optional<std::string> title, ui::AlertActionStyle style,
                                      ui::AlertAction::Handler handler);
// Queue the alert on, or take it off, the shared queue.
void ex_presentAnimated(const ui::AlertControllerRef& alert, bool animated, std::function<void()> completion = nullptr);
void ex_dismissAnimated(const ui::AlertControllerRef& alert, bool animated, std::function<void()> completion = nullptr);
// The end of the chain of controllers presented from `controller`; the controller itself when it presents none.
ui::ViewController* ex_topViewController(ui::ViewController* controller);
