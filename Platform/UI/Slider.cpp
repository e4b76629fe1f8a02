/*
 * Maps a value to a thumb position and a finger's travel back to a value. trackRectForBounds and
 * thumbRectForBounds hold the geometry, worked out afresh from the bounds for both touches and
 * drawing, so the thumb is grabbed where it is drawn. Drags and changes of the bounds both go
 * through setValue, which clamps. A drag records its start in the begin call, and the later calls
 * of that drag depend on it.
 */
#include "UI/Slider.h"

#include <algorithm>
#include <cmath>

#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"

namespace ui {

using detail::capsulePath;
using detail::setSource;

Slider::Slider(const Rect& frame) : Control(frame) {}

void Slider::setValue(float value, bool) {
    value = std::clamp(value, minimum_, maximum_);
    // Compared after clamping, so pushing further against an end of the range neither sets the
    // property again nor redraws.
    if (value != this->value()) {
        value_.set(value);
        setNeedsDisplay();
    }
}

void Slider::setMinimumValue(float v) {
    minimum_ = v;
    // The maximum must move before setValue runs, because std::clamp is undefined when the lower
    // bound exceeds the upper. From a range of 0 to 1, a minimum of 5 makes the maximum and the
    // value 5 as well.
    maximum_ = std::max(maximum_, v);
    setValue(value());
    // Needed even when the value stays the same, since the thumb's position depends on the range
    // too.
    setNeedsDisplay();
}

void Slider::setMaximumValue(float v) {
    maximum_ = v;
    minimum_ = std::min(minimum_, v);
    setValue(value());
    setNeedsDisplay();
}

void Slider::setMinimumTrackTintColor(std::optional<gfx::Color> c) {
    minimumTrackTint_ = std::move(c);
    setNeedsDisplay();
}

gfx::Color Slider::maximumTrackTintColor() const {
    return maximumTrackTint_.value_or(gfx::Color::colorWithRed(0.71, 0.71, 0.71, 1));
}

void Slider::setMaximumTrackTintColor(std::optional<gfx::Color> c) {
    maximumTrackTint_ = std::move(c);
    setNeedsDisplay();
}

gfx::Color Slider::thumbTintColor() const {
    return thumbTint_.value_or(gfx::Color::colorWithWhite(1, 1));
}

void Slider::setThumbTintColor(std::optional<gfx::Color> c) {
    thumbTint_ = std::move(c);
    setNeedsDisplay();
}

ImagePtr Slider::lookup(const std::map<std::uint32_t, ImagePtr>& table, std::uint32_t state) {
    // The match is on the whole state value: a combination of bits finds only an image stored for
    // that same combination, then falls back to the normal one.
    if (auto it = table.find(state); it != table.end()) {
        return it->second;
    }
    if (auto it = table.find(kControlStateNormal); it != table.end()) {
        return it->second;
    }
    return nullptr;
}

ImagePtr Slider::thumbImageForState(std::uint32_t state) const {
    return lookup(thumbImages_, state);
}

void Slider::setThumbImage(ImagePtr image, std::uint32_t state) {
    thumbImages_[state] = std::move(image);
    setNeedsDisplay();
}

ImagePtr Slider::minimumTrackImageForState(std::uint32_t state) const {
    return lookup(minimumTrackImages_, state);
}

void Slider::setMinimumTrackImage(ImagePtr image, std::uint32_t state) {
    minimumTrackImages_[state] = std::move(image);
    setNeedsDisplay();
}

ImagePtr Slider::maximumTrackImageForState(std::uint32_t state) const {
    return lookup(maximumTrackImages_, state);
}

void Slider::setMaximumTrackImage(ImagePtr image, std::uint32_t state) {
    maximumTrackImages_[state] = std::move(image);
    setNeedsDisplay();
}

void Slider::setMinimumValueImage(ImagePtr image) {
    minimumValueImage_ = std::move(image);
    setNeedsDisplay();
}

void Slider::setMaximumValueImage(ImagePtr image) {
    maximumValueImage_ = std::move(image);
    setNeedsDisplay();
}

Rect Slider::minimumValueImageRectForBounds(const Rect& b) const {
    if (!minimumValueImage_) {
        return Rect(b.minX(), b.midY(), 0, 0);
    }
    const Size size = minimumValueImage_->size();
    return Rect(b.minX(), std::round(b.midY() - size.height / 2), size.width, size.height);
}

Rect Slider::maximumValueImageRectForBounds(const Rect& b) const {
    if (!maximumValueImage_) {
        return Rect(b.maxX(), b.midY(), 0, 0);
    }
    const Size size = maximumValueImage_->size();
    return Rect(b.maxX() - size.width, std::round(b.midY() - size.height / 2), size.width, size.height);
}

Size Slider::thumbSize() const {
    if (auto image = currentThumbImage()) {
        return image->size();
    }
    return {kThumbSize, kThumbSize};
}

Rect Slider::trackRectForBounds(const Rect& b) const {
    double left = b.minX(), right = b.maxX();
    if (minimumValueImage_) {
        left = minimumValueImageRectForBounds(b).maxX() + kValueImageSpacing;
    }
    if (maximumValueImage_) {
        right = maximumValueImageRectForBounds(b).minX() - kValueImageSpacing;
    }
    // In bounds 200 wide, a minimum image 20 wide puts the track at 28 with a width of 172. Images
    // too wide for the bounds give a width of 0, not a negative one.
    return Rect(left, std::round(b.midY() - kTrackHeight / 2), std::max(0.0, right - left), kTrackHeight);
}

Rect Slider::thumbRectForBounds(const Rect& b, const Rect& track, float value) const {
    const Size t = thumbSize();
    // An empty range puts the thumb at the left end instead of dividing by zero. On a track 118
    // wide with a 28-point thumb, a span of 0.5 gives an offset of 0.5 * 90 = 45.
    const double span = maximum_ > minimum_ ? double(value - minimum_) / double(maximum_ - minimum_) : 0;
    // The thumb's centre runs from half a thumb inside one end of the track to half a thumb inside the other.
    const double x = track.minX() + span * std::max(0.0, track.width() - t.width);
    return Rect(std::round(x), std::round(b.midY() - t.height / 2), t.width, t.height);
}

Size Slider::sizeThatFits(Size size) const {
    // The proposed height is ignored; 118 stands in when no width is proposed.
    return {size.width > 0 ? size.width : 118, kHeight};
}

bool Slider::beginTrackingWithTouch(Touch& touch, Event*) {
    const Rect b = bounds();
    // The negative inset grows the target by 10 points on each side, so a 28-point thumb can be
    // grabbed within 48 by 48.
    const Rect thumb = thumbRectForBounds(b, trackRectForBounds(b), value()).insetBy(-10, -10);
    const Point p = touch.locationInView(this);
    if (!thumb.containsPoint(p)) {
        return false;
    }
    dragStartValue_ = value();
    dragStartX_ = p.x;
    changedInDrag_ = false;
    return true;
}

bool Slider::continueTrackingWithTouch(Touch& touch, Event*) {
    const Rect track = trackRectForBounds(bounds());
    // At least 1, as it divides below and the thumb may fill the track.
    const double usable = std::max(1.0, track.width() - thumbSize().width);
    const double moved = touch.locationInView(this).x - dragStartX_;
    const float before = value();
    // Reckoned from the start of the drag, not the last move, so clamping and rounding do not add
    // up. With 90 usable points and a range of 0 to 1, moving 45 adds 0.5. A finger that
    // overshoots an end must come back before the thumb moves again.
    setValue(float(double(dragStartValue_) + moved / usable * double(maximum_ - minimum_)));
    if (value() != before) {
        changedInDrag_ = true;
        if (continuous_) {
            sendActionsForControlEvents(kControlEventValueChanged);
        }
    }
    return true;
}

void Slider::endTrackingWithTouch(Touch*, Event*) {
    // The touch is not read, so a null one is fine here.
    if (!continuous_ && changedInDrag_) {
        sendActionsForControlEvents(kControlEventValueChanged);
    }
    changedInDrag_ = false;
}

void Slider::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    cairo_t* cr = context->cairo();
    const Rect b = bounds();
    const Rect track = trackRectForBounds(b);
    const Rect thumb = thumbRectForBounds(b, track, value());
    // The two parts meet under the thumb's centre, and the thumb is drawn last to cover the joint.
    const Rect left(track.minX(), track.minY(), std::max(0.0, thumb.midX() - track.minX()), track.height());
    const Rect right(thumb.midX(), track.minY(), std::max(0.0, track.maxX() - thumb.midX()), track.height());
    const double alpha = isEnabled() ? 1 : 0.5;
    if (minimumValueImage_) {
        minimumValueImage_->drawInRect(*context, minimumValueImageRectForBounds(b), tintColor());
    }
    if (maximumValueImage_) {
        maximumValueImage_->drawInRect(*context, maximumValueImageRectForBounds(b), tintColor());
    }
    if (auto image = minimumTrackImageForState(state())) {
        image->drawInRect(*context, left);
    } else {
        capsulePath(cr, left);
        setSource(cr, minimumTrackTintColor(), alpha);
        cairo_fill(cr);
    }
    if (auto image = maximumTrackImageForState(state())) {
        image->drawInRect(*context, right);
    } else {
        capsulePath(cr, right);
        setSource(cr, maximumTrackTintColor(), alpha);
        cairo_fill(cr);
    }
    if (auto image = currentThumbImage()) {
        image->drawInRect(*context, thumb, tintColor());
        return;
    }
    cairo_new_path(cr);
    // A 28-point thumb gets a radius of 13.5, which leaves room for the outline inside its
    // rectangle. The fill preserves the path so that the stroke can reuse it.
    cairo_arc(cr, thumb.midX(), thumb.midY(), thumb.width() / 2 - 0.5, 0, 2 * M_PI);
    setSource(cr, thumbTintColor());
    cairo_fill_preserve(cr);
    setSource(cr, gfx::Color::colorWithWhite(0, 0.2));
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
}

} // namespace ui
