/*
 * Checks two readers of property list text side by side: propertyListFromText, which yields a
 * Value, and stringsTableFromText, which yields a map of strings. Both return an empty optional
 * for text they refuse. A table of rows feeds one text to both, and the later tests pin down where
 * they part over comments and white space, and how deep values may nest.
 */
#include <gtest/gtest.h>

#include "Foundation/PropertyListText.h"

using fnd::Value;
using Table = std::map<std::string, std::string>;

namespace {

// Value text and strings tables share one scanner but read some texts differently; each row reads the same
// string as a value and as the value of a one-entry table.
TEST(PropertyListText, ValueTextAndStringsTablesKeepTheirOwnRules) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> asValue; // nullopt: not a value
        std::optional<std::string> asTable; // nullopt: the table "k = <text>;" is refused
    };
    // Raw literals keep the backslashes for the reader to handle. In a table "\101" is octal 65,
    // so "A"; a value only drops the backslash and keeps "101".
    const Case cases[] = {
        {"plain escapes", R"("a\n\t\r\"\\")", "a\n\t\r\"\\", "a\n\t\r\"\\"},
        {"\\U escape", R"("\U00E9")", "é", "é"},
        {"control and octal escapes", R"("\a\b\f\v\101")", "abfv101", "\a\b\f\vA"},
        {"\\u escape", R"("\u00E9")", "u00E9", "é"},
        {"surrogate pair", R"("\UD83D\UDE00")", std::nullopt, "😀"},
        {"single quotes", "'x'", "x", std::nullopt},
        {"plus in a bare word", "a+b", "a+b", std::nullopt},
        {"bad \\U digits", R"("\U12G4")", std::nullopt, std::nullopt},
        {"unclosed string", R"("abc)", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto value = fnd::propertyListFromText(c.text);
        EXPECT_EQ(value, c.asValue ? std::optional<Value>(Value(*c.asValue)) : std::nullopt) << c.name;
        auto table = fnd::stringsTableFromText("k = " + c.text + ";");
        EXPECT_EQ(table, c.asTable ? std::optional<Table>(Table{{"k", *c.asTable}}) : std::nullopt) << c.name;
    }
}

TEST(PropertyListText, OnlyStringsTablesRefuseAnUnclosedCommentOrTreatFormFeedsAsSpace) {
    EXPECT_EQ(fnd::propertyListFromText("word /* open"), Value("word"));
    EXPECT_FALSE(fnd::stringsTableFromText("k = v; /* open"));
    EXPECT_FALSE(fnd::propertyListFromText("word\f"));
    EXPECT_EQ(fnd::stringsTableFromText("k\f=\vv;"), (Table{{"k", "v"}}));
}

TEST(PropertyListText, ValuesNestUpToALimit) {
    // Also covers a trailing comma in a list, YES read as true, and hex digits in either case: 0a
    // and 0B give the bytes 10 and 11.
    EXPECT_EQ(
        fnd::propertyListFromText("( { k = (YES, <0a0B>); }, )"),
        Value(fnd::Array{Value(fnd::Dictionary{{"k", Value(fnd::Array{Value(true), Value(fnd::Data{10, 11})})}})}));
    // 64 open lists are read and 66 are refused; 65 is not pinned down here.
    EXPECT_TRUE(fnd::propertyListFromText(std::string(64, '(') + std::string(64, ')')));
    EXPECT_FALSE(fnd::propertyListFromText(std::string(66, '(') + std::string(66, ')')));
    EXPECT_FALSE(fnd::propertyListFromText("<0a0>")) << "odd number of hex digits";
    EXPECT_FALSE(fnd::propertyListFromText("a b")) << "two values";
}

} // namespace
