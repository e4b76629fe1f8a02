// Screens of the welcome sheet for vindel-screens: the card over a dimmed window on each of its pages, as a phone
// shows it, on a tablet lying on its side, and the tutorial video playing inline 2 s in. Each maker fills *window and
// returns what must stay alive until the screen is drawn.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace welcomescreens {

enum class State {
    Page1,          // the introduction, Skip under the card (768 x 1024)
    Page2,          // the note stores
    Page3,          // the tutorial video page, Skip faded out
    Page1Phone,     // the introduction at 375 x 667
    Page1Landscape, // the introduction at 1024 x 768
    Video,          // the tutorial playing inline, 2 s in
};

std::shared_ptr<void> welcomeScreen(ui::WindowRef* window, State state);

} // namespace welcomescreens
