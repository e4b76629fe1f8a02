// CloudKitNoteStore: the note store of the type "iCloud", which keeps its notes as records of the zone "Notebook"
// in the user's private CloudKit database, through the CloudKit Web Services client of the account
// (CloudKitAccount). It keeps a metadata cache of what the service holds (CloudKitMetadataCache), fetches the
// zone's changes at start, on each CloudKit push and on a poll timer (20 s with pushes, else 10 s), and pushes and
// pulls notes one at a time through accesses that retry rate limits and busy zones. Every wait for the service ends
// after VDNoteStore::serviceWaitTimeout() with error 512; a late answer changes nothing. The errors it hands the
// engine carry VDErrorRetryAfterKey when the service named a wait, and VDErrorAccountRevokedKey only when the
// service itself rejected the session (then the kept session is dropped at the next start); any other failure
// (a throttle, a 503, a broken connection, a bare 401 from a proxy) leaves the session and the store as they are.
// Threads: the engine calls the overrides from its queues, never on the main queue (they block while the service
// answers), but for the reset, which clears the metadata cache from any thread; fetch completions run on the client's
// callback queue; the poll timer fires on the main queue, which also queues the first fetch. The timer and the
// observers are set up and torn down under the store's mutex from any thread: the subscription check attaches the push
// observer on a worker, a stop detaches it on the engine's queue, and a change of push availability prepares the timer
// again on the thread that posts it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "Foundation/ObservationToken.h"
#include "Foundation/OperationQueue.h"
#include "Foundation/Timer.h"
#include "NoteStore/VDNoteStore.h"
#include "ServiceStores/CloudKit/CloudKitAccount.h"
#include "ServiceStores/CloudKit/CloudKitMetadataCache.h"
#include "ServiceStores/CloudKit/CloudKitNoteRecord.h"

namespace vd_cloudkit {

// What the application shell reposts for each CloudKit push.
inline constexpr const char* kCloudKitPushNotificationName = "VDApplicationDidReceiveCloudKitNotification";

class CloudKitNoteStore : public VDNoteStore {
public:
    // `account` null: the shared account.
    explicit CloudKitNoteStore(std::shared_ptr<CloudKitAccount> account = nullptr);
    ~CloudKitNoteStore() override;

    static std::string serviceName() { return kServiceName; }
    // The container the program's account uses (the user default, else kContainerIdentifier).
    static std::string containerIdentifier() {
        return CloudKitAccount::configurationFromDefaults().containerIdentifier;
    }
    static std::string recordType() { return kRecordType; }
    // Makes the class known to the store registry (at launch, like the local store).
    static void registerClass();

    bool initWithURL(const std::filesystem::path& url, const fnd::Dictionary& configuration,
                     fnd::Error* error = nullptr) override;
    std::string type() const override;
    std::string name() const override { return kServiceName; }
    std::string localizedNameKey() const override { return kServiceName; }
    bool usesImageCache() const override { return true; }
    bool usesTransactionCoalescing() const override { return true; }
    fnd::Dictionary serviceStatistics() const override;
    void pushNotificationAvailabilityDidChange() override;
    bool startServiceSyncing(fnd::Error* error) override;
    void stopServiceSyncing() override;
    void resetServiceSyncing() override;
    bool pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan, VDNoteDescriptor* descriptor,
                  fnd::Error* error) override;
    std::optional<VDNoteEntry> pullNoteForStoreId(const std::string& storeId, const fnd::Dictionary& options,
                                                  fnd::Error* error) override;
    std::optional<VDNoteDescriptorMap> pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options,
                                                                      fnd::Error* error) override;

    // Change fetching: one chain of batches from `previousToken`; the completion runs at most once.
    void fetchChanges(std::optional<fnd::Data> previousToken, std::function<void(bool, const fnd::Error*)> completion);
    // Account, database and zone; false with 512 {"details": ...} or the zone's error.
    [[nodiscard]] bool prepareStorage(fnd::Error* error);
    // Keeps exactly one zone subscription, then observes pushes.
    void checkSubscriptions();
    void prepareFetchTimer();
    void attachCloudKitPushNotification();
    void detachCloudKitPushNotification();
    bool cloudKitPushNotificationAttached() const;
    void attachUbiquityNotification();
    // Runs an access on the access queue at `priority`, retrying rate limits and busy zones (at most 5 runs).
    std::optional<fnd::Error> performAccessWithPriority(fnd::QueuePriority priority,
                                                        const std::function<std::optional<fnd::Error>()>& accessBlock);

    CloudKitMetadataCache& metadataCache() { return *metadata_; }
    bool usesCloudKitSubscription() const { return usesCloudKitSubscription_; }
    std::int64_t pushCounter() const { return pushCounter_; }
    // The poll interval of the running timer, 0 without one.
    double fetchTimerInterval() const;
    bool metadataResetNeeded() const { return metadataResetNeeded_; }
    // Chains of change batches asked of the service whose completion has not run yet.
    int fetchesInFlight() const { return fetchesInFlight_; }
    // Records per change batch asked of the service (0: the service's own limit).
    void setFetchResultsLimit(int limit) { fetchResultsLimit_ = limit; }

private:
    std::shared_ptr<svc::ck::CloudKitClient> database() const;
    // Runs `work` off the caller's thread and waits for it at most serviceWaitTimeout() (then 512).
    template <typename R>
    std::optional<R> awaitService(std::function<std::optional<R>(fnd::Error*)> work, fnd::Error* error);
    void startTimerFetch(const char* label);
    // Saves one record if the service's copy is unchanged. On a conflict, `revertOnConflict` saves the service's copy
    // back (an update that lost a race); the error is kept either way.
    bool saveRecord(svc::ck::Record record, std::optional<svc::ck::Record>& pushed, std::optional<fnd::Error>& error,
                    bool revertOnConflict = true);
    // A push goes in three steps, named alike in every service store. preparePush settles what goes: the record
    // name, the assets, and the record to write (a new one, or the service's version the update was made over,
    // which must carry the reference hash). sendPush saves or deletes the record with its conflict handling.
    // finishPush fills the descriptor or gives the failure as the store's error. sendPush is skipped when preparing
    // failed.
    struct PushWork;
    void preparePush(PushWork& push);
    void sendPush(PushWork& push);
    bool finishPush(PushWork& push, VDNoteDescriptor* descriptor, fnd::Error* error);

    std::shared_ptr<CloudKitAccount> account_;
    std::unique_ptr<CloudKitMetadataCache> metadata_;
    fnd::DispatchQueuePtr callbackQueue_;
    std::shared_ptr<fnd::OperationQueue> fetchQueue_;
    std::shared_ptr<fnd::OperationQueue> accessQueue_;
    mutable std::mutex mutex_; // guards database_, recordZone_, timer_ and observers_
    std::shared_ptr<svc::ck::CloudKitClient> database_;
    std::optional<svc::ck::RecordZoneID> recordZone_;
    std::unique_ptr<fnd::Timer> fetchTimer_;
    std::unique_ptr<fnd::ObservationToken> pushObserver_;
    std::unique_ptr<fnd::ObservationToken> identityObserver_;
    std::atomic<bool> usesCloudKitSubscription_{true};
    std::atomic<bool> metadataResetNeeded_{false};
    std::atomic<std::int64_t> pushCounter_{0};
    std::atomic<int> fetchResultsLimit_{0};
    std::atomic<int> fetchesInFlight_{0};
};

} // namespace vd_cloudkit
