// WindowHost: shows a ui::Window in an SDL2 window on the desktop and feeds it events. The left mouse button is one
// finger (down, drag, up become a touch's began, moved and ended phases, every motion a move at the time SDL saw it); a
// touch screen's fingers are touches with their pressure as force; the wheel scrolls the scroll view under the pointer,
// or with Control held pinches two fingers about the pointer; a right-button drag turns two fingers about where the
// button went down; keys become presses to the key window (whose standard keys act on the screen in front, see
// UI/KeyCommands.h), a file dropped on the window is handed to the application as a document to open, the general
// pasteboard is the desktop's clipboard while the window is open, and resizing the window resizes the main screen and
// the window (its controllers hear of the new size and traits). The window is drawn by a frame renderer into one render
// target at the screen's scale times the display scale (by default the largest, up to 1, that fits the display the
// window opens on, so a 1536 x 2048 picture fits a 1080-line monitor; a scale that is given is kept, and the window
// then opens no larger than the display's usable area, its screen as much smaller in points), with the status bar over
// its top; a frame shows only the pixels that changed. The frame loop runs on the main loop at the display's rate while
// anything changes, animates or a display link runs, and sleeps otherwise, woken by input, by a change to any layer, or
// by the status bar's next minute. Windows the program shows above the hosted one (an alert's own window) are drawn
// over it, each by a renderer of its own, and take the touches while they are there. Opened only when the program runs
// with a display. Main queue only.
//
// The desktop's Quit key (Control-Q) closes the window as the user's closing does, and a view with wheels of its own
// under the pointer (a date picker) turns them with the mouse wheel instead of scrolling what holds it.
//
// For tests that drive the program from outside: when the environment names a file in VINDEL_SCREEN_DESCRIPTION, the
// F12 key writes the description of what the window and the windows above it show (UI/ScreenDescription.h) there as
// JSON, replacing the file whole, with the number of the request ("request", counted from 1), the window's size in
// points ("size") and its pixels per point ("scale"); the key goes no further. Without the variable F12 is an
// ordinary key.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Graphics/Bitmap.h"
#include "UI/FrameRenderer.h"
#include "UI/Pasteboard.h"
#include "UI/Window.h"

struct SDL_Window;
struct SDL_Surface;
union SDL_Event;
struct SDL_TouchFingerEvent;

namespace ui {

struct WindowHostOptions {
    // Window pixels per pixel of the picture at the screen's scale; nullopt fits the window on its display.
    std::optional<double> displayScale;
    bool showsStatusBar = true;
    const char* title = "Vindel";
};

class WindowHost {
public:
    // True when a display is set (an X11 or Wayland one): the program then opens its window.
    static bool displayAvailable();
    // The display scale at which a picture of `picture` pixels, with a window frame around it, fits in `usable`
    // pixels of a display: at most 1, never below 1/8.
    static double fittingDisplayScale(Size picture, Size usable);

    explicit WindowHost(std::shared_ptr<Window> window, WindowHostOptions options = {});
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Opens the SDL window on the display; false (with the cause in `error`) when none can be opened.
    bool open(std::string* error = nullptr);
    bool isOpen() const { return sdlWindow_ != nullptr; }
    double displayScale() const { return displayScale_; }
    // The window's size in pixels of the display.
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    // Frames per second of the display the window is on (60 when it does not say).
    double refreshRate() const { return refreshRate_; }
    // The SDL window (null until opened).
    SDL_Window* sdlWindow() const { return sdlWindow_; }

    // Runs the frame loop on the main loop until the user closes the window; then `closed` runs on the main queue.
    void start(std::function<void()> closed);
    void stop();
    // Starts the frame loop and runs the main loop (which serves the window and everything else on the main queue)
    // until the user closes the window.
    void runUntilClosed();

    // Hands waiting SDL events to the window; false once the user closed it.
    bool pumpEvents();
    // Draws a frame when anything changed and shows its new pixels; returns what it drew.
    FrameStats present();
    // The pixels shown, read from the window's surface (premultiplied ARGB; opaque), for tests.
    gfx::ImageRef readBackPixels() const;
    const FrameRenderer& renderer() const { return *renderer_; }
    FrameRenderer& renderer() { return *renderer_; }
    // Frames shown since the window opened, and the pixels the last one converted into the window's surface.
    std::size_t framesShown() const { return framesShown_; }
    std::size_t pixelsConverted() const { return pixelsConverted_; }

private:
    class EventWatch;
    void handle(const SDL_Event& event);
    void sendTouches(const TouchSet& touches);
    void handleFinger(const SDL_TouchFingerEvent& finger, TouchPhase phase);
    void pinchWithWheel(Point center, double steps);
    void turnWithRightButton(TouchPhase phase, Point location);
    void scrollWithWheel(Point location, double dx, double dy);
    void resizeTo(int pixelWidth, int pixelHeight);
    // One turn of the frame loop.
    void tick();
    void requestTick(double delay);
    // Copies the rectangles of `stats` from a premultiplied ARGB target of the window's pixel size.
    bool copyToSurface(const FrameStats& stats, const std::uint8_t* source, int sourceStride);
    // The visible windows above the hosted one, lowest level first.
    std::vector<std::shared_ptr<Window>> windowsAbove() const;
    // The window a new touch goes to: the highest window above the hosted one, else the hosted one.
    Window* touchWindow() const;
    // Whether the windows above differ from those last drawn, or one of them changed.
    bool overlaysNeedFrame() const;
    // Draws the windows above over the hosted window's target and shows the whole picture.
    bool presentWithOverlays();
    // Writes the description of what the windows show to descriptionPath_.
    void writeScreenDescription();

    std::shared_ptr<Window> window_;
    WindowHostOptions options_;
    std::unique_ptr<FrameRenderer> renderer_;
    // The windows above the hosted one as last drawn, each with its renderer, and the picture blended of them all.
    struct Overlay {
        std::weak_ptr<Window> window;
        std::unique_ptr<FrameRenderer> renderer;
    };
    std::vector<Overlay> overlays_;
    std::vector<std::uint32_t> composed_;
    SDL_Window* sdlWindow_ = nullptr;
    int pixelWidth_ = 0, pixelHeight_ = 0;
    double displayScale_ = 1, refreshRate_ = 60;
    TouchRef mouseTouch_;
    std::map<std::int64_t, TouchRef> fingerTouches_;
    TouchSet turnTouches_;
    Point turnCenter_;
    std::size_t framesShown_ = 0, pixelsConverted_ = 0;
    // When the event being handled happened, and the time of the last touch delivery, on the shared clock.
    double eventTime_ = 0, lastTouchTime_ = -std::numeric_limits<double>::infinity();
    // The frame loop: whether it runs, the time of its last frame, whether a turn waits on the main queue.
    std::function<void()> closed_;
    bool running_ = false, tickPending_ = false, minuteTimerPending_ = false, closedReported_ = false;
    // The program asked for the window to close (the desktop's Quit key); Control is held, as of the key event last
    // handled.
    bool closeRequested_ = false, controlHeld_ = false;
    bool frameFailureReported_ = false;
    // Where F12 writes the screen's description (empty: F12 is an ordinary key), and the requests so far.
    std::string descriptionPath_;
    std::int64_t descriptionRequests_ = 0;
    double lastFrame_ = -1;
    std::unique_ptr<EventWatch> eventWatch_;
    // The pasteboard's store before the window put the desktop's clipboard in its place; back when it closes.
    Pasteboard::Store previousPasteboardStore_;
    // Blocks on the main queue hold this weakly: they do nothing once the host is gone.
    std::shared_ptr<WindowHost*> self_;
};

} // namespace ui
