/*
 * Builds the icon and label once, then keeps two things up to date: their frames, worked out again
 * at each layout pass from the label font's line height, and their opacity. Selection,
 * highlighting and reuse all lead to one dimming step that reads the cell's current flags.
 */
#include "VDActivityCollectionCell.h"

#include <algorithm>
#include <cmath>

#include "MorvUI/UITextAdditions.h"
#include "UI/Font.h"

namespace {

constexpr double kLabelFontSize = 12;
constexpr double kIconCornerRadius = 14;
constexpr double kLabelGap = 4;
constexpr double kLabelBottomMargin = 2;
constexpr double kDimmedAlpha = 0.4;

// Going through float first drops tiny double errors: 15.000000001 becomes 15, not 16.
double roundedUp(double value) {
    return static_cast<double>(std::ceil(static_cast<float>(value)));
}

} // namespace

VDActivityCollectionCell::VDActivityCollectionCell(const ui::Rect& frame) : ui::CollectionViewCell(frame) {
    imageView_ = ui::View::make<ui::ImageView>(ui::Rect());
    imageView_->setContentMode(ui::ContentMode::Center);
    imageView_->layer()->setCornerRadius(kIconCornerRadius);
    imageView_->layer()->setBorderWidth(1);
    textLabel_ = ui::View::make<ui::Label>(ui::Rect());
    textLabel_->setFont(ui::Font::systemFontOfSize(kLabelFontSize));
    textLabel_->setTextAlignment(ui::TextAlignment::Center);
    textLabel_->setNumberOfLines(2);
    textLabel_->setLineBreakMode(ui::LineBreakMode::ByTruncatingTail);
    contentView()->addSubview(imageView_);
    contentView()->addSubview(textLabel_);
}

// A line height of 14.3 counts as 15, giving margins of 17 and 36. The 6 below is the label's gap
// of 4 plus its bottom margin of 2, which leaves exactly two lines for the label.
VDActivityCollectionCell::IconMargins VDActivityCollectionCell::iconMargins(double lineHeight) {
    const double line = roundedUp(lineHeight);
    const double twoLines = roundedUp(2 * line);
    return {line + 2, twoLines + 6};
}

void VDActivityCollectionCell::setIconBorderColor(const gfx::Color& color) {
    imageView_->layer()->setBorderColor(color);
}

void VDActivityCollectionCell::setSelected(bool selected) {
    // The base class goes first, because the dimming reads the flag back through isSelected().
    ui::CollectionViewCell::setSelected(selected);
    updateDimming();
}

void VDActivityCollectionCell::setHighlighted(bool highlighted) {
    ui::CollectionViewCell::setHighlighted(highlighted);
    updateDimming();
}

void VDActivityCollectionCell::prepareForReuse() {
    ui::CollectionViewCell::prepareForReuse();
    updateDimming();
}

void VDActivityCollectionCell::tintColorDidChange() {
    ui::CollectionViewCell::tintColorDidChange();
    imageView_->setTintColor(tintColor());
}

void VDActivityCollectionCell::updateDimming() {
    const bool dimmed = isSelected() || isHighlighted();
    // Going from highlighted to selected changes nothing visible, so the views are left alone.
    if (dimmed == dimmed_) {
        return;
    }
    dimmed_ = dimmed;
    const double alpha = dimmed ? kDimmedAlpha : 1;
    imageView_->setAlpha(alpha);
    textLabel_->setAlpha(alpha);
}

void VDActivityCollectionCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const ui::Rect bounds = contentView()->bounds();
    ui::TextAttributes attributes;
    attributes.font = textLabel_->font();
    const IconMargins margins = iconMargins(ex_lineHeightForTextWithAttributes(attributes));
    // In an 80 by 120 cell with 15-point lines the side is min(80, 120 - 53) = 67; a cell too low
    // for the margins gets 0, not a negative size.
    const double side = std::max(0.0, std::min(bounds.width(), bounds.height() - margins.top - margins.bottom));
    imageView_->setFrame(
        ui::Rect(bounds.x() + std::round((bounds.width() - side) * 0.5), bounds.y() + margins.top, side, side));
    // Measured from the top of the bounds: 17 + 67 + 4 = 88 in that cell, leaving 120 - 2 - 88 =
    // 30 points of room.
    const double labelTop = margins.top + side + kLabelGap;
    const double room = std::max(0.0, bounds.height() - kLabelBottomMargin - labelTop);
    const double height = std::min(room, textLabel_->sizeThatFits(ui::Size(bounds.width(), room)).height);
    textLabel_->setFrame(ui::Rect(bounds.x(), bounds.y() + labelTop, bounds.width(), height));
}
