/*
 * Tests how cif::Image objects become bytes: baking into buffers or single planes, sampling a
 * colour at a point, and export to encoded data, files or CGImages. Small pictures with computed
 * pixel values make sizes, row strides and channel positions checkable by hand. Exported data is
 * decoded again to confirm resolution, depth and compression. Failures come in two kinds: wrong
 * arguments raise an exception, which expectThrows checks, while encoding and destination problems
 * return an empty or false result and can fill an fnd::Error.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Foundation/Tests/TestFolders.h"
#include "ImageIO.h"
#include "ImageRendering.h"

using gfx::Rect;

namespace {

cif::Image colour(double r, double g, double b, double a, const Rect& extent) {
    return cif::Image::withColor(gfx::Color::colorWithRed(r, g, b, a)).cropped(extent);
}

cif::Image photo(std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < w * h; ++i) {
        // The factors give the channels different values for one pixel, so a swapped channel
        // shows. Bytes wrap at 256: pixel 20 has green 260, stored as 4.
        rgba.insert(rgba.end(), {std::uint8_t(i * 7), std::uint8_t(i * 13), std::uint8_t(i * 3), 255});
    }
    return cif::Image::withBitmap(gfx::makeRGBAImage(w, h, rgba));
}

std::string renderingTempPath(const std::string& name) {
    return (fnd::test::programTestFolder("rendering-tests") / name).string();
}

// The exception name is compared in each call, the reason only when one is given; pass null where
// the wording does not matter. Exceptions of other types are not caught here and end the test as a
// failure.
template <typename F> void expectThrows(F call, const char* name, const char* reason) {
    try {
        call();
        ADD_FAILURE() << reason;
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(name, e.name());
        if (reason) {
            EXPECT_EQ(reason, e.reason());
        }
    }
}

} // namespace

TEST(ImageRenderingTest, BakingUsesTheWholePixelExtentAndReusesLargeEnoughData) {
    const cif::Image image = colour(1, 0, 0, 1, Rect(0.5, 0.5, 10, 10));
    // The extent grows outward to whole pixels: 0.5 to 10.5 is covered by 0 to 11, which makes 11
    // x 11 and not 10 x 10.
    EXPECT_EQ(Rect(0, 0, 11, 11), ex_bakingExtent(image));
    EXPECT_EQ((gfx::Size{11, 11}), ex_bakingSize(image));

    const cif::Image strip = colour(1, 0, 0, 1, Rect(0, 0, 10, 11)); // 440 bytes as ARGB
    auto small = std::make_shared<fnd::Data>(100, std::uint8_t{7});
    std::size_t w = 0, h = 0, r = 0;
    auto baked = ex_bakedDataWithBitmapInfo(strip, 2, cif::kFormatARGB8, 8, 32, nullptr, nullptr, small, &w, &h, &r);
    // 100 bytes cannot hold 10 * 11 * 4 = 440, so a new buffer is returned. The caller's small one
    // must be neither resized nor overwritten, which its filling of 7 reveals.
    EXPECT_NE(small, baked);
    EXPECT_EQ(440u, baked->size());
    EXPECT_EQ(fnd::Data(100, 7), *small);
    EXPECT_EQ((std::vector<std::size_t>{10, 11, 40}), (std::vector<std::size_t>{w, h, r}));
    EXPECT_EQ((std::vector<std::uint8_t>{255, 255, 0, 0}),
              std::vector<std::uint8_t>(baked->begin(), baked->begin() + 4));

    auto large = std::make_shared<fnd::Data>(500, std::uint8_t{0});
    // 500 bytes are enough, so the very same object comes back with the picture in it. Callers who
    // pass their own data must expect its old content to be replaced.
    EXPECT_EQ(large, ex_bakedDataWithBitmapInfo(strip, 2, cif::kFormatARGB8, 8, 32, nullptr, nullptr, large));
    EXPECT_EQ(255, (*large)[0]);

    // An empty image raises after the out-pointers were filled.
    w = h = r = 99;
    expectThrows(
        [&] {
            (void)ex_bakedDataWithBitmapInfo(colour(1, 0, 0, 1, Rect(0, 0, 0, 5)), 2, cif::kFormatARGB8, 8, 32, nullptr,
                                             nullptr, nullptr, &w, &h, &r);
        },
        fnd::kInvalidArgumentException, "w == 0 || h == 0");
    EXPECT_EQ(0u, w);
    EXPECT_EQ(0u, r);
    expectThrows([&] { (void)ex_baked8bitImage(cif::Image()); }, fnd::kInvalidArgumentException, "w == 0 || h == 0");
}

TEST(ImageRenderingTest, PlanesTakeOneByteOfEachPixelWithAlignedRows) {
    const cif::Image image = photo(10, 3);
    struct Case {
        std::size_t alignment, rowBytes;
    };
    // The row length is the width of 10 rounded up to a multiple of the alignment: 16 for 16, 10
    // for 1 and 12 for 4.
    for (const Case c : {Case{16, 16}, Case{1, 10}, Case{4, 12}}) {
        std::size_t w = 0, h = 0, r = 0;
        auto plane = ex_bakedPlaneDataWithBitmapInfo(image, 2, cif::kFormatARGB8, 8, 32, c.alignment, nullptr, nullptr,
                                                     1, w, h, r);
        EXPECT_EQ(c.rowBytes, r);
        EXPECT_EQ(c.rowBytes * 3, plane->size());
        EXPECT_EQ(10u, w);
        EXPECT_EQ(3u, h);
        // Plane 1 of ARGB is red: pixel i has red i * 7.
        EXPECT_EQ(7 * 11, (*plane)[r + 1]) << c.alignment;
        if (c.rowBytes > 10) {
            EXPECT_EQ(0, (*plane)[10]); // padding stays zero
        }
    }
    expectThrows(
        [&] { (void)ex_bakedPlaneDataWithBitmapInfo(image, 2, cif::kFormatARGB8, 8, 24, nullptr, nullptr, 0); },
        fnd::kInvalidArgumentException, "bpc != 8 || bpp != 32");
    // A pixel has four planes, numbered 0 to 3, so 4 and -1 are the nearest invalid indexes.
    expectThrows(
        [&] { (void)ex_bakedPlaneDataWithBitmapInfo(image, 2, cif::kFormatARGB8, 8, 32, nullptr, nullptr, 4); },
        fnd::kInvalidArgumentException, nullptr);
    expectThrows(
        [&] { (void)ex_bakedPlaneDataWithBitmapInfo(image, 2, cif::kFormatARGB8, 8, 32, nullptr, nullptr, -1); },
        fnd::kInvalidArgumentException, nullptr);
}

TEST(ImageRenderingTest, BakedImagesHoldTheRenderedPixelsAtTheOrigin) {
    const cif::Image moved = photo(4, 3).transformed(gfx::AffineTransform::translation(5, 6));
    // Baking drops the offset of (5, 6). Each image is therefore rendered from its own extent
    // below, 4 x 3 pixels with 16 bytes a row, and the bytes must agree.
    const cif::Image baked = ex_baked8bitImage(moved);
    EXPECT_EQ(Rect(0, 0, 4, 3), baked.extent());
    const cif::Context context;
    std::vector<std::uint8_t> a(48), b(48);
    context.render(moved, a.data(), 16, moved.extent(), cif::kFormatRGBA8, nullptr);
    context.render(baked, b.data(), 16, baked.extent(), cif::kFormatRGBA8, nullptr);
    EXPECT_EQ(a, b);
}

TEST(ImageRenderingTest, SamplingUnpremultipliesAndBlursOnRequest) {
    struct Case {
        const char* what;
        cif::Image image;
        gfx::Point point;
        double blur;
        std::array<double, 4> expected;
    };
    std::vector<std::uint8_t> dot(9 * 9 * 4, 0);
    for (std::size_t i = 0; i < 81; ++i) {
        dot[i * 4 + 3] = 255;
    }
    // Pixel 40 is (4, 4), the middle of 9 x 9, so it is found at the same point whether rows are
    // counted from the top or the bottom.
    dot[40 * 4] = 255; // a red centre on black
    const cif::Image spot = cif::Image::withBitmap(gfx::makeRGBAImage(9, 9, dot));
    // Stored 128 with alpha 128 reads as full red, 128 / 128 = 1, at alpha 128 / 255. A 4 x 4
    // extent ends before x 4, so that point is already outside. An infinite image yields zeros
    // too, although its colour covers the point.
    const Case cases[] = {
        {"opaque red", colour(1, 0, 0, 1, Rect(0, 0, 4, 4)), {1, 1}, 0, {1, 0, 0, 1}},
        {"premultiplied",
         cif::Image::withBitmap(gfx::makeRGBAImage(1, 1, {128, 0, 0, 128})),
         {0, 0},
         0,
         {1, 0, 0, 128 / 255.0}},
        {"outside", colour(1, 0, 0, 1, Rect(0, 0, 4, 4)), {4, 1}, 0, {0, 0, 0, 0}},
        {"infinite", cif::Image::withColor(gfx::Color::colorWithRed(1, 0, 0, 1)), {0, 0}, 0, {0, 0, 0, 0}},
        {"unblurred", spot, {4, 4}, 0, {1, 0, 0, 1}},
    };
    // Points are pixel corners: a whole point reads its pixel exactly.
    for (const auto& c : cases) {
        // The preset 9 is no possible component, so a value left unwritten fails the comparison.
        double comps[4] = {9, 9, 9, 9};
        ex_getColorComps(c.image, comps, c.point, c.blur);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(c.expected[i], comps[i], 1e-6) << c.what << " " << i;
        }
    }
    auto context = std::make_shared<cif::Context>();
    EXColorSamplingOptions options{context};
    const gfx::Color blurred = ex_colorAtPoint(spot, {4, 4}, 5, &options);
    double r = 0, a = 0;
    ASSERT_TRUE(blurred.getRed(&r, nullptr, nullptr, &a));
    // The blur mixes the single red pixel with its black neighbours, so red drops but does not
    // vanish. The whole picture is opaque, so alpha must stay exactly 1.
    EXPECT_GT(r, 0.0);
    EXPECT_LT(r, 0.5);
    EXPECT_EQ(1.0, a);
}

TEST(ImageRenderingTest, ExportWritesResolutionQualityAndGreyGroup4) {
    const cif::Image image = photo(12, 8);
    const auto& rgb = CGColorSpaceGetDeviceRGB_MorvBase();
    auto best = ex_dataWithUti(image, gfx::kUTTypeJPEG, rgb, 300, -1, std::nullopt, false);
    auto worst = ex_dataWithUti(image, gfx::kUTTypeJPEG, rgb, 300, 0, std::nullopt, false);
    ASSERT_TRUE(best && worst);
    // A quality of 0 must not be mistaken for an absent one, which is passed as -1.
    EXPECT_LT(worst->size(), best->size()); // quality 0 is stored and used
    auto props = CGImageGetPropertiesFromTypedImageData_MorvBase(*best, std::string(gfx::kUTTypeJPEG));
    ASSERT_TRUE(props);
    EXPECT_EQ(300.0, (*props)[gfx::kImagePropertyDPIWidth].doubleValue());

    // A TIFF asking for group 4 compression is written grey, one bit deep, at the output size.
    const auto g4 = ex_CCITT4EncodedTiffDataWithDpi(image, 200, std::nullopt, false);
    ASSERT_TRUE(g4);
    auto decoded = CGImageCreateWithTypedImageData_MorvBase(*g4, std::string(gfx::kUTTypeTIFF));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(12u, decoded->width());
    EXPECT_EQ(8u, decoded->height());
    // One component shows that the RGB picture was turned grey. The properties then confirm a
    // depth of 1 bit and compression 4, the TIFF value for CCITT Group 4.
    EXPECT_EQ(1u, decoded->numberOfColorComponents());
    auto tiffProps = CGImageGetPropertiesFromTypedImageData_MorvBase(*g4, std::string(gfx::kUTTypeTIFF));
    ASSERT_TRUE(tiffProps);
    EXPECT_EQ(1, (*tiffProps)[gfx::kImagePropertyDepth].integerValue());
    EXPECT_EQ(4, (*tiffProps)[gfx::kImagePropertyTIFFDictionary][gfx::kImagePropertyTIFFCompression].integerValue());

    const std::string path = renderingTempPath("out.jpg");
    ASSERT_TRUE(ex_writeJpegFile(image, path));
    auto file = CGImageCopyPropertiesAtURL_MorvBase(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(12, (*file)[gfx::kImagePropertyPixelWidth].integerValue());
    auto roundTrip = ex_createCGImageWithUti(image, gfx::kUTTypePNG, rgb, 72, -1, std::nullopt, false);
    ASSERT_TRUE(roundTrip);
    EXPECT_EQ(8u, roundTrip->height());

    // A one-channel pixel format does not go with an RGB colour space. This is treated as a
    // caller's mistake and raises instead of returning an empty result.
    expectThrows(
        [&] { (void)ex_dataWithUti(image, gfx::kUTTypePNG, cif::kFormatR8, rgb, 72, -1, std::nullopt, false); },
        fnd::kGenericException, nullptr);
}

TEST(ImageRenderingTest, ExportReportsFailures) {
    const cif::Image image = photo(4, 4);
    const auto& rgb = CGColorSpaceGetDeviceRGB_MorvBase();
    // An encoder that refuses the properties (an unknown TIFF compression) is a failure, not silent success.
    const fnd::Dictionary badTiff{
        {gfx::kImagePropertyTIFFDictionary, fnd::Dictionary{{gfx::kImagePropertyTIFFCompression, 77}}}};
    fnd::Error error;
    EXPECT_FALSE(ex_dataWithUti(image, gfx::kUTTypeTIFF, rgb, 72, -1, badTiff, false, &error));
    EXPECT_EQ(kEXImageExportErrorDomain, error.domain);
    EXPECT_EQ(kEXImageExportEncodingError, error.code);

    const std::string path = renderingTempPath("bad.tiff");
    // Cleared so that the code checked next cannot be left over from the previous call.
    error = {};
    EXPECT_FALSE(ex_writeAsImageFile(image, path, gfx::kUTTypeTIFF, rgb, 72, badTiff, false, &error));
    EXPECT_EQ(kEXImageExportEncodingError, error.code);
    // A failed export must not leave a partial file behind.
    EXPECT_FALSE(std::filesystem::exists(path));

    fnd::Data out;
    auto destination = gfx::ImageDestination::createWithData(&out, gfx::kUTTypeTIFF, 1);
    ASSERT_TRUE(destination);
    EXPECT_FALSE(ex_addToDestination(image, *destination, rgb, 72, -1, badTiff, false));

    error = {};
    // Here the picture is fine but the folder is missing, which has to be reported as a
    // destination error, distinct from the encoding error above.
    EXPECT_FALSE(ex_writeTiffFile(image, "/nonexistent-folder/x.tiff", &error));
    EXPECT_EQ(kEXImageExportDestinationError, error.code);
    // A type that cannot be written gives an empty result on both routes, and leaving out the
    // error pointer is allowed.
    EXPECT_FALSE(ex_dataWithUti(image, "public.heic", rgb, 72, -1, std::nullopt, false));
    EXPECT_FALSE(ex_createCGImageWithUti(image, "public.heic", rgb, 72, -1, std::nullopt, false));
}
