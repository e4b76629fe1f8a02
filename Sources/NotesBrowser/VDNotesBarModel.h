// The notes list's navigation bar and the actions on selected notes, decided without views: which items the bar
// holds in normal, selection and search mode and which of them work, whether the sidebar toggle shows a filter
// in force, and the notes of a deletion grouped by store.
//
// Plain values and functions. Main queue only where they read notes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VDNote.h"
#include "VDNoteStore.h"

// The bar's title in normal mode, and its look.
inline constexpr const char* VDNotesBarTitle = "Vindel";
inline constexpr const char* VDNotesBarTitleFontName = "CooperHewitt-Book";
inline constexpr double VDNotesBarTitleFontSize = 19;
inline constexpr double VDNotesBarTitleWhite = 0.8;

enum class VDNotesBarItemKind {
    SidebarToggle,
    Add,
    Search,
    Tags,
    Move,
    Delete,
    Archive,
    Date,
    Done,
};

struct VDNotesBarItem {
    VDNotesBarItemKind kind = VDNotesBarItemKind::Done;
    std::optional<std::string> imageName; // none for the platform's Add and Done items
    bool enabled = true;
    std::optional<std::string> accessibilityIdentifier;
    bool operator==(const VDNotesBarItem&) const = default;
};

// What the bar depends on.
struct VDNotesBarState {
    bool searchActive = false;
    bool multiSelectionActive = false;
    std::size_t selectedNoteCount = 0;
    std::size_t storeCount = 0;          // loaded stores
    bool canModifySelectedNotes = false; // the notes controller's answer for the selected notes
    bool canMoveSelectedNotes = false;   // likewise
    bool canAddNote = false;             // some loaded store is writable
    bool storeFiltered = false;
    std::size_t filteredTagCount = 0;
};

struct VDNotesBar {
    enum TitleChange { KeepTitle, ClearTitle, SetTitle } titleChange = KeepTitle; // SetTitle: VDNotesBarTitle
    bool showsSearchBar = false;                                                  // the search field is the title view
    std::vector<VDNotesBarItem> leftItems;                                        // from the leading edge
    std::vector<VDNotesBarItem> rightItems;                                       // from the trailing edge
    bool operator==(const VDNotesBar&) const = default;
};

// A filter is in force: a tag filter, or a store filter while two or more stores are loaded.
bool vd_notesFilterInForce(bool storeFiltered, std::size_t storeCount, std::size_t filteredTagCount);

// The bar for the list's state: search mode has the search field and no items; selection mode has tags, move
// (with two or more stores), delete, archive and date, then Done; normal mode has the sidebar toggle, add and
// search.
VDNotesBar vd_notesBar(const VDNotesBarState& state);

// The notes of a deletion by store: stores in the order their first note comes, each with its notes in the given
// order. Notes whose store is gone are left out.
std::vector<std::pair<VDNoteStorePtr, std::vector<VDNotePtr>>>
vd_notesGroupedByStore(const std::vector<VDNotePtr>& notes);
