// DispatchGroup: counts unfinished work (enter() … leave(), or blocks added with async()) so that others can wait
// for all of it (wait(), bounded) or be told when it is done (notify()). The group's state lives on while its
// blocks do, so a group on the stack may be left behind after a wait that timed out. Any thread.
#pragma once

#include <memory>

#include "Foundation/DispatchQueue.h"

namespace fnd {

class DispatchGroup {
public:
    DispatchGroup();
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;

    void enter();
    // Ends one enter(). More leaves than enters is misuse and throws.
    void leave();
    // Runs the block on the queue as part of the group (it counts as done also when it throws).
    void async(const DispatchQueuePtr& queue, DispatchQueue::Block block);
    // Adds the block to the queue once the group is empty: at once when it already is.
    void notify(const DispatchQueuePtr& queue, DispatchQueue::Block block);
    // Waits until the group is empty; false when the timeout passed first (see waitOnClock).
    [[nodiscard]] bool wait(double timeoutSeconds);

private:
    struct State;
    static void leave(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

} // namespace fnd
