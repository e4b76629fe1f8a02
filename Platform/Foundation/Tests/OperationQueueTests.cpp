/*
 * Exercises operations and their queues: dependencies, cancellation, priorities, concurrency
 * limits and the main queue. Tests record the order of work in a journal and use held operations,
 * which signal when they start and then keep their slot until released, to pin a queue in a known
 * state. Short waits of 0.05 seconds are expected to time out and show that something is still
 * blocked, while waits of kTimeout are expected to succeed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/MainLoop.h"
#include "Foundation/OperationQueue.h"
#include "Foundation/Semaphore.h"
#include "OperationTestSupport.h"

using namespace fnd;

namespace {

using test::HeldOperation;
using test::Journal;
using test::kTimeout;
using test::logging;

} // namespace

TEST(Operation, DependencyHoldsAnOperationUntilItsPrerequisiteHasFinished) {
    auto queue = OperationQueue::create();
    HeldOperation first;
    Journal journal;
    auto second = logging(journal, "second");
    second->addDependency(first.operation);
    // The repeated dependency is deliberate: it must be stored once, hence the size of 1 below.
    second->addDependency(first.operation);
    EXPECT_EQ(second->dependencies().size(), 1u);
    EXPECT_FALSE(second->isReady());

    // The dependent operation goes in ahead of its prerequisite, so order of adding alone would
    // run it first. Passing false returns without waiting.
    queue->addOperations({second, first.operation}, false);
    ASSERT_TRUE(first.started.wait(kTimeout));
    EXPECT_TRUE(first.operation->isExecuting());
    EXPECT_FALSE(second->isExecuting());
    EXPECT_FALSE(second->waitUntilFinished(0.05));
    // Running and waiting operations are both listed, in the order they were added.
    EXPECT_EQ(queue->operations(), (std::vector<OperationPtr>{second, first.operation}));

    first.release.signal();
    ASSERT_TRUE(second->waitUntilFinished(kTimeout));
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"second"});
    EXPECT_TRUE(first.operation->isFinished());
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_TRUE(queue->operations().empty());
}

TEST(Operation, RemovingTheLastUnfinishedDependencyLetsTheOperationRun) {
    auto queue = OperationQueue::create();
    // Never added to a queue or started, so it stays unfinished and blocks whatever depends on it.
    auto never = BlockOperation::create([] {});
    Journal journal;
    auto waiting = logging(journal, "ran");
    waiting->addDependency(never);
    queue->addOperation(waiting);
    EXPECT_FALSE(waiting->waitUntilFinished(0.05));
    waiting->removeDependency(never);
    ASSERT_TRUE(waiting->waitUntilFinished(kTimeout));
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"ran"});
}

TEST(Operation, CancelledOperationFinishesWithoutItsWorkButWithItsCompletion) {
    auto queue = OperationQueue::create();
    auto never = BlockOperation::create([] {});
    std::atomic<bool> ran{false};
    Semaphore completed;
    auto operation = BlockOperation::create([&] { ran = true; });
    operation->setCompletionBlock([&] { completed.signal(); });
    // Cancelling frees it of its unfinished dependency.
    operation->addDependency(never);
    // The unfinished dependency keeps the block from starting before the cancel below; without it,
    // ran could become true in a race.
    queue->addOperation(operation);
    queue->cancelAllOperations();
    ASSERT_TRUE(operation->waitUntilFinished(kTimeout));
    // Waited for separately, because a finished operation does not by itself show that its
    // completion block has run.
    ASSERT_TRUE(completed.wait(kTimeout));
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_FALSE(ran);
}

TEST(Operation, WorkThatThrowsStillFinishesTheOperation) {
    auto queue = OperationQueue::create();
    auto operation = BlockOperation::create([] { throw std::runtime_error("broken"); });
    Journal journal;
    auto after = logging(journal, "after");
    // The dependent operation shows that a throwing block counts as finished and releases what
    // waits on it.
    after->addDependency(operation);
    queue->addOperations({operation, after}, true);
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"after"});
}

TEST(Operation, BlockOperationRunsItsBlocksInOrderAndRefusesBlocksOnceStarted) {
    Journal journal;
    auto operation = logging(journal, "a");
    operation->addExecutionBlock([&] { journal.add("b"); });
    // Started by hand without a queue. The journal is read straight afterwards, so start must
    // return after both blocks have run.
    operation->start();
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(operation->isFinished());
    EXPECT_THROW(operation->addExecutionBlock([] {}), Exception);
    EXPECT_THROW(operation->start(), Exception);

    auto blocked = BlockOperation::create([] {});
    // This prerequisite is never run, so blocked is not ready and starting it by hand throws. An
    // operation depending on itself could never become ready, so that is refused as well.
    blocked->addDependency(BlockOperation::create([] {}));
    EXPECT_THROW(blocked->start(), Exception);
    EXPECT_THROW(blocked->addDependency(blocked), Exception);
}

TEST(OperationQueue, OneAtATimeRunsInOrderAddedAndHigherPriorityFirst) {
    auto queue = OperationQueue::create();
    EXPECT_EQ(queue->maxConcurrentOperationCount(), -1);
    queue->setMaxConcurrentOperationCount(1);
    // Suspended while the four are added, so all are known before the first is chosen; otherwise
    // "low" could start at once. With one slot, the journal order is the order of choice: "high"
    // by priority, then "first" and "second" as added, and "low" last.
    queue->setSuspended(true);
    Journal journal;
    auto low = logging(journal, "low");
    low->setQueuePriority(QueuePriority::Low);
    auto first = logging(journal, "first");
    auto second = logging(journal, "second");
    auto high = logging(journal, "high");
    high->setQueuePriority(QueuePriority::VeryHigh);
    queue->addOperations({low, first, second, high}, false);

    // A suspended queue starts nothing, so this wait has to time out with all four still counted.
    EXPECT_FALSE(queue->waitUntilAllOperationsAreFinished(0.05));
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_EQ(queue->operationCount(), 4u);
    queue->setSuspended(false);
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"high", "first", "second", "low"}));
}

TEST(OperationQueue, LimitCapsTheOperationsRunningAtOnce) {
    auto queue = OperationQueue::create();
    queue->setMaxConcurrentOperationCount(2);
    // Two held operations fill both slots, so the third block has to wait until one of them is
    // released.
    HeldOperation a, b;
    std::atomic<bool> thirdRan{false};
    queue->addOperation(a.operation);
    queue->addOperation(b.operation);
    queue->addOperationWithBlock([&] { thirdRan = true; });
    ASSERT_TRUE(a.started.wait(kTimeout));
    ASSERT_TRUE(b.started.wait(kTimeout));
    EXPECT_FALSE(queue->waitUntilAllOperationsAreFinished(0.05));
    EXPECT_FALSE(thirdRan);
    a.release.signal();
    b.release.signal();
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_TRUE(thirdRan);
}

TEST(OperationQueue, AddingAnOperationTwiceOrWaitingOnItsOwnSerialQueueIsRefused) {
    auto queue = OperationQueue::create();
    auto operation = BlockOperation::create([] {});
    queue->addOperations({operation}, true);
    // The operation has already finished, yet adding it again is still refused.
    EXPECT_THROW(queue->addOperation(operation), Exception);
    EXPECT_THROW(OperationQueue::create()->addOperation(nullptr), Exception);

    queue->setMaxConcurrentOperationCount(1);
    std::atomic<bool> refused{false};
    // The outer operation holds the single slot while it waits for the inner one, which could then
    // never start. The queue must throw instead of deadlocking. The exception is caught inside the
    // block because one that escapes does not reach the code that added the operation.
    queue->addOperations({BlockOperation::create([&] {
                             try {
                                 queue->addOperations({BlockOperation::create([] {})}, true);
                             } catch (const Exception&) {
                                 refused = true;
                             }
                         })},
                         true);
    EXPECT_TRUE(refused);
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kTimeout));
}

TEST(OperationQueue, CurrentIsTheQueueRunningTheOperation) {
    auto queue = OperationQueue::create();
    queue->setName("test.current");
    OperationQueuePtr seen;
    // Waiting here makes it valid to read seen on the next line, after the block has written it.
    queue->addOperations({BlockOperation::create([&] { seen = OperationQueue::current(); })}, true);
    EXPECT_EQ(seen, queue);
}

TEST(OperationQueue, MainQueueRunsOnTheMainThread) {
    // Clears work left by earlier tests before the main queue is examined.
    MainLoop::drain();
    auto main = OperationQueue::main();
    EXPECT_EQ(main->maxConcurrentOperationCount(), 1);
    EXPECT_EQ(OperationQueue::current(), main);
    std::atomic<bool> onMain{false};
    OperationQueuePtr seen;
    auto operation = BlockOperation::create([&] {
        onMain = isMainThread();
        seen = OperationQueue::current();
    });
    // The main thread would be waiting for work that it has to run itself, so the call throws.
    EXPECT_THROW(main->addOperations({BlockOperation::create([] {})}, true), Exception);
    main->addOperation(operation);
    // The loop has to be run from here for the operation to execute; simply blocking this thread
    // would stop it from ever starting.
    ASSERT_TRUE(MainLoop::runUntil([&] { return operation->isFinished(); }, kTimeout));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(seen, main);
}
