#include "ServiceStores/CloudKit/CloudKitNoteStore.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <set>

#include "Foundation/Clock.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/QueueCheck.h"
#include "MorvCore/Logging.h"
#include "NoteStore/NoteStoreConstants.h"
#include "StringAdditions.h"

namespace vd_cloudkit {

using MorvCore::logError;
using MorvCore::logVerbose;
using MorvCore::logWarning;
namespace ck = svc::ck;

namespace {

constexpr int kMaximumAccessRuns = 5;
// The longest wait a rate limit may name and still be waited out inside an access, as the other service stores do: a
// longer one holds the store's queue, and every access behind it, for nothing. The access then fails at once with
// the service's wait, which the sync engine waits out before it tries again (and the user sees when that is).
constexpr double kLongestRateLimitPause = 30;

fnd::Error appError(std::int64_t code, fnd::Dictionary info = {}) {
    return fnd::Error(VDErrorDomain, code, std::move(info));
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string describe(const std::optional<fnd::Error>& error) {
    return error ? error->description() : "(null)";
}

// Sleeps on the shared clock, so that tests under a manual clock advance through retries at once.
// The per-record error of a partial failure, else the error itself.
std::optional<fnd::Error> narrowed(const fnd::Error& error, const std::string& recordName) {
    std::optional<fnd::Error> item;
    if (vd_isPartialFailure(error, recordName, item)) {
        return item;
    }
    return error;
}

bool optionFlag(const fnd::Dictionary& options, const char* key, bool fallback) {
    auto it = options.find(key);
    return it == options.end() || !it->second.isNumber() ? fallback : it->second.boolValue();
}

const std::vector<std::string>& fetchDesiredKeys() {
    static const std::vector<std::string> keys = {vd_pfk(VDNoteEntryKeyCreationDate), vd_pfk(kImageSizeKey),
                                                  vd_pfk(kThumbnailSizeKey)};
    return keys;
}

// The service's copy that a "record changed" conflict carries, if it carries a readable one.
std::optional<ck::Record> serverRecordOfConflict(const fnd::Error& error) {
    auto server = error.userInfo.find(ck::kCKRecordChangedErrorServerRecordKey);
    return server == error.userInfo.end() ? std::nullopt : ck::Record::fromValue(server->second);
}

} // namespace

CloudKitNoteStore::CloudKitNoteStore(std::shared_ptr<CloudKitAccount> account)
    : account_(account ? std::move(account) : CloudKitAccount::shared()),
      callbackQueue_(fnd::DispatchQueue::serial("com.morvane.vindel.cloudkit.callbacks")),
      fetchQueue_(fnd::OperationQueue::create()), accessQueue_(fnd::OperationQueue::create()) {}

CloudKitNoteStore::~CloudKitNoteStore() {
    std::lock_guard lock(mutex_);
    if (fetchTimer_) {
        fetchTimer_->cancel();
    }
}

void CloudKitNoteStore::registerClass() {
    VDNoteStore::registerStoreClass(StoreClass{
        "Vindel.CloudKitNoteStore",
        [] { return std::string(kServiceName); },
        false,
        [](const std::filesystem::path& url, const fnd::Dictionary& configuration, fnd::Error* error)
            -> VDNoteStorePtr { return VDNoteStore::open<CloudKitNoteStore>(url, configuration, error); },
    });
}

bool CloudKitNoteStore::initWithURL(const std::filesystem::path& url, const fnd::Dictionary& configuration,
                                    fnd::Error* error) {
    if (!VDNoteStore::initWithURL(url, configuration, error)) {
        return false;
    }
    fetchQueue_->setMaxConcurrentOperationCount(1);
    accessQueue_->setMaxConcurrentOperationCount(4);
    metadata_ = CloudKitMetadataCache::open(storeURL(), error);
    if (!metadata_) {
        setError(error, appError(516, {{"details", "metadata cache unavailable"}}));
        return false;
    }
    usesCloudKitSubscription_ = VDNoteStore::pushNotificationAvailable();
    metadata_->readMetadataFromCache();
    if (!forgetSettledPushTargets()) {
        logWarning("could not drop the record names of committed creations");
    }
    return true;
}

std::string CloudKitNoteStore::type() const {
    return VDNoteStoreTypeICloud;
}

fnd::Dictionary CloudKitNoteStore::serviceStatistics() const {
    std::int64_t count = static_cast<std::int64_t>(metadata_->entryCount());
    return fnd::Dictionary{{"noteCount", count},
                           {"totalSize", metadata_->totalImageSize() + metadata_->totalThumnailSize()}};
}

void CloudKitNoteStore::pushNotificationAvailabilityDidChange() {
    VDNoteStore::pushNotificationAvailabilityDidChange();
    bool available = VDNoteStore::pushNotificationAvailable();
    logVerbose(std::string("Push Notification: available=") + (available ? "YES" : "NO"));
    usesCloudKitSubscription_ = available;
    bool hasTimer;
    {
        std::lock_guard lock(mutex_);
        hasTimer = fetchTimer_ != nullptr;
    }
    if (hasTimer) {
        prepareFetchTimer();
    }
}

std::shared_ptr<ck::CloudKitClient> CloudKitNoteStore::database() const {
    std::lock_guard lock(mutex_);
    return database_;
}

template <typename R>
std::optional<R> CloudKitNoteStore::awaitService(std::function<std::optional<R>(fnd::Error*)> work, fnd::Error* error) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<R> result;
        fnd::Error error;
    };
    auto state = std::make_shared<State>();
    fnd::DispatchQueue::global()->async([state, work = std::move(work)] {
        fnd::Error failure;
        auto result = work(&failure);
        std::lock_guard lock(state->mutex);
        state->result = std::move(result);
        state->error = failure;
        state->finished = true;
        state->done.notify_all();
    });
    std::unique_lock lock(state->mutex);
    fnd::detail::BlockingScope blocking;
    fnd::waitOnClock(lock, state->done, state, VDNoteStore::serviceWaitTimeout(), [&] { return state->finished; });
    if (!state->finished) {
        // The answer may still come; it lands in the abandoned state and changes nothing.
        setError(error, appError(512, {{"details", "The service did not answer in time"}}));
        return std::nullopt;
    }
    if (!state->result) {
        setError(error, state->error);
    }
    return std::move(state->result);
}

