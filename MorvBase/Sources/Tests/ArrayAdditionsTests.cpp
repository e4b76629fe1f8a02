/*
 * Checks the vector helpers of ArrayAdditions.h on small literal inputs: mapping and filtering,
 * reordering, removal by index, and deep copies. Each test builds its own data, so they can run in
 * any order. Edge cases such as empty vectors, indexes past the end and null pointers sit beside
 * the ordinary ones.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ArrayAdditions.h"

using Ints = std::vector<int>;

TEST(ArrayAdditions, MappingDropsEmptyResults) {
    const Ints numbers = {1, 2, 3, 4};
    auto evensAsText = [](int n) -> std::optional<std::string> {
        return n % 2 == 0 ? std::optional(std::to_string(n)) : std::nullopt;
    };
    EXPECT_EQ(ex_arrayByApplyingBlock(numbers, evensAsText), (std::vector<std::string>{"2", "4"}));
    EXPECT_TRUE(ex_arrayByApplyingBlock(numbers, [](int) { return std::optional<int>(); }).empty());
    // A block may also return a plain value, and then nothing is left out.
    EXPECT_EQ(ex_arrayByApplyingBlock(numbers, [](int n) { return n * 10; }), (Ints{10, 20, 30, 40}));
    // The halves are 0, 1, 1 and 2; the set merges the duplicate.
    EXPECT_EQ(ex_setByApplyingBlock(numbers, [](int n) { return std::optional(n / 2); }), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(ex_filteredArrayWithBlock(numbers, [](int n) { return n > 2; }), (Ints{3, 4}));
}

TEST(ArrayAdditions, ReorderingAndInterleaving) {
    EXPECT_EQ(ex_reversedArray(Ints{1, 2, 3}), (Ints{3, 2, 1}));
    EXPECT_EQ(ex_reversedArray(Ints{}), Ints{});
    struct Case {
        Ints input, expected;
    };
    // The first half, rounded up, alternates with the rest: 0, 1, 2 and 3, 4 give 0, 3, 1, 4, 2.
    const Case cases[] = {
        {{}, {}},
        {{0, 1}, {0, 1}},
        {{0, 1, 2}, {0, 2, 1}},
        {{0, 1, 2, 3}, {0, 2, 1, 3}},
        {{0, 1, 2, 3, 4}, {0, 3, 1, 4, 2}},
        {{0, 1, 2, 3, 4, 5}, {0, 3, 1, 4, 2, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ex_arrayBySortingInterleavedArray(c.input), c.expected) << c.input.size();
    }
}

TEST(ArrayAdditions, RemovingByIndex) {
    const Ints numbers = {0, 1, 2, 3, 4};
    EXPECT_EQ(ex_arrayByRemovingObjectsAtIndexes(numbers, {0, 2, 4}), (Ints{1, 3}));
    EXPECT_EQ(ex_arrayByRemovingObjectsAtIndexes(numbers, {}), numbers);
    EXPECT_EQ(ex_arrayByRemovingObjectAtIndex(numbers, 1), (Ints{0, 2, 3, 4}));
    // Index 5 equals the size, the first one out of range.
    EXPECT_THROW(ex_arrayByRemovingObjectAtIndex(numbers, 5), fnd::Exception);

    // Unlike the single removal above, cutting from an index at or past the end leaves the vector
    // alone.
    for (size_t index : {size_t(5), size_t(9)}) {
        Ints copy = numbers;
        ex_removeObjectsFromIndex(copy, index);
        EXPECT_EQ(copy, numbers) << index;
    }
    Ints copy = numbers;
    ex_removeObjectsFromIndex(copy, 2);
    EXPECT_EQ(copy, (Ints{0, 1}));
}

TEST(ArrayAdditions, DeepCopyDoesNotShareObjects) {
    const std::vector<std::shared_ptr<std::string>> original = {std::make_shared<std::string>("a"), nullptr};
    auto copy = ex_deepMutableCopy(original);
    // Must stop the test on failure, since the lines below index both elements.
    ASSERT_EQ(copy.size(), 2u);
    // Compares the pointers, while the next line compares the strings behind them.
    EXPECT_NE(copy[0], original[0]);
    EXPECT_EQ(*copy[0], "a");
    EXPECT_EQ(copy[1], nullptr);
    *copy[0] = "changed";
    EXPECT_EQ(*original[0], "a");
    EXPECT_EQ(ex_deepCopy(Ints{1, 2}), (Ints{1, 2}));
}
