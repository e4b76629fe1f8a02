// VDSelectionOverlayView: the grab frame around lifted ink, a rounded blue border that marks where a finger can
// move, turn and scale the selection. Its frame is the grab rectangle (at least 100 points a side); the exact
// selection rectangle inside it is kept as highlightedRect. Takes no touches. Owned by the canvas view. Main queue
// only.
#pragma once

#include "UI/View.h"

class VDSelectionOverlayView : public ui::View {
public:
    explicit VDSelectionOverlayView(const ui::Rect& frame = ui::Rect());

    // The selection rectangle in this view's coordinates.
    const ui::Rect& highlightedRect() const { return highlightedRect_; }
    void setHighlightedRect(const ui::Rect& rect);

private:
    ui::Rect highlightedRect_;
};
