// LayoutVariables: the solver variables of a layout item (its rectangle in the coordinates of the tree being
// solved) and the rectangle last solved for it. Internal to the constraint layout; main queue only.
#pragma once

#include "UI/CassowarySolver.h"
#include "UI/Geometry.h"

namespace ui::detail {

struct LayoutItemVariables {
    cassowary::Variable x{"x"}, y{"y"}, width{"width"}, height{"height"};
    // For guides: the frame in the owning view's coordinates.
    Rect solvedFrame;
};

} // namespace ui::detail
