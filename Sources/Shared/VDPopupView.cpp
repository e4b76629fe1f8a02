// The popup bubble: geometry and the shape layer that draws it.
#include "VDPopupView.h"

#include "Foundation/Error.h"
#include "ImageAdditions.h"
#include "UI/Animation.h"

VDPopupView::VDPopupView(ui::ViewRef contentView) : ui::View(ui::Rect()), contentView_(std::move(contentView)) {
    FND_RAISE_IF(!contentView_);
    const ui::Size size = sizeThatFits(contentView_->bounds().size);
    setFrame(ui::Rect(0, 0, size.width, size.height));
    contentView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    addSubview(contentView_);
    backgroundLayer_ = ui::ShapeLayer::layer();
    // Behind the content view's layer, so that the bubble is the content's background.
    layer()->insertSublayerAtIndex(backgroundLayer_, 0);
    backgroundLayer_->setFillColor(popupBackgroundColor_);
    setNeedsLayout();
}

VDPopupView::VDPopupView(const ui::Rect&) : ui::View(ui::Rect()) {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "Invalid initializer");
}

ui::Rect VDPopupView::contentFrameForBounds(const ui::Rect& bounds, std::uint64_t direction) {
    const double top = direction == ArrowUp ? kArrowHeight : 0;
    return ui::Rect(bounds.x(), bounds.y() + top, bounds.width(), bounds.height() - kArrowHeight);
}

void VDPopupView::setArrowDirection(std::uint64_t direction) {
    if (direction != arrowDirection_) {
        arrowDirection_ = direction;
        setNeedsLayout();
    }
}

void VDPopupView::setArrowAnchorOffset(double offset) {
    if (offset != arrowAnchorOffset_) {
        arrowAnchorOffset_ = offset;
        setNeedsLayout();
    }
}

void VDPopupView::setPopupBackgroundColor(const gfx::Color& color) {
    if (!(color == popupBackgroundColor_)) {
        popupBackgroundColor_ = color;
        backgroundLayer_->setFillColor(color);
    }
}

ui::Point VDPopupView::arrowAnchorPoint() const {
    const ui::Rect content = getContentFrame();
    const double y = arrowDirection_ == ArrowUp ? content.minY() - kArrowHeight : content.maxY() + kArrowHeight;
    return {arrowAnchorOffset_, y};
}

void VDPopupView::layoutSubviews() {
    ui::View::layoutSubviews();
    // The bubble follows the view at once: a layer of its own would otherwise animate its frame and path.
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    backgroundLayer_->setFrame(bounds());
    const ui::Rect content = getContentFrame();
    gfx::Path path =
        ex_bezierPathWithRoundedRect(content, EXRectCornerAllCorners, {kCornerRadius, kCornerRadius}, false);
    // The arrow's base lies on the bubble's edge; its tip reaches the popup's top or bottom edge.
    const ui::Point tip = arrowAnchorPoint();
    const double d = arrowDirection_ == ArrowUp ? kArrowHeight : -kArrowHeight;
    const double half = kArrowBase / 2;
    path.moveTo({tip.x - half, tip.y + d});
    path.lineTo(tip);
    path.lineTo({tip.x + half, tip.y + d});
    path.close();
    backgroundLayer_->setPath(path);
    ui::Transaction::commit();
    contentView_->setFrame(content);
}
