/*
 * Wraps one pango layout per attributed string and translates between the callers' UTF-16 units
 * and pango's byte offsets and scaled integers. The constructor does all the set-up: the display
 * copy, the attributes of each run, the paragraph settings and the limits. The other methods only
 * query or draw the finished layout. Several of them answer for an empty text themselves, because
 * pango counts one empty line there. The free functions at the end build a temporary layout for
 * each call.
 */
#include "UI/TextLayout.h"

#include <algorithm>
#include <limits>

#include "Foundation/Error.h"
#include "UI/PangoSupport.h"

namespace ui {

namespace {

constexpr double kDefaultFontSize = 12;

// Pango colours have 16 bits a channel. The clamp keeps components outside 0 to 1 from overflowing
// the cast, and the added 0.5 rounds to nearest: 0.5 becomes 32768 and 1.0 becomes 65535.
guint16 channel(double v) {
    return guint16(std::clamp(v, 0.0, 1.0) * 65535.0 + 0.5);
}

// Pango measures in integers of 1/PANGO_SCALE, which is 1024, so 1536 becomes 1.5.
Rect fromPango(const PangoRectangle& r) {
    return Rect(double(r.x) / PANGO_SCALE, double(r.y) / PANGO_SCALE, double(r.width) / PANGO_SCALE,
                double(r.height) / PANGO_SCALE);
}

// The indexes are byte offsets with the end exclusive. They are set before the insertion because
// the list is kept in order of start index. The list takes ownership of the attribute, so callers
// must not free it.
void insertAttribute(PangoAttrList* list, PangoAttribute* attribute, guint start, guint end) {
    attribute->start_index = start;
    attribute->end_index = end;
    pango_attr_list_insert(list, attribute);
}

// An `a` without width and height counts as nothing yet, so a union can start from Rect() without
// drawing the point (0, 0) into the result.
Rect unionRect(const Rect& a, const Rect& b) {
    if (a.width() <= 0 && a.height() <= 0) {
        return b;
    }
    const double x0 = std::min(a.x(), b.x()), y0 = std::min(a.y(), b.y());
    const double x1 = std::max(a.x() + a.width(), b.x() + b.width());
    const double y1 = std::max(a.y() + a.height(), b.y() + b.height());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool isControlCharacter(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

void appendCodePoint(std::string& out, unsigned codePoint) {
    // Only the three-byte forms of the control pictures and the replacement character are ever appended.
    out.push_back(char(0xE0 | (codePoint >> 12)));
    // Each later byte carries six bits below the marker 10: U+2421 comes out as E2 90 A1.
    out.push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(char(0x80 | (codePoint & 0x3F)));
}

// The pictures for 0x00 to 0x1F stand in the order of the controls, so adding the byte to the
// first one finds its picture: 0x1B becomes U+241B. The one for DEL does not follow that sum and
// needs its own constant.
constexpr unsigned kControlPictureForNull = 0x2400, kControlPictureForDelete = 0x2421, kReplacementCharacter = 0xFFFD;

} // namespace

std::string displayText(const std::string& text) {
    std::size_t i = 0;
    // Most texts need nothing replaced: they are returned without building a copy byte by byte.
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = detail::wellFormedSequenceLength(text, i);
        if (length == 0 || (length == 1 && isControlCharacter(c))) {
            break;
        }
        i += length;
    }
    if (i == text.size()) {
        return text;
    }
    std::string out;
    out.reserve(text.size() + 16);
    // Everything before `i` has passed the check, so it is copied in one block and the second loop
    // resumes there. Replacements turn one byte into three, hence the spare room reserved above.
    out.append(text, 0, i);
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = detail::wellFormedSequenceLength(text, i);
        if (length == 0) {
            appendCodePoint(out, kReplacementCharacter);
            // Only one byte is passed over, so the next round can pick up a well-formed sequence
            // that starts right behind it.
            i += 1;
        } else if (length == 1 && isControlCharacter(c)) {
            appendCodePoint(out, c == 0x7F ? kControlPictureForDelete : kControlPictureForNull + c);
            i += 1;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

TextLayout::TextLayout(const AttributedString& text, double width, std::size_t maximumNumberOfLines)
    : text_(text), display_(displayText(text.string())) {
    // The new layout comes with a reference that this object owns; the destructor gives it back.
    layout_ = pango_layout_new(detail::sharedPangoContext());
    // Offsets into the display copy are byte offsets for pango; its UTF-16 offsets are those of the text.
    const std::string& s = display_;
    pango_layout_set_text(layout_, s.c_str(), int(s.size()));

    // This font serves the stretches whose runs name none.
    auto base = Font::systemFontOfSize(kDefaultFontSize);
    PangoFontDescription* baseDescription = detail::newFontDescription(*base);
    pango_layout_set_font_description(layout_, baseDescription);
    // Pango keeps a copy of the description, so ours is freed at once. The same goes for the font
    // attribute in the loop below.
    pango_font_description_free(baseDescription);

    PangoAttrList* list = pango_attr_list_new();
    for (const auto& [range, a] : text_.runs()) {
        // In "é€x" the run {2, 1} covers bytes 5 to 6, as the two characters before it take two
        // and three bytes.
        const guint start = guint(detail::byteOffsetForUTF16(s, range.location));
        const guint end = guint(detail::byteOffsetForUTF16(s, range.end()));
        if (a.font) {
            PangoFontDescription* d = detail::newFontDescription(*a.font);
            insertAttribute(list, pango_attr_font_desc_new(d), start, end);
            pango_font_description_free(d);
        }
        if (a.foregroundColor) {
            // The colour itself is applied when drawing; the attribute keeps runs apart where colours change.
            double r = 0, g = 0, b = 0, al = 1;
            a.foregroundColor->getRed(&r, &g, &b, &al);
            insertAttribute(list, pango_attr_foreground_new(channel(r), channel(g), channel(b)), start, end);
        }
        if (a.kern) {
            insertAttribute(list, pango_attr_letter_spacing_new(int(*a.kern * PANGO_SCALE)), start, end);
        }
        if (a.underlineStyle && *a.underlineStyle != kUnderlineStyleNone) {
            // drawAtPoint draws the line itself; like the colour, the attribute serves to end a
            // run where underlining starts or stops.
            insertAttribute(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
        }
    }
    pango_layout_set_attributes(layout_, list);
    // The layout holds its own reference to the list, so ours is dropped here.
    pango_attr_list_unref(list);

    // One paragraph style per layout: that of the first character.
    ParagraphStyle style;
    // An empty text has no character to ask for attributes and keeps the default style.
    if (text_.length() > 0) {
        if (auto ps = text_.attributesAtIndex(0).paragraphStyle) {
            style = *ps;
        }
    }
    switch (style.alignment) {
    case TextAlignment::Center:
        pango_layout_set_alignment(layout_, PANGO_ALIGN_CENTER);
        break;
    case TextAlignment::Right:
        pango_layout_set_alignment(layout_, PANGO_ALIGN_RIGHT);
        break;
    case TextAlignment::Justified:
        // Justifying is a separate switch in pango; the alignment keeps its default, left.
        pango_layout_set_justify(layout_, TRUE);
        break;
    default:
        pango_layout_set_alignment(layout_, PANGO_ALIGN_LEFT);
        break;
    }
    pango_layout_set_spacing(layout_, int(style.lineSpacing * PANGO_SCALE));
    // Left unset, the width stays at pango's value for no limit, and lines end only at the text's
    // own breaks.
    if (width > 0) {
        pango_layout_set_width(layout_, int(width * PANGO_SCALE));
    }
    // The word mode still breaks inside a word that is too long for a line of its own.
    pango_layout_set_wrap(layout_, style.lineBreakMode == LineBreakMode::ByCharWrapping ? PANGO_WRAP_CHAR
                                                                                        : PANGO_WRAP_WORD_CHAR);
    PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
    switch (style.lineBreakMode) {
    case LineBreakMode::ByTruncatingHead:
        ellipsize = PANGO_ELLIPSIZE_START;
        break;
    case LineBreakMode::ByTruncatingMiddle:
        ellipsize = PANGO_ELLIPSIZE_MIDDLE;
        break;
    case LineBreakMode::ByTruncatingTail:
        ellipsize = PANGO_ELLIPSIZE_END;
        break;
    default:
        break;
    }
    // With a line limit the last line is cut: with an ellipsis where the break mode truncates, else plainly.
    if (width > 0 && maximumNumberOfLines > 0) {
        // Pango heeds a height only while ellipsizing is on, so a break mode that does not
        // truncate gets an ellipsis at the end here. Without a width and a line limit the chosen
        // ellipsis is not set at all, and the text wraps or runs on.
        pango_layout_set_ellipsize(layout_, ellipsize == PANGO_ELLIPSIZE_NONE ? PANGO_ELLIPSIZE_END : ellipsize);
        // To pango a negative height is a number of lines and a positive one a length, so a limit
        // of 2 is passed as -2.
        pango_layout_set_height(layout_, -int(maximumNumberOfLines));
    }
}

TextLayout::~TextLayout() {
    g_object_unref(layout_);
}

Rect TextLayout::usedRect() const {
    if (text_.length() == 0) {
        return Rect();
    }
    PangoRectangle logical;
    // The logical extents count spaces and the full line height; the ink extents, left out here,
    // cover only the marks drawn.
    pango_layout_get_extents(layout_, nullptr, &logical);
    Rect r = fromPango(logical);
    // Without a width limit pango still reports x from 0; with one, alignment shifts lines within it.
    return r;
}

std::size_t TextLayout::numberOfLines() const {
    return text_.length() == 0 ? 0 : std::size_t(pango_layout_get_line_count(layout_));
}

std::vector<Rect> TextLayout::lineFragmentRects() const {
    std::vector<Rect> out;
    if (text_.length() == 0) {
        return out;
    }
    // The iterator starts on the first line, so the loop tests after each step. It belongs to the
    // caller and has to be freed.
    PangoLayoutIter* it = pango_layout_get_iter(layout_);
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        out.push_back(fromPango(logical));
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return out;
}

std::vector<Range> TextLayout::lineCharacterRanges() const {
    std::vector<Range> out;
    const std::string& s = display_;
    const int count = text_.length() == 0 ? 0 : pango_layout_get_line_count(layout_);
    for (int i = 0; i < count; ++i) {
        // The line still belongs to the layout and is not freed. The read-only getter lets pango
        // keep its cached measures, which the plain one gives up.
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, i);
        const std::size_t from = detail::utf16OffsetForByte(s, std::size_t(line->start_index));
        const std::size_t to = detail::utf16OffsetForByte(s, std::size_t(line->start_index + line->length));
        // Pango leaves the line break out of a line's length: "ab\ncd" gives {0, 2} and {3, 2},
        // and unit 2 belongs to neither range.
        out.push_back(Range{from, to - from});
    }
    return out;
}

// An empty text gets no special answer here: pango reports the baseline of its one empty line.
double TextLayout::firstBaseline() const {
    return double(pango_layout_get_baseline(layout_)) / PANGO_SCALE;
}

Rect TextLayout::glyphRectForCharacterAtIndex(std::size_t index) const {
    // The index one past the last character raises too. A caller placing a caret at the end asks
    // for the glyph before it, as TextView::caretRectForPosition does.
    FND_RAISE_IF(index >= text_.length());
    PangoRectangle pos;
    pango_layout_index_to_pos(layout_, int(detail::byteOffsetForUTF16(display_, index)), &pos);
    Rect r = fromPango(pos);
    if (r.width() < 0) {
        // Right-to-left glyphs report a negative width.
        r = Rect(r.x() + r.width(), r.y(), -r.width(), r.height());
    }
    return r;
}

// Asks for the glyphs one by one, so the cost grows with the range. A range over several lines
// gives the one rectangle around them all, not a shape for each line. A start at or past the end
// of the text gives the zero rectangle.
Rect TextLayout::boundingRectForCharacterRange(Range range) const {
    Rect out;
    const std::size_t end = std::min(range.end(), text_.length());
    for (std::size_t i = range.location; i < end; ++i) {
        out = unionRect(out, glyphRectForCharacterAtIndex(i));
    }
    return out;
}

// A point outside the text is taken to the nearest position. `trailing` is dropped, so the answer
// names the character and not the side of it that was hit; TextView::touchesEnded finds the side
// from the glyph's middle.
std::size_t TextLayout::characterIndexForPoint(Point point) const {
    int index = 0, trailing = 0;
    pango_layout_xy_to_index(layout_, int(point.x * PANGO_SCALE), int(point.y * PANGO_SCALE), &index, &trailing);
    return std::min(detail::utf16OffsetForByte(display_, std::size_t(index)), text_.length());
}

void TextLayout::drawAtPoint(gfx::Context& context, Point origin) const {
    if (text_.length() == 0) {
        return;
    }
    cairo_t* cr = context.cairo();
    const std::string& s = display_;
    const bool drawsOver = cairo_get_operator(cr) == CAIRO_OPERATOR_OVER;
    // Keeps the colours set below from staying behind in the caller's context.
    cairo_save(cr);
    // Only the lines inside the clip are drawn: a long text in a small view costs the lines in view.
    double clipTop = 0, clipBottom = 0, clipLeft = 0, clipRight = 0;
    cairo_clip_extents(cr, &clipLeft, &clipTop, &clipRight, &clipBottom);
    PangoLayoutIter* it = pango_layout_get_iter(layout_);
    do {
        int lineTop = 0, lineBottom = 0;
        pango_layout_iter_get_line_yrange(it, &lineTop, &lineBottom);
        // Lines come from top to bottom, so once one starts below the clip, the rest do too.
        if (origin.y + double(lineTop) / PANGO_SCALE > clipBottom) {
            break;
        }
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
        // A null run marks the end of a line and has no glyphs. `continue` goes to the loop's
        // condition, so the iterator still advances.
        if (!run || origin.y + double(lineBottom) / PANGO_SCALE < clipTop) {
            continue;
        }
        PangoRectangle logical;
        pango_layout_iter_get_run_extents(it, nullptr, &logical);
        const double baseline = double(pango_layout_iter_get_baseline(it)) / PANGO_SCALE;
        // The attributes are those of the run's first character. They hold for all of its text as
        // far as the attributes given to pango split the runs.
        const std::size_t unit = detail::utf16OffsetForByte(s, std::size_t(run->item->offset));
        TextAttributes a = unit < text_.length() ? text_.attributesAtIndex(unit) : TextAttributes{};
        if (a.backgroundColor) {
            double r = 0, g = 0, b = 0, al = 1;
            a.backgroundColor->getRed(&r, &g, &b, &al);
            cairo_set_source_rgba(cr, r, g, b, al);
            Rect box = fromPango(logical);
            cairo_rectangle(cr, origin.x + box.x(), origin.y + box.y(), box.width(), box.height());
            // Filled before the glyphs, so that they lie on top of it.
            cairo_fill(cr);
        }
        double r = 0, g = 0, b = 0, al = 1;
        if (a.foregroundColor) {
            a.foregroundColor->getRed(&r, &g, &b, &al);
        }
        cairo_set_source_rgba(cr, r, g, b, al);
        // Clears any path left by the caller or by the run before, which a later fill would take
        // in. The glyphs then start from the current point, which lies on the baseline.
        cairo_new_path(cr);
        cairo_move_to(cr, origin.x + double(logical.x) / PANGO_SCALE, origin.y + baseline);
        if (drawsOver) {
            // Glyphs from the font's cache of rendered glyphs: many times faster than filling their outlines.
            pango_cairo_show_glyph_string(cr, run->item->analysis.font, run->glyphs);
        } else {
            // Glyph outlines filled as paths, so that every other blend mode (copy included) applies to the
            // letters alone.
            pango_cairo_glyph_string_path(cr, run->item->analysis.font, run->glyphs);
            cairo_fill(cr);
        }
        if (a.underlineStyle && *a.underlineStyle != kUnderlineStyleNone) {
            // One unit thick and 1.5 below the baseline, as y grows downward, in the text colour
            // still set as the source.
            cairo_rectangle(cr, origin.x + double(logical.x) / PANGO_SCALE, origin.y + baseline + 1.5,
                            double(logical.width) / PANGO_SCALE, 1);
            cairo_fill(cr);
        }
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
    cairo_restore(cr);
}

Size sizeWithAttributes(const std::string& text, const TextAttributes& attributes) {
    return TextLayout(AttributedString(text, attributes)).size();
}

Size sizeOfAttributedString(const AttributedString& text) {
    return TextLayout(text).size();
}

// Only the width limits the layout. `size.height` is not read, so the result can be taller than
// the size given.
Rect boundingRectWithSize(const AttributedString& text, Size size) {
    return TextLayout(text, size.width).usedRect();
}

void drawInRect(const AttributedString& text, const Rect& rect) {
    gfx::Context* context = gfx::currentContext();
    // Outside a drawing pass there may be no current context; then nothing is laid out or drawn.
    if (!context) {
        return;
    }
    TextLayout layout(text, rect.width());
    layout.drawAtPoint(*context, rect.origin);
}

void drawInRect(const std::string& text, const Rect& rect, const TextAttributes& attributes) {
    drawInRect(AttributedString(text, attributes), rect);
}

} // namespace ui
