/*
 * Works out what the sidebar lists show as plain functions of their arguments, keeping no state
 * between calls. Sorting a store list first builds a key for each store and then compares only the
 * keys. The sorted lists are what the filter updates check against, and the row functions turn row
 * numbers into indexes by allowing for the extra "all" row at the top of a section. A store row's
 * looks are put together from the icon name and the dot style chosen by two smaller functions.
 */
#include "VDSidebarModel.h"

#include <algorithm>

#include "Foundation/Locale.h"

VDSidebarStoreSortKey vd_sidebarStoreSortKey(const VDNoteStore& store) {
    VDSidebarStoreSortKey key{store.type(), {}, store.name()};
    const auto storeClass = VDNoteStore::classForStoreType(key.type);
    // A class without a serviceName function is treated like a missing class, so an unset function
    // is never called.
    key.serviceName = storeClass && storeClass->serviceName ? storeClass->serviceName() : key.type;
    return key;
}

int vd_compareSidebarStores(const VDSidebarStoreSortKey& a, const VDSidebarStoreSortKey& b, const fnd::Locale& locale) {
    // Two local keys give -1 in either order, so a sort has to settle that pair before calling
    // this.
    if (a.type == "local") {
        return -1;
    }
    if (b.type == "local") {
        return 1;
    }
    if (const int order = fnd::localizedCaseInsensitiveCompare(a.serviceName, b.serviceName, locale); order != 0) {
        return order;
    }
    // By numeric order "Notes 2" comes before "Notes 10", where a character comparison would put
    // "1" ahead of "2".
    return fnd::compareStrings(a.name, b.name,
                               fnd::CaseInsensitiveSearch | fnd::NumericSearch | fnd::WidthInsensitiveSearch |
                                   fnd::ForcedOrderingSearch);
}

std::vector<VDNoteStorePtr> vd_sortedSidebarStores(std::vector<VDNoteStorePtr> stores, const fnd::Locale& locale) {
    std::vector<std::pair<VDSidebarStoreSortKey, VDNoteStorePtr>> keyed;
    keyed.reserve(stores.size());
    for (auto& store : stores) {
        // Null entries are left out, so the result can be shorter than the input.
        if (store) {
            // std::move is only a cast here: the pointer is taken when the pair is built, after
            // the key has been read through it.
            keyed.emplace_back(vd_sidebarStoreSortKey(*store), std::move(store));
        }
    }
    // Two local stores would each claim to come first; keep their listed order then.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        if (a.first.type == "local" || b.first.type == "local") {
            return a.first.type == "local" && b.first.type != "local";
        }
        return vd_compareSidebarStores(a.first, b.first, locale) < 0;
    });
    std::vector<VDNoteStorePtr> sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed) {
        sorted.push_back(std::move(entry.second));
    }
    return sorted;
}

VDNoteStorePtr vd_sidebarSelectedStoreAfterUpdate(const std::vector<VDNoteStorePtr>& sortedStores,
                                                  const VDNoteStorePtr& selected) {
    // Dropping comes before the single-store rule. With B selected and the list now {A}, B is
    // dropped and A takes its place; with {A, C} the result is null.
    VDNoteStorePtr result = selected;
    if (result && std::find(sortedStores.begin(), sortedStores.end(), result) == sortedStores.end()) {
        result = nullptr;
    }
    if (sortedStores.size() == 1 && !result) {
        result = sortedStores.front();
    }
    return result;
}

std::vector<std::string> vd_sortedSidebarTags(const VDTagSet& tags, const fnd::Locale& locale) {
    std::vector<std::string> sorted(tags.begin(), tags.end());
    // Tags that differ only in case compare equal here and stay in the order the set gives them.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const std::string& a, const std::string& b) {
        return fnd::localizedCaseInsensitiveCompare(a, b, locale) < 0;
    });
    return sorted;
}

std::set<std::string> vd_sidebarSelectedTagsAfterUpdate(const std::vector<std::string>& sortedTags,
                                                        const std::set<std::string>& selected) {
    std::set<std::string> kept;
    for (const auto& tag : sortedTags) {
        if (selected.contains(tag)) {
            kept.insert(tag);
        }
    }
    return kept;
}

