/*
 * Checks a pixel buffer from three sides: the layout worked out for each format, the requests its
 * factories turn down, and the lock that guards its memory. Plane addresses are read between a
 * lock and its unlock, since the base address is null without one. Buffers come either from
 * create, which picks the row length itself, or from createWithBytes, which works on the caller's
 * memory and reports its release through a callback.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Graphics/PixelBuffer.h"

using namespace gfx;

TEST(PixelBufferTests, PlaneGeometryFollowsTheFormat) {
    struct Case {
        PixelFormatType format;
        std::size_t width, height;
        std::size_t planeCount;
        std::size_t bpr0, w1, h1, bpr1;
    };
    // Row lengths are the packed ones rounded up to a multiple of 16: ten half floats take 20
    // bytes and get 32, while 1920 fits already. In the 7 x 5 case chroma is 4 x 3 pairs, so 8
    // bytes a row become 16.
    const Case cases[] = {
        {kPixelFormat_OneComponent8, 10, 3, 0, 16, 0, 0, 0},
        {kPixelFormat_OneComponent16Half, 10, 3, 0, 32, 0, 0, 0},
        {kPixelFormat_32BGRA, 5, 2, 0, 32, 0, 0, 0},
        {kPixelFormat_420YpCbCr8BiPlanarFullRange, 1920, 1080, 2, 1920, 960, 540, 1920},
        // Odd sizes round the chroma plane up so that every luma pixel has chroma.
        {kPixelFormat_420YpCbCr8BiPlanarVideoRange, 7, 5, 2, 16, 4, 3, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fourCharString(c.format));
        auto buffer = PixelBuffer::create(c.width, c.height, c.format);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->planeCount(), c.planeCount);
        EXPECT_EQ(buffer->isPlanar(), c.planeCount > 0);
        // A format without planes still answers for plane 0 with its one row length, although its
        // plane count is 0; plane 1 then gives zeros.
        EXPECT_EQ(buffer->bytesPerRowOfPlane(0), c.bpr0);
        EXPECT_EQ(buffer->widthOfPlane(1), c.w1);
        EXPECT_EQ(buffer->heightOfPlane(1), c.h1);
        EXPECT_EQ(buffer->bytesPerRowOfPlane(1), c.bpr1);
        EXPECT_EQ(buffer->widthOfPlane(2), 0u);
        ASSERT_TRUE(buffer->lockBaseAddress());
        if (c.planeCount == 2) {
            // The chroma plane lies after the whole luma plane, inside the buffer's memory.
            auto* y = static_cast<std::uint8_t*>(buffer->baseAddressOfPlane(0));
            auto* uv = static_cast<std::uint8_t*>(buffer->baseAddressOfPlane(1));
            EXPECT_GE(uv, y + c.bpr0 * c.height);
            EXPECT_LE(uv + c.bpr1 * c.h1, y + buffer->dataSize());
        }
        EXPECT_EQ(buffer->baseAddressOfPlane(2), nullptr);
        buffer->unlockBaseAddress();
    }
}

TEST(PixelBufferTests, RefusesUnknownFormatsZeroSizesAndOverflow) {
    EXPECT_FALSE(PixelBuffer::create(10, 10, fourCharCode("y420")));
    EXPECT_FALSE(PixelBuffer::create(0, 10, kPixelFormat_OneComponent8));
    // Half the largest size times four bytes a pixel wraps around, so the row length has to be
    // checked before it is used.
    EXPECT_FALSE(PixelBuffer::create(std::numeric_limits<std::size_t>::max() / 2, 3, kPixelFormat_32RGBA));
    EXPECT_FALSE(PixelBuffer::create(1, 1, kPixelFormat_OneComponent8, {.bytesPerRowAlignment = 0}));
    std::uint8_t bytes[12];
    EXPECT_FALSE(PixelBuffer::createWithBytes(4, 3, kPixelFormat_420YpCbCr8BiPlanarFullRange, bytes, 4, nullptr));
    // Four RGBA pixels need 16 bytes a row, and 4 are offered.
    EXPECT_FALSE(PixelBuffer::createWithBytes(4, 3, kPixelFormat_32RGBA, bytes, 4, nullptr)); // rows too short
    EXPECT_EQ(fourCharString(kPixelFormat_420YpCbCr8BiPlanarVideoRange), "420v");
}

TEST(PixelBufferTests, BaseAddressOnlyWhileLockedAndReleaseOnDestruction) {
    std::uint8_t bytes[24] = {};
    int released = 0;
    // Rows of 5 pixels sit 8 bytes apart, so the three rows fill the 24 bytes exactly.
    auto buffer = PixelBuffer::createWithBytes(5, 3, kPixelFormat_OneComponent8, bytes, 8, [&] { ++released; });
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->bytesPerRow(), 8u);
    EXPECT_EQ(buffer->baseAddress(), nullptr);
    EXPECT_FALSE(buffer->unlockBaseAddress());
    ASSERT_TRUE(buffer->lockBaseAddress(PixelBuffer::kLockReadOnly));
    // Locks are counted, also when a read-only one and a plain one are mixed: two locks need two
    // unlocks before the address is withdrawn.
    ASSERT_TRUE(buffer->lockBaseAddress());
    EXPECT_EQ(buffer->baseAddress(), bytes);
    EXPECT_TRUE(buffer->unlockBaseAddress());
    EXPECT_EQ(buffer->baseAddress(), bytes); // still locked once
    EXPECT_TRUE(buffer->unlockBaseAddress());
    EXPECT_EQ(buffer->baseAddress(), nullptr);
    EXPECT_EQ(released, 0);
    buffer.reset();
    EXPECT_EQ(released, 1);
}
