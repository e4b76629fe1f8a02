// What syncing changes on the device, recorded by the store in its database transactions: a newer service version
// of a note (its reference row, its modified row rebuilt from the pending changes, the note in memory), a push (the
// new identifier, the reference row, the pushed transactions gone) and the discarding of changes that the service
// refuses for good. The sync engine (VDNoteSyncEngine) decides when; these keep rows, memory, caches and files in
// step.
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
#include "Foundation/MainLoop.h"
#include "Foundation/QueueCheck.h"
#include "VDMainThread.h"
#include "VDNoteStore.h"
#include "VDSyncTrace.h"

namespace {

// A service entry as a reference row: not modified, no transient files, not deleted.
VDNoteEntry referenceRowEntry(VDNoteEntry entry) {
    entry[VDNoteEntryKeyModified] = fnd::Value(false);
    entry.erase(VDNoteEntryKeyDeleted);
    entry.erase(VDNoteEntryKeyTransientImageName);
    entry.erase(VDNoteEntryKeyTransientThumbnailName);
    entry.erase(VDNoteEntryKeyImageData);
    entry.erase(VDNoteEntryKeyThumbnailData);
    return entry;
}

std::int64_t timestampOf(const VDNoteEntry& entry, const char* key) {
    auto it = entry.find(key);
    return it == entry.end() ? 0 : it->second.integerValue();
}

} // namespace

// ---- A service version of a note ---------------------------------------------------------------------------------

bool VDNoteStore::refreshNoteWithStoreId(const std::optional<std::string>& storeId,
                                         std::optional<VDNoteEntry>* outReference,
                                         std::optional<VDNoteEntry>* outModified, fnd::Error* error) {
    if (!storeId) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "storeId == nil");
    }
    return syncEngine_->refreshNote(*storeId, outReference, outModified, error);
}

bool VDNoteStore::recordServiceVersionOfNote(const std::string& storeId, const std::optional<VDNoteEntry>& existing,
                                             const VDNoteEntry& pulled, bool deleted, bool changed,
                                             std::optional<VDNoteEntry>* outModified, fnd::Error* error) {
    // The engine's serial queues keep a note's records in order: a pull recorded beside them could put an older
    // version over a push's.
    fnd::checkOperationQueue({refreshQueue().get(), transactionQueue().get()}, "the record of a pulled version");
    std::optional<VDNoteEntry> modified;
    fnd::Error failure;
    bool gone = false;
    bool outdated = false;
    std::optional<std::string> landedCreation;
    bool ok = databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        bool committed = db.inTransaction(
            [&](fnd::SQLiteConnection& conn) {
                const std::int64_t referenceRow = referenceRowIdForNoteWithStoreId(storeId, conn, &failure);
                if (failure.code != 0) {
                    return false;
                }
                // A note whose reference row went while its version was pulled was removed here meanwhile (its
                // removal pushed, or a deletion pulled): the version pulled before that must not bring it back.
                if (existing && !deleted && referenceRow == 0) {
                    gone = true;
                    return true;
                }
                // A note new to this store may be the copy that an earlier try of a creation made here left on the
                // service, its answer lost: the created note is that note, and its push, tried again, goes onto
                // the copy and records it. Recorded now, the copy would be a second note of the same record.
                if (!existing && !deleted && referenceRow == 0) {
                    auto creator = createdNoteLandedAs(storeId, conn, &failure);
                    if (failure.code != 0 || !failure.domain.empty()) {
                        return false;
                    }
                    if (creator) {
                        landedCreation = std::move(creator);
                        return true;
                    }
                }
                // A reference row written since `existing` was read (a push of this store committed, or another
                // pull was recorded) holds a version the one pulled may be older than: written over it, the older
                // version would take back what was pushed. Nothing is recorded, and the caller pulls again.
                std::optional<VDNoteEntry> current;
                if (referenceRow != 0 && !(current = noteEntryForRowId(referenceRow, conn, &failure))) {
                    return false;
                }
                if (current.has_value() != existing.has_value() ||
                    (current && vd_storeHash(*current) != vd_storeHash(*existing))) {
                    outdated = true;
                    return true;
                }
                if (!saveServiceVersionOfNote(storeId, referenceRow, pulled, deleted, conn, &failure) ||
                    !refreshModifiedNoteFromReferenceForStoreId(storeId, &modified, conn, &failure)) {
                    return false;
                }
                if (usesImageCache() && changed && existing && modified) {
                    dropCachedResourcesReplacedOnService(storeId, *existing, *modified, pulled);
                }
                return true;
            },
            &failure);
        if (committed && !gone && !outdated && !landedCreation) {
            // The note in memory follows the database only once its change is committed.
            (void)refreshLocalNoteWithStoreId(storeId, db); // a failed read is logged there
        }
        return committed;
    });
    if (!ok) {
        EXLogError("Error: %s", failure.description().c_str());
        fnd::setError(error, failure);
        return false;
    }
    if (outdated) {
        EXLogVerbose("Note %s got a newer reference while its version was pulled: not recorded", storeId.c_str());
        fnd::setError(error, fnd::Error(VDErrorDomain, VDErrorCodeStaleReference));
        return false;
    }
    if (gone) {
        EXLogVerbose("Note %s was removed while its version was pulled: not brought back", storeId.c_str());
    }
    if (landedCreation) {
        EXLogWarning("Note %s is the copy an earlier push of note %s left on the service: not pulled as a new note",
                     storeId.c_str(), landedCreation->c_str());
        if (vd_syncTrace::enabled()) {
            vd_syncTrace::record({storeFolderName(), "not recorded", storeId, std::nullopt,
                                  "the landed copy of note " + *landedCreation + ", whose creation has not committed"});
        }
    }
    if (outModified) {
        *outModified = modified;
    }
    return true;
}

