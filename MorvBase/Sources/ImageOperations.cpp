/*
 * Builds each result by chaining a few image primitives: an affine matrix or a filter, in several
 * cases with an edge clamp before it and a crop after it. The order in those chains matters,
 * because clamping makes the extent infinite; target rectangles are therefore worked out from the
 * receiver's own extent. Squaring, marking and the colour background reuse the compositing
 * functions, and the interface orientations are translated to EXIF ones. Missing optional operands
 * are rejected with an exception before they are dereferenced.
 */
#include "ImageOperations.h"

#include <cmath>
#include <cstdio>

#include "Colors.h"
#include "Foundation/Error.h"

namespace {

using gfx::AffineTransform;
using gfx::Rect;

// A value converted to single precision and rounded to a whole number, halves away from zero.
double roundedFloat(double v) {
    // Going through float absorbs tiny errors of the double product: 2.49999999 becomes 2.5f and
    // rounds to 3, where rounding the double directly would give 2.
    return std::round(static_cast<double>(static_cast<float>(v)));
}

// Origin and size are rounded separately, so the far edge is not rounded itself. The extent (1, 1,
// 5, 5) at s = 0.5 gives origin 1 and size 3, reaching to 4 although the scaled picture ends at 3.
// The clamped source supplies the pixels for that surplus.
Rect scaledIntegralRect(const Rect& e, double s) {
    return Rect(roundedFloat(e.x() * s), roundedFloat(e.y() * s), roundedFloat(e.width() * s),
                roundedFloat(e.height() * s));
}

// Both resamplers read the clamped picture, so that the whole-pixel crop that follows covers opaque pixels
// to its edges (a scaled unclamped extent would stay fractional and fade at the border).
cif::Image scaledClamped(const cif::Image& clamped, double s, bool useLanczos) {
    return useLanczos ? clamped.lanczosScaled(s) : clamped.transformed(AffineTransform::scale(s, s));
}

// Declared noreturn, so the code after a failed check, such as the dereference of an optional, is
// not reached.
[[noreturn]] void invalidOperationArgument(const char* reason) {
    throw fnd::Exception(fnd::kInvalidArgumentException, reason);
}

} // namespace

