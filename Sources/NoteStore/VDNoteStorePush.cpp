// The outbox: feeding the transaction queue, pushing a note's pending changes to the service and committing the
// result, and discarding local changes that the service refuses for good.
//
// The database queue is always taken before the store's lock. The pushed transactions and their transient files
// leave memory and disk only once the database transaction that records a push has committed. A created note's new
// identifier reaches memory and the disk caches together with its rows (the store identifier replacement) and is
// taken back from them when that database transaction rolls back. So a rolled-back commit leaves everything as it
// was, and the push is simply tried again.

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "VDNoteStore.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxQueuedTransactions = 10;
constexpr int kMaxTries = 5;

bool isAppError(const fnd::Error& error, std::int64_t code) {
    return error.domain == VDErrorDomain && error.code == code;
}

std::optional<fnd::Error> presentError(const fnd::Error& error) {
    if (error.code == 0 && error.domain.empty()) {
        return std::nullopt;
    }
    return error;
}

bool deleteTransactionRows(const std::vector<VDStoreTransactionPtr>& transactions, fnd::SQLiteConnection& db) {
    if (transactions.empty()) {
        return true;
    }
    fnd::SQLiteArguments arguments;
    for (const auto& transaction : transactions) {
        arguments.emplace_back(transaction->rowId());
    }
    return db.executeUpdate("DELETE FROM transactions WHERE rowId IN (" +
                                vd_stringWithQuestionMarkSequence(arguments.size()) + ")",
                            arguments);
}

std::uint64_t storeHashOfEntry(const VDNoteEntry& entry) {
    auto it = entry.find(VDNoteEntryKeyStoreHash);
    return it == entry.end() ? 0 : static_cast<std::uint64_t>(it->second.integerValue());
}

bool entryFlag(const VDNoteEntry& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->second.boolValue();
}

} // namespace

// ---- Feeding ---------------------------------------------------------------------------------------------------

void VDNoteStore::feedQueueIfHungry() {
    std::lock_guard lock(storeLock());
    EXLogVerbose("Feeding queue");
    if (syncStatus_.get() != 3) {
        EXLogWarning("Queue feeding aborted, service not started.");
        return;
    }
    const std::size_t queued = queuedTransactions_.size();
    if (queued >= kMaxQueuedTransactions) {
        return;
    }
    auto next = nextTransactions(kMaxQueuedTransactions - queued);
    if (next.empty()) {
        EXLogVerbose("No more transactions to queue");
        return;
    }
    EXLogVerbose("Feeding queue with %d addtional transactions", static_cast<int>(next.size()));
    for (const auto& transaction : next) {
        queueTransaction(transaction);
    }
}

std::vector<VDStoreTransactionPtr> VDNoteStore::nextTransactions(std::size_t count) {
    std::lock_guard lock(storeLock());
    std::vector<VDStoreTransactionPtr> all;
    for (const auto& [rowId, transaction] : fetchedTransactions_) {
        all.push_back(transaction);
    }
    // Oldest first; among equal times the one recorded first.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a->timestamp() < b->timestamp(); });
    std::set<std::optional<std::string>> busy;
    for (const auto& [rowId, transaction] : queuedTransactions_) {
        busy.insert(transaction->noteId());
    }
    std::vector<VDStoreTransactionPtr> taken;
    for (const auto& transaction : all) {
        if (taken.size() >= count) {
            break;
        }
        if (busy.insert(transaction->noteId()).second) {
            taken.push_back(transaction);
        }
    }
    return taken;
}

void VDNoteStore::queueTransaction(const VDStoreTransactionPtr& transaction) {
    std::lock_guard lock(storeLock());
    if (queuedTransactions_.count(transaction->rowId())) {
        throw fnd::Exception(fnd::kInvalidArgumentException,
                             "[self.queuedTransactions objectForKey:transaction.rowIdNumber]");
    }
    auto operation = fnd::BlockOperation::create();
    std::weak_ptr<VDNoteStore> weakSelf = weak_from_this();
    std::weak_ptr<fnd::BlockOperation> weakOperation = operation;
    operation->addExecutionBlock([weakSelf, weakOperation, transaction] {
        auto self = weakSelf.lock();
        auto operation = weakOperation.lock();
        if (self && operation) {
            self->runTransactionOperation(transaction, *operation);
        }
    });
    queuedTransactions_[transaction->rowId()] = transaction;
    transactionQueue()->addOperation(operation);
}

