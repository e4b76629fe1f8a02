/*
 * Runs the blur effect over small generated pictures and checks the resulting bytes within
 * tolerances. The input is built from a function of the coordinates, the effect returns an image,
 * and single pixels are read back for comparison. The first test is about geometry: where a blur
 * changes values and where it must not. The second is about colour: its pictures are uniform, so
 * blurring has nothing to mix and tint and saturation alone decide the result.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ImageFilters/ImageEffects.h"

using namespace cif;

namespace {

// A width x height picture whose pixels are given by colour(x, y) as R, G, B (opaque).
template <typename F> gfx::ImageRef picture(std::size_t width, std::size_t height, F colour) {
    std::vector<std::uint8_t> rgba;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::array<std::uint8_t, 3> c = colour(x, y);
            rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
        }
    }
    return gfx::makeRGBAImage(width, height, rgba);
}

// Channels are widened to int so that the checks can add and subtract them without wrapping and
// print them as numbers. The position is not checked against the size.
std::array<int, 4> pixel(const gfx::ImageRef& image, std::size_t x, std::size_t y) {
    const std::uint8_t* p = image->row(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

} // namespace

TEST(ImageEffects, TheBlurSoftensEdgesInsideButNotAtThePictureBorder) {
    // Black on the left half, white on the right.
    const auto image = picture(64, 16, [](std::size_t x, std::size_t) {
        const std::uint8_t v = x < 32 ? 0 : 255;
        return std::array<std::uint8_t, 3>{v, v, v};
    });
    const auto blurred = imageByApplyingBlurEffect(image, {.radius = 8});
    ASSERT_TRUE(blurred);
    EXPECT_EQ(blurred->width(), 64u);
    EXPECT_EQ(blurred->height(), 16u);
    // The picture is the same in each row, so the top, middle and bottom rows must pass the same
    // checks.
    for (std::size_t y : {0u, 8u, 15u}) {
        // The border rows and columns keep their values: the picture's edges are read beyond it.
        EXPECT_LE(pixel(blurred, 0, y)[0], 2) << y;
        EXPECT_GE(pixel(blurred, 63, y)[0], 253) << y;
        EXPECT_EQ(pixel(blurred, 63, y)[3], 255) << y;
        // Around the step the values ramp: half way up at the step, a clear slope 8 pixels away.
        EXPECT_NEAR(pixel(blurred, 31, y)[0] + pixel(blurred, 32, y)[0], 255, 20) << y;
        // An unblurred step would give 0 at x = 24 and 255 at x = 40; these bounds require the
        // blur to reach 8 pixels to either side.
        EXPECT_GT(pixel(blurred, 24, y)[0], 10) << y;
        EXPECT_LT(pixel(blurred, 40, y)[0], 245) << y;
    }
}

TEST(ImageEffects, TintAndSaturation) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 3> colour;
        BlurEffect effect;
        // A negative first value means that only the equality of the three channels is checked,
        // not the grey they share.
        std::array<int, 3> expected;
    };
    // The tint case by numbers: 0.3 of black over white leaves 0.7 x 255 = 178.5, expected as 179.
    const Case cases[] = {
        {"black at 0.3 darkens white to 0.7",
         {255, 255, 255},
         {.radius = 8, .tintColor = gfx::Color::colorWithWhite(0, 0.3), .saturationDeltaFactor = 1},
         {179, 179, 179}},
        {"factor 1 keeps the colour", {200, 40, 10}, {.radius = 8}, {200, 40, 10}},
        {"factor 0 makes it grey", {200, 40, 10}, {.radius = 2, .saturationDeltaFactor = 0}, {-1, -1, -1}},
        {"no radius, no tint: the picture as it is", {12, 34, 56}, {}, {12, 34, 56}},
    };
    for (const Case& c : cases) {
        const auto image = picture(20, 10, [&](std::size_t, std::size_t) { return c.colour; });
        const auto result = imageByApplyingBlurEffect(image, c.effect);
        ASSERT_TRUE(result) << c.name;
        // Both ends and the middle of a row: a uniform picture has to stay uniform up to its
        // borders.
        for (std::size_t x : {0u, 10u, 19u}) {
            const auto p = pixel(result, x, 5);
            if (c.expected[0] < 0) {
                EXPECT_NEAR(p[0], p[1], 1) << c.name;
                EXPECT_NEAR(p[1], p[2], 1) << c.name;
            } else {
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(p[k], c.expected[k], 1) << c.name << " channel " << k;
                }
            }
        }
    }
    EXPECT_FALSE(imageByApplyingBlurEffect(nullptr, {.radius = 8}));
}
