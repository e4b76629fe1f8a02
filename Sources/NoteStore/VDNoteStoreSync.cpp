// Start and stop of syncing, and the stop that follows a failure.

#include <condition_variable>
#include <mutex>

#include "EXDebug.h"
#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/UserDefaults.h"
#include "VDNoteStore.h"

namespace {

// Posting is asynchronous even from the main queue, so a completion never runs inside the call
// that it answers.
void onMainQueue(std::function<void()> block) {
    fnd::DispatchQueue::main()->async(std::move(block));
}

fnd::Error timeoutError() {
    return fnd::Error(VDErrorDomain, VDErrorCodeServiceUnavailable);
}

} // namespace

// An absent, zero or negative setting falls back to 60: a stored 5 gives 5 seconds, a stored -3
// gives 60. The bound applies to each wait separately, not to a whole transition. A stop with two
// running transactions can wait 60 for the semaphore, 60 for the refreshes and 60 for each
// transaction, 240 seconds in all.
double VDNoteStore::serviceWaitTimeout() {
    double seconds = fnd::UserDefaults::standard().doubleForKey("VDServiceWaitTimeout");
    return seconds > 0 ? seconds : 60.0;
}

// Checks no transition. Start and stop decide what is allowed, and they do so while holding the
// sync semaphore.
void VDNoteStore::setSyncStatus(VDSyncStatus status) {
    syncStatus_.set(status);
}

// The semaphore is taken on the calling thread, which can block for the full bound, and is given
// back by the work on the global queue. Holding it across both parts keeps starts and stops from
// overlapping.
void VDNoteStore::startSyncingWithCompletionHandler(StartCompletion completion) {
    auto finish = [completion](bool started, std::optional<fnd::Error> error) {
        if (completion) {
            onMainQueue([completion, started, error] { completion(started, error); });
        }
    };
    if (!syncSemaphore().wait(serviceWaitTimeout())) {
        EXLogWarning("[%s] cannot start syncing: another start or stop did not end in time", name().c_str());
        finish(false, timeoutError());
        return;
    }
    // Read only once the semaphore is held; read earlier, the status could belong to a transition
    // that is still under way.
    const VDSyncStatus status = syncStatus_.get();
    if (status != VDSyncStatus::Stopped) {
        syncSemaphore().signal();
        EXLogWarning("[%s] cannot start syncing (current status: %d)", name().c_str(), static_cast<int>(status));
        // A start refused because of the status reports no error, unlike the timeout above, and
        // leaves lastSyncError_ as it was.
        finish(false, std::nullopt);
        return;
    }
    setSyncStatus(VDSyncStatus::Starting);
    lastSyncError_.set(std::nullopt);
    const std::string folder = storeURL().filename().string();
    EXLogVerbose("*********** STARTING SYNC (%s/%s) - %d transactions ************", name().c_str(), folder.c_str(),
                 static_cast<int>(fetchedTransactions().size()));

    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, folder, finish] {
        if (self->usesImageCache()) {
            self->cacheCleanupWithCompletionHandler(nullptr);
        }
        self->transientCleanupWithCompletionHandler(nullptr);
        bool started = false;
        fnd::Error error;
        const bool answered = self->startServiceWithinWait(&started, &error);
        if (started) {
            if (self->type() == VDNoteStoreTypeLocal) {
                self->saveStatsIfNeeded();
            }
            self->setSyncStatus(VDSyncStatus::Started);
            EXLogVerbose("SYNC STARTED (%s/%s)", self->name().c_str(), folder.c_str());
            // A stop leaves this queue suspended, so it has to be resumed before feeding can have
            // any effect.
            self->transactionQueue()->setSuspended(false);
            self->feedQueueIfHungry();
        } else {
            self->setSyncStatus(VDSyncStatus::Stopped);
            EXLogWarning("SYNC COULDN'T START (%s/%s), error: %s", self->name().c_str(), folder.c_str(),
                         error.description().c_str());
        }
        // An error with code 0 and an empty domain is the default value and means that nothing
        // went wrong, so it is recorded as no error.
        std::optional<fnd::Error> recorded;
        if (error.code != 0 || !error.domain.empty()) {
            recorded = error;
        }
        self->lastSyncError_.set(recorded);
        // The semaphore must be signalled exactly once per start. When the service has not
        // answered, its own block signals later; a signal here as well would let two transitions
        // run at once.
        if (answered) {
            self->syncSemaphore().signal();
        }
        finish(started, recorded);
    });
}

// The return value says whether the service answered in time, not whether it started. A service
// that refuses promptly gives true with *started false, and the caller then releases the semaphore
// itself.
bool VDNoteStore::startServiceWithinWait(bool* started, fnd::Error* error) {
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
    // Shared ownership lets the service's block write its answer even after the waiting side has
    // given up and returned.
    auto answer = std::make_shared<Answer>();
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, answer] {
        fnd::Error error;
        bool started = false;
        // An exception is turned into an ordinary failed answer, so that the waiter is woken and
        // the semaphore is still released.
        try {
            started = self->startServiceSyncing(&error);
        } catch (const std::exception& exception) {
            EXLogError("Service start raised: %s", exception.what());
            error = fnd::Error(VDErrorDomain, VDErrorCodeServiceStartFailed);
        }
        bool abandoned = false;
        {
            // Setting done and reading abandoned under one lock settles who finishes the start:
            // either the waiter sees done, or this block sees abandoned, never neither.
            std::lock_guard lock(answer->mutex);
            answer->done = true;
            answer->started = started;
            answer->error = error;
            abandoned = answer->abandoned;
        }
        answer->condition.notify_all();
        // With a bound of 60 seconds and a service that starts after 75, the caller hears of a
        // timeout at 60; at 75 this branch stops the service again and only then admits the next
        // transition.
        if (abandoned) {
            if (started) {
                self->stopServiceSyncing();
            }
            self->syncSemaphore().signal();
        }
    });
    std::unique_lock lock(answer->mutex);
    const bool answered =
        fnd::waitOnClock(lock, answer->condition, answer, serviceWaitTimeout(), [&] { return answer->done; });
    if (answered) {
        *started = answer->started;
        *error = answer->error;
    } else {
        // The mutex is still held after the failed wait, so the service's block cannot slip in its
        // answer between the timeout and this mark.
        answer->abandoned = true;
        *started = false;
        *error = timeoutError();
    }
    return answered;
}

