/*
 * Turns a template with one tagged stretch into displayed text and answers touches, measuring and
 * accessibility from it. setTemplateText finds the tags and stores the link's place in linkRange_;
 * updateLabel finds them again, strips them and colours the stretch. Changes of font, colour,
 * highlight and tint lead back to updateLabel, while new insets only ask for layout. linkText and
 * pointInside read linkRange_ against the text view's current text. Strings are indexed in bytes
 * but ranges in UTF-16 units, so offsets pass through utf16Units or byteOffset on the way.
 */
#include "MorvUI/MVTextLinkControl.h"

#include <algorithm>
#include <cmath>

#include "Colors.h"
#include "UI/TextLayout.h"

namespace {

constexpr const char* kOpeningTag = "<b>";
constexpr const char* kClosingTag = "</b>";
constexpr double kHighlightLightening = 0.3;

// Where the first opening and the first closing tag stand (byte offsets), when they enclose at least one character.
struct Tags {
    std::size_t open = 0, close = 0;
};

std::optional<Tags> findTags(const std::string& text) {
    // Only A to Z are lowered, one byte for one, so offsets found in the copy hold in the original
    // and multi-byte characters stay intact.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    const std::size_t open = lower.find(kOpeningTag);
    const std::size_t close = lower.find(kClosingTag);
    // The opening tag takes 3 bytes, so an empty pair at the start (0 and 3) is no link. Only the
    // first tag of each kind counts: a closing tag ahead of the opening one also means no link.
    if (open == std::string::npos || close == std::string::npos || close <= open + 3) {
        return std::nullopt;
    }
    return Tags{open, close};
}

// UTF-16 units in the first `bytes` bytes of a UTF-8 text.
std::size_t utf16Units(const std::string& text, std::size_t bytes) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < std::min(bytes, text.size()); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Continuation bytes (binary 10xxxxxx) are skipped, so each character counts once, at its
        // lead byte.
        if ((c & 0xC0) != 0x80) {
            units += c >= 0xF0 ? 2 : 1; // four-byte sequences take a surrogate pair
        }
    }
    return units;
}

// The byte offset of a UTF-16 offset of a UTF-8 text.
std::size_t byteOffset(const std::string& text, std::size_t units) {
    std::size_t i = 0;
    for (std::size_t counted = 0; i < text.size() && counted < units; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) {
            counted += c >= 0xF0 ? 2 : 1;
        }
    }
    // The loop above stops just past a lead byte; this moves on to the next character's start. For
    // a two-byte character and 1 unit, i goes from 1 to 2. An offset inside a surrogate pair thus
    // lands after the whole character.
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        ++i;
    }
    return i;
}

} // namespace

MVTextLinkControl::MVTextLinkControl(const ui::Rect& frame) : ui::Control(frame) {
    textView_ = ui::View::make<ui::TextView>(ui::Rect());
    // Without inset and padding the text starts at the text view's origin, which the line
    // rectangles in pointInside rely on.
    textView_->setTextContainerInset({});
    textView_->setLineFragmentPadding(0);
    textView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    // The text view must not take touches itself, or they would not land on the control.
    textView_->setUserInteractionEnabled(false);
    textView_->setScrollEnabled(false);
    textView_->setEditable(false);
    textView_->setSelectable(false);
    addSubview(textView_);
    setIsAccessibilityElement(true);
    updateLabel();
}

void MVTextLinkControl::setTemplateText(std::optional<std::string> text) {
    if (text == templateText_) {
        return;
    }
    templateText_ = std::move(text);
    linkRange_ = {kMVNotFound, 0};
    if (templateText_) {
        if (auto tags = findTags(*templateText_)) {
            // The opening tag is removed from the displayed text, so the link starts where the tag stood.
            const std::size_t location = utf16Units(*templateText_, tags->open);
            // With "See ", then "here" between the tags, the tags stand at 4 and 11: location 4,
            // length 11 - 4 - 3 = 4.
            linkRange_ = {location, utf16Units(*templateText_, tags->close) - location - 3};
        }
    }
    updateLabel();
}

void MVTextLinkControl::setFont(ui::FontRef font) {
    if (font == font_) {
        return;
    }
    font_ = std::move(font);
    updateLabel();
}

void MVTextLinkControl::setTextColor(std::optional<gfx::Color> color) {
    if (color == textColor_) {
        return;
    }
    textColor_ = std::move(color);
    updateLabel();
}

void MVTextLinkControl::setContentInsets(const ui::EdgeInsets& insets) {
    if (insets == contentInsets_) {
        return;
    }
    contentInsets_ = insets;
    setNeedsLayout();
}

std::optional<std::string> MVTextLinkControl::linkText() const {
    if (linkRange_.location == kMVNotFound) {
        return std::nullopt;
    }
    const std::string text = textView_->attributedText().string();
    const std::size_t start = byteOffset(text, linkRange_.location);
    const std::size_t end = byteOffset(text, linkRange_.end());
    return text.substr(start, end - start);
}

