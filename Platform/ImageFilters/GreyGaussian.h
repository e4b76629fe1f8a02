// cif Gaussian blur of an opaque 8-bit grey picture straight to 8-bit output, in linear light held in 16-bit
// fixed point. Plain functions; any thread. Private to ImageFilters: Context uses it for a recipe that is such a
// picture, clamped to its extent and blurred (and maybe cropped back), rendered to one byte a pixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

#include "Graphics/Bitmap.h"
#include "ImageFilters/Image.h"

namespace cif {

// Working values in fixed point: 1 is kFixedPointGreyOne, and each is stored less kFixedPointGreyBias, so that a
// stored value and the sum of two stored values less the bias once more both fit in a signed 16-bit lane.
inline constexpr int kFixedPointGreyOne = 32767;
inline constexpr int kFixedPointGreyBias = 16384;

// Whether gaussianBlurGreyToBytes can blur with this standard deviation here: the processor has the vector
// instructions and the kernel fits the fixed-point ranges (sigma from about 0.8).
bool fixedPointGaussianAvailable(double sigma);

// The levels of an opaque 8-bit grey bitmap as stored fixed-point values (CV_16SC1, rows as stored, top row
// first): `levels` (the working values of the 256 levels, 0 to 1) times kFixedPointGreyOne, rounded, less the bias.
cv::Mat fixedPointGrey(const gfx::Bitmap& bitmap, const std::array<float, 256>& levels);

// The parts of a recipe that the fixed-point blur renders: the picture's fixed-point values and the blur's
// standard deviation.
struct BlurredGreyBitmap {
    cv::Mat values;
    double sigma = 0;
};

// Whether `image` over `region` is an opaque 8-bit grey bitmap clamped to its extent and Gaussian blurred, cropped
// (if at all) to a rectangle that holds the region, with the region inside the bitmap, and the blur is available;
// fills `out` when it is (the bitmap's fixed-point values are made on first use and kept with its recipe source).
bool findBlurredGreyBitmap(const Image& image, const cv::Rect& region, const RenderInfo& info, BlurredGreyBitmap& out);

// Blurs the picture with its edge repeated outward and writes the recipe region `region` (y upwards, inside the
// picture) as one byte a pixel, top row first. Each output value v (linear, 0 to 1) becomes
// encodedBytes[int(v * 4096 + 0.5)] (4097 entries), the look-up the float path ends with. Rows are shared among
// OpenCV's threads. False, with nothing written, when fixedPointGaussianAvailable(sigma) is false.
//
// The kernel's weights are in 1/65536, rounded through their partial sums from the tail, and every sum of
// products is exact in 32 bits; the values between the two passes are rounded to the working scale. The result
// stays within about two 32767ths of the float blur's, which moves the table index by at most one.
bool gaussianBlurGreyToBytes(const BlurredGreyBitmap& source, const cv::Rect& region, const std::uint8_t* encodedBytes,
                             std::uint8_t* out, std::size_t rowBytes);

} // namespace cif
