/*
 * Checks typed reads and writes on an fnd::Dictionary, with geometry stored as nested
 * dictionaries, as text or as boxed values, and with plain booleans and numbers. Two kinds of
 * absence are kept apart: a key that is missing altogether reads as zero, while a nested geometry
 * dictionary that lacks a component raises an exception. The reason of that exception is the text
 * of the failed condition.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DictionaryAdditions.h"
#include "Foundation/Error.h"

TEST(DictionaryAdditions, GeometryRoundTripsThroughDictionariesTextAndValues) {
    // 0.1 has no exact binary form and 1e6 could be written with an exponent, so the text form
    // must pick digits that read back to the very same doubles.
    const gfx::Rect rect(-1.5, 2, 0.1, 1e6);
    fnd::Dictionary d;
    ex_setSize(d, {3, 4}, "size");
    ex_setPoint(d, {5, -6}, "point");
    ex_setRect(d, rect, "rect");
    ex_setRectAsString(d, rect, "text");
    ex_setRectAsValue(d, rect, "boxed");
    // Fixes the stored layout, so data written under the keys w and h stays readable.
    EXPECT_EQ(d.at("size"), fnd::Value(fnd::Dictionary{{"w", 3.0}, {"h", 4.0}}));
    EXPECT_EQ(d.at("text"), fnd::Value("{{-1.5, 2}, {0.1, 1000000}}"));
    EXPECT_EQ(ex_sizeForKey(d, "size"), (gfx::Size{3, 4}));
    EXPECT_EQ(ex_pointForKey(d, "point"), (gfx::Point{5, -6}));
    EXPECT_EQ(ex_rectForKey(d, "rect"), rect);
    EXPECT_EQ(ex_rectFromStringForKey(d, "text"), rect);
    EXPECT_EQ(ex_rectFromValueForKey(d, "boxed"), rect);
    // Missing keys read as zeros.
    EXPECT_EQ(ex_sizeForKey(d, "none"), gfx::Size{});
    EXPECT_EQ(ex_rectForKey(d, "none"), gfx::Rect{});
    EXPECT_EQ(ex_rectFromStringForKey(d, "none"), gfx::Rect{});
    EXPECT_EQ(ex_rectFromValueForKey(d, "none"), gfx::Rect{});
}

TEST(DictionaryAdditions, RectTextParsingIsLenientAboutSpacingAndStrictAboutCount) {
    // Rows with an empty expected rect are refused as a whole: three or six numbers in place of
    // four give zeros, not a partly filled rect.
    struct Case {
        const char* text;
        gfx::Rect expected;
    } cases[] = {
        {"{{1, 2}, {3, 4}}", {1, 2, 3, 4}},
        {"{{1,2},{3,4}}", {1, 2, 3, 4}},
        {"{{-0.5, 1e2}, {3, 4}}", {-0.5, 100, 3, 4}},
        {"{{1, 2}, {3}}", {}},
        {"{{1, 2}, {3, 4}, {5, 6}}", {}},
        {"garbage", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ex_rectFromString(c.text), c.expected) << c.text;
    }
}

TEST(DictionaryAdditions, GeometryWithAMissingKeyRaisesNamingTheKeys) {
    struct Case {
        std::function<void()> read;
        const char* reason;
    } cases[] = {
        {[] {
             ex_CGSize({{"w", 1.0}});
         },
         "self[@\"w\"] == nil || self[@\"h\"] == nil"},
        {[] {
             ex_CGPoint({{"y", 1.0}});
         },
         "self[@\"x\"] == nil || self[@\"y\"] == nil"},
        {[] {
             ex_CGRect({{"x", 1.0}, {"y", 1.0}, {"w", 1.0}});
         },
         "self[@\"x\"] == nil || self[@\"y\"] == nil || self[@\"w\"] == nil || self[@\"h\"] == nil"},
        {[] {
             // The outer key exists, so the zero default does not apply and the incomplete inner
             // dictionary raises.
             ex_rectForKey({{"r", fnd::Dictionary{{"x", 1.0}}}}, "r");
         },
         "self[@\"x\"] == nil || self[@\"y\"] == nil || self[@\"w\"] == nil || self[@\"h\"] == nil"},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            // Reached only when the read did not raise. ADD_FAILURE records this and lets the
            // remaining cases run.
            ADD_FAILURE() << "no exception for " << c.reason;
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(e.name(), fnd::kInvalidArgumentException);
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
}

TEST(DictionaryAdditions, TypedReadsWritesAndMerging) {
    fnd::Dictionary d;
    ex_setBool(d, true, "flag");
    ex_setInteger(d, -7, "count");
    ex_setDouble(d, 2.5, "ratio");
    EXPECT_TRUE(ex_boolForKey(d, "flag"));
    EXPECT_EQ(ex_integerForKey(d, "count"), -7);
    EXPECT_EQ(ex_doubleForKey(d, "ratio"), 2.5);
    // Absent keys read as false or zero, so these calls cannot tell a missing entry from a stored
    // zero.
    EXPECT_FALSE(ex_boolForKey(d, "none"));
    EXPECT_EQ(ex_integerForKey(d, "none"), 0);
    EXPECT_EQ(ex_doubleForKey(d, "none"), 0.0);
    EXPECT_EQ(ex_allKeysSet(d), (std::set<std::string>{"count", "flag", "ratio"}));

    EXPECT_EQ(ex_dictionaryBySettingEntriesFromDictionary(d, {}), d);
    // On a shared key the second dictionary wins, so count goes from -7 to 1, and keys found in
    // only one of the two are kept.
    auto merged = ex_dictionaryBySettingEntriesFromDictionary(d, {{"count", 1}, {"extra", "x"}});
    EXPECT_EQ(merged.at("count"), fnd::Value(1));
    EXPECT_EQ(merged.at("extra"), fnd::Value("x"));
    EXPECT_EQ(merged.at("flag"), fnd::Value(true));
}
