// CMYK and YCCK JPEG files, as scanners and photo editors write them, decode to the RGB picture they print as:
// with an Adobe marker the stored ink values are inverted (255 is no ink), without one they are plain.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Graphics/ImageIO.h"
#include "PictureFixtures.h"

using namespace gfx;
using namespace gfx::test;

namespace {

constexpr int kSide = 32, kPatch = 16;

struct Patch {
    std::array<int, 4> ink; // C, M, Y, K
    std::array<int, 3> rgb; // what it prints as
};
// Four flat patches, left to right and top to bottom.
const std::array<Patch, 4> kPatches = {{
    {{255, 0, 0, 0}, {0, 255, 255}},   // cyan
    {{0, 255, 255, 0}, {255, 0, 0}},   // red
    {{0, 0, 0, 0}, {255, 255, 255}},   // paper
    {{0, 0, 0, 128}, {127, 127, 127}}, // half black
}};

std::vector<std::uint8_t> cmykPixels(bool inverted) {
    std::vector<std::uint8_t> out(kSide * kSide * 4);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const Patch& patch = kPatches[(y / kPatch) * 2 + x / kPatch];
            for (int c = 0; c < 4; ++c) {
                out[(y * kSide + x) * 4 + c] = static_cast<std::uint8_t>(inverted ? 255 - patch.ink[c] : patch.ink[c]);
            }
        }
    }
    return out;
}

} // namespace

TEST(CmykJpegTest, DecodesToThePrintedColours) {
    struct Case {
        const char* name;
        J_COLOR_SPACE stored;
        bool adobeMarker; // the file's values are inverted when it has one
    };
    const Case cases[] = {
        {"CMYK with an Adobe marker", JCS_CMYK, true},
        {"YCCK with an Adobe marker", JCS_YCCK, true},
        {"CMYK without an Adobe marker", JCS_CMYK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fnd::Data jpeg =
            encodeWithLibjpeg(cmykPixels(c.adobeMarker), kSide, kSide, 4,
                              {.input = JCS_CMYK, .stored = c.stored, .adobeMarker = c.adobeMarker, .quality = 100});
        auto source = ImageSource::createWithData(jpeg);
        ASSERT_TRUE(source);
        const auto props = source->copyPropertiesAtIndex(0);
        ASSERT_TRUE(props);
        EXPECT_EQ("CMYK", (*props).at(kImagePropertyColorModel).stringValue());

        fnd::Error error;
        const ImageRef image = source->createImageAtIndex(0, &error);
        ASSERT_TRUE(image) << error.description();
        EXPECT_EQ(3u, image->numberOfColorComponents());
        ASSERT_EQ(std::size_t(kSide), image->width());
        const std::vector<std::uint8_t> rgba = image->rgbaPixels();
        for (std::size_t p = 0; p < kPatches.size(); ++p) {
            // The middle of each patch, away from the blending of its edges.
            const int x = static_cast<int>(p % 2) * kPatch + kPatch / 2,
                      y = static_cast<int>(p / 2) * kPatch + kPatch / 2;
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(kPatches[p].rgb[k], rgba[(y * kSide + x) * 4 + k], 6) << "patch " << p << " channel " << k;
            }
        }

        // The reduced decode of thumbnails converts the same way.
        const ImageRef thumbnail = source->createThumbnailAtIndex(0, {8, true}, &error);
        ASSERT_TRUE(thumbnail) << error.description();
        EXPECT_EQ(8u, thumbnail->width());
        EXPECT_NEAR(255, thumbnail->rgbaPixels()[(6 * 8 + 2) * 4], 12); // paper, bottom left
    }
}
