// The program in its window: the launch sequence's window shown on the desktop through the window host, with the
// main loop running until the user closes it. Main queue only.
#pragma once

#include <optional>

#include <string>

#include "UI/Window.h"

class VDAppDelegate;

// The window scale the program uses: `requested` (the --scale launch argument), else the user default
// VDWindowScale when it holds a number from 1/8 to 4, else none (the host fits the window on its display).
std::optional<double> VDWindowScale(std::optional<double> requested);

// Shows a window on the desktop through the window host and runs the main loop until the user closes it; true
// then. False with the host's reason in `error` when no window could be opened.
bool VDShowWindowUntilClosed(const ui::WindowRef& window, std::optional<double> scale, std::string* error);

// Opens the delegate's window and runs the main loop until the window is closed; true then. False, having said
// why on standard error, when no window could be opened (the caller goes on without one).
bool VDRunWindowed(VDAppDelegate& delegate, std::optional<double> scale);
