/*
 * Draws an album row by computing frames by hand from the label sizes and the row height. New
 * texts or fonts only mark the row for layout; layoutSubviews then places the thumbnail stack,
 * which sizes itself from the height offered, and centres the text block beside it. sizeThatFits
 * measures the same labels, so row height and layout follow the same fonts.
 */
#include "MorvUI/MVImagePickerRootCell.h"

#include <cmath>

#include "Foundation/NotificationCenter.h"
#include "UI/Font.h"
#include "UI/Screen.h"

namespace {

// Rounding as the layout does it: single precision, halves away from zero.
double roundf32(double value) {
    // The narrowing can decide the result: 10.49999999 becomes 10.5 as a float and rounds to 11,
    // where double precision would give 10.
    return std::round(static_cast<float>(value));
}

// Narrowing first drops a tiny excess: 20.00000001 becomes 20 and stays 20 instead of going up to
// 21.
double ceilf32(double value) {
    return std::ceil(static_cast<float>(value));
}

} // namespace

// MARK: - Album view

MVImagePickerAlbumView::MVImagePickerAlbumView(const ui::Rect& frame) : ui::View(frame) {
    // One device pixel in points, for instance a third of a point at scale 3.
    const double pixel = 1 / ui::Screen::mainScreen()->scale();
    for (auto& thumbnail : thumbnailViews_) {
        thumbnail = ui::View::make<ui::ImageView>(ui::Rect());
        thumbnail->setClipsToBounds(true);
        thumbnail->layer()->setBorderWidth(pixel);
        thumbnail->layer()->setBorderColor(gfx::Color::colorWithWhite(1, 1));
        // Each goes behind the ones before it, so the first lies in front.
        insertSubviewAtIndex(thumbnail, 0);
    }
    restoreBackgroundColors();
    // Called directly because the count starts at 0: setNumberOfSlices(0) would return early and
    // leave both strips visible.
    updateSlices();
}

ui::Size MVImagePickerAlbumView::sizeThatFits(ui::Size size) const {
    const double height = std::max(size.height, 12.0);
    // The 12 points are 6 above the square for two strips of 3, and 6 below because layoutSubviews
    // centres it. A height of 78 gives a width of 66, the square at y 6 and the strips at 3 and 0.
    return {height - 12, height};
}

void MVImagePickerAlbumView::layoutSubviews() {
    const double w = bounds().width();
    const double y0 = roundf32((bounds().height() - w) / 2);
    thumbnailViews_[0]->setFrame(ui::Rect(0, y0, w, w));
    thumbnailViews_[1]->setFrame(ui::Rect(2, y0 - 3, w - 4, 3));
    thumbnailViews_[2]->setFrame(ui::Rect(4, y0 - 6, w - 8, 3));
}

void MVImagePickerAlbumView::restoreBackgroundColors() {
    for (const auto& thumbnail : thumbnailViews_) {
        thumbnail->setBackgroundColor(gfx::Color::colorWithRed(0.9373, 0.938, 0.9563, 1));
    }
}

void MVImagePickerAlbumView::setNumberOfSlices(std::size_t slices) {
    // Compares the uncapped number, so 5 passes while 2 are shown and merely sets the same state
    // again.
    if (slices == numberOfSlices_) {
        return;
    }
    numberOfSlices_ = std::min<std::size_t>(slices, 2);
    updateSlices();
}

void MVImagePickerAlbumView::updateSlices() {
    thumbnailViews_[1]->setHidden(numberOfSlices_ < 1);
    thumbnailViews_[2]->setHidden(numberOfSlices_ < 2);
}

// MARK: - Row

MVImagePickerRootCell::MVImagePickerRootCell(ui::TableViewCellStyle style, std::optional<std::string> reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
    titleLabel_ = ui::View::make<ui::Label>(ui::Rect());
    contentView()->addSubview(titleLabel_);
    subtitleLabel_ = ui::View::make<ui::Label>(ui::Rect());
    contentView()->addSubview(subtitleLabel_);
    thumbnailView_ = ui::View::make<MVImagePickerAlbumView>(ui::Rect());
    contentView()->addSubview(thumbnailView_);
    // Needs both labels, so it follows their creation.
    updateDynamicTypeFonts();
    // The block holds a plain this, so the observation must not outlive the row. The token is the
    // last member declared and therefore destroyed first, before the labels the block uses.
    contentSizeObservation_ = fnd::NotificationCenter::defaultCenter().addObserver(
        ui::kContentSizeCategoryDidChangeNotification, nullptr, nullptr,
        [this](const fnd::Notification&) { updateDynamicTypeFonts(); });
}

