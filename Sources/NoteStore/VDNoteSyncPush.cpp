// The sync engine's push: feeding the transaction queue with the outbox's pending transactions, and pushing a
// note's pending changes to the service, with its tries and the handling of the service's refusals. What a push
// changes on the device is recorded by the store (VDSyncEngineStore::recordPush).

#include <algorithm>
#include <set>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/QueueCheck.h"
#include "VDNoteSyncEngine.h"
#include "VDSyncTrace.h"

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

bool entryFlag(const VDNoteEntry& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->second.boolValue();
}

} // namespace

// ---- Feeding ---------------------------------------------------------------------------------------------------

void VDNoteSyncEngine::feedQueue() {
    store_.withOutbox([this](VDNoteStoreOutbox& outbox) { feedQueue(outbox); });
}

void VDNoteSyncEngine::feedQueue(VDNoteStoreOutbox& outbox) {
    EXLogVerbose("Feeding queue");
    if (!isStarted()) {
        // A change made as the program ends can ask for a feed after the exit's stop: nothing is lost, the change
        // waits in the outbox for the next start.
        if (stoppedOnPurpose_) {
            EXLogVerbose("Queue feeding skipped: the store was stopped");
        } else {
            EXLogWarning("Queue feeding aborted, service not started.");
        }
        return;
    }
    if (arePushesPaused()) {
        EXLogVerbose("Queue feeding held: the service refused the last push, trying again later");
        return;
    }
    const std::size_t queued = outbox.queuedCount();
    if (queued >= kMaxQueuedTransactions) {
        return;
    }
    auto next = outbox.nextToQueue(kMaxQueuedTransactions - queued);
    if (next.empty()) {
        EXLogVerbose("No more transactions to queue");
        return;
    }
    EXLogVerbose("Feeding queue with %d addtional transactions", static_cast<int>(next.size()));
    for (const auto& transaction : next) {
        queueTransaction(outbox, transaction);
    }
}

std::vector<VDStoreTransactionPtr> VDNoteSyncEngine::nextTransactions(std::size_t count) {
    std::vector<VDStoreTransactionPtr> next;
    store_.withOutbox([&](VDNoteStoreOutbox& outbox) { next = outbox.nextToQueue(count); });
    return next;
}

void VDNoteSyncEngine::queueTransaction(const VDStoreTransactionPtr& transaction) {
    store_.withOutbox([&](VDNoteStoreOutbox& outbox) { queueTransaction(outbox, transaction); });
}

void VDNoteSyncEngine::queueTransaction(VDNoteStoreOutbox& outbox, const VDStoreTransactionPtr& transaction) {
    if (!outbox.markQueued(transaction)) {
        throw fnd::Exception(fnd::kInvalidArgumentException,
                             "[self.queuedTransactions objectForKey:transaction.rowIdNumber]");
    }
    auto operation = fnd::BlockOperation::create();
    std::weak_ptr<void> weakStore = store_.weakStore();
    std::weak_ptr<fnd::BlockOperation> weakOperation = operation;
    operation->addExecutionBlock([weakStore, this, weakOperation, transaction] {
        auto store = weakStore.lock();
        auto operation = weakOperation.lock();
        if (store && operation) {
            runTransactionOperation(transaction, *operation);
        }
    });
    transactionQueue()->addOperation(operation);
}

