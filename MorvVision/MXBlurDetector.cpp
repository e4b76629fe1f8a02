#include "MXBlurDetector.h"

#include <cstdint>

#include "EXDebug.h"
#include "Graphics/ColorSpace.h"
#include "ImageFilters/Context.h"
#include "ImageOperations.h"
#include "MXColorKernelFilters.h"

namespace {

// Linear-light sRGB: reading the average through it keeps the share of edge pixels as it is, where an sRGB
// encoding would lift it.
const gfx::ColorSpaceRef& linearRGB() {
    // Never destroyed: a detection on another thread may still read it while the process exits.
    static const gfx::ColorSpaceRef& space = *new gfx::ColorSpaceRef(
        gfx::ColorSpace::createCalibratedRGB({0.9505, 1.0, 1.089}, {0, 0, 0}, {1, 1, 1},
                                             {0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505}));
    return space;
}

} // namespace

double MXBlurDetector::sharpnessLevelOfImage(const cif::Image& image) const {
    const cif::Image grey = ex_imageWithSaturation(image, 0.0f);
    const cif::Image light = ex_blurredImageWithRadius(grey, 0.1f);
    const cif::Image strong = ex_blurredImageWithRadius(light, 3.0f);
    const cif::Image difference = strong.differenceBlended(light);

    EXBinarizeFilter binarize;
    binarize.setInputThreshold(0.1);
    binarize.setInputImage(difference);
    const cif::Image edges = binarize.outputImage();
    const gfx::Rect extent = edges.extent();
    const cif::Image average = edges.areaAverage(extent);
    const gfx::Rect pixel = average.extent();
    if (extent.isNull() || extent.isInfinite() || pixel.isNull() || pixel.isEmpty()) {
        EXLogWarning("Could not determine blurriness of image (color evaluation failed)");
        return 0.0;
    }
    std::uint8_t bgra[4] = {0, 0, 0, 0};
    cif::Context().render(average, bgra, sizeof bgra, gfx::Rect(pixel.minX(), pixel.minY(), 1, 1), cif::kFormatBGRA8,
                          linearRGB());
    return bgra[2] / 255.0;
}

bool MXBlurDetector::isImageBlurry(const cif::Image& image) const {
    return sharpnessLevelOfImage(image) < 0.01;
}
