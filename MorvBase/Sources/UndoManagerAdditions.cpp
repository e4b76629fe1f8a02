/*
 * Attaches a private notification centre and queue to an undo manager and routes undo
 * registrations through them. Preparing a proxy sets up the queue; forwarding wraps the invocation
 * in a notification; once posted, the centre's observer hands it to ex_processUndoRegistration,
 * which registers it with the manager. During undo or redo the proxy skips the queue and registers
 * directly. Both routes end in registerNow.
 */
#include "UndoManagerAdditions.h"

#include <utility>

#include "Foundation/Error.h"
#include "Foundation/NotificationQueue.h"
#include "ObjectAdditions.h"

namespace {

// The proxy finds the queue again under this second key, so setup and forwarding must use the same
// names.
constexpr const char* kCenterKey = "coalescedCenter";
constexpr const char* kQueueKey = "coalescedQueue";
// The manager's observation of its private centre, which ends with the manager.
constexpr const char* kObservationKey = "coalescedObservation";

// The mutex is never destroyed, so it stays usable for code that runs during program exit.
std::mutex& coalescingSetUpMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The check and the setup share one lock, so two simultaneous first uses cannot give a manager two
// queues.
void makeCoalescingQueue(const fnd::UndoManagerRef& undoManager) {
    std::lock_guard lock(coalescingSetUpMutex());
    if (ex_associatedObjectForKey<fnd::NotificationCenter>(*undoManager, kCenterKey) &&
        ex_associatedObjectForKey<fnd::NotificationQueue>(*undoManager, kQueueKey)) {
        return;
    }
    auto center = std::make_shared<fnd::NotificationCenter>();
    auto queue = fnd::NotificationQueue::create(center);
    // The manager holds the centre and the observation, so a strong reference in the handler would
    // form a cycle and keep the manager alive.
    std::weak_ptr<fnd::UndoManager> weakManager = undoManager;
    std::shared_ptr<fnd::ObservationToken> observation =
        center->addObserver("", nullptr, nullptr, [weakManager](const fnd::Notification& notification) {
            if (auto manager = weakManager.lock()) {
                ex_processUndoRegistration(*manager, notification);
            }
        });
    ex_setStrongAssociatedObject(*undoManager, center, kCenterKey);
    ex_setStrongAssociatedObject(*undoManager, queue, kQueueKey);
    ex_setStrongAssociatedObject(*undoManager, observation, kObservationKey);
}

// The closure shares ownership of the invocation for as long as the manager keeps it; the target
// goes in as a bare address.
void registerNow(fnd::UndoManager& undoManager, const void* target, const fnd::InvocationPtr& invocation) {
    undoManager.registerUndoWithTarget(target, [invocation] { invocation->invoke(); });
}

} // namespace

MVCoalescedUndoProxy::MVCoalescedUndoProxy(fnd::UndoManagerRef undoManager, std::shared_ptr<void> target)
    : undoManager_(std::move(undoManager)), target_(std::move(target)) {}

fnd::UndoManagerRef MVCoalescedUndoProxy::undoManager() const {
    std::lock_guard lock(mutex_);
    return undoManager_;
}

void MVCoalescedUndoProxy::setUndoManager(fnd::UndoManagerRef undoManager) {
    std::lock_guard lock(mutex_);
    undoManager_ = std::move(undoManager);
}

std::shared_ptr<void> MVCoalescedUndoProxy::target() const {
    std::lock_guard lock(mutex_);
    return target_;
}

void MVCoalescedUndoProxy::setTarget(std::shared_ptr<void> target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
}

void MVCoalescedUndoProxy::forward(const std::string& selector, std::function<void()> action) {
    forwardInvocation(fnd::Invocation::create(selector, std::move(action)));
}

void MVCoalescedUndoProxy::forwardInvocation(const fnd::InvocationPtr& anInvocation) {
    // Local copies keep the manager and target alive through this call, even if a setter replaces
    // them meanwhile.
    const auto manager = undoManager();
    const auto target = this->target();
    const auto queue = manager ? ex_associatedObjectForKey<fnd::NotificationQueue>(*manager, kQueueKey) : nullptr;
    FND_RAISE_IF_MSG(queue == nullptr, "queue == nil");
    FND_RAISE_IF_MSG(anInvocation == nullptr, "anInvocation == nil");
    FND_RAISE_IF_MSG(target == nullptr, "self.target == nil");
    FND_RAISE_IF_MSG(manager == nullptr, "self.undoManager == nil");
    if (ex_isUndoingOrRedoing(*manager)) {
        registerNow(*manager, target.get(), anInvocation);
        return;
    }
    fnd::Notification notification;
    // The selector in the name and the target as sender together decide what merges. Two
    // "setColor:" registrations for one note share "_morvbase_undoRecording_setColor:" and
    // coalesce, while another selector or another note stays separate.
    notification.name = std::string(kMVUndoRecordingNotificationPrefix) + "_" + anInvocation->selector();
    notification.object = target.get();
    notification.sender = target;
    notification.userObjects["invocation"] = anInvocation;
    queue->enqueueNotification(std::move(notification), fnd::PostingStyle::PostWhenIdle,
                               fnd::kNotificationCoalescingOnName | fnd::kNotificationCoalescingOnSender);
}

bool ex_isUndoingOrRedoing(const fnd::UndoManager& undoManager) {
    return undoManager.isUndoing() || undoManager.isRedoing();
}

MVCoalescedUndoProxyPtr ex_prepareWithCoalescedInvocationTarget(const fnd::UndoManagerRef& undoManager,
                                                                std::shared_ptr<void> target) {
    // Tested before the queue is made; callers must check for a null proxy before forwarding.
    if (!undoManager || !undoManager->isUndoRegistrationEnabled()) {
        return nullptr;
    }
    makeCoalescingQueue(undoManager);
    return std::make_shared<MVCoalescedUndoProxy>(undoManager, std::move(target));
}

void ex_processUndoRegistration(fnd::UndoManager& undoManager, const fnd::Notification& notification) {
    // This test comes before the checks that raise, so an unrelated notification is passed over
    // instead of causing an exception.
    if (!notification.name.starts_with(kMVUndoRecordingNotificationPrefix)) {
        return;
    }
    fnd::InvocationPtr invocation;
    if (auto it = notification.userObjects.find("invocation"); it != notification.userObjects.end()) {
        // An object of another type casts to null and so raises the same "invocation == nil" as a
        // missing one.
        invocation = std::dynamic_pointer_cast<fnd::Invocation>(it->second);
    }
    FND_RAISE_IF_MSG(invocation == nullptr, "invocation == nil");
    FND_RAISE_IF_MSG(notification.object == nullptr, "target == nil");
    // Registers directly; going through a proxy here would put the action back in the queue.
    registerNow(undoManager, notification.object, invocation);
}
