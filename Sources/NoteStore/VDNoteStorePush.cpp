// The outbox: feeding the transaction queue, pushing a note's pending changes to the service and committing the
// result, and discarding local changes that the service refuses for good.
//
// The database queue is always taken before the store's lock. The pushed transactions and their transient files
// leave memory and disk only once the database transaction that records a push has committed. A created note's new
// identifier reaches memory and the disk caches together with its rows (the store identifier replacement) and is
// taken back from them when that database transaction rolls back. So a rolled-back commit leaves everything as it
// was, and the push is simply tried again.

#include <algorithm>
#include <array>
#include <iterator>
#include <set>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "VDNoteStore.h"

namespace {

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
    if (syncStatus_.get() != VDSyncStatus::Started) {
        EXLogWarning("Queue feeding aborted, service not started.");
        return;
    }
    const std::size_t queued = outbox_.queuedCount();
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
    return outbox_.nextToQueue(count);
}

void VDNoteStore::queueTransaction(const VDStoreTransactionPtr& transaction) {
    std::lock_guard lock(storeLock());
    if (!outbox_.markQueued(transaction)) {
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
    std::lock_guard lock(storeLock());
    return outbox_.pendingForNote(storeId, excluded);
}

// ---- Pushing ---------------------------------------------------------------------------------------------------

// One push of a note: the transactions it carries, what the service is asked to do, the entry pushed and, once
// pushed, the identifier and hash the service gave it.
struct VDNoteStore::PushPlan {
    std::string originalId;
    std::string workingId;
    std::vector<VDStoreTransactionPtr> pushed;
    bool create = false;
    bool remove = false;
    bool includeImage = false;
    bool includeThumbnail = false;
    // False when there is nothing to push: the note is gone on the service, or was never stored here.
    bool doPush = true;
    bool deletedOnService = false;
    VDNoteEntry entry;
    std::uint64_t referenceHash = 0;
};

bool VDNoteStore::executeTransaction(const VDStoreTransactionPtr& transaction, bool* shouldTryAgain) {
    const PushOutcome outcome = pushTransaction(transaction);
    if (shouldTryAgain) {
        *shouldTryAgain = outcome == PushOutcome::TryAgain;
    }
    return outcome == PushOutcome::Done;
}

VDNoteStore::PushOutcome VDNoteStore::pushTransaction(const VDStoreTransactionPtr& transaction) {
    EXLogVerbose("Executing transaction (%d) [TRANS]", static_cast<int>(transaction->rowId()));
    if (!isStillPending(transaction)) {
        return PushOutcome::Done;
    }
    PushPlan plan = planPush(transaction);
    if (const PushOutcome outcome = readPushBase(transaction, plan); outcome != PushOutcome::Done) {
        return outcome;
    }
    if (plan.doPush) {
        if (const PushOutcome outcome = pushToService(transaction, plan); outcome != PushOutcome::Done) {
            return outcome;
        }
    }
    return commitAndFeed(transaction, plan);
}

bool VDNoteStore::isStillPending(const VDStoreTransactionPtr& transaction) {
    // A transaction pushed with an earlier operation (coalesced, or queued twice across a restart) is done.
    std::lock_guard lock(storeLock());
    if (!outbox_.isPending(transaction)) {
        EXLogVerbose("Transaction (%d) no longer pending [TRANS]", static_cast<int>(transaction->rowId()));
        outbox_.unqueue(transaction->rowId());
        return false;
    }
    return true;
}

VDNoteStore::PushPlan VDNoteStore::planPush(const VDStoreTransactionPtr& transaction) {
    PushPlan plan;
    plan.originalId = transaction->noteId().value_or("");
    plan.workingId = plan.originalId;
    if (usesTransactionCoalescing()) {
        EXLogVerbose("Coalescing transactions…");
        plan.pushed = pendingTransactionsForStoreId(plan.workingId);
    } else {
        plan.pushed = {transaction};
    }
    for (const auto& t : plan.pushed) {
        switch (t->type()) {
        case VDStoreTransactionTypeCreate:
            plan.create = plan.includeImage = plan.includeThumbnail = true;
            break;
        case VDStoreTransactionTypeRemove:
            plan.remove = true;
            plan.create = plan.includeImage = false;
            break;
        case VDStoreTransactionTypeSetImage:
            plan.includeImage = true;
            break;
        case VDStoreTransactionTypeSetThumbnail:
            plan.includeThumbnail = true;
            break;
        default:
            break;
        }
    }
    return plan;
}

VDNoteStore::PushOutcome VDNoteStore::failPush(const VDStoreTransactionPtr& transaction,
                                               const std::optional<fnd::Error>& error) {
    EXLogWarning("Transaction could not complete (transaction=%d). Unqueue all & Pause.",
                 static_cast<int>(transaction->rowId()));
    serviceConnectionFailedWithError(error);
    return PushOutcome::Failed;
}

VDNoteStore::PushOutcome VDNoteStore::readPushBase(const VDStoreTransactionPtr& transaction, PushPlan& plan) {
    if (!plan.create && !plan.remove) {
        // A change goes onto the service's current version, which the refresh saves as the reference row.
        std::optional<VDNoteEntry> current;
        fnd::Error error;
        if (!refreshNoteWithStoreId(plan.workingId, &current, nullptr, &error)) {
            if (isAppError(error, VDErrorCodeStaleReference)) {
                return PushOutcome::TryAgain;
            }
            return failPush(transaction, presentError(error));
        }
        if (current && entryFlag(*current, VDNoteEntryKeyDeleted)) {
            EXLogVerbose("Note deleted on server, abandonning local transactions [TRANS]");
            plan.deletedOnService = true;
            plan.doPush = false;
        } else if (current) {
            plan.entry = *current;
            plan.referenceHash = storeHashOfEntry(*current);
        }
    } else if (plan.remove) {
        fnd::Error error;
        auto reference = databaseQueue()->sync(
            [&](fnd::SQLiteConnection& db) { return referenceNoteEntryForStoreId(plan.workingId, db, &error); });
        if (!reference) {
            EXLogWarning("Note does not exist locally, cannot delete");
            plan.doPush = false;
        } else {
            plan.entry = *reference;
        }
    }
    return PushOutcome::Done;
}

fnd::Dictionary VDNoteStore::pushOptionsForPlan(PushPlan& plan) {
    // A resource whose transient file was replaced by a newer one on the service is not sent again.
    auto image = plan.entry.find(VDNoteEntryKeyTransientImageName);
    if (image != plan.entry.end() && image->second.stringValue() == "staleImage") {
        EXLogVerbose("skipping image, stale");
        plan.includeImage = false;
    }
    auto thumbnail = plan.entry.find(VDNoteEntryKeyTransientThumbnailName);
    if (thumbnail != plan.entry.end() && thumbnail->second.stringValue() == "staleThumbnail") {
        EXLogVerbose("skipping thumb, stale");
        plan.includeThumbnail = false;
    }
    fnd::Dictionary options{
        {VDNoteStorePushOptionCreateNote, fnd::Value(plan.create)},
        {VDNoteStorePushOptionDeleteNote, fnd::Value(plan.remove)},
        {VDNoteStorePushOptionIncludeImage, fnd::Value(plan.includeImage)},
        {VDNoteStorePushOptionIncludeThumbnail, fnd::Value(plan.includeThumbnail)},
    };
    if (plan.referenceHash != 0) {
        options[VDNoteStorePushOptionReferenceStoreHash] = fnd::Value(static_cast<std::int64_t>(plan.referenceHash));
    }
    return options;
}

VDNoteStore::PushOutcome VDNoteStore::pushToService(const VDStoreTransactionPtr& transaction, PushPlan& plan) {
    plan.entry = noteEntryByModifying(plan.entry, plan.pushed);
    const fnd::Dictionary options = pushOptionsForPlan(plan);
    const bool showUpload = plan.includeImage && usesImageCache();
    if (showUpload) {
        updateStatus(VDNoteStatusUploading, noteWithStoreId(plan.originalId));
    }
    EXLogVerbose("[%s] Pushing note to store, entry=%s, options=%s [STORE]", name().c_str(),
                 fnd::Value(plan.entry).description().c_str(), fnd::Value(options).description().c_str());
    VDNoteDescriptor descriptor;
    fnd::Error error;
    pushNetworkAction("push");
    bool ok = false;
    try {
        ok = pushNote(plan.entry, options, &descriptor, &error);
    } catch (...) {
        popNetworkAction("push");
        throw;
    }
    popNetworkAction("push");
    if (showUpload) {
        updateStaticStatusForNote(noteWithStoreId(plan.originalId));
    }
    if (ok && !descriptor.storeId.empty()) {
        plan.workingId = descriptor.storeId;
        plan.referenceHash = descriptor.noteHash;
        plan.entry[VDNoteEntryKeyStoreId] = fnd::Value(plan.workingId);
        plan.entry[VDNoteEntryKeyStoreHash] = fnd::Value(static_cast<std::int64_t>(plan.referenceHash));
        EXLogVerbose("[%s] Pushed note entry %s [STORE]", name().c_str(), fnd::Value(plan.entry).description().c_str());
        return PushOutcome::Done;
    }
    EXLogVerbose("[%s] Failed to push note entry %s, error=%s [STORE]", name().c_str(),
                 fnd::Value(plan.entry).description().c_str(), error.description().c_str());
    plan.referenceHash = 0;
    return handlePushError(transaction, error);
}

VDNoteStore::PushOutcome VDNoteStore::handlePushError(const VDStoreTransactionPtr& transaction,
                                                      const fnd::Error& error) {
    EXLogError("[%s] push error: %s", name().c_str(), error.description().c_str());
    if (isAppError(error, VDErrorCodeOverQuota) || isAppError(error, VDErrorCodeNotPermitted)) {
        // The service refuses the changes for good: they are dropped and the user is told.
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
        return PushOutcome::Failed;
    }
    if (isAppError(error, VDErrorCodeConflict)) {
        return PushOutcome::TryAgain;
    }
    return failPush(transaction, presentError(error));
}

VDNoteStore::PushOutcome VDNoteStore::commitAndFeed(const VDStoreTransactionPtr& transaction, const PushPlan& plan) {
    EXLogVerbose("Updating DB after store connection…");
    fnd::Error commitError;
    const bool committed = commitPush(plan, &commitError);
    if (committed) {
        EXLogVerbose("Transaction completed! (transaction=%d, coalesced count=%d)",
                     static_cast<int>(transaction->rowId()), static_cast<int>(plan.pushed.size()));
    } else {
        EXLogVerbose("Transaction DB update failed with error=%s! (transaction=%d, coalesced count=%d)",
                     commitError.description().c_str(), static_cast<int>(transaction->rowId()),
                     static_cast<int>(plan.pushed.size()));
        // The operation ends; the transaction is pushed again by a later feeding.
        std::lock_guard lock(storeLock());
        outbox_.unqueue(transaction->rowId());
    }
    feedQueueIfHungry();
    return committed ? PushOutcome::Done : PushOutcome::Failed;
}

// ---- Committing --------------------------------------------------------------------------------------------------

// What a commit did before its database transaction ended, for the work that follows a commit or a rollback.
struct VDNoteStore::PushCommitState {
    // The replacement renames memory before its statements run, so also when one of them fails; it moves the
    // cached resources only when it succeeds.
    bool renamedInMemory = false;
    bool replaced = false;
    // Transient files that the deleted rows of a removed note name. The transactions that wrote them may be gone
    // already (a removal drops the note's older changes), so nothing else would delete them.
    std::set<std::string> orphanedNames;
};

bool VDNoteStore::commitPush(const PushPlan& plan, fnd::Error* error) {
    const bool created = plan.create && plan.doPush;
    const bool renaming = created && plan.workingId != plan.originalId;
    return databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        PushCommitState state;
        fnd::Error failure;
        const bool committed = db.inTransaction(
            [&](fnd::SQLiteConnection& conn) { return writePushedRows(plan, renaming, state, conn, &failure); },
            &failure);
        if (!committed) {
            if (state.renamedInMemory) {
                // The rows and transactions keep the temporary identifier; so must memory and the caches.
                renameStoreIdInMemory(plan.workingId, plan.originalId);
                if (state.replaced) {
                    moveCachedDataFromName(plan.workingId, plan.originalId, VDNoteStoreResourceTypeImage);
                    moveCachedDataFromName(plan.workingId, plan.originalId, VDNoteStoreResourceTypeThumbnail);
                }
            }
            EXLogVerbose("DB error: %s", failure.description().c_str());
            fnd::setError(error, failure);
            return false;
        }
        releasePushedTransactions(plan.pushed, state.orphanedNames);
        (void)refreshLocalNoteWithStoreId(plan.workingId, db); // a failed read is logged there
        return true;
    });
}

