// NavigationController: a container that shows one controller of a stack at a time, under a navigation bar that
// shows the stack's navigation items and above an optional toolbar that shows the top controller's toolbar items.
// Pushing and popping slide the controllers horizontally (0.35 s when animated, or with the delegate's animator);
// the controllers get their appearance calls once each, and the delegate hears before and after a controller is
// shown. The controller owns its stack and bars; its delegate is held weakly. Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "UI/NavigationBar.h"
#include "UI/Presentation.h"
#include "UI/ViewController.h"

namespace ui {

class NavigationController;

enum class NavigationControllerOperation { None = 0, Push = 1, Pop = 2 };

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController&, ViewController*, bool /*animated*/) {}
    virtual void didShowViewController(NavigationController&, ViewController*, bool /*animated*/) {}
    virtual AnimatedTransitioningRef animationControllerForOperation(NavigationController&,
                                                                     NavigationControllerOperation,
                                                                     ViewController* /*from*/, ViewController* /*to*/) {
        return nullptr;
    }
    virtual InteractiveTransitioningRef
    interactionControllerForAnimationController(NavigationController&, ViewControllerAnimatedTransitioning*) {
        return nullptr;
    }
    virtual std::uint32_t supportedInterfaceOrientations(NavigationController&) { return 0; }
};

class NavigationController : public ViewController {
public:
    static constexpr double kTransitionDuration = 0.35;

    NavigationController();
    explicit NavigationController(ViewControllerRef rootViewController);
    ~NavigationController() override;

    const std::vector<ViewControllerRef>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<ViewControllerRef> controllers, bool animated = false);
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    // The controller presented over the navigation controller, or else its top controller.
    ViewController* visibleViewController() const;

    void pushViewController(const ViewControllerRef& controller, bool animated);
    ViewControllerRef popViewControllerAnimated(bool animated);
    std::vector<ViewControllerRef> popToRootViewControllerAnimated(bool animated);
    std::vector<ViewControllerRef> popToViewController(const ViewController* controller, bool animated);

    NavigationBar& navigationBar();
    Toolbar& toolbar();
    bool isNavigationBarHidden() const { return navigationBarHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated = false);

    std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<NavigationControllerDelegate>& d) { delegate_ = d; }

    // Whether a push or pop transition is under way (further pushes and pops wait for it).
    bool isTransitioning() const { return transition_ != nullptr; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }

    std::uint32_t supportedInterfaceOrientations() const override;
    // With its bar shown the bar decides the status-bar style; with the bar hidden the top controller does.
    ViewController* childViewControllerForStatusBarStyle() const override {
        return navigationBarHidden_ ? topViewController() : nullptr;
    }
    ViewController* childViewControllerForStatusBarHidden() const override { return topViewController(); }
    StatusBarStyle preferredStatusBarStyle() const override;

    // The frame of the top controller's view in the navigation controller's view.
    Rect contentFrame() const;

protected:
    NavigationController* asNavigationController() override { return this; }
    // Shows the items when they are the top controller's.
    void childToolbarItemsDidChange(ViewController& child, bool animated) override;

private:
    void runPending();
    void settleMovingToParent();
    void transition(ViewControllerRef from, ViewControllerRef to, std::vector<ViewControllerRef> newStack,
                    NavigationControllerOperation op, bool animated);
    void syncBars();
    void layoutBars();
    // Gives the scroll views of the stack's loaded controllers the insets of the bars over them.
    void adjustScrollViewInsets();

    std::vector<ViewControllerRef> stack_;
    std::shared_ptr<NavigationBar> navigationBar_;
    std::shared_ptr<Toolbar> toolbar_;
    bool navigationBarHidden_ = false, toolbarHidden_ = true;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    std::shared_ptr<TransitionContext> transition_;
    // Pushes and pops asked for during a transition, run after it.
    std::vector<std::function<void()>> pending_;
    // Holds the controllers' views, below the bars.
    ViewRef contentView_;
    bool pendingRoot_ = false;
};
using NavigationControllerRef = std::shared_ptr<NavigationController>;

} // namespace ui
