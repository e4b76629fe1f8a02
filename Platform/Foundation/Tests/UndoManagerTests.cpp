// Undo manager: groups and nesting, undo and redo through registrations made while replaying, levels,
// disabled registration, removal by target, automatic groups and the undo/redo notifications.
#include <gtest/gtest.h>

#include "Foundation/Error.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UndoManager.h"

namespace {

// A value whose every change registers its own inverse, as model objects do.
struct Counter {
    int value = 0;
    std::shared_ptr<fnd::UndoManager> undo;
    void set(int newValue) {
        const int old = value;
        undo->registerUndoWithTarget(this, [this, old] { set(old); });
        value = newValue;
    }
};

std::shared_ptr<fnd::UndoManager> manualManager() {
    auto manager = fnd::UndoManager::create();
    manager->setGroupsByEvent(false);
    return manager;
}

TEST(UndoManagerTests, UndoAndRedoReplayWholeGroups) {
    auto manager = manualManager();
    Counter counter{0, manager};
    manager->beginUndoGrouping();
    counter.set(1);
    counter.set(2);
    manager->setActionName("Two steps");
    manager->endUndoGrouping();
    manager->beginUndoGrouping();
    counter.set(3);
    manager->endUndoGrouping();

    EXPECT_TRUE(manager->canUndo());
    EXPECT_FALSE(manager->canRedo());
    manager->undo();
    EXPECT_EQ(counter.value, 2);
    EXPECT_EQ(manager->undoActionName(), "Two steps");
    manager->undo();
    EXPECT_EQ(counter.value, 0); // both steps of the group, latest first
    EXPECT_FALSE(manager->canUndo());
    EXPECT_EQ(manager->redoActionName(), "Two steps");
    manager->redo();
    EXPECT_EQ(counter.value, 2);
    manager->redo();
    EXPECT_EQ(counter.value, 3);
    EXPECT_FALSE(manager->canRedo());

    // A new change after an undo drops what could have been redone.
    manager->undo();
    manager->beginUndoGrouping();
    counter.set(7);
    manager->endUndoGrouping();
    EXPECT_FALSE(manager->canRedo());
    manager->undo();
    EXPECT_EQ(counter.value, 2);
}

TEST(UndoManagerTests, NestedGroupsUndoAsOneAndMisuseRaises) {
    auto manager = manualManager();
    Counter counter{0, manager};
    EXPECT_THROW(counter.set(1), fnd::Exception); // no group open and no automatic grouping
    EXPECT_THROW(manager->endUndoGrouping(), fnd::Exception);

    manager->beginUndoGrouping();
    counter.set(1);
    manager->beginUndoGrouping();
    counter.set(2);
    EXPECT_EQ(manager->groupingLevel(), 2u);
    EXPECT_THROW(manager->undo(), fnd::Exception);
    manager->endUndoGrouping();
    manager->endUndoGrouping();
    manager->undo();
    EXPECT_EQ(counter.value, 0);
}

TEST(UndoManagerTests, LevelsDisablingAndRemovalByTarget) {
    auto manager = manualManager();
    Counter a{0, manager}, b{0, manager};
    manager->setLevelsOfUndo(2);
    for (int i = 1; i <= 3; ++i) {
        manager->beginUndoGrouping();
        a.set(i);
        manager->endUndoGrouping();
    }
    manager->undo();
    manager->undo();
    EXPECT_EQ(a.value, 1);
    EXPECT_FALSE(manager->canUndo()); // the oldest group was dropped

    manager->disableUndoRegistration();
    manager->disableUndoRegistration();
    manager->enableUndoRegistration();
    EXPECT_FALSE(manager->isUndoRegistrationEnabled());
    manager->beginUndoGrouping();
    a.set(9);
    manager->endUndoGrouping();
    manager->enableUndoRegistration();
    EXPECT_TRUE(manager->isUndoRegistrationEnabled());
    EXPECT_THROW(manager->enableUndoRegistration(), fnd::Exception);

    manager->removeAllActions();
    manager->beginUndoGrouping();
    a.set(10);
    b.set(20);
    manager->endUndoGrouping();
    manager->removeAllActionsWithTarget(&a);
    manager->undo();
    EXPECT_EQ(a.value, 10);
    EXPECT_EQ(b.value, 0);
}

TEST(UndoManagerTests, AutomaticGroupClosesAfterTheEventAndNotificationsArrive) {
    auto manager = fnd::UndoManager::create();
    Counter counter{0, manager};
    int didUndo = 0, didRedo = 0;
    auto& center = fnd::NotificationCenter::defaultCenter();
    auto undoToken = center.addObserver(fnd::kUndoManagerDidUndoChangeNotification, manager.get(), nullptr,
                                        [&](const fnd::Notification&) { ++didUndo; });
    auto redoToken = center.addObserver(fnd::kUndoManagerDidRedoChangeNotification, manager.get(), nullptr,
                                        [&](const fnd::Notification&) { ++didRedo; });
    counter.set(1);
    counter.set(2);
    EXPECT_EQ(manager->groupingLevel(), 1u);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return manager->groupingLevel() == 0; }, 5.0));
    counter.set(3);
    manager->undo(); // closes the open automatic group first
    EXPECT_EQ(counter.value, 2);
    manager->undo();
    EXPECT_EQ(counter.value, 0);
    manager->redo();
    EXPECT_EQ(counter.value, 2);
    EXPECT_EQ(didUndo, 2);
    EXPECT_EQ(didRedo, 1);
}

} // namespace

namespace {

// Closing a group posts the checkpoint, then will-close while the group is still open (the undo stack does not
// hold it yet), then did-close once it can be undone.
TEST(UndoManagerTests, ClosingAGroupPostsWillCloseBeforeDidClose) {
    auto manager = fnd::UndoManager::create();
    Counter counter{0, manager};
    std::vector<std::string> names;
    std::vector<bool> canUndo;
    auto& center = fnd::NotificationCenter::defaultCenter();
    std::vector<std::unique_ptr<fnd::ObservationToken>> tokens;
    for (const char* name : {fnd::kUndoManagerCheckpointNotification, fnd::kUndoManagerWillCloseUndoGroupNotification,
                             fnd::kUndoManagerDidCloseUndoGroupNotification}) {
        tokens.push_back(center.addObserver(name, manager.get(), nullptr, [&, name](const fnd::Notification&) {
            names.emplace_back(name);
            canUndo.push_back(manager->canUndo());
        }));
    }
    manager->beginUndoGrouping();
    counter.set(1);
    manager->endUndoGrouping();
    EXPECT_EQ(names, (std::vector<std::string>{fnd::kUndoManagerCheckpointNotification,
                                               fnd::kUndoManagerWillCloseUndoGroupNotification,
                                               fnd::kUndoManagerDidCloseUndoGroupNotification}));
    EXPECT_EQ(canUndo, (std::vector<bool>{false, false, true}));
}

} // namespace
