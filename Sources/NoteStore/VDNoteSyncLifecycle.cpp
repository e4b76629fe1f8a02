// The sync engine's lifecycle: start and stop of syncing, and the stop that follows a failure.

#include <condition_variable>
#include <mutex>

#include "EXDebug.h"
#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/UserDefaults.h"
#include "VDNoteSyncEngine.h"
#include "VDSyncTrace.h"

namespace {

fnd::Error timeoutError() {
    return fnd::Error(VDErrorDomain, VDErrorCodeServiceUnavailable);
}

// A worker that ran a start or stop hands its hold on the store to the main queue once it has handed the turn on.
// Were it the store's last holder, the store would otherwise end on that worker after the next start or stop, or
// whoever waited for this one, went on: in a race with them, or with the end of the process, which they may have
// let begin. The main queue lets go of it in turn with everything else; it outlives the process's statics.
void letGoOnMainQueue(std::shared_ptr<void>& keep) {
    fnd::DispatchQueue::main()->async([held = std::move(keep)] {});
}

} // namespace

VDNoteSyncEngine::VDNoteSyncEngine(VDSyncEngineStore& store, VDNoteService& service)
    : store_(store), service_(service), syncSemaphore_(std::make_unique<fnd::Semaphore>(1)),
      transactionQueue_(fnd::OperationQueue::create()), refreshQueue_(fnd::OperationQueue::create()) {
    // Named for the queue checks' messages.
    transactionQueue_->setName("Transaction Queue");
    refreshQueue_->setName("Refresh Queue");
    transactionQueue_->setMaxConcurrentOperationCount(1);
    // Nothing is pushed before the first start.
    transactionQueue_->setSuspended(true);
    refreshQueue_->setMaxConcurrentOperationCount(1);
}

VDNoteSyncEngine::~VDNoteSyncEngine() {
    cancelRetry();
    VDMutexLock lock(pendingStoreIdsMutex_);
    pendingStoreIds_.clear();
}

double VDNoteSyncEngine::serviceWaitTimeout() {
    double seconds = fnd::UserDefaults::standard().doubleForKey("VDServiceWaitTimeout");
    return seconds > 0 ? seconds : 60.0;
}

void VDNoteSyncEngine::setSyncStatus(VDSyncStatus status) {
    syncStatus_.set(status);
    if (vd_syncTrace::enabled()) {
        static constexpr const char* kNames[] = {"stopped", "stopping", "starting", "started"};
        const auto index = static_cast<std::size_t>(status);
        vd_syncTrace::record(
            {store_.storeFolderName(), index < std::size(kNames) ? kNames[index] : "status", "", std::nullopt, ""});
    }
}

