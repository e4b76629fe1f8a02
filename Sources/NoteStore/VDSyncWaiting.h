// VDSyncWaiting: what a store waits for, as its sync engine knows it, for the user: the changes not yet pushed,
// whether pushes are paused because the service refused them (quota, permission), when the engine tries again by
// itself (a time of the shared clock's now(); nullopt when no retry is waiting) with the error that retry answers, and
// the error that last stopped syncing. A plain value; any thread.
#pragma once

#include <cstddef>
#include <optional>

#include "Foundation/Error.h"

struct VDSyncWaiting {
    std::size_t pendingChanges = 0;
    bool pushesPaused = false;
    std::optional<double> retryTime;
    std::optional<fnd::Error> retryCause;
    std::optional<fnd::Error> lastError;
};
