// The sync lifecycle of a note store as the notes controller drives it: status, last error, start, stop, reset,
// and the bound of every wait for a store, in one place for the controller's flows. Each is the store's own
// operation (VDNoteStore's sync lifecycle, run by VDNoteSyncEngine), which is why it lives with the store.
// Any thread; completions run on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Foundation/Error.h"
#include "VDNoteStore.h"

namespace vd_sync {

// Seconds that a wait for a store, a service, the index or a restore lasts at most: the user default
// "VDServiceWaitTimeout" when positive, else 60.
double waitTimeout();
// The failure of a wait that ran out: error 512 of the application's domain.
fnd::Error timeoutError();

VDSyncStatus syncStatus(VDNoteStore& store);
std::optional<fnd::Error> lastSyncError(VDNoteStore& store);
void startSyncing(VDNoteStore& store, std::function<void(bool started, const std::optional<fnd::Error>& error)> done);
void stopSyncing(VDNoteStore& store, std::function<void()> done);
void resetSyncing(VDNoteStore& store);

} // namespace vd_sync
