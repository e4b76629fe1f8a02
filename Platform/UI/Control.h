// Control: a view that turns touches into actions sent to targets (target–action) for control events, and whose
// states (enabled, highlighted, selected) are observable properties that others (a progress display, a test)
// can watch. A touch that begins in an enabled control highlights it while the finger is inside and sends
// touch-down, drag and touch-up events; subclasses send value-changed themselves. Targets are held weakly: a
// target that has gone is skipped. Shared like every view; main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Foundation/Observable.h"
#include "UI/View.h"

namespace ui {

class Control;

enum ControlEvents : std::uint32_t {
    kControlEventTouchDown = 1 << 0,
    kControlEventTouchDownRepeat = 1 << 1,
    kControlEventTouchDragInside = 1 << 2,
    kControlEventTouchDragOutside = 1 << 3,
    kControlEventTouchDragEnter = 1 << 4,
    kControlEventTouchDragExit = 1 << 5,
    kControlEventTouchUpInside = 1 << 6,
    kControlEventTouchUpOutside = 1 << 7,
    kControlEventTouchCancel = 1 << 8,
    kControlEventValueChanged = 1 << 12,
    kControlEventPrimaryActionTriggered = 1 << 13,
    kControlEventEditingDidBegin = 1 << 16,
    kControlEventEditingChanged = 1 << 17,
    kControlEventEditingDidEnd = 1 << 18,
    kControlEventEditingDidEndOnExit = 1 << 19,
    kControlEventAllTouchEvents = 0x0FFF,
    kControlEventAllEditingEvents = 0xF0000,
    kControlEventAllEvents = 0xFFFFFFFF,
};

enum ControlState : std::uint32_t {
    kControlStateNormal = 0,
    kControlStateHighlighted = 1 << 0,
    kControlStateDisabled = 1 << 1,
    kControlStateSelected = 1 << 2,
    kControlStateFocused = 1 << 3,
};

enum class ControlContentHorizontalAlignment { Center = 0, Left = 1, Right = 2, Fill = 3 };
enum class ControlContentVerticalAlignment { Center = 0, Top = 1, Bottom = 2, Fill = 3 };

// An action: called with the control that sends it and the event that caused it (null when sent by code).
using ControlAction = std::function<void(Control& sender, Event* event)>;

class Control : public View {
public:
    explicit Control(const Rect& frame = Rect());

    // Target–action. `target` identifies the receiver for removal and is held weakly; a null target is always
    // called. Actions run in the order they were added.
    void addTarget(const std::shared_ptr<void>& target, ControlAction action, std::uint32_t events);
    // Removes the target's actions for the events (a null target: every action for them).
    void removeTarget(const void* target, std::uint32_t events);
    std::uint32_t allControlEvents() const;
    // Sends the actions registered for any of the events.
    virtual void sendActionsForControlEvents(std::uint32_t events, Event* event = nullptr);

    // States. The setters are virtual so that subclasses restyle; each stores into its observable property.
    bool isEnabled() const { return enabled_.get(); }
    virtual void setEnabled(bool enabled);
    bool isHighlighted() const { return highlighted_.get(); }
    virtual void setHighlighted(bool highlighted);
    bool isSelected() const { return selected_.get(); }
    virtual void setSelected(bool selected);
    std::uint32_t state() const;
    fnd::Observable<bool>& enabledProperty() { return enabled_; }
    fnd::Observable<bool>& highlightedProperty() { return highlighted_; }
    fnd::Observable<bool>& selectedProperty() { return selected_; }

    ControlContentHorizontalAlignment contentHorizontalAlignment() const { return horizontalAlignment_; }
    void setContentHorizontalAlignment(ControlContentHorizontalAlignment a);
    ControlContentVerticalAlignment contentVerticalAlignment() const { return verticalAlignment_; }
    void setContentVerticalAlignment(ControlContentVerticalAlignment a);

    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }
    // Tracking hooks: begin answers whether to track the touch; continue whether to go on tracking it.
    virtual bool beginTrackingWithTouch(Touch& touch, Event* event);
    virtual bool continueTrackingWithTouch(Touch& touch, Event* event);
    virtual void endTrackingWithTouch(Touch* touch, Event* event);
    virtual void cancelTrackingWithEvent(Event* event);

    void touchesBegan(const TouchSet& touches, Event* event) override;
    void touchesMoved(const TouchSet& touches, Event* event) override;
    void touchesEnded(const TouchSet& touches, Event* event) override;
    void touchesCancelled(const TouchSet& touches, Event* event) override;

private:
    struct Registration {
        std::weak_ptr<void> target;
        const void* targetKey = nullptr;
        ControlAction action;
        std::uint32_t events = 0;
    };
    // Inside the control for tracking: in its touch area or within 70 points of its bounds.
    bool trackingContains(Point p, Event* event) const;

    std::vector<Registration> registrations_;
    fnd::Observable<bool> enabled_{true}, highlighted_{false}, selected_{false};
    ControlContentHorizontalAlignment horizontalAlignment_ = ControlContentHorizontalAlignment::Center;
    ControlContentVerticalAlignment verticalAlignment_ = ControlContentVerticalAlignment::Center;
    bool tracking_ = false, touchInside_ = false;
};

} // namespace ui
