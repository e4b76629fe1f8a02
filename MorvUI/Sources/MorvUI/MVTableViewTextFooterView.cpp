/*
 * Ties one wrapping label to the view's margins and measures the view through those same
 * constraints. The label's top and bottom are pinned, so its height sets the view's height; its
 * sides may only stay within the margins, so a short text keeps its own width and sits centred.
 */
#include "MorvUI/MVTableViewTextFooterView.h"

#include <cmath>

#include "UI/LayoutGuide.h"

using namespace ui;

MVTableViewTextFooterView::MVTableViewTextFooterView(const Rect& frame) : View(frame) {
    label_ = View::make<Label>(Rect());
    label_->setTranslatesAutoresizingMaskIntoConstraints(false);
    label_->setNumberOfLines(0);
    label_->setTextColor(gfx::Color::colorWithRed(0.353, 0.353, 0.373, 1));
    addSubview(label_);
    // The margins guide stands for the view's margin attributes: same edges, same centre.
    const LayoutGuideRef& margins = layoutMarginsGuide();
    LayoutConstraint::activateConstraints({
        label_->topAnchor().constraintEqualToAnchor(margins->topAnchor()),
        label_->bottomAnchor().constraintEqualToAnchor(margins->bottomAnchor()),
        label_->centerXAnchor().constraintEqualToAnchor(margins->centerXAnchor()),
        label_->leadingAnchor().constraintGreaterThanOrEqualToAnchor(margins->leadingAnchor()),
        label_->trailingAnchor().constraintLessThanOrEqualToAnchor(margins->trailingAnchor()),
    });
}

Size MVTableViewTextFooterView::sizeThatFits(Size size) const {
    // The width is required and the height has only the fitting priority, so the text wraps at the
    // given width and the height closes in on it.
    Size fitting = const_cast<MVTableViewTextFooterView*>(this)->systemLayoutSizeFittingSize(
        size, kLayoutPriorityRequired, kLayoutPriorityFittingSizeLevel);
    return Size{std::round(static_cast<float>(fitting.width)), std::round(static_cast<float>(fitting.height))};
}
