/*
 * Checks the Base64 coder on byte strings of zero to six bytes, which cover each padding length,
 * and on malformed text.
 */
#include <gtest/gtest.h>

#include "Foundation/Base64.h"

namespace {

fnd::Data base64Bytes(const std::string& text) {
    return fnd::Data(text.begin(), text.end());
}

TEST(Base64, EncodesTheTestVectorsInBothAlphabetsAndDecodesThemBack) {
    struct Case {
        std::string plain, standard, urlUnpadded;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(fnd::base64Encode(base64Bytes(c.plain)), c.standard);
        EXPECT_EQ(fnd::base64Encode(base64Bytes(c.plain), fnd::Base64Alphabet::URLSafe, false), c.urlUnpadded);
        EXPECT_EQ(fnd::base64Decode(c.standard), base64Bytes(c.plain));
        // The decoder is not told the alphabet or padding, so one call must take "+/+/" and "-_-_"
        // alike.
        EXPECT_EQ(fnd::base64Decode(c.urlUnpadded), base64Bytes(c.plain));
    }
}

TEST(Base64, RefusesTextThatIsNotBase64) {
    // In turn: a character outside both alphabets, data after the padding, a lone character that
    // carries six bits and so no whole byte, and a space.
    for (const char* text : {"Zm9v!", "Zg==Zg", "Z===", "Zm 9v"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(fnd::base64Decode(text));
    }
}

} // namespace
