// MXBlurDetector: scores how sharp an image is, from 0 to 1: the share of the image where a very light blur and
// a stronger blur of it differ clearly. Crisp detail survives the light blur but not the strong one, so a sharp
// photograph of writing scores higher than a shaken one. Colour plays no part (saturation is removed first).
//
// The detector holds no state; any thread may use one instance for any number of images.
#pragma once

#include "ImageFilters/Image.h"

class MXBlurDetector {
public:
    // The share of pixels where the blurs of radius 0.1 and 3 differ by more than 0.1 in luma, read back in
    // steps of 1/255. 0 when nothing can be read (an empty or infinite image).
    double sharpnessLevelOfImage(const cif::Image& image) const;
    // Whether the sharpness is below 0.01.
    bool isImageBlurry(const cif::Image& image) const;
};
