/*
 * Draws a picker cell, which is a thumbnail with a detail strip, a dimming overlay, a selection
 * marker and a progress pie stacked above it. The constructor builds the whole stack once, and the
 * setters then mostly show, hide or tint its parts. Selection appears in one of two ways, chosen
 * by showsSelectionOverlay_, and two update methods work out visibility from that flag, checked_
 * and the highlight. The progress view keeps a stroked ring and a filled wedge as separate layers
 * and rebuilds both paths on layout.
 */
#include "MorvUI/MVImagePickerAssetCell.h"

#include <cmath>

#include "BundleAdditions.h"
#include "UI/Animation.h"
#include "UI/Font.h"

namespace {

ui::ImagePtr kitImage(const std::string& name) {
    return ui::Image::imageNamed(name, ex_bundleNamed("MorvUIResources.ios"));
}

} // namespace

// MARK: - Ring

MVCircularProgressView::MVCircularProgressView(const ui::Rect& frame) : ui::View(frame) {
    setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    ringLayer_ = ui::ShapeLayer::layer();
    ringLayer_->setFrame(bounds());
    ringLayer_->setStrokeColor(tintColor());
    ringLayer_->setFillColor(gfx::Color::colorWithWhite(0, 0));
    layer()->addSublayer(ringLayer_);
    progressLayer_ = ui::ShapeLayer::layer();
    progressLayer_->setFrame(bounds());
    progressLayer_->setFillColor(tintColor());
    layer()->addSublayer(progressLayer_);
    // Both paths are built here as well, so the layers have a shape before the first layout pass.
    updateBackgroundLayer();
    updateProgressLayer();
}

// The ring follows its tint and size at once: its own layers would otherwise fade and slide into each change.
void MVCircularProgressView::tintColorDidChange() {
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    ringLayer_->setStrokeColor(tintColor());
    progressLayer_->setFillColor(tintColor());
    ui::Transaction::commit();
}

// Only marks the view for layout; the wedge changes when layoutSubviews() next runs.
void MVCircularProgressView::setProgress(double progress) {
    if (progress == progress_) {
        return;
    }
    progress_ = progress;
    setNeedsLayout();
}

// Serves both a resize and a new progress value. Implicit animations are off so that the layers
// jump to their new frames together.
void MVCircularProgressView::layoutSubviews() {
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    ringLayer_->setFrame(bounds());
    progressLayer_->setFrame(bounds());
    updateBackgroundLayer();
    updateProgressLayer();
    ui::Transaction::commit();
}

void MVCircularProgressView::updateBackgroundLayer() {
    const auto b = bounds();
    gfx::Path path;
    // One full turn from the top, -π/2 to 3π/2. The radius comes from the width alone; the height
    // only places the centre.
    path.addArc({b.width() / 2, b.height() / 2}, b.width() / 2, -M_PI / 2, 3 * M_PI / 2, true);
    path.close();
    ringLayer_->setPath(path);
}

void MVCircularProgressView::updateProgressLayer() {
    const auto b = bounds();
    const gfx::Point centre{b.width() / 2, b.height() / 2};
    gfx::Path path;
    path.moveTo(centre);
    path.addArc(centre, b.width() / 2, -M_PI / 2, -M_PI / 2 + 2 * M_PI * progress_, true);
    path.lineTo(centre);
    path.close();
    progressLayer_->setPath(path);
}

// MARK: - Cell