bool VDNoteStore::saveServiceVersionOfNote(const std::string& storeId, std::int64_t referenceRow,
                                           const VDNoteEntry& pulled, bool deleted, fnd::SQLiteConnection& conn,
                                           fnd::Error* failure) {
    if (deleted) {
        EXLogVerbose("server deleted note");
        // A note the store never had a version of from the service has no reference row to delete.
        return referenceRow == 0 || deleteNoteEntryForRowId(referenceRow, conn, failure);
    }
    VDNoteEntry reference = referenceRowEntry(pulled);
    reference[VDNoteEntryKeyStoreId] = fnd::Value(storeId);
    if (referenceRow == 0) {
        EXLogVerbose("server added note");
        return insertNoteEntry(reference, conn, failure) != 0;
    }
    EXLogVerbose("server updated note");
    return updateNoteEntry(reference, referenceRow, conn, failure);
}

void VDNoteStore::dropCachedResourcesReplacedOnService(const std::string& storeId, const VDNoteEntry& existing,
                                                       const VDNoteEntry& modified, const VDNoteEntry& pulled) {
    const char* keys[] = {VDNoteEntryKeyImageTimestamp, VDNoteEntryKeyThumbnailTimestamp};
    for (const char* key : keys) {
        const std::int64_t ref = timestampOf(existing, key);
        const std::int64_t mod = timestampOf(modified, key);
        const std::int64_t pull = timestampOf(pulled, key);
        if (mod != pull || pull == ref) {
            EXLogVerbose("local %s more recent than server one, keeping local cache (refTS: %lld "
                         "modTS: %lld pulledTS: %lld) [CACHE]",
                         key, static_cast<long long>(ref), static_cast<long long>(mod), static_cast<long long>(pull));
            continue;
        }
        EXLogVerbose("%s on server more recent than local one, removing local cache (refTS: %lld "
                     "modTS: %lld pulledTS: %lld) [CACHE]",
                     key, static_cast<long long>(ref), static_cast<long long>(mod), static_cast<long long>(pull));
        dropCachedResource(storeId, key == keys[0] ? VDNoteStoreResourceTypeImage : VDNoteStoreResourceTypeThumbnail);
    }
}

void VDNoteStore::dropCachedResource(const std::string& storeId, std::int64_t type) {
    removeCachedDataForName(storeId, type);
    if (type != VDNoteStoreResourceTypeThumbnail) {
        return;
    }
    // A decoded thumbnail already shown stays until a newer one is read, marked as outdated.
    VDRecursiveMutexLock lock(lock_);
    if (auto note = noteWithStoreId(storeId)) {
        auto thumbnail = sharedThumbnailCache().objectForKey(thumbnailMemoryCacheKeyForNote(note));
        if (thumbnail && *thumbnail) {
            setThumbnailStale(*thumbnail, true);
        }
    }
}

