// VDActivityCollectionCell: one source of the create-note sheet: a template icon centred in a rounded, bordered
// square, above a label of up to two lines. The square's top lies one line height plus 2 points below the cell's
// top and its bottom two line heights plus 6 above the cell's bottom (line heights of the label's font, rounded up
// to whole points), so icons line up across cells whatever their labels; the label starts 4 points below the
// square. While selected or highlighted icon and label show at 40 % opacity. Main queue only.
#pragma once

#include <memory>

#include "UI/CollectionView.h"
#include "UI/Image.h"
#include "UI/Label.h"

class VDActivityCollectionCell : public ui::CollectionViewCell {
public:
    explicit VDActivityCollectionCell(const ui::Rect& frame = ui::Rect());

    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<ui::Label>& textLabel() const { return textLabel_; }
    // The colour of the icon square's one-point border.
    void setIconBorderColor(const gfx::Color& color);

    // The icon square's distances from the cell's top and bottom for the label font's line height.
    struct IconMargins {
        double top = 0, bottom = 0;
    };
    static IconMargins iconMargins(double lineHeight);

    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;
    void prepareForReuse() override;
    void tintColorDidChange() override;
    void layoutSubviews() override;

private:
    void updateDimming();

    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::Label> textLabel_;
    bool dimmed_ = false;
};