cif::Vec4 ex_vectorWithRect(const gfx::Rect& rect) {
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

EXTransformValue ex_inputValueFromTransform(const gfx::AffineTransform& t) {
    return {"{CGAffineTransform=dddddd}", {t.a, t.b, t.c, t.d, t.tx, t.ty}};
}

// Maps (x, y) to (-y, x). An extent of w x h at the origin therefore ends up spanning -h to 0 in
// x; follow with ex_imageWithStandardExtent when it has to start at 0, 0.
cif::Image ex_imageByRotatingLeft(const cif::Image& image) {
    return image.transformed({0, 1, -1, 0, 0, 0});
}

// Maps (x, y) to (y, -x), so an extent at the origin ends up spanning -w to 0 in y.
cif::Image ex_imageByRotatingRight(const cif::Image& image) {
    return image.transformed({0, -1, 1, 0, 0, 0});
}

// Maps y to height - y. An extent that starts at y = 0 stays in place, while one from 10 to 30
// moves to -10 to 10.
cif::Image ex_imageByFlippingVertically(const cif::Image& image) {
    return image.transformed({1, 0, 0, -1, 0, image.extent().height()});
}

// The same mirror in x: only an extent starting at x = 0 keeps its place.
cif::Image ex_imageByFlippingHorizontally(const cif::Image& image) {
    return image.transformed({-1, 0, 0, 1, image.extent().width(), 0});
}

cif::Image ex_imageByRotating(const cif::Image& image, long quarterTurns) {
    // Whole quarter turns are given exact coefficients so that pixels are copied, not resampled.
    const long n = ((quarterTurns % 4) + 4) % 4;
    static const AffineTransform turns[4] = {
        {1, 0, 0, 1, 0, 0}, {0, 1, -1, 0, 0, 0}, {-1, 0, 0, -1, 0, 0}, {0, -1, 1, 0, 0, 0}};
    return image.transformed(turns[n]);
}

cif::Image ex_imageByApplyingOrientation(const cif::Image& image, unsigned long orientation) {
    // Also guards the table below, which is indexed with orientation - 1; 0 would wrap round to a
    // huge index.
    if (orientation < 1 || orientation > 8) {
        throw fnd::Exception("Invalid orientation", "");
    }
    const double w = image.extent().width(), h = image.extent().height();
    // The last two numbers of each row move the turned or mirrored picture back to the origin,
    // which is why the table depends on w and h and cannot be static. For orientation 6 and a 4000
    // x 3000 image, x' = y and y' = 4000 - x, giving 3000 x 4000 from 0, 0.
    const AffineTransform rows[8] = {
        {1, 0, 0, 1, 0, 0},   {-1, 0, 0, 1, w, 0}, {-1, 0, 0, -1, w, h}, {1, 0, 0, -1, 0, h},
        {0, -1, -1, 0, h, w}, {0, -1, 1, 0, 0, w}, {0, 1, 1, 0, 0, 0},   {0, 1, -1, 0, h, 0},
    };
    return image.transformed(rows[orientation - 1]);
}

cif::Image ex_imageByApplyingImageOrientation(const cif::Image& image, gfx::ImageOrientation orientation) {
    // Indexed by the enumeration's raw value: 3 gives EXIF 6, for instance. The order of this
    // table has to follow the enumeration.
    static const unsigned long exif[8] = {1, 3, 8, 6, 2, 4, 5, 7};
    // The unsigned cast turns a negative value into a large one, so the single test against 7
    // catches both ends.
    const auto index = static_cast<unsigned>(orientation);
    return ex_imageByApplyingOrientation(image, index > 7 ? 1 : exif[index]);
}

cif::Image ex_imageWithStandardExtent(const cif::Image& image) {
    const Rect& e = image.extent();
    // A null extent is also passed through, since it has no position that could be moved to zero.
    if ((e.x() == 0 && e.y() == 0) || e.isInfinite() || e.isNull()) {
        return image;
    }
    return image.transformed(AffineTransform::translation(-e.x(), -e.y()));
}

cif::Image ex_imageByCroppingToIntegralInnerRect(const cif::Image& image) {
    const Rect& e = image.extent();
    // The low edges round up and the high edges round down: an extent from 0.3 to 10.7 becomes 1
    // to 10, a width of 9, which leaves out the partly covered border pixels.
    const double x = std::ceil(e.x()), y = std::ceil(e.y());
    return image.cropped(Rect(x, y, std::floor(e.maxX()) - x, std::floor(e.maxY()) - y));
}

cif::Image ex_imageByStretchingToExtent(const cif::Image& image, const gfx::Rect& r) {
    const Rect& e = image.extent();
    // The sides of the extent are divisors, so the receiver needs a finite extent that is not
    // empty.
    const double sx = r.width() / e.width(), sy = r.height() / e.height();
    // Moves the extent to 0, 0 first, because scaling would otherwise multiply its origin too.
    // Stretching x from 10..110 to 5..205 gives sx = 2: the left edge goes 10, 0, 0, 5 and the
    // right edge 110, 100, 200, 205.
    const AffineTransform t = AffineTransform::translation(-e.x(), -e.y())
                                  .concat(AffineTransform::scale(sx, sy))
                                  .concat(AffineTransform::translation(r.x(), r.y()));
    return image.clampedToExtent().transformed(t).cropped(r);
}

cif::Image ex_imageWithInfiniteClamping(const cif::Image& image) {
    return image.clampedToExtent();
}

cif::Image ex_imageByCroppingToSquare(const cif::Image& image) {
    const Rect& e = image.extent();
    const double side = std::min(e.width(), e.height());
    Rect square(e.x(), e.y(), side, side);
    // Half of the surplus is cut from each end of the longer side: 300 x 200 gives a side of 200
    // and moves x by 50. Equal sides take the other branch with an offset of 0.
    if (e.width() > e.height()) {
        square.origin.x += (e.width() - side) / 2;
    } else {
        square.origin.y += (e.height() - side) / 2;
    }
    return ex_imageWithStandardExtent(image.cropped(square));
}

cif::Image ex_imageByExtendingToSquareWithBackgroundColor(const cif::Image& image, const gfx::Color& color) {
    const Rect& e = image.extent();
    // A negative inset grows the rectangle. At most one of the two amounts is above zero: 300 x
    // 200 grows by 50 at the top and bottom and by nothing at the sides, giving 300 x 300.
    const Rect grown =
        e.insetBy(-std::max(0.0, (e.height() - e.width()) / 2), -std::max(0.0, (e.width() - e.height()) / 2));
    // The crop comes after compositing, so that the endless colour fills the bands outside the
    // picture before it is cut to the square.
    return ex_imageWithStandardExtent(
        ex_imageByCompositingOverBackgroundImage(image, cif::Image::withColor(color)).cropped(grown));
}

cif::Image ex_imageByScaling(const cif::Image& image, double s, bool makeIntegralExtent, bool useLanczos) {
    // An infinite extent has no whole-pixel rectangle to crop to, so it takes the plain path even
    // when an integral extent was asked for.
    const bool integral = makeIntegralExtent && !image.extent().isInfinite();
    if (!integral) {
        return useLanczos ? image.lanczosScaled(s) : image.transformed(AffineTransform::scale(s, s));
    }
    return scaledClamped(image.clampedToExtent(), s, useLanczos).cropped(scaledIntegralRect(image.extent(), s));
}

cif::Image ex_imageByScaling(const cif::Image& image, double scale) {
    return ex_imageByScaling(image, scale, true, false);
}

// The bool here selects Lanczos, whereas the first bool of the four-argument overload selects the
// whole-pixel extent; adding or dropping an argument changes what it means.
cif::Image ex_imageByScaling(const cif::Image& image, double scale, bool useLanczos) {
    return ex_imageByScaling(image, scale, true, useLanczos);
}

cif::Image ex_imageByDownscalingToMaxSize(const cif::Image& image, double maxSize, bool useLanczos) {
    const Rect& e = image.extent();
    // For 4000 x 3000 and a maxSize of 1000, s is 0.25 and the result 1000 x 750. A factor of 1 or
    // more would enlarge or change nothing, so the receiver is returned without resampling.
    const double s = maxSize / std::max(e.width(), e.height());
    if (s >= 1) {
        return image;
    }
    return scaledClamped(image.clampedToExtent(), s, useLanczos).cropped(scaledIntegralRect(e, s));
}

cif::Image ex_imageByInverting(const cif::Image& image) {
    return image.inverted();
}

cif::Image ex_imageWithSaturation(const cif::Image& image, float saturation) {
    // The other controls keep their neutral values.
    return image.colorControls(saturation, 0, 1);
}

cif::Image ex_imageWithSaturation(const cif::Image& image, float saturation, float brightness, float contrast) {
    return image.colorControls(saturation, brightness, contrast);
}

cif::Image ex_imageWithExposureDelta(const cif::Image& image, float ev) {
    return image.exposureAdjusted(ev);
}

cif::Image ex_imageWithGamma(const cif::Image& image, float power) {
    return image.gammaAdjusted(power);
}

cif::Image ex_imageByDissolving(const cif::Image& image, float fraction) {
    // Identity rows for the colours, a zero bias, and only the alpha weight changed: a fraction of
    // 0.5 turns an alpha of 0.8 into 0.4.
    return image.colorMatrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, fraction}, {0, 0, 0, 0});
}

