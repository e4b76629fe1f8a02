#include <gtest/gtest.h>

#include "Foundation/TextEncoding.h"

namespace {

TEST(TextEncoding, DecodesWellFormedUTF8AndRefusesTheRest) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<char32_t> codePoint; // of the first sequence; nullopt: ill-formed
    };
    const Case cases[] = {
        {"ASCII", "A", U'A'},
        {"two bytes", "\xC3\xA9", U'é'},
        {"three bytes", "\xE2\x9C\x93", U'✓'},
        {"four bytes", "\xF0\x9F\x98\x80", U'😀'},
        {"largest code point", "\xF4\x8F\xBF\xBF", char32_t{0x10FFFF}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"overlong", "\xC0\xAF", std::nullopt},
        {"overlong three bytes", "\xE0\x80\xAF", std::nullopt},
        {"surrogate", "\xED\xA0\x80", std::nullopt},
        {"lone continuation byte", "\x80", std::nullopt},
        {"truncated at the end", "\xE2\x9C", std::nullopt},
        {"bad continuation", "\xE2\x28\xA1", std::nullopt},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", std::nullopt},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        EXPECT_EQ(fnd::decodeUTF8(c.text, pos), c.codePoint) << c.name;
        EXPECT_EQ(pos, c.codePoint ? c.text.size() : 0u) << c.name;
        EXPECT_EQ(fnd::isValidUTF8("ok " + c.text + " ok"), c.codePoint.has_value()) << c.name;
    }
    EXPECT_TRUE(fnd::isValidUTF8(""));
    EXPECT_TRUE(fnd::isValidUTF8(std::string_view("a\0b", 3)));
}

TEST(TextEncoding, PercentEncodingKeepsOnlyASCIILettersDigitsAndTheListedCharacters) {
    EXPECT_EQ(fnd::percentEncoded(std::string_view("aZ9 /-\xC3\xBC\0", 9), "-"), "aZ9%20%2F-%C3%BC%00");
}

TEST(TextEncoding, HexDigitValues) {
    EXPECT_EQ(fnd::hexDigitValue('0'), 0);
    EXPECT_EQ(fnd::hexDigitValue('9'), 9);
    EXPECT_EQ(fnd::hexDigitValue('a'), 10);
    EXPECT_EQ(fnd::hexDigitValue('F'), 15);
    for (char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0'}) {
        EXPECT_EQ(fnd::hexDigitValue(c), -1) << int(c);
    }
}

} // namespace
