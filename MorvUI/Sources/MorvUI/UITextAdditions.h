// Text and asset additions: text-view ranges as positions and back, fonts with symbolic traits and the attenuated
// body font, measurement of attributed text (used rectangle, line height, baseline) through one shared layout,
// and sorting of photo assets by date. Main queue only (the measuring functions share one text system).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UI/AttributedString.h"
#include "UI/Font.h"
#include "UI/PhotoAsset.h"
#include "UI/TextView.h"

// A stretch of a text view's document as two positions: UTF-16 offsets from the beginning.
struct MVTextRange {
    std::size_t start = 0, end = 0;
    bool operator==(const MVTextRange&) const = default;
};

// The positions at `location` and `location + length`; none when either lies past the end of the text.
std::optional<MVTextRange> ex_textRangeFromRange(const ui::TextView& textView, ui::Range range);
ui::Range ex_rangeFromTextRange(const MVTextRange& textRange);

// Symbolic traits of a font, as value and mask.
enum MVFontSymbolicTraits : std::uint32_t { MVFontTraitItalic = 1u << 0, MVFontTraitBold = 1u << 1 };

// The font of that name and size with the traits; null for an unknown name. When the font has no face with the
// traits, the font without them.
ui::FontRef ex_fontWithName(const std::string& name, double size, std::uint32_t traits);
// The body text style's font at the headline text style's size.
ui::FontRef ex_attenuatedBodyTextStyleFont();

// The rectangle the text takes laid out in a container of the size (a width of 0 or less: unlimited).
ui::Rect ex_usedRectForAttributedString(const ui::AttributedString& text, ui::Size constrainedSize);
// The height of one line of text with the attributes.
double ex_lineHeightForTextWithAttributes(const ui::TextAttributes& attributes);
// The distance from the top of that line to its baseline.
double ex_baselineForTextWithAttributes(const ui::TextAttributes& attributes);

// The assets by their dates, oldest first when ascending, newest first otherwise; equal dates keep their order.
// An asset without a date sorts before every dated one.
std::vector<ui::PhotoAssetRef> ex_sortedAssetsByDateFromAssets(const std::vector<ui::PhotoAssetRef>& assets,
                                                               bool ascending);
