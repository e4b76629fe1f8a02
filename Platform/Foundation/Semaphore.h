// Semaphore: a counting semaphore. signal() adds one and wakes a waiter; wait() takes one, waiting at most
// `timeoutSeconds` for it (see waitOnClock: the wait ends at the shared clock's deadline or after that much real
// time, whichever comes first). Usually held on the stack of the thread that waits; any thread.
#pragma once

#include <memory>

namespace fnd {

class Semaphore {
public:
    explicit Semaphore(long value = 0);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal();
    // True when it took one; false when the timeout passed first.
    [[nodiscard]] bool wait(double timeoutSeconds);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace fnd