VDSidebarTagSelection vd_sidebarTagSelectionAfterTap(const std::optional<std::string>& tag) {
    VDSidebarTagSelection selection;
    if (tag) {
        selection.tags.insert(*tag);
    }
    return selection;
}

std::optional<VDSidebarTagSelection> vd_sidebarTagSelectionAfterLongPress(const VDSidebarTagSelection& selection,
                                                                          const std::string& tag) {
    const bool selected = selection.tags.contains(tag);
    if (!selection.multipleSelection && selected) {
        return std::nullopt;
    }
    // Outside multi-selection, pressing b with {a} selected gives {a, b}. Within it, pressing a
    // with {a} selected leaves no tags, yet multi-selection stays on.
    VDSidebarTagSelection next = selection;
    next.multipleSelection = true;
    if (selected) {
        next.tags.erase(tag);
    } else {
        next.tags.insert(tag);
    }
    return next;
}

std::size_t VDSidebarRows::numberOfRows(std::size_t section) const {
    switch (section) {
    case VDSidebarSectionStores:
        return storeCount + (showsAllStoresCell() ? 1 : 0);
    case VDSidebarSectionTags:
        return showsTagCells() ? tagCount + 1 : 0;
    default:
        return 0;
    }
}

std::optional<std::size_t> VDSidebarRows::storeIndexAtRow(std::size_t row) const {
    if (showsAllStoresCell()) {
        if (row == 0) {
            return std::nullopt;
        }
        // Skips the all-stores row: with 3 stores, row 1 is index 0, row 3 is index 2, and row 4
        // becomes 3, which is past the end.
        --row;
    }
    return row < storeCount ? std::optional<std::size_t>(row) : std::nullopt;
}

std::optional<std::size_t> VDSidebarRows::tagIndexAtRow(std::size_t row) const {
    if (row == 0 || row > tagCount) {
        return std::nullopt;
    }
    return row - 1;
}

double vd_sidebarHeaderHeight(std::size_t section) {
    return section == VDSidebarSectionStores ? 23 : 43;
}

std::int64_t vd_sidebarCellPosition(std::size_t row, std::size_t rowCount) {
    if (row == 0) {
        return 0;
    }
    // A section's only row has already returned 0 above, so 2 needs at least two rows. Adding to
    // row, not subtracting from rowCount, avoids unsigned wrap-around when the count is 0.
    return row + 1 == rowCount ? 2 : 1;
}

bool vd_sidebarLongPressShouldBegin(std::size_t section, std::size_t row, bool swiped) {
    return section == VDSidebarSectionTags && row >= 1 && !swiped;
}

std::int64_t vd_sidebarIndicatorStyleForSyncStatus(VDSyncStatus status) {
    switch (status) {
    case VDSyncStatus::Stopped:
        return VDSidebarIndicatorStyleRed;
    case VDSyncStatus::Starting:
        return VDSidebarIndicatorStylePulsing;
    case VDSyncStatus::Stopping:
    case VDSyncStatus::Started:
        return VDSidebarIndicatorStyleGreen;
    }
    return VDSidebarIndicatorStyleRed;
}

std::optional<std::string> vd_sidebarStoreImageName(const std::string& storeType) {
    if (storeType == "Dropbox") {
        return "storeTypeSDropbox";
    }
    if (storeType == "Evernote") {
        return "storeTypeSEvernote";
    }
    if (storeType == "iCloud") {
        return "storeTypeSCloud";
    }
    if (storeType == "local") {
        return "storeTypeSLocal";
    }
    return std::nullopt;
}

VDSidebarStoreRowAppearance vd_sidebarStoreRowAppearance(const std::string& storeType, VDSyncStatus status,
                                                         bool hasLastSyncError, bool readOnly) {
    VDSidebarStoreRowAppearance appearance;
    appearance.imageName = vd_sidebarStoreImageName(storeType);
    appearance.indicatorVisible = storeType != "local";
    appearance.indicatorStyle = vd_sidebarIndicatorStyleForSyncStatus(status);
    // An error alone is not enough: once the store is starting again the button goes, even if the
    // error is still recorded.
    appearance.detailButtonVisible = hasLastSyncError && status == VDSyncStatus::Stopped;
    if (readOnly) {
        appearance.overlayImageName = "storeStatusSReadOnly";
        appearance.overlayImageOffset = {13, 6};
    }
    return appearance;
}
