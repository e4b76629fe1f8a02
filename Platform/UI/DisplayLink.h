// DisplayLink: calls a block on the main queue once every frame of the display, every 1/60 s of the shared clock
// (so that under a manual clock TestDriver::advance fires it at each of its frame steps). While any link runs, the
// window host draws and shows a frame at every refresh instead of sleeping until something changes. A link starts
// when added to the main loop and stops for good at invalidate(); the main loop holds a running link, so a link
// whose owner only keeps it to invalidate it later still fires. Main queue only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace fnd {
class Timer;
}

namespace ui {

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
public:
    using Callback = std::function<void(DisplayLink&)>;
    // Seconds between two frames.
    static constexpr double kFrameDuration = 1.0 / 60;

    // A link that will call `callback` once added to the main loop.
    static std::shared_ptr<DisplayLink> displayLinkWithCallback(Callback callback);
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    // Starts the calls (the first comes at the next frame). Adding twice, or after invalidate(), does nothing.
    void addToMainLoop();
    // Stops the calls for good and lets the main loop drop the link; the callback is released.
    void invalidate();
    bool isValid() const { return valid_; }
    // A paused link skips its calls until resumed.
    bool isPaused() const { return paused_; }
    void setPaused(bool paused) { paused_ = paused; }

    // During a call: the shared clock's time of the frame being reported, and the time between frames.
    double timestamp() const { return timestamp_; }
    double duration() const { return kFrameDuration; }
    // The time of the next frame.
    double targetTimestamp() const { return timestamp_ + kFrameDuration; }

    // Links that are added and not invalidated (paused ones included); the window host presents every frame while
    // this is above 0.
    static std::size_t runningCount();
    // Calls every running link whose next frame has come at the shared clock's time. The links' own timer does this;
    // the test driver calls it after each frame step so that a link fires exactly once per step whatever the rounding
    // of the clock.
    static void fireDueLinks();

private:
    explicit DisplayLink(Callback callback);
    // Calls the callback when the frame has come.
    void fire(double now);

    Callback callback_;
    bool valid_ = true, added_ = false, paused_ = false;
    // Frames fall every kFrameDuration from the time the link was added; nextFrame_ is the next one due.
    double timestamp_ = 0, nextFrame_ = 0;
    std::unique_ptr<fnd::Timer> timer_;
};
using DisplayLinkRef = std::shared_ptr<DisplayLink>;

} // namespace ui
