/*
 * Makes a queue run its newest waiting operation first by adding dependencies, without reordering
 * the queue. Each way of adding at the front applies the rule to the operations already listed and
 * only then adds the new ones. MVOperationStack does the same inside its overridden add methods,
 * so code that knows only the base queue gets the order too.
 */
#include "OperationAdditions.h"

#include <cstdint>
#include <limits>
#include <mutex>

namespace {

// With m = 1 and A waiting, adding B gives k = 0 and A waits for B. Adding C then gives k = 1 and
// B waits for C, so they run C, B, A. With m = 2 and three operations listed, k = 1 picks the
// second.
void applyRule(fnd::OperationQueue& queue, const std::vector<fnd::OperationPtr>& operations) {
    fnd::RecursiveMutexLock lock(queue.mutex());
    // Suspended so that no operation starts while the list is examined; a queue the caller had suspended stays so.
    const bool wasSuspended = queue.isSuspended();
    queue.setSuspended(true);
    const long max = queue.maxConcurrentOperationCount();
    const std::int64_t m = max >= 1 ? max : std::numeric_limits<std::int32_t>::max();
    const auto list = queue.operations();
    const std::int64_t k = static_cast<std::int64_t>(list.size()) - m;
    // An operation that is already executing can no longer be held back, so it gets no dependency.
    if (k >= 0 && !list[static_cast<std::size_t>(k)]->isExecuting()) {
        for (const auto& operation : operations) {
            list[static_cast<std::size_t>(k)]->addDependency(operation);
        }
    }
    queue.setSuspended(wasSuspended);
}

} // namespace

void _ex_setLIFODependendenciesForOperation(fnd::OperationQueue& queue, const fnd::OperationPtr& operation) {
    applyRule(queue, {operation});
}

void _ex_addOperationAtFrontOfQueue(fnd::OperationQueue& queue, const fnd::OperationPtr& operation) {
    _ex_setLIFODependendenciesForOperation(queue, operation);
    queue.addOperation(operation);
}

void _ex_addOperationsAtFrontOfQueue(fnd::OperationQueue& queue, const std::vector<fnd::OperationPtr>& operations,
                                     bool waitUntilFinished) {
    // One look at the list for the whole batch: every new operation is measured against the list before it.
    applyRule(queue, operations);
    queue.addOperations(operations, waitUntilFinished);
}

void _ex_addOperationAtFrontOfQueueWithBlock(fnd::OperationQueue& queue, std::function<void()> block) {
    _ex_addOperationAtFrontOfQueue(queue, fnd::BlockOperation::create(std::move(block)));
}

std::shared_ptr<MVOperationStack> MVOperationStack::create() {
    return std::shared_ptr<MVOperationStack>(new MVOperationStack);
}

void MVOperationStack::addOperation(const fnd::OperationPtr& operation) {
    _ex_setLIFODependendenciesForOperation(*this, operation);
    // The qualified call reaches the base class; an unqualified one would come back here without
    // end.
    OperationQueue::addOperation(operation);
}

void MVOperationStack::addOperations(const std::vector<fnd::OperationPtr>& operations, bool waitUntilFinished) {
    applyRule(*this, operations);
    OperationQueue::addOperations(operations, waitUntilFinished);
}

void MVOperationStack::addOperationWithBlock(std::function<void()> block) {
    addOperation(fnd::BlockOperation::create(std::move(block)));
}

std::shared_ptr<MVOperationStack> ex_operationStack() {
    return MVOperationStack::create();
}

bool ex_isOperationStack(const fnd::OperationQueue& queue) {
    return dynamic_cast<const MVOperationStack*>(&queue) != nullptr;
}

void ex_addOperationWithBlock(fnd::OperationQueue& queue, std::function<void()> block, bool waitUntilFinished) {
    // Goes through the virtual addOperations() because that is the call that can wait.
    queue.addOperations({fnd::BlockOperation::create(std::move(block))}, waitUntilFinished);
}

void ex_addSyncOperationWithBlock(fnd::OperationQueue& queue, std::function<void()> block) {
    ex_addOperationWithBlock(queue, std::move(block), true);
}