bool VDNoteStore::refreshModifiedNoteFromReferenceForStoreId(const std::optional<std::string>& storeId,
                                                             std::optional<VDNoteEntry>* outEntry,
                                                             fnd::SQLiteConnection& db, fnd::Error* error) {
    checkInDatabaseBlock("the rebuild of a modified row");
    if (!storeId) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "storeId == nil");
    }
    return rebuildModifiedRow(*storeId, pendingTransactionsForStoreId(*storeId), outEntry, db, error);
}

bool VDNoteStore::rebuildModifiedRow(const std::string& storeId, const std::vector<VDStoreTransactionPtr>& pending,
                                     std::optional<VDNoteEntry>* outEntry, fnd::SQLiteConnection& db,
                                     fnd::Error* error) {
    EXLogVerbose("applying local changes to reference note [MERGE]");
    fnd::Error failure;
    auto fail = [&] {
        EXLogError("Error while refreshing modified note");
        fnd::setError(error, failure);
        return false;
    };
    const std::int64_t referenceRow = referenceRowIdForNoteWithStoreId(storeId, db, &failure);
    const std::int64_t modifiedRow = modifiedRowIdForNoteWithStoreId(storeId, db, &failure);
    if (failure.code != 0) {
        return fail();
    }
    std::optional<VDNoteEntry> reference;
    if (referenceRow != 0) {
        reference = noteEntryForRowId(referenceRow, db, &failure);
        if (!reference) {
            return fail();
        }
    }
    if (outEntry) {
        *outEntry = reference;
    }
    if (pending.empty()) {
        // A note whose removal was just pushed has no rows left at all: there is no modified row to delete.
        if (modifiedRow != 0) {
            EXLogVerbose("no local changes -> deleting mod entry (keeping just ref)");
            if (!deleteNoteEntryForRowId(modifiedRow, db, &failure)) {
                return fail();
            }
        }
        return true;
    }
    if (!reference) {
        // A note never pushed: its modified row is its creation and changes, written as they were made.
        return true;
    }
    VDNoteEntry merged = vd_noteEntryByModifying(*reference, pending);
    if (outEntry) {
        *outEntry = merged;
    }
    if (modifiedRow != 0) {
        if (!updateNoteEntry(merged, modifiedRow, db, &failure)) {
            return fail();
        }
    } else if (insertNoteEntry(merged, db, &failure) == 0) {
        return fail();
    }
    return true;
}

bool VDNoteStore::refreshLocalNoteWithStoreId(const std::optional<std::string>& storeId, fnd::SQLiteConnection& db,
                                              fnd::Error* error) {
    checkInDatabaseBlock("the refresh of a note in memory");
    if (!storeId) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "storeId == nil");
    }
    bool isModified = false;
    bool hasReference = false;
    fnd::Error failure;
    const std::int64_t rowId = rowIdForNoteWithStoreId(*storeId, &isModified, &hasReference, db, &failure);
    std::optional<VDNoteEntry> entry;
    if (rowId != 0) {
        entry = noteEntryForRowId(rowId, db, &failure);
        if (entry) {
            (*entry)[VDNoteEntryKeyCreated] = fnd::Value(hasReference);
        }
    }
    if (failure.code != 0) {
        // The note in memory still follows what could be read; the caller learns of the failure, and the log too
        // for callers that only bring memory in line.
        EXLogWarning("Could not read the rows of note %s: %s", storeId->c_str(), failure.description().c_str());
        fnd::setError(error, failure);
    }
    VDNotePtr readFor;
    std::uint64_t changesRead = 0;
    {
        VDRecursiveMutexLock lock(lock_);
        auto it = fetchedNotes_.find(*storeId);
        if (it != fetchedNotes_.end()) {
            readFor = it->second;
            changesRead = readFor->localChangeCount();
        }
    }
    auto self = shared_from_this();
    const std::string id = *storeId;
    vd_onMainThread([self, id, entry, readFor, changesRead] {
        VDNotePtr note = self->noteWithStoreId(id);
        if (note && note == readFor && note->localChangeCount() != changesRead) {
            // A local change reached the note after its row was read here; applying the row would undo that
            // change in memory. The row is read again behind the change's own database work.
            EXLogVerbose("Note changed locally since its row was read, reading it again");
            self->databaseQueue()->async([self, id](fnd::SQLiteConnection& db) {
                (void)self->refreshLocalNoteWithStoreId(id, db); // a failed read is logged there
            });
            return;
        }
        if (entry && note) {
            if (note->updateWithNoteEntry(*entry)) {
                self->updateTagsFromNotesOnMainThread();
            }
        } else if (entry) {
            auto added = VDNote::noteFromNoteEntry(*entry);
            added->setStore(self);
            {
                VDRecursiveMutexLock lock(self->lock_);
                self->fetchedNotes_[id] = added;
            }
            if (self->usesImageCache()) {
                self->updateStaticStatusForNote(added);
            }
            self->updateNotesFromFetchedNotesOnMainThread();
        } else if (note) {
            note->setDeleted(true);
            {
                VDRecursiveMutexLock lock(self->lock_);
                auto it = self->fetchedNotes_.find(id);
                if (it != self->fetchedNotes_.end() && it->second == note) {
                    self->fetchedNotes_.erase(it);
                }
            }
            self->updateNotesFromFetchedNotesOnMainThread();
        }
    });
    return true;
}

