// Preparing a canvas: empty pages and their size limits, pages from pictures, cancellation, misuse, refused
// pictures, and cleaning a shaded photographed page against its background.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <leptonica/allheaders.h>

#include "CanvasTestSupport.h"
#include "Foundation/MainLoop.h"
#include "ImageFilters/Context.h"
#include "ValueAdditions.h"

using canvastest::Page;
using canvastest::reasonOf;

namespace {

// Options for a page made without a picture: the size comes from the options, so callers pass a
// null image.
fnd::Dictionary emptyPage(double w, double h) {
    return {{"makeEmpty", true}, {"size", ex_valueWithCGSize({w, h})}};
}

TEST(CanvasPreparationTests, EmptyPageIsWhiteAndReportsOnTheMainQueue) {
    auto canvas = VDCanvas::create();
    // The result stays empty until the handler runs, which makes it the condition to wait on as
    // well as the value to check.
    std::optional<bool> result;
    std::optional<fnd::Error> reported;
    canvas->prepareWithInputImage(nullptr, emptyPage(600, 800), [&](bool finished, const std::optional<fnd::Error>& e) {
        result = finished;
        reported = e;
    });
    // The handler arrives through the main loop, so the test has to run that loop itself. The
    // limit of 30 seconds turns a missing report into a failure instead of a hang.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return result.has_value(); }, 30.0));
    EXPECT_TRUE(*result);
    EXPECT_FALSE(reported.has_value());
    EXPECT_EQ(canvas->size(), (gfx::Size{600, 800}));
    EXPECT_FALSE(canvas->preparationPending());
    for (auto value : canvas->bitmapData()) {
        ASSERT_EQ(value, 255);
    }
    l_int32 count = -1;
    pixCountPixels(canvas->binaryMaskPix()->pix(), &count, nullptr);
    EXPECT_EQ(count, 0);
    // The path adapter works at a quarter of the page in each direction: 600 / 4 = 150 and 800 / 4
    // = 200. The foreground bitmap below has one byte for each pixel of the full page.
    EXPECT_EQ(canvas->pathAdapter()->width(), 150u);
    EXPECT_EQ(canvas->pathAdapter()->height(), 200u);
    EXPECT_EQ(canvas->foregroundBitmapData().size(), 600u * 800u);
}

TEST(CanvasPreparationTests, EmptyPageSizesAreCheckedAndRounded) {
    struct Case {
        std::optional<gfx::Size> size;
        const char* raised; // null: accepted
        gfx::Size page;
    };
    // The limit of 4096 is itself allowed, and fractions are dropped, so 1000.9 becomes 1000. A
    // width of 3 passes the range check but rounds down to 0 as a multiple of four, so it is the
    // later zero check that raises. The last case leaves the size out of the options altogether.
    const Case cases[] = {
        {gfx::Size{4096, 4096}, nullptr, {4096, 4096}},
        {gfx::Size{1000.9, 700.9}, nullptr, {1000, 700}},
        {gfx::Size{4097, 10}, "imageSize.width <= 0.0 || imageSize.width > 4096.0", {}},
        {gfx::Size{10, 0}, "imageSize.height <= 0.0 || imageSize.height > 4096.0", {}},
        {gfx::Size{3, 10}, "imageSize.width == 0.0 || imageSize.height == 0", {}},
        {std::nullopt, "val == ((void *)0)", {}},
    };
    for (const auto& c : cases) {
        // Each case needs its own canvas, because one that has been prepared refuses to be
        // prepared again.
        auto canvas = VDCanvas::create();
        fnd::Dictionary options{{"makeEmpty", true}};
        if (c.size) {
            options["size"] = ex_valueWithCGSize(*c.size);
        }
        if (c.raised) {
            EXPECT_EQ(reasonOf([&] { (void)canvas->prepareWithInputImage(nullptr, options); }), c.raised);
        } else {
            EXPECT_TRUE(canvas->prepareWithInputImage(nullptr, options));
            EXPECT_EQ(canvas->size(), c.page);
        }
    }
}

TEST(CanvasPreparationTests, PageWidthIsAMultipleOfFourAndKeepsTheLeftColumns) {
    Page page(1003, 20);
    for (std::size_t y = 0; y < page.height; ++y) {
        for (std::size_t x = 0; x < page.width; ++x) {
            // A slip of one column changes a byte by 1 and a slip of one row by 3 (modulo 256), so
            // a wrong row length or offset would show up in the comparison.
            page.at(x, y) = std::uint8_t((x + 3 * y) % 256);
        }
    }
    // The ink fills rows 5 to 7. Rows 4 to 9, compared below, all lie within two rows of it, which
    // is how far the ink mask reaches.
    page.fill(0, 5, 1003, 8, 0); // ink, so that the grey around it survives the wiping
    auto canvas = VDCanvas::create();
    ASSERT_TRUE(canvas->prepareWithInputImage(page.image(), {}));
    ASSERT_EQ(canvas->size(), (gfx::Size{1000, 20}));
    // Rows next to the ink keep the picture's grey: the page is the picture without its 3 rightmost columns.
    for (std::size_t y = 4; y < 10; ++y) {
        for (std::size_t x = 0; x < 1000; ++x) {
            ASSERT_EQ(canvas->bitmapData()[y * 1000 + x], page.at(x, y)) << x << "," << y;
        }
    }
}

TEST(CanvasPreparationTests, CancelledPreparationStopsAndCannotRunAgain) {
    auto canvas = VDCanvas::create();
    // Cancelling before the start is enough: the next preparation returns false without making a
    // bitmap.
    canvas->cancelPendingPreparation();
    fnd::Error error;
    EXPECT_FALSE(canvas->prepareWithInputImage(nullptr, emptyPage(100, 100), &error));
    // An untouched error beside a false result is how a caller tells cancellation from failure.
    EXPECT_TRUE(error.domain.empty()); // cancellation is no error
    EXPECT_TRUE(canvas->preparationCancelled());
    EXPECT_FALSE(canvas->preparationPending());
    EXPECT_EQ(canvas->bitmapData().size(), 0u);
    // The cancellation is final for this canvas, and another attempt raises instead of returning
    // false. A canvas prepared successfully also refuses a second run, but on a different
    // condition, that its bitmap already exists.
    EXPECT_EQ(reasonOf([&] { (void)canvas->prepareWithInputImage(nullptr, emptyPage(100, 100)); }),
              "self.preparationCancelled");

    auto prepared = VDCanvas::create();
    ASSERT_TRUE(prepared->prepareWithInputImage(nullptr, emptyPage(100, 100)));
    EXPECT_EQ(reasonOf([&] { (void)prepared->prepareWithInputImage(nullptr, emptyPage(100, 100)); }),
              "self.bitmapContext != NULL");
}

TEST(CanvasPreparationTests, OversizedPictureIsRefusedWithAnError) {
    // 16,385 x 1 pixels: cheap to make, but longer than any page may be.
    auto image = gfx::makeGrayImage(16385, 1, std::vector<std::uint8_t>(16385, 255));
    auto canvas = VDCanvas::create();
    fnd::Error error;
    EXPECT_FALSE(canvas->prepareWithInputImage(image, {}, &error));
    EXPECT_EQ(error.domain, kVDCanvasErrorDomain);
    EXPECT_EQ(error.code, kVDCanvasErrorImageTooLarge);
    EXPECT_EQ(canvas->width(), 0u);
    EXPECT_FALSE(canvas->preparationPending());

    // The asynchronous form reports it as a failure, not as a cancellation.
    auto other = VDCanvas::create();
    // The outer optional says that the handler has run, the inner one whether it brought an error.
    // A cancellation would fill only the outer one and so fail the second assertion below.
    std::optional<std::optional<fnd::Error>> reported;
    other->prepareWithInputImage(image, {}, [&](bool finished, const std::optional<fnd::Error>& e) {
        EXPECT_FALSE(finished);
        reported = e;
    });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return reported.has_value(); }, 30.0));
    ASSERT_TRUE(reported->has_value());
    EXPECT_EQ((*reported)->code, kVDCanvasErrorImageTooLarge);
}