// ---- Storage preparation and subscription ---------------------------------------------------------------------

bool CloudKitNoteStore::prepareStorage(fnd::Error* error) {
    logVerbose("prepare storage");
    std::weak_ptr<VDNoteStore> weak = weak_from_this();
    fnd::DispatchQueue::main()->async([weak] {
        if (auto store = std::static_pointer_cast<CloudKitNoteStore>(weak.lock())) {
            store->attachUbiquityNotification();
        }
    });
    if (!account_->isAvailable()) {
        setError(error, appError(512, {{"details", "Account not available"}}));
        fnd::DispatchQueue::main()->async([weak] {
            if (auto store = weak.lock()) {
                if (auto center = store->notificationCenter()) {
                    center->post(VDNoteStoreRevokeNotification, store,
                                 fnd::Dictionary{{VDNoteStoreRevokeReasonKey, "logout"}});
                }
            }
        });
        return false;
    }
    // The session the zone fetch goes out with: should the service reject it, only that one is dropped.
    const std::optional<std::string> session = account_->webAuthToken();
    auto client = account_->makeClient(callbackQueue_);
    {
        std::lock_guard lock(mutex_);
        database_ = client;
    }
    logVerbose("fetching zone");
    fnd::Error zoneError;
    auto zones = awaitService<std::vector<ck::RecordZoneID>>(
        [client](fnd::Error* e) { return client->fetchAllRecordZones(e); }, &zoneError);
    if (!zones && vd_isSessionRejected(zoneError)) {
        // The service itself no longer takes the session: the user must sign in again (unless they have already,
        // while the fetch was on its way).
        account_->revokeSession(session);
        setError(error, vd_storeError(appError(512, {{"details", "Account not available"}}), zoneError));
        return false;
    }
    if (!zones) {
        // A passing failure (the network, a busy or throttled service): the session and the store stay as they
        // are, and the engine tries again, after the wait the service named if it named one.
        logWarning("could not list the zones: " + zoneError.description());
        setError(error, vd_storeError(zoneError));
        return false;
    }
    std::optional<ck::RecordZoneID> zone;
    for (const auto& candidate : *zones) {
        if (candidate.zoneName == kZoneName) {
            zone = candidate;
        }
    }
    if (zone) {
        logVerbose("zone exists, using it");
    } else {
        logVerbose("zone is nil, creating it");
        zone = awaitService<ck::RecordZoneID>([client](fnd::Error* e) { return client->saveRecordZone(zoneID(), e); },
                                              &zoneError);
        if (!zone) {
            logError("failed to create zone, network not available? error: " + zoneError.description());
            std::lock_guard lock(mutex_);
            recordZone_.reset();
            setError(error, vd_storeError(zoneError));
            return false;
        }
        logVerbose("zone created, using it");
    }
    {
        std::lock_guard lock(mutex_);
        recordZone_ = zone;
    }
    logVerbose("zone available!");
    return true;
}

