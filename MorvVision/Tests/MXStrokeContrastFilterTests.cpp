// The stroke contrast filter: its level curve, and pages of paper with a dark and a faint stroke rendered without
// colour management (byte values are the working values the filter sees), grey and in colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "Graphics/Bitmap.h"
#include "ImageFilters/Context.h"
#include "MXFilterTestSupport.h"
#include "MXStrokeContrastFilter.h"

namespace {

constexpr float kShare = 0.6f, kFaintest = 0.88f;

TEST(StrokeContrastFilterTest, LevelsFollowEachStrokesOwnDarkness) {
    struct Case {
        const char* what;
        float v, core;
        bool ink;
    };
    const Case cases[] = {
        {"the core of a pen stroke", 0.10f, 0.10f, true},
        {"the core of a faint pencil stroke", 0.72f, 0.72f, true},
        {"a pixel two thirds covered by pen", 0.40f, 0.10f, true},
        {"a pixel a third covered by pen", 0.70f, 0.10f, false},
        {"the rim of a pen stroke, a fifth covered", 0.82f, 0.10f, false},
        {"a pixel half covered by pencil", 0.86f, 0.72f, true},
        {"blank paper, its grain", 0.93f, 0.92f, false},
        {"paper a little darker than its background", 0.89f, 0.89f, false},
        {"white", 1.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        const float level = MXStrokeContrastFilter::levelOf(c.v, c.core, kShare, kFaintest);
        EXPECT_EQ(c.ink, level < 0.5f) << c.what << ": " << level;
        EXPECT_GE(level, 0.0f) << c.what;
        EXPECT_LE(level, 1.0f) << c.what;
    }
    // A core becomes black and white stays white; paper brighter than its background is white too.
    EXPECT_FLOAT_EQ(0.0f, MXStrokeContrastFilter::levelOf(0.3f, 0.3f, kShare, kFaintest));
    EXPECT_FLOAT_EQ(1.0f, MXStrokeContrastFilter::levelOf(1.0f, 0.2f, kShare, kFaintest));
    EXPECT_FLOAT_EQ(1.0f, MXStrokeContrastFilter::levelOf(1.2f, 1.0f, kShare, kFaintest));
    // The level lies the share of the way from the core to white on square roots: halfway between a pen core of 0.04
    // (root 0.2) and white is the root 0.6, the value 0.36 (halfway on the values themselves would be 0.52).
    EXPECT_NEAR(0.5f, MXStrokeContrastFilter::levelOf(0.36f, 0.04f, 0.5f, kFaintest), 1e-5f);
    EXPECT_GT(MXStrokeContrastFilter::levelOf(0.45f, 0.04f, 0.5f, kFaintest), 0.5f);
    // The curve rises with the value.
    float last = -1;
    for (float v = 0.2f; v <= 1.0f; v += 0.01f) {
        const float level = MXStrokeContrastFilter::levelOf(v, 0.2f, kShare, kFaintest);
        EXPECT_GE(level, last) << v;
        last = level;
    }
}

// Paper (250) with grain, a pen stroke three pixels wide (25) and, apart from it, a pencil stroke one pixel wide
// (190, a quarter darker than the paper).
std::uint8_t page(int x, int y) {
    if (x >= 10 && x < 13) {
        return 25;
    }
    if (y == 12 && x >= 16) {
        return 190;
    }
    return static_cast<std::uint8_t>(250 - ((x * 7 + y * 13) % 5));
}

// A page of one 8-bit channel, which the filter works on in one channel.
cif::Image oneChannelImage(int width, int height, const std::function<std::uint8_t(int, int)>& value) {
    auto bitmap = gfx::Bitmap::create(width, height, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bitmap->mutableBytes()[y * bitmap->bytesPerRow() + x] = value(x, y);
        }
    }
    return cif::Image::withBitmap(bitmap);
}

std::vector<std::uint8_t> filtered(const cif::Image& input, bool colour, float wideShare = kShare,
                                   float wideInkPerRimPixel = 2.5f) {
    MXStrokeContrastFilter filter;
    filter.setInputImage(input);
    filter.setRadius(2);
    filter.setShare(kShare);
    filter.setWideShare(wideShare);
    filter.setWideInkPerRimPixel(wideInkPerRimPixel);
    filter.setFaintestInk(kFaintest);
    const cif::Image output = filter.outputImage();
    EXPECT_EQ(input.extent(), output.extent());
    const cv::Rect r = cif::pixelRegion(output.extent());
    cif::Context::Options plain;
    plain.colourManaged = false;
    if (colour) {
        std::vector<std::uint8_t> red;
        const std::vector<std::uint8_t> rgba = mxtest::renderRGBA(output, false);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            red.push_back(rgba[i]);
            EXPECT_EQ(rgba[i], rgba[i + 1]);
            EXPECT_EQ(255, rgba[i + 3]);
        }
        return red;
    }
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(r.width * r.height));
    cif::Context(plain).render(output, grey.data(), static_cast<std::size_t>(r.width), output.extent(), cif::kFormatL8,
                               gfx::ColorSpace::createDeviceGray());
    return grey;
}

