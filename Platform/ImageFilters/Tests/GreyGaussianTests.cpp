// A clamped Gaussian blur of an opaque grey picture rendered to one byte a pixel is worked out in 16-bit fixed
// point; these tests hold it to the float one-channel path of the same recipe (grey rendered into RGBA, which
// keeps the float path) on a picture made to find its faults: hard edges, one-pixel lines, gradients, noise and
// the darkest levels, where the encoding is steepest.
#include <gtest/gtest.h>

#include <cstring>

#include "ImageFilters/Context.h"
#include "ImageFilters/Image.h"

using namespace cif;

namespace {

constexpr int kGaussianWidth = 613, kGaussianHeight = 457;

gfx::ImageRef testPicture() {
    cv::Mat levels(kGaussianHeight, kGaussianWidth, CV_8UC1);
    cv::Mat noise(kGaussianHeight, kGaussianWidth, CV_8UC1), darkNoise(kGaussianHeight, kGaussianWidth, CV_8UC1);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    rng.fill(darkNoise, cv::RNG::UNIFORM, 0, 9);
    for (int y = 0; y < kGaussianHeight; ++y) {
        for (int x = 0; x < kGaussianWidth; ++x) {
            std::uint8_t v;
            if (x < 150) {
                // Black and white blocks, crossed by single white rows and black columns.
                v = ((x / 23 + y / 31) % 2) ? 255 : 0;
                v = y % 40 == 5 ? 255 : (x % 37 == 3 ? 0 : v);
            } else if (x < 300) {
                v = static_cast<std::uint8_t>(y * 255 / (kGaussianHeight - 1));
            } else if (x < 380) {
                v = static_cast<std::uint8_t>((x - 300) * 255 / 79);
            } else if (x < 480) {
                v = darkNoise.at<std::uint8_t>(y, x);
            } else {
                v = noise.at<std::uint8_t>(y, x);
            }
            levels.at<std::uint8_t>(y, x) = v;
        }
    }
    auto bitmap =
        gfx::Bitmap::create(kGaussianWidth, kGaussianHeight, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    for (int y = 0; y < kGaussianHeight; ++y) {
        std::memcpy(bitmap->mutableBytes() + static_cast<std::size_t>(y) * bitmap->bytesPerRow(), levels.ptr(y),
                    kGaussianWidth);
    }
    return bitmap;
}

// The bounds rendered as one byte a pixel (the fixed-point path) and as the R of RGBA (the float path).
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> renderBothWays(const Image& image,
                                                                               const gfx::Rect& bounds) {
    const cv::Rect r = pixelRegion(bounds);
    const auto grey = gfx::ColorSpace::createDeviceGray();
    const std::size_t n = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
    std::vector<std::uint8_t> bytes(n, 0xAB), rgba(4 * n, 0xAB), red(n);
    Context().render(image, bytes.data(), static_cast<std::size_t>(r.width), bounds, kFormatL8, grey);
    Context().render(image, rgba.data(), 4 * static_cast<std::size_t>(r.width), bounds, kFormatRGBA8, grey);
    for (std::size_t i = 0; i < n; ++i) {
        red[i] = rgba[4 * i];
    }
    return {bytes, red};
}

} // namespace

TEST(GreyGaussianTest, FixedPointBlurStaysWithinOneLevelOfTheFloatPath) {
    const Image picture = Image::withBitmap(testPicture());
    const gfx::Rect all = picture.extent();
    struct Case {
        double sigma;
        gfx::Rect bounds;
        bool crop;
    };
    // Reaches odd and even (the kernel's last weight alone or in a pair), rows cut at any column and row, regions
    // away from the picture's edges and against its top and right edges, with and without the crop back.
    const Case cases[] = {
        {1.5, all, true},
        {2.9, gfx::Rect(37, 51, 301, 203), true},
        {4, all, true},
        {4, gfx::Rect(400, 300, 213, 157), false},
        {9, gfx::Rect(3, 0, 610, 457), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << ", bounds " << c.bounds.x() << " " << c.bounds.y()
                                        << " " << c.bounds.width() << " " << c.bounds.height());
        const Image blurred = picture.clampedToExtent().gaussianBlurred(c.sigma);
        const auto [fixed, floats] = renderBothWays(c.crop ? blurred.cropped(all) : blurred, c.bounds);
        int worst = 0;
        std::size_t same = 0;
        for (std::size_t i = 0; i < fixed.size(); ++i) {
            worst = std::max(worst, std::abs(fixed[i] - floats[i]));
            same += fixed[i] == floats[i];
        }
        EXPECT_LE(worst, 1);
        // Differences only where the float value lies within rounding of a step of the encoding table.
        EXPECT_GE(static_cast<double>(same), 0.99 * static_cast<double>(fixed.size()));
    }
}
