// Gesture recognisers: objects attached to a view that watch the touches of that view and its subviews before the
// views get them, and turn them into gestures (tap, long press, pan, pinch, rotation, swipe). A recogniser moves
// through states (possible, then began/changed/ended for continuous gestures or ended at once for discrete ones,
// or failed, or cancelled) and sends its actions on each change that counts. Recognisers that see the same touch
// arbitrate: the first to recognise prevents the others unless a delegate lets them recognise together; one that
// must wait for another's failure holds its recognition until that one has failed (and fails if it recognises).
// A recogniser that recognises with cancelsTouchesInView takes its touches from the view, which gets them
// cancelled. Recognisers are shared objects owned by their view; the view is known without ownership. Time-based
// gestures use timers on the shared clock. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Foundation/Object.h"
#include "Foundation/Timer.h"
#include "UI/Event.h"
#include "UI/Geometry.h"

namespace ui {

class View;
class Window;
class GestureRecognizer;
using GestureRecognizerRef = std::shared_ptr<GestureRecognizer>;

enum class GestureRecognizerState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };
inline constexpr GestureRecognizerState kGestureRecognizerStateRecognized = GestureRecognizerState::Ended;

// What a recogniser asks its delegate. Every answer has the platform's default.
class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }
    virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer&,
                                                                                     GestureRecognizer&) {
        return false;
    }
    virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, Touch&) { return true; }
    // Whether the first must wait for the second to fail (asked of both recognisers' delegates).
    virtual bool gestureRecognizerShouldRequireFailureOfGestureRecognizer(GestureRecognizer&, GestureRecognizer&) {
        return false;
    }
    virtual bool gestureRecognizerShouldBeRequiredToFailByGestureRecognizer(GestureRecognizer&, GestureRecognizer&) {
        return false;
    }
};

class GestureRecognizer : public fnd::Object {
public:
    using Action = std::function<void(GestureRecognizer&)>;

    explicit GestureRecognizer(Action action = nullptr);
    ~GestureRecognizer() override;

    // Target–action: `target` identifies the receiver for removal and is held weakly; a null target always runs.
    void addTarget(const std::shared_ptr<void>& target, Action action);
    void removeTarget(const void* target);

    GestureRecognizerState state() const { return state_; }
    // Subclasses move the state; recognition (began or ended from possible) goes through arbitration first and
    // may end in failure instead.
    void setState(GestureRecognizerState state);

    View* view() const { return view_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool c) { cancelsTouchesInView_ = c; }
    // Whether the end of a touch reaches its view only once this recogniser, still deciding when the touch ended
    // (a double tap after its first tap, say), has failed; when it recognises instead, the view gets the touch
    // cancelled (with cancelsTouchesInView).
    bool delaysTouchesEnded() const { return delaysTouchesEnded_; }
    void setDelaysTouchesEnded(bool d) { delaysTouchesEnded_ = d; }
    const std::weak_ptr<GestureRecognizerDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> d) { delegate_ = std::move(d); }
    // This recogniser recognises only once `other` has failed.
    void requireGestureRecognizerToFail(const GestureRecognizerRef& other);

    // The centroid of the tracked touches (their last position once they have ended), in a view (null: window).
    virtual Point locationInView(const View* view) const;
    std::size_t numberOfTouches() const { return touches_.size(); }
    Point locationOfTouch(std::size_t index, const View* view) const;

    // Touch handling of subclasses; the base class keeps the tracked touches.
    virtual void touchesBegan(const TouchSet& touches, Event& event);
    virtual void touchesMoved(const TouchSet& touches, Event& event);
    virtual void touchesEnded(const TouchSet& touches, Event& event);
    virtual void touchesCancelled(const TouchSet& touches, Event& event);
    // Final values of samples of touches this recogniser saw that were first reported with estimated properties
    // (see Touch::estimationUpdateIndex); `touches` are the updated samples. The default does nothing.
    virtual void touchesEstimatedPropertiesUpdated(const TouchSet& touches);
    // Back to possible once a gesture is over; subclasses clear their own state.
    virtual void reset();
    virtual bool canPreventGestureRecognizer(const GestureRecognizer&) const { return true; }
    virtual bool canBePreventedByGestureRecognizer(const GestureRecognizer&) const { return true; }

    // Delivery from the window (see the engine below); not for callers.
    void attachToView(View* view) { view_ = view; }
    const TouchSet& trackedTouches() const { return touches_; }

protected:
    // A timer on the main queue owned by the recogniser (replaced by the next, cancelled by reset).
    void scheduleTimer(double interval, std::function<void()> block);
    void cancelTimer();
    // Ends a touch sequence: a recognised gesture moves to endState (ended or cancelled), one still
    // possible fails.
    void finishGesture(GestureRecognizerState endState);

private:
    friend class GestureEngine;
    void sendActions();
    bool mustWaitFor(GestureRecognizer& other);
    bool canRecognizeTogether(GestureRecognizer& other);
    void applyRecognition(GestureRecognizerState state);
    void changeState(GestureRecognizerState state);

    std::vector<std::pair<std::weak_ptr<void>, std::pair<const void*, Action>>> targets_;
    GestureRecognizerState state_ = GestureRecognizerState::Possible;
    View* view_ = nullptr;
    bool enabled_ = true, cancelsTouchesInView_ = true, delaysTouchesEnded_ = true;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<std::weak_ptr<GestureRecognizer>> failureRequirements_;
    TouchSet touches_;
    std::vector<Point> lastLocations_;
    // A recognition held until the recognisers this one waits for have failed.
    std::optional<GestureRecognizerState> pending_;
    std::unique_ptr<fnd::Timer> timer_;
    // Counts the gestures that have ended (each reset), so that a touch's end can be held for this one only.
    std::uint64_t generation_ = 0;
};

