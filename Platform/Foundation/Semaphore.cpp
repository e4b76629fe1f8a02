/*
 * Keeps a count under a mutex; wait() blocks in waitOnClock until the count is above zero or the
 * time is up.
 */
#include "Foundation/Semaphore.h"

#include <condition_variable>
#include <mutex>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"

namespace fnd {

struct Semaphore::State {
    std::mutex mutex;
    std::condition_variable condition;
    long value = 0;
};

Semaphore::Semaphore(long value) : state_(std::make_shared<State>()) {
    state_->value = value;
}

void Semaphore::signal() {
    std::lock_guard lock(state_->mutex);
    ++state_->value;
    state_->condition.notify_one();
}

bool Semaphore::wait(double timeoutSeconds) {
    detail::BlockingScope blocking;
    std::unique_lock lock(state_->mutex);
    if (!waitOnClock(lock, state_->condition, state_, timeoutSeconds, [&] { return state_->value > 0; })) {
        return false;
    }
    // Done under the same lock as signal()'s increment. A semaphore started at -1 needs two
    // signals before a wait gets here.
    --state_->value;
    return true;
}

} // namespace fnd
