/*
 * Plays a note service in memory, shared by the stores that connect to it. Pushes, pulls and
 * listings first pass enter(), which counts them, holds them back and hands out scripted failures;
 * only then do they touch the notes. Each accepted write takes the next hash, by which later
 * conditional writes detect a change. Stores are told of a change after the mutex is released, so
 * they may call back into the model.
 */
#include "ServiceModel.h"

#include <fstream>
#include <iterator>

// Failures queue up per kind of call and are used in order, one a call: with two queued for Push,
// the next two pushes fail and the third goes on.
void ServiceModel::failNext(Call call, fnd::Error error) {
    std::lock_guard lock(mutex_);
    failures_[call].push_back(std::move(error));
}

void ServiceModel::clearFailures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

void ServiceModel::setStorageFull(bool full) {
    std::lock_guard lock(mutex_);
    storageFull_ = full;
}

void ServiceModel::setRevoked(bool revoked) {
    std::lock_guard lock(mutex_);
    revoked_ = revoked;
}

// Calls of this kind now block inside enter() until release(). A test can watch waitingCount() to
// know that one has arrived.
void ServiceModel::hold(Call call) {
    std::lock_guard lock(mutex_);
    held_.insert(call);
}

void ServiceModel::release(Call call) {
    {
        std::lock_guard lock(mutex_);
        held_.erase(call);
    }
    // Wakes every waiter, as calls of all kinds share this condition; those whose kind is still
    // held go back to waiting.
    released_.notify_all();
}

int ServiceModel::callCount(Call call) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    return it == calls_.end() ? 0 : it->second;
}

int ServiceModel::waitingCount(Call call) const {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(call);
    return it == waiting_.end() ? 0 : it->second;
}

std::vector<VDNotePushPlan> ServiceModel::pushPlans() const {
    std::lock_guard lock(mutex_);
    return pushPlans_;
}

// The gate that service calls pass before doing their work; an empty result lets the call through.
// It takes the mutex itself, so callers enter before they lock.
std::optional<fnd::Error> ServiceModel::enter(Call call) {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so callCount() includes calls that are still held.
    ++calls_[call];
    ++waiting_[call];
    // Waiting gives up the mutex, so other calls and the test's setup can go on meanwhile.
    released_.wait(lock, [&] { return !held_.count(call); });
    --waiting_[call];
    // Looked at after the wait, so a revocation made while the call was held still reaches it. It
    // returns before the queue is touched, which leaves scripted failures for later calls.
    if (revoked_) {
        return fnd::Error(VDErrorDomain, VDErrorCodeServiceUnavailable, {{VDErrorAccountRevokedKey, fnd::Value(true)}});
    }
    auto& queue = failures_[call];
    if (queue.empty()) {
        return std::nullopt;
    }
    fnd::Error error = queue.front();
    queue.pop_front();
    return error;
}

void ServiceModel::connect(const std::shared_ptr<VDNoteStore>& store) {
    std::lock_guard lock(mutex_);
    stores_.push_back(store);
}

// Strong references are gathered under the mutex and used after it, which keeps each store alive
// during its notice. Stores that are gone are skipped, as is `except`, the one that made the
// change.
void ServiceModel::report(const VDNoteStore* except, const std::string& storeId) {
    std::vector<std::shared_ptr<VDNoteStore>> stores;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : stores_) {
            if (auto store = weak.lock(); store && store.get() != except) {
                stores.push_back(store);
            }
        }
    }
    for (const auto& store : stores) {
        store->didChangeNotesWithStoreIds(std::vector<std::string>{storeId});
    }
}

std::uint64_t ServiceModel::putNote(const std::string& storeId, VDNoteEntry entry) {
    // Without a read hash the write is unconditional and creates the note when it is missing.
    std::uint64_t hash = 0;
    (void)writeNote(storeId, std::move(entry), std::nullopt, &hash);
    return hash;
}

bool ServiceModel::putNoteIfUnchanged(const std::string& storeId, VDNoteEntry entry, std::uint64_t readHash) {
    return writeNote(storeId, std::move(entry), readHash, nullptr);
}

