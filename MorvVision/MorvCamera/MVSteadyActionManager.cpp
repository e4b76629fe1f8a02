/*
 * Turns accelerometer samples into a steadiness countdown, per-axis level flags and a device
 * orientation. The three uses share one accelerometer through a use count: the first startUse
 * switches it on and the last endUse switches it off. Samples arrive one at a time on the
 * processing queue, where process hands each to the steps whose flag is set. The steps keep their
 * own filters and atomics, copy the handlers out under the mutex, and post them to the callback
 * queue after the mutex is released.
 */
#include "MVSteadyActionManager.h"

#include <algorithm>
#include <cmath>

#include "Capture/DeviceOrientationMonitor.h"
#include "Foundation/Clock.h"
#include "Foundation/Error.h"

namespace {

// An axis within 5 degrees of gravity becomes level; one beyond 10 degrees stops being level.
constexpr float kLevelOnCosine = 0.9961947f;
// Between the two limits a flag keeps its value: an axis 7 degrees off gravity (cosine about
// 0.9925) stays level if it was level and stays unlevel if it was not, so noise near one limit
// does not make it flicker.
constexpr float kLevelOffCosine = 0.9848077f;
constexpr double kMovementThreshold = 0.05;
// Share of the new sample in both low-pass filters. After a jump of 1 the filter lags by 0.9 after
// one sample and by 0.81 after two.
constexpr double kFilterWeight = 0.1;

} // namespace

std::shared_ptr<MVSteadyActionManager> MVSteadyActionManager::create() {
    // The constructor is private, which rules out make_shared. The object has to live in a
    // shared_ptr, because startUse takes a weak pointer to it.
    return std::shared_ptr<MVSteadyActionManager>(new MVSteadyActionManager());
}

MVSteadyActionManager::MVSteadyActionManager() : processingQueue_(fnd::OperationQueue::create()) {
    // One operation at a time: the filter arrays have no lock of their own and rely on this.
    processingQueue_->setMaxConcurrentOperationCount(1);
    motionManager_.setDeviceMotionUpdateInterval(0.01);
}

MVSteadyActionManager::~MVSteadyActionManager() {
    motionManager_.stopAccelerometerUpdates();
    std::lock_guard lock(mutex_);
    callbackQueue_.reset();
}

fnd::DispatchQueuePtr MVSteadyActionManager::callbackQueue() const {
    std::lock_guard lock(mutex_);
    return callbackQueue_;
}

void MVSteadyActionManager::setCallbackQueue(fnd::DispatchQueuePtr queue) {
    std::lock_guard lock(mutex_);
    callbackQueue_ = std::move(queue);
}

void MVSteadyActionManager::call(const Handler& handler) {
    if (!handler)
        return;
    // callbackQueue() takes mutex_, which is not recursive, so call must not be entered with that
    // mutex held.
    auto queue = callbackQueue();
    (queue ? queue : fnd::DispatchQueue::main())->async(handler);
}

void MVSteadyActionManager::startUse() {
    bool start;
    {
        std::lock_guard lock(mutex_);
        // True for the use that raises the count from 0 to 1; later uses share the running
        // updates.
        start = trackingCount_++ < 1;
    }
    if (start) {
        // The motion manager is a member, so a strong pointer in its sample handler would make the
        // object keep itself alive.
        std::weak_ptr<MVSteadyActionManager> weak = weak_from_this();
        motionManager_.startAccelerometerUpdates(processingQueue_, [weak](const capture::Acceleration& a) {
            if (auto self = weak.lock())
                self->process(a);
        });
    }
}

void MVSteadyActionManager::endUse() {
    bool stop;
    {
        std::lock_guard lock(mutex_);
        // Checked before the decrement, so an unbalanced call throws and leaves the count at 0
        // instead of taking it to -1.
        FND_RAISE_IF(trackingCount_ == 0);
        stop = --trackingCount_ == 0;
    }
    if (stop)
        motionManager_.stopAccelerometerUpdates();
}

// The steady wait and levelling both start from the top level with fresh dates, tell their handler once and then
// need the accelerometer.
void MVSteadyActionManager::restartLevelsAndNotify(const Handler& handler) {
    const double now = fnd::Clock::shared().now();
    lastDownDate_ = now;
    lastUpDate_ = now;
    currentLevel_ = long(levels());
    call(handler);
    startUse();
}

void MVSteadyActionManager::performActionWhenSteadyWithBlock(Handler action, Handler levelChangeHandler) {
    FND_RAISE_IF_MSG(isActionPending(), "self.isActionPending");
    {
        std::lock_guard lock(mutex_);
        steadyActionHandler_ = std::move(action);
        steadyChangeHandler_ = levelChangeHandler;
    }
    // The flag is set after the handlers are stored: a sample already being processed for another
    // use may see the flag at once and must then find the new handlers.
    actionPending_ = true;
    restartLevelsAndNotify(levelChangeHandler);
}

void MVSteadyActionManager::cancelPendingAction() {
    // The wait can end here or on the processing queue. The exchange lets just one of them see
    // true, so the wait's use is given back once.
    if (!actionPending_.exchange(false))
        return;
    endUse();
}

void MVSteadyActionManager::startLevelingWithHandler(Handler handler) {
    FND_RAISE_IF_MSG(isLeveling(), "self.isLeveling");
    {
        std::lock_guard lock(mutex_);
        levelingChangeHandler_ = handler;
    }
    leveling_ = true;
    restartLevelsAndNotify(handler);
}

