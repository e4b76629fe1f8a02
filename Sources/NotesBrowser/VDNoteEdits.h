// Edits that the notes list and the sidebar make to several notes, store by store, decided without views: the
// removal of notes grouped by store, new creation dates one second apart, new tag sets, and the plan of a tag
// rename. Each store call that fails is collected with its store and error; what succeeded stays done and
// nothing is rolled back, so that the caller can show one alert afterwards.
//
// The store calls are passed in as functions (the stores' own operations in the application), so the loops are
// tested over fakes. Main queue only, like the store operations they call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Error.h"
#include "VDNote.h"
#include "VDNoteStore.h"
#include "VDTagNames.h"

// A store call that failed.
struct VDNoteEditFailure {
    VDNoteStorePtr store;
    fnd::Error error;
};

// ---- Deletion ---------------------------------------------------------------------------------------------------

using VDRemoveNotesFunction =
    std::function<bool(VDNoteStore& store, const std::vector<VDNotePtr>& notes, fnd::Error* error)>;
// The store's own removeNotes.
VDRemoveNotesFunction vd_storeRemoveNotes();

// One removal per store with that store's notes (in the given order); notes without a store are skipped.
std::vector<VDNoteEditFailure> vd_removeNotesByStore(const std::vector<VDNotePtr>& notes,
                                                     const VDRemoveNotesFunction& removeNotes);

// ---- Dates ------------------------------------------------------------------------------------------------------

using VDSetCreationDateFunction =
    std::function<bool(VDNoteStore& store, fnd::Date date, const VDNotePtr& note, fnd::Error* error)>;
VDSetCreationDateFunction vd_storeSetCreationDate();

// The note the date sheet opens on: the latest creation date (the first of equals); none for no notes.
VDNotePtr vd_newestNote(const std::vector<VDNotePtr>& notes);

struct VDDateAssignment {
    fnd::Date nextDate; // the date after the last note's (the picked one for no notes)
    std::vector<VDNoteEditFailure> failures;
};
// The i-th note (from 0) gets `date` plus i seconds through its store; notes without a store are skipped but
// keep their second.
VDDateAssignment vd_assignCreationDates(const std::vector<VDNotePtr>& notes, fnd::Date date,
                                        const VDSetCreationDateFunction& setCreationDate);

// ---- Tags -------------------------------------------------------------------------------------------------------

using VDSetTagsFunction = std::function<bool(VDNoteStore& store, const std::optional<VDTagSet>& tags,
                                             const VDNotePtr& note, fnd::Error* error)>;
VDSetTagsFunction vd_storeSetTags();

// Gives each note the tags `tagsForNote` answers (nullopt: the note is left alone).
std::vector<VDNoteEditFailure>
vd_setTagsOfNotes(const std::vector<VDNotePtr>& notes,
                  const std::function<std::optional<VDTagSet>(const VDNotePtr&)>& tagsForNote,
                  const VDSetTagsFunction& setTags);

// What ending a tag's name edit in the sidebar does.
struct VDTagRenamePlan {
    enum Kind {
        Restore, // blank, or the same name: the row shows the old name again, nothing changes
        Refused, // the row shows the old name again and an alert says why (`name.problem`)
        Rename,
    } kind = Restore;
    VDCleanedTagName name;
    // The new name takes the old one's colour; false when the old tag has none (it would otherwise be stored as
    // the palette's last colour and overwrite the colour of a tag merged into).
    bool copiesColor = false;
};
VDTagRenamePlan vd_tagRenamePlan(const std::string& oldName, const std::string& editedText, std::int64_t oldColorIndex);
