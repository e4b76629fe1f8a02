/*
 * Builds a bar item around a custom view so that title, frame and touch handling belong to a
 * button inside it. Changes to title or insets are passed down to the content view and end in
 * refit, which sizes and lays it out at once. A touch travels the other way, from the button
 * through a closure to the item's action. The content view must therefore exist before the title
 * is set.
 */
#include "MorvUI/MVBarButtonItem.h"

#include <algorithm>

#include "Foundation/Error.h"

using namespace ui;

ZVBarButtonCustomView::ZVBarButtonCustomView(long style) : View(Rect()), style_(style) {
    backgroundView_ = View::make(Rect());
    // The background view exists in every style, so the layout and tint code need no check;
    // without a border width it simply shows nothing. It is added before the button to stay behind
    // the title.
    if (style_ == static_cast<long>(BarButtonItemStyle::Bordered)) {
        backgroundView_->layer()->setBorderWidth(1);
        backgroundView_->layer()->setCornerRadius(4);
    }
    addSubview(backgroundView_);
    button_ = Button::buttonWithType(ButtonType::System);
    addSubview(button_);
}

Size ZVBarButtonCustomView::sizeThatFits(Size size) const {
    return {std::max(button_->sizeThatFits(size).width, 38.0), 44};
}

void ZVBarButtonCustomView::tintColorDidChange() {
    View::tintColorDidChange();
    backgroundView_->layer()->setBorderColor(tintColor());
}

void ZVBarButtonCustomView::layoutSubviews() {
    View::layoutSubviews();
    button_->setFrame(bounds());
    // The title's place is known only after the button has its frame. Button and view share an
    // origin, so the rectangle needs no conversion: a title at y 12 and 20 high with insets of 4
    // gives a frame at y 8, 28 high.
    const Rect title = button_->titleRectForContentRect(button_->contentRectForBounds(button_->bounds()));
    backgroundView_->setFrame(Rect(0, title.y() - backgroundInsets_.top, bounds().width(),
                                   title.height() + backgroundInsets_.top + backgroundInsets_.bottom));
}

MVBarButtonItem::MVBarButtonItem(std::optional<std::string> title, long style, BarButtonItemAction action)
    : BarButtonItem(std::optional<std::string>(), static_cast<BarButtonItemStyle>(style), action) {
    contentView_ = View::make<ZVBarButtonCustomView>(style);
    contentView_->button()->addTarget(
        nullptr,
        [this](Control&, Event*) {
            // The action is looked up at the time of the touch, so one assigned later is used. The
            // closure holds a bare pointer, since an owning one would form a cycle through content
            // view and button.
            if (this->action()) {
                this->action()(*this);
            }
        },
        kControlEventTouchUpInside);
    setCustomView(contentView_);
    setTitle(std::move(title));
}

MVBarButtonItem::MVBarButtonItem() {
    throw fnd::Exception("NSInternalInconsistencyException", "Invalid initializer");
}

void MVBarButtonItem::setTitle(std::optional<std::string> title) {
    // The same title again changes nothing; the first call always sets the button up, even for no title.
    if (titleSet_ && title == this->title()) {
        return;
    }
    titleSet_ = true;
    BarButtonItem::setTitle(title);
    TextAttributes attributes = titleTextAttributesForState(kControlStateNormal).value_or(TextAttributes{});
    contentView_->button()->setAttributedTitle(AttributedString(title.value_or(""), attributes), kControlStateNormal);
    refit();
}

void MVBarButtonItem::setTitleEdgeInsets(const EdgeInsets& insets) {
    if (insets == titleEdgeInsets_) {
        return;
    }
    titleEdgeInsets_ = insets;
    contentView_->button()->setContentEdgeInsets(insets);
    // Moves the frame's top against the title inset: a top inset of 6 gives 4 - 6 = -2, so the
    // frame starts 2 points below the title's top. This replaces border insets set before, so
    // custom ones must be set afterwards.
    setBorderInsets(EdgeInsets{4 - insets.top, 0, 4, 0});
    // Still needed after the call above, which returns early when the border insets come out the
    // same, as when only the left inset changed.
    refit();
}

void MVBarButtonItem::setBorderInsets(const EdgeInsets& insets) {
    if (insets == borderInsets_) {
        return;
    }
    borderInsets_ = insets;
    contentView_->setBackgroundInsets(insets);
    refit();
}

void MVBarButtonItem::setAccessibilityLabel(std::string label) {
    BarButtonItem::setAccessibilityLabel(label);
    contentView_->button()->setAccessibilityLabel(std::move(label));
}

void MVBarButtonItem::setAccessibilityHint(std::string hint) {
    BarButtonItem::setAccessibilityHint(hint);
    contentView_->button()->setAccessibilityHint(std::move(hint));
}

// The layout is forced even when the size stays the same, because new background insets take
// effect only in layoutSubviews.
void MVBarButtonItem::refit() {
    contentView_->sizeToFit();
    contentView_->setNeedsLayout();
    contentView_->layoutIfNeeded();
}
