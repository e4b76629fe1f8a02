#include "VDAnimatableCornerRadiusView.h"

#include <algorithm>

void VDAnimatableCornerRadiusView::setCornerRadius(double radius) {
    if (radius == cornerRadius_) {
        return;
    }
    cornerRadius_ = radius;
    updateCornerRadius();
}

void VDAnimatableCornerRadiusView::layoutSubviews() {
    ui::View::layoutSubviews();
    updateCornerRadius();
}

void VDAnimatableCornerRadiusView::updateCornerRadius() {
    const ui::Rect b = bounds();
    const double radius = cornerRadius_ == kCapsuleCornerRadius ? std::min(b.width(), b.height()) / 2 : cornerRadius_;
    layer()->setCornerRadius(radius);
}

ui::ActionRef VDAnimatableCornerRadiusView::actionForLayer(ui::Layer& layer, const std::string& key) {
    ui::ActionRef action = ui::View::actionForLayer(layer, key);
    if (key != "cornerRadius") {
        return action;
    }
    // Inside an animation block the bounds action carries the animation about to run: the radius follows it with
    // the same timing, from the radius on screen to the new one.
    ui::ActionRef boundsAction = ui::View::actionForLayer(layer, "bounds");
    auto pending = std::dynamic_pointer_cast<ui::PendingAnimationAction>(boundsAction);
    if (!pending || !pending->pendingAnimation()) {
        return action;
    }
    const auto& boundsAnimation = pending->pendingAnimation();
    auto animation = ui::BasicAnimation::animationWithKeyPath("cornerRadius");
    animation->setDelegate(boundsAnimation->delegate());
    animation->setDuration(boundsAnimation->duration());
    animation->setFillMode(boundsAnimation->fillMode());
    animation->setTimingFunction(boundsAnimation->timingFunction());
    return animation;
}
