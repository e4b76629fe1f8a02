// VDNoteSyncEngine: a note store's sync engine. It moves the store between stopped and started (VDSyncStatus),
// refreshes the notes that changed on the service, and pushes the store's pending transactions to it. It reaches
// the service only through VDNoteService, and the store only through VDSyncEngineStore: what a pull or a push changes
// on the device is recorded by the store (recordServiceVersionOfNote, recordPush), inside its database transactions.
// One engine per store, owned by it; VDNoteStore's sync operations delegate here.
//
// Threads: any thread unless stated. Start and stop run on a global queue, one transition at a time (the sync
// semaphore); refreshes run on the refresh queue and pushes on the transaction queue, both serial. The engine's
// fields are guarded by its own locks (the sync status is an observable with its own), taken after the store's lock
// when both are held, never the other way round. The refresh timer is touched on the main queue only.
//
// Retries: a store that a failure stopped (or whose start failed) starts again by itself after a wait of its
// back-off (VDRetryBackoff: about 2 s doubling up to 5 minutes, or the wait the service named); a store whose
// pushes the service refused for quota or permission keeps its changes and tries its pushes again the same way.
// A stop asked for by the application cancels the retry; any start (a reachability or foreground restart) makes
// it moot. An error that says the account's access was revoked stops the store for good: the engine posts the
// store's revoke notification instead of retrying.
#pragma once

#include <atomic>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Observable.h"
#include "Foundation/OperationQueue.h"
#include "Foundation/RunLoopTimer.h"
#include "Foundation/Semaphore.h"
#include "VDNoteService.h"
#include "VDRetryBackoff.h"
#include "VDStoreTransaction.h"
#include "VDSyncEngineStore.h"
#include "VDSyncStatus.h"
#include "VDThreadAnnotations.h"

class VDNoteSyncEngine {
public:
    // `store` owns the engine and outlives it; `service` is the store's service contract (the same object for the
    // note stores).
    VDNoteSyncEngine(VDSyncEngineStore& store, VDNoteService& service);
    ~VDNoteSyncEngine();
    VDNoteSyncEngine(const VDNoteSyncEngine&) = delete;
    VDNoteSyncEngine& operator=(const VDNoteSyncEngine&) = delete;

    // ---- Lifecycle -------------------------------------------------------------------------------------------

    // Seconds that any wait for a service, or for a start or stop, lasts at most: the user default
    // "VDServiceWaitTimeout" when it is positive, else 60.
    static double serviceWaitTimeout();
    fnd::Observable<VDSyncStatus>& syncStatus() { return syncStatus_; }
    bool isStarted() const { return syncStatus_.get() == VDSyncStatus::Started; }
    fnd::Observable<std::optional<fnd::Error>>& lastSyncError() { return lastSyncError_; }
    using StartCompletion = std::function<void(bool started, const std::optional<fnd::Error>& error)>;
    void start(StartCompletion completion);
    // A stop asked for by the application: no retry follows it.
    void stop(const std::optional<fnd::Error>& error, std::function<void()> completion);
    // Has the service store forget the service's state it keeps (see VDNoteService), on the caller's thread.
    void reset();
    // A failure that ends syncing for now: the store stops, then starts again after its back-off (unless the error
    // is a revocation).
    void didFail(const std::optional<fnd::Error>& error);
    void connectionFailed(const std::optional<fnd::Error>& error);
    std::optional<std::string> lastSyncErrorLocalizedString() const;
    // Whether a retry (a restart, or pushes resumed) is waiting for its time, or has fallen due and not yet begun
    // its try (the store not yet starting, the queue not yet fed), or a failure's stop, which schedules a restart,
    // has not begun yet.
    bool isRetryPending() const;
    // Whether a retry has fallen due and not yet begun its try, or a failure's stop has not begun yet.
    bool isRetryUnderWay() const;
    // Whether pushes wait for the service to accept them again (quota exceeded, permission refused).
    bool arePushesPaused() const;
    // The waiting retry's time (the shared clock's now()) and the error it answers; nullopt when none waits.
    std::optional<std::pair<double, std::optional<fnd::Error>>> pendingRetry() const;

    fnd::Semaphore& syncSemaphore() { return *syncSemaphore_; }
    const fnd::OperationQueuePtr& transactionQueue() const { return transactionQueue_; }
    const fnd::OperationQueuePtr& refreshQueue() const { return refreshQueue_; }

