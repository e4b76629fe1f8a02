// JPEG decoded at a reduced scale: the decoder gives the smallest n/8 of the picture whose longer side still has the
// pixels asked for, in grey and in colour, and thumbnails come out at the size the full picture gives whatever scale
// the decoder used.
#include <gtest/gtest.h>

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
    for (const std::size_t minLongerSide : {std::size_t(0), std::size_t(300), std::size_t(126)}) {
        SCOPED_TRACE(minLongerSide);
        codecs::DecodeFailure failure;
        EXPECT_FALSE(
            codecs::decodeJPEG(fnd::Data(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), minLongerSide, failure));
        EXPECT_EQ(kImageSourceTruncatedError, failure.code);
        EXPECT_NE(std::string::npos, failure.reason.find("ends early")) << failure.reason;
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
