/*
 * Runs a table of before-and-after string arrays through mv_differencesWithPreviousArray and
 * compares the whole result: item sets, index sets and the mapping of moves. A move pairs an
 * item's old index with its new one, and the pairs come in the order of the new array.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MorvUI/MVDifferences.h"

namespace {

using Items = std::vector<std::string>;
using Set = std::unordered_set<std::string>;

} // namespace

TEST(MVDifferences, ReportsAddedRemovedKeptAndMovedItems) {
    struct Case {
        const char* what;
        Items previous, now;
        Set added, removed, kept;
        ui::IndexSet addedIndexes, removedIndexes;
        std::vector<MVMovedItem> moves;
    } cases[] = {
        {"insertion at the front shifts the others",
         {"a", "b"},
         {"x", "a", "b"},
         {"x"},
         {},
         {"a", "b"},
         {0},
         {},
         {{0, 1}, {1, 2}}},
        {"reversal moves only the ends",
         {"a", "b", "c"},
         {"c", "b", "a"},
         {},
         {},
         {"a", "b", "c"},
         {},
         {},
         {{2, 0}, {0, 2}}},
        {"identical arrays", {"a", "b"}, {"a", "b"}, {}, {}, {"a", "b"}, {}, {}, {}},
        {"from nothing", {}, {"a", "b"}, {"a", "b"}, {}, {}, {0, 1}, {}, {}},
        {"removal", {"a", "b", "c"}, {"a", "c"}, {}, {"b"}, {"a", "c"}, {}, {1}, {{2, 1}}},
        {"duplicates", {"a", "b", "a"}, {"x", "b", "x", "a", "a"}, {"x"}, {}, {"a", "b"}, {0, 2}, {}, {{0, 3}}},
    };
    for (const auto& c : cases) {
        // The newer array goes first here, although Case lists previous first. In the duplicates
        // row, "a" first stood at 0 and now first stands at 3, giving {0, 3}; the second "a"
        // yields no move, while both places of "x" count as added.
        const auto r = mv_differencesWithPreviousArray(c.now, c.previous);
        EXPECT_EQ(r.addedItems, c.added) << c.what;
        EXPECT_EQ(r.removedItems, c.removed) << c.what;
        EXPECT_EQ(r.keptItems, c.kept) << c.what;
        EXPECT_EQ(r.addedItemsIndexes, c.addedIndexes) << c.what;
        EXPECT_EQ(r.removedItemsIndexes, c.removedIndexes) << c.what;
        EXPECT_EQ(r.movedItemsMapping, c.moves) << c.what;
        // Kept items do not make a result non-empty, so identical arrays are empty even though "a"
        // and "b" are kept.
        EXPECT_EQ(r.isEmpty(), c.added.empty() && c.removed.empty() && c.moves.empty()) << c.what;
    }
}
