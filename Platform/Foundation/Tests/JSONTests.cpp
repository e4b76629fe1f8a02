#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Foundation/JSON.h"

using fnd::Array;
using fnd::Data;
using fnd::Dictionary;
using fnd::Value;

namespace {

Data jsonBytes(std::string_view text) {
    return Data(text.begin(), text.end());
}

std::string text(const Data& data) {
    return std::string(data.begin(), data.end());
}

Value everyJSONKind() {
    Dictionary inner{
        {"null", Value()},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"zero", Value(0)},
        {"negative", Value(-7)},
        {"above32bits", Value(std::int64_t{1} << 40)},
        {"min", Value(std::numeric_limits<std::int64_t>::min())},
        {"max", Value(std::numeric_limits<std::int64_t>::max())},
        {"real", Value(0.1)},
        {"wholeReal", Value(2.0)},
        {"tiny", Value(-1.5e-300)},
        {"text", Value("Zoë \"quoted\" \\ / \n\t \x01 ✓ 😀")},
        {"empty", Value("")},
        {"emptyArray", Value(Array{})},
        {"emptyObject", Value(Dictionary{})},
    };
    Array list{Value(1), Value("two"), Value(), Value(Array{Value(Array{Value(3.25)})}), Value(inner)};
    return Value(Dictionary{{"inner", Value(inner)}, {"list", Value(list)}, {"ключ", Value("значение")}});
}

TEST(JSON, EveryKindNestedRoundTripsCompactAndPretty) {
    const Value original = everyJSONKind();
    for (bool pretty : {false, true}) {
        fnd::Error error;
        auto data = fnd::dataFromJSON(original, pretty, &error);
        ASSERT_TRUE(data) << error.description();
        auto back = fnd::jsonFromData(*data, &error);
        ASSERT_TRUE(back) << error.description();
        // Equality includes kinds: the whole real 2.0 must not come back as the integer 2.
        EXPECT_EQ(*back, original) << text(*data);
    }
}

TEST(JSON, CompactAndPrettyLayouts) {
    const Value v(Dictionary{{"a", Value(Array{Value(1), Value(1.0)})}});
    EXPECT_EQ(text(*fnd::dataFromJSON(v, false)), R"({"a":[1,1.0]})");
    EXPECT_EQ(text(*fnd::dataFromJSON(v, true)), "{\n  \"a\": [\n    1,\n    1.0\n  ]\n}");
}

TEST(JSON, NumbersKeepTheirKind) {
    struct Case {
        const char* json;
        Value expected;
    };
    const Case cases[] = {
        {"3", Value(3)},
        {"-3", Value(-3)},
        {"3.0", Value(3.0)},
        {"1e2", Value(100.0)},
        {"9223372036854775807", Value(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
        // Beyond the signed range: kept as an approximate real rather than wrapped to a negative integer.
        {"18446744073709551615", Value(18446744073709551615.0)},
        {"\"\\u00e9\\ud83d\\ude00\"", Value("é😀")},
        {" null ", Value()},
    };
    for (const auto& c : cases) {
        auto value = fnd::jsonFromData(jsonBytes(c.json));
        ASSERT_TRUE(value) << c.json;
        EXPECT_EQ(*value, c.expected) << c.json << " gave " << value->description();
    }
}

TEST(JSON, MalformedTextIsAnError) {
    std::string deep(100000, '[');
    const std::string cases[] = {
        "",
        "{",
        "[1,]",
        "{\"a\" 1}",
        "{'a': 1}",
        "[1] 2",
        "\"\xFF\"",     // invalid UTF-8 inside a string
        "\"\xC0\xAF\"", // overlong encoding
        "\"\\ud800\"",  // lone surrogate escape
        "nan",
        deep,
    };
    for (const std::string& c : cases) {
        fnd::Error error;
        EXPECT_FALSE(fnd::jsonFromData(jsonBytes(c), &error)) << c.substr(0, 20);
        EXPECT_EQ(error.domain, fnd::kCocoaErrorDomain);
        EXPECT_EQ(error.code, fnd::kPropertyListReadCorruptError);
    }
}

TEST(JSON, ValuesWithoutJSONFormAreRefused) {
    const Value cases[] = {
        Value(Data{1, 2}),
        Value(fnd::Date{0}),
        Value(Array{Value(1), Value(fnd::Date{5})}),
        Value(Dictionary{{"k", Value(std::numeric_limits<double>::quiet_NaN())}}),
        Value(std::numeric_limits<double>::infinity()),
        Value(std::string("\xC3\x28")),
        Value(Dictionary{{"\xFF", Value(1)}}),
    };
    for (const Value& c : cases) {
        fnd::Error error;
        EXPECT_FALSE(fnd::dataFromJSON(c, false, &error)) << c.description();
        EXPECT_EQ(error.code, fnd::kPropertyListWriteInvalidError) << c.description();
    }
}

} // namespace