cif::Image ex_imageWithBias(const cif::Image& image, const cif::Vec4& bias) {
    // The matrix is the identity, so the filter does nothing but add the four bias components.
    return image.colorMatrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, bias);
}

cif::Image ex_imageWithAdjustedWhite(const cif::Image& image, const gfx::Color& white) {
    return image.whitePointAdjusted(white);
}

cif::Image ex_imageWithColorTemperature(const cif::Image& image, float kelvin) {
    // A picture taken in warm light is corrected with the white point of the cooler temperature, and back.
    const double mirrored = 6500.0 - (static_cast<double>(kelvin) - 6500.0);
    float r = 0, g = 0, b = 0;
    ColorTemperatureToRGB_MorvBase(&r, &g, &b, static_cast<float>(mirrored));
    return image.whitePointAdjusted(gfx::Color::colorWithRed(r, g, b, 1));
}

cif::Image ex_medianFilteredImage(const cif::Image& image) {
    return image.medianFiltered();
}

cif::Image ex_blurredImageWithRadius(const cif::Image& image, float radius, long type) {
    const cif::Image clamped = image.clampedToExtent();
    cif::Image blurred;
    switch (type) {
    case 0:
        blurred = clamped.gaussianBlurred(radius);
        break;
    case 1:
        blurred = clamped.boxBlurred(radius);
        break;
    case 2:
        blurred = clamped.discBlurred(radius);
        break;
    default:
        invalidOperationArgument("1");
    }
    // Cropped to the receiver's extent and not to that of `clamped`, which is infinite.
    return blurred.cropped(image.extent());
}

