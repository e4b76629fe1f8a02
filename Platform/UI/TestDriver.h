// TestDriver: drives a window in tests the way a user would: taps, drags along a path, two-finger pinches,
// key presses; moves the shared manual clock (running the main queue after each step so that animations end and
// their completions run); renders the window to an image or a PNG file; finds views by accessibility identifier.
// Installs a manual clock for its lifetime unless one is in force. Main queue only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Foundation/Clock.h"
#include "UI/Renderer.h"
#include "UI/Window.h"

namespace ui {

class TestDriver {
public:
    explicit TestDriver(std::shared_ptr<Window> window);
    ~TestDriver();
    TestDriver(const TestDriver&) = delete;
    TestDriver& operator=(const TestDriver&) = delete;

    const std::shared_ptr<Window>& window() const { return window_; }
    fnd::ManualClock& clock() { return *clock_; }

    // One finger down and up at a window point.
    void tap(Point point);
    // One finger down at the first point, through the others, up at the last, spread over `duration` seconds.
    void drag(const std::vector<Point>& path, double duration = 0.3);
    // Two fingers placed symmetrically about `center`, moved from `startDistance` apart to `endDistance` apart
    // along the horizontal in `steps` moves over `duration` seconds.
    void pinch(Point center, double startDistance, double endDistance, int steps = 10, double duration = 0.3);
    void pressKey(const std::string& key, const std::string& characters = "");

    // Moves the clock in steps of at most a frame (1/60 s), running the main queue after each.
    void advance(double seconds);

    gfx::ImageRef render();
    bool renderToPNG(const std::string& path);
    // The first view (depth first, back to front) of the window with the identifier, or null.
    ViewRef findViewByAccessibilityIdentifier(const std::string& identifier) const;

private:
    void send(const std::vector<TouchRef>& touches);
    std::shared_ptr<Window> window_;
    std::shared_ptr<fnd::ManualClock> clock_;
    bool installedClock_ = false;
};

} // namespace ui
