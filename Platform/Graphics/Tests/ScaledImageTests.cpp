// Pictures painted scaled are painted from copies kept at the device's pixels: the pixels the picture's pattern
// gives, the right picture after one is replaced, and the copies within their memory limit.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Graphics/Context.h"

using namespace gfx;

namespace {

constexpr int kTarget = 64;

// A picture with detail in every pixel, so that any difference in filtering shows.
ImageRef patternedImage(std::size_t w, std::size_t h, int seed) {
    std::vector<std::uint8_t> rgba(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i) {
        rgba[i * 4 + 0] = static_cast<std::uint8_t>((i * 37 + seed * 11) & 0xFF);
        rgba[i * 4 + 1] = static_cast<std::uint8_t>((i * 91 + seed * 7) & 0xFF);
        rgba[i * 4 + 2] = static_cast<std::uint8_t>((i / w * 53 + seed) & 0xFF);
        rgba[i * 4 + 3] = 255;
    }
    auto image = Bitmap::create(w, h, 32, kAlphaNoneSkipLast, ColorSpace::createDeviceRGB());
    for (std::size_t y = 0; y < h; ++y) {
        image->writeRowRGBA(y, rgba.data() + y * w * 4);
    }
    return image;
}

struct Placement {
    const char* name;
    double x, y, sx, sy;
    // How far a level may differ from the pattern's: cairo filters a clip that cuts through pixels span by span,
    // each span's samples placed from its own start, which moves some by a step of the fixed-point map.
    int tolerance = 0;
    // The clip, in device pixels; empty: the picture's own rectangle.
    double clipX = 0, clipY = 0, clipW = 0, clipH = 0;
};

// The target's pixels after painting the picture at the placement, from a kept copy or straight from its pattern.
std::vector<std::uint8_t> painted(const ImageRef& image, const Placement& p, bool fromCopy, bool* copied = nullptr) {
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTarget, kTarget);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
    cairo_paint(cr);
    if (p.clipW > 0) {
        cairo_rectangle(cr, p.clipX, p.clipY, p.clipW, p.clipH);
    } else {
        cairo_rectangle(cr, p.x, p.y, double(image->width()) * p.sx, double(image->height()) * p.sy);
    }
    cairo_clip(cr);
    cairo_translate(cr, p.x, p.y);
    cairo_scale(cr, p.sx, p.sy);
    cairo_surface_t* source = createCairoSourceSurface(image);
    const bool usedCopy = fromCopy && paintImageScaled(cr, image, source);
    if (!usedCopy) {
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
    }
    if (copied) {
        *copied = usedCopy;
    }
    cairo_surface_destroy(source);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    const auto* data = cairo_image_surface_get_data(target);
    std::vector<std::uint8_t> pixels(data, data + cairo_image_surface_get_stride(target) * kTarget);
    cairo_surface_destroy(target);
    return pixels;
}

int largestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) {
        return 256;
    }
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    }
    return largest;
}

class ScaledImageTest : public ::testing::Test {
protected:
    void SetUp() override { removeAllScaledImages(); }
    void TearDown() override {
        setScaledImageCacheLimit(kDefaultScaledImageCacheBytes);
        removeAllScaledImages();
    }
};

} // namespace

TEST_F(ScaledImageTest, ACopyPaintsThePixelsOfThePattern) {
    const ImageRef image = patternedImage(23, 31, 1);
    const Placement placements[] = {
        {"enlarged on the pixel grid", 4, 2, 2.0, 1.5},
        {"enlarged off the grid", 3.25, 1.5, 1.37, 1.41},
        {"shrunk", 5.5, 7.75, 0.61, 0.83},
        {"flipped upright", 2.5, 60.25, 1.3, -1.6},
        {"clipped within it, through pixels", 1.5, 0.5, 2.2, 1.9, 2, 10.5, 12.25, 20, 17.5},
        {"clipped within it on whole pixels", 1.5, 0.5, 2.2, 1.9, 0, 10, 12, 20, 17},
    };
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.name);
        const auto expected = painted(image, p, false);
        const ScaledImageCacheStats before = scaledImageCacheStats();
        for (const char* when : {"the copy made", "the copy kept"}) {
            SCOPED_TRACE(when);
            bool copied = false;
            EXPECT_LE(largestDifference(painted(image, p, true, &copied), expected), p.tolerance);
            EXPECT_TRUE(copied);
        }
        EXPECT_EQ(scaledImageCacheStats().misses, before.misses + 1);
        EXPECT_EQ(scaledImageCacheStats().hits, before.hits + 1);
    }
    // A clip reaching past the picture (its padded edges) and a picture painted pixel for pixel are painted as before.
    bool copied = true;
    painted(image, {"clip past it", 4, 4, 1.5, 1.5, 0, 0, 0, 64, 64}, true, &copied);
    EXPECT_FALSE(copied);
    painted(image, {"pixel for pixel", 4, 4, 1, 1}, true, &copied);
    EXPECT_FALSE(copied);
}

// A picture replaced by another (a note's thumbnail changed) shows the new one at once, also when the new one lies
// where the former one was.
TEST_F(ScaledImageTest, AReplacedPictureShowsItsOwnPixels) {
    const Placement p{"enlarged", 2.5, 3.5, 1.7, 1.7};
    for (int seed = 0; seed < 20; ++seed) {
        SCOPED_TRACE(seed);
        const ImageRef image = patternedImage(17, 19, seed);
        const auto expected = painted(image, p, false);
        EXPECT_EQ(painted(image, p, true), expected);
        EXPECT_EQ(painted(image, p, true), expected);
    }
}

TEST_F(ScaledImageTest, CopiesStayWithinTheirLimit) {
    // A 23 x 31 picture at 1.5 covers 35 x 47 device pixels: 6,580 bytes a copy.
    constexpr std::size_t kLimit = 40000;
    setScaledImageCacheLimit(kLimit);
    std::vector<ImageRef> images;
    for (int i = 0; i < 12; ++i) {
        images.push_back(patternedImage(23, 31, i));
        bool copied = false;
        painted(images.back(), {"enlarged", 1, 1, 1.5, 1.5}, true, &copied);
        EXPECT_TRUE(copied);
        EXPECT_LE(scaledImageCacheStats().bytes, kLimit);
    }
    EXPECT_EQ(scaledImageCacheStats().count, 6u);
    // The most recently painted are kept.
    const std::uint64_t hits = scaledImageCacheStats().hits;
    painted(images.back(), {"enlarged", 1, 1, 1.5, 1.5}, true);
    EXPECT_EQ(scaledImageCacheStats().hits, hits + 1);
    // A copy larger than a quarter of the limit is not made: the picture is painted straight.
    bool copied = true;
    painted(images.back(), {"large", 0, 0, 2.6, 2.0}, true, &copied);
    EXPECT_FALSE(copied);
    // Copies of pictures gone are let go.
    images.clear();
    painted(patternedImage(23, 31, 99), {"enlarged", 1, 1, 1.5, 1.5}, true);
    EXPECT_EQ(scaledImageCacheStats().count, 1u);
}
