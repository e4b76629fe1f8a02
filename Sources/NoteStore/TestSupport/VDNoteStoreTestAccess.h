// VDNoteStoreTestAccess: the tests' way to the store's own operations that are not part of its public interface
// (writing rows and transactions directly, the disk caches, transient files, the queues, the engine's state). A
// friend of VDNoteStore; only test code includes it. Each call goes to the store's operation of the same name (or,
// where it says so, to its sync engine's), with the same arguments and contract. The operations that belong to the
// engine's transaction or refresh queue run as an operation of that queue, as the engine runs them, and the caller
// waits for them (see Foundation/Tests/CallOnQueue.h).
//
//   VDNoteStoreTestAccess(store).cachedDataForName(name, type);
//   VDNoteStoreTestAccess::generateNewTransientName();
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Foundation/Tests/CallOnQueue.h"
#include "VDNoteStore.h"

class VDNoteStoreTestAccess {
public:
    explicit VDNoteStoreTestAccess(VDNoteStore& store) : store_(store) {}
    explicit VDNoteStoreTestAccess(const VDNoteStore& store) : store_(const_cast<VDNoteStore&>(store)) {}
    explicit VDNoteStoreTestAccess(VDNoteStore* store) : store_(*store) {}
    template <typename T> explicit VDNoteStoreTestAccess(const std::shared_ptr<T>& store) : store_(*store) {}

#define VD_STORE_TEST_ACCESS(name)                                                                                     \
    template <typename... Args> decltype(auto) name(Args&&... args) {                                                  \
        return store_.name(std::forward<Args>(args)...);                                                               \
    }
#define VD_STORE_TEST_ACCESS_STATIC(name)                                                                              \
    template <typename... Args> static decltype(auto) name(Args&&... args) {                                           \
        return VDNoteStore::name(std::forward<Args>(args)...);                                                         \
    }

    // The store's own commit of a push, for a test store that overrides recordPush and goes on to it.
    [[nodiscard]] bool storeRecordPush(const VDNotePush& push, fnd::Error* error) {
        return store_.VDNoteStore::recordPush(push, error);
    }
    // The store's own record of a pulled version, for a test store that overrides it and goes on to it.
    [[nodiscard]] bool storeRecordServiceVersionOfNote(const std::string& storeId,
                                                       const std::optional<VDNoteEntry>& existing,
                                                       const VDNoteEntry& pulled, bool deleted, bool changed,
                                                       std::optional<VDNoteEntry>* outModified, fnd::Error* error) {
        return store_.VDNoteStore::recordServiceVersionOfNote(storeId, existing, pulled, deleted, changed, outModified,
                                                              error);
    }

    // Rows and transactions written directly, as a failed or interrupted change leaves them.
    VD_STORE_TEST_ACCESS(insertNoteEntry)
    VD_STORE_TEST_ACCESS(deleteNoteEntryForRowId)
    VD_STORE_TEST_ACCESS(rowIdForNoteWithStoreId)
    VD_STORE_TEST_ACCESS(modifiedRowIdForNoteWithStoreId)
    VD_STORE_TEST_ACCESS(referenceRowIdForNoteWithStoreId)
    VD_STORE_TEST_ACCESS(noteEntryForRowId)
    VD_STORE_TEST_ACCESS(tagsForNoteRowId)
    VD_STORE_TEST_ACCESS(addNote)
    VD_STORE_TEST_ACCESS(updateNote)
    VD_STORE_TEST_ACCESS(addTransaction)
    // Spelled out where tests pass braced lists, which a forwarding template cannot take.
    [[nodiscard]] bool removeTransactions(const std::vector<VDStoreTransactionPtr>& transactions,
                                          fnd::SQLiteConnection& db, fnd::Error* error = nullptr) {
        return store_.removeTransactions(transactions, db, error);
    }
    VD_STORE_TEST_ACCESS(replaceStoreId)
    VD_STORE_TEST_ACCESS(queuedTransactions)
    VD_STORE_TEST_ACCESS(discardAllTransactions)
    bool executeTransaction(const VDStoreTransactionPtr& transaction, bool* shouldTryAgain) {
        return fnd::test::callAsOperation(store_.transactionQueue(),
                                          [&] { return store_.executeTransaction(transaction, shouldTryAgain); });
    }
    VD_STORE_TEST_ACCESS(notifiesNoteChanges)
    VD_STORE_TEST_ACCESS(saveCachePlist)
    VD_STORE_TEST_ACCESS(saveStatsIfNeeded)
    VD_STORE_TEST_ACCESS(statisticsFollowPushes)
    VD_STORE_TEST_ACCESS(init)
    VD_STORE_TEST_ACCESS(outbox)

