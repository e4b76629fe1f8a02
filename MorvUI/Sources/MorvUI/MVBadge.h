// MVBadge: a small label-like view, a rectangle filled with one colour and clipped to rounded corners, with a
// short text centred in it. Without a text colour the letters are cut out of the fill, so what lies behind the
// badge shows through them; a text colour, or an attributed string with colours of its own, draws them in colour.
// The badge sizes itself around its text. Shared like every view; main queue only.
#pragma once

#include <optional>
#include <string>

#include "UI/AttributedString.h"
#include "UI/View.h"

class MVBadge : public ui::View {
public:
    explicit MVBadge(const ui::Rect& frame = ui::Rect());

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text);
    // Drawn instead of the text when it has characters.
    const std::optional<ui::AttributedString>& attributedString() const { return attributedString_; }
    void setAttributedString(std::optional<ui::AttributedString> text);
    const std::optional<gfx::Color>& color() const { return color_; }
    void setColor(std::optional<gfx::Color> color);
    // None: the letters are cut out of the fill.
    const std::optional<gfx::Color>& textColor() const { return textColor_; }
    void setTextColor(std::optional<gfx::Color> color);
    const ui::FontRef& font() const { return font_; }
    void setFont(ui::FontRef font);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    double inset() const { return inset_; }
    void setInset(double inset);
    // Centred, truncating at the tail; made once.
    const ui::ParagraphStyle& paragraphStyle();
    // The bounds inset by `inset` on every side.
    ui::Rect innerBoundsWithBorderInset() const;

    void drawRect(const ui::Rect& rect) override;
    std::vector<DrawnText> drawnTexts() const override;
    // The text's size plus 16 x 6, placed at the origin of the inner bounds.
    void sizeToFit();

private:
    std::optional<std::string> text_;
    std::optional<ui::AttributedString> attributedString_;
    std::optional<gfx::Color> color_, textColor_;
    ui::FontRef font_;
    double cornerRadius_ = 0, inset_ = 0;
    std::optional<ui::ParagraphStyle> paragraphStyle_;
};
