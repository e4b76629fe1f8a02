/*
 * Draws a grid cell whose visible parts follow from a few stored flags. The constructor builds
 * only the thumbnail; the other parts are built by their accessors on first use, take over the
 * state stored so far and are stacked by insertPart. Setters store a value first and then update
 * the parts concerned, mostly leaving alone a part that does not exist yet. Two private update
 * methods decide between the dimming overlay and the check marker, which are never both wanted.
 * The progress ring is a view of its own, with two shape layers whose paths are rebuilt at layout.
 */
#include "MorvUI/MVImagePickerAssetCell.h"

#include <cmath>

#include <cairo.h>

#include "BundleAdditions.h"
#include "Graphics/Context.h"
#include "UI/Animation.h"
#include "UI/Font.h"

namespace {

ui::ImagePtr kitImage(const std::string& name) {
    return ui::Image::imageNamed(name, ex_bundleNamed("MorvUIResources.ios"));
}

// The thumbnail. The grid asks for thumbnails of its cells' exact pixel size, but its columns fall between device
// pixels (768 points hold 8 cells of 95 points and 7 gaps of 1.14). A picture of one pixel per device pixel is
// placed at the whole device pixel nearest its place, so that it is copied as made instead of resampled a fraction
// of a pixel over (crisper, and a plain copy instead of a filtered one each time a cell is drawn). Its edge pixels
// carry on over the sliver between that place and its own rectangle, which still clips it, antialiased, as before.
class ThumbnailView : public ui::ImageView {
public:
    using ui::ImageView::ImageView;

    // Tries the direct pixel copy and falls back to the base class's drawing whenever a condition
    // for it fails or no surface can be made.
    void drawRect(const ui::Rect& dirty) override {
        gfx::Context* context = gfx::currentContext();
        const ui::ImagePtr image = shownImage();
        if (!context || !image) {
            return;
        }
        const ui::Rect rect = imageRectForBounds(bounds());
        cairo_t* cr = context->cairo();
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        // The size is in points and the scale in pixels per point: 95 points at scale 2 are 190
        // pixels.
        const double pixelsWide = image->size().width * image->scale(),
                     pixelsHigh = image->size().height * image->scale();
        const ui::EdgeInsets& caps = image->capInsets();
        // Templates have to be tinted and images with cap insets stretched, which a plain copy
        // cannot do.
        const bool plain = image->renderingMode() != ui::ImageRenderingMode::AlwaysTemplate && caps.left == 0 &&
                           caps.right == 0 && caps.top == 0 && caps.bottom == 0;
        // Requires a transform without rotation or skew under which the rectangle covers as many
        // device pixels as the image has, give or take rounding error. A mirrored axis has a
        // negative factor and so fails as well.
        const bool onePixelPerPixel = m.xy == 0 && m.yx == 0 && std::fabs(rect.width() * m.xx - pixelsWide) < 1e-6 &&
                                      std::fabs(rect.height() * m.yy - pixelsHigh) < 1e-6;
        const gfx::ImageRef bitmap = plain && onePixelPerPixel ? image->image()->uprightBitmap() : nullptr;
        cairo_surface_t* surface = bitmap ? gfx::createCairoSourceSurface(bitmap) : nullptr;
        if (!surface) {
            ui::ImageView::drawRect(dirty);
            return;
        }
        cairo_save(cr);
        // The clip is set while the view's transform is still in force. Cairo keeps it in device
        // space, so it stays on the exact, fractional rectangle after the matrix is reset on the
        // next lines.
        cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), rect.height());
        cairo_clip(cr);
        cairo_identity_matrix(cr);
        // With the identity matrix, one image pixel is one device pixel, and the origin is
        // transformed by hand and rounded. At 2 pixels per point a cell at 96.14 points starts at
        // 192.28, so its picture is placed at 192.
        cairo_set_source_surface(cr, surface, std::round(m.xx * rect.x() + m.x0), std::round(m.yy * rect.y() + m.y0));
        // A 190-pixel picture placed at 192 ends at 382, while its rectangle ends at 382.28;
        // padding repeats the edge pixels over that remainder, which would otherwise stay
        // unpainted.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_restore(cr);
        // Gives up this function's reference. It comes after the restore, which has put the
        // earlier source back in the context.
        cairo_surface_destroy(surface);
    }
};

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
    // Both layers have no path until these calls, so the ring is complete even before its first
    // layout.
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

