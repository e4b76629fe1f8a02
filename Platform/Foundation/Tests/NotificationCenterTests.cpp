#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/MainQueueNotifications.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Thread.h"

using namespace fnd;

namespace {

class NotificationCenterTest : public ::testing::Test {
protected:
    void TearDown() override { MainLoop::drain(); }
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    int senderA = 0, senderB = 0;
};

} // namespace

TEST_F(NotificationCenterTest, DeliversToObserversWhoseNameAndSenderMatch) {
    struct Case {
        const char* observedName;
        const void* observedObject;
        const char* postedName;
        const void* postedObject;
        bool delivered;
    };
    const Case cases[] = {
        {"didChange", nullptr, "didChange", &senderA, true},
        {"didChange", nullptr, "didChange", nullptr, true},
        {"didChange", nullptr, "didChangeMore", nullptr, false},
        {"didChange", &senderA, "didChange", &senderA, true},
        {"didChange", &senderA, "didChange", &senderB, false},
        {"didChange", &senderA, "didChange", nullptr, false},
        {"", nullptr, "anything", &senderB, true},
        {"", &senderB, "anything", &senderB, true},
        {"", &senderB, "anything", &senderA, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.observedName) + " / " + c.postedName);
        int count = 0;
        auto token = center->addObserver(c.observedName, c.observedObject, nullptr, [&](const Notification& n) {
            ++count;
            EXPECT_EQ(n.name, c.postedName);
            EXPECT_EQ(n.object, c.postedObject);
        });
        center->post(c.postedName, c.postedObject);
        EXPECT_EQ(count, c.delivered ? 1 : 0);
    }
}

TEST_F(NotificationCenterTest, CentresAreSeparateAndCarryUserInfoAndSender) {
    int own = 0, shared = 0;
    Dictionary seenInfo;
    const void* seenObject = nullptr;
    auto ownToken = center->addObserver("ping", nullptr, nullptr, [&](const Notification& n) {
        ++own;
        seenInfo = n.userInfo;
        seenObject = n.object;
    });
    auto sharedToken = NotificationCenter::defaultCenter().addObserver("ping", nullptr, nullptr,
                                                                       [&](const Notification&) { ++shared; });
    auto sender = std::make_shared<std::string>("store");
    center->post("ping", sender, Dictionary{{"keys", Array{"title"}}});
    EXPECT_EQ(own, 1);
    EXPECT_EQ(shared, 0);
    EXPECT_EQ(seenObject, sender.get());
    EXPECT_EQ(seenInfo, (Dictionary{{"keys", Array{"title"}}}));
}

TEST_F(NotificationCenterTest, QueuedObserverIsCalledOnItsQueue) {
    std::vector<bool> onMain;
    auto token = center->addObserver("ping", nullptr, DispatchQueue::main(),
                                     [&](const Notification&) { onMain.push_back(isMainThread()); });
    // From the main thread: the main queue is current, so at once.
    center->post("ping");
    EXPECT_EQ(onMain.size(), 1u);
    // From another thread: through the main queue.
    Thread poster("test.poster", [&] { center->post("ping"); });
    poster.join();
    EXPECT_EQ(onMain.size(), 1u);
    MainLoop::drain();
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}

TEST_F(NotificationCenterTest, APostOnTheMainQueueReachesObserversWithoutAQueueOnTheMainThread) {
    std::vector<bool> onMain;
    auto token = center->addObserver("linked", nullptr, nullptr, [&](const Notification& n) {
        onMain.push_back(isMainThread());
        EXPECT_EQ(n.userInfo, (Dictionary{{"accountType", "Evernote"}}));
    });
    // From the main thread at once; from a worker once the main queue runs, not on the worker.
    postOnMainQueue(*center, "linked", nullptr, Dictionary{{"accountType", "Evernote"}});
    EXPECT_EQ(onMain.size(), 1u);
    Thread poster("test.poster", [&] {
        postOnMainQueue(*center, "linked", nullptr, Dictionary{{"accountType", "Evernote"}});
    });
    poster.join();
    EXPECT_EQ(onMain.size(), 1u);
    MainLoop::drain();
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}
TEST_F(NotificationCenterTest, DestroyedTokenReceivesNothingMore) {
    int count = 0;
    auto direct = center->addObserver("ping", nullptr, nullptr, [&](const Notification&) { ++count; });
    auto queued = center->addObserver("ping", nullptr, DispatchQueue::main(), [&](const Notification&) { ++count; });
    Thread poster("test.poster", [&] { center->post("ping"); });
    poster.join();
    EXPECT_EQ(count, 1);
    // The queued delivery is waiting on the main queue when its token goes.
    queued.reset();
    MainLoop::drain();
    EXPECT_EQ(count, 1);
    direct.reset();
    center->post("ping");
    EXPECT_EQ(count, 1);
    // A token may outlive its centre.
    auto late = center->addObserver("ping", nullptr, nullptr, [](const Notification&) {});
    center.reset();
    late.reset();
}

TEST_F(NotificationCenterTest, RemovalWaitsForADeliveryRunningOnAnotherThread) {
    // After the token's destructor returns, no call may start or still be running.
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> removed{false}, lateCall{false}, stop{false};
        std::atomic<int> calls{0}, posts{0};
        auto token = center->addObserver("tick", nullptr, nullptr, [&](const Notification&) {
            if (removed) {
                lateCall = true;
            }
            ++calls;
            std::this_thread::yield();
            if (removed) {
                lateCall = true;
            }
        });
        Thread poster("test.poster", [&] {
            while (!stop) {
                center->post("tick");
                ++posts;
            }
        });
        while (calls == 0) {
            std::this_thread::yield();
        }
        token.reset();
        removed = true;
        // A few more posts after the removal, which must reach nobody.
        const int postsAtRemoval = posts;
        while (posts < postsAtRemoval + 3) {
            std::this_thread::yield();
        }
        stop = true;
        poster.join();
        ASSERT_FALSE(lateCall) << "round " << round;
    }
}

TEST_F(NotificationCenterTest, ObserverMayEndItsOwnObservationAndPostAgain) {
    int count = 0;
    std::unique_ptr<ObservationToken> token;
    token = center->addObserver("ping", nullptr, nullptr, [&](const Notification&) {
        ++count;
        token.reset();
        center->post("ping");
    });
    center->post("ping");
    EXPECT_EQ(count, 1);
}
