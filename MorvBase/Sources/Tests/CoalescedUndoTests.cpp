/*
 * Exercises undo registrations that are held back until the main loop runs and then entered in the
 * undo manager. Swatch::setColor drives it: it swaps the colour, asks for a proxy and forwards a
 * block that restores the previous colour. That block calls setColor again, which is how an undo
 * registers its own redo. Pending work sits in the shared main loop, so the fixture drains it
 * around each test, and the tests drain it to bring about the idle moment.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationQueue.h"
#include "ObjectAdditions.h"
#include "UndoManagerAdditions.h"

namespace {

// An object that registers the undo of each colour change through the coalescing proxy.
class Swatch : public std::enable_shared_from_this<Swatch> {
public:
    Swatch(std::weak_ptr<fnd::UndoManager> undoManager, std::string color)
        : undoManager_(std::move(undoManager)), color_(std::move(color)) {}

    const std::string& color() const { return color_; }
    void setColor(std::string color) {
        // std::exchange stores the new colour and yields the old one in a single step, so the
        // block below carries the value to return to.
        auto previous = std::make_shared<const std::string>(std::exchange(color_, std::move(color)));
        // The colour has already changed here, so a null proxy skips only the undo.
        // shared_from_this throws unless a shared_ptr owns the swatch.
        if (auto proxy = ex_prepareWithCoalescedInvocationTarget(undoManager_.lock(), shared_from_this())) {
            proxy->forward("setColor:", [self = shared_from_this(), previous] {
                // Counts undo and redo actions alike, so a check for undo alone has to come before
                // any redo.
                ++self->undoActionsRun;
                self->setColor(*previous);
            });
        }
    }
    int undoActionsRun = 0;

private:
    // Weak, because the registered blocks hold the swatch strongly and a strong pointer back to
    // the manager would close a cycle.
    std::weak_ptr<fnd::UndoManager> undoManager_;
    std::string color_;
};

class CoalescedUndoTest : public ::testing::Test {
protected:
    void SetUp() override { fnd::MainLoop::drain(); }
    void TearDown() override { fnd::MainLoop::drain(); }

    fnd::UndoManagerRef manager = fnd::UndoManager::create();
};

} // namespace

TEST_F(CoalescedUndoTest, ChangesBeforeIdleRegisterOnceAndRegistrationsDuringUndoGoInAtOnce) {
    auto swatch = std::make_shared<Swatch>(manager, "red");
    auto other = std::make_shared<Swatch>(manager, "white");
    swatch->setColor("green");
    swatch->setColor("blue");
    other->setColor("grey");
    swatch->setColor("black");
    EXPECT_FALSE(manager->canUndo());
    // The centre and the queue are attached to the manager itself, so each manager has its own
    // pair.
    EXPECT_NE(ex_associatedObjectForKey<fnd::NotificationCenter>(*manager, "coalescedCenter"), nullptr);
    EXPECT_NE(ex_associatedObjectForKey<fnd::NotificationQueue>(*manager, "coalescedQueue"), nullptr);

    fnd::MainLoop::drain();
    ASSERT_TRUE(manager->canUndo());
    manager->undo();
    // One registration per target, the first one: back to the colours from before the first change.
    EXPECT_EQ(swatch->color(), "red");
    EXPECT_EQ(other->color(), "white");
    // The swatch went red, green, blue, black. Its first registration carries red, so one action
    // jumps from black to red; a higher count would mean that the registrations for green and blue
    // ran as well.
    EXPECT_EQ(swatch->undoActionsRun, 1);
    EXPECT_EQ(other->undoActionsRun, 1);
    EXPECT_FALSE(manager->canUndo());

    // The changes made while undoing registered at once: redo is there without waiting for the loop.
    ASSERT_TRUE(manager->canRedo());
    manager->redo();
    // The setColor call made by the undo recorded black as the previous colour, so redo returns
    // there directly and not to green.
    EXPECT_EQ(swatch->color(), "black");
    EXPECT_EQ(other->color(), "grey");
    ASSERT_TRUE(manager->canUndo());
    manager->undo();
    EXPECT_EQ(swatch->color(), "red");
}

TEST_F(CoalescedUndoTest, AQueuedRegistrationKeepsItsTargetAndArgumentsAlive) {
    std::weak_ptr<Swatch> weakSwatch;
    {
        auto swatch = std::make_shared<Swatch>(manager, "red");
        swatch->setColor("green");
        weakSwatch = swatch;
    }
    // The local pointer is gone, so only the queued block still owns the swatch.
    EXPECT_FALSE(weakSwatch.expired());
    fnd::MainLoop::drain();
    manager->undo();
    ASSERT_FALSE(weakSwatch.expired());
    EXPECT_EQ(weakSwatch.lock()->color(), "red");
    // After the undo the manager's redo action is the remaining owner, so clearing the actions
    // must free the swatch.
    manager->removeAllActions();
    EXPECT_TRUE(weakSwatch.expired());
}

TEST_F(CoalescedUndoTest, DisabledRegistrationGivesNoProxyAndRegistersNothing) {
    manager->disableUndoRegistration();
    auto swatch = std::make_shared<Swatch>(manager, "red");
    EXPECT_EQ(ex_prepareWithCoalescedInvocationTarget(manager, swatch), nullptr);
    // With registration disabled, the refusal comes before any queue is attached to the manager.
    EXPECT_EQ(ex_associatedObjectForKey(*manager, "coalescedQueue"), nullptr);
    swatch->setColor("green");
    fnd::MainLoop::drain();
    EXPECT_FALSE(manager->canUndo());
}

TEST_F(CoalescedUndoTest, MisuseRaisesWithTheFailedCondition) {
    auto target = std::make_shared<int>(0);
    auto invocation = fnd::Invocation::create("setValue:", [] {});
    // Gives the text of the exception, or empty text when the call raises nothing.
    auto reason = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const fnd::Exception& e) {
            return e.what();
        }
        return "";
    };
    // A proxy made by hand, for a manager that has no coalescing queue yet.
    MVCoalescedUndoProxy bare(manager, target);
    EXPECT_EQ(reason([&] { bare.forwardInvocation(invocation); }), "queue == nil");

    auto proxy = ex_prepareWithCoalescedInvocationTarget(manager, target);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(reason([&] { proxy->forwardInvocation(nullptr); }), "anInvocation == nil");
    proxy->setTarget(nullptr);
    EXPECT_EQ(reason([&] { proxy->forwardInvocation(invocation); }), "self.target == nil");

    fnd::Notification registration;
    // Only a name with this prefix reaches the checks that follow.
    registration.name = std::string(kMVUndoRecordingNotificationPrefix) + "_setValue:";
    registration.object = target.get();
    EXPECT_EQ(reason([&] { ex_processUndoRegistration(*manager, registration); }), "invocation == nil");
    registration.userObjects["invocation"] = invocation;
    registration.object = nullptr;
    EXPECT_EQ(reason([&] { ex_processUndoRegistration(*manager, registration); }), "target == nil");
    // Other notifications are none of its business.
    registration.name = "somethingElse";
    // The target is still null here, so an empty reason shows that the name is tested before the
    // contents.
    EXPECT_EQ(reason([&] { ex_processUndoRegistration(*manager, registration); }), "");
    EXPECT_FALSE(manager->canUndo());
}
