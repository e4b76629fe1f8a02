// The sidebar's lists, decided without views: the order of the stores, the rows of the two sections (stores with
// the all-stores row, tags with the all-tags row), what a store row shows (sync dot, detail button, icons), the
// filter that follows a change of the lists, and the tag selection after a tap or a long press.
//
// Plain values and functions. Main queue only where they read stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Locale.h"
#include "UI/Geometry.h"
#include "VDNote.h"
#include "VDNoteStore.h"
#include "VDSyncStatus.h"

// ---- Stores -----------------------------------------------------------------------------------------------------

// What the store order looks at.
struct VDSidebarStoreSortKey {
    std::string type;
    std::string serviceName;
    std::string name;
};

// The key of a loaded store; the service name is its class's, or the type when no class serves it.
VDSidebarStoreSortKey vd_sidebarStoreSortKey(const VDNoteStore& store);

// -1, 0 or 1: the local store first, then by service name (locale, case ignored), then by name (case and width
// ignored, digits by value, ties broken so that different names never compare equal).
int vd_compareSidebarStores(const VDSidebarStoreSortKey& a, const VDSidebarStoreSortKey& b,
                            const fnd::Locale& locale = fnd::Locale::current());

// The stores in the sidebar's order.
std::vector<VDNoteStorePtr> vd_sortedSidebarStores(std::vector<VDNoteStorePtr> stores,
                                                   const fnd::Locale& locale = fnd::Locale::current());

// The store filter after the store list changed: a store no longer listed is dropped; with a single store and no
// filter that store becomes the filter (a single store is always the selected one).
VDNoteStorePtr vd_sidebarSelectedStoreAfterUpdate(const std::vector<VDNoteStorePtr>& sortedStores,
                                                  const VDNoteStorePtr& selected);

// ---- Tags -------------------------------------------------------------------------------------------------------

// The tags in the sidebar's order (locale, case ignored).
std::vector<std::string> vd_sortedSidebarTags(const VDTagSet& tags, const fnd::Locale& locale = fnd::Locale::current());

// The tag filter after the tag list changed: only the tags still listed.
std::set<std::string> vd_sidebarSelectedTagsAfterUpdate(const std::vector<std::string>& sortedTags,
                                                        const std::set<std::string>& selected);

struct VDSidebarTagSelection {
    std::set<std::string> tags;
    bool multipleSelection = false;
    bool operator==(const VDSidebarTagSelection&) const = default;
};

// A tap on a tag row (nullopt: the all-tags row) selects that tag alone and ends multi-selection.
VDSidebarTagSelection vd_sidebarTagSelectionAfterTap(const std::optional<std::string>& tag);

// A long press on a tag: outside multi-selection a press on an already selected tag changes nothing (nullopt);
// otherwise multi-selection turns on and the tag is toggled.
std::optional<VDSidebarTagSelection> vd_sidebarTagSelectionAfterLongPress(const VDSidebarTagSelection& selection,
                                                                          const std::string& tag);

// ---- Rows -------------------------------------------------------------------------------------------------------

enum VDSidebarSection : std::size_t {
    VDSidebarSectionStores = 0,
    VDSidebarSectionTags = 1,
};

// The two sections' rows for the listed counts.
struct VDSidebarRows {
    std::size_t storeCount = 0;
    std::size_t tagCount = 0;

    bool showsAllStoresCell() const { return storeCount > 1; }
    bool showsTagCells() const { return tagCount > 0; }
    std::size_t numberOfRows(std::size_t section) const;
    // The listed store of a stores row; nullopt for the all-stores row and past the end.
    std::optional<std::size_t> storeIndexAtRow(std::size_t row) const;
    // The listed tag of a tags row; nullopt for the all-tags row and past the end.
    std::optional<std::size_t> tagIndexAtRow(std::size_t row) const;
};

// The header above a section: 23 points over the stores, 43 over the tags (also when it has no rows).
double vd_sidebarHeaderHeight(std::size_t section);

// A row's place in its section for its separators: 0 first, 1 middle, 2 last (of two or more).
std::int64_t vd_sidebarCellPosition(std::size_t row, std::size_t rowCount);

// Whether a long press may begin on a row: only on a tag (not the all-tags row) that is not swiped open.
bool vd_sidebarLongPressShouldBegin(std::size_t section, std::size_t row, bool swiped);

// ---- A store row ------------------------------------------------------------------------------------------------

// The sync dot's looks: 0 steady red, 1 pulsing green, 2 steady green.
enum VDSidebarIndicatorStyle : std::int64_t {
    VDSidebarIndicatorStyleRed = 0,
    VDSidebarIndicatorStylePulsing = 1,
    VDSidebarIndicatorStyleGreen = 2,
};

// Stopped → red, stopping → green, starting → pulsing, started → green.
std::int64_t vd_sidebarIndicatorStyleForSyncStatus(VDSyncStatus status);

// The store row's icon by store type ("storeTypeS…"); nullopt for another type.
std::optional<std::string> vd_sidebarStoreImageName(const std::string& storeType);

struct VDSidebarStoreRowAppearance {
    std::optional<std::string> imageName;
    bool indicatorVisible = false; // no dot for the local store
    std::int64_t indicatorStyle = VDSidebarIndicatorStyleRed;
    bool detailButtonVisible = false;            // a stopped store with a last error
    std::optional<std::string> overlayImageName; // the read-only mark
    ui::Point overlayImageOffset;
};

VDSidebarStoreRowAppearance vd_sidebarStoreRowAppearance(const std::string& storeType, VDSyncStatus status,
                                                         bool hasLastSyncError, bool readOnly);
