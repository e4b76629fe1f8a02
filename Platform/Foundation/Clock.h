// Clock: the one source of time behind every timer, delayed block, timeout and Date::now() of the
// program. The system clock is the default; tests install a ManualClock and advance it, so that a
// 30-second poll is tested in microseconds. Any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "Foundation/Date.h"

namespace fnd {

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic seconds from an arbitrary origin: for timers, delays and timeouts.
    virtual double now() const = 0;
    // The wall-clock date.
    virtual Date currentDate() const = 0;
    // True for a clock whose time moves only when told to.
    virtual bool isManual() const { return false; }

    // The clock in force.
    static Clock& shared();
    static std::shared_ptr<Clock> sharedPtr();
    // Installs a clock; nullptr restores the system clock. Waiters on the old clock are woken.
    static void setShared(std::shared_ptr<Clock> clock);

    // Called whenever the time of the shared clock jumps (a manual advance), so that timer
    // machinery re-examines its deadlines. Returns a token id for removeTimeChangeListener.
    static int addTimeChangeListener(std::function<void()> listener);
    static void removeTimeChangeListener(int id);

protected:
    static void notifyTimeChanged();
};

class SystemClock final : public Clock {
public:
    double now() const override;
    Date currentDate() const override;
};

// A clock that stands still until advanced. Starts at monotonic 0 and at the given date.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date{0});
    double now() const override;
    Date currentDate() const override;
    bool isManual() const override { return true; }
    // Moves both times forward and wakes every timer whose deadline has come.
    void advance(double seconds);
    void setDate(Date date);

private:
    mutable std::mutex mutex_;
    double monotonic_ = 0;
    Date date_;
};

// Waits on `condition` (with `lock` held, as for condition_variable::wait) until `done()` holds. Gives up when
// the shared clock has moved `timeoutSeconds` past the start of the wait, or when `timeoutSeconds` of real time
// have passed, whichever comes first: a wait under a manual clock ends as soon as a test advances the clock past
// the deadline, and still never hangs when nobody does. An infinite timeout waits for `done()` alone.
// `owner` keeps the mutex and the condition alive for a clock listener that may outlive the wait; returns the
// last value of `done()`.
bool waitOnClock(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                 std::shared_ptr<const void> owner, double timeoutSeconds, const std::function<bool()>& done);

// Pauses the calling thread for `seconds` of the shared clock (a retry's wait), as a blocking wait that a queue
// counts as such; under a manual clock it ends when a test advances the clock that far.
void pauseOnClock(double seconds);

} // namespace fnd
