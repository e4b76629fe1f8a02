// Internal to the interface layer: the popover's look, shared by the popover presentation and the older action
// sheet shown as a popover on a tablet. The background view draws a rounded body, an arrow from one of its sides to
// an anchor and a soft shadow, behind the popover's content. Main queue only.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdint>

#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"
#include "UI/Presentation.h"

namespace ui::detail {

// The tip of a popover's arrow on the side `arrow` names (up: the body's top edge): kArrowHeight off the body,
// across from the anchor's middle or as near it as the body's rounded corners allow.
inline Point popoverArrowTip(const Rect& body, std::uint32_t arrow, const Rect& anchor) {
    using P = PopoverPresentationController;
    const double inset = P::kCornerRadius + P::kArrowBase / 2;
    auto along = [&](double value, double lo, double hi) {
        return lo + inset <= hi - inset ? std::clamp(value, lo + inset, hi - inset) : (lo + hi) / 2;
    };
    switch (arrow) {
    case kPopoverArrowDirectionUp:
        return {along(anchor.midX(), body.minX(), body.maxX()), body.minY() - P::kArrowHeight};
    case kPopoverArrowDirectionDown:
        return {along(anchor.midX(), body.minX(), body.maxX()), body.maxY() + P::kArrowHeight};
    case kPopoverArrowDirectionLeft:
        return {body.minX() - P::kArrowHeight, along(anchor.midY(), body.minY(), body.maxY())};
    default:
        return {body.maxX() + P::kArrowHeight, along(anchor.midY(), body.minY(), body.maxY())};
    }
}

// The popover's body, arrow and shadow, drawn behind the presented view. `body` is the presented view's frame and
// `tip` the arrow's tip, both in this view's bounds; `arrow` the side the arrow stands on.
class PopoverBackgroundView : public View {
public:
    static constexpr double kShadowRadius = 16, kShadowOpacity = 0.12;
    PopoverBackgroundView() : View(Rect()) {
        setOpaque(false);
        setUserInteractionEnabled(false);
    }
    void configure(const Rect& bodyInContainer, std::uint32_t arrow, Point tipInContainer, const gfx::Color& color) {
        const double margin = PopoverPresentationController::kArrowHeight + kShadowRadius + 4;
        const Rect frame = bodyInContainer.insetBy(-margin, -margin);
        setFrame(frame);
        body_ = bodyInContainer.offsetBy(-frame.x(), -frame.y());
        tip_ = {tipInContainer.x - frame.x(), tipInContainer.y - frame.y()};
        arrow_ = arrow;
        color_ = color;
        setNeedsDisplay();
    }
    void drawRect(const Rect&) override {
        gfx::Context* context = gfx::currentContext();
        if (!context) {
            return;
        }
        cairo_t* cr = context->cairo();
        // A soft shadow: the outline grown step by step (a stroke as wide as twice the growth), each step adding
        // a little darkness, so that it fades outwards.
        constexpr int kSteps = 12;
        cairo_save(cr);
        cairo_translate(cr, 0, 1);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        for (int i = kSteps; i >= 1; --i) {
            outline(cr);
            cairo_set_line_width(cr, 2 * kShadowRadius * i / kSteps);
            cairo_set_source_rgba(cr, 0, 0, 0, kShadowOpacity / kSteps);
            cairo_stroke_preserve(cr);
            cairo_fill(cr);
        }
        cairo_restore(cr);
        outline(cr);
        detail::setSource(cr, color_);
        cairo_fill(cr);
    }

private:
    // The body's rounded rectangle and the arrow's triangle, as one path filled by the non-zero rule.
    void outline(cairo_t* cr) const {
        detail::roundedRectPath(cr, body_, PopoverPresentationController::kCornerRadius);
        const double half = PopoverPresentationController::kArrowBase / 2;
        // The base reaches a point into the body, so that no seam shows between the two.
        switch (arrow_) {
        case kPopoverArrowDirectionUp:
            cairo_move_to(cr, tip_.x - half, body_.minY() + 1);
            cairo_line_to(cr, tip_.x, tip_.y);
            cairo_line_to(cr, tip_.x + half, body_.minY() + 1);
            break;
        case kPopoverArrowDirectionDown:
            cairo_move_to(cr, tip_.x - half, body_.maxY() - 1);
            cairo_line_to(cr, tip_.x, tip_.y);
            cairo_line_to(cr, tip_.x + half, body_.maxY() - 1);
            break;
        case kPopoverArrowDirectionLeft:
            cairo_move_to(cr, body_.minX() + 1, tip_.y - half);
            cairo_line_to(cr, tip_.x, tip_.y);
            cairo_line_to(cr, body_.minX() + 1, tip_.y + half);
            break;
        case kPopoverArrowDirectionRight:
            cairo_move_to(cr, body_.maxX() - 1, tip_.y - half);
            cairo_line_to(cr, tip_.x, tip_.y);
            cairo_line_to(cr, body_.maxX() - 1, tip_.y + half);
            break;
        default:
            return;
        }
        cairo_close_path(cr);
    }

    Rect body_;
    Point tip_;
    std::uint32_t arrow_ = kPopoverArrowDirectionUnknown;
    gfx::Color color_ = gfx::Color::colorWithWhite(1, 1);
};

} // namespace ui::detail
