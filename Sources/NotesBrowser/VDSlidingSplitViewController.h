// VDSlidingSplitViewController: the root of the main screen. It holds a sidebar pane and a content pane; the
// content pane covers the screen and slides right by the sidebar width to uncover the sidebar, which follows with
// an 80-point parallax. The content pane is moved by dynamics: dragged through an attachment to the finger, then
// snapped open by a spring or dropped shut by a sideways gravity and a push, bouncing on the left edge. The
// container tells its panes when they appear or disappear by sliding, posts a notification when a drag begins and
// when the open state changes, answers the status-bar style its panes ask for and presents the welcome sheet at
// each appearance unless the user default "skipWelcomeSheet" is set.
//
// The container owns its two pane controllers, the dynamics and the last welcome sheet's transitioning delegate;
// its delegate is not owned. Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Foundation/Observable.h"
#include "Graphics/Color.h"
#include "UI/Accessibility.h"
#include "UI/DynamicAnimator.h"
#include "UI/GestureRecognizer.h"
#include "UI/Presentation.h"
#include "UI/ScrollView.h"
#include "UI/ViewController.h"

class VDSlidingSplitViewController;

// Posted on the default centre with the container as object, no user info: the user began dragging the panes.
extern const std::string VDSlidingSplitViewControllerWillBeginDraggingNotification;
// Posted on the default centre with the container as object, no user info: `sidebarOpened` changed.
extern const std::string VDSlidingSplitViewControllerStateDidChangeNotification;

class VDSlidingSplitViewControllerDelegate {
public:
    virtual ~VDSlidingSplitViewControllerDelegate() = default;
    // Whether the scroll view's own pan waits for the container's pan to fail; no answer (the default) means it
    // does not wait.
    virtual std::optional<bool> slidingSplitViewControllerShouldPassthroughScrollView(VDSlidingSplitViewController&,
                                                                                      ui::ScrollView&) {
        return std::nullopt;
    }
};

// Adopted by pane controllers (or the top controller of a pane's navigation controller) that want to know when a
// slide shows or hides them; each call carries the animated flag.
class VDSlidingSplitViewControllerAppearance {
public:
    virtual ~VDSlidingSplitViewControllerAppearance() = default;
    virtual void viewWillAppearBySliding(bool /*animated*/) {}
    virtual void viewWillDisappearBySliding(bool /*animated*/) {}
    virtual void viewDidAppearBySliding(bool /*animated*/) {}
    virtual void viewDidDisappearBySliding(bool /*animated*/) {}
};

// The sheet the container presents at its appearance: a controller and the transitioning delegate of its custom
// presentation (kept by the container while shown).
struct VDWelcomeSheet {
    ui::ViewControllerRef controller;
    std::shared_ptr<ui::ViewControllerTransitioningDelegate> transitioningDelegate;
};

