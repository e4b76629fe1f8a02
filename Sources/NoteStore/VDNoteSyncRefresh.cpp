// The sync engine's refresh from the service: collecting change reports, the delayed refresh run that compares the
// service's store hashes with the reference rows, the chain of note refreshes, and the pull of one note, whose
// newer version the store records.

#include <algorithm>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/QueueCheck.h"
#include "Foundation/RunLoopTimer.h"
#include "VDMainThread.h"
#include "VDNoteSyncEngine.h"
#include "VDSyncTrace.h"

namespace {

constexpr double kRefreshDelay = 5.0;

std::optional<std::int64_t> timestampOf(const VDNoteEntry& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->second.isNumber()) {
        return std::nullopt;
    }
    return it->second.integerValue();
}

} // namespace

const char* VDNoteSyncEngine::timestampKeyOfChange(std::uint32_t type) {
    switch (type) {
    case VDStoreTransactionTypeAddTags:
    case VDStoreTransactionTypeRemoveTags:
        return VDNoteEntryKeyTagsTimestamp;
    case VDStoreTransactionTypeSetCreationDate:
        return VDNoteEntryKeyCreationDateTimestamp;
    case VDStoreTransactionTypeSetAnnotation:
        return VDNoteEntryKeyAnnotationTimestamp;
    case VDStoreTransactionTypeSetInfo:
        return VDNoteEntryKeyInfoTimestamp;
    default:
        return nullptr;
    }
}

void VDNoteSyncEngine::duringNetworkAction(const char* action, const std::function<void()>& call) {
    store_.pushNetworkAction(action);
    try {
        call();
    } catch (...) {
        store_.popNetworkAction(action);
        throw;
    }
    store_.popNetworkAction(action);
}

// ---- Reports and runs ------------------------------------------------------------------------------------------

void VDNoteSyncEngine::didChangeNotes(const std::optional<std::vector<std::string>>& storeIds) {
    {
        VDMutexLock lock(reportsMutex_);
        if (!storeIds) {
            refreshAll_ = true;
        } else if (!refreshAll_) {
            if (!noteIdsPendingRefresh_) {
                noteIdsPendingRefresh_.emplace();
            }
            noteIdsPendingRefresh_->insert(storeIds->begin(), storeIds->end());
        }
    }
    armRefreshTimer();
}

void VDNoteSyncEngine::armRefreshTimer() {
    std::weak_ptr<void> weakStore = store_.weakStore();
    vd_onMainThread([weakStore, this] {
        auto store = weakStore.lock();
        if (!store) {
            return;
        }
        // Every report re-arms the one delay: the run starts once the reports have been quiet for a while.
        if (refreshTimer_) {
            refreshTimer_->invalidate();
        }
        refreshTimer_ = fnd::RunLoopTimer::create(kRefreshDelay, false, [weakStore, this](const auto&) {
            if (auto store = weakStore.lock()) {
                refreshPendingNotes();
            }
        });
        refreshTimer_->schedule(fnd::DispatchQueue::main());
    });
}

void VDNoteSyncEngine::resumeRefreshes() {
    // A run that found the store stopped kept its reports; a stop left the notes it had not pulled yet waiting.
    bool reported = false;
    {
        VDMutexLock lock(reportsMutex_);
        reported = refreshAll_ || noteIdsPendingRefresh_.has_value();
    }
    if (reported) {
        armRefreshTimer();
    }
    if (!pendingStoreIds().empty()) {
        enqueueRefreshAfter(nullptr);
    }
}

std::shared_ptr<fnd::BlockOperation>
VDNoteSyncEngine::makeRefreshOperation(std::function<void(const fnd::OperationPtr&)> run) {
    auto operation = fnd::BlockOperation::create();
    std::weak_ptr<void> weakStore = store_.weakStore();
    std::weak_ptr<fnd::BlockOperation> weakOperation = operation;
    operation->addExecutionBlock([weakStore, weakOperation, run = std::move(run)] {
        auto store = weakStore.lock();
        auto operation = weakOperation.lock();
        if (store && operation) {
            run(operation);
        }
    });
    return operation;
}

