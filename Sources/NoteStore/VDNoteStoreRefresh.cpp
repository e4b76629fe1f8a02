// Refresh from the service: collecting change reports, the delayed refresh run that compares the service's store
// hashes with the reference rows, the chain of note refreshes, and the refresh of one note with the rebuild of
// its modified row and its update in memory.

#include <algorithm>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/RunLoopTimer.h"
#include "VDNoteStore.h"

// The delayed start of the next refresh run; main queue only.
class VDNoteStore::RefreshState {
public:
    // Null until the first report. Later reports invalidate the timer held here and replace it, so
    // at most one start is waiting at a time.
    fnd::RunLoopTimerPtr timer;
};

namespace {

// Length of the quiet period. With reports at 0, 3 and 6 the run starts at 11, because the last
// report restarts the wait.
constexpr double kRefreshDelay = 5.0;

// On the main thread the block has finished when this returns; from elsewhere it is only queued
// and runs later. Blocks therefore capture by value or weak pointer, and callers can't count on
// their effects having happened.
void onMainThread(std::function<void()> block) {
    if (fnd::isMainThread()) {
        block();
    } else {
        fnd::DispatchQueue::main()->async(std::move(block));
    }
}

// A missing hash reads as 0, the same value runDescriptorRefresh gives a row whose storeHash is
// not a number. The cast keeps the 64 bits, so a hash stored as -1 compares as
// 18446744073709551615 on both sides.
std::uint64_t storeHashOf(const VDNoteEntry& entry) {
    auto it = entry.find(VDNoteEntryKeyStoreHash);
    return it == entry.end() ? 0 : static_cast<std::uint64_t>(it->second.integerValue());
}

// A service entry as a reference row: not modified, no transient files, not deleted.
VDNoteEntry referenceRowEntry(VDNoteEntry entry) {
    // Reference rows are the ones with modified = 0, which is how runDescriptorRefresh selects
    // them. The parameter is a copy, so the pulled entry keeps its own flags for the caller.
    entry[VDNoteEntryKeyModified] = fnd::Value(false);
    entry.erase(VDNoteEntryKeyDeleted);
    entry.erase(VDNoteEntryKeyTransientImageName);
    entry.erase(VDNoteEntryKeyTransientThumbnailName);
    entry.erase(VDNoteEntryKeyImageData);
    entry.erase(VDNoteEntryKeyThumbnailData);
    return entry;
}

// A missing timestamp counts as 0, so two entries that both lack one compare as equal.
std::int64_t timestampOf(const VDNoteEntry& entry, const char* key) {
    auto it = entry.find(key);
    return it == entry.end() ? 0 : it->second.integerValue();
}

} // namespace

// ---- Reports and runs ------------------------------------------------------------------------------------------

void VDNoteStore::didChangeNotesWithStoreIds(const std::optional<std::vector<std::string>>& storeIds) {
    {
        // No list means that everything changed. Both pending fields change under this lock
        // because refreshPendingNotes takes and clears them together under it.
        std::lock_guard lock(storeLock());
        if (!storeIds) {
            refreshAll_ = true;
        } else if (!refreshAll_) {
            // Ids gather in a set, so an id reported twice before the run is handled once. Once
            // refreshAll_ is set, single ids add nothing and are not collected. An empty list
            // still creates an empty set and starts the delay.
            if (!noteIdsPendingRefresh_) {
                noteIdsPendingRefresh_.emplace();
            }
            noteIdsPendingRefresh_->insert(storeIds->begin(), storeIds->end());
        }
    }
    // The queued block and the timer hold the store weakly, so a waiting refresh does not keep it
    // alive; if the store is gone by then, nothing happens.
    std::weak_ptr<VDNoteStore> weakSelf = weak_from_this();
    onMainThread([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (!self->refreshState_) {
            self->refreshState_ = std::make_shared<RefreshState>();
        }
        // Every report re-arms the one delay: the run starts once the reports have been quiet for a while.
        if (self->refreshState_->timer) {
            self->refreshState_->timer->invalidate();
        }
        self->refreshState_->timer = fnd::RunLoopTimer::create(kRefreshDelay, false, [weakSelf](const auto&) {
            if (auto self = weakSelf.lock()) {
                self->refreshPendingNotes();
            }
        });
        self->refreshState_->timer->schedule(fnd::DispatchQueue::main());
    });
}

