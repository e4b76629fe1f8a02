/*
 * Narrows the touch callbacks down to one followed touch and reports the states of its stroke.
 * Began, moved, ended and cancelled callbacks first check ignoringUntilAllUp_, then refresh
 * lastTouch_ and lastEvent_, and finally either pass the touches to the base pan or report through
 * tell(). The enumerate methods build their points from those stored fields, so the refresh has to
 * come before a state is reported. strokeOpen_ and ignoringUntilAllUp_ carry the stroke's
 * condition from one callback to the next, and reset() brings both back to false.
 */
#include "VDPanGestureRecognizer.h"

#include <algorithm>

#include "Foundation/Error.h"
#include "UI/View.h"

namespace {

// Finger touches report no pen angles; the outline generator reads a finger as a pen held at this altitude.
constexpr double kFingerAltitudeAngle = 0.9;

// Compares object identity, so two touches at the same place stay distinct.
bool containsTouch(const ui::TouchSet& touches, const ui::Touch* touch) {
    return std::any_of(touches.begin(), touches.end(), [&](const ui::TouchRef& t) { return t.get() == touch; });
}

bool isFinished(const ui::Touch& touch) {
    return touch.phase() == ui::TouchPhase::Ended || touch.phase() == ui::TouchPhase::Cancelled;
}

} // namespace

VDPanGestureRecognizer::VDPanGestureRecognizer(Action action) : ui::PanGestureRecognizer(std::move(action)) {
    updatePropertiesFromTouches(nullptr, nullptr);
}

bool VDPanGestureRecognizer::updatePropertiesFromTouches(const ui::TouchSet* touches, ui::Event* event) {
    auto followed = lastTouch_.lock();
    // A finished touch is let go here, at the next update, rather than when it ends, so its last
    // sample stays readable until then.
    if (followed && isFinished(*followed)) {
        lastTouch_.reset();
        lastEvent_.reset();
        followed.reset();
    } else if (followed && touches && !containsTouch(*touches, followed.get())) {
        // The callback concerns another finger.
        return false;
    }
    ui::TouchRef candidate = followed;
    // With nothing followed, the front touch of the set is adopted. In an ended callback this
    // picks up a finished touch again, which lets the target still read the closing sample.
    if (!candidate && touches && !touches->empty()) {
        candidate = touches->front();
    }
    if (touches && candidate) {
        lastTouch_ = candidate;
        // The event is copied because the caller only lends it for the callback, while the
        // enumerate methods may read it later.
        lastEvent_ = event ? std::make_shared<ui::Event>(*event) : nullptr;
    }
    return touches != nullptr;
}

// strokeOpen_ is updated before the target is called, so a reset() that follows ended or cancelled
// does not report a second end. It is updated even when the target is gone.
void VDPanGestureRecognizer::tell(ui::GestureRecognizerState state) {
    strokeOpen_ = state == ui::GestureRecognizerState::Began || state == ui::GestureRecognizerState::Changed;
    if (auto target = zeroLagTarget_.lock()) {
        target->vd_gestureRecognizerDidUpdateState(*this, state);
    }
}

void VDPanGestureRecognizer::touchesBegan(const ui::TouchSet& touches, ui::Event& event) {
    // The window hands the new touches to the recogniser's list before this call: more than those means a finger
    // was already down.
    if (numberOfTouches() > touches.size() || ignoringUntilAllUp_) {
        return;
    }
    const bool followed = updatePropertiesFromTouches(&touches, &event);
    if (!zeroLagEnabled_) {
        ui::PanGestureRecognizer::touchesBegan(touches, event);
    } else if (followed) {
        tell(ui::GestureRecognizerState::Began);
    }
}

void VDPanGestureRecognizer::touchesMoved(const ui::TouchSet& touches, ui::Event& event) {
    if (ignoringUntilAllUp_) {
        return;
    }
    const bool followed = updatePropertiesFromTouches(&touches, &event);
    // The base pan receives moves of all fingers, whichever one is followed; only zero-lag
    // reporting depends on the result of the update.
    if (!zeroLagEnabled_) {
        ui::PanGestureRecognizer::touchesMoved(touches, event);
    } else if (followed) {
        tell(ui::GestureRecognizerState::Changed);
    }
}

void VDPanGestureRecognizer::followedTouchFinished(const ui::TouchSet& touches, ui::GestureRecognizerState state) {
    // Fingers still down after this callback: the recogniser's list still holds the finishing touches now.
    const bool othersDown = numberOfTouches() > touches.size();
    // The end is told first, which closes strokeOpen_; reset() then finds no open stroke to
    // cancel. The flag is assigned last because reset() clears it.
    if (zeroLagEnabled_) {
        tell(state);
        // With other fingers down the recogniser keeps their touches, so that it knows when the last one is up,
        // and resets then.
        if (!othersDown) {
            reset();
        }
        ignoringUntilAllUp_ = othersDown;
    } else if (othersDown) {
        // The pan would go on with the other finger; it ends with the followed one instead, and the window stops
        // delivering the remaining touches to a recogniser that has ended.
        ignoringUntilAllUp_ = true;
        finishGesture(state);
    }
}

