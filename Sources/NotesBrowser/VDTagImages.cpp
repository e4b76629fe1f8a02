/*
 * Both images share one size, so one can take the other's place without shifting its surroundings.
 * Function-local statics build them on first use.
 */
#include "VDTagImages.h"

#include <numbers>

#include "Graphics/Context.h"
#include "Graphics/Path.h"

namespace {

constexpr ui::Size kTagImageSize{18, 10};

} // namespace

ui::ImagePtr vd_emptyTagImage() {
    static const ui::ImagePtr image = ui::Image::imageWithSize(kTagImageSize, false, 0, [](gfx::Context&) {});
    return image;
}

ui::ImagePtr vd_tagTemplateImage() {
    static const ui::ImagePtr image = [] {
        auto drawn = ui::Image::imageWithSize(kTagImageSize, false, 0, [](gfx::Context& context) {
            // A capsule: the image's rectangle inset by half the line, its ends half circles.
            const double inset = 0.5, radius = kTagImageSize.height / 2 - inset;
            // For 18 by 10 the radius is 4.5 and the centres lie at x 5 and 13, so the line's
            // outer edge just meets the image's edge.
            const double left = inset + radius, right = kTagImageSize.width - inset - radius;
            const double middle = kTagImageSize.height / 2;
            gfx::Path path;
            path.addArc({right, middle}, radius, -std::numbers::pi / 2, std::numbers::pi / 2, true);
            // Starting at the bottom left, this arc is joined to the first by the lower edge;
            // closing adds the upper one.
            path.addArc({left, middle}, radius, std::numbers::pi / 2, 3 * std::numbers::pi / 2, true);
            path.close();
            context.setStrokeColor(gfx::Color::colorWithWhite(0, 1));
            context.setLineWidth(1);
            context.addPath(path);
            context.strokePath();
        });
        return drawn ? drawn->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr;
    }();
    return image;
}
