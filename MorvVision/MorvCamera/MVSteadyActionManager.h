// MVSteadyActionManager: turns the accelerometer into three signals for the camera. A steadiness level counts down
// while the device is held still and runs a pending action when it reaches zero (the steady shot); per-axis
// levelling flags say whether a device axis lies along gravity; and the device orientation is followed with a dead
// band. The three uses are independent; the accelerometer runs while at least one is active.
//
// Ownership: one manager per capture controller, in a std::shared_ptr. Threads: start, stop and cancel on the
// owner's thread (the main thread); samples are processed one at a time on the manager's processing queue; every
// handler runs asynchronously on callbackQueue (the main queue when none is set). Misuse throws
// NSInternalInconsistencyException with the failed condition as its reason.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "Capture/MotionManager.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/OperationQueue.h"

class MVSteadyActionManager : public std::enable_shared_from_this<MVSteadyActionManager> {
public:
    using Handler = std::function<void()>;

    static std::shared_ptr<MVSteadyActionManager> create();
    ~MVSteadyActionManager();
    MVSteadyActionManager(const MVSteadyActionManager&) = delete;
    MVSteadyActionManager& operator=(const MVSteadyActionManager&) = delete;

    // Configuration.
    unsigned levels() const { return levels_.load(); }
    void setLevels(unsigned levels) { levels_ = levels; }
    double levelDecreaseDuration() const { return levelDecreaseDuration_.load(); }
    void setLevelDecreaseDuration(double seconds) { levelDecreaseDuration_ = seconds; }
    double levelIncreaseDuration() const { return levelIncreaseDuration_.load(); }
    void setLevelIncreaseDuration(double seconds) { levelIncreaseDuration_ = seconds; }
    float orientationHysteresisDegrees() const { return orientationHysteresis_.load(); }
    void setOrientationHysteresisDegrees(float degrees) { orientationHysteresis_ = degrees; }
    fnd::DispatchQueuePtr callbackQueue() const;
    void setCallbackQueue(fnd::DispatchQueuePtr queue);

    // Steady wait: the level starts at levels(), the level-change handler is called once at once and at each step;
    // the action runs when the level reaches 0. REQUIRES: no wait pending ("self.isActionPending").
    void performActionWhenSteadyWithBlock(Handler action, Handler levelChangeHandler);
    // Ends a pending wait without calling its handlers; nothing without one.
    void cancelPendingAction();
    bool isActionPending() const { return actionPending_.load(); }
    long currentLevel() const { return currentLevel_.load(); }

    // Levelling. REQUIRES for start: not levelling ("self.isLeveling"). Stopping when off does nothing.
    void startLevelingWithHandler(Handler handler);
    void stopLeveling();
    bool isLeveling() const { return leveling_.load(); }
    // The flag of axis 0 (x), 1 (y) or 2 (z); a negative axis reads 0, one above 2 reads 2.
    bool isLevelForAxis(int axis) const;

    // Device orientation (0 unknown, 1 portrait, 2 upside down, 3 landscape left, 4 landscape right, 5 face up,
    // 6 face down). Start REQUIRES not tracking, stop REQUIRES tracking.
    void startDeviceOrientationTrackingWithChangeHandler(Handler handler);
    void stopDeviceOrientationTracking();
    bool isTrackingDeviceOrientation() const { return trackingOrientation_.load(); }
    long currentOrientation() const { return currentOrientation_.load(); }

    // The queue on which samples are processed (tests wait on it).
    const std::shared_ptr<fnd::OperationQueue>& processingQueue() const { return processingQueue_; }
    capture::MotionManager& motionManager() { return motionManager_; }

private:
    MVSteadyActionManager();
    void startUse();
    void endUse();
    void restartLevelsAndNotify(const Handler& handler);
    void process(const capture::Acceleration& a);
    void steadinessStep(const capture::Acceleration& a, double now);
    void levelingStep(const capture::Acceleration& a);
    void orientationStep(const capture::Acceleration& a);
    void call(const Handler& handler);

    std::atomic<unsigned> levels_{3};
    std::atomic<double> levelDecreaseDuration_{0.5};
    std::atomic<double> levelIncreaseDuration_{0.2};
    std::atomic<float> orientationHysteresis_{0};

    mutable std::mutex mutex_;
    fnd::DispatchQueuePtr callbackQueue_;
    Handler steadyActionHandler_, steadyChangeHandler_, levelingChangeHandler_, orientationChangeHandler_;
    // Touched by the processing queue only, after the use that needs them has started.
    std::array<double, 3> steadinessFilter_{0, 0, 0};
    std::array<double, 3> orientationFilter_{0, 0, 0};
    std::array<std::atomic<bool>, 3> level_{};
    std::atomic<bool> actionPending_{false}, leveling_{false}, trackingOrientation_{false};
    std::atomic<long> currentLevel_{0};
    std::atomic<long> currentOrientation_{0};
    std::atomic<double> lastDownDate_{0}, lastUpDate_{0};
    int trackingCount_ = 0;

    capture::MotionManager motionManager_;
    std::shared_ptr<fnd::OperationQueue> processingQueue_;
};