TEST(CanvasPreparationTests, MissingTextureResourceGivesNoTexture) {
    auto canvas = VDCanvas::create();
    ASSERT_TRUE(canvas->prepareWithInputImage(nullptr, emptyPage(64, 64)));
    // Registering a path where no file exists is accepted; the missing file shows only at lookup,
    // as a null texture.
    canvas->registerTextureWithName("nothing", "/nonexistent/texture.png");
    GLTextureRef missing, unregistered;
    // Textures are looked up with the GL context current. The call is synchronous, so both locals
    // are set before they are checked.
    canvas->performSyncOperationInContext([&] {
        missing = canvas->textureWithName("nothing");
        unregistered = canvas->textureWithName("never-registered");
    });
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(unregistered, nullptr);
    canvas->registerTextureWithName("nothing", "");
    EXPECT_FALSE(canvas->textureURLForName("nothing").has_value());
}

TEST(CanvasPreparationTests, PreprocessingWhitensShadedPaperAndKeepsTheInk) {
    // Paper lit unevenly from 150 on the left to 220 on the right, with a dark stroke across it.
    Page page(320, 240);
    for (std::size_t y = 0; y < page.height; ++y) {
        for (std::size_t x = 0; x < page.width; ++x) {
            // The product is formed before the integer division, as x / width alone would be 0 in
            // every column. Column 160 gets 150 + 11200 / 320 = 185, and the last column, 319,
            // gets 219.
            page.at(x, y) = std::uint8_t(150 + 70 * x / page.width);
        }
    }
    // The stroke covers columns 40 to 279 and rows 118 to 121. The checks read row 120 at columns
    // 50 to 260, clear of its ends, and take the paper from rows 40 and 200, far above and below
    // it.
    page.fill(40, 118, 280, 122, 30);
    auto canvas = VDCanvas::create();
    fnd::Error error;
    ASSERT_TRUE(canvas->prepareWithInputImage(page.image(), {{"preprocessImage", true}}, &error))
        << error.description();
    const auto& bitmap = canvas->bitmapData();
    const auto w = canvas->width();
    for (std::size_t x = 50; x < 270; x += 10) {
        EXPECT_LT(bitmap[120 * w + x], 128) << "ink at " << x;
        // The paper started between about 160 and 207 at these columns, so reaching 250 means that
        // the shading was divided out and not merely brightened a little.
        EXPECT_GE(bitmap[40 * w + x], 250) << "paper at " << x;
        EXPECT_GE(bitmap[200 * w + x], 250) << "paper at " << x;
    }
}

} // namespace

