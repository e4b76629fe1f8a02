// TestWaits: bounded waits for tests on work that announces itself nowhere a test can listen.
//
// waitForClockWait: a test that drives a ManualClock must not advance it past a pause before the pause has begun,
// since a wait takes its deadline from the clock when it starts (an advance made just before would not count). It
// waits until some thread waits on the shared manual clock (waitOnClock, pauseOnClock and what is built on them:
// semaphores, groups, operation waits) for the given deadline.
//
// pollUntil: for a state that no notification, queue, clock or semaphore reports (another process, a field another
// thread sets in passing), the one polling loop the tests share. It does not run the main queue; on the main thread,
// where running it does no harm, MainLoop::runUntil is the wait to use.
//
// Both give up after the stated real time, so that a test never hangs. Any thread.
#pragma once

#include <functional>

namespace fnd {

// True once some thread waits on the shared clock, a ManualClock, until `deadline` (a time of Clock::now()); false
// when none has after `realTimeoutSeconds` of real time. Waits on a system clock are not followed.
[[nodiscard]] bool waitForClockWait(double deadline, double realTimeoutSeconds);

// Checks `condition` every millisecond until it holds or `timeoutSeconds` of real time have passed; returns its last
// value.
[[nodiscard]] bool pollUntil(const std::function<bool()>& condition, double timeoutSeconds);

} // namespace fnd
