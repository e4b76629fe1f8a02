#include "UI/Switch.h"

#include <cmath>

#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"

namespace ui {

using detail::capsulePath;
using detail::setSource;

Switch::Switch(const Rect& frame) : Control(Rect(frame.x(), frame.y(), kWidth, kHeight)) {}

void Switch::setFrame(const Rect& frame) {
    Control::setFrame(Rect(frame.x(), frame.y(), kWidth, kHeight));
}

Size Switch::sizeThatFits(Size) const {
    return {kWidth, kHeight};
}

void Switch::setOn(bool on, bool) {
    if (on != isOn()) {
        on_.set(on);
        setNeedsDisplay();
    }
}

gfx::Color Switch::onTintColor() const {
    return onTint_.value_or(gfx::Color::colorWithRed(0.30, 0.85, 0.39, 1));
}

void Switch::setOnTintColor(std::optional<gfx::Color> c) {
    onTint_ = std::move(c);
    setNeedsDisplay();
}

gfx::Color Switch::thumbTintColor() const {
    return thumbTint_.value_or(gfx::Color::colorWithWhite(1, 1));
}

void Switch::setThumbTintColor(std::optional<gfx::Color> c) {
    thumbTint_ = std::move(c);
    setNeedsDisplay();
}

bool Switch::beginTrackingWithTouch(Touch& touch, Event*) {
    startX_ = touch.locationInView(this).x;
    dragged_ = false;
    return true;
}

bool Switch::continueTrackingWithTouch(Touch& touch, Event*) {
    if (std::fabs(touch.locationInView(this).x - startX_) > 8) {
        dragged_ = true;
    }
    return true;
}

void Switch::endTrackingWithTouch(Touch* touch, Event*) {
    if (!touch || !isTouchInside()) {
        return;
    }
    // A drag decides by where the finger was let go; a tap flips.
    const bool on = dragged_ ? touch->locationInView(this).x >= bounds().midX() : !isOn();
    if (on != isOn()) {
        setOn(on);
        sendActionsForControlEvents(kControlEventValueChanged);
    }
}

void Switch::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    cairo_t* cr = context->cairo();
    const Rect track = bounds().insetBy(0.5, 0.5);
    capsulePath(cr, track);
    if (isOn()) {
        setSource(cr, onTintColor());
        cairo_fill(cr);
    } else {
        setSource(cr, gfx::Color::colorWithWhite(1, 1));
        cairo_fill_preserve(cr);
        setSource(cr, gfx::Color::colorWithWhite(0.9, 1));
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);
    }
    const double d = bounds().height() - 4;
    const double x = isOn() ? bounds().maxX() - 2 - d : bounds().minX() + 2;
    cairo_new_path(cr);
    cairo_arc(cr, x + d / 2, bounds().midY(), d / 2, 0, 2 * M_PI);
    setSource(cr, isEnabled() ? thumbTintColor() : gfx::Color::colorWithWhite(0.95, 1));
    cairo_fill_preserve(cr);
    setSource(cr, gfx::Color::colorWithWhite(0, 0.15));
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
}

} // namespace ui
