// Grey output of grey recipes is worked out on one channel; these tests hold it to the four-channel rendering of
// the same recipe on a real photograph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "Graphics/Tests/TestPictures.h"
#include "ImageFilters/Context.h"
#include "ImageFilters/Image.h"

using namespace cif;

namespace {

// The photographed pencil drawing, decoded once; every test that reads it stops first when it is missing.
const gfx::ImageRef& page() {
    static gfx::ImageRef bitmap;
    if (!bitmap) {
        bitmap = gfx::test::loadTestPicture("ink/leptonica-dave-orig.png");
    }
    return bitmap;
}

// The picture passed through a kernel that is opaque to the one-channel path, so that everything built on it
// renders in colour.
Image inColour(const Image& image) {
    return Image::colorKernel({image}, image.extent(), [](const cv::Vec4f* s, gfx::Point) { return s[0]; });
}

std::vector<std::uint8_t> render(const Image& image, const gfx::Rect& bounds, Format format, bool managed) {
    const cv::Rect r = pixelRegion(bounds);
    const std::size_t rowBytes = static_cast<std::size_t>(r.width) * bytesPerPixel(format);
    std::vector<std::uint8_t> out(rowBytes * static_cast<std::size_t>(r.height), 0xAB);
    Context(Context::Options{managed})
        .render(image, out.data(), rowBytes, bounds, format, gfx::ColorSpace::createDeviceGray());
    return out;
}

struct Case {
    const char* name;
    std::function<Image(const Image&)> recipe;
    Format format = kFormatL8;
    bool managed = true;
};

} // namespace

