#include "MorvUI/MVAlertControllerStack.h"

#include <algorithm>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "ObjectAdditions.h"

namespace {

constexpr const char* kPresentationOptionsKey = "ex_PresentationOptions";

} // namespace

MVAlertControllerStack& MVAlertControllerStack::sharedStack() {
    static MVAlertControllerStack* stack = new MVAlertControllerStack();
    return *stack;
}

MVAlertControllerStack::~MVAlertControllerStack() {
    if (scheduledTimer_) {
        scheduledTimer_->invalidate();
    }
}

void MVAlertControllerStack::setRootViewController(ui::ViewControllerRef root) {
    if (root == rootViewController_) {
        return;
    }
    rootViewController_ = std::move(root);
    tryToPresentNextAlert();
    if (scheduledTimer_) {
        scheduledTimer_->invalidate();
        scheduledTimer_.reset();
    }
    if (rootViewController_) {
        // The timer calls back into this queue; the destructor invalidates it, so the pointer never dangles.
        scheduledTimer_ = fnd::RunLoopTimer::scheduled(
            kRetryInterval, true, [this](const fnd::RunLoopTimerPtr& timer) { scheduledTimerFire(timer); });
    }
}

void MVAlertControllerStack::presentAlertController(const ui::AlertControllerRef& alert, bool animated,
                                                    std::function<void()> completion) {
    if (!alert) {
        return;
    }
    auto options = std::make_shared<MVAlertPresentationOptions>();
    options->shouldAnimate = animated;
    options->completionBlock = std::move(completion);
    ex_setStrongAssociatedObject(*alert, options, kPresentationOptionsKey);
    stackItems_.push_back(alert);
    tryToPresentNextAlert();
}

void MVAlertControllerStack::dismissAlertController(const ui::AlertControllerRef& alert, bool animated,
                                                    std::function<void()> completion) {
    if (!alert) {
        return;
    }
    if (alert->presentingViewController()) {
        alert->dismissViewControllerAnimated(animated, [this, completion = std::move(completion)] {
            if (completion) {
                completion();
            }
            tryToPresentNextAlert();
        });
        return;
    }
    std::erase(stackItems_, alert);
    if (completion) {
        completion();
    }
}

void MVAlertControllerStack::tryToPresentNextAlert() {
    if (stackItems_.empty()) {
        return;
    }
    if (!rootViewController_) {
        EXLogError("Trying to present an alert failed because the root view controller has not been set.");
        return;
    }
    ui::ViewController* presenter = ex_topViewController(rootViewController_.get());
    if (auto* shown = dynamic_cast<ui::AlertController*>(presenter);
        shown && shown->preferredStyle() == ui::AlertControllerStyle::Alert) {
        return;
    }
    // A screen on its way in or out cannot present: the alert waits for the transition's end (a sheet that closes
    // as its work is done, then says how it went), tried again shortly rather than at the next timer's fire.
    if (presenter && (presenter->isBeingDismissed() || presenter->isBeingPresented())) {
        fnd::DispatchQueue::main()->after(0.1, [] { sharedStack().tryToPresentNextAlert(); });
        return;
    }
    ui::AlertControllerRef alert = stackItems_.front();
    auto options = ex_associatedObjectForKey<MVAlertPresentationOptions>(*alert, kPresentationOptionsKey);
    stackItems_.erase(stackItems_.begin());
    const bool animated = options ? options->shouldAnimate : true;
    std::function<void()> completion = options ? options->completionBlock : nullptr;
    presenter->presentViewController(alert, animated, std::move(completion));
}

void MVAlertControllerStack::scheduledTimerFire(const fnd::RunLoopTimerPtr&) {
    tryToPresentNextAlert();
}

void MVAlertControllerStack::resetForTesting() {
    stackItems_.clear();
    rootViewController_.reset();
    if (scheduledTimer_) {
        scheduledTimer_->invalidate();
        scheduledTimer_.reset();
    }
}

ui::AlertActionRef ex_actionWithTitle(std::optional<std::string> title, ui::AlertActionStyle style,
                                      ui::AlertAction::Handler handler) {
    return ui::AlertAction::actionWithTitle(std::move(title), style,
                                            [handler = std::move(handler)](ui::AlertAction& action) {
                                                if (handler) {
                                                    handler(action);
                                                }
                                                MVAlertControllerStack::sharedStack().tryToPresentNextAlert();
                                            });
}

void ex_presentAnimated(const ui::AlertControllerRef& alert, bool animated, std::function<void()> completion) {
    MVAlertControllerStack::sharedStack().presentAlertController(alert, animated, std::move(completion));
}

void ex_dismissAnimated(const ui::AlertControllerRef& alert, bool animated, std::function<void()> completion) {
    MVAlertControllerStack::sharedStack().dismissAlertController(alert, animated, std::move(completion));
}

ui::ViewController* ex_topViewController(ui::ViewController* controller) {
    while (controller && controller->presentedViewController()) {
        controller = controller->presentedViewController();
    }
    return controller;
}