void VDNoteSyncEngine::refreshPendingNotes() {
    fnd::checkMainQueue("the start of a refresh run");
    if (!isStarted()) {
        EXLogVerbose("Aborting refresh pending notes, store not started");
        return;
    }
    // The run takes the reports when it starts, not now: a stop cancels a run still waiting in the queue without
    // running it, and the reports must then still be there for the refresh that follows the next start.
    auto operation =
        makeRefreshOperation([this](const fnd::OperationPtr& operation) { runDescriptorRefresh(*operation); });
    operation->setQueuePriority(fnd::QueuePriority::High);
    EXLogVerbose("adding refresh operation");
    refreshQueue()->addOperation(operation);
    enqueueRefreshAfter(operation);
}

bool VDNoteSyncEngine::takeReports(std::optional<std::set<std::string>>& storeIds) {
    VDMutexLock lock(reportsMutex_);
    if (!refreshAll_ && !noteIdsPendingRefresh_) {
        return false;
    }
    storeIds.reset();
    if (!refreshAll_) {
        storeIds = std::move(noteIdsPendingRefresh_);
    }
    refreshAll_ = false;
    noteIdsPendingRefresh_.reset();
    return true;
}

void VDNoteSyncEngine::returnReports(const std::optional<std::set<std::string>>& storeIds) {
    VDMutexLock lock(reportsMutex_);
    if (!storeIds) {
        refreshAll_ = true;
        noteIdsPendingRefresh_.reset();
    } else if (!refreshAll_) {
        if (!noteIdsPendingRefresh_) {
            noteIdsPendingRefresh_.emplace();
        }
        noteIdsPendingRefresh_->insert(storeIds->begin(), storeIds->end());
    }
}

void VDNoteSyncEngine::runDescriptorRefresh(const fnd::Operation& operation) {
    // A run that finds the store stopped (queued just before a stop, running after it) leaves the reports for the
    // next start; so does one whose reports an earlier run already took.
    std::optional<std::set<std::string>> storeIds;
    if (operation.isCancelled() || !isStarted() || !takeReports(storeIds)) {
        return;
    }
    if (vd_syncTrace::enabled()) {
        std::string taken = storeIds ? "" : "every note";
        for (const auto& id : storeIds.value_or(std::set<std::string>{})) {
            taken += (taken.empty() ? "" : " ") + id;
        }
        vd_syncTrace::record({store_.storeFolderName(), "refresh run", "", std::nullopt, "reports: " + taken});
    }
    EXLogVerbose("Refreshing Notes: %s", storeIds ? std::to_string(storeIds->size()).c_str() : "All");
    std::optional<fnd::Dictionary> options;
    if (storeIds) {
        fnd::Array ids;
        for (const auto& id : *storeIds) {
            ids.emplace_back(id);
        }
        options = fnd::Dictionary{{VDNoteStoreDescriptorOptionStoreIds, fnd::Value(std::move(ids))}};
    }
    fnd::Error error;
    std::optional<VDNoteDescriptorMap> descriptors;
    duringNetworkAction("pullDescriptors",
                        [&] { descriptors = service_.pullNoteDescriptorsWithOptions(options, &error); });
    if (operation.isCancelled()) {
        // A stop came during the listing: the reports wait for the next start.
        returnReports(storeIds);
        return;
    }
    if (!descriptors) {
        if (vd_syncTrace::enabled()) {
            vd_syncTrace::record({store_.storeFolderName(), "listing failed", "", std::nullopt, error.description()});
        }
        // The reports go back, so that the listing runs again: after the delay when the store is not ready yet,
        // once syncing has started again after a failure.
        if (storeIds) {
            didChangeNotes(std::vector<std::string>(storeIds->begin(), storeIds->end()));
        } else {
            didChangeNotes(std::nullopt);
        }
        if (error.domain == VDErrorDomain && error.code == VDErrorCodeListingFailed) {
            EXLogWarning("Cannot refresh descriptors, store not ready, rescheduling for later: %s",
                         error.description().c_str());
        } else {
            std::optional<fnd::Error> failure;
            if (error.code != 0 || !error.domain.empty()) {
                failure = error;
            }
            didFail(failure);
        }
        return;
    }
    store_.saveStatsIfNeeded();

    const std::map<std::string, std::uint64_t> existing = store_.referenceHashesOfUnchangedNotes(storeIds);

    std::vector<VDNoteDescriptor> added, removed, changed;
    for (const auto& [storeId, descriptor] : *descriptors) {
        auto it = existing.find(storeId);
        if (it == existing.end()) {
            added.push_back(descriptor);
        } else if (it->second != descriptor.noteHash) {
            changed.push_back(descriptor);
        }
    }
    for (const auto& [storeId, hash] : existing) {
        if (!descriptors->count(storeId)) {
            removed.push_back(VDNoteDescriptor::descriptorWithStoreId(storeId, hash));
        }
    }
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
    if (vd_syncTrace::enabled()) {
        auto names = [](const std::vector<VDNoteDescriptor>& list) {
            std::string text;
            for (const auto& d : list) {
                text += " " + d.storeId;
            }
            return text;
        };
        vd_syncTrace::record({store_.storeFolderName(), "listed", "", std::nullopt,
                              "removed:" + names(removed) + "; added:" + names(added) + "; changed:" + names(changed)});
    }
    schedulePendingNotes(ordered(removed));
    schedulePendingNotes(ordered(added));
    schedulePendingNotes(ordered(changed));
}

