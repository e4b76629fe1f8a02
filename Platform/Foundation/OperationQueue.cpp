/*
 * Runs operations on dispatch queues, honouring their dependencies, priorities and cancellation.
 * Work is started by OperationQueue::schedule(), which is called again whenever something that
 * could let an operation start has changed, such as an addition, a finish, a cancellation or a
 * higher limit. It claims a ready operation and dispatches run(), whose finish() then reports back
 * to the queue and pokes the dependents. A queue owns its operations until they finish, while an
 * operation refers to its queue only weakly. Locks are taken queue first, operation second, so
 * Operation methods release their own mutex before they call the queue.
 */
#include "Foundation/OperationQueue.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <utility>

#include "Foundation/Clock.h"
#include "Foundation/Error.h"
#include "Foundation/MainLoop.h"

namespace fnd {

namespace {

// The queue whose operation the calling thread runs (innermost).
thread_local std::weak_ptr<OperationQueue> tCurrentQueue;

void reportDropped(const char* what, const char* detail) {
    std::fprintf(stderr, "fnd: exception from %s dropped: %s\n", what, detail);
}

// Exceptions end here because Operation::run() must get to finish() whatever main() does;
// otherwise dependents and waiters would hang and the queue would never get its slot back.
template <typename F> void callDroppingExceptions(const char* what, F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        reportDropped(what, e.what());
    } catch (...) {
        reportDropped(what, "unknown exception");
    }
}

DispatchQueue::Priority priorityFor(QualityOfService quality) {
    switch (quality) {
    case QualityOfService::UserInteractive:
    case QualityOfService::UserInitiated:
        return DispatchQueue::Priority::High;
    case QualityOfService::Default:
        return DispatchQueue::Priority::Default;
    case QualityOfService::Utility:
        return DispatchQueue::Priority::Low;
    case QualityOfService::Background:
        return DispatchQueue::Priority::Background;
    }
    // Reached only for a value that is none of the enumerators, which a cast could produce.
    return DispatchQueue::Priority::Default;
}

} // namespace

// MARK: Operation

Operation::Operation() = default;
Operation::~Operation() = default;

// Runs the operation on the calling thread and returns after it has finished. runByQueue_ stays
// false here, so if the operation is also in a queue, its finish does not give back a slot it
// never took.
void Operation::start() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Pending) {
            throw Exception(kInvalidArgumentException, "operation is executing or finished and cannot be started");
        }
    }
    // isReady() locks mutex_ itself, so it has to be called between the two locked sections. In
    // that gap a queue may claim the operation, which is why the state is tested again before it
    // changes.
    if (!isReady()) {
        throw Exception(kInvalidArgumentException, "operation is not ready to start");
    }
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Pending) {
            throw Exception(kInvalidArgumentException, "operation is executing or finished and cannot be started");
        }
        state_ = State::Executing;
    }
    run();
}

// Claims the operation for a queue. Test and change happen under one lock, so of a concurrent
// start() and schedule() only one gets to run it. False means that it was already claimed.
bool Operation::markExecuting() {
    std::lock_guard lock(mutex_);
    if (state_ != State::Pending) {
        return false;
    }
    state_ = State::Executing;
    // Tells finish() that this operation is included in the queue's running_ count.
    runByQueue_ = true;
    return true;
}

// A cancelled operation skips main() but still finishes, so its dependents, waiters and queue move
// on as usual.
void Operation::run() {
    if (!isCancelled()) {
        callDroppingExceptions("an operation", [&] { main(); });
    }
    finish();
}

// The order matters: the state becomes Finished first, because the queue and the dependents decide
// through isFinished() what may start next. The completion block comes last, so waiters can wake
// and dependents can start before it has run. It is copied under the lock, so a block set later is
// not called.
void Operation::finish() {
    std::vector<std::weak_ptr<Operation>> dependents;
    std::shared_ptr<OperationQueue> queue;
    std::function<void()> completion;
    bool runByQueue;
    {
        std::lock_guard lock(mutex_);
        state_ = State::Finished;
        dependents = dependents_;
        queue = queue_.lock();
        completion = completionBlock_;
        runByQueue = runByQueue_;
    }
    finished_.notify_all();
    // Keeps the operation alive while the queue drops its own reference; it also means that an
    // operation must be owned by a shared_ptr.
    auto self = shared_from_this();
    if (queue) {
        queue->operationFinished(self, runByQueue);
    }
    for (const auto& weak : dependents) {
        if (auto dependent = weak.lock()) {
            dependent->poke();
        }
    }
    if (completion) {
        callDroppingExceptions("a completion block", completion);
    }
}