void MVSteadyActionManager::stopLeveling() {
    if (!leveling_.exchange(false))
        return;
    endUse();
}

bool MVSteadyActionManager::isLevelForAxis(int axis) const {
    return level_[std::size_t(std::clamp(axis, 0, 2))].load();
}

void MVSteadyActionManager::startDeviceOrientationTrackingWithChangeHandler(Handler handler) {
    FND_RAISE_IF_MSG(isTrackingDeviceOrientation(), "self.isTrackingDeviceOrientation == YES");
    {
        std::lock_guard lock(mutex_);
        orientationChangeHandler_ = std::move(handler);
    }
    trackingOrientation_ = true;
    startUse();
}

void MVSteadyActionManager::stopDeviceOrientationTracking() {
    // Unlike cancelPendingAction and stopLeveling, an unmatched stop throws here.
    FND_RAISE_IF_MSG(!isTrackingDeviceOrientation(), "self.isTrackingDeviceOrientation == NO");
    trackingOrientation_ = false;
    endUse();
}

void MVSteadyActionManager::process(const capture::Acceleration& a) {
    if (actionPending_)
        steadinessStep(a, fnd::Clock::shared().now());
    if (leveling_)
        levelingStep(a);
    if (trackingOrientation_)
        orientationStep(a);
}

// Compares the sample with a running average, so constant gravity cancels out and what remains is
// movement. With the defaults of 3 levels and 0.5 seconds per level, a device held still reaches 0
// after a little over 1.5 seconds.
void MVSteadyActionManager::steadinessStep(const capture::Acceleration& a, double now) {
    const double sinceDown = now - lastDownDate_.load();
    const double sinceUp = now - lastUpDate_.load();
    const double sample[3] = {a.x, a.y, a.z};
    double d2 = 0;
    for (int i = 0; i < 3; ++i) {
        steadinessFilter_[i] = kFilterWeight * sample[i] + (1 - kFilterWeight) * steadinessFilter_[i];
        d2 += (sample[i] - steadinessFilter_[i]) * (sample[i] - steadinessFilter_[i]);
    }
    Handler change, action;
    {
        std::lock_guard lock(mutex_);
        change = steadyChangeHandler_;
        action = steadyActionHandler_;
    }
    // Each moving sample restarts the wait for the next step down, but steps up are spaced out:
    // with an increase duration of 0.2, more than 0.1 seconds must have passed since the last one.
    // The level does not rise above levels().
    if (std::sqrt(d2) > kMovementThreshold) {
        lastDownDate_ = now;
        if (sinceUp > levelIncreaseDuration() * 0.5) {
            lastUpDate_ = now;
            currentLevel_ = std::min(currentLevel_.load() + 1, long(levels()));
            call(change);
        }
    } else if (sinceDown > levelDecreaseDuration()) {
        currentLevel_ = std::max(currentLevel_.load() - 1, 0L);
        lastDownDate_ = now;
        call(change);
        // The change handler has already been posted for level 0, so it is submitted before the
        // action.
        if (currentLevel_.load() == 0) {
            call(action);
            if (actionPending_.exchange(false))
                endUse();
        }
    }
}

void MVSteadyActionManager::levelingStep(const capture::Acceleration& a) {
    const float v[3] = {float(a.x), float(a.y), float(a.z)};
    const float m = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Written as a negation so that NaN is turned away along with a zero vector, which has no
    // direction to divide out.
    if (!(m > 0))
        return;
    bool changed = false;
    for (std::size_t i = 0; i < 3; ++i) {
        // The absolute value makes an axis level whether it points up or down.
        const float n = std::fabs(v[i] / m);
        const bool was = level_[i].load();
        if (!was && n > kLevelOnCosine)
            level_[i] = true, changed = true;
        else if (was && n < kLevelOffCosine)
            level_[i] = false, changed = true;
    }
    if (changed) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            handler = levelingChangeHandler_;
        }
        // One call per sample, even when two flags changed in it; the handler reads the flags
        // through isLevelForAxis.
        call(handler);
    }
}

void MVSteadyActionManager::orientationStep(const capture::Acceleration& a) {
    const double sample[3] = {a.x, a.y, a.z};
    for (int i = 0; i < 3; ++i)
        orientationFilter_[i] = kFilterWeight * sample[i] + (1 - kFilterWeight) * orientationFilter_[i];
    const auto& g = orientationFilter_;
    const double m = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    long candidate = 0;
    // A short average has no reliable direction, so the candidate stays 0. The filter starts at
    // zero: under a steady vector of length 1 it reaches 0.47 after six samples and 0.52 after
    // seven, so the seventh is the first to give an orientation.
    if (m > 0.5) {
        const float h = std::clamp(orientationHysteresisDegrees(), 0.0f, 25.0f);
        const float rad = float(M_PI / 180.0);
        // The dead band as a difference of cosines on either side of the 45-degree diagonal: 0
        // degrees gives a margin of 0, and 10 degrees gives cos 35 - cos 55, about 0.246.
        const double margin = double(std::cos((45.0f - h) * rad) - std::cos((45.0f + h) * rad));
        candidate = capture::deviceOrientationOfGravity(g[0] / m, g[1] / m, g[2] / m, margin);
    }
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        handler = orientationChangeHandler_;
    }
    // Without a handler the stored orientation stays as it was. With one, the value is stored
    // before the call, so the handler can read it from currentOrientation().
    if (candidate != currentOrientation_.load() && handler) {
        currentOrientation_ = candidate;
        call(handler);
    }
}
