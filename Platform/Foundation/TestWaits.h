// TestWaits: a bounded wait for tests on work that announces itself nowhere a test can listen.
//
// waitForClockWait: a test that drives a ManualClock must not advance it past a pause before the pause has begun,
// since a wait takes its deadline from the clock when it starts (an advance made just before would not count). It
// waits until some thread waits on the shared manual clock (waitOnClock, pauseOnClock and what is built on them:
// semaphores, groups, operation waits) for the given deadline.
// It gives up after the stated real time, so that a test never hangs. Any thread. (For a state nothing reports, the
// tests' one polling loop is fnd::test::pollUntil in Foundation/Tests/PollWait.h.)
#pragma once

namespace fnd {

// True once some thread waits on the shared clock, a ManualClock, until `deadline` (a time of Clock::now()); false
// when none has after `realTimeoutSeconds` of real time. Waits on a system clock are not followed.
[[nodiscard]] bool waitForClockWait(double deadline, double realTimeoutSeconds);

} // namespace fnd
