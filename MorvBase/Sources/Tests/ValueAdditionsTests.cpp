/*
 * Feeds small literals through the boxed geometry, shared-key map, set and value transformer
 * helpers and compares the results with exact expected values. Each test builds its own objects,
 * so no test relies on another having run. ASSERT checks guard results that the next lines
 * dereference, and EXPECT checks let a test go on to its later cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

#include "EXMap.h"
#include "Foundation/PropertyList.h"
#include "SetAdditions.h"
#include "ValueAdditions.h"
#include "ValueTransformers.h"

namespace {

TEST(ValueAdditions, GeometryRoundTripsThroughValuesAndPropertyLists) {
    // These fractions are exact in binary floating point, so the comparisons after the round trip
    // can demand equality without a tolerance.
    const gfx::Rect rect(1.5, -2, 30, 40.25);
    const gfx::AffineTransform transform{0.5, 1, -1, 2, 10, -20};
    fnd::Value boxes = fnd::Array{ex_valueWithCGRect(rect), ex_valueWithCGSize({3, 4}), ex_valueWithCGPoint({-5, 6}),
                                  ex_valueWithCGAffineTransform(transform)};
    // Boxed geometry survives a property-list round trip.
    auto data = fnd::dataFromPropertyList(boxes, fnd::PropertyListFormat::Binary);
    ASSERT_TRUE(data);
    auto read = fnd::propertyListFromData(*data);
    ASSERT_TRUE(read);
    EXPECT_EQ(ex_CGRectValue(read->at(0)), rect);
    EXPECT_EQ(ex_CGSizeValue(read->at(1)), (gfx::Size{3, 4}));
    EXPECT_EQ(ex_CGPointValue(read->at(2)), (gfx::Point{-5, 6}));
    EXPECT_EQ(ex_CGAffineTransformValue(read->at(3)), transform);
    // Members missing from another kind of value read as 0.
    EXPECT_EQ(ex_CGRectValue(ex_valueWithCGPoint({7, 8})), gfx::Rect(7, 8, 0, 0));
    EXPECT_EQ(ex_CGSizeValue(fnd::Value("text")), (gfx::Size{0, 0}));
}

// A key type that cannot be copied; equal when the names are equal.
struct Token {
    explicit Token(std::string n) : name(std::move(n)) {}
    // With copying deleted, map code instantiated here that copied a key would not compile.
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    bool operator==(const Token& other) const { return name == other.name; }
    std::string name;
};
// Hashes just the name, the same field operator== compares; equal tokens must hash alike or
// lookups with a second token would miss.
struct TokenHash {
    std::size_t operator()(const Token& token) const { return std::hash<std::string>{}(token.name); }
};

TEST(EXMap, SharesKeysAndFindsEqualOnes) {
    EXMap<Token, std::shared_ptr<int>, TokenHash> map;
    auto key = std::make_shared<const Token>("a");
    map.setObject(std::make_shared<int>(1), key);
    map.setObject(std::make_shared<int>(2), std::make_shared<const Token>("b"));
    // One owner is the local variable, the other is the map.
    EXPECT_EQ(key.use_count(), 2) << "the key is held, not copied";

    // A separate object with the same name, so a lookup by address would fail here.
    const Token equal("a");
    ASSERT_TRUE(map.objectForKey(equal));
    // The first dereference reaches the stored shared_ptr, the second its int.
    EXPECT_EQ(**map.objectForKey(equal), 1);
    // Another key object equal to the first replaces the value, 1 becoming 3, and the count stays
    // at 2.
    map.setObject(std::make_shared<int>(3), std::make_shared<const Token>("a"));
    EXPECT_EQ(**map.objectForKey(equal), 3);
    EXPECT_EQ(map.count(), 2u);

    // Gathering the names in an ordered set keeps the check independent of the order allKeys
    // returns.
    std::set<std::string> keys;
    for (const auto& k : map.allKeys()) {
        keys.insert(k->name);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(map.allValues().size(), 2u);

    EXPECT_THROW(map.setObject(nullptr, std::make_shared<const Token>("c")), fnd::Exception);
    EXPECT_THROW(map.setObject(std::make_shared<int>(4), nullptr), fnd::Exception);
    map.removeObjectForKey(Token("a"));
    EXPECT_EQ(map.objectForKey(equal), nullptr);
    // Removing a key that is not there must pass quietly; "b" is still present for
    // removeAllObjects to clear.
    map.removeObjectForKey(Token("absent"));
    map.removeAllObjects();
    EXPECT_EQ(map.count(), 0u);
}

TEST(SetAdditions, DifferenceIntersectionAndMapping) {
    // 5 is in b alone, so it may appear in neither result.
    const std::set<int> a{1, 2, 3, 4}, b{3, 4, 5};
    EXPECT_EQ(ex_setByRemovingObjectsFromSet(a, b), (std::set<int>{1, 2}));
    EXPECT_EQ(ex_setByIntersectingWithSet(a, b), (std::set<int>{3, 4}));
    // Empty results are left out and equal results merge.
    auto halves = ex_setByApplyingBlock(a, [](int v) { return v % 2 ? std::nullopt : std::optional<int>(v / 2); });
    // 1 and 3 yield nullopt and drop out; 2 yields 1 and 4 yields 2.
    EXPECT_EQ(halves, (std::set<int>{1, 2}));
    // 1 and 11 both end in the digit 1, so two inputs give one name.
    auto names = ex_setByApplyingBlock(std::unordered_set<int>{1, 11},
                                       [](int v) { return std::optional<std::string>(std::to_string(v % 10)); });
    EXPECT_EQ(names, (std::unordered_set<std::string>{"1"}));
}

TEST(ValueTransformers, URLFromPathString) {
    EXURLFromPathStringTransformer transformer;
    EXPECT_TRUE(transformer.allowsReverseTransformation());
    // The space becomes %20 and "#" becomes %23, since a bare "#" would start a URL fragment; the
    // slashes stay.
    EXPECT_EQ(transformer.transformedValue(fnd::Value("/tmp/My Notes/a#1.png")),
              fnd::Value("file:///tmp/My%20Notes/a%231.png"));
    EXPECT_EQ(transformer.reverseTransformedValue(fnd::Value("file:///tmp/My%20Notes/a%231.png")),
              fnd::Value("/tmp/My Notes/a#1.png"));
    EXPECT_TRUE(transformer.transformedValue(fnd::Value()).isNull());
    EXPECT_TRUE(transformer.reverseTransformedValue(fnd::Value()).isNull());
}

TEST(ValueTransformers, IsZero) {
    EXIsZeroValueTransformer transformer;
    EXPECT_FALSE(transformer.allowsReverseTransformation());
    // Null maps to null, neither true nor false, and -0.0 counts as zero because it compares equal
    // to 0.
    struct Case {
        fnd::Value input;
        fnd::Value expected;
    } cases[] = {
        {0, true}, {-0.0, true}, {0.5, false}, {-3, false}, {fnd::Value(), fnd::Value()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transformer.transformedValue(c.input), c.expected) << c.input.description();
    }
    EXPECT_THROW(transformer.reverseTransformedValue(fnd::Value(1)), fnd::Exception);
}

TEST(ValueTransformers, CapitalizedStrings) {
    EXCapitalizedStringTransformer transformer;
    // Tab and newline start a new word just as a space does, and letters after the first are
    // lowered, beyond ASCII too: "étÉ" becomes "Été".
    EXPECT_EQ(transformer.transformedValue(fnd::Value("hello wORLD\tétÉ\nnew")), fnd::Value("Hello World\tÉté\nNew"));
    // Strings in an array are converted one by one while the number 5 passes through unchanged.
    EXPECT_EQ(transformer.transformedValue(fnd::Array{"one two", 5, "ÿes"}),
              fnd::Value(fnd::Array{"One Two", 5, "Ÿes"}));
    EXPECT_EQ(transformer.transformedValue(fnd::Value(42)), fnd::Value(42));

    // Subclasses replace the string transformation, arrays included.
    struct Shouting : EXCapitalizedStringTransformer {
        std::string transformString(const std::string& s) const override { return s + "!"; }
    } shouting;
    // The override is reached once per element, so the base class must go through the virtual
    // transformString for arrays.
    EXPECT_EQ(shouting.transformedValue(fnd::Array{"a", "b"}), fnd::Value(fnd::Array{"a!", "b!"}));
}

} // namespace