// Runs when the timer fires: turns the collected reports into one listing operation followed by
// the first link of the note refresh chain. If the store is not started it returns before touching
// the pending fields, so the reports stay there for a later run.
void VDNoteStore::refreshPendingNotes() {
    if (syncStatus_.get() != VDSyncStatus::Started) {
        EXLogVerbose("Aborting refresh pending notes, store not started");
        return;
    }
    // Stays empty for a full refresh. A run without refreshAll_ gets a set instead, if need be an
    // empty one, because an empty optional would mean all notes to runDescriptorRefresh.
    std::optional<std::set<std::string>> storeIds;
    {
        std::lock_guard lock(storeLock());
        if (!refreshAll_) {
            storeIds = noteIdsPendingRefresh_.value_or(std::set<std::string>{});
        }
        // Cleared under the same lock as the read: a report that comes in afterwards starts a
        // fresh collection and re-arms the timer, and is not wiped out with the ones taken here.
        refreshAll_ = false;
        noteIdsPendingRefresh_.reset();
    }
    auto operation = fnd::BlockOperation::create();
    std::weak_ptr<VDNoteStore> weakSelf = weak_from_this();
    // The block is owned by the operation, so a strong pointer to the operation inside it would
    // form a cycle and neither would be released.
    std::weak_ptr<fnd::BlockOperation> weakOperation = operation;
    operation->addExecutionBlock([weakSelf, weakOperation, storeIds] {
        auto self = weakSelf.lock();
        auto operation = weakOperation.lock();
        if (self && operation) {
            self->runDescriptorRefresh(storeIds, *operation);
        }
    });
    // Higher than the Normal priority of the note refreshes, so a new listing is preferred over
    // links of the chain that are still waiting in the same queue.
    operation->setQueuePriority(fnd::QueuePriority::High);
    EXLogVerbose("adding refresh operation: %s", storeIds ? std::to_string(storeIds->size()).c_str() : "All");
    refreshQueue()->addOperation(operation);
    // The first link depends on the listing operation, so it looks at pendingStoreIds_ only after
    // runDescriptorRefresh has filled it.
    _enqueueRefreshOpAfter(operation);
}

