// Recipes over pixel buffers.
#include <gtest/gtest.h>

#include "Graphics/PixelBuffer.h"
#include "ImageFilters/Context.h"
#include "ImageFilters/Image.h"

// A recipe over a BGRA pixel buffer reads its bytes in place, bottom row first, and keeps the buffer locked.
TEST(PixelBufferImage, RecipeReadsBGRAInPlace) {
    auto buffer = gfx::PixelBuffer::create(3, 2, gfx::kPixelFormat_32BGRA);
    ASSERT_TRUE(buffer);
    buffer->lockBaseAddress();
    auto* bytes = static_cast<std::uint8_t*>(buffer->baseAddress());
    for (std::size_t y = 0; y < 2; ++y) {
        for (std::size_t x = 0; x < 3; ++x) {
            std::uint8_t* p = bytes + y * buffer->bytesPerRow() + x * 4;
            p[0] = 10, p[1] = 20, p[2] = std::uint8_t(100 + x + 10 * y), p[3] = 255; // B, G, R, A
        }
    }
    buffer->unlockBaseAddress();
    cif::Image image = cif::Image::withPixelBuffer(buffer);
    EXPECT_EQ(gfx::Rect(0, 0, 3, 2), image.extent());
    EXPECT_TRUE(buffer->isLocked());
    std::uint8_t rgba[4] = {};
    // Recipe row 0 is the bottom row, stored row 1.
    cif::Context(cif::Context::Options{false})
        .render(image, rgba, 4, gfx::Rect(2, 0, 1, 1), cif::kFormatRGBA8, nullptr);
    EXPECT_EQ(112, rgba[0]);
    EXPECT_EQ(20, rgba[1]);
    EXPECT_EQ(10, rgba[2]);
    // The buffer is unlocked once no recipe reads it.
    image = cif::Image();
    EXPECT_FALSE(buffer->isLocked());
    // Other formats are not read.
    EXPECT_TRUE(
        cif::Image::withPixelBuffer(gfx::PixelBuffer::create(3, 2, gfx::kPixelFormat_OneComponent8)).extent().isNull());
}
