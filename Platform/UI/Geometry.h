// Interface geometry: the points, sizes, rectangles and affine transforms of the drawing layer, plus the edge
// insets and 3-D transforms (from the drawing layer) that views and layers are measured with. Plain values; any thread.
#pragma once

#include <cmath>

#include "Graphics/Geometry.h"

namespace ui {

using gfx::AffineTransform;
using gfx::Point;
using gfx::Rect;
using gfx::Size;
using gfx::Transform3D;

// Distances inward from each edge of a rectangle.
struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

// Horizontal and vertical components, as motion effects receive the viewer's offset (each about -1 to 1).
struct Offset {
    double horizontal = 0, vertical = 0;
    bool operator==(const Offset&) const = default;
};

// The rectangle shrunk by the insets (grown by negative ones).
inline Rect insetRect(const Rect& rect, const EdgeInsets& insets) {
    return Rect(rect.x() + insets.left, rect.y() + insets.top, rect.width() - insets.left - insets.right,
                rect.height() - insets.top - insets.bottom);
}

// True when the rectangles agree to within `tolerance` in every coordinate (animation and conversion results).
inline bool rectsNearlyEqual(const Rect& a, const Rect& b, double tolerance = 1e-9) {
    return std::fabs(a.x() - b.x()) <= tolerance && std::fabs(a.y() - b.y()) <= tolerance &&
           std::fabs(a.width() - b.width()) <= tolerance && std::fabs(a.height() - b.height()) <= tolerance;
}

} // namespace ui
