/*
 * Checks the maker that turns an 8-bit grey image into a signed distance map, positive on the
 * bright side of the contour and negative on the dark side. The number passed to setMethod picks
 * the algorithm, and methods 0 to 3 differ in how they measure, in which destinations they accept
 * and in whether they throw or silently write nothing. Method 3 works tile by tile, so its results
 * are held against MXDistanceMapAATransform run directly on the same pixels. Destinations often
 * start with a marker such as 42, which shows whether a call wrote to them.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/Error.h"
#include "MXDistanceMapAATransform.h"
#include "MXDistanceMapMaker.h"
#include "ValueAdditions.h"

namespace {

// A bytesPerRow of 0 gives rows without padding, which several tests rely on when they expect w *
// h bytes. The fill covers totalBytes, so any padding gets the same value.
MXImageAdapter::Ref mapGreyAdapter(std::size_t w, std::size_t h, std::uint8_t fill, std::size_t bytesPerRow = 0) {
    auto a = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(w, h, bytesPerRow, 8, 1, kMXImageFormat_8LUM);
    std::memset(a->imageData(), fill, a->totalBytes());
    return a;
}

// Filling w * h floats in one run is right only because the rows are requested without padding.
MXImageAdapter::Ref floatAdapter(std::size_t w, std::size_t h, float fill) {
    auto a = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(w, h, 0, 32, 1, kMXImageFormat_32FLUM);
    std::fill_n(static_cast<float*>(a->imageData()), w * h, fill);
    return a;
}

// Goes through bytesPerRow, so it also finds the right pixel in padded images. The reference is
// valid only while the adapter lives.
std::uint8_t& mapGrey(MXImageAdapter& a, std::size_t x, std::size_t y) {
    return static_cast<std::uint8_t*>(a.imageData())[y * a.bytesPerRow() + x];
}

// The row offset is in bytes, so it is added before the cast to float; x then counts floats.
float value(const MXImageAdapter& a, std::size_t x, std::size_t y) {
    return reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(a.imageData()) + y * a.bytesPerRow())[x];
}

// Copies the raw bytes, padding included, so that two images can be compared bit for bit.
std::vector<std::uint8_t> distanceBytes(const MXImageAdapter& a) {
    const auto* p = static_cast<const std::uint8_t*>(a.imageData());
    return std::vector<std::uint8_t>(p, p + a.totalBytes());
}

// Columns [0, edge) hold `bright`, the rest `dark`.
MXImageAdapter::Ref edgeAdapter(std::size_t w, std::size_t h, std::size_t edge, std::uint8_t bright,
                                std::uint8_t dark) {
    // The whole image starts dark, then the first `edge` bytes of each row are overwritten; edge
    // must not exceed w.
    auto a = mapGreyAdapter(w, h, dark);
    for (std::size_t y = 0; y < h; ++y) {
        std::memset(static_cast<std::uint8_t*>(a->imageData()) + y * a->bytesPerRow(), bright, edge);
    }
    return a;
}

// Pen strokes on white paper: dark anti-aliased line segments.
MXImageAdapter::Ref strokes(std::size_t w, std::size_t h, int count, unsigned seed) {
    auto a = mapGreyAdapter(w, h, 255);
    // A fixed seed gives the same picture on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> px(0, double(w)), py(0, double(h)), len(10, 80);
    for (int s = 0; s < count; ++s) {
        // The angle is drawn from the same range as x and read as radians; sine and cosine wrap
        // it, so any value will do.
        const double x0 = px(random), y0 = py(random), angle = px(random), l = len(random);
        const double x1 = x0 + l * std::cos(angle), y1 = y0 + l * std::sin(angle);
        // The loops visit only the segment's bounding box, widened by 3 pixels and clipped to the
        // image. Ink ends 1.8 pixels from the segment, so the margin loses none of it.
        const int minX = std::max(0, int(std::min(x0, x1)) - 3), maxX = std::min(int(w) - 1, int(std::max(x0, x1)) + 3);
        const int minY = std::max(0, int(std::min(y0, y1)) - 3), maxY = std::min(int(h) - 1, int(std::max(y0, y1)) + 3);
        for (int y = minY; y <= maxY; ++y) {
            for (int x = minX; x <= maxX; ++x) {
                // Position of the pixel's projection along the segment, 0 at the start and 1 at
                // the end. The clamp makes pixels past an end measure to that end point, which
                // rounds the tips. The length is at least 10, so the division is never by zero.
                const double t = std::clamp(((x - x0) * (x1 - x0) + (y - y0) * (y1 - y0)) / (l * l), 0.0, 1.0);
                const double d = std::hypot(x - (x0 + t * (x1 - x0)), y - (y0 + t * (y1 - y0)));
                // Black up to 0.8 pixels from the segment, white from 1.8, and a linear ramp
                // between: at distance 1.0 the level is 255 * 0.2 = 51.
                const auto ink = std::uint8_t(std::lround(255 * std::clamp(d - 0.8, 0.0, 1.0)));
                // Keeping the darker value stops a later stroke's pale rim from lightening one
                // already drawn.
                mapGrey(*a, std::size_t(x), std::size_t(y)) =
                    std::min(mapGrey(*a, std::size_t(x), std::size_t(y)), ink);
            }
        }
    }
    return a;
}

// A new maker has a pixel length of 0, so the default of 1 here makes distances come out in
// pixels.
MXDistanceMapMaker maker(std::int64_t method, float stopLength, float pixelLength = 1.0f) {
    MXDistanceMapMaker m;
    m.setMethod(method);
    m.setStopLength(stopLength);
    m.setPixelLength(pixelLength);
    return m;
}

fnd::Dictionary extentOption(const gfx::Rect& r) {
    return {{kMXDistanceMapOptionComputationExtent, ex_valueWithCGRect(r)}};
}

} // namespace

TEST(MXDistanceMapMaker, NewMakerHasEveryPropertyAtZero) {
    MXDistanceMapMaker m;
    EXPECT_EQ(m.method(), 0);
    EXPECT_FALSE(m.dualWay());
    EXPECT_EQ(m.pixelLength(), 0.0f);
    EXPECT_EQ(m.stopLength(), 0.0f);
    EXPECT_NE(MXDistanceMapMaker::classForMethod(0), nullptr);
    EXPECT_NE(MXDistanceMapMaker::classForMethod(1), nullptr);
    // Methods 2 and 3 have no class of their own, yet processSourceAdapter does run them, so a
    // null class does not mean an unknown method.
    EXPECT_EQ(MXDistanceMapMaker::classForMethod(2), nullptr);
    EXPECT_EQ(MXDistanceMapMaker::classForMethod(3), nullptr);
}

TEST(MXDistanceMapMaker, TilesOfAnExtentReachTheMarginBeyondThemselves) {
    const std::vector<MXDistanceMapTile> tiles = MXDistanceMapMaker::tilesForExtent(10, 20, 1200, 700, 6);
    ASSERT_EQ(tiles.size(), 6u);
    struct Expected {
        std::int32_t tileX, tileWidth, windowX, windowWidth, tileY, tileHeight, windowY, windowHeight;
    };
    // Tile and window positions count from the extent's corner, not the image's. The second tile
    // starts at 512, so its window starts at 512 - 6 = 506 and ends at 1030, 6 past the tile. The
    // first window cannot start before 0 but keeps the full width of 512 + 2 * 6 = 524. The last
    // one stops at the extent's edge: 1018 + 182 = 1200. Tiles run along a row first, then down.
    const Expected expected[] = {
        {0, 512, 0, 524, 0, 512, 0, 524},         {512, 512, 506, 524, 0, 512, 0, 524},
        {1024, 176, 1018, 182, 0, 512, 0, 524},   {0, 512, 0, 524, 512, 188, 506, 194},
        {512, 512, 506, 524, 512, 188, 506, 194}, {1024, 176, 1018, 182, 512, 188, 506, 194},
    };
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const MXDistanceMapTile& t = tiles[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(t.extentX, 10);
        EXPECT_EQ(t.extentY, 20);
        // Comparing all eight numbers as one vector prints the complete tile when a single one
        // differs.
        EXPECT_EQ(std::vector<std::int32_t>({t.tileX, t.tileWidth, t.windowX, t.windowWidth, t.tileY, t.tileHeight,
                                             t.windowY, t.windowHeight}),
                  std::vector<std::int32_t>({e.tileX, e.tileWidth, e.windowX, e.windowWidth, e.tileY, e.tileHeight,
                                             e.windowY, e.windowHeight}));
    }
    EXPECT_TRUE(MXDistanceMapMaker::tilesForExtent(0, 0, 0, 5, 6).empty());
}

TEST(MXDistanceMapMaker, MisuseRaisesBeforeAnythingIsWritten) {
    auto src = mapGreyAdapter(8, 8, 0);
    auto dst = floatAdapter(8, 8, 42.0f);
    MXDistanceMapMaker m = maker(3, 4.0f);
    // Only the low byte of the threshold counts, and it is 0 for each of these values, so each is
    // refused.
    for (std::int64_t threshold : {0, 256, 512}) {
        try {
            m.processSourceAdapter(*src, *dst, {{kMXDistanceMapOptionReferenceThreshold, threshold}});
            ADD_FAILURE() << threshold;
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(e.name(), fnd::kInvalidArgumentException);
            EXPECT_EQ(e.reason(), "in_threshold < 1");
        }
    }
    EXPECT_EQ(value(*dst, 3, 3), 42.0f);
    auto small = floatAdapter(8, 7, 0.0f);
    // The sizes are compared before the method is looked at: even 7, which otherwise does nothing,
    // raises here.
    for (std::int64_t method : {0, 1, 2, 3, 7}) {
        m.setMethod(method);
        try {
            m.processSourceAdapter(*src, *small);
            ADD_FAILURE() << method;
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(e.reason(), "srcA.width != dstA.width || srcA.height != dstA.height");
        }
    }
    // The tiles read one byte per pixel.
    m.setMethod(3);
    // Here the source has 32-bit floats; its size matches, so the pixel format alone causes the
    // exception.
    auto floats = floatAdapter(8, 8, 0.0f);
    EXPECT_THROW(m.processSourceAdapter(*floats, *dst), fnd::Exception);
    EXPECT_EQ(value(*dst, 3, 3), 42.0f);
    // 300 is used as its low byte, 44.
    EXPECT_NO_THROW(m.processSourceAdapter(*src, *dst, {{kMXDistanceMapOptionReferenceThreshold, 300}}));
}

TEST(MXDistanceMapMaker, UnknownMethodsAndMissedExtentsLeaveTheDestinationUnchanged) {
    auto src = edgeAdapter(16, 16, 8, 255, 0);
    auto dst = floatAdapter(16, 16, 42.0f);
    const std::vector<std::uint8_t> before = distanceBytes(*dst);
    // An unknown method is no error: the call returns and writes nothing.
    for (std::int64_t method : {7, -1}) {
        maker(method, 4.0f).processSourceAdapter(*src, *dst);
    }
    // The first extent starts right of the 16-pixel image; the second spans -9 to -4 and ends
    // before it. Neither meets a pixel, and neither raises.
    maker(3, 4.0f).processSourceAdapter(*src, *dst, extentOption(gfx::Rect(20, 0, 5, 5)));
    maker(3, 4.0f).processSourceAdapter(*src, *dst, extentOption(gfx::Rect(-9, -9, 5, 5)));
    // A destination the tiles cannot be written to.
    auto rgba = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(16, 16, 0, 8, 4, kMXImageFormat_32RGBA);
    // A four-channel destination is passed over silently by method 3, whereas method 0 throws for
    // one.
    std::memset(rgba->imageData(), 7, rgba->totalBytes());
    maker(3, 4.0f).processSourceAdapter(*src, *rgba);
    EXPECT_EQ(distanceBytes(*rgba), std::vector<std::uint8_t>(rgba->totalBytes(), 7));
    EXPECT_EQ(distanceBytes(*dst), before);
}

TEST(MXDistanceMapMaker, ExtentIsWidenedToWholePixelsAndComputedOnItsOwn) {
    auto src = strokes(64, 48, 12, 3);
    auto dst = floatAdapter(64, 48, 42.0f);
    // Widened to (10, 5, 31, 23).
    maker(3, 5.0f).processSourceAdapter(*src, *dst, extentOption(gfx::Rect(10.5, 5.2, 30, 22.5)));
    // Only the extent takes part: the same as the transform of the extent cut out of the source.
    std::vector<std::uint8_t> cut;
    // Both edges move outwards: x from 10.5 to 40.5 becomes 10 to 41, y from 5.2 to 27.7 becomes 5
    // to 28.
    for (std::size_t y = 5; y < 28; ++y) {
        for (std::size_t x = 10; x < 41; ++x) {
            cut.push_back(mapGrey(*src, x, y));
        }
    }
    std::vector<float> expected(cut.size());
    // The extent fits in a single tile, so one transform must match it exactly. Threshold 128 and
    // gamma 1 are what the maker works with when no option sets them.
    MXDistanceMapAATransform(cut.data(), 31, 23, 128, expected.data(), 1.0f, 5.0f);
    for (std::size_t y = 0; y < 48; ++y) {
        for (std::size_t x = 0; x < 64; ++x) {
            const bool inside = x >= 10 && x < 41 && y >= 5 && y < 28;
            EXPECT_EQ(value(*dst, x, y), inside ? expected[(y - 5) * 31 + (x - 10)] : 42.0f) << x << "," << y;
        }
    }
}

// Tiles computed over windows that reach the stop beyond them agree with one transform of the whole image
// wherever the distance is within the stop.
TEST(MXDistanceMapMaker, TiledMapAgreesWithTheWholeImageTransform) {
    // Large enough for three tiles across (512, 512, 76) and two down (512, 88), so the comparison
    // crosses seams in both directions.
    const std::size_t w = 1100, h = 600;
    auto src = strokes(w, h, 400, 11);
    auto dst = floatAdapter(w, h, 42.0f);
    const float stop = 6.0f;
    maker(3, stop).processSourceAdapter(*src, *dst);
    std::vector<float> whole(w * h);
    // The transform takes no row length and reads w * h bytes in one run, so the source must have
    // no padding.
    MXDistanceMapAATransform(static_cast<const std::uint8_t*>(src->imageData()), w, h, 128, whole.data(), 1.0f, stop);
    std::size_t compared = 0;
    double worst = 0;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const float e = whole[y * w + x];
            // Leaves out the last pixel before the stop, where tiles and whole image need not
            // agree.
            if (std::fabs(e) < stop - 1) {
                worst = std::max(worst, double(std::fabs(value(*dst, x, y) - e)));
                ++compared;
            }
        }
    }
    // Guards against an empty comparison: with no pixel near a contour, worst would stay 0 and the
    // next check would pass without testing anything.
    EXPECT_GT(compared, w * h / 20);
    EXPECT_LT(worst, 0.05);
}

TEST(MXDistanceMapMaker, EightBitDestinationsEncodeTheStopRange) {
    // 128 | 0: the bright column lies on the contour, dark pixels are 1, 2, 3 ... away.
    auto src = edgeAdapter(12, 4, 4, 128, 0);
    struct Case {
        bool negate;
        int expectedAtMinus2;
        int expectedAtContour;
    };
    const Case cases[] = {{false, 96, 128}, {true, 159, 128}}; // 255 (8 -+ 2) / 16, 127.5 rounded
    for (const Case& c : cases) {
        auto dst = mapGreyAdapter(12, 4, 0);
        maker(3, 8.0f).processSourceAdapter(*src, *dst, {{kMXDistanceMapOptionNegateDistance, c.negate}});
        // Column 3 is the last bright one and lies at distance 0, so column 5 is at -2. Plain,
        // that gives 255 * 6 / 16 = 95.6, rounded to 96; negated, 255 * 10 / 16 = 159.4, rounded
        // to 159.
        EXPECT_EQ(mapGrey(*dst, 5, 2), c.expectedAtMinus2) << c.negate;
        EXPECT_EQ(mapGrey(*dst, 3, 2), c.expectedAtContour) << c.negate;
    }
    // Float destinations get raw distances either way.
    auto raw = floatAdapter(12, 4, 0.0f);
    maker(3, 8.0f).processSourceAdapter(*src, *raw, {{kMXDistanceMapOptionNegateDistance, true}});
    EXPECT_FLOAT_EQ(value(*raw, 5, 2), -2.0f);
    EXPECT_FLOAT_EQ(value(*raw, 0, 2), 3.0f);
}

TEST(MXDistanceMapMaker, UnsetStopReachesEveryPixelOfTheWindow) {
    auto src = edgeAdapter(40, 3, 1, 192, 64);
    auto dst = floatAdapter(40, 3, 0.0f);
    maker(3, 0.0f).processSourceAdapter(*src, *dst);
    // A stop of 0 means no limit. The levels 192 and 64 cross 128 halfway between columns 0 and 1,
    // so column 1 is at -0.5 and column 39 another 38 pixels out.
    EXPECT_FLOAT_EQ(value(*dst, 39, 1), -38.5f);
}

TEST(MXDistanceMapMaker, FastMarchingWritesFloatsOrNothing) {
    auto src = edgeAdapter(10, 4, 5, 255, 0);
    auto dst = floatAdapter(10, 4, 42.0f);
    maker(2, 3.0f, 0.5f).processSourceAdapter(*src, *dst);
    // The pixel length of 0.5 makes one column count 2 here, not 0.5: the pixels beside the edge
    // are at 1 and -1, and column 3 is at 3, which is also the stop.
    EXPECT_FLOAT_EQ(value(*dst, 4, 1), 1.0f);
    EXPECT_FLOAT_EQ(value(*dst, 5, 1), -1.0f);
    EXPECT_FLOAT_EQ(value(*dst, 3, 1), 3.0f);

    // An 8-bit destination cannot take the floats; a failed march writes nothing either.
    auto narrow = mapGreyAdapter(10, 4, 9);
    maker(2, 3.0f).processSourceAdapter(*src, *narrow);
    EXPECT_EQ(distanceBytes(*narrow), std::vector<std::uint8_t>(40, 9));
    // The same picture is held twice, first in rows of 10 bytes, then copied into rows of 16.
    // Method 2 writes nothing for the padded source, so a caller has to hand it tight rows.
    auto padded = edgeAdapter(10, 4, 5, 255, 0);
    auto paddedSource = mapGreyAdapter(10, 4, 0, 16);
    MXImageAdapter::copy(*padded, *paddedSource);
    auto unchanged = floatAdapter(10, 4, 42.0f);
    maker(2, 3.0f).processSourceAdapter(*paddedSource, *unchanged);
    EXPECT_EQ(distanceBytes(*unchanged), distanceBytes(*floatAdapter(10, 4, 42.0f)));
    auto untouched = floatAdapter(10, 4, 42.0f);
    // An infinite pixel length makes the march fail. No exception reaches the caller; the
    // untouched destination is the only sign.
    maker(2, 3.0f, std::numeric_limits<float>::infinity()).processSourceAdapter(*src, *untouched);
    EXPECT_EQ(distanceBytes(*untouched), distanceBytes(*floatAdapter(10, 4, 42.0f)));
}

TEST(MXDistanceMapMaker, ChamferMethodGivesWholeStepsAroundALonePixel) {
    auto src = mapGreyAdapter(7, 7, 0);
    mapGrey(*src, 3, 3) = 200;
    auto dst = floatAdapter(7, 7, 0.0f);
    maker(0, 0.0f, 2.0f).processSourceAdapter(*src, *dst);
    // Distance runs to the nearest pixel of the other side, not to a contour between pixels. The
    // lone bright pixel is one whole step from a dark one, and a step counts 2, the pixel length.
    EXPECT_FLOAT_EQ(value(*dst, 3, 3), 2.0f);
    for (auto [x, y] : {std::pair{2, 3}, {4, 3}, {3, 2}, {3, 4}}) {
        EXPECT_FLOAT_EQ(value(*dst, x, y), -2.0f);
    }
    for (auto [x, y] : {std::pair{2, 2}, {4, 2}, {2, 4}, {4, 4}}) {
        EXPECT_FLOAT_EQ(value(*dst, x, y), -2.0f * 1.4142135f);
    }
    // Two across and one down counts as one move of length sqrt(5) = 2.236, shorter than a
    // straight plus a diagonal step, 2.414.
    EXPECT_FLOAT_EQ(value(*dst, 5, 4), -2.0f * 2.236068f);
    EXPECT_FLOAT_EQ(value(*dst, 5, 5), -4.0f * 1.4142135f);

    // 128 is dark here; a pixel length of 0 measures in image diagonals (30 x 40: 50 pixels).
    auto mid = edgeAdapter(30, 40, 15, 128, 255);
    auto rel = floatAdapter(30, 40, 0.0f);
    maker(0, 0.0f, 0.0f).processSourceAdapter(*mid, *rel);
    // Column 14 is one step from the bright column 15, and column 17 is three steps from the dark
    // column 14; both are divided by the diagonal of 50.
    EXPECT_FLOAT_EQ(value(*rel, 14, 5), -1.0f / 50.0f);
    EXPECT_FLOAT_EQ(value(*rel, 17, 5), 3.0f / 50.0f);

    auto wide = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(7, 7, 0, 8, 4, kMXImageFormat_32RGBA);
    EXPECT_THROW(maker(0, 0.0f).processSourceAdapter(*src, *wide), fnd::Exception);
}

TEST(MXDistanceMapMaker, SSED8AAMethod) {
    struct Case {
        std::size_t w, h;
        std::uint8_t fill;
        float step;
        float expected;
    };
    // Without a contour there is nothing to measure to, so pixels keep a starting value of 100000
    // times the pixel length, signed by their side: 0.5 gives -50000 for a dark image.
    const Case flat[] = {{6, 5, 255, 1.0f, 100000.0f}, {6, 5, 0, 0.5f, -50000.0f}, {1, 5, 0, 1.0f, -100000.0f}};
    for (const Case& c : flat) {
        auto src = mapGreyAdapter(c.w, c.h, c.fill);
        auto dst = floatAdapter(c.w, c.h, 42.0f);
        maker(1, 0.0f, c.step).processSourceAdapter(*src, *dst);
        EXPECT_FLOAT_EQ(value(*dst, 0, 2), c.expected);
        EXPECT_FLOAT_EQ(value(*dst, c.w - 1, c.h - 1), c.expected);
    }

    // An anti-aliased column of 191 between white and black stays at its own fraction.
    auto src = edgeAdapter(9, 5, 4, 255, 0);
    for (std::size_t y = 0; y < 5; ++y) {
        mapGrey(*src, 4, y) = 191;
    }
    auto dst = floatAdapter(9, 5, 0.0f);
    maker(1, 0.0f, 2.0f).processSourceAdapter(*src, *dst);
    // Its share of ink puts it 0.249 from the contour in either pass; its neighbours count whole pixels from
    // the far side of it.
    const float f = float(0.5 - 64 / 255.0);
    // The leading 2 is the pixel length; the second 2 adds up the two passes. With f = 0.249 the
    // column gets 0.996, its bright neighbour 2 * 1.249 = 2.498, and column 6 gets -2 * 1.751 =
    // -3.502.
    EXPECT_NEAR(value(*dst, 4, 2), 2.0f * 2.0f * f, 1e-5);
    EXPECT_NEAR(value(*dst, 3, 2), 2.0f * (1.0f + f), 1e-5);
    EXPECT_NEAR(value(*dst, 6, 2), -2.0f * (2.0f - f), 1e-5);

    // One row: no sweep runs, every pixel keeps its initial value.
    auto row = edgeAdapter(6, 1, 3, 255, 0);
    auto rowDst = floatAdapter(6, 1, 0.0f);
    maker(1, 0.0f, 1.0f).processSourceAdapter(*row, *rowDst);
    EXPECT_FLOAT_EQ(value(*rowDst, 0, 0), 100000.0f);
    EXPECT_FLOAT_EQ(value(*rowDst, 5, 0), -100000.0f);

    // Wider than the 16-bit vectors reach: refused.
    auto long_ = mapGreyAdapter(32768, 1, 255);
    auto longDst = floatAdapter(32768, 1, 42.0f);
    maker(1, 0.0f, 1.0f).processSourceAdapter(*long_, *longDst);
    // A row this flat would otherwise hold 100000, as the single row above does, so the remaining
    // 42 shows that the call wrote nothing. It raises no exception either.
    EXPECT_EQ(value(*longDst, 32767, 0), 42.0f);

    // One column: only vertical neighbours exist.
    auto column = mapGreyAdapter(1, 6, 0);
    mapGrey(*column, 0, 0) = mapGrey(*column, 0, 1) = 255;
    auto columnDst = floatAdapter(1, 6, 0.0f);
    maker(1, 0.0f, 1.0f).processSourceAdapter(*column, *columnDst);
    // The edge lies between rows 1 and 2, so row 1 is half a pixel from it and row 3 one and a
    // half. Method 0 would count whole steps here.
    EXPECT_FLOAT_EQ(value(*columnDst, 0, 1), 0.5f);
    EXPECT_FLOAT_EQ(value(*columnDst, 0, 3), -1.5f);
}

// Tiles whose window is all paper or all ink are filled without marching; every tile must still hold exactly
// what the transform of its window gives. The page (rows padded) has strokes in the first tile, blank paper
// around them and a black block whose lower right part covers a whole window.
TEST(MXDistanceMapMaker, TilesWithoutContourHoldWhatTheirWindowTransformGives) {
    const std::size_t w = 1100, h = 600, stride = 1104;
    const float stop = 8.0f;
    auto src = mapGreyAdapter(w, h, 255, stride);
    auto pen = strokes(470, 470, 60, 3);
    // The two images have different row lengths (470 and 1104), so the strokes are copied row by
    // row.
    for (std::size_t y = 0; y < 470; ++y) {
        std::memcpy(&mapGrey(*src, 0, y), &mapGrey(*pen, 0, y), 470);
    }
    for (std::size_t y = 400; y < h; ++y) {
        std::memset(&mapGrey(*src, 900, y), 0, w - 900);
    }
    auto dst = floatAdapter(w, h, 42.0f);
    maker(3, stop).processSourceAdapter(*src, *dst);
    // The margin equals the stop of 8. These must be the tiles the maker itself works with, or the
    // expected maps below would come from other windows.
    const auto tiles = MXDistanceMapMaker::tilesForExtent(0, 0, std::int32_t(w), std::int32_t(h), 8);
    int uniform = 0;
    for (const auto& t : tiles) {
        std::vector<std::uint8_t> window(std::size_t(t.windowWidth) * t.windowHeight);
        for (std::int32_t y = 0; y < t.windowHeight; ++y) {
            // Packs the window without gaps, as the transform expects, skipping the source's row
            // padding.
            std::memcpy(&window[std::size_t(y) * t.windowWidth], &mapGrey(*src, t.windowX, t.windowY + y),
                        t.windowWidth);
        }
        uniform += std::all_of(window.begin(), window.end(), [&](std::uint8_t g) { return g == window[0]; });
        std::vector<float> expected(window.size());
        MXDistanceMapAATransform(window.data(), t.windowWidth, t.windowHeight, 128, expected.data(), 1.0f, stop);
        for (std::int32_t y = 0; y < t.tileHeight; ++y) {
            for (std::int32_t x = 0; x < t.tileWidth; ++x) {
                // The tile starts inside its window, so its offset is added first: the tile at 512
                // has its window at 504, and its column 0 is the window's column 8.
                const float e =
                    expected[std::size_t(t.tileY - t.windowY + y) * t.windowWidth + (t.tileX - t.windowX + x)];
                ASSERT_EQ(value(*dst, t.tileX + x, t.tileY + y), e) << "tile at " << t.tileX << "," << t.tileY;
            }
        }
    }
    // The tile at (0, 512) has a window over columns 0 to 527 and rows 504 to 599, below the
    // strokes and left of the block, so it is blank. The one at (1024, 512) has its window from
    // (1016, 504), inside the block that starts at (900, 400).
    EXPECT_EQ(uniform, 2); // the blank tile right of the strokes and the tile inside the block

    // The canvas's negated 8-bit map of a blank and of an all-ink page.
    for (std::uint8_t fill : {255, 0}) {
        auto page = mapGreyAdapter(w, h, fill);
        auto map = mapGreyAdapter(w, h, 77);
        // Blank paper lies at the stop, +8, which negated encodes as 255 * 0 / 16 = 0; solid ink
        // at -8 gives 255 * 16 / 16 = 255. The map starts at 77, so filled tiles must really be
        // written.
        maker(3, stop).processSourceAdapter(*page, *map, {{kMXDistanceMapOptionNegateDistance, true}});
        EXPECT_EQ(distanceBytes(*map), std::vector<std::uint8_t>(w * h, fill == 255 ? 0 : 255)) << int(fill);
    }
}