void VDNoteSyncEngine::enqueueRefreshAfter(const fnd::OperationPtr& after) {
    if (!isStarted()) {
        EXLogVerbose("Aborting refresh op, store not started");
        return;
    }
    auto operation = makeRefreshOperation([this](const fnd::OperationPtr& operation) { runNoteRefresh(operation); });
    if (after) {
        operation->addDependency(after);
    }
    operation->setQueuePriority(fnd::QueuePriority::Normal);
    refreshQueue()->addOperation(operation);
}

void VDNoteSyncEngine::runNoteRefresh(const fnd::OperationPtr& operation) {
    if (operation->isCancelled()) {
        return;
    }
    std::string storeId;
    {
        VDMutexLock lock(pendingStoreIdsMutex_);
        if (pendingStoreIds_.empty()) {
            return;
        }
        storeId = pendingStoreIds_.front();
        pendingStoreIds_.erase(pendingStoreIds_.begin());
        EXLogVerbose("Dequeued 1 (remains %d refreshes) [REFR]", static_cast<int>(pendingStoreIds_.size()));
    }
    fnd::Error error;
    if (!refreshNote(storeId, nullptr, nullptr, &error)) {
        EXLogWarning("Refresh could not complete. Pausing. (Error=%s)", error.description().c_str());
        // Waiting first, so that the note is the first one pulled once syncing starts again.
        schedulePendingNotes({storeId});
        connectionFailed(error);
        return;
    }
    noteProgress(false);
    if (isStarted()) {
        enqueueRefreshAfter(operation);
    }
}

void VDNoteSyncEngine::schedulePendingNotes(const std::vector<std::string>& storeIds) {
    VDMutexLock lock(pendingStoreIdsMutex_);
    for (auto it = storeIds.rbegin(); it != storeIds.rend(); ++it) {
        auto existing = std::find(pendingStoreIds_.begin(), pendingStoreIds_.end(), *it);
        if (existing != pendingStoreIds_.end()) {
            // An identifier already waiting keeps its place.
            continue;
        }
        pendingStoreIds_.insert(pendingStoreIds_.begin(), *it);
    }
    EXLogVerbose("Enqueued %d (total refreshes: %d) [REFR]", static_cast<int>(storeIds.size()),
                 static_cast<int>(pendingStoreIds_.size()));
}

std::vector<std::string> VDNoteSyncEngine::pendingStoreIds() const {
    VDMutexLock lock(pendingStoreIdsMutex_);
    return pendingStoreIds_;
}

// ---- Refresh of one note ---------------------------------------------------------------------------------------

