#include <gtest/gtest.h>

#include <limits>

#include "Foundation/Error.h"
#include "Foundation/Value.h"

using fnd::Value;

TEST(Value, LooseConversionsFollowNumberAndStringRules) {
    EXPECT_TRUE(Value("YES").boolValue());
    EXPECT_FALSE(Value("NO").boolValue());
    EXPECT_EQ(Value("42").integerValue(), 42);
    EXPECT_DOUBLE_EQ(Value(true).doubleValue(), 1.0);
    EXPECT_EQ(Value(3.9).integerValue(), 3);
    EXPECT_EQ(Value(fnd::Array{}).integerValue(), 0);
}

TEST(Value, RealsOutsideTheIntegerRangeSaturate) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const struct {
        double real;
        std::int64_t integer;
    } cases[] = {
        {1e30, kMax},
        {-1e30, kMin},
        {9223372036854775808.0, kMax}, // 2^63, one past the largest integer
        {-9223372036854775808.0, kMin},
        {std::numeric_limits<double>::infinity(), kMax},
        {-std::numeric_limits<double>::infinity(), kMin},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {-2.9, -2},
        {9007199254740992.0, 9007199254740992}, // 2^53 stays exact
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Value(c.real).integerValue(), c.integer) << c.real;
    }
}

TEST(Value, DictionaryLookupOfMissingKeyIsNull) {
    Value v;
    v["a"]["b"] = 1;
    EXPECT_EQ(v["a"]["b"].integerValue(), 1);
    const Value& c = v;
    EXPECT_TRUE(c["missing"]["deeper"].isNull());
    const Value five(5);
    EXPECT_TRUE(five["x"].isNull());
}

TEST(Error, DescriptionFallsBackToDomainAndCode) {
    fnd::Error e("GZip", -3);
    EXPECT_EQ(e.localizedDescription(), "GZip error -3");
    EXPECT_EQ(fnd::Error::withDescription("D", 1, "broken").localizedDescription(), "broken");
}
