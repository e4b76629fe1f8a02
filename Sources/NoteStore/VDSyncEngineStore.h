// VDSyncEngineStore: what the sync engine (VDNoteSyncEngine) needs of its store, and nothing more. The engine keeps
// the store alive while its asynchronous work runs, queues the outbox's transactions under the store's lock, reads
// the service versions the store saved, has the store record what a pull or a push changed on the device, and asks
// for the store's housekeeping (statistics, clean-ups, upload states, network activity, notifications). It hands
// over no database: each read the engine makes of the store's rows is an operation here, which the store runs on its
// own database queue, and what one store does differently from another is an answer of the store.
// VDNoteStore implements it (privately: only its engine calls these); engine tests give an engine the fake store of
// the test support library (FakeSyncEngineStore) instead.
//
// Threads: any thread unless stated. The engine calls these from its queues; none of them is called with one of the
// engine's own locks held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "VDNote.h"
#include "VDNoteStoreOutbox.h"
#include "VDStoreTransaction.h"

// One push of a note: the transactions it carries, what the service is asked to do, the entry pushed and, once
// pushed, the identifier and hash the service gave it. The engine plans and pushes it; the store records it.
struct VDNotePush {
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
    // The removal of a note that was never pushed as far as the rows tell, but whose creation was pushed under this
    // identifier without its answer coming back: the service may hold the note there.
    std::optional<std::string> unconfirmedCreation;
    // A creation tried again whose earlier try the service holds under this identifier (its answer was lost): the
    // note is there, maybe changed since by other clients, so the push is an update of that version with the
    // changes that came after the creation.
    std::optional<std::string> landedCreation;
    VDNoteEntry entry;
    std::uint64_t referenceHash = 0;
    // The mark this push gives the store among the note's writers.
    std::int64_t writerMark = 0;
};

class VDSyncEngineStore {
public:
    virtual ~VDSyncEngineStore() = default;

    // ---- Lifetime and identity ---------------------------------------------------------------------------------

    // The store itself as an owner: asynchronous work of the engine holds it (strongly or weakly) so that the store,
    // which owns the engine, outlives that work or the work does nothing.
    virtual std::shared_ptr<void> sharedStore() = 0;
    virtual std::weak_ptr<void> weakStore() = 0;
    // The store folder's name, for logs.
    virtual std::string storeFolderName() const = 0;
    // Posts `name` with the store as object on the store's notification centre, from the main queue.
    virtual void postStoreNotificationOnMainQueue(const char* name) = 0;
    // The identifier this store writes its updates under on the service: made once, kept in the store's database.
    // Empty when the database cannot keep it.
    virtual std::string writerId() = 0;

    // ---- The outbox ----------------------------------------------------------------------------------------------

    // Runs `work` on the store's outbox under the store's lock, so that what the engine queues stays in step with the
    // note changes that add and coalesce transactions. `work` may call withOutbox again (the lock is recursive).
    virtual void withOutbox(const std::function<void(VDNoteStoreOutbox& outbox)>& work) = 0;
    // Hands pending transactions to the transaction queue; the store may watch or hold back this feeding.
    virtual void feedTransactionQueue() = 0;

    // ---- Rows and records ----------------------------------------------------------------------------------------

    // The reference row of a note (the service version the store last recorded) as an entry with its tags; nullopt
    // when the note has none (or the database fails, with its error). Read on the store's database queue, in one
    // block.
    virtual std::optional<VDNoteEntry> referenceEntryOfNote(const std::string& storeId, fnd::Error* error) = 0;
    // The service hashes of the reference rows of the notes that have no pending changes, by store identifier: all
    // of them, or those among `storeIds`. Read on the store's database queue; a failing query is logged and leaves the
    // answer empty.
    virtual std::map<std::string, std::uint64_t>
    referenceHashesOfUnchangedNotes(const std::optional<std::set<std::string>>& storeIds) = 0;
    // Where an earlier push of a created note may have left it on the service without its answer coming back: the
    // identifier recorded for the note while its push has not committed. nullopt when there is none (or the
    // database fails, with its error), and always from a store whose service nobody else writes and which settles a
    // creation cut short by itself (the local store, at its next start): nothing can have changed such a copy.
    virtual std::optional<std::string> unconfirmedCreationTarget(const std::string& temporaryId, fnd::Error* error) = 0;
    // Records a newer service version of a note in one SQL transaction (its reference row, its modified row rebuilt
    // from the pending changes, in `outModified`, the cached resources it replaced, the note in memory). Refresh or
    // transaction queue only. False with the database's error when the transaction rolled back, and with
    // VDErrorCodeStaleReference, recording nothing, when the reference row is no longer `existing` (a version was
    // recorded meanwhile): the caller pulls again.
    [[nodiscard]] virtual bool recordServiceVersionOfNote(const std::string& storeId,
                                                          const std::optional<VDNoteEntry>& existing,
                                                          const VDNoteEntry& pulled, bool deleted, bool changed,
                                                          std::optional<VDNoteEntry>* outModified,
                                                          fnd::Error* error) = 0;
    // Records a push in one SQL transaction (new identifier, reference row, pushed transactions gone, modified row
    // rebuilt). Transaction queue only. False with the database's error when the transaction rolled back.
    [[nodiscard]] virtual bool recordPush(const VDNotePush& push, fnd::Error* error) = 0;

    // ---- Housekeeping --------------------------------------------------------------------------------------------

    // Shows a note as uploading while its image is pushed, then as what its cache holds.
    virtual void setNoteUploading(const std::string& storeId, bool uploading) = 0;
    // Counts a named service call as network activity once more or once less.
    virtual void pushNetworkAction(const std::string& action) = 0;
    virtual void popNetworkAction(const std::string& action) = 0;
    virtual void saveStatsIfNeeded() = 0;
    // True when the store's statistics change with its own service work (the local store counts its note files when
    // a start scans them and when a push writes them): the engine then saves them after a start and after each
    // transaction's push. Other stores' statistics change with what a refresh learns, which saves them.
    virtual bool statisticsFollowPushes() const = 0;
    // Starts the background removal of transient files (and, with `includingCaches`, of cached resources) that the
    // database no longer names.
    virtual void startCleanups(bool includingCaches) = 0;
};
