/*
 * Presents a controller as a bottom sheet and takes it away again, by tap or by drag. The
 * transitioning delegate creates the presentation controller, which owns the dimming view and the
 * gestures, and an animator for each direction, which moves the sheet. The delegate's
 * interactiveTransition links drag and dismissal: the pan handler stores it before it asks for the
 * dismissal, the delegate hands it over as the interaction controller, and the handler updates it,
 * then finishes or cancels it and clears it. The dimming and the presenting view's tint change
 * alongside the slide.
 */
#include "MorvUI/VDEdgeSheetPresentation.h"

#include <algorithm>

#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"

using namespace ui;

// ---- Transitioning delegate ----------------------------------------------------------------------------------------

std::shared_ptr<PresentationController>
VDEdgeSheetTransitioningDelegate::presentationControllerForPresentedViewController(ViewController* presented,
                                                                                   ViewController* presenting,
                                                                                   ViewController*) {
    // A new presentation controller for each request, so recognizers, dimming view and drag state
    // start afresh with every sheet.
    return std::make_shared<VDEdgeSheetPresentationController>(presented->sharedController(), presenting);
}

AnimatedTransitioningRef VDEdgeSheetTransitioningDelegate::animationControllerForPresentedController(ViewController*,
                                                                                                     ViewController*,
                                                                                                     ViewController*) {
    return std::make_shared<VDEdgeSheetAnimatedTransitioning>(true);
}

AnimatedTransitioningRef VDEdgeSheetTransitioningDelegate::animationControllerForDismissedController(ViewController*) {
    return std::make_shared<VDEdgeSheetAnimatedTransitioning>(false);
}

InteractiveTransitioningRef
VDEdgeSheetTransitioningDelegate::interactionControllerForDismissal(ViewControllerAnimatedTransitioning*) {
    return interactiveTransition;
}

// ---- Presentation controller ---------------------------------------------------------------------------------------

std::shared_ptr<VDEdgeSheetTransitioningDelegate> VDEdgeSheetPresentationController::transitioningDelegate() const {
    // Null when the presented controller uses another kind of delegate; the pan handler then has
    // no interactive transition to drive.
    ViewController* presented = presentedViewController();
    return presented ? std::dynamic_pointer_cast<VDEdgeSheetTransitioningDelegate>(presented->transitioningDelegate())
                     : nullptr;
}

View* VDEdgeSheetPresentationController::presentingView() const {
    ViewController* presenting = presentingViewController();
    // Only a view that is already loaded is returned, so tinting the background does not force a
    // load.
    return presenting ? presenting->viewIfLoaded().get() : nullptr;
}

void VDEdgeSheetPresentationController::alongside(std::function<void()> block) {
    // Without a coordinator nothing animates, so the block sets its final values at once. The
    // presented controller must still exist here.
    TransitionCoordinator* coordinator = presentedViewController()->transitionCoordinator();
    if (!coordinator) {
        block();
        return;
    }
    coordinator->animateAlongsideTransition([block](TransitionContext&) { block(); }, nullptr);
}

Rect VDEdgeSheetPresentationController::frameOfPresentedViewInContainerView() const {
    const Rect bounds = containerView() ? containerView()->bounds() : Rect();
    const double h = presentedViewController()->preferredContentSize().height;
    // With a 375 × 667 container and a preferred height of 300 the sheet is (0, 367, 375, 300). A
    // preferred height of 700 puts its top at -33, above the container.
    return Rect(0, bounds.height() - h, bounds.width(), h);
}

void VDEdgeSheetPresentationController::presentationTransitionWillBegin() {
    PresentationController::presentationTransitionWillBegin();
    dimmingView_ = View::make(containerView()->bounds());
    // The colour carries the strength of the dimming, 60 % black, so the view's own alpha can run
    // over the full range from 0 to 1.
    dimmingView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.6));
    dimmingView_->setAlpha(0);
    // Index 0 keeps the dimming behind the sheet, which the animator adds on top later.
    containerView()->insertSubviewAtIndex(dimmingView_, 0);
    alongside([this] {
        if (View* view = presentingView()) {
            view->setTintAdjustmentMode(TintAdjustmentMode::Dimmed);
        }
        dimmingView_->setAlpha(1.0);
    });
}

void VDEdgeSheetPresentationController::presentationTransitionDidEnd(bool completed) {
    PresentationController::presentationTransitionDidEnd(completed);
    // A cancelled presentation leaves no sheet to close, so no recognizers are installed.
    if (!completed) {
        return;
    }
    // Needs this controller to be owned by a shared pointer, as the delegate's make_shared
    // provides.
    auto self = std::static_pointer_cast<VDEdgeSheetPresentationController>(shared_from_this());
    tapRecognizer_ = std::make_shared<TapGestureRecognizer>();
    tapRecognizer_->addTarget(self, [this](GestureRecognizer& r) { didTapWithRecognizer(r); });
    // The delegate link is what makes gestureRecognizerShouldBegin filter the taps. The recognizer
    // sits on the container, which also covers the sheet, so without the filter a tap on the
    // content would close it.
    tapRecognizer_->setDelegate(std::static_pointer_cast<GestureRecognizerDelegate>(self));
    containerView()->addGestureRecognizer(tapRecognizer_);

    panRecognizer_ = std::make_shared<PanGestureRecognizer>();
    panRecognizer_->addTarget(self, [this](GestureRecognizer& r) { didPanWithGestureRecognizer(r); });
    // Applies a setting made before the sheet was shown, when there was no recognizer yet.
    panRecognizer_->setEnabled(interactiveDismissalEnabled_);
    if (View* presented = presentedView()) {
        // Attached to the sheet itself, so a drag has to start on it and not on the dimmed area.
        presented->addGestureRecognizer(panRecognizer_);
    }
}

