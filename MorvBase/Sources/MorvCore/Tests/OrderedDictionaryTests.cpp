/*
 * Checks a dictionary that finds values by key and also keeps its elements at numbered positions.
 * Each edit has to keep both views in step, so the tests compare the content in order and then
 * look every key up again through expectDictionaryConsistent(). Absent keys and some out-of-range
 * positions yield an empty optional, while broken limits raise fnd::Exception and leave the
 * content as it was. Slices are tested as views that go on using the positions of the dictionary
 * they came from.
 */
#include "MorvCore/OrderedDictionary.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

namespace {

using Dictionary = MorvCore::OrderedDictionary<std::string, int>;
using Element = Dictionary::Element;
using Pairs = std::vector<std::pair<std::string, int>>;

// Bidirectional iteration is what std::views::reverse requires further down.
static_assert(std::ranges::bidirectional_range<Dictionary>);
static_assert(std::ranges::bidirectional_range<MorvCore::OrderedDictionarySlice<std::string, int>>);

// Works on dictionaries and slices alike, and copies the elements so that the result can be
// compared as plain pairs.
template <class Range> Pairs pairs(const Range& range) {
    Pairs result;
    for (const auto& [key, value] : range) {
        result.emplace_back(key, value);
    }
    return result;
}

// Every key is found at the position it is read from and holds the value read with it.
void expectDictionaryConsistent(const Dictionary& dictionary) {
    // The position is counted here independently of the dictionary, so a key whose recorded
    // position was not shifted after an insertion or removal shows up as a mismatch.
    std::int64_t position = 0;
    for (const auto& [key, value] : dictionary) {
        EXPECT_EQ(dictionary.indexForKey(key), position);
        EXPECT_EQ(dictionary.value(key), value);
        ++position;
    }
    // Catches a count that disagrees with the number of elements iterated.
    EXPECT_EQ(position, dictionary.count());
}

TEST(OrderedDictionaryTest, WritingByKeyKeepsPositions) {
    Dictionary dictionary{{"b", 2}, {"a", 1}};
    // updateValue() returns the value it replaced. For a new key it returns nullopt and appends
    // the element at the end.
    EXPECT_EQ(dictionary.updateValue(20, "b"), 2);
    EXPECT_EQ(dictionary.updateValue(3, "c"), std::nullopt);
    EXPECT_EQ(pairs(dictionary), (Pairs{{"b", 20}, {"a", 1}, {"c", 3}}));

    // Setting nullopt removes the key, and for the absent "z" it does nothing. Setting 4 for "a"
    // changes the value in place, so "a" stays ahead of "c".
    dictionary.setValue(std::nullopt, "b");
    dictionary.setValue(std::nullopt, "z");
    dictionary.setValue(4, "a");
    EXPECT_EQ(pairs(dictionary), (Pairs{{"a", 4}, {"c", 3}}));
    EXPECT_EQ(dictionary.value("b"), std::nullopt);
    EXPECT_FALSE(dictionary.containsKey("b"));
    EXPECT_EQ(dictionary.removeValue("c"), 3);
    EXPECT_EQ(dictionary.removeValue("c"), std::nullopt);
    expectDictionaryConsistent(dictionary);
}

TEST(OrderedDictionaryTest, EditingByPosition) {
    Dictionary dictionary;
    // Each position refers to the content at that moment, and a position equal to the count
    // appends. After "a" goes in at 0, "b" and "d" sit at 1 and 2, so inserting "c" at 2 pushes
    // "d" to 3.
    dictionary.insert({"b", 2}, 0);
    dictionary.insert({"d", 4}, 1);
    dictionary.insert({"a", 1}, 0);
    dictionary.insert({"c", 3}, 2);
    EXPECT_EQ(pairs(dictionary), (Pairs{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}));
    expectDictionaryConsistent(dictionary);

    // An element may be replaced under its own key or under a key not yet present. The old element
    // is returned, and after the second call the old key "c" must no longer be found.
    EXPECT_EQ(dictionary.update({"b", 20}, 1), (Element{"b", 2}));
    EXPECT_EQ(dictionary.update({"x", 9}, 2), (Element{"c", 3}));
    EXPECT_FALSE(dictionary.containsKey("c"));
    EXPECT_EQ(pairs(dictionary), (Pairs{{"a", 1}, {"b", 20}, {"x", 9}, {"d", 4}}));
    EXPECT_TRUE(dictionary.canUpdate({"new", 0}, 0));
    // "a" already sits at position 0, so placing it at 3 as well would duplicate the key.
    EXPECT_FALSE(dictionary.canUpdate({"a", 0}, 3));

    EXPECT_EQ(dictionary.removeAt(1), (Element{"b", 20}));
    EXPECT_EQ(pairs(dictionary), (Pairs{{"a", 1}, {"x", 9}, {"d", 4}}));
    expectDictionaryConsistent(dictionary);
}

TEST(OrderedDictionaryTest, PositionsOutsideTheRangeYieldNothing) {
    Dictionary dictionary{{"a", 1}, {"b", 2}};
    // These are the positions just outside a dictionary of two elements. elementAt() and
    // removeAt() answer them with nullopt, unlike at(), which throws.
    for (std::int64_t position : {std::int64_t{-1}, std::int64_t{2}}) {
        EXPECT_EQ(dictionary.elementAt(position), std::nullopt);
        EXPECT_EQ(dictionary.removeAt(position), std::nullopt);
    }
    EXPECT_EQ(pairs(dictionary), (Pairs{{"a", 1}, {"b", 2}}));

    const Dictionary empty;
    EXPECT_EQ(empty.startPosition(), 0);
    EXPECT_EQ(empty.endPosition(), 0);
    EXPECT_EQ(empty.elementAt(0), std::nullopt);
    EXPECT_EQ(empty.first(), std::nullopt);
    EXPECT_TRUE(pairs(empty).empty());
}

TEST(OrderedDictionaryTest, BrokenLimitsThrowAndChangeNothing) {
    struct Case {
        const char* what;
        std::function<void(Dictionary&)> call;
    };
    const Case cases[] = {
        {"insert at -1",
         [](Dictionary& d) {
             d.insert({"x", 0}, -1);
         }},
        {"insert past the end",
         [](Dictionary& d) {
             // Position 2 would be a valid append here; 3 is the first one refused.
             d.insert({"x", 0}, 3);
         }},
        {"insert of a present key",
         [](Dictionary& d) {
             d.insert({"a", 0}, 0);
         }},
        {"update with a key elsewhere",
         [](Dictionary& d) {
             // "a" belongs to position 0, so writing it at 1 would leave the key in two places.
             d.update({"a", 0}, 1);
         }},
        {"update at the end",
         [](Dictionary& d) {
             // Unlike insert, update needs an existing element, so the end position 2 is already
             // out of range.
             d.update({"x", 0}, 2);
         }},
        {"canUpdate at -1",
         [](Dictionary& d) {
             (void)d.canUpdate({"x", 0}, -1);
         }},
        {"read at the end", [](Dictionary& d) { (void)d.at(2); }},
        {"slice past the end", [](Dictionary& d) { (void)d.slice(1, 3); }},
        {"slice reversed", [](Dictionary& d) { (void)d.slice(2, 1); }},
        {"slice below 0", [](Dictionary& d) { (void)d.slice(-1, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so a call that did change something could not affect the cases
        // after it.
        Dictionary dictionary{{"a", 1}, {"b", 2}};
        EXPECT_THROW(c.call(dictionary), fnd::Exception);
        EXPECT_EQ(pairs(dictionary), (Pairs{{"a", 1}, {"b", 2}}));
        expectDictionaryConsistent(dictionary);
    }
    // A repeated key in the initializer is refused instead of one value winning silently. The
    // extra parentheses keep the macro from splitting the braces at their commas.
    EXPECT_THROW((Dictionary{{"a", 1}, {"a", 2}}), fnd::Exception);
}

TEST(OrderedDictionaryTest, SortingReordersKeysWithTheirValues) {
    const auto byKey = [](const Element& l, const Element& r) { return l.key < r.key; };
    Dictionary dictionary{{"b", 2}, {"a", 1}};
    EXPECT_EQ(pairs(dictionary), (Pairs{{"b", 2}, {"a", 1}}));

    // sorted() returns a new dictionary and leaves this one in its old order; sort() below
    // reorders in place.
    const Dictionary sorted = dictionary.sorted(byKey);
    EXPECT_EQ(pairs(sorted), (Pairs{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(pairs(dictionary), (Pairs{{"b", 2}, {"a", 1}}));

    dictionary.sort(byKey);
    EXPECT_EQ(dictionary, sorted);
    // Sorting moves elements to new positions, so the lookup by key has to be brought up to date
    // too.
    expectDictionaryConsistent(dictionary);
}

TEST(OrderedDictionaryTest, EqualityNeedsTheSameOrder) {
    EXPECT_EQ(Dictionary(), Dictionary());
    EXPECT_EQ((Dictionary{{"a", 1}, {"b", 2}}), (Dictionary{{"a", 1}, {"b", 2}}));
    // The same keys and values in another order count as different.
    EXPECT_NE((Dictionary{{"a", 1}, {"b", 2}}), (Dictionary{{"b", 2}, {"a", 1}}));
    EXPECT_NE((Dictionary{{"a", 1}}), (Dictionary{{"a", 2}}));
}

TEST(OrderedDictionaryTest, ConstructionAndViews) {
    const std::map<std::string, int> source{{"x", 1}, {"y", 2}};
    // std::map iterates in key order, which fixes the expected positions.
    const Dictionary fromMap(source);
    EXPECT_EQ(pairs(fromMap), (Pairs{{"x", 1}, {"y", 2}}));
    EXPECT_EQ(fromMap.orderedKeys(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(fromMap.orderedValues(), (std::vector<int>{1, 2}));
    EXPECT_EQ(fromMap.last(), (Element{"y", 2}));

    std::vector<std::int64_t> positions;
    for (std::int64_t p : fromMap.positions()) {
        positions.push_back(p);
    }
    EXPECT_EQ(positions, (std::vector<std::int64_t>{0, 1}));
    auto reversed = fromMap | std::views::reverse;
    EXPECT_EQ((*reversed.begin()).key, "y");
}

TEST(OrderedDictionaryTest, CopiesAndSlicesKeepTheContentTheyWereMadeFrom) {
    Dictionary dictionary{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}};
    // The copy and the slice are both made before the edits, and neither may notice them: "b"
    // stays 2 in both, and the slice keeps "b" and "c" although removing "a" shifts the positions
    // in the dictionary.
    const Dictionary copy = dictionary;
    const auto slice = dictionary.slice(1, 3);
    dictionary.updateValue(20, "b");
    dictionary.removeAt(0);

    EXPECT_EQ(copy.value("b"), 2);
    EXPECT_EQ(copy.count(), 5);
    EXPECT_EQ(pairs(slice), (Pairs{{"b", 2}, {"c", 3}}));
}

TEST(OrderedDictionaryTest, SlicesKeepTheDictionaryPositions) {
    const Dictionary dictionary{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}};
    const auto slice = dictionary.slice(1, 3);
    EXPECT_EQ(slice.startPosition(), 1);
    EXPECT_EQ(slice.endPosition(), 3);
    EXPECT_EQ(slice.count(), 2);
    // The first element of the slice is at 1, its position in the dictionary, not at 0.
    EXPECT_EQ(slice.at(1), (Element{"b", 2}));
    EXPECT_EQ(slice.last(), (Element{"c", 3}));
    EXPECT_THROW((void)slice.at(0), fnd::Exception);
    EXPECT_THROW((void)slice.at(3), fnd::Exception);

    // The bounds are dictionary positions again, so 2 to 3 selects "c". Counted from the start of
    // the slice, the same bounds would lie outside its two elements.
    const auto inner = slice.slice(2, 3);
    EXPECT_EQ(inner.startPosition(), 2);
    EXPECT_EQ(pairs(inner), (Pairs{{"c", 3}}));
    // Position 0 is valid in the dictionary but lies before the start of this slice, so it is
    // refused.
    EXPECT_THROW((void)slice.slice(0, 2), fnd::Exception);

    const auto empty = dictionary.slice(4, 4);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.startPosition(), empty.endPosition());
    EXPECT_EQ(empty.first(), std::nullopt);
    // A slice may start at the end position 5 as long as it is empty.
    EXPECT_TRUE(pairs(dictionary.slice(5, 5)).empty());
}

} // namespace
