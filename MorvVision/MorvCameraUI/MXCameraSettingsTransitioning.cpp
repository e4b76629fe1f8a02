/*
 * Presents the camera settings as a panel that drops in from above the container's top edge and
 * leaves the same way. The delegate supplies a presentation controller, which sizes the panel,
 * dims the presenting view's tint and catches taps outside, and an animator made for one
 * direction, which moves the panel's view. A tap outside asks the presented controller to dismiss
 * itself, which brings the dismissing animator into play. The animator must report completion on
 * every path, or the transition would stay open.
 */
#include "MXCameraSettingsTransitioning.h"

#include <algorithm>
#include <cmath>

#include "MXCameraResources.h"

using namespace ui;

// ---- Transitioning delegate ----------------------------------------------------------------------------------------

std::shared_ptr<PresentationController>
MXCameraSettingsTransitioningDelegate::presentationControllerForPresentedViewController(ViewController* presented,
                                                                                        ViewController* presenting,
                                                                                        ViewController*) {
    return std::make_shared<MXCameraSettingsPresentationController>(presented->sharedController(), presenting);
}

AnimatedTransitioningRef
MXCameraSettingsTransitioningDelegate::animationControllerForPresentedController(ViewController*, ViewController*,
                                                                                 ViewController*) {
    return std::make_shared<MXCameraSettingsAnimatedTransitioning>(true);
}

AnimatedTransitioningRef
MXCameraSettingsTransitioningDelegate::animationControllerForDismissedController(ViewController*) {
    return std::make_shared<MXCameraSettingsAnimatedTransitioning>(false);
}

// ---- Presentation controller ---------------------------------------------------------------------------------------

View* MXCameraSettingsPresentationController::presentingView() const {
    ViewController* presenting = presentingViewController();
    // Asks only for a view that is already loaded, so changing the tint does not create one. The
    // result may be null, and callers check it.
    return presenting ? presenting->viewIfLoaded().get() : nullptr;
}

void MXCameraSettingsPresentationController::presentationTransitionWillBegin() {
    PresentationController::presentationTransitionWillBegin();
    if (View* view = presentingView())
        view->setTintAdjustmentMode(TintAdjustmentMode::Dimmed);

    // An untitled button filling the container, so that a tap beside the panel closes it. Having
    // no visible text, it needs the accessibility label.
    dismissButton_ = Button::buttonWithType(ButtonType::Custom);
    dismissButton_->setFrame(containerView()->bounds());
    dismissButton_->setAccessibilityLabel(MXCameraLocalizedString("Close"));
    // The controller owns the button and the button owns this closure; a strong reference here
    // would close the cycle and keep all of them alive.
    std::weak_ptr<MXCameraSettingsPresentationController> weakSelf =
        std::static_pointer_cast<MXCameraSettingsPresentationController>(shared_from_this());
    dismissButton_->addTarget(
        nullptr,
        [weakSelf](Control&, Event*) {
            if (auto self = weakSelf.lock())
                self->dismissAction();
        },
        kControlEventTouchUpInside);
    // At index 0 the button lies behind the panel, which therefore receives its own touches first.
    containerView()->insertSubviewAtIndex(dismissButton_, 0);
}

void MXCameraSettingsPresentationController::dismissalTransitionWillBegin() {
    PresentationController::dismissalTransitionWillBegin();
    if (View* view = presentingView())
        view->setTintAdjustmentMode(TintAdjustmentMode::Automatic);
}

void MXCameraSettingsPresentationController::containerViewWillLayoutSubviews() {
    PresentationController::containerViewWillLayoutSubviews();
    // Frames are set again at every container layout, so the panel and the button follow a change
    // of size such as a rotation.
    if (View* presented = presentedView())
        presented->setFrame(frameOfPresentedViewInContainerView());
    // The button does not exist until presentationTransitionWillBegin has run.
    if (dismissButton_ && containerView())
        dismissButton_->setFrame(containerView()->bounds());
}

Rect MXCameraSettingsPresentationController::frameOfPresentedViewInContainerView() const {
    const Rect bounds = containerView() ? containerView()->bounds() : Rect();
    // Taking the shorter side gives the panel the same width in portrait and landscape.
    const double width = std::round(kWidthShare * std::min(bounds.width(), bounds.height()));
    // Centres the panel on a whole point: 288 wide in a container of 320, it starts at x = 16.
    const double x = std::round((bounds.width() - width) / 2);
    ViewController* presented = presentedViewController();
    // The height is what the presented controller prefers, so that controller has to set its
    // preferred content size; otherwise the panel has no height of its own here.
    const double height = presented ? presented->preferredContentSize().height : 0;
    return Rect(x, kTop, width, height);
}

void MXCameraSettingsPresentationController::dismissAction() {
    if (ViewController* presented = presentedViewController())
        presented->dismissViewControllerAnimated(true);
}

// ---- Animator ------------------------------------------------------------------------------------------------------

void MXCameraSettingsAnimatedTransitioning::animateTransition(TransitionContext& context) {
    // The panel is the controller being moved to when presenting and the one being left when
    // dismissing.
    const TransitionContextKey key = presenting_ ? TransitionContextKey::To : TransitionContextKey::From;
    ViewController* moving = context.viewControllerForKey(key);
    View* container = context.containerView();
    ViewRef view = moving ? moving->viewIfLoaded() : nullptr;
    if (!view || !container) {
        // With nothing to animate, the transition still has to be completed, since the system
        // waits for this call.
        context.completeTransition(!context.transitionWasCancelled());
        return;
    }
    // The context arrives as a plain reference, while the completion blocks run later; this shared
    // pointer keeps it alive until then.
    auto keep = context.shared_from_this();
    if (presenting_) {
        // From just above the container's top edge down to its place, overshooting a little.
        const Rect target = context.finalFrameForViewController(moving);
        // A panel 300 high starts at y = -300, its lower edge touching the container's top. The
        // frame is set before the view is added, so it does not appear in its final place first.
        view->setFrame(Rect(target.x(), -target.height(), target.width(), target.height()));
        container->addSubview(view);
        View::animateWithDuration(
            kPresentDuration, 0, kSpringDamping, 0, 0, [view, target] { view->setFrame(target); },
            [keep](bool) { keep->completeTransition(!keep->transitionWasCancelled()); });
    } else {
        // Starts from wherever the panel is now and changes only y, so it leaves straight upwards.
        Rect target = view->frame();
        target.origin.y = -target.height();
        View::animateWithDuration(
            kDismissDuration, 0, kAnimationOptionCurveEaseIn, [view, target] { view->setFrame(target); },
            [keep, view](bool) {
                // The view leaves the hierarchy before completion is reported; the captured
                // reference keeps it alive through the animation.
                view->removeFromSuperview();
                keep->completeTransition(!keep->transitionWasCancelled());
            });
    }
}