void VDEdgeSheetPresentationController::dismissalTransitionWillBegin() {
    PresentationController::dismissalTransitionWillBegin();
    alongside([this] {
        if (View* view = presentingView()) {
            view->setTintAdjustmentMode(TintAdjustmentMode::Automatic);
        }
        if (dimmingView_) {
            dimmingView_->setAlpha(0);
        }
    });
}

void VDEdgeSheetPresentationController::dismissalTransitionDidEnd(bool completed) {
    PresentationController::dismissalTransitionDidEnd(completed);
    if (completed) {
        if (tapRecognizer_ && containerView()) {
            containerView()->removeGestureRecognizer(tapRecognizer_.get());
        }
        if (panRecognizer_ && presentedView()) {
            presentedView()->removeGestureRecognizer(panRecognizer_.get());
        }
    } else if (View* view = presentingView()) {
        // The beginning of the dismissal switched the tint to automatic; after a cancelled one the
        // sheet is still up, so the background is dimmed again.
        view->setTintAdjustmentMode(TintAdjustmentMode::Dimmed);
    }
}

// Recomputes both frames on every layout pass, so the sheet stays at the bottom edge when the
// container changes size and picks up a new preferred height.
void VDEdgeSheetPresentationController::containerViewWillLayoutSubviews() {
    PresentationController::containerViewWillLayoutSubviews();
    if (View* presented = presentedView()) {
        presented->setFrame(frameOfPresentedViewInContainerView());
    }
    if (dimmingView_ && containerView()) {
        dimmingView_->setFrame(containerView()->bounds());
    }
}

void VDEdgeSheetPresentationController::willTransitionToTraitCollection(const TraitCollection& traits,
                                                                        TransitionCoordinator* coordinator) {
    PresentationController::willTransitionToTraitCollection(traits, coordinator);
    auto apply = [this] {
        if (View* presented = presentedView()) {
            presented->setFrame(frameOfPresentedViewInContainerView());
        }
    };
    if (coordinator) {
        // The lambda is captured by value because the coordinator may run it after this method has
        // returned.
        coordinator->animateAlongsideTransition([apply](TransitionContext&) { apply(); }, nullptr);
    } else {
        apply();
    }
}

void VDEdgeSheetPresentationController::setInteractiveDismissalEnabled(bool enabled) {
    if (enabled == interactiveDismissalEnabled_) {
        return;
    }
    // Stored even without a recognizer; presentationTransitionDidEnd reads the flag when it
    // creates one.
    interactiveDismissalEnabled_ = enabled;
    if (panRecognizer_) {
        panRecognizer_->setEnabled(enabled);
    }
}

bool VDEdgeSheetPresentationController::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    if (&recognizer != tapRecognizer_.get()) {
        return true;
    }
    View* presented = presentedView();
    if (!presented) {
        return true;
    }
    // The location is in the sheet's own coordinates, to match its bounds. A tap 20 points above
    // the sheet has y = -20, lies outside and may begin.
    return !presented->bounds().containsPoint(recognizer.locationInView(presented));
}

void VDEdgeSheetPresentationController::didTapWithRecognizer(GestureRecognizer&) {
    presentedViewController()->dismissViewControllerAnimated(true);
}