void VDNoteSyncEngine::start(StartCompletion completion) {
    auto finish = [completion](bool started, std::optional<fnd::Error> error) {
        if (completion) {
            fnd::DispatchQueue::main()->async([completion, started, error] { completion(started, error); });
        }
    };
    if (!syncSemaphore().wait(serviceWaitTimeout())) {
        EXLogWarning("[%s] cannot start syncing: another start or stop did not end in time", service_.name().c_str());
        finish(false, timeoutError());
        return;
    }
    const VDSyncStatus status = syncStatus_.get();
    if (status != VDSyncStatus::Stopped) {
        syncSemaphore().signal();
        EXLogWarning("[%s] cannot start syncing (current status: %d)", service_.name().c_str(),
                     static_cast<int>(status));
        finish(false, std::nullopt);
        return;
    }
    setSyncStatus(VDSyncStatus::Starting);
    stoppedOnPurpose_ = false;
    lastSyncError_.set(std::nullopt);
    // This start is the try a waiting retry was for; it also tries refused pushes again at once.
    cancelRetry();
    {
        VDMutexLock lock(retryMutex_);
        pushesPaused_ = false;
    }
    const std::string folder = store_.storeFolderName();
    std::size_t pending = 0;
    store_.withOutbox([&](VDNoteStoreOutbox& outbox) { pending = outbox.pending().size(); });
    EXLogVerbose("*********** STARTING SYNC (%s/%s) - %d transactions ************", service_.name().c_str(),
                 folder.c_str(), static_cast<int>(pending));

    auto keep = store_.sharedStore();
    fnd::DispatchQueue::global()->async([keep, this, folder, finish]() mutable {
        store_.startCleanups(service_.usesImageCache());
        bool started = false;
        fnd::Error error;
        const bool answered = startServiceWithinWait(&started, &error);
        std::optional<fnd::Error> recorded;
        if (error.code != 0 || !error.domain.empty()) {
            recorded = error;
        }
        if (started) {
            if (store_.statisticsFollowPushes()) {
                store_.saveStatsIfNeeded();
            }
            setSyncStatus(VDSyncStatus::Started);
            EXLogVerbose("SYNC STARTED (%s/%s)", service_.name().c_str(), folder.c_str());
            transactionQueue()->setSuspended(false);
            store_.feedTransactionQueue();
            resumeRefreshes();
        } else {
            // The retry is in place before the store reads as stopped, so that whoever sees it stopped sees it.
            scheduleRetry(RetryKind::Restart, recorded);
            setSyncStatus(VDSyncStatus::Stopped);
            EXLogWarning("SYNC COULDN'T START (%s/%s), error: %s", service_.name().c_str(), folder.c_str(),
                         error.description().c_str());
        }
        lastSyncError_.set(recorded);
        if (answered) {
            syncSemaphore().signal();
        }
        letGoOnMainQueue(keep);
        finish(started, recorded);
    });
}

bool VDNoteSyncEngine::startServiceWithinWait(bool* started, fnd::Error* error) {
    // The service's start runs on a queue of its own so that a service that never answers turns into a failed
    // start after the wait's bound. The semaphore stays held until the service has answered, so that no other
    // transition overlaps a start still running; a late successful start is stopped again.
    struct Answer {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
        bool abandoned = false;
        bool started = false;
        fnd::Error error;
    };
    auto answer = std::make_shared<Answer>();
    auto keep = store_.sharedStore();
    fnd::DispatchQueue::global()->async([keep, this, answer]() mutable {
        fnd::Error error;
        bool started = false;
        try {
            started = service_.startServiceSyncing(&error);
        } catch (const std::exception& exception) {
            EXLogError("Service start raised: %s", exception.what());
            error = fnd::Error(VDErrorDomain, VDErrorCodeServiceStartFailed);
        }
        bool abandoned = false;
        {
            std::lock_guard lock(answer->mutex);
            abandoned = answer->abandoned;
            if (!abandoned) {
                // The start that waits for this answer holds the store until after it has handed the turn on.
                keep.reset();
            }
            answer->done = true;
            answer->started = started;
            answer->error = error;
        }
        answer->condition.notify_all();
        if (abandoned) {
            if (started) {
                service_.stopServiceSyncing();
            }
            syncSemaphore().signal();
            letGoOnMainQueue(keep);
        }
    });
    std::unique_lock lock(answer->mutex);
    const bool answered =
        fnd::waitOnClock(lock, answer->condition, answer, serviceWaitTimeout(), [&] { return answer->done; });
    if (answered) {
        *started = answer->started;
        *error = answer->error;
    } else {
        answer->abandoned = true;
        *started = false;
        *error = timeoutError();
    }
    return answered;
}

void VDNoteSyncEngine::stop(const std::optional<fnd::Error>& error, std::function<void()> completion) {
    stoppedOnPurpose_ = true;
    cancelRetry();
    stopSyncing(error, std::move(completion), false);
}

