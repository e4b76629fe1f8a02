// VDSyncStatus: where a note store stands in its sync lifecycle. A store is created stopped, goes to starting and
// on to started (or back to stopped when its service does not start), and from started through stopping back to
// stopped. The values are those that load results carry under "syncState" and that settings screens observe.
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <ostream>

enum class VDSyncStatus : std::int64_t {
    Stopped = 0,
    Stopping = 1,
    Starting = 2,
    Started = 3,
};

inline const char* VDSyncStatusName(VDSyncStatus status) {
    switch (status) {
    case VDSyncStatus::Stopped:
        return "stopped";
    case VDSyncStatus::Stopping:
        return "stopping";
    case VDSyncStatus::Starting:
        return "starting";
    case VDSyncStatus::Started:
        return "started";
    }
    return "unknown";
}

// For test failure messages and logs.
inline std::ostream& operator<<(std::ostream& stream, VDSyncStatus status) {
    return stream << VDSyncStatusName(status) << " (" << static_cast<std::int64_t>(status) << ")";
}