// Sorts the differences into three lists and schedules them. With reference rows A=1, B=2 and
// service descriptors B=3, C=4, C is added, B is changed and A is removed. No note is pulled here;
// runNoteRefresh does that, one id at a time.
void VDNoteStore::runDescriptorRefresh(const std::optional<std::set<std::string>>& storeIds,
                                       const fnd::Operation& operation) {
    EXLogVerbose("Refreshing Notes: %s", storeIds ? std::to_string(storeIds->size()).c_str() : "All");
    if (operation.isCancelled()) {
        return;
    }
    // Left empty for a full refresh, so that the pull gets no id filter.
    std::optional<fnd::Dictionary> options;
    if (storeIds) {
        fnd::Array ids;
        for (const auto& id : *storeIds) {
            ids.emplace_back(id);
        }
        options = fnd::Dictionary{{VDNoteStoreDescriptorOptionStoreIds, fnd::Value(std::move(ids))}};
    }
    fnd::Error error;
    // The push is matched by a pop on both ways out, return and exception; otherwise the action
    // would go on counting as running.
    pushNetworkAction("pullDescriptors");
    std::optional<VDNoteDescriptorMap> descriptors;
    try {
        descriptors = pullNoteDescriptorsWithOptions(options, &error);
    } catch (...) {
        popNetworkAction("pullDescriptors");
        throw;
    }
    popNetworkAction("pullDescriptors");
    // Checked again because the pull may take long. A run cancelled in the meantime reports no
    // error and schedules nothing.
    if (operation.isCancelled()) {
        return;
    }
    if (!descriptors) {
        // A failed listing is treated as temporary: the same ids, or the request for all, go back
        // through didChangeNotesWithStoreIds, where they merge with newer reports and wait out a
        // new delay. Other errors go to syncingDidFailWithError.
        if (error.domain == VDErrorDomain && error.code == VDErrorCodeListingFailed) {
            EXLogWarning("Cannot refresh descriptors, store not ready, rescheduling for later: %s",
                         error.description().c_str());
            if (storeIds) {
                didChangeNotesWithStoreIds(std::vector<std::string>(storeIds->begin(), storeIds->end()));
            } else {
                didChangeNotesWithStoreIds(std::nullopt);
            }
        } else {
            // An error that was never filled in is passed on as no error, not as one with code 0
            // and an empty domain.
            std::optional<fnd::Error> failure;
            if (error.code != 0 || !error.domain.empty()) {
                failure = error;
            }
            syncingDidFailWithError(failure);
        }
        return;
    }
    saveStatsIfNeeded();

    // Hash by store id for the reference rows, the state of the service as last saved here. Rows
    // with local changes stay out, since their differences from the service are expected.
    std::map<std::string, std::uint64_t> existing;
    databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        auto rows = db.executeQuery("SELECT rowId, storeId, storeHash FROM notes WHERE modified = ?",
                                    {fnd::Value(std::int64_t{0})});
        if (!rows) {
            EXLogError("Query error: %s", db.lastError().description().c_str());
            return;
        }
        for (const auto& row : *rows) {
            auto storeId = row.stringForColumn("storeId");
            // In a run for named ids the other rows must be skipped: they would have no descriptor
            // and would end up in the removed list below.
            if (!storeId || (storeIds && !storeIds->count(*storeId))) {
                continue;
            }
            const fnd::Value& hash = row["storeHash"];
            existing[*storeId] = hash.isNumber() ? static_cast<std::uint64_t>(hash.integerValue()) : 0;
        }
    });

    std::vector<VDNoteDescriptor> added, removed, changed;
    for (const auto& [storeId, descriptor] : *descriptors) {
        auto it = existing.find(storeId);
        if (it == existing.end()) {
            added.push_back(descriptor);
        } else if (it->second != descriptor.noteHash) {
            changed.push_back(descriptor);
        }
    }
    // A reference row without a descriptor means the service no longer lists the note. It is only
    // scheduled here; the rows change once refreshNoteWithStoreId has pulled the note and seen it
    // marked as deleted.
    for (const auto& [storeId, hash] : existing) {
        if (!descriptors->count(storeId)) {
            removed.push_back(VDNoteDescriptor::descriptorWithStoreId(storeId, hash));
        }
    }
    // Newest creation date first. Descriptors without a date get -1e300 and so go last, and the
    // stable sort keeps their relative order.
    auto ordered = [](std::vector<VDNoteDescriptor> list) {
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            double da = a.creationDate ? a.creationDate->secondsSinceReferenceDate : -1e300;
            double db = b.creationDate ? b.creationDate->secondsSinceReferenceDate : -1e300;
            return da > db;
        });
        std::vector<std::string> ids;
        for (const auto& d : list) {
            ids.push_back(d.storeId);
        }
        return ids;
    };
    EXLogVerbose("Refreshing %d notes", static_cast<int>(added.size() + removed.size() + changed.size()));
    EXLogVerbose("Removing notes that don't exist in store anymore (%d)", static_cast<int>(removed.size()));
    EXLogVerbose("Adding notes that don't exist locally (%d)", static_cast<int>(added.size()));
    EXLogVerbose("Updating notes that exist both locally & in store (%d)", static_cast<int>(changed.size()));
    // Each call puts its ids in front of those already waiting, so the order of work is the
    // reverse of these calls: changed notes first, then added, then removed, then older entries.
    // An id that was already waiting stays where it was.
    _schedulePendingNotes(ordered(removed));
    _schedulePendingNotes(ordered(added));
    _schedulePendingNotes(ordered(changed));
}

// Adds one link of the chain. The dependency makes it wait for the listing or for the previous
// note, so the links of one chain run one after another.
void VDNoteStore::_enqueueRefreshOpAfter(const fnd::OperationPtr& after) {
    if (syncStatus_.get() != VDSyncStatus::Started) {
        EXLogVerbose("Aborting refresh op, store not started");
        return;
    }
    auto operation = fnd::BlockOperation::create();
    std::weak_ptr<VDNoteStore> weakSelf = weak_from_this();
    std::weak_ptr<fnd::BlockOperation> weakOperation = operation;
    // The operation is locked and handed on because runNoteRefresh makes it the dependency of the
    // next link.
    operation->addExecutionBlock([weakSelf, weakOperation] {
        auto self = weakSelf.lock();
        auto operation = weakOperation.lock();
        if (self && operation) {
            self->runNoteRefresh(operation);
        }
    });
    if (after) {
        operation->addDependency(after);
    }
    operation->setQueuePriority(fnd::QueuePriority::Normal);
    refreshQueue()->addOperation(operation);
}

