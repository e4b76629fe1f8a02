// The arithmetic of the canvas view and its retina view, apart from any view: the zoom limits of a page in a free
// area, the content inset that centres a zoomed page, the rectangle zoomed to for a rectangle of the page, the
// renderer's bottom-left offset and the viewer offset read from the tilt probe. Pure; any thread.
#pragma once

#include <optional>

#include "Graphics/Geometry.h"
#include "UI/Geometry.h"

namespace vd::canvasview {

struct ZoomLimits {
    double minimum = 1;
    double maximum = 4;
    bool operator==(const ZoomLimits&) const = default;
};

// The view's bounds less the content inset: the area the page is fitted into (may be empty or negative).
gfx::Size freeAreaSize(gfx::Size bounds, const ui::EdgeInsets& insets);

// True when both sides are positive and finite: there is room to fit and draw a page.
bool hasRoom(gfx::Size size);

// The page (one point per pixel at zoom 1) fitted into the free area: the minimum zoom is the fitting scale but
// never above 1, the maximum at least 4. Nothing while the page or the free area has no room (the caller keeps its
// previous limits), so a limit is never zero, negative or NaN.
std::optional<ZoomLimits> zoomLimitsForPage(gfx::Size page, gfx::Size freeArea);

// The scroll view's content inset that centres content of `contentSize` (the zoomed page) in the free area,
// added to the view's own insets and rounded to whole points. A side at least as large as the free area is not
// moved.
ui::EdgeInsets centeringContentInset(gfx::Size freeArea, gfx::Size contentSize, const ui::EdgeInsets& insets);

// The rectangle of the page (zooming-view coordinates) to zoom to so that `rect` fills the free area with a
// margin of 10 % of its size on every side and the view's insets stay free. Nothing for an empty rectangle or
// without room.
std::optional<gfx::Rect> zoomTargetRect(const gfx::Rect& rect, gfx::Size freeArea, const ui::EdgeInsets& insets);

// The view's bottom-left corner measured in the zoomed page from the page's bottom-left corner, y upwards, in
// points: (ox, -(oy + (viewHeight - pageHeight * scale))) for the content offset (ox, oy) (origin top left).
gfx::Point bottomLeftRenderingOffset(gfx::Point contentOffset, double viewHeight, double pageHeight, double scale);

// The viewer offset for a probe that a motion effect moves up to 50 points each way: the presentation position
// less the model position, scaled so that 50 points become 1.
gfx::Point viewerOffsetFromProbe(gfx::Point presentationPosition, gfx::Point modelPosition);

// |zoom - minimum| < 0.01.
bool isAtMinimumZoom(double zoomScale, double minimumZoomScale);

} // namespace vd::canvasview
