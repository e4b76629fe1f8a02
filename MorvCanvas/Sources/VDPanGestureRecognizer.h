// VDPanGestureRecognizer: the canvas view's one-finger drawing recogniser. It follows one touch from its beginning to
// its end and hands out every sample of it as a VDInputPoint (precise position, force, pen angles, time, and the
// coalesced and predicted samples the event carries). With zero-lag input it bypasses the pan's own recognition:
// the touches never reach the pan logic, which stays possible, and the zero-lag target hears began, changed, ended
// and cancelled directly, from the first sample on. Without it, it is an ordinary one-finger pan whose samples are
// read from its action.
//
// Once the followed touch has ended or been cancelled, the recogniser ignores every touch until all fingers are up
// and a new one goes down: a second finger still down when the first lifts never continues the finished stroke.
//
// Owned by its view like any recogniser; the zero-lag target is held weakly. Main queue only.
#pragma once

#include <functional>
#include <memory>

#include "UI/GestureRecognizer.h"
#include "VDPathGenerator.h"

class VDPanGestureRecognizer;

// Receives the states of a zero-lag recogniser and its late touch properties.
class VDPanGestureRecognizerZeroLagHandler {
public:
    virtual ~VDPanGestureRecognizerZeroLagHandler() = default;
    // `state` is began, changed, ended or cancelled.
    virtual void vd_gestureRecognizerDidUpdateState(VDPanGestureRecognizer& recognizer,
                                                    ui::GestureRecognizerState state) = 0;
    // Called while enumerateUpdatedInputPointsWithBlock can be used.
    virtual void vd_gestureRecognizerDidUpdatePointProperties(VDPanGestureRecognizer& recognizer) = 0;
};

class VDPanGestureRecognizer : public ui::PanGestureRecognizer {
public:
    using InputPointBlock = std::function<void(const VDInputPoint&)>;

    explicit VDPanGestureRecognizer(Action action = nullptr);

    bool zeroLagEnabled() const { return zeroLagEnabled_; }
    void setZeroLagEnabled(bool enabled) { zeroLagEnabled_ = enabled; }
    const std::weak_ptr<VDPanGestureRecognizerZeroLagHandler>& zeroLagTarget() const { return zeroLagTarget_; }
    void setZeroLagTarget(std::weak_ptr<VDPanGestureRecognizerZeroLagHandler> target) {
        zeroLagTarget_ = std::move(target);
    }

    void touchesBegan(const ui::TouchSet& touches, ui::Event& event) override;
    void touchesMoved(const ui::TouchSet& touches, ui::Event& event) override;
    void touchesEnded(const ui::TouchSet& touches, ui::Event& event) override;
    void touchesCancelled(const ui::TouchSet& touches, ui::Event& event) override;
    void touchesEstimatedPropertiesUpdated(const ui::TouchSet& touches) override;
    // A recogniser ending a touch sequence resets it; a zero-lag stroke still open then ends as cancelled.
    void reset() override;
    // With zero-lag input no other gesture (a tap, the scroll view's pinch) can make it fail: it keeps following
    // its touch, and a stroke that has begun always ends.
    bool canBePreventedByGestureRecognizer(const ui::GestureRecognizer& other) const override;

    // The samples of the followed touch in the last event: with zero-lag input its coalesced samples, then its
    // predicted ones; without, the touch itself. Nothing when no touch is followed.
    void enumerateInputPointsWithBlock(const InputPointBlock& block) const;
    // One point per touch whose late properties are being reported. REQUIRES: inside
    // vd_gestureRecognizerDidUpdatePointProperties; elsewhere it throws "_transientUpdatedTouches == ((void *)0)".
    void enumerateUpdatedInputPointsWithBlock(const InputPointBlock& block) const;
    // The followed touch as a point, neither coalesced nor predicted; all zero when no touch is followed.
    VDInputPoint currentInputPoint() const;

    // The input point of one touch as seen from the recogniser's view.
    VDInputPoint pointFromTouch(const ui::Touch& touch, bool coalesced, bool predicted) const;

private:
    // Follows one touch through the callbacks; false when touches are given that do not concern the followed one.
    bool updatePropertiesFromTouches(const ui::TouchSet* touches, ui::Event* event);
    // The followed touch ends with this callback: tells the target (zero-lag) and decides whether the remaining
    // fingers must be ignored.
    void followedTouchFinished(const ui::TouchSet& touches, ui::GestureRecognizerState state);
    void tell(ui::GestureRecognizerState state);

    std::weak_ptr<ui::Touch> lastTouch_;
    // The event that last delivered the followed touch; its samples are read from it.
    std::shared_ptr<ui::Event> lastEvent_;
    const ui::TouchSet* transientUpdatedTouches_ = nullptr;
    bool zeroLagEnabled_ = false;
    std::weak_ptr<VDPanGestureRecognizerZeroLagHandler> zeroLagTarget_;
    // Set when the followed touch finished while other fingers were down: their touches are ignored until all
    // are up.
    bool ignoringUntilAllUp_ = false;
    // The zero-lag target was told began and not yet ended or cancelled.
    bool strokeOpen_ = false;
};
