// Attributed strings: a UTF-8 text with attributes (font, colours, paragraph style, kerning, underline) over
// ranges. Ranges and lengths count UTF-16 code units, as the interface's text ranges always do; layout converts
// them to byte offsets. Paragraph styles say how lines align, break and truncate. Plain values; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Graphics/Color.h"
#include "UI/Font.h"

namespace ui {

// A range of UTF-16 units.
struct Range {
    std::size_t location = 0, length = 0;
    std::size_t end() const { return location + length; }
    bool operator==(const Range&) const = default;
};

enum class TextAlignment { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };
enum class LineBreakMode {
    ByWordWrapping = 0,
    ByCharWrapping = 1,
    ByClipping = 2,
    ByTruncatingHead = 3,
    ByTruncatingTail = 4,
    ByTruncatingMiddle = 5,
};

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::Natural;
    LineBreakMode lineBreakMode = LineBreakMode::ByWordWrapping;
    double lineSpacing = 0;
    // Distance of the lines from the leading edge, and of a paragraph's first line. Text views indent every line
    // by the head indent of their text's paragraph style (the first-line head indent taken as equal to it).
    double headIndent = 0, firstLineHeadIndent = 0;
    static ParagraphStyle defaultParagraphStyle() { return {}; }
    bool operator==(const ParagraphStyle&) const = default;
};

enum UnderlineStyle : int { kUnderlineStyleNone = 0, kUnderlineStyleSingle = 1 };

// The attributes of a stretch of text; an absent attribute takes the default (system font of 12 points, black).
struct TextAttributes {
    FontRef font;
    std::optional<gfx::Color> foregroundColor;
    std::optional<gfx::Color> backgroundColor;
    std::optional<ParagraphStyle> paragraphStyle;
    std::optional<double> kern;
    std::optional<int> underlineStyle;

    // These attributes with those set in `other` put over them.
    TextAttributes mergedWith(const TextAttributes& other) const;
    bool operator==(const TextAttributes& o) const;
};

class AttributedString {
public:
    AttributedString() = default;
    explicit AttributedString(std::string text, TextAttributes attributes = {});

    const std::string& string() const { return text_; }
    // Length in UTF-16 units.
    std::size_t length() const { return length_; }

    // The attributes at a unit index, and the longest range around it with the same attributes. Throws for an
    // index at or past the end.
    TextAttributes attributesAtIndex(std::size_t index, Range* effectiveRange = nullptr) const;
    // Replaces the attributes over the range (throws when the range passes the end).
    void setAttributes(const TextAttributes& attributes, Range range);
    // Puts the attributes that are set over those of the range.
    void addAttributes(const TextAttributes& attributes, Range range);
    void appendAttributedString(const AttributedString& other);
    AttributedString attributedSubstringFromRange(Range range) const;

    // The runs of equal attributes in order, covering the whole text.
    const std::vector<std::pair<Range, TextAttributes>>& runs() const { return runs_; }

    bool operator==(const AttributedString& o) const { return text_ == o.text_ && runs_ == o.runs_; }

private:
    void coalesce();
    // Splits runs so that one starts at `index`; returns the index of that run.
    std::size_t splitAt(std::size_t index);

    std::string text_;
    std::size_t length_ = 0;
    std::vector<std::pair<Range, TextAttributes>> runs_;
};

} // namespace ui