cif::Image ex_sharpenedImage(const cif::Image& image, float sharpness) {
    return image.sharpenedLuminance(sharpness);
}

cif::Image ex_unsharpMaskedImageWithRadius(const cif::Image& image, float radius, float intensity) {
    return image.unsharpMasked(radius, intensity);
}

cif::Image ex_imageWithVignetting(const cif::Image& image, float amount) {
    const Rect& e = image.extent();
    const double cx = e.x() + e.width() * 0.5, cy = e.y() + e.height() * 0.5;
    // An amount of 0 makes both gradient colours white, so multiplying leaves the picture as it
    // was.
    const double k = 1.0 - amount;
    // The radius is taken from the centre's coordinates, which equal half the sides only for an
    // extent starting at the origin. For 400 x 300 there, the radius is 1.75 * 200 = 350 and a
    // corner lies 250 from the centre, so the corners do not reach the full grey k.
    const cif::Image gradient = cif::Image::gaussianGradient(
        {cx, cy}, 1.75 * std::max(cx, cy), gfx::Color::colorWithRed(1, 1, 1, 1), gfx::Color::colorWithRed(k, k, k, 1));
    return image.multiplyComposited(gradient);
}

cif::Image ex_imageByCompositingOverBackgroundImage(const cif::Image& image,
                                                    const std::optional<cif::Image>& background) {
    if (!background) {
        invalidOperationArgument("background == nil");
    }
    return image.compositedOver(*background);
}

cif::Image ex_imageByCompositingOverBackgroundColor(const cif::Image& image, const std::optional<gfx::Color>& color) {
    if (!color) {
        invalidOperationArgument("bkgcol == nil");
    }
    // The plain colour has no bounds; without the crop the composite would be infinite as well.
    return ex_imageByCompositingOverBackgroundImage(image, cif::Image::withColor(*color).cropped(image.extent()));
}

cif::Image ex_imageByCompositingOverBackgroundImage(const cif::Image& image,
                                                    const std::optional<cif::Image>& background,
                                                    const std::optional<cif::Image>& mask) {
    // The background is checked first, so its message is the one thrown when both operands are
    // missing.
    if (!background) {
        invalidOperationArgument("background == ((void *)0)");
    }
    if (!mask) {
        invalidOperationArgument("mask == ((void *)0)");
    }
    return image.blendedWithMask(*background, *mask);
}

cif::Image ex_imageByMaximumCompositingOverBackgroundImage(const cif::Image& image,
                                                           const std::optional<cif::Image>& background) {
    if (!background) {
        invalidOperationArgument("background == nil");
    }
    return image.maximumComposited(*background);
}

cif::Image ex_imageByMultiplyCompositingWithImage(const cif::Image& image, const cif::Image& background) {
    return image.multiplyComposited(background);
}

cif::Image ex_imageByMarkingRect(const cif::Image& image, const gfx::Rect& rect) {
    // Cropping keeps the part where it was, so that compositing puts it back over the very pixels
    // it came from. The intersection keeps a rectangle that sticks out from reaching past the
    // image.
    const cif::Image part = image.cropped(rect.intersection(image.extent()));
    return ex_imageByCompositingOverBackgroundImage(
        ex_imageWithAdjustedWhite(part, gfx::Color::colorWithRed(0.5, 1.0, 1.0, 1)), image);
}

std::string ex_extentString(const cif::Image& image) {
    const Rect& e = image.extent();
    char text[160];
    // Prints six decimals, as in "(origin:0.000000,0.000000 size:100.000000x50.000000)". The write
    // is bounded and terminated, so very large coordinates give a text cut at 159 characters.
    std::snprintf(text, sizeof text, "(origin:%f,%f size:%fx%f)", e.x(), e.y(), e.width(), e.height());
    return text;
}

bool ex_softwareContextSupported() {
    return false;
}

void ex_showInImageViewerWithName(const cif::Image&, const std::string&) {}
