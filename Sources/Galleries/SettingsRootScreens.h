// The settings root for vindel-screens, in the settings' form sheet over a plain root: as a new user sees it (no
// social service listed: the review row alone under "spread the word"), and with the three social services listed
// in "VDSocialServices", scrolled to its end.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace settingsrootscreens {

std::shared_ptr<void> settingsRootScreen(ui::WindowRef* window, bool socialServices);

} // namespace settingsrootscreens