    // ---- Refresh from the service ----------------------------------------------------------------------------

    void didChangeNotes(const std::optional<std::vector<std::string>>& storeIds);
    // Main queue only (the refresh timer's).
    void refreshPendingNotes();
    void enqueueRefreshAfter(const fnd::OperationPtr& operation);
    void schedulePendingNotes(const std::vector<std::string>& storeIds);
    std::vector<std::string> pendingStoreIds() const;
    // Pulls one note and has the store record a newer service version. Refresh or transaction queue only.
    [[nodiscard]] bool refreshNote(const std::string& storeId, std::optional<VDNoteEntry>* outReference,
                                   std::optional<VDNoteEntry>* outModified, fnd::Error* error);

    // ---- Push to the service ---------------------------------------------------------------------------------

    // Hands pending transactions to the transaction queue while started (up to 10 queued, one per note).
    void feedQueue();
    std::vector<VDStoreTransactionPtr> nextTransactions(std::size_t count);
    void queueTransaction(const VDStoreTransactionPtr& transaction);
    // Transaction queue only.
    bool executeTransaction(const VDStoreTransactionPtr& transaction, bool* shouldTryAgain);

private:
    enum class PushOutcome {
        Done,     // pushed and committed, or nothing left to push
        TryAgain, // a conflict or a stale reference: push again at once
        Failed,   // not pushed or not committed; the phase that failed has handled the cause
    };

    enum class RetryKind {
        Restart,      // the store stopped: start it again
        ResumePushes, // the store runs but its pushes were refused: push again
    };

    void setSyncStatus(VDSyncStatus status);
    bool startServiceWithinWait(bool* started, fnd::Error* error);
    void stopSyncing(const std::optional<fnd::Error>& error, std::function<void()> completion, bool retryLater);
    // After a start: the refreshes that a stop interrupted or that were reported while stopped go on.
    void resumeRefreshes();
    void armRefreshTimer();

    // Schedules the next try after a failure (or posts the revocation it is); replaces a retry already waiting.
    void scheduleRetry(RetryKind kind, const std::optional<fnd::Error>& error);
    void cancelRetry();
    void retryFired(RetryKind kind, const fnd::RunLoopTimerPtr& timer);
    void postRevocation();
    // A push or a pull went through: the next failure waits the back-off's first delay.
    void noteProgress(bool pushed);
    // Quota or permission refusal: stops pushing, keeping every change; true for the first refusal since the last
    // push that went through (the one the user is told of).
    bool pausePushes();

    // Takes the change reports for a refresh run (nullopt: every note); false when there are none.
    bool takeReports(std::optional<std::set<std::string>>& storeIds);
    // Puts back the reports of a run that did not get through, merged with those made since.
    void returnReports(const std::optional<std::set<std::string>>& storeIds);
    void runDescriptorRefresh(const fnd::Operation& operation);
    void runNoteRefresh(const fnd::OperationPtr& operation);
    // A refresh operation whose block runs `run` with the operation while the store and the operation are both
    // still there; not yet queued.
    std::shared_ptr<fnd::BlockOperation> makeRefreshOperation(std::function<void(const fnd::OperationPtr&)> run);
    std::optional<VDNoteEntry> pullServiceVersionOfNote(const std::string& storeId, fnd::Error* error);
    // Pulls the service's version of a note; when an update made over an older version took back fields this store
    // had pushed, pushes them again and answers the version that holds them. nullopt with the error when a pull or
    // that push fails.
    std::optional<VDNoteEntry> pullRepairedServiceVersionOfNote(const std::string& storeId,
                                                                const std::optional<VDNoteEntry>& reference,
                                                                fnd::Error* error);
    // The entry to push again when `pulled` does not hold what this store pushed last (nullopt when it does), and in
    // `what` what it restores.
    std::optional<VDNoteEntry> entryRepairingOverwrite(const std::string& storeId, const VDNoteEntry& pulled,
                                                       std::string* what);
    // Counts a service call as network activity for as long as it runs.
    void duringNetworkAction(const char* action, const std::function<void()>& call);