bool VDNoteSyncEngine::refreshNote(const std::string& storeId, std::optional<VDNoteEntry>* outReference,
                                   std::optional<VDNoteEntry>* outModified, fnd::Error* error) {
    // It blocks on the service, and the serial refresh and transaction queues keep a note's pulls and pushes apart.
    fnd::checkOperationQueue({refreshQueue_.get(), transactionQueue_.get()}, "the refresh of a note");
    if (outReference) {
        outReference->reset();
    }
    if (outModified) {
        outModified->reset();
    }
    // A version recorded while this one was pulled (a push of this store committed, another refresh) makes the store
    // refuse this one, which may be older: the note is read and pulled again, a few times at most.
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        std::optional<VDNoteEntry> existing = store_.referenceEntryOfNote(storeId, nullptr);
        fnd::Error pullError;
        std::optional<VDNoteEntry> pulled = pullRepairedServiceVersionOfNote(storeId, existing, &pullError);
        if (!pulled) {
            fnd::setError(error, pullError);
            return false;
        }

        auto deletedIt = pulled->find(VDNoteEntryKeyDeleted);
        const bool deleted = deletedIt != pulled->end() && deletedIt->second.boolValue();
        const bool changed = existing && (vd_latestTimestamp(*pulled) > vd_latestTimestamp(*existing) ||
                                          vd_storeHash(*pulled) != vd_storeHash(*existing));
        const bool isNew = !existing && !deleted;
        if (vd_syncTrace::enabled()) {
            const std::string over =
                existing ? "over reference " + std::to_string(static_cast<std::int64_t>(vd_storeHash(*existing)))
                         : std::string("no reference row");
            vd_syncTrace::record({store_.storeFolderName(), "pull", storeId, pulled,
                                  over + (changed || deleted || isNew ? "" : ", unchanged")});
        }
        if (!changed && !deleted && !isNew) {
            if (outReference) {
                *outReference = pulled;
            }
            return true;
        }
        EXLogVerbose(
            "Pulled note is more recent than existing one. Saving ref & reapplying all local changes. [MERGE]");
        std::optional<VDNoteEntry> modified;
        fnd::Error recordError;
        if (!store_.recordServiceVersionOfNote(storeId, existing, *pulled, deleted, changed, &modified, &recordError)) {
            const bool outdated = recordError.domain == VDErrorDomain && recordError.code == VDErrorCodeStaleReference;
            if (vd_syncTrace::enabled()) {
                vd_syncTrace::record({store_.storeFolderName(), "not recorded", storeId, std::nullopt,
                                      outdated ? "a newer version was recorded meanwhile" : recordError.description()});
            }
            if (outdated && attempt < kTries) {
                continue;
            }
            fnd::setError(error, recordError);
            return false;
        }
        if (vd_syncTrace::enabled()) {
            std::vector<VDStoreTransactionPtr> pending;
            store_.withOutbox([&](VDNoteStoreOutbox& outbox) { pending = outbox.pendingForNote(storeId); });
            vd_syncTrace::record({store_.storeFolderName(), "merge", storeId, modified,
                                  "recorded; pending changes: " + vd_syncTrace::describeChanges(pending)});
        }
        if (outReference) {
            *outReference = pulled;
        }
        if (outModified) {
            *outModified = modified;
        }
        return true;
    }
}

std::optional<VDNoteEntry>
VDNoteSyncEngine::pullRepairedServiceVersionOfNote(const std::string& storeId,
                                                   const std::optional<VDNoteEntry>& reference, fnd::Error* error) {
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        std::optional<VDNoteEntry> pulled = pullServiceVersionOfNote(storeId, error);
        if (!pulled || !reference) {
            return pulled;
        }
        if (auto deleted = pulled->find(VDNoteEntryKeyDeleted);
            deleted != pulled->end() && deleted->second.boolValue()) {
            return pulled;
        }
        std::string what;
        std::optional<VDNoteEntry> restored = entryRepairingOverwrite(storeId, *pulled, &what);
        if (!restored) {
            return pulled;
        }
        EXLogWarning("[%s] An update made over an older version of note %s took back %s: pushing it again",
                     service_.name().c_str(), storeId.c_str(), what.c_str());
        (*restored)[VDNoteEntryKeyStoreId] = fnd::Value(storeId);
        // An update of the note's fields only, over the version pulled.
        VDNotePush repair;
        repair.entry = *restored;
        repair.referenceHash = vd_storeHash(*pulled);
        const VDNotePushPlan servicePlan = servicePlanForPush(repair);
        VDNoteDescriptor descriptor;
        fnd::Error pushError;
        bool ok = false;
        duringNetworkAction("push", [&] { ok = service_.pushNote(*restored, servicePlan, &descriptor, &pushError); });
        if (vd_syncTrace::enabled()) {
            vd_syncTrace::record(
                {store_.storeFolderName(), "repair", storeId, restored,
                 what + (ok ? ", pushed: hash " + std::to_string(static_cast<std::int64_t>(descriptor.noteHash))
                            : ", failed: " + pushError.description())});
        }
        if (ok) {
            (*restored)[VDNoteEntryKeyStoreHash] = fnd::Value(static_cast<std::int64_t>(descriptor.noteHash));
            (*restored)[VDNoteEntryKeyModified] = fnd::Value(false);
            return restored;
        }
        // The note changed again on the service since it was pulled: the next pull tells what it holds now.
        if (pushError.domain == VDErrorDomain && pushError.code == VDErrorCodeConflict && attempt < kTries) {
            continue;
        }
        EXLogWarning("Could not push the overwritten changes again: %s", pushError.description().c_str());
        fnd::setError(error, pushError);
        return std::nullopt;
    }
}

