// MVTextLinkControl: a short, wrapped text of which one stretch is a link, such as a sentence under a table section
// whose last words open a page. The caller writes the text as a template with the link between "<b>" and "</b>"
// (either case); the control removes the tags, draws the link in its tint colour (lighter while a touch is down on
// it) and takes touches only on the link, each line of it grown to at least 44 x 44 points, so that touches
// elsewhere reach the views behind. Activations arrive as the control's touch-up-inside events.
//
// MVTextLinkHeaderFooterView puts one such control, filling its content view, into a table view's section header
// or footer. Both own their subviews. Main queue only.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "UI/Control.h"
#include "UI/TableViewCell.h"
#include "UI/TextView.h"

// The location of a range that holds nothing.
inline constexpr std::size_t kMVNotFound = std::numeric_limits<std::size_t>::max();
// The accessibility trait of an element that opens a link.
inline constexpr std::uint64_t kMVAccessibilityTraitLink = 1u << 1;

class MVTextLinkControl : public ui::Control {
public:
    // The least width and height of the touchable area of each line of the link.
    static constexpr double kMinimumTouchSize = 44;

    explicit MVTextLinkControl(const ui::Rect& frame = ui::Rect());

    const std::optional<std::string>& templateText() const { return templateText_; }
    // Finds the link and rebuilds the text when the template changes.
    void setTemplateText(std::optional<std::string> text);
    // Null: the system font at the system font size.
    const ui::FontRef& font() const { return font_; }
    void setFont(ui::FontRef font);
    // None: black.
    const std::optional<gfx::Color>& textColor() const { return textColor_; }
    void setTextColor(std::optional<gfx::Color> color);
    const std::shared_ptr<ui::TextView>& textView() const { return textView_; }
    // The link's characters (UTF-16 units) in the displayed text; location kMVNotFound when there is no link.
    ui::Range linkRange() const { return linkRange_; }
    // Stores the range as it is; nothing is redrawn.
    void setLinkRange(ui::Range range) { linkRange_ = range; }
    const ui::EdgeInsets& contentInsets() const { return contentInsets_; }
    void setContentInsets(const ui::EdgeInsets& insets);
    // The displayed characters of the link, or none.
    std::optional<std::string> linkText() const;

    // Rebuilds the text view's attributed text from the template, font and colours.
    void updateLabel();
    // The text view's bounds in window coordinates.
    ui::Rect accessibilityFrame() const;

    void setHighlighted(bool highlighted) override;
    void tintColorDidChange() override;
    void layoutSubviews() override;
    // The width given, and the text's height at that width less the insets, rounded up, plus the insets.
    ui::Size sizeThatFits(ui::Size size) const override;
    // Only on the link's lines, each grown to the least touch size around its centre.
    bool pointInside(ui::Point point, ui::Event* event) const override;

private:
    std::optional<std::string> templateText_;
    ui::FontRef font_;
    std::optional<gfx::Color> textColor_;
    std::shared_ptr<ui::TextView> textView_;
    ui::Range linkRange_{kMVNotFound, 0};
    ui::EdgeInsets contentInsets_;
};

class MVTextLinkHeaderFooterView : public ui::TableViewHeaderFooterView {
public:
    explicit MVTextLinkHeaderFooterView(std::optional<std::string> reuseIdentifier = std::nullopt);

    const std::shared_ptr<MVTextLinkControl>& textLinkControl() const { return textLinkControl_; }

    void layoutSubviews() override;
    ui::Size sizeThatFits(ui::Size size) const override;

private:
    std::shared_ptr<MVTextLinkControl> textLinkControl_;
};