void MVCircularProgressView::setProgress(double progress) {
    if (progress == progress_) {
        return;
    }
    progress_ = progress;
    setNeedsLayout();
}

// Progress changes arrive here too, through setNeedsLayout, so several made before one layout
// rebuild the paths once. Actions are disabled so that the new frames and paths take effect
// without animating.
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
    // One full turn, starting and ending at the top. The radius is half the width, so the view is
    // meant to be square.
    path.addArc({b.width() / 2, b.height() / 2}, b.width() / 2, -M_PI / 2, 3 * M_PI / 2, true);
    path.close();
    ringLayer_->setPath(path);
}

void MVCircularProgressView::updateProgressLayer() {
    const auto b = bounds();
    const gfx::Point centre{b.width() / 2, b.height() / 2};
    gfx::Path path;
    path.moveTo(centre);
    // Angles start at the top, -π/2. A progress of 0.25 ends at 0, a quarter turn later on the
    // right; 1 ends at 3π/2, the full disc. At 0 the slice has no area. The value is not clamped,
    // so callers keep it within 0 to 1.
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
    // Kept for detailOverlay, which may run long after the cell has been resized.
    builtSize_ = content->bounds().size;

    imageView_ = ui::View::make<ThumbnailView>(content->bounds());
    imageView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    imageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
    // Aspect fill lets a picture that is not square reach beyond the view, so the excess has to be
    // cut off.
    imageView_->setClipsToBounds(true);
    // What shows while a thumbnail is on its way, or of a picture that cannot be decoded.
    imageView_->setBackgroundColor(gfx::Color::colorWithRed(0.9373, 0.938, 0.9563, 1));
    content->addSubview(imageView_);
}

// The part's member must be assigned before this call: the loop recognises the part by finding it
// in the list, and would otherwise put it on top of everything.
void MVImagePickerAssetCell::insertPart(const ui::ViewRef& part) {
    // Bottom to top: the thumbnail, the video strip, the dimming overlay, the check marker, the ring.
    const ui::View* order[] = {imageView_.get(), detailOverlay_.get(), overlayView_.get(), selectionView_.get(),
                               progressView_.get()};
    const ui::View* below = imageView_.get();
    // Remembers the last existing view before the part's own place. If only the thumbnail and the
    // check marker exist, a new overlay goes above the thumbnail and thus stays under the marker.
    for (const ui::View* view : order) {
        if (view == part.get()) {
            break;
        }
        if (view) {
            below = view;
        }
    }
    contentView()->insertSubviewAboveSubview(part, below);
}

const std::shared_ptr<MVGradientBackedView>& MVImagePickerAssetCell::detailOverlay() {
    if (detailOverlay_) {
        return detailOverlay_;
    }
    // Made for the size the cell was made at, then given the present one, so that its contents resize as they
    // would have had it been there from the start.
    const double w = builtSize_.width, h = builtSize_.height;
    detailOverlay_ = ui::View::make<MVGradientBackedView>(ui::Rect(0, h - 20, w, 20));
    detailOverlay_->setUserInteractionEnabled(false);
    detailOverlay_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    detailOverlay_->gradientLayer().setColors({gfx::Color::colorWithWhite(0, 0), gfx::Color::colorWithWhite(0, 0.8)});
    // Follows the flag, so asking for the strip just to fill in its text does not make it appear.
    detailOverlay_->setHidden(!showsDetailOverlay_);

    const double stripHeight = detailOverlay_->bounds().height();
    detailImageView_ = ui::View::make<ui::ImageView>(ui::Rect(6, (stripHeight - 8) / 2, 14, 8));
    detailImageView_->setAutoresizingMask(ui::kAutoresizingFlexibleRightMargin);
    detailOverlay_->addSubview(detailImageView_);

    // In a strip 95 points wide the symbol spans 6 to 20, the text starts at 26 and is 63 wide,
    // which leaves 6 points at the right.
    const double textX = detailImageView_->frame().maxX() + 6;
    detailTextLabel_ =
        ui::View::make<ui::Label>(ui::Rect(textX, 0, detailOverlay_->bounds().width() - textX - 6, stripHeight));
    detailTextLabel_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    detailTextLabel_->setTextAlignment(ui::TextAlignment::Right);
    detailTextLabel_->setTextColor(gfx::Color::colorWithWhite(1, 1));
    detailTextLabel_->setFont(ui::Font::systemFontOfSize(12));
    detailTextLabel_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleWidth);
    detailOverlay_->addSubview(detailTextLabel_);

    insertPart(detailOverlay_);
    const auto b = contentView()->bounds();
    // Setting the present frame makes the symbol and label adapt through their resizing masks. The
    // strip has no mask of its own; layoutSubviews places it from then on.
    detailOverlay_->setFrame(ui::Rect(0, b.height() - 20, b.width(), 20));
    return detailOverlay_;
}

