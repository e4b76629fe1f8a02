// Thumbnail caching window: the part of a scrolling list of thumbnails whose images a caching image manager keeps
// ready, twice as tall as the visible area (half a height above and below it). Both screens of the photo-library
// picker keep one; as the user scrolls, only the strips that enter or leave the window are handed on, and only
// once the window's centre has moved by more than a third of the visible height, so caching does not run on every
// scroll event. The rectangle difference that yields those strips is a free function beside it.
//
// Value type owned by its screen; main queue only (the handlers run synchronously).
#pragma once

#include <functional>
#include <vector>

#include "UI/Geometry.h"

// Calls `removed` with the parts of `oldRect` outside `newRect` and `added` with the parts of `newRect` outside
// `oldRect`, before returning. Without overlap: added(new), then removed(old). With overlap every strip has the
// new rectangle's x and width, tested in the order: added below, added above, removed below, removed above.
void mv_computeDifferenceBetweenRect(const ui::Rect& oldRect, const ui::Rect& newRect,
                                     const std::function<void(const ui::Rect&)>& removed,
                                     const std::function<void(const ui::Rect&)>& added);

class MVThumbnailCachingWindow {
public:
    struct Move {
        std::vector<ui::Rect> removed;
        std::vector<ui::Rect> added;
    };

    const ui::Rect& previousPreheatRect() const { return previous_; }
    // Back to the zero rectangle, so the next move hands on the whole window.
    void reset() { previous_ = ui::Rect(); }
    // Moves the window for the scroll view's bounds: false (nothing to do) while its centre is within a third of
    // the bounds' height of the last one; otherwise fills `move` with the strips that left and entered, in order,
    // and keeps the new window.
    bool moveForBounds(const ui::Rect& bounds, Move* move);

private:
    ui::Rect previous_;
};