void VDNoteStore::stopSyncingWithCompletionHandler(std::function<void()> completion) {
    _stopSyncingWithError(std::nullopt, std::move(completion));
}

// The completion takes no result and also runs when the stop was refused or timed out, so it does
// not prove that syncing has stopped.
void VDNoteStore::_stopSyncingWithError(const std::optional<fnd::Error>& error, std::function<void()> completion) {
    auto finish = [completion] {
        if (completion) {
            onMainQueue(completion);
        }
    };
    if (!syncSemaphore().wait(serviceWaitTimeout())) {
        EXLogWarning("[%s] cannot stop syncing: another start or stop did not end in time", name().c_str());
        finish();
        return;
    }
    const VDSyncStatus status = syncStatus_.get();
    // Only a started store can be stopped. A second stop ends here without touching
    // lastSyncError_, so the error recorded by the first one remains.
    if (status != VDSyncStatus::Started) {
        syncSemaphore().signal();
        EXLogWarning("[%s] cannot stop syncing (current status: %d)", name().c_str(), static_cast<int>(status));
        finish();
        return;
    }
    setSyncStatus(VDSyncStatus::Stopping);
    EXLogVerbose("*********** STOPPING SYNC (%s) ************", storeURL().filename().c_str());
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, error, finish] {
        EXLogVerbose("cancelling refresh operations (%d)", static_cast<int>(self->refreshQueue()->operationCount()));
        self->refreshQueue()->cancelAllOperations();
        EXLogVerbose("waiting refresh operations termination");
        if (!self->refreshQueue()->waitUntilAllOperationsAreFinished(serviceWaitTimeout())) {
            EXLogWarning("Refresh operations did not end in time, stopping all the same");
        }
        EXLogVerbose("suspending transaction queue");
        // Suspending comes before the loop so that no further transaction begins while the running
        // ones are waited for.
        self->transactionQueue()->setSuspended(true);
        // A transaction already running still writes the database and the store's files: the stop ends after it,
        // so that whoever waits for the stop (an unload, a move of the folder) finds the store quiet.
        for (const auto& operation : self->transactionQueue()->operations()) {
            // Operations that have not begun are skipped: on a suspended queue they would not
            // finish, and each would use up the whole wait.
            if (operation->isExecuting() && !operation->waitUntilFinished(serviceWaitTimeout())) {
                EXLogWarning("A transaction did not end in time, stopping all the same");
            }
        }
        EXLogVerbose("stopping service");
        self->stopServiceSyncing();
        // Error and status are in place before the semaphore is released, so the next start finds
        // Stopped and its own clearing of the error is not overwritten.
        self->lastSyncError_.set(error);
        self->setSyncStatus(VDSyncStatus::Stopped);
        self->syncSemaphore().signal();
        finish();
    });
}

void VDNoteStore::resetSyncing() {
    resetServiceSyncing();
}

void VDNoteStore::syncingDidFailWithError(const std::optional<fnd::Error>& error) {
    EXLogWarning("Syncing did fail with error: %s", error ? error->description().c_str() : "(null)");
    serviceConnectionFailedWithError(error);
}

void VDNoteStore::serviceConnectionFailedWithError(const std::optional<fnd::Error>& error) {
    {
        std::lock_guard lock(storeLock());
        outbox_.unqueueAll();
    }
    // The stop may have to wait for a start in progress: it waits on a global queue, so that the main queue,
    // which that start's completion needs, never blocks.
    auto self = shared_from_this();
    fnd::DispatchQueue::global()->async([self, error] {
        EXLogWarning("Stopping sync (due to connection failure), %s", error ? error->description().c_str() : "(null)");
        self->_stopSyncingWithError(error);
    });
}

// Prefers the description inside a dictionary stored under "error" in the user info. If that entry
// is absent, is no dictionary or has no string description, the error's own description is used.
std::optional<std::string> VDNoteStore::lastSyncErrorLocalizedString() const {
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

void VDNoteStore::_logExisitingDescriptors() {
    EXLogVerbose("Exisiting descriptors");
    databaseQueue()->sync([](fnd::SQLiteConnection& db) {
        auto rows = db.executeQuery("SELECT rowId, storeId, storeHash FROM notes WHERE modified = ?",
                                    {fnd::Value(std::int64_t{0})});
        // A failed query counts as an empty result, so nothing is logged for it.
        for (const auto& row : rows.value_or(std::vector<fnd::SQLiteRow>{})) {
            EXLogVerbose("storeId: %s hash: %lld", row.stringForColumn("storeId").value_or("").c_str(),
                         static_cast<long long>(row.integerForColumn("storeHash")));
        }
    });
}
