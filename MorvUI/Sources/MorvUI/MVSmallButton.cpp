/*
 * Derives a button's colours from its state and lets small buttons take touches beyond their drawn
 * edge. The base class adjusts hit testing and natural size; the flat button adds colours and a
 * corner radius on top. Its state setters, on a change, update the base button first and then call
 * updateStyleAnimated, which reads that state back and recomputes every colour in one pass. The
 * corner radius takes another path: its setter only requests layout, and layoutSubviews applies it
 * to the current bounds.
 */
#include "MorvUI/MVSmallButton.h"

#include <algorithm>
#include <cmath>

#include "Colors.h"
#include "UI/Layer.h"

namespace {

// Relies on alpha being the last component: white at alpha 0 becomes solid white. A colour without
// components or a colour space cannot be rebuilt and comes back unchanged.
gfx::Color opaque(const gfx::Color& color) {
    std::vector<double> components = color.components();
    if (components.empty() || !color.colorSpace()) {
        return color;
    }
    components.back() = 1;
    return gfx::Color::withComponents(color.colorSpace(), components);
}

} // namespace

// ---- MVSmallButton ----------------------------------------------------------------------------------------------

MVSmallButton::MVSmallButton(const ui::Rect& frame) : ui::Button(frame, ui::ButtonType::Custom) {
    MVSmallButton_commonInit();
}

void MVSmallButton::MVSmallButton_commonInit() {
    extendsTouchArea_ = true;
    minBoundsSizeForHitTest_ = ui::Size{44, 44};
}

bool MVSmallButton::pointInside(ui::Point point, ui::Event* event) const {
    if (!extendsTouchArea_) {
        return ui::Button::pointInside(point, event);
    }
    const ui::Rect b = bounds();
    // Half of the shortfall goes to each side, and a side already long enough adds nothing: a 20 x
    // 60 button with the 44 x 44 minimum gets dx = 12 and dy = 0, so it answers over 44 x 60.
    const double dx = std::max(minBoundsSizeForHitTest_.width - b.width(), 0.0) / 2;
    const double dy = std::max(minBoundsSizeForHitTest_.height - b.height(), 0.0) / 2;
    return b.insetBy(-dx, -dy).containsPoint(point);
}

void MVSmallButton::setTitleEdgeInsets(const ui::EdgeInsets& insets) {
    if (insets == titleEdgeInsets()) {
        return;
    }
    ui::Button::setTitleEdgeInsets(insets);
    // The natural size depends on the insets; whoever sizes the button asks for it again at layout.
    setNeedsLayout();
}

ui::Size MVSmallButton::intrinsicContentSize() const {
    ui::Size size = ui::Button::intrinsicContentSize();
    const ui::EdgeInsets& t = titleEdgeInsets();
    // The no-metric value is a marker, not a length; adding insets to it would make it pass for a
    // real size.
    if (size.width != kNoIntrinsicMetric) {
        size.width += t.left + t.right;
    }
    if (size.height != kNoIntrinsicMetric) {
        size.height += t.top + t.bottom;
    }
    return size;
}

// ---- MVFlatButton -----------------------------------------------------------------------------------------------

MVFlatButton::MVFlatButton(const ui::Rect& frame) : MVSmallButton(frame) {
    MVFlatButton_commonInit();
}

// The colours must be set before the restyle at the end, which reads them. The wider touch area
// that the base constructor turned on goes off here, so pointInside defers to the plain button.
void MVFlatButton::MVFlatButton_commonInit() {
    disabledColor_ = gfx::Color::colorWithWhite(2.0 / 3.0, 1);
    invertedTintColor_ = gfx::Color::colorWithWhite(1, 1);
    setExtendsTouchArea(false);
    setAdjustsImageWhenDisabled(false);
    setAdjustsImageWhenHighlighted(false);
    updateStyleAnimated(false);
}

void MVFlatButton::setInvertedTintColor(const gfx::Color& color) {
    if (color == invertedTintColor_) {
        return;
    }
    invertedTintColor_ = color;
    updateStyleAnimated(false);
}

void MVFlatButton::setDisabledColor(const gfx::Color& color) {
    if (color == disabledColor_) {
        return;
    }
    disabledColor_ = color;
    updateStyleAnimated(false);
}

void MVFlatButton::setCornerRadius(double radius) {
    if (radius == cornerRadius_) {
        return;
    }
    cornerRadius_ = radius;
    setNeedsLayout();
}

void MVFlatButton::setHighlightedStyle(unsigned style) {
    if (style == highlightedStyle_) {
        return;
    }
    highlightedStyle_ = style;
    updateStyleAnimated(false);
}

void MVFlatButton::setEnabled(bool enabled) {
    if (enabled == isEnabled()) {
        return;
    }
    ui::Button::setEnabled(enabled);
    updateStyleAnimated(false);
}

void MVFlatButton::setSelected(bool selected) {
    setSelectedAnimated(selected, true);
}

void MVFlatButton::setHighlighted(bool highlighted) {
    // Pressing shows at once; letting go fades.
    setHighlightedAnimated(highlighted, !highlighted);
}

