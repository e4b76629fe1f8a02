#include "UI/SDL/WindowHost.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/JSON.h"
#include "Foundation/MainLoop.h"
#include "Graphics/ColorSpace.h"
#include "UI/Application.h"
#include "UI/ApplicationTermination.h"
#include "UI/DisplayLink.h"
#include "UI/SDL/SDLFunctions.h"
#include "UI/ScreenDescription.h"
#include "UI/ScrollView.h"
#include "UI/ViewController.h"
#include "UI/WheelTarget.h"

namespace ui {

namespace detail {
int displayConnectionDescriptor(SDL_Window* window);
} // namespace detail

using detail::sdl;

namespace {

// Room left for the window's title bar and borders when the window is fitted on its display.
constexpr double kFrameAllowance = 48;
// Points scrolled by one step of the wheel.
constexpr double kWheelStep = 40;
// Zoom of one step of the wheel with Control held, and the span of the pinch that makes it.
constexpr double kWheelZoomPerStep = 1.1;
constexpr double kPinchSpan = 100;
// The right-button turn: its fingers' distance from the centre, and radians per point of horizontal travel.
constexpr double kTurnRadius = 30;
constexpr double kTurnPerPoint = 0.01;
// A finger's force at SDL's full pressure.
constexpr double kForcePerPressure = 2;
// Seconds between two touch deliveries at least: SDL's clock counts milliseconds.
constexpr double kMinimumTouchInterval = 0.001;

} // namespace

// Watches the display connection on a thread of its own and posts a turn of the frame loop to the main queue when
// input arrives, so that the loop sleeps while nothing happens. After posting it waits until the main queue has
// read the events (every wait bounded).
class WindowHost::EventWatch {
public:
    EventWatch(int fd, std::function<void()> post) : fd_(fd), post_(std::move(post)) {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            wake_[0] = wake_[1] = -1;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~EventWatch() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        condition_.notify_all();
        if (wake_[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        for (int fd : wake_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // The main queue has read what was waiting.
    void eventsRead() {
        {
            std::lock_guard lock(mutex_);
            posted_ = false;
        }
        condition_.notify_all();
    }

private:
    void run() {
        for (;;) {
            {
                // Wait until the events of the last wake-up were read, so that the readable socket does not spin.
                std::unique_lock lock(mutex_);
                condition_.wait_for(lock, std::chrono::milliseconds(250), [&] { return stopping_ || !posted_; });
                if (stopping_) {
                    return;
                }
                if (posted_) {
                    continue;
                }
            }
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            const int ready = poll(fds, 2, 500);
            if (ready <= 0 || (fds[1].revents & POLLIN)) {
                continue;
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                {
                    std::lock_guard lock(mutex_);
                    posted_ = true;
                }
                post_();
            }
        }
    }

    int fd_;
    std::function<void()> post_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable condition_;
    bool posted_ = false, stopping_ = false;
};

bool WindowHost::displayAvailable() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

double WindowHost::fittingDisplayScale(Size picture, Size usable) {
    if (picture.width <= 0 || picture.height <= 0) {
        return 1;
    }
    const double fit = std::min((usable.width - kFrameAllowance / 2) / picture.width,
                                (usable.height - kFrameAllowance) / picture.height);
    return std::clamp(fit, 0.125, 1.0);
}

WindowHost::WindowHost(std::shared_ptr<Window> window, WindowHostOptions options)
    : window_(std::move(window)), options_(options), self_(std::make_shared<WindowHost*>(this)) {}

WindowHost::~WindowHost() {
    stop();
    *self_ = nullptr;
    if (sdlWindow_) {
        Pasteboard::generalPasteboard().setStore(std::move(previousPasteboardStore_));
        sdl().SDL_DestroyWindow(sdlWindow_);
        sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

bool WindowHost::open(std::string* error) {
    if (sdlWindow_) {
        return true;
    }
    auto fail = [&](const std::string& what) {
        if (error) {
            *error = what + ": " + sdl().SDL_GetError();
        }
        return false;
    };
    if (std::string failure; !detail::loadSDL(&failure)) {
        if (error) {
            *error = "the display cannot be opened: " + failure;
        }
        return false;
    }
    // Interrupting the program from its terminal ends it as it would without a window (SDL would turn the signal
    // into an event that a sleeping frame loop reads only at the next input).
    sdl().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window's surface is plain memory that frames are copied into. Left to itself, SDL backs it with a texture
    // of an OpenGL renderer whose context then stays current on the main thread, where EGL refuses the GL views'
    // contexts from then on: their pictures would never be drawn. Nothing set outside may bring that back.
    sdl().SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
    if (sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return fail("the display cannot be opened");
    }
    const double screenScale = window_->screen() ? window_->screen()->scale() : 1.0;
    const Size points = window_->bounds().size;
    const Size picture{points.width * screenScale, points.height * screenScale};
    displayScale_ = options_.displayScale.value_or(1);
    SDL_Rect usable{0, 0, 0, 0};
    const bool knowsUsable = sdl().SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0;
    if (!options_.displayScale && knowsUsable) {
        displayScale_ = fittingDisplayScale(picture, Size{double(usable.w), double(usable.h)});
    }
    displayScale_ = std::clamp(displayScale_, 0.125, 4.0);
    renderer_ = std::make_unique<FrameRenderer>(window_, screenScale * displayScale_);
    renderer_->setShowsStatusBar(options_.showsStatusBar);
    pixelWidth_ = static_cast<int>(std::ceil(points.width * renderer_->pixelScale() - 1e-6));
    pixelHeight_ = static_cast<int>(std::ceil(points.height * renderer_->pixelScale() - 1e-6));
    // A scale the user chose is kept, but the window is never larger than the display can show with its frame:
    // it opens at the usable size, and the screen takes that size in points, as if the user had resized it.
    int width = pixelWidth_, height = pixelHeight_;
    if (knowsUsable) {
        width = std::min(width, std::max(1, usable.w - static_cast<int>(kFrameAllowance / 2)));
        height = std::min(height, std::max(1, usable.h - static_cast<int>(kFrameAllowance)));
    }
    sdlWindow_ = sdl().SDL_CreateWindow(options_.title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                        SDL_WINDOW_RESIZABLE);
    if (!sdlWindow_) {
        sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return fail("the window cannot be opened");
    }
    if (!sdl().SDL_GetWindowSurface(sdlWindow_)) {
        sdl().SDL_DestroyWindow(sdlWindow_);
        sdlWindow_ = nullptr;
        sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return fail("the window has no surface to show pixels in");
    }
    SDL_DisplayMode mode;
    if (sdl().SDL_GetWindowDisplayMode(sdlWindow_, &mode) == 0 && mode.refresh_rate > 0) {
        refreshRate_ = mode.refresh_rate;
    }
    resizeTo(width, height);
    if (const char* description = std::getenv("VINDEL_SCREEN_DESCRIPTION"); description && *description) {
        descriptionPath_ = description;
    }
    sdl().SDL_StartTextInput();
    // Files dragged from the desktop onto the window arrive as drop events.
    sdl().SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    // Copy and paste go through the desktop's clipboard while the window is open.
    previousPasteboardStore_ = Pasteboard::generalPasteboard().setStore(
        Pasteboard::Store{[] {
                              std::optional<std::string> text;
                              if (char* clipboard = sdl().SDL_GetClipboardText()) {
                                  if (*clipboard) {
                                      text = clipboard;
                                  }
                                  sdl().SDL_free(clipboard);
                              }
                              return text;
                          },
                          [](const std::string& text) { sdl().SDL_SetClipboardText(text.c_str()); }});
    return true;
}

void WindowHost::runUntilClosed() {
    bool closed = false;
    start([&closed] {
        closed = true;
        fnd::MainLoop::stop();
    });
    while (!closed && running_) {
        fnd::MainLoop::run();
    }
}

void WindowHost::start(std::function<void()> closed) {
    if (!sdlWindow_ || running_) {
        return;
    }
    closed_ = std::move(closed);
    running_ = true;
    closedReported_ = false;
    closeRequested_ = false;
    std::weak_ptr<WindowHost*> weak = self_;
    // The desktop's Quit closes the window as the user's closing does, on the loop's next turn.
    setTerminationRequestHandler([weak] {
        if (auto self = weak.lock(); self && *self) {
            (*self)->closeRequested_ = true;
            (*self)->requestTick(0);
        }
    });
    // Any change to what a layer shows wakes the loop.
    Layer::setDisplayChangeHandler([weak] {
        if (auto self = weak.lock(); self && *self) {
            (*self)->requestTick(0);
        }
    });
    if (const int fd = detail::displayConnectionDescriptor(sdlWindow_); fd >= 0) {
        eventWatch_ = std::make_unique<EventWatch>(fd, [weak] {
            fnd::DispatchQueue::main()->async([weak] {
                if (auto self = weak.lock(); self && *self) {
                    (*self)->requestTick(0);
                }
            });
        });
    }
    requestTick(0);
}

void WindowHost::stop() {
    if (!running_) {
        return;
    }
    running_ = false;
    eventWatch_.reset();
    Layer::setDisplayChangeHandler(nullptr);
    setTerminationRequestHandler(nullptr);
}

void WindowHost::requestTick(double delay) {
    // One turn waits at a time; a waiting one comes within a frame's time anyway.
    if (!running_ || tickPending_) {
        return;
    }
    tickPending_ = true;
    std::weak_ptr<WindowHost*> weak = self_;
    auto block = [weak] {
        if (auto self = weak.lock(); self && *self) {
            (*self)->tickPending_ = false;
            (*self)->tick();
        }
    };
    if (delay > 0) {
        fnd::DispatchQueue::main()->after(delay, block);
    } else {
        fnd::DispatchQueue::main()->async(block);
    }
}

void WindowHost::tick() {
    if (!running_) {
        return;
    }
    const bool open = pumpEvents() && !closeRequested_;
    if (eventWatch_) {
        eventWatch_->eventsRead();
    }
    if (!open) {
        stop();
        if (!closedReported_) {
            closedReported_ = true;
            if (closed_) {
                closed_();
            }
        }
        return;
    }
    const double interval = 1.0 / refreshRate_;
    const double now = fnd::Clock::shared().now();
    // A running display link changes the picture every frame from its callback: frames go on while one runs.
    const bool linked = DisplayLink::runningCount() > 0;
    if (renderer_->needsFrame() || linked || overlaysNeedFrame()) {
        // At most one frame per refresh of the display.
        const double due = lastFrame_ < 0 ? now : lastFrame_ + interval;
        if (now + 1e-4 < due) {
            requestTick(due - now);
            return;
        }
        try {
            present();
        } catch (const std::exception& failure) {
            // A layout or a view's drawing threw: the renderer draws the whole window at the next frame, which the
            // loop asks for below, rather than leaving the picture half drawn until the next input.
            if (!frameFailureReported_) {
                frameFailureReported_ = true;
                std::fprintf(stderr, "ui: a frame could not be drawn (%s); the window is drawn again whole\n",
                             failure.what());
            }
        }
        lastFrame_ = now;
    }
    // Showing the frame may have read events into the display library's queue: hand them over now.
    sdl().SDL_PumpEvents();
    if (sdl().SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || !eventWatch_) {
        // Without a watch on the display connection the loop polls at the display's rate.
        requestTick(interval);
        return;
    }
    if (renderer_->needsFrame() || linked || overlaysNeedFrame()) {
        requestTick(interval);
        return;
    }
    // Asleep until input or a change; the status bar's clock wakes the loop at the next minute.
    if (!minuteTimerPending_ && renderer_->showsStatusBar()) {
        minuteTimerPending_ = true;
        std::weak_ptr<WindowHost*> weak = self_;
        fnd::DispatchQueue::main()->after(renderer_->secondsUntilStatusBarChange() + 0.05, [weak] {
            if (auto self = weak.lock(); self && *self) {
                (*self)->minuteTimerPending_ = false;
                (*self)->requestTick(0);
            }
        });
    }
}

FrameStats WindowHost::present() {
    FrameStats stats;
    if (!sdlWindow_) {
        return stats;
    }
    const bool hadOverlays = !overlays_.empty();
    const bool overlaysChanged = overlaysNeedFrame();
    stats = renderer_->renderFrame();
    if (hadOverlays || !windowsAbove().empty()) {
        if ((overlaysChanged || !stats.rects.empty()) && presentWithOverlays()) {
            ++framesShown_;
            stats.rects = {PixelRect{0, 0, renderer_->pixelWidth(), renderer_->pixelHeight()}};
        }
        return stats;
    }
    if (stats.rects.empty()) {
        return stats;
    }
    if (copyToSurface(stats, renderer_->pixels(), renderer_->stride())) {
        ++framesShown_;
    }
    return stats;
}

std::vector<std::shared_ptr<Window>> WindowHost::windowsAbove() const {
    std::vector<std::shared_ptr<Window>> above;
    for (Window* window : Application::sharedApplication().windows()) {
        if (window != window_.get() && !window->isHidden() && window->windowLevel() > window_->windowLevel()) {
            above.push_back(window->sharedWindow());
        }
    }
    std::stable_sort(above.begin(), above.end(),
                     [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });
    return above;
}

void WindowHost::writeScreenDescription() {
    // Laid out as the next frame would be, so that the description matches what the frame shows.
    std::vector<const Window*> windows{window_.get()};
    window_->layoutIfNeeded();
    for (const auto& above : windowsAbove()) {
        above->layoutIfNeeded();
        windows.push_back(above.get());
    }
    fnd::Value description = screenDescriptionValue(describeWindows(windows));
    description["request"] = ++descriptionRequests_;
    description["scale"] = renderer_->pixelScale();
    description["size"] = fnd::Array{window_->bounds().width(), window_->bounds().height()};
    // While the application ignores touches (a screen changing its mode), a tap does nothing whatever it lands on.
    if (Application::sharedApplication().isIgnoringInteractionEvents()) {
        description["ignoringTaps"] = true;
    }
    fnd::Error error;
    const auto json = fnd::dataFromJSON(description, true, &error);
    if (!json || !fnd::writeFileDataAtomically(descriptionPath_, *json, &error)) {
        std::cerr << "vindel: the screen's description cannot be written to " << descriptionPath_ << ": "
                  << error.localizedDescription() << std::endl;
    }
}

Window* WindowHost::touchWindow() const {
    const auto above = windowsAbove();
    return above.empty() ? window_.get() : above.back().get();
}

bool WindowHost::overlaysNeedFrame() const {
    const auto above = windowsAbove();
    if (above.size() != overlays_.size()) {
        return true;
    }
    for (std::size_t i = 0; i < above.size(); ++i) {
        if (overlays_[i].window.lock() != above[i] || overlays_[i].renderer->needsFrame()) {
            return true;
        }
    }
    return false;
}

bool WindowHost::presentWithOverlays() {
    // Renderers follow the windows above: one kept per window while it stays, made for a new one, dropped with it.
    std::vector<Overlay> kept;
    for (const auto& window : windowsAbove()) {
        auto found = std::find_if(overlays_.begin(), overlays_.end(),
                                  [&](const Overlay& overlay) { return overlay.window.lock() == window; });
        if (found != overlays_.end()) {
            kept.push_back(std::move(*found));
        } else {
            kept.push_back({window, std::make_unique<FrameRenderer>(window, renderer_->pixelScale())});
        }
    }
    overlays_ = std::move(kept);
    const int width = renderer_->pixelWidth(), height = renderer_->pixelHeight();
    FrameStats all;
    all.rects = {PixelRect{0, 0, width, height}};
    if (overlays_.empty()) {
        // The last window above has gone: the picture is the hosted window's alone again.
        composed_.clear();
        composed_.shrink_to_fit();
        return copyToSurface(all, renderer_->pixels(), renderer_->stride());
    }
    composed_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::memcpy(&composed_[static_cast<std::size_t>(y) * width], renderer_->pixels() + y * renderer_->stride(),
                    static_cast<std::size_t>(width) * 4);
    }
    for (auto& overlay : overlays_) {
        overlay.renderer->renderFrame();
        const int w = std::min(width, overlay.renderer->pixelWidth());
        const int h = std::min(height, overlay.renderer->pixelHeight());
        for (int y = 0; y < h; ++y) {
            const auto* from =
                reinterpret_cast<const std::uint32_t*>(overlay.renderer->pixels() + y * overlay.renderer->stride());
            std::uint32_t* to = &composed_[static_cast<std::size_t>(y) * width];
            for (int x = 0; x < w; ++x) {
                // Premultiplied "over": the overlay's colour plus what its coverage leaves of the picture below.
                const std::uint32_t top = from[x];
                const std::uint32_t keep = 255 - (top >> 24);
                std::uint32_t out = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    const std::uint32_t below = (to[x] >> shift) & 0xFF;
                    const std::uint32_t channel = ((top >> shift) & 0xFF) + (below * keep + 127) / 255;
                    out |= std::min<std::uint32_t>(channel, 255) << shift;
                }
                to[x] = out;
            }
        }
    }
    return copyToSurface(all, reinterpret_cast<const std::uint8_t*>(composed_.data()), width * 4);
}

bool WindowHost::copyToSurface(const FrameStats& stats, const std::uint8_t* source, int sourceStride) {
    SDL_Surface* surface = sdl().SDL_GetWindowSurface(sdlWindow_);
    if (!surface) {
        return false;
    }
    const int w = std::min(surface->w, renderer_->pixelWidth());
    const int h = std::min(surface->h, renderer_->pixelHeight());
    // The target is premultiplied ARGB; shown over black, which is what premultiplied pixels are, so its words copy
    // as they are into an XRGB or ARGB surface of the same byte order. Other surface formats are converted.
    const bool sameLayout = surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0x00FF0000u &&
                            surface->format->Gmask == 0x0000FF00u && surface->format->Bmask == 0x000000FFu;
    std::vector<SDL_Rect> rects;
    pixelsConverted_ = 0;
    if (SDL_MUSTLOCK(surface)) {
        sdl().SDL_LockSurface(surface);
    }
    for (const PixelRect& r : stats.rects) {
        const int x0 = std::clamp(r.x, 0, w), y0 = std::clamp(r.y, 0, h);
        const int x1 = std::clamp(r.x + r.width, 0, w), y1 = std::clamp(r.y + r.height, 0, h);
        if (x1 <= x0 || y1 <= y0) {
            continue;
        }
        const std::uint8_t* from = source + static_cast<std::size_t>(y0) * sourceStride + x0 * 4;
        auto* to = static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::size_t>(y0) * surface->pitch +
                   x0 * surface->format->BytesPerPixel;
        if (sameLayout) {
            for (int y = y0; y < y1; ++y, from += sourceStride, to += surface->pitch) {
                std::memcpy(to, from, static_cast<std::size_t>(x1 - x0) * 4);
            }
        } else {
            sdl().SDL_ConvertPixels(x1 - x0, y1 - y0, SDL_PIXELFORMAT_ARGB8888, from, sourceStride,
                                    surface->format->format, to, surface->pitch);
        }
        rects.push_back(SDL_Rect{x0, y0, x1 - x0, y1 - y0});
        pixelsConverted_ += static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(y1 - y0);
    }
    if (SDL_MUSTLOCK(surface)) {
        sdl().SDL_UnlockSurface(surface);
    }
    if (rects.empty()) {
        return false;
    }
    return sdl().SDL_UpdateWindowSurfaceRects(sdlWindow_, rects.data(), static_cast<int>(rects.size())) == 0;
}

gfx::ImageRef WindowHost::readBackPixels() const {
    SDL_Surface* surface = sdlWindow_ ? sdl().SDL_GetWindowSurface(sdlWindow_) : nullptr;
    if (!surface) {
        return nullptr;
    }
    auto bitmap = gfx::Bitmap::create(static_cast<std::size_t>(surface->w), static_cast<std::size_t>(surface->h), 32,
                                      gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little,
                                      gfx::ColorSpace::createDeviceRGB());
    if (!bitmap) {
        return nullptr;
    }
    if (sdl().SDL_ConvertPixels(surface->w, surface->h, surface->format->format, surface->pixels, surface->pitch,
                                SDL_PIXELFORMAT_ARGB8888, bitmap->mutableBytes(),
                                static_cast<int>(bitmap->bytesPerRow())) != 0) {
        return nullptr;
    }
    // What the display shows is opaque.
    auto* words = reinterpret_cast<std::uint32_t*>(bitmap->mutableBytes());
    for (std::size_t i = 0, n = bitmap->bytesPerRow() / 4 * bitmap->height(); i < n; ++i) {
        words[i] |= 0xFF000000u;
    }
    return bitmap;
}

bool WindowHost::pumpEvents() {
    SDL_Event event;
    bool open = true;
    while (sdl().SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
            open = false;
        }
        handle(event);
    }
    return open;
}

void WindowHost::scrollWithWheel(Point location, double dx, double dy) {
    View* hit = touchWindow()->hitTest(location, nullptr);
    for (View* v = hit; v; v = v->superview()) {
        // A view with wheels of its own (a date picker) turns them instead of scrolling what holds it.
        if (auto* target = dynamic_cast<WheelTarget*>(v);
            target && dy != 0 && target->turnWheel(v->convertPointFromView(location, nullptr), dy / kWheelStep)) {
            return;
        }
        auto* scroll = dynamic_cast<ScrollView*>(v);
        if (!scroll || !scroll->isScrollEnabled()) {
            continue;
        }
        const Point minimum = scroll->minimumContentOffset(), maximum = scroll->maximumContentOffset();
        const Point offset = scroll->contentOffset();
        const Point target{std::clamp(offset.x + dx, minimum.x, std::max(minimum.x, maximum.x)),
                           std::clamp(offset.y + dy, minimum.y, std::max(minimum.y, maximum.y))};
        if (target == offset) {
            continue; // nothing to scroll in that direction here: an outer scroll view may take it
        }
        scroll->setContentOffset(target);
        return;
    }
}

void WindowHost::resizeTo(int width, int height) {
    if (width <= 0 || height <= 0 || (width == pixelWidth_ && height == pixelHeight_)) {
        return;
    }
    pixelWidth_ = width;
    pixelHeight_ = height;
    const double scale = renderer_->pixelScale();
    const Size size{width / scale, height / scale};
    // The window is the screen: the main screen takes its new size, and the window's controllers hear of the new
    // size and traits as on a rotation or a change of the split screen.
    const double screenScale = window_->screen() ? window_->screen()->scale() : Screen::mainScreen()->scale();
    Screen::setMainScreenBounds(Rect(0, 0, size.width, size.height), screenScale);
    if (window_->rootViewController()) {
        ViewController::transitionWindowToSize(*window_, size, 0);
    } else {
        window_->setFrame(Rect(window_->frame().x(), window_->frame().y(), size.width, size.height));
    }
    renderer_->invalidate();
}

void WindowHost::sendTouches(const TouchSet& touches) {
    if (touches.empty()) {
        return;
    }
    // Each delivery a moment after the one before, even within one millisecond of SDL's clock: drawing reads a
    // sample at the time of the last one as no move and leaves it out.
    const double time = std::max(eventTime_, lastTouchTime_ + kMinimumTouchInterval);
    lastTouchTime_ = time;
    for (const auto& t : touches) {
        t->setTimestamp(time);
    }
    Event event;
    event.setType(Event::Type::Touches);
    event.setTimestamp(time);
    event.setTouches(touches);
    Application::sharedApplication().sendEvent(event);
}

namespace {

// A touch of the host's window that begins at a point.
TouchRef touchBeganAt(Window* window, Point p) {
    auto touch = std::make_shared<Touch>();
    touch->setWindow(window);
    touch->setWindowLocation(p);
    touch->setWindowLocation(p);
    touch->setPhase(TouchPhase::Began);
    return touch;
}

// Where two fingers `radius` apart from `center` lie when turned by `angle`.
std::pair<Point, Point> fingerPair(Point center, double radius, double angle) {
    const Point d{radius * std::cos(angle), radius * std::sin(angle)};
    return {{center.x - d.x, center.y - d.y}, {center.x + d.x, center.y + d.y}};
}

} // namespace

void WindowHost::pinchWithWheel(Point center, double steps) {
    // One short pinch about the pointer per turn of the wheel: the fingers start kPinchSpan apart and move to that
    // span times the zoom of the steps (away from the user zooms in).
    const double factor = std::pow(kWheelZoomPerStep, steps);
    if (!std::isfinite(factor) || factor <= 0 || factor == 1) {
        return;
    }
    const auto [a, b] = fingerPair(center, kPinchSpan / 2, 0);
    TouchSet fingers{touchBeganAt(touchWindow(), a), touchBeganAt(touchWindow(), b)};
    sendTouches(fingers);
    const auto [a2, b2] = fingerPair(center, kPinchSpan * factor / 2, 0);
    for (int step = 1; step <= 2; ++step) {
        const double f = step / 2.0;
        fingers[0]->setWindowLocation({a.x + (a2.x - a.x) * f, a.y});
        fingers[1]->setWindowLocation({b.x + (b2.x - b.x) * f, b.y});
        for (const auto& t : fingers) {
            t->setPhase(TouchPhase::Moved);
        }
        sendTouches(fingers);
    }
    for (const auto& t : fingers) {
        t->setPhase(TouchPhase::Ended);
    }
    sendTouches(fingers);
}

void WindowHost::turnWithRightButton(TouchPhase phase, Point location) {
    // Two fingers about the point where the button went down, turned by the pointer's horizontal travel.
    if (phase == TouchPhase::Began) {
        turnCenter_ = location;
        const auto [a, b] = fingerPair(location, kTurnRadius, 0);
        turnTouches_ = {touchBeganAt(touchWindow(), a), touchBeganAt(touchWindow(), b)};
        sendTouches(turnTouches_);
        return;
    }
    if (turnTouches_.empty()) {
        return;
    }
    const double angle = (location.x - turnCenter_.x) * kTurnPerPoint;
    const auto [a, b] = fingerPair(turnCenter_, kTurnRadius, angle);
    turnTouches_[0]->setWindowLocation(a);
    turnTouches_[1]->setWindowLocation(b);
    for (const auto& t : turnTouches_) {
        t->setPhase(phase);
    }
    sendTouches(turnTouches_);
    if (phase != TouchPhase::Moved) {
        turnTouches_.clear();
    }
}

void WindowHost::handleFinger(const SDL_TouchFingerEvent& f, TouchPhase phase) {
    // Finger places are fractions of the window; SDL's pressure runs from 0 to 1, and half of it is taken as an
    // average touch (force 1).
    const double scale = renderer_ ? renderer_->pixelScale() : 1.0;
    const Point location{f.x * pixelWidth_ / scale, f.y * pixelHeight_ / scale};
    TouchRef touch;
    if (phase == TouchPhase::Began) {
        touch = touchBeganAt(touchWindow(), location);
        fingerTouches_[f.fingerId] = touch;
    } else {
        auto it = fingerTouches_.find(f.fingerId);
        if (it == fingerTouches_.end()) {
            return;
        }
        touch = it->second;
        touch->setWindowLocation(location);
        touch->setPhase(phase);
        if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
            fingerTouches_.erase(it);
        }
    }
    touch->setForce(f.pressure * kForcePerPressure);
    touch->setMaximumPossibleForce(kForcePerPressure);
    sendTouches({touch});
}

void WindowHost::handle(const SDL_Event& e) {
    Application& app = Application::sharedApplication();
    // The events of a whole frame are handed over together: touches take the time each event happened (SDL's
    // milliseconds, counted back from now on the shared clock), not the time it was read, so that a fast stroke's
    // samples keep their own times.
    const Uint32 age = sdl().SDL_GetTicks() - e.common.timestamp;
    eventTime_ = fnd::Clock::shared().now() - (age < 0x80000000u ? age / 1000.0 : 0.0);
    const double scale = renderer_ ? renderer_->pixelScale() : 1.0;
    auto touchEvent = [&](TouchPhase phase, int px, int py) {
        if (phase == TouchPhase::Began) {
            mouseTouch_ = touchBeganAt(touchWindow(), {px / scale, py / scale});
        }
        if (!mouseTouch_) {
            return;
        }
        mouseTouch_->setPhase(phase);
        mouseTouch_->setWindowLocation({px / scale, py / scale});
        sendTouches({mouseTouch_});
        if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
            mouseTouch_.reset();
        }
    };
    // SDL also reports a touch screen's fingers as a mouse; the finger events carry them already.
    const bool fromFinger = (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP)
                                ? e.button.which == SDL_TOUCH_MOUSEID
                            : e.type == SDL_MOUSEMOTION ? e.motion.which == SDL_TOUCH_MOUSEID
                            : e.type == SDL_MOUSEWHEEL  ? e.wheel.which == SDL_TOUCH_MOUSEID
                                                        : false;
    if (fromFinger) {
        return;
    }
    switch (e.type) {
    case SDL_FINGERDOWN:
        handleFinger(e.tfinger, TouchPhase::Began);
        break;
    case SDL_FINGERMOTION:
        handleFinger(e.tfinger, TouchPhase::Moved);
        break;
    case SDL_FINGERUP:
        handleFinger(e.tfinger, TouchPhase::Ended);
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
            touchEvent(TouchPhase::Began, e.button.x, e.button.y);
        } else if (e.button.button == SDL_BUTTON_RIGHT) {
            turnWithRightButton(TouchPhase::Began, {e.button.x / scale, e.button.y / scale});
        }
        break;
    case SDL_MOUSEMOTION:
        if (mouseTouch_) {
            touchEvent(TouchPhase::Moved, e.motion.x, e.motion.y);
        }
        if (!turnTouches_.empty()) {
            turnWithRightButton(TouchPhase::Moved, {e.motion.x / scale, e.motion.y / scale});
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) {
            touchEvent(TouchPhase::Ended, e.button.x, e.button.y);
        } else if (e.button.button == SDL_BUTTON_RIGHT) {
            turnWithRightButton(TouchPhase::Ended, {e.button.x / scale, e.button.y / scale});
        }
        break;
    case SDL_MOUSEWHEEL: {
        // Away from the user scrolls up: the content moves down, the offset gets smaller. With Control held the
        // wheel pinches about the pointer instead.
        const double flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
        const Point pointer{e.wheel.mouseX / scale, e.wheel.mouseY / scale};
        if (controlHeld_) {
            pinchWithWheel(pointer, e.wheel.preciseY * flip);
            break;
        }
        scrollWithWheel(pointer, e.wheel.preciseX * flip * kWheelStep, -e.wheel.preciseY * flip * kWheelStep);
        break;
    }
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            resizeTo(e.window.data1, e.window.data2);
        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED && framesShown_ > 0) {
            // The surface still holds the picture: show it again as it is.
            sdl().SDL_UpdateWindowSurface(sdlWindow_);
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        if (!descriptionPath_.empty() && e.key.keysym.sym == SDLK_F12) {
            if (e.type == SDL_KEYDOWN && e.key.repeat == 0) {
                writeScreenDescription();
            }
            break;
        }
        Press press;
        press.phase = e.type == SDL_KEYDOWN ? Press::Phase::Began : Press::Phase::Ended;
        press.key = sdl().SDL_GetKeyName(e.key.keysym.sym);
        press.shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
        press.control = (e.key.keysym.mod & KMOD_CTRL) != 0;
        press.alt = (e.key.keysym.mod & KMOD_ALT) != 0;
        // Control as the events go: SDL's own state has already moved on to the last event read, which may be
        // Control's release after the wheel turns it held.
        controlHeld_ = press.control;
        Event event;
        event.setType(Event::Type::Presses);
        event.setPresses({press});
        app.sendEvent(event);
        break;
    }
    case SDL_DROPFILE: {
        // A file dropped on the window is opened as one the desktop hands to the running program.
        std::string path;
        if (e.drop.file) {
            path = e.drop.file;
            sdl().SDL_free(e.drop.file);
        }
        app.openDroppedFile(path);
        break;
    }
    case SDL_TEXTINPUT: {
        Press press;
        press.characters = e.text.text;
        press.key = e.text.text;
        Event event;
        event.setType(Event::Type::Presses);
        event.setPresses({press});
        app.sendEvent(event);
        break;
    }
    default:
        break;
    }
}

} // namespace ui
