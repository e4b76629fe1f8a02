#include "Foundation/Clock.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <optional>
#include <set>

#include "Foundation/DispatchQueue.h"
#include "Foundation/TestWaits.h"

namespace fnd {

namespace {

// The clock and its listeners are never destroyed: timer and worker threads may still ask for the time while
// the program's static objects are being torn down at exit.
struct ClockGlobals {
    std::mutex clockMutex;
    std::shared_ptr<Clock> clock;
    std::mutex listenerMutex;
    std::map<int, std::function<void()>> listeners;
    int nextListener = 1;
    // The deadlines of the waits under way on a manual clock, for tests that advance it (waitForClockWait).
    std::mutex waitsMutex;
    std::condition_variable waitsChanged;
    std::multiset<double> waitDeadlines;
};

ClockGlobals& globals() {
    static ClockGlobals* g = new ClockGlobals;
    return *g;
}

// Enters a wait's deadline in the table for its lifetime.
class ManualClockWait {
public:
    explicit ManualClockWait(double deadline) : deadline_(deadline) {
        auto& g = globals();
        {
            std::lock_guard lock(g.waitsMutex);
            g.waitDeadlines.insert(deadline_);
        }
        g.waitsChanged.notify_all();
    }
    ~ManualClockWait() {
        auto& g = globals();
        std::lock_guard lock(g.waitsMutex);
        g.waitDeadlines.erase(g.waitDeadlines.find(deadline_));
    }
    ManualClockWait(const ManualClockWait&) = delete;
    ManualClockWait& operator=(const ManualClockWait&) = delete;

private:
    double deadline_;
};

} // namespace

Clock& Clock::shared() {
    return *sharedPtr();
}

std::shared_ptr<Clock> Clock::sharedPtr() {
    auto& g = globals();
    std::lock_guard lock(g.clockMutex);
    if (!g.clock) {
        g.clock = std::make_shared<SystemClock>();
    }
    return g.clock;
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    {
        auto& g = globals();
        std::lock_guard lock(g.clockMutex);
        g.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
    }
    notifyTimeChanged();
}

int Clock::addTimeChangeListener(std::function<void()> listener) {
    auto& g = globals();
    std::lock_guard lock(g.listenerMutex);
    int id = g.nextListener++;
    g.listeners.emplace(id, std::move(listener));
    return id;
}

void Clock::removeTimeChangeListener(int id) {
    auto& g = globals();
    std::lock_guard lock(g.listenerMutex);
    g.listeners.erase(id);
}

void Clock::notifyTimeChanged() {
    // Listeners are called outside the lock (they may add or remove listeners), so a listener can still run
    // once just after its removal: listeners keep alive what they touch.
    std::map<int, std::function<void()>> listeners;
    {
        auto& g = globals();
        std::lock_guard lock(g.listenerMutex);
        listeners = g.listeners;
    }
    for (auto& [id, listener] : listeners) {
        listener();
    }
}

bool waitOnClock(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                 std::shared_ptr<const void> owner, double timeoutSeconds, const std::function<bool()>& done) {
    if (done()) {
        return true;
    }
    if (std::isnan(timeoutSeconds) || timeoutSeconds <= 0) {
        return false;
    }
    if (std::isinf(timeoutSeconds)) {
        condition.wait(lock, done);
        return true;
    }
    auto clock = Clock::sharedPtr();
    const double deadline = clock->now() + timeoutSeconds;
    const auto realDeadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));

    // A manual clock moves only through advance(), which calls the listeners: wake the wait so it re-reads the
    // time. The listener takes the mutex before notifying, so a wake-up between the test and the wait is not lost.
    int listener = 0;
    std::optional<ManualClockWait> followed;
    if (clock->isManual()) {
        std::mutex* mutex = lock.mutex();
        std::condition_variable* cv = &condition;
        listener = Clock::addTimeChangeListener([owner, mutex, cv] {
            std::lock_guard guard(*mutex);
            cv->notify_all();
        });
        // Shown to waitForClockWait only once an advance would wake it.
        followed.emplace(deadline);
    }
    bool result = false;
    for (;;) {
        if (done()) {
            result = true;
            break;
        }
        if (clock->now() >= deadline || std::chrono::steady_clock::now() >= realDeadline) {
            break;
        }
        condition.wait_until(lock, realDeadline);
    }
    if (listener) {
        Clock::removeTimeChangeListener(listener);
    }
    return result;
}

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Date SystemClock::currentDate() const {
    using namespace std::chrono;
    return Date::fromUnixTime(duration<double>(system_clock::now().time_since_epoch()).count());
}

ManualClock::ManualClock(Date start) : date_(start) {}

double ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

Date ManualClock::currentDate() const {
    std::lock_guard lock(mutex_);
    return date_;
}

void ManualClock::advance(double seconds) {
    {
        std::lock_guard lock(mutex_);
        monotonic_ += seconds;
        date_ = date_.addingTimeInterval(seconds);
    }
    notifyTimeChanged();
}

void ManualClock::setDate(Date date) {
    {
        std::lock_guard lock(mutex_);
        date_ = date;
    }
    notifyTimeChanged();
}

bool waitForClockWait(double deadline, double realTimeoutSeconds) {
    auto& g = globals();
    std::unique_lock lock(g.waitsMutex);
    // The test computes the deadline as the wait did (now plus its length); the margin only absorbs rounding.
    return g.waitsChanged.wait_for(lock, std::chrono::duration<double>(realTimeoutSeconds), [&] {
        auto it = g.waitDeadlines.lower_bound(deadline - 1e-6);
        return it != g.waitDeadlines.end() && *it <= deadline + 1e-6;
    });
}

void pauseOnClock(double seconds) {
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    std::unique_lock lock(state->first);
    detail::BlockingScope blocking;
    waitOnClock(lock, state->second, state, seconds, [] { return false; });
}

} // namespace fnd
