// Images of every 32-bit layout go into drawing surfaces and come back out of them unchanged: the word-at-a-time
// conversions agree with the component-wise rows.
#include <gtest/gtest.h>

#include <cairo.h>

#include <vector>

#include "Graphics/Context.h"

using namespace gfx;

TEST(ContextLayoutTest, EveryThirtyTwoBitLayoutCrossesIntoCairoAndBack) {
    // Premultiplied pixels: opaque colours, a half-transparent one, a clear one.
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 128, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0};
    const std::uint32_t layouts[] = {
        kAlphaPremultipliedFirst, kAlphaPremultipliedFirst | kBitmapByteOrder32Little,
        kAlphaPremultipliedLast,  kAlphaPremultipliedLast | kBitmapByteOrder32Little,
        kAlphaNoneSkipFirst,      kAlphaNoneSkipFirst | kBitmapByteOrder32Little,
        kAlphaNoneSkipLast,       kAlphaNoneSkipLast | kBitmapByteOrder32Little,
    };
    for (std::uint32_t layout : layouts) {
        SCOPED_TRACE(layout);
        auto image = Bitmap::create(4, 1, 32, layout, ColorSpace::createDeviceRGB());
        ASSERT_TRUE(image);
        image->writeRowRGBA(0, rgba.data());
        const auto expected = image->rgbaPixels();

        cairo_surface_t* surface = createCairoSurface(image);
        const auto* words = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
        for (std::size_t x = 0; x < 4; ++x) {
            const std::uint8_t* p = &expected[x * 4];
            EXPECT_EQ(words[x],
                      (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2])
                << x;
        }
        auto back = imageFromCairoSurface(surface, 32, layout, ColorSpace::createDeviceRGB());
        cairo_surface_destroy(surface);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->rgbaPixels(), expected);

        // Drawn into a context and read out again, in the context's own layout.
        auto context = Context::createBitmap(4, 1, 32, layout, ColorSpace::createDeviceRGB());
        ASSERT_TRUE(context);
        context->drawImage(Rect(0, 0, 4, 1), image);
        EXPECT_EQ(context->createImage()->rgbaPixels(), expected);
    }
}

// Images whose bytes are not cairo's layout are drawn from a converted copy that is kept for the next draws: each
// image, drawn once or again, shows its own pixels, also one made where a released image was.
TEST(ContextLayoutTest, AConvertedImageDrawnAgainShowsItsOwnPixels) {
    auto context = Context::createBitmap(2, 2, 32, kAlphaPremultipliedFirst | kBitmapByteOrder32Little,
                                         ColorSpace::createDeviceRGB());
    ASSERT_TRUE(context);
    auto greyDrawn = [&](const ImageRef& image) {
        context->drawImage(Rect(0, 0, 2, 2), image);
        return context->createImage()->rgbaPixels()[0];
    };
    const ImageRef kept = makeGrayImage(2, 2, std::vector<std::uint8_t>(4, 200));
    EXPECT_EQ(greyDrawn(kept), 200);
    for (int value = 0; value < 40; ++value) {
        SCOPED_TRACE(value);
        // Made and released in turn: the allocator hands out the same addresses again.
        const ImageRef image = makeGrayImage(2, 2, std::vector<std::uint8_t>(4, static_cast<std::uint8_t>(value)));
        EXPECT_EQ(greyDrawn(image), value);
        EXPECT_EQ(greyDrawn(image), value);
    }
    EXPECT_EQ(greyDrawn(kept), 200);
}
