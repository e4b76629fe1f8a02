/*
 * Plays the remote service for a note store under test, with a map from store identifier to entry
 * and hash as the whole service. A push or pull first asks takeFailure for a scripted error and
 * goes on to the map only when there is none. Pushes and putServiceNote draw hashes from the same
 * counter, so a note changed behind the store's back gets a hash the store has not seen, and a
 * push that names the old one ends in a conflict. The scripting calls and the service calls share
 * one mutex, which is not recursive, so takeFailure has to return before its caller locks.
 */
#include "FakeServiceNoteStore.h"

FakeServiceNoteStore::FakeServiceNoteStore(bool usesImageCache, std::string type)
    : usesImageCache_(usesImageCache), type_(std::move(type)) {}

void FakeServiceNoteStore::registerAsICloudStore() {
    VDNoteStore::registerStoreClass(StoreClass{
        "Vindel.CloudKitNoteStore",
        [] { return serviceName(); },
        false,
        [](const std::filesystem::path& url, const fnd::Dictionary& configuration,
           fnd::Error* error) -> VDNoteStorePtr {
            // The last two arguments match the constructor's parameters: image caches on, and
            // "iCloud" as the type in place of the default "fake".
            return VDNoteStore::open<FakeServiceNoteStore>(url, configuration, error, true, "iCloud");
        },
    });
}

// Counts the call before looking for an error, so callCount includes the calls that were made to
// fail. Errors leave in the order they were scripted: after failNext(Call::Push, 513) and
// failNext(Call::Push, 522) the first push fails with 513, the second with 522, and the third goes
// through.
std::optional<fnd::Error> FakeServiceNoteStore::takeFailure(Call call) {
    std::lock_guard lock(mutex_);
    ++calls_[call];
    auto& queue = failures_[call];
    if (queue.empty()) {
        return std::nullopt;
    }
    fnd::Error error = queue.front();
    queue.pop_front();
    return error;
}

bool FakeServiceNoteStore::startServiceSyncing(fnd::Error* error) {
    if (auto failure = takeFailure(Call::Start)) {
        fnd::setError(error, *failure);
        return false;
    }
    return true;
}

void FakeServiceNoteStore::stopServiceSyncing() {}

void FakeServiceNoteStore::resetServiceSyncing() {}

bool FakeServiceNoteStore::pushNote(const VDNoteEntry& entry, const fnd::Dictionary& options,
                                    VDNoteDescriptor* descriptor, fnd::Error* error) {
    // A push stopped here leaves no trace in pushOptions_, while one refused further down for a
    // conflict has its options recorded already.
    if (auto failure = takeFailure(Call::Push)) {
        fnd::setError(error, *failure);
        return false;
    }
    // Locked only now because takeFailure locks the same mutex; taking it earlier would deadlock.
    std::lock_guard lock(mutex_);
    pushOptions_.push_back(options);
    auto storeIdValue = entry.find(VDNoteEntryKeyStoreId);
    std::string storeId = storeIdValue == entry.end() ? std::string() : storeIdValue->second.stringValue();
    auto option = [&](const char* key) {
        auto it = options.find(key);
        return it != options.end() && it->second.boolValue();
    };
    // A create drops the identifier the entry came with and hands out "fake-1", "fake-2" and so
    // on, so a test can see the store take over the service's identifier.
    if (option(VDNoteStorePushOptionCreateNote)) {
        storeId = "fake-" + std::to_string(nextId_++);
    }
    auto reference = options.find(VDNoteStorePushOptionReferenceStoreHash);
    auto existing = service_.find(storeId);
    // A conflict needs both a reference hash in the options and a note on the service. With the
    // note at hash 4, a reference of 3 is refused and 4 is accepted; a push to an identifier the
    // service does not hold is stored without comparison.
    if (reference != options.end() && existing != service_.end() &&
        static_cast<std::uint64_t>(reference->second.integerValue()) != existing->second.second) {
        fnd::setError(error, fnd::Error(VDErrorDomain, VDErrorCodeConflict));
        return false;
    }
    // Drawn for deletions as well: the descriptor of a deleting push carries this new hash,
    // although no entry is left to hold it.
    std::uint64_t hash = nextHash_++;
    if (option(VDNoteStorePushOptionDeleteNote)) {
        service_.erase(storeId);
    } else {
        VDNoteEntry stored = entry;
        // The stored copy gets the final identifier and hash, so a later pull returns the values
        // the descriptor reports and not those the caller sent.
        stored[VDNoteEntryKeyStoreId] = fnd::Value(storeId);
        stored[VDNoteEntryKeyStoreHash] = fnd::Value(static_cast<std::int64_t>(hash));
        service_[storeId] = {stored, hash};
    }
    if (descriptor) {
        *descriptor = VDNoteDescriptor::descriptorWithStoreId(storeId, hash);
    }
    return true;
}

