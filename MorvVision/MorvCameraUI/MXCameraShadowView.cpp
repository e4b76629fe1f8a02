/*
 * Paints an elliptical gradient through cairo for the shadow view, and builds the compass image
 * view from the resource bundle; the two share no state.
 */
#include "MXCameraShadowView.h"

#include <cairo.h>

#include <algorithm>

#include "BundleAdditions.h"
#include "Graphics/Context.h"

MXCameraShadowView::MXCameraShadowView(const ui::Rect& frame) : ui::View(frame) {
    // The gradient depends on the bounds, so a new size needs a new drawing, not a stretched old
    // one.
    setContentMode(ui::ContentMode::Redraw);
    setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
}

void MXCameraShadowView::drawRect(const ui::Rect& rect) {
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    const ui::Rect b = bounds();
    // A circle drawn in a space stretched twice as wide: an ellipse, clear in the middle and darkest (alpha 0.1)
    // beyond 0.7 of its radius, out to the edges.
    cairo_t* cr = context->cairo();
    cairo_save(cr);
    cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), rect.height());
    cairo_clip(cr);
    cairo_scale(cr, 2, 1);
    // The x axis is doubled, so the centre's x is halved to land in the middle. A 400 × 300 view
    // at the origin gets cx = 100 and radius 300; its corners lie at about 0.6 of the radius,
    // where alpha is about 0.05.
    const double cx = b.midX() / 2, cy = b.midY();
    cairo_pattern_t* gradient = cairo_pattern_create_radial(cx, cy, 0, cx, cy, std::min(b.width(), b.height()));
    cairo_pattern_add_color_stop_rgba(gradient, 0.5, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(gradient, 0.7, 0, 0, 0, 0.1);
    cairo_pattern_set_extend(gradient, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    cairo_restore(cr);
}

std::shared_ptr<ui::ImageView> mx_compassView() {
    auto bundle = ex_bundleNamed("MorvCameraResources.ios");
    ui::ImagePtr image = bundle ? ui::Image::imageNamed("cameraCompass", bundle) : nullptr;
    // A missing bundle or image gives an image view without a picture, not a null result.
    auto view = std::make_shared<ui::ImageView>(
        image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr);
    view->setTintColor(gfx::Color::colorWithWhite(1, 1));
    return view;
}
