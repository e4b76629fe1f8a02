/*
 * Checks values attached to an fnd::Object under text keys, and blocks handed to a serial queue.
 * The attachment tests watch an atomic count of live Tracked instances, so the release of a value
 * can be read as a number. The hand-off tests use semaphores and flags to tell a block that ran
 * inline from one that was waited for or queued.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Semaphore.h"
#include "ObjectAdditions.h"

namespace {

constexpr double kAssociationTimeout = 5;

struct Tracked {
    explicit Tracked(std::atomic<int>& alive) : alive(alive) { ++alive; }
    ~Tracked() { --alive; }
    // Held by reference, so the counter must outlive the instance.
    std::atomic<int>& alive;
};

} // namespace

TEST(AssociatedObjects, SlotsByKeyTextStrongAndWeak) {
    auto object = std::make_shared<fnd::Object>();
    std::atomic<int> alive{0};
    std::string key = "slot";
    // The temporary pointer leaves the slot as the only owner, so a count of 1 means the slot
    // holds the value strongly.
    ex_setStrongAssociatedObject(*object, std::make_shared<Tracked>(alive), key);
    EXPECT_EQ(alive, 1);
    // Another string with the same text names the same slot.
    EXPECT_NE(ex_associatedObjectForKey<Tracked>(*object, std::string("sl") + "ot"), nullptr);
    // Asking for a type other than the stored one gives null, not a wrongly cast pointer.
    EXPECT_EQ(ex_associatedObjectForKey<std::string>(*object, key), nullptr);
    EXPECT_EQ(ex_associatedObjectForKey(*object, "never set"), nullptr);

    ex_unsetAssociatedObjectForKey(*object, key);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(ex_associatedObjectForKey(*object, key), nullptr);

    auto value = std::make_shared<Tracked>(alive);
    ex_setWeakAssociatedObject(*object, value, key);
    EXPECT_EQ(ex_associatedObjectForKey<Tracked>(*object, key), value);
    value.reset();
    EXPECT_EQ(alive, 0);
    // The weak slot reads as empty once its value has gone.
    EXPECT_EQ(ex_associatedObjectForKey<Tracked>(*object, key), nullptr);

    ex_setStrongAssociatedObject(*object, std::make_shared<Tracked>(alive), key);
    // Storing an empty pointer clears the slot and releases the value it held.
    ex_setStrongAssociatedObject(*object, std::shared_ptr<Tracked>(), key);
    EXPECT_EQ(alive, 0);
}

TEST(AssociatedObjects, StrongValuesGoWithTheirObject) {
    std::atomic<int> alive{0};
    auto object = std::make_shared<fnd::Object>();
    ex_setStrongAssociatedObject(*object, std::make_shared<Tracked>(alive), "a");
    object.reset();
    EXPECT_EQ(alive, 0);
}

TEST(AssociatedObjects, XibIdentifier) {
    fnd::Object object;
    EXPECT_EQ(ex_xib_id(object), std::nullopt);
    setEx_xib_id(object, "cell-7");
    EXPECT_EQ(ex_xib_id(object), "cell-7");
    setEx_xib_id(object, std::nullopt);
    EXPECT_EQ(ex_xib_id(object), std::nullopt);
}

TEST(ThreadHandOff, BlockRunsOnTheThreadAndWaitsWhenAsked) {
    auto thread = fnd::DispatchQueue::serial("test.handoff");
    std::atomic<bool> onThread{false};
    ex_performBlock(
        thread, [&] { onThread = thread->isCurrent(); }, true);
    EXPECT_TRUE(onThread);

    fnd::Semaphore ran;
    ex_performBlock(
        thread, [&] { ran.signal(); }, false);
    EXPECT_TRUE(ran.wait(kAssociationTimeout));

    // Already on the thread: at once, with or without waiting.
    thread->sync([&] {
        // A plain bool is enough, since the block must run on this thread before ex_performBlock
        // returns.
        bool inner = false;
        ex_performBlock(
            thread, [&] { inner = true; }, false);
        EXPECT_TRUE(inner);
    });
}

TEST(ThreadHandOff, ObjectPerformQueuesUnlessWaitingAndKeepsTheObjectAlive) {
    auto thread = fnd::DispatchQueue::serial("test.perform");
    auto object = std::make_shared<fnd::Object>();
    std::weak_ptr<fnd::Object> weak = object;
    fnd::Semaphore release, done;
    // Occupies the serial queue until release is signalled, so the block under test cannot run
    // before the test drops its own reference to the object.
    thread->async([&] { EXPECT_TRUE(release.wait(kAssociationTimeout)); });
    bool sawObject = false;
    ex_performBlock(
        object,
        [&] {
            // The block captures only the weak pointer, so an unexpired one means that
            // ex_performBlock itself holds the object.
            sawObject = !weak.expired();
            done.signal();
        },
        thread, false);
    object.reset();
    release.signal();
    ASSERT_TRUE(done.wait(kAssociationTimeout));
    EXPECT_TRUE(sawObject);

    fnd::Semaphore laterRan;
    thread->sync([&] {
        auto self = std::make_shared<fnd::Object>();
        bool now = false;
        ex_performBlock(
            self, [&] { now = true; }, thread, true);
        ex_performBlock(
            self, [&] { laterRan.signal(); }, thread, false);
        EXPECT_TRUE(now);
        // A wait of 0 only polls. The queue is still busy with this sync block, so the queued one
        // cannot have run yet.
        EXPECT_FALSE(laterRan.wait(0));
    });
    EXPECT_TRUE(laterRan.wait(kAssociationTimeout));
}