// Has the queue look again after this operation may have become ready. Does nothing once it has
// started or when it is in no queue.
void Operation::poke() {
    std::shared_ptr<OperationQueue> queue;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Pending) {
            return;
        }
        queue = queue_.lock();
    }
    // Called with mutex_ released: schedule() locks the queue and then its operations, so holding
    // mutex_ here could deadlock with a schedule() on another thread.
    if (queue) {
        queue->schedule();
    }
}

// Only sets a flag: a main() already running goes on unless it checks isCancelled() itself. A
// pending operation in no queue stays pending until start(), which then finishes it without
// calling main().
void Operation::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || state_ == State::Finished) {
            return;
        }
        cancelled_ = true;
    }
    // A cancelled operation is ready at once, so that its queue can finish it.
    poke();
}

bool Operation::isReady() const {
    std::vector<OperationPtr> dependencies;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return true;
        }
        dependencies = dependencies_;
    }
    // Works on a copy, so no dependency's mutex is taken while this operation's own is held. A
    // cancelled dependency counts only once it has finished.
    return std::all_of(dependencies.begin(), dependencies.end(), [](const OperationPtr& d) { return d->isFinished(); });
}

bool Operation::isExecuting() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Executing;
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Finished;
}

bool Operation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void Operation::addDependency(const std::shared_ptr<Operation>& operation) {
    if (!operation || operation.get() == this) {
        throw Exception(kInvalidArgumentException, "an operation cannot depend on itself or on nothing");
    }
    {
        std::lock_guard lock(mutex_);
        if (std::find(dependencies_.begin(), dependencies_.end(), operation) != dependencies_.end()) {
            return;
        }
    }
    // Registered with the dependency first: should it finish in between, it already pokes this operation.
    {
        std::lock_guard lock(operation->mutex_);
        operation->dependents_.push_back(weak_from_this());
    }
    std::lock_guard lock(mutex_);
    dependencies_.push_back(operation);
}

// Undoes both halves of addDependency(), one lock at a time, and clears out dependents that no
// longer exist on the way.
void Operation::removeDependency(const std::shared_ptr<Operation>& operation) {
    if (!operation) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(dependencies_.begin(), dependencies_.end(), operation);
        if (it == dependencies_.end()) {
            return;
        }
        dependencies_.erase(it);
    }
    {
        std::lock_guard lock(operation->mutex_);
        std::erase_if(operation->dependents_, [this](const std::weak_ptr<Operation>& weak) {
            auto strong = weak.lock();
            return !strong || strong.get() == this;
        });
    }
    // The removed dependency may have been the last one holding this operation back.
    poke();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(mutex_);
    return dependencies_;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    completionBlock_ = std::move(block);
}

std::function<void()> Operation::completionBlock() const {
    std::lock_guard lock(mutex_);
    return completionBlock_;
}

QueuePriority Operation::queuePriority() const {
    std::lock_guard lock(mutex_);
    return queuePriority_;
}

void Operation::setQueuePriority(QueuePriority priority) {
    std::lock_guard lock(mutex_);
    queuePriority_ = priority;
}

QualityOfService Operation::qualityOfService() const {
    std::lock_guard lock(mutex_);
    return qualityOfService_;
}

void Operation::setQualityOfService(QualityOfService quality) {
    std::lock_guard lock(mutex_);
    qualityOfService_ = quality;
}

std::string Operation::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void Operation::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

// finish() sets the state and notifies before it tells the queue, so the wait can end while the
// operation is still listed there and its completion block has yet to run.
bool Operation::waitUntilFinished(double timeoutSeconds) {
    detail::BlockingScope blocking;
    std::unique_lock lock(mutex_);
    return waitOnClock(lock, finished_, shared_from_this(), timeoutSeconds, [&] { return state_ == State::Finished; });
}

// MARK: BlockOperation

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> block) {
    std::shared_ptr<BlockOperation> operation(new BlockOperation);
    if (block) {
        operation->blocks_.push_back(std::move(block));
    }
    return operation;
}

void BlockOperation::addExecutionBlock(std::function<void()> block) {
    if (isExecuting() || isFinished()) {
        throw Exception(kInvalidArgumentException, "blocks cannot be added to an operation that has started");
    }
    std::lock_guard lock(blocksMutex_);
    blocks_.push_back(std::move(block));
}