void CloudKitNoteStore::checkSubscriptions() {
    auto client = database();
    if (!client) {
        return;
    }
    fnd::Error error;
    auto subscriptions = awaitService<std::vector<ck::Subscription>>(
        [client](fnd::Error* e) { return client->fetchAllSubscriptions(e); }, &error);
    if (subscriptions && subscriptions->size() == 1) {
        logVerbose("subscription already installed, skipping");
        attachCloudKitPushNotification();
        return;
    }
    if (subscriptions && subscriptions->size() > 1) {
        logVerbose("removing subscription (there should only be one)");
        for (const auto& subscription : *subscriptions) {
            std::string id = subscription.subscriptionID;
            fnd::Error deleteError;
            auto removed = awaitService<bool>(
                [client, id](fnd::Error* e) -> std::optional<bool> {
                    if (!client->deleteSubscriptions({id}, e)) {
                        return std::nullopt;
                    }
                    return true;
                },
                &deleteError);
            logVerbose("removed subscrition " + id +
                       ", error: " + (removed ? std::string("(null)") : deleteError.description()));
        }
    }
    logVerbose("installing subscription");
    fnd::Error saveError;
    auto saved = awaitService<ck::Subscription>(
        [client](fnd::Error* e) {
            return client->saveSubscription(ck::Subscription{"", zoneID(), true}, e);
        },
        &saveError);
    if (!saved) {
        logVerbose("failed to install zone subscription, error: " + saveError.description());
        return;
    }
    logVerbose("added subscription: " + saved->subscriptionID);
    attachCloudKitPushNotification();
}

// ---- Triggers and lifecycle -----------------------------------------------------------------------------------

bool CloudKitNoteStore::startServiceSyncing(fnd::Error* error) {
    fnd::checkNotMainQueue("the iCloud store's start");
    metadata_->setInitialFetchComplete(false);
    if (metadataResetNeeded_) {
        metadata_->resetMetadataCache();
        metadataResetNeeded_ = false;
    }
    fnd::Error prepareError;
    if (!prepareStorage(&prepareError)) {
        logError("Prepare storage failed, not starting subscriptions.");
        setError(error, prepareError);
        return false;
    }
    std::weak_ptr<VDNoteStore> weak = weak_from_this();
    fnd::DispatchQueue::main()->async([weak] {
        auto store = std::static_pointer_cast<CloudKitNoteStore>(weak.lock());
        if (!store) {
            return;
        }
        fnd::DispatchQueue::global()->async([weak] {
            if (auto store = std::static_pointer_cast<CloudKitNoteStore>(weak.lock())) {
                store->checkSubscriptions();
            }
        });
        store->prepareFetchTimer();
        store->startTimerFetch("fetching… (token: ");
    });
    return true;
}

void CloudKitNoteStore::stopServiceSyncing() {
    fnd::checkNotMainQueue("the iCloud store's stop");
    if (cloudKitPushNotificationAttached()) {
        detachCloudKitPushNotification();
    }
    std::lock_guard lock(mutex_);
    if (fetchTimer_) {
        fetchTimer_->cancel();
        fetchTimer_.reset();
    }
}

void CloudKitNoteStore::resetServiceSyncing() {
    metadata_->resetMetadataCache();
}

void CloudKitNoteStore::prepareFetchTimer() {
    std::lock_guard lock(mutex_);
    if (fetchTimer_) {
        fetchTimer_->cancel();
        fetchTimer_.reset();
    }
    bool pushRunning = usesCloudKitSubscription_;
    double interval = pushRunning ? 20.0 : 10.0;
    logVerbose("Preparing timer with interval " + seconds(interval));
    std::weak_ptr<VDNoteStore> weak = weak_from_this();
    fetchTimer_ = fnd::Timer::scheduled(interval, true, fnd::DispatchQueue::main(), [weak, pushRunning] {
        auto store = std::static_pointer_cast<CloudKitNoteStore>(weak.lock());
        if (!store) {
            return;
        }
        logVerbose(std::string("poll-based fetch (push running: ") + (pushRunning ? "true" : "false") + ")");
        if (store->fetchQueue_->operationCount() == 0) {
            store->startTimerFetch("fetching… (token: ");
        }
    });
}

double CloudKitNoteStore::fetchTimerInterval() const {
    std::lock_guard lock(mutex_);
    return fetchTimer_ && fetchTimer_->isValid() ? fetchTimer_->interval() : 0.0;
}

