/*
 * Lets tests script a note store: the service calls are answered by a ServiceModel, while
 * statistics and cache representations come from values the test sets. Two recording steps are
 * overridden to run a test's hook first and then go on to the real store's recording. The store's
 * own mutex guards the scripted values and is released before a hook or the model is called.
 */
#include "FakeServiceNoteStore.h"

// The statistics start as an empty dictionary, not as none, so serviceStatistics() returns that
// instead of counting the model's notes.
FakeServiceNoteStore::FakeServiceNoteStore(bool usesImageCache, std::string type)
    : model_(std::make_shared<ServiceModel>()), usesImageCache_(usesImageCache), type_(std::move(type)),
      feedingHeld_(true), statistics_(fnd::Dictionary{}) {}

// Here the statistics stay unset, which makes serviceStatistics() count the notes of the shared
// model.
FakeServiceNoteStore::FakeServiceNoteStore(std::shared_ptr<ServiceModel> model, std::string type)
    : model_(std::move(model)), usesImageCache_(false), type_(std::move(type)), feedingHeld_(false) {}

void FakeServiceNoteStore::registerAsICloudStore() {
    VDNoteStore::registerStoreClass(StoreClass{
        "Vindel.CloudKitNoteStore",
        [] { return serviceName(); },
        false,
        [](const std::filesystem::path& url, const fnd::Dictionary& configuration,
           fnd::Error* error) -> VDNoteStorePtr {
            // The `true` picks the solo constructor, so each store opened this way gets a new
            // model of its own and uses image caches.
            return VDNoteStore::open<FakeServiceNoteStore>(url, configuration, error, true, "iCloud");
        },
    });
}

bool FakeServiceNoteStore::startServiceSyncing(fnd::Error* error) {
    // enter() counts the start, blocks while starts are held, and hands out a scripted failure if
    // one is due.
    if (auto failure = model_->enter(Call::Start)) {
        fnd::setError(error, *failure);
        return false;
    }
    return true;
}

fnd::Dictionary FakeServiceNoteStore::serviceStatistics() const {
    {
        // The scope ends the lock before the model is asked, so the store's mutex is not held
        // while the model takes its own.
        std::lock_guard lock(mutex_);
        if (statistics_) {
            return *statistics_;
        }
    }
    auto notes = model_->notes();
    return {{VDNoteStoreStatisticsNoteCount, fnd::Value(static_cast<std::int64_t>(notes.size()))},
            {VDNoteStoreStatisticsTotalSize, fnd::Value(std::int64_t{0})}};
}

std::optional<fnd::Dictionary> FakeServiceNoteStore::cachePlistRepresentation() const {
    std::lock_guard lock(mutex_);
    return cacheRepresentation_;
}

void FakeServiceNoteStore::loadFromCachePlistRepresentation(const fnd::Value& representation) {
    std::lock_guard lock(mutex_);
    loadedCacheRepresentation_ = representation;
}

std::optional<VDNoteEntry> FakeServiceNoteStore::serviceNote(const std::string& storeId) const {
    auto notes = model_->notes();
    auto it = notes.find(storeId);
    return it == notes.end() ? std::nullopt : std::optional<VDNoteEntry>(it->second.entry);
}

void FakeServiceNoteStore::setServiceStatistics(fnd::Dictionary statistics) {
    std::lock_guard lock(mutex_);
    statistics_ = std::move(statistics);
}

void FakeServiceNoteStore::setCacheRepresentation(std::optional<fnd::Dictionary> representation) {
    std::lock_guard lock(mutex_);
    cacheRepresentation_ = std::move(representation);
}

std::optional<fnd::Value> FakeServiceNoteStore::loadedCacheRepresentation() const {
    std::lock_guard lock(mutex_);
    return loadedCacheRepresentation_;
}

void FakeServiceNoteStore::setWillCommitPush(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    willCommitPush_ = std::move(hook);
}

// The hook is copied under the lock and run without it, so it may block, change the store or even
// replace itself without deadlocking on the mutex. It runs to its end before the push is recorded,
// on the same thread.
bool FakeServiceNoteStore::recordPush(const VDNotePush& push, fnd::Error* error) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = willCommitPush_;
    }
    if (hook) {
        hook();
    }
    return VDNoteStoreTestAccess(*this).storeRecordPush(push, error);
}

void FakeServiceNoteStore::setWillRecordPulledVersion(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    willRecordPulledVersion_ = std::move(hook);
}

bool FakeServiceNoteStore::recordServiceVersionOfNote(const std::string& storeId,
                                                      const std::optional<VDNoteEntry>& existing,
                                                      const VDNoteEntry& pulled, bool deleted, bool changed,
                                                      std::optional<VDNoteEntry>* outModified, fnd::Error* error) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = willRecordPulledVersion_;
    }
    // Run outside the lock, as in recordPush(). `existing` was read before the hook, so changes
    // the hook makes are not reflected in it.
    if (hook) {
        hook();
    }
    return VDNoteStoreTestAccess(*this).storeRecordServiceVersionOfNote(storeId, existing, pulled, deleted, changed,
                                                                        outModified, error);
}
