/*
 * Places the welcome card and runs everything around it during a transition. cardFrame does the
 * arithmetic from a size and traits alone, and frameOfPresentedViewInContainerView feeds it the
 * container's values for both layout passes and trait changes. Presenting installs the tap
 * recogniser and the dimming view, and dismissing takes the recogniser away and fades the view out
 * again. A tap outside the card ends in a dismissal of the presented controller, which in turn
 * brings on the dismissal steps here.
 */
#include "VDWelcomePresentationController.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounded to the nearest whole point, halves away from zero, in single precision.
double roundPoint(double v) {
    return double(std::round(float(v)));
}

constexpr double kVideoRatio = 16.0 / 9.0;
// kFooterHeight is the strip below the white sheet where VDWelcomeViewController puts its skip
// button, so it has to agree with that class's own kFooterHeight.
constexpr double kTextsHeight = 128, kMinimumPageHeight = 400, kFooterHeight = 44, kMinimumTop = 40;

} // namespace

VDWelcomePresentationController::VDWelcomePresentationController(ui::ViewControllerRef presented,
                                                                 ui::ViewController* presenting)
    : ui::PresentationController(std::move(presented), presenting) {
    dimmingView_ = ui::View::make();
    dimmingView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.6));
    dimmingView_->setAlpha(0);
}

// A regular 1024 by 768 container gives w = 427 (768 / 1.8), a height of 240 + 128 = 368 raised to
// 400, plus 44 = 444, and the origin (299, 184).
ui::Rect VDWelcomePresentationController::cardFrame(ui::Size size, const ui::TraitCollection& traits) {
    const double W = size.width, H = size.height;
    double w = roundPoint(W * 0.5);
    if (traits.horizontalSizeClass == ui::UserInterfaceSizeClass::Compact) {
        w = W - 40;
    } else if (traits.horizontalSizeClass == ui::UserInterfaceSizeClass::Regular &&
               traits.verticalSizeClass == ui::UserInterfaceSizeClass::Regular) {
        w = roundPoint(std::min(W, H) / 1.8);
    }
    // The minimum decides the height for widths up to about 484, where the picture and texts
    // together first reach 400.
    double h = std::max(roundPoint(w / kVideoRatio) + kTextsHeight, kMinimumPageHeight) + kFooterHeight;
    if (h > H) {
        h = H - 8;
    }
    const double x = roundPoint((W - w) / 2);
    // Adding the footer back centres the white sheet alone, not the sheet with its footer: in the
    // 768 example 184 points stay free above it and 184 below its 400.
    const double y = std::max(roundPoint((H - h + kFooterHeight) / 2), kMinimumTop);
    // Every card cut down above ends here: for H = 375, h becomes 367 and y is raised from 26 to
    // 40, so h shrinks again to 335.
    if (y + h > H) {
        h = H - y;
    }
    return ui::Rect(x, y, w, h);
}

// Traits set by a running trait change win over those worked out from the container's size.
// Without a container the size is zero.
ui::TraitCollection VDWelcomePresentationController::containerTraits() const {
    if (incomingTraits_) {
        return *incomingTraits_;
    }
    return ui::TraitCollection::forSize(containerView() ? containerView()->bounds().size : ui::Size());
}

ui::Rect VDWelcomePresentationController::frameOfPresentedViewInContainerView() const {
    if (!containerView()) {
        return {};
    }
    return cardFrame(containerView()->bounds().size, containerTraits());
}