bool VDNoteStore::writePushedRows(const PushPlan& plan, bool renaming, PushCommitState& state,
                                  fnd::SQLiteConnection& conn, fnd::Error* failure) {
    if (renaming) {
        state.renamedInMemory = true;
        if (!replaceStoreId(plan.originalId, plan.workingId, conn, failure)) {
            EXLogError("Failed to replace store id");
            return false;
        }
        state.replaced = true;
    }
    const std::int64_t referenceRow = referenceRowIdForNoteWithStoreId(plan.workingId, conn, failure);
    const std::int64_t modifiedRow = modifiedRowIdForNoteWithStoreId(plan.workingId, conn, failure);
    if (failure->code != 0) {
        return false;
    }
    const bool rowsWritten = plan.remove || plan.deletedOnService
                                 ? deleteRowsOfPushedNote({referenceRow, modifiedRow}, state, conn, failure)
                                 : writeReferenceRow(plan, referenceRow, conn, failure);
    if (!rowsWritten) {
        return false;
    }
    if (!deleteTransactionRows(plan.pushed, conn)) {
        *failure = conn.lastError();
        return false;
    }
    // The changes made meanwhile are merged onto the new reference row. A renamed note's pending transactions
    // carry its new identifier already, as the rows do.
    std::set<std::int64_t> pushedIds;
    for (const auto& t : plan.pushed) {
        pushedIds.insert(t->rowId());
    }
    auto remaining = pendingTransactionsForStoreId(renaming ? plan.workingId : plan.originalId, pushedIds);
    return rebuildModifiedRow(plan.workingId, remaining, nullptr, conn, failure);
}

