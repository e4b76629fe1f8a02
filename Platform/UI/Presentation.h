// Presentation: the pieces of a transition between controllers. A transition context tells an animator what moves
// (the from and to controllers and views, the container view, initial and final frames) and hears from it when the
// transition is complete; the same object is the transition coordinator that lets others animate alongside it. A
// transitioning delegate supplies the presentation controller, the animators and the interaction controllers of a
// custom presentation; a percent-driven interactive transition lets a gesture drive an animator's transition and
// then finish or cancel it. Presentation controllers own the container view and the chrome around the presented
// view (the dimming of a form sheet, a popover's placement and arrow). A transition keeps itself alive until it
// is complete; the controllers it names are held strongly for that time. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "UI/ViewController.h"

namespace ui {

class GestureRecognizer;
class TransitionContext;

enum class TransitionContextKey { From = 0, To = 1 };

// What a transition asks of its animator.
class ViewControllerAnimatedTransitioning {
public:
    virtual ~ViewControllerAnimatedTransitioning() = default;
    virtual double transitionDuration(TransitionContext* context) = 0;
    // Animates the views and calls the context's completeTransition when done.
    virtual void animateTransition(TransitionContext& context) = 0;
    virtual void animationEnded(bool /*transitionCompleted*/) {}
};
using AnimatedTransitioningRef = std::shared_ptr<ViewControllerAnimatedTransitioning>;

// What drives an interactive transition.
class ViewControllerInteractiveTransitioning {
public:
    virtual ~ViewControllerInteractiveTransitioning() = default;
    virtual void startInteractiveTransition(TransitionContext& context) = 0;
};
using InteractiveTransitioningRef = std::shared_ptr<ViewControllerInteractiveTransitioning>;

// An interaction controller that a gesture drives by fractions of the animator's transition. While it is
// interactive, nothing moves on its own; finishing runs the animator (and the alongside animations) from where
// the views stand, cancelling puts the views back and completes the transition as cancelled.
class PercentDrivenInteractiveTransition : public ViewControllerInteractiveTransitioning {
public:
    void startInteractiveTransition(TransitionContext& context) override;
    void updateInteractiveTransition(double percentComplete);
    void finishInteractiveTransition();
    void cancelInteractiveTransition();
    double percentComplete() const { return percentComplete_; }
    double duration() const;
    std::uint32_t completionCurve() const { return completionCurve_; }
    void setCompletionCurve(std::uint32_t curve) { completionCurve_ = curve; }
    double completionSpeed() const { return completionSpeed_; }
    void setCompletionSpeed(double s) { completionSpeed_ = s; }

private:
    std::shared_ptr<TransitionContext> context_;
    double percentComplete_ = 0;
    std::uint32_t completionCurve_ = 0;
    double completionSpeed_ = 1;
};

// Supplies the pieces of a custom presentation; every operation answers null unless overridden.
class ViewControllerTransitioningDelegate {
public:
    virtual ~ViewControllerTransitioningDelegate() = default;
    virtual std::shared_ptr<PresentationController>
    presentationControllerForPresentedViewController(ViewController* presented, ViewController* presenting,
                                                     ViewController* source);
    virtual AnimatedTransitioningRef animationControllerForPresentedController(ViewController* presented,
                                                                               ViewController* presenting,
                                                                               ViewController* source);
    virtual AnimatedTransitioningRef animationControllerForDismissedController(ViewController* dismissed);
    virtual InteractiveTransitioningRef interactionControllerForPresentation(ViewControllerAnimatedTransitioning*);
    virtual InteractiveTransitioningRef interactionControllerForDismissal(ViewControllerAnimatedTransitioning*);
};

// The transition coordinator's view of a transition.
class TransitionCoordinator {
public:
    virtual ~TransitionCoordinator() = default;
    using Block = std::function<void(TransitionContext&)>;
    // Runs `animation` inside the transition's animation (at once when it is already under way) and
    // `completion` once it is complete. Always accepted.
    virtual bool animateAlongsideTransition(Block animation, Block completion) = 0;
    virtual bool isAnimated() const = 0;
    virtual bool isInteractive() const = 0;
    virtual bool isCancelled() const = 0;
    virtual double transitionDuration() const = 0;
};

// One transition: the context that animators work with and the coordinator that others join.
class TransitionContext : public TransitionCoordinator, public std::enable_shared_from_this<TransitionContext> {
public:
    struct Setup {
        ViewRef containerView;
        ViewControllerRef from, to;
        ViewRef fromView, toView;
        Rect fromInitial, fromFinal, toInitial, toFinal;
        bool animated = true;
        AnimatedTransitioningRef animator;
        InteractiveTransitioningRef interactor;
        // Called once with whether the transition completed (after the animator's animationEnded).
        std::function<void(bool)> finished;
    };
    explicit TransitionContext(Setup setup);

    // Starts the transition: without animation the to-view takes its final frame and the transition completes at
    // once; with it the interactor (or the animator) takes over.
    void start();

