/*
 * Draws a shutter control from two shape layers, a ring and a button outline inside it. The
 * setters record state and ask for layout; layoutSubviews then turns that state into paths and
 * fill colours through layoutForBounds and ringColorForState. The stop form is derived from
 * usesStopButton_ and the stabilization state, and the setters of both go through updateStopForm
 * to keep it in step. For an animated change the path animation has to be on the button layer
 * before the layout pass sets the new path.
 */
#include "MXCameraShutterButton.h"

#include <algorithm>
#include <cmath>

#include "BundleAdditions.h"
#include "Localization.h"

namespace {

constexpr std::uint64_t kAccessibilityTraitButton = 1;

// A rectangle with corners of radius r, built the same way for every radius (lines, then a quarter arc, four
// times), so that the disc and the stop square glide into each other point by point.
gfx::Path roundedRectPath(const ui::Rect& rect, double r) {
    const double x0 = rect.minX(), y0 = rect.minY(), x1 = rect.maxX(), y1 = rect.maxY();
    gfx::Path path;
    // For the disc the radius is half the side, rounded down, so the straight lines shrink to a
    // point or less. They stay in the path all the same, which keeps its elements matched with the
    // square's.
    path.moveTo({x0 + r, y0});
    path.lineTo({x1 - r, y0});
    path.addArc({x1 - r, y0 + r}, r, -M_PI / 2, 0, true);
    path.lineTo({x1, y1 - r});
    path.addArc({x1 - r, y1 - r}, r, 0, M_PI / 2, true);
    path.lineTo({x0 + r, y1});
    path.addArc({x0 + r, y1 - r}, r, M_PI / 2, M_PI, true);
    path.lineTo({x0, y0 + r});
    path.addArc({x0 + r, y0 + r}, r, M_PI, 3 * M_PI / 2, true);
    path.close();
    return path;
}

} // namespace

std::optional<MXCameraShutterButton::Layout> MXCameraShutterButton::layoutForBounds(const ui::Rect& bounds,
                                                                                    bool stopForm) {
    const double W = bounds.width(), H = bounds.height();
    const double d = std::min(W, H);
    // The ring gets thinner as the button grows. With d = 100, t is 2 and r is 48; the disc is
    // inset by 5, giving a side of 90 and a corner radius of 45, while the stop square is inset by
    // 33, giving a side of 34 and a corner radius of 4.
    const double t = 200 / d;
    const double r = d / 2 - t;
    // At d = 20, t is 10 and r is 0, which still passes. A zero side makes t infinite and r
    // negative infinity, and the negated test also rejects a NaN.
    if (!(r >= 0)) {
        return std::nullopt;
    }
    Layout layout;
    layout.outerCircle = ui::Rect(bounds.x() + std::round((W - d) / 2), bounds.y() + std::round((H - d) / 2), d, d);
    layout.ringThickness = t;
    layout.innerRadius = r;
    // The inner circle runs the other way round, so that only the band between the two is filled.
    layout.ringPath = gfx::Path::ovalInRect(layout.outerCircle);
    layout.ringPath.addOvalInRect(ui::Rect(bounds.midX() - r, bounds.midY() - r, 2 * r, 2 * r), false);
    // The disc keeps at least one point of air inside the ring. The t + 1 term takes over below d
    // = 50: at d = 40 the ring is 5 thick and the inset is 6.
    const double inset = stopForm ? std::round(0.33 * d) : std::max(t + 1, 5.0);
    layout.buttonRect = layout.outerCircle.insetBy(inset, inset);
    const double halfSide = std::floor(layout.buttonRect.width() / 2);
    layout.buttonCornerRadius = stopForm ? std::min(halfSide, 4.0) : halfSide;
    layout.buttonPath = roundedRectPath(layout.buttonRect, layout.buttonCornerRadius);
    return layout;
}

gfx::Color MXCameraShutterButton::ringColorForState(unsigned state) {
    switch (state) {
    case 2:
        return gfx::Color::colorWithRed(0.945, 0.035, 0.094, 1);
    case 3:
        return gfx::Color::colorWithRed(0.988, 0.647, 0.145, 1);
    case 4:
        return gfx::Color::colorWithRed(0.169, 0.796, 0.125, 1);
    default:
        return gfx::Color::colorWithWhite(1, 1);
    }
}