bool VDNoteStore::deleteRowsOfPushedNote(const std::array<std::int64_t, 2>& rows, PushCommitState& state,
                                         fnd::SQLiteConnection& conn, fnd::Error* failure) {
    for (std::int64_t row : rows) {
        if (row == 0) {
            continue;
        }
        auto rowEntry = noteEntryForRowId(row, conn, failure);
        if (!rowEntry) {
            return false;
        }
        for (const char* key : {VDNoteEntryKeyTransientImageName, VDNoteEntryKeyTransientThumbnailName}) {
            auto it = rowEntry->find(key);
            if (it != rowEntry->end() && it->second.isString()) {
                state.orphanedNames.insert(it->second.stringValue());
            }
        }
    }
    for (std::int64_t row : rows) {
        if (!deleteNoteEntryForRowId(row, conn, failure)) {
            return false;
        }
    }
    return true;
}

bool VDNoteStore::writeReferenceRow(const PushPlan& plan, std::int64_t referenceRow, fnd::SQLiteConnection& conn,
                                    fnd::Error* failure) {
    VDNoteEntry reference = plan.entry;
    reference[VDNoteEntryKeyModified] = fnd::Value(false);
    reference.erase(VDNoteEntryKeyTransientImageName);
    reference.erase(VDNoteEntryKeyTransientThumbnailName);
    reference.erase(VDNoteEntryKeyDeleted);
    reference[VDNoteEntryKeyStoreId] = fnd::Value(plan.workingId);
    reference[VDNoteEntryKeyStoreHash] = fnd::Value(static_cast<std::int64_t>(plan.referenceHash));
    if (referenceRow != 0) {
        return updateNoteEntry(reference, referenceRow, conn, failure);
    }
    return insertNoteEntry(reference, conn, failure) != 0;
}

