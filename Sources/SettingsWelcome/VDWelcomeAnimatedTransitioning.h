// VDWelcomeAnimatedTransitioning: moves the welcome card in and out. Presenting, the card rises from below the
// container's bottom edge to its place with a spring (0.6 s, damping ratio 0.7); dismissing, it falls back below
// that edge with an ease-in curve (0.33 s) and leaves the container. Main queue only.
#pragma once

#include "UI/Presentation.h"

class VDWelcomeAnimatedTransitioning : public ui::ViewControllerAnimatedTransitioning {
public:
    static constexpr double kPresentingDuration = 0.6, kDismissingDuration = 0.33, kDampingRatio = 0.7;

    explicit VDWelcomeAnimatedTransitioning(bool presenting) : presenting_(presenting) {}
    bool presenting() const { return presenting_; }

    double transitionDuration(ui::TransitionContext* context) override;
    void animateTransition(ui::TransitionContext& context) override;

private:
    bool presenting_;
};
