/*
 * Tests the operations that derive one cif::Image from another: scaling, cropping, orientation,
 * blurring, colour changes and compositing. Geometry is checked through extents alone, which needs
 * no rendering; picture content is checked by rendering to RGBA bytes with the pixels helper and
 * comparing them with known values or with a second route to the same result. The gradient bitmap
 * encodes its coordinates in red and green, so a single byte tells which source column or row
 * ended up at a place. Invalid arguments are expected to raise an exception whose name and reason
 * are part of the contract.
 */
#include <gtest/gtest.h>

#include "Colors.h"
#include "Foundation/Error.h"
#include "Graphics/ImageIO.h"
#include "ImageFilters/Context.h"
#include "ImageOperations.h"

using gfx::Rect;

namespace {

// Premultiplied RGBA bytes of the image's whole-pixel extent, top row first (unmanaged: values as stored).
std::vector<std::uint8_t> pixels(const cif::Image& image, Rect bounds = Rect::null()) {
    if (bounds.isNull()) {
        bounds = image.extent();
    }
    cif::Context context(cif::Context::Options{false});
    // The buffer takes four bytes per pixel and rows of width * 4 without padding, so a 3 x 2
    // image gives 24 bytes. An infinite image therefore needs explicit finite bounds.
    const cv::Rect r = cif::pixelRegion(bounds);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(r.area()) * 4);
    context.render(image, out.data(), static_cast<std::size_t>(r.width) * 4, bounds, cif::kFormatRGBA8, nullptr);
    return out;
}

// An opaque image whose pixel (x, y), counted from the top row, has red x * 10 + 5 and green y * 10 + 5.
gfx::ImageRef gradientBitmap(std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> rgba;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            // The bytes hold the coordinate up to 25, where 25 * 10 + 5 = 255. Column 26 wraps to
            // 265 - 256 = 9, so expectations on wider pictures must look at columns 0 to 25.
            rgba.insert(rgba.end(), {std::uint8_t(x * 10 + 5), std::uint8_t(y * 10 + 5), 0, 255});
        }
    }
    return gfx::makeRGBAImage(w, h, rgba);
}

// A plain colour image is infinite; the crop is what gives it the extent under test.
cif::Image sized(double x, double y, double w, double h) {
    return cif::Image::withColor(gfx::Color::colorWithRed(1, 0, 0, 1)).cropped(Rect(x, y, w, h));
}

} // namespace

