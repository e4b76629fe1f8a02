// Timer: a block that runs on a queue once, or every `interval` seconds, as told by the shared clock (under a
// manual clock it falls due when advance() passes its deadline). A repeating timer that falls behind (a long
// advance, a busy queue) fires once and keeps its rhythm rather than firing for each missed interval.
// The Timer object is the timer's token: destroying it, or cancel(), stops it, and once either has returned its
// block does not run again, not even a firing already waiting on the queue. Owned by its creator; any thread.
#pragma once

#include <functional>
#include <memory>

#include "Foundation/DispatchQueue.h"

namespace fnd {

namespace detail {
struct TimerState;
// Calls `fire` once the shared clock has moved `delay` seconds on, and then every `interval` seconds for as long
// as it returns true (an interval of zero: once). `fire` runs on the timer thread or in advance(): it must only
// hand work to a queue.
void scheduleOnClock(double delay, double interval, std::function<bool()> fire);
} // namespace detail

class Timer {
public:
    // A timer whose first firing comes `interval` seconds from now, then every `interval` when it repeats.
    // The interval must be positive.
    [[nodiscard]] static std::unique_ptr<Timer> scheduled(double interval, bool repeats, DispatchQueuePtr queue,
                                                          std::function<void()> block);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void cancel();
    // False once cancelled, or once a one-shot timer has fired.
    bool isValid() const;
    double interval() const;
    bool repeats() const;

    struct Private;
    Timer(const Private&, std::shared_ptr<detail::TimerState> state);

private:
    std::shared_ptr<detail::TimerState> state_;
};

} // namespace fnd
