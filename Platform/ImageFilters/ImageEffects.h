// The frosted-glass look of backgrounds: a picture blurred, its saturation changed and a tint laid over it, as one
// new bitmap of the picture's size. The blur reads the picture's edge pixels beyond its border, so the edges do not
// darken. Values are blurred as stored (no linearisation), which is how such backgrounds are usually made. Any
// thread.
#pragma once

#include <optional>

#include "Graphics/Bitmap.h"
#include "Graphics/Color.h"

namespace cif {

struct BlurEffect {
    // The Gaussian's standard deviation in pixels; 0 leaves the picture sharp.
    double radius = 0;
    // Laid over the blurred picture with its own alpha; none for no tint.
    std::optional<gfx::Color> tintColor{};
    // 1 keeps the colours, 0 makes them grey, above 1 strengthens them.
    double saturationDeltaFactor = 1;
};

// The picture with the effect, an RGBA bitmap of the same pixel size; null for a null or empty picture.
gfx::ImageRef imageByApplyingBlurEffect(const gfx::ImageRef& image, const BlurEffect& effect);

} // namespace cif
