// JPEG decoded at a reduced scale: the decoder gives the smallest n/8 of the picture whose longer side still has the
// pixels asked for, in grey and in colour, and thumbnails come out at the size the full picture gives whatever scale
// the decoder used; and JPEG reduced by area averaging and turned upright while it is decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "Graphics/Codecs.h"
#include "Graphics/ImageIO.h"
#include "PictureFixtures.h"

using namespace gfx;
using namespace gfx::test;

namespace {

// Four flat quadrants (dark, light, mid, darker), or four colours in RGB, so that a reduced decode can be checked
// for both its geometry and its values.
constexpr std::array<std::array<int, 3>, 4> kQuadrantColours = {{
    {200, 30, 30},
    {30, 200, 30},
    {30, 30, 200},
    {230, 230, 230},
}};
constexpr std::array<int, 4> kQuadrantGreys = {40, 220, 130, 10};

fnd::Data quadrantsJpeg(int width, int height, bool grey) {
    const int components = grey ? 1 : 3;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * components);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int quadrant = (y * 2 / height) * 2 + x * 2 / width;
            for (int c = 0; c < components; ++c) {
                pixels[(static_cast<std::size_t>(y) * width + x) * components + c] =
                    static_cast<std::uint8_t>(grey ? kQuadrantGreys[quadrant] : kQuadrantColours[quadrant][c]);
            }
        }
    }
    return encodeWithLibjpeg(pixels, width, height, components,
                             {.input = grey ? JCS_GRAYSCALE : JCS_RGB, .quality = 95});
}

// The pixel at the middle of each quadrant matches the colour drawn there.
void expectQuadrants(const ImageRef& image, bool grey) {
    std::vector<std::uint8_t> row(image->width() * 4);
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const std::size_t x = image->width() * (1 + 2 * (quadrant % 2)) / 4;
        const std::size_t y = image->height() * (1 + 2 * (quadrant / 2)) / 4;
        image->readRowRGBA(y, row.data());
        for (int c = 0; c < 3; ++c) {
            const int expected = grey ? kQuadrantGreys[quadrant] : kQuadrantColours[quadrant][c];
            EXPECT_NEAR(expected, row[x * 4 + c], 12) << "quadrant " << quadrant << " channel " << c;
        }
    }
}

} // namespace

TEST(JpegScaledDecodeTest, GivesTheSmallestEighthWhoseLongerSideIsLargeEnough) {
    struct Case {
        int width, height;
        std::size_t minLongerSide;
        std::size_t expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {1600, 1200, 0, 1600, 1200},   // no target: in full
        {1600, 1200, 800, 800, 600},   // exactly half
        {1600, 1200, 1000, 1000, 750}, // exactly five eighths
        {1600, 1200, 200, 200, 150},   // exactly an eighth
        {1600, 1200, 1, 200, 150},     // never below an eighth
        {1200, 1600, 1000, 750, 1000}, // upright: the longer side is the height
        {1001, 333, 300, 376, 125},    // odd sides round up (3/8)
        {1001, 333, 376, 376, 125},    // a target met exactly by the rounded side
        {1001, 333, 377, 501, 167},    // one pixel more takes the next eighth (4/8)
        {333, 1001, 301, 125, 376},    // upright and odd
        {640, 480, 1000, 640, 480},    // a target larger than the picture: in full
        {640, 480, 640, 640, 480},     // the picture's own size: in full
    };
    for (const bool grey : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(grey ? "grey " : "colour ") + std::to_string(c.width) + " x " +
                         std::to_string(c.height) + " for " + std::to_string(c.minLongerSide));
            codecs::DecodeFailure failure;
            const ImageRef image = codecs::decodeJPEG(quadrantsJpeg(c.width, c.height, grey), c.minLongerSide, failure);
            ASSERT_TRUE(image) << failure.reason;
            EXPECT_EQ(c.expectedWidth, image->width());
            EXPECT_EQ(c.expectedHeight, image->height());
            EXPECT_EQ(grey ? 1u : 3u, image->numberOfColorComponents());
            expectQuadrants(image, grey);
        }
    }
}

