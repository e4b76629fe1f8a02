// Focus where asked, focus events for the delegate, continuous focus after exposure changes, the device and image
// orientation, axis levelling and the mapping of detection points into a layer.
#include "Capture/DeviceOrientationMonitor.h"
#include "EXDebug.h"
#include "MXCaptureController.h"

namespace {

constexpr double kFocusLockDuration = 3.0;
constexpr double kFocusEventDuration = 1.0;

} // namespace

void MXCaptureController::autoFocusAtPoint(gfx::Point point, bool lockPosition) {
    EXLogVerbose("autoFocusAtPoint: {%g, %g} (custom: %d)", point.x, point.y, int(lockPosition));
    focusIsUserLocked_ = lockPosition;
    // Each request takes a new number, which makes the release timers of earlier requests void,
    // also when this one does not lock.
    const std::uint64_t timer = ++unlockTimerGeneration_;
    auto camera = camera_;
    if (!camera)
        return;
    const bool exposurePoint = camera->isExposurePointOfInterestSupported();
    const bool continuousExposure = camera->isExposureModeSupported(capture::ExposureMode::ContinuousAutoExposure);
    const bool focusPoint = camera->isFocusPointOfInterestSupported();
    const bool continuousFocus = camera->isFocusModeSupported(capture::FocusMode::ContinuousAutoFocus);
    const bool singleFocus = camera->isFocusModeSupported(capture::FocusMode::AutoFocus);
    // The configuration lock is requested last, so it is not taken when there is nothing to set.
    // Single focus is missing from the test because it is used only together with a focus point.
    if (!(exposurePoint || continuousExposure || focusPoint || continuousFocus) || !camera->lockForConfiguration())
        return;
    // The point is set before the mode, so that the mode takes effect at the new point. A locked
    // request focuses once and stays there; an unlocked one keeps focusing continuously.
    if (focusPoint) {
        camera->setFocusPointOfInterest(point);
        if (lockPosition && singleFocus)
            camera->setFocusMode(capture::FocusMode::AutoFocus);
        else if (!lockPosition && continuousFocus)
            camera->setFocusMode(capture::FocusMode::ContinuousAutoFocus);
    }
    if (exposurePoint)
        camera->setExposurePointOfInterest(point);
    if (continuousExposure)
        camera->setExposureMode(capture::ExposureMode::ContinuousAutoExposure);
    camera->unlockForConfiguration();
    if (lockPosition) {
        std::weak_ptr<MXCaptureController> weak = weak_from_this();
        // With locks at 0 and 2 seconds, the first timer fires at 3, finds a newer number and does
        // nothing; the second releases the lock at 5. Only the flag changes then, and focus itself
        // moves at the next exposure change.
        fnd::DispatchQueue::main()->after(kFocusLockDuration, [weak, timer] {
            auto self = weak.lock();
            if (!self || self->unlockTimerGeneration_.load() != timer)
                return;
            EXLogVerbose("Lock period over. Autofocus will now restart on next exposure change.");
            self->focusIsUserLocked_ = false;
        });
    }
    startFocusEvent();
}

// Focus events start and end on the main queue, so that the delegate always hears of them there.
void MXCaptureController::startFocusEvent() {
    std::weak_ptr<MXCaptureController> weak = weak_from_this();
    auto start = [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // A new generation cancels the end that the previous request asked for.
        const std::uint64_t generation = ++self->focusEventGeneration_;
        // Requests that arrive during a running event extend it: the state is already 1, but the
        // delegate is told again because the focus point may have moved.
        if (!self->focusEventInitiated_.exchange(true))
            self->focusAdjustmentState_ = 1;
        if (auto delegate = self->delegate())
            delegate->captureControllerFocusAdjustmentStateDidChange(
                *self, self->focusAdjustmentState_.load(),
                self->camera_ ? self->camera_->focusPointOfInterest() : gfx::Point{0.5, 0.5});
        // Requests at 0 and 0.6 seconds give one end, at 1.6, since the end scheduled for 1.0
        // carries an old generation.
        fnd::DispatchQueue::main()->after(kFocusEventDuration, [weak, generation] {
            if (auto self = weak.lock())
                self->endFocusEvent(generation);
        });
    };
    if (fnd::DispatchQueue::main()->isCurrent())
        start();
    else
        fnd::DispatchQueue::main()->async(start);
}

