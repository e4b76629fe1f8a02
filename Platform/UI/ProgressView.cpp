/*
 * Draws the track over the whole bounds, then the filled part on top from the left edge. Colours
 * are looked up at drawing time: the view's own, then the shared appearance, then a default. The
 * view's setters ask for a redraw, but changing the appearance does not.
 */
#include "UI/ProgressView.h"

#include <algorithm>

#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"

namespace ui {

ProgressView::Appearance& ProgressView::appearance() {
    static Appearance shared;
    return shared;
}

ProgressView::ProgressView(const Rect& frame) : View(frame) {
    setOpaque(false);
}

ProgressView::ProgressView(ProgressViewStyle style) : View(Rect(0, 0, 0, kHeight)), style_(style) {
    setOpaque(false);
}

void ProgressView::setProgressViewStyle(ProgressViewStyle s) {
    style_ = s;
    setNeedsDisplay();
}

void ProgressView::setProgress(float p, bool) {
    // 1.4 is stored as 1 and -0.2 as 0, so the filled part never exceeds the bounds.
    progress_ = std::clamp(p, 0.0f, 1.0f);
    setNeedsDisplay();
}

gfx::Color ProgressView::progressTintColor() const {
    if (progressTint_) {
        return *progressTint_;
    }
    return appearance().progressTintColor.value_or(tintColor());
}

void ProgressView::setProgressTintColor(std::optional<gfx::Color> c) {
    progressTint_ = std::move(c);
    setNeedsDisplay();
}

gfx::Color ProgressView::trackTintColor() const {
    if (trackTint_) {
        return *trackTint_;
    }
    return appearance().trackTintColor.value_or(gfx::Color::colorWithRed(0.72, 0.72, 0.72, 0.5));
}

void ProgressView::setTrackTintColor(std::optional<gfx::Color> c) {
    trackTint_ = std::move(c);
    setNeedsDisplay();
}

Size ProgressView::sizeThatFits(Size size) const {
    // A width of 0 or less keeps the current one: {0, 50} on a bar 200 wide gives {200, 2}.
    return {size.width > 0 ? size.width : bounds().width(), kHeight};
}

void ProgressView::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    cairo_t* cr = context->cairo();
    const Rect b = bounds();
    // Half the height makes round ends: a radius of 1 for a bar 2 high.
    const double radius = style_ == ProgressViewStyle::Default ? b.height() / 2 : 0;
    detail::roundedRectPath(cr, b, radius);
    detail::setSource(cr, trackTintColor());
    cairo_fill(cr);
    // Progress 0.25 on a bar 200 wide fills 50.
    const Rect filled(b.x(), b.y(), b.width() * double(progress_), b.height());
    if (filled.width() > 0) {
        detail::roundedRectPath(cr, filled, radius);
        detail::setSource(cr, progressTintColor());
        cairo_fill(cr);
    }
}

} // namespace ui