std::optional<VDNoteEntry> FakeServiceNoteStore::pullNoteForStoreId(const std::string& storeId, const fnd::Dictionary&,
                                                                    fnd::Error* error) {
    if (auto failure = takeFailure(Call::Pull)) {
        fnd::setError(error, *failure);
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    auto it = service_.find(storeId);
    if (it == service_.end()) {
        // An unknown note is a successful answer, marked deleted and with hash 0. An empty
        // optional is kept for scripted failures, so callers can tell "gone" from "could not ask".
        return VDNoteEntry{{VDNoteEntryKeyStoreId, fnd::Value(storeId)},
                           {VDNoteEntryKeyStoreHash, fnd::Value(std::int64_t{0})},
                           {VDNoteEntryKeyDeleted, fnd::Value(true)}};
    }
    return it->second.first;
}

std::optional<VDNoteDescriptorMap>
FakeServiceNoteStore::pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options, fnd::Error* error) {
    if (auto failure = takeFailure(Call::Descriptors)) {
        fnd::setError(error, *failure);
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    // While this is unset the listing covers the whole service. Once set, it lets through just the
    // identifiers it contains, and those the service lacks are left out of the result without an
    // error.
    std::optional<VDTagSet> wanted;
    if (options) {
        auto ids = options->find(VDNoteStoreDescriptorOptionStoreIds);
        if (ids != options->end()) {
            wanted = vd_tagsFromValue(ids->second);
        }
    }
    VDNoteDescriptorMap descriptors;
    for (const auto& [storeId, stored] : service_) {
        if (wanted && !wanted->count(storeId)) {
            continue;
        }
        const fnd::Value& date = stored.first.count(VDNoteEntryKeyCreationDate)
                                     ? stored.first.at(VDNoteEntryKeyCreationDate)
                                     : fnd::nullValue();
        // A missing creation date, or a value that is not a date, gives a descriptor without one.
        descriptors[storeId] = VDNoteDescriptor::descriptorWithStoreId(
            storeId, stored.second, date.getDate() ? std::optional<fnd::Date>(*date.getDate()) : std::nullopt);
    }
    return descriptors;
}

fnd::Dictionary FakeServiceNoteStore::serviceStatistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
}

std::optional<fnd::Dictionary> FakeServiceNoteStore::cachePlistRepresentation() const {
    std::lock_guard lock(mutex_);
    return cacheRepresentation_;
}

void FakeServiceNoteStore::loadFromCachePlistRepresentation(const fnd::Value& representation) {
    std::lock_guard lock(mutex_);
    // Kept apart from cacheRepresentation_, so a test can check what the store handed back on
    // loading without changing what it will save next.
    loadedCacheRepresentation_ = representation;
}

void FakeServiceNoteStore::failNext(Call call, fnd::Error error) {
    std::lock_guard lock(mutex_);
    failures_[call].push_back(std::move(error));
}

std::uint64_t FakeServiceNoteStore::putServiceNote(const std::string& storeId, VDNoteEntry entry) {
    std::lock_guard lock(mutex_);
    // A replaced note gets a new hash too. If a store read the note at 1 and this call moves it to
    // 2, a push that refers to 1 meets a conflict.
    std::uint64_t hash = nextHash_++;
    entry[VDNoteEntryKeyStoreId] = fnd::Value(storeId);
    entry[VDNoteEntryKeyStoreHash] = fnd::Value(static_cast<std::int64_t>(hash));
    service_[storeId] = {std::move(entry), hash};
    return hash;
}

void FakeServiceNoteStore::removeServiceNote(const std::string& storeId) {
    std::lock_guard lock(mutex_);
    service_.erase(storeId);
}

std::optional<VDNoteEntry> FakeServiceNoteStore::serviceNote(const std::string& storeId) const {
    std::lock_guard lock(mutex_);
    auto it = service_.find(storeId);
    return it == service_.end() ? std::nullopt : std::optional<VDNoteEntry>(it->second.first);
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

int FakeServiceNoteStore::callCount(Call call) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    // Looks the kind up without inserting it, as the method is const; a kind not called yet counts
    // 0.
    return it == calls_.end() ? 0 : it->second;
}

std::vector<fnd::Dictionary> FakeServiceNoteStore::pushOptions() const {
    std::lock_guard lock(mutex_);
    return pushOptions_;
}