TEST(ImageOperationsTest, ScalingAndDownscalingGiveWholePixelExtents) {
    struct Case {
        const char* what;
        cif::Image result;
        Rect extent;
    };
    const cif::Image photo = sized(0, 0, 3000, 2000);
    // Sizes are rounded, not cut: 101 x 51 halved is 50.5 x 25.5 and becomes 51 x 26, and 2000 *
    // 1000 / 3000 = 666.7 becomes 667. The origin is scaled and rounded as well, 100 / 3 = 33.3 to
    // 33. The inner rect goes the other way and keeps only whole pixels inside: 0.5 to 10.5 leaves
    // 1 to 10, a width of 9.
    const Case cases[] = {
        {"halves round away from zero", ex_imageByScaling(sized(0, 0, 101, 51), 0.5), Rect(0, 0, 51, 26)},
        {"lanczos too", ex_imageByScaling(sized(0, 0, 101, 51), 0.5, true), Rect(0, 0, 51, 26)},
        {"no whole-pixel extent", ex_imageByScaling(sized(0, 0, 101, 51), 0.5, false, false), Rect(0, 0, 50.5, 25.5)},
        {"downscale", ex_imageByDownscalingToMaxSize(photo, 1000), Rect(0, 0, 1000, 667)},
        {"downscale lanczos", ex_imageByDownscalingToMaxSize(photo, 1000, true), Rect(0, 0, 1000, 667)},
        {"downscale off origin", ex_imageByDownscalingToMaxSize(sized(100, 100, 3000, 2000), 1000),
         Rect(33, 33, 1000, 667)},
        {"orientation 6", ex_imageByApplyingOrientation(sized(0, 0, 4032, 3024), 6), Rect(0, 0, 3024, 4032)},
        {"square crop", ex_imageByCroppingToSquare(sized(10, 10, 300, 200)), Rect(0, 0, 200, 200)},
        {"square extension", ex_imageByExtendingToSquareWithBackgroundColor(sized(0, 0, 300, 200), gfx::Color()),
         Rect(0, 0, 300, 300)},
        {"integral inner rect", ex_imageByCroppingToIntegralInnerRect(sized(0.5, 0.25, 10, 10)), Rect(1, 1, 9, 9)},
        {"stretch", ex_imageByStretchingToExtent(sized(5, 5, 10, 20), Rect(1, 2, 30, 40)), Rect(1, 2, 30, 40)},
        {"standard extent", ex_imageWithStandardExtent(sized(7, 8, 3, 4)), Rect(0, 0, 3, 4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.extent, c.result.extent()) << c.what << " " << ex_extentString(c.result);
    }
    // The scaled edge pixels are whole: 5 x 5 halved is 3 x 3, opaque to the border.
    for (bool lanczos : {false, true}) {
        const auto scaled = pixels(ex_imageByScaling(sized(0, 0, 5, 5), 0.5, lanczos));
        // 3 x 3 pixels of four bytes make 36, and index 35 is the alpha of the last pixel. A value
        // below 255 there would mean that the rounded-up edge was blended with the transparency
        // outside.
        ASSERT_EQ(36u, scaled.size());
        EXPECT_EQ(255, scaled[35]) << lanczos;
    }
    // An infinite image is not cropped, and an image that already fits is returned itself.
    EXPECT_TRUE(ex_imageByScaling(cif::Image::withColor(gfx::Color()), 0.5).extent().isInfinite());
    const cif::Image small = sized(0, 0, 800, 600);
    // Equal nodes show that no new filter step was added, which a comparison of extents could not
    // tell.
    EXPECT_EQ(small.node(), ex_imageByDownscalingToMaxSize(small, 1000).node());
    EXPECT_EQ("(origin:33.000000,33.000000 size:1000.000000x667.000000)",
              ex_extentString(ex_imageByDownscalingToMaxSize(sized(100, 100, 3000, 2000), 1000)));
}

TEST(ImageOperationsTest, OrientationsTurnThePictureUpright) {
    // Every EXIF orientation must agree with the decoder's own upright conversion of the same bitmap.
    const gfx::ImageRef bitmap = gradientBitmap(3, 2);
    const cif::Image image = cif::Image::withBitmap(bitmap);
    for (unsigned long o = 1; o <= 8; ++o) {
        const cif::Image upright = ex_imageByApplyingOrientation(image, o);
        EXPECT_EQ(gfx::applyExifOrientation(bitmap, int(o))->rgbaPixels(), pixels(upright)) << o;
    }
    // The valid numbers are 1 to 8, so these are the nearest ones outside on either side.
    for (unsigned long o : {0ul, 9ul}) {
        try {
            (void)ex_imageByApplyingOrientation(image, o);
            ADD_FAILURE() << o;
        } catch (const fnd::Exception& e) {
            EXPECT_EQ("Invalid orientation", e.name());
            EXPECT_EQ("", e.reason());
        }
    }
    // An unknown ImageOrientation value leaves the picture as it is, unlike an unknown EXIF
    // number, which raises.
    EXPECT_EQ(pixels(image), pixels(ex_imageByApplyingImageOrientation(image, gfx::ImageOrientation(42))));
    EXPECT_EQ(pixels(ex_imageByApplyingOrientation(image, 6)),
              pixels(ex_imageByApplyingImageOrientation(image, gfx::ImageOrientation::Right)));
    // A half turn is two quarter turns either way.
    EXPECT_EQ(pixels(ex_imageByRotating(image, 2)),
              pixels(ex_imageByRotatingLeft(ex_imageByRotatingLeft(image)), Rect(-3, -2, 3, 2)));
    EXPECT_EQ(pixels(ex_imageByRotating(image, -2)), pixels(ex_imageByRotating(image, 2)));
    EXPECT_EQ(pixels(ex_imageByApplyingOrientation(image, 2)), pixels(ex_imageByFlippingHorizontally(image)));
    EXPECT_EQ(pixels(ex_imageByApplyingOrientation(image, 4)), pixels(ex_imageByFlippingVertically(image)));
}

TEST(ImageOperationsTest, SquaresTakeTheCentreOrAddBands) {
    // 30 x 20 at (1, 1): the square is taken from x 6 to 26, i.e. from the picture's sixth column on.
    const cif::Image image =
        cif::Image::withBitmap(gradientBitmap(30, 20)).transformed(gfx::AffineTransform::translation(1, 1));
    const auto square = pixels(ex_imageByCroppingToSquare(image));
    ASSERT_EQ(20u * 20 * 4, square.size());
    // (30 - 20) / 2 = 5 columns go on either side. The first kept column is 5 with red 5 * 10 + 5
    // = 55, and the twentieth is column 24 with red 245.
    EXPECT_EQ(55, square[0]);
    EXPECT_EQ(5 + 24 * 10, square[19 * 4]);

    // 6 x 4 grows to 6 x 6 with one row of the colour above and below.
    const auto blue = gfx::Color::colorWithRed(0, 0, 1, 1);
    const auto extended =
        pixels(ex_imageByExtendingToSquareWithBackgroundColor(cif::Image::withBitmap(gradientBitmap(6, 4)), blue));
    ASSERT_EQ(6u * 6 * 4, extended.size());
    // (6 - 4) / 2 = 1 row is added at the top and one at the bottom, rows 0 and 5. A row is 6 * 4
    // = 24 bytes, so byte 24 begins the picture itself.
    for (std::size_t row : {0u, 5u}) {
        EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 255, 255}),
                  std::vector<std::uint8_t>(extended.begin() + row * 24, extended.begin() + row * 24 + 4));
    }
    EXPECT_EQ(5, extended[24]); // first picture row
}