void VDNoteStore::releasePushedTransactions(const std::vector<VDStoreTransactionPtr>& pushed,
                                            std::set<std::string> orphanedNames) {
    std::lock_guard lock(storeLock());
    for (const auto& t : pushed) {
        removeTransientFilesOfTransaction(*t);
        outbox_.remove(t->rowId());
    }
    for (const auto& [rowId, t] : outbox_.pending()) {
        orphanedNames.erase(t->transientImageName().value_or(""));
        orphanedNames.erase(t->transientThumbnailName().value_or(""));
    }
    for (const auto& name : orphanedNames) {
        if (name == "staleImage" || name == "staleThumbnail") {
            continue;
        }
        // Either file of the name may be gone already; only what is still there is removed.
        for (bool thumbnail : {false, true}) {
            removeTransientFileLoggingFailure(name, thumbnail);
        }
    }
}

// ---- Discarding ------------------------------------------------------------------------------------------------

void VDNoteStore::discardAllTransactions(bool revert) {
    databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        const auto all = fetchedTransactions();
        transactionQueue()->cancelAllOperations();
        std::set<std::string> unpushed;
        const std::vector<VDStoreTransactionPtr> discarded = transactionsToDiscard(all, db, &unpushed);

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
            return !revert || revertModifiedNotes(unpushed, kept, conn, &reverted);
        });
        {
            std::lock_guard lock(storeLock());
            // Cancelled operations never run: every transaction left may be queued again.
            outbox_.unqueueAll();
            if (committed) {
                for (const auto& t : removed) {
                    removeTransientFilesOfTransaction(*t);
                    outbox_.remove(t->rowId());
                }
            }
        }
        if (!committed) {
            EXLogError("Could not discard all transactions: %s", db.lastError().description().c_str());
            return;
        }
        for (const auto& storeId : reverted) {
            (void)refreshLocalNoteWithStoreId(storeId, db); // a failed read is logged there
            if (auto note = noteWithStoreId(storeId)) {
                sharedThumbnailCache().removeObjectForKey(thumbnailMemoryCacheKeyForNote(note));
            }
            removeCachedDataForName(storeId, VDNoteStoreResourceTypeImage);
            removeCachedDataForName(storeId, VDNoteStoreResourceTypeThumbnail);
        }
    });
}