void VDNoteStore::runTransactionOperation(const VDStoreTransactionPtr& transaction, const fnd::Operation& operation) {
    for (int attempt = 1;; ++attempt) {
        if (operation.isCancelled()) {
            EXLogVerbose("Transaction operation cancelled");
            return;
        }
        if (attempt > kMaxTries) {
            EXLogVerbose("Max try count reached, terminating store connection for now.");
            syncingDidFailWithError(fnd::Error(VDErrorDomain, VDErrorCodeTooManyTries));
            return;
        }
        if (attempt >= 2) {
            EXLogWarning("Retrying transaction #%d", attempt);
        }
        bool again = false;
        (void)executeTransaction(transaction, &again);
        if (!again) {
            break;
        }
    }
    if (type() == VDNoteStoreTypeLocal) {
        saveStatsIfNeeded();
    }
}

std::vector<VDStoreTransactionPtr> VDNoteStore::pendingTransactionsForStoreId(const std::string& storeId,
                                                                              const std::set<std::int64_t>& excluded) {
    std::vector<VDStoreTransactionPtr> pending;
    {
        std::lock_guard lock(storeLock());
        for (const auto& [rowId, transaction] : fetchedTransactions_) {
            if (transaction->noteId() == storeId && !excluded.count(rowId)) {
                pending.push_back(transaction);
            }
        }
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const auto& a, const auto& b) { return a->timestamp() < b->timestamp(); });
    return pending;
}

// ---- Pushing ---------------------------------------------------------------------------------------------------

