// VDWelcomePresentationController: shows the welcome sheet as a card over a dimmed screen. It computes the card's
// frame from the container's size and size classes, dims everything under the card (black at 0.6, faded in and out
// with the transition) and dismisses the sheet on a tap on the dimmed background, which does not count as skipping
// the welcome. Made by VDWelcomeTransitioningDelegate per presentation. Main queue only.
#pragma once

#include <memory>
#include <optional>

#include "UI/GestureRecognizer.h"
#include "UI/Presentation.h"

class VDWelcomePresentationController : public ui::PresentationController, public ui::GestureRecognizerDelegate {
public:
    VDWelcomePresentationController(ui::ViewControllerRef presented, ui::ViewController* presenting);

    // The card in a container of `size` with `traits`: its width follows the horizontal size class (the shorter
    // side on a tablet, so that both orientations agree), its height fits a 16:9 picture and the page texts plus
    // a 44-point footer, and it never reaches past the container's bottom edge nor above 40 points from its top.
    static ui::Rect cardFrame(ui::Size size, const ui::TraitCollection& traits);

    const ui::ViewRef& dimmingView() const { return dimmingView_; }
    const std::shared_ptr<ui::TapGestureRecognizer>& tapRecognizer() const { return tapRecognizer_; }
    // Answers true: the card's container covers the whole window.
    bool shouldPresentInFullscreen() const { return true; }

    ui::Rect frameOfPresentedViewInContainerView() const override;
    void presentationTransitionWillBegin() override;
    void dismissalTransitionWillBegin() override;
    void containerViewWillLayoutSubviews() override;
    void willTransitionToTraitCollection(const ui::TraitCollection& traits,
                                         ui::TransitionCoordinator* coordinator) override;

    // The tap on the dimmed background: dismisses the sheet, animated.
    void didTapWithRecognizer(ui::GestureRecognizer& recognizer);
    // The tap recogniser begins only outside the card; any other begins.
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;

private:
    ui::TraitCollection containerTraits() const;
    // Alongside the transition when there is one, else at once.
    void fadeDimmingViewTo(double alpha);

    ui::ViewRef dimmingView_;
    std::shared_ptr<ui::TapGestureRecognizer> tapRecognizer_;
    // The traits a transition is moving to, until the container has them.
    std::optional<ui::TraitCollection> incomingTraits_;
};
