// Screens of sharing a note for vindel-screens: a note in template editing on the paper style with the Action item
// tapped (the share sheet), and the two export screens over it (the PDF screen, its resolution list, the image
// screen). Each maker fills *window and returns what must stay alive until the screen is drawn.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace sharescreens {

enum class State {
    Sheet,          // the share sheet in its popover from the Action item
    PDF,            // the PDF screen with the registered defaults: A4, 300 DPI
    PDFResolutions, // its resolution list, 1200 DPI marked black and white
    Image,          // the image screen: JPEG, 300 DPI, with Save Image
};

std::shared_ptr<void> shareScreen(ui::WindowRef* window, State state);

} // namespace sharescreens
