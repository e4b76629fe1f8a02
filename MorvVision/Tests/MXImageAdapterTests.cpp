/*
 * Checks the geometry and memory sharing of MXImageAdapter: row sizes, format widths, rectangle
 * rounding and flipping, views, copies, casts and raw file output. Most checks rest on
 * numberedGrey(), whose bytes encode their own position, and at(), which reads a pixel by its
 * top-down memory position. Rectangles passed to the adapter count from the bottom instead, so
 * expected rows are height - y - rectangle height.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "MXImageAdapter.h"
#include "MXImageAdapterTestSupport.h"

namespace {

using mxtest::raised;

// A grey adapter whose byte at memory (x, y) is y * 16 + x.
MXImageAdapter::Ref numberedGrey(std::size_t w, std::size_t h, std::size_t bpr = 0) {
    auto a = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(w, h, bpr, 8, 1, kMXImageFormat_8LUM);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            // Going through bytesPerRow leaves padding bytes out of the pattern. The value wraps
            // at 256, so in taller images rows 16 apart carry equal numbers.
            static_cast<std::uint8_t*>(a->imageData())[y * a->bytesPerRow() + x] = std::uint8_t(y * 16 + x);
        }
    }
    return a;
}

std::uint8_t at(const MXImageAdapter& a, std::size_t x, std::size_t y, std::size_t c = 0) {
    return static_cast<const std::uint8_t*>(a.imageData())[y * a.bytesPerRow() + x * a.bytesPerPixel() + c];
}

} // namespace

TEST(MXImageAdapterTests, TightRowSizeAndDescription) {
    struct Case {
        std::size_t width, bpc, cpp, expected;
    };
    // The expected size is width * bpc * cpp / 8. Three one-bit pixels come out as 0, with no
    // rounding up to a whole byte. The data pointer can be null because the adapter is asked for
    // its geometry, not its pixels.
    for (const Case& c : {Case{10, 8, 4, 40}, Case{3, 1, 1, 0}, Case{640, 8, 1, 640}, Case{5, 32, 1, 20}}) {
        MXImageAdapter a(nullptr, c.width, 2, 0, c.bpc, c.cpp, kMXImageFormat_Unknown);
        EXPECT_EQ(a.bytesPerRow(), c.expected) << c.width << " x " << c.bpc << " x " << c.cpp;
    }
    MXImageAdapter grey(nullptr, 640, 480, 0, 8, 1, kMXImageFormat_8LUM);
    const std::string d = grey.description();
    // The text before this tail is not compared in full; the last check below covers how it
    // begins.
    const std::string tail = "w: 640 h: 480 bpr: 640 bpc: 8 cpp: 1 format: 64";
    ASSERT_GE(d.size(), tail.size());
    EXPECT_EQ(d.substr(d.size() - tail.size()), tail);
    EXPECT_EQ(d.rfind("<MXImageAdapter: ", 0), 0u);
}

TEST(MXImageAdapterTests, BitsPerPixelOfFormats) {
    EXPECT_EQ(MXImageFormatGetBitsPerPixel(kMXImageFormat_1BIT), 1u);
    EXPECT_EQ(MXImageFormatGetBitsPerPixel(kMXImageFormat_16FLUM), 16u);
    EXPECT_EQ(MXImageFormatGetBitsPerPixel(kMXImageFormat_24RYB), 24u);
    EXPECT_EQ(MXImageFormatGetBitsPerPixel(kMXImageFormat_32FBR), 32u);
    EXPECT_EQ(MXImageFormatGetBitsPerPixel(kMXImageFormat_128FRGBX), 128u);
    // 65 is one above the number that the grey format prints in its description. Formats without a
    // known width raise instead of returning 0.
    for (MXImageFormat f : {kMXImageFormat_64RGBA, kMXImageFormat_Unknown, MXImageFormat(65)}) {
        EXPECT_EQ(raised([&] { MXImageFormatGetBitsPerPixel(f); }),
                  std::make_pair(std::string(fnd::kInternalInconsistencyException), std::string("1")));
    }
}

TEST(MXImageAdapterTests, ReferencingRoundsAndFlipsTheRectangle) {
    auto a = numberedGrey(100, 100);
    EXPECT_EQ(a->flippedRect(gfx::Rect(0, 0, 7, 10)), gfx::Rect(0, 90, 7, 10));
    EXPECT_EQ(a->flippedRect(a->flippedRect(gfx::Rect(3, 4, 5, 6))), gfx::Rect(3, 4, 5, 6));

    // The rectangle grows outward to whole pixels: x runs from 0.4 to 10.6 and becomes 0 to 11, y
    // runs from 0.5 to 10 and becomes 0 to 10. Flipped, it starts at memory row 100 - 0 - 10 = 90.
    // The view keeps the parent's row size.
    auto view = a->imageAdapterByReferencingRect(gfx::Rect(0.4, 0.5, 10.2, 9.5));
    EXPECT_EQ(view->imageData(), static_cast<std::uint8_t*>(a->imageData()) + 90 * 100);
    EXPECT_EQ(view->width(), 11u);
    EXPECT_EQ(view->height(), 10u);
    EXPECT_EQ(view->bytesPerRow(), 100u);
    EXPECT_EQ(view->colorspace(), nullptr);

    // The copy holds exactly the pixels the view references, in tight rows.
    auto copy = a->imageAdapterByCopyingRect(gfx::Rect(2, 3, 4, 5));
    auto ref = a->imageAdapterByReferencingRect(gfx::Rect(2, 3, 4, 5));
    ASSERT_EQ(copy->bytesPerRow(), 4u);
    for (std::size_t y = 0; y < 5; ++y) {
        for (std::size_t x = 0; x < 4; ++x) {
            EXPECT_EQ(at(*copy, x, y), at(*ref, x, y));
        }
    }
    // The bottom-up y of 3 with height 5 starts at memory row 100 - 3 - 5 = 92.
    EXPECT_EQ(at(*copy, 0, 0), at(*a, 2, 92));

    const auto outside = std::make_pair(std::string(fnd::kInvalidArgumentException),
                                        std::string("!CGRectContainsRect(self.extent, tileRect)"));
    EXPECT_EQ(raised([&] { a->imageAdapterByReferencingRect(gfx::Rect(95, 0, 10, 10)); }), outside);
    EXPECT_EQ(raised([&] { a->imageAdapterByCopyingRect(gfx::Rect(0, -1, 10, 10)); }), outside);
    // Two bytes hold the 16 one-bit pixels of a row. Such pixels have no whole byte size, so a
    // view cannot be placed at a byte address.
    auto bits = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(16, 2, 2, 1, 1, kMXImageFormat_1BIT);
    EXPECT_EQ(raised([&] { bits->imageAdapterByReferencingRect(gfx::Rect(0, 0, 8, 1)); }).second, "bytespp == 0");
}

TEST(MXImageAdapterTests, ViewsKeepTheirParentAliveAndShareBytes) {
    auto parent = numberedGrey(4, 4);
    std::weak_ptr<MXImageAdapter> weakParent = parent;
    auto view = parent->imageAdapterByReferencingRect(gfx::Rect(1, 1, 2, 2));
    auto rgba = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(2, 1, 0, 8, 4, kMXImageFormat_32RGBA);
    auto bgra = rgba->imageAdapterByCastingToFormat(kMXImageFormat_32BGRA);
    EXPECT_EQ(bgra->imageData(), rgba->imageData());
    EXPECT_EQ(bgra->format(), kMXImageFormat_32BGRA);
    EXPECT_EQ(raised([&] { parent->imageAdapterByCastingToFormat(kMXImageFormat_16BR); }).second,
              "MXImageFormatGetBitsPerPixel(fmt) != MXImageFormatGetBitsPerPixel(self.format)");

    // This drops the test's own reference; the view alone must now hold the parent, which the weak
    // pointer observes without holding it.
    parent.reset();
    EXPECT_FALSE(weakParent.expired());
    static_cast<std::uint8_t*>(view->imageData())[0] = 200; // memory row 1, column 1
    EXPECT_EQ(at(*weakParent.lock(), 1, 1), 200);
    // Releasing the view must free the parent, which would fail if some other reference, such as a
    // cycle, remained.
    view.reset();
    EXPECT_TRUE(weakParent.expired());
}

TEST(MXImageAdapterTests, WritesRawRowsWithTheirPadding) {
    auto a = numberedGrey(3, 2, 8);
    const std::string path = ::testing::TempDir() + "/adapter.raw";
    ASSERT_TRUE(a->writeToRawFile(path));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    // The buffer is larger than the expected 2 rows * 8 bytes = 16, so a file with extra bytes
    // would show up in the count read.
    std::vector<std::uint8_t> bytes(32);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), 16u);
    std::fclose(f);
    EXPECT_EQ(bytes[8 + 2], 18);
    EXPECT_FALSE(a->writeToRawFile("/nonexistent-folder/x.raw"));
}
