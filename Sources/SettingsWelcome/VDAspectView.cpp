/*
 * Keeps the height the view asks of the layout in step with its width: a new ratio, frame or
 * bounds marks the intrinsic size as outdated, and the next query works it out from the current
 * bounds.
 */
#include "VDAspectView.h"

#include <cmath>

VDAspectView::VDAspectView(const ui::Rect& frame) : ui::View(frame) {}

void VDAspectView::setRatio(double ratio) {
    if (ratio == ratio_)
        return;
    ratio_ = ratio;
    invalidateIntrinsicContentSize();
}

ui::Size VDAspectView::intrinsicContentSize() const {
    // A width of 320.4 at 16:9 is rounded to 320 and gives a height of 180. The ratio must not be
    // zero.
    return {kNoIntrinsicMetric, std::round(bounds().width()) / ratio_};
}

void VDAspectView::setFrame(const ui::Rect& frame) {
    if (frame == this->frame())
        return;
    ui::View::setFrame(frame);
    invalidateIntrinsicContentSize();
}

void VDAspectView::setBounds(const ui::Rect& bounds) {
    if (bounds == this->bounds())
        return;
    ui::View::setBounds(bounds);
    invalidateIntrinsicContentSize();
}
