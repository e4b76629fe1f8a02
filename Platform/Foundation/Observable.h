// Observable<T>: a property whose changes can be observed. set() stores the value and tells each observer the
// old and the new value (every set counts as a change, equal or not). An observer that gave no queue, or whose
// queue the setter is running on, is called on the setting thread before set() returns; the others are called
// through their queue. Observation ends when the token from observe() is destroyed: once its destructor has
// returned the block is not called again, also not for a change already waiting on the observer's queue.
// get() and set() from any thread; concurrent setters are told in an unspecified order. T must be copyable.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/InvocationGate.h"
#include "Foundation/ObservationToken.h"

namespace fnd {

struct ObservationOptions {
    // Call the block once at once with the current value (as newValue; no oldValue).
    bool initial = false;
    // Which values a change carries.
    bool oldValue = true;
    bool newValue = true;
};

template <typename T> struct Change {
    std::optional<T> oldValue;
    std::optional<T> newValue;
    // True for the call that ObservationOptions::initial asked for.
    bool isInitial = false;
};

template <typename T> class Observable {
public:
    using Block = std::function<void(const Change<T>&)>;

    Observable() : state_(std::make_shared<State>(T{})) {}
    explicit Observable(T value) : state_(std::make_shared<State>(std::move(value))) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    void set(T value) {
        std::optional<T> old;
        std::vector<std::shared_ptr<Observer>> observers;
        {
            std::lock_guard lock(state_->mutex);
            old.emplace(std::exchange(state_->value, value));
            observers = state_->observers;
        }
        for (const auto& observer : observers) {
            Change<T> change;
            if (observer->options.oldValue) {
                change.oldValue = *old;
            }
            if (observer->options.newValue) {
                change.newValue = value;
            }
            deliver(observer, std::move(change));
        }
    }

    [[nodiscard]] std::unique_ptr<ObservationToken> observe(ObservationOptions options, DispatchQueuePtr queue,
                                                            Block block) {
        auto observer = std::make_shared<Observer>();
        observer->options = options;
        observer->queue = std::move(queue);
        observer->block = std::move(block);
        std::optional<T> initial;
        {
            std::lock_guard lock(state_->mutex);
            state_->observers.push_back(observer);
            if (options.initial) {
                initial = state_->value;
            }
        }
        if (initial) {
            Change<T> change;
            change.isInitial = true;
            if (options.newValue) {
                change.newValue = std::move(initial);
            }
            deliver(observer, std::move(change));
        }
        return makeListedObserverToken(state_, std::move(observer));
    }

    [[nodiscard]] std::unique_ptr<ObservationToken> observe(ObservationOptions options, Block block) {
        return observe(options, nullptr, std::move(block));
    }

private:
    struct Observer {
        ObservationOptions options;
        DispatchQueuePtr queue;
        Block block;
        detail::InvocationGate gate;
    };
    struct State {
        explicit State(T v) : value(std::move(v)) {}
        mutable std::mutex mutex;
        T value;
        std::vector<std::shared_ptr<Observer>> observers;
    };

    static void deliver(const std::shared_ptr<Observer>& observer, Change<T> change) {
        if (!observer->queue || observer->queue->isCurrent()) {
            observer->gate.invoke([&] { observer->block(change); });
            return;
        }
        observer->queue->async(
            [observer, change = std::move(change)] { observer->gate.invoke([&] { observer->block(change); }); });
    }

    std::shared_ptr<State> state_;
};

} // namespace fnd
