// Undo manager additions: coalesced undo registration. An object that changes a property many times in a row (a
// slider being dragged, say) registers its undo action through a proxy instead of with the undo manager directly.
// During ordinary editing each registration waits as a notification in a private notification queue of the manager
// (its associated objects "coalescedCenter" and "coalescedQueue") until the main loop is idle; registrations of the
// same action for the same target that wait together become one, and the first of them is kept, so undo goes back
// to the value from before the first change. While the manager is undoing or redoing, registrations are made at
// once, so that redo finds them.
//
// The caller hands the proxy the message that undoes its change as an invocation (C++ does not forward messages):
//     proxy->forward("setColor:", [note, old] { note->setColor(old); });
// The action keeps what it captures alive until it has been registered and, after that, as long as the manager
// keeps it.
//
// Threads: the manager's thread, normally the main queue; queued registrations reach the manager on the main loop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Foundation/Invocation.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UndoManager.h"

// The first part of the names of registration notifications: "<prefix>_<selector>".
inline constexpr const char* kMVUndoRecordingNotificationPrefix = "_morvbase_undoRecording";

class MVCoalescedUndoProxy {
public:
    MVCoalescedUndoProxy(fnd::UndoManagerRef undoManager, std::shared_ptr<void> target);
    MVCoalescedUndoProxy(const MVCoalescedUndoProxy&) = delete;
    MVCoalescedUndoProxy& operator=(const MVCoalescedUndoProxy&) = delete;

    fnd::UndoManagerRef undoManager() const;
    void setUndoManager(fnd::UndoManagerRef undoManager);
    // The object whose undo action is registered.
    std::shared_ptr<void> target() const;
    void setTarget(std::shared_ptr<void> target);

    // Registers the undo action `action`, named by `selector`, for the target (an invocation made for the caller).
    void forward(const std::string& selector, std::function<void()> action);
    // Queues the invocation's registration, or registers it at once while the manager undoes or redoes. Throws
    // fnd::Exception (kInternalInconsistencyException) with "queue == nil" when the manager has no coalescing
    // queue, then "anInvocation == nil", "self.target == nil" and "self.undoManager == nil".
    void forwardInvocation(const fnd::InvocationPtr& anInvocation);

private:
    mutable std::mutex mutex_;
    fnd::UndoManagerRef undoManager_;
    std::shared_ptr<void> target_;
};

using MVCoalescedUndoProxyPtr = std::shared_ptr<MVCoalescedUndoProxy>;

// True while the manager is undoing or redoing.
bool ex_isUndoingOrRedoing(const fnd::UndoManager& undoManager);

// A proxy registering undo actions for `target` through the manager's coalescing queue, which is made on first
// use; null while undo registration is disabled on the manager (and then nothing is made).
MVCoalescedUndoProxyPtr ex_prepareWithCoalescedInvocationTarget(const fnd::UndoManagerRef& undoManager,
                                                                std::shared_ptr<void> target);

// Registers the undo action a registration notification carries (user object "invocation", sender the target);
// other notifications are ignored. Throws fnd::Exception (kInternalInconsistencyException) with
// "invocation == nil" or "target == nil" when a registration notification lacks either.
void ex_processUndoRegistration(fnd::UndoManager& undoManager, const fnd::Notification& notification);
