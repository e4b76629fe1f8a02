// VDSwatchControl: a round button of a settings panel that shows a colour, a texture image or a glyph, and a
// selection ring just outside its edge. Its selected state is set only by the VDSwatchMatrix it belongs to; a tap
// changes nothing by itself. It takes touches in at least 44 x 44 points around its centre. Main queue only.
#pragma once

#include <memory>
#include <optional>

#include "UI/Control.h"
#include "UI/Image.h"

class VDSwatchControl : public ui::Control {
public:
    explicit VDSwatchControl(const ui::Rect& frame = ui::Rect());

    // Fills the control, below the other two; shows the swatch colour as its background and an image or the
    // recoloured overlay glyph.
    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    const ui::ViewRef& highlightedView() const { return highlightedView_; }
    const ui::ViewRef& selectionView() const { return selectionView_; }

    const std::optional<gfx::Color>& swatchColor() const { return swatchColor_; }
    void setSwatchColor(std::optional<gfx::Color> color);
    const ui::ImagePtr& overlayImage() const { return overlayImage_; }
    // Shows the glyph centred without scaling, recoloured to stand out from the swatch colour.
    void setOverlayImage(ui::ImagePtr image);
    // The glyph's colour follows the swatch colour (or, without one, the control's background): lighter on very
    // dark colours, darker on the others.
    void adjustOverlayImage();
    // The colour the glyph is drawn in now; nothing while the glyph is shown as it is.
    const std::optional<gfx::Color>& overlayColor() const { return overlayColor_; }

    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;
    void tintColorDidChange() override;
    void layoutSubviews() override;
    bool pointInside(ui::Point point, ui::Event* event) const override;

private:
    std::shared_ptr<ui::ImageView> imageView_;
    ui::ViewRef highlightedView_, selectionView_;
    std::optional<gfx::Color> swatchColor_, overlayColor_;
    ui::ImagePtr overlayImage_;
};
