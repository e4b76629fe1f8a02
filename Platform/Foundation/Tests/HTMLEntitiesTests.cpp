#include "Foundation/HTMLEntities.h"

#include <gtest/gtest.h>

namespace fnd {
namespace {

TEST(HTMLEntities, EncodesMarkupCharactersAndEverythingPastASCIIByNameElseByNumber) {
    struct Case {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"plain text, 1 + 2 = 3", "plain text, 1 + 2 = 3"},
        {"Tom & \"Jerry\" <b>", "Tom &amp; &quot;Jerry&quot; &lt;b&gt;"},
        {"it's", "it&#39;s"},                                           // no HTML 4 name for the apostrophe
        {"caf\xC3\xA9\xC2\xA0\xE2\x82\xAC", "caf&eacute;&nbsp;&euro;"}, // é, no-break space, euro sign
        {"\xE4\xB8\xAD", "&#20013;"},                                   // a CJK character: no name
        {"\xF0\x9F\x98\x80", "&#128512;"}, // past the BMP: one reference for the code point
        {"a\xFF"
         "b",
         "a&#65533;b"}, // a stray byte
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeHTMLEntities(c.text), c.encoded) << c.text;
        EXPECT_EQ(decodeHTMLEntities(c.encoded), std::string(c.text) == "a\xFF"
                                                                        "b"
                                                     ? "a\xEF\xBF\xBD"
                                                       "b"
                                                     : c.text)
            << c.encoded;
    }
}

TEST(HTMLEntities, DecodesNamedDecimalAndHexadecimalReferencesAndKeepsWhatNamesNothing) {
    struct Case {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&#39;&#x27;&#X27;", "'''"},
        {"&hearts;&Omega;&thetasym;", "\xE2\x99\xA5\xCE\xA9\xCF\x91"},
        {"&bogus; &amp &#; &#x; &#0; &#xD800; &#x110000; &#99999999999;", "&bogus; &amp &#; &#x; &#0; &#xD800; "
                                                                          "&#x110000; &#99999999999;"},
        {"& alone; &&amp;", "& alone; &&"},
        {"&AMP;", "&AMP;"}, // names are case-sensitive
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeHTMLEntities(c.text), c.decoded) << c.text;
    }
}

TEST(HTMLEntities, KnowsTheWholeHTML4Table) {
    EXPECT_EQ(htmlEntityCodePoint("nbsp"), U'\u00A0');
    EXPECT_EQ(htmlEntityCodePoint("yuml"), U'\u00FF');
    EXPECT_EQ(htmlEntityCodePoint("rsaquo"), U'\u203A');
    EXPECT_EQ(htmlEntityCodePoint("diams"), U'\u2666');
    EXPECT_FALSE(htmlEntityCodePoint("notanentity"));
    // Every Latin-1 character past the no-break space has a name, and every name decodes back to it.
    for (char32_t c = 0xA0; c <= 0xFF; ++c) {
        std::string text;
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
        std::string encoded = encodeHTMLEntities(text);
        EXPECT_EQ(encoded.find('#'), std::string::npos) << encoded;
        EXPECT_EQ(decodeHTMLEntities(encoded), text);
    }
}

TEST(HTMLEntities, CollapsesWhiteSpaceRunsAndTrimsTheEnds) {
    struct Case {
        const char* text;
        const char* collapsed;
    } cases[] = {
        {"  one \t two\n\n three \r\n", "one two three"},
        {"a\xC2\x85"
         "b\xE2\x80\xA8\xE2\x80\xA9"
         "c\fd",
         "a b c d"},
        {"\xC2\xA0kept", "\xC2\xA0kept"}, // a no-break space is not white space here
        {" \n\t ", ""},
        {"", ""},
        {"\xE2\x80\xA6", "\xE2\x80\xA6"}, // an ellipsis shares the first two bytes of U+2028
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collapsedWhiteSpace(c.text), c.collapsed) << c.text;
    }
}

} // namespace
} // namespace fnd
