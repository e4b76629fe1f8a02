/*
 * Checks colour arithmetic against worked numbers: temperature lookup, RGB and HSL conversion,
 * lightness changes, 32-bit packing, interpolation and some fixed colours. The HSL test feeds each
 * computed result back through the inverse, so an error in either direction shows as drift from
 * the starting components. Most results of floating-point arithmetic are compared with a
 * tolerance, while stored or end-point values must match exactly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Colors.h"
#include "ImageIO.h"

namespace {
double lightness(const gfx::Color& c) {
    double l = 0;
    // Components that are not wanted are passed as null and skipped.
    ex_getHue(c, nullptr, nullptr, &l, nullptr);
    return l;
}
} // namespace

TEST(ColorsTest, TemperatureFollowsTheTable) {
    struct Case {
        float kelvin, r, g, b;
    };
    // 500 gives the same colour as 1000, and 20000 the same as 10000, so temperatures beyond
    // either end take the end value. NaN gives zeros.
    const Case cases[] = {
        {500, 1.0f, 0.0337f, 0.0f},       {1000, 1.0f, 0.0337f, 0.0f}, {2800, 1.0f, 0.4461f, 0.1054f},
        {5550, 1.0f, 0.87470f, 0.75255f}, {6500, 1.0f, 1.0f, 1.0f},    {10000, 0.6268f, 0.7039f, 1.0f},
        {20000, 0.6268f, 0.7039f, 1.0f},  {NAN, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        // -1 is no valid component, so an output left unwritten fails the comparison.
        float r = -1, g = -1, b = -1;
        ColorTemperatureToRGB_MorvBase(&r, &g, &b, c.kelvin);
        EXPECT_NEAR(c.r, r, 1e-5) << c.kelvin;
        EXPECT_NEAR(c.g, g, 1e-5) << c.kelvin;
        EXPECT_NEAR(c.b, b, 1e-5) << c.kelvin;
    }
}

TEST(ColorsTest, HslConversionsRoundTrip) {
    struct Case {
        double r, g, b, h, s, l;
    };
    // Hue is a fraction of a full turn; pure red comes out as 1.0, not 0, and greys have hue and
    // saturation 0. In the last row the extremes are 0.6 and 0.2, so lightness is 0.4, saturation
    // 0.4 / 0.8 = 0.5 and hue (4 - 0.5) / 6 = 7/12.
    const Case cases[] = {
        {1, 0, 0, 1.0, 1, 0.5},
        {0, 1, 0, 1.0 / 3, 1, 0.5},
        {0, 0, 1, 2.0 / 3, 1, 0.5},
        {1, 1, 0, 1.0 / 6, 1, 0.5},
        {1, 1, 1, 0, 0, 1},
        {0, 0, 0, 0, 0, 0},
        {0.2, 0.4, 0.6, 7.0 / 12, 0.5, 0.4},
    };
    for (const auto& c : cases) {
        double h = -1, s = -1, l = -1;
        RGBToHSL_MorvBase(c.r, c.g, c.b, &h, &s, &l);
        EXPECT_NEAR(c.h, h, 1e-9) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(c.s, s, 1e-9);
        EXPECT_NEAR(c.l, l, 1e-9);
        double r = -1, g = -1, b = -1;
        HSLToRGB_MorvBase(h, s, l, &r, &g, &b);
        EXPECT_NEAR(c.r, r, 1e-9);
        EXPECT_NEAR(c.g, g, 1e-9);
        EXPECT_NEAR(c.b, b, 1e-9);
    }
    double onlyLightness = -1;
    RGBToHSL_MorvBase(0.2, 0.4, 0.6, nullptr, nullptr, &onlyLightness);
    EXPECT_NEAR(0.4, onlyLightness, 1e-12);
}

TEST(ColorsTest, LightnessChangesClampAndKeepHue) {
    const gfx::Color light = ex_colorWithHue(0.5, 0.5, 0.8, 0.7);
    EXPECT_NEAR(1.0, lightness(ex_colorByLightenBy(light, 0.5)), 1e-9);
    // Darkening scales the lightness: 0.8 * (1 - 0.25) is 0.6, where subtracting 0.25 would give
    // 0.55.
    EXPECT_NEAR(0.6, lightness(ex_colorByDarkenBy(light, 0.25)), 1e-9);
    // 0.8 - 2 lies below zero, so the result stops at 0.
    EXPECT_NEAR(0.0, lightness(ex_colorByAddingLightness(light, -2)), 1e-9);
    double h = 0, s = 0, a = 0;
    ex_getHue(ex_colorByDarkenBy(light, 0.25), &h, &s, nullptr, &a);
    EXPECT_NEAR(0.5, h, 1e-9);
    EXPECT_NEAR(0.5, s, 1e-9);
    EXPECT_DOUBLE_EQ(0.7, a);
    double r, g, b;
    ex_grayscaledColor(gfx::Color::colorWithRed(1, 0.5, 0, 1)).getRed(&r, &g, &b, nullptr);
    // For (1, 0.5, 0) both the mean and the midpoint of the extremes are 0.5, while a
    // luminance-weighted grey would differ.
    EXPECT_DOUBLE_EQ(0.5, r);
    EXPECT_DOUBLE_EQ(0.5, b);
}

TEST(ColorsTest, PackedValuesRoundTrip) {
    double r, g, b, a;
    ex_colorWithHex(0x336699).getRed(&r, &g, &b, &a);
    EXPECT_DOUBLE_EQ(0.2, r);
    EXPECT_DOUBLE_EQ(0.4, g);
    EXPECT_DOUBLE_EQ(0.6, b);
    EXPECT_DOUBLE_EQ(1.0, a);
    EXPECT_DOUBLE_EQ(128 / 255.0, ex_colorWithHex(0x80336699).alpha());

    EXPECT_EQ(0xFF336699u, ex_hex(ex_colorWithHex(0x336699)));
    EXPECT_EQ(0x00FF0000u, ex_hex(gfx::Color::colorWithRed(1, 0, 0, 0)));
    // A zero top byte reads as opaque, so alpha 0 does not survive packing: transparent red packs
    // to 0x00FF0000 and comes back with alpha 1.
    EXPECT_DOUBLE_EQ(1.0, ex_colorWithHex(0x00FF0000u).alpha());
    // 0.5 * 255 is 127.5, which rounds up to 128, or 0x80.
    EXPECT_EQ(0xFF808080u, ex_hex(gfx::Color::colorWithWhite(0.5, 1)));
    // A pattern has no RGB components and packs to 0, the same value as transparent black.
    EXPECT_EQ(0u, ex_hex(gfx::Color::pattern()));
}

TEST(ColorsTest, InterpolationExtrapolatesAndNeedsRgb) {
    const gfx::Color from = gfx::Color::colorWithRed(0.2, 0.2, 0.2, 1);
    const gfx::Color to = gfx::Color::colorWithRed(0.6, 0.4, 0.2, 0.5);
    EXPECT_EQ(from.components(), ex_colorByInterpolatingToColor(from, to, 0)->components());
    EXPECT_EQ(to.components(), ex_colorByInterpolatingToColor(from, to, 1)->components());
    // The fraction is not clamped: at 2, red is 0.2 + 2 * 0.4 = 1.0 and alpha is 1 - 2 * 0.5 = 0.
    auto beyond = ex_colorByInterpolatingToColor(from, to, 2)->components();
    EXPECT_NEAR(1.0, beyond[0], 1e-12);
    EXPECT_NEAR(0.0, beyond[3], 1e-12);
    EXPECT_FALSE(ex_colorByInterpolatingToColor(from, gfx::Color::pattern(), 0.5));
}

TEST(ColorsTest, FixedAndLinearColours) {
    EXPECT_EQ((std::vector<double>{0.984, 0.243, 0.227, 1.0}), ex_systemRedColor().components());
    EXPECT_EQ((std::vector<double>{0.937, 0.937, 0.957, 1.0}), ex_groupTableViewBackgroundColor().components());
    EXPECT_EQ(gfx::ColorSpaceModel::Monochrome, ex_colorSpaceModel(gfx::Color::colorWithWhite(1, 1)));
    EXPECT_EQ(gfx::ColorSpaceModel::RGB, ex_colorSpaceModel(ex_systemBlueColor()));
    auto linear = ex_colorWithLinearRed(0.1, 0.2, 0.3, 1);
    EXPECT_EQ(CGColorSpaceGetLinearRGB_MorvBase(), linear.colorSpace());
    // The components come back as given, with no gamma conversion on the way in.
    EXPECT_EQ((std::vector<double>{0.1, 0.2, 0.3, 1}), linear.components());
}
