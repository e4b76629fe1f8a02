// The sync engine's timed retry: after a failure stops a store (or its start fails), or the service refuses its
// pushes for quota or permission, the engine tries again by itself after the wait of its back-off, so that a store
// does not stay stopped until the network or the application's foreground changes. A revocation is the one failure
// that is not tried again.

#include <utility>

#include "EXDebug.h"
#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "VDNoteSyncEngine.h"

void VDNoteSyncEngine::scheduleRetry(RetryKind kind, const std::optional<fnd::Error>& error) {
    if (error && VDRetryBackoff::isRevocation(*error)) {
        EXLogWarning("[%s] the service revoked the account's access: syncing stays stopped", service_.name().c_str());
        cancelRetry();
        postRevocation();
        return;
    }
    const std::optional<double> serviceWait =
        error ? VDRetryBackoff::serviceWaitOfError(*error) : std::optional<double>();
    std::weak_ptr<void> weakStore = store_.weakStore();
    fnd::RunLoopTimerPtr replaced;
    fnd::RunLoopTimerPtr timer;
    double delay = 0;
    int failures = 0;
    {
        VDMutexLock lock(retryMutex_);
        delay = backoff_.delayAfterFailure(fnd::Clock::shared().now(), serviceWait);
        failures = backoff_.failures();
        timer = fnd::RunLoopTimer::create(delay, false, [weakStore, this, kind](const fnd::RunLoopTimerPtr& fired) {
            if (auto store = weakStore.lock()) {
                retryFired(kind, fired);
            }
        });
        replaced = std::exchange(retryTimer_, timer);
        retryDueTime_ = fnd::Clock::shared().now() + delay;
        retryCause_ = error;
    }
    if (replaced) {
        replaced->invalidate();
    }
    EXLogWarning("[%s] %s again in %.1f s (failure %d%s)", service_.name().c_str(),
                 kind == RetryKind::Restart ? "starting" : "pushing", delay, failures,
                 serviceWait ? ", the service's wait" : "");
    // Scheduled only while it is still the engine's retry: a cancel or a newer retry on another thread may have
    // taken it since, and invalidated it (a timer cannot be scheduled once invalid). Both take it under this lock.
    VDMutexLock lock(retryMutex_);
    if (retryTimer_ == timer) {
        timer->schedule(fnd::DispatchQueue::main());
    }
}

void VDNoteSyncEngine::cancelRetry() {
    fnd::RunLoopTimerPtr timer;
    {
        VDMutexLock lock(retryMutex_);
        timer = std::move(retryTimer_);
        retryTimer_.reset();
    }
    if (timer) {
        timer->invalidate();
    }
}

std::optional<std::pair<double, std::optional<fnd::Error>>> VDNoteSyncEngine::pendingRetry() const {
    VDMutexLock lock(retryMutex_);
    if (!retryTimer_) {
        return std::nullopt;
    }
    return std::pair{retryDueTime_, retryCause_};
}

bool VDNoteSyncEngine::isRetryPending() const {
    VDMutexLock lock(retryMutex_);
    return retryTimer_ != nullptr || retriesUnderWay_ > 0 || failureStopsUnderWay_ > 0;
}

bool VDNoteSyncEngine::isRetryUnderWay() const {
    VDMutexLock lock(retryMutex_);
    return retriesUnderWay_ > 0 || failureStopsUnderWay_ > 0;
}

void VDNoteSyncEngine::retryFired(RetryKind kind, const fnd::RunLoopTimerPtr& timer) {
    {
        VDMutexLock lock(retryMutex_);
        if (retryTimer_ != timer) {
            // Cancelled or replaced after it fell due.
            return;
        }
        retryTimer_.reset();
        if (kind == RetryKind::ResumePushes) {
            pushesPaused_ = false;
        }
        // Until its try has begun (the store starting, or its queue fed) the retry still counts as pending, so that
        // nobody takes the store for stopped for good, or idle, in between.
        ++retriesUnderWay_;
    }
    // Both wait on the store (a start on a transition in progress, feeding on the store's lock): never on the main
    // queue, where the timer fires.
    auto keep = store_.sharedStore();
    auto begun = [this] {
        VDMutexLock lock(retryMutex_);
        --retriesUnderWay_;
    };
    if (kind == RetryKind::Restart) {
        EXLogVerbose("[%s] retry: starting syncing again", service_.name().c_str());
        fnd::DispatchQueue::global()->async([keep, this, begun] {
            start({});
            begun();
        });
    } else {
        EXLogVerbose("[%s] retry: pushing again", service_.name().c_str());
        fnd::DispatchQueue::global()->async([keep, this, begun] {
            store_.feedTransactionQueue();
            begun();
        });
    }
}

void VDNoteSyncEngine::postRevocation() {
    store_.postStoreNotificationOnMainQueue(VDNoteStoreRevokeNotification);
}

void VDNoteSyncEngine::noteProgress(bool pushed) {
    VDMutexLock lock(retryMutex_);
    backoff_.reset();
    if (pushed) {
        refusalReported_ = false;
    }
}

bool VDNoteSyncEngine::pausePushes() {
    {
        VDMutexLock lock(retryMutex_);
        pushesPaused_ = true;
    }
    // Operations already queued would meet the same refusal: they are cancelled and their transactions, all still
    // pending, are fed again when pushes resume.
    transactionQueue()->cancelAllOperations();
    {
        store_.withOutbox([](VDNoteStoreOutbox& outbox) { outbox.unqueueAll(); });
    }
    VDMutexLock lock(retryMutex_);
    return !std::exchange(refusalReported_, true);
}

bool VDNoteSyncEngine::arePushesPaused() const {
    VDMutexLock lock(retryMutex_);
    return pushesPaused_;
}