void MVFlatButton::setSelectedAnimated(bool selected, bool animated) {
    if (selected == isSelected()) {
        return;
    }
    // The qualified call matters: the overridden setSelected leads back here, and with the state
    // still unchanged the two would call each other without end.
    ui::Button::setSelected(selected);
    updateStyleAnimated(animated);
}

void MVFlatButton::setHighlightedAnimated(bool highlighted, bool animated) {
    if (highlighted == isHighlighted()) {
        return;
    }
    ui::Button::setHighlighted(highlighted);
    updateStyleAnimated(animated);
}

void MVFlatButton::tintColorDidChange() {
    ui::Button::tintColorDidChange();
    updateStyleAnimated(false);
}

void MVFlatButton::setAttributedTitle(std::optional<ui::AttributedString> title, std::uint32_t state) {
    ui::Button::setAttributedTitle(std::move(title), state);
    updateStyleAnimated(false);
}

void MVFlatButton::layoutSubviews() {
    ui::Button::layoutSubviews();
    const ui::Rect b = bounds();
    // For a 120 x 40 button DBL_MAX gives a radius of 20, a pill shape.
    layer()->setCornerRadius(cornerRadius_ == DBL_MAX ? std::min(b.width(), b.height()) / 2 : cornerRadius_);
}

gfx::Path MVFlatButton::accessibilityPath() const {
    const ui::Rect r = convertRectToView(layer()->bounds().insetBy(-2, -2), nullptr);
    // An ellipse of four cubic arcs.
    const double k = 0.5522847498307936;
    // Each control point lies k radii from its arc's end, along the tangent there: about 27.6
    // points for rx = 50.
    const double cx = r.x() + r.width() / 2, cy = r.y() + r.height() / 2, rx = r.width() / 2, ry = r.height() / 2;
    gfx::Path path;
    path.moveTo({cx + rx, cy});
    path.curveTo({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
    path.curveTo({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
    path.curveTo({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
    path.curveTo({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
    path.close();
    return path;
}

void MVFlatButton::updateStyleAnimated(bool) {
    const bool selected = isSelected(), highlighted = isHighlighted(), enabled = isEnabled();
    const gfx::Color tint = tintColor();
    const gfx::Color accent = selected && selectedColor_ ? *selectedColor_ : tint;
    const gfx::Color& inverted = invertedTintColor_;
    // Which of the two colours the fill is, followed by choice rather than by comparing components: the accent
    // and the inverted colour may well be equal colours.
    bool fillIsAccent = selected && selectedStyle_ == MVFlatButtonStateStyleInvert;
    // Flips the choice instead of setting it, so a selected button with both styles set to invert
    // goes back to the inverted colour as its fill while pressed.
    if (highlighted && highlightedStyle_ == MVFlatButtonStateStyleInvert) {
        fillIsAccent = !fillIsAccent;
    }
    gfx::Color fill = fillIsAccent ? accent : inverted;
    gfx::Color border = enabled ? accent : disabledColor_;
    // While enabled, the image takes whichever of the two colours the fill did not.
    const gfx::Color imageTint = enabled ? (fillIsAccent ? inverted : accent) : disabledColor_;
    if ((highlighted && highlightedStyle_ == MVFlatButtonStateStyleDarken) ||
        (selected && selectedStyle_ == MVFlatButtonStateStyleDarken)) {
        fill = ex_colorByDarkenBy(fill, 0.1);
        // A press alone darkens only the fill; the border follows just when the button is
        // selected.
        if (selected) {
            border = ex_colorByDarkenBy(border, 0.1);
        }
    }
    setBackgroundColor(fill);
    layer()->setBorderColor(border);
    imageView()->setTintColor(imageTint);

    // A fully transparent inverted colour can serve as a see-through fill but would make the title
    // vanish, so the title uses its solid form.
    const gfx::Color highlightedTitle = inverted.alpha() == 0 ? opaque(inverted) : inverted;
    adjustTitleColor(tint, ui::kControlStateNormal);
    adjustTitleColor(disabledColor_, ui::kControlStateDisabled);
    adjustTitleColor(highlightedTitle, ui::kControlStateHighlighted);
    adjustTitleColor(highlightedTitle, ui::kControlStateHighlighted | ui::kControlStateSelected);
    adjustTitleColor(selectedColor_ ? *selectedColor_ : tint, ui::kControlStateSelected);
}

void MVFlatButton::adjustTitleColor(std::optional<gfx::Color> color, std::uint32_t state) {
    setTitleColor(color, state);
    if (!color) {
        return;
    }
    // A state without an attributed title of its own gets a recoloured copy of the normal one. The
    // text is carried over, and the colour is the only attribute set here.
    auto title = attributedTitleForState(state);
    if (!title) {
        title = attributedTitleForState(ui::kControlStateNormal);
    }
    if (!title) {
        return;
    }
    ui::TextAttributes attributes;
    attributes.foregroundColor = *color;
    // The button's own setter would restyle again.
    ui::Button::setAttributedTitle(ui::AttributedString(title->string(), attributes), state);
}