// One or more taps of one or more fingers, each short and without moving far; discrete.
class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    std::size_t numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(std::size_t n) { tapsRequired_ = n; }
    std::size_t numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(std::size_t n) { touchesRequired_ = n; }

    void touchesBegan(const TouchSet& touches, Event& event) override;
    void touchesMoved(const TouchSet& touches, Event& event) override;
    void touchesEnded(const TouchSet& touches, Event& event) override;
    void reset() override;

private:
    std::size_t tapsRequired_ = 1, touchesRequired_ = 1, taps_ = 0, down_ = 0, maxDown_ = 0;
    Point start_;
};

// Fingers held still for a while; continuous (began when the time has passed, changed as they move).
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    double minimumPressDuration() const { return minimumPressDuration_; }
    void setMinimumPressDuration(double d) { minimumPressDuration_ = d; }
    double allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(double m) { allowableMovement_ = m; }

    void touchesBegan(const TouchSet& touches, Event& event) override;
    void touchesMoved(const TouchSet& touches, Event& event) override;
    void touchesEnded(const TouchSet& touches, Event& event) override;

private:
    double minimumPressDuration_ = 0.5, allowableMovement_ = 10;
    Point start_;
};

// Fingers moving across the view; continuous, with translation and velocity.
class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    std::size_t minimumNumberOfTouches() const { return minimumTouches_; }
    void setMinimumNumberOfTouches(std::size_t n) { minimumTouches_ = n; }
    std::size_t maximumNumberOfTouches() const { return maximumTouches_; }
    void setMaximumNumberOfTouches(std::size_t n) { maximumTouches_ = n; }

    Point translationInView(const View* view) const;
    void setTranslation(Point translation, const View* view);
    // Points per second in the view's space, over the last movement, taken as lasting at least one display frame:
    // moves the window reads together (a fast drag handed over in one batch) never make an absurd speed.
    Point velocityInView(const View* view) const;

    void touchesBegan(const TouchSet& touches, Event& event) override;
    void touchesMoved(const TouchSet& touches, Event& event) override;
    void touchesEnded(const TouchSet& touches, Event& event) override;
    void reset() override;

private:
    std::size_t minimumTouches_ = 1, maximumTouches_ = SIZE_MAX;
    Point start_, last_, velocity_;
    double lastTime_ = 0;
};

// Two fingers moving apart or together; continuous, with the scale since the start and its velocity.
class PinchGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    double scale() const { return scale_; }
    void setScale(double s);
    double velocity() const { return velocity_; }

    void touchesBegan(const TouchSet& touches, Event& event) override;
    void touchesMoved(const TouchSet& touches, Event& event) override;
    void touchesEnded(const TouchSet& touches, Event& event) override;
    void reset() override;

private:
    double distance() const;
    double startDistance_ = 0, scale_ = 1, base_ = 1, velocity_ = 0, lastTime_ = 0;
};

// Two fingers turning about each other; continuous, with the rotation in radians since the start.
class RotationGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    double rotation() const { return rotation_; }
    void setRotation(double r) { rotation_ = r; }
    double velocity() const { return velocity_; }

    void touchesBegan(const TouchSet& touches, Event& event) override;
    void touchesMoved(const TouchSet& touches, Event& event) override;
    void touchesEnded(const TouchSet& touches, Event& event) override;
    void reset() override;

private:
    double angle() const;
    double startAngle_ = 0, rotation_ = 0, velocity_ = 0, lastTime_ = 0;
};

enum SwipeGestureRecognizerDirection : std::uint32_t {
    kSwipeDirectionRight = 1 << 0,
    kSwipeDirectionLeft = 1 << 1,
    kSwipeDirectionUp = 1 << 2,
    kSwipeDirectionDown = 1 << 3,
};

// A quick stroke in one of the allowed directions; discrete.
class SwipeGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    std::uint32_t direction() const { return direction_; }
    void setDirection(std::uint32_t d) { direction_ = d; }

    void touchesBegan(const TouchSet& touches, Event& event) override;
    void touchesMoved(const TouchSet& touches, Event& event) override;
    void touchesEnded(const TouchSet& touches, Event& event) override;

private:
    std::uint32_t direction_ = kSwipeDirectionRight;
    Point start_;
    double startTime_ = 0;
};

// The window's side of gesture delivery: hands an event's touches to the recognisers of the views they began in
// (and those views' ancestors) and answers which touches the views must no longer get. Used by Window.
class GestureEngine {
public:
    // Delivers the event to recognisers; afterwards, touches taken from their views are listed by takenTouches.
    static void deliver(Window& window, Event& event);
    // Hands late values of estimated samples to the enabled recognisers of each sample's view and its ancestors.
    static void deliverEstimatedPropertiesUpdate(const TouchSet& touches);
    // Whether the view may still get this touch (false once a recogniser took it); `wasTaken` tells a touch that
    // was taken during this delivery (its view gets it cancelled once).
    static bool viewMayReceive(const TouchRef& touch, bool* justTaken);
    // Drops what is known about touches that have ended.
    static void finishEvent(Event& event);
    // Hands held touch ends to their views once no recogniser they wait for is still deciding.
    static void releaseDelayedTouches();
};

} // namespace ui
