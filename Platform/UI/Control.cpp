/*
 * Turns the course of a touch into control events: the touch callbacks update the inside flag and
 * the highlight, run the tracking hooks, then send an event mask to the matching registrations.
 * tracking_ and touchInside_ carry the gesture from one callback to the next. A false answer from
 * a tracking hook stops the later hook calls, but drag and touch-up events still go out.
 */
#include "UI/Control.h"

#include <algorithm>

namespace ui {

Control::Control(const Rect& frame) : View(frame) {}

void Control::addTarget(const std::shared_ptr<void>& target, ControlAction action, std::uint32_t events) {
    if (!action || events == 0) {
        return;
    }
    // The raw address is kept beside the weak pointer so that removeTarget can match without
    // locking, and so that a null target can be told from one that has gone.
    registrations_.push_back(Registration{target, target.get(), std::move(action), events});
}

void Control::removeTarget(const void* target, std::uint32_t events) {
    for (auto& r : registrations_) {
        if (!target || r.targetKey == target) {
            // Only the named bits are cleared: a registration for touch-down and touch-up-inside
            // (0x41) that loses 0x40 stays for 0x01. One left with no bits is erased below.
            r.events &= ~events;
        }
    }
    std::erase_if(registrations_, [](const Registration& r) { return r.events == 0; });
}

std::uint32_t Control::allControlEvents() const {
    std::uint32_t all = 0;
    for (const auto& r : registrations_) {
        all |= r.events;
    }
    return all;
}

void Control::sendActionsForControlEvents(std::uint32_t events, Event* event) {
    auto keep = sharedView();
    // A copy: an action may add or remove targets.
    auto registrations = registrations_;
    for (const auto& r : registrations) {
        // One matching bit is enough, and an action runs once per send however many of its bits
        // match.
        if (!(r.events & events)) {
            continue;
        }
        // The lock is held in a local so that the target outlives its own action.
        std::shared_ptr<void> target = r.target.lock();
        if (r.targetKey && !target) {
            continue;
        }
        r.action(*this, event);
    }
}

void Control::setEnabled(bool enabled) {
    enabled_.set(enabled);
    setNeedsDisplay();
}

void Control::setHighlighted(bool highlighted) {
    highlighted_.set(highlighted);
    setNeedsDisplay();
}

void Control::setSelected(bool selected) {
    selected_.set(selected);
    setNeedsDisplay();
}

std::uint32_t Control::state() const {
    // The flags combine: highlighted and selected together give 1 | 4 = 5.
    std::uint32_t s = kControlStateNormal;
    if (isHighlighted()) {
        s |= kControlStateHighlighted;
    }
    if (!isEnabled()) {
        s |= kControlStateDisabled;
    }
    if (isSelected()) {
        s |= kControlStateSelected;
    }
    return s;
}

void Control::setContentHorizontalAlignment(ControlContentHorizontalAlignment a) {
    horizontalAlignment_ = a;
    setNeedsLayout();
}

void Control::setContentVerticalAlignment(ControlContentVerticalAlignment a) {
    verticalAlignment_ = a;
    setNeedsLayout();
}

bool Control::beginTrackingWithTouch(Touch&, Event*) {
    return true;
}

bool Control::continueTrackingWithTouch(Touch&, Event*) {
    return true;
}

void Control::endTrackingWithTouch(Touch*, Event*) {}

void Control::cancelTrackingWithEvent(Event*) {}

bool Control::trackingContains(Point p, Event* event) const {
    return pointInside(p, event) || bounds().insetBy(-70, -70).containsPoint(p);
}

void Control::touchesBegan(const TouchSet& touches, Event* event) {
    if (!isEnabled() || touches.empty()) {
        return;
    }
    Touch& touch = *touches.front();
    touchInside_ = true;
    tracking_ = beginTrackingWithTouch(touch, event);
    setHighlighted(true);
    std::uint32_t events = kControlEventTouchDown;
    if (touch.tapCount() > 1) {
        events |= kControlEventTouchDownRepeat;
    }
    sendActionsForControlEvents(events, event);
}

void Control::touchesMoved(const TouchSet& touches, Event* event) {
    if (!isEnabled() || touches.empty()) {
        return;
    }
    Touch& touch = *touches.front();
    const bool wasInside = touchInside_;
    touchInside_ = trackingContains(touch.locationInView(this), event);
    setHighlighted(touchInside_);
    if (tracking_) {
        tracking_ = continueTrackingWithTouch(touch, event);
    }
    std::uint32_t events = touchInside_ ? kControlEventTouchDragInside : kControlEventTouchDragOutside;
    // Crossing the edge adds enter or exit to the same mask, so leaving sends drag-outside and
    // drag-exit together (8 | 32 = 40).
    if (wasInside != touchInside_) {
        events |= touchInside_ ? kControlEventTouchDragEnter : kControlEventTouchDragExit;
    }
    sendActionsForControlEvents(events, event);
}

void Control::touchesEnded(const TouchSet& touches, Event* event) {
    // Being disabled does not return early here: a control disabled in mid-touch must still end
    // its tracking and lose its highlight.
    if (touches.empty()) {
        return;
    }
    Touch& touch = *touches.front();
    touchInside_ = trackingContains(touch.locationInView(this), event);
    const bool wasTracking = tracking_;
    tracking_ = false;
    if (wasTracking) {
        endTrackingWithTouch(&touch, event);
    }
    // Read after the end hook, so a hook that disables the control also holds back the touch-up
    // event.
    const bool enabled = isEnabled();
    setHighlighted(false);
    if (enabled) {
        sendActionsForControlEvents(touchInside_ ? kControlEventTouchUpInside : kControlEventTouchUpOutside, event);
    }
    touchInside_ = false;
}

void Control::touchesCancelled(const TouchSet&, Event* event) {
    const bool wasTracking = tracking_;
    tracking_ = false;
    touchInside_ = false;
    if (wasTracking) {
        cancelTrackingWithEvent(event);
    }
    setHighlighted(false);
    sendActionsForControlEvents(kControlEventTouchCancel, event);
}

} // namespace ui
