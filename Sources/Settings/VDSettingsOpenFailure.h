// The alert shown when the desktop could not open an address or start a program for a settings row (`xdg-open`
// or `xdg-email` missing, failing or silent): one alert naming the address or program and the launcher's reason.
// Main queue only.
#pragma once

#include <string>

#include "Foundation/Error.h"

namespace ui {
class ViewController;
}

// The alert's message: "global_openurl_failed_msg" with the address (or program) and the error's description.
std::string vd_openFailureMessage(const std::string& addressOrProgram, const fnd::Error& error);
// Presents the alert from `presenter` (animated), with one OK button.
void vd_presentOpenFailureAlert(ui::ViewController& presenter, const std::string& addressOrProgram,
                                const fnd::Error& error);
