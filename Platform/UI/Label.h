// Label: a view that shows a read-only text, plain (with one font, colour and alignment) or attributed, on up to
// `numberOfLines` lines (0: any number) broken and truncated by its line break mode, centred vertically in its
// bounds. It measures itself by the same layout it draws with. Shared like every view; main queue only.
#pragma once

#include <optional>
#include <string>

#include "UI/AttributedString.h"
#include "UI/View.h"

namespace ui {

class Label : public View {
public:
    explicit Label(const Rect& frame = Rect());

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text);
    // The attributed text shown: the one set, or the plain text with the label's attributes.
    AttributedString attributedText() const;
    void setAttributedText(std::optional<AttributedString> text);

    const FontRef& font() const { return font_; }
    void setFont(FontRef font);
    const gfx::Color& textColor() const { return textColor_; }
    void setTextColor(const gfx::Color& color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    std::size_t numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(std::size_t n);
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode m);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);

    // The rectangle the text takes when drawn in `bounds`: its measured size (at most the bounds' size), centred
    // vertically.
    Rect textRectForBounds(const Rect& bounds, std::size_t numberOfLines) const;
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    void drawRect(const Rect& rect) override;
    std::vector<DrawnText> drawnTexts() const override;

private:
    AttributedString shownText() const;
    Size measure(double width) const;

    std::optional<std::string> text_;
    std::optional<AttributedString> attributedText_;
    FontRef font_;
    gfx::Color textColor_;
    TextAlignment alignment_ = TextAlignment::Natural;
    std::size_t numberOfLines_ = 1;
    LineBreakMode lineBreakMode_ = LineBreakMode::ByTruncatingTail;
    bool enabled_ = true;
};

} // namespace ui
