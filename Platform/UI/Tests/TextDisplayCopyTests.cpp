// Texts that pango cannot take as they are (a NUL, other control characters, bytes that are not UTF-8) are laid
// out through a display copy: every character is laid out and drawn, ranges count units of the text as given, and
// the text itself keeps its bytes.
#include <gtest/gtest.h>

#include <string>

#include "UI/AttributedString.h"
#include "UI/Label.h"
#include "UI/TextLayout.h"

using namespace ui;
using namespace std::string_literals;

namespace {

TextAttributes systemFont() {
    TextAttributes a;
    a.font = Font::systemFontOfSize(17);
    return a;
}

} // namespace

TEST(TextDisplayCopy, ReplacesControlCharactersAndBadBytesOneForOne) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"plain é ✓ 😀", "plain é ✓ 😀"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"}, // kept: they break or space the line
        {"abc\0def"s, "abc␀def"},
        {"esc\x1b[0m \x01\x1f\x7f", "esc␛[0m ␁␟␡"},
        {"bad\xff byte", "bad\uFFFD byte"},
        {"cut \xC3", "cut \uFFFD"},           // a sequence missing its last byte
        {"cut \xE2\x82", "cut \uFFFD\uFFFD"}, // one replacement a byte
        {"stray \x80 continuation", "stray \uFFFD continuation"},
        {"overlong \xC0\xAF", "overlong \uFFFD\uFFFD"},
        {"surrogate \xED\xA0\x80", "surrogate \uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x98", "\uFFFD\uFFFD\uFFFD"}, // an emoji cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string shown = displayText(c.text);
        EXPECT_EQ(shown, c.shown);
        // One for one: the text and its copy have the same length in UTF-16 units.
        EXPECT_EQ(AttributedString(shown).length(), AttributedString(c.text).length());
    }
}

TEST(TextDisplayCopy, LaysOutEveryCharacterAndKeepsTheTextsBytes) {
    const std::string texts[] = {"abc\0def"s,
                                 "abc\xff"
                                 "def",
                                 "abc\x1b"
                                 "def"};
    const TextLayout reference(AttributedString("abcXdef", systemFont()));
    for (const auto& text : texts) {
        SCOPED_TRACE(displayText(text));
        const AttributedString attributed(text, systemFont());
        const TextLayout layout(attributed);
        EXPECT_EQ(layout.attributedString().string(), text); // byte for byte
        ASSERT_EQ(attributed.length(), 7u);
        ASSERT_EQ(layout.lineCharacterRanges().size(), 1u);
        EXPECT_EQ(layout.lineCharacterRanges()[0], (Range{0, 7}));
        // Each of the seven characters has a glyph of its own, left to right, and the layout reaches past the
        // middle one as far as with a plain letter there.
        double previousRight = 0;
        for (std::size_t i = 0; i < 7; ++i) {
            const Rect glyph = layout.glyphRectForCharacterAtIndex(i);
            EXPECT_GT(glyph.width(), 0) << "character " << i;
            EXPECT_GE(glyph.x(), previousRight - 0.01) << "character " << i;
            previousRight = glyph.x() + glyph.width();
        }
        EXPECT_GT(layout.size().width, reference.size().width - layout.glyphRectForCharacterAtIndex(3).width() - 1);
        EXPECT_EQ(layout.characterIndexForPoint({layout.size().width + 5, 5}), 6u); // the last character
        EXPECT_EQ(layout.characterIndexForPoint({layout.glyphRectForCharacterAtIndex(5).midX(), 5}), 5u);
        EXPECT_EQ(layout.boundingRectForCharacterRange({4, 3}).x(), layout.glyphRectForCharacterAtIndex(4).x());
    }
}

TEST(TextDisplayCopy, RunsAfterAReplacedCharacterKeepTheirPlace) {
    // A run over "def" starts at the fifth character whether the fourth was a byte or a replacement.
    for (const std::string& plain : {"abc\0def"s, "abc\xff"
                                                  "def"s}) {
        AttributedString text(plain, systemFont());
        TextAttributes big;
        big.font = Font::systemFontOfSize(34);
        text.setAttributes(big, Range{4, 3});
        const TextLayout layout(text);
        // Each glyph box is as high as its font's line: the run begins exactly at "d".
        const double small = layout.glyphRectForCharacterAtIndex(3).height();
        EXPECT_GT(small, 0);
        EXPECT_GT(layout.glyphRectForCharacterAtIndex(4).height(), 1.9 * small);
        EXPECT_GT(layout.glyphRectForCharacterAtIndex(6).height(), 1.9 * small);
        EXPECT_EQ(layout.glyphRectForCharacterAtIndex(0).height(), small);
    }
}

TEST(TextDisplayCopy, LoneCarriageReturnBreaksTheLine) {
    const TextLayout layout(AttributedString("one\rtwo", systemFont()));
    EXPECT_EQ(layout.numberOfLines(), 2u);
}

TEST(TextDisplayCopy, LabelsMeasureAndKeepTheWholeText) {
    auto label = View::make<Label>();
    label->setFont(Font::systemFontOfSize(17));
    label->setText("abc");
    const double three = label->sizeThatFits({1e6, 1e6}).width;
    label->setText("abc\0def"s);
    EXPECT_EQ(label->text().value_or(""), "abc\0def"s);
    EXPECT_GT(label->sizeThatFits({1e6, 1e6}).width, three * 2);
}