std::optional<VDNoteEntry> VDNoteSyncEngine::entryRepairingOverwrite(const std::string& storeId,
                                                                     const VDNoteEntry& pulled, std::string* what) {
    // Only the updates this engine pushed are known: a store opened since takes the service's version as it is.
    const std::vector<PushedUpdate> updates = pushedUpdates(storeId);
    if (updates.empty()) {
        return std::nullopt;
    }
    // A service that keeps the note's writers tells which of this store's updates its version holds: a version
    // written over an older one carries that older version's mark for this store. Without writers, a change is
    // missing when the service's time for its field is older than the change.
    const std::string writer = store_.writerId();
    std::optional<std::int64_t> heldMark;
    fnd::Dictionary marks;
    if (auto writers = pulled.find(VDNoteEntryKeyWriters);
        !writer.empty() && writers != pulled.end() && writers->second.getDictionary()) {
        marks = *writers->second.getDictionary();
        auto mark = marks.find(writer);
        heldMark = mark != marks.end() && mark->second.isNumber() ? mark->second.integerValue() : 0;
    }
    std::vector<VDStoreTransactionPtr> missing;
    std::int64_t lastMark = 0;
    for (const auto& update : updates) {
        lastMark = std::max(lastMark, update.mark);
        if (heldMark && update.mark <= *heldMark) {
            continue;
        }
        for (const auto& change : update.changes) {
            if (heldMark) {
                missing.push_back(change);
                continue;
            }
            const char* key = timestampKeyOfChange(change->type());
            const auto held = key ? timestampOf(pulled, key) : std::nullopt;
            if (held && *held < change->timestamp()) {
                missing.push_back(change);
            }
        }
    }
    if (missing.empty()) {
        return std::nullopt;
    }
    // This store's changes go again onto the version the service holds, as the merge of a pending change would: tags
    // added and removed add up with the other update's, a field changed later there keeps its value.
    VDNoteEntry repaired = vd_noteEntryByModifying(pulled, vd_sortedTransactionArray(missing));
    if (!writer.empty() && heldMark) {
        marks[writer] = fnd::Value(lastMark);
        repaired[VDNoteEntryKeyWriters] = fnd::Value(std::move(marks));
    }
    *what = std::to_string(missing.size()) + " of this store's changes";
    return repaired;
}

std::optional<VDNoteEntry> VDNoteSyncEngine::pullServiceVersionOfNote(const std::string& storeId, fnd::Error* error) {
    EXLogVerbose("Pulling note from store (storeId=%s) [STORE]", storeId.c_str());
    fnd::Error pullError;
    std::optional<VDNoteEntry> pulled;
    duringNetworkAction("pullMeta", [&] {
        pulled = service_.pullNoteForStoreId(storeId, {{VDNoteStorePullOptionIncludeMetadata, fnd::Value(true)}},
                                             &pullError);
    });
    if (!pulled) {
        EXLogWarning("Could not pull latest version (network error?) %s", pullError.description().c_str());
        EXLogError("Error: %s", pullError.description().c_str());
        fnd::setError(error, pullError);
        return std::nullopt;
    }
    EXLogVerbose("Pulled note from store, entry=%s [STORE]", fnd::Value(*pulled).description().c_str());
    return pulled;
}
