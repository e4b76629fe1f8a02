#include "VDApplicationTermination.h"

#include "EXDebug.h"
#include "Foundation/MainLoop.h"
#include "UI/ApplicationTermination.h"
#include "VDHeadlessRoad.h"
#include "VDNoteStore.h"
#include "VDNotesController.h"

namespace {

// A started local store whose outbox still holds a change: its folder does not show that change yet.
bool localStoreWriting(VDNoteStore& store) {
    return store.type() == VDNoteStoreTypeLocal && store.syncStatus().get() == VDSyncStatus::Started &&
           !store.fetchedTransactions().empty();
}

} // namespace

bool VDTerminateApplication(ui::Application& application, double timeout) {
    ui::terminateApplication(application);
    bool finished = fnd::MainLoop::runUntil([&] { return ui::backgroundTaskCount() == 0; }, timeout);
    if (!finished) {
        EXLogWarning("Work begun as the program ended did not finish in time (%zu tasks left)",
                     ui::backgroundTaskCount());
    }
    const auto stores = VDNotesController::sharedController()->noteStores();
    // What was stored just now would otherwise wait for the store's next look at its outbox, a second away.
    for (const auto& store : stores) {
        if (localStoreWriting(*store)) {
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
    return finished && stopped;
}
