/*
 * Pins down the rules behind the sidebar's two sections, stores and tags, without building any
 * view. The tests hand plain values or small made-up stores to the model's functions and compare
 * the results with tables of expected ones. They cover the order of stores and tags, the mapping
 * from rows to list entries, how a selection survives a changed list or a press, and what a
 * store's row shows for its sync state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "NotesModelTestSupport.h"
#include "VDSidebarModel.h"

namespace {

// A fixed locale keeps the expected orders independent of the machine's language settings.
const fnd::Locale kEnglish("en_US");

// Turns stores into "type:name" texts, the form of the expected list, so a failed comparison
// prints readable names.
std::vector<std::string> sidebarNamesOf(const std::vector<VDNoteStorePtr>& stores) {
    std::vector<std::string> names;
    for (const auto& store : stores) {
        names.push_back(store->type() + ":" + store->name());
    }
    return names;
}

TEST(SidebarModel, StoresLocalFirstThenServiceThenNameNumerically) {
    // Digits compare as numbers and case is ignored: "S 2", "s 3", "S 10". Comparing bytes would
    // put "S 10" first and "s 3" last. The full-width "Ａlpha" likewise sorts as a letter A, ahead
    // of "Notes".
    const std::vector<std::string> expected = {"local:Local",     "Dropbox:S 2",    "Dropbox:s 3",   "Dropbox:S 10",
                                               "Evernote:Ａlpha", "Evernote:Notes", "iCloud:Family", "iCloud:iCloud"};
    std::vector<VDNoteStorePtr> stores;
    for (const auto& entry : expected) {
        // Splits at the first colon: "Dropbox:S 2" becomes type "Dropbox" and name "S 2".
        const auto colon = entry.find(':');
        stores.push_back(makeStore(entry.substr(0, colon), entry.substr(colon + 1)));
    }
    // Every rotation of the input gives the same order.
    for (std::size_t shift = 0; shift < stores.size(); ++shift) {
        auto input = stores;
        std::rotate(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(shift), input.end());
        // Reversing as well means that no input is already in the expected order, so a sort that
        // did nothing would fail on every pass.
        std::reverse(input.begin(), input.end());
        EXPECT_EQ(sidebarNamesOf(vd_sortedSidebarStores(input, kEnglish)), expected) << shift;
    }
    // Names equal but for case still get a fixed order, never "same".
    EXPECT_NE(vd_compareSidebarStores({"Dropbox", "Dropbox", "Work"}, {"Dropbox", "Dropbox", "work"}, kEnglish), 0);
}

// Row 0 stands for "all" where such a row exists, and the entries follow one row later. Three
// stores make four rows: row 0 has no index, rows 1 to 3 give 0 to 2. Two tags make three rows in
// the same way. A single store stands alone in row 0, and an empty section has no rows.
TEST(SidebarModel, RowsOfBothSections) {
    struct Case {
        std::size_t stores, tags;
        std::size_t storeRows, tagRows;
        std::vector<std::optional<std::size_t>> storeAtRow; // rows 0 … storeRows
        std::vector<std::optional<std::size_t>> tagAtRow;   // rows 0 … tagRows
    } cases[] = {
        {0, 0, 0, 0, {std::nullopt}, {std::nullopt}},
        {1, 0, 1, 0, {0, std::nullopt}, {std::nullopt}}, // one store: no all-stores row
        {3, 2, 4, 3, {std::nullopt, 0, 1, 2, std::nullopt}, {std::nullopt, 0, 1, std::nullopt}},
    };
    for (const auto& c : cases) {
        const VDSidebarRows rows{c.stores, c.tags};
        EXPECT_EQ(rows.numberOfRows(VDSidebarSectionStores), c.storeRows);
        EXPECT_EQ(rows.numberOfRows(VDSidebarSectionTags), c.tagRows);
        // The expected lists run one entry past the last row, so this also checks that a row
        // beyond the end gives no index.
        for (std::size_t row = 0; row < c.storeAtRow.size(); ++row) {
            EXPECT_EQ(rows.storeIndexAtRow(row), c.storeAtRow[row]) << c.stores << " row " << row;
        }
        for (std::size_t row = 0; row < c.tagAtRow.size(); ++row) {
            EXPECT_EQ(rows.tagIndexAtRow(row), c.tagAtRow[row]) << c.tags << " row " << row;
        }
    }
    EXPECT_EQ(vd_sidebarHeaderHeight(VDSidebarSectionStores), 23);
    EXPECT_EQ(vd_sidebarHeaderHeight(VDSidebarSectionTags), 43);
    // The position is 0 for the first row, 1 for one in between and 2 for the last; a sole row
    // counts as first.
    EXPECT_EQ(vd_sidebarCellPosition(0, 1), 0);
    EXPECT_EQ(vd_sidebarCellPosition(0, 3), 0);
    EXPECT_EQ(vd_sidebarCellPosition(1, 3), 1);
    EXPECT_EQ(vd_sidebarCellPosition(2, 3), 2);
}

// A selected store stays selected only while it is in the list. Once gone, the selection falls
// back to none, which means all stores, or to the one store left if there is just one.
TEST(SidebarModel, FiltersFollowTheLists) {
    const auto local = makeStore("local", "Local");
    const auto cloud = makeStore("iCloud", "iCloud");
    const auto gone = makeStore("Dropbox", "Gone");
    struct Case {
        std::vector<VDNoteStorePtr> stores;
        VDNoteStorePtr selected, after;
    } cases[] = {
        {{}, nullptr, nullptr},
        {{local}, nullptr, local}, // a single store is the filter
        {{local, cloud}, nullptr, nullptr},
        {{local, cloud}, cloud, cloud},
        {{local, cloud}, gone, nullptr},
        {{cloud}, gone, cloud},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_sidebarSelectedStoreAfterUpdate(c.stores, c.selected), c.after);
    }
    const auto tags = vd_sortedSidebarTags({"work", "Home", "idea"}, kEnglish);
    EXPECT_EQ(tags, (std::vector<std::string>{"Home", "idea", "work"}));
    // "old" is no longer among the tags, so it drops out of the selection while "work" stays.
    EXPECT_EQ(vd_sidebarSelectedTagsAfterUpdate(tags, {"work", "old"}), (std::set<std::string>{"work"}));
    EXPECT_TRUE(vd_sidebarSelectedTagsAfterUpdate({}, {"work"}).empty());
}

// A tap replaces the whole selection and leaves multiple selection; a tap without a tag clears it.
// A long press toggles one tag and turns multiple selection on.
TEST(SidebarModel, TagTapsAndLongPresses) {
    EXPECT_EQ(vd_sidebarTagSelectionAfterTap("work"), (VDSidebarTagSelection{{"work"}, false}));
    EXPECT_EQ(vd_sidebarTagSelectionAfterTap(std::nullopt), (VDSidebarTagSelection{{}, false}));

    struct Case {
        VDSidebarTagSelection before;
        std::string pressed;
        // Empty when the press gives no new selection at all, which differs from a selection with
        // no tags.
        std::optional<VDSidebarTagSelection> after;
    };
    const auto selection = [](std::set<std::string> tags, bool multiple) {
        VDSidebarTagSelection result;
        result.tags = std::move(tags);
        result.multipleSelection = multiple;
        return result;
    };
    const std::vector<Case> cases = {
        {selection({"home"}, false), "work", selection({"home", "work"}, true)},
        {selection({"home", "work"}, true), "work", selection({"home"}, true)},
        {selection({"work"}, false), "work", std::nullopt}, // the only selected tag, outside the mode
        {selection({}, false), "work", selection({"work"}, true)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd_sidebarTagSelectionAfterLongPress(c.before, c.pressed), c.after) << c.pressed;
    }
    EXPECT_TRUE(vd_sidebarLongPressShouldBegin(VDSidebarSectionTags, 1, false));
    EXPECT_FALSE(vd_sidebarLongPressShouldBegin(VDSidebarSectionTags, 0, false)); // all-tags row
    EXPECT_FALSE(vd_sidebarLongPressShouldBegin(VDSidebarSectionTags, 2, true));  // swiped open
    EXPECT_FALSE(vd_sidebarLongPressShouldBegin(VDSidebarSectionStores, 1, false));
}

// The dot's colour follows the sync status alone: red when stopped, pulsing while starting, green
// when started or stopping. The detail button needs both an error and a stopped store, so an error
// left over from before a restart shows nothing. A local store has no dot, though its style is
// still filled in.
TEST(SidebarModel, StoreRowShowsSyncStateErrorAndReadOnly) {
    struct Case {
        std::string type;
        VDSyncStatus status;
        bool error, readOnly;
        bool dot;
        std::int64_t style;
        bool detail;
    } cases[] = {
        {"iCloud", VDSyncStatus::Stopped, false, false, true, VDSidebarIndicatorStyleRed, false},
        {"iCloud", VDSyncStatus::Stopping, false, false, true, VDSidebarIndicatorStyleGreen, false},
        {"iCloud", VDSyncStatus::Starting, false, false, true, VDSidebarIndicatorStylePulsing, false},
        {"iCloud", VDSyncStatus::Started, false, false, true, VDSidebarIndicatorStyleGreen, false},
        {"Dropbox", VDSyncStatus::Stopped, true, true, true, VDSidebarIndicatorStyleRed, true},
        {"Dropbox", VDSyncStatus::Started, true, false, true, VDSidebarIndicatorStyleGreen, false}, // old error
        {"local", VDSyncStatus::Stopped, false, true, false, VDSidebarIndicatorStyleRed, false},
    };
    for (const auto& c : cases) {
        const auto row = vd_sidebarStoreRowAppearance(c.type, c.status, c.error, c.readOnly);
        const auto label = c.type + " " + VDSyncStatusName(c.status);
        EXPECT_EQ(row.indicatorVisible, c.dot) << label;
        EXPECT_EQ(row.indicatorStyle, c.style) << label;
        EXPECT_EQ(row.detailButtonVisible, c.detail) << label;
        // The overlay depends on read-only alone, so it appears on the local store as well as on
        // Dropbox.
        EXPECT_EQ(row.overlayImageName, c.readOnly ? std::optional<std::string>("storeStatusSReadOnly") : std::nullopt)
            << label;
        // The offset matters only when there is an overlay to place.
        if (c.readOnly) {
            EXPECT_EQ(row.overlayImageOffset, (ui::Point{13, 6}));
        }
    }
    EXPECT_EQ(vd_sidebarStoreImageName("iCloud"), "storeTypeSCloud");
    EXPECT_EQ(vd_sidebarStoreImageName("local"), "storeTypeSLocal");
    // A type without a picture of its own gives no name instead of a default one.
    EXPECT_EQ(vd_sidebarStoreImageName("Box"), std::nullopt);
}

} // namespace