bool VDNoteStore::executeTransaction(const VDStoreTransactionPtr& transaction, bool* shouldTryAgain) {
    bool again = false;
    struct SetFlag {
        bool* out;
        bool& value;
        ~SetFlag() {
            if (out) {
                *out = value;
            }
        }
    } setFlag{shouldTryAgain, again};

    EXLogVerbose("Executing transaction (%d) [TRANS]", static_cast<int>(transaction->rowId()));
    {
        // A transaction pushed with an earlier operation (coalesced, or queued twice across a restart) is done.
        std::lock_guard lock(storeLock());
        auto it = fetchedTransactions_.find(transaction->rowId());
        if (it == fetchedTransactions_.end() || it->second != transaction) {
            EXLogVerbose("Transaction (%d) no longer pending [TRANS]", static_cast<int>(transaction->rowId()));
            queuedTransactions_.erase(transaction->rowId());
            return true;
        }
    }
    const std::string originalId = transaction->noteId().value_or("");
    std::string workingId = originalId;

    std::vector<VDStoreTransactionPtr> pushed;
    if (usesTransactionCoalescing()) {
        EXLogVerbose("Coalescing transactions…");
        pushed = pendingTransactionsForStoreId(workingId);
    } else {
        pushed = {transaction};
    }

    bool create = false, remove = false, includeImage = false, includeThumbnail = false;
    for (const auto& t : pushed) {
        switch (t->type()) {
        case VDStoreTransactionTypeCreate:
            create = includeImage = includeThumbnail = true;
            break;
        case VDStoreTransactionTypeRemove:
            remove = true;
            create = includeImage = false;
            break;
        case VDStoreTransactionTypeSetImage:
            includeImage = true;
            break;
        case VDStoreTransactionTypeSetThumbnail:
            includeThumbnail = true;
            break;
        default:
            break;
        }
    }

    auto fail = [&](const std::optional<fnd::Error>& error) {
        EXLogWarning("Transaction could not complete (transaction=%d). Unqueue all & Pause.",
                     static_cast<int>(transaction->rowId()));
        serviceConnectionFailedWithError(error);
        return false;
    };

    VDNoteEntry base;
    std::uint64_t referenceHash = 0;
    bool doPush = true;
    bool deletedOnService = false;
    if (!create && !remove) {
        std::optional<VDNoteEntry> current;
        fnd::Error error;
        if (!refreshNoteWithStoreId(workingId, &current, nullptr, &error)) {
            if (isAppError(error, VDErrorCodeStaleReference)) {
                again = true;
                return false;
            }
            return fail(presentError(error));
        }
        if (current && entryFlag(*current, VDNoteEntryKeyDeleted)) {
            EXLogVerbose("Note deleted on server, abandonning local transactions [TRANS]");
            deletedOnService = true;
            doPush = false;
        } else if (current) {
            base = *current;
            referenceHash = storeHashOfEntry(*current);
        }
    } else if (remove) {
        fnd::Error error;
        auto reference = databaseQueue()->sync(
            [&](fnd::SQLiteConnection& db) { return referenceNoteEntryForStoreId(workingId, db, &error); });
        if (!reference) {
            EXLogWarning("Note does not exist locally, cannot delete");
            doPush = false;
        } else {
            base = *reference;
        }
    }

    VDNoteEntry entry = base;
    std::optional<fnd::Error> pushError;
    if (doPush) {
        entry = noteEntryByModifying(base, pushed);
        auto image = entry.find(VDNoteEntryKeyTransientImageName);
        if (image != entry.end() && image->second.stringValue() == "staleImage") {
            EXLogVerbose("skipping image, stale");
            includeImage = false;
        }
        auto thumbnail = entry.find(VDNoteEntryKeyTransientThumbnailName);
        if (thumbnail != entry.end() && thumbnail->second.stringValue() == "staleThumbnail") {
            EXLogVerbose("skipping thumb, stale");
            includeThumbnail = false;
        }
        fnd::Dictionary options{
            {VDNoteStorePushOptionCreateNote, fnd::Value(create)},
            {VDNoteStorePushOptionDeleteNote, fnd::Value(remove)},
            {VDNoteStorePushOptionIncludeImage, fnd::Value(includeImage)},
            {VDNoteStorePushOptionIncludeThumbnail, fnd::Value(includeThumbnail)},
        };
        if (referenceHash != 0) {
            options[VDNoteStorePushOptionReferenceStoreHash] = fnd::Value(static_cast<std::int64_t>(referenceHash));
        }
        const bool showUpload = includeImage && usesImageCache();
        if (showUpload) {
            updateStatus(VDNoteStatusUploading, noteWithStoreId(originalId));
        }
        EXLogVerbose("[%s] Pushing note to store, entry=%s, options=%s [STORE]", name().c_str(),
                     fnd::Value(entry).description().c_str(), fnd::Value(options).description().c_str());
        VDNoteDescriptor descriptor;
        fnd::Error error;
        pushNetworkAction("push");
        bool ok = false;
        try {
            ok = pushNote(entry, options, &descriptor, &error);
        } catch (...) {
            popNetworkAction("push");
            throw;
        }
        popNetworkAction("push");
        if (showUpload) {
            updateStaticStatusForNote(noteWithStoreId(originalId));
        }
        if (ok && !descriptor.storeId.empty()) {
            workingId = descriptor.storeId;
            referenceHash = descriptor.noteHash;
            entry[VDNoteEntryKeyStoreId] = fnd::Value(workingId);
            entry[VDNoteEntryKeyStoreHash] = fnd::Value(static_cast<std::int64_t>(referenceHash));
            EXLogVerbose("[%s] Pushed note entry %s [STORE]", name().c_str(), fnd::Value(entry).description().c_str());
        } else {
            EXLogVerbose("[%s] Failed to push note entry %s, error=%s [STORE]", name().c_str(),
                         fnd::Value(entry).description().c_str(), error.description().c_str());
            referenceHash = 0;
            EXLogError("[%s] push error: %s", name().c_str(), error.description().c_str());
            if (isAppError(error, VDErrorCodeOverQuota) || isAppError(error, VDErrorCodeNotPermitted)) {
                EXLogWarning("[%s] Permission or quota error, removing all transactions on this store & reverting to "
                             "previous version",
                             name().c_str());
                discardAllTransactions(true);
                const char* notification = error.code == VDErrorCodeOverQuota ? VDNoteStoreQuotaExceededNotification
                                                                              : VDNoteStoreNotPermittedNotification;
                auto self = shared_from_this();
                fnd::DispatchQueue::main()->async([self, notification] {
                    if (auto center = self->notificationCenter()) {
                        center->post(notification, self);
                    }
                });
                return false;
            }
            if (isAppError(error, VDErrorCodeConflict)) {
                again = true;
                return false;
            }
            return fail(presentError(error));
        }
    }

    EXLogVerbose("Updating DB after store connection…");
    fnd::Error commitError;
    const bool committed = commitPush(transaction, pushed, originalId, workingId, create && doPush,
                                      remove || deletedOnService, entry, referenceHash, &commitError);
    if (committed) {
        EXLogVerbose("Transaction completed! (transaction=%d, coalesced count=%d)",
                     static_cast<int>(transaction->rowId()), static_cast<int>(pushed.size()));
    } else {
        EXLogVerbose("Transaction DB update failed with error=%s! (transaction=%d, coalesced count=%d)",
                     commitError.description().c_str(), static_cast<int>(transaction->rowId()),
                     static_cast<int>(pushed.size()));
        // The operation ends; the transaction is pushed again by a later feeding.
        std::lock_guard lock(storeLock());
        queuedTransactions_.erase(transaction->rowId());
    }
    feedQueueIfHungry();
    return committed;
}

