// Screens of the interface kit for vindel-screens: each maker fills *window and returns what must stay alive until
// the screen is drawn.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace kitscreens {

// The help overlay over a small screen of targets, on topic `step` (1 to 3), or a single topic without a target.
std::shared_ptr<void> helpScreen(ui::WindowRef* window, int step, bool centred);
// The about screen: with the social rows (an "fb" handler, two accounts) or without; or its acknowledgements page.
std::shared_ptr<void> aboutScreen(ui::WindowRef* window, bool social, bool acknowledgements);
// The web page screen after a request for an address outside: opened in the browser.
std::shared_ptr<void> externalPageScreen(ui::WindowRef* window);
// The settings' more-apps section in a window `width` points wide.
std::shared_ptr<void> moreAppsScreen(ui::WindowRef* window, double width);

} // namespace kitscreens