void VDNoteSyncEngine::stopSyncing(const std::optional<fnd::Error>& error, std::function<void()> completion,
                                   bool retryLater) {
    auto finish = [completion] {
        if (completion) {
            fnd::DispatchQueue::main()->async(completion);
        }
    };
    // A stop after a failure counts as a pending retry (see connectionFailed) until its retry is scheduled, or it
    // turns out to have nothing to stop: released before the status reads as stopped, so that whoever sees the
    // store stopped finds the retry in its timer alone, which a stop asked for by the application cancels.
    auto releaseFailureStop = [this, retryLater] {
        if (retryLater) {
            VDMutexLock lock(retryMutex_);
            --failureStopsUnderWay_;
        }
    };
    if (!syncSemaphore().wait(serviceWaitTimeout())) {
        EXLogWarning("[%s] cannot stop syncing: another start or stop did not end in time", service_.name().c_str());
        releaseFailureStop();
        finish();
        return;
    }
    const VDSyncStatus status = syncStatus_.get();
    if (status != VDSyncStatus::Started) {
        releaseFailureStop();
        syncSemaphore().signal();
        EXLogWarning("[%s] cannot stop syncing (current status: %d)", service_.name().c_str(),
                     static_cast<int>(status));
        finish();
        return;
    }
    setSyncStatus(VDSyncStatus::Stopping);
    EXLogVerbose("*********** STOPPING SYNC (%s) ************", store_.storeFolderName().c_str());
    auto keep = store_.sharedStore();
    fnd::DispatchQueue::global()->async([keep, this, error, finish, retryLater, releaseFailureStop]() mutable {
        EXLogVerbose("cancelling refresh operations (%d)", static_cast<int>(refreshQueue()->operationCount()));
        refreshQueue()->cancelAllOperations();
        EXLogVerbose("waiting refresh operations termination");
        if (!refreshQueue()->waitUntilAllOperationsAreFinished(serviceWaitTimeout())) {
            EXLogWarning("Refresh operations did not end in time, stopping all the same");
        }
        EXLogVerbose("suspending transaction queue");
        transactionQueue()->setSuspended(true);
        // A transaction already running still writes the database and the store's files: the stop ends after it,
        // so that whoever waits for the stop (an unload, a move of the folder) finds the store quiet.
        for (const auto& operation : transactionQueue()->operations()) {
            if (operation->isExecuting() && !operation->waitUntilFinished(serviceWaitTimeout())) {
                EXLogWarning("A transaction did not end in time, stopping all the same");
            }
        }
        EXLogVerbose("stopping service");
        service_.stopServiceSyncing();
        lastSyncError_.set(error);
        if (retryLater) {
            scheduleRetry(RetryKind::Restart, error);
        }
        releaseFailureStop();
        setSyncStatus(VDSyncStatus::Stopped);
        syncSemaphore().signal();
        letGoOnMainQueue(keep);
        finish();
    });
}

void VDNoteSyncEngine::reset() {
    service_.resetServiceSyncing();
}

void VDNoteSyncEngine::didFail(const std::optional<fnd::Error>& error) {
    EXLogWarning("Syncing did fail with error: %s", error ? error->description().c_str() : "(null)");
    connectionFailed(error);
}

void VDNoteSyncEngine::connectionFailed(const std::optional<fnd::Error>& error) {
    {
        store_.withOutbox([](VDNoteStoreOutbox& outbox) { outbox.unqueueAll(); });
    }
    // The stop may have to wait for a start in progress: it waits on a global queue, so that the main queue,
    // which that start's completion needs, never blocks. Until it has begun, the store still reads as started: the
    // retry that the stop schedules counts as pending from now on, so that nobody takes the store for running
    // normally in between (and, say, stops waiting for it before it has stopped and started again).
    {
        VDMutexLock lock(retryMutex_);
        ++failureStopsUnderWay_;
    }
    auto keep = store_.sharedStore();
    fnd::DispatchQueue::global()->async([keep, this, error] {
        EXLogWarning("Stopping sync (due to connection failure), %s", error ? error->description().c_str() : "(null)");
        stopSyncing(error, {}, true); // releases the count once the retry is scheduled
    });
}

std::optional<std::string> VDNoteSyncEngine::lastSyncErrorLocalizedString() const {
    auto error = lastSyncError_.get();
    if (!error) {
        return std::nullopt;
    }
    auto nested = error->userInfo.find("error");
    if (nested != error->userInfo.end()) {
        if (const fnd::Dictionary* info = nested->second.getDictionary()) {
            auto description = info->find(fnd::kLocalizedDescriptionKey);
            if (description != info->end() && description->second.isString()) {
                return description->second.stringValue();
            }
        }
    }
    return error->localizedDescription();
}