    View* containerView() const { return setup_.containerView.get(); }
    ViewController* viewControllerForKey(TransitionContextKey key) const;
    View* viewForKey(TransitionContextKey key) const;
    Rect initialFrameForViewController(const ViewController* vc) const;
    Rect finalFrameForViewController(const ViewController* vc) const;
    bool transitionWasCancelled() const { return cancelled_; }
    void completeTransition(bool didComplete);
    void updateInteractiveTransition(double percentComplete);
    void finishInteractiveTransition();
    void cancelInteractiveTransition();
    bool isComplete() const { return complete_; }
    const AnimatedTransitioningRef& animator() const { return setup_.animator; }

    bool animateAlongsideTransition(Block animation, Block completion) override;
    bool isAnimated() const override { return setup_.animated; }
    bool isInteractive() const override { return interactive_; }
    bool isCancelled() const override { return cancelled_; }
    double transitionDuration() const override;

private:
    void runAlongside();

    Setup setup_;
    std::shared_ptr<TransitionContext> keepAlive_;
    std::vector<Block> alongside_, completions_;
    bool started_ = false, running_ = false, interactive_ = false, cancelled_ = false, complete_ = false;
    double percent_ = 0;
    Rect fromStart_, toStart_;
};

// The controller of one presentation: it owns the container view, places the presented view and hears the
// transition's beginning and end. The base class shows the presented view at the container's bounds and leaves
// the presenter's view in place.
class PresentationController : public fnd::Object {
public:
    PresentationController(ViewControllerRef presented, ViewController* presenting);
    ~PresentationController() override;

    ViewController* presentedViewController() const { return presented_.lock().get(); }
    ViewController* presentingViewController() const { return presenting_; }
    View* containerView() const { return container_.get(); }
    View* presentedView() const;
    virtual ModalPresentationStyle presentationStyle() const { return style_; }

    virtual Rect frameOfPresentedViewInContainerView() const;
    // Whether the presenter's view leaves the window while this presentation is shown (full screen only).
    virtual bool shouldRemovePresentersView() const { return false; }
    virtual void presentationTransitionWillBegin() {}
    virtual void presentationTransitionDidEnd(bool /*completed*/) {}
    virtual void dismissalTransitionWillBegin() {}
    virtual void dismissalTransitionDidEnd(bool /*completed*/) {}
    virtual void containerViewWillLayoutSubviews() {}
    virtual void containerViewDidLayoutSubviews() {}
    virtual void willTransitionToTraitCollection(const TraitCollection& /*traits*/, TransitionCoordinator*) {}
    virtual void viewWillTransitionToSize(Size /*size*/, TransitionCoordinator*) {}

    // Decides the style a form sheet or popover takes in a compact width; full screen unless it answers None.
    class AdaptiveDelegate {
    public:
        virtual ~AdaptiveDelegate() = default;
        virtual ModalPresentationStyle adaptivePresentationStyleForPresentationController(PresentationController&,
                                                                                          const TraitCollection&) {
            return ModalPresentationStyle::FullScreen;
        }
    };
    std::shared_ptr<AdaptiveDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<AdaptiveDelegate>& d) { delegate_ = d; }

    // Runs the layout of the container: the will/did hooks around placing the presented view.
    void layoutContainer();

protected:
    friend class ViewController;
    void setStyle(ModalPresentationStyle s) { style_ = s; }

private:
    // Held weakly: the presented controller owns its presentation controller.
    std::weak_ptr<ViewController> presented_;
    ViewController* presenting_;
    ViewRef container_;
    ModalPresentationStyle style_ = ModalPresentationStyle::Custom;
    std::weak_ptr<AdaptiveDelegate> delegate_;
};
using PresentationControllerRef = std::shared_ptr<PresentationController>;

// Full screen: the presented view covers the container and the presenter's view leaves the window.
class FullScreenPresentationController : public PresentationController {
public:
    using PresentationController::PresentationController;
    bool shouldRemovePresentersView() const override { return true; }
};

// A form sheet: a 540 x 620 sheet centred over a dimmed (black 0.4) presenter that stays in place. While shown,
// the sheet's corners are rounded (radius 10, its content clipped to them) and it casts a soft shadow; its layer
// gets its former corners and shadow back when it is dismissed.
class FormSheetPresentationController : public PresentationController {
public:
    using PresentationController::PresentationController;
    static constexpr double kWidth = 540, kHeight = 620, kCornerRadius = 10;
    Rect frameOfPresentedViewInContainerView() const override;
    void presentationTransitionWillBegin() override;
    void dismissalTransitionWillBegin() override;
    void dismissalTransitionDidEnd(bool completed) override;
    void containerViewWillLayoutSubviews() override;
    const ViewRef& dimmingView() const { return dimmingView_; }

private:
    ViewRef dimmingView_;
    // The presented layer's own look, put back after the dismissal.
    struct LayerLook {
        double cornerRadius = 0, shadowOpacity = 0, shadowRadius = 3;
        Size shadowOffset;
        bool masksToBounds = false;
    };
    std::optional<LayerLook> savedLook_;
};

