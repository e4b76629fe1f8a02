// XDriver: a person at the X display, for tests that drive a real program in its real window. It finds the window,
// moves and presses the pointer, types and presses keys through the XTEST extension (so the program gets the same
// events a mouse and keyboard give), reads what the window shows from the X server (the root window's pixels over the
// window's rectangle, not the program's own picture of it), takes and serves the desktop clipboard, and drops files
// on the window as a file manager does (XDND). Coordinates are window pixels from the window's top-left corner.
// Main thread only; one driver per display connection.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Graphics/Bitmap.h"
#include "UI/SDL/TestSupport/VirtualDisplay.h"

// Xlib's connection, kept out of this header so that its macros stay out of the files that include it.
struct _XDisplay;

namespace uitest {

// A rectangle of window pixels, and a point.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};
struct PixelPoint {
    int x = 0, y = 0;
};

class XDriver {
public:
    // Connects to the display named by DISPLAY; connected() says whether that worked.
    XDriver();
    ~XDriver();
    XDriver(const XDriver&) = delete;
    XDriver& operator=(const XDriver&) = delete;

    bool connected() const { return display_ != nullptr; }
    // Whether the server has the XTEST extension, without which no input can be sent.
    bool canSendInput() const { return hasXTest_; }

    // Takes the top-level window titled `title` as the one driven, waiting up to `timeoutSeconds` for it to be shown,
    // and gives it the keyboard focus (without a window manager nobody else does). False when it did not appear.
    bool attach(const std::string& title, double timeoutSeconds);
    // The window's place on the screen, asked of the server each time (the window may move or resize).
    WindowPlace place() const;
    // Resizes the window as a person dragging its corner does (the program hears of it as the window manager's
    // resize), moving it only as far as keeps it whole on the screen, gives it the keyboard focus again, and waits up
    // to `timeoutSeconds` for the server to give it that size. False when it did not.
    bool resize(int width, int height, double timeoutSeconds = 10);

    // Pointer input. A drag presses at `from`, moves there in `steps` even motions, spread over `seconds`, and
    // releases at `to`; a long press holds still for `seconds`.
    void moveTo(int x, int y);
    void click(int x, int y);
    void press(int x, int y);
    void release(int x, int y);
    void drag(int fromX, int fromY, int toX, int toY, int steps = 16, double seconds = 0.25);
    // A drag through `points` in turn, one motion to each (a finger's few samples along a loop), spread over
    // `seconds`: pressed at the first point, released at the last.
    void dragThrough(const std::vector<PixelPoint>& points, double seconds = 0.5);
    void longPress(int x, int y, double seconds = 1.0);
    // Turns the wheel by `steps` notches at the point: positive scrolls down (the content moves up); with Control
    // held when asked (a zoom).
    void wheel(int x, int y, int steps, bool withControl = false);

    // Types UTF-8 text as key presses (Shift where the keyboard map needs it; characters the map lacks are put on
    // spare keys, which are emptied again when the driver ends).
    void typeText(const std::string& text);
    // Presses and releases a key with modifiers, written as "Escape", "Return", "ctrl+z", "ctrl+shift+z": modifier
    // names ctrl, shift and alt, then one key by its X key name. False when a name is unknown.
    [[nodiscard]] bool pressKeys(const std::string& combination);

    // The window's pixels as the screen shows them (opaque, 32-bit), or only `region` of it (clipped to the window
    // and to the screen).
    gfx::ImageRef capture() const;
    gfx::ImageRef capture(const PixelRect& region) const;

    // The text on the desktop clipboard (CLIPBOARD as UTF8_STRING), asked of whoever owns it; nullopt when nobody
    // owns it or the owner does not answer within `timeoutSeconds`.
    std::optional<std::string> clipboardText(double timeoutSeconds = 5);

    // Drags `file` from another client and drops it at the window point, as a file manager does: the drag-and-drop
    // protocol's enter and position, then the drop once the window accepts it, serving the file's address as
    // text/uri-list. False, with what went wrong in `error`, when the window is not a drop target, refuses the
    // drop or does not finish it within `timeoutSeconds`.
    bool dropFile(const std::filesystem::path& file, int x, int y, std::string* error, double timeoutSeconds = 15);

    // Waits. Each polls until its condition holds or the timeout passes, and on a timeout saves what the window shows
    // as `failureShot` (when one is named), so that a failed test shows what a person would have seen.
    bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds,
                   const std::filesystem::path& failureShot = {}) const;
    // Until `region` differs from `before` in more than `minimumPixels` pixels.
    bool waitForChange(const PixelRect& region, const gfx::ImageRef& before, double timeoutSeconds,
                       const std::filesystem::path& failureShot = {}, std::size_t minimumPixels = 16) const;
    // Until `region` holds still: two captures `quietSeconds` apart show the same pixels (animations have ended, the
    // screen has been drawn). Returns the settled pixels, or null on a timeout.
    gfx::ImageRef waitForStill(const PixelRect& region, double timeoutSeconds,
                               const std::filesystem::path& failureShot = {}, double quietSeconds = 0.3) const;

private:
    void fakeMotion(int x, int y);
    void fakeButton(unsigned button, bool down);
    void fakeKey(unsigned keycode, bool down);
    void sync() const;
    void pause(double seconds) const;
    // A key put to use for a character the keyboard map lacks (0 when none is free).
    unsigned borrowKey(unsigned long sym);

    ::_XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    bool hasXTest_ = false;
    // Keys given characters the map lacked, with those characters; emptied again when the driver ends.
    std::vector<std::pair<unsigned, unsigned long>> borrowedKeys_;
};

// Owns the desktop clipboard with `text` while it lives, answering every request for it from its own connection and
// thread, as another application that copied the text does.
class ClipboardOwner {
public:
    explicit ClipboardOwner(std::string text);
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;
    // Whether the clipboard was taken.
    bool owns() const { return owns_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    bool owns_ = false;
};

// Pixels of captures, compared as a person would see them.

// The number of pixels whose colour differs by more than `tolerance` in any component between two captures of the
// same size (every pixel when the sizes differ).
std::size_t differingPixels(const gfx::ImageRef& a, const gfx::ImageRef& b, int tolerance = 8);
// The mean brightness (0 to 255, the mean of R, G and B) of an image.
double meanBrightness(const gfx::ImageRef& image);
// The number of pixels darker than `threshold` (the mean of R, G and B).
std::size_t darkPixels(const gfx::ImageRef& image, int threshold = 96);
// Writes an image as a PNG file (written to a temporary name, flushed and renamed); false when it cannot be.
bool savePNG(const gfx::ImageRef& image, const std::filesystem::path& path);

// What a file's change shows from outside: its size and modification time; nullopt when it does not exist.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> fileStamp(const std::filesystem::path& path);

// Polls `condition` until it holds or `timeoutSeconds` pass (fnd::test::pollUntil at a pace that suits the X server
// and the programs on it, which signal nothing when they are done; the condition is asked at least once). Returns
// whether it held.
bool waitFor(const std::function<bool()>& condition, double timeoutSeconds, double pollSeconds = 0.05);

} // namespace uitest
