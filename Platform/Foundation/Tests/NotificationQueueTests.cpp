#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationQueue.h"

using namespace fnd;

namespace {

class NotificationQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainLoop::drain();
        token = center->addObserver("", nullptr, nullptr, [this](const Notification& n) {
            posted.push_back(
                n.name + "/" +
                (n.object == &senderA   ? "A"
                 : n.object == &senderB ? "B"
                                        : "-") +
                (n.userInfo.count("order") ? "/" + std::to_string(n.userInfo.at("order").integerValue()) : ""));
        });
    }
    void TearDown() override { MainLoop::drain(); }

    Notification note(const std::string& name, const void* object, int order) {
        Notification n;
        n.name = name;
        n.object = object;
        n.userInfo["order"] = order;
        return n;
    }

    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    std::shared_ptr<NotificationQueue> queue = NotificationQueue::create(center);
    std::unique_ptr<ObservationToken> token;
    std::vector<std::string> posted;
    int senderA = 0, senderB = 0;
};

} // namespace

TEST_F(NotificationQueueTest, CoalescingKeepsTheFirstWaitingNotificationThatMatches) {
    struct Case {
        const char* label;
        std::uint32_t mask;
        std::vector<std::string> expected;
    };
    // Enqueued: a/A/1, a/A/2, a/B/3, b/A/4.
    const Case cases[] = {
        {"none", kNotificationNoCoalescing, {"a/A/1", "a/A/2", "a/B/3", "b/A/4"}},
        {"name", kNotificationCoalescingOnName, {"a/A/1", "b/A/4"}},
        {"sender", kNotificationCoalescingOnSender, {"a/A/1", "a/B/3"}},
        {"both", kNotificationCoalescingOnName | kNotificationCoalescingOnSender, {"a/A/1", "a/B/3", "b/A/4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        posted.clear();
        queue->enqueueNotification(note("a", &senderA, 1), PostingStyle::PostWhenIdle, c.mask);
        queue->enqueueNotification(note("a", &senderA, 2), PostingStyle::PostWhenIdle, c.mask);
        queue->enqueueNotification(note("a", &senderB, 3), PostingStyle::PostWhenIdle, c.mask);
        queue->enqueueNotification(note("b", &senderA, 4), PostingStyle::PostWhenIdle, c.mask);
        EXPECT_TRUE(posted.empty());
        MainLoop::drain();
        EXPECT_EQ(posted, c.expected);
        EXPECT_EQ(queue->count(), 0u);
    }
}

TEST_F(NotificationQueueTest, IdleWaitsForTheMainQueueWhileASAPAndNowDoNot) {
    std::vector<std::string> order;
    DispatchQueue::main()->async([&] {
        queue->enqueueNotification(note("idle", &senderA, 1), PostingStyle::PostWhenIdle);
        queue->enqueueNotification(note("soon", &senderA, 2), PostingStyle::PostASAP);
        DispatchQueue::main()->async([&] { order.push_back("block:" + std::to_string(posted.size())); });
        queue->enqueueNotification(note("now", &senderA, 3), PostingStyle::PostNow);
        order.push_back("after now:" + std::to_string(posted.size()));
    });
    MainLoop::drain();
    EXPECT_EQ(posted, (std::vector<std::string>{"now/A/3", "soon/A/2", "idle/A/1"}));
    // The block queued after the ASAP notification ran after it and before the idle one.
    EXPECT_EQ(order, (std::vector<std::string>{"after now:1", "block:2"}));
}

TEST_F(NotificationQueueTest, PostingNowDropsWhatItMatchesAndIdleWakesARunningLoop) {
    queue->enqueueNotification(note("a", &senderA, 1), PostingStyle::PostWhenIdle);
    queue->enqueueNotification(note("a", &senderB, 2), PostingStyle::PostWhenIdle);
    queue->enqueueNotification(note("a", &senderA, 3), PostingStyle::PostNow);
    EXPECT_EQ(posted, (std::vector<std::string>{"a/A/3"}));
    EXPECT_EQ(queue->count(), 1u);

    // Enqueued from another thread while the loop waits: it wakes and posts on the main thread.
    posted.clear();
    std::thread::id postingThread;
    auto threadToken = center->addObserver("late", nullptr, nullptr,
                                           [&](const Notification&) { postingThread = std::this_thread::get_id(); });
    std::thread other([&] { queue->enqueueNotification(note("late", nullptr, 4), PostingStyle::PostWhenIdle); });
    EXPECT_TRUE(MainLoop::runUntil([&] { return posted.size() == 2; }, 5));
    other.join();
    EXPECT_EQ(posted, (std::vector<std::string>{"a/B/2", "late/-/4"}));
    EXPECT_EQ(postingThread, std::this_thread::get_id());
}

TEST_F(NotificationQueueTest, AReleasedQueuePostsNothing) {
    queue->enqueueNotification(note("a", &senderA, 1), PostingStyle::PostWhenIdle);
    queue->enqueueNotification(note("b", &senderA, 2), PostingStyle::PostASAP);
    queue.reset();
    MainLoop::drain();
    EXPECT_TRUE(posted.empty());
}
