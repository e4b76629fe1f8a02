/*
 * Keeps a count and a list of pending notifications under one mutex, in a state shared with the
 * queued blocks. The leave that brings the count to 0 takes the list, wakes the waiters and queues
 * the notifications. Blocks given to async() go through the same enter and leave.
 */
#include "Foundation/DispatchGroup.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/Error.h"

namespace fnd {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable condition;
    long count = 0;
    std::vector<std::pair<DispatchQueuePtr, DispatchQueue::Block>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    leave(state_);
}

void DispatchGroup::leave(const std::shared_ptr<State>& state) {
    std::vector<std::pair<DispatchQueuePtr, DispatchQueue::Block>> notifications;
    {
        std::lock_guard lock(state->mutex);
        FND_RAISE_IF_MSG(state->count == 0, "leave() of a dispatch group without a matching enter()");
        // After two enters the first leave gives 1 and does nothing more; the second gives 0. The
        // swap empties the list, so a reused group doesn't queue old notifications again.
        if (--state->count == 0) {
            notifications.swap(state->notifications);
            state->condition.notify_all();
        }
    }
    for (auto& [queue, block] : notifications) {
        queue->async(std::move(block));
    }
}

void DispatchGroup::async(const DispatchQueuePtr& queue, DispatchQueue::Block block) {
    FND_RAISE_IF(!queue);
    // Counted before queuing, so a wait() right after async() can't miss the block.
    enter();
    queue->async([state = state_, block = std::move(block)] {
        // Leaves even when the block throws; an exception escaping this destructor would end the
        // process.
        struct Leave {
            const std::shared_ptr<State>& state;
            ~Leave() {
                try {
                    DispatchGroup::leave(state);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "fnd: %s\n", e.what());
                }
            }
        } leave{state};
        block();
    });
}

void DispatchGroup::notify(const DispatchQueuePtr& queue, DispatchQueue::Block block) {
    FND_RAISE_IF(!queue);
    {
        std::lock_guard lock(state_->mutex);
        // Checked and appended under one lock, or the last leave could slip between and strand the
        // block.
        if (state_->count > 0) {
            state_->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

bool DispatchGroup::wait(double timeoutSeconds) {
    detail::BlockingScope blocking;
    std::unique_lock lock(state_->mutex);
    return waitOnClock(lock, state_->condition, state_, timeoutSeconds, [&] { return state_->count == 0; });
}

} // namespace fnd
