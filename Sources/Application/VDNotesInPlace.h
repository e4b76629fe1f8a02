// The wait of a run that made notes in a local store for the store to write them into its folder ("Notes"), which
// it does on its own queue after the notes are made (until then a note's pictures wait in the store's "Transient"
// folder and its change in the store's database). The wait ends once every note is in place, or at once when the
// store stops on a write it cannot make (a full disk, a folder it may not write in): such notes are kept by the store
// and written at its next start, and the run says so, with the store's cause, instead of waiting for its bound.
// Main queue only; it pumps the main loop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VDNote.h"
#include "VDNoteStore.h"

struct VDNotesPlacement {
    // The notes in their store's folder (and those of stores other than local ones).
    std::vector<VDNotePtr> placed;
    // The notes still waiting in their store.
    std::vector<VDNotePtr> kept;
    // Why they wait: the store's error when it stopped on a write it could not make, else that the wait ran out.
    std::optional<std::string> cause;
    // Where the kept notes wait and where they go, as a sentence: "The notes wait in <Transient> and go to <Notes>
    // at the local store's next start, once it can write there." Empty when none is kept.
    std::string whereKept;
};

// Whether a change of the note `noteId` still waits in the store's transactions.
bool VDNoteHasWaitingChange(const VDNoteStore& store, const std::string& noteId);

// Whether a note of a local store is in place: its metadata file is in the store's folder under its identifier and
// no change of it waits in the store.
bool VDNoteIsInPlace(const VDNotePtr& note);

// Waits at most `timeout` seconds until every note of a local store is in place, or until a store that holds one
// that is not stops on an error. Notes of other stores are not waited for: they count as placed.
VDNotesPlacement VDWaitForNotesInPlace(const std::vector<VDNotePtr>& notes, double timeout);
