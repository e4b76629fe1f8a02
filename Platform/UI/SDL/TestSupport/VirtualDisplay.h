// Test support for code that shows windows: a virtual X display (Xvfb) that a test starts for itself, and what a
// window manager does for a user (find a window by its title, ask it to close). A test that cannot start a display
// skips with the reason, unless VINDEL_REQUIRE_DISPLAY=1 (set by CI), where that is a failure. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace uitest {

// An Xvfb server with one screen of the given size, started for the object's life. While it runs, DISPLAY names
// it (the earlier value comes back when it stops).
class VirtualDisplay {
public:
    explicit VirtualDisplay(int width = 1024, int height = 768);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ready() const { return ready_; }
    // ":N" once ready.
    const std::string& name() const { return name_; }
    // Why the display did not start.
    const std::string& failure() const { return failure_; }

private:
    int pid_ = -1;
    bool ready_ = false;
    std::string name_, failure_;
    std::optional<std::string> previousDisplay_;
};

// True when a test that needs a display must fail without one.
bool displayRequired();

// The place of a top-level window in pixels of the screen.
struct WindowPlace {
    int x = 0, y = 0, width = 0, height = 0;
};

// The top-level window titled `title` on the display named by DISPLAY, waiting up to `timeoutSeconds` for it.
std::optional<WindowPlace> findWindow(const std::string& title, double timeoutSeconds);
// The X identifier of the shown (mapped) top-level window titled `title` (0 when none was shown in time), for clients
// that talk to it on connections of their own. A window is found before it is shown, and a program may make and drop
// windows while it starts; only a shown one takes input.
unsigned long findShownWindowId(const std::string& title, double timeoutSeconds);
// Sends that window the close request a window manager sends when the user closes it, waiting up to
// `timeoutSeconds` for the window to be found (a busy machine may be slow to answer the tree walk); false when
// there is none.
bool requestWindowClose(const std::string& title, double timeoutSeconds = 10);
// The pixel at (x, y) of the window titled `title` as the display holds it, as 0xRRGGBB (a 24-bit true-colour
// display); nullopt when there is no such window or the pixel cannot be read.
std::optional<std::uint32_t> windowPixel(const std::string& title, int x, int y);

} // namespace uitest

// Skips the test when the display did not start, or fails it where a display is required.
#define VINDEL_NEED_DISPLAY(display)                                                                                   \
    do {                                                                                                               \
        if (!(display).ready()) {                                                                                      \
            if (uitest::displayRequired()) {                                                                           \
                FAIL() << "no virtual display: " << (display).failure();                                               \
            }                                                                                                          \
            GTEST_SKIP() << "no virtual display: " << (display).failure();                                             \
        }                                                                                                              \
    } while (false)