namespace {

// The cleaned recipe of a uniform grey picture against a uniform background, rendered to RGBA bytes.
std::array<std::uint8_t, 4> cleanedColour(std::uint8_t picture, std::uint8_t background, bool cleanup) {
    // Both pictures are uniform and the one pixel read, at (8, 8), lies in their middle, away from
    // any effect of the borders.
    Page page(16, 16, picture);
    Page paper(16, 16, background);
    auto image = cif::Image::withBitmap(page.image());
    auto reference = cif::Image::withBitmap(paper.image());
    auto recipe = VDCanvas::preprocessedImageFromImage(image, reference, {{"cleanup", cleanup}});
    std::array<std::uint8_t, 4> pixel{};
    // Rendering is what works the recipe out. The area is a single pixel, so a row is 4 bytes,
    // exactly the size of the array.
    cif::Context(cif::Context::Options{false, false})
        .render(recipe, pixel.data(), 4, gfx::Rect{8, 8, 1, 1}, cif::kFormatRGBA8, nullptr);
    return pixel;
}

TEST(CanvasPreparationTests, CleaningCarriesTheRedValueIntoEveryChannel) {
    // Ink at a third of the paper's brightness stays dark: the cleaned value is the red value (not a sum of the
    // three channels), and every channel carries it so the page is grey.
    for (bool cleanup : {false, true}) {
        // The value 70 is chosen because three channels of it add up to 210, the paper's own
        // value: if the channels were summed, this ink would come out as white as paper.
        const auto ink = cleanedColour(70, 210, cleanup);
        EXPECT_EQ(ink[0], ink[1]) << "cleanup " << cleanup;
        EXPECT_EQ(ink[0], ink[2]) << "cleanup " << cleanup;
        EXPECT_LT(ink[0], 128) << "cleanup " << cleanup;
        // A picture equal to its background is bare paper and must come out nearly white, with the
        // cleanup step or without it.
        const auto paper = cleanedColour(210, 210, cleanup);
        EXPECT_GE(paper[0], 250) << "cleanup " << cleanup;
        EXPECT_EQ(paper[0], paper[2]) << "cleanup " << cleanup;
    }
}

} // namespace
