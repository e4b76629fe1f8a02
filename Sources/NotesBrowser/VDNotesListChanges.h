// How the notes list follows the stores: the difference between two sections arrays (which months came, went or
// moved, and for each month in both which notes came, went or moved), the batch of grid changes that brings the
// grid from one to the other, the map from notes to their index paths, the choice between a batch update and a
// full reload, and the requests that wait for the stores to load.
//
// Plain values and functions; main queue only (they read notes, which the main queue changes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "MorvUI/MVDifferences.h"
#include "UI/BatchUpdates.h"
#include "VDNotesSections.h"

struct VDYearMonthHash {
    std::size_t operator()(const fnd::YearMonth& m) const noexcept {
        return std::hash<std::int64_t>()((static_cast<std::int64_t>(m.year) << 4) | m.month);
    }
};

// A month present in both arrays whose notes changed: where it was, where it is, and how its notes differ
// (compared by identity).
struct VDKeptSectionRecord {
    std::size_t oldSectionIndex = 0;
    std::size_t newSectionIndex = 0;
    MVDiffArrayResult<VDNotePtr> differences;
};

// The difference of a sections array against the one before it.
struct VDNotesDifferenceRecord {
    // Present when months were added, removed or moved.
    std::optional<MVDiffArrayResult<fnd::YearMonth, VDYearMonthHash>> sectionsDifferences;
    // The months in both arrays whose notes changed, in the new array's order.
    std::vector<VDKeptSectionRecord> keptSections;
};

// nullopt when nothing differs (same months in the same order, each with the same notes in the same order).
// An absent array counts as empty.
std::optional<VDNotesDifferenceRecord> vd_compareNotesInSectionsArray(const VDNotesSections& sections,
                                                                      const VDNotesSections& previous);

// The grid changes of a difference record: sections inserted (new indexes) and deleted (old indexes) — moved
// months are not passed, the month order never changes —; for each kept month its notes inserted in the new
// section, deleted from the old one and moved from (old row, old section) to (new row, new section). No record: no
// change.
ui::BatchUpdate vd_batchUpdateForDifferences(const std::optional<VDNotesDifferenceRecord>& record);

// Each listed note's uniqueId to its (item, section).
using VDIndexPathMap = std::unordered_map<std::string, ui::IndexPath>;
VDIndexPathMap vd_indexPathMapFromNotesInSections(const VDNotesSections& sections);

// How one request to bring the grid up to date is carried out.
enum class VDNotesUpdateKind {
    None,   // the view is not loaded, or a new empty note is being pushed
    Batch,  // an animated batch update (also when one is running already)
    Reload, // recomputed and reloaded whole, without animation
};
VDNotesUpdateKind vd_notesUpdateKind(bool viewLoaded, bool pushingNewEmptyNote, bool animated, bool initialLoading,
                                     std::int64_t batchUpdateCounter);

// Work that came before the stores had loaded, one of each kind. When they have loaded at most one runs, the archive
// before the shortcut; the other is dropped (and logged).
class VDDeferredRequests {
public:
    enum class Kind { None, Archive, Shortcut };

    void setImportingArchiveURL(std::optional<std::filesystem::path> url) { importingArchiveURL_ = std::move(url); }
    void setPendingShortcutItem(std::optional<std::string> type) { pendingShortcutItem_ = std::move(type); }
    const std::optional<std::filesystem::path>& importingArchiveURL() const { return importingArchiveURL_; }
    const std::optional<std::string>& pendingShortcutItem() const { return pendingShortcutItem_; }

    struct Taken {
        Kind kind = Kind::None;
        std::optional<std::filesystem::path> archiveURL;
        std::optional<std::string> shortcutItem;
    };
    // Clears both and returns the one to run.
    Taken take();

private:
    std::optional<std::filesystem::path> importingArchiveURL_;
    std::optional<std::string> pendingShortcutItem_;
};
