// fnd::UndoManager: records undo actions in groups and replays them. An action is a function registered
// with a target (any address that identifies the object it acts on); undoing a group runs its actions in
// reverse order, and the actions registered while undoing form the group that redo runs, and the other way
// round. Groups nest; only top-level groups are undone. With groupsByEvent (the default) a registration made
// outside any group opens one that closes at the end of the current main-queue turn.
//
// Notifications (default centre, object: the manager): "NSUndoManagerCheckpointNotification",
// "NSUndoManagerDidOpenUndoGroupNotification", "NSUndoManagerWillCloseUndoGroupNotification" (before a group
// closes, after the checkpoint), "NSUndoManagerDidCloseUndoGroupNotification",
// "NSUndoManagerWillUndoChangeNotification", "NSUndoManagerDidUndoChangeNotification",
// "NSUndoManagerWillRedoChangeNotification", "NSUndoManagerDidRedoChangeNotification".
//
// The manager is an Object, so additions can attach their helpers to it as associated objects.
//
// Ownership: std::shared_ptr (create()). Threads: one thread at a time, normally the main queue; the
// internal state is locked, but actions run on the caller's thread without the lock.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/Object.h"
#include "Foundation/ThreadAnnotations.h"

namespace fnd {

inline constexpr const char* kUndoManagerCheckpointNotification = "NSUndoManagerCheckpointNotification";
inline constexpr const char* kUndoManagerDidOpenUndoGroupNotification = "NSUndoManagerDidOpenUndoGroupNotification";
inline constexpr const char* kUndoManagerWillCloseUndoGroupNotification = "NSUndoManagerWillCloseUndoGroupNotification";
inline constexpr const char* kUndoManagerDidCloseUndoGroupNotification = "NSUndoManagerDidCloseUndoGroupNotification";
inline constexpr const char* kUndoManagerWillUndoChangeNotification = "NSUndoManagerWillUndoChangeNotification";
inline constexpr const char* kUndoManagerDidUndoChangeNotification = "NSUndoManagerDidUndoChangeNotification";
inline constexpr const char* kUndoManagerWillRedoChangeNotification = "NSUndoManagerWillRedoChangeNotification";
inline constexpr const char* kUndoManagerDidRedoChangeNotification = "NSUndoManagerDidRedoChangeNotification";

class UndoManager : public Object {
public:
    using Action = std::function<void()>;

    static std::shared_ptr<UndoManager> create();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Groups. endUndoGrouping raises "endUndoGrouping called with no matching begin" without an open group.
    void beginUndoGrouping();
    void endUndoGrouping();
    std::size_t groupingLevel() const;
    bool groupsByEvent() const;
    void setGroupsByEvent(bool groupsByEvent);

    // Registration. Ignored while registration is disabled. Registering outside a group opens one when
    // groupsByEvent is on and raises "must begin a group before registering undo" when it is off.
    void registerUndoWithTarget(const void* target, Action action);
    // Drops every recorded action of the target, and groups that become empty.
    void removeAllActionsWithTarget(const void* target);
    void removeAllActions();

    // Disabling nests: registration is enabled again when every disable has been matched.
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const;

    // Undo closes a group left open by groupsByEvent first; raises "undo was called with too many nested undo
    // groups" when a group the caller opened is still open. Nothing happens without a group to undo.
    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const;
    bool isRedoing() const;

    // Top-level groups kept on the undo stack; 0 (the default) keeps all. Older groups are dropped first.
    std::size_t levelsOfUndo() const;
    void setLevelsOfUndo(std::size_t levels);

    // The name of the group being built (or last closed), shown as the undo and redo titles.
    void setActionName(const std::string& name);
    std::string undoActionName() const;
    std::string redoActionName() const;

private:
    UndoManager() = default;
    struct Entry {
        const void* target = nullptr;
        Action action;
    };
    struct Group {
        std::vector<Entry> entries;
        std::string actionName;
    };
    enum class State { Normal, Undoing, Redoing };

    // Closes the innermost open group into its parent, or onto the proper stack at the top level.
    void closeGroupLocked() VD_REQUIRES(mutex_);
    void trimLocked() VD_REQUIRES(mutex_);
    void post(const char* name);
    void scheduleAutomaticClose();
    void replay(bool undoing);

    // Never held while notifications are posted or actions run, so those may call back into the manager.
    mutable Mutex mutex_;
    std::vector<Group> undoStack_ VD_GUARDED_BY(mutex_), redoStack_ VD_GUARDED_BY(mutex_);
    std::vector<Group> openGroups_ VD_GUARDED_BY(mutex_);
    std::size_t disableCount_ VD_GUARDED_BY(mutex_) = 0;
    std::size_t levels_ VD_GUARDED_BY(mutex_) = 0;
    bool groupsByEvent_ VD_GUARDED_BY(mutex_) = true;
    bool automaticGroupOpen_ VD_GUARDED_BY(mutex_) = false;
    State state_ VD_GUARDED_BY(mutex_) = State::Normal;
    std::string pendingActionName_ VD_GUARDED_BY(mutex_);
};

using UndoManagerRef = std::shared_ptr<UndoManager>;

} // namespace fnd
