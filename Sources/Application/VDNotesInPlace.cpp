#include "VDNotesInPlace.h"

#include <filesystem>
#include <memory>
#include <set>

#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "VDLocalNoteStore.h"

namespace {

std::shared_ptr<VDLocalNoteStore> localStoreOf(const VDNotePtr& note) {
    return note ? std::dynamic_pointer_cast<VDLocalNoteStore>(note->store()) : nullptr;
}

// A store that stopped on an error pushes nothing more until its next start.
bool stoppedOnError(VDNoteStore& store) {
    return store.syncStatus().get() == VDSyncStatus::Stopped && store.lastSyncError().get().has_value();
}

} // namespace

bool VDNoteHasWaitingChange(const VDNoteStore& store, const std::string& noteId) {
    for (const auto& [row, transaction] : store.fetchedTransactions()) {
        if (transaction->noteId() == noteId) {
            return true;
        }
    }
    return false;
}

bool VDNoteIsInPlace(const VDNotePtr& note) {
    const auto store = localStoreOf(note);
    if (!store) {
        return false;
    }
    const std::string storeId = note->storeId();
    std::error_code ignored;
    if (storeId.empty() || !std::filesystem::exists(store->metadataURLForPrefix(storeId), ignored)) {
        return false;
    }
    return !VDNoteHasWaitingChange(*store, storeId);
}

VDNotesPlacement VDWaitForNotesInPlace(const std::vector<VDNotePtr>& notes, double timeout) {
    std::set<std::shared_ptr<VDLocalNoteStore>> stores;
    for (const auto& note : notes) {
        if (auto store = localStoreOf(note)) {
            stores.insert(store);
        }
    }
    // A store's stop, and its error, come from its own queues: each wakes this wait, as the notes it publishes do.
    std::vector<std::unique_ptr<fnd::ObservationToken>> wakers;
    for (const auto& store : stores) {
        wakers.push_back(store->syncStatus().observe({false, false, false}, fnd::DispatchQueue::main(), [](auto&) {}));
        wakers.push_back(
            store->lastSyncError().observe({false, false, false}, fnd::DispatchQueue::main(), [](auto&) {}));
    }
    std::shared_ptr<VDLocalNoteStore> failed;
    const bool ended = fnd::MainLoop::runUntil(
        [&] {
            bool all = true;
            for (const auto& note : notes) {
                const auto store = localStoreOf(note);
                if (!store || VDNoteIsInPlace(note)) {
                    continue;
                }
                all = false;
                if (stoppedOnError(*store)) {
                    failed = store;
                    return true;
                }
            }
            return all;
        },
        timeout);
    VDNotesPlacement placement;
    for (const auto& note : notes) {
        (!localStoreOf(note) || VDNoteIsInPlace(note) ? placement.placed : placement.kept).push_back(note);
    }
    if (placement.kept.empty()) {
        return placement;
    }
    if (failed) {
        placement.cause = failed->lastSyncErrorLocalizedString().value_or("the store stopped");
    } else if (!ended) {
        placement.cause =
            "the local store did not write " + std::string(placement.kept.size() == 1 ? "it" : "them") + " in time";
    }
    const auto store = failed ? failed : localStoreOf(placement.kept.front());
    if (store) {
        placement.whereKept = std::string(placement.kept.size() == 1 ? "It waits" : "They wait") + " in " +
                              store->transientResourcesDirectoryURL().string() + " and " +
                              (placement.kept.size() == 1 ? "goes" : "go") + " to " +
                              store->notesContainerDirectoryURL().string() +
                              " at the local store's next start, once it can write there.";
    }
    return placement;
}
