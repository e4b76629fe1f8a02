// Text layout and measurement with pango: an attributed string laid out in a container of a given width (0: no
// limit) and line count (0: no limit), measured as a whole, line by line and glyph by glyph, and drawn into a
// y-down context. Character ranges and indexes count UTF-16 units. Also the string drawing helpers that views
// use: natural size of a text with attributes, bounding rectangle in a size, drawing in a rectangle of the
// current context. A layout owns its pango objects and is not copied. Main queue only.
//
// Pango stops a text at its first NUL and warns on bytes that are not UTF-8, so a layout lays out a display copy of
// its string (displayText) in which such characters are replaced one for one; the attributed string itself is never
// changed, and every range and index the layout answers counts units of the string as given.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Graphics/Context.h"
#include "UI/AttributedString.h"
#include "UI/Geometry.h"

typedef struct _PangoLayout PangoLayout;

namespace ui {

class TextLayout {
public:
    // `width` <= 0 lays the text out without a width limit; `maximumNumberOfLines` 0 allows any number.
    explicit TextLayout(const AttributedString& text, double width = 0, std::size_t maximumNumberOfLines = 0);
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    const AttributedString& attributedString() const { return text_; }

    // The rectangle the lines take, from the layout's origin (its x can be above 0 for centred and right-aligned
    // text in a limited width).
    Rect usedRect() const;
    Size size() const { return usedRect().size; }

    std::size_t numberOfLines() const;
    // Each line's rectangle (its full line height) and the characters it shows.
    std::vector<Rect> lineFragmentRects() const;
    std::vector<Range> lineCharacterRanges() const;
    // The distance from the top of the layout to the first line's baseline.
    double firstBaseline() const;
    // The union of the glyph boxes of the characters in the range (each box spans its line's height), zero for
    // an empty range.
    Rect boundingRectForCharacterRange(Range range) const;
    // The box of one character's glyph.
    Rect glyphRectForCharacterAtIndex(std::size_t index) const;
    // The index of the character under or nearest to a point.
    std::size_t characterIndexForPoint(Point point) const;

    // Draws the text with its top left at `origin` into a y-down context with the context's current blend
    // mode; each stretch of text is filled with its foreground colour (black when it has none).
    void drawAtPoint(gfx::Context& context, Point origin) const;

private:
    AttributedString text_;
    std::string display_;
    PangoLayout* layout_ = nullptr;
};

// The text as it is shown: each C0 control character other than tab, line feed and carriage return, and DEL,
// becomes its control picture (U+2400 to U+2421), and each byte that is not part of well-formed UTF-8 becomes
// U+FFFD. Every replaced character is one UTF-16 unit before and after, so offsets into the text hold in the copy.
// A text with nothing to replace comes back unchanged.
std::string displayText(const std::string& text);

// The natural size of a text laid out on unlimited lines.
Size sizeWithAttributes(const std::string& text, const TextAttributes& attributes);
Size sizeOfAttributedString(const AttributedString& text);
// The rectangle a text takes when wrapped to `size.width` (0: unlimited), its origin at (0, 0) plus the line
// offsets of the alignment.
Rect boundingRectWithSize(const AttributedString& text, Size size);
// Draws into the current context (gfx::currentContext), wrapped to the rectangle's width and clipped to nothing:
// a taller text runs past the rectangle unless the caller clips.
void drawInRect(const AttributedString& text, const Rect& rect);
void drawInRect(const std::string& text, const Rect& rect, const TextAttributes& attributes);

} // namespace ui