void VDEdgeSheetPresentationController::didPanWithGestureRecognizer(GestureRecognizer& recognizer) {
    auto* pan = dynamic_cast<PanGestureRecognizer*>(&recognizer);
    View* container = containerView();
    auto delegate = transitioningDelegate();
    if (!pan || !container) {
        return;
    }
    // Measured in the container, which stays still; the sheet moves with the drag, so its own
    // coordinates would shift under the finger.
    const Point location = pan->locationInView(container);
    switch (pan->state()) {
    case GestureRecognizerState::Began:
        interactionInProgress_ = true;
        initialLocation_ = location;
        // Must be stored before the dismissal is requested below, because the delegate returns it
        // from interactionControllerForDismissal; set later, the dismissal would run as a plain
        // animation.
        if (delegate) {
            delegate->interactiveTransition = std::make_shared<PercentDrivenInteractiveTransition>();
        }
        presentingViewController()->dismissViewControllerAnimated(true);
        break;
    case GestureRecognizerState::Changed: {
        const double height = presentedViewController()->preferredContentSize().height;
        // The share of the sheet's height dragged so far: 75 points down on a 300-point sheet is
        // 0.25. Upward drags clamp to 0, and a zero height gives 0 instead of a division by zero.
        double progress = height > 0 ? (location.y - initialLocation_.y) / height : 0;
        progress = std::clamp(progress, 0.0, 1.0);
        if (delegate && delegate->interactiveTransition) {
            delegate->interactiveTransition->updateInteractiveTransition(progress);
        }
        break;
    }
    case GestureRecognizerState::Ended:
    case GestureRecognizerState::Cancelled: {
        interactionInProgress_ = false;
        const double velocity = pan->velocityInView(container).y;
        const double distance = location.y - initialLocation_.y;
        // Direction decides before distance. Any downward speed closes the sheet and any upward
        // speed keeps it, however far it was dragged. Released at rest, 40 points closes it, while
        // exactly 34 does not. A cancelled gesture never closes it.
        const bool finish = pan->state() == GestureRecognizerState::Ended &&
                            (velocity > 0 || (velocity == 0 && distance > kDismissDistance));
        if (delegate && delegate->interactiveTransition) {
            // The local copy keeps the transition alive through the calls below, whatever happens
            // to the delegate's reference meanwhile.
            auto transition = delegate->interactiveTransition;
            transition->setCompletionCurve(2); // ease out
            if (finish) {
                transition->finishInteractiveTransition();
            } else {
                transition->cancelInteractiveTransition();
            }
            // Cleared so that the next dismissal, if it comes from a tap or from code, finds no
            // interaction controller.
            delegate->interactiveTransition.reset();
        }
        break;
    }
    default:
        break;
    }
}

// ---- Animator ------------------------------------------------------------------------------------------------------

void VDEdgeSheetAnimatedTransitioning::animateTransition(TransitionContext& context) {
    ViewController* from = context.viewControllerForKey(TransitionContextKey::From);
    ViewController* to = context.viewControllerForKey(TransitionContextKey::To);
    // The sheet is the arriving controller when presenting and the leaving one when dismissing;
    // only its view is moved.
    ViewController* moving = presenting ? to : from;
    View* container = context.containerView();
    ViewRef view = moving ? moving->viewIfLoaded() : nullptr;
    if (!view || !container) {
        // With nothing to move, the transition is still reported as complete, since the platform
        // waits for that call.
        context.completeTransition(!context.transitionWasCancelled());
        return;
    }
    const double containerHeight = container->bounds().height();
    Rect target;
    if (presenting) {
        const Rect start = context.initialFrameForViewController(from);
        // Starts just below the visible area, with its top at the container's height, so the slide
        // to the final frame runs upwards.
        view->setFrame(Rect(start.x(), containerHeight, start.width(), start.height()));
        container->addSubview(view);
        target = context.finalFrameForViewController(moving);
    } else {
        target = view->frame();
        // Only y changes, so the sheet leaves straight down with its size and x unchanged.
        target.origin.y = containerHeight;
    }
    // Copied to a local so that the completion block needs neither this animator nor its
    // presenting flag, which animationEnded clears.
    const bool dismissing = !presenting;
    // Holds the context until the completion block has reported the result.
    auto keep = context.shared_from_this();
    View::animateWithDuration(
        transitionDuration(&context), 0, kAnimationOptionBeginFromCurrentState,
        [view, target] { view->setFrame(target); },
        [keep, view, dismissing](bool) {
            // After a cancelled dismissal the view must stay in the container, because the sheet
            // remains on screen.
            if (dismissing && !keep->transitionWasCancelled()) {
                view->removeFromSuperview();
            }
            keep->completeTransition(!keep->transitionWasCancelled());
        });
}

// ---- Navigation-bar look -------------------------------------------------------------------------------------------

ImagePtr vd_edgeSheetNavigationBarBackgroundImage() {
    // A static local: the drawing block runs on the first call, and later calls share the same
    // image.
    static const ImagePtr image = Image::imageWithSize(Size(1, 1), true, 0, [](gfx::Context& context) {
        context.setFillColor(gfx::Color::colorWithRed(0.965, 0.961, 0.957, 1.0));
        context.fillRect(gfx::Rect(0, 0, 1, 1));
    });
    return image;
}

ImagePtr vd_edgeSheetNavigationBarShadowImage() {
    // The drawing block is empty and the image is not opaque, so its one pixel stays transparent.
    static const ImagePtr image = Image::imageWithSize(Size(1, 1), false, 0, [](gfx::Context&) {});
    return image;
}

// Does nothing outside a navigation controller. The bar belongs to the navigation controller, so
// the look applies to its other screens too, not just to the controller passed in.
void vd_setEdgeSheetNavigationBarStyle(ViewController& controller, const ImagePtr& backgroundImage,
                                       const ImagePtr& shadowImage) {
    NavigationController* navigation = controller.navigationController();
    if (!navigation) {
        return;
    }
    NavigationBar& bar = navigation->navigationBar();
    bar.setBackgroundImage(backgroundImage, BarPosition::Any, BarMetrics::Default);
    TextAttributes attributes;
    attributes.foregroundColor = gfx::Color::colorWithWhite(0, 1);
    bar.setTitleTextAttributes(attributes);
    bar.setShadowImage(shadowImage);
}