bool VDNoteStore::commitPush(const VDStoreTransactionPtr&, const std::vector<VDStoreTransactionPtr>& pushed,
                             const std::string& originalId, const std::string& workingId, bool created, bool deleted,
                             const VDNoteEntry& pushedEntry, std::uint64_t referenceHash, fnd::Error* error) {
    std::set<std::int64_t> pushedIds;
    for (const auto& t : pushed) {
        pushedIds.insert(t->rowId());
    }
    return databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        const bool renaming = created && workingId != originalId;
        // The replacement renames memory before its statements run, so also when one of them fails; it moves the
        // cached resources only when it succeeds.
        bool renamedInMemory = false;
        bool replaced = false;
        // Transient files that the deleted rows of a removed note name. The transactions that wrote them may be
        // gone already (a removal drops the note's older changes), so nothing else would delete them.
        std::set<std::string> orphanedNames;
        fnd::Error failure;
        bool committed = db.inTransaction(
            [&](fnd::SQLiteConnection& conn) {
                if (renaming) {
                    renamedInMemory = true;
                    if (!replaceStoreId(originalId, workingId, conn, &failure)) {
                        EXLogError("Failed to replace store id");
                        return false;
                    }
                    replaced = true;
                }
                const std::int64_t referenceRow = referenceRowIdForNoteWithStoreId(workingId, conn, &failure);
                const std::int64_t modifiedRow = modifiedRowIdForNoteWithStoreId(workingId, conn, &failure);
                if (failure.code != 0) {
                    return false;
                }
                if (deleted) {
                    for (std::int64_t row : {referenceRow, modifiedRow}) {
                        if (row == 0) {
                            continue;
                        }
                        auto rowEntry = noteEntryForRowId(row, conn, &failure);
                        if (!rowEntry) {
                            return false;
                        }
                        for (const char* key :
                             {VDNoteEntryKeyTransientImageName, VDNoteEntryKeyTransientThumbnailName}) {
                            auto it = rowEntry->find(key);
                            if (it != rowEntry->end() && it->second.isString()) {
                                orphanedNames.insert(it->second.stringValue());
                            }
                        }
                    }
                    if (!deleteNoteEntryForRowId(referenceRow, conn, &failure) ||
                        !deleteNoteEntryForRowId(modifiedRow, conn, &failure)) {
                        return false;
                    }
                } else {
                    VDNoteEntry reference = pushedEntry;
                    reference[VDNoteEntryKeyModified] = fnd::Value(false);
                    reference.erase(VDNoteEntryKeyTransientImageName);
                    reference.erase(VDNoteEntryKeyTransientThumbnailName);
                    reference.erase(VDNoteEntryKeyDeleted);
                    reference[VDNoteEntryKeyStoreId] = fnd::Value(workingId);
                    reference[VDNoteEntryKeyStoreHash] = fnd::Value(static_cast<std::int64_t>(referenceHash));
                    if (referenceRow != 0) {
                        if (!updateNoteEntry(reference, referenceRow, conn, &failure)) {
                            return false;
                        }
                    } else if (insertNoteEntry(reference, conn, &failure) == 0) {
                        return false;
                    }
                }
                if (!deleteTransactionRows(pushed, conn)) {
                    failure = conn.lastError();
                    return false;
                }
                // The changes made meanwhile are merged onto the new reference row. A renamed note's pending
                // transactions carry its new identifier already, as the rows do.
                auto remaining = pendingTransactionsForStoreId(renaming ? workingId : originalId, pushedIds);
                return rebuildModifiedRow(workingId, remaining, nullptr, conn, &failure);
            },
            &failure);
        if (!committed) {
            if (renamedInMemory) {
                // The rows and transactions keep the temporary identifier; so must memory and the caches.
                renameStoreIdInMemory(workingId, originalId);
                if (replaced) {
                    moveCachedDataFromName(workingId, originalId, VDNoteStoreResourceTypeImage);
                    moveCachedDataFromName(workingId, originalId, VDNoteStoreResourceTypeThumbnail);
                }
            }
            EXLogVerbose("DB error: %s", failure.description().c_str());
            fnd::setError(error, failure);
            return false;
        }
        {
            std::lock_guard lock(storeLock());
            for (const auto& t : pushed) {
                removeTransientFilesOfTransaction(*t);
                fetchedTransactions_.erase(t->rowId());
                queuedTransactions_.erase(t->rowId());
            }
            for (const auto& [rowId, t] : fetchedTransactions_) {
                orphanedNames.erase(t->transientImageName().value_or(""));
                orphanedNames.erase(t->transientThumbnailName().value_or(""));
            }
            for (const auto& name : orphanedNames) {
                if (name == "staleImage" || name == "staleThumbnail") {
                    continue;
                }
                // Either file of the name may be gone already; only what is still there is removed.
                for (bool thumbnail : {false, true}) {
                    std::error_code ec;
                    if (fs::exists(thumbnail ? thumbnailURLForTransientName(name) : imageURLForTransientName(name),
                                   ec)) {
                        (void)removeTransientData(name, thumbnail);
                    }
                }
            }
        }
        (void)refreshLocalNoteWithStoreId(workingId, db);
        return true;
    });
}

