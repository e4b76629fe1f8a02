/*
 * Builds new objects for each transition of the sheet, so no state carries over from one showing
 * to the next.
 */
#include "VDWelcomeTransitioningDelegate.h"

#include "VDWelcomeAnimatedTransitioning.h"
#include "VDWelcomePresentationController.h"

std::shared_ptr<ui::PresentationController>
VDWelcomeTransitioningDelegate::presentationControllerForPresentedViewController(ui::ViewController* presented,
                                                                                 ui::ViewController* presenting,
                                                                                 ui::ViewController*) {
    // The raw pointer is turned into a shared reference for the presentation controller, so
    // presented must not be null.
    return std::make_shared<VDWelcomePresentationController>(presented->sharedController(), presenting);
}

ui::AnimatedTransitioningRef
VDWelcomeTransitioningDelegate::animationControllerForPresentedController(ui::ViewController*, ui::ViewController*,
                                                                          ui::ViewController*) {
    // The flag gives the direction: true for presenting, false for the dismissal below.
    return std::make_shared<VDWelcomeAnimatedTransitioning>(true);
}

ui::AnimatedTransitioningRef
VDWelcomeTransitioningDelegate::animationControllerForDismissedController(ui::ViewController*) {
    return std::make_shared<VDWelcomeAnimatedTransitioning>(false);
}
