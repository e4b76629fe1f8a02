// Reopening a note from outside the application: from a continued activity ("com.morvane.vindel.selected-note")
// or from a tapped system-search result. The restore operation reads the note's store type and identifier from
// the activity when it is made, then waits, searching the loaded stores once a second on the shared clock, until
// a store of that type holds the note, the stores have loaded without it, the wait ends (20 seconds, or less under
// VDServiceWaitTimeout) or it is cancelled. Also whether a continued search query can be handled.
// Threads: the operation runs on any operation queue; its completion always runs on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/OperationQueue.h"
#include "System/UserActivity.h"
#include "VDNote.h"

inline constexpr const char* VDSelectedNoteActivityType = "com.morvane.vindel.selected-note";
inline constexpr const char* VDUserActivityErrorDomain = "com.morvane.vindel.user-activity.error";
enum VDUserActivityErrorCode : std::int64_t {
    VDUserActivityErrorVersion = 1,
    VDUserActivityErrorIncomplete = 2,
    VDUserActivityErrorMissing = 3,
};

using VDRestoreNoteCompletion = std::function<void(VDNotePtr note, const std::optional<fnd::Error>& error)>;

// A new operation, not started, that finds the activity's note. The completion is called once when the operation
// runs (never for an operation cancelled before it starts). `storesLoaded`, when given, says (on the operation's
// thread) whether the stores have loaded: once they have, a search that does not find the note ends at once with
// the note missing, instead of waiting for a store that might still bring it.
fnd::OperationPtr vd_restoreNoteOperationWithCompletion(const sys::UserActivity& activity,
                                                        VDRestoreNoteCompletion completion,
                                                        std::function<bool()> storesLoaded = nullptr);

// Whether the running system is version 10 or later.
bool vd_iOS10OrGreater();
bool vd_searchContinuationSupported();
bool vd_isSearchContinuationActivityType(const std::optional<std::string>& activityType);
