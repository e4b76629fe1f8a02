/*
 * Turns page, view and inset sizes into zoom limits, insets, target rectangles and offsets,
 * keeping no state between calls. Functions that divide by a size first check it with hasRoom and
 * return nothing if it fails, so callers must handle an absent result. The centring function does
 * not check, so a negative free area simply adds no centring.
 */
#include "VDCanvasViewGeometry.h"

#include <algorithm>
#include <cmath>

namespace vd::canvasview {

gfx::Size freeAreaSize(gfx::Size bounds, const ui::EdgeInsets& insets) {
    return {bounds.width - insets.left - insets.right, bounds.height - insets.top - insets.bottom};
}

bool hasRoom(gfx::Size size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0;
}

std::optional<ZoomLimits> zoomLimitsForPage(gfx::Size page, gfx::Size freeArea) {
    if (!hasRoom(page) || !hasRoom(freeArea)) {
        return std::nullopt;
    }
    // The ratios are compared in single precision, so that a page of exactly the free area's shape fits by height
    // whichever way the divisions round.
    const float pageRatio = float(page.width / page.height);
    const float areaRatio = float(freeArea.width / freeArea.height);
    // A 1000 x 2000 page in a 500 x 500 area has ratio 0.5 against 1, so height decides and the
    // minimum is 500 / 2000 = 0.25.
    const double fitting = pageRatio > areaRatio ? freeArea.width / page.width : freeArea.height / page.height;
    const float minimum = std::min(float(fitting), 1.0f);
    return ZoomLimits{double(minimum), std::max(double(minimum), 4.0)};
}

ui::EdgeInsets centeringContentInset(gfx::Size freeArea, gfx::Size contentSize, const ui::EdgeInsets& insets) {
    const double dx = contentSize.width < freeArea.width ? (freeArea.width - contentSize.width) / 2 : 0;
    const double dy = contentSize.height < freeArea.height ? (freeArea.height - contentSize.height) / 2 : 0;
    // Each edge is rounded separately, after the view's own inset is added.
    auto whole = [](double value) { return double(std::round(float(value))); };
    return {whole(insets.top + dy), whole(insets.left + dx), whole(insets.bottom + dy), whole(insets.right + dx)};
}

std::optional<gfx::Rect> zoomTargetRect(const gfx::Rect& rect, gfx::Size freeArea, const ui::EdgeInsets& insets) {
    const double w = rect.width(), h = rect.height();
    if (!hasRoom(freeArea) || !hasRoom({w, h}) || !std::isfinite(rect.x()) || !std::isfinite(rect.y())) {
        return std::nullopt;
    }
    const double scale = w / h > freeArea.width / freeArea.height ? freeArea.width / w : freeArea.height / h;
    // Insets are in view points, so dividing by the scale converts them to page units. With no
    // insets, a 100 x 50 rectangle in a 400 x 400 area grows to 120 x 60.
    const double left = 0.1 * w + insets.left / scale, right = 0.1 * w + insets.right / scale;
    const double top = 0.1 * h + insets.top / scale, bottom = 0.1 * h + insets.bottom / scale;
    return gfx::Rect(rect.x() - left, rect.y() - top, w + left + right, h + top + bottom);
}

gfx::Point bottomLeftRenderingOffset(gfx::Point contentOffset, double viewHeight, double pageHeight, double scale) {
    // With offset y -150, view height 800 and a 1000-high page at scale 0.5, the result is -150:
    // the view's bottom lies 150 points below the page's.
    return {contentOffset.x, -(contentOffset.y + (viewHeight - pageHeight * scale))};
}

gfx::Point viewerOffsetFromProbe(gfx::Point presentationPosition, gfx::Point modelPosition) {
    return {(presentationPosition.x - modelPosition.x) * 0.02, (presentationPosition.y - modelPosition.y) * 0.02};
}

bool isAtMinimumZoom(double zoomScale, double minimumZoomScale) {
    return std::fabs(zoomScale - minimumZoomScale) < 0.01;
}

} // namespace vd::canvasview