// Handles one waiting id and then queues its successor. The chain ends when the list is empty, a
// refresh fails, the operation is cancelled or the store is no longer started; a later
// refreshPendingNotes begins a new one.
void VDNoteStore::runNoteRefresh(const fnd::OperationPtr& operation) {
    if (operation->isCancelled()) {
        return;
    }
    std::string storeId;
    {
        VDMutexLock lock(pendingStoreIdsMutex_);
        if (pendingStoreIds_.empty()) {
            return;
        }
        // Taken off the list before the refresh starts. If the note is scheduled again while it is
        // being pulled, it is entered anew and not skipped as a duplicate, so the later change is
        // not missed.
        storeId = pendingStoreIds_.front();
        pendingStoreIds_.erase(pendingStoreIds_.begin());
        EXLogVerbose("Dequeued 1 (remains %d refreshes) [REFR]", static_cast<int>(pendingStoreIds_.size()));
    }
    fnd::Error error;
    if (!refreshNoteWithStoreId(storeId, nullptr, nullptr, &error)) {
        EXLogWarning("Refresh could not complete. Pausing. (Error=%s)", error.description().c_str());
        serviceConnectionFailedWithError(error);
        // The id returns to the front of the list and no successor is queued, so the pause loses
        // nothing and the next chain begins with this note.
        _schedulePendingNotes({storeId});
        return;
    }
    // This operation is still running here; the new one depends on it and starts only when it has
    // finished.
    if (syncStatus_.get() == VDSyncStatus::Started) {
        _enqueueRefreshOpAfter(operation);
    }
}

// Puts the ids in front of the waiting ones in their given order. Walking backwards does this:
// with X waiting, A and B are added as B, then A, which gives A, B, X.
void VDNoteStore::_schedulePendingNotes(const std::vector<std::string>& storeIds) {
    VDMutexLock lock(pendingStoreIdsMutex_);
    for (auto it = storeIds.rbegin(); it != storeIds.rend(); ++it) {
        auto existing = std::find(pendingStoreIds_.begin(), pendingStoreIds_.end(), *it);
        if (existing != pendingStoreIds_.end()) {
            // An identifier already waiting keeps its place.
            continue;
        }
        pendingStoreIds_.insert(pendingStoreIds_.begin(), *it);
    }
    // The first number counts the ids passed in, including those skipped because they were already
    // waiting.
    EXLogVerbose("Enqueued %d (total refreshes: %d) [REFR]", static_cast<int>(storeIds.size()),
                 static_cast<int>(pendingStoreIds_.size()));
}

// Returns a copy made under the lock, so the caller can walk it while the chain goes on removing
// ids.
std::vector<std::string> VDNoteStore::pendingStoreIds() const {
    VDMutexLock lock(pendingStoreIdsMutex_);
    return pendingStoreIds_;
}

// ---- Refresh of one note ---------------------------------------------------------------------------------------