// The comparison and the write share one lock, so no other write can come between them. `written`
// is filled only on success.
bool ServiceModel::writeNote(const std::string& storeId, VDNoteEntry entry, std::optional<std::uint64_t> readHash,
                             std::uint64_t* written) {
    std::uint64_t hash = 0;
    {
        std::lock_guard lock(mutex_);
        if (readHash) {
            auto current = notes_.find(storeId);
            // A note that is gone counts as changed: a writer that read hash 4 is refused both
            // when the note now has hash 6 and when it was removed.
            if (current == notes_.end() || current->second.hash != *readHash) {
                return false;
            }
        }
        hash = nextHash_++;
        entry[VDNoteEntryKeyStoreId] = fnd::Value(storeId);
        entry[VDNoteEntryKeyStoreHash] = fnd::Value(static_cast<std::int64_t>(hash));
        entry[VDNoteEntryKeyModified] = fnd::Value(false);
        auto existing = notes_.find(storeId);
        // The bytes kept beside the entry carry over, since this write brings only an entry. They
        // are copied before the note is replaced.
        std::optional<fnd::Data> image = existing == notes_.end() ? std::nullopt : existing->second.image;
        std::optional<fnd::Data> thumbnail = existing == notes_.end() ? std::nullopt : existing->second.thumbnail;
        // Described before the entry is moved from on the next line.
        history_.push_back("put " + storeId + " " + fnd::Value(entry).description());
        notes_[storeId] = {std::move(entry), hash, image, thumbnail};
    }
    report(nullptr, storeId);
    if (written) {
        *written = hash;
    }
    return true;
}

// Removing an unknown identifier is not an error; it is still put in the history and reported.
void ServiceModel::removeNote(const std::string& storeId) {
    {
        std::lock_guard lock(mutex_);
        history_.push_back("remove " + storeId);
        notes_.erase(storeId);
    }
    report(nullptr, storeId);
}

std::vector<std::string> ServiceModel::history() const {
    std::lock_guard lock(mutex_);
    return history_;
}

std::map<std::string, ServiceModel::Note> ServiceModel::notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
}