enum PopoverArrowDirection : std::uint32_t {
    kPopoverArrowDirectionUp = 1 << 0,
    kPopoverArrowDirectionDown = 1 << 1,
    kPopoverArrowDirectionLeft = 1 << 2,
    kPopoverArrowDirectionRight = 1 << 3,
    kPopoverArrowDirectionAny = 15,
    kPopoverArrowDirectionUnknown = 0xFFFFFFFF,
};

class PopoverPresentationController;
class PopoverPresentationControllerDelegate : public PresentationController::AdaptiveDelegate {
public:
    virtual void prepareForPopoverPresentation(PopoverPresentationController&) {}
    virtual bool popoverPresentationControllerShouldDismissPopover(PopoverPresentationController&) { return true; }
    virtual void popoverPresentationControllerDidDismissPopover(PopoverPresentationController&) {}
};

// A popover: the presented view (its preferred content size, 320 x 480 when it states none) beside an anchor
// (a source rectangle in a source view, or a bar item's view), with its arrow pointing at the anchor on the first
// permitted side that has room, kept 10 points inside the container. Behind the presented view stands the
// popover's background view: a body with rounded corners (radius 13, to which the presented view is clipped
// while shown) in the popover's background colour (else the presented view's, else white), the arrow from the
// body's edge to the anchor, and a soft shadow; it fades in and out with the popover. A tap outside it dismisses
// it unless the delegate refuses or the presented controller is modal in the popover; passthrough views get
// their touches.
class PopoverPresentationController : public PresentationController {
public:
    using PresentationController::PresentationController;
    static constexpr double kArrowHeight = 13, kArrowBase = 34, kMargin = 10, kCornerRadius = 13;

    View* sourceView() const { return sourceView_.lock().get(); }
    void setSourceView(const ViewRef& v) { sourceView_ = v; }
    Rect sourceRect() const { return sourceRect_; }
    void setSourceRect(Rect r) { sourceRect_ = r; }
    const std::shared_ptr<BarButtonItem>& barButtonItem() const { return barButtonItem_; }
    void setBarButtonItem(std::shared_ptr<BarButtonItem> item) { barButtonItem_ = std::move(item); }
    std::uint32_t permittedArrowDirections() const { return permitted_; }
    void setPermittedArrowDirections(std::uint32_t d) { permitted_ = d; }
    // The side the arrow points from, known once the popover is placed.
    std::uint32_t arrowDirection() const { return arrow_; }
    const std::optional<gfx::Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<gfx::Color> c) { backgroundColor_ = std::move(c); }
    const std::vector<ViewRef>& passthroughViews() const { return passthroughViews_; }
    void setPassthroughViews(std::vector<ViewRef> v) { passthroughViews_ = std::move(v); }
    std::shared_ptr<PopoverPresentationControllerDelegate> popoverDelegate() const {
        return std::dynamic_pointer_cast<PopoverPresentationControllerDelegate>(delegate());
    }

    // Dismisses the popover as a tap outside it does (the desktop's Escape key too): not while the presented
    // controller is modal in the popover or in a transition, nor when the delegate refuses; the delegate hears of
    // the dismissal once it is done. False when the popover stays.
    bool dismissAsIfTappedOutside();

    // The anchor in container coordinates.
    Rect anchorRectInContainer() const;
    // The tip of the arrow in container coordinates: on the anchor's middle (or as near it as the body's rounded
    // corners allow), kArrowHeight off the body's edge.
    Point arrowTipInContainer() const;
    // The view that draws the body, the arrow and the shadow (while presented).
    const ViewRef& popoverBackgroundView() const { return backgroundView_; }
    Rect frameOfPresentedViewInContainerView() const override;
    void presentationTransitionWillBegin() override;
    void dismissalTransitionWillBegin() override;
    void dismissalTransitionDidEnd(bool completed) override;
    void containerViewWillLayoutSubviews() override;

private:
    Rect placement(std::uint32_t* arrow) const;
    void layoutBackgroundView();
    ViewRef backgroundView_;
    std::optional<std::pair<double, bool>> savedCorners_;
    std::weak_ptr<View> sourceView_;
    Rect sourceRect_;
    std::shared_ptr<BarButtonItem> barButtonItem_;
    std::uint32_t permitted_ = kPopoverArrowDirectionAny;
    std::uint32_t arrow_ = kPopoverArrowDirectionUnknown;
    std::optional<gfx::Color> backgroundColor_;
    std::vector<ViewRef> passthroughViews_;
};

// The animators used when no transitioning delegate supplies one: a cover-vertical slide (or a cross dissolve)
// of 0.3 s for presentations (popovers always fade), and the navigation controller's horizontal slide of 0.35 s.
class DefaultPresentationAnimator : public ViewControllerAnimatedTransitioning {
public:
    static constexpr double kDuration = 0.3;
    DefaultPresentationAnimator(bool presenting, ModalTransitionStyle style) : presenting_(presenting), style_(style) {}
    double transitionDuration(TransitionContext*) override { return kDuration; }
    void animateTransition(TransitionContext& context) override;

private:
    bool presenting_;
    ModalTransitionStyle style_;
};

} // namespace ui
