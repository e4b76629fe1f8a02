/*
 * Switches a view between two looks, a live toolbar blur and a flat colour. The constructor sets
 * up the blurred look; later switches only hide or show the same toolbar and swap the background.
 * The stored tint serves both looks, as bar tint in one and as background in the other.
 */
#include "MorvUI/MVBackdropView.h"

using namespace ui;

MVBackdropView::MVBackdropView(const Rect& frame) : View(frame) {
    backgroundBlurringEnabled_ = true;
    setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    setClipsToBounds(true);
    const Rect b = bounds();
    // Grown by 30 points on each side: bounds of 100 x 50 give a bar at (-30, -30) of 160 x 110.
    // The flexible mask keeps that margin on resizing.
    toolbar_ = View::make<Toolbar>(Rect(b.x() - 30, b.y() - 30, b.width() + 60, b.height() + 60));
    toolbar_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    insertSubviewAtIndex(toolbar_, 0);
}

void MVBackdropView::setBackgroundBlurringEnabled(bool enabled) {
    if (enabled == backgroundBlurringEnabled_) {
        return;
    }
    backgroundBlurringEnabled_ = enabled;
    if (enabled) {
        toolbar_->setHidden(false);
        setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    } else {
        toolbar_->setHidden(true);
        std::optional<gfx::Color> background;
        if (dropTintColor_) {
            double r = 0, g = 0, b = 0, a = 0, w = 0;
            // The tint's own alpha is read but dropped for 0.9. A colour that converts to neither
            // form, or no tint, leaves the background unset.
            if (dropTintColor_->getRed(&r, &g, &b, &a)) {
                background = gfx::Color::colorWithRed(r, g, b, 0.9);
            } else if (dropTintColor_->getWhite(&w, &a)) {
                background = gfx::Color::colorWithWhite(w, 0.9);
            }
        }
        setBackgroundColor(background);
    }
}

void MVBackdropView::setDropTintColor(std::optional<gfx::Color> color) {
    dropTintColor_ = color;
    toolbar_->setBarTintColor(std::move(color));
}

MVGradientBackedView::MVGradientBackedView(const Rect& frame) : View(frame, std::make_shared<GradientLayer>()) {}

MVShapeBackedView::MVShapeBackedView(const Rect& frame) : View(frame, std::make_shared<ShapeLayer>()) {}