void CloudKitNoteStore::startTimerFetch(const char* label) {
    std::weak_ptr<VDNoteStore> weak = weak_from_this();
    std::string prefix = label;
    fetchQueue_->addOperationWithBlock([weak, prefix] {
        auto store = std::static_pointer_cast<CloudKitNoteStore>(weak.lock());
        if (!store) {
            return;
        }
        auto token = store->metadata_->currentToken();
        logVerbose(prefix + (token ? std::to_string(token->size()) + " bytes" : std::string("(null)")) + ")");
        store->fetchChanges(token, [](bool completed, const fnd::Error* error) {
            logVerbose(std::string("…finished fetching ") + (completed ? "YES" : "NO") +
                       ", error= " + (error ? error->description() : "(null)"));
        });
    });
}

void CloudKitNoteStore::attachCloudKitPushNotification() {
    std::weak_ptr<VDNoteStore> weak = weak_from_this();
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        kCloudKitPushNotificationName, nullptr, nullptr, [weak](const fnd::Notification&) {
            if (auto store = std::static_pointer_cast<CloudKitNoteStore>(weak.lock())) {
                logVerbose("Store received CK push notification [CKPUSH]");
                store->startTimerFetch("fetching (CK)… (token: ");
            }
        });
    std::lock_guard lock(mutex_);
    pushObserver_ = std::move(token);
}

void CloudKitNoteStore::detachCloudKitPushNotification() {
    std::lock_guard lock(mutex_);
    pushObserver_.reset();
}

bool CloudKitNoteStore::cloudKitPushNotificationAttached() const {
    std::lock_guard lock(mutex_);
    return pushObserver_ != nullptr;
}

void CloudKitNoteStore::attachUbiquityNotification() {
    std::weak_ptr<VDNoteStore> weak = weak_from_this();
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        kUbiquityIdentityDidChangeNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
            logWarning("iCloud identity changed!");
            auto store = std::static_pointer_cast<CloudKitNoteStore>(weak.lock());
            if (store && store->syncStatus().get() == VDSyncStatus::Started) {
                store->metadataResetNeeded_ = true;
                store->syncingDidFailWithError(appError(515));
            }
        });
    std::lock_guard lock(mutex_);
    identityObserver_ = std::move(token);
}

// ---- Change fetching ------------------------------------------------------------------------------------------

void CloudKitNoteStore::fetchChanges(std::optional<fnd::Data> previousToken,
                                     std::function<void(bool, const fnd::Error*)> completion) {
    logVerbose("fetch changes");
    auto client = database();
    std::optional<ck::RecordZoneID> zone;
    {
        std::lock_guard lock(mutex_);
        zone = recordZone_;
    }
    if (!client || !zone) {
        logWarning("fetch aborted, no more database");
        return;
    }
    std::weak_ptr<VDNoteStore> weak = weak_from_this();
    int limit = fetchResultsLimit_;
    ++fetchesInFlight_;
    client->perform<ck::ZoneChanges>(
        [client, zone, previousToken, limit](fnd::Error* error) -> std::optional<ck::ZoneChanges> {
            ck::ZoneChanges changes;
            if (!client->fetchRecordZoneChanges(*zone, previousToken, fetchDesiredKeys(), limit, changes, error)) {
                return std::nullopt;
            }
            return changes;
        },
        [weak, completion](std::optional<ck::ZoneChanges> changes, const fnd::Error* error) {
            auto store = std::static_pointer_cast<CloudKitNoteStore>(weak.lock());
            if (!store) {
                return;
            }
            // A batch that chains the next one counts that one before this one ends, so the count stays above
            // zero until the whole chain has ended.
            struct InFlight {
                std::atomic<int>& count;
                ~InFlight() { --count; }
            } inFlight{store->fetchesInFlight_};
            int ignored = 0;
            std::vector<std::string> affected, deleted;
            std::vector<MetadataEntry> changed;
            if (changes) {
                for (const auto& record : changes->changedRecords) {
                    if (record.recordType() != kRecordType) {
                        ++ignored;
                        continue;
                    }
                    const std::string& name = record.recordID().recordName;
                    logVerbose("record changed: " + name);
                    MetadataEntry entry{{"storeId", name}, {"hash", static_cast<std::int64_t>(vd_hash(record))}};
                    affected.push_back(name);
                    if (auto date = record.objectForKey(vd_pfk(VDNoteEntryKeyCreationDate)).getDate()) {
                        entry[VDNoteEntryKeyCreationDate] = *date;
                    }
                    for (const char* key : {kImageSizeKey, kThumbnailSizeKey}) {
                        if (auto size = record.objectForKey(vd_pfk(key)).getInteger()) {
                            entry[key] = *size;
                        }
                    }
                    changed.push_back(std::move(entry));
                }
                for (const auto& id : changes->deletedRecordIDs) {
                    logVerbose("record deleted: " + id.recordName);
                    deleted.push_back(id.recordName);
                    affected.push_back(id.recordName);
                }
            }
            logVerbose("fetch completed (changed: " + std::to_string(changed.size()) +
                       ", deleted: " + std::to_string(deleted.size()) + ", ignored: " + std::to_string(ignored) +
                       "), error: " + (error ? error->description() : "(null)"));
            if (!changes) {
                fnd::Error failure = vd_storeError(error ? *error : appError(512));
                if (vd_isChangeTokenExpired(failure)) {
                    logWarning("Token is expired -> need to fetch all from scratch");
                    store->metadata_->resetMetadataCache();
                    store->fetchChanges(std::nullopt, completion);
                    return;
                }
                if (completion) {
                    completion(false, &failure);
                }
                store->syncingDidFailWithError(failure);
                return;
            }
            // The next batch is asked for at once, so that its request and reading overlap this batch's save.
            // Completions run one at a time in order on the callback queue: the next batch is applied and saved
            // only after this one, and each batch's entries still commit with its own token.
            if (changes->moreComing) {
                store->fetchChanges(changes->serverChangeToken, completion);
            }
            CloudKitMetadataCache& cache = *store->metadata_;
            if (!affected.empty()) {
                logVerbose("updating live metadata dictionary");
                cache.applyChanges(changed, deleted);
                logVerbose("saving metadata to cache");
                fnd::Error saveError;
                if (!cache.saveChanges(changed, deleted, changes->serverChangeToken, &saveError)) {
                    logError("saving metadata to cache failed: " + saveError.description());
                }
                cache.updateTotalSizes();
                if (cache.initialFetchComplete()) {
                    std::string list;
                    for (const auto& id : affected) {
                        list += (list.empty() ? "" : ", ") + id;
                    }
                    logVerbose("propagating change for storeIds " + std::to_string(affected.size()) + ": " + list);
                    store->didChangeNotesWithStoreIds(affected);
                }
            }
            cache.setCurrentToken(changes->serverChangeToken);
            if (changes->moreComing) {
                return;
            }
            bool wasComplete = cache.initialFetchComplete();
            cache.setInitialFetchComplete(true);
            if (!wasComplete) {
                store->didChangeNotesWithStoreIds(std::nullopt);
            }
            if (completion) {
                completion(true, nullptr);
            }
        });
}

