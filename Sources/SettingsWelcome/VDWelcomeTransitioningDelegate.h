// VDWelcomeTransitioningDelegate: the custom presentation of the welcome sheet, a card over a dimmed screen: a
// VDWelcomePresentationController and an animator each way per presentation. Stateless; the presenter keeps it
// (controllers hold their transitioning delegate weakly). Main queue only.
#pragma once

#include "UI/Presentation.h"

class VDWelcomeTransitioningDelegate : public ui::ViewControllerTransitioningDelegate {
public:
    std::shared_ptr<ui::PresentationController>
    presentationControllerForPresentedViewController(ui::ViewController* presented, ui::ViewController* presenting,
                                                     ui::ViewController* source) override;
    ui::AnimatedTransitioningRef animationControllerForPresentedController(ui::ViewController* presented,
                                                                           ui::ViewController* presenting,
                                                                           ui::ViewController* source) override;
    ui::AnimatedTransitioningRef animationControllerForDismissedController(ui::ViewController* dismissed) override;
};