void VDWelcomePresentationController::presentationTransitionWillBegin() {
    // viewIfLoaded keeps this from loading the presenter's view just to dim its tint.
    if (ui::View* presenter = presentingViewController() ? presentingViewController()->viewIfLoaded().get() : nullptr) {
        presenter->setTintAdjustmentMode(ui::TintAdjustmentMode::Dimmed);
    }
    auto self = std::dynamic_pointer_cast<VDWelcomePresentationController>(shared_from_this());
    // The recogniser is a member, so a strong capture in its handler would keep this controller
    // alive in a cycle.
    std::weak_ptr<VDWelcomePresentationController> weak = self;
    tapRecognizer_ = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& recognizer) {
        if (auto strong = weak.lock()) {
            strong->didTapWithRecognizer(recognizer);
        }
    });
    tapRecognizer_->setDelegate(std::weak_ptr<ui::GestureRecognizerDelegate>(self));
    // A tap on the dimmed background closes the sheet without marking the welcome as seen.
    containerView()->addGestureRecognizer(tapRecognizer_);

    dimmingView_->setFrame(containerView()->bounds());
    dimmingView_->setAlpha(0);
    // Index 0 puts the dimming view beneath whatever else the container holds, so it can't cover
    // the card.
    containerView()->insertSubviewAtIndex(dimmingView_, 0);
    fadeDimmingViewTo(1);
}

void VDWelcomePresentationController::dismissalTransitionWillBegin() {
    if (ui::View* presenter = presentingViewController() ? presentingViewController()->viewIfLoaded().get() : nullptr) {
        presenter->setTintAdjustmentMode(ui::TintAdjustmentMode::Automatic);
    }
    if (tapRecognizer_ && containerView()) {
        // With the recogniser gone, a second tap during the fade can't ask for another dismissal.
        containerView()->removeGestureRecognizer(tapRecognizer_.get());
    }
    fadeDimmingViewTo(0);
}

void VDWelcomePresentationController::fadeDimmingViewTo(double alpha) {
    // The animation block holds its own reference to the view, so it doesn't depend on this
    // controller still being there when it runs.
    auto dim = dimmingView_;
    ui::TransitionCoordinator* coordinator =
        presentedViewController() ? presentedViewController()->transitionCoordinator() : nullptr;
    if (coordinator) {
        coordinator->animateAlongsideTransition([dim, alpha](ui::TransitionContext&) { dim->setAlpha(alpha); },
                                                nullptr);
    } else {
        dim->setAlpha(alpha);
    }
}

void VDWelcomePresentationController::containerViewWillLayoutSubviews() {
    if (ui::View* card = presentedView()) {
        card->setFrame(frameOfPresentedViewInContainerView());
    }
    if (containerView()) {
        dimmingView_->setFrame(containerView()->bounds());
    }
}

void VDWelcomePresentationController::willTransitionToTraitCollection(const ui::TraitCollection& traits,
                                                                      ui::TransitionCoordinator* coordinator) {
    // The card takes the frame of the new traits alongside the transition, at the container's new size.
    std::weak_ptr<VDWelcomePresentationController> weak =
        std::dynamic_pointer_cast<VDWelcomePresentationController>(shared_from_this());
    auto apply = [weak, traits] {
        auto self = weak.lock();
        ui::View* card = self ? self->presentedView() : nullptr;
        if (!card || !self->containerView()) {
            return;
        }
        // Set only for the one frame computation below and cleared straight after, so later layout
        // passes go back to traits taken from the container's size.
        self->incomingTraits_ = traits;
        card->setFrame(self->frameOfPresentedViewInContainerView());
        self->incomingTraits_.reset();
    };
    if (coordinator) {
        coordinator->animateAlongsideTransition([apply](ui::TransitionContext&) { apply(); }, nullptr);
    } else {
        apply();
    }
}

void VDWelcomePresentationController::didTapWithRecognizer(ui::GestureRecognizer&) {
    if (ui::ViewController* presented = presentedViewController()) {
        presented->dismissViewControllerAnimated(true);
    }
}

bool VDWelcomePresentationController::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    if (&recognizer != tapRecognizer_.get()) {
        return true;
    }
    ui::View* card = presentedView();
    if (!card) {
        return true;
    }
    // The location is in the card's own coordinates, hence bounds and not frame. The footer lies
    // inside the card, so a tap beside the skip button doesn't dismiss the sheet.
    return !card->bounds().containsPoint(recognizer.locationInView(card));
}
