// TestDriver: drives a window in tests the way a user would: taps, long presses, drags along a path, two-finger
// taps, pinches and rotations, stylus strokes with force and angles (several samples coalesced into each move, as
// a fast digitiser delivers them), key presses with modifier keys and whole typed strings; moves the shared manual
// clock (running the main queue after each step so that animations end and their completions run); renders the
// window to an image or a PNG file; finds views by accessibility identifier. Touches go to the driven window, or to
// a window of a higher level (an older alert's or sheet's) shown over where they begin. Installs a manual clock for
// its lifetime unless one is in force. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Clock.h"
#include "UI/Event.h"
#include "UI/Renderer.h"
#include "UI/Window.h"

namespace ui {

// Modifier keys held with a key press (bits).
enum KeyModifier : std::uint32_t {
    kKeyModifierNone = 0,
    kKeyModifierShift = 1 << 0,
    kKeyModifierControl = 1 << 1,
    kKeyModifierAlt = 1 << 2,
};

// One sample of a touch along its path: where it is, how hard it presses (0: no pressure reported) and, for a
// stylus, its angles in radians (altitude from the surface, pi/2 upright; azimuth in the window's plane).
struct TouchSample {
    Point location;
    double force = 0;
    double altitudeAngle = 1.5707963267948966;
    double azimuthAngle = 0;
};

// One sample of a stroke (see TestDriver::stroke).
struct StrokeSample {
    Point location;
    // Seconds since the stroke began; samples come in time order. The clock moves to each delivery's time.
    double time = 0;
    double force = 0;
    // Direct: a finger (no angles of its own); Stylus: a pen with its angles and a maximum force of 4.17. The
    // stroke's touch takes the first sample's type.
    TouchType type = TouchType::Direct;
    double altitudeAngle = 1.5707963267948966;
    double azimuthAngle = 0;
    // Coalesced: the sample is not delivered on its own but rides, as a coalesced sample, with the next delivered
    // sample. Predicted: a guess handed with the delivery before it as a predicted sample; it never becomes the
    // touch's position and takes no clock time.
    bool coalesced = false;
    bool predicted = false;
    // TouchProperties bits still estimated when the sample is delivered. A sample with estimated bits gets an
    // estimation update index (1, 2, ... along the stroke); when `updatedForce` or angles are set, the final
    // values come as an EstimatedPropertiesUpdate event right after the next delivery (or after the touch's end),
    // and the updated sample's estimated bits drop those that were updated.
    std::int64_t estimatedProperties = 0;
    std::optional<double> updatedForce, updatedAltitudeAngle, updatedAzimuthAngle;
};

enum class StrokeEnd { Ended, Cancelled };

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
    // One finger held still at a window point for `duration` seconds (the clock runs meanwhile), then lifted.
    void longPress(Point point, double duration = 1.0);
    // Two fingers down and up together, `spacing` points apart along the horizontal about `center`, `taps` times
    // (0.1 s apart, so that the taps count as one multiple tap).
    void twoFingerTap(Point center, int taps = 1, double spacing = 40);
    // One finger down at the first point, through the others, up at the last, spread over `duration` seconds.
    void drag(const std::vector<Point>& path, double duration = 0.3);
    // Two fingers placed symmetrically about `center`, moved from `startDistance` apart to `endDistance` apart
    // along the horizontal in `steps` moves over `duration` seconds.
    void pinch(Point center, double startDistance, double endDistance, int steps = 10, double duration = 0.3);
    // Two fingers on a circle of `radius` about `center`, opposite each other, turned from `startAngle` to
    // `endAngle` (radians, clockwise on the y-down screen) in `steps` moves over `duration` seconds.
    void rotate(Point center, double radius, double startAngle, double endAngle, int steps = 10, double duration = 0.3);
    // Two fingers on a horizontal line through `center`, `radius` from it, turned by `angle` radians.
    void rotate(Point center, double radius, double angle) { rotate(center, radius, 0, angle, 10, 0.3); }
    // One touch along the samples: down at the first, then one move per delivered sample (with the coalesced
    // samples before it and the predicted ones after it), then ended or cancelled where the last delivered sample
    // left it, at its time. Non-finite values are passed on as they are (the window drops a touch whose location is
    // not finite, cancelling it if it had begun).
    void stroke(const std::vector<StrokeSample>& samples, StrokeEnd end = StrokeEnd::Ended);
    // A touch of the given type that goes down at the first sample and up at the last, over `duration` seconds.
    // The samples after the first are delivered in moves of `samplesPerMove`: each move's touch shows the last
    // sample of its group and the event carries the whole group as the touch's coalesced samples (with
    // timestamps spread over the move). Stylus touches report a maximum possible force of 4.17.
    void touchPath(const std::vector<TouchSample>& samples, TouchType type, double duration = 0.3,
                   int samplesPerMove = 1);
    void stylusStroke(const std::vector<TouchSample>& samples, double duration = 0.3, int samplesPerMove = 1) {
        touchPath(samples, TouchType::Stylus, duration, samplesPerMove);
    }
    // A key down and up with the modifier keys (KeyModifier bits) held.
    void pressKey(const std::string& key, const std::string& characters = "", std::uint32_t modifiers = 0);
    // Types a UTF-8 string one character at a time as the window host delivers typing: each character is a
    // press that carries it (capital letters with shift held), a line break the Return key, a tab the Tab key.
    void typeText(const std::string& text);

    // Moves the clock in steps of at most a frame (1/60 s), running the main queue and the due display links after
    // each.
    void advance(double seconds);

    gfx::ImageRef render();
    bool renderToPNG(const std::string& path);
    // The first view (depth first, back to front) of the window with the identifier, or null.
    ViewRef findViewByAccessibilityIdentifier(const std::string& identifier) const;

private:
    // Sends the touches as one event; `coalesced` pairs a touch with its samples for this delivery.
    void send(const std::vector<TouchRef>& touches,
              const std::vector<std::pair<TouchRef, std::vector<TouchRef>>>& coalesced = {});
    // The window a touch that begins at a point of the driven window goes to: the driven one, or a window of a
    // higher level shown over that point.
    Window* windowAt(Point point) const;
    // Places fingers, moves them through `steps` positions over `duration` seconds and lifts them.
    void multiTouch(const std::function<std::vector<Point>(double)>& positionsAt, int steps, double duration);
    std::shared_ptr<Window> window_;
    std::shared_ptr<fnd::ManualClock> clock_;
    std::int64_t nextEstimationIndex_ = 1;
    bool installedClock_ = false;
};

} // namespace ui
