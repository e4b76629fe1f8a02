/*
 * Applies edits to notes that may belong to different stores and collects refusals instead of
 * stopping at the first. Each edit receives the store call as a function, and the vd_store...
 * functions supply the ones that reach the real store. Callers get back the failures, for dates
 * also the next free date, and pass them on for display. The rename plan only decides and changes
 * nothing.
 */
#include "VDNoteEdits.h"

#include "VDNotesBarModel.h"
#include "VDNotesController.h"

namespace {

// An empty domain is taken as the sign that the store left the error untouched.
fnd::Error failureError(const fnd::Error& error) {
    // A store that answers "no" without saying why still names itself in the alert.
    return error.domain.empty() ? fnd::Error("VDNoteStoreErrorDomain", 0) : error;
}

} // namespace

VDRemoveNotesFunction vd_storeRemoveNotes() {
    return [](VDNoteStore& store, const std::vector<VDNotePtr>& notes, fnd::Error* error) {
        return store.removeNotes(notes, error);
    };
}

// Each store gets a single call with all its notes, so a refusal yields one failure per store, not
// one per note.
std::vector<VDNoteEditFailure> vd_removeNotesByStore(const std::vector<VDNotePtr>& notes,
                                                     const VDRemoveNotesFunction& removeNotes) {
    std::vector<VDNoteEditFailure> failures;
    for (const auto& [store, storeNotes] : vd_notesGroupedByStore(notes)) {
        fnd::Error error;
        if (!removeNotes(*store, storeNotes, &error)) {
            failures.push_back({store, failureError(error)});
        }
    }
    return failures;
}

VDSetCreationDateFunction vd_storeSetCreationDate() {
    return [](VDNoteStore& store, fnd::Date date, const VDNotePtr& note, fnd::Error* error) {
        return store.setCreationDate(date, note, error);
    };
}

// Null notes are skipped, and a dated note beats an undated one wherever it stands. On equal dates
// the earlier in the list wins. An undated note is returned when none has a date, and null when
// there is no note at all.
VDNotePtr vd_newestNote(const std::vector<VDNotePtr>& notes) {
    VDNotePtr newest;
    for (const auto& note : notes) {
        if (!note) {
            continue;
        }
        if (!newest ||
            (note->creationDate() && (!newest->creationDate() || *note->creationDate() > *newest->creationDate()))) {
            newest = note;
        }
    }
    return newest;
}

VDDateAssignment vd_assignCreationDates(const std::vector<VDNotePtr>& notes, fnd::Date date,
                                        const VDSetCreationDateFunction& setCreationDate) {
    VDDateAssignment assignment{date, {}};
    for (const auto& note : notes) {
        if (const auto store = note ? note->store() : nullptr) {
            fnd::Error error;
            if (!setCreationDate(*store, assignment.nextDate, note, &error)) {
                assignment.failures.push_back({store, failureError(error)});
            }
        }
        // Stands outside the checks, so a null, storeless or refused note still uses up its
        // second. Three notes from 10:00:00 get :00, :01 and :02 even if the second refuses, and
        // the next date is 10:00:03.
        assignment.nextDate = assignment.nextDate.addingTimeInterval(1);
    }
    return assignment;
}

VDSetTagsFunction vd_storeSetTags() {
    return [](VDNoteStore& store, const std::optional<VDTagSet>& tags, const VDNotePtr& note, fnd::Error* error) {
        return store.setTags(tags, note, error);
    };
}

std::vector<VDNoteEditFailure>
vd_setTagsOfNotes(const std::vector<VDNotePtr>& notes,
                  const std::function<std::optional<VDTagSet>(const VDNotePtr&)>& tagsForNote,
                  const VDSetTagsFunction& setTags) {
    std::vector<VDNoteEditFailure> failures;
    for (const auto& note : notes) {
        const auto store = note ? note->store() : nullptr;
        if (!store) {
            continue;
        }
        const auto tags = tagsForNote(note);
        // No value means leave this note alone; an empty set is a value and goes on to the store.
        if (!tags) {
            continue;
        }
        // A fresh error for each note keeps an earlier refusal's reason out of a later one.
        fnd::Error error;
        if (!setTags(*store, tags, note, &error)) {
            failures.push_back({store, failureError(error)});
        }
    }
    return failures;
}

VDTagRenamePlan vd_tagRenamePlan(const std::string& oldName, const std::string& editedText,
                                 std::int64_t oldColorIndex) {
    VDTagRenamePlan plan;
    plan.name = vd_cleanedTagName(editedText);
    // Tested before the general validity check, so an emptied field brings the old name back
    // instead of being refused. An unchanged name ends here too, which spares a rename onto
    // itself.
    if (plan.name.problem == VDTagNameProblem::Empty || (plan.name.valid() && plan.name.name == oldName)) {
        plan.kind = VDTagRenamePlan::Restore;
        return plan;
    }
    if (!plan.name.valid()) {
        plan.kind = VDTagRenamePlan::Refused;
        return plan;
    }
    plan.kind = VDTagRenamePlan::Rename;
    // NotFound means the old name has no colour index to carry over to the new one.
    plan.copiesColor = oldColorIndex != VDNotesController::NotFound;
    return plan;
}
