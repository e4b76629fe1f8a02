/*
 * Keeps two maps of transactions by row id, pending and queued, behind one mutex. A transaction
 * enters through add, is picked by nextToQueue and then marked queued while staying pending, so
 * the maps overlap until remove drops it from both. Picking and marking take the mutex separately,
 * so a caller needing both as one step must hold its own lock around them, as feedQueueIfHungry
 * does.
 */
#include "VDNoteStoreOutbox.h"

#include <algorithm>
#include <optional>

namespace {

void sortByTime(std::vector<VDStoreTransactionPtr>& transactions) {
    // Stability matters: callers fill the vector in map order, so equal timestamps stay in
    // ascending row id.
    std::stable_sort(transactions.begin(), transactions.end(),
                     [](const auto& a, const auto& b) { return a->timestamp() < b->timestamp(); });
}

} // namespace

VDNoteStoreOutbox::TransactionMap VDNoteStoreOutbox::pending() const {
    VDMutexLock lock(mutex_);
    return pending_;
}

VDNoteStoreOutbox::TransactionMap VDNoteStoreOutbox::queued() const {
    VDMutexLock lock(mutex_);
    return queued_;
}

std::size_t VDNoteStoreOutbox::queuedCount() const {
    VDMutexLock lock(mutex_);
    return queued_.size();
}

bool VDNoteStoreOutbox::isPending(const VDStoreTransactionPtr& transaction) const {
    VDMutexLock lock(mutex_);
    auto it = pending_.find(transaction->rowId());
    // The pointer comparison matters after replacePending: an older object with the same row id no
    // longer counts as pending.
    return it != pending_.end() && it->second == transaction;
}

bool VDNoteStoreOutbox::isQueued(const VDStoreTransactionPtr& transaction) const {
    VDMutexLock lock(mutex_);
    return std::any_of(queued_.begin(), queued_.end(), [&](const auto& item) { return item.second == transaction; });
}

std::vector<VDStoreTransactionPtr> VDNoteStoreOutbox::pendingForNote(const std::string& storeId,
                                                                     const std::set<std::int64_t>& excluded) const {
    std::vector<VDStoreTransactionPtr> found;
    {
        VDMutexLock lock(mutex_);
        for (const auto& [rowId, transaction] : pending_) {
            if (transaction->noteId() == storeId && !excluded.count(rowId)) {
                found.push_back(transaction);
            }
        }
    }
    sortByTime(found);
    return found;
}

std::vector<VDStoreTransactionPtr> VDNoteStoreOutbox::nextToQueue(std::size_t count) const {
    std::vector<VDStoreTransactionPtr> all;
    std::set<std::optional<std::string>> busy;
    {
        VDMutexLock lock(mutex_);
        for (const auto& [rowId, transaction] : pending_) {
            all.push_back(transaction);
        }
        // Notes with a queued transaction start out busy, so a second push of the same note is not
        // handed out alongside the first.
        for (const auto& [rowId, transaction] : queued_) {
            busy.insert(transaction->noteId());
        }
    }
    // Oldest first; among equal times the one recorded first.
    sortByTime(all);
    std::vector<VDStoreTransactionPtr> taken;
    for (const auto& transaction : all) {
        if (taken.size() >= count) {
            break;
        }
        // Insertion succeeds once per note, and the sort makes that its oldest transaction. With
        // nothing queued, rows 1 (note A, time 5), 2 (A, time 3) and 3 (B, time 4) sort to 2, 3,
        // 1; rows 2 and 3 are taken and 1 waits. Transactions without a note id share one empty
        // key, so they also go one at a time.
        if (busy.insert(transaction->noteId()).second) {
            taken.push_back(transaction);
        }
    }
    return taken;
}

void VDNoteStoreOutbox::add(const VDStoreTransactionPtr& transaction) {
    VDMutexLock lock(mutex_);
    pending_[transaction->rowId()] = transaction;
}

void VDNoteStoreOutbox::replacePending(TransactionMap pending) {
    VDMutexLock lock(mutex_);
    pending_ = std::move(pending);
}

void VDNoteStoreOutbox::remove(std::int64_t rowId) {
    VDMutexLock lock(mutex_);
    pending_.erase(rowId);
    queued_.erase(rowId);
}

bool VDNoteStoreOutbox::markQueued(const VDStoreTransactionPtr& transaction) {
    VDMutexLock lock(mutex_);
    return queued_.emplace(transaction->rowId(), transaction).second;
}

void VDNoteStoreOutbox::unqueue(std::int64_t rowId) {
    VDMutexLock lock(mutex_);
    // The pending entry stays, so nextToQueue can offer the transaction again.
    queued_.erase(rowId);
}

void VDNoteStoreOutbox::unqueueAll() {
    VDMutexLock lock(mutex_);
    queued_.clear();
}

void VDNoteStoreOutbox::renameNote(const std::string& oldStoreId, const std::string& newStoreId) {
    VDMutexLock lock(mutex_);
    for (const auto& [rowId, transaction] : pending_) {
        if (transaction->noteId() == oldStoreId) {
            // This changes the transaction object itself, so a queued entry pointing to the same
            // object gets the new identifier too. Row ids, the map keys, are unaffected.
            transaction->setNoteId(newStoreId);
        }
    }
}