    // Disk caches, decoded thumbnails and transient files.
    VD_STORE_TEST_ACCESS(imageDiskCache)
    VD_STORE_TEST_ACCESS(thumbnailDiskCache)
    [[nodiscard]] bool storeCachedData(const fnd::Data& data, const std::string& name, std::int64_t type,
                                       fnd::Error* error = nullptr) {
        return store_.storeCachedData(data, name, type, error);
    }
    VD_STORE_TEST_ACCESS(cachedDataForName)
    VD_STORE_TEST_ACCESS(moveCachedDataFromName)
    VD_STORE_TEST_ACCESS(removeCachedDataForName)
    VD_STORE_TEST_ACCESS(cacheCleanupWithCompletionHandler)
    VD_STORE_TEST_ACCESS(transientCleanupWithCompletionHandler)
    VD_STORE_TEST_ACCESS(thumbnailMemoryCacheKeyForNote)
    VD_STORE_TEST_ACCESS_STATIC(setThumbnailStale)
    VD_STORE_TEST_ACCESS_STATIC(isThumbnailStale)
    VD_STORE_TEST_ACCESS_STATIC(generateNewTransientName)
    VD_STORE_TEST_ACCESS_STATIC(transientNameFromResourceURL)
    VD_STORE_TEST_ACCESS(resourceURLForTransientName)
    [[nodiscard]] bool writeTransientData(const fnd::Data& data, bool isThumbnail, const std::string& name,
                                          fnd::Error* error = nullptr) {
        return store_.writeTransientData(data, isThumbnail, name, error);
    }
    VD_STORE_TEST_ACCESS(removeTransientData)

    // The queues, network activity and the engine's state.
    VD_STORE_TEST_ACCESS(transactionQueue)
    VD_STORE_TEST_ACCESS(refreshQueue)
    VD_STORE_TEST_ACCESS(resourceRetrievalQueue)
    VD_STORE_TEST_ACCESS(pushNetworkAction)
    VD_STORE_TEST_ACCESS(popNetworkAction)
    VD_STORE_TEST_ACCESS(serviceConnectionFailedWithError)
    VD_STORE_TEST_ACCESS(refreshPendingNotes)
    // The engine's retries (VDNoteSyncEngine): whether the store waits to try its service again by itself (a start
    // after a failure stopped it, or its pushes after the service refused them), whether such a retry fell due and
    // has not begun its try, and whether pushes wait for the service to take them again.
    bool isSyncRetryPending() const {
        return store_.syncEngine_->isRetryPending();
    }
    bool isSyncRetryUnderWay() const {
        return store_.syncEngine_->isRetryUnderWay();
    }
    bool arePushesPaused() const {
        return store_.syncEngine_->arePushesPaused();
    }
    // The turn that starts and stops of syncing take one at a time.
    fnd::Semaphore& syncSemaphore() {
        return store_.syncEngine_->syncSemaphore();
    }
    // The refresh of one note, and what it records of a pulled version.
    [[nodiscard]] bool refreshNoteWithStoreId(const std::optional<std::string>& storeId,
                                              std::optional<VDNoteEntry>* outReference,
                                              std::optional<VDNoteEntry>* outModified, fnd::Error* error = nullptr) {
        return fnd::test::callAsOperation(store_.refreshQueue(), [&] {
            return store_.refreshNoteWithStoreId(storeId, outReference, outModified, error);
        });
    }
    [[nodiscard]] bool recordServiceVersionOfNote(const std::string& storeId,
                                                  const std::optional<VDNoteEntry>& existing, const VDNoteEntry& pulled,
                                                  bool deleted, bool changed, std::optional<VDNoteEntry>* outModified,
                                                  fnd::Error* error) {
        return fnd::test::callAsOperation(store_.refreshQueue(), [&] {
            return store_.recordServiceVersionOfNote(storeId, existing, pulled, deleted, changed, outModified, error);
        });
    }

#undef VD_STORE_TEST_ACCESS
#undef VD_STORE_TEST_ACCESS_STATIC

private:
    VDNoteStore& store_;
};
