// VDCapsuleCollectionCell: a collection-view cell drawn as a capsule (a rectangle whose short ends are half circles)
// holding an optional small template image and one line of text. The create-note sheet shows its stores in these
// cells and the tag ribbon its tags. VDCapsuleCollectionCellLayout holds the metrics shared by every cell of one
// kind (the capsule's insets in the cell, the font, the gap between image and text); cellWidthToFitText gives the
// width a cell needs, so that an owner can size its items before any cell exists. The capsule is the cell's
// background view, and its selected background view has the same frame and shape; their colours are the owner's.
//
// Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "UI/CollectionView.h"
#include "UI/Font.h"
#include "UI/Image.h"
#include "UI/Label.h"

class VDCapsuleCollectionCellLayout {
public:
    const ui::EdgeInsets& capsuleInsets() const { return capsuleInsets_; }
    void setCapsuleInsets(const ui::EdgeInsets& insets) { capsuleInsets_ = insets; }
    const ui::FontRef& textFont() const { return textFont_; }
    void setTextFont(ui::FontRef font) { textFont_ = std::move(font); }
    double imageTitleOffset() const { return imageTitleOffset_; }
    void setImageTitleOffset(double offset) { imageTitleOffset_ = offset; }

private:
    ui::EdgeInsets capsuleInsets_;
    ui::FontRef textFont_ = ui::Font::systemFontOfSize(ui::Font::systemFontSize());
    double imageTitleOffset_ = 0;
};
using VDCapsuleCollectionCellLayoutRef = std::shared_ptr<VDCapsuleCollectionCellLayout>;

class VDCapsuleCollectionCell : public ui::CollectionViewCell {
public:
    explicit VDCapsuleCollectionCell(const ui::Rect& frame = ui::Rect());

    // The width a cell of `cellHeight` needs for the text (in the layout's font) and the image: the text, the
    // image and the gap after it, and a half circle at each end, rounded up to a whole point. The left and right
    // capsule insets are not counted (owners use 0 for both).
    static double cellWidthToFitText(const std::string& text, const ui::ImagePtr& image,
                                     const VDCapsuleCollectionCellLayout& layout, double cellHeight);

    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<ui::Label>& textLabel() const { return textLabel_; }
    const ui::ImagePtr& image() const { return image_; }
    void setImage(ui::ImagePtr image);
    const VDCapsuleCollectionCellLayoutRef& layout() const { return layout_; }
    void setLayout(VDCapsuleCollectionCellLayoutRef layout);
    // Whether highlighting and selection change the colours of text and image.
    bool highlightsWhenSelected() const { return highlightsWhenSelected_; }
    void setHighlightsWhenSelected(bool highlights);
    const gfx::Color& imageTintColor() const { return imageTintColor_; }
    void setImageTintColor(const gfx::Color& color);
    // These two show at the next change of state.
    const gfx::Color& textColor() const { return textColor_; }
    void setTextColor(const gfx::Color& color) { textColor_ = color; }
    const gfx::Color& highlightedTintColor() const { return highlightedTintColor_; }
    void setHighlightedTintColor(const gfx::Color& color) { highlightedTintColor_ = color; }

    void setHighlighted(bool highlighted) override;
    void setSelected(bool selected) override;
    void prepareForReuse() override;
    void tintColorDidChange() override;
    void layoutSubviews() override;

private:
    void updateHighlighting();

    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::Label> textLabel_;
    ui::ImagePtr image_;
    VDCapsuleCollectionCellLayoutRef layout_;
    bool highlightsWhenSelected_ = false;
    gfx::Color imageTintColor_ = gfx::Color::colorWithWhite(0, 1);
    gfx::Color textColor_ = gfx::Color::colorWithWhite(0, 1);
    gfx::Color highlightedTintColor_ = gfx::Color::colorWithWhite(0, 1);
};