TEST(ImageOperationsTest, BlursKeepTheExtentAndTheEdges) {
    const cif::Image grey = cif::Image::withBitmap(gfx::makeGrayImage(8, 8, std::vector<std::uint8_t>(64, 100)));
    for (long type : {0l, 1l, 2l}) {
        const cif::Image blurred = ex_blurredImageWithRadius(grey, 3, type);
        EXPECT_EQ(grey.extent(), blurred.extent()) << type;
        EXPECT_EQ(pixels(grey), pixels(blurred)) << type; // clamped edges: a flat picture stays flat
    }
    // Type 3 is the first value past the known ones. It must raise rather than fall back to
    // another blur.
    try {
        (void)ex_blurredImageWithRadius(grey, 3, 3);
        ADD_FAILURE();
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(fnd::kInvalidArgumentException, e.name());
        EXPECT_EQ("1", e.reason());
    }
    // The disc and the box differ on a single bright pixel; type 2 is the disc.
    std::vector<std::uint8_t> dot(81, 0);
    // Index 40 is 4 * 9 + 4, the centre of the 9 x 9 picture. A flat picture could not tell the
    // blur shapes apart.
    dot[40] = 255;
    const cif::Image point = cif::Image::withBitmap(gfx::makeGrayImage(9, 9, dot));
    EXPECT_EQ(pixels(point.clampedToExtent().discBlurred(3).cropped(point.extent())),
              pixels(ex_blurredImageWithRadius(point, 3, 2)));
    EXPECT_NE(pixels(ex_blurredImageWithRadius(point, 3, 1)), pixels(ex_blurredImageWithRadius(point, 3, 2)));
}

