#include "VDWindowedRun.h"

#include <iostream>
#include <string>

#include "Foundation/UserDefaults.h"
#include "UI/SDL/WindowHost.h"
#include "VDAppDelegate.h"
#include "VDErrorWriter.h"

std::optional<double> VDWindowScale(std::optional<double> requested) {
    if (requested) {
        return requested;
    }
    const fnd::Value value = fnd::UserDefaults::standard().objectForKey("VDWindowScale");
    if (value.isNull()) {
        return std::nullopt;
    }
    const double scale = value.doubleValue();
    if (scale >= 0.125 && scale <= 4) {
        return scale;
    }
    VDWriteError("the user default VDWindowScale must be a number from 0.125 to 4; the window is fitted on its display "
                 "instead");
    return std::nullopt;
}

bool VDShowWindowUntilClosed(const ui::WindowRef& window, std::optional<double> scale, std::string* error) {
    ui::WindowHostOptions options;
    options.displayScale = scale;
    ui::WindowHost host(window, options);
    if (!host.open(error)) {
        return false;
    }
    host.runUntilClosed();
    return true;
}

bool VDRunWindowed(VDAppDelegate& delegate, std::optional<double> scale) {
    const ui::WindowRef& window = delegate.window();
    if (!window) {
        return false;
    }
    std::string error;
    if (!VDShowWindowUntilClosed(window, VDWindowScale(scale), &error)) {
        VDWriteError(error + "; going on without a window");
        return false;
    }
    return true;
}
