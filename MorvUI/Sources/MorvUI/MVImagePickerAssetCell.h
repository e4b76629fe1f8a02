// MVImagePickerAssetCell: the cell of the photo-library picker's asset grid: a square thumbnail, a dark strip at
// the bottom with a video symbol and the duration, a dimming overlay marking the picked item in single selection,
// a round check marker marking checked items in multiple selection, and a small download ring
// (MVCircularProgressView) while the item comes from the cloud. The grid sets the state; the cell turns it into
// the visibility of its parts.
//
// MVCircularProgressView: a thin ring in the tint colour with a pie slice that grows clockwise from the top as the
// progress goes from 0 to 1.
//
// Views are shared objects; main queue only.
#pragma once

#include <memory>
#include <optional>

#include "MorvUI/MVBackdropView.h"
#include "UI/CollectionView.h"
#include "UI/Image.h"
#include "UI/Label.h"

// Accessibility traits the pickers' cells use.
inline constexpr std::uint64_t kMVAccessibilityTraitButton = 1u << 0;
inline constexpr std::uint64_t kMVAccessibilityTraitSelected = 1u << 3;

class MVCircularProgressView : public ui::View {
public:
    explicit MVCircularProgressView(const ui::Rect& frame = ui::Rect());

    double progress() const { return progress_; }
    // On a change, stores the value and asks for layout (which makes the paths again).
    void setProgress(double progress);
    const std::shared_ptr<ui::ShapeLayer>& ringLayer() const { return ringLayer_; }
    const std::shared_ptr<ui::ShapeLayer>& progressLayer() const { return progressLayer_; }

    void layoutSubviews() override;
    void tintColorDidChange() override;

private:
    void updateBackgroundLayer();
    void updateProgressLayer();
    double progress_ = 0;
    std::shared_ptr<ui::ShapeLayer> ringLayer_, progressLayer_;
};

class MVImagePickerAssetCell : public ui::CollectionViewCell {
public:
    explicit MVImagePickerAssetCell(const ui::Rect& frame = ui::Rect());

    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    // The parts over the thumbnail are made when first shown or asked for: most cells show none of them, and a
    // grid lays out and walks every view of every cell on the screen each frame it scrolls.
    const std::shared_ptr<MVGradientBackedView>& detailOverlay();
    const std::shared_ptr<ui::ImageView>& detailImageView();
    const std::shared_ptr<ui::Label>& detailTextLabel();
    const std::shared_ptr<ui::View>& overlayView();
    const std::shared_ptr<ui::ImageView>& selectionView();
    const std::shared_ptr<MVCircularProgressView>& progressView();

    bool showsDetailOverlay() const { return showsDetailOverlay_; }
    void setShowsDetailOverlay(bool shows);
    // YES: single selection, shown by the dimming overlay; NO: multiple selection, shown by the check marker.
    bool showsSelectionOverlay() const { return showsSelectionOverlay_; }
    void setShowsSelectionOverlay(bool shows);
    bool checked() const { return checked_; }
    // Also sets the accessibility traits: selected alone when checked, button otherwise.
    void setChecked(bool checked);
    const std::optional<gfx::Color>& selectionTintColor() const { return selectionTintColor_; }
    void setSelectionTintColor(std::optional<gfx::Color> color);
    bool progressVisible() const { return progressVisible_; }
    void setProgressVisible(bool visible);
    double progress() const { return progress_; }
    void setProgress(double progress);

    void setHighlighted(bool highlighted) override;
    void prepareForReuse() override;
    void layoutSubviews() override;
    // The cell draws nothing of its own (its thumbnail and parts are views in its content view), so the renderer need
    // not draw it to find that out for each cell a scroll brings in.
    bool drawsContent() const override { return false; }

private:
    void updateSelectionOverlayStyle();
    void updateSelectionMarkerStyle();
    // Adds a part made late to the content view at its place among the parts made so far.
    void insertPart(const ui::ViewRef& part);

    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<MVGradientBackedView> detailOverlay_;
    std::shared_ptr<ui::ImageView> detailImageView_;
    std::shared_ptr<ui::Label> detailTextLabel_;
    std::shared_ptr<ui::View> overlayView_;
    std::shared_ptr<ui::ImageView> selectionView_;
    std::shared_ptr<MVCircularProgressView> progressView_;
    bool showsDetailOverlay_ = false, showsSelectionOverlay_ = false, checked_ = false, progressVisible_ = false;
    double progress_ = 0;
    // The content view's size when the cell was made: parts made later are laid out for it first, then follow
    // the content view as if they had been there since.
    ui::Size builtSize_;
    std::optional<gfx::Color> selectionTintColor_;
};
