// WindowFixture: what a test that shows screens in a window keeps, and how it puts them up and takes them down: the
// window, its test driver (which holds the shared clock still for as long as it lives) and the controller shown at
// the root. A test fixture derives from it beside ::testing::Test (or its own fixture base) and calls closeWindow()
// in its TearDown, before it lets go of what the screens use; a test of its own may also hold one as an object. The
// destructor closes a window still open. Main queue only.
#pragma once

#include <memory>
#include <optional>

#include "Foundation/MainLoop.h"
#include "UI/TestDriver.h"
#include "UI/ViewController.h"
#include "UI/Window.h"

namespace ui::test {

class WindowFixture {
public:
    WindowFixture() = default;
    ~WindowFixture() {
        if (window || driver) {
            closeWindow(0);
        }
    }
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    // A window of `frame` (768 x 1024 points unless told) and its driver, in place of any before.
    void makeWindow(const Rect& frame = Rect(0, 0, 768, 1024)) {
        window = std::make_shared<Window>(frame);
        driver = std::make_unique<TestDriver>(window);
    }
    // Shows `root` at the window's root (made first when there is none); with `settle`, the clock then moves that
    // many seconds, running the main queue, so that the screen is laid out and has appeared.
    void showRoot(std::shared_ptr<ViewController> root, std::optional<double> settle = std::nullopt) {
        if (!window) {
            makeWindow();
        }
        window->setRootViewController(std::move(root));
        window->makeKeyAndVisible();
        if (settle) {
            driver->advance(*settle);
        }
    }
    // Takes the root controller down and moves the clock `settle` seconds (animations end, deferred work runs), lets
    // the driver and the window go, and runs what their going left on the main queue.
    void closeWindow(double settle = 1.0) {
        if (window) {
            window->setRootViewController(nullptr);
        }
        if (driver && settle > 0) {
            driver->advance(settle);
        }
        driver.reset();
        window.reset();
        fnd::MainLoop::drain();
    }

    std::shared_ptr<Window> window;
    std::unique_ptr<TestDriver> driver;
};

} // namespace ui::test
