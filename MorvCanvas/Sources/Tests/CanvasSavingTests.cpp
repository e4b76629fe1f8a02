// Saving a page: the PNG ink bitmap and its square JPEG thumbnail, crops, failures, and a page that survives
// being saved and prepared again.
#include <gtest/gtest.h>

#include "CanvasTestSupport.h"
#include "Foundation/MainLoop.h"
#include "ImageIO.h"
#include "ValueAdditions.h"

using canvastest::Page;
using canvastest::reasonOf;

namespace {

gfx::ImageRef decode(const fnd::Dictionary& result, const char* key) {
    auto it = result.find(key);
    if (it == result.end()) {
        return nullptr;
    }
    return CGImageCreateWithTypedImageData_MorvBase(*it->second.getData(), std::nullopt);
}

// The page is black outside columns [x0, x1) and rows [y0, y1) and white inside, so a thumbnail taken from
// exactly that area is white throughout.
Page framedPage(std::size_t w, std::size_t h, std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
    Page page(w, h, 0);
    page.fill(x0, y0, x1, y1, 255);
    return page;
}

std::uint8_t darkest(const gfx::ImageRef& image) {
    std::uint8_t minimum = 255;
    std::vector<std::uint8_t> rgba(image->width() * 4);
    for (std::size_t y = 0; y < image->height(); ++y) {
        image->readRowRGBA(y, rgba.data());
        for (std::size_t x = 0; x < image->width(); ++x) {
            minimum = std::min(minimum, rgba[x * 4]);
        }
    }
    return minimum;
}

TEST(CanvasSavingTests, ThumbnailIsTheTopSquareScaledDownNeverUp) {
    struct Case {
        std::size_t w, h;
        std::size_t x0, y0, x1, y1; // the square the thumbnail must be cut from
        std::size_t thumbW, thumbH;
    };
    const Case cases[] = {
        {1000, 1400, 0, 0, 1000, 1000, 512, 512}, // a portrait page: its top, where its first lines are
        {300, 200, 50, 0, 250, 200, 200, 200},
        {301, 200, 51, 0, 250, 200, 199, 200}, // an inset of 50.5 shrinks inwards to whole pixels
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Page page = framedPage(c.w, c.h, c.x0, c.y0, c.x1, c.y1);
        fnd::Error error;
        auto result = VDCanvas::saveCanvasImage(page.image(), {}, &error);
        ASSERT_TRUE(result);
        auto png = decode(*result, "imageData");
        ASSERT_TRUE(png);
        EXPECT_EQ(png->width(), c.w);
        EXPECT_EQ(png->height(), c.h);
        EXPECT_EQ(png->numberOfColorComponents(), 1u);
        EXPECT_FALSE(png->hasAlpha());
        EXPECT_EQ(std::vector<std::uint8_t>(png->bytes(), png->bytes() + c.w * c.h), page.pixels);

        auto jpeg = decode(*result, "thumbnailData");
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpeg->width(), c.thumbW);
        EXPECT_EQ(jpeg->height(), c.thumbH);
        EXPECT_GE(darkest(jpeg), 230); // none of the black frame came along
    }
}

TEST(CanvasSavingTests, CropRectAndSkipThumbnail) {
    Page page(500, 400);
    for (std::size_t y = 0; y < 400; ++y) {
        for (std::size_t x = 0; x < 500; ++x) {
            page.at(x, y) = std::uint8_t((x * 7 + y * 3) % 251);
        }
    }
    auto result = VDCanvas::saveCanvasImage(page.image(), {{"cropRect", ex_valueWithCGRect({10, 20, 400, 300})}});
    ASSERT_TRUE(result);
    auto png = decode(*result, "imageData");
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width(), 400u);
    ASSERT_EQ(png->height(), 300u);
    EXPECT_EQ(png->row(0)[0], page.at(10, 20));
    EXPECT_EQ(png->row(299)[399], page.at(409, 319));
    auto jpeg = decode(*result, "thumbnailData");
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width(), 300u);
    EXPECT_EQ(jpeg->height(), 300u);

    auto skipped = VDCanvas::saveCanvasImage(page.image(), {{"skipThumbnail", true}});
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->size(), 1u);
    EXPECT_TRUE(skipped->count("imageData"));
}

TEST(CanvasSavingTests, FailuresAreErrorsAndMisuseRaises) {
    EXPECT_EQ(reasonOf([] { (void)VDCanvas::saveCanvasImage(nullptr, {}); }), "imref == ((void *)0)");
    // A crop outside the page leaves nothing to encode: a failure with an error, not an empty success.
    fnd::Error error;
    auto result = VDCanvas::saveCanvasImage(Page(100, 100).image(),
                                            {{"cropRect", ex_valueWithCGRect({500, 500, 10, 10})}}, &error);
    EXPECT_FALSE(result);
    EXPECT_EQ(error.domain, kVDCanvasErrorDomain);
    EXPECT_EQ(error.code, kVDCanvasErrorEncodingFailed);
}

TEST(CanvasSavingTests, EmptyCanvasImageIsOpaqueWhite) {
    auto image = VDCanvas::emptyCanvasImageWithSize({600, 800});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 600u);
    EXPECT_EQ(image->height(), 800u);
    EXPECT_FALSE(image->hasAlpha());
    EXPECT_EQ(darkest(image), 255);
}

TEST(CanvasSavingTests, SavedPagePreparedAgainSavesTheSamePixels) {
    Page page(200, 120);
    page.fill(20, 30, 180, 34, 0);
    page.fill(60, 10, 64, 110, 40);
    page.at(100, 35) = 180; // grey next to the ink survives
    auto canvas = canvastest::preparedCanvas(page);

    std::optional<fnd::Data> first, thumbnail;
    bool done = false;
    canvas->saveWithOptions({{"thumbnailSize", 512}},
                            [&](const std::optional<fnd::Data>& image, const std::optional<fnd::Data>& thumb,
                                const std::optional<fnd::Error>& error) {
                                EXPECT_FALSE(error.has_value());
                                first = image;
                                thumbnail = thumb;
                                done = true;
                            });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 30.0));
    ASSERT_TRUE(first && thumbnail);

    auto reread = CGImageCreateWithTypedImageData_MorvBase(*first, std::nullopt);
    ASSERT_TRUE(reread);
    auto again = VDCanvas::create();
    ASSERT_TRUE(again->prepareWithInputImage(reread, {}));
    EXPECT_EQ(again->bitmapData(), canvas->bitmapData());
    auto second = VDCanvas::saveCanvasImage(again->createBitmapImage(), {{"skipThumbnail", true}});
    ASSERT_TRUE(second);
    EXPECT_EQ(*second->at("imageData").getData(), *first);
}

} // namespace