void VDPanGestureRecognizer::touchesEnded(const ui::TouchSet& touches, ui::Event& event) {
    if (ignoringUntilAllUp_) {
        // The list still holds the lifting touches, so 1 <= 1 means the last finger is leaving and
        // the recogniser can start afresh; 2 <= 1 fails and the wait goes on.
        if (numberOfTouches() <= touches.size()) {
            reset();
        }
        return;
    }
    // The followed touch is read before the update, because the update drops a finished touch and
    // may adopt another one from the set. followedEnds has to be judged against the earlier touch.
    auto before = lastTouch_.lock();
    const bool followed = updatePropertiesFromTouches(&touches, &event);
    const bool followedEnds = followed && before && containsTouch(touches, before.get());
    if (!zeroLagEnabled_) {
        // Only a followed finger that lifts while others stay down needs the early finish; in the
        // other cases the base pan ends or continues by its own rules.
        if (followedEnds && numberOfTouches() > touches.size()) {
            followedTouchFinished(touches, ui::GestureRecognizerState::Ended);
        } else {
            ui::PanGestureRecognizer::touchesEnded(touches, event);
        }
    } else if (followed) {
        followedTouchFinished(touches, ui::GestureRecognizerState::Ended);
    }
}

void VDPanGestureRecognizer::touchesCancelled(const ui::TouchSet& touches, ui::Event& event) {
    if (ignoringUntilAllUp_) {
        if (numberOfTouches() <= touches.size()) {
            reset();
        }
        return;
    }
    const bool followed = updatePropertiesFromTouches(&touches, &event);
    // Without zero-lag input a cancellation goes to the base pan whole, with no special case for
    // fingers still down.
    if (!zeroLagEnabled_) {
        ui::PanGestureRecognizer::touchesCancelled(touches, event);
    } else if (followed) {
        followedTouchFinished(touches, ui::GestureRecognizerState::Cancelled);
    }
}

void VDPanGestureRecognizer::touchesEstimatedPropertiesUpdated(const ui::TouchSet& touches) {
    ui::PanGestureRecognizer::touchesEstimatedPropertiesUpdated(touches);
    if (touches.empty()) {
        return;
    }
    // The set is borrowed from the caller, so the pointer may live only as long as this call. The
    // guard clears it on return and also when the target throws.
    transientUpdatedTouches_ = &touches;
    struct Clear {
        const ui::TouchSet*& field;
        ~Clear() { field = nullptr; }
    } clear{transientUpdatedTouches_};
    if (auto target = zeroLagTarget_.lock()) {
        target->vd_gestureRecognizerDidUpdatePointProperties(*this);
    }
}

// lastTouch_ and lastEvent_ are left in place. tell() clears strokeOpen_, so a second reset in a
// row reports nothing more.
void VDPanGestureRecognizer::reset() {
    ui::PanGestureRecognizer::reset();
    ignoringUntilAllUp_ = false;
    if (strokeOpen_) {
        tell(ui::GestureRecognizerState::Cancelled);
    }
}

bool VDPanGestureRecognizer::canBePreventedByGestureRecognizer(const ui::GestureRecognizer& other) const {
    return !zeroLagEnabled_ && ui::PanGestureRecognizer::canBePreventedByGestureRecognizer(other);
}

VDInputPoint VDPanGestureRecognizer::pointFromTouch(const ui::Touch& touch, bool coalesced, bool predicted) const {
    VDInputPoint point;
    const bool stylus = touch.type() == ui::TouchType::Stylus;
    point.position = touch.preciseLocationInView(view());
    point.time = touch.timestamp();
    point.pressure = touch.force();
    // Only a stylus is asked for its angles; a finger gets the fixed altitude and azimuth 0.
    point.altitudeAngle = stylus ? touch.altitudeAngle() : kFingerAltitudeAngle;
    point.azimuthAngle = stylus ? touch.azimuthAngleInView(nullptr) : 0;
    point.isStylus = stylus;
    point.coalesced = coalesced;
    point.predicted = predicted;
    point.estimationIndex = static_cast<int64_t>(touch.estimationUpdateIndex());
    point.estimatedProperties = static_cast<int64_t>(touch.estimatedProperties());
    return point;
}

void VDPanGestureRecognizer::enumerateInputPointsWithBlock(const InputPointBlock& block) const {
    auto touch = lastTouch_.lock();
    // The touch is held weakly and may be gone, and an update made without an event leaves
    // lastEvent_ null; in both cases the block is not called.
    if (!touch || !lastEvent_) {
        return;
    }
    if (!zeroLagEnabled_) {
        block(pointFromTouch(*touch, false, false));
        return;
    }
    // Coalesced samples go out before predicted ones, so a receiver has the measured part of the
    // stroke before its extrapolation.
    for (const auto& sample : lastEvent_->coalescedTouchesForTouch(touch)) {
        block(pointFromTouch(*sample, true, false));
    }
    for (const auto& sample : lastEvent_->predictedTouchesForTouch(touch)) {
        block(pointFromTouch(*sample, false, true));
    }
}

void VDPanGestureRecognizer::enumerateUpdatedInputPointsWithBlock(const InputPointBlock& block) const {
    FND_RAISE_IF_MSG(!transientUpdatedTouches_, "_transientUpdatedTouches == ((void *)0)");
    for (const auto& touch : *transientUpdatedTouches_) {
        block(pointFromTouch(*touch, false, false));
    }
}

VDInputPoint VDPanGestureRecognizer::currentInputPoint() const {
    auto touch = lastTouch_.lock();
    return touch ? pointFromTouch(*touch, false, false) : VDInputPoint{};
}