std::vector<VDStoreTransactionPtr> VDNoteStore::pendingTransactionsForStoreId(const std::string& storeId,
                                                                              const std::set<std::int64_t>& excluded) {
    VDRecursiveMutexLock lock(lock_);
    return outbox_.pendingForNote(storeId, excluded);
}

// ---- A push ----------------------------------------------------------------------------------------------------

// What a commit did before its database transaction ended, for the work that follows a commit or a rollback.
struct VDNoteStore::PushCommitState {
    // The replacement renames memory before its statements run, so also when one of them fails; it moves the
    // cached resources only when it succeeds.
    bool renamedInMemory = false;
    bool replaced = false;
    // Transient files that the deleted rows of a removed note name. The transactions that wrote them may be gone
    // already (a removal drops the note's older changes), so nothing else would delete them.
    std::set<std::string> orphanedNames;
    // Cached resources (image, thumbnail) of this device that the pushed version does not hold: its merge kept the
    // service's newer ones. Dropped once the commit holds, so that they are read from the service.
    std::vector<std::int64_t> outdatedResources;
    // The note memory held under the pushed identifier before the created note was renamed to it: the service's
    // copy of the creation, recorded by a refresh before the commit.
    VDNotePtr displaced;
};

bool VDNoteStore::recordPush(const VDNotePush& plan, fnd::Error* error) {
    // Pushes are recorded in the order the transaction queue made them, one at a time.
    fnd::checkOperationQueue({transactionQueue().get()}, "the record of a push");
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
                if (state.displaced) {
                    VDRecursiveMutexLock lock(lock_);
                    fetchedNotes_[plan.workingId] = state.displaced;
                }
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
        for (const std::int64_t type : state.outdatedResources) {
            dropCachedResource(plan.workingId, type);
        }
        if (state.displaced) {
            // A refresh listed the note this creation made on the service before the creation committed, and
            // recorded it as a new note: its rows are now the created note's, and its second note in memory goes.
            EXLogWarning("Note %s was pulled as a new note before its creation committed: shown once",
                         plan.workingId.c_str());
            auto self = shared_from_this();
            vd_onMainThread([self, displaced = state.displaced] {
                displaced->setDeleted(true);
                self->updateNotesFromFetchedNotesOnMainThread();
            });
        }
        (void)refreshLocalNoteWithStoreId(plan.workingId, db); // a failed read is logged there
        return true;
    });
}