bool VDNoteStore::refreshNoteWithStoreId(const std::optional<std::string>& storeIdIn,
                                         std::optional<VDNoteEntry>* outReference,
                                         std::optional<VDNoteEntry>* outModified, fnd::Error* error) {
    // The refresh pulls the service's entry, compares it with the reference row and, if they
    // differ, saves it and replays the pending local changes on top. It returns false when the
    // pull or the database work fails.
    if (!storeIdIn) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "storeId == nil");
    }
    const std::string storeId = *storeIdIn;
    // Both results are emptied first, so that after a failure the caller finds no entry from an
    // earlier call in them.
    if (outReference) {
        outReference->reset();
    }
    if (outModified) {
        outModified->reset();
    }
    // Empty when the note has no reference row: it is unknown here or was never pushed. Row id 0
    // stands for no row.
    std::optional<VDNoteEntry> existing = databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        std::int64_t rowId = referenceRowIdForNoteWithStoreId(storeId, db);
        return rowId != 0 ? noteEntryForRowId(rowId, db) : std::nullopt;
    });
    // The pull runs outside the database queue, so other database work does not have to wait for
    // the network.
    fnd::Error pullError;
    std::optional<VDNoteEntry> pulled = pullServiceVersionOfNote(storeId, &pullError);
    if (!pulled) {
        fnd::setError(error, pullError);
        return false;
    }

    auto deletedIt = pulled->find(VDNoteEntryKeyDeleted);
    const bool deleted = deletedIt != pulled->end() && deletedIt->second.boolValue();
    // Either sign is enough. With timestamp 100 and hash 7 stored, a pulled entry with timestamp
    // 100 and hash 9 counts as changed, and so does one with timestamp 101 and hash 7.
    const bool changed = existing && (vd_latestTimestamp(*pulled) > vd_latestTimestamp(*existing) ||
                                      storeHashOf(*pulled) != storeHashOf(*existing));
    const bool isNew = !existing && !deleted;
    // Nothing to write, so the rows and the note in memory stay untouched and outModified stays
    // empty. A deletion goes on even without a reference row, since the modified row still has to
    // be dealt with.
    if (!changed && !deleted && !isNew) {
        if (outReference) {
            *outReference = pulled;
        }
        return true;
    }
    EXLogVerbose("Pulled note is more recent than existing one. Saving ref & reapplying all local changes. [MERGE]");
    std::optional<VDNoteEntry> modified;
    fnd::Error failure;
    bool ok = databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        bool committed = db.inTransaction(
            [&](fnd::SQLiteConnection& conn) {
                // The order matters: the rebuild reads the reference row back from the database,
                // so the pulled version must be saved first. Both share one transaction, so that a
                // failed rebuild does not leave a new reference beside a modified row built on the
                // old one.
                if (!saveServiceVersionOfNote(storeId, *pulled, deleted, conn, &failure) ||
                    !refreshModifiedNoteFromReferenceForStoreId(storeId, &modified, conn, &failure)) {
                    return false;
                }
                // Cached files matter only for a note that was known and has changed. After a
                // deletion the rebuild leaves modified empty, so this step is skipped.
                if (usesImageCache() && changed && existing && modified) {
                    dropCachedResourcesReplacedOnService(storeId, *existing, *modified, *pulled);
                }
                return true;
            },
            &failure);
        if (committed) {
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
    if (outReference) {
        *outReference = pulled;
    }
    // The reference with the pending changes applied, or the plain reference if there are none. It
    // is empty when no reference row is left.
    if (outModified) {
        *outModified = modified;
    }
    return true;
}

// Wraps the pull with the network action count and the logging. An empty result means the pull
// failed, with the reason in error; a note deleted on the service arrives as an entry carrying the
// deleted flag.
std::optional<VDNoteEntry> VDNoteStore::pullServiceVersionOfNote(const std::string& storeId, fnd::Error* error) {
    EXLogVerbose("Pulling note from store (storeId=%s) [STORE]", storeId.c_str());
    fnd::Error pullError;
    pushNetworkAction("pullMeta");
    std::optional<VDNoteEntry> pulled;
    try {
        pulled = pullNoteForStoreId(storeId, {{VDNoteStorePullOptionIncludeMetadata, fnd::Value(true)}}, &pullError);
    } catch (...) {
        popNetworkAction("pullMeta");
        throw;
    }
    popNetworkAction("pullMeta");
    if (!pulled) {
        EXLogWarning("Could not pull latest version (network error?) %s", pullError.description().c_str());
        EXLogError("Error: %s", pullError.description().c_str());
        fnd::setError(error, pullError);
        return std::nullopt;
    }
    EXLogVerbose("Pulled note from store, entry=%s [STORE]", fnd::Value(*pulled).description().c_str());
    return pulled;
}

bool VDNoteStore::saveServiceVersionOfNote(const std::string& storeId, const VDNoteEntry& pulled, bool deleted,
                                           fnd::SQLiteConnection& conn, fnd::Error* failure) {
    const std::int64_t referenceRow = referenceRowIdForNoteWithStoreId(storeId, conn, failure);
    // Row id 0 means no row, but a failed lookup must not be taken for that, or a second reference
    // row could be inserted. The error code tells them apart, so failure must not be null and must
    // come in without an error.
    if (failure->code != 0) {
        return false;
    }
    if (deleted) {
        EXLogVerbose("server deleted note");
        return deleteNoteEntryForRowId(referenceRow, conn, failure);
    }
    VDNoteEntry reference = referenceRowEntry(pulled);
    // The row is filed under the id that was asked for, whatever the pulled entry itself contains,
    // so that later lookups by this id find it.
    reference[VDNoteEntryKeyStoreId] = fnd::Value(storeId);
    if (referenceRow == 0) {
        EXLogVerbose("server added note");
        // The insert returns the new row id, with 0 meaning failure; the update below reports
        // success directly.
        return insertNoteEntry(reference, conn, failure) != 0;
    }
    EXLogVerbose("server updated note");
    return updateNoteEntry(reference, referenceRow, conn, failure);
}

