// waitForChildExit: waits for a child process of the test to end, for at most `seconds` of real time, without
// ending it. The wait sleeps on the child's process descriptor, so an ending child is seen the moment it ends and
// nothing polls. Test code only; Linux 5.3 or later.
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>

namespace fnd::test {

// The child's exit status (-1 when a signal ended it), or nullopt while it still runs (or is no child of ours).
// `waitStatus`, when given, receives waitpid's status of the ended child.
inline std::optional<int> waitForChildExit(pid_t pid, double seconds, int* waitStatus = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, seconds));
    const int descriptor = int(::syscall(SYS_pidfd_open, pid, 0));
    if (descriptor >= 0) {
        for (;;) {
            // To the nanosecond: a caller may stop the child at a moment chosen to the microsecond.
            const auto left = std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now())
                       .count());
            const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
            pollfd ended{descriptor, POLLIN, 0};
            if (::ppoll(&ended, 1, &timeout, nullptr) >= 0 || errno != EINTR) {
                break;
            }
        }
        ::close(descriptor);
    }
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) != pid) {
        return std::nullopt;
    }
    if (waitStatus) {
        *waitStatus = raw;
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

} // namespace fnd::test
