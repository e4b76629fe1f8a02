// What a keyboard notification means for a screen that makes room for the keyboard: the animation to move with
// and how much of a view the keyboard covers. Main queue only.
#pragma once

#include <cstdint>

#include "Foundation/NotificationCenter.h"
#include "UI/View.h"

struct VDKeyboardChange {
    double duration = 0;
    // The keyboard's animation curve (the animation option is this shifted left by 16 bits).
    std::uint32_t curve = 0;
    // The height of the part of the view that the keyboard covers once it has moved; 0 when it hides.
    double overlap = 0;
};

// Reads a keyboard will-show (`showing`) or will-hide notification for `view`, which must be in a window.
VDKeyboardChange vd_keyboardChange(const fnd::Notification& notification, const ui::View& view, bool showing);
