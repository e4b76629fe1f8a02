/*
 * Checks how a bar state becomes the items of the notes list's bar, and how a selection is split
 * by store for deletion. The first two tests run tables of states through vd_notesBar, and kindsOf
 * and enabledOf reduce the resulting items to plain vectors, so one comparison covers count, order
 * and content. The last test passes notes straight to vd_notesGroupedByStore and needs no bar.
 */
#include <gtest/gtest.h>

#include "NotesModelTestSupport.h"
#include "VDNotesBarModel.h"

namespace {

std::vector<VDNotesBarItemKind> kindsOf(const std::vector<VDNotesBarItem>& items) {
    std::vector<VDNotesBarItemKind> kinds;
    for (const auto& item : items) {
        kinds.push_back(item.kind);
    }
    return kinds;
}

// Keeps the order of the items, so index i here and in kindsOf describes the same item.
std::vector<bool> enabledOf(const std::vector<VDNotesBarItem>& items) {
    std::vector<bool> enabled;
    for (const auto& item : items) {
        enabled.push_back(item.enabled);
    }
    return enabled;
}

using K = VDNotesBarItemKind;

TEST(NotesBarModel, SelectionBarItemsAndTheirStates) {
    // Rows fill VDNotesBarState by position, so reordering its fields changes what a row means.
    // The third value is 0 when nothing is selected, and the fourth is the number of stores.
    struct Case {
        const char* label;
        VDNotesBarState state;
        std::vector<K> kinds;
        std::vector<bool> enabled;
    } cases[] = {
        {"two writable stores",
         {false, true, 2, 2, true, true, true},
         {K::Tags, K::Move, K::Delete, K::Archive, K::Date},
         {true, true, true, true, true}},
        {"one store: no move",
         {false, true, 1, 1, true, false, true},
         {K::Tags, K::Delete, K::Archive, K::Date},
         {true, true, true, true}},
        {"read-only mix",
         {false, true, 2, 2, false, true, true},
         {K::Tags, K::Move, K::Delete, K::Archive, K::Date},
         {false, true, false, true, false}},
        {"nothing selected",
         {false, true, 0, 2, false, false, true},
         {K::Tags, K::Move, K::Delete, K::Archive, K::Date},
         {false, false, false, false, false}},
    };
    // Disabled items stay in the bar: in the read-only mix Tags, Delete and Date are listed but
    // disabled, while Move and Archive still work. Move is left out when there is one store, yet
    // it stays, disabled, when two stores exist and nothing is selected.
    for (const auto& c : cases) {
        const auto bar = vd_notesBar(c.state);
        EXPECT_EQ(bar.titleChange, VDNotesBar::ClearTitle) << c.label;
        EXPECT_EQ(kindsOf(bar.leftItems), c.kinds) << c.label;
        EXPECT_EQ(enabledOf(bar.leftItems), c.enabled) << c.label;
        EXPECT_EQ(kindsOf(bar.rightItems), (std::vector<K>{K::Done})) << c.label;
    }
}

TEST(NotesBarModel, NormalBarFilterImageAndAddButton) {
    struct Case {
        std::size_t stores;
        bool storeFiltered;
        std::size_t tags;
        bool canAdd;
        const char* toggleImage;
    } cases[] = {
        {1, true, 0, true, "barItemFilter"}, // one store is always its filter
        {2, true, 0, true, "barItemFilterFilled"},
        {1, false, 1, true, "barItemFilterFilled"},
        {3, false, 0, false, "barItemFilter"}, // every store read-only
    };
    for (const auto& c : cases) {
        VDNotesBarState state;
        state.storeCount = c.stores;
        state.storeFiltered = c.storeFiltered;
        state.filteredTagCount = c.tags;
        state.canAddNote = c.canAdd;
        // A store filter fills the icon from two stores up, and a tag filter fills it even with
        // one store.
        const auto bar = vd_notesBar(state);
        EXPECT_EQ(bar.titleChange, VDNotesBar::SetTitle);
        // Stops the test on a wrong count, because the next check indexes the first item.
        ASSERT_EQ(kindsOf(bar.leftItems), (std::vector<K>{K::SidebarToggle}));
        EXPECT_EQ(bar.leftItems[0].imageName, c.toggleImage) << c.stores << c.storeFiltered << c.tags;
        ASSERT_EQ(kindsOf(bar.rightItems), (std::vector<K>{K::Add, K::Search}));
        // With no store to add to, Add keeps its place before Search and is disabled.
        EXPECT_EQ(bar.rightItems[0].enabled, c.canAdd);
        EXPECT_EQ(bar.rightItems[0].accessibilityIdentifier, "axAddNote");
        EXPECT_EQ(bar.rightItems[1].imageName, "barItemSearch");
    }

    VDNotesBarState search;
    search.searchActive = true;
    search.multiSelectionActive = true; // search wins
    const auto bar = vd_notesBar(search);
    EXPECT_TRUE(bar.showsSearchBar);
    EXPECT_EQ(bar.titleChange, VDNotesBar::KeepTitle);
    EXPECT_TRUE(bar.leftItems.empty());
    EXPECT_TRUE(bar.rightItems.empty());
}

TEST(NotesBarModel, DeletionGroupsNotesByStoreInSelectionOrder) {
    const auto local = makeStore("local", "Local");
    const auto cloud = makeStore("iCloud", "iCloud");
    const auto a = makeNote(cloud, utcDate(2017, 1, 1), "a");
    const auto b = makeNote(local, utcDate(2017, 1, 2), "b");
    const auto c = makeNote(cloud, utcDate(2017, 1, 3), "c");
    const auto orphan = makeNote(nullptr, utcDate(2017, 1, 4), "d");
    // Groups follow the first note of each store: a puts cloud ahead of local, although local was
    // made first. The note c joins a across b, and the note without a store lands in no group.
    const auto groups = vd_notesGroupedByStore({a, b, orphan, c});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, cloud);
    EXPECT_EQ(groups[0].second, (std::vector<VDNotePtr>{a, c}));
    EXPECT_EQ(groups[1].first, local);
    EXPECT_EQ(groups[1].second, (std::vector<VDNotePtr>{b}));
}

} // namespace