TEST(GreyRenderingTest, OneChannelPathStaysWithinOneLevelOfTheColourPath) {
    ASSERT_TRUE(page());
    ASSERT_EQ(1u, page()->numberOfColorComponents());
    const gfx::Rect all(0, 0, static_cast<double>(page()->width()), static_cast<double>(page()->height()));
    const Case cases[] = {
        {"clamped blur", [&](const Image& i) { return i.clampedToExtent().gaussianBlurred(4).cropped(all); }},
        {"clamped blur, unmanaged",
         [&](const Image& i) { return i.clampedToExtent().gaussianBlurred(2.5).cropped(all); }, kFormatL8, false},
        // Without the clamp the blur fades out past the edges: coverage below 1 reaches the output.
        {"blur with fading edges", [](const Image& i) { return i.gaussianBlurred(3); }, kFormatRGBA8},
        {"box, disc and median", [](const Image& i) { return i.boxBlurred(2).discBlurred(3).medianFiltered(); }},
        {"fractional crop", [](const Image& i) { return i.cropped(gfx::Rect(10.25, 20.5, 300.5, 200.75)); },
         kFormatARGB8},
        {"quarter turn and move",
         [](const Image& i) {
             return i.transformed({0, 1, -1, 0, 7, -3}).transformed({1, 0, 0, 1, 5, 0});
         }},
        {"bilinear scale", [](const Image& i) { return i.transformed(gfx::AffineTransform::scale(0.7, 0.55)); }},
        {"tone operations",
         [](const Image& i) {
             return i.colorControls(0.3, 0.05, 1.4).exposureAdjusted(0.5).gammaAdjusted(0.8).inverted();
         }},
        {"tone operations on coverage",
         [](const Image& i) { return i.gaussianBlurred(2).gammaAdjusted(1.7).inverted(); }, kFormatBGRA8},
        {"colour matrix with one row for red, green and blue",
         [](const Image& i) {
             return i.colorMatrix({0.3, 0.3, 0.3, 0}, {0.2, 0.2, 0.2, 0}, {0.4, 0.4, 0.4, 0}, {0, 0, 0, 1},
                                  {0.05, 0.05, 0.05, 0});
         }},
        // Samples outside the picture are transparent, then wrap around it.
        {"perspective",
         [](const Image& i) {
             return i.perspectiveTransformed({40, 700}, {600, 680}, {560, 20}, {10, 60});
         },
         kFormatRGBA8},
        {"tiled perspective",
         [](const Image& i) {
             return i.perspectiveTiled({-40, 700}, {600, 720}, {560, 20}, {10, -60}).cropped(gfx::Rect(0, 0, 500, 600));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image grey = c.recipe(Image::withBitmap(page()));
        const Image colour = c.recipe(inColour(Image::withBitmap(page())));
        ASSERT_EQ(grey.extent(), colour.extent());
        // The one-channel path is really taken, and the colour path really is not.
        GreyPlanes planes;
        const cv::Rect region = pixelRegion(grey.extent());
        EXPECT_TRUE(grey.node()->renderGrey(region, RenderInfo{c.managed}, planes));
        EXPECT_FALSE(colour.node()->renderGrey(region, RenderInfo{c.managed}, planes));

        const auto fast = render(grey, grey.extent(), c.format, c.managed);
        const auto slow = render(colour, colour.extent(), c.format, c.managed);
        ASSERT_EQ(slow.size(), fast.size());
        int worst = 0;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < fast.size(); ++i) {
            const int d = std::abs(fast[i] - slow[i]);
            worst = std::max(worst, d);
            differing += d != 0;
        }
        EXPECT_LE(worst, 1);
        // Float rounding flips a rounding step now and then, never a sizeable part of the picture.
        EXPECT_LT(differing, fast.size() / 100);
    }
}

TEST(GreyRenderingTest, RegionsPartlyOutsideAClampedBlurMatchTheColourPath) {
    // A region reaching past the picture cannot use the picture's own edge as the filter's border.
    ASSERT_TRUE(page());
    const Image grey = Image::withBitmap(page()).clampedToExtent().gaussianBlurred(3);
    const Image colour = inColour(Image::withBitmap(page())).clampedToExtent().gaussianBlurred(3);
    for (const gfx::Rect& bounds :
         {gfx::Rect(-20, -15, 90, 60), gfx::Rect(580, 1000, 60, 50), gfx::Rect(5, 5, 40, 30)}) {
        const auto fast = render(grey, bounds, kFormatL8, true);
        const auto slow = render(colour, bounds, kFormatL8, true);
        for (std::size_t i = 0; i < fast.size(); ++i) {
            ASSERT_NEAR(slow[i], fast[i], 1) << bounds.x() << "," << bounds.y() << " at " << i;
        }
    }
}

TEST(GreyRenderingTest, ColourOperationsAndColourSourcesKeepTheColourPath) {
    ASSERT_TRUE(page());
    const Image grey = Image::withBitmap(page());
    const Image rgb = Image::withBitmap(gfx::makeRGBAImage(2, 1, {255, 0, 0, 255, 0, 0, 255, 255}));
    GreyPlanes planes;
    const RenderInfo info{true};
    EXPECT_FALSE(grey.colorMatrix({0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0.5, 0, 0, 0})
                     .node()
                     ->renderGrey(cv::Rect(0, 0, 4, 4), info, planes));
    EXPECT_FALSE(rgb.gaussianBlurred(1).node()->renderGrey(cv::Rect(0, 0, 2, 1), info, planes));
    // Red and blue keep their own luminance in a grey rendering.
    const auto out = render(rgb, rgb.extent(), kFormatL8, true);
    EXPECT_NEAR(127, out[0], 1); // Rec. 709 luminance of linear red, 0.2126, encoded
    EXPECT_NEAR(76, out[1], 1);  // and of blue, 0.0722
}

TEST(GreyRenderingTest, DesaturatingAColourPictureContinuesOnOneChannel) {
    // A colour photograph made grey at the start of a chain: everything after it is worked out on one channel.
    cv::Mat noise(120, 90, CV_8UC4);
    cv::randu(noise, 0, 256);
    noise.reshape(1, 120 * 90).col(3).setTo(255);
    std::vector<std::uint8_t> rgba(noise.datastart, noise.dataend);
    const Image photo = Image::withBitmap(gfx::makeRGBAImage(90, 120, rgba));
    const auto chain = [](const Image& i) { return i.colorControls(0, 0, 1).gaussianBlurred(1.5).gammaAdjusted(0.8); };
    const Image grey = chain(photo), colour = inColour(chain(photo));
    GreyPlanes planes;
    const cv::Rect region = pixelRegion(grey.extent());
    ASSERT_TRUE(grey.node()->renderGrey(region, RenderInfo{true}, planes));
    EXPECT_TRUE(planes.alpha.empty() || cv::countNonZero(planes.alpha != 1.0f) > 0); // the blur fades its edges
    const auto fast = render(grey, grey.extent(), kFormatRGBA8, true);
    const auto slow = render(colour, colour.extent(), kFormatRGBA8, true);
    ASSERT_EQ(slow.size(), fast.size());
    for (std::size_t i = 0; i < fast.size(); ++i) {
        ASSERT_NEAR(slow[i], fast[i], 1) << i;
    }
    // A colour operation after the desaturation still needs colour.
    EXPECT_FALSE(photo.colorControls(0.5, 0, 1).node()->renderGrey(region, RenderInfo{true}, planes));
}

// Large regions render in bands of rows; a perspective warp then renders only the part of its input a band
// reaches. Neither may change a pixel: the banded output matches the recipe rendered in one piece.
TEST(BandedRenderingTest, BandsAndPartialPerspectiveInputsMatchTheWholeRender) {
    const int w = 1024, h = 1500;
    cv::Mat noise(h, w, CV_8UC1);
    cv::randu(noise, 0, 256);
    auto bitmap = gfx::Bitmap::create(w, h, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    for (int y = 0; y < h; ++y) {
        std::memcpy(bitmap->mutableBytes() + y * bitmap->bytesPerRow(), noise.ptr(y), w);
    }
    const Image source = Image::withBitmap(bitmap);
    const Image warped = inColour(source.clampedToExtent().gaussianBlurred(1.5).cropped(source.extent()))
                             .perspectiveTiled({30, 1480}, {1000, 1490}, {990, 10}, {20, 25})
                             .cropped(gfx::Rect(0, 0, 1000, 1450));
    const cv::Rect region = pixelRegion(warped.extent());
    const cv::Mat whole = warped.node()->render(region, RenderInfo{false});
    const std::vector<std::uint8_t> banded = render(warped, warped.extent(), kFormatRGBA8, false);
    int worst = 0;
    for (int r = 0; r < region.height; ++r) {
        const auto* in = whole.ptr<cv::Vec4f>(region.height - 1 - r);
        for (int c = 0; c < region.width; ++c) {
            const int expected = static_cast<int>(std::lround(std::clamp(in[c][0], 0.0f, 1.0f) * 255));
            worst = std::max(worst, std::abs(expected - banded[(static_cast<std::size_t>(r) * region.width + c) * 4]));
        }
    }
    EXPECT_LE(worst, 1);
}

// An opaque picture's own pixels are read straight from its bytes (desaturated to one channel, or written out in
// colour); the same pixels stored with an alpha of 255 go through four-channel floats. Both must give the same
// values to the bit, also through a crop or clamp that the region lies inside.
TEST(GreyRenderingTest, OpaquePicturesReadFromTheirBytesMatchTheFourChannelPath) {
    const int w = 90, h = 120;
    cv::Mat noise(h, w, CV_8UC3);
    cv::randu(noise, 0, 256);
    auto opaque = gfx::Bitmap::create(w, h, 24, gfx::kAlphaNone, gfx::ColorSpace::createDeviceRGB());
    ASSERT_TRUE(opaque);
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < h; ++y) {
        std::memcpy(opaque->mutableBytes() + static_cast<std::size_t>(y) * opaque->bytesPerRow(), noise.ptr(y),
                    static_cast<std::size_t>(w) * 3);
        for (int x = 0; x < w; ++x) {
            const auto* p = noise.ptr<std::uint8_t>(y) + 3 * x;
            rgba.insert(rgba.end(), {p[0], p[1], p[2], 255});
        }
    }
    const Image bytes = Image::withBitmap(opaque), floats = Image::withBitmap(gfx::makeRGBAImage(w, h, rgba));
    const gfx::Rect inner(5, 7, 60, 80);
    const std::pair<const char*, std::function<Image(const Image&)>> views[] = {
        {"picture", [](const Image& i) { return i; }},
        {"crop", [&](const Image& i) { return i.cropped(inner); }},
        {"clamp", [&](const Image& i) { return i.clampedToExtent().cropped(inner); }},
    };
    for (const auto& [name, view] : views) {
        SCOPED_TRACE(name);
        const cv::Rect region = pixelRegion(view(bytes).extent());
        for (const bool managed : {true, false}) {
            GreyPlanes fast, slow;
            const auto grey = [](const Image& i) { return i.colorControls(0, 0.1, 1.3); };
            ASSERT_TRUE(grey(view(bytes)).node()->renderGrey(region, RenderInfo{managed}, fast));
            ASSERT_TRUE(grey(view(floats)).node()->renderGrey(region, RenderInfo{managed}, slow));
            EXPECT_TRUE(fast.alpha.empty());
            EXPECT_EQ(0, cv::norm(fast.value, slow.value, cv::NORM_INF));
            for (const Format format : {kFormatARGB8, kFormatBGRA8, kFormatRGBA8}) {
                const gfx::Rect all = view(bytes).extent();
                const std::size_t rowBytes = static_cast<std::size_t>(region.width) * 4;
                std::vector<std::uint8_t> a(rowBytes * static_cast<std::size_t>(region.height)), b(a.size());
                Context(Context::Options{managed})
                    .render(view(bytes), a.data(), rowBytes, all, format, gfx::ColorSpace::createDeviceRGB());
                Context(Context::Options{managed})
                    .render(view(floats), b.data(), rowBytes, all, format, gfx::ColorSpace::createDeviceRGB());
                EXPECT_EQ(a, b) << "format " << format << (managed ? ", managed" : "");
            }
        }
    }
}

// Opaque grey values written without encoding (the ink page, in linear light) take a vector path when the output is
// one byte a pixel: it gives the bytes of the per-pixel path that four-byte output takes, values pushed beyond 0..1
// included, at widths that leave a tail after the vectors. Alpha-only output of the same opaque values is all 255,
// encoded or not.
TEST(GreyRenderingTest, UnencodedOneBytePixelsMatchTheFourBytePath) {
    for (const int width : {97, 256, 3}) {
        const int height = 40;
        cv::Mat noise(height, width, CV_8UC1);
        cv::randu(noise, 0, 256);
        auto grey = gfx::Bitmap::create(static_cast<std::size_t>(width), height, 8, gfx::kAlphaNone,
                                        gfx::ColorSpace::createDeviceGray());
        ASSERT_TRUE(grey);
        for (int y = 0; y < height; ++y) {
            std::memcpy(grey->mutableBytes() + static_cast<std::size_t>(y) * grey->bytesPerRow(), noise.ptr(y),
                        static_cast<std::size_t>(width));
        }
        const Image recipe = Image::withBitmap(grey).colorControls(0, 0.1, 1.7);
        const gfx::Rect all = recipe.extent();
        const auto pixels = static_cast<std::size_t>(width * height);
        std::vector<std::uint8_t> one(pixels), four(pixels * 4);
        Context(Context::Options{false})
            .render(recipe, one.data(), static_cast<std::size_t>(width), all, kFormatL8,
                    gfx::ColorSpace::createDeviceGray());
        Context(Context::Options{false})
            .render(recipe, four.data(), static_cast<std::size_t>(width) * 4, all, kFormatRGBA8,
                    gfx::ColorSpace::createDeviceGray());
        int differ = 0, clipped = 0;
        for (std::size_t i = 0; i < pixels; ++i) {
            differ += one[i] != four[4 * i];
            clipped += one[i] == 0 || one[i] == 255;
        }
        EXPECT_EQ(0, differ) << width;
        EXPECT_GT(clipped, 0) << width << ": the recipe reaches past 0..1";
        for (const bool managed : {true, false}) {
            std::vector<std::uint8_t> coverage(pixels, 0);
            Context(Context::Options{managed})
                .render(recipe, coverage.data(), static_cast<std::size_t>(width), all, kFormatA8,
                        gfx::ColorSpace::createDeviceGray());
            EXPECT_EQ(pixels, static_cast<std::size_t>(std::count(coverage.begin(), coverage.end(), 255)))
                << width << (managed ? ", encoded" : ", unencoded");
        }
    }
}
