// VDNoteStoreOutbox: a store's outbox, the transactions recorded in its database and not pushed yet (pending), by
// row id, and those among them that a push operation has taken (queued). It answers the questions the push engine
// asks of them: which transactions a note has waiting, which one of each note goes next, whether one is still
// pending or queued. Owned by its store, one per store.
//
// Threads: any thread. Its own mutex (checked by Clang's thread-safety analysis) guards both maps and is held only
// inside its methods, which call nothing outside the outbox, so it may be taken while holding the store's lock (never
// the other way round). A change that must keep notes and transactions in step (a note change, a commit, coalescing)
// holds the store's lock around its calls to the outbox.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VDStoreTransaction.h"
#include "VDThreadAnnotations.h"

class VDNoteStoreOutbox {
public:
    using TransactionMap = std::map<std::int64_t, VDStoreTransactionPtr>;

    VDNoteStoreOutbox() = default;
    VDNoteStoreOutbox(const VDNoteStoreOutbox&) = delete;
    VDNoteStoreOutbox& operator=(const VDNoteStoreOutbox&) = delete;

    // Copies of the pending and the queued transactions.
    TransactionMap pending() const;
    TransactionMap queued() const;
    std::size_t queuedCount() const;

    // Whether this very transaction is pending under its row id.
    bool isPending(const VDStoreTransactionPtr& transaction) const;
    // Whether this very transaction is queued.
    bool isQueued(const VDStoreTransactionPtr& transaction) const;
    // The pending transactions of a note by ascending time (equal times in row order), leaving out `excluded`.
    std::vector<VDStoreTransactionPtr> pendingForNote(const std::string& storeId,
                                                      const std::set<std::int64_t>& excluded = {}) const;
    // The oldest pending transaction of each note that has none queued, oldest first, at most `count`.
    std::vector<VDStoreTransactionPtr> nextToQueue(std::size_t count) const;

    // REQUIRES: the transaction has its row id.
    void add(const VDStoreTransactionPtr& transaction);
    // Replaces every pending transaction (a reload, or a rolled-back change putting the outbox back). The queued
    // ones are left as they are.
    void replacePending(TransactionMap pending);
    // Leaves both the pending and the queued transactions.
    void remove(std::int64_t rowId);
    // Records a pending transaction as queued; false (nothing changes) when its row id is queued already.
    bool markQueued(const VDStoreTransactionPtr& transaction);
    void unqueue(std::int64_t rowId);
    void unqueueAll();
    // Gives the pending transactions of one note another note identifier.
    void renameNote(const std::string& oldStoreId, const std::string& newStoreId);

private:
    mutable VDMutex mutex_;
    TransactionMap pending_ VD_GUARDED_BY(mutex_);
    TransactionMap queued_ VD_GUARDED_BY(mutex_);
};
