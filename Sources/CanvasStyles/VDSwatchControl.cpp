// The swatch control: set-up, the round layout, the touch area and the recoloured glyph.
#include "VDSwatchControl.h"

#include <algorithm>

#include "ImageAdditions.h"
#include "UI/Screen.h"
#include "VDStylePickerMetrics.h"

// Stacks three subviews once, the image at the bottom, then the highlight, then the selection
// ring, and afterwards only recolours, resizes and hides or shows them. Setting the swatch colour
// or the overlay glyph ends in adjustOverlayImage, which works from both, so they may come in
// either order. Corner radii and the ring's frame depend on the bounds and are worked out again at
// each layout.
VDSwatchControl::VDSwatchControl(const ui::Rect& frame) : ui::Control(frame) {
    setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    layer()->setBorderWidth(1 / ui::Screen::mainScreen()->scale());
    layer()->setBorderColor(gfx::Color::colorWithWhite(0, 0.16));

    const ui::Rect b = bounds();
    const auto flexible = ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight;
    imageView_ = ui::View::make<ui::ImageView>(b);
    imageView_->setAutoresizingMask(flexible);
    imageView_->setClipsToBounds(true);
    // The subviews take no touches, so a press reaches the control itself.
    imageView_->setUserInteractionEnabled(false);
    addSubview(imageView_);

    highlightedView_ = ui::View::make(b);
    highlightedView_->setAutoresizingMask(flexible);
    highlightedView_->setUserInteractionEnabled(false);
    highlightedView_->setBackgroundColor(gfx::Color::colorWithWhite(0.8, 0.5));
    highlightedView_->setHidden(true);
    addSubview(highlightedView_);

    // Starts empty and gets its frame in layoutSubviews. The ring reaches beyond the control's
    // bounds, so clipping the control would cut it off.
    selectionView_ = ui::View::make(ui::Rect());
    selectionView_->setUserInteractionEnabled(false);
    selectionView_->layer()->setBorderWidth(1.5);
    selectionView_->layer()->setBorderColor(tintColor());
    selectionView_->setHidden(true);
    addSubview(selectionView_);
}

void VDSwatchControl::setSwatchColor(std::optional<gfx::Color> color) {
    if (color == swatchColor_) {
        return;
    }
    swatchColor_ = std::move(color);
    imageView_->setBackgroundColor(swatchColor_);
    adjustOverlayImage();
}

void VDSwatchControl::setOverlayImage(ui::ImagePtr image) {
    if (image == overlayImage_) {
        return;
    }
    overlayImage_ = std::move(image);
    imageView_->setContentMode(ui::ContentMode::Center);
    adjustOverlayImage();
}

void VDSwatchControl::adjustOverlayImage() {
    const std::optional<gfx::Color> base = swatchColor_ ? swatchColor_ : backgroundColor();
    if (!base || !overlayImage_) {
        overlayColor_.reset();
        // With no overlay this sets a null image, so an image put directly on imageView() is lost
        // at the next colour change; set the colour first.
        imageView_->setImage(overlayImage_);
        return;
    }
    // Recolouring starts from the kept original glyph each time, so repeated colour changes do not
    // add up.
    overlayColor_ = vd_stylepicker::swatchGlyphColor(*base);
    imageView_->setImage(ui::Image::imageWithImage(ex_imageWithOverlayColor(*overlayImage_->image(), *overlayColor_)));
}

void VDSwatchControl::setSelected(bool selected) {
    // The matrix calls this on all its swatches at every update, so an unchanged state has to be
    // cheap.
    if (selected == isSelected()) {
        return;
    }
    ui::Control::setSelected(selected);
    selectionView_->setHidden(!selected);
}

void VDSwatchControl::setHighlighted(bool highlighted) {
    if (highlighted != isHighlighted()) {
        ui::Control::setHighlighted(highlighted);
    }
}

void VDSwatchControl::tintColorDidChange() {
    // The layer's border colour does not follow the tint by itself and is set again here.
    selectionView_->layer()->setBorderColor(tintColor());
}

void VDSwatchControl::layoutSubviews() {
    ui::Control::layoutSubviews();
    const ui::Rect b = bounds();
    const double radius = std::min(b.width(), b.height()) / 2;
    layer()->setCornerRadius(radius);
    imageView_->layer()->setCornerRadius(radius);
    highlightedView_->layer()->setCornerRadius(radius);
    // A 50-point swatch of radius 25 gets a 55-point ring of radius 27.5 about the same centre.
    const ui::Rect ring(b.x() - 2.5, b.y() - 2.5, b.width() + 5, b.height() + 5);
    selectionView_->setFrame(ring);
    selectionView_->layer()->setCornerRadius(std::min(ring.width(), ring.height()) / 2);
}

bool VDSwatchControl::pointInside(ui::Point p, ui::Event*) const {
    return vd_stylepicker::swatchTouchArea(bounds()).containsPoint(p);
}
