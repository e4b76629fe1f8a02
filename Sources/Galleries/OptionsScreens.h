// The general and display settings for vindel-screens, each in the settings' form sheet over a plain root, as the
// settings root pushes it: the general options with the photo switch on and a medium tool offset, the display
// options with the neutral background checked and the store ribbon with icon and title.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace optionsscreens {

enum class OptionsScreen { General, Display };

std::shared_ptr<void> optionsScreen(ui::WindowRef* window, OptionsScreen which);

} // namespace optionsscreens
