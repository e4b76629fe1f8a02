// The options sheet's own presentation on phones: the sheet drops from the top of the screen over the camera screen,
// whose controls take their dimmed tint, springs into place 40 points from the top, and a tap anywhere outside it
// closes it. The transitioning delegate hands the platform the presentation controller (the dimmed tint, the close
// button behind the sheet, the sheet's frame) and the animators (in over 0.34 s with a spring, out over 0.28 s).
// The presenter keeps the transitioning delegate alive, since controllers hold theirs weakly. Main queue only.
#pragma once

#include <memory>

#include "UI/Button.h"
#include "UI/Presentation.h"

class MXCameraSettingsTransitioningDelegate : public ui::ViewControllerTransitioningDelegate {
public:
    std::shared_ptr<ui::PresentationController>
    presentationControllerForPresentedViewController(ui::ViewController* presented, ui::ViewController* presenting,
                                                     ui::ViewController* source) override;
    ui::AnimatedTransitioningRef animationControllerForPresentedController(ui::ViewController* presented,
                                                                           ui::ViewController* presenting,
                                                                           ui::ViewController* source) override;
    ui::AnimatedTransitioningRef animationControllerForDismissedController(ui::ViewController* dismissed) override;
};

class MXCameraSettingsPresentationController : public ui::PresentationController {
public:
    static constexpr double kTop = 40;
    static constexpr double kWidthShare = 0.8;

    using ui::PresentationController::PresentationController;

    // The transparent button over the whole container behind the sheet: a tap on it closes the sheet.
    const std::shared_ptr<ui::Button>& dismissButton() const { return dismissButton_; }

    void presentationTransitionWillBegin() override;
    void dismissalTransitionWillBegin() override;
    void containerViewWillLayoutSubviews() override;
    // In a container of W × H: 0.8 × min(W, H) wide, centred, 40 points from the top, as high as the sheet wants.
    ui::Rect frameOfPresentedViewInContainerView() const override;
    // Asks the sheet to close, animated.
    void dismissAction();

private:
    ui::View* presentingView() const;
    std::shared_ptr<ui::Button> dismissButton_;
};

class MXCameraSettingsAnimatedTransitioning : public ui::ViewControllerAnimatedTransitioning {
public:
    static constexpr double kPresentDuration = 0.34;
    static constexpr double kDismissDuration = 0.28;
    static constexpr double kSpringDamping = 0.7;

    explicit MXCameraSettingsAnimatedTransitioning(bool presenting) : presenting_(presenting) {}
    // True for the animation that brings the sheet in, false for the one that takes it away.
    bool presenting() const { return presenting_; }

    double transitionDuration(ui::TransitionContext*) override {
        return presenting_ ? kPresentDuration : kDismissDuration;
    }
    void animateTransition(ui::TransitionContext& context) override;

private:
    bool presenting_;
};
