/*
 * Checks queues that run their newest waiting operation first, and timers that call a block. The
 * ordering comes from dependencies: an add can make an operation that is still waiting depend on
 * the new one, while running operations are left alone. The tests therefore fill the running slots
 * with held operations, wait until these have started, add more, and inspect dependencies or the
 * journal around the release. The timer tests replace the shared clock with a manual one, so time
 * moves only when advance() is called.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Semaphore.h"
#include "Foundation/Tests/OperationTestSupport.h"
#include "OperationAdditions.h"
#include "TimerAdditions.h"

namespace {

using fnd::test::HeldOperation;
using fnd::test::Journal;
using fnd::test::kTimeout;
using fnd::test::logging;

using Dependencies = std::vector<fnd::OperationPtr>;

} // namespace

TEST(OperationStack, OneAtATimeRunsTheWaitingOperationsNewestFirst) {
    auto stack = ex_operationStack();
    // A new stack has no limit. The order is enforced only once a limit is set, as the test
    // without one shows.
    EXPECT_EQ(stack->maxConcurrentOperationCount(), -1);
    EXPECT_TRUE(ex_isOperationStack(*stack));
    EXPECT_FALSE(ex_isOperationStack(*fnd::OperationQueue::create()));
    stack->setMaxConcurrentOperationCount(1);

    HeldOperation w;
    Journal journal;
    stack->addOperation(w.operation);
    // W must be running before X is added. While it was still waiting, it could itself be made to
    // depend on X, and the check for empty dependencies below would fail.
    ASSERT_TRUE(w.started.wait(kTimeout));
    auto x = logging(journal, "X");
    auto y = logging(journal, "Y");
    stack->addOperation(x);
    stack->addOperation(y);
    stack->addOperationWithBlock([&] { journal.add("Z"); });
    EXPECT_TRUE(w.operation->dependencies().empty());

    w.release.signal();
    ASSERT_TRUE(stack->waitUntilAllOperationsAreFinished(kTimeout));
    // X waits for Y and Y for Z, so once W ends, Z is the one free to run and the order unwinds
    // from there.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"Z", "Y", "X"}));
}

TEST(OperationStack, RuleOnAPlainQueueOrdersLikeAStack) {
    auto queue = fnd::OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    HeldOperation w;
    Journal journal;
    queue->addOperation(w.operation);
    ASSERT_TRUE(w.started.wait(kTimeout));
    // The three front-adding functions give a queue that is not a stack the same order, one
    // operation each: a single operation, a list and a block.
    _ex_addOperationAtFrontOfQueue(*queue, logging(journal, "X"));
    _ex_addOperationsAtFrontOfQueue(*queue, {logging(journal, "Y")}, false);
    _ex_addOperationAtFrontOfQueueWithBlock(*queue, [&] { journal.add("Z"); });
    // A plain add keeps its place at the back.
    queue->addOperation(logging(journal, "last"));
    w.release.signal();
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kTimeout));
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"Z", "Y", "X", "last"}));
}

TEST(OperationStack, WithoutALimitNoDependencyIsAddedAndAllRunAtOnce) {
    auto stack = ex_operationStack();
    std::vector<std::unique_ptr<HeldOperation>> held;
    for (int i = 0; i < 3; ++i) {
        // Kept by pointer so that the held operations stay in place when the vector grows.
        held.push_back(std::make_unique<HeldOperation>());
        stack->addOperation(held.back()->operation);
    }
    for (auto& h : held) {
        // All three must report their start before any is released, which is possible only if they
        // run side by side.
        ASSERT_TRUE(h->started.wait(kTimeout));
        EXPECT_TRUE(h->operation->dependencies().empty());
    }
    for (auto& h : held) {
        h->release.signal();
    }
    ASSERT_TRUE(stack->waitUntilAllOperationsAreFinished(kTimeout));
}

TEST(OperationStack, WithFourTheNinthAddMakesTheFifthWait) {
    auto stack = ex_operationStack();
    stack->setMaxConcurrentOperationCount(4);
    std::vector<std::unique_ptr<HeldOperation>> running;
    for (int i = 0; i < 4; ++i) {
        running.push_back(std::make_unique<HeldOperation>());
        stack->addOperation(running.back()->operation);
    }
    for (auto& h : running) {
        // With the four slots surely taken, operations 5 to 9 cannot start before the release, so
        // their dependencies can be inspected at leisure.
        ASSERT_TRUE(h->started.wait(kTimeout));
    }
    Journal journal;
    std::vector<fnd::OperationPtr> waiting; // operations 5 to 9
    for (int i = 5; i <= 9; ++i) {
        waiting.push_back(logging(journal, std::to_string(i)));
        stack->addOperation(waiting.back());
        if (i == 5) {
            // The first element of the list is running: the fifth changes nothing.
            for (auto& h : running) {
                EXPECT_TRUE(h->operation->dependencies().empty());
            }
        }
    }
    // With a limit of 4, adding 6, 7 and 8 puts no dependency on a waiting operation. Adding 9
    // puts one on 5, the operation four places before it.
    EXPECT_EQ(waiting[0]->dependencies(), Dependencies{waiting[4]});
    for (int i = 1; i < 5; ++i) {
        EXPECT_TRUE(waiting[i]->dependencies().empty()) << "operation " << i + 5;
    }
    for (auto& h : running) {
        h->release.signal();
    }
    ASSERT_TRUE(stack->waitUntilAllOperationsAreFinished(kTimeout));
    auto entries = journal.entries();
    auto position = [&](const std::string& name) { return std::find(entries.begin(), entries.end(), name); };
    // Just this pair has a fixed order. The others may run up to four at a time, so their places
    // in the journal are left open.
    EXPECT_LT(position("9"), position("5"));
}

TEST(OperationStack, BatchMakesBothNewOperationsPrerequisitesOfTheWaitingOne) {
    auto stack = ex_operationStack();
    stack->setMaxConcurrentOperationCount(1);
    HeldOperation w;
    Journal journal;
    stack->addOperation(w.operation);
    ASSERT_TRUE(w.started.wait(kTimeout));
    auto x = logging(journal, "X");
    stack->addOperation(x);
    auto a = logging(journal, "A");
    auto b = logging(journal, "B");
    stack->addOperations({a, b}, false);
    // X has to wait for the whole batch, not just its last member, while A and B stay independent
    // of each other.
    EXPECT_EQ(x->dependencies(), (Dependencies{a, b}));
    EXPECT_TRUE(a->dependencies().empty());
    EXPECT_TRUE(b->dependencies().empty());
    w.release.signal();
    ASSERT_TRUE(stack->waitUntilAllOperationsAreFinished(kTimeout));
    // The order of A and B is not fixed by a dependency, so the test checks only that X comes
    // last.
    EXPECT_EQ(journal.entries().back(), "X");
}

TEST(OperationStack, AddingKeepsTheSuspendedFlag) {
    for (bool suspended : {true, false}) {
        SCOPED_TRACE(suspended);
        auto stack = ex_operationStack();
        stack->setMaxConcurrentOperationCount(1);
        stack->setSuspended(suspended);
        std::atomic<bool> ran{false};
        ex_addOperationWithBlock(
            *stack, [&] { ran = true; }, false);
        stack->addOperations({fnd::BlockOperation::create([] {})}, false);
        EXPECT_EQ(stack->isSuspended(), suspended);
        if (suspended) {
            // A suspended stack starts nothing, so this short wait has to time out. It would
            // succeed if adding had switched the queue back on.
            EXPECT_FALSE(stack->waitUntilAllOperationsAreFinished(0.05));
            EXPECT_FALSE(ran);
            stack->setSuspended(false);
        }
        ASSERT_TRUE(stack->waitUntilAllOperationsAreFinished(kTimeout));
        EXPECT_TRUE(ran);
    }
}

TEST(OperationStack, SyncBlockOperationReturnsOnceItHasRun) {
    auto stack = ex_operationStack();
    stack->setMaxConcurrentOperationCount(1);
    // A plain bool is enough here, unlike the atomic above: it is read after the call has
    // returned, and by then the block has finished.
    bool ran = false;
    ex_addSyncOperationWithBlock(*stack, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(OperationStack, AddDependenciesAddsEachInOrder) {
    auto operation = fnd::BlockOperation::create([] {});
    Dependencies dependencies{fnd::BlockOperation::create([] {}), fnd::BlockOperation::create([] {})};
    // The operation is never queued, so its list holds exactly what this call added and can be
    // compared whole, order included.
    ex_addDependencies(*operation, dependencies);
    EXPECT_EQ(operation->dependencies(), dependencies);
}

namespace {

// Runs timers on simulated time, so no test has to sleep.
class BlockTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<fnd::ManualClock>();
        fnd::Clock::setShared(clock);
    }
    // The main loop is drained while the manual clock is still in place. The shared clock is then
    // reset so that later tests do not run on frozen time.
    void TearDown() override {
        fnd::MainLoop::drain();
        fnd::Clock::setShared(nullptr);
    }
    // The time moves first, then the main loop runs what has become due. Without the drain, a due
    // timer's block would not have been called by the time the test looks.
    void advance(double seconds) {
        clock->advance(seconds);
        fnd::MainLoop::drain();
    }
    std::shared_ptr<fnd::ManualClock> clock;
};

} // namespace

TEST_F(BlockTimerTest, RepeatingTimerCallsItsBlockWithItselfUntilInvalidated) {
    std::vector<fnd::RunLoopTimerPtr> seen;
    // Nobody keeps the timer but its run loop.
    ex_scheduledTimerWithTimeInterval(2, true, [&](const fnd::RunLoopTimerPtr& timer) {
        // Storing the pointer also keeps the timer alive for the checks after the loop. It is
        // stored before the count is compared, so the third call is the one that invalidates.
        seen.push_back(timer);
        if (seen.size() == 3) {
            timer->invalidate();
        }
    });
    // Ten seconds in steps of two would allow five calls. The block stops the timer at the third,
    // after six seconds, and the last two steps add nothing.
    for (int i = 0; i < 5; ++i) {
        advance(2);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
    EXPECT_FALSE(seen[0]->isValid());
}

TEST_F(BlockTimerTest, OneShotTimerFiresOnceAndUnscheduledTimerWaitsForItsRunLoop) {
    int fired = 0;
    auto timer = ex_timerWithTimeInterval(1, false, [&](const fnd::RunLoopTimerPtr&) { ++fired; });
    // Five times the interval passes without a call, because the timer is not on a run loop yet;
    // it stays valid meanwhile.
    advance(5);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer->isValid());
    timer->schedule(fnd::DispatchQueue::main());
    advance(1);
    advance(1);
    // Two intervals have passed since scheduling, but a timer that does not repeat fires once and
    // is then invalid.
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(BlockTimerTest, ExecuteBlockCallsNothingForAnInvalidatedTimer) {
    int fired = 0;
    auto timer = ex_timerWithTimeInterval(1, true, [&](const fnd::RunLoopTimerPtr&) { ++fired; });
    // Calls the block directly, with no time passing and no run loop involved. Once the timer is
    // invalidated, neither this function nor fire() reaches the block.
    ex_executeBlockWithTimer(timer);
    EXPECT_EQ(fired, 1);
    timer->invalidate();
    ex_executeBlockWithTimer(timer);
    timer->fire();
    EXPECT_EQ(fired, 1);
}