void MXCaptureController::endFocusEvent(std::uint64_t generation) {
    // Passes only for the latest request and while an event is open.
    if (focusEventGeneration_.load() != generation || !focusEventInitiated_)
        return;
    focusAdjustmentState_ = 0;
    if (auto delegate = this->delegate())
        delegate->captureControllerFocusAdjustmentStateDidChange(
            *this, 0, camera_ ? camera_->focusPointOfInterest() : gfx::Point{0.5, 0.5});
    focusEventInitiated_ = false;
}

void MXCaptureController::exposureAdjustingChanged(bool adjusting) {
    // Acts when the exposure has settled, and only if focus is not already continuous and the
    // user's lock is over.
    if (adjusting || !camera_ || camera_->focusMode() == capture::FocusMode::ContinuousAutoFocus || focusIsUserLocked())
        return;
    EXLogVerbose("restarting continuous autofocus");
    // An unlocked request at the centre of the picture selects continuous focus where the camera
    // supports it, and also cancels pending release timers.
    autoFocusAtPoint({0.5, 0.5}, false);
}

void MXCaptureController::updateDeviceOrientationAndNotify(bool notify) {
    long candidate = usesAccelerometerForDetectingOrientation() ? steadyActionManager_->currentOrientation()
                                                                : capture::DeviceOrientationMonitor::orientation();
    // Unknown, face up and face down say nothing about how the picture is turned, so the last
    // orientation is kept, or portrait (1) if there was none. A phone laid flat after landscape
    // left (3) therefore stays at 3.
    if (candidate < 1 || candidate > 4)
        candidate = deviceOrientation() != 0 ? deviceOrientation() : 1;
    if (candidate == deviceOrientation())
        return;
    deviceOrientation_ = candidate;
    // Indexed by device orientation 1 to 4; entry 0 is filler, because the candidate was forced
    // into that range above. Portrait (1) gives 3 and landscape left (3) gives 0.
    static const long imageOrientations[5] = {0, 3, 2, 0, 1};
    imageOrientation_ = imageOrientations[candidate];
    if (notify)
        if (auto delegate = this->delegate())
            delegate->captureControllerDeviceDidChangeOrientation(*this, candidate);
}

void MXCaptureController::orientationChanged() {
    updateDeviceOrientationAndNotify(true);
}

void MXCaptureController::setAxisLevelingEnabled(bool enabled) {
    // The exchange makes a repeated request do nothing; a second start would throw in the steady
    // action manager.
    if (axisLeveling_.exchange(enabled) == enabled)
        return;
    if (enabled) {
        // The steady action manager stores this handler and the controller holds that manager, so
        // a strong pointer would form a cycle.
        std::weak_ptr<MXCaptureController> weak = weak_from_this();
        steadyActionManager_->startLevelingWithHandler([weak] {
            auto self = weak.lock();
            auto delegate = self ? self->delegate() : nullptr;
            if (delegate)
                delegate->captureControllerAxisLevelingDidChange(*self, *self->steadyActionManager_);
        });
    } else {
        steadyActionManager_->stopLeveling();
    }
}

gfx::Point MXCaptureController::convertPageDetectionResultPoint(gfx::Point point, const ui::Layer& layer) {
    auto preview = videoPreviewLayer();
    // Goes through the preview layer, which knows how the camera picture is placed inside it; the
    // second step moves the result into the target layer's coordinates.
    const gfx::Point inPreview = preview->pointForCaptureDevicePointOfInterest(point);
    return layer.convertPointFromLayer(inPreview, preview.get());
}
