#include "VDFeatureCell.h"

#include <algorithm>
#include <cmath>

#include "UI/Font.h"
#include "UI/LayoutGuide.h"

VDFeatureCell::VDFeatureCell(ui::TableViewCellStyle style, std::optional<std::string> reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
    label_ = ui::View::make<ui::Label>(ui::Rect());
    label_->setTranslatesAutoresizingMaskIntoConstraints(false);
    label_->setNumberOfLines(0);
    pictogramView_ = ui::View::make<ui::ImageView>(ui::Rect());
    pictogramView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The pictogram keeps its own width; the text takes what is left.
    pictogramView_->setContentCompressionResistancePriority(ui::kLayoutPriorityRequired,
                                                            ui::LayoutConstraintAxis::Horizontal);
    pictogramView_->setContentHuggingPriority(ui::kLayoutPriorityRequired, ui::LayoutConstraintAxis::Horizontal);
    const auto& content = contentView();
    content->addSubview(label_);
    content->addSubview(pictogramView_);
    const auto& margins = content->layoutMarginsGuide();
    pictogramTextHorizontalSpaceConstraint_ =
        pictogramView_->trailingAnchor().constraintEqualToAnchor(label_->leadingAnchor(), 0);
    ui::LayoutConstraint::activateConstraints({
        label_->topAnchor().constraintEqualToAnchor(margins->topAnchor()),
        label_->bottomAnchor().constraintEqualToAnchor(margins->bottomAnchor()),
        // The pictogram's top sits a little below the first line's top, level with its letters.
        pictogramView_->topAnchor().constraintEqualToAnchor(label_->topAnchor(), 4),
        pictogramView_->leadingAnchor().constraintEqualToAnchor(margins->leadingAnchor()),
        pictogramTextHorizontalSpaceConstraint_,
        label_->trailingAnchor().constraintEqualToAnchor(content->trailingAnchor()),
    });
    updateFonts();
}

void VDFeatureCell::setTextInnerInset(double inset) {
    if (inset == textInnerInset_) {
        return;
    }
    textInnerInset_ = inset;
    pictogramTextHorizontalSpaceConstraint_->setConstant(-inset);
}

void VDFeatureCell::updateFonts() {
    label_->setFont(ui::Font::preferredFontForTextStyle(ui::FontTextStyle::Body));
}

void VDFeatureCell::prepareForReuse() {
    ui::TableViewCell::prepareForReuse();
    updateFonts();
}

ui::Size VDFeatureCell::sizeThatFits(ui::Size size) const {
    // The constraints above, solved for a width: the text runs from the pictogram's gap to the content's edge.
    const ui::EdgeInsets margins = contentView()->layoutMargins();
    const ui::Size pictogram = pictogramView_->image() ? pictogramView_->image()->size() : ui::Size{0, 0};
    const double textWidth = std::max(0.0, size.width - margins.left - pictogram.width - textInnerInset_);
    const double textHeight = std::ceil(label_->sizeThatFits({textWidth, 0}).height);
    const double height = std::max(textHeight, 4 + pictogram.height);
    return {size.width, std::ceil(margins.top + height + margins.bottom)};
}