MVImagePickerAssetCell::MVImagePickerAssetCell(const ui::Rect& frame) : ui::CollectionViewCell(frame) {
    setIsAccessibilityElement(true);
    setAccessibilityTraits(kMVAccessibilityTraitButton);
    const auto& content = contentView();
    const double w = content->bounds().width(), h = content->bounds().height();

    imageView_ = ui::View::make<ui::ImageView>(content->bounds());
    imageView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    imageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
    // Aspect fill makes the picture overrun the view on one axis, so the excess has to be clipped.
    imageView_->setClipsToBounds(true);
    // What shows while a thumbnail is on its way, or of a picture that cannot be decoded.
    imageView_->setBackgroundColor(gfx::Color::colorWithRed(0.9373, 0.938, 0.9563, 1));
    content->addSubview(imageView_);

    // The strip darkens towards the bottom edge to keep the white text readable over a bright
    // picture.
    detailOverlay_ = ui::View::make<MVGradientBackedView>(ui::Rect(0, h - 20, w, 20));
    detailOverlay_->setUserInteractionEnabled(false);
    detailOverlay_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    detailOverlay_->gradientLayer().setColors({gfx::Color::colorWithWhite(0, 0), gfx::Color::colorWithWhite(0, 0.8)});
    detailOverlay_->setHidden(true);
    content->addSubview(detailOverlay_);

    const double stripHeight = detailOverlay_->bounds().height();
    detailImageView_ = ui::View::make<ui::ImageView>(ui::Rect(6, (stripHeight - 8) / 2, 14, 8));
    detailImageView_->setAutoresizingMask(ui::kAutoresizingFlexibleRightMargin);
    detailOverlay_->addSubview(detailImageView_);

    // The icon ends at 6 + 14 = 20, so the text starts at 26. In a cell 93 wide the label gets 93
    // - 26 - 6 = 61.
    const double textX = detailImageView_->frame().maxX() + 6;
    detailTextLabel_ =
        ui::View::make<ui::Label>(ui::Rect(textX, 0, detailOverlay_->bounds().width() - textX - 6, stripHeight));
    detailTextLabel_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    detailTextLabel_->setTextAlignment(ui::TextAlignment::Right);
    detailTextLabel_->setTextColor(gfx::Color::colorWithWhite(1, 1));
    detailTextLabel_->setFont(ui::Font::systemFontOfSize(12));
    detailTextLabel_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleWidth);
    detailOverlay_->addSubview(detailTextLabel_);

    // Subviews added later lie in front. The overlay therefore dims the thumbnail and the strip,
    // but not the marker or the progress view added after it.
    overlayView_ = ui::View::make<ui::View>(content->bounds());
    overlayView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    overlayView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.4));
    overlayView_->setHidden(true);
    content->addSubview(overlayView_);

    // The marker is 24 points wide and high, and 28 leaves a margin of 4 at the right and bottom
    // edges.
    selectionView_ = ui::View::make<ui::ImageView>(ui::Rect(w - 28, h - 28, 24, 24));
    selectionView_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleTopMargin);
    // As a template the image is drawn in the view's tint, which is what setSelectionTintColor()
    // changes. Without the image the marker is a plain white disc.
    if (auto marker = kitImage("MVImagePickerCellSelectionTemplate")) {
        selectionView_->setImage(marker->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    }
    selectionView_->setContentMode(ui::ContentMode::Center);
    selectionView_->layer()->setCornerRadius(selectionView_->bounds().height() / 2);
    selectionView_->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    selectionView_->layer()->setShadowColor(gfx::Color::colorWithWhite(0, 1));
    selectionView_->layer()->setShadowOpacity(0.2);
    selectionView_->layer()->setShadowOffset({0, 1});
    selectionView_->layer()->setShadowRadius(1);
    selectionView_->setHidden(true);
    content->addSubview(selectionView_);

    progressView_ = ui::View::make<MVCircularProgressView>(ui::Rect(8, h - 28, 20, 20));
    progressView_->setAutoresizingMask(ui::kAutoresizingFlexibleRightMargin | ui::kAutoresizingFlexibleTopMargin);
    progressView_->setTintColor(gfx::Color::colorWithWhite(1, 1));
    progressView_->setHidden(true);
    content->addSubview(progressView_);
}

void MVImagePickerAssetCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    // The strip and its contents follow the cell's width and stay at its bottom when the cell is resized.
    const auto b = contentView()->bounds();
    // The strip has no autoresizing mask, so its frame is set here. The height of 20 has to match
    // the constructor, where the icon and label were placed for it.
    detailOverlay_->setFrame(ui::Rect(0, b.height() - 20, b.width(), 20));
    selectionView_->layer()->setShadowPath(gfx::Path::ovalInRect(selectionView_->bounds()));
}

void MVImagePickerAssetCell::setShowsDetailOverlay(bool shows) {
    if (shows == showsDetailOverlay_) {
        return;
    }
    showsDetailOverlay_ = shows;
    detailOverlay_->setHidden(!shows);
}

void MVImagePickerAssetCell::setShowsSelectionOverlay(bool shows) {
    if (shows == showsSelectionOverlay_) {
        return;
    }
    showsSelectionOverlay_ = shows;
    // Both parts are refreshed, because on a checked cell a change of mode hides one and shows the
    // other.
    updateSelectionOverlayStyle();
    updateSelectionMarkerStyle();
}

void MVImagePickerAssetCell::setChecked(bool checked) {
    if (checked == checked_) {
        return;
    }
    checked_ = checked;
    // The trait is replaced, not added: a checked cell reports selected in place of button.
    setAccessibilityTraits(checked ? kMVAccessibilityTraitSelected : kMVAccessibilityTraitButton);
    updateSelectionOverlayStyle();
    updateSelectionMarkerStyle();
}

void MVImagePickerAssetCell::setSelectionTintColor(std::optional<gfx::Color> color) {
    selectionTintColor_ = color;
    selectionView_->setTintColor(std::move(color));
}

void MVImagePickerAssetCell::setProgressVisible(bool visible) {
    if (visible == progressVisible_) {
        return;
    }
    progressVisible_ = visible;
    progressView_->setHidden(!visible);
}

void MVImagePickerAssetCell::setHighlighted(bool highlighted) {
    ui::CollectionViewCell::setHighlighted(highlighted);
    updateSelectionOverlayStyle();
}

// The mode, checked, detail and progress flags are not reset here, so the code that reuses the
// cell sets them for the next item.
void MVImagePickerAssetCell::prepareForReuse() {
    ui::CollectionViewCell::prepareForReuse();
    updateSelectionOverlayStyle();
    updateSelectionMarkerStyle();
}

// Depends on isHighlighted(), so it has to run after the base class has taken the new highlight.
void MVImagePickerAssetCell::updateSelectionOverlayStyle() {
    overlayView_->setHidden(!(showsSelectionOverlay_ && (isHighlighted() || checked_)));
}

// Shown only for a checked cell outside overlay mode. The overlay needs that mode, so the two
// never show together.
void MVImagePickerAssetCell::updateSelectionMarkerStyle() {
    selectionView_->setHidden(!(!showsSelectionOverlay_ && checked_));
}