void MVImagePickerRootCell::updateDynamicTypeFonts() {
    titleLabel_->setFont(ui::Font::preferredFontForTextStyle(ui::FontTextStyle::Body));
    subtitleLabel_->setFont(ui::Font::preferredFontForTextStyle(ui::FontTextStyle::Caption1));
    setNeedsLayout();
}

void MVImagePickerRootCell::setTitle(std::optional<std::string> title) {
    // A missing title and an empty one count as different here.
    if (title == title_) {
        return;
    }
    title_ = title;
    titleLabel_->setText(std::move(title));
    setNeedsLayout();
}

void MVImagePickerRootCell::setSubtitle(std::optional<std::string> subtitle) {
    if (subtitle == subtitle_) {
        return;
    }
    subtitle_ = subtitle;
    subtitleLabel_->setText(std::move(subtitle));
    setNeedsLayout();
}

void MVImagePickerRootCell::setHighlighted(bool highlighted, bool animated) {
    ui::TableViewCell::setHighlighted(highlighted, animated);
    // Must follow the base call, which can clear the backgrounds of the row's subviews.
    thumbnailView_->restoreBackgroundColors();
}

void MVImagePickerRootCell::setSelected(bool selected, bool animated) {
    ui::TableViewCell::setSelected(selected, animated);
    thumbnailView_->restoreBackgroundColors();
}

ui::Size MVImagePickerRootCell::sizeThatFits(ui::Size size) const {
    const double title = ceilf32(titleLabel_->sizeThatFits({0, 0}).height);
    const double subtitle = ceilf32(subtitleLabel_->sizeThatFits({0, 0}).height);
    // The 8 points cover the 2-point gap between the texts and leave 6 to spare. Heights of 21 and
    // 15 give 44, so 86 applies; 60 and 50 give 118.
    return {size.width, std::max(86.0, title + subtitle + 8)};
}

void MVImagePickerRootCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    const double h = contentView()->bounds().height(), w = contentView()->bounds().width();
    // In a row 86 points high the stack is offered 78 and becomes 66 by 78, placed at y 4. With a
    // left inset of 15 the texts then start at 15 + 66 + 8 = 89.
    const auto albumSize = thumbnailView_->sizeThatFits({0, roundf32(h) - 8});
    thumbnailView_->setFrame(
        ui::Rect(separatorInset().left, roundf32((h - albumSize.height) / 2), albumSize.width, albumSize.height));

    const bool hasSubtitle = subtitleLabel_->text() && !subtitleLabel_->text()->empty();
    subtitleLabel_->setHidden(!hasSubtitle);
    const double x = thumbnailView_->frame().maxX() + 8;
    const double column = w - x;
    const auto fit = [](const ui::Label& label) {
        const auto size = label.sizeThatFits({0, 0});
        // Rounded up so that a fraction of a point does not cut the text.
        return ui::Size{ceilf32(size.width), ceilf32(size.height)};
    };
    const auto titleSize = fit(*titleLabel_);
    ui::Size subtitleSize;
    double block = titleSize.height;
    if (hasSubtitle) {
        subtitleSize = fit(*subtitleLabel_);
        block = titleSize.height + 2 + subtitleSize.height;
    }
    // Centres both texts as one block. In 86 points, heights of 21 and 15 make a block of 38, so
    // the title sits at 24 and the subtitle at 47. A text wider than the column is held to the
    // column's width.
    titleLabel_->setFrame(ui::Rect(x, roundf32((h - block) / 2), std::min(column, titleSize.width), titleSize.height));
    if (hasSubtitle) {
        subtitleLabel_->setFrame(
            ui::Rect(x, titleLabel_->frame().maxY() + 2, std::min(column, subtitleSize.width), subtitleSize.height));
    } else {
        subtitleLabel_->setFrame(ui::Rect());
    }
}
