#include <gtest/gtest.h>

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