std::vector<std::function<void()>> BlockOperation::executionBlocks() const {
    std::lock_guard lock(blocksMutex_);
    return blocks_;
}

// Runs the blocks one after another in the order added, from a copy, so blocksMutex_ is not held
// during a block. If one throws, the rest are skipped and run() drops the exception.
void BlockOperation::main() {
    for (const auto& block : executionBlocks()) {
        if (block) {
            block();
        }
    }
}

// MARK: OperationQueue

OperationQueue::OperationQueue() = default;

// The limit of 1 makes the main queue serial, and isMain_ makes targetFor() send everything to the
// main dispatch queue.
OperationQueue::OperationQueue(MainTag) : maxConcurrent_(1), isMain_(true), name_("main") {}

OperationQueue::~OperationQueue() = default;

std::shared_ptr<OperationQueue> OperationQueue::create() {
    return std::shared_ptr<OperationQueue>(new OperationQueue);
}

std::shared_ptr<OperationQueue> OperationQueue::main() {
    static const std::shared_ptr<OperationQueue> mainQueue(new OperationQueue(MainTag{}));
    return mainQueue;
}

// Inside an operation this is the queue running it. Outside one it is the main queue on the main
// thread and null on other threads.
std::shared_ptr<OperationQueue> OperationQueue::current() {
    if (auto queue = tCurrentQueue.lock()) {
        return queue;
    }
    return isMainThread() ? main() : nullptr;
}

// The caller must hold the queue's mutex_, since operations_ changes here. The link to a queue is
// weak, so a pending operation whose queue has been destroyed can be added to another.
void OperationQueue::enqueue(const OperationPtr& operation) {
    if (!operation) {
        throw Exception(kInvalidArgumentException, "operation is null");
    }
    std::lock_guard lock(operation->mutex_);
    if (!operation->queue_.expired() || operation->state_ != Operation::State::Pending) {
        throw Exception(kInvalidArgumentException, "operation is already in a queue, executing or finished");
    }
    operation->queue_ = weak_from_this();
    operations_.push_back(operation);
}

void OperationQueue::addOperation(const OperationPtr& operation) {
    RecursiveMutexLock lock(mutex_);
    enqueue(operation);
    schedule();
}

void OperationQueue::addOperations(const std::vector<OperationPtr>& operations, bool waitUntilFinished) {
    // Both cases would wait forever: the calling thread, or the queue's only slot, is needed by
    // the very operations being waited for.
    if (waitUntilFinished && !operations.empty()) {
        if (isMain_ && isMainThread()) {
            throw Exception(kInvalidArgumentException, "waiting on the main thread for the main operation queue");
        }
        if (current().get() == this && maxConcurrentOperationCount() == 1) {
            throw Exception(kInvalidArgumentException, "waiting in an operation for its own serial queue");
        }
    }
    {
        // The whole batch is queued before anything is scheduled, so priorities count across it:
        // with a free limit of 1, a high priority operation listed last still starts first. The
        // lock is released before waiting because finishing operations need it.
        RecursiveMutexLock lock(mutex_);
        for (const auto& operation : operations) {
            enqueue(operation);
        }
        schedule();
    }
    if (waitUntilFinished) {
        for (const auto& operation : operations) {
            (void)operation->waitUntilFinished(std::numeric_limits<double>::infinity());
        }
    }
}

void OperationQueue::addOperationWithBlock(std::function<void()> block) {
    addOperation(BlockOperation::create(std::move(block)));
}

std::vector<OperationPtr> OperationQueue::operations() const {
    RecursiveMutexLock lock(mutex_);
    return operations_;
}

std::size_t OperationQueue::operationCount() const {
    RecursiveMutexLock lock(mutex_);
    return operations_.size();
}

long OperationQueue::maxConcurrentOperationCount() const {
    RecursiveMutexLock lock(mutex_);
    return maxConcurrent_;
}

void OperationQueue::setMaxConcurrentOperationCount(long count) {
    RecursiveMutexLock lock(mutex_);
    // Any negative count becomes the default constant. With 0 nothing new starts. Lowering the
    // limit stops nothing: with 4 running and a new limit of 2, the next one starts when running_
    // has dropped to 1.
    maxConcurrent_ = count < 0 ? kDefaultMaxConcurrentOperationCount : count;
    schedule();
}

