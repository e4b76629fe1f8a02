/*
 * Forwards each call to the store passed in and keeps no state here, so ordering transitions is
 * left to the store.
 */
#include "VDNoteStoreSyncing.h"

#include "Foundation/DispatchQueue.h"
#include "NoteStoreConstants.h"

namespace vd_sync {

double waitTimeout() {
    return VDNoteStore::serviceWaitTimeout();
}

fnd::Error timeoutError() {
    return fnd::Error::withDescription(VDErrorDomain, VDErrorCodeServiceUnavailable,
                                       "The note store did not answer in time.");
}

VDSyncStatus syncStatus(VDNoteStore& store) {
    return store.syncStatus().get();
}

std::optional<fnd::Error> lastSyncError(VDNoteStore& store) {
    return store.lastSyncError().get();
}

// When the store is not stopped, for example already started, done gets false with no error.
void startSyncing(VDNoteStore& store, std::function<void(bool, const std::optional<fnd::Error>&)> done) {
    store.startSyncingWithCompletionHandler(std::move(done));
}

// done also runs when the store was not started or the wait for another transition ran out.
void stopSyncing(VDNoteStore& store, std::function<void()> done) {
    store.stopSyncingWithCompletionHandler(std::move(done));
}

void resetSyncing(VDNoteStore& store) {
    store.resetSyncing();
}

} // namespace vd_sync