TEST(JpegScaledDecodeTest, TruncatedDataIsReportedAtAReducedScale) {
    const fnd::Data jpeg = encodeWithLibjpeg(noise(1001 * 333 * 3, 5), 1001, 333, 3, {});
    const fnd::Data half(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    for (const std::size_t minLongerSide : {std::size_t(0), std::size_t(300), std::size_t(126)}) {
        SCOPED_TRACE(minLongerSide);
        codecs::DecodeFailure failure;
        EXPECT_FALSE(codecs::decodeJPEG(half, minLongerSide, failure));
        EXPECT_EQ(kImageSourceTruncatedError, failure.code);
        EXPECT_NE(std::string::npos, failure.reason.find("ends early")) << failure.reason;
        // So is it when the picture is reduced by area as it is decoded.
        codecs::DecodeFailure areaFailure;
        EXPECT_FALSE(codecs::decodeJPEGUprightReducedByArea(half, minLongerSide, areaFailure));
        EXPECT_EQ(kImageSourceTruncatedError, areaFailure.code);
    }
}

// Reduced by area while it is decoded and turned upright as it is stored: the same pixels, to a level, as the full
// decode turned upright and then averaged over areas (computed here in double precision), at the same size.
TEST(JpegScaledDecodeTest, AreaReductionWhileDecodingMatchesReducingTheUprightPicture) {
    struct Case {
        int width, height;
        std::size_t maxLongerSide;
        int orientation;
        bool grey;
    };
    const Case cases[] = {
        {301, 200, 120, 1, false},    // a scale of 2.51: every output pixel takes parts of source pixels
        {200, 301, 97, 6, true},      // turned a quarter, grey
        {640, 480, 320, 3, false},    // exactly half, turned over
        {333, 250, 250, 8, false},    // turned the other way
        {120, 90, 0, 5, false},       // no reduction: only turned (transposed)
        {97, 61, 200, 2, true},       // a limit beyond the picture: only mirrored
        {301, 200, 60, 4, false},     // a scale above 5: more taps to a pixel than the fixed-length loops take
        {2400, 1800, 2300, 1, false}, // a result of more than 8 MB, which is allocated in huge pages
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " to " +
                     std::to_string(c.maxLongerSide) + ", orientation " + std::to_string(c.orientation) +
                     (c.grey ? ", grey" : ", colour"));
        const int components = c.grey ? 1 : 3;
        // Fine texture, so that averaging over the wrong area shows.
        std::vector<std::uint8_t> pixels(std::size_t(c.width) * c.height * components);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = std::uint8_t((i * 37 + (i / 7) * 11 + (i % 13) * 19) & 255);
        }
        fnd::Data jpeg = encodeWithLibjpeg(pixels, c.width, c.height, components,
                                           {.input = c.grey ? JCS_GRAYSCALE : JCS_RGB, .quality = 90});
        std::string error;
        ASSERT_TRUE(codecs::writeExifOrientation(jpeg, c.orientation, error)) << error;

        codecs::DecodeFailure failure;
        const ImageRef full = codecs::decodeJPEG(jpeg, 0, failure);
        ASSERT_TRUE(full) << failure.reason;
        const ImageRef upright = applyExifOrientation(full, c.orientation);
        const std::size_t W = upright->width(), H = upright->height();
        const std::size_t m = c.maxLongerSide == 0 ? std::max(W, H) : std::min(c.maxLongerSide, std::max(W, H));
        const std::size_t w = W >= H ? m : (W * m + H / 2) / H, h = W >= H ? (H * m + W / 2) / W : m;

        const ImageRef reduced = codecs::decodeJPEGUprightReducedByArea(jpeg, c.maxLongerSide, failure);
        ASSERT_TRUE(reduced) << failure.reason;
        ASSERT_EQ(w, reduced->width());
        ASSERT_EQ(h, reduced->height());
        EXPECT_EQ(std::size_t(components), reduced->numberOfColorComponents());

        std::vector<std::vector<std::uint8_t>> rows(H, std::vector<std::uint8_t>(W * 4));
        for (std::size_t y = 0; y < H; ++y) {
            upright->readRowRGBA(y, rows[y].data());
        }
        const double sx = double(W) / w, sy = double(H) / h;
        std::size_t off = 0, compared = 0;
        std::vector<std::uint8_t> out(w * 4);
        for (std::size_t y = 0; y < h; ++y) {
            reduced->readRowRGBA(y, out.data());
            for (std::size_t x = 0; x < w; ++x) {
                for (int ch = 0; ch < 3; ++ch) {
                    double sum = 0;
                    for (std::size_t v = std::size_t(y * sy); v < H && double(v) < (y + 1) * sy; ++v) {
                        const double wy = std::min((y + 1) * sy, double(v + 1)) - std::max(y * sy, double(v));
                        for (std::size_t u = std::size_t(x * sx); u < W && double(u) < (x + 1) * sx; ++u) {
                            const double wx = std::min((x + 1) * sx, double(u + 1)) - std::max(x * sx, double(u));
                            sum += wx * wy * rows[v][u * 4 + ch];
                        }
                    }
                    const double expected = sum / (sx * sy);
                    const int got = out[x * 4 + ch];
                    ASSERT_NEAR(expected, got, 0.51) << "pixel " << x << ", " << y << " channel " << ch;
                    const bool tie = std::abs(expected - std::floor(expected) - 0.5) < 1e-3;
                    off += !tie && got != std::lround(expected) ? 1 : 0;
                    ++compared;
                }
            }
        }
        // Apart from halves, which round to even, only a mean within float precision of a half may round the
        // other way.
        EXPECT_LE(off, compared / 1000) << off << " of " << compared << " levels differ from the rounded mean";
    }
}

// A 100 x 53 picture reduced to 40 pixels is decoded at 4/8 (50 x 27); reduced from those rounded-up sides it would
// be 40 x 22, while the full picture gives 40 x 21. Turned upright by its orientation, the sides swap.
TEST(JpegScaledDecodeTest, ThumbnailSizeFollowsTheFullPicture) {
    struct Case {
        int orientation;
        std::size_t expectedWidth, expectedHeight;
    };
    const Case cases[] = {{1, 40, 21}, {6, 21, 40}};
    for (const bool grey : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(grey ? "grey, orientation " : "colour, orientation ") +
                         std::to_string(c.orientation));
            fnd::Data jpeg = quadrantsJpeg(100, 53, grey);
            std::string error;
            ASSERT_TRUE(codecs::writeExifOrientation(jpeg, c.orientation, error)) << error;
            auto source = ImageSource::createWithData(jpeg);
            ASSERT_TRUE(source);
            fnd::Error decodeError;
            const ImageRef thumbnail = source->createThumbnailAtIndex(0, {40, true}, &decodeError);
            ASSERT_TRUE(thumbnail) << decodeError.description();
            EXPECT_EQ(c.expectedWidth, thumbnail->width());
            EXPECT_EQ(c.expectedHeight, thumbnail->height());
        }
    }
}