    // Feeding and queueing with the outbox in hand (under the store's lock).
    void feedQueue(VDNoteStoreOutbox& outbox);
    void queueTransaction(VDNoteStoreOutbox& outbox, const VDStoreTransactionPtr& transaction);
    void runTransactionOperation(const VDStoreTransactionPtr& transaction, const fnd::Operation& operation);
    PushOutcome pushTransaction(const VDStoreTransactionPtr& transaction);
    bool isStillPending(const VDStoreTransactionPtr& transaction);
    VDNotePush planPush(const VDStoreTransactionPtr& transaction);
    PushOutcome readPushBase(const VDStoreTransactionPtr& transaction, VDNotePush& plan);
    // For a creation tried again: whether the service holds the note from an earlier try (plan.landedCreation).
    PushOutcome readLandedCreation(const VDStoreTransactionPtr& transaction, VDNotePush& plan);
    // What the service is asked to write for the plan; a resource whose transient file is stale is left out (of the
    // plan too).
    static VDNotePushPlan servicePlanForPush(VDNotePush& plan);
    // The key of the time of the note field that a change of type `type` sets (nullptr for a creation, a removal or a
    // picture).
    static const char* timestampKeyOfChange(std::uint32_t type);
    // Names this store among the note's writers in the entry pushed, with a mark past any it had there.
    void markAsWriter(VDNotePush& plan);
    PushOutcome pushToService(const VDStoreTransactionPtr& transaction, VDNotePush& plan);
    PushOutcome handlePushError(const VDStoreTransactionPtr& transaction, const fnd::Error& error);
    PushOutcome failPush(const VDStoreTransactionPtr& transaction, const std::optional<fnd::Error>& error);
    PushOutcome commitAndFeed(const VDStoreTransactionPtr& transaction, const VDNotePush& plan);

    VDSyncEngineStore& store_;
    VDNoteService& service_;

    fnd::Observable<VDSyncStatus> syncStatus_{VDSyncStatus::Stopped};
    // Whether the last stop was asked for by the application (an exit, a store turned off): a feed that comes after
    // it finds the store stopped as expected. Cleared by a start.
    std::atomic<bool> stoppedOnPurpose_{false};
    fnd::Observable<std::optional<fnd::Error>> lastSyncError_;
    std::unique_ptr<fnd::Semaphore> syncSemaphore_;
    fnd::OperationQueuePtr transactionQueue_;
    fnd::OperationQueuePtr refreshQueue_;

    // Change reports collected until the next refresh run.
    mutable VDMutex reportsMutex_;
    bool refreshAll_ VD_GUARDED_BY(reportsMutex_) = false;
    std::optional<std::set<std::string>> noteIdsPendingRefresh_ VD_GUARDED_BY(reportsMutex_);
    fnd::RunLoopTimerPtr refreshTimer_; // main queue only

    // The last updates this store pushed of each note (while this engine runs), each with its mark among the note's
    // writers and its changes of the note's fields: what the store pushes again over a version of the service that an
    // update made over an older version put there.
    struct PushedUpdate {
        std::int64_t mark = 0;
        std::vector<VDStoreTransactionPtr> changes;
    };
    std::vector<PushedUpdate> pushedUpdates(const std::string& storeId) const;
    void rememberPush(const VDNotePush& plan);
    mutable VDMutex pushedUpdatesMutex_;
    std::map<std::string, std::vector<PushedUpdate>> pushedUpdates_ VD_GUARDED_BY(pushedUpdatesMutex_);

    // The notes waiting for their refresh, in order.
    mutable VDMutex pendingStoreIdsMutex_;
    std::vector<std::string> pendingStoreIds_ VD_GUARDED_BY(pendingStoreIdsMutex_);

    // The timed retry.
    mutable VDMutex retryMutex_;
    VDRetryBackoff backoff_ VD_GUARDED_BY(retryMutex_);
    fnd::RunLoopTimerPtr retryTimer_ VD_GUARDED_BY(retryMutex_);
    // When the waiting retry falls due, and the error it answers (for the user: what the store waits for).
    double retryDueTime_ VD_GUARDED_BY(retryMutex_) = 0;
    std::optional<fnd::Error> retryCause_ VD_GUARDED_BY(retryMutex_);
    bool pushesPaused_ VD_GUARDED_BY(retryMutex_) = false;
    bool refusalReported_ VD_GUARDED_BY(retryMutex_) = false;
    // Retries fallen due whose try is on its way to a worker.
    int retriesUnderWay_ VD_GUARDED_BY(retryMutex_) = 0;
    // Failures whose stop has not yet scheduled its restart (or found the store not started).
    int failureStopsUnderWay_ VD_GUARDED_BY(retryMutex_) = 0;
};
