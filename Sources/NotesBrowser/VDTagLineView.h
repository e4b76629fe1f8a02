// VDTagLineView: a thin strip of equal colour segments, one per colour, left to right, optionally clipped to a
// rectangle with rounded corners. The note cell lays one along the bottom of each card with the colours of the
// note's tags. Redraws only when one of its three properties really changes. Main queue only.
#pragma once

#include <vector>

#include "Graphics/Color.h"
#include "UI/View.h"

class VDTagLineView : public ui::View {
public:
    explicit VDTagLineView(const ui::Rect& frame = ui::Rect());

    const std::vector<gfx::Color>& colors() const { return colors_; }
    void setColors(std::vector<gfx::Color> colors);
    // Corner mask: 1 top left, 2 top right, 4 bottom left, 8 bottom right; 0 for none.
    unsigned roundingCorners() const { return roundingCorners_; }
    void setRoundingCorners(unsigned corners);
    ui::Size cornerRadii() const { return cornerRadii_; }
    void setCornerRadii(ui::Size radii);

    void drawRect(const ui::Rect& rect) override;

private:
    std::vector<gfx::Color> colors_;
    unsigned roundingCorners_ = 0;
    ui::Size cornerRadii_;
};
