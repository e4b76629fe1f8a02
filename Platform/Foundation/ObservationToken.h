// ObservationToken: what observing hands back (notification observers, observable properties). Destroying the
// token, or calling cancel(), ends the observation: once either has returned, the observer's block is not called
// again, also not for deliveries already queued. Owned by the observer (std::unique_ptr); any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace fnd {

class ObservationToken {
public:
    explicit ObservationToken(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~ObservationToken() { cancel(); }
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;

    // Ends the observation; later calls do nothing.
    void cancel() {
        std::function<void()> cancel;
        {
            std::lock_guard lock(mutex_);
            cancel.swap(cancel_);
        }
        if (cancel) {
            cancel();
        }
    }

private:
    std::mutex mutex_;
    std::function<void()> cancel_;
};

// Notification centres hand out the same kind of token.
using ObserverToken = ObservationToken;

// The token for an observer kept in the `observers` list of a shared state guarded by its `mutex`. Ending it takes
// the observer out of the list while the state still exists, then closes the observer's `gate` (waiting for a call
// in progress), so the block is not called again. The token holds the observer itself, so it can close the gate
// even after the state has gone.
template <typename State, typename Observer>
std::unique_ptr<ObservationToken> makeListedObserverToken(const std::shared_ptr<State>& state,
                                                          std::shared_ptr<Observer> observer) {
    return std::make_unique<ObservationToken>(
        [weakState = std::weak_ptr<State>(state), observer = std::move(observer)] {
            if (auto state = weakState.lock()) {
                std::lock_guard lock(state->mutex);
                std::erase(state->observers, observer);
            }
            observer->gate.close();
        });
}

} // namespace fnd
