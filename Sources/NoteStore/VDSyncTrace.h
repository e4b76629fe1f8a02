// VDSyncTrace: a record of what the sync engines of the process do with each note, step by step: the service version
// a store pulled and what its pending changes made of it, what it pushed and what the service answered, what it
// committed. For a test that follows notes through a run of syncing (the sync storm prints the steps of the notes a
// failing seed got wrong). Off unless a sink is set; the engines then hand each step to the sink as it happens.
//
// Any thread: the sink is called on the engines' queues, from several at once, with no lock of the store or the
// engine held.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VDNote.h"
#include "VDStoreTransaction.h"

struct VDSyncTraceEvent {
    std::string store;   // the store folder's name
    std::string step;    // "pull", "merge", "push", "pushed", "push failed", "repair", "commit", ...
    std::string storeId; // the note's identifier on the store at that step
    std::optional<VDNoteEntry> entry;
    std::string detail;
};

namespace vd_syncTrace {

using Sink = std::function<void(const VDSyncTraceEvent&)>;
// Sets the sink (empty: tracing off).
void setSink(Sink sink);
// Whether a sink is set: the engines build the detail of a step only then.
bool enabled();
void record(VDSyncTraceEvent event);
// The changes as a short list: "addTags(t5)@123 setAnnotation(a3)@130".
std::string describeChanges(const std::vector<VDStoreTransactionPtr>& changes);

} // namespace vd_syncTrace
