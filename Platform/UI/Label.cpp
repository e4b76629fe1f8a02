/*
 * Draws a piece of plain or attributed text, centred vertically in the view's bounds. The setters
 * store state and ask for display; shownText merges that state into one attributed string, which
 * measuring, drawing and the report of drawn texts all lay out or read. When attributed text is
 * set it wins, and text_ mirrors its plain string.
 */
#include "UI/Label.h"

#include <cmath>

#include "UI/TextLayout.h"

namespace ui {

Label::Label(const Rect& frame) : View(frame), font_(Font::systemFontOfSize(Font::labelFontSize())) {
    setUserInteractionEnabled(false);
    setOpaque(false);
    // Wrapping and centring depend on the bounds, so a new size needs a fresh drawing rather than
    // the old one stretched.
    setContentMode(ContentMode::Redraw);
}

// Setting what the label already shows asks for no display: layout passes set their labels again and again.
void Label::setText(std::optional<std::string> text) {
    // An equal string is not enough to return early while attributed text is set: its styling
    // still has to be dropped.
    if (!attributedText_ && text_ == text) {
        return;
    }
    attributedText_.reset();
    text_ = std::move(text);
    setNeedsDisplay();
}

AttributedString Label::attributedText() const {
    return shownText();
}

void Label::setAttributedText(std::optional<AttributedString> text) {
    if (attributedText_ && text && *attributedText_ == *text) {
        return;
    }
    attributedText_ = std::move(text);
    // Passing nothing clears the plain text too, so the label ends up empty rather than falling
    // back to an earlier string.
    text_ = attributedText_ ? std::optional<std::string>(attributedText_->string()) : std::nullopt;
    setNeedsDisplay();
}

void Label::setFont(FontRef font) {
    if (font && font == font_) {
        return;
    }
    font_ = font ? std::move(font) : Font::systemFontOfSize(Font::labelFontSize());
    setNeedsDisplay();
}

void Label::setTextColor(const gfx::Color& color) {
    if (textColor_ == color) {
        return;
    }
    textColor_ = color;
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment a) {
    if (alignment_ == a) {
        return;
    }
    alignment_ = a;
    setNeedsDisplay();
}

void Label::setNumberOfLines(std::size_t n) {
    if (numberOfLines_ == n) {
        return;
    }
    numberOfLines_ = n;
    setNeedsDisplay();
}

void Label::setLineBreakMode(LineBreakMode m) {
    if (lineBreakMode_ == m) {
        return;
    }
    lineBreakMode_ = m;
    setNeedsDisplay();
}

void Label::setEnabled(bool e) {
    if (enabled_ == e) {
        return;
    }
    enabled_ = e;
    setNeedsDisplay();
}

AttributedString Label::shownText() const {
    ParagraphStyle style;
    style.alignment = alignment_;
    style.lineBreakMode = lineBreakMode_;
    if (attributedText_) {
        // Stretches without their own font, colour or paragraph style take the label's.
        AttributedString out(attributedText_->string(), TextAttributes{font_, textColor_, {}, style, {}, {}});
        // The label's own attributes cover the whole string first; the runs go on top, so what a
        // run sets wins.
        for (const auto& [range, attributes] : attributedText_->runs()) {
            out.addAttributes(attributes, range);
        }
        return out;
    }
    // The disabled grey applies to plain text only; attributed text has already returned with its
    // own colours.
    gfx::Color color = enabled_ ? textColor_ : gfx::Color::colorWithWhite(0.6, 1);
    return AttributedString(text_.value_or(""), TextAttributes{font_, color, {}, style, {}, {}});
}

Size Label::measure(double width) const {
    TextLayout layout(shownText(), width, numberOfLines_);
    Size s = layout.size();
    // Rounded up so that a fractional size never cuts the text: 40.2 wide becomes 41.
    return Size{std::ceil(s.width), std::ceil(s.height)};
}

Rect Label::textRectForBounds(const Rect& bounds, std::size_t numberOfLines) const {
    TextLayout layout(shownText(), bounds.width(), numberOfLines);
    Size s = layout.size();
    s.width = std::min(std::ceil(s.width), bounds.width());
    s.height = std::min(std::ceil(s.height), bounds.height());
    // Text 20.3 high in bounds 44 high counts as 21 and starts round(11.5) = 12 below the top.
    // Text taller than the bounds is clamped to them, so it starts at the top edge.
    return Rect(bounds.x(), bounds.y() + std::round((bounds.height() - s.height) / 2), s.width, s.height);
}

Size Label::sizeThatFits(Size size) const {
    // A single line measures at its natural width; more lines wrap to the width offered.
    return measure(numberOfLines_ == 1 ? 0 : size.width);
}

Size Label::intrinsicContentSize() const {
    return measure(0);
}

void Label::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context || shownText().length() == 0) {
        return;
    }
    const Rect b = bounds();
    TextLayout layout(shownText(), b.width(), numberOfLines_);
    const double height = std::min(std::ceil(layout.size().height), b.height());
    // This offset must stay the same as in textRectForBounds, from which drawnTexts reports where
    // the text stands.
    layout.drawAtPoint(*context, {b.x(), b.y() + std::round((b.height() - height) / 2)});
}

std::vector<View::DrawnText> Label::drawnTexts() const {
    const AttributedString shown = shownText();
    if (shown.length() == 0) {
        return {};
    }
    // The lines take the whole width (the alignment places them in it), centred vertically as drawn.
    const Rect b = bounds();
    const Rect text = textRectForBounds(b, numberOfLines_);
    return {{shown.string(), Rect(b.x(), text.y(), b.width(), text.height())}};
}

} // namespace ui
