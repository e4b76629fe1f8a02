// FakeSyncEngineStore: a sync engine over a store of the test's own, with no note store and no database behind it.
// It keeps an outbox under a lock, the reference versions and unconfirmed creations the test gives it, and the pushes
// the engine hands back to record, so that what the engine queues, what it asks of the service and of the store, and
// what it has the store record is seen directly. Tests of the engine go through it; tests of what the note store
// records go through the note store.
//
// Ownership: std::shared_ptr (the engine holds the store while its asynchronous work runs); the store owns its
// engine and keeps a reference to the service it is given, which must outlive it.
// Threads: any thread; the test's setup and what was recorded are guarded by the store's lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VDNoteService.h"
#include "VDNoteStoreOutbox.h"
#include "VDNoteSyncEngine.h"
#include "VDSyncEngineStore.h"

class FakeSyncEngineStore : public VDSyncEngineStore, public std::enable_shared_from_this<FakeSyncEngineStore> {
private:
    // Declared before the engine, so that they outlive it.
    mutable std::recursive_mutex lock_;
    std::map<std::string, VDNoteEntry> references_;
    std::map<std::string, std::string> unconfirmedCreations_;
    std::optional<fnd::Error> unconfirmedCreationFailure_;
    bool statisticsFollowPushes_ = false;
    int statisticsSaves_ = 0;
    std::vector<VDNotePush> recordedPushes_;

public:
    explicit FakeSyncEngineStore(VDNoteService& service) : engine(*this, service) {}

    // ---- What the test gives the store ---------------------------------------------------------------------------

    // The service version recorded for a note, as its reference row would hold it.
    void setReference(const std::string& storeId, VDNoteEntry entry);
    // The identifier an earlier, unanswered push of the created note `temporaryId` went to.
    void setUnconfirmedCreation(const std::string& temporaryId, const std::string& target);
    // Every later read of an unconfirmed creation fails with `error`, as a failing database would.
    void failUnconfirmedCreationReads(const fnd::Error& error);
    void setStatisticsFollowPushes(bool follow);

    // ---- What the engine had the store record --------------------------------------------------------------------

    std::vector<VDNotePush> recordedPushes() const;
    int statisticsSaves() const;

    // ---- VDSyncEngineStore ---------------------------------------------------------------------------------------

    std::shared_ptr<void> sharedStore() override { return shared_from_this(); }
    std::weak_ptr<void> weakStore() override { return weak_from_this(); }
    std::string storeFolderName() const override { return "fake-engine-store"; }
    void postStoreNotificationOnMainQueue(const char*) override {}
    std::string writerId() override { return "fake-engine-store"; }
    void withOutbox(const std::function<void(VDNoteStoreOutbox& outbox)>& work) override;
    void feedTransactionQueue() override { engine.feedQueue(); }
    std::optional<VDNoteEntry> referenceEntryOfNote(const std::string& storeId, fnd::Error* error) override;
    std::map<std::string, std::uint64_t>
    referenceHashesOfUnchangedNotes(const std::optional<std::set<std::string>>& storeIds) override;
    std::optional<std::string> unconfirmedCreationTarget(const std::string& temporaryId, fnd::Error* error) override;
    // Keeps the pulled version as the note's reference (a deleted one removes it); no pending changes are merged.
    bool recordServiceVersionOfNote(const std::string& storeId, const std::optional<VDNoteEntry>& existing,
                                    const VDNoteEntry& pulled, bool deleted, bool changed,
                                    std::optional<VDNoteEntry>* outModified, fnd::Error* error) override;
    // The pushed transactions leave the outbox, as a committed push takes them.
    bool recordPush(const VDNotePush& push, fnd::Error* error) override;
    void setNoteUploading(const std::string&, bool) override {}
    void pushNetworkAction(const std::string&) override {}
    void popNetworkAction(const std::string&) override {}
    void saveStatsIfNeeded() override;
    bool statisticsFollowPushes() const override;
    void startCleanups(bool) override {}

    VDNoteStoreOutbox outbox;
    VDNoteSyncEngine engine;
};
