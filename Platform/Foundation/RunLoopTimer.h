// RunLoopTimer: a timer that belongs to a run loop, fires an action with itself as argument, and stays scheduled
// until it is invalidated (a one-shot timer invalidates itself after its firing). A run loop here is a serial
// dispatch queue; the main thread's run loop is the main queue. Scheduling hands the timer to its run loop, which
// keeps it alive until invalidation, so the creator need not keep a reference. Firings come from the shared clock
// (Timer), so tests drive them with a ManualClock. The timer carries a user-info value for its creator.
// Create, schedule, fire and invalidate from any thread; the action runs on the run loop's queue.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Timer.h"

namespace fnd {

class RunLoopTimer : public std::enable_shared_from_this<RunLoopTimer> {
public:
    using Action = std::function<void(const std::shared_ptr<RunLoopTimer>& timer)>;

    // A timer that is not yet scheduled. The interval must be positive.
    static std::shared_ptr<RunLoopTimer> create(double interval, bool repeats, Action action, std::any userInfo = {});
    // A timer scheduled on the calling thread's run loop.
    static std::shared_ptr<RunLoopTimer> scheduled(double interval, bool repeats, Action action,
                                                   std::any userInfo = {});
    // The calling thread's run loop: the main queue. Threads of the worker pool have no run loop of their own,
    // so timers made there are served by the main thread's rather than never firing.
    static DispatchQueuePtr currentRunLoop();

    ~RunLoopTimer();
    RunLoopTimer(const RunLoopTimer&) = delete;
    RunLoopTimer& operator=(const RunLoopTimer&) = delete;

    // Schedules the timer on a run loop: first firing `interval` seconds from now. Scheduling a timer twice, or
    // one that was invalidated, is misuse and throws.
    void schedule(const DispatchQueuePtr& runLoop);
    // Calls the action now, when the timer is valid; a one-shot timer is invalidated afterwards. A repeating
    // timer keeps its rhythm.
    void fire();
    // Stops the timer for good and takes it off its run loop. Later calls do nothing.
    void invalidate();
    bool isValid() const;

    double interval() const { return interval_; }
    bool repeats() const { return repeats_; }
    const std::any& userInfo() const { return userInfo_; }

private:
    RunLoopTimer(double interval, bool repeats, Action action, std::any userInfo);

    const double interval_;
    const bool repeats_;
    const Action action_;
    const std::any userInfo_;
    mutable std::mutex mutex_;
    bool valid_ = true;
    std::unique_ptr<Timer> timer_;
};

using RunLoopTimerPtr = std::shared_ptr<RunLoopTimer>;

} // namespace fnd
