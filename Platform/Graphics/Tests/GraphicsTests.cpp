/*
 * Checks the bitmap, image coding and drawing code by sending tiny images through it and comparing
 * the resulting pixels with values worked out by hand. Most tests start from one 3 x 2 gradient,
 * whose red and green values tell where each pixel came from, so a turn, flip or swapped channel
 * shows up as wrong numbers. Coding tests write the gradient through a destination into memory,
 * finalize it, and only then open the bytes as a source. Checks whose failure would make later
 * lines meaningless use ASSERT, the others EXPECT.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Graphics/Bitmap.h"
#include "Graphics/Codecs.h"
#include "Graphics/Context.h"
#include "Graphics/ImageIO.h"

using namespace gfx;

namespace {

// A 3 x 2 RGB image whose pixels are all different: red grows to the right, green downwards.
ImageRef gradient3x2() {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Rows go in from the top, four bytes a pixel: the last one, x = 2 and y = 1, is (200,
            // 100, 7, 255). Full alpha keeps premultiplied and straight values equal.
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 100), static_cast<std::uint8_t>(y * 100), 7, 255});
        }
    }
    return makeRGBAImage(3, 2, rgba);
}

// Treats the pixels as tightly packed, four bytes each with no row padding: (2, 1) in a 3 wide
// image starts at byte (3 + 2) * 4 = 20.
std::array<int, 2> redGreen(const ImageRef& image, std::size_t x, std::size_t y) {
    auto px = image->rgbaPixels();
    const std::size_t i = (y * image->width() + x) * 4;
    return {px[i], px[i + 1]};
}

} // namespace

TEST(BitmapTest, LayoutsStoreAndReadTheSamePremultipliedPixel) {
    struct Case {
        std::size_t bpp;
        std::uint32_t info;
        bool grey;
        std::array<std::uint8_t, 4> stored; // bytes as they lie in memory
    };
    // Premultiplied half-transparent (100, 50, 20, 128).
    const Case cases[] = {
        {32, kAlphaPremultipliedFirst, false, {128, 100, 50, 20}},
        {32, kAlphaPremultipliedLast, false, {100, 50, 20, 128}},
        {32, kAlphaPremultipliedFirst | kBitmapByteOrder32Little, false, {20, 50, 100, 128}},
        {32, kAlphaLast, false, {199, 100, 40, 128}},
        {16, kAlphaPremultipliedFirst, true, {128, 62, 0, 0}},
    };
    // The non-premultiplied layout must divide the colour by alpha: 100 * 255 / 128 = 199, 50
    // gives 100 and 20 gives 40. The grey value agrees with 0.299 * 100 + 0.587 * 50 + 0.114 * 20
    // = 61.5, rounded to 62.
    for (const auto& c : cases) {
        auto bitmap = Bitmap::create(1, 1, c.bpp, c.info,
                                     c.grey ? ColorSpace::createDeviceGray() : ColorSpace::createDeviceRGB());
        ASSERT_TRUE(bitmap);
        const std::uint8_t in[4] = {100, 50, 20, 128};
        bitmap->writeRowRGBA(0, in);
        // Only bpp / 8 bytes are compared, so the two padding zeros of the 16-bit case don't
        // count.
        EXPECT_EQ(0, std::memcmp(bitmap->bytes(), c.stored.data(), c.bpp / 8)) << "info " << c.info;
        std::uint8_t out[4];
        bitmap->readRowRGBA(0, out);
        EXPECT_EQ(128, out[3]);
        // Dividing by alpha and multiplying back can lose a level to rounding, hence the tolerance
        // of 1.
        EXPECT_NEAR(c.grey ? 62 : 100, out[0], 1) << "info " << c.info;
    }
    EXPECT_FALSE(Bitmap::create(4, 4, 24, kAlphaPremultipliedFirst, ColorSpace::createDeviceRGB()));
    EXPECT_FALSE(Bitmap::create(4, 4, 8, kAlphaNone, nullptr));
}

TEST(ImageSourceTest, ExifOrientationsTurnTheImageUpright) {
    // (orientation, output width, which stored pixel lands at the top left and top right)
    struct Case {
        int orientation;
        std::size_t width;
        std::array<int, 2> topLeft, topRight;
    };
    // Orientations 5 to 8 swap the sides, so the width becomes 2. With 6, the stored bottom left
    // (0, 100) lands at the top left and the stored top left at the top right: a quarter turn
    // clockwise.
    const Case cases[] = {
        {1, 3, {0, 0}, {200, 0}}, {2, 3, {200, 0}, {0, 0}}, {3, 3, {200, 100}, {0, 100}}, {4, 3, {0, 100}, {200, 100}},
        {5, 2, {0, 0}, {0, 100}}, {6, 2, {0, 100}, {0, 0}}, {7, 2, {200, 100}, {200, 0}}, {8, 2, {200, 0}, {200, 100}},
    };
    for (const auto& c : cases) {
        auto out = applyExifOrientation(gradient3x2(), c.orientation);
        ASSERT_EQ(c.width, out->width());
        EXPECT_EQ(c.topLeft, redGreen(out, 0, 0)) << c.orientation;
        EXPECT_EQ(c.topRight, redGreen(out, out->width() - 1, 0)) << c.orientation;
    }
}

TEST(ImageSourceTest, EncodedImagesDecodeWithTheirResolution) {
    for (const char* type : {kUTTypePNG, kUTTypeJPEG, kUTTypeTIFF}) {
        fnd::Data data;
        auto destination = ImageDestination::createWithData(&data, type, 1);
        ASSERT_TRUE(destination);
        destination->addImage(gradient3x2(), {{kImagePropertyDPIWidth, 300.0}, {kImagePropertyDPIHeight, 300.0}});
        ASSERT_TRUE(destination->finalize()) << type;
        auto source = ImageSource::createWithData(data);
        ASSERT_TRUE(source) << type;
        // The source was given bytes and no type, so it has to recognise the format by itself.
        EXPECT_EQ(type, source->type());
        auto props = source->copyPropertiesAtIndex(0);
        ASSERT_TRUE(props);
        EXPECT_EQ(3, (*props)[kImagePropertyPixelWidth].integerValue());
        EXPECT_DOUBLE_EQ(300, (*props)[kImagePropertyDPIWidth].doubleValue()) << type;
        auto image = source->createImageAtIndex(0);
        ASSERT_TRUE(image);
        // JPEG blurs colour over such a tiny picture; a swapped or lost channel is still far off.
        const int tolerance = std::string(type) == kUTTypeJPEG ? 40 : 0;
        // The bottom right pixel was drawn as (200, 100), which is the largest value of both
        // channels.
        auto px = redGreen(image, 2, 1);
        EXPECT_NEAR(200, px[0], tolerance) << type;
        EXPECT_NEAR(100, px[1], tolerance) << type;
    }
}

TEST(ImageSourceTest, BrokenDataIsRefusedWithoutCrashing) {
    fnd::Data png;
    auto destination = ImageDestination::createWithData(&png, kUTTypePNG, 1);
    destination->addImage(gradient3x2(), {});
    ASSERT_TRUE(destination->finalize());
    fnd::Data jpeg;
    destination = ImageDestination::createWithData(&jpeg, kUTTypeJPEG, 1);
    destination->addImage(gradient3x2(), {});
    ASSERT_TRUE(destination->finalize());

    EXPECT_FALSE(ImageSource::createWithData(fnd::Data{'h', 'e', 'l', 'l', 'o'}));
    // Both cut files keep their beginnings, so a source is still expected and is used directly;
    // the failure must come when the image is created.
    png.resize(png.size() / 2);
    jpeg.resize(20);
    EXPECT_FALSE(ImageSource::createWithData(png)->createImageAtIndex(0));
    EXPECT_FALSE(ImageSource::createWithData(jpeg)->createImageAtIndex(0));
    EXPECT_FALSE(ImageDestination::createWithData(&png, "public.gif", 1));
    // A path that can't be written is refused at creation, before an image is added.
    EXPECT_FALSE(ImageDestination::createWithPath("/nonexistent-folder/x.png", kUTTypePNG, 1));
    // One image was announced and none added, so finalize has to fail.
    auto empty = ImageDestination::createWithData(&png, kUTTypePNG, 1);
    EXPECT_FALSE(empty->finalize());
}

TEST(ImageSourceTest, OrientationWrittenIntoJpegIsReadBack) {
    fnd::Data data;
    auto destination = ImageDestination::createWithData(&data, kUTTypeJPEG, 1);
    // Orientation 6 is stored beside the pixels, which remain 3 x 2; the thumbnail call below
    // applies it and so swaps the sides to 2 x 3.
    destination->addImage(gradient3x2(), {{kImagePropertyOrientation, 6}});
    ASSERT_TRUE(destination->finalize());
    auto source = ImageSource::createWithData(data);
    EXPECT_EQ(6, (*source->copyPropertiesAtIndex(0))[kImagePropertyOrientation].integerValue());
    auto upright = source->createThumbnailAtIndex(0, {0, true});
    EXPECT_EQ(2u, upright->width());
    EXPECT_EQ(3u, upright->height());
}

TEST(ContextTest, DrawsUprightAndMasksByAlpha) {
    auto ctx = Context::createBitmap(3, 2, 32, kAlphaPremultipliedLast, ColorSpace::createDeviceRGB());
    ASSERT_TRUE(ctx);
    // Without interpolation a 3 x 2 image drawn into a 3 x 2 rectangle maps pixel to pixel, which
    // allows the exact comparison below. That comparison also fails if the rows come out upside
    // down.
    ctx->setInterpolationQuality(InterpolationQuality::None);
    ctx->drawImage(Rect(0, 0, 3, 2), gradient3x2());
    auto drawn = ctx->createImage();
    EXPECT_EQ(gradient3x2()->rgbaPixels(), drawn->rgbaPixels());

    // A mask that is opaque only in its left column: filling through it paints that column only.
    auto mask = makeRGBAImage(3, 2, {0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0});
    auto masked = Context::createBitmap(3, 2, 32, kAlphaPremultipliedLast, ColorSpace::createDeviceRGB());
    masked->setInterpolationQuality(InterpolationQuality::None);
    // The clip has to be set before the fill, since it limits the drawing that follows.
    masked->clipToMask(Rect(0, 0, 3, 2), mask);
    masked->setFillColor(Color::colorWithRed(0, 0, 1, 1));
    masked->fillRect(Rect(0, 0, 3, 2));
    auto px = masked->createImage()->rgbaPixels();
    // Bytes 2 and 3 are blue and alpha of the first pixel, under the opaque column; byte 7 is the
    // alpha of its right neighbour, which must remain unpainted.
    EXPECT_EQ(255, px[2]);
    EXPECT_EQ(255, px[3]);
    EXPECT_EQ(0, px[7]);
    EXPECT_FALSE(Context::createBitmap(3, 2, 24, kAlphaPremultipliedFirst, ColorSpace::createDeviceRGB()));
}
