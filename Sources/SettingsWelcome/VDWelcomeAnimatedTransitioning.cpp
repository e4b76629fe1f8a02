/*
 * Slides a card view between its place and the strip just under its container, and tells the
 * transition context when the movement is over. One flag, fixed at construction, picks both the
 * duration and the branch taken.
 */
#include "VDWelcomeAnimatedTransitioning.h"

double VDWelcomeAnimatedTransitioning::transitionDuration(ui::TransitionContext*) {
    return presenting_ ? kPresentingDuration : kDismissingDuration;
}

void VDWelcomeAnimatedTransitioning::animateTransition(ui::TransitionContext& context) {
    // The completion blocks hold this reference, so the context lives until the animation has
    // reported its end.
    auto transition = context.shared_from_this();
    ui::View* container = context.containerView();
    const double bottom = container->bounds().height();
    if (presenting_) {
        ui::ViewController* to = context.viewControllerForKey(ui::TransitionContextKey::To);
        ui::ViewRef card = to->view();
        container->addSubview(card);
        const ui::Rect final = context.finalFrameForViewController(to);
        // In a container 800 high, a card meant for y 100 starts at y 800 and travels 700 points.
        card->setFrame(ui::Rect(final.x(), bottom, final.width(), final.height()));
        ui::View::animateWithDuration(
            transitionDuration(&context), 0, kDampingRatio, 0, 0, [card, final] { card->setFrame(final); },
            [transition](bool) { transition->completeTransition(true); });
        return;
    }
    ui::ViewController* from = context.viewControllerForKey(ui::TransitionContextKey::From);
    ui::ViewRef card = from->view();
    const ui::Rect start = card->frame();
    ui::View::animateWithDuration(
        transitionDuration(&context), 0, ui::kAnimationOptionCurveEaseIn,
        [card, start, bottom] { card->setFrame(ui::Rect(start.x(), bottom, start.width(), start.height())); },
        [transition, card](bool) {
            // The card leaves the container before the transition is reported complete.
            card->removeFromSuperview();
            transition->completeTransition(true);
        });
}
