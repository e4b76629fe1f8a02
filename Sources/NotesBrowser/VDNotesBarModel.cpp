/*
 * Turns a snapshot of the list's state into a description of the bar, and splits a set of notes
 * into one batch per store. vd_notesBar tests search before selection and both branches return, so
 * search wins when both are on and the normal items are built only when neither is. Nothing is
 * kept between calls.
 */
#include "VDNotesBarModel.h"

#include <algorithm>
#include <iterator>

bool vd_notesFilterInForce(bool storeFiltered, std::size_t storeCount, std::size_t filteredTagCount) {
    return filteredTagCount > 0 || (storeFiltered && storeCount >= 2);
}

VDNotesBar vd_notesBar(const VDNotesBarState& state) {
    VDNotesBar bar;
    if (state.searchActive) {
        // titleChange stays KeepTitle here, so the title set before the search is not cleared by
        // this bar.
        bar.showsSearchBar = true;
        return bar;
    }
    if (state.multiSelectionActive) {
        bar.titleChange = VDNotesBar::ClearTitle;
        const bool modify = state.canModifySelectedNotes;
        bar.leftItems.push_back({VDNotesBarItemKind::Tags, "barItemTag", modify, std::nullopt});
        if (state.storeCount >= 2) {
            bar.leftItems.push_back(
                {VDNotesBarItemKind::Move, "barItemNotebook", state.canMoveSelectedNotes, std::nullopt});
        }
        bar.leftItems.push_back({VDNotesBarItemKind::Delete, "barItemTrash", modify, std::nullopt});
        // Archive asks only for a selection: with two notes selected and canModifySelectedNotes
        // false, Tags, Delete and Date are disabled while Archive still works.
        bar.leftItems.push_back(
            {VDNotesBarItemKind::Archive, "barItemArchive", state.selectedNoteCount > 0, std::nullopt});
        bar.leftItems.push_back({VDNotesBarItemKind::Date, "barItemCalendar", modify, std::nullopt});
        bar.rightItems.push_back({VDNotesBarItemKind::Done, std::nullopt, true, std::nullopt});
        return bar;
    }
    bar.titleChange = VDNotesBar::SetTitle;
    const bool filtered = vd_notesFilterInForce(state.storeFiltered, state.storeCount, state.filteredTagCount);
    bar.leftItems.push_back(
        {VDNotesBarItemKind::SidebarToggle, filtered ? "barItemFilterFilled" : "barItemFilter", true, std::nullopt});
    bar.rightItems.push_back({VDNotesBarItemKind::Add, std::nullopt, state.canAddNote, "axAddNote"});
    bar.rightItems.push_back({VDNotesBarItemKind::Search, "barItemSearch", true, std::nullopt});
    return bar;
}

std::vector<std::pair<VDNoteStorePtr, std::vector<VDNotePtr>>>
vd_notesGroupedByStore(const std::vector<VDNotePtr>& notes) {
    std::vector<std::pair<VDNoteStorePtr, std::vector<VDNotePtr>>> groups;
    for (const auto& note : notes) {
        VDNoteStorePtr store = note ? note->store() : nullptr;
        if (!store) {
            continue;
        }
        // A linear search keeps the groups in order of first appearance: notes of stores A, B, A
        // give A with the first and third note, then B with the second.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == store; });
        if (group == groups.end()) {
            // The new group is looked up again afterwards, because growing the vector can
            // invalidate the iterator.
            groups.emplace_back(std::move(store), std::vector<VDNotePtr>{});
            group = std::prev(groups.end());
        }
        group->second.push_back(note);
    }
    return groups;
}