// ---- Access and retry -----------------------------------------------------------------------------------------

std::optional<fnd::Error>
CloudKitNoteStore::performAccessWithPriority(fnd::QueuePriority priority,
                                             const std::function<std::optional<fnd::Error>()>& accessBlock) {
    std::optional<fnd::Error> result;
    auto operation = fnd::BlockOperation::create([&] {
        result = accessBlock();
        if (!result) {
            return;
        }
        for (std::int64_t attempt = 1;; ++attempt) {
            double wait = 0;
            if (vd_isRateLimited(*result, wait)) {
                logWarning("Rate Limiting " + seconds(wait) + "s");
                if (wait > kLongestRateLimitPause) {
                    logWarning("The service asks for a longer wait than an access makes: left to the sync engine");
                    return;
                }
            } else if (vd_isZoneBusy(*result)) {
                logWarning("Zone Busy");
                wait = std::pow(2.0, static_cast<double>(attempt - 1));
            } else {
                return;
            }
            if (attempt >= kMaximumAccessRuns) {
                return;
            }
            // Whole seconds, never fewer than the service asked for.
            wait = std::max(1.0, std::ceil(wait));
            logWarning("Waiting for " + seconds(wait) + "s");
            fnd::pauseOnClock(wait);
            logVerbose("attempt " + std::to_string(attempt + 1));
            result = accessBlock();
            if (!result) {
                return;
            }
        }
    });
    operation->setQueuePriority(priority);
    accessQueue_->addOperations({operation}, true);
    return result;
}

// ---- Push -----------------------------------------------------------------------------------------------------

bool CloudKitNoteStore::saveRecord(ck::Record record, std::optional<ck::Record>& pushed,
                                   std::optional<fnd::Error>& error, bool revertOnConflict) {
    auto client = database();
    logVerbose("updating/creating record");
    std::string name = record.recordID().recordName;
    fnd::Error failure;
    auto saved = awaitService<ck::ModifyResult>(
        [client, record](fnd::Error* e) -> std::optional<ck::ModifyResult> {
            ck::ModifyResult result;
            if (!client->modifyRecords({record}, {}, ck::SavePolicy::IfServerRecordUnchanged, result, e)) {
                return std::nullopt;
            }
            return result;
        },
        &failure);
    if (saved) {
        logVerbose("updated record");
        if (!saved->savedRecords.empty()) {
            pushed = saved->savedRecords.front();
        }
        error.reset();
        return true;
    }
    error = narrowed(failure, name);
    logError("update failed " + describe(error));
    if (revertOnConflict && error && vd_isServerRecordChanged(*error)) {
        logVerbose("Record Changed Error, revert to server version");
        if (auto serverRecord = serverRecordOfConflict(*error)) {
            logVerbose("Server record available, trying to fix");
            fnd::Error fixError;
            auto fixed = awaitService<bool>(
                [client, serverRecord](fnd::Error* e) -> std::optional<bool> {
                    ck::ModifyResult result;
                    if (!client->modifyRecords({*serverRecord}, {}, ck::SavePolicy::IfServerRecordUnchanged, result,
                                               e)) {
                        return std::nullopt;
                    }
                    return true;
                },
                &fixError);
            if (fixed) {
                logVerbose("Server fix worked");
            } else {
                logError("Failed to fix server: " + fixError.description());
            }
        }
    }
    return false;
}

