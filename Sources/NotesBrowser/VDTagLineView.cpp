/*
 * Setters store a value and mark the view; drawRect later paints the whole strip from the stored
 * values, whatever rectangle it is given. Segment frames are computed from the current bounds at
 * each draw, so they are not cached.
 */
#include "VDTagLineView.h"

#include <cairo.h>

#include "Graphics/Context.h"
#include "ImageAdditions.h"
#include "VDNoteCellModel.h"

VDTagLineView::VDTagLineView(const ui::Rect& frame) : ui::View(frame) {
    setContentMode(ui::ContentMode::ScaleToFill);
    setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
}

void VDTagLineView::setColors(std::vector<gfx::Color> colors) {
    if (colors == colors_) {
        return;
    }
    colors_ = std::move(colors);
    setNeedsDisplay();
}

void VDTagLineView::setRoundingCorners(unsigned corners) {
    if (corners == roundingCorners_) {
        return;
    }
    roundingCorners_ = corners;
    setNeedsDisplay();
}

void VDTagLineView::setCornerRadii(ui::Size radii) {
    if (radii == cornerRadii_) {
        return;
    }
    cornerRadii_ = radii;
    setNeedsDisplay();
}

void VDTagLineView::drawRect(const ui::Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (colors_.empty() || !context) {
        return;
    }
    // The clip lasts until the state is restored, so saving must come first. cairo_clip also uses
    // up the current path, leaving none behind for the fills.
    context->saveGState();
    if (roundingCorners_ != 0 && (cornerRadii_.width > 0 || cornerRadii_.height > 0)) {
        context->addPath(ex_bezierPathWithRoundedRect(bounds(), roundingCorners_, cornerRadii_));
        cairo_clip(context->cairo()); // the path just added
    }
    for (const auto& segment : vd_tagLineSegments(bounds().size, colors_)) {
        context->setFillColor(segment.color);
        context->fillRect(segment.frame);
    }
    context->restoreGState();
}
