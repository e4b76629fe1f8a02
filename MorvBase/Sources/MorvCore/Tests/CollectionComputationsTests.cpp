/*
 * Exercises the collection helpers on small inputs whose results can be worked out by hand. The
 * statistics helpers take a transform that turns each element into a number, and run over whole
 * vectors and over a span. The selection helpers work by position, so upTo supplies sequences in
 * which every value equals its own index. The remaining tests cover refused arguments, removal in
 * place and dictionary merging.
 */
#include "MorvCore/CollectionComputations.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using MorvCore::elementsAtIndices;
using MorvCore::evenlySpaced;
using MorvCore::everyNth;

// Gives 0, 1, ... count - 1, and an empty vector for zero. Since value and index agree, the
// expected lists below can be read directly as picked positions.
std::vector<std::int64_t> upTo(std::int64_t count) {
    std::vector<std::int64_t> values;
    for (std::int64_t i = 0; i < count; ++i) {
        values.push_back(i);
    }
    return values;
}

TEST(CollectionComputationsTest, MeanAndVarianceArePopulationFigures) {
    struct Case {
        std::vector<double> values;
        double mean;
        double variance;
    };
    // Variance divides by n, not n - 1. For 1, 2, 4 the mean square is 21/3 = 7 and the squared
    // mean 49/9, leaving 14/9; a sample variance would be 7/3. Empty input yields zeros instead of
    // dividing by zero.
    const Case cases[] = {
        {{}, 0.0, 0.0},
        {{5.0}, 5.0, 0.0},
        {{1.0, 3.0}, 2.0, 1.0},
        {{1.0, 2.0, 4.0}, 7.0 / 3.0, 14.0 / 9.0},
    };
    const auto identity = [](double v) { return v; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values.size());
        EXPECT_DOUBLE_EQ(MorvCore::mean(c.values, identity), c.mean);
        const auto [mean, variance] = MorvCore::meanAndVariance(c.values, identity);
        EXPECT_DOUBLE_EQ(mean, c.mean);
        EXPECT_NEAR(variance, c.variance, 1e-12);
    }
}

TEST(CollectionComputationsTest, MeanAppliesTheTransformOverSlices) {
    struct Sample {
        std::string name;
        int weight;
    };
    const std::vector<Sample> samples{{"a", 10}, {"b", 2}, {"c", 4}, {"d", 100}};
    // The slice covers b and c, giving (2 + 4) / 2 = 3 and variance 1. The neighbours 10 and 100
    // would shift both figures visibly if an element outside the slice were read.
    const std::span<const Sample> middle(samples.data() + 1, 2);
    const auto weight = [](const Sample& s) { return s.weight; };
    EXPECT_DOUBLE_EQ(MorvCore::mean(middle, weight), 3.0);
    EXPECT_EQ(MorvCore::meanAndVariance(middle, weight), std::make_pair(3.0, 1.0));
}

TEST(CollectionComputationsTest, PositionalSelections) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> picked;
        std::vector<std::int64_t> expected;
    };
    // evenlySpaced keeps both ends once two or more are asked for. Three of ten has a step of 9 /
    // 2 = 4.5, and the middle position 4.5 lands on 4. Asking for more than exist returns
    // everything without repeats.
    const Case cases[] = {
        {"everyNth(2) of 5", everyNth(upTo(5), 2), {0, 2, 4}},
        {"everyNth(3) of 4", everyNth(upTo(4), 3), {0, 3}},
        {"everyNth(1) of 3", everyNth(upTo(3), 1), {0, 1, 2}},
        {"everyNth(4) of 0", everyNth(upTo(0), 4), {}},
        {"evenlySpaced(3) of 10", evenlySpaced(upTo(10), 3), {0, 4, 9}},
        {"evenlySpaced(2) of 5", evenlySpaced(upTo(5), 2), {0, 4}},
        {"evenlySpaced(4) of 7", evenlySpaced(upTo(7), 4), {0, 2, 4, 6}},
        {"evenlySpaced(5) of 5", evenlySpaced(upTo(5), 5), {0, 1, 2, 3, 4}},
        {"evenlySpaced(7) of 5", evenlySpaced(upTo(5), 7), {0, 1, 2, 3, 4}},
        {"evenlySpaced(0) of 5", evenlySpaced(upTo(5), 0), {}},
        {"evenlySpaced(1) of 5", evenlySpaced(upTo(5), 1), {0}},
        {"elementsAtIndices(2, 0, 2) of 3", elementsAtIndices(upTo(3), {2, 0, 2}), {2, 0, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.picked, c.expected) << c.what;
    }
}

TEST(CollectionComputationsTest, SelectionsRefuseImpossibleArguments) {
    const std::vector<std::string> letters{"a", "b", "c"};
    // Index 3 is one past the end, and a valid index before it does not save the call.
    EXPECT_THROW(elementsAtIndices(letters, {0, 3}), fnd::Exception);
    EXPECT_THROW(elementsAtIndices(letters, {-1}), fnd::Exception);
    EXPECT_THROW(everyNth(letters, 0), fnd::Exception);
    EXPECT_THROW(everyNth(letters, -2), fnd::Exception);
    // A negative count throws, whereas a count of zero above is a valid request for nothing.
    EXPECT_THROW(evenlySpaced(letters, -1), fnd::Exception);
}

TEST(CollectionComputationsTest, RemoveTakesTheFirstEqualElementOnly) {
    std::vector<int> values{1, 2, 3, 2};
    MorvCore::remove(values, 2);
    EXPECT_EQ(values, (std::vector<int>{1, 3, 2}));
    // A value that does not occur leaves the vector as it is and raises nothing.
    MorvCore::remove(values, 9);
    EXPECT_EQ(values, (std::vector<int>{1, 3, 2}));
}

TEST(CollectionComputationsTest, MergedDictionaryTakesTheRightValueForSharedKeys) {
    using MorvCore::operator+;
    using MorvCore::operator+=;
    using Dictionary = std::unordered_map<std::string, int>;
    const Dictionary left{{"k1", 1}, {"k2", 2}};
    const Dictionary right{{"k2", 5}, {"k3", 6}};
    const Dictionary expected{{"k1", 1}, {"k2", 5}, {"k3", 6}};
    EXPECT_EQ(left + right, expected);
    // The binary form must leave its left operand alone, while += below changes the copy.
    EXPECT_EQ(left.at("k2"), 2);

    Dictionary merged = left;
    merged += right;
    EXPECT_EQ(merged, expected);
}

} // namespace
