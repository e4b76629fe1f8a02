// InvocationGate: lets callbacks through until it is closed, and makes close() wait for the callbacks that are
// still running on other threads. Observers, timers and observable properties use one each so that no callback
// runs after its token's destructor has returned. A callback may close its own gate (the close does not wait for
// the calling thread). Any thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace fnd::detail {

class InvocationGate {
public:
    // Runs fn unless the gate is closed; returns whether it ran. Exceptions from fn pass through.
    template <typename F> bool invoke(F&& fn) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return false;
            }
            active_.push_back(std::this_thread::get_id());
        }
        struct Leave {
            InvocationGate* gate;
            ~Leave() { gate->leave(); }
        } leave{this};
        std::forward<F>(fn)();
        return true;
    }

    // Closes the gate and waits until no other thread is inside invoke().
    void close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        const auto self = std::this_thread::get_id();
        condition_.wait(lock, [&] {
            return std::all_of(active_.begin(), active_.end(), [&](const std::thread::id& id) { return id == self; });
        });
    }

    bool isOpen() const {
        std::lock_guard lock(mutex_);
        return !closed_;
    }

private:
    void leave() {
        std::lock_guard lock(mutex_);
        auto it = std::find(active_.begin(), active_.end(), std::this_thread::get_id());
        if (it != active_.end()) {
            active_.erase(it);
        }
        condition_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool closed_ = false;
    std::vector<std::thread::id> active_;
};

} // namespace fnd::detail