// Decides separately for image and thumbnail whether the cached file is outdated, from the
// timestamps of the old reference, the rebuilt entry and the pulled entry.
void VDNoteStore::dropCachedResourcesReplacedOnService(const std::string& storeId, const VDNoteEntry& existing,
                                                       const VDNoteEntry& modified, const VDNoteEntry& pulled) {
    const char* keys[] = {VDNoteEntryKeyImageTimestamp, VDNoteEntryKeyThumbnailTimestamp};
    for (const char* key : keys) {
        const std::int64_t ref = timestampOf(existing, key);
        const std::int64_t mod = timestampOf(modified, key);
        const std::int64_t pull = timestampOf(pulled, key);
        // Dropped only if the service has a new version and no local change overrides it. With ref
        // 10 and pulled 20, mod 20 drops the file, while mod 30 is a local picture and keeps it.
        // With ref and pulled both 10, nothing new came and the file stays.
        if (mod != pull || pull == ref) {
            EXLogVerbose("local %s more recent than server one, keeping local cache (refTS: %lld "
                         "modTS: %lld pulledTS: %lld) [CACHE]",
                         key, static_cast<long long>(ref), static_cast<long long>(mod), static_cast<long long>(pull));
            continue;
        }
        EXLogVerbose("%s on server more recent than local one, removing local cache (refTS: %lld "
                     "modTS: %lld pulledTS: %lld) [CACHE]",
                     key, static_cast<long long>(ref), static_cast<long long>(mod), static_cast<long long>(pull));
        // Comparing pointers is enough, because key is taken from this very array.
        if (key == keys[0]) {
            removeCachedDataForName(storeId, VDNoteStoreResourceTypeImage);
            continue;
        }
        removeCachedDataForName(storeId, VDNoteStoreResourceTypeThumbnail);
        // A decoded thumbnail already shown stays until a newer one is read, marked as outdated.
        std::lock_guard lock(storeLock());
        if (auto note = noteWithStoreId(storeId)) {
            auto thumbnail = sharedThumbnailCache().objectForKey(thumbnailMemoryCacheKeyForNote(note));
            if (thumbnail && *thumbnail) {
                setThumbnailStale(*thumbnail, true);
            }
        }
    }
}

// Fetches the pending transactions of the note and leaves the work to rebuildModifiedRow, within
// the caller's connection and transaction.
bool VDNoteStore::refreshModifiedNoteFromReferenceForStoreId(const std::optional<std::string>& storeId,
                                                             std::optional<VDNoteEntry>* outEntry,
                                                             fnd::SQLiteConnection& db, fnd::Error* error) {
    if (!storeId) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "storeId == nil");
    }
    return rebuildModifiedRow(*storeId, pendingTransactionsForStoreId(*storeId), outEntry, db, error);
}

