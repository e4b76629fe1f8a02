/*
 * Converts text ranges, derives fonts, measures attributed text and sorts photo assets. The
 * measuring functions each build a TextLayout; line height and baseline both lay out a single
 * space, so the two values describe the same line.
 */
#include "MorvUI/UITextAdditions.h"

#include <algorithm>

#include "UI/TextLayout.h"

using namespace ui;

std::optional<MVTextRange> ex_textRangeFromRange(const TextView& textView, Range range) {
    const std::size_t length = AttributedString(textView.text()).length();
    // The end of the text is itself a valid position: in a text of length 5, location 5 with
    // length 0 is accepted, while location 3 with length 3 is refused.
    if (range.location > length || range.location + range.length > length) {
        return std::nullopt;
    }
    return MVTextRange{range.location, range.location + range.length};
}

Range ex_rangeFromTextRange(const MVTextRange& textRange) {
    // A reversed range becomes an empty one at its start, because the unsigned subtraction would
    // otherwise wrap: 7 to 4 gives location 7, length 0.
    return Range{textRange.start, textRange.end >= textRange.start ? textRange.end - textRange.start : 0};
}

FontRef ex_fontWithName(const std::string& name, double size, std::uint32_t traits) {
    FontRef base = Font::fontWithName(name, size);
    if (!base) {
        return nullptr;
    }
    const bool bold = (traits & MVFontTraitBold) != 0;
    const bool italic = (traits & MVFontTraitItalic) != 0;
    // Traits are only added: without the bold or italic bit the base font keeps its own weight or
    // slant. The copy serves to form a face name, which is then looked up.
    const Font copy(base->familyName(), size, bold ? FontWeight::Bold : base->weight(), italic || base->isItalic());
    FontRef traited = Font::fontWithName(copy.fontName(), size);
    return traited ? traited : base;
}

FontRef ex_attenuatedBodyTextStyleFont() {
    FontRef body = Font::preferredFontForTextStyle(FontTextStyle::Body);
    FontRef headline = Font::preferredFontForTextStyle(FontTextStyle::Headline);
    return body->fontWithSize(headline->pointSize());
}

Rect ex_usedRectForAttributedString(const AttributedString& text, Size constrainedSize) {
    return TextLayout(text, constrainedSize.width).usedRect();
}

double ex_lineHeightForTextWithAttributes(const TextAttributes& attributes) {
    return TextLayout(AttributedString(" ", attributes)).usedRect().height();
}

double ex_baselineForTextWithAttributes(const TextAttributes& attributes) {
    return TextLayout(AttributedString(" ", attributes)).firstBaseline();
}

std::vector<PhotoAssetRef> ex_sortedAssetsByDateFromAssets(const std::vector<PhotoAssetRef>& assets, bool ascending) {
    std::vector<PhotoAssetRef> sorted = assets;
    auto key = [](const PhotoAssetRef& asset) { return asset ? asset->date() : std::nullopt; };
    // nullopt compares less than any date, so undated and null assets come first when ascending
    // and last when descending. Descending swaps the operands instead of negating the result,
    // which keeps equal dates equal and so in their original order.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const PhotoAssetRef& a, const PhotoAssetRef& b) {
        return ascending ? key(a) < key(b) : key(b) < key(a);
    });
    return sorted;
}