TEST(StrokeContrastFilterTest, DarkAndFaintStrokesFallBelowHalfAndPaperStaysAbove) {
    constexpr int kSide = 24;
    const cif::Image grey = oneChannelImage(kSide, kSide, page);
    const cif::Image colour = mxtest::greyImage(kSide, kSide, page);
    const std::vector<std::uint8_t> fromGrey = filtered(grey, false), fromColour = filtered(colour, true);
    ASSERT_EQ(fromGrey.size(), fromColour.size());
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * kSide + x);
            const bool stroke = (x >= 10 && x < 13) || (y == 12 && x >= 16);
            EXPECT_EQ(stroke, fromGrey[i] < 128) << "at " << x << ", " << y << ": " << int(fromGrey[i]);
            // One channel and four give the same page.
            EXPECT_NEAR(fromGrey[i], fromColour[i], 1) << "at " << x << ", " << y;
        }
    }
}

// Paper (250) with a pen stroke ten pixels wide and one a pixel wide, both 25 with a rim pixel of 180 on either side
// (a third covered): the wide stroke's rim rises in proportion to its distance from the wide level (so that a resampled
// page puts the edge where the level crosses), the thin stroke's stays near its level (so that resampling keeps it
// whole). Both rims are paper, both strokes ink, in one channel and in four.
TEST(StrokeContrastFilterTest, WideStrokesGetAProportionalRimAndThinOnesASoftOne) {
    constexpr int kWidth = 40, kHeight = 24;
    const auto wideAndThin = [](int x, int) -> std::uint8_t {
        if ((x >= 10 && x < 20) || x == 30) {
            return 25;
        }
        return x == 9 || x == 20 || x == 29 || x == 31 ? 180 : 250;
    };
    for (const bool colour : {false, true}) {
        const cif::Image page =
            colour ? mxtest::greyImage(kWidth, kHeight, wideAndThin) : oneChannelImage(kWidth, kHeight, wideAndThin);
        const std::vector<std::uint8_t> out = filtered(page, colour, 0.5f);
        ASSERT_EQ(static_cast<std::size_t>(kWidth * kHeight), out.size());
        const auto at = [&](int x) { return int(out[static_cast<std::size_t>(12 * kWidth + x)]); };
        EXPECT_LT(at(15), 128) << "wide stroke, colour " << colour;
        EXPECT_LT(at(30), 128) << "thin stroke, colour " << colour;
        // 180 lies 48 % of the way from the wide level (0.43) to white: 0.74, 189. Its square would give 0.62.
        EXPECT_NEAR(189, at(20), 3) << "colour " << colour;
        EXPECT_NEAR(189, at(9), 3) << "colour " << colour;
        // 180 lies 38 % of the way from the thin level (0.53) to white: squared, 0.57, 146.
        EXPECT_NEAR(146, at(31), 3) << "colour " << colour;
        EXPECT_NEAR(146, at(29), 3) << "colour " << colour;
    }
}