// What one push carries from step to step.
struct CloudKitNoteStore::PushWork {
    const VDNoteEntry& entry;
    const VDNotePushPlan& plan;

    PushWork(const VDNoteEntry& entry, const VDNotePushPlan& plan) : entry(entry), plan(plan) {}

    std::shared_ptr<ck::CloudKitClient> client;
    // The record name: the entry's, or the one chosen for a created note.
    std::string storeId;
    // An update's reference hash; a hash of all ones counts as none.
    std::optional<std::uint64_t> reference;
    std::optional<ck::Asset> image, thumbnail;
    // The record to save: a new one, or the service's version the update was made over.
    std::optional<ck::Record> target;
    // The record as the service saved it.
    std::optional<ck::Record> pushed;
    std::optional<fnd::Error> failure;
};

bool CloudKitNoteStore::pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan, VDNoteDescriptor* descriptor,
                                 fnd::Error* error) {
    fnd::checkNotMainQueue("the iCloud store's push of a note");
    logVerbose("push note");
    FND_RAISE_IF(descriptor == nullptr);
    PushWork push{entry, plan};
    preparePush(push);
    if (!push.failure) {
        sendPush(push);
    }
    return finishPush(push, descriptor, error);
}

void CloudKitNoteStore::preparePush(PushWork& push) {
    const VDNotePushPlan& plan = push.plan;
    push.client = database();
    if (plan.referenceHash && *plan.referenceHash != ~std::uint64_t{0}) {
        push.reference = plan.referenceHash;
    }
    if (auto it = push.entry.find(VDNoteEntryKeyStoreId); it != push.entry.end() && it->second.isString()) {
        push.storeId = it->second.stringValue();
    }
    ++pushCounter_;
    if (plan.create) {
        logVerbose("creating note");
        // The record name is chosen once per created note and kept until the push commits: when a save's answer is
        // lost after the service applied it, the push is tried again under the same name and meets its own record
        // instead of making a second copy of the note.
        auto newName = [](fnd::SQLiteConnection&) { return std::optional<std::string>(ex_stringWithNewUUID()); };
        fnd::Error targetError;
        auto target = push.storeId.empty() ? std::optional<std::string>(ex_stringWithNewUUID())
                                           : pushTargetForCreatedNote(push.storeId, newName, &targetError);
        if (!target) {
            // The created note's record name could not be recorded: nothing is sent.
            push.failure = targetError;
            return;
        }
        push.storeId = *target;
    }
    if (!push.client) {
        push.failure = appError(512);
        return;
    }
    if (!push.reference && !plan.create && !plan.remove) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "update without a reference store hash");
    }
    if (plan.remove) {
        return;
    }
    if (plan.includeImage) {
        push.image = ck::Asset{
            imageURLForTransientName(fnd::Value(push.entry)["transientImageName"].stringValue()), 0, {}, {}, {}};
    }
    if (plan.includeThumbnail) {
        push.thumbnail =
            ck::Asset{thumbnailURLForTransientName(fnd::Value(push.entry)["transientThumbnailName"].stringValue()),
                      0,
                      {},
                      {},
                      {}};
    }
    if (plan.create) {
        std::optional<ck::RecordZoneID> zone;
        {
            std::lock_guard lock(mutex_);
            zone = recordZone_;
        }
        push.target = ck::Record(kRecordType, ck::RecordID{push.storeId, zone.value_or(zoneID())});
        logVerbose("making new record with id: " + push.storeId);
        return;
    }
    // An update is written into the service's version of the record, which must be the one it was made over.
    auto client = push.client;
    const std::string storeId = push.storeId;
    push.failure = performAccessWithPriority(fnd::QueuePriority::High, [&]() -> std::optional<fnd::Error> {
        fnd::Error e;
        std::vector<std::string> keys;
        for (const auto& key : VDCloudKitNoteMetadataKeys()) {
            keys.push_back(vd_pfk(key));
        }
        keys.push_back(vd_pfk(kImageSizeKey));
        keys.push_back(vd_pfk(kThumbnailSizeKey));
        auto found = awaitService<ck::Record>(
            [client, storeId, keys](fnd::Error* inner) -> std::optional<ck::Record> {
                std::map<std::string, ck::Record> records;
                if (!client->fetchRecords({recordIDWithStoreId(storeId)}, keys, records, inner)) {
                    return std::nullopt;
                }
                return records.begin()->second;
            },
            &e);
        if (!found) {
            logWarning("Could not find note " + storeId + ", cannot update it");
            return narrowed(e, storeId);
        }
        logVerbose("fetched record to update");
        push.target = std::move(found);
        return std::nullopt;
    });
    if (!push.failure && push.target && vd_hash(*push.target) != *push.reference) {
        logError("Fetched hash does not match reference hash -> stale ref");
        push.failure = appError(523);
        push.target.reset();
    }
}

