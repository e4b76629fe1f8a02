// Screens of the image preparation screen for vindel-screens, on the sample photograph at the tablet's size: the
// loading indicator, the detected page as the crop frame, the crop menu, a corner held with the loupe, an edge
// snapped to the page's line, the picture turned a quarter, and the HUD while Done computes the page. Each maker
// fills *window and returns what must stay alive until the screen is drawn.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace preparationscreens {

enum class State {
    Loading,     // the picture not yet loaded: indicator, Done and the tools disabled
    Detected,    // the page found and taken as the crop frame, the cleaned preview over the photo
    CropMenu,    // the crop menu risen from its item: whole picture, frame detection
    CornerLoupe, // a corner held: the loupe magnifies it above the finger, the photo shows unprocessed
    EdgeSnapped, // the top edge dragged from the picture's border onto the page's line
    Turned,      // the picture turned a quarter to the right
    HUD,         // Done: the page is being computed behind the HUD
};

std::shared_ptr<void> preparationScreen(ui::WindowRef* window, State state);

} // namespace preparationscreens
