/*
 * Checks that the queue checks stay silent on the right queue and end the process with a telling
 * message on the wrong one. Passing checks run directly in the test, while failing ones run inside
 * EXPECT_DEATH, which matches the message the dying child process prints. The helpers runOn and
 * callAsOperation put a check on a chosen queue. Both tests are skipped when the checks are not
 * built in, as nothing would die then.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "Foundation/DispatchQueue.h"
#include "Foundation/OperationQueue.h"
#include "Foundation/QueueCheck.h"
#include "Foundation/Tests/CallOnQueue.h"

namespace {

// Runs `block` on a worker of `queue` and waits for it.
void runOn(const std::shared_ptr<fnd::DispatchQueue>& queue, std::function<void()> block) {
    // The block and the promise are captured by reference, which holds because the wait lasts
    // until the worker has run the block. Called from a block on the same serial queue, this would
    // wait forever.
    std::promise<void> done;
    queue->async([&] {
        block();
        done.set_value();
    });
    done.get_future().wait();
}

TEST(QueueCheck, ACallOffItsQueueStopsTheProcessNamingBothQueues) {
    if (!fnd::queueChecksEnabled()) {
        GTEST_SKIP() << "built without VINDEL_QUEUE_CHECKS";
    }
    // The child runs the test program afresh up to the death statement instead of only forking,
    // since a fork would not carry over the worker threads that the queues need.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // On the right queue nothing happens.
    fnd::checkMainQueue("the list");
    auto store = fnd::DispatchQueue::serial("test.store");
    runOn(store, [&] { fnd::checkQueue(*store, "the store"); });

    EXPECT_DEATH(runOn(store, [] { fnd::checkMainQueue("the list"); }),
                 "Queue check failed: the list is used on the queue \"test.store\"; it belongs to the queue");
    // Called straight from the test's thread, so the pattern leaves open how that place is named.
    EXPECT_DEATH(fnd::checkQueue(*store, "the store"),
                 "the store is used on .*; it belongs to the queue \"test.store\"");
    EXPECT_DEATH(std::thread([] { fnd::checkMainQueue("the list"); }).join(),
                 "the list is used on a thread outside any queue");
}

TEST(QueueCheck, BlockingCallsStayOffTheMainQueueAndOperationsOnTheirQueues) {
    if (!fnd::queueChecksEnabled()) {
        GTEST_SKIP() << "built without VINDEL_QUEUE_CHECKS";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto worker = fnd::DispatchQueue::serial("test.worker");
    auto pushes = fnd::OperationQueue::create();
    pushes->setName("test.pushes");
    auto pulls = fnd::OperationQueue::create();
    pulls->setName("test.pulls");
    // On the right queues nothing happens; a null queue in the list is left out.
    runOn(worker, [] { fnd::checkNotMainQueue("a push"); });
    fnd::test::callAsOperation(pushes, [&] {
        fnd::checkOperationQueue({nullptr, pulls.get(), pushes.get()}, "a push");
    });

    EXPECT_DEATH(fnd::checkNotMainQueue("a push"),
                 "a push is used on the queue \"main\"; it blocks, and must never run on the main queue");
    // The message names the allowed queues in the order of the list, so swapping the two here
    // would break the match.
    EXPECT_DEATH(fnd::checkOperationQueue({pushes.get(), pulls.get()}, "a push"),
                 "a push is used on the queue \"main\"; it belongs to an operation of the queue \"test.pushes\" or "
                 "\"test.pulls\"");
    EXPECT_DEATH(fnd::test::callAsOperation(pulls, [&] { fnd::checkOperationQueue({pushes.get()}, "a push"); }),
                 "a push is used on an operation of the queue \"test.pulls\"");
    EXPECT_DEATH(runOn(worker, [&] { fnd::checkOperationQueue({pushes.get()}, "a push"); }),
                 "a push is used on the queue \"test.worker\"");
}

} // namespace