void CloudKitNoteStore::sendPush(PushWork& push) {
    auto client = push.client;
    const std::string storeId = push.storeId;
    if (push.plan.remove) {
        logVerbose("deleting note…");
        push.failure = performAccessWithPriority(fnd::QueuePriority::High, [&]() -> std::optional<fnd::Error> {
            fnd::Error e;
            auto done = awaitService<bool>(
                [client, storeId](fnd::Error* inner) -> std::optional<bool> {
                    ck::ModifyResult result;
                    if (!client->modifyRecords({}, {recordIDWithStoreId(storeId)}, ck::SavePolicy::AllKeys, result,
                                               inner)) {
                        return std::nullopt;
                    }
                    return true;
                },
                &e);
            logVerbose("deleted notes, recIds: " + storeId + " error: " + (done ? "(null)" : e.description()));
            return done ? std::nullopt : narrowed(e, storeId);
        });
        // A note already gone from the service is deleted as far as this store is concerned.
        if (push.failure && vd_isItemNotFound(*push.failure)) {
            push.failure.reset();
        }
        return;
    }
    if (!push.target) {
        return;
    }
    // Writes the entry into the record and saves it through the access retries; an update that loses a race puts
    // the service's version back.
    ck::Record& record = *push.target;
    vd_setFromEntry(record, push.entry, push.image, push.thumbnail);
    push.failure = performAccessWithPriority(fnd::QueuePriority::High, [&]() -> std::optional<fnd::Error> {
        std::optional<fnd::Error> saveError;
        saveRecord(record, push.pushed, saveError, !push.plan.create);
        return saveError;
    });
    // A created record the service already holds was saved by an earlier try of this creation whose answer was lost,
    // and other clients may have changed it since: it is not written over. The conflict has the engine read the
    // service's version and push the note's changes onto it.
    if (push.plan.create && push.failure && vd_isServerRecordChanged(*push.failure)) {
        logWarning("record " + storeId + " was saved by an earlier try of this creation; not written over");
    }
}

bool CloudKitNoteStore::finishPush(PushWork& push, VDNoteDescriptor* descriptor, fnd::Error* error) {
    if (!push.failure) {
        std::uint64_t hash = 0;
        if (push.pushed) {
            hash = vd_hash(*push.pushed);
        } else {
            logError("missing pushedRecord");
        }
        logVerbose("pushed hash: " + std::to_string(hash));
        *descriptor = VDNoteDescriptor::descriptorWithStoreId(push.storeId, hash);
        return true;
    }
    fnd::Error mapped = *push.failure;
    if (vd_isOverQuota(mapped)) {
        mapped = appError(522);
    } else if (vd_isPermissionFailure(mapped)) {
        mapped = appError(521);
    } else if (vd_isServerRecordChanged(mapped)) {
        mapped = appError(523);
    } else if (!push.plan.create && !push.plan.remove && vd_isItemNotFound(mapped)) {
        // The record of an update is gone: another device removed the note after it was read (the service does not
        // write an update over a deleted record). As a conflict the engine reads the note again at once, finds it
        // removed and drops this store's changes of it, rather than stop and wait as after a failure.
        mapped = appError(523);
    }
    mapped = vd_storeError(std::move(mapped), *push.failure);
    logError("push failed: " + mapped.description());
    setError(error, mapped);
    return false;
}

// ---- Pull and descriptors -------------------------------------------------------------------------------------