bool OperationQueue::isSuspended() const {
    RecursiveMutexLock lock(mutex_);
    return suspended_;
}

// Suspending only keeps further operations from starting; those already dispatched carry on.
// Cancelled ones also stay in the queue until it is resumed.
void OperationQueue::setSuspended(bool suspended) {
    RecursiveMutexLock lock(mutex_);
    suspended_ = suspended;
    schedule();
}

void OperationQueue::cancelAllOperations() {
    // Iterates over a copy, because each cancel() can lead to schedule() and the list may change
    // meanwhile.
    for (const auto& operation : operations()) {
        operation->cancel();
    }
}

bool OperationQueue::waitUntilAllOperationsAreFinished(double timeoutSeconds) {
    detail::BlockingScope blocking;
    // The condition takes mutex_ while waitMutex_ is held, so waitMutex_ must never be taken by a
    // thread holding mutex_.
    std::unique_lock lock(waitMutex_);
    return waitOnClock(lock, emptied_, shared_from_this(), timeoutSeconds, [&] { return operationCount() == 0; });
}

std::string OperationQueue::name() const {
    RecursiveMutexLock lock(mutex_);
    return name_;
}

void OperationQueue::setName(std::string name) {
    RecursiveMutexLock lock(mutex_);
    name_ = std::move(name);
}

QualityOfService OperationQueue::qualityOfService() const {
    RecursiveMutexLock lock(mutex_);
    return qualityOfService_;
}

void OperationQueue::setQualityOfService(QualityOfService quality) {
    RecursiveMutexLock lock(mutex_);
    qualityOfService_ = quality;
}

// The operation's own quality wins unless it is Default, when the queue's applies: a Default
// operation in a Utility queue gets Low, a Background one gets Background in any queue but the
// main one. Reads qualityOfService_ without locking, so the caller holds mutex_.
DispatchQueuePtr OperationQueue::targetFor(const Operation& operation) const {
    if (isMain_) {
        return DispatchQueue::main();
    }
    QualityOfService quality = operation.qualityOfService();
    if (quality == QualityOfService::Default) {
        quality = qualityOfService_;
    }
    return DispatchQueue::global(priorityFor(quality));
}

// Starts as many ready operations as the limit allows. The lock is recursive because callers such
// as addOperation() already hold it.
void OperationQueue::schedule() {
    RecursiveMutexLock lock(mutex_);
    if (suspended_) {
        return;
    }
    // A negative limit means no limit. With a limit of 3 and running_ at 1, at most two passes
    // dispatch something.
    while (maxConcurrent_ < 0 || running_ < maxConcurrent_) {
        // The ready operation of the highest queue priority, the earliest added among equals.
        OperationPtr best;
        for (const auto& operation : operations_) {
            if (operation->isExecuting() || operation->isFinished() || !operation->isReady()) {
                continue;
            }
            // The strict comparison keeps the earlier operation when priorities are equal.
            if (!best || operation->queuePriority() > best->queuePriority()) {
                best = operation;
            }
        }
        // markExecuting() fails if start() took the operation since the scan. That operation's
        // finish() calls schedule() again.
        if (!best || !best->markExecuting()) {
            break;
        }
        ++running_;
        // The closure holds the queue and the operation strongly, so both exist until run()
        // returns, even if everyone else has let go of them.
        targetFor(*best)->async([queue = shared_from_this(), operation = best] {
            // The previous value is put back afterwards, so current() stays right when an
            // operation runs nested inside another on the same thread.
            auto previous = std::exchange(tCurrentQueue, queue);
            operation->run();
            tCurrentQueue = std::move(previous);
        });
    }
}

// Called from Operation::finish() when the state is already Finished, so this schedule() can start
// dependents in the same queue at once; the poke() that follows finds them no longer pending.
void OperationQueue::operationFinished(const OperationPtr& operation, bool countedAsRunning) {
    {
        RecursiveMutexLock lock(mutex_);
        std::erase(operations_, operation);
        // Operations run through start() never raised running_, so they must not lower it.
        if (countedAsRunning) {
            --running_;
        }
        schedule();
    }
    // Taken only after mutex_ is released, to keep the lock order. Holding it to notify means that
    // a waiter which has just seen a non-zero count is already asleep and cannot miss the wake-up.
    std::lock_guard lock(waitMutex_);
    emptied_.notify_all();
}

} // namespace fnd