// A stroke three pixels wide (25) with a rim pixel of 180 on either side holds 1.5 ink pixels for each of its pixels
// on paper: thin while wide strokes must hold 2.5 (the soft rim), wide from a ratio of 1 (the proportional rim).
TEST(StrokeContrastFilterTest, HowWideAWideStrokeIsFollowsTheRatioOfInkToRim) {
    constexpr int kWidth = 24, kHeight = 24;
    const auto stroke = [](int x, int) -> std::uint8_t {
        if (x >= 10 && x < 13) {
            return 25;
        }
        return x == 9 || x == 13 ? 180 : 250;
    };
    const struct {
        float inkPerRim;
        int rim;
    } cases[] = {{2.5f, 146}, {1.0f, 189}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> out =
            filtered(oneChannelImage(kWidth, kHeight, stroke), false, 0.5f, c.inkPerRim);
        const auto at = [&](int x) { return int(out[static_cast<std::size_t>(12 * kWidth + x)]); };
        EXPECT_LT(at(11), 128) << "ratio " << c.inkPerRim;
        EXPECT_NEAR(c.rim, at(9), 3) << "ratio " << c.inkPerRim;
        EXPECT_NEAR(c.rim, at(13), 3) << "ratio " << c.inkPerRim;
    }
}

TEST(StrokeContrastFilterTest, NoInputGivesTheEmptyImage) {
    MXStrokeContrastFilter filter;
    EXPECT_TRUE(filter.outputImage().extent().isNull());
}

} // namespace

// With smoothed cores a pixel's level depends on pixels further away (the smoothing's reach on top of the radius and
// the wide-stroke test), so a page rendered a band of rows at a time must read far enough past each band to give
// the same pixels as the whole page at once; and the strokes stay ink and the paper stays paper.
TEST(StrokeContrastFilterTest, SmoothedCoresGiveTheSamePageInBandsAsWhole) {
    constexpr int kSide = 40;
    const auto strokes = [](int x, int y) -> std::uint8_t {
        if (x >= 10 && x < 14) {
            return static_cast<std::uint8_t>(25 + (y * 5) % 20);
        }
        if (y == 20 && x >= 24) {
            return 190;
        }
        return static_cast<std::uint8_t>(250 - ((x * 7 + y * 13) % 5));
    };
    MXStrokeContrastFilter filter;
    filter.setInputImage(oneChannelImage(kSide, kSide, strokes));
    filter.setRadius(2);
    filter.setCoreSmoothing(1.5f);
    filter.setShare(kShare);
    filter.setWideShare(0.38f);
    filter.setWideInkPerRimPixel(1.0f);
    filter.setFaintestInk(kFaintest);
    const cif::Image output = filter.outputImage();
    cif::Context::Options plain;
    plain.colourManaged = false;
    std::vector<std::uint8_t> whole(kSide * kSide), banded(kSide * kSide);
    cif::Context(plain).render(output, whole.data(), kSide, gfx::Rect(0, 0, kSide, kSide), cif::kFormatL8,
                               gfx::ColorSpace::createDeviceGray());
    // Bands of 7 rows in the recipe's coordinates (y upwards); the bytes come top row first.
    for (int y = 0; y < kSide; y += 7) {
        const int rows = std::min(7, kSide - y);
        cif::Context(plain).render(output, banded.data() + (kSide - y - rows) * kSide, kSide,
                                   gfx::Rect(0, y, kSide, rows), cif::kFormatL8, gfx::ColorSpace::createDeviceGray());
    }
    EXPECT_EQ(whole, banded);
    for (int x = 0; x < kSide; ++x) {
        const bool stroke = (x >= 10 && x < 14) || x >= 24;
        EXPECT_EQ(stroke, whole[static_cast<std::size_t>(20 * kSide + x)] < 128) << "row 20, column " << x;
    }
}
