// WheelTarget: a view that the mouse wheel turns itself mixes this in (a picker's wheels), where the wheel would
// otherwise scroll the scroll view around it. The window host offers each turn to the views under the pointer, from
// the innermost outwards, before it scrolls. Main queue only.
#pragma once

#include "UI/Geometry.h"

namespace ui {

class WheelTarget {
public:
    virtual ~WheelTarget() = default;
    // The wheel turned by `notches` (positive towards the user, as a turn that scrolls the content up) with the
    // pointer at `location` in the view's bounds. True when the view took the turn; false passes it outwards.
    virtual bool turnWheel(Point location, double notches) = 0;
};

} // namespace ui
