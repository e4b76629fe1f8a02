/*
 * Runs the pixel operations of MXImageAdapter on small images and compares the resulting bytes
 * with values worked out by hand, or with OpenCV in the video-range test. A test fills zeroed
 * adapters with known bytes, calls one operation and reads the destination memory. Refused input
 * goes through raised(), which hands back the exception's name and reason, so the expected reasons
 * also pin down the order of the argument checks. Two vertical conventions meet here: copyRect
 * counts rows from the top of memory, while option rectangles and line sampler points count from
 * the bottom.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "MXImageAdapter.h"
#include "MXImageAdapterTestSupport.h"
#include "ValueAdditions.h"

namespace {

using mxtest::bytes;
using mxtest::raised;

// The row size 0 asks for tight rows, so tests can find a pixel at y * w * cpp. Zeroing gives
// bytes that an operation leaves alone a known value.
MXImageAdapter::Ref allocated(std::size_t w, std::size_t h, std::size_t bpc, std::size_t cpp, MXImageFormat f) {
    auto a = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(w, h, 0, bpc, cpp, f);
    std::memset(a->imageData(), 0, a->totalBytes());
    return a;
}

} // namespace

TEST(MXImageAdapterProcessingTests, CopyRectTakesTopDownRectangles) {
    auto src = allocated(10, 100, 8, 1, kMXImageFormat_8LUM);
    for (std::size_t y = 0; y < 100; ++y) {
        std::memset(bytes(*src) + y * 10, int(y), 10);
    }
    auto dst = allocated(10, 10, 8, 1, kMXImageFormat_8LUM);
    dst->copyRect(gfx::Rect(0, 0, 10, 10), *src, gfx::Rect(0, 0, 10, 10));
    for (std::size_t y = 0; y < 10; ++y) {
        EXPECT_EQ(bytes(*dst)[y * 10 + 3], y); // memory rows 0 to 9, in order
    }

    // The lower-left form: "sourceRect" (0, 90, 10, 10) is the same memory rows 0 to 9.
    auto dst2 = allocated(10, 10, 8, 1, kMXImageFormat_8LUM);
    fnd::Dictionary options;
    // The bottom-up y of 90 becomes the top-down row 100 - 90 - 10 = 0. The flip uses the source
    // height of 100, not the 10 rows of the destination.
    options[kMXImageAdapterOptionSourceRect] = ex_valueWithCGRect(gfx::Rect(0, 90, 10, 10));
    MXImageAdapter::copy(*src, *dst2, options);
    EXPECT_EQ(std::memcmp(dst->imageData(), dst2->imageData(), 100), 0);

    // Four-byte pixels take the generic row copy, placed by the flipped rectangles.
    auto rgbaSrc = allocated(4, 4, 8, 4, kMXImageFormat_32RGBA);
    for (std::size_t i = 0; i < 64; ++i) {
        bytes(*rgbaSrc)[i] = std::uint8_t(i);
    }
    auto rgbaDst = allocated(4, 4, 8, 4, kMXImageFormat_32RGBA);
    // The first rectangle lies in the source, the last in the destination. Pixels 1 and 2 of
    // source row 1 are bytes 16 + 4 = 20 to 27; they land at the start of destination row 3, so
    // byte 0 there is 20 and byte 7 is 27.
    rgbaDst->copyRect(gfx::Rect(1, 1, 2, 1), *rgbaSrc, gfx::Rect(0, 3, 2, 1));
    EXPECT_EQ(bytes(*rgbaDst)[3 * 16 + 0], 1 * 16 + 4);
    EXPECT_EQ(bytes(*rgbaDst)[3 * 16 + 7], 1 * 16 + 11);
}

TEST(MXImageAdapterProcessingTests, CopyAndConvertRefuseMismatches) {
    auto rgba = allocated(4, 4, 8, 4, kMXImageFormat_32RGBA);
    auto bgra = allocated(4, 4, 8, 4, kMXImageFormat_32BGRA);
    auto small = allocated(2, 2, 8, 4, kMXImageFormat_32RGBA);
    const std::string arg = fnd::kInvalidArgumentException;
    // Sizes and bits per pixel agree in this pair, so the differing formats cause both refusals.
    // The two calls report it under different exception names.
    EXPECT_EQ(raised([&] { MXImageAdapter::copy(*rgba, *bgra); }), std::make_pair(arg, std::string("1")));
    EXPECT_EQ(raised([&] { MXImageAdapter::convert(*rgba, *bgra); }),
              std::make_pair(std::string("Not implemented"), std::string("1")));
    // The destination rectangle is tested before the source one, then the sizes.
    fnd::Dictionary options;
    options[kMXImageAdapterOptionDestinationRect] = ex_valueWithCGRect(gfx::Rect(1, 1, 2, 2));
    EXPECT_EQ(raised([&] { MXImageAdapter::copy(*rgba, *small, options); }).second,
              "!CGRectContainsRect(dst.bounds, dstRect)");
    // The old destination rectangle has to go first, or its error would hide the one expected for
    // the source.
    options.clear();
    options[kMXImageAdapterOptionSourceRect] = ex_valueWithCGRect(gfx::Rect(3, 3, 2, 2));
    EXPECT_EQ(raised([&] { MXImageAdapter::copy(*rgba, *small, options); }).second,
              "!CGRectContainsRect(src.bounds, srcRect)");
    // This rectangle fits in the source and has the right height of 2, which leaves its width of 3
    // against the destination's 2 to be refused.
    options[kMXImageAdapterOptionSourceRect] = ex_valueWithCGRect(gfx::Rect(0, 0, 3, 2));
    EXPECT_EQ(raised([&] { MXImageAdapter::copy(*rgba, *small, options); }).second,
              "srcRect.size.width != dstRect.size.width");
}

TEST(MXImageAdapterProcessingTests, FloatToByteFollowsMinAndMax) {
    // The expected byte is (value - minFloat) / (maxFloat - minFloat) * 255, rounded and held to 0
    // to 255.
    struct Case {
        double maxFloat, minFloat;
        float value;
        int expected;
    };
    // With maxFloat -8 and minFloat 8 the scale runs backwards: -20 gives -28 / -16 = 1.75, which
    // is held to 255, and 9 gives 1 / -16, which is held to 0.
    const Case cases[] = {
        {1.0, 0.0, 1.0f, 255},  {1.0, 0.0, 7.0f, 255}, {1.0, 0.0, 0.0f, 0},     {1.0, 0.0, -3.0f, 0},
        {2.0, -2.0, 0.0f, 128}, // the middle of 0 to 255 (127.5 rounded)
        {-8.0, 8.0, 8.0f, 0},   {-8.0, 8.0, 9.0f, 0},  {-8.0, 8.0, -8.0f, 255}, {-8.0, 8.0, -20.0f, 255},
    };
    for (const Case& c : cases) {
        auto src = allocated(3, 1, 32, 1, kMXImageFormat_32FLUM);
        auto dst = allocated(3, 1, 8, 1, kMXImageFormat_8LUM);
        float values[3] = {c.value, c.value, c.value};
        std::memcpy(src->imageData(), values, sizeof values);
        fnd::Dictionary options;
        // The pair 1 and 0 is left out of the options, so the first four cases also check that
        // these are the defaults.
        if (c.maxFloat != 1.0 || c.minFloat != 0.0) {
            options[kMXImageAdapterOptionMaxFloat] = c.maxFloat;
            options[kMXImageAdapterOptionMinFloat] = c.minFloat;
        }
        MXImageAdapter::convert(*src, *dst, options);
        EXPECT_EQ(bytes(*dst)[1], c.expected) << c.value << " in " << c.minFloat << "..." << c.maxFloat;
    }
}

TEST(MXImageAdapterProcessingTests, ConvertsChromaAndHalfFloats) {
    // Equal formats behave as a copy.
    auto g1 = allocated(2, 2, 8, 1, kMXImageFormat_8LUM), g2 = allocated(2, 2, 8, 1, kMXImageFormat_8LUM);
    bytes(*g1)[3] = 9;
    MXImageAdapter::convert(*g1, *g2);
    EXPECT_EQ(bytes(*g2)[3], 9);

    // The two chroma components go to red and green, blue becomes 0 and alpha 255, so 10, 20 turns
    // into 10, 20, 0, 255.
    auto br = allocated(2, 1, 8, 2, kMXImageFormat_16BR);
    const std::uint8_t pairs[4] = {10, 20, 30, 40};
    std::memcpy(br->imageData(), pairs, 4);
    auto rgba = allocated(2, 1, 8, 4, kMXImageFormat_32RGBA);
    MXImageAdapter::convert(*br, *rgba);
    const std::vector<std::uint8_t> expected = {10, 20, 0, 255, 30, 40, 0, 255};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes(*rgba), bytes(*rgba) + 8), expected);

    // A pixel here is two 16-bit floats, 4 bytes together. 1.0 scales to 255 and 0.5 to 127.5,
    // which rounds up to 128.
    auto half = allocated(1, 1, 16, 2, kMXImageFormat_32FBR);
    const cv::float16_t h[2] = {cv::float16_t(1.0f), cv::float16_t(0.5f)};
    std::memcpy(half->imageData(), h, 4);
    auto chroma = allocated(1, 1, 8, 2, kMXImageFormat_16BR);
    MXImageAdapter::convert(*half, *chroma);
    EXPECT_EQ(bytes(*chroma)[0], 255);
    EXPECT_EQ(bytes(*chroma)[1], 128);
}

TEST(MXImageAdapterProcessingTests, LumaAndChromaBecomeRGB) {
    // Full range BT.601: the JPEG equations.
    struct Case {
        std::uint8_t y, cb, cr;
        int range, matrix;
        std::uint8_t r, g, b;
    };
    // In the red case R is 76 + 1.402 * (255 - 128) = 254, and B is 76 + 1.772 * (85 - 128), just
    // under 0 and held there. Video range first stretches luma 16 to 235 onto 0 to 255, so the
    // black and white rows end at the limits.
    const Case cases[] = {
        {128, 128, 128, 0, 0, 128, 128, 128}, {76, 85, 255, 0, 0, 254, 0, 0}, // red
        {16, 128, 128, 1, 0, 0, 0, 0},                                        // video-range black
        {235, 128, 128, 1, 0, 255, 255, 255},                                 // video-range white
        {32, 240, 118, 1, 1, 0, 0, 255},                                      // BT.709 video-range blue
    };
    for (const Case& c : cases) {
        auto luma = allocated(2, 2, 8, 1, kMXImageFormat_8LUM);
        std::memset(luma->imageData(), c.y, 4);
        auto chroma = allocated(1, 1, 8, 2, kMXImageFormat_16BR);
        bytes(*chroma)[0] = c.cb, bytes(*chroma)[1] = c.cr;
        auto bgra = allocated(2, 2, 8, 4, kMXImageFormat_32BGRA);
        fnd::Dictionary options;
        options[kMXImageAdapterOptionYUVRange] = c.range;
        options[kMXImageAdapterOptionYUVColorspace] = c.matrix;
        MXImageAdapter::convertLuma(*luma, *chroma, *bgra, options);
        // A single chroma pair serves the 2 x 2 luma block; reading the pixel farthest from the
        // origin shows that it reaches the second row and column. Red is p[2] because the memory
        // order is B, G, R, A.
        const std::uint8_t* p = bytes(*bgra) + 3 * 4; // last pixel
        EXPECT_NEAR(p[2], c.r, 1) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
        EXPECT_NEAR(p[1], c.g, 1);
        EXPECT_NEAR(p[0], c.b, 1);
        EXPECT_EQ(p[3], 255);
    }
    auto luma = allocated(2, 2, 8, 1, kMXImageFormat_8LUM);
    auto chroma = allocated(1, 1, 8, 2, kMXImageFormat_16BR);
    auto grey = allocated(2, 2, 8, 1, kMXImageFormat_8LUM);
    EXPECT_EQ(raised([&] { MXImageAdapter::convertLuma(*luma, *chroma, *grey); }).second,
              "dstA.componentsPerPixel != 4");
    // Four components pass the check above, so the unknown format is what gets refused, under
    // another exception name.
    auto bgr = allocated(2, 2, 8, 4, kMXImageFormat_Unknown);
    EXPECT_EQ(raised([&] { MXImageAdapter::convertLuma(*luma, *chroma, *bgr); }).first, "Not implemented");
}

TEST(MXImageAdapterProcessingTests, VideoRangeBT601AgreesWithOpenCV) {
    const int w = 64, h = 48;
    std::mt19937 rng(7);
    // NV12 layout: 48 rows of luma, then 24 rows of interleaved chroma of the same 64 bytes, 72
    // rows together.
    cv::Mat nv12(h * 3 / 2, w, CV_8UC1);
    // The upper bound is exclusive, so luma and chroma bytes run from 16 to 235 and stay within
    // video range.
    cv::randu(nv12, 16, 236);
    auto luma = MXImageAdapter::imageAdapterWithData(nv12.data, w, h, w, 8, 1, kMXImageFormat_8LUM);
    // Chroma starts after 64 * 48 = 3072 bytes. A row holds 32 two-byte pairs, so its row size is
    // still 64.
    auto chroma = MXImageAdapter::imageAdapterWithData(nv12.data + w * h, w / 2, h / 2, w, 8, 2, kMXImageFormat_16BR);
    auto rgba = allocated(w, h, 8, 4, kMXImageFormat_32RGBA);
    fnd::Dictionary options;
    // No matrix is given, so the comparison relies on BT.601 being the default, as that is what
    // OpenCV applies to NV12.
    options[kMXImageAdapterOptionYUVRange] = 1;
    MXImageAdapter::convertLuma(*luma, *chroma, *rgba, options);
    // The same conversion through the table-driven path, which an odd destination width takes.
    auto narrow = allocated(w - 1, h, 8, 4, kMXImageFormat_32RGBA);
    MXImageAdapter::convertLuma(*luma, *chroma, *narrow, options);
    // No step is passed, so OpenCV assumes rows of 63 * 4 = 252 bytes. That holds because the
    // adapter was allocated with tight rows.
    cv::Mat narrowMat(h, w - 1, CV_8UC4, narrow->imageData());
    cv::Mat reference;
    cv::cvtColor(nv12, reference, cv::COLOR_YUV2RGBA_NV12);
    cv::Mat ours(h, w, CV_8UC4, rgba->imageData());
    cv::Mat diff;
    cv::absdiff(ours, reference, diff);
    double maxDiff = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &maxDiff);
    EXPECT_LE(maxDiff, 2.0);
    // The last reference column has no partner in the narrower image and is cropped off before
    // comparing.
    cv::absdiff(narrowMat, reference(cv::Rect(0, 0, w - 1, h)), diff);
    cv::minMaxLoc(diff.reshape(1), nullptr, &maxDiff);
    EXPECT_LE(maxDiff, 2.0);
}

TEST(MXImageAdapterProcessingTests, CrYCbAndInterleaving) {
    auto luma = allocated(2, 1, 8, 1, kMXImageFormat_8LUM);
    auto chroma = allocated(2, 1, 8, 2, kMXImageFormat_16BR);
    bytes(*luma)[0] = 128, bytes(*luma)[1] = 128;
    std::memset(chroma->imageData(), 128, 4);
    // Pixel 0 stays neutral for the grey check at the end. Pixel 1 gets Cb 1 and Cr 2, distinct
    // values that reveal the byte order of the two formats.
    bytes(*chroma)[2] = 1, bytes(*chroma)[3] = 2;
    auto ybr = allocated(2, 1, 8, 3, kMXImageFormat_24YBR);
    auto ryb = allocated(2, 1, 8, 3, kMXImageFormat_24RYB);
    MXImageAdapter::combineLuma(*luma, *chroma, *ybr);
    MXImageAdapter::combineLuma(*luma, *chroma, *ryb);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes(*ybr) + 3, bytes(*ybr) + 6), (std::vector<std::uint8_t>{128, 1, 2}));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes(*ryb) + 3, bytes(*ryb) + 6), (std::vector<std::uint8_t>{2, 128, 1}));
    EXPECT_EQ(raised([&] { MXImageAdapter::combineLuma(*luma, *luma, *ybr); }).second,
              "srcChroma.format != kMXImageFormat_16BR");

    // Neutral Cr, Y, Cb pixels become grey in the chosen byte order.
    auto argb = allocated(2, 1, 8, 4, kMXImageFormat_32ARGB);
    MXImageAdapter::convert(*ryb, *argb);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes(*argb), bytes(*argb) + 4),
              (std::vector<std::uint8_t>{255, 128, 128, 128}));
}

TEST(MXImageAdapterProcessingTests, PlanesSplitAndJoin) {
    auto rgba = allocated(3, 2, 8, 4, kMXImageFormat_32RGBA);
    for (std::size_t i = 0; i < rgba->totalBytes(); ++i) {
        bytes(*rgba)[i] = std::uint8_t(i);
    }
    auto p0 = allocated(3, 2, 8, 1, kMXImageFormat_8LUM), p1 = allocated(3, 2, 8, 1, kMXImageFormat_8LUM);
    // An index names the component that goes to the plane at the same list position: component 2
    // to p0, component 0 to p1. Bytes hold their own offset, so pixel 4 gives 4 * 4 + 2 = 18 in
    // p0.
    MXImageAdapter::extractPlanes({2, 0}, *rgba, {p0.get(), p1.get()});
    EXPECT_EQ(bytes(*p0)[4], 4 * 4 + 2);
    EXPECT_EQ(bytes(*p1)[5], 5 * 4 + 0);

    auto joined = allocated(3, 2, 8, 4, kMXImageFormat_32RGBA);
    // The fill of 7 differs from the 18 and 16 expected below, which tells written components from
    // those left alone.
    std::memset(joined->imageData(), 7, joined->totalBytes());
    MXImageAdapter::combinePlanes({2, 0}, {p0.get(), p1.get()}, *joined);
    EXPECT_EQ(bytes(*joined)[4 * 4 + 2], 4 * 4 + 2);
    EXPECT_EQ(bytes(*joined)[4 * 4 + 0], 4 * 4);
    EXPECT_EQ(bytes(*joined)[4 * 4 + 1], 7); // untouched component

    EXPECT_EQ(raised([&] {
                  MXImageAdapter::extractPlanes({0, 1, 2, 3, 0}, *rgba, {});
              }).second,
              "indexes.count <= 0 || indexes.count > src.componentsPerPixel");
    auto wrongSize = allocated(2, 2, 8, 1, kMXImageFormat_8LUM);
    EXPECT_EQ(raised([&] { rgba->extractPlane(0, *wrongSize); }).second,
              "src.width != dest.width || src.height != dest.height");
}

TEST(MXImageAdapterProcessingTests, ResamplingToHalfSizeAveragesAndKeepsComponentsApart) {
    auto src = allocated(4, 2, 8, 2, kMXImageFormat_16BR);
    // Component 0: 0 and 100 alternating along x; component 1: constant 50.
    for (std::size_t i = 0; i < 8; ++i) {
        bytes(*src)[i * 2] = (i % 2) ? 100 : 0;
        bytes(*src)[i * 2 + 1] = 50;
    }
    auto dst = allocated(2, 1, 8, 2, kMXImageFormat_16BR);
    // Without a transform the source is scaled to fill the destination, so a destination pixel
    // averages a 2 x 2 block of two 0s and two 100s to 50.
    MXImageAdapter::resample(*src, *dst);
    EXPECT_NEAR(bytes(*dst)[0], 50, 1);
    EXPECT_EQ(bytes(*dst)[1], 50);
    EXPECT_NEAR(bytes(*dst)[2], 50, 1);

    // An explicit transform: a whole-pixel shift to the right with edges extended.
    auto grey = allocated(4, 1, 8, 1, kMXImageFormat_8LUM);
    const std::uint8_t row[4] = {10, 20, 30, 40};
    std::memcpy(grey->imageData(), row, 4);
    auto shifted = allocated(4, 1, 8, 1, kMXImageFormat_8LUM);
    fnd::Dictionary options;
    // The transform maps source positions to destination positions: 10 moves from column 0 to
    // column 1, column 0 repeats the edge value, and 40 drops off the right end.
    options[kMXImageAdapterOptionTransform] = ex_valueWithCGAffineTransform(gfx::AffineTransform::translation(1, 0));
    MXImageAdapter::resample(*grey, *shifted, options);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes(*shifted), bytes(*shifted) + 4),
              (std::vector<std::uint8_t>{10, 10, 20, 30}));

    auto rgb = allocated(2, 2, 8, 3, kMXImageFormat_24RGB);
    auto rgb2 = allocated(2, 2, 8, 3, kMXImageFormat_24RGB);
    // Both sides have 24 bits per pixel, so the refusal is about that pixel size itself. The next
    // check shows that differing sizes, 24 against 8, are reported first.
    EXPECT_EQ(raised([&] { MXImageAdapter::resample(*rgb, *rgb2); }),
              std::make_pair(std::string(fnd::kGenericException), std::string("1")));
    EXPECT_EQ(raised([&] { MXImageAdapter::resample(*rgb, *grey); }).second,
              "src.componentsPerPixel * src.bitsPerComponent != dst.componentsPerPixel * dst.bitsPerComponent");

    // The scales are 50 / 100 = 0.5 and 100 / 50 = 2. The offsets carry the source origin to the
    // destination origin: 0 - 10 * 0.5 = -5 and 0 - 20 * 2 = -40.
    const auto t =
        MXImageAdapter::transformForResamplingSourceRect(gfx::Rect(10, 20, 100, 50), gfx::Rect(0, 0, 50, 100));
    EXPECT_EQ(t, (gfx::AffineTransform{0.5, 0, 0, 2, -5, -40}));
}

TEST(MXImageAdapterProcessingTests, FlipAndLineSampler) {
    auto a = allocated(2, 3, 8, 1, kMXImageFormat_8LUM);
    const std::uint8_t rows[6] = {1, 1, 2, 2, 3, 3};
    std::memcpy(a->imageData(), rows, 6);
    a->flipVertically();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes(*a), bytes(*a) + 6), (std::vector<std::uint8_t>{3, 3, 2, 2, 1, 1}));
    auto one = allocated(2, 1, 8, 1, kMXImageFormat_8LUM);
    // A lone row has no partner to swap with and must come through unchanged, whereas an image
    // without rows is an error.
    bytes(*one)[0] = 5;
    one->flipVertically();
    EXPECT_EQ(bytes(*one)[0], 5);
    auto empty = allocated(2, 0, 8, 1, kMXImageFormat_8LUM);
    EXPECT_EQ(raised([&] { empty->flipVertically(); }).second, "height == 0");

    auto grid = allocated(10, 10, 8, 1, kMXImageFormat_8LUM);
    // Equal end points still yield one sample, since end is one past the last position. y = 0 is
    // the bottom edge, hence memory row 9.
    MXLineSampler s = grid->lineSamplerFrom({0, 0}, {0, 0});
    EXPECT_EQ(s.start, 0);
    EXPECT_EQ(s.end, 1);
    EXPECT_EQ(s.current, bytes(*grid) + 9 * 10); // column 0, memory row 9
    EXPECT_FALSE(s.steep);

    // A steep line from the bottom-left corner up: y is the major axis, walking up means memory rows down.
    MXLineSampler steep = grid->lineSamplerFrom({0.5, 0.5}, {2.5, 9.5});
    EXPECT_TRUE(steep.steep);
    // The line spans 9 in y and 2 in x. It runs from memory row 9 to row 0, so with a step of -1
    // the exclusive end is -1, and a move along y goes back one 10-byte row.
    EXPECT_EQ(steep.start, 9);
    EXPECT_EQ(steep.step, -1);
    EXPECT_EQ(steep.end, -1);
    EXPECT_EQ(steep.majorStepBytes, -10);
    EXPECT_EQ(raised([&] { grid->lineSamplerFrom({-1, 0}, {0, 0}); }).second, "start.x < 0.0 || start.x > width");
}
