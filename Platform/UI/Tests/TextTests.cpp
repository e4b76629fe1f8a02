/*
 * Checks fonts, attributed strings, text layout and labels by measuring and drawing short texts.
 * The exact numbers hold only because the font configuration is pinned to DejaVu, which the first
 * test verifies. Later tests compare layouts with each other, or with rendered pixels, so that
 * most of them need no fixed measurements.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Foundation/Error.h"
#include "UI/AttributedString.h"
#include "UI/Label.h"
#include "UI/Renderer.h"
#include "UI/TextLayout.h"

using namespace ui;

namespace {

// Pure red and pure blue, so that a fully covered pixel can be compared exactly.
const gfx::Color kTextRed = gfx::Color::colorWithRed(1, 0, 0, 1);
const gfx::Color kTextBlue = gfx::Color::colorWithRed(0, 0, 1, 1);

// Sets only the font. The other attributes stay unset, which lets a test tell a colour it added
// from one that was there before.
TextAttributes withFont(FontRef font) {
    TextAttributes a;
    a.font = std::move(font);
    return a;
}

} // namespace

TEST(Font, FontSetIsPinnedToDejaVu) {
    const std::string& folder = ensureFontConfiguration();
    EXPECT_NE(folder.find("dejavu"), std::string::npos);
    const char* file = std::getenv("FONTCONFIG_FILE");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Font::systemFontOfSize(17)->fontName(), "DejaVuSans");
    EXPECT_EQ(Font::boldSystemFontOfSize(18)->fontName(), "DejaVuSans-Bold");
    EXPECT_EQ(Font::fontWithName("DejaVuSans-Bold", 10)->pointSize(), 10);
    // An unknown name gives null and no substitute font, so callers have to check the result.
    EXPECT_EQ(Font::fontWithName("Helvetica", 10), nullptr);
    // A face the screens name that the font set lacks stands for a DejaVu face.
    ASSERT_NE(Font::fontWithName("CooperHewitt-Book", 19), nullptr);
    EXPECT_EQ(Font::fontWithName("CooperHewitt-Book", 19)->pointSize(), 19);
    EXPECT_EQ(Font::preferredFontForTextStyle(FontTextStyle::Body)->pointSize(), 17);
    EXPECT_TRUE(Font::preferredFontForTextStyle(FontTextStyle::Headline)->isBold());
}

// The same text in the same font measures the same everywhere: these values belong to DejaVu Sans as pinned.
TEST(TextLayout, HelloInSeventeenPointSystemFontHasGoldenBounds) {
    AttributedString hello("Hello", withFont(Font::systemFontOfSize(17)));
    // A size of zero sets no limit here: the text comes back at its full width on one line.
    Rect r = boundingRectWithSize(hello, Size{0, 0});
    EXPECT_NEAR(r.x(), 0, 1e-6);
    EXPECT_NEAR(r.y(), 0, 1e-6);
    EXPECT_NEAR(r.width(), 43.0908203125, 1e-3);
    EXPECT_NEAR(r.height(), 19.7890625, 1e-3);
    // Bold is wider than regular; a bigger size scales the width.
    EXPECT_GT(sizeWithAttributes("Hello", withFont(Font::boldSystemFontOfSize(17))).width, r.width());
    EXPECT_NEAR(sizeWithAttributes("Hello", withFont(Font::systemFontOfSize(34))).width, 2 * r.width(), 0.5);
}

TEST(TextLayout, RangesCountUTF16UnitsAcrossMultibyteText) {
    // "é" is one unit (two bytes), "😀" two units (four bytes).
    AttributedString s("aé😀b", withFont(Font::systemFontOfSize(17)));
    EXPECT_EQ(s.length(), 5u);
    // In units, a is at 0, é at 1, the emoji at 2 and 3, and b at 4. Counting bytes would put b at
    // 6, so the colour on {4, 1} would miss it.
    s.addAttributes(TextAttributes{nullptr, kTextRed, {}, {}, {}, {}}, Range{4, 1});
    Range effective;
    EXPECT_EQ(s.attributesAtIndex(4, &effective).foregroundColor, kTextRed);
    EXPECT_EQ(effective, (Range{4, 1}));
    EXPECT_FALSE(s.attributesAtIndex(2).foregroundColor);
    EXPECT_EQ(s.attributedSubstringFromRange(Range{2, 2}).string(), "😀");
    // The length itself is already out of range: with five units the last valid index is 4.
    EXPECT_THROW(s.attributesAtIndex(5), fnd::Exception);

    TextLayout layout(s);
    Rect b = layout.glyphRectForCharacterAtIndex(4);
    Rect a = layout.glyphRectForCharacterAtIndex(0);
    EXPECT_GT(b.x(), a.x() + a.width());
    EXPECT_EQ(layout.characterIndexForPoint({b.x() + 1, 5}), 4u);
    Rect all = layout.boundingRectForCharacterRange(Range{0, 5});
    EXPECT_NEAR(all.width(), layout.size().width, 1e-6);
}

TEST(TextLayout, WrapsIntoLinesWithTheirCharacterRanges) {
    AttributedString s("one two three four", withFont(Font::systemFontOfSize(17)));
    const double oneLine = TextLayout(s).size().width;
    // Half the width of the unwrapped text forces at least one break, whatever the font measures.
    TextLayout layout(s, oneLine / 2);
    // Must stop the test on failure, since lines[1] is read below.
    ASSERT_GE(layout.numberOfLines(), 2u);
    auto lines = layout.lineFragmentRects();
    auto ranges = layout.lineCharacterRanges();
    ASSERT_EQ(lines.size(), ranges.size());
    EXPECT_EQ(ranges.front().location, 0u);
    EXPECT_EQ(ranges.back().end(), s.length());
    EXPECT_NEAR(lines[1].y(), lines[0].y() + lines[0].height(), 1e-6);
    EXPECT_LE(layout.size().width, oneLine / 2 + 1e-6);
    // Limited to one line, the text is cut to one line.
    EXPECT_EQ(TextLayout(s, oneLine / 2, 1).numberOfLines(), 1u);
}

TEST(TextLayout, DrawsEachStretchInItsColour) {
    auto view = View::make(Rect(0, 0, 60, 30));
    view->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    auto label = View::make<Label>(Rect(0, 0, 60, 30));
    // Full blocks fill their glyph boxes, so a pixel in the middle of one has the pure text colour
    // with no blending at the edges.
    AttributedString s("██", withFont(Font::systemFontOfSize(20)));
    s.addAttributes(TextAttributes{nullptr, kTextRed, {}, {}, {}, {}}, Range{0, 1});
    s.addAttributes(TextAttributes{nullptr, kTextBlue, {}, {}, {}, {}}, Range{1, 1});
    label->setAttributedText(s);
    view->addSubview(label);
    auto image = renderView(*view, 1);
    // Repeats the label's own layout, with its width of 60 and its single line, to find where the
    // glyphs were drawn.
    TextLayout layout(label->attributedText(), 60, 1);
    // The label centres its text vertically with the height rounded up, so layout coordinates need
    // this offset to become image rows.
    const double top = std::round((30 - std::ceil(layout.size().height)) / 2);
    Rect first = layout.glyphRectForCharacterAtIndex(0), second = layout.glyphRectForCharacterAtIndex(1);
    auto mid = [&](const Rect& r) { return pixelAt(image, std::size_t(r.x() + r.width() / 2), std::size_t(top + 12)); };
    EXPECT_EQ(mid(first), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(mid(second), (Pixel{0, 0, 255, 255}));
}

TEST(Label, MeasuresItsTextRoundedUpAndWrapsWhenAllowed) {
    auto label = View::make<Label>();
    label->setText("Hello");
    Size natural = sizeWithAttributes("Hello", withFont(Font::systemFontOfSize(17)));
    EXPECT_EQ(label->intrinsicContentSize().width, std::ceil(natural.width));
    EXPECT_EQ(label->intrinsicContentSize().height, std::ceil(natural.height));
    label->setText("Hello Hello Hello");
    // Zero lifts the limit on lines, which lets the narrow width below wrap the text.
    label->setNumberOfLines(0);
    Size wrapped = label->sizeThatFits({60, 1000});
    EXPECT_LE(wrapped.width, 60);
    // Rounding happens once for the whole text and not for each line, so two lines can come out
    // slightly lower than twice a rounded one. The 1 allows for that.
    EXPECT_GE(wrapped.height, 2 * std::ceil(natural.height) - 1);
}