bool VDNoteStore::writePushedRows(const VDNotePush& plan, bool renaming, PushCommitState& state,
                                  fnd::SQLiteConnection& conn, fnd::Error* failure) {
    if (renaming) {
        state.renamedInMemory = true;
        if (!replaceStoreId(plan.originalId, plan.workingId, conn, failure, &state.displaced)) {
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
    // The image and thumbnail the note shows here, as the caches hold them: the modified row's, else the reference's.
    std::optional<VDNoteEntry> shown;
    const bool removed = plan.remove || plan.deletedOnService;
    if (usesImageCache() && !removed && (modifiedRow != 0 || referenceRow != 0)) {
        if (!(shown = noteEntryForRowId(modifiedRow != 0 ? modifiedRow : referenceRow, conn, failure))) {
            return false;
        }
    }
    const bool rowsWritten = removed ? deleteRowsOfPushedNote({referenceRow, modifiedRow}, state, conn, failure)
                                     : writeReferenceRow(plan, referenceRow, conn, failure);
    if (!rowsWritten) {
        return false;
    }
    if (!deleteTransactionRows(plan.pushed, conn, failure)) {
        return false;
    }
    // The changes made meanwhile are merged onto the new reference row. A renamed note's pending transactions
    // carry its new identifier already, as the rows do.
    std::set<std::int64_t> pushedIds;
    for (const auto& t : plan.pushed) {
        pushedIds.insert(t->rowId());
    }
    auto remaining = pendingTransactionsForStoreId(renaming ? plan.workingId : plan.originalId, pushedIds);
    if (shown) {
        noteOutdatedResources(*shown, plan.entry, remaining, state.outdatedResources);
    }
    return rebuildModifiedRow(plan.workingId, remaining, nullptr, conn, failure);
}

void VDNoteStore::noteOutdatedResources(const VDNoteEntry& shown, const VDNoteEntry& pushed,
                                        const std::vector<VDStoreTransactionPtr>& remaining,
                                        std::vector<std::int64_t>& outdated) {
    // A push over a version this store had not recorded (a creation tried again onto the copy an earlier try left
    // on the service) may keep the service's image where that one is newer than this store's: the cache then holds
    // a picture the recorded version does not have. A change made since the push was planned has its own files and
    // is pushed next; its resource is left alone.
    const struct {
        const char* timestampKey;
        std::uint32_t changeType;
        std::int64_t resourceType;
    } resources[] = {
        {VDNoteEntryKeyImageTimestamp, VDStoreTransactionTypeSetImage, VDNoteStoreResourceTypeImage},
        {VDNoteEntryKeyThumbnailTimestamp, VDStoreTransactionTypeSetThumbnail, VDNoteStoreResourceTypeThumbnail},
    };
    for (const auto& resource : resources) {
        const bool changedSince = std::any_of(remaining.begin(), remaining.end(),
                                              [&](const auto& t) { return t->type() == resource.changeType; });
        if (!changedSince && timestampOf(shown, resource.timestampKey) != timestampOf(pushed, resource.timestampKey)) {
            EXLogVerbose("The pushed version keeps the service's %s: dropping the cached one [CACHE]",
                         resource.timestampKey);
            outdated.push_back(resource.resourceType);
        }
    }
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
        if (row != 0 && !deleteNoteEntryForRowId(row, conn, failure)) {
            return false;
        }
    }
    return true;
}

bool VDNoteStore::writeReferenceRow(const VDNotePush& plan, std::int64_t referenceRow, fnd::SQLiteConnection& conn,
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
    VDRecursiveMutexLock lock(lock_);
    forgetTransactions(pushed);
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
        syncEngine_->transactionQueue()->cancelAllOperations();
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
                fnd::Error failure;
                if (deleteTransactionRows({t}, conn, &failure)) {
                    removed.push_back(t);
                    continue;
                }
                EXLogError("Could not discard all transactions (transaction=%d), error: %s",
                           static_cast<int>(t->rowId()), failure.description().c_str());
                if (!conn.isInTransaction()) {
                    // SQLite gave the whole transaction up (disk full, I/O error): nothing of it stays.
                    return false;
                }
                kept.push_back(t);
            }
            return !revert || revertModifiedNotes(unpushed, kept, conn, &reverted);
        });
        {
            VDRecursiveMutexLock lock(lock_);
            // Cancelled operations never run: every transaction left may be queued again.
            outbox_.unqueueAll();
            if (committed) {
                forgetTransactions(removed);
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

// ---- Diagnostics -------------------------------------------------------------------------------------------------

void VDNoteStore::logExistingDescriptors() {
    EXLogVerbose("Exisiting descriptors");
    databaseQueue()->sync([](fnd::SQLiteConnection& db) {
        auto rows = db.executeQuery("SELECT rowId, storeId, storeHash FROM notes WHERE modified = ?",
                                    {fnd::Value(std::int64_t{0})});
        for (const auto& row : rows.value_or(std::vector<fnd::SQLiteRow>{})) {
            EXLogVerbose("storeId: %s hash: %lld", row.stringForColumn("storeId").value_or("").c_str(),
                         static_cast<long long>(row.integerForColumn("storeHash")));
        }
    });
}