// The transient files are read first, without the mutex. Quota, conflict check and write then
// happen under one lock, so two stores pushing against the same hash cannot both succeed: the
// first changes it and the second gets a conflict.
bool ServiceModel::push(const VDNoteStore* from, const VDNoteEntry& entry, const VDNotePushPlan& plan,
                        VDNoteDescriptor* descriptor, fnd::Error* error) {
    if (auto failure = enter(Call::Push)) {
        fnd::setError(error, *failure);
        return false;
    }
    // The bytes of the transient file an included resource names; false when it cannot be read.
    auto readResource = [&](bool included, const char* nameKey, bool thumbnail, std::optional<fnd::Data>& out) {
        auto name = entry.find(nameKey);
        // Nothing to read is a success that leaves `out` empty; the write below then keeps the
        // bytes the service already has.
        if (!included || !from || name == entry.end() || !name->second.isString()) {
            return true;
        }
        const std::string transient = name->second.stringValue();
        std::ifstream file(thumbnail ? from->thumbnailURLForTransientName(transient)
                                     : from->imageURLForTransientName(transient),
                           std::ios::binary);
        if (!file) {
            fnd::setError(error, fnd::Error(VDErrorDomain, VDErrorCodeDataMissing));
            return false;
        }
        out = fnd::Data(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return true;
    };
    std::optional<fnd::Data> image;
    std::optional<fnd::Data> thumbnail;
    // A missing file ends the push here, before its plan is recorded or a hash is used.
    if (!readResource(plan.includeImage, VDNoteEntryKeyTransientImageName, false, image) ||
        !readResource(plan.includeThumbnail, VDNoteEntryKeyTransientThumbnailName, true, thumbnail)) {
        return false;
    }
    std::string storeId;
    std::uint64_t hash = 0;
    {
        std::lock_guard lock(mutex_);
        // Removals pass even when storage is full.
        if (storageFull_ && !plan.remove) {
            fnd::setError(error, fnd::Error(VDErrorDomain, VDErrorCodeOverQuota));
            return false;
        }
        // Recorded before the conflict check, so pushPlans() includes pushes refused for a stale
        // hash, but not those stopped by enter(), a missing file or the quota.
        pushPlans_.push_back(plan);
        auto id = entry.find(VDNoteEntryKeyStoreId);
        storeId = id == entry.end() ? std::string() : id->second.stringValue();
        // A creation gets an identifier from the service, replacing the one in the entry; the
        // pusher learns it from the descriptor.
        if (plan.create) {
            storeId = "svc-" + std::to_string(nextId_++);
        }
        auto existing = notes_.find(storeId);
        // With hash 7 on the service, a plan that refers to 5 is refused with 523, and so is one
        // whose note is gone. A plan without a reference hash overwrites whatever is there.
        if (plan.referenceHash && (existing == notes_.end() || *plan.referenceHash != existing->second.hash)) {
            fnd::setError(error, fnd::Error(VDErrorDomain, VDErrorCodeConflict));
            return false;
        }
        // A removal takes a hash too, which its descriptor carries although no note holds it.
        hash = nextHash_++;
        history_.push_back("push from " + (from ? from->storeURL().filename().string() : std::string("?")) + " to " +
                           storeId + " " + plan.description() + " " + fnd::Value(entry).description());
        if (plan.remove) {
            notes_.erase(storeId);
        } else {
            VDNoteEntry stored = entry;
            // Transient names point to files of the pushing store and mean nothing to others, so
            // only the bytes read from them are kept.
            stored.erase(VDNoteEntryKeyTransientImageName);
            stored.erase(VDNoteEntryKeyTransientThumbnailName);
            stored[VDNoteEntryKeyStoreId] = fnd::Value(storeId);
            stored[VDNoteEntryKeyStoreHash] = fnd::Value(static_cast<std::int64_t>(hash));
            stored[VDNoteEntryKeyModified] = fnd::Value(false);
            // `existing` is still the version before this push; its bytes must be taken before the
            // note is assigned below.
            if (!image && existing != notes_.end()) {
                image = existing->second.image;
            }
            if (!thumbnail && existing != notes_.end()) {
                thumbnail = existing->second.thumbnail;
            }
            notes_[storeId] = {stored, hash, image, thumbnail};
        }
    }
    if (descriptor) {
        *descriptor = VDNoteDescriptor::descriptorWithStoreId(storeId, hash);
    }
    // The pusher is left out, as it has the result from its descriptor.
    report(from, storeId);
    return true;
}

std::optional<VDNoteEntry> ServiceModel::pull(const std::string& storeId, const fnd::Dictionary& options,
                                              fnd::Error* error) {
    if (auto failure = enter(Call::Pull)) {
        fnd::setError(error, *failure);
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    auto it = notes_.find(storeId);
    // An unknown note is answered as a deleted one with hash 0. An empty result is kept for
    // failures, so a puller can tell a removal from a call that went wrong.
    if (it == notes_.end()) {
        return VDNoteEntry{{VDNoteEntryKeyStoreId, fnd::Value(storeId)},
                           {VDNoteEntryKeyStoreHash, fnd::Value(std::int64_t{0})},
                           {VDNoteEntryKeyDeleted, fnd::Value(true)}};
    }
    VDNoteEntry pulled = it->second.entry;
    // An option that is absent counts as not asked for. Bytes are added to a copy, so the stored
    // entry stays free of them.
    auto asked = [&](const char* key) {
        auto option = options.find(key);
        return option != options.end() && option->second.boolValue();
    };
    if (asked(VDNoteStorePullOptionIncludeImage) && it->second.image) {
        pulled[VDNoteEntryKeyImageData] = fnd::Value(*it->second.image);
    }
    if (asked(VDNoteStorePullOptionIncludeThumbnail) && it->second.thumbnail) {
        pulled[VDNoteEntryKeyThumbnailData] = fnd::Value(*it->second.thumbnail);
    }
    return pulled;
}

std::optional<VDNoteDescriptorMap> ServiceModel::descriptors(const std::optional<fnd::Dictionary>& options,
                                                             fnd::Error* error) {
    if (auto failure = enter(Call::Descriptors)) {
        fnd::setError(error, *failure);
        return std::nullopt;
    }
    // Stays empty without options or without the identifiers key, and then every note is listed.
    // Identifiers the service doesn't hold are simply absent from the result.
    std::optional<VDTagSet> wanted;
    if (options) {
        auto ids = options->find(VDNoteStoreDescriptorOptionStoreIds);
        if (ids != options->end()) {
            wanted = vd_tagsFromValue(ids->second);
        }
    }
    std::lock_guard lock(mutex_);
    VDNoteDescriptorMap out;
    for (const auto& [storeId, note] : notes_) {
        if (wanted && !wanted->count(storeId)) {
            continue;
        }
        auto date = note.entry.find(VDNoteEntryKeyCreationDate);
        std::optional<fnd::Date> creation;
        // The descriptor gets a creation date only when the entry holds a value that is a date.
        if (date != note.entry.end() && date->second.getDate()) {
            creation = *date->second.getDate();
        }
        out[storeId] = VDNoteDescriptor::descriptorWithStoreId(storeId, note.hash, creation);
    }
    return out;
}