// ---- Discarding ------------------------------------------------------------------------------------------------

void VDNoteStore::discardAllTransactions(bool revert) {
    databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        std::vector<VDStoreTransactionPtr> all;
        {
            std::lock_guard lock(storeLock());
            for (const auto& [rowId, t] : fetchedTransactions_) {
                all.push_back(t);
            }
        }
        transactionQueue()->cancelAllOperations();

        // A note the service never received has nothing to revert to: its rows, files and transactions stay.
        std::set<std::string> unpushed;
        std::vector<VDStoreTransactionPtr> discarded;
        for (const auto& t : all) {
            const std::string noteId = t->noteId().value_or("");
            if (!unpushed.count(noteId) && referenceRowIdForNoteWithStoreId(noteId, db) == 0) {
                unpushed.insert(noteId);
            }
            if (!unpushed.count(noteId)) {
                discarded.push_back(t);
            }
        }
        // Oldest first, so that the changes left of a note merge in their order.
        std::stable_sort(discarded.begin(), discarded.end(),
                         [](const auto& a, const auto& b) { return a->timestamp() < b->timestamp(); });

        // One row at a time: a row that cannot be deleted keeps its change pending, and the others still go.
        std::vector<VDStoreTransactionPtr> removed;
        std::vector<VDStoreTransactionPtr> kept;
        std::vector<std::string> reverted;
        bool committed = db.inTransaction([&](fnd::SQLiteConnection& conn) {
            removed.clear();
            kept.clear();
            reverted.clear();
            for (const auto& t : discarded) {
                if (conn.executeUpdate("DELETE FROM transactions WHERE rowId = ?", {fnd::Value(t->rowId())})) {
                    removed.push_back(t);
                    continue;
                }
                EXLogError("Could not discard all transactions (transaction=%d), error: %s",
                           static_cast<int>(t->rowId()), conn.lastError().description().c_str());
                if (!conn.isInTransaction()) {
                    // SQLite gave the whole transaction up (disk full, I/O error): nothing of it stays.
                    return false;
                }
                kept.push_back(t);
            }
            if (!revert) {
                return true;
            }
            auto rows = conn.executeQuery("SELECT storeId FROM notes WHERE modified = ?", {fnd::Value(true)});
            if (!rows) {
                EXLogError("Query error: %s", conn.lastError().description().c_str());
            }
            for (const auto& row : rows.value_or(std::vector<fnd::SQLiteRow>{})) {
                auto storeId = row.stringForColumn("storeId");
                if (!storeId || unpushed.count(*storeId)) {
                    continue;
                }
                // The note goes back to its reference row, with the changes that could not be discarded on top.
                std::vector<VDStoreTransactionPtr> left;
                std::copy_if(kept.begin(), kept.end(), std::back_inserter(left),
                             [&](const auto& t) { return t->noteId() == storeId; });
                fnd::Error failure;
                if (!rebuildModifiedRow(*storeId, left, nullptr, conn, &failure)) {
                    EXLogError("Problem while refreshing mod note, error: %s", failure.description().c_str());
                    if (!conn.isInTransaction()) {
                        return false;
                    }
                    continue;
                }
                reverted.push_back(*storeId);
            }
            return true;
        });
        {
            std::lock_guard lock(storeLock());
            // Cancelled operations never run: every transaction left may be queued again.
            queuedTransactions_.clear();
            if (committed) {
                for (const auto& t : removed) {
                    removeTransientFilesOfTransaction(*t);
                    fetchedTransactions_.erase(t->rowId());
                }
            }
        }
        if (!committed) {
            EXLogError("Could not discard all transactions: %s", db.lastError().description().c_str());
            return;
        }
        for (const auto& storeId : reverted) {
            (void)refreshLocalNoteWithStoreId(storeId, db);
            if (auto note = noteWithStoreId(storeId)) {
                sharedThumbnailCache().removeObjectForKey(thumbnailMemoryCacheKeyForNote(note));
            }
            removeCachedDataForName(storeId, VDNoteStoreResourceTypeImage);
            removeCachedDataForName(storeId, VDNoteStoreResourceTypeThumbnail);
        }
    });
}