class VDSlidingSplitViewController : public ui::ViewController,
                                     public ui::GestureRecognizerDelegate,
                                     public ui::DynamicAnimatorDelegate,
                                     public ui::AccessibilityActions {
public:
    VDSlidingSplitViewController();
    ~VDSlidingSplitViewController() override;

    // Makes the welcome sheet each time one is presented (the application installs it at launch); without one,
    // no sheet is presented.
    static void setWelcomeSheetMaker(std::function<VDWelcomeSheet()> maker);

    const ui::ViewControllerRef& sidebarViewController() const { return sidebarViewController_; }
    void setSidebarViewController(ui::ViewControllerRef controller);
    const ui::ViewControllerRef& contentViewController() const { return contentViewController_; }
    void setContentViewController(ui::ViewControllerRef controller);

    double sidebarWidth() const { return sidebarWidth_; }
    void setSidebarWidth(double width);

    bool sidebarOpened() const { return sidebarOpened_; }
    // Opens or closes; animated through the dynamics once the view has appeared, else at once.
    void setSidebarOpened(bool opened, bool animated);

    // Where the content pane is: its x over the sidebar width, clamped to 0 ... 1.
    double openingValue() const;
    // The same value, told to observers after each move of the panes.
    fnd::Observable<double>& openingValueObservable() { return openingValueObservable_; }

    bool slideEnabled() const { return slideEnabled_; }
    void setSlideEnabled(bool enabled);

    ui::StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(ui::StatusBarStyle style) { statusBarStyle_ = style; }
    bool statusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }
    const std::optional<gfx::Color>& sidebarBackgroundColor() const { return sidebarBackgroundColor_; }
    void setSidebarBackgroundColor(std::optional<gfx::Color> color) { sidebarBackgroundColor_ = std::move(color); }
    double gravityAmplitude() const { return gravityAmplitude_; }

    const std::weak_ptr<VDSlidingSplitViewControllerDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<VDSlidingSplitViewControllerDelegate> d) { delegate_ = std::move(d); }

    // A short rightward knock of the closed content pane that falls back with a bounce; nothing when open.
    void wobble();

    // Presents the welcome sheet unless the container already presents something.
    void presentWelcomeViewControllerAnimated(bool animated);

    // The panes' container views and the pan recognizer (null before the view loads), and the dynamics (null
    // before the first appearance).
    const ui::ViewRef& sidebarView() const { return sidebarView_; }
    const ui::ViewRef& contentView() const { return contentView_; }
    const std::shared_ptr<ui::PanGestureRecognizer>& panRecognizer() const { return panRecognizer_; }
    const ui::DynamicAnimator* dynamicAnimator() const { return animator_.get(); }

    // The sidebar pane's frame for an opening value: 80 points to the left when closed, at 0 when open.
    ui::Rect sidebarFrameForOpeningValue(double value) const;

    // Escape (the reader's or the keyboard's) from inside the sidebar closes it.
    bool accessibilityPerformEscape() override;

    // View controller.
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator* coordinator) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return statusBarStyle_; }
    bool prefersStatusBarHidden() const override { return statusBarHidden_; }
    ui::StatusBarAnimation preferredStatusBarUpdateAnimation() const override { return ui::StatusBarAnimation::Slide; }
    std::uint32_t supportedInterfaceOrientations() const override;
    bool shouldAutorotate() const override;

    // Gesture recognizer delegate.
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;
    bool gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(ui::GestureRecognizer& recognizer,
                                                                    ui::GestureRecognizer& other) override;

    // Dynamic animator delegate.
    void dynamicAnimatorDidPause(ui::DynamicAnimator& animator) override;

private:
    enum class Sliding { WillAppear, WillDisappear, DidAppear, DidDisappear };

    void setSidebarOpened(bool opened);
    void addChildViewController(const ui::ViewControllerRef& child, const ui::ViewRef& containerView);
    void removeChildViewController(const ui::ViewControllerRef& child);
    void updatePanesFrames();
    void updateSideBarFrame();
    double panDistanceFromLeftEdge() const;
    double panDistanceFromRightEdge() const;
    double densityMultiplier() const;
    void updateDynamicAnimator();
    void pushSideBarWithMagnitude(double magnitude);
    void animatorActionCallback();
    void forwardAppearance(Sliding call, const ui::ViewControllerRef& controller, bool animated);
    // Will- or did-calls to the pane that shows when the sidebar is `opened` (appear) and to the other (disappear).
    void forwardSlide(bool opened, bool did, bool animated);
    void presentWelcomeViewControllerIfNeeded();
    void panRecognizerAction(ui::PanGestureRecognizer& pan);
    void removeFromAnimator(const ui::DynamicBehaviorRef& behavior);
    std::shared_ptr<VDSlidingSplitViewController> self();

    ui::ViewControllerRef sidebarViewController_, contentViewController_;
    double sidebarWidth_ = 0;
    bool sidebarOpened_ = false;
    bool slideEnabled_ = false;
    ui::StatusBarStyle statusBarStyle_ = ui::StatusBarStyle::Default;
    bool statusBarHidden_ = false;
    std::optional<gfx::Color> sidebarBackgroundColor_;
    double gravityAmplitude_;
    std::weak_ptr<VDSlidingSplitViewControllerDelegate> delegate_;
    fnd::Observable<double> openingValueObservable_{0.0};

    ui::ViewRef sidebarView_, contentView_, strip_;
    std::shared_ptr<ui::PanGestureRecognizer> panRecognizer_;
    std::unique_ptr<ui::DynamicAnimator> animator_;
    std::shared_ptr<ui::GravityBehavior> gravityBehavior_;
    std::shared_ptr<ui::PushBehavior> pushBehavior_;
    std::shared_ptr<ui::AttachmentBehavior> attachmentBehavior_;
    std::shared_ptr<ui::SnapBehavior> snapBehavior_;
    bool pendingSlidingAnimation_ = false;
    bool isAnchorPointMoreFarThanCenter_ = false;
    bool dynamicAnimatorInitialized_ = false;
    std::shared_ptr<ui::ViewControllerTransitioningDelegate> welcomeTransitioningDelegate_;
};

// The nearest ancestor (parent, its parent, ...) of the controller that is a sliding split container; null for a
// controller without one, such as a presented controller. The controller itself is not considered.
VDSlidingSplitViewController* vd_splitViewController(const ui::ViewController& controller);
