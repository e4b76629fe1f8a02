// Touches, key presses and the events that carry them to a window. A touch keeps its window location and its
// samples (coalesced ones between two deliveries and predicted ones after the last); the view it began in is
// where all its phases go. A digitiser may first report some properties of a sample as estimates and send their
// final values later: such a sample carries an estimation update index, and the late values arrive as an event of
// type EstimatedPropertiesUpdate whose touches are the updated samples (same index). Main queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UI/Geometry.h"

namespace ui {

class View;
class Window;

enum class TouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };
enum class TouchType { Direct = 0, Indirect = 1, Stylus = 2 };

// Properties of a touch sample that can be estimates (bits of a mask).
enum TouchProperties : std::int64_t {
    kTouchPropertyForce = 1 << 0,
    kTouchPropertyAzimuth = 1 << 1,
    kTouchPropertyAltitude = 1 << 2,
    kTouchPropertyLocation = 1 << 3,
};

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
    // Also sets the precise location to the same point.
    void setWindowLocation(Point p) {
        previous_ = location_;
        location_ = p;
        precise_ = p;
    }
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;
    // The location at the digitiser's full precision (set after setWindowLocation when it differs).
    Point preciseWindowLocation() const { return precise_; }
    void setPreciseWindowLocation(Point p) { precise_ = p; }
    Point preciseLocationInView(const View* view) const;

    // Late updates: a sample whose properties were estimated carries an index (0: none) that its update repeats;
    // `estimatedProperties` are the TouchProperties bits still estimated, and of those the ones that will get a
    // final value later are `estimatedPropertiesExpectingUpdates`.
    std::int64_t estimationUpdateIndex() const { return estimationUpdateIndex_; }
    void setEstimationUpdateIndex(std::int64_t i) { estimationUpdateIndex_ = i; }
    std::int64_t estimatedProperties() const { return estimatedProperties_; }
    void setEstimatedProperties(std::int64_t mask) { estimatedProperties_ = mask; }
    std::int64_t estimatedPropertiesExpectingUpdates() const { return expectingUpdates_; }
    void setEstimatedPropertiesExpectingUpdates(std::int64_t mask) { expectingUpdates_ = mask; }

    // Set by the window for a touch it dropped (a non-finite location): no later phase of it is delivered.
    bool isDropped() const { return dropped_; }
    void setDropped(bool d) { dropped_ = d; }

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
    Point location_, previous_, precise_;
    std::int64_t estimationUpdateIndex_ = 0, estimatedProperties_ = 0, expectingUpdates_ = 0;
    bool dropped_ = false;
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
    // EstimatedPropertiesUpdate: late values of estimated samples (allTouches are the updated samples).
    enum class Type { Touches = 0, Motion = 1, RemoteControl = 2, Presses = 3, EstimatedPropertiesUpdate = 4 };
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
