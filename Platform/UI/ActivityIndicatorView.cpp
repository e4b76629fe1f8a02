#include "UI/ActivityIndicatorView.h"

#include <cmath>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"

namespace ui {

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorViewStyle style) : View(Rect()), style_(style) {
    const Size size = sizeThatFits({});
    setFrame(Rect(0, 0, size.width, size.height));
    setHidden(true);
    setOpaque(false);
}

ActivityIndicatorView::ActivityIndicatorView(const Rect& frame)
    : View(frame), style_(ActivityIndicatorViewStyle::White) {
    setHidden(true);
    setOpaque(false);
}

void ActivityIndicatorView::setActivityIndicatorViewStyle(ActivityIndicatorViewStyle style) {
    style_ = style;
    setNeedsDisplay();
}

gfx::Color ActivityIndicatorView::color() const {
    if (color_) {
        return *color_;
    }
    return style_ == ActivityIndicatorViewStyle::Gray ? gfx::Color::colorWithWhite(0.5, 1)
                                                      : gfx::Color::colorWithWhite(1, 1);
}

void ActivityIndicatorView::setColor(std::optional<gfx::Color> c) {
    color_ = std::move(c);
    setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool h) {
    hidesWhenStopped_ = h;
    if (!animating_) {
        setHidden(h);
    }
}

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
    setNeedsDisplay();
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) {
        setHidden(true);
    }
    setNeedsDisplay();
}

Size ActivityIndicatorView::sizeThatFits(Size) const {
    return style_ == ActivityIndicatorViewStyle::WhiteLarge ? Size{37, 37} : Size{20, 20};
}

void ActivityIndicatorView::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    cairo_t* cr = context->cairo();
    const Rect b = bounds();
    const double radius = std::min(b.width(), b.height()) / 2;
    // The leading spoke steps round twelve times a second; those behind it fade.
    const double now = fnd::Clock::shared().now();
    const int lead = animating_ ? int(std::floor(now * 12)) % 12 : 0;
    auto weak = weak_from_this();
    if (animating_ && !stepScheduled_ && !weak.expired()) {
        // The spokes move on without any other change: the next step asks for display itself. (A view not held by
        // a shared pointer, as a test may draw one, has no later frames to ask for.)
        stepScheduled_ = true;
        fnd::DispatchQueue::main()->after((std::floor(now * 12) + 1) / 12 - now, [weak] {
            auto strong = weak.lock();
            if (auto* view = dynamic_cast<ActivityIndicatorView*>(strong.get())) {
                view->stepScheduled_ = false;
                if (view->animating_) {
                    view->setNeedsDisplay();
                }
            }
        });
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, std::max(1.5, radius * 0.2));
    for (int i = 0; i < 12; ++i) {
        const double angle = -M_PI / 2 + i * M_PI / 6;
        const int behind = ((lead - i) % 12 + 12) % 12;
        cairo_new_path(cr);
        cairo_move_to(cr, b.midX() + std::cos(angle) * radius * 0.5, b.midY() + std::sin(angle) * radius * 0.5);
        cairo_line_to(cr, b.midX() + std::cos(angle) * radius * 0.9, b.midY() + std::sin(angle) * radius * 0.9);
        detail::setSource(cr, color(), 1.0 - behind * 0.07);
        cairo_stroke(cr);
    }
}

} // namespace ui