void VDNoteSyncEngine::runTransactionOperation(const VDStoreTransactionPtr& transaction,
                                               const fnd::Operation& operation) {
    for (int attempt = 1;; ++attempt) {
        if (operation.isCancelled()) {
            EXLogVerbose("Transaction operation cancelled");
            return;
        }
        if (attempt > kMaxTries) {
            EXLogVerbose("Max try count reached, terminating store connection for now.");
            didFail(fnd::Error(VDErrorDomain, VDErrorCodeTooManyTries));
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
    if (store_.statisticsFollowPushes()) {
        store_.saveStatsIfNeeded();
    }
}

// ---- Pushing ---------------------------------------------------------------------------------------------------

bool VDNoteSyncEngine::executeTransaction(const VDStoreTransactionPtr& transaction, bool* shouldTryAgain) {
    // Pushes of the store run one at a time: a second one beside them could push a note twice.
    fnd::checkOperationQueue({transactionQueue_.get()}, "the push of a transaction");
    const PushOutcome outcome = pushTransaction(transaction);
    if (shouldTryAgain) {
        *shouldTryAgain = outcome == PushOutcome::TryAgain;
    }
    return outcome == PushOutcome::Done;
}

VDNoteSyncEngine::PushOutcome VDNoteSyncEngine::pushTransaction(const VDStoreTransactionPtr& transaction) {
    EXLogVerbose("Executing transaction (%d) [TRANS]", static_cast<int>(transaction->rowId()));
    if (!isStillPending(transaction)) {
        return PushOutcome::Done;
    }
    VDNotePush plan = planPush(transaction);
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

bool VDNoteSyncEngine::isStillPending(const VDStoreTransactionPtr& transaction) {
    // A transaction pushed with an earlier operation (coalesced, or queued twice across a restart) is done.
    bool pending = true;
    store_.withOutbox([&](VDNoteStoreOutbox& outbox) {
        if (!outbox.isPending(transaction)) {
            EXLogVerbose("Transaction (%d) no longer pending [TRANS]", static_cast<int>(transaction->rowId()));
            outbox.unqueue(transaction->rowId());
            pending = false;
        }
    });
    return pending;
}

VDNotePush VDNoteSyncEngine::planPush(const VDStoreTransactionPtr& transaction) {
    VDNotePush plan;
    plan.originalId = transaction->noteId().value_or("");
    plan.workingId = plan.originalId;
    if (service_.usesTransactionCoalescing()) {
        EXLogVerbose("Coalescing transactions…");
        store_.withOutbox([&](VDNoteStoreOutbox& outbox) { plan.pushed = outbox.pendingForNote(plan.workingId); });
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

VDNoteSyncEngine::PushOutcome VDNoteSyncEngine::failPush(const VDStoreTransactionPtr& transaction,
                                                         const std::optional<fnd::Error>& error) {
    EXLogWarning("Transaction could not complete (transaction=%d). Unqueue all & Pause.",
                 static_cast<int>(transaction->rowId()));
    connectionFailed(error);
    return PushOutcome::Failed;
}

VDNoteSyncEngine::PushOutcome VDNoteSyncEngine::readPushBase(const VDStoreTransactionPtr& transaction,
                                                             VDNotePush& plan) {
    if (!plan.create && !plan.remove) {
        // A change goes onto the service's current version, which the refresh saves as the reference row.
        std::optional<VDNoteEntry> current;
        fnd::Error error;
        if (!refreshNote(plan.workingId, &current, nullptr, &error)) {
            if (isAppError(error, VDErrorCodeStaleReference) || isAppError(error, VDErrorCodeConflict)) {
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
            plan.referenceHash = vd_storeHash(*current);
        }
    } else if (plan.remove) {
        fnd::Error error;
        auto reference = store_.referenceEntryOfNote(plan.workingId, &error);
        if (!reference) {
            // A creation whose push reached the service but whose answer was lost left the note there, under the
            // identifier recorded for it: the removal goes there, else the note would come back from the service.
            fnd::Error targetError;
            plan.unconfirmedCreation = store_.unconfirmedCreationTarget(plan.workingId, &targetError);
            if (targetError.code != 0 || !targetError.domain.empty()) {
                return failPush(transaction, targetError);
            }
        }
        if (reference) {
            plan.entry = *reference;
        } else if (plan.unconfirmedCreation) {
            EXLogWarning("Note %s was never confirmed on the service, removing it from %s in case it got there",
                         plan.workingId.c_str(), plan.unconfirmedCreation->c_str());
            plan.entry = {{VDNoteEntryKeyStoreId, fnd::Value(plan.workingId)}};
        } else {
            EXLogWarning("Note does not exist locally, cannot delete");
            plan.doPush = false;
        }
    } else {
        return readLandedCreation(transaction, plan);
    }
    return PushOutcome::Done;
}

VDNoteSyncEngine::PushOutcome VDNoteSyncEngine::readLandedCreation(const VDStoreTransactionPtr& transaction,
                                                                   VDNotePush& plan) {
    // An earlier try of this creation may have reached the service, its answer lost on the way back, under the
    // identifier recorded for it. Other clients may have changed the note there since: writing the creation again
    // would take their changes back. When the service holds it, the push goes onto that version as an update.
    fnd::Error error;
    const std::optional<std::string> target = store_.unconfirmedCreationTarget(plan.workingId, &error);
    if (error.code != 0 || !error.domain.empty()) {
        return failPush(transaction, error);
    }
    if (!target) {
        return PushOutcome::Done;
    }
    std::optional<VDNoteEntry> held = pullServiceVersionOfNote(*target, &error);
    if (!held) {
        if (isAppError(error, VDErrorCodeStaleReference) || isAppError(error, VDErrorCodeConflict)) {
            return PushOutcome::TryAgain;
        }
        return failPush(transaction, presentError(error));
    }
    if (entryFlag(*held, VDNoteEntryKeyDeleted)) {
        // Not there: the earlier try did not reach the service, and the note is created.
        return PushOutcome::Done;
    }
    EXLogWarning("Note %s reached the service as %s with an earlier push: pushing its changes onto that version",
                 plan.workingId.c_str(), target->c_str());
    plan.landedCreation = target;
    plan.referenceHash = vd_storeHash(*held);
    plan.entry = *held;
    // The pending changes are merged under the identifier they carry; the push names the service's.
    plan.entry[VDNoteEntryKeyStoreId] = fnd::Value(plan.workingId);
    // The service has the creation's picture; only a newer one is sent.
    plan.includeImage = plan.includeThumbnail = false;
    for (const auto& change : plan.pushed) {
        plan.includeImage = plan.includeImage || change->type() == VDStoreTransactionTypeSetImage;
        plan.includeThumbnail = plan.includeThumbnail || change->type() == VDStoreTransactionTypeSetThumbnail;
    }
    return PushOutcome::Done;
}

void VDNoteSyncEngine::markAsWriter(VDNotePush& plan) {
    // The store's mark among the note's writers grows with each of its updates of the note: the latest time among
    // the changes pushed, past the mark the version written over holds.
    const std::string writer = store_.writerId();
    if (writer.empty()) {
        return;
    }
    fnd::Dictionary writers;
    if (auto it = plan.entry.find(VDNoteEntryKeyWriters); it != plan.entry.end() && it->second.getDictionary()) {
        writers = *it->second.getDictionary();
    }
    std::int64_t mark = 0;
    for (const auto& change : plan.pushed) {
        mark = std::max(mark, change->timestamp());
    }
    if (auto it = writers.find(writer); it != writers.end() && it->second.isNumber()) {
        mark = std::max(mark, it->second.integerValue() + 1);
    }
    writers[writer] = fnd::Value(mark);
    plan.entry[VDNoteEntryKeyWriters] = fnd::Value(std::move(writers));
    plan.writerMark = mark;
}

void VDNoteSyncEngine::rememberPush(const VDNotePush& plan) {
    // An update made over an older version comes within moments of the read it was made from: the last few updates
    // of a note are enough to push again.
    constexpr std::size_t kRemembered = 8;
    VDMutexLock lock(pushedUpdatesMutex_);
    if (!plan.doPush || plan.remove || plan.create) {
        // A removal leaves nothing to push again; a creation cannot have been written over (no other store knew the
        // note before it).
        pushedUpdates_.erase(plan.workingId);
        return;
    }
    PushedUpdate update{plan.writerMark, {}};
    for (const auto& change : plan.pushed) {
        // Changes of the note's fields only: the picture's data is not kept once pushed.
        if (timestampKeyOfChange(change->type())) {
            update.changes.push_back(change);
        }
    }
    auto& updates = pushedUpdates_[plan.workingId];
    updates.push_back(std::move(update));
    if (updates.size() > kRemembered) {
        updates.erase(updates.begin());
    }
}

std::vector<VDNoteSyncEngine::PushedUpdate> VDNoteSyncEngine::pushedUpdates(const std::string& storeId) const {
    VDMutexLock lock(pushedUpdatesMutex_);
    auto it = pushedUpdates_.find(storeId);
    return it == pushedUpdates_.end() ? std::vector<PushedUpdate>{} : it->second;
}

VDNotePushPlan VDNoteSyncEngine::servicePlanForPush(VDNotePush& plan) {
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
    VDNotePushPlan servicePlan;
    // A creation whose earlier try landed is an update of the version the service holds.
    servicePlan.create = plan.create && !plan.landedCreation;
    servicePlan.remove = plan.remove;
    servicePlan.includeImage = plan.includeImage;
    servicePlan.includeThumbnail = plan.includeThumbnail;
    if (plan.referenceHash != 0) {
        servicePlan.referenceHash = plan.referenceHash;
    }
    return servicePlan;
}

VDNoteSyncEngine::PushOutcome VDNoteSyncEngine::pushToService(const VDStoreTransactionPtr& transaction,
                                                              VDNotePush& plan) {
    std::vector<VDStoreTransactionPtr> applied = plan.pushed;
    if (plan.landedCreation) {
        // The version the service holds has the creation already.
        std::erase_if(applied, [](const auto& change) { return change->type() == VDStoreTransactionTypeCreate; });
    }
    plan.entry = vd_noteEntryByModifying(plan.entry, applied);
    if (!plan.remove) {
        markAsWriter(plan);
    }
    if (plan.unconfirmedCreation) {
        plan.entry[VDNoteEntryKeyStoreId] = fnd::Value(*plan.unconfirmedCreation);
    }
    if (plan.landedCreation) {
        plan.entry[VDNoteEntryKeyStoreId] = fnd::Value(*plan.landedCreation);
    }
    const VDNotePushPlan servicePlan = servicePlanForPush(plan);
    const bool showUpload = plan.includeImage && service_.usesImageCache();
    if (showUpload) {
        store_.setNoteUploading(plan.originalId, true);
    }
    EXLogVerbose("[%s] Pushing note to store, entry=%s, plan=%s [STORE]", service_.name().c_str(),
                 fnd::Value(plan.entry).description().c_str(), servicePlan.description().c_str());
    if (vd_syncTrace::enabled()) {
        vd_syncTrace::record({store_.storeFolderName(), "push", plan.workingId, plan.entry,
                              servicePlan.description() + " changes: " + vd_syncTrace::describeChanges(plan.pushed)});
    }
    VDNoteDescriptor descriptor;
    fnd::Error error;
    bool ok = false;
    duringNetworkAction("push", [&] { ok = service_.pushNote(plan.entry, servicePlan, &descriptor, &error); });
    if (vd_syncTrace::enabled()) {
        vd_syncTrace::record(
            {store_.storeFolderName(), ok ? "pushed" : "push failed", plan.workingId, std::nullopt,
             ok ? "as " + descriptor.storeId + " hash " + std::to_string(static_cast<std::int64_t>(descriptor.noteHash))
                : error.description()});
    }
    if (showUpload) {
        store_.setNoteUploading(plan.originalId, false);
    }
    if (ok && !descriptor.storeId.empty()) {
        // A removal commits on the rows of the note it removed, whatever identifier the service answers with.
        if (!plan.remove) {
            plan.workingId = descriptor.storeId;
        }
        plan.referenceHash = descriptor.noteHash;
        plan.entry[VDNoteEntryKeyStoreId] = fnd::Value(plan.workingId);
        plan.entry[VDNoteEntryKeyStoreHash] = fnd::Value(static_cast<std::int64_t>(plan.referenceHash));
        EXLogVerbose("[%s] Pushed note entry %s [STORE]", service_.name().c_str(),
                     fnd::Value(plan.entry).description().c_str());
        return PushOutcome::Done;
    }
    EXLogVerbose("[%s] Failed to push note entry %s, error=%s [STORE]", service_.name().c_str(),
                 fnd::Value(plan.entry).description().c_str(), error.description().c_str());
    plan.referenceHash = 0;
    return handlePushError(transaction, error);
}

VDNoteSyncEngine::PushOutcome VDNoteSyncEngine::handlePushError(const VDStoreTransactionPtr& transaction,
                                                                const fnd::Error& error) {
    EXLogError("[%s] push error: %s", service_.name().c_str(), error.description().c_str());
    if (isAppError(error, VDErrorCodeOverQuota) || isAppError(error, VDErrorCodeNotPermitted)) {
        // The service takes no change of this store until the user frees space or is given the permission back.
        // Every change is kept (the notes stay as they are here, their transactions pending); pushes stop and are
        // tried again after the back-off, and go through once the service accepts them. The user is told once per
        // run of refusals.
        EXLogWarning("[%s] Permission or quota error, keeping every change and pausing pushes",
                     service_.name().c_str());
        const bool first = pausePushes();
        if (first) {
            const char* notification = error.code == VDErrorCodeOverQuota ? VDNoteStoreQuotaExceededNotification
                                                                          : VDNoteStoreNotPermittedNotification;
            store_.postStoreNotificationOnMainQueue(notification);
        }
        scheduleRetry(RetryKind::ResumePushes, error);
        return PushOutcome::Failed;
    }
    if (isAppError(error, VDErrorCodeConflict)) {
        return PushOutcome::TryAgain;
    }
    return failPush(transaction, presentError(error));
}

VDNoteSyncEngine::PushOutcome VDNoteSyncEngine::commitAndFeed(const VDStoreTransactionPtr& transaction,
                                                              const VDNotePush& plan) {
    EXLogVerbose("Updating DB after store connection…");
    fnd::Error commitError;
    const bool committed = store_.recordPush(plan, &commitError);
    if (vd_syncTrace::enabled()) {
        vd_syncTrace::record({store_.storeFolderName(), committed ? "commit" : "commit failed", plan.originalId,
                              std::nullopt,
                              (plan.doPush ? "" : "nothing pushed, ") + std::string("now ") + plan.workingId +
                                  (plan.deletedOnService ? ", deleted on the service" : "") +
                                  (committed ? "" : ": " + commitError.description())});
    }
    if (committed) {
        rememberPush(plan);
        noteProgress(plan.doPush);
        EXLogVerbose("Transaction completed! (transaction=%d, coalesced count=%d)",
                     static_cast<int>(transaction->rowId()), static_cast<int>(plan.pushed.size()));
    } else {
        EXLogVerbose("Transaction DB update failed with error=%s! (transaction=%d, coalesced count=%d)",
                     commitError.description().c_str(), static_cast<int>(transaction->rowId()),
                     static_cast<int>(plan.pushed.size()));
        // The operation ends; the transaction is pushed again by a later feeding.
        store_.withOutbox([&](VDNoteStoreOutbox& outbox) { outbox.unqueue(transaction->rowId()); });
    }
    store_.feedTransactionQueue();
    return committed ? PushOutcome::Done : PushOutcome::Failed;
}
