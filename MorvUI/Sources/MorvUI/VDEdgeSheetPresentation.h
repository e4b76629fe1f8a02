// Edge sheets: a modal screen that slides up from the bottom edge, as high as the presented controller's preferred
// content height and as wide as the window, over a dimmed background. A tap on the dimmed area closes it; when
// enabled, a downward drag closes it interactively. The transitioning delegate hands the platform the
// presentation controller (dimming, geometry, gestures) and the animator (the 0.2 s slide); the caller keeps the
// delegate alive, since controllers hold theirs weakly. Also the flat navigation-bar look of a sheet's content.
// Main queue only.
#pragma once

#include <memory>

#include "UI/GestureRecognizer.h"
#include "UI/Image.h"
#include "UI/Presentation.h"

class VDEdgeSheetTransitioningDelegate : public ui::ViewControllerTransitioningDelegate {
public:
    // Set by the presentation controller while a drag drives the dismissal; null otherwise.
    std::shared_ptr<ui::PercentDrivenInteractiveTransition> interactiveTransition;

    std::shared_ptr<ui::PresentationController>
    presentationControllerForPresentedViewController(ui::ViewController* presented, ui::ViewController* presenting,
                                                     ui::ViewController* source) override;
    ui::AnimatedTransitioningRef animationControllerForPresentedController(ui::ViewController* presented,
                                                                           ui::ViewController* presenting,
                                                                           ui::ViewController* source) override;
    ui::AnimatedTransitioningRef animationControllerForDismissedController(ui::ViewController* dismissed) override;
    // The drag's transition while one is under way, so that a dismissal by tap or by code is not interactive.
    ui::InteractiveTransitioningRef
    interactionControllerForDismissal(ui::ViewControllerAnimatedTransitioning*) override;
};

class VDEdgeSheetPresentationController : public ui::PresentationController, public ui::GestureRecognizerDelegate {
public:
    // A drag released at rest closes the sheet only past this distance.
    static constexpr double kDismissDistance = 34.0;

    using ui::PresentationController::PresentationController;

    bool interactiveDismissalEnabled() const { return interactiveDismissalEnabled_; }
    // Enables or disables the drag, also on a sheet already shown.
    void setInteractiveDismissalEnabled(bool enabled);
    const std::shared_ptr<ui::TapGestureRecognizer>& tapRecognizer() const { return tapRecognizer_; }
    const std::shared_ptr<ui::PanGestureRecognizer>& panRecognizer() const { return panRecognizer_; }
    const ui::ViewRef& dimmingView() const { return dimmingView_; }
    bool interactionInProgress() const { return interactionInProgress_; }
    ui::Point initialLocation() const { return initialLocation_; }
    // The presented controller's transitioning delegate when it is an edge-sheet delegate.
    std::shared_ptr<VDEdgeSheetTransitioningDelegate> transitioningDelegate() const;

    void presentationTransitionWillBegin() override;
    void presentationTransitionDidEnd(bool completed) override;
    void dismissalTransitionWillBegin() override;
    void dismissalTransitionDidEnd(bool completed) override;
    void containerViewWillLayoutSubviews() override;
    void willTransitionToTraitCollection(const ui::TraitCollection& traits,
                                         ui::TransitionCoordinator* coordinator) override;
    // (0, H − h, W, h) in a container of W × H, h the preferred content height; not clamped.
    ui::Rect frameOfPresentedViewInContainerView() const override;

    void didTapWithRecognizer(ui::GestureRecognizer& recognizer);
    void didPanWithGestureRecognizer(ui::GestureRecognizer& recognizer);
    // The tap begins only outside the sheet; every other recognizer may begin.
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;

private:
    // Runs `block` alongside the presented controller's transition, or at once without one.
    void alongside(std::function<void()> block);
    ui::View* presentingView() const;

    bool interactiveDismissalEnabled_ = false;
    std::shared_ptr<ui::TapGestureRecognizer> tapRecognizer_;
    std::shared_ptr<ui::PanGestureRecognizer> panRecognizer_;
    ui::ViewRef dimmingView_;
    bool interactionInProgress_ = false;
    ui::Point initialLocation_;
};

class VDEdgeSheetAnimatedTransitioning : public ui::ViewControllerAnimatedTransitioning {
public:
    static constexpr double kDuration = 0.2;

    explicit VDEdgeSheetAnimatedTransitioning(bool presenting) : presenting(presenting) {}
    // True while it animates the sheet in, false when it animates it out (and after its transition).
    bool presenting;

    double transitionDuration(ui::TransitionContext*) override { return kDuration; }
    void animateTransition(ui::TransitionContext& context) override;
    void animationEnded(bool) override { presenting = false; }
};

// The flat bar of a sheet's content: an opaque 1 × 1 background of (0.965, 0.961, 0.957), a transparent shadow and
// black titles, on the navigation bar of the controller's navigation controller. Each image is made once.
ui::ImagePtr vd_edgeSheetNavigationBarBackgroundImage();
ui::ImagePtr vd_edgeSheetNavigationBarShadowImage();
void vd_setEdgeSheetNavigationBarStyle(ui::ViewController& controller,
                                       const ui::ImagePtr& backgroundImage = vd_edgeSheetNavigationBarBackgroundImage(),
                                       const ui::ImagePtr& shadowImage = vd_edgeSheetNavigationBarShadowImage());
