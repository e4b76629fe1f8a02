/*
 * Keeps a scroll view's content exactly as large as its visible area, and builds a centred spinner
 * with text on top of that. Changes to frame, insets or content view all run through
 * adjustContentSize, which sizes the content view. The activity view then places its two subviews
 * inside that content view during layout, so it relies on the size being settled first.
 */
#include "MorvUI/MVBoundsScrollView.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Error.h"

using namespace ui;

MVBoundsScrollView::MVBoundsScrollView(const Rect& frame) : ScrollView(frame) {}

void MVBoundsScrollView::setContentView(ViewRef view) {
    if (view == contentView_) {
        return;
    }
    if (contentView_) {
        contentView_->removeFromSuperview();
    }
    contentView_ = std::move(view);
    // Sized before it is added, so the new view enters the hierarchy with its final frame. With no
    // view the content size is still updated.
    adjustContentSize();
    if (contentView_) {
        addSubview(contentView_);
    }
}

void MVBoundsScrollView::setFrame(const Rect& frame) {
    // The base must take the frame first, since the adjustment reads the resulting bounds.
    ScrollView::setFrame(frame);
    adjustContentSize();
}

void MVBoundsScrollView::setContentInset(const EdgeInsets& insets) {
    ScrollView::setContentInset(insets);
    adjustContentSize();
}

void MVBoundsScrollView::adjustContentSize() {
    const Rect b = bounds();
    const EdgeInsets& in = contentInset();
    // Insets larger than the bounds stop at zero: a height of 100 with insets of 64 and 50 would
    // give -14 and becomes 0.
    Size size{std::max(b.width() - (in.left + in.right), 0.0), std::max(b.height() - (in.top + in.bottom), 0.0)};
    setContentSize(size);
    if (contentView_) {
        contentView_->setFrame(Rect(0, 0, size.width, size.height));
    }
}

VDActivityView::VDActivityView(ActivityIndicatorViewStyle style) : MVBoundsScrollView(Rect(0, 0, 100, 100)) {
    setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    setContentView(View::make());
    indicatorView_ = View::make<ActivityIndicatorView>(style);
    // Fitted once here, because the layout code takes the spinner's size from its frame and only
    // moves it.
    indicatorView_->sizeToFit();
    textLabel_ = View::make<Label>(Rect());
    contentView()->addSubview(indicatorView_);
    contentView()->addSubview(textLabel_);
}

VDActivityView::VDActivityView(const Rect&) {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "Invalid initializer");
}

void VDActivityView::setText(std::optional<std::string> text) {
    if (text == text_) {
        return;
    }
    text_ = std::move(text);
    textLabel_->setText(text_);
    setNeedsLayout();
}

void VDActivityView::layoutSubviews() {
    MVBoundsScrollView::layoutSubviews();
    updateContentViewLayout();
}

void VDActivityView::updateContentViewLayout() {
    const Rect content = contentView()->bounds();
    const double cw = content.width(), ch = content.height();
    const Size indicator = indicatorView_->frame().size;
    if (text_ && !text_->empty()) {
        textLabel_->setHidden(false);
        textLabel_->sizeToFit();
        const Size label = textLabel_->frame().size;
        const double allowed = cw - indicator.width - 40;
        // The pair is spinner, gap of 20 and label. In a width of 300, a spinner of 20 and a label
        // of 100 make 140, so the spinner starts at 80 and the label at 120, leaving 80 on both
        // sides. A label of 400 counts as only 240, which keeps the spinner at 10 instead of
        // pushing it off the left edge.
        const double pairWidth = std::min(allowed, label.width) + indicator.width + 20;
        const Rect spinner(std::round((cw - pairWidth) / 2), std::round((ch - indicator.height) / 2), indicator.width,
                           indicator.height);
        indicatorView_->setFrame(spinner);
        // The label keeps its fitted width even past the allowance.
        textLabel_->setFrame(Rect(spinner.maxX() + 20, std::round((ch - label.height) / 2), label.width, label.height));
    } else {
        indicatorView_->setFrame(Rect(std::round((cw - indicator.width) / 2), std::round((ch - indicator.height) / 2),
                                      indicator.width, indicator.height));
        textLabel_->setFrame(Rect());
        textLabel_->setHidden(true);
    }
}
