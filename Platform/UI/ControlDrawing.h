// Internal to the interface layer: small cairo helpers that the standard controls draw themselves with (colour
// sources, rounded rectangles and capsules, centred text). Main queue only.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Graphics/Color.h"
#include "UI/Geometry.h"
#include "UI/TextLayout.h"

namespace ui::detail {

inline void setSource(cairo_t* cr, const gfx::Color& c, double alphaFactor = 1) {
    double r = 0, g = 0, b = 0, a = 0;
    c.getRed(&r, &g, &b, &a);
    cairo_set_source_rgba(cr, r, g, b, a * alphaFactor);
}

// A rectangle with corners of radius r (at most half the shorter side) as the current path.
inline void roundedRectPath(cairo_t* cr, const Rect& rect, double r) {
    r = std::max(0.0, std::min(r, std::min(rect.width(), rect.height()) / 2));
    cairo_new_path(cr);
    if (r <= 0) {
        cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), rect.height());
        return;
    }
    cairo_new_sub_path(cr);
    cairo_arc(cr, rect.maxX() - r, rect.minY() + r, r, -M_PI / 2, 0);
    cairo_arc(cr, rect.maxX() - r, rect.maxY() - r, r, 0, M_PI / 2);
    cairo_arc(cr, rect.minX() + r, rect.maxY() - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, rect.minX() + r, rect.minY() + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

inline void capsulePath(cairo_t* cr, const Rect& rect) {
    roundedRectPath(cr, rect, std::min(rect.width(), rect.height()) / 2);
}

// Draws a one-line text centred in a rectangle.
inline void drawCentredText(gfx::Context& context, const AttributedString& text, const Rect& rect) {
    if (text.length() == 0) {
        return;
    }
    TextLayout layout(text, 0, 1);
    const Size size = layout.size();
    layout.drawAtPoint(context, {rect.midX() - size.width / 2, rect.midY() - size.height / 2});
}

} // namespace ui::detail
