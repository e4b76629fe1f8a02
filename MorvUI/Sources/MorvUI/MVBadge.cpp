/*
 * Paints a filled rectangle with centred text by overwriting pixels rather than blending them. The
 * setters store a value and ask for a redraw only when it really changed; drawRect later turns the
 * stored values into pixels. drawRect and drawnTexts pick their text by the same order of choice,
 * attributed string first, so a change to one must be made in the other. Resizing is separate: a
 * new text does not change the frame until sizeToFit is called.
 */
#include "MorvUI/MVBadge.h"

#include "Graphics/Context.h"
#include "UI/TextLayout.h"

MVBadge::MVBadge(const ui::Rect& frame) : ui::View(frame) {
    setColor(gfx::Color::colorWithWhite(1, 1));
    setFont(ui::Font::boldSystemFontOfSize(18));
    // drawRect fills a plain rectangle; the rounded look comes from this layer radius together
    // with the clipping set below.
    setCornerRadius(8);
    setInset(0);
    // The view must not count as opaque, because drawing leaves fully or partly transparent pixels
    // in it.
    setOpaque(false);
    setClipsToBounds(true);
}

void MVBadge::setText(std::optional<std::string> text) {
    if (text == text_) {
        return;
    }
    text_ = std::move(text);
    setNeedsDisplay();
}

void MVBadge::setAttributedString(std::optional<ui::AttributedString> text) {
    if (text == attributedString_) {
        return;
    }
    attributedString_ = std::move(text);
    setNeedsDisplay();
}

void MVBadge::setColor(std::optional<gfx::Color> color) {
    if (color == color_) {
        return;
    }
    color_ = std::move(color);
    setNeedsDisplay();
}

void MVBadge::setTextColor(std::optional<gfx::Color> color) {
    if (color == textColor_) {
        return;
    }
    textColor_ = std::move(color);
    setNeedsDisplay();
}

void MVBadge::setFont(ui::FontRef font) {
    // The pointer test comes first and also covers two null fonts; the values are compared only
    // when both fonts exist, so a null is not dereferenced.
    const bool equal = font == font_ || (font && font_ && *font == *font_);
    if (equal) {
        return;
    }
    font_ = std::move(font);
    setNeedsDisplay();
}

void MVBadge::setCornerRadius(double radius) {
    if (radius == cornerRadius_) {
        return;
    }
    cornerRadius_ = radius;
    layer()->setCornerRadius(radius);
    setNeedsDisplay();
}

void MVBadge::setInset(double inset) {
    if (inset == inset_) {
        return;
    }
    inset_ = inset;
    setNeedsDisplay();
}

const ui::ParagraphStyle& MVBadge::paragraphStyle() {
    if (!paragraphStyle_) {
        ui::ParagraphStyle style = ui::ParagraphStyle::defaultParagraphStyle();
        style.alignment = ui::TextAlignment::Center;
        style.lineBreakMode = ui::LineBreakMode::ByTruncatingTail;
        paragraphStyle_ = style;
    }
    return *paragraphStyle_;
}

ui::Rect MVBadge::innerBoundsWithBorderInset() const {
    return bounds().insetBy(inset_, inset_);
}

void MVBadge::drawRect(const ui::Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    const gfx::Color clear = gfx::Color::colorWithWhite(0, 0);
    const gfx::Color fill = color_.value_or(clear);
    // Copy mode: what is drawn replaces the pixels below it, alpha included, so a clear text punches holes.
    context->saveGState();
    context->setFillColor(fill);
    context->setStrokeColor(fill);
    context->setBlendMode(gfx::BlendMode::Copy);
    const ui::Rect inner = innerBoundsWithBorderInset();
    context->fillRect(inner);
    auto drawCentred = [&](const ui::AttributedString& text) {
        // The first layout only measures; the second gets that width, so the centred alignment
        // works within the text's own box. An inner rectangle of 40 x 24 at the origin and a text
        // of 20 x 18 put the drawing point at (10, 3).
        ui::TextLayout layout(text);
        const ui::Size size = layout.size();
        const ui::Point origin{inner.x() + inner.width() / 2 - size.width / 2,
                               inner.y() + inner.height() / 2 - size.height / 2};
        ui::TextLayout(text, size.width).drawAtPoint(*context, origin);
    };
    if (attributedString_ && attributedString_->length() > 0) {
        // The paragraph style goes onto a copy, so the stored string stays as the caller set it
        // and later comparisons in setAttributedString still hold.
        ui::AttributedString copy = *attributedString_;
        ui::TextAttributes style;
        style.paragraphStyle = paragraphStyle();
        copy.addAttributes(style, ui::Range{0, copy.length()});
        drawCentred(copy);
    } else if (text_ && !text_->empty() && font_) {
        ui::TextAttributes attributes;
        attributes.font = font_;
        attributes.foregroundColor = textColor_.value_or(clear);
        attributes.paragraphStyle = paragraphStyle();
        drawCentred(ui::AttributedString(*text_, attributes));
    }
    // Ends the Copy mode and the fill colour set above, so later drawing in this context blends as
    // before.
    context->restoreGState();
}

std::vector<ui::View::DrawnText> MVBadge::drawnTexts() const {
    if (attributedString_ && attributedString_->length() > 0) {
        return {{attributedString_->string(), innerBoundsWithBorderInset()}};
    }
    if (text_ && !text_->empty() && font_) {
        return {{*text_, innerBoundsWithBorderInset()}};
    }
    return {};
}

void MVBadge::sizeToFit() {
    ui::Size size{0, 0};
    if (attributedString_) {
        size = ui::sizeOfAttributedString(*attributedString_);
    } else if (text_ && !text_->empty() && font_) {
        ui::TextAttributes attributes;
        attributes.font = font_;
        size = ui::sizeWithAttributes(*text_, attributes);
    }
    const ui::Rect inner = innerBoundsWithBorderInset();
    // The origin comes from the badge's own bounds, not from its present frame, so a position set
    // earlier is lost: place the badge after this call. A text of 20 x 18 with no inset gives 36 x
    // 24; no text gives 16 x 6.
    setFrame(ui::Rect(inner.x(), inner.y(), size.width + 16, size.height + 6));
}
