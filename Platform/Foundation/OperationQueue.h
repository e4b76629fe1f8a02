// Operations and operation queues: units of work with dependencies, run by a queue on the worker pool of the
// dispatch layer (no thread of their own).
//
// An Operation is ready when every operation it depends on has finished (or when it has been cancelled); it then
// executes once and finishes. A cancelled operation that has not started finishes without running its work.
// An OperationQueue starts its ready operations, the higher queue priority first and otherwise in the order
// added, at most maxConcurrentOperationCount at a time (negative: no limit, the default). operations() lists the
// operations added and not yet finished, in the order added. The main operation queue runs its operations one at
// a time on the main queue.
//
// Operations and queues are shared objects (std::shared_ptr): a queue holds its operations until they finish and
// stays alive while it runs one. The queue is also its own re-entrant lock (lock()/unlock(), mutex()), which
// subclasses and additions take to look at the list and change dependencies without an operation starting in
// between. Exceptions thrown by an operation's work are caught, reported on stderr and dropped; the operation
// still finishes. Any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/ThreadAnnotations.h"

namespace fnd {

class OperationQueue;

enum class QueuePriority { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };
// Default: an operation takes its queue's quality of service.
enum class QualityOfService { UserInteractive, UserInitiated, Default, Utility, Background };

class Operation : public std::enable_shared_from_this<Operation> {
public:
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // The work. Runs once, on the thread that starts the operation.
    virtual void main() = 0;

    // Runs the operation on the calling thread: its work, unless cancelled, and then the finish. Starting an
    // operation that is not ready, already executing or finished is misuse and throws. Queues call it for you.
    void start();
    // Marks the operation cancelled; work that has begun is not interrupted (main() may test isCancelled()).
    void cancel();

    bool isReady() const;
    bool isExecuting() const;
    bool isFinished() const;
    bool isCancelled() const;

    // The operation does not become ready before `operation` has finished. Adding an operation to itself is
    // misuse and throws; adding one twice keeps one.
    void addDependency(const std::shared_ptr<Operation>& operation);
    void removeDependency(const std::shared_ptr<Operation>& operation);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Called once the operation has finished, on the thread that finished it, after waiters were released.
    void setCompletionBlock(std::function<void()> block);
    std::function<void()> completionBlock() const;

    QueuePriority queuePriority() const;
    void setQueuePriority(QueuePriority priority);
    QualityOfService qualityOfService() const;
    void setQualityOfService(QualityOfService quality);
    std::string name() const;
    void setName(std::string name);

    // Waits until the operation has finished; false when the timeout passed first (see waitOnClock).
    [[nodiscard]] bool waitUntilFinished(double timeoutSeconds);

protected:
    Operation();

private:
    friend class OperationQueue;
    enum class State { Pending, Executing, Finished };

    // Moves a pending operation to executing; false when it was not pending. Used by queues under their lock.
    bool markExecuting();
    // Runs the work of an operation marked executing and finishes it.
    void run();
    void finish();
    // Asks the queue holding the operation to look for startable work again.
    void poke();

    mutable std::mutex mutex_;
    std::condition_variable finished_;
    State state_ = State::Pending;
    bool cancelled_ = false;
    bool runByQueue_ = false;
    std::vector<std::shared_ptr<Operation>> dependencies_;
    std::vector<std::weak_ptr<Operation>> dependents_;
    std::weak_ptr<OperationQueue> queue_;
    std::function<void()> completionBlock_;
    QueuePriority queuePriority_ = QueuePriority::Normal;
    QualityOfService qualityOfService_ = QualityOfService::Default;
    std::string name_;
};

using OperationPtr = std::shared_ptr<Operation>;

// An operation whose work is one or more blocks, run one after the other in the order added.
class BlockOperation : public Operation {
public:
    static std::shared_ptr<BlockOperation> create(std::function<void()> block = {});

    // Adding a block to an operation that has started is misuse and throws.
    void addExecutionBlock(std::function<void()> block);
    std::vector<std::function<void()>> executionBlocks() const;

    void main() override;

private:
    BlockOperation() = default;
    mutable std::mutex blocksMutex_;
    std::vector<std::function<void()>> blocks_;
};

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    static constexpr long kDefaultMaxConcurrentOperationCount = -1;

    static std::shared_ptr<OperationQueue> create();
    // The queue whose operations run on the main queue, one at a time.
    static std::shared_ptr<OperationQueue> main();
    // The queue whose operation the calling thread runs; on the main thread outside any operation the main
    // operation queue; else null.
    static std::shared_ptr<OperationQueue> current();

    virtual ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // Adding an operation that is already in a queue, executing or finished is misuse and throws.
    virtual void addOperation(const OperationPtr& operation);
    // Adds the operations in order; with `waitUntilFinished`, returns once all have finished. Waiting for work
    // that cannot start before the caller returns (from the main thread on the main operation queue, or from an
    // operation of a queue limited to one at a time on that queue) is misuse and throws.
    virtual void addOperations(const std::vector<OperationPtr>& operations, bool waitUntilFinished);
    virtual void addOperationWithBlock(std::function<void()> block);

    // The operations added and not yet finished, in the order added.
    std::vector<OperationPtr> operations() const;
    std::size_t operationCount() const;

    long maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(long count);
    // A suspended queue starts no operation; the running ones go on.
    bool isSuspended() const;
    void setSuspended(bool suspended);
    void cancelAllOperations();
    // Waits until the queue holds no unfinished operation; false when the timeout passed first.
    [[nodiscard]] bool waitUntilAllOperationsAreFinished(double timeoutSeconds);

    std::string name() const;
    void setName(std::string name);
    QualityOfService qualityOfService() const;
    void setQualityOfService(QualityOfService quality);

    // The queue's own lock, re-entrant. Held while it chooses operations to start.
    void lock() VD_ACQUIRE(mutex_) { mutex_.lock(); }
    void unlock() VD_RELEASE(mutex_) { mutex_.unlock(); }
    RecursiveMutex& mutex() VD_RETURN_CAPABILITY(mutex_) { return mutex_; }

protected:
    // Use create() (or the subclass's factory): queues live in std::shared_ptr.
    OperationQueue();

private:
    friend class Operation;
    struct MainTag {};
    explicit OperationQueue(MainTag);

    void enqueue(const OperationPtr& operation) VD_REQUIRES(mutex_);
    // Starts what may start now.
    void schedule();
    void operationFinished(const OperationPtr& operation, bool countedAsRunning);
    DispatchQueuePtr targetFor(const Operation& operation) const VD_REQUIRES(mutex_);

    // Recursive because the additions (OperationAdditions) hold it through mutex() while they call the queue's
    // public accessors and setters, which take it again; the adding calls and setters also call schedule() under it.
    mutable RecursiveMutex mutex_;
    std::vector<OperationPtr> operations_ VD_GUARDED_BY(mutex_);
    long running_ VD_GUARDED_BY(mutex_) = 0;
    long maxConcurrent_ VD_GUARDED_BY(mutex_) = kDefaultMaxConcurrentOperationCount;
    bool suspended_ VD_GUARDED_BY(mutex_) = false;
    // Set once at construction.
    bool isMain_ = false;
    std::string name_ VD_GUARDED_BY(mutex_);
    QualityOfService qualityOfService_ VD_GUARDED_BY(mutex_) = QualityOfService::Default;

    // Waiters for an empty queue; never taken together with mutex_ by the notifier.
    std::mutex waitMutex_;
    std::condition_variable emptied_;
};

using OperationQueuePtr = std::shared_ptr<OperationQueue>;

} // namespace fnd