std::vector<VDStoreTransactionPtr>
VDNoteStore::transactionsToDiscard(const std::map<std::int64_t, VDStoreTransactionPtr>& all, fnd::SQLiteConnection& db,
                                   std::set<std::string>* unpushed) {
    // A note the service never received has nothing to revert to: its rows, files and transactions stay.
    std::vector<VDStoreTransactionPtr> discarded;
    for (const auto& [rowId, t] : all) {
        const std::string noteId = t->noteId().value_or("");
        if (!unpushed->count(noteId) && referenceRowIdForNoteWithStoreId(noteId, db) == 0) {
            unpushed->insert(noteId);
        }
        if (!unpushed->count(noteId)) {
            discarded.push_back(t);
        }
    }
    // Oldest first, so that the changes left of a note merge in their order.
    std::stable_sort(discarded.begin(), discarded.end(),
                     [](const auto& a, const auto& b) { return a->timestamp() < b->timestamp(); });
    return discarded;
}

bool VDNoteStore::revertModifiedNotes(const std::set<std::string>& unpushed,
                                      const std::vector<VDStoreTransactionPtr>& kept, fnd::SQLiteConnection& conn,
                                      std::vector<std::string>* reverted) {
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
        reverted->push_back(*storeId);
    }
    return true;
}
