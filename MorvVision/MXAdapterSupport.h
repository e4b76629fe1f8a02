// Helpers shared by the adapter's source files: raising with the text of a failed condition, rounding and
// containment of rectangles. Internal to the vision library; any thread.
#pragma once

#include <cmath>
#include <cstddef>

#include "Foundation/Error.h"
#include "Graphics/Geometry.h"

// Throws fnd::Exception named `name` with `text` as reason when `condition` holds.
#define MX_RAISE_IF(name, condition, text)                                                                             \
    do {                                                                                                               \
        if (condition) {                                                                                               \
            throw ::fnd::Exception(name, text);                                                                        \
        }                                                                                                              \
    } while (0)
#define MX_RAISE_ARG_IF(condition, text) MX_RAISE_IF(::fnd::kInvalidArgumentException, condition, text)

namespace mxdetail {

// Whether `inner` lies inside `outer` (a null or empty-but-placed rectangle counts when its edges do).
inline bool rectContainsRect(const gfx::Rect& outer, const gfx::Rect& inner) {
    if (inner.isNull() || outer.isNull()) {
        return false;
    }
    return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() && inner.maxX() <= outer.maxX() &&
           inner.maxY() <= outer.maxY();
}

// Each edge to the nearest integer (halves away from zero); size is the difference of the rounded edges.
inline gfx::Rect roundedRect(const gfx::Rect& r) {
    double x0 = std::round(r.minX()), y0 = std::round(r.minY());
    return gfx::Rect(x0, y0, std::round(r.maxX()) - x0, std::round(r.maxY()) - y0);
}

} // namespace mxdetail
