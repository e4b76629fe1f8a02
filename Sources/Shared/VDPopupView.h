// VDPopupView: a filled bubble with rounded corners and a small triangular arrow on its top or bottom edge,
// drawn around a content view, so that a popup points at something above or below it. The popup does not place
// itself: its owner sets the frame, the side of the arrow and the arrow's position along that side. The arrow
// may reach past the popup's left or right edge; the bubble's layer does not clip it. Main queue only.
#pragma once

#include <cstdint>

#include "Graphics/Color.h"
#include "UI/Layer.h"
#include "UI/View.h"

class VDPopupView : public ui::View {
public:
    static constexpr double kArrowHeight = 8, kArrowBase = 16, kCornerRadius = 8;
    enum ArrowDirection : std::uint64_t { ArrowUp = 0, ArrowDown = 1 };

    // The only way to make a popup: sized to hold the content view's bounds plus the arrow, at the origin, with
    // the arrow on top and a black bubble. REQUIRES: a content view.
    explicit VDPopupView(ui::ViewRef contentView);
    // A popup always has its content: this raises an internal-inconsistency exception "Invalid initializer".
    explicit VDPopupView(const ui::Rect& frame);

    // Geometry, without a view: the popup size for a content size, and where the content sits in the bounds.
    static ui::Size popupSizeForContentSize(ui::Size contentSize) {
        return {contentSize.width, contentSize.height + kArrowHeight};
    }
    static ui::Rect contentFrameForBounds(const ui::Rect& bounds, std::uint64_t direction);

    const ui::ViewRef& contentView() const { return contentView_; }
    std::uint64_t arrowDirection() const { return arrowDirection_; }
    // A change asks for a layout; the same value again does nothing.
    void setArrowDirection(std::uint64_t direction);
    // The arrow tip's distance from the popup's left edge.
    double arrowAnchorOffset() const { return arrowAnchorOffset_; }
    void setArrowAnchorOffset(double offset);
    const gfx::Color& popupBackgroundColor() const { return popupBackgroundColor_; }
    void setPopupBackgroundColor(const gfx::Color& color);
    const std::shared_ptr<ui::ShapeLayer>& backgroundLayer() const { return backgroundLayer_; }

    ui::Rect getContentFrame() const { return contentFrameForBounds(bounds(), arrowDirection_); }
    // The arrow's tip in the popup's coordinates: on the top edge (arrow up) or the bottom edge (arrow down).
    ui::Point arrowAnchorPoint() const;

    ui::Size sizeThatFits(ui::Size size) const override { return popupSizeForContentSize(size); }
    void layoutSubviews() override;

private:
    ui::ViewRef contentView_;
    std::uint64_t arrowDirection_ = ArrowUp;
    double arrowAnchorOffset_ = 0;
    gfx::Color popupBackgroundColor_ = gfx::Color::colorWithWhite(0, 1);
    std::shared_ptr<ui::ShapeLayer> backgroundLayer_;
};
