// Operation-queue additions: MVOperationStack, a queue whose most recently added waiting operation runs first;
// the newest-first rule as functions usable on any queue; creation and recognition of stacks; block operations
// added with optional waiting; several dependencies at once.
//
// The newest-first rule, for an operation N about to be added to a queue Q with at most m operations at a time
// (m = 2147483647 without a limit): under Q's lock, with Q suspended for the while, take L = Q's unfinished
// operations in the order added and k = |L| - m; when k >= 0 and L[k] is not executing, L[k] gets N as a
// dependency. With m = 1 each new operation becomes a prerequisite of the previous newest one, so the waiting
// operations run newest first; without a limit the rule never acts. Q's suspended flag is restored afterwards,
// and N is added after the lock is released.
//
// Stacks and queues are shared objects (std::shared_ptr). Any thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Foundation/OperationQueue.h"

class MVOperationStack : public fnd::OperationQueue {
public:
    // A new stack with the default settings (no concurrency limit); the caller sets the limit.
    static std::shared_ptr<MVOperationStack> create();

    void addOperation(const fnd::OperationPtr& operation) override;
    void addOperations(const std::vector<fnd::OperationPtr>& operations, bool waitUntilFinished) override;
    // Wraps the block in a block operation and adds it through addOperation(), so the rule applies.
    void addOperationWithBlock(std::function<void()> block) override;

protected:
    MVOperationStack() = default;
};

// The newest-first rule for an operation about to be added to `queue`; adds nothing.
void _ex_setLIFODependendenciesForOperation(fnd::OperationQueue& queue, const fnd::OperationPtr& operation);
// The rule, then the queue's own addOperation().
void _ex_addOperationAtFrontOfQueue(fnd::OperationQueue& queue, const fnd::OperationPtr& operation);
// The rule for each operation in order, all against the queue's list before the batch, then the queue's own
// addOperations() with the whole batch.
void _ex_addOperationsAtFrontOfQueue(fnd::OperationQueue& queue, const std::vector<fnd::OperationPtr>& operations,
                                     bool waitUntilFinished);
void _ex_addOperationAtFrontOfQueueWithBlock(fnd::OperationQueue& queue, std::function<void()> block);

std::shared_ptr<MVOperationStack> ex_operationStack();
bool ex_isOperationStack(const fnd::OperationQueue& queue);
// Wraps the block in one block operation and adds it through the queue's addOperations(), so a stack applies its
// rule; with `waitUntilFinished` returns once the operation has finished.
void ex_addOperationWithBlock(fnd::OperationQueue& queue, std::function<void()> block, bool waitUntilFinished);
void ex_addSyncOperationWithBlock(fnd::OperationQueue& queue, std::function<void()> block);

// Adds each operation of the collection as a dependency of `operation`, in order.
template <typename Collection> void ex_addDependencies(fnd::Operation& operation, const Collection& dependencies) {
    for (const auto& dependency : dependencies) {
        operation.addDependency(dependency);
    }
}