// Builds the modified row afresh from the reference row and the pending transactions; the old
// content of the modified row is not read. Without pending changes the row is deleted, and without
// a reference it is left alone.
bool VDNoteStore::rebuildModifiedRow(const std::string& storeId, const std::vector<VDStoreTransactionPtr>& pending,
                                     std::optional<VDNoteEntry>* outEntry, fnd::SQLiteConnection& db,
                                     fnd::Error* error) {
    EXLogVerbose("applying local changes to reference note [MERGE]");
    fnd::Error failure;
    // Common way out for failures: logs, hands the collected error to the caller and yields the
    // false to return.
    auto fail = [&] {
        EXLogError("Error while refreshing modified note");
        fnd::setError(error, failure);
        return false;
    };
    const std::int64_t referenceRow = referenceRowIdForNoteWithStoreId(storeId, db, &failure);
    const std::int64_t modifiedRow = modifiedRowIdForNoteWithStoreId(storeId, db, &failure);
    // One check covers both lookups, which share failure. Going on after a failed lookup would
    // treat an existing row as missing.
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
    // Provisional result, right when nothing is pending; it is replaced by the merged entry
    // further down.
    if (outEntry) {
        *outEntry = reference;
    }
    if (pending.empty()) {
        EXLogVerbose("no local changes -> deleting mod entry (keeping just ref)");
        // If the service deleted the note and nothing is pending, the reference row is already
        // gone at this point, so no row of the note remains.
        if (!deleteNoteEntryForRowId(modifiedRow, db, &failure)) {
            return fail();
        }
        return true;
    }
    if (!reference) {
        // A note never pushed: its modified row is its creation and changes, written as they were made.
        return true;
    }
    VDNoteEntry merged = noteEntryByModifying(*reference, pending);
    if (outEntry) {
        *outEntry = merged;
    }
    // The first local change to a pushed note has no modified row yet, so it is inserted; later
    // rebuilds overwrite the same row.
    if (modifiedRow != 0) {
        if (!updateNoteEntry(merged, modifiedRow, db, &failure)) {
            return fail();
        }
    } else if (insertNoteEntry(merged, db, &failure) == 0) {
        return fail();
    }
    return true;
}

// Reads the note's current row on the database queue and brings the object in memory in line on
// the main thread: it is updated, created or marked as deleted, depending on whether row and
// object exist.
bool VDNoteStore::refreshLocalNoteWithStoreId(const std::optional<std::string>& storeId, fnd::SQLiteConnection& db,
                                              fnd::Error* error) {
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
    // The object in memory and its count of local changes are noted here and carried to the main
    // thread, where a different count shows that the note was changed in between. Stays null if
    // the note is not in memory.
    VDNotePtr readFor;
    std::uint64_t changesRead = 0;
    {
        std::lock_guard lock(storeLock());
        auto it = fetchedNotes_.find(*storeId);
        if (it != fetchedNotes_.end()) {
            readFor = it->second;
            changesRead = readFor->localChangeCount();
        }
    }
    // A strong pointer this time: the store stays alive until the block has run, so a change
    // already committed still reaches memory.
    auto self = shared_from_this();
    const std::string id = *storeId;
    onMainThread([self, id, entry, readFor, changesRead] {
        VDNotePtr note = self->noteWithStoreId(id);
        if (note && note == readFor && note->localChangeCount() != changesRead) {
            // A local change reached the note after its row was read here; applying the row would undo that
            // change in memory. The row is read again behind the change's own database work.
            EXLogVerbose("Note changed locally since its row was read, reading it again");
            // Queued and not waited for, since this runs on the main thread; the new read then
            // goes through the same check again.
            self->databaseQueue()->async([self, id](fnd::SQLiteConnection& db) {
                (void)self->refreshLocalNoteWithStoreId(id, db); // a failed read is logged there
            });
            return;
        }
        if (entry && note) {
            // Tags are gathered again only if the update reports a change.
            if (note->updateWithNoteEntry(*entry)) {
                self->updateTagsFromNotesOnMainThread();
            }
        } else if (entry) {
            auto added = VDNote::noteFromNoteEntry(*entry);
            // The store is set before the note enters fetchedNotes_, so other threads never find
            // it there without one.
            added->setStore(self);
            {
                // The lock covers just the map insertion and is released before the calls that
                // follow.
                std::lock_guard lock(self->storeLock());
                self->fetchedNotes_[id] = added;
            }
            if (self->usesImageCache()) {
                self->updateStaticStatusForNote(added);
            }
            self->updateNotesFromFetchedNotesOnMainThread();
        } else if (note) {
            // No row is left, so the note is gone. The object is marked as well as removed from
            // the map, because others may still hold it.
            note->setDeleted(true);
            {
                std::lock_guard lock(self->storeLock());
                auto it = self->fetchedNotes_.find(id);
                // Erased only if the map still holds this same object; a newer one under the same
                // id stays.
                if (it != self->fetchedNotes_.end() && it->second == note) {
                    self->fetchedNotes_.erase(it);
                }
            }
            self->updateNotesFromFetchedNotesOnMainThread();
        }
    });
    // Also true after a failed read: that shows only in error, and the main thread block may not
    // have run yet.
    return true;
}
