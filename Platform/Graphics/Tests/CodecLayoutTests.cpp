// PNG and JPEG output of every bitmap layout: the codecs read some layouts as stored and convert others, and
// each must give back the same picture.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Graphics/Bitmap.h"
#include "Graphics/ImageIO.h"

using namespace gfx;

namespace {

constexpr std::size_t kLayoutSide = 64;

// Red grows to the right, green downwards, blue stays apart from both; the right half is half transparent.
ImageRef picture(std::size_t bitsPerPixel, std::uint32_t info, bool grey) {
    auto bitmap = Bitmap::create(kLayoutSide, kLayoutSide, bitsPerPixel, info,
                                 grey ? ColorSpace::createDeviceGray() : ColorSpace::createDeviceRGB());
    if (!bitmap) {
        return nullptr;
    }
    std::vector<std::uint8_t> row(kLayoutSide * 4);
    for (std::size_t y = 0; y < kLayoutSide; ++y) {
        for (std::size_t x = 0; x < kLayoutSide; ++x) {
            const int a = x < kLayoutSide / 2 ? 255 : 128;
            const int r = static_cast<int>(x * 4), g = static_cast<int>(y * 4), b = 200;
            row[x * 4] = static_cast<std::uint8_t>(r * a / 255);
            row[x * 4 + 1] = static_cast<std::uint8_t>(g * a / 255);
            row[x * 4 + 2] = static_cast<std::uint8_t>(b * a / 255);
            row[x * 4 + 3] = static_cast<std::uint8_t>(a);
        }
        bitmap->writeRowRGBA(y, row.data());
    }
    return bitmap;
}

ImageRef roundTrip(const ImageRef& image, const char* type) {
    fnd::Data data;
    auto destination = ImageDestination::createWithData(&data, type, 1);
    destination->addImage(image, {{kImageDestinationLossyCompressionQuality, 1.0}});
    if (!destination->finalize()) {
        return nullptr;
    }
    auto source = ImageSource::createWithData(data);
    return source ? source->createImageAtIndex(0) : nullptr;
}

struct Case {
    const char* name;
    std::size_t bitsPerPixel;
    std::uint32_t info;
    bool grey = false;
};

} // namespace

TEST(CodecLayoutTest, EveryLayoutRoundTripsThroughPngAndJpeg) {
    const Case cases[] = {
        {"RGB", 24, kAlphaNone},
        {"RGBA premultiplied", 32, kAlphaPremultipliedLast},
        {"ARGB premultiplied", 32, kAlphaPremultipliedFirst},
        {"BGRA premultiplied", 32, kAlphaPremultipliedFirst | kBitmapByteOrder32Little},
        {"ABGR premultiplied", 32, kAlphaPremultipliedLast | kBitmapByteOrder32Little},
        {"RGBX", 32, kAlphaNoneSkipLast},
        {"XRGB", 32, kAlphaNoneSkipFirst},
        {"BGRX", 32, kAlphaNoneSkipFirst | kBitmapByteOrder32Little},
        {"RGBA straight", 32, kAlphaLast},
        {"ARGB straight", 32, kAlphaFirst},
        {"grey", 8, kAlphaNone, true},
        {"grey and straight alpha", 16, kAlphaLast, true},
        {"alpha and premultiplied grey", 16, kAlphaPremultipliedFirst, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageRef image = picture(c.bitsPerPixel, c.info, c.grey);
        ASSERT_TRUE(image);
        const std::vector<std::uint8_t> expected = image->rgbaPixels();

        // PNG keeps the pixels, alpha included (premultiplying again may move a level).
        const ImageRef png = roundTrip(image, kUTTypePNG);
        ASSERT_TRUE(png);
        EXPECT_EQ(image->hasAlpha(), png->hasAlpha());
        const std::vector<std::uint8_t> fromPng = png->rgbaPixels();
        ASSERT_EQ(expected.size(), fromPng.size());
        int worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            worst = std::max(worst, std::abs(expected[i] - fromPng[i]));
        }
        EXPECT_LE(worst, 1);

        // JPEG drops alpha, keeping the premultiplied colour; the smooth picture survives the best quality
        // closely, while a swapped or shifted channel would be off by a hundred levels.
        const ImageRef jpeg = roundTrip(image, kUTTypeJPEG);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(c.grey ? 1u : 3u, jpeg->numberOfColorComponents());
        const std::vector<std::uint8_t> fromJpeg = jpeg->rgbaPixels();
        ASSERT_EQ(expected.size(), fromJpeg.size());
        worst = 0;
        long total = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i % 4 == 3) {
                EXPECT_EQ(255, fromJpeg[i]);
                continue;
            }
            const int d = std::abs(expected[i] - fromJpeg[i]);
            worst = std::max(worst, d);
            total += d;
        }
        EXPECT_LE(worst, 24);
        EXPECT_LT(static_cast<double>(total) / (kLayoutSide * kLayoutSide * 3), 2.0);
    }
}
