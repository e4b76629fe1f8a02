// Screens of the camera library's own screen for vindel-screens, on a phone (375 x 667) with the sample photograph
// played as the camera: the picture viewer opened from the thumbnail on two imported pictures. The maker fills
// *window and returns what must stay alive until the screen is drawn.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace camerascreens {

// The picture viewer over the sample screen, on the newest of two pictures.
std::shared_ptr<void> cameraViewerScreen(ui::WindowRef* window);

} // namespace camerascreens
