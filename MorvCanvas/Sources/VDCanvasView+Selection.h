// Selection editing of the canvas view: the rules that need no view. Where the lifted ink lies on the page after
// its move, turn and scale; how rectangles are aligned to device pixels; the grab rectangle in which the selection
// gestures may begin; and how a drag on the page becomes the selection's translation. The canvas view's member
// functions for the grab frame and the gestures are in VDCanvasView+Selection.cpp. Plain functions; any thread.
#pragma once

#include "Graphics/Geometry.h"

namespace vindel::selection {

// The bounding rectangle, in page coordinates (origin top left, y down), of the extraction rectangle (bitmap
// coordinates, origin bottom left) moved by `translation`, turned by `rotation` (radians, counter-clockwise in
// bitmap coordinates) and scaled by `scale` about its centre, on a page `pageHeight` pixels high.
gfx::Rect pageRectOfSelection(const gfx::Rect& extractionRect, gfx::Point translation, double rotation, double scale,
                              double pageHeight);

// The rectangle grown to whole device pixels at the screen scale (the products rounded in single precision).
gfx::Rect rectAlignedToDevicePixels(const gfx::Rect& rect, double screenScale);

// The rectangle grown about its centre to at least 100 x 100 points, aligned to device pixels; the zero
// rectangle stays zero, so that no selection gives no grab area.
gfx::Rect grabRectForTargetRect(const gfx::Rect& rect, double screenScale);

// The selection's translation (bitmap pixels, y up) after a drag of `pageTranslation` (page pixels, y down) that
// began at `initialTranslation`: the drag is rounded to whole pixels, halves away from zero.
gfx::Point translationForDrag(gfx::Point initialTranslation, gfx::Point pageTranslation);

} // namespace vindel::selection
