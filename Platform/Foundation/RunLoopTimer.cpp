/*
 * Wraps a clock Timer in an object that a process-wide registry keeps alive while it is scheduled.
 * schedule() creates the Timer and enters the object in the registry; ticks come back through
 * fire(), which runs the action, and invalidate() cancels the Timer and removes the entry. mutex_
 * guards valid_ and timer_, the registry's own mutex guards the set, and the two are never held
 * together.
 */
#include "Foundation/RunLoopTimer.h"

#include <set>

#include "Foundation/Error.h"

namespace fnd {

namespace {

// The scheduled timers: run loops keep their timers alive until they are invalidated.
struct Registry {
    std::mutex mutex;
    std::set<std::shared_ptr<RunLoopTimer>> timers;
};

// Allocated once and never destroyed, so it stays usable while static objects are torn down at
// exit.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

} // namespace

RunLoopTimer::RunLoopTimer(double interval, bool repeats, Action action, std::any userInfo)
    : interval_(interval), repeats_(repeats), action_(std::move(action)), userInfo_(std::move(userInfo)) {}

RunLoopTimer::~RunLoopTimer() = default;

std::shared_ptr<RunLoopTimer> RunLoopTimer::create(double interval, bool repeats, Action action, std::any userInfo) {
    // Written as a negation so that NaN is refused too.
    FND_RAISE_IF(!(interval > 0));
    return std::shared_ptr<RunLoopTimer>(new RunLoopTimer(interval, repeats, std::move(action), std::move(userInfo)));
}

std::shared_ptr<RunLoopTimer> RunLoopTimer::scheduled(double interval, bool repeats, Action action, std::any userInfo) {
    auto timer = create(interval, repeats, std::move(action), std::move(userInfo));
    timer->schedule(currentRunLoop());
    return timer;
}

DispatchQueuePtr RunLoopTimer::currentRunLoop() {
    return DispatchQueue::main();
}

void RunLoopTimer::schedule(const DispatchQueuePtr& runLoop) {
    FND_RAISE_IF(!runLoop);
    std::weak_ptr<RunLoopTimer> weak = weak_from_this();
    {
        std::lock_guard lock(mutex_);
        FND_RAISE_IF(!valid_ || timer_);
        // The callback holds a weak reference because timer_ is a member: a strong one could make
        // the object own itself.
        timer_ = Timer::scheduled(interval_, repeats_, runLoop, [weak] {
            if (auto self = weak.lock()) {
                self->fire();
            }
        });
    }
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.timers.insert(shared_from_this());
}

void RunLoopTimer::fire() {
    // Keeps the object alive while the action runs, which may invalidate the timer and so drop the
    // registry's reference.
    auto self = shared_from_this();
    if (!isValid()) {
        return;
    }
    if (action_) {
        action_(self);
    }
    if (!repeats_) {
        invalidate();
    }
}

void RunLoopTimer::invalidate() {
    Timer* timer;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) {
            return;
        }
        valid_ = false;
        timer = timer_.get();
    }
    // Outside the lock: cancelling waits for a firing running on another thread, which reads isValid().
    if (timer) {
        timer->cancel();
    }
    auto& r = registry();
    std::shared_ptr<RunLoopTimer> released;
    std::lock_guard lock(r.mutex);
    auto it = r.timers.find(shared_from_this());
    if (it != r.timers.end()) {
        // Released after the lock: the last reference may be the registry's.
        released = *it;
        r.timers.erase(it);
    }
}

bool RunLoopTimer::isValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

} // namespace fnd
