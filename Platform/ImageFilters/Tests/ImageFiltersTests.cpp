/*
 * Builds image recipes, renders them and compares the pixels with expected values. Most tests
 * render a region through a Context into 8-bit RGBA, top row first; the blur and gradient tests
 * ask the recipe's node for float values instead, because bytes are too coarse for their
 * tolerances. Tests that reckon with stored byte values turn colour management off, so that no
 * conversion to the working space gets in between.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ImageFilters/Context.h"
#include "ImageFilters/Image.h"

using namespace cif;

namespace {

// Renders the image's region as premultiplied RGBA bytes, top row first.
std::vector<std::uint8_t> renderRGBA(const Image& image, const gfx::Rect& bounds, bool managed = true) {
    Context context(Context::Options{managed});
    // Fractional bounds become whole pixels here, and the buffer is packed to that size: pixel (x,
    // y) starts at byte (y * width + x) * 4.
    cv::Rect r = pixelRegion(bounds);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(r.area()) * 4);
    context.render(image, out.data(), static_cast<std::size_t>(r.width) * 4, bounds, kFormatRGBA8, nullptr);
    return out;
}

// A 4 x 1 image of four grey levels.
Image ramp() {
    return Image::withBitmap(gfx::makeGrayImage(4, 1, {0, 60, 120, 250}));
}

} // namespace

TEST(ImageFiltersTest, EightBitValuesSurviveLinearWorkingSpace) {
    std::vector<std::uint8_t> levels(256);
    for (int i = 0; i < 256; ++i) {
        levels[i] = static_cast<std::uint8_t>(i);
    }
    // Each of the 256 levels must come back exactly. Dark levels lie closest together in linear
    // light, so a working format that is too coarse would merge them first.
    auto out = renderRGBA(Image::withBitmap(gfx::makeGrayImage(256, 1, levels)), gfx::Rect(0, 0, 256, 1));
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(i, out[i * 4]) << i;
    }
    // Premultiplied bytes: red 128 under alpha 128 is full red at half coverage, and both must
    // come back unchanged.
    auto half = renderRGBA(Image::withBitmap(gfx::makeRGBAImage(1, 1, {128, 0, 0, 128})), gfx::Rect(0, 0, 1, 1));
    EXPECT_EQ((std::vector<std::uint8_t>{128, 0, 0, 128}), half);
}

TEST(ImageFiltersTest, ExtentsRoundOutwardAndCropsCoverPartialPixels) {
    Image white = Image::withColor(gfx::Color::colorWithRed(1, 1, 1, 1));
    // The crop runs from 0.5 to 10.5 on both axes, so it touches pixels 0 to 10, which makes 11 a
    // side.
    Image crop = white.cropped(gfx::Rect(0.5, 0.5, 10, 10));
    EXPECT_EQ(cv::Rect(0, 0, 11, 11), pixelRegion(crop.extent()));
    auto out = renderRGBA(crop, gfx::Rect(0, 0, 11, 11));
    // 0.5 x 0.5 x 255 = 63.75, which rounds to 64.
    EXPECT_EQ(64, out[3]);                     // top-left corner: half a pixel wide and half high, so a quarter covered
    EXPECT_EQ(255, out[(5 * 11 + 5) * 4 + 3]); // inside
    EXPECT_TRUE(Image().extent().isNull());
}

TEST(ImageFiltersTest, GaussianRadiusIsTheStandardDeviation) {
    // One bright pixel, unmanaged so that values are plain: the centre of its blur is 1 / (2 pi sigma^2).
    std::vector<std::uint8_t> dot(21 * 21, 0);
    // The dot is in the exact middle, so row 10 finds it whether rows are counted from the top or
    // the bottom.
    dot[10 * 21 + 10] = 255;
    const double sigma = 2.0;
    Image blurred = Image::withBitmap(gfx::makeGrayImage(21, 21, dot)).gaussianBlurred(sigma);
    // The extent grows by three sigma, 6 pixels, on each side: 21 + 2 x 6 = 33.
    EXPECT_EQ(cv::Rect(-6, -6, 33, 33), pixelRegion(blurred.extent()));
    Context context(Context::Options{false});
    cv::Mat plane = blurred.node()->render(cv::Rect(10, 10, 1, 1), RenderInfo{false});
    // With sigma 2 the expected peak is 1 / 25.13, about 0.0398.
    EXPECT_NEAR(1.0 / (2 * M_PI * sigma * sigma), plane.at<cv::Vec4f>(0, 0)[0], 2e-3);
}

TEST(ImageFiltersTest, ClampRepeatsEdgesAndTileRepeatsThePicture) {
    Image clamped = ramp().clampedToExtent();
    EXPECT_TRUE(clamped.extent().isInfinite());
    // Byte group i is x = i - 3, and y = 5 lies outside the one-row picture. Index 0 is left of it
    // (0), index 4 is x = 1 (60), and index 9 is x = 6, right of it (250).
    auto out = renderRGBA(clamped, gfx::Rect(-3, 5, 10, 1));
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(250, out[9 * 4]);
    EXPECT_EQ(60, out[4 * 4]);

    // Corners on the picture's own corners: the tile is the picture repeated every 4 pixels.
    Image tiled = ramp().perspectiveTiled({0, 1}, {4, 1}, {4, 0}, {0, 0});
    // Covers x = -4 to 7, three repeats of the tile; index x + 4 is the picture's own pixel x.
    auto row = renderRGBA(tiled, gfx::Rect(-4, 0, 12, 1));
    for (int x = 0; x < 4; ++x) {
        EXPECT_NEAR(row[(x + 4) * 4], row[x * 4], 1) << x;
        EXPECT_NEAR(row[(x + 8) * 4], row[x * 4], 1) << x;
    }
    EXPECT_NEAR(120, row[(4 + 2) * 4], 1);
}

TEST(ImageFiltersTest, QuarterTurnsAndTranslationsCopyPixelsExactly) {
    // The matrix takes (x, y) to (-y, x), so the 4 x 1 strip from the origin ends up at x -1 to 0
    // and y 0 to 4.
    Image turned = ramp().transformed({0, 1, -1, 0, 0, 0}); // counter-clockwise about the origin
    EXPECT_EQ(gfx::Rect(-1, 0, 1, 4), turned.extent());
    auto out = renderRGBA(turned, turned.extent());
    // Top row is the highest y: the right end of the ramp.
    EXPECT_EQ((std::vector<std::uint8_t>{250, 120, 60, 0}),
              (std::vector<std::uint8_t>{out[0], out[4], out[8], out[12]}));
    // A shift by whole pixels moves the extent but needs no resampling, so the bytes must be
    // identical.
    Image moved = ramp().transformed(gfx::AffineTransform::translation(10, 0));
    EXPECT_EQ(renderRGBA(ramp(), ramp().extent()), renderRGBA(moved, moved.extent()));
}

TEST(ImageFiltersTest, ColourOperationsAndCompositing) {
    const gfx::Rect px(0, 0, 4, 1);
    auto inverted = renderRGBA(ramp().inverted(), px, false);
    EXPECT_EQ(255, inverted[0]);
    // Inversion on stored values: 255 - 250 = 5. In the linear working space the result would
    // differ.
    EXPECT_EQ(5, inverted[12]);
    auto dissolved =
        renderRGBA(ramp().colorMatrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}), px);
    // The alpha row of the matrix is all zero, so even the opaque last pixel ends with alpha 0.
    EXPECT_EQ(0, dissolved[15]);

    Image red = Image::withColor(gfx::Color::colorWithRed(1, 0, 0, 1));
    // Blue with alpha 0 must contribute nothing; any blue in the result would mean that colour was
    // added without its alpha.
    auto over =
        renderRGBA(Image::withColor(gfx::Color::colorWithRed(0, 0, 1, 0)).compositedOver(red), gfx::Rect(0, 0, 1, 1));
    EXPECT_EQ((std::vector<std::uint8_t>{255, 0, 0, 255}), over);
    auto difference = renderRGBA(ramp().differenceBlended(ramp()), px, false);
    // Byte 12 is the brightest pixel, 250, which cancels against itself.
    EXPECT_EQ(0, difference[12]);

    Image average = ramp().areaAverage(px);
    EXPECT_EQ(gfx::Rect(0, 0, 1, 1), average.extent());
    // 430 / 4 = 107.5, the mean of the stored values.
    EXPECT_NEAR((0 + 60 + 120 + 250) / 4.0, renderRGBA(average, average.extent(), false)[0], 1);
}

TEST(ImageFiltersTest, CustomKernelsSeeTheirInputs) {
    // The kernel gets one colour per input image and the position of the pixel being made. Pixels
    // 0 and 1 are replaced by black, the others pass through: pixel 1 loses its 60, pixel 2 keeps
    // its 120.
    Image swapped = Image::colorKernel({ramp()}, ramp().extent(), [](const cv::Vec4f* s, gfx::Point p) {
        return p.x < 2 ? cv::Vec4f(0, 0, 0, 1) : s[0];
    });
    auto out = renderRGBA(swapped, ramp().extent());
    EXPECT_EQ(0, out[4]);
    EXPECT_EQ(120, out[8]);

    // Each pixel takes its left neighbour: the region of interest reaches one pixel further left.
    Image shifted = Image::neighbourhoodKernel(
        {ramp()}, ramp().extent(), [](std::size_t, const gfx::Rect& r) { return r.insetBy(-1, 0); },
        [](const Image::Sampler& s, gfx::Point p) {
            // The sample has to stay within the region declared above, which insetBy(-1, 0) widens
            // by one pixel on each side in x.
            return s.sample(0, {p.x - 1, p.y});
        });
    auto left = renderRGBA(shifted, ramp().extent(), false);
    // Pixel 2 now shows pixel 1's value, and pixel 3 shows pixel 2's.
    EXPECT_EQ(60, left[8]);
    EXPECT_EQ(120, left[12]);
}

TEST(ImageFiltersTest, GaussianGradientFallsFromTheFirstColourToTheSecond) {
    const Image gradient = Image::gaussianGradient({10.5, 10.5}, 9, gfx::Color::colorWithRed(1, 1, 1, 1),
                                                   gfx::Color::colorWithRed(0, 0, 0, 1));
    EXPECT_TRUE(gradient.extent().isInfinite());
    cv::Mat plane = gradient.node()->render(cv::Rect(10, 10, 10, 1), RenderInfo{false});
    // Pixel centres at distance 0, 3 and 9; sigma is a third of the radius.
    EXPECT_FLOAT_EQ(1.0f, plane.at<cv::Vec4f>(0, 0)[0]);
    // Sigma is 3, so the divisor 2 sigma^2 is 18: about 0.607 at distance 3 and 0.011 at distance
    // 9.
    EXPECT_NEAR(std::exp(-9.0 / 18), plane.at<cv::Vec4f>(0, 3)[0], 1e-5);
    EXPECT_NEAR(std::exp(-81.0 / 18), plane.at<cv::Vec4f>(0, 9)[0], 1e-5);
    // Both colours are opaque, so alpha stays 1 while the brightness falls.
    EXPECT_FLOAT_EQ(1.0f, plane.at<cv::Vec4f>(0, 9)[3]);
}
