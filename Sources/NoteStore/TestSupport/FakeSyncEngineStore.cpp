/*
 * Keeps in memory what a sync engine reads from and records to its store, so that tests can
 * inspect it without a database. The test sets references and unconfirmed creations; the engine
 * reads them through the store interface, and its pulls and pushes come back through the two
 * record methods. All of this state and the outbox accesses here go through one recursive lock,
 * and the getters hand out copies.
 */
#include "FakeSyncEngineStore.h"

void FakeSyncEngineStore::setReference(const std::string& storeId, VDNoteEntry entry) {
    std::lock_guard lock(lock_);
    references_[storeId] = std::move(entry);
}

void FakeSyncEngineStore::setUnconfirmedCreation(const std::string& temporaryId, const std::string& target) {
    std::lock_guard lock(lock_);
    unconfirmedCreations_[temporaryId] = target;
}

// The error is kept, not used up: each later read fails with it, and another call only replaces
// it.
void FakeSyncEngineStore::failUnconfirmedCreationReads(const fnd::Error& error) {
    std::lock_guard lock(lock_);
    unconfirmedCreationFailure_ = error;
}

void FakeSyncEngineStore::setStatisticsFollowPushes(bool follow) {
    std::lock_guard lock(lock_);
    statisticsFollowPushes_ = follow;
}

std::vector<VDNotePush> FakeSyncEngineStore::recordedPushes() const {
    std::lock_guard lock(lock_);
    return recordedPushes_;
}

int FakeSyncEngineStore::statisticsSaves() const {
    std::lock_guard lock(lock_);
    return statisticsSaves_;
}

void FakeSyncEngineStore::withOutbox(const std::function<void(VDNoteStoreOutbox& outbox)>& work) {
    std::lock_guard lock(lock_);
    // The work runs with the lock held, which makes its outbox changes one step to other threads.
    // As the lock is recursive, the work may call this store's methods on the same thread.
    work(outbox);
}

std::optional<VDNoteEntry> FakeSyncEngineStore::referenceEntryOfNote(const std::string& storeId, fnd::Error*) {
    std::lock_guard lock(lock_);
    auto it = references_.find(storeId);
    return it == references_.end() ? std::nullopt : std::optional<VDNoteEntry>(it->second);
}

std::map<std::string, std::uint64_t>
FakeSyncEngineStore::referenceHashesOfUnchangedNotes(const std::optional<std::set<std::string>>& storeIds) {
    std::lock_guard lock(lock_);
    std::map<std::string, std::uint64_t> hashes;
    for (const auto& [storeId, entry] : references_) {
        // No set asks for every note, whereas an empty set matches none. With references A and B,
        // a set of B and C yields B alone.
        if (!storeIds || storeIds->count(storeId)) {
            hashes[storeId] = vd_storeHash(entry);
        }
    }
    return hashes;
}

std::optional<std::string> FakeSyncEngineStore::unconfirmedCreationTarget(const std::string& temporaryId,
                                                                          fnd::Error* error) {
    std::lock_guard lock(lock_);
    // Checked before the lookup, so a scripted failure hides even a known target. Callers tell the
    // two empty results apart by `error`, which is set only here and not for an unknown
    // identifier.
    if (unconfirmedCreationFailure_) {
        fnd::setError(error, *unconfirmedCreationFailure_);
        return std::nullopt;
    }
    auto it = unconfirmedCreations_.find(temporaryId);
    return it == unconfirmedCreations_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// The pulled version replaces the reference whatever `existing` and `changed` say, and
// `outModified` is left as the caller set it.
bool FakeSyncEngineStore::recordServiceVersionOfNote(const std::string& storeId, const std::optional<VDNoteEntry>&,
                                                     const VDNoteEntry& pulled, bool deleted, bool,
                                                     std::optional<VDNoteEntry>*, fnd::Error*) {
    std::lock_guard lock(lock_);
    if (deleted) {
        references_.erase(storeId);
    } else {
        references_[storeId] = pulled;
    }
    return true;
}

bool FakeSyncEngineStore::recordPush(const VDNotePush& push, fnd::Error*) {
    std::lock_guard lock(lock_);
    // Transactions leave by row id, in the same locked step that keeps the push, so no other
    // thread using the lock sees one without the other.
    for (const auto& transaction : push.pushed) {
        outbox.remove(transaction->rowId());
    }
    recordedPushes_.push_back(push);
    return true;
}

void FakeSyncEngineStore::saveStatsIfNeeded() {
    std::lock_guard lock(lock_);
    ++statisticsSaves_;
}

bool FakeSyncEngineStore::statisticsFollowPushes() const {
    std::lock_guard lock(lock_);
    return statisticsFollowPushes_;
}
