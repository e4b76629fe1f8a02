// ObservationToken: what observing hands back (notification observers, observable properties). Destroying the
// token, or calling cancel(), ends the observation: once either has returned, the observer's block is not called
// again, also not for deliveries already queued. Owned by the observer (std::unique_ptr); any thread.
#pragma once

#include <functional>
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

} // namespace fnd
