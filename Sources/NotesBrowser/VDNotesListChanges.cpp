/*
 * Compares two states of the sectioned note list and turns the difference into a batch update for
 * the grid. Months are matched first, then the notes inside each month that both states contain;
 * the record keeps old and new section indexes apart for the conversion. Beside this stand an
 * index of notes by identifier, the choice between batch and reload, and the hand-over of one
 * waiting request.
 */
#include "VDNotesListChanges.h"

#include "EXDebug.h"

namespace {

std::vector<fnd::YearMonth> monthsOf(const VDNotesSections& sections) {
    std::vector<fnd::YearMonth> months;
    // Null sections give an empty list, so a null state compares like one without months.
    // Positions in the result equal section indexes.
    if (sections) {
        months.reserve(sections->size());
        for (const auto& section : *sections) {
            months.push_back(section.index);
        }
    }
    return months;
}

} // namespace

std::optional<VDNotesDifferenceRecord> vd_compareNotesInSectionsArray(const VDNotesSections& sections,
                                                                      const VDNotesSections& previous) {
    VDNotesDifferenceRecord record;
    const auto months = monthsOf(sections), previousMonths = monthsOf(previous);
    auto monthDifferences = mv_differencesWithPreviousArray<fnd::YearMonth, VDYearMonthHash>(months, previousMonths);
    if (!monthDifferences.isEmpty()) {
        record.sectionsDifferences = std::move(monthDifferences);
    }
    std::unordered_map<fnd::YearMonth, std::size_t, VDYearMonthHash> previousIndex;
    for (std::size_t i = 0; i < previousMonths.size(); ++i) {
        previousIndex.emplace(previousMonths[i], i);
    }
    for (std::size_t i = 0; i < months.size(); ++i) {
        const auto found = previousIndex.find(months[i]);
        // A new month brings its notes with the inserted section, so they are not listed one by
        // one. Months that vanished are not visited by this loop at all.
        if (found == previousIndex.end()) {
            continue;
        }
        // Neither pointer can be null here: a month was found in both lists, and a null state
        // yields none.
        const auto& now = (*sections)[i].notes;
        const auto& before = (*previous)[found->second].notes;
        if (now == before) {
            continue;
        }
        record.keptSections.push_back(
            {found->second, i, mv_differencesWithPreviousArray(now.vector(), before.vector())});
    }
    if (!record.sectionsDifferences && record.keptSections.empty()) {
        return std::nullopt;
    }
    return record;
}

ui::BatchUpdate vd_batchUpdateForDifferences(const std::optional<VDNotesDifferenceRecord>& record) {
    ui::BatchUpdate update;
    if (!record) {
        return update;
    }
    if (record->sectionsDifferences) {
        update.insertedSections = record->sectionsDifferences->addedItemsIndexes;
        update.deletedSections = record->sectionsDifferences->removedItemsIndexes;
    }
    // Deletions and the source of a move use the old section index, insertions and the target the
    // new one, as a collection view's batch update expects. If March, February becomes April,
    // March, February, a note added to February goes into section 2, while one removed from it
    // leaves section 1.
    for (const auto& kept : record->keptSections) {
        for (const std::size_t item : kept.differences.addedItemsIndexes) {
            update.insertedIndexPaths.push_back(ui::IndexPath::forItem(item, kept.newSectionIndex));
        }
        for (const std::size_t item : kept.differences.removedItemsIndexes) {
            update.deletedIndexPaths.push_back(ui::IndexPath::forItem(item, kept.oldSectionIndex));
        }
        for (const auto& move : kept.differences.movedItemsMapping) {
            update.movedIndexPaths.emplace_back(ui::IndexPath::forItem(move.from, kept.oldSectionIndex),
                                                ui::IndexPath::forItem(move.to, kept.newSectionIndex));
        }
    }
    return update;
}

VDIndexPathMap vd_indexPathMapFromNotesInSections(const VDNotesSections& sections) {
    VDIndexPathMap map;
    if (!sections) {
        return map;
    }
    for (std::size_t s = 0; s < sections->size(); ++s) {
        const auto& notes = (*sections)[s].notes;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            // The paths describe this state of the sections only; after a change the map has to be
            // built again.
            map.emplace(notes[i]->uniqueId(), ui::IndexPath::forItem(i, s));
        }
    }
    return map;
}

VDNotesUpdateKind vd_notesUpdateKind(bool viewLoaded, bool pushingNewEmptyNote, bool animated, bool initialLoading,
                                     std::int64_t batchUpdateCounter) {
    if (!viewLoaded || pushingNewEmptyNote) {
        return VDNotesUpdateKind::None;
    }
    // A positive counter leads to Batch even without animation or during the initial loading; with
    // a counter of 0, both conditions must allow it.
    if ((animated && !initialLoading) || batchUpdateCounter > 0) {
        return VDNotesUpdateKind::Batch;
    }
    return VDNotesUpdateKind::Reload;
}

VDDeferredRequests::Taken VDDeferredRequests::take() {
    Taken taken;
    // The archive wins when both requests wait. With neither, the kind keeps its default.
    if (importingArchiveURL_) {
        taken.kind = Kind::Archive;
        taken.archiveURL = std::move(importingArchiveURL_);
    } else if (pendingShortcutItem_) {
        taken.kind = Kind::Shortcut;
        taken.shortcutItem = std::move(pendingShortcutItem_);
    }
    // The kind is tested first because a shortcut that was just taken may still look set after the
    // move. The warning has to precede the resets, which discard the text it prints.
    if (taken.kind != Kind::Shortcut && pendingShortcutItem_) {
        EXLogWarning("The shortcut \"%s\" that waited for the note stores is dropped: another request runs first",
                     pendingShortcutItem_->c_str());
    }
    // Moving a value out need not empty its holder (a moved-from std::optional still counts as
    // set), so without these resets the next take() could return the same request again.
    importingArchiveURL_.reset();
    pendingShortcutItem_.reset();
    return taken;
}
