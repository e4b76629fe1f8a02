/*
 * Turns the stored settings of one bar item into the look of the system button that shows it. The
 * setters here keep the new value and then bring an existing button up to date, mostly through
 * updateButton; until a bar has asked for a view, the values simply wait. makeViewForBar creates
 * the button when first needed, connects its tap to sendAction and applies what was stored, while
 * custom views and spaces return before that.
 */
#include "UI/BarButtonItem.h"

#include "UI/SystemIcons.h"

namespace ui {

namespace {

constexpr double kBarTitleFontSize = 17;

// The title a bar shows for a system item drawn as a word rather than an icon.
std::optional<std::string> systemItemTitle(BarButtonSystemItem item) {
    switch (item) {
    case BarButtonSystemItem::Done:
        return "Done";
    case BarButtonSystemItem::Cancel:
        return "Cancel";
    case BarButtonSystemItem::Edit:
        return "Edit";
    case BarButtonSystemItem::Save:
        return "Save";
    case BarButtonSystemItem::Undo:
        return "Undo";
    case BarButtonSystemItem::Redo:
        return "Redo";
    case BarButtonSystemItem::FlexibleSpace:
    case BarButtonSystemItem::FixedSpace:
        return std::nullopt;
    default:
        return std::string();
    }
}

} // namespace

BarButtonItem::BarButtonItem(std::optional<std::string> title, BarButtonItemStyle style, BarButtonItemAction action)
    : title_(std::move(title)), style_(style), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(ImagePtr image, BarButtonItemStyle style, BarButtonItemAction action)
    : image_(std::move(image)), style_(style), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(BarButtonSystemItem systemItem, BarButtonItemAction action)
    : systemItem_(systemItem), action_(std::move(action)) {
    // updateButton picks the title's weight by style, not by system item, so the style has to be
    // set here for Done to appear semibold.
    if (systemItem == BarButtonSystemItem::Done) {
        style_ = BarButtonItemStyle::Done;
    }
}

BarButtonItem::BarButtonItem(ViewRef customView) : customView_(std::move(customView)) {}

void BarButtonItem::setTitle(std::optional<std::string> title) {
    title_ = std::move(title);
    updateButton();
}

void BarButtonItem::setImage(ImagePtr image) {
    image_ = std::move(image);
    updateButton();
}

void BarButtonItem::setStyle(BarButtonItemStyle s) {
    style_ = s;
    updateButton();
}

void BarButtonItem::setEnabled(bool e) {
    enabled_ = e;
    if (button_) {
        button_->setEnabled(e);
    }
}

void BarButtonItem::setTintColor(std::optional<gfx::Color> c) {
    tintColor_ = c;
    // This may be the custom view or the button; without a view the colour waits in tintColor_
    // until makeViewForBar applies it.
    if (auto v = view()) {
        v->setTintColor(std::move(c));
    }
}

void BarButtonItem::sendAction() {
    if (!enabled_ || !action_) {
        return;
    }
    // An expired weak pointer looks the same as one never set, so hasTarget_ separates an item
    // without a target, which still sends, from one whose target has gone.
    if (hasTarget_ && target_.expired()) {
        return;
    }
    // The action may release the last outside reference to this item or replace action_ while it
    // runs, so the item and a copy of the function are held until the call returns. The item must
    // be owned by a shared_ptr, as make arranges.
    auto keep = std::static_pointer_cast<BarButtonItem>(shared_from_this());
    auto action = action_;
    action(*this);
}

std::optional<TextAttributes> BarButtonItem::titleTextAttributesForState(std::uint32_t state) const {
    auto it = titleAttributes_.find(state);
    if (it == titleAttributes_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void BarButtonItem::setTitleTextAttributes(std::optional<TextAttributes> attributes, std::uint32_t state) {
    if (attributes) {
        titleAttributes_[state] = *attributes;
    } else {
        titleAttributes_.erase(state);
    }
    updateButton();
}

void BarButtonItem::setTitlePositionAdjustment(const Offset& offset) {
    titlePositionAdjustment_ = offset;
    updateButton();
}

void BarButtonItem::updateButton() {
    if (!button_) {
        return;
    }
    std::optional<std::string> title = title_;
    ImagePtr image = image_;
    // The system item's icon or word stands in only when neither a title nor an image was set;
    // either one overrides it.
    if (!title && !image && systemItem_) {
        if (auto icon = systemIconForBarButtonSystemItem(*systemItem_)) {
            image = systemIconImage(*icon);
        } else {
            title = systemItemTitle(*systemItem_);
        }
    }
    // Titles in the bars' size; the done style (the item that ends a task) in a heavier weight.
    button_->titleLabel()->setFont(style_ == BarButtonItemStyle::Done
                                       ? Font::systemFontOfSize(kBarTitleFontSize, FontWeight::Semibold)
                                       : Font::systemFontOfSize(kBarTitleFontSize));
    auto attrs = titleTextAttributesForState(kControlStateNormal);
    if (attrs && title && attrs->foregroundColor) {
        button_->setAttributedTitle(AttributedString(*title, *attrs), kControlStateNormal);
    } else {
        // Attributes that name no colour leave the title in the item's tint, as on any bar; their font applies.
        if (attrs && attrs->font) {
            button_->titleLabel()->setFont(attrs->font);
        }
        // An earlier pass may have set an attributed title, so it is cleared before the plain one
        // goes in.
        button_->setAttributedTitle(std::nullopt, kControlStateNormal);
        button_->setTitle(title, kControlStateNormal);
    }
    button_->setImage(image, kControlStateNormal);
    button_->setImageEdgeInsets(imageInsets_);
    // Opposite insets move the title without changing what the button measures.
    const Offset& shift = titlePositionAdjustment_;
    // A horizontal offset of 3 and a vertical one of 2 give insets of 2, 3, -2 and -3, each
    // opposite pair adding up to zero.
    button_->setTitleEdgeInsets(EdgeInsets{shift.vertical, shift.horizontal, -shift.vertical, -shift.horizontal});
    button_->setEnabled(enabled_);
    button_->setAccessibilityLabel(accessibilityLabel_);
    button_->setAccessibilityHint(accessibilityHint_);
    // Measured after font, title, image and insets are set, since the size can depend on them. The
    // huge width leaves the button free to take its natural width, which a positive width_ then
    // replaces.
    Size fit = button_->sizeThatFits(Size{1e6, 44});
    double width = width_ > 0 ? width_ : fit.width;
    const Rect old = button_->frame();
    button_->setFrame(Rect(old.x(), old.y(), width, 44));
    // A bar placed its items by their widths: a new width needs a new placement.
    if (View* bar = button_->superview(); bar && old.width() != width) {
        bar->setNeedsLayout();
    }
}

ViewRef BarButtonItem::makeViewForBar() {
    if (customView_) {
        view_ = customView_;
        if (tintColor_) {
            customView_->setTintColor(tintColor_);
        }
        return customView_;
    }
    if (isSpace()) {
        return nullptr;
    }
    if (!button_) {
        button_ = Button::buttonWithType(ButtonType::System);
        // The item owns the button and the button keeps this handler, so a strong reference here
        // would form a cycle and neither would be freed.
        std::weak_ptr<BarButtonItem> weak = std::static_pointer_cast<BarButtonItem>(shared_from_this());
        button_->addTarget(
            nullptr,
            [weak](Control&, Event*) {
                if (auto item = weak.lock()) {
                    item->sendAction();
                }
            },
            kControlEventTouchUpInside);
    }
    if (tintColor_) {
        button_->setTintColor(tintColor_);
    }
    if (!accessibilityIdentifier_.empty()) {
        button_->setAccessibilityIdentifier(accessibilityIdentifier_);
    }
    updateButton();
    view_ = button_;
    return button_;
}

} // namespace ui
