#include "Foundation/TestWaits.h"

#include <chrono>
#include <thread>

namespace fnd {

// waitForClockWait is defined in Clock.cpp, beside the waits it follows.

bool pollUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace fnd
