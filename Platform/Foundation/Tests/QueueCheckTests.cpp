#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "Foundation/DispatchQueue.h"
#include "Foundation/QueueCheck.h"

namespace {

// Runs `block` on a worker of `queue` and waits for it.
void runOn(const std::shared_ptr<fnd::DispatchQueue>& queue, std::function<void()> block) {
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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // On the right queue nothing happens.
    fnd::checkMainQueue("the list");
    auto store = fnd::DispatchQueue::serial("test.store");
    runOn(store, [&] { fnd::checkQueue(*store, "the store"); });

    EXPECT_DEATH(runOn(store, [] { fnd::checkMainQueue("the list"); }),
                 "Queue check failed: the list is used on the queue \"test.store\"; it belongs to the queue");
    EXPECT_DEATH(fnd::checkQueue(*store, "the store"),
                 "the store is used on .*; it belongs to the queue \"test.store\"");
    EXPECT_DEATH(std::thread([] { fnd::checkMainQueue("the list"); }).join(),
                 "the list is used on a thread outside any queue");
}

} // namespace