std::optional<VDNoteEntry> CloudKitNoteStore::pullNoteForStoreId(const std::string& storeId,
                                                                 const fnd::Dictionary& options, fnd::Error* error) {
    fnd::checkNotMainQueue("the iCloud store's pull of a note");
    logVerbose("pull note " + storeId);
    MorvCore::raiseInvalidArgumentIf(storeId.empty());
    auto client = database();
    if (!client) {
        setError(error, appError(512));
        return std::nullopt;
    }
    bool includeMetadata = optionFlag(options, VDNoteStorePullOptionIncludeMetadata, true);
    bool includeImage = optionFlag(options, VDNoteStorePullOptionIncludeImage, false);
    bool includeThumbnail = optionFlag(options, VDNoteStorePullOptionIncludeThumbnail, false);
    VDNoteEntry pulled{{VDNoteEntryKeyStoreId, storeId}};
    std::vector<std::string> keys;
    if (includeMetadata) {
        keys = VDCloudKitNoteMetadataKeys();
    }
    if (includeImage) {
        keys.push_back(kImageDataKey);
    }
    if (includeThumbnail) {
        keys.push_back(kThumbnailDataKey);
    }
    auto priority = includeImage                           ? fnd::QueuePriority::High
                    : includeThumbnail && !includeMetadata ? fnd::QueuePriority::Low
                                                           : fnd::QueuePriority::Normal;
    std::vector<std::string> fields;
    std::string list;
    for (const auto& key : keys) {
        fields.push_back(vd_pfk(key));
        list += (list.empty() ? "" : ", ") + key;
    }
    std::optional<ck::Record> record;
    auto failure = performAccessWithPriority(priority, [&]() -> std::optional<fnd::Error> {
        logVerbose("desired keys: (" + list + ")");
        logVerbose("fetching record");
        fnd::Error e;
        auto found = awaitService<ck::Record>(
            [client, storeId, fields](fnd::Error* inner) -> std::optional<ck::Record> {
                std::map<std::string, ck::Record> records;
                if (!client->fetchRecords({recordIDWithStoreId(storeId)}, fields, records, inner)) {
                    return std::nullopt;
                }
                auto it = records.find(storeId);
                if (it == records.end()) {
                    setError(inner, fnd::Error(ck::kCKErrorDomain, ck::kCKErrorInternalError));
                    return std::nullopt;
                }
                return it->second;
            },
            &e);
        logVerbose(std::string("pull completion: ") + (found ? "(null)" : e.description()));
        if (found) {
            logVerbose("pulled record " + storeId);
            if (found->objectForKey(vd_pfk(VDNoteEntryKeyCreationDate)).isNull()) {
                logError("pulled record is incomplete / empty. Reurning stale ref error to retry at a later time: " +
                         storeId);
                return appError(536);
            }
            record = std::move(found);
            return std::nullopt;
        }
        auto item = narrowed(e, storeId);
        if (item && vd_isItemNotFound(*item)) {
            logVerbose("record is deleted on server");
            pulled[VDNoteEntryKeyDeleted] = true;
            return std::nullopt;
        }
        logError("failed to pull " + storeId + ", error: " + describe(item));
        // Neither a record nor an error: the engine must not take the bare identifier for the note.
        return item ? item : std::optional<fnd::Error>(appError(536));
    });
    if (record) {
        vd_setEntry(*record, pulled, keys);
        std::uint64_t hash = vd_hash(*record);
        pulled[VDNoteEntryKeyStoreHash] = static_cast<std::int64_t>(hash);
        logVerbose("pulled hash: " + std::to_string(hash));
    }
    if (failure) {
        setError(error, vd_storeError(*failure));
        return std::nullopt;
    }
    return pulled;
}

std::optional<VDNoteDescriptorMap>
CloudKitNoteStore::pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options, fnd::Error* error) {
    fnd::checkNotMainQueue("the iCloud store's listing of notes");
    std::optional<std::set<std::string>> filter;
    if (options) {
        const fnd::Value all(*options);
        if (auto ids = all[VDNoteStoreDescriptorOptionStoreIds].getArray(); ids && !ids->empty()) {
            filter.emplace();
            for (const auto& id : *ids) {
                filter->insert(id.stringValue());
            }
        }
    }
    if (!metadata_->initialFetchComplete()) {
        setError(error, appError(513));
        return std::nullopt;
    }
    VDNoteDescriptorMap descriptors;
    for (const auto& [storeId, entry] : metadata_->entries()) {
        if (filter && !filter->count(storeId)) {
            continue;
        }
        const fnd::Value value(entry);
        std::optional<fnd::Date> creation;
        if (auto date = value[VDNoteEntryKeyCreationDate].getDate()) {
            creation = *date;
        }
        descriptors[storeId] = VDNoteDescriptor::descriptorWithStoreId(
            storeId, static_cast<std::uint64_t>(value["hash"].integerValue()), creation);
    }
    return descriptors;
}

} // namespace vd_cloudkit
