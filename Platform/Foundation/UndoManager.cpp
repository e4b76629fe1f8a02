/*
 * Records reversible actions in groups and plays them back. Registered actions land in the
 * innermost open group; closing the outermost one moves it to the undo stack, or to the redo stack
 * while an undo is running. undo() and redo() both go through replay(), which pops a group, opens
 * a new one to collect the opposite actions and runs the old ones backwards. mutex_ guards the
 * stacks, the state and the counters, and is released before notifications are posted and actions
 * are run, so both can call back in. Methods ending in Locked expect the caller to hold it.
 */
#include "Foundation/UndoManager.h"

#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "Foundation/NotificationCenter.h"

namespace fnd {

std::shared_ptr<UndoManager> UndoManager::create() {
    // scheduleAutomaticClose() calls shared_from_this(), which needs the object to be owned by a
    // shared_ptr, as it is here.
    return std::shared_ptr<UndoManager>(new UndoManager());
}

void UndoManager::post(const char* name) {
    NotificationCenter::defaultCenter().post(name, static_cast<const void*>(this));
}

void UndoManager::beginUndoGrouping() {
    {
        MutexLock lock(mutex_);
        openGroups_.emplace_back();
    }
    post(kUndoManagerDidOpenUndoGroupNotification);
}

void UndoManager::endUndoGrouping() {
    {
        MutexLock lock(mutex_);
        if (openGroups_.empty()) {
            throw Exception(kInternalInconsistencyException, "endUndoGrouping called with no matching begin");
        }
    }
    // Both notifications go out while the group is still open, so an observer can still register
    // actions in it or name it.
    post(kUndoManagerCheckpointNotification);
    post(kUndoManagerWillCloseUndoGroupNotification);
    {
        MutexLock lock(mutex_);
        closeGroupLocked();
        if (openGroups_.empty()) {
            automaticGroupOpen_ = false;
        }
    }
    post(kUndoManagerDidCloseUndoGroupNotification);
}

void UndoManager::closeGroupLocked() {
    Group group = std::move(openGroups_.back());
    openGroups_.pop_back();
    if (!openGroups_.empty()) {
        // A nested group becomes part of its parent: its actions run with the parent's.
        auto& parent = openGroups_.back().entries;
        parent.insert(parent.end(), std::make_move_iterator(group.entries.begin()),
                      std::make_move_iterator(group.entries.end()));
        if (!group.actionName.empty()) {
            openGroups_.back().actionName = group.actionName;
        }
        return;
    }
    if (group.entries.empty()) {
        return;
    }
    // The state decides the destination, so replay() must close its group before it goes back to
    // Normal. A group closed while redoing returns to the undo stack.
    if (state_ == State::Undoing) {
        redoStack_.push_back(std::move(group));
    } else {
        undoStack_.push_back(std::move(group));
        trimLocked();
    }
}

void UndoManager::trimLocked() {
    // Zero levels means no limit. With 3 levels and 5 groups, the first 2, which are the oldest,
    // are erased.
    if (levels_ > 0 && undoStack_.size() > levels_) {
        undoStack_.erase(undoStack_.begin(), undoStack_.begin() + std::ptrdiff_t(undoStack_.size() - levels_));
    }
}

std::size_t UndoManager::groupingLevel() const {
    MutexLock lock(mutex_);
    return openGroups_.size();
}

bool UndoManager::groupsByEvent() const {
    MutexLock lock(mutex_);
    return groupsByEvent_;
}

void UndoManager::setGroupsByEvent(bool groupsByEvent) {
    MutexLock lock(mutex_);
    groupsByEvent_ = groupsByEvent;
}

void UndoManager::scheduleAutomaticClose() {
    // The group opened on behalf of the caller closes once the current main-queue turn is over, so that all
    // registrations of one event undo together.
    std::weak_ptr<UndoManager> weak = std::static_pointer_cast<UndoManager>(shared_from_this());
    DispatchQueue::main()->async([weak] {
        // The block holds a weak reference, so waiting in the queue does not keep the manager
        // alive. If undo() has closed the group and no other was opened since, the test below
        // fails and nothing happens.
        auto self = weak.lock();
        if (!self) {
            return;
        }
        bool close = false;
        {
            MutexLock lock(self->mutex_);
            close = self->automaticGroupOpen_ && self->openGroups_.size() == 1;
        }
        if (close) {
            self->endUndoGrouping();
        }
    });
}

void UndoManager::registerUndoWithTarget(const void* target, Action action) {
    bool opened = false;
    {
        MutexLock lock(mutex_);
        // Tested before the group check, so a registration while disabled is dropped silently,
        // opens no group and leaves the redo stack alone.
        if (disableCount_ > 0) {
            return;
        }
        if (openGroups_.empty()) {
            if (!groupsByEvent_) {
                throw Exception(kInternalInconsistencyException, "must begin a group before registering undo");
            }
            opened = true;
        }
    }
    if (opened) {
        beginUndoGrouping();
        MutexLock lock(mutex_);
        automaticGroupOpen_ = true;
    }
    {
        MutexLock lock(mutex_);
        if (state_ == State::Normal) {
            // A new change makes the redone future obsolete.
            redoStack_.clear();
        }
        openGroups_.back().entries.push_back({target, std::move(action)});
        if (!pendingActionName_.empty() && openGroups_.back().actionName.empty()) {
            openGroups_.back().actionName = pendingActionName_;
        }
    }
    if (opened) {
        scheduleAutomaticClose();
    }
}

void UndoManager::removeAllActionsWithTarget(const void* target) {
    MutexLock lock(mutex_);
    auto strip = [target](std::vector<Group>& groups, bool dropEmpty) {
        for (auto& group : groups) {
            std::erase_if(group.entries, [target](const Entry& entry) { return entry.target == target; });
        }
        if (dropEmpty) {
            std::erase_if(groups, [](const Group& group) { return group.entries.empty(); });
        }
    };
    strip(undoStack_, true);
    strip(redoStack_, true);
    // Open groups stay even when emptied, because their endUndoGrouping() is still to come.
    // Closing discards an outermost group that is still empty.
    strip(openGroups_, false);
}

void UndoManager::removeAllActions() {
    MutexLock lock(mutex_);
    undoStack_.clear();
    redoStack_.clear();
    // A begin or disable still in progress is forgotten too, so its matching end or enable throws
    // unless a new one came in between.
    openGroups_.clear();
    automaticGroupOpen_ = false;
    state_ = State::Normal;
    disableCount_ = 0;
}

void UndoManager::disableUndoRegistration() {
    MutexLock lock(mutex_);
    ++disableCount_;
}

void UndoManager::enableUndoRegistration() {
    MutexLock lock(mutex_);
    if (disableCount_ == 0) {
        throw Exception(kInternalInconsistencyException, "enableUndoRegistration may only be invoked after disable");
    }
    --disableCount_;
}

bool UndoManager::isUndoRegistrationEnabled() const {
    MutexLock lock(mutex_);
    return disableCount_ == 0;
}

void UndoManager::undo() {
    bool closeAutomatic = false;
    {
        MutexLock lock(mutex_);
        if (openGroups_.size() > 1 || (openGroups_.size() == 1 && !automaticGroupOpen_)) {
            throw Exception(kInternalInconsistencyException, "undo was called with too many nested undo groups");
        }
        closeAutomatic = openGroups_.size() == 1;
    }
    // The automatic group holds the current event's actions. Closing it puts them on top of the
    // undo stack, so they are what gets undone.
    if (closeAutomatic) {
        endUndoGrouping();
    }
    replay(true);
}

void UndoManager::redo() {
    {
        MutexLock lock(mutex_);
        if (!openGroups_.empty()) {
            throw Exception(kInternalInconsistencyException, "redo was called with open undo groups");
        }
    }
    replay(false);
}

void UndoManager::replay(bool undoing) {
    Group group;
    {
        MutexLock lock(mutex_);
        auto& stack = undoing ? undoStack_ : redoStack_;
        if (stack.empty() || state_ != State::Normal) {
            return;
        }
        group = std::move(stack.back());
        stack.pop_back();
    }
    post(undoing ? kUndoManagerWillUndoChangeNotification : kUndoManagerWillRedoChangeNotification);
    {
        MutexLock lock(mutex_);
        state_ = undoing ? State::Undoing : State::Redoing;
        // The actions registered while replaying form the opposite group, under the same name.
        openGroups_.push_back(Group{{}, group.actionName});
        pendingActionName_ = group.actionName;
    }
    auto finish = [this] {
        MutexLock lock(mutex_);
        // An action may have called removeAllActions(), which leaves no group to close.
        if (!openGroups_.empty()) {
            closeGroupLocked();
        }
        state_ = State::Normal;
        pendingActionName_.clear();
    };
    try {
        // Later changes are reverted first: A, B, C run as C, B, A. If each registers its inverse,
        // those are stored in that order, and the next replay runs them for A, B, C again.
        for (auto it = group.entries.rbegin(); it != group.entries.rend(); ++it) {
            if (it->action) {
                it->action();
            }
        }
    } catch (...) {
        // Without this a throwing action would leave replay()'s group open, and the next undo() or
        // redo() would throw because of it. The exception passes on without the closing
        // notification.
        finish();
        throw;
    }
    // Closed before notifying, so that observers see canUndo and canRedo as they now are.
    finish();
    post(undoing ? kUndoManagerDidUndoChangeNotification : kUndoManagerDidRedoChangeNotification);
}

bool UndoManager::canUndo() const {
    MutexLock lock(mutex_);
    if (!undoStack_.empty()) {
        return true;
    }
    return openGroups_.size() == 1 && automaticGroupOpen_ && !openGroups_.back().entries.empty();
}

bool UndoManager::canRedo() const {
    MutexLock lock(mutex_);
    return !redoStack_.empty();
}

bool UndoManager::isUndoing() const {
    MutexLock lock(mutex_);
    return state_ == State::Undoing;
}

bool UndoManager::isRedoing() const {
    MutexLock lock(mutex_);
    return state_ == State::Redoing;
}

std::size_t UndoManager::levelsOfUndo() const {
    MutexLock lock(mutex_);
    return levels_;
}

void UndoManager::setLevelsOfUndo(std::size_t levels) {
    MutexLock lock(mutex_);
    levels_ = levels;
    // Lowering the limit drops the oldest groups at once, not at the next registration.
    trimLocked();
}

void UndoManager::setActionName(const std::string& name) {
    MutexLock lock(mutex_);
    // An open group takes the name, otherwise the latest undo group does, and with neither the
    // name is dropped. Under automatic grouping the name must follow the registration, or it lands
    // on the previous group.
    if (!openGroups_.empty()) {
        openGroups_.back().actionName = name;
    } else if (!undoStack_.empty() && state_ == State::Normal) {
        undoStack_.back().actionName = name;
    }
}

std::string UndoManager::undoActionName() const {
    MutexLock lock(mutex_);
    // The open automatic group is what undo() would take first, so its name wins over the top of
    // the undo stack.
    if (openGroups_.size() == 1 && automaticGroupOpen_ && !openGroups_.back().entries.empty()) {
        return openGroups_.back().actionName;
    }
    return undoStack_.empty() ? std::string() : undoStack_.back().actionName;
}

std::string UndoManager::redoActionName() const {
    MutexLock lock(mutex_);
    return redoStack_.empty() ? std::string() : redoStack_.back().actionName;
}

} // namespace fnd
