// pollUntil: the tests' one bounded poll, for what signals nothing when it is done: a program started detached
// (and a file it writes), windows and properties on the X server, a server library that only sets a flag once it
// listens. Work of this process has proper waits and takes those instead: draining its queue, the main loop with a
// condition, the manual clock, a semaphore; a child process has waitForChildExit (ChildProcessWait.h). Test code only.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace fnd::test {

// Asks `condition` until it holds or `seconds` of real time have passed, pausing `intervalSeconds` between asks (so
// the condition is asked at least once, also with no time at all). Returns whether it held.
inline bool pollUntil(const std::function<bool()>& condition, double seconds, double intervalSeconds = 0.01) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, seconds)));
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(intervalSeconds));
    }
    return true;
}

} // namespace fnd::test
