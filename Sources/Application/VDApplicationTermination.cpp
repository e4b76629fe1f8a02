#include "VDApplicationTermination.h"

#include "EXDebug.h"
#include "Foundation/MainLoop.h"
#include "Foundation/SQLiteDatabase.h"
#include "NoteStoreConstants.h"
#include "UI/ApplicationTermination.h"
#include "VDHeadlessRoad.h"
#include "VDNoteStore.h"
#include "VDNotesController.h"

namespace {

// A local store whose outbox still holds a change that it is about to write: started, or starting (it writes what
// waits once started; a short run can end before a start asked for at launch is through). A store that stopped on an
// error keeps its changes for its next start.
bool localStoreWriting(VDNoteStore& store) {
    if (store.type() != VDNoteStoreTypeLocal || store.fetchedTransactions().empty()) {
        return false;
    }
    const VDSyncStatus status = store.syncStatus().get();
    return status == VDSyncStatus::Started || status == VDSyncStatus::Starting;
}

} // namespace

bool VDTerminateApplication(ui::Application& application, double timeout) {
    ui::terminateApplication(application);
    bool finished = fnd::MainLoop::runUntil([&] { return ui::backgroundTaskCount() == 0; }, timeout);
    if (!finished) {
        EXLogWarning("Work begun as the program ended did not finish in time (%zu tasks left)",
                     ui::backgroundTaskCount());
    }
    auto controller = VDNotesController::sharedController();
    // The system-search pass writes the stores' databases (the requests it answered) and the system's index: it
    // ends after its batch under way, and none starts again.
    controller->stopSpotlightIndexing();
    if (!fnd::MainLoop::runUntil([&] { return !controller->spotlightIndexingInProgress(); }, timeout)) {
        EXLogWarning("The system-search indexing did not end in time");
        finished = false;
    }
    const auto stores = controller->noteStores();
    // What was stored just now would otherwise wait for the store's next look at its outbox, a second away.
    for (const auto& store : stores) {
        if (localStoreWriting(*store) && store->syncStatus().get() == VDSyncStatus::Started) {
            store->feedQueueIfHungry();
        }
    }
    auto writing = [&] {
        for (const auto& store : stores) {
            if (localStoreWriting(*store)) {
                return true;
            }
        }
        return false;
    };
    if (!fnd::MainLoop::runUntil([&] { return !writing(); }, timeout)) {
        EXLogWarning("A local store did not write its changes in time; they stay in its database for the next run");
        finished = false;
    }
    // Entering the background stops the started stores, and a store whose start was still under way is stopped
    // once it has started.
    const bool stopped = VDStopNoteStoresAtExit(application, timeout);
    // Whatever a store's database queue still holds (a clean-up begun at its start, say) is written before the
    // process ends, which would otherwise leave its journal behind, mid-transaction.
    for (const auto& store : stores) {
        store->databaseQueue()->sync([](fnd::SQLiteConnection&) {});
    }
    return finished && stopped;
}
