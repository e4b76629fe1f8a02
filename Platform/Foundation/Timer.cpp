#include "Foundation/Timer.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/Error.h"
#include "Foundation/InvocationGate.h"
#include "Foundation/Thread.h"

namespace fnd {

namespace {

// Keeps the pending deadlines of every timer and delayed block, and fires them from its own thread (in real time
// under the system clock) or from the clock's time-change listener (when a manual clock is advanced, so that the
// advance() that passes a deadline has handed its block to the queue when it returns).
// Deadlines are times of the clock in force; when another clock is installed they move to it keeping the time
// left. Never destroyed, like the worker pool.
class TimerScheduler {
public:
    TimerScheduler() : clock_(Clock::sharedPtr()) {
        Clock::addTimeChangeListener([this] { timeChanged(); });
        std::thread([this] { loop(); }).detach();
    }

    void add(double delay, double interval, std::function<bool()> fire) {
        {
            std::lock_guard lock(mutex_);
            rebase();
            entries_.emplace(clock_->now() + delay, Entry{interval, std::move(fire)});
            wake_ = true;
        }
        condition_.notify_all();
    }

private:
    struct Entry {
        double interval;
        std::function<bool()> fire;
    };

    void timeChanged() {
        fireDue();
        {
            std::lock_guard lock(mutex_);
            wake_ = true;
        }
        condition_.notify_all();
    }

    // Moves the deadlines to the shared clock if it has changed; mutex_ held.
    void rebase() {
        auto current = Clock::sharedPtr();
        if (current == clock_) {
            return;
        }
        const double shift = current->now() - clock_->now();
        std::multimap<double, Entry> moved;
        for (auto& [deadline, entry] : entries_) {
            moved.emplace(deadline + shift, std::move(entry));
        }
        entries_ = std::move(moved);
        clock_ = std::move(current);
    }

    // Fires every entry whose deadline has come, in deadline order (equal deadlines in the order added). One
    // caller at a time, so two firing threads cannot swap the order in which blocks reach a queue.
    void fireDue() {
        std::lock_guard fireLock(fireMutex_);
        std::vector<std::pair<double, Entry>> due;
        double now;
        {
            std::lock_guard lock(mutex_);
            rebase();
            now = clock_->now();
            while (!entries_.empty() && entries_.begin()->first <= now) {
                auto node = entries_.extract(entries_.begin());
                due.emplace_back(node.key(), std::move(node.mapped()));
            }
        }
        for (auto& [deadline, entry] : due) {
            bool again = false;
            try {
                again = entry.fire();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "fnd: exception from a timer dropped: %s\n", e.what());
            }
            if (again && entry.interval > 0) {
                // The next multiple of the interval after now: missed firings are not made up.
                const double next = deadline + entry.interval * (std::floor((now - deadline) / entry.interval) + 1);
                std::lock_guard lock(mutex_);
                entries_.emplace(next, std::move(entry));
            }
        }
    }

    void loop() {
        setCurrentThreadName("fnd.timers");
        for (;;) {
            fireDue();
            std::unique_lock lock(mutex_);
            rebase();
            if (wake_) {
                wake_ = false;
                continue;
            }
            if (entries_.empty() || clock_->isManual()) {
                // A manual clock moves only through advance(), whose listener fires what falls due.
                condition_.wait(lock, [&] { return wake_; });
            } else {
                const double wait = entries_.begin()->first - clock_->now();
                if (wait > 0) {
                    condition_.wait_for(lock, std::chrono::duration<double>(std::min(wait, 3600.0)),
                                        [&] { return wake_; });
                }
            }
            wake_ = false;
        }
    }

    std::mutex fireMutex_;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::multimap<double, Entry> entries_;
    std::shared_ptr<Clock> clock_;
    bool wake_ = false;
};

TimerScheduler& scheduler() {
    static TimerScheduler* s = new TimerScheduler;
    return *s;
}

} // namespace

namespace detail {

void scheduleOnClock(double delay, double interval, std::function<bool()> fire) {
    scheduler().add(delay, interval, std::move(fire));
}

struct TimerState {
    double interval;
    bool repeats;
    DispatchQueuePtr queue;
    std::function<void()> block;
    InvocationGate gate;
    std::atomic<bool> valid{true};
};

} // namespace detail

struct Timer::Private {};

Timer::Timer(const Private&, std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}

std::unique_ptr<Timer> Timer::scheduled(double interval, bool repeats, DispatchQueuePtr queue,
                                        std::function<void()> block) {
    FND_RAISE_IF(!(interval > 0));
    FND_RAISE_IF(!queue);
    auto state = std::make_shared<detail::TimerState>();
    state->interval = interval;
    state->repeats = repeats;
    state->queue = std::move(queue);
    state->block = std::move(block);
    // The scheduler holds the state only weakly: a dropped timer leaves nothing behind once its deadline passes.
    std::weak_ptr<detail::TimerState> weak = state;
    detail::scheduleOnClock(interval, repeats ? interval : 0, [weak] {
        auto state = weak.lock();
        if (!state || !state->valid) {
            return false;
        }
        state->queue->async([state] {
            state->gate.invoke([&] {
                if (!state->repeats) {
                    state->valid = false;
                }
                state->block();
            });
        });
        return state->repeats;
    });
    return std::make_unique<Timer>(Private{}, std::move(state));
}

Timer::~Timer() {
    cancel();
}

void Timer::cancel() {
    state_->valid = false;
    state_->gate.close();
}

bool Timer::isValid() const {
    return state_->valid;
}

double Timer::interval() const {
    return state_->interval;
}

bool Timer::repeats() const {
    return state_->repeats;
}

} // namespace fnd
