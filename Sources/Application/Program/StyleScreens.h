// Screens of the note screen's template editing for vindel-screens: a note of the list fixture opened over the notes
// list, in template editing on the paper style, once with the style's settings open and once in the pixel view with
// its toast. Each maker fills *window and returns what must stay alive until the screen is drawn.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace stylescreens {

enum class State {
    Settings,  // the paper style picked, its settings panel open, Reset in the bar
    PixelView, // the pixel view after a magic tap: the toast "Pixel Mode Enabled"
};

std::shared_ptr<void> noteStyleScreen(ui::WindowRef* window, State state);

} // namespace stylescreens
