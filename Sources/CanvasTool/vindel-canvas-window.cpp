/*
 * Hosts the given window on the desktop and blocks until it is closed or fails to open.
 */
#include <cstdio>

#include "UI/SDL/WindowHost.h"
#include "UI/Window.h"
#include "vindel-canvas-tools.h"

int vindelCanvasRunWindow(const std::shared_ptr<ui::Window>& window, ui::Responder* keys, const std::string& title) {
    window->setFirstResponder(keys);
    window->makeKeyAndVisible();
    ui::WindowHostOptions options;
    options.showsStatusBar = false;
    options.title = title.c_str();
    ui::WindowHost host(window, options);
    std::string error;
    if (!host.open(&error)) {
        std::fprintf(stderr, "vindel-canvas: cannot open a window: %s\n", error.c_str());
        window->setFirstResponder(nullptr);
        return 1;
    }
    host.runUntilClosed();
    // The window may outlive this call, so on both exits it lets go of the raw keys pointer.
    window->setFirstResponder(nullptr);
    return 0;
}