MXCameraShutterButton::MXCameraShutterButton(const ui::Rect& frame) : ui::Control(frame) {
    setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    indicatorLayer_ = ui::ShapeLayer::layer();
    buttonLayer_ = ui::ShapeLayer::layer();
    // The ring goes in first, so the button layer is drawn above it.
    layer()->addSublayer(indicatorLayer_);
    layer()->addSublayer(buttonLayer_);
    setIsAccessibilityElement(true);
    setAccessibilityTraits(kAccessibilityTraitButton);
    // Without a translation the key itself becomes the label, so the label is not left empty.
    setAccessibilityLabel(
        ex_localizedStringFrom("camera_shoot_ax", ex_bundleNamed("MorvCameraResources.ios"), "translate", "en")
            .value_or("camera_shoot_ax"));
    usesStopButton_ = true;
}

void MXCameraShutterButton::setStabilizationState(unsigned state, bool animated) {
    if (state == stabilizationState_) {
        return;
    }
    stabilizationState_ = state;
    updateStopForm(animated);
    // updateStopForm asks for layout only when the form changes. Going from state 2 to 3 keeps the
    // form but changes the ring's colour, which is set in layoutSubviews.
    setNeedsLayout();
}

void MXCameraShutterButton::setUsesStopButton(bool uses, bool animated) {
    if (uses == usesStopButton_) {
        return;
    }
    usesStopButton_ = uses;
    updateStopForm(animated);
}

void MXCameraShutterButton::updateStopForm(bool animated) {
    setUsesShutterStopLayout(stopFormFor(usesStopButton_, stabilizationState_), animated);
}

// A form set directly here lasts until setStabilizationState or setUsesStopButton next sees a
// change and derives it again.
void MXCameraShutterButton::setUsesShutterStopLayout(bool uses, bool animated) {
    if (uses == usesShutterStopLayout_) {
        return;
    }
    usesShutterStopLayout_ = uses;
    if (animated) {
        // Stays installed: later changes of the shape glide too.
        auto morph = ui::BasicAnimation::animationWithKeyPath("path");
        morph->setTimingFunction(ui::TimingFunction::easeInEaseOut());
        morph->setDuration(0.34);
        // Only the action for "path" is installed here; the path itself changes later, in
        // layoutSubviews.
        buttonLayer_->setActions({{"path", morph}});
    }
    setNeedsLayout();
}

// This and the three overrides below ask for layout because the fill colour is chosen in
// layoutSubviews and nowhere else.
void MXCameraShutterButton::setHighlighted(bool highlighted) {
    ui::Control::setHighlighted(highlighted);
    setNeedsLayout();
}

void MXCameraShutterButton::setSelected(bool selected) {
    ui::Control::setSelected(selected);
    setNeedsLayout();
}

void MXCameraShutterButton::setEnabled(bool enabled) {
    ui::Control::setEnabled(enabled);
    setNeedsLayout();
}

void MXCameraShutterButton::tintColorDidChange() {
    ui::Control::tintColorDidChange();
    setNeedsLayout();
}

void MXCameraShutterButton::layoutSubviews() {
    ui::Control::layoutSubviews();
    const ui::Rect b = bounds();
    indicatorLayer_->setFrame(b);
    const auto layout = layoutForBounds(b, usesShutterStopLayout_);
    // Bounds too small for a layout leave the paths and colours from the last successful pass in
    // place.
    if (!layout) {
        return;
    }
    buttonLayer_->setFrame(b);
    indicatorLayer_->setPath(layout->ringPath);
    buttonLayer_->setPath(layout->buttonPath);
    indicatorLayer_->setFillColor(ringColorForState(stabilizationState_));
    // The order decides the colour: disabled wins over pressed, selected and stop form, and the
    // tint colour shows only when none of these applies.
    if (!isEnabled()) {
        buttonLayer_->setFillColor(gfx::Color::colorWithWhite(2.0 / 3.0, 1));
    } else if (isHighlighted() || isSelected() || usesShutterStopLayout_) {
        buttonLayer_->setFillColor(gfx::Color::colorWithWhite(0.5, 0.8));
    } else {
        buttonLayer_->setFillColor(tintColor());
    }
}

// The oval follows the whole bounds, not the ring's square: a 100 × 60 control gives a 104 × 64
// ellipse.
gfx::Path MXCameraShutterButton::accessibilityPath() const {
    return gfx::Path::ovalInRect(convertRectToView(layer()->bounds().insetBy(-2, -2), nullptr));
}