TEST(ImageOperationsTest, ColourAdjustments) {
    const cif::Image orange = cif::Image::withBitmap(gfx::makeRGBAImage(2, 1, {200, 100, 50, 255, 200, 100, 50, 255}));
    // Dissolving scales alpha only.
    EXPECT_EQ((std::vector<std::uint8_t>(8, 0)), pixels(ex_imageByDissolving(orange, 0)));
    const auto half = pixels(ex_imageByDissolving(orange, 0.5f));
    // 255 * 0.5 = 127.5 rounds to 128. The colour bytes are premultiplied and shrink along with
    // alpha, red to 200 * 128 / 255 = 100.4, hence the tolerance of 1.
    EXPECT_EQ(128, half[3]);
    EXPECT_NEAR(200 * 128 / 255.0, half[0], 1);

    // The temperature is mirrored about 6500 K: 5000 corrects with the 8000 K white point.
    float r = 0, g = 0, b = 0;
    ColorTemperatureToRGB_MorvBase(&r, &g, &b, 8000);
    // 2 * 6500 - 5000 = 8000 gives the white point used for the expected picture.
    EXPECT_EQ(pixels(orange.whitePointAdjusted(gfx::Color::colorWithRed(r, g, b, 1))),
              pixels(ex_imageWithColorTemperature(orange, 5000)));
    // Guards the comparison above, which would also hold if neither adjustment did anything.
    EXPECT_NE(pixels(orange), pixels(ex_imageWithColorTemperature(orange, 5000)));

    // Vignetting leaves the centre and darkens the corners; an amount of 0 changes nothing.
    const cif::Image white =
        cif::Image::withBitmap(gfx::makeGrayImage(41, 41, std::vector<std::uint8_t>(41 * 41, 255)));
    const auto vignetted = pixels(ex_imageWithVignetting(white, 0.8f), white.extent());
    // Pixel (20, 20) is the exact middle of 41 x 41, which is why the side is odd. Byte 0 belongs
    // to a corner.
    EXPECT_EQ(255, vignetted[(20 * 41 + 20) * 4]);
    EXPECT_LT(vignetted[0], 250);
    EXPECT_EQ(pixels(white), pixels(ex_imageWithVignetting(white, 0), white.extent()));

    // Marking tints the part inside the rectangle only.
    const auto marked = pixels(ex_imageByMarkingRect(orange, Rect(1, 0, 5, 5)));
    EXPECT_EQ(200, marked[0]);
    EXPECT_GT(marked[4], 200);
}

TEST(ImageOperationsTest, CompositingRejectsMissingArguments) {
    const cif::Image image = sized(0, 0, 2, 2);
    struct Case {
        std::function<void()> call;
        const char* reason;
    };
    // With both background and mask missing, the background must be named, so it has to be checked
    // before the mask. The overload with a mask words its reasons differently from the one
    // without, and the texts are compared literally.
    const Case cases[] = {
        {[&] { (void)ex_imageByCompositingOverBackgroundImage(image, std::nullopt); }, "background == nil"},
        {[&] { (void)ex_imageByCompositingOverBackgroundColor(image, std::nullopt); }, "bkgcol == nil"},
        {[&] { (void)ex_imageByCompositingOverBackgroundImage(image, std::nullopt, std::nullopt); },
         "background == ((void *)0)"},
        {[&] { (void)ex_imageByCompositingOverBackgroundImage(image, image, std::nullopt); }, "mask == ((void *)0)"},
        {[&] { (void)ex_imageByMaximumCompositingOverBackgroundImage(image, std::nullopt); }, "background == nil"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.reason;
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(fnd::kInvalidArgumentException, e.name());
            EXPECT_EQ(c.reason, e.reason());
        }
    }
    // Over a colour: transparent parts take the colour, within the receiver's extent only.
    const cif::Image clear = cif::Image::withBitmap(gfx::makeRGBAImage(1, 1, {0, 0, 0, 0}));
    const cif::Image over = ex_imageByCompositingOverBackgroundColor(clear, gfx::Color::colorWithRed(0, 1, 0, 1));
    // A colour has no bounds, so without cutting the result back to the receiver the extent would
    // be infinite.
    EXPECT_EQ(clear.extent(), over.extent());
    EXPECT_EQ((std::vector<std::uint8_t>{0, 255, 0, 255}), pixels(over));
    EXPECT_EQ((cif::Vec4{1, 2, 3, 4}), ex_vectorWithRect(Rect(1, 2, 3, 4)));
}
