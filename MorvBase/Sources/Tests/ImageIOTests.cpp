/*
 * Tests the CGImage helpers for scaling, bitmap contexts, thumbnails, encoding, bilevel TIFF
 * output and shared colour objects. Several tests walk a table of inputs with expected values; the
 * encoding tests write data or a temporary file and decode it again, to see what was really
 * stored. The helpers in the unnamed namespace supply flat grey pictures, temporary paths and the
 * printout of the tiffinfo tool, which gives a view of a TIFF that does not depend on the
 * library's own reader. The temporary files share one folder, so each test needs file names of its
 * own.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "Foundation/Error.h"
#include "Foundation/Tests/TestFolders.h"
#include "Graphics/ImageIO.h"
#include "Graphics/Tests/TestPictures.h"
#include "ImageIO.h"

namespace {

std::string ioTempPath(const std::string& name) {
    return (fnd::test::programTestFolder("imageio-tests") / name).string();
}

gfx::ImageRef grey(std::size_t w, std::size_t h, std::uint8_t level = 200) {
    return gfx::makeGrayImage(w, h, std::vector<std::uint8_t>(w * h, level));
}

// Standard error is merged into the pipe, so a complaint from the shell or the tool shows up in
// the text that failing expectations print. If the pipe cannot be opened the result is empty, and
// the searches in it then fail the test.
std::string runTiffinfo(const std::string& path) {
    std::string output;
    if (FILE* pipe = ::popen(("tiffinfo " + path + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    return output;
}

} // namespace

TEST(ImageIOTest, ScalingToMaxSideRoundsToTheNearestPixel) {
    struct Case {
        std::size_t w, h, ew, eh;
    };
    // The longer side becomes 1000 and the other follows in proportion: for 1001 x 3 that is 3 *
    // 1000 / 1001 = 2.997, which must give 3, where truncation would give 2. The 800 x 600 picture
    // already fits and must not grow.
    const Case cases[] = {{4000, 3000, 1000, 750},
                          {3000, 4000, 750, 1000},
                          {1001, 3, 1000, 3},
                          {2000, 2000, 1000, 1000},
                          {800, 600, 800, 600}};
    for (const auto& c : cases) {
        auto image = grey(c.w, c.h);
        auto scaled = CGImageCreateScaledToMaxPixelSize_MorvBase(image, 1000, gfx::InterpolationQuality::Default);
        ASSERT_TRUE(scaled);
        // A new image is expected even for 800 x 600, where the size stays the same, so identity
        // does not tell a caller whether the picture was reduced.
        EXPECT_NE(image, scaled);
        EXPECT_EQ(c.ew, scaled->width()) << c.w << "x" << c.h;
        EXPECT_EQ(c.eh, scaled->height()) << c.w << "x" << c.h;
    }
    auto scaled = CGImageCreateScaledToMaxPixelSize_MorvBase(grey(40, 20, 77), 10, gfx::InterpolationQuality::High);
    EXPECT_EQ(77, scaled->rgbaPixels()[0]);
    EXPECT_FALSE(CGImageCreateScaledToMaxPixelSize_MorvBase(nullptr, 10, gfx::InterpolationQuality::Default));
}

TEST(ImageIOTest, ContextsFollowTheImageLayout) {
    struct Case {
        gfx::ImageRef image;
        std::size_t bitsPerPixel;
        std::uint32_t alphaInfo;
        std::size_t components;
    };
    // The context layout may differ from the source: 24-bit RGB gets a fourth, skipped byte, and
    // grey with straight alpha becomes premultiplied with alpha first. The alpha-only picture has
    // no colour space, which is counted as 0 components below.
    const Case cases[] = {
        {gfx::Bitmap::create(2, 2, 16, gfx::kAlphaLast, gfx::ColorSpace::createDeviceGray()), 16,
         gfx::kAlphaPremultipliedFirst, 1},
        {grey(2, 2), 8, gfx::kAlphaNone, 1},
        {gfx::Bitmap::create(2, 2, 24, gfx::kAlphaNone, gfx::ColorSpace::createDeviceRGB()), 32,
         gfx::kAlphaNoneSkipFirst, 3},
        {gfx::makeRGBAImage(2, 2, std::vector<std::uint8_t>(16)), 32, gfx::kAlphaPremultipliedFirst, 3},
        {gfx::Bitmap::create(2, 2, 8, gfx::kAlphaOnly, nullptr), 8, gfx::kAlphaOnly, 0},
    };
    for (const auto& c : cases) {
        auto ctx = CGBitmapContextCreateForImage_MorvBase(c.image, 5, 3);
        ASSERT_TRUE(ctx);
        EXPECT_EQ(c.bitsPerPixel, ctx->bitsPerPixel());
        EXPECT_EQ(c.alphaInfo, ctx->bitmapInfo());
        // Rows carry no padding: at width 5 they take 10 bytes for 16 bits per pixel, 5 for 8 and
        // 20 for 32.
        EXPECT_EQ(c.bitsPerPixel * 5 / 8, ctx->bytesPerRow());
        EXPECT_EQ(c.components, ctx->colorSpace() ? ctx->colorSpace()->numberOfComponents() : 0);
    }
    EXPECT_EQ(CGColorSpaceGetDeviceRGB_MorvBase(),
              CGBitmapContextCreateForImage_MorvBase(cases[2].image, 1, 1)->colorSpace());
}

TEST(ImageIOTest, ThumbnailsAreUprightAndBoundedByTheMaximum) {
    // A landscape picture stored with orientation 6 displays in portrait.
    fnd::Data jpeg;
    // The destination writes through the pointer into jpeg, so the data may be decoded only after
    // finalize has succeeded.
    auto destination = gfx::ImageDestination::createWithData(&jpeg, gfx::kUTTypeJPEG, 1);
    auto image = gfx::Bitmap::create(6000, 4000, 24, gfx::kAlphaNone, gfx::ColorSpace::createDeviceRGB());
    destination->addImage(image, {{gfx::kImagePropertyOrientation, 6}});
    ASSERT_TRUE(destination->finalize());

    auto thumbnail = CGImageCreateThumbnailWithTypedImageData_MorvBase(jpeg, gfx::kUTTypeJPEG, 0, 512);
    ASSERT_TRUE(thumbnail);
    // Upright, the picture is 4000 x 6000, so the height takes the limit of 512 and the width
    // becomes 4000 * 512 / 6000 = 341.3, rounded to 341. Were the orientation ignored, the longer
    // side would be the width.
    EXPECT_EQ(512u, thumbnail->height());
    EXPECT_EQ(341u, thumbnail->width());
    EXPECT_TRUE(CGImageCreateThumbnailWithImageData_MorvBase(jpeg, 0, 512));

    const std::string turned = gfx::test::testDataFile("pages/jscanify-test6.jpg");
    ASSERT_FALSE(turned.empty());
    auto photo = CGImageCreateThumbnailWithURL_MorvBase(turned, 0, 300);
    ASSERT_TRUE(photo);
    EXPECT_EQ(300u, std::max(photo->width(), photo->height()));
    auto props = CGImageCopyPropertiesAtURL_MorvBase(turned);
    ASSERT_TRUE(props);
    gfx::Size oriented = CGImageGetOrientedPixelSizeFromProperties_MorvBase(props);
    // Compares directions, not sizes: the thumbnail must be landscape exactly when the oriented
    // size from the file's properties is, whichever way the stored pixels lie.
    EXPECT_EQ(oriented.width > oriented.height, photo->width() > photo->height());

    // Unreadable input gives an empty result, not an exception: first a path that does not exist,
    // then three bytes that form no picture.
    EXPECT_FALSE(CGImageCreateThumbnailWithURL_MorvBase("/nonexistent.jpg", 0, 100));
    EXPECT_FALSE(CGImageCreateThumbnailWithImageData_MorvBase(fnd::Data{1, 2, 3}, 0, 100));
}

TEST(ImageIOTest, OrientedPixelSizeSwapsForQuarterTurns) {
    struct Case {
        fnd::Dictionary properties;
        gfx::Size expected;
    };
    // Orientations 6 and 8 are quarter turns and swap the sides. Orientation 3 is a half turn and
    // a missing one counts as upright, so both keep 4032 x 3024. Without a height the result is 0
    // x 0, not a half-filled size.
    const Case cases[] = {
        {{{"PixelWidth", 4032}, {"PixelHeight", 3024}, {"Orientation", 6}}, {3024, 4032}},
        {{{"PixelWidth", 4032}, {"PixelHeight", 3024}, {"Orientation", 8}}, {3024, 4032}},
        {{{"PixelWidth", 4032}, {"PixelHeight", 3024}, {"Orientation", 3}}, {4032, 3024}},
        {{{"PixelWidth", 4032}, {"PixelHeight", 3024}}, {4032, 3024}},
        {{{"PixelWidth", 4032}, {"Orientation", 6}}, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, CGImageGetOrientedPixelSizeFromProperties_MorvBase(c.properties));
    }
    EXPECT_EQ(gfx::Size{}, CGImageGetOrientedPixelSizeFromProperties_MorvBase(std::nullopt));
}

TEST(ImageIOTest, EncodingStoresTheQualityAndReportsFailures) {
    // The quality argument must replace the 0.1 already in the dictionary, while unrelated entries
    // such as the resolution survive.
    auto props = morvbase_detail::propertiesWithQuality(
        fnd::Dictionary{{"DPIWidth", 144.0}, {gfx::kImageDestinationLossyCompressionQuality, 0.1}}, 0.8);
    EXPECT_DOUBLE_EQ(0.8, props[gfx::kImageDestinationLossyCompressionQuality].doubleValue());
    EXPECT_DOUBLE_EQ(144, props["DPIWidth"].doubleValue());

    auto png = CGImageDataWithType_MorvBase(grey(4, 4), gfx::kUTTypePNG, std::nullopt, 0.8);
    ASSERT_TRUE(png);
    auto decoded = CGImageCreateWithTypedImageData_MorvBase(*png, gfx::kUTTypePNG);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(gfx::Size({4, 4}), CGImageGetSize_MorvBase(decoded));
    EXPECT_EQ(gfx::Rect(0, 0, 4, 4), CGImageGetRect_MorvBase(decoded));

    // Lower quality gives smaller JPEG data of a detailed picture.
    const std::string page = gfx::test::testDataFile("ink/skimage-page.png");
    ASSERT_FALSE(page.empty());
    // The page is reduced once and that same picture is encoded twice, so only the quality can
    // account for the difference in data size.
    auto photo = CGImageCreateThumbnailWithURL_MorvBase(page, 0, 400);
    ASSERT_TRUE(photo);
    auto small = CGImageDataWithType_MorvBase(photo, gfx::kUTTypeJPEG, std::nullopt, 0.2);
    auto large = CGImageDataWithType_MorvBase(photo, gfx::kUTTypeJPEG, std::nullopt, 0.95);
    ASSERT_TRUE(small && large);
    EXPECT_LT(small->size(), large->size());

    EXPECT_FALSE(CGImageDataWithType_MorvBase(grey(4, 4), "public.gif", std::nullopt, 1));
    EXPECT_FALSE(CGImageWriteToURL_MorvBase(grey(4, 4), "/nonexistent/dir/a.png", gfx::kUTTypePNG, std::nullopt, 1));
    const std::string path = ioTempPath("written.jpg");
    EXPECT_TRUE(CGImageWriteToURL_MorvBase(grey(4, 4), path, gfx::kUTTypeJPEG, std::nullopt, 0.5));
    EXPECT_EQ(4, (*CGImageCopyPropertiesAtURL_MorvBase(path))["PixelWidth"].integerValue());
    EXPECT_FALSE(CGImageCreateWithTypedImageData_MorvBase(fnd::Data{0, 1, 2}, std::nullopt));
    EXPECT_FALSE(CGImageGetPropertiesFromTypedImageData_MorvBase(fnd::Data{0, 1, 2}, std::nullopt));
}

TEST(ImageIOTest, Group4TiffIsOneBitAndRefusesOtherLayouts) {
    // Left half black, right half white.
    std::vector<std::uint8_t> pixels(64 * 16);
    // Rows are 64 bytes wide, so i % 64 is the column: 0 to 31 are black and 32 to 63 white.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = (i % 64) < 32 ? 0 : 255;
    }
    const std::string path = ioTempPath("g4.tiff");
    ASSERT_TRUE(CGImageWriteGroup4TIFFToURL_MorvBase(gfx::makeGrayImage(64, 16, pixels), path, std::nullopt));
    const std::string info = runTiffinfo(path);
    EXPECT_NE(std::string::npos, info.find("CCITT Group 4")) << info;
    EXPECT_NE(std::string::npos, info.find("Bits/Sample: 1")) << info;
    auto props = CGImageCopyPropertiesAtURL_MorvBase(path);
    EXPECT_EQ(4, (*props)["{TIFF}"]["Compression"].integerValue());
    auto image = gfx::ImageSource::createWithPath(path)->createImageAtIndex(0);
    auto rgba = image->rgbaPixels();
    EXPECT_EQ(0, rgba[0]);
    // At four bytes per pixel, index 63 * 4 is the last pixel of the top row. Black on the left
    // and white on the right show that the one-bit data does not come back inverted.
    EXPECT_EQ(255, rgba[63 * 4]);

    auto rgb = gfx::Bitmap::create(4, 4, 32, gfx::kAlphaNoneSkipFirst, gfx::ColorSpace::createDeviceRGB());
    auto premultiplied = gfx::makeRGBAImage(4, 4, std::vector<std::uint8_t>(64));
    struct Case {
        gfx::ImageRef image;
        const char* reason;
    };
    // Both pictures use four bytes per pixel, yet the second must be refused for its alpha, so the
    // writer has to test alpha before depth. The reasons are compared literally: rewording a
    // condition in the writer breaks these cases.
    const Case refused[] = {
        {rgb, "bpp != 8"},
        {premultiplied, "imAlpha != kCGImageAlphaNone && imAlpha != kCGImageAlphaNoneSkipFirst && imAlpha != "
                        "kCGImageAlphaNoneSkipLast"},
    };
    for (const auto& c : refused) {
        try {
            (void)CGImageWriteGroup4TIFFToURL_MorvBase(c.image, ioTempPath("refused.tiff"), std::nullopt);
            ADD_FAILURE() << "no exception for " << c.reason;
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(fnd::kInvalidArgumentException, e.name());
            EXPECT_EQ(c.reason, e.reason());
        }
    }
}

TEST(ImageIOTest, SharedColourSpacesAndColoursAreMadeOnce) {
    // Each thread writes its own slot, so no lock is needed as long as the slots are read after
    // both joins. Equal pointers then mean that the two threads were given one object.
    const gfx::ColorSpace* seen[2] = {};
    std::thread a([&] { seen[0] = CGColorSpaceGetLinearRGB_MorvBase().get(); });
    std::thread b([&] { seen[1] = CGColorSpaceGetLinearRGB_MorvBase().get(); });
    a.join(), b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_TRUE(CGColorSpaceGetLinearRGB_MorvBase()->isLinear());
    EXPECT_DOUBLE_EQ(0.95, CGColorSpaceGetLinearRGB_MorvBase()->whitePoint()[0]);
    EXPECT_EQ(CGColorSpaceGetRGB_MorvBase(), CGColorSpaceGetDeviceRGB_MorvBase());
    EXPECT_EQ(CGColorSpaceGetGray_MorvBase(), CGColorSpaceGetDeviceGray_MorvBase());
    EXPECT_EQ((std::vector<double>{0.75, 0.75, 0.75, 1.0}), CGColorGetLightGray_MorvBase().components());
    EXPECT_EQ(0.0, CGColorGetClear_MorvBase().alpha());
    EXPECT_EQ(CGColorSpaceGetDeviceRGB_MorvBase(), CGColorGetWhite_MorvBase().colorSpace());
}
