/*
 * Chains blur, saturation and tint into one lazy recipe, each step optional, whose pixels are
 * computed only by the final createCGImage call.
 */
#include "ImageFilters/ImageEffects.h"

#include <cmath>

#include "ImageFilters/Context.h"
#include "ImageFilters/Image.h"

namespace cif {

gfx::ImageRef imageByApplyingBlurEffect(const gfx::ImageRef& image, const BlurEffect& effect) {
    if (!image || image->width() == 0 || image->height() == 0) {
        return nullptr;
    }
    const Image source = Image::withBitmap(image);
    const gfx::Rect extent = source.extent();
    Image result = source;
    if (effect.radius > 0) {
        // Clamping makes the extent infinite, so the crop comes last to restore the picture's
        // bounds.
        result = source.clampedToExtent().gaussianBlurred(effect.radius).cropped(extent);
    }
    if (std::abs(effect.saturationDeltaFactor - 1) > 1e-3) {
        result = result.colorControls(effect.saturationDeltaFactor, 0, 1);
    }
    if (effect.tintColor) {
        // Laid on after the saturation step, the tint keeps its own colour; the crop removes
        // withColor's infinite extent.
        result = Image::withColor(*effect.tintColor).compositedOver(result).cropped(extent);
    }
    const Context context(Context::Options{.colourManaged = false});
    return context.createCGImage(result, extent, kFormatRGBA8, nullptr);
}

} // namespace cif
