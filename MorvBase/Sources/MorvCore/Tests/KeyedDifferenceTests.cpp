#include "MorvCore/KeyedDifference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// An element identified by its letter; the note is content that does not take part in the comparison.
struct Item {
    char letter;
    std::string note;
    char uniqueKey() const { return letter; }
};

std::vector<Item> items(const std::string& letters) {
    std::vector<Item> result;
    for (char letter : letters) {
        result.push_back({letter, {}});
    }
    return result;
}

// The moved pairs (from, to) in ascending order, since only their pairing is meaningful.
std::vector<std::pair<std::int64_t, std::int64_t>> movedPairs(const MorvCore::KeyedDifference& difference) {
    EXPECT_EQ(difference.movedFrom.size(), difference.movedTo.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    for (std::size_t i = 0; i < difference.movedFrom.size(); ++i) {
        pairs.emplace_back(difference.movedFrom[i], difference.movedTo[i]);
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

TEST(KeyedDifferenceTest, ReportsOneSidedKeysAndMovedSharedKeys) {
    using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* first;
        const char* second;
        std::set<std::int64_t> inserted;
        std::set<std::int64_t> removed;
        Pairs moved;
    };
    const Case cases[] = {
        {"ABC", "ABC", {}, {}, {}},
        {"ABE", "BEF", {2}, {0}, {{1, 0}, {2, 1}}},
        {"AB", "BA", {}, {}, {{0, 1}, {1, 0}}},
        {"", "AB", {0, 1}, {}, {}},
        {"AB", "", {}, {0, 1}, {}},
        // Duplicates: every position of a one-sided key counts, a shared key by its first occurrence only.
        {"AAB", "ABB", {}, {}, {{2, 1}}},
        {"AXXB", "BA", {}, {1, 2}, {{0, 1}, {3, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " -> " + c.second);
        const auto difference = MorvCore::difference(items(c.first), items(c.second));
        EXPECT_EQ(difference.inserted, c.inserted);
        EXPECT_EQ(difference.removed, c.removed);
        EXPECT_EQ(movedPairs(difference), c.moved);
    }
}

TEST(KeyedDifferenceTest, ContentOutsideTheKeyIsIgnored) {
    const std::vector<Item> first{{'A', "old"}, {'B', "same"}};
    const std::vector<Item> second{{'A', "new"}, {'B', "same"}};
    EXPECT_EQ(MorvCore::difference(first, second), MorvCore::KeyedDifference{});
}

} // namespace
