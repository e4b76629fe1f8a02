/*
 * Draws the grab frame purely as the layer's rounded border; the highlighted rectangle is only
 * stored, and changing it neither moves nor redraws anything.
 */
#include "VDSelectionOverlayView.h"

#include "Graphics/Color.h"
#include "UI/Layer.h"

VDSelectionOverlayView::VDSelectionOverlayView(const ui::Rect& frame) : ui::View(frame) {
    setUserInteractionEnabled(false);
    layer()->setBorderWidth(1.5);
    layer()->setBorderColor(gfx::Color::colorWithRed(0.204, 0.667, 0.863, 1.0));
    layer()->setCornerRadius(16);
}

void VDSelectionOverlayView::setHighlightedRect(const ui::Rect& rect) {
    if (!(rect == highlightedRect_)) {
        highlightedRect_ = rect;
    }
}
