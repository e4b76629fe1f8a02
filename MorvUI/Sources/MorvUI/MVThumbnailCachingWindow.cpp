/*
 * Keeps a window twice the visible height around the scroll position and reports its moves as
 * strips. moveForBounds compares the new window with previous_, lets the free function split the
 * difference and then stores the new one, so small scrolls add up until they pass the threshold.
 */
#include "MorvUI/MVThumbnailCachingWindow.h"

#include <cmath>

void mv_computeDifferenceBetweenRect(const ui::Rect& oldRect, const ui::Rect& newRect,
                                     const std::function<void(const ui::Rect&)>& removed,
                                     const std::function<void(const ui::Rect&)>& added) {
    // Rectangles that touch (or an empty one inside the other) count as overlapping, as an intersection that
    // is not null.
    if (newRect.intersection(oldRect).isNull()) {
        added(newRect);
        removed(oldRect);
        return;
    }
    const double oldMinY = oldRect.minY(), oldMaxY = oldRect.maxY();
    const double newMinY = newRect.minY(), newMaxY = newRect.maxY();
    const double x = newRect.x(), width = newRect.width();
    if (newMaxY > oldMaxY) {
        // Old 0 to 1200 and new 300 to 1500: 1200 to 1500 is added here, and 0 to 300 is removed
        // below.
        added(ui::Rect(x, oldMaxY, width, newMaxY - oldMaxY));
    }
    if (oldMinY > newMinY) {
        added(ui::Rect(x, newMinY, width, oldMinY - newMinY));
    }
    if (newMaxY < oldMaxY) {
        removed(ui::Rect(x, newMaxY, width, oldMaxY - newMaxY));
    }
    if (oldMinY < newMinY) {
        removed(ui::Rect(x, oldMinY, width, newMinY - oldMinY));
    }
}

bool MVThumbnailCachingWindow::moveForBounds(const ui::Rect& bounds, Move* move) {
    const double height = bounds.height();
    const ui::Rect window(bounds.x(), bounds.y() - height / 2, bounds.width(), height * 2);
    // At a visible height of 600 the centre must move by more than 200. An unmoved centre at
    // height zero counts as no move.
    if (!(std::fabs(window.midY() - previous_.midY()) > height / 3)) {
        return false;
    }
    move->removed.clear();
    move->added.clear();
    mv_computeDifferenceBetweenRect(
        previous_, window, [&](const ui::Rect& r) { move->removed.push_back(r); },
        [&](const ui::Rect& r) { move->added.push_back(r); });
    previous_ = window;
    return true;
}
