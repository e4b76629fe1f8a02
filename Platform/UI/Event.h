// Touches, key presses and the events that carry them to a window. A touch keeps its window location and its
// samples (coalesced ones between two deliveries and predicted ones after the last); the view it began in is
// where all its phases go. Main queue only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "UI/Geometry.h"

namespace ui {

class View;
class Window;

enum class TouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };
enum class TouchType { Direct = 0, Indirect = 1, Stylus = 2 };

class Touch {
public:
    TouchPhase phase() const { return phase_; }
    void setPhase(TouchPhase p) { phase_ = p; }
    TouchType type() const { return type_; }
    void setType(TouchType t) { type_ = t; }
    double timestamp() const { return timestamp_; }
    void setTimestamp(double t) { timestamp_ = t; }
    int tapCount() const { return tapCount_; }
    void setTapCount(int n) { tapCount_ = n; }
    // Pressure: 1 is an average touch; 0 where the hardware reports none.
    double force() const { return force_; }
    void setForce(double f) { force_ = f; }
    double maximumPossibleForce() const { return maximumPossibleForce_; }
    void setMaximumPossibleForce(double f) { maximumPossibleForce_ = f; }
    // Stylus angles in radians: altitude from the surface (pi/2 upright), azimuth in the window's plane.
    double altitudeAngle() const { return altitudeAngle_; }
    void setAltitudeAngle(double a) { altitudeAngle_ = a; }
    double azimuthAngleInView(const View* view) const;
    void setAzimuthAngle(double a) { azimuthAngle_ = a; }
    double majorRadius() const { return majorRadius_; }
    void setMajorRadius(double r) { majorRadius_ = r; }

    // Where the touch is and was, in the window and in a view (null: the window).
    Point windowLocation() const { return location_; }
    void setWindowLocation(Point p) {
        previous_ = location_;
        location_ = p;
    }
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;

    std::shared_ptr<View> view() const { return view_.lock(); }
    void setView(const std::shared_ptr<View>& v) { view_ = v; }
    Window* window() const { return window_; }
    void setWindow(Window* w) { window_ = w; }

private:
    TouchPhase phase_ = TouchPhase::Began;
    TouchType type_ = TouchType::Direct;
    double timestamp_ = 0, force_ = 0, maximumPossibleForce_ = 0, altitudeAngle_ = 1.5707963267948966;
    double azimuthAngle_ = 0, majorRadius_ = 20;
    int tapCount_ = 1;
    Point location_, previous_;
    std::weak_ptr<View> view_;
    Window* window_ = nullptr;
};
using TouchRef = std::shared_ptr<Touch>;
using TouchSet = std::vector<TouchRef>;

// A key press: the key's name ("a", "Return", "Left", ...) and the text it types.
struct Press {
    enum class Phase { Began, Ended, Cancelled };
    Phase phase = Phase::Began;
    std::string key;
    std::string characters;
    bool shift = false, control = false, alt = false;
};

class Event {
public:
    enum class Type { Touches = 0, Motion = 1, RemoteControl = 2, Presses = 3 };
    Type type() const { return type_; }
    void setType(Type t) { type_ = t; }
    double timestamp() const { return timestamp_; }
    void setTimestamp(double t) { timestamp_ = t; }

    const TouchSet& allTouches() const { return touches_; }
    void setTouches(TouchSet t) { touches_ = std::move(t); }
    TouchSet touchesForView(const View* view) const;
    TouchSet touchesForWindow(const Window* window) const;
    // Samples of a touch since the last delivery (ending with its current state) and those predicted after it.
    TouchSet coalescedTouchesForTouch(const TouchRef& touch) const;
    TouchSet predictedTouchesForTouch(const TouchRef& touch) const;
    void setCoalescedTouches(const TouchRef& touch, TouchSet samples);
    void setPredictedTouches(const TouchRef& touch, TouchSet samples);

    const std::vector<Press>& allPresses() const { return presses_; }
    void setPresses(std::vector<Press> p) { presses_ = std::move(p); }

private:
    Type type_ = Type::Touches;
    double timestamp_ = 0;
    TouchSet touches_;
    std::vector<std::pair<TouchRef, TouchSet>> coalesced_, predicted_;
    std::vector<Press> presses_;
};

} // namespace ui