const std::shared_ptr<ui::ImageView>& MVImagePickerAssetCell::detailImageView() {
    // The symbol and the label are created together with the strip, so the strip is requested
    // first to make sure they exist.
    detailOverlay();
    return detailImageView_;
}

const std::shared_ptr<ui::Label>& MVImagePickerAssetCell::detailTextLabel() {
    detailOverlay();
    return detailTextLabel_;
}

const std::shared_ptr<ui::View>& MVImagePickerAssetCell::overlayView() {
    if (overlayView_) {
        return overlayView_;
    }
    overlayView_ = ui::View::make<ui::View>(contentView()->bounds());
    overlayView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    overlayView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.4));
    overlayView_->setHidden(true);
    insertPart(overlayView_);
    // This calls overlayView() again; because the member is already set, that call returns at once
    // instead of recursing. The step shows the overlay if the state already asks for it.
    updateSelectionOverlayStyle();
    return overlayView_;
}

const std::shared_ptr<ui::ImageView>& MVImagePickerAssetCell::selectionView() {
    if (selectionView_) {
        return selectionView_;
    }
    // Pinned to the bottom right corner.
    const auto b = contentView()->bounds();
    // In a 95-point cell the marker runs from 67 to 91 both ways, 4 points from the right and
    // bottom edges.
    selectionView_ = ui::View::make<ui::ImageView>(ui::Rect(b.width() - 28, b.height() - 28, 24, 24));
    selectionView_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleTopMargin);
    if (auto marker = kitImage("MVImagePickerCellSelectionTemplate")) {
        selectionView_->setImage(marker->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    }
    selectionView_->setContentMode(ui::ContentMode::Center);
    // Half the height of 24 gives a radius of 12, which makes the square a disc.
    selectionView_->layer()->setCornerRadius(selectionView_->bounds().height() / 2);
    selectionView_->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    selectionView_->layer()->setShadowColor(gfx::Color::colorWithWhite(0, 1));
    selectionView_->layer()->setShadowOpacity(0.2);
    selectionView_->layer()->setShadowOffset({0, 1});
    selectionView_->layer()->setShadowRadius(1);
    selectionView_->layer()->setShadowPath(gfx::Path::ovalInRect(selectionView_->bounds()));
    // Applies a colour that may have been set before the marker existed.
    selectionView_->setTintColor(selectionTintColor_);
    selectionView_->setHidden(true);
    insertPart(selectionView_);
    // Re-enters selectionView() just as overlayView() re-enters itself, and relies likewise on the
    // member being set already.
    updateSelectionMarkerStyle();
    return selectionView_;
}

