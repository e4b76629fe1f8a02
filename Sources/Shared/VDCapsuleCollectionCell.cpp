#include "VDCapsuleCollectionCell.h"

#include <cmath>

#include "Colors.h"
#include "UI/TextLayout.h"

namespace {

// Half the capsule's height, rounded in single precision with halves away from zero, as the layer draws it.
double capsuleRadius(double height) {
    return static_cast<double>(std::round(static_cast<float>(height * 0.5)));
}

} // namespace

VDCapsuleCollectionCell::VDCapsuleCollectionCell(const ui::Rect& frame) : ui::CollectionViewCell(frame) {
    imageView_ = ui::View::make<ui::ImageView>(ui::Rect());
    imageView_->setContentMode(ui::ContentMode::Center);
    textLabel_ = ui::View::make<ui::Label>(ui::Rect());
    contentView()->addSubview(imageView_);
    contentView()->addSubview(textLabel_);
    setBackgroundView(ui::View::make<ui::View>(ui::Rect()));
    setSelectedBackgroundView(ui::View::make<ui::View>(ui::Rect()));
    updateHighlighting();
}

double VDCapsuleCollectionCell::cellWidthToFitText(const std::string& text, const ui::ImagePtr& image,
                                                   const VDCapsuleCollectionCellLayout& layout, double cellHeight) {
    const auto& insets = layout.capsuleInsets();
    const double radius = capsuleRadius(cellHeight - insets.top - insets.bottom);
    ui::TextAttributes attributes;
    attributes.font = layout.textFont();
    double width = ui::sizeWithAttributes(text, attributes).width + 2 * radius;
    if (image) {
        width += image->size().width + layout.imageTitleOffset();
    }
    return static_cast<double>(std::ceil(static_cast<float>(width)));
}

void VDCapsuleCollectionCell::setImage(ui::ImagePtr image) {
    if (image == image_) {
        return;
    }
    image_ = std::move(image);
    imageView_->setImage(image_);
    setNeedsLayout();
}

void VDCapsuleCollectionCell::setLayout(VDCapsuleCollectionCellLayoutRef layout) {
    if (layout == layout_) {
        return;
    }
    layout_ = std::move(layout);
    if (layout_) {
        textLabel_->setFont(layout_->textFont());
    }
    setNeedsLayout();
}

void VDCapsuleCollectionCell::setHighlightsWhenSelected(bool highlights) {
    if (highlights != highlightsWhenSelected_) {
        highlightsWhenSelected_ = highlights;
        updateHighlighting();
    }
}

void VDCapsuleCollectionCell::setImageTintColor(const gfx::Color& color) {
    if (!(color == imageTintColor_)) {
        imageTintColor_ = color;
        updateHighlighting();
    }
}

void VDCapsuleCollectionCell::setHighlighted(bool highlighted) {
    ui::CollectionViewCell::setHighlighted(highlighted);
    if (highlightsWhenSelected_) {
        updateHighlighting();
    }
}

void VDCapsuleCollectionCell::setSelected(bool selected) {
    ui::CollectionViewCell::setSelected(selected);
    if (highlightsWhenSelected_) {
        updateHighlighting();
    }
}

void VDCapsuleCollectionCell::prepareForReuse() {
    ui::CollectionViewCell::prepareForReuse();
    updateHighlighting();
}

void VDCapsuleCollectionCell::tintColorDidChange() {
    ui::CollectionViewCell::tintColorDidChange();
    highlightedTintColor_ = ex_colorByDarkenBy(tintColor(), 0.3);
    updateHighlighting();
}

void VDCapsuleCollectionCell::updateHighlighting() {
    gfx::Color text = textColor_, image = imageTintColor_;
    if (highlightsWhenSelected_ && isHighlighted()) {
        text = image = highlightedTintColor_;
    } else if (highlightsWhenSelected_ && isSelected()) {
        text = image = tintColor();
    }
    textLabel_->setTextColor(text);
    imageView_->setTintColor(image);
}

void VDCapsuleCollectionCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const ui::Rect capsule =
        ui::insetRect(contentView()->bounds(), layout_ ? layout_->capsuleInsets() : ui::EdgeInsets{});
    backgroundView()->setFrame(capsule);
    selectedBackgroundView()->setFrame(capsule);
    const double radius = capsuleRadius(selectedBackgroundView()->bounds().height());
    backgroundView()->layer()->setCornerRadius(radius);
    selectedBackgroundView()->layer()->setCornerRadius(radius);
    const double offset = layout_ ? layout_->imageTitleOffset() : 0;
    double textStart = std::max(offset, radius);
    imageView_->setHidden(!image_);
    if (image_) {
        imageView_->setFrame(ui::Rect(capsule.x() + radius, capsule.y(), image_->size().width, capsule.height()));
        textStart = radius + image_->size().width + offset;
    } else {
        imageView_->setFrame(ui::Rect());
    }
    textLabel_->setFrame(
        ui::Rect(capsule.x() + textStart, capsule.y(), capsule.width() - textStart - radius, capsule.height()));
}
