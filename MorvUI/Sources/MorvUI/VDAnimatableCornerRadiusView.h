// VDAnimatableCornerRadiusView: a container view whose rounded corners follow its size. Its corner radius is a
// number of points, or kCapsuleCornerRadius for half the shorter side (a capsule or circle); when its bounds
// change inside a view animation the radius animates with the same duration, curve and fill mode, so the shape
// morphs instead of jumping. Main queue only.
#pragma once

#include <limits>

#include "UI/View.h"

class VDAnimatableCornerRadiusView : public ui::View {
public:
    // The radius value that means half the shorter side of the bounds.
    static constexpr double kCapsuleCornerRadius = std::numeric_limits<double>::max();

    explicit VDAnimatableCornerRadiusView(const ui::Rect& frame = ui::Rect()) : ui::View(frame) {}

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    // Applies the radius (or the capsule's) to the layer.
    virtual void updateCornerRadius();

    void layoutSubviews() override;
    ui::ActionRef actionForLayer(ui::Layer& layer, const std::string& key) override;

private:
    double cornerRadius_ = 0;
};