const std::shared_ptr<MVCircularProgressView>& MVImagePickerAssetCell::progressView() {
    if (progressView_) {
        return progressView_;
    }
    // Pinned to the bottom left corner.
    const auto b = contentView()->bounds();
    progressView_ = ui::View::make<MVCircularProgressView>(ui::Rect(8, b.height() - 28, 20, 20));
    progressView_->setAutoresizingMask(ui::kAutoresizingFlexibleRightMargin | ui::kAutoresizingFlexibleTopMargin);
    progressView_->setTintColor(gfx::Color::colorWithWhite(1, 1));
    // Takes over the progress and visibility stored while there was no ring.
    progressView_->setProgress(progress_);
    progressView_->setHidden(!progressVisible_);
    insertPart(progressView_);
    return progressView_;
}

void MVImagePickerAssetCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    // The strip and its contents follow the cell's width and stay at its bottom when the cell is resized.
    const auto b = contentView()->bounds();
    if (detailOverlay_) {
        detailOverlay_->setFrame(ui::Rect(0, b.height() - 20, b.width(), 20));
    }
    if (selectionView_) {
        selectionView_->layer()->setShadowPath(gfx::Path::ovalInRect(selectionView_->bounds()));
    }
}

void MVImagePickerAssetCell::setShowsDetailOverlay(bool shows) {
    if (shows == showsDetailOverlay_) {
        return;
    }
    // Stored before the accessor runs, since a strip made by that call reads the flag. A cell that
    // never changes it never builds the strip.
    showsDetailOverlay_ = shows;
    detailOverlay()->setHidden(!shows);
}

void MVImagePickerAssetCell::setShowsSelectionOverlay(bool shows) {
    if (shows == showsSelectionOverlay_) {
        return;
    }
    showsSelectionOverlay_ = shows;
    // The flag chooses which of the two marks stands for a checked item, so both are updated: one
    // may have to go as the other comes.
    updateSelectionOverlayStyle();
    updateSelectionMarkerStyle();
}

void MVImagePickerAssetCell::setChecked(bool checked) {
    if (checked == checked_) {
        return;
    }
    checked_ = checked;
    setAccessibilityTraits(checked ? kMVAccessibilityTraitSelected : kMVAccessibilityTraitButton);
    updateSelectionOverlayStyle();
    updateSelectionMarkerStyle();
}

void MVImagePickerAssetCell::setSelectionTintColor(std::optional<gfx::Color> color) {
    // Stored even without a marker, which picks the colour up when it is made.
    selectionTintColor_ = color;
    if (selectionView_) {
        selectionView_->setTintColor(std::move(color));
    }
}

void MVImagePickerAssetCell::setProgressVisible(bool visible) {
    if (visible == progressVisible_) {
        return;
    }
    progressVisible_ = visible;
    progressView()->setHidden(!visible);
}

void MVImagePickerAssetCell::setProgress(double progress) {
    progress_ = progress;
    // Does not create the ring: progress may be reported while it is hidden, and the stored value
    // is applied once the ring is built.
    if (progressView_) {
        progressView_->setProgress(progress);
    }
}

void MVImagePickerAssetCell::setHighlighted(bool highlighted) {
    ui::CollectionViewCell::setHighlighted(highlighted);
    // Only the overlay reacts to highlighting; the check marker depends on `checked_` alone.
    updateSelectionOverlayStyle();
}

// The cell's own flags are kept, so a reused cell shows its previous state until its owner sets
// the new one; here the marks are only matched to the state again.
void MVImagePickerAssetCell::prepareForReuse() {
    ui::CollectionViewCell::prepareForReuse();
    updateSelectionOverlayStyle();
    updateSelectionMarkerStyle();
}

void MVImagePickerAssetCell::updateSelectionOverlayStyle() {
    const bool shown = showsSelectionOverlay_ && (isHighlighted() || checked_);
    // Builds the overlay only when it has to show, but still hides one that exists. In single
    // selection either a touch or a check dims the cell; in multiple selection neither does.
    if (shown || overlayView_) {
        overlayView()->setHidden(!shown);
    }
}

void MVImagePickerAssetCell::updateSelectionMarkerStyle() {
    // The opposite condition on `showsSelectionOverlay_` keeps the marker and the overlay from
    // showing together.
    const bool shown = !showsSelectionOverlay_ && checked_;
    if (shown || selectionView_) {
        selectionView()->setHidden(!shown);
    }
}