void MVTextLinkControl::updateLabel() {
    if (!templateText_) {
        textView_->setAttributedText(ui::AttributedString());
        setAccessibilityLabel("");
        setAccessibilityTraits(0);
        return;
    }
    ui::TextAttributes attributes;
    attributes.font = font_ ? font_ : ui::Font::systemFontOfSize(ui::Font::systemFontSize());
    attributes.foregroundColor = textColor_ ? *textColor_ : gfx::Color::colorWithWhite(0, 1);
    gfx::Color linkColor = tintColor();
    if (isHighlighted()) {
        linkColor = ex_colorByLightenBy(linkColor, kHighlightLightening);
    }

    std::string shown = *templateText_;
    // The tags are searched for again instead of using linkRange_, so a range stored by
    // setLinkRange changes linkText and the touch area but not the colouring.
    auto tags = findTags(shown);
    if (tags) {
        // The closing tag goes first so that the opening tag keeps its offset.
        shown.erase(tags->close, 4);
        shown.erase(tags->open, 3);
    }
    ui::AttributedString text(shown, attributes);
    if (tags) {
        const std::size_t location = utf16Units(shown, tags->open);
        // Removing the opening tag moved the link's end 3 bytes forward: 11 becomes 8 in "See
        // here".
        const std::size_t end = utf16Units(shown, tags->close - 3);
        ui::TextAttributes link = attributes;
        link.foregroundColor = linkColor;
        text.setAttributes(link, {location, end - location});
    }
    textView_->setAttributedText(text);
    setAccessibilityLabel(shown);
    setAccessibilityTraits(tags ? kMVAccessibilityTraitLink : 0);
}

ui::Rect MVTextLinkControl::accessibilityFrame() const {
    const ui::Rect b = textView_->bounds();
    return textView_->convertRectToView(ui::Rect(0, 0, b.width(), b.height()), nullptr);
}

void MVTextLinkControl::setHighlighted(bool highlighted) {
    // The base class goes first, because updateLabel reads isHighlighted() to choose the link's
    // colour.
    ui::Control::setHighlighted(highlighted);
    updateLabel();
}

void MVTextLinkControl::tintColorDidChange() {
    ui::Control::tintColorDidChange();
    updateLabel();
}

void MVTextLinkControl::layoutSubviews() {
    ui::Control::layoutSubviews();
    textView_->setFrame(ui::insetRect(bounds(), contentInsets_));
}

ui::Size MVTextLinkControl::sizeThatFits(ui::Size size) const {
    // The text is measured at the width layoutSubviews will give it: 320 with insets of 10 on both
    // sides leaves 300.
    const double width = size.width - contentInsets_.left - contentInsets_.right;
    const double height = textView_->sizeThatFits({width, std::numeric_limits<double>::max()}).height;
    return {size.width, contentInsets_.top + std::ceil(height) + contentInsets_.bottom};
}

bool MVTextLinkControl::pointInside(ui::Point point, ui::Event*) const {
    if (linkRange_.location == kMVNotFound) {
        return false;
    }
    const ui::Point p = convertPointToView(point, textView_.get());
    const ui::AttributedString& text = textView_->attributedText();
    // The text is laid out afresh for each test at the text view's current width, so the answer
    // follows the last layout pass.
    ui::TextLayout layout(text, textView_->bounds().width());
    // One rectangle per line that shows part of the link.
    for (const ui::Range& line : layout.lineCharacterRanges()) {
        const std::size_t start = std::max(line.location, linkRange_.location);
        const std::size_t end = std::min(line.end(), linkRange_.end());
        if (start >= end) {
            continue;
        }
        const ui::Rect r = layout.boundingRectForCharacterRange({start, end - start});
        // A line's part of 30 x 18 grows by 7 at each side and by 13 above and below, to 44 x 44;
        // a dimension already at 44 or more stays as it is.
        const ui::Rect grown = r.insetBy(-std::max(kMinimumTouchSize - r.width(), 0.0) / 2,
                                         -std::max(kMinimumTouchSize - r.height(), 0.0) / 2);
        if (grown.containsPoint(p)) {
            return true;
        }
    }
    return false;
}

// ---- Header and footer view ----------------------------------------------------------------------------------------

MVTextLinkHeaderFooterView::MVTextLinkHeaderFooterView(std::optional<std::string> reuseIdentifier)
    : ui::TableViewHeaderFooterView(std::move(reuseIdentifier)) {
    textLinkControl_ = ui::View::make<MVTextLinkControl>(bounds());
    contentView()->addSubview(textLinkControl_);
}

void MVTextLinkHeaderFooterView::layoutSubviews() {
    ui::TableViewHeaderFooterView::layoutSubviews();
    textLinkControl_->setFrame(contentView()->bounds());
}

ui::Size MVTextLinkHeaderFooterView::sizeThatFits(ui::Size size) const {
    return textLinkControl_->sizeThatFits(size);
}
