/*
 * Checks a multiset that stores each distinct element with its number of occurrences. Adding
 * raises a count, removing lowers it, and an element whose count runs out is gone, which lookup,
 * equality and iteration all reflect. Equality and hash depend on the counts, not on the order of
 * adding, so sets can serve as keys.
 */
#include "MorvCore/CountedSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using MorvCore::CountedSet;
using Words = CountedSet<std::string>;

TEST(CountedSetTest, CountsEveryOccurrence) {
    Words words{"a", "b", "a"};
    EXPECT_EQ(words.countOf("a"), 2);
    EXPECT_EQ(words["b"], 1);
    // An absent element reports no count at all, not zero.
    EXPECT_EQ(words.countOf("c"), std::nullopt);

    words.addContents(std::vector<std::string>{"c", "a"});
    EXPECT_EQ(words.countOf("a"), 3);
    EXPECT_EQ(words.countOf("c"), 1);
}

TEST(CountedSetTest, RemovingTakesOneOccurrenceAndDropsTheLast) {
    Words words{"a", "b", "a"};
    EXPECT_EQ(words.remove("a"), "a");
    EXPECT_EQ(words.countOf("a"), 1);
    EXPECT_EQ(words.remove("a"), "a");
    EXPECT_EQ(words.countOf("a"), std::nullopt);
    EXPECT_EQ(words.remove("a"), std::nullopt);
    EXPECT_EQ(words, Words{"b"});

    // Removing contents skips "z", which was not there, and still takes "b".
    words.removeContents(std::vector<std::string>{"b", "z"});
    EXPECT_EQ(words, Words{});
}

TEST(CountedSetTest, IterationVisitsEachDistinctElementOnce) {
    const Words words{"a", "b", "a"};
    std::vector<std::string> visited(words.begin(), words.end());
    // Sorted first, so the check does not depend on the iteration order.
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "b"}));
}

TEST(CountedSetTest, EqualityAndHashIgnoreTheOrderOfAdding) {
    const Words aba{"a", "b", "a"};
    const Words baa{"b", "a", "a"};
    const Words ab{"a", "b"};
    EXPECT_EQ(aba, baa);
    EXPECT_EQ(std::hash<Words>{}(aba), std::hash<Words>{}(baa));
    EXPECT_NE(aba, ab);

    // Usable as a key of hashed containers.
    const std::unordered_set<Words> keys{aba, baa, ab};
    // aba and baa are equal and collapse into one key; ab differs in the count of "a".
    EXPECT_EQ(keys.size(), 2u);
}

// An element whose hash sits at the top of the range, so adding its count wraps around.
struct Extreme {
    int id;
    bool operator==(const Extreme&) const = default;
};

} // namespace

// The specialization has to stand outside the unnamed namespace and before the first use of
// CountedSet<Extreme>, hence the split.
template <> struct std::hash<Extreme> {
    std::size_t operator()(const Extreme&) const { return std::numeric_limits<std::size_t>::max(); }
};

namespace {

TEST(CountedSetTest, HashWrapsInsteadOfOverflowing) {
    const CountedSet<Extreme> twice{{1}, {1}};
    // The largest size_t plus a count of 2 wraps to 1.
    EXPECT_EQ(twice.hashValue(), 1u);
    EXPECT_EQ(twice.hashValue(), CountedSet<Extreme>({{1}, {1}}).hashValue());
}

TEST(CountedSetTest, DescriptionHasAHeadingAndOneLinePerElement) {
    EXPECT_EQ(Words().description(), "<CountedSet>:\n");
    EXPECT_EQ(Words({"pen", "pen"}).description(), "<CountedSet>:\n\t- pen : 2x\n");
    EXPECT_EQ(CountedSet<int>({7}).description(), "<CountedSet>:\n\t- 7 : 1x\n");
}

TEST(CountedSetTest, CopiesAreIndependent) {
    Words original{"a"};
    Words copy = original;
    copy.add("a");
    EXPECT_EQ(original.countOf("a"), 1);
    EXPECT_EQ(copy.countOf("a"), 2);
}

} // namespace
