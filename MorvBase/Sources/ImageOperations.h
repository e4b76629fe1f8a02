// Image recipe operations of the base library: geometry and EXIF orientations, scaling and downscaling on
// whole-pixel extents (optionally with Lanczos resampling), cropping, squaring, stretching and clamping,
// colour adjustments, blurs, sharpening, vignetting, white point and colour temperature, compositing, and a
// few diagnostics. Every operation returns a new cif::Image recipe and renders nothing.
//
// The functions keep no state; any thread may call them on recipes it holds.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "Graphics/Color.h"
#include "Graphics/Geometry.h"
#include "Graphics/Image.h"
#include "ImageFilters/Image.h"

// Vector and filter-value helpers.
// The vector x, y, width, height of the rectangle.
cif::Vec4 ex_vectorWithRect(const gfx::Rect& rect);
// An affine transform as a filter input: the six doubles a, b, c, d, tx, ty and their type encoding.
struct EXTransformValue {
    std::string objCType;
    std::array<double, 6> values;
};
EXTransformValue ex_inputValueFromTransform(const gfx::AffineTransform& transform);

// Geometry.
cif::Image ex_imageByRotatingLeft(const cif::Image& image);  // a quarter turn counter-clockwise about the origin
cif::Image ex_imageByRotatingRight(const cif::Image& image); // a quarter turn clockwise about the origin
cif::Image ex_imageByFlippingVertically(const cif::Image& image);
cif::Image ex_imageByFlippingHorizontally(const cif::Image& image);
// Rotated by quarterTurns x pi / 2 about the origin.
cif::Image ex_imageByRotating(const cif::Image& image, long quarterTurns);
// The image as shown upright for the EXIF orientation 1 to 8; the result's extent starts at the origin
// when the receiver's does. Throws fnd::Exception named "Invalid orientation" for any other value.
cif::Image ex_imageByApplyingOrientation(const cif::Image& image, unsigned long orientation);
// The same for an interface orientation; values outside the enumeration act as Up.
cif::Image ex_imageByApplyingImageOrientation(const cif::Image& image, gfx::ImageOrientation orientation);
// Moved so that the extent starts at 0, 0 (the receiver itself when it already does, or when infinite).
cif::Image ex_imageWithStandardExtent(const cif::Image& image);
// Cropped to the largest whole-pixel rectangle inside the extent.
cif::Image ex_imageByCroppingToIntegralInnerRect(const cif::Image& image);
// Stretched (edges clamped) so that its extent becomes `rect`.
cif::Image ex_imageByStretchingToExtent(const cif::Image& image, const gfx::Rect& rect);
// Edge pixels repeated to an infinite extent.
cif::Image ex_imageWithInfiniteClamping(const cif::Image& image);
// The centred square of the shorter side, moved to the origin.
cif::Image ex_imageByCroppingToSquare(const cif::Image& image);
// Grown to a square along the shorter side with bands of the colour, moved to the origin.
cif::Image ex_imageByExtendingToSquareWithBackgroundColor(const cif::Image& image, const gfx::Color& color);

// Scaling. With a whole-pixel extent the result is cropped to the scaled extent rounded to whole numbers
// (halves away from zero), sampling the clamped receiver so that the edges stay opaque.
cif::Image ex_imageByScaling(const cif::Image& image, double scale, bool makeIntegralExtent, bool useLanczos);
cif::Image ex_imageByScaling(const cif::Image& image, double scale);
// Lanczos on a whole-pixel extent when `useLanczos`, the plain affine scale otherwise.
cif::Image ex_imageByScaling(const cif::Image& image, double scale, bool useLanczos);
// Scaled so that the longer side is `maxSize` (rounded as above); the receiver itself when it already fits.
cif::Image ex_imageByDownscalingToMaxSize(const cif::Image& image, double maxSize, bool useLanczos = false);

// Colour and filters.
cif::Image ex_imageByInverting(const cif::Image& image);
cif::Image ex_imageWithSaturation(const cif::Image& image, float saturation);
cif::Image ex_imageWithSaturation(const cif::Image& image, float saturation, float brightness, float contrast);
cif::Image ex_imageWithExposureDelta(const cif::Image& image, float ev);
cif::Image ex_imageWithGamma(const cif::Image& image, float power);
// Alpha times `fraction`; the colour is kept.
cif::Image ex_imageByDissolving(const cif::Image& image, float fraction);
cif::Image ex_imageWithBias(const cif::Image& image, const cif::Vec4& bias);
// Scaled so that `white` becomes white.
cif::Image ex_imageWithAdjustedWhite(const cif::Image& image, const gfx::Color& white);
// Corrects a picture taken in light of the colour temperature (kelvin): the white point of the temperature
// mirrored about 6500 K is made white.
cif::Image ex_imageWithColorTemperature(const cif::Image& image, float kelvin);
cif::Image ex_medianFilteredImage(const cif::Image& image);
// Blur types: 0 Gaussian, 1 box, 2 disc; any other throws NSInvalidArgumentException "1". The blur reads
// the clamped receiver and is cropped to its extent, so edges do not darken.
cif::Image ex_blurredImageWithRadius(const cif::Image& image, float radius, long type = 0);
cif::Image ex_sharpenedImage(const cif::Image& image, float sharpness);
cif::Image ex_unsharpMaskedImageWithRadius(const cif::Image& image, float radius, float intensity);
// Darkens towards the corners: a Gaussian fall-off from white at the centre to grey 1 - amount, multiplied in.
cif::Image ex_imageWithVignetting(const cif::Image& image, float amount);

// Compositing; the receiver is on top. A missing background, colour or mask throws
// NSInvalidArgumentException with the text of the failed check.
cif::Image ex_imageByCompositingOverBackgroundImage(const cif::Image& image,
                                                    const std::optional<cif::Image>& background);
cif::Image ex_imageByCompositingOverBackgroundColor(const cif::Image& image, const std::optional<gfx::Color>& color);
// The receiver where the mask is white, the background where it is black.
cif::Image ex_imageByCompositingOverBackgroundImage(const cif::Image& image,
                                                    const std::optional<cif::Image>& background,
                                                    const std::optional<cif::Image>& mask);
cif::Image ex_imageByMaximumCompositingOverBackgroundImage(const cif::Image& image,
                                                           const std::optional<cif::Image>& background);
cif::Image ex_imageByMultiplyCompositingWithImage(const cif::Image& image, const cif::Image& background);

// Diagnostics.
// The receiver with the part inside `rect` tinted cyan.
cif::Image ex_imageByMarkingRect(const cif::Image& image, const gfx::Rect& rect);
// "(origin:x,y size:wxh)" of the extent.
std::string ex_extentString(const cif::Image& image);
bool ex_softwareContextSupported();
// Showing an image in a viewer is not available here: does nothing.
void ex_showInImageViewerWithName(const cif::Image& image, const std::string& name);
