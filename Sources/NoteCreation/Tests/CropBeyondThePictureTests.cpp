// A page whose quadrilateral reaches past the picture. The cleaned picture is sampled as a repeating pattern (the
// page's warp tiles it), and every page pixel whose samples lie in the picture must come out as the plain way of
// making it gives: the cleaned picture rendered whole in one piece, then warped with OpenCV in one piece,
// wrapping at the picture's edges, and encoded by the same context.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "Foundation/MainLoop.h"
#include "ImageFilters/Context.h"
#include "ImageOperations.h"
#include "VDImagePreparationContext.h"

namespace {

constexpr int kPhotoWidth = 3000, kPhotoHeight = 4000;

// A 3000 x 4000 photo: a sheet with lines of strokes on a brown table, lit unevenly; the sheet runs off the top
// left of the picture.
gfx::ImageHandle photo() {
    cv::Mat bgr(kPhotoHeight, kPhotoWidth, CV_8UC3, cv::Scalar(60, 80, 105));
    const std::vector<cv::Point> sheet = {{-40, -40}, {2700, 120}, {2620, 3800}, {90, 3700}};
    cv::fillConvexPoly(bgr, sheet, cv::Scalar(225, 232, 238), cv::LINE_AA);
    cv::RNG rng(28);
    for (int y = 200; y < 3600; y += 70) {
        for (int x = 150; x < 2450;) {
            const int length = 40 + rng.uniform(0, 160);
            cv::line(bgr, {x, y + rng.uniform(-8, 8)}, {x + length, y + rng.uniform(-8, 8)}, cv::Scalar(70, 45, 40),
                     rng.uniform(2, 6), cv::LINE_AA);
            x += length + 25 + rng.uniform(0, 40);
        }
    }
    auto bitmap = gfx::Bitmap::create(kPhotoWidth, kPhotoHeight, 24, gfx::kAlphaNone, gfx::ColorSpace::createSRGB());
    for (int y = 0; y < kPhotoHeight; ++y) {
        std::uint8_t* row = bitmap->mutableBytes() + static_cast<std::size_t>(y) * bitmap->bytesPerRow();
        for (int x = 0; x < kPhotoWidth; ++x) {
            const double light = 0.65 + 0.25 * x / kPhotoWidth + 0.1 * y / kPhotoHeight;
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) {
                row[x * 3 + c] = static_cast<std::uint8_t>(p[2 - c] * light);
            }
        }
    }
    return gfx::Image::withCGImage(bitmap);
}

// Holds rendered grey planes as a recipe over (0, 0, width, height).
class PlanesNode : public cif::Node {
public:
    explicit PlanesNode(cif::GreyPlanes planes) : planes_(std::move(planes)) {}
    cv::Mat render(const cv::Rect&, const cif::RenderInfo&) const override { return {}; }
    bool renderGrey(const cv::Rect& region, const cif::RenderInfo&, cif::GreyPlanes& out) const override {
        out.value = planes_.value(region);
        out.alpha = planes_.alpha.empty() ? cv::Mat() : planes_.alpha(region);
        return true;
    }

private:
    cif::GreyPlanes planes_;
};

std::vector<std::uint8_t> renderL8(const cif::Image& image, const cv::Size& size) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.area()));
    cif::Context(cif::Context::Options{true, false})
        .render(image, bytes.data(), static_cast<std::size_t>(size.width), gfx::Rect(0, 0, size.width, size.height),
                cif::kFormatL8, gfx::ColorSpace::createDeviceGray());
    return bytes;
}

} // namespace

TEST(CropBeyondThePictureTest, PageWithACornerOutsideIsTheWholePictureWarpedInOnePiece) {
    auto context = VDImagePreparationContext::contextWithSourceImage(photo());
    ASSERT_TRUE(context);
    bool prepared = false;
    context->prepareContextWithCompletion([&] { prepared = true; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return prepared; }, 120));
    ASSERT_TRUE(context->backgroundImage());

    // The sheet's corners in the context's pixels (the picture is reduced to 3264 pixels), bottom-left origin;
    // the top-left corner is 40 photo pixels left of and above the picture.
    const gfx::Size size = context->sourcePixelSize();
    const double scale = size.height / kPhotoHeight;
    auto point = [&](double x, double y) { return gfx::Point{x * scale, size.height - y * scale}; };
    context->setCropFrame(VDCropFrame{{point(90, 3700), point(2620, 3800), point(2700, 120), point(-40, -40)}});

    const cif::Image upright = ex_imageByApplyingImageOrientation(
        cif::Image::withBitmap(context->sourceImage()->CGImage()), context->sourceImage()->imageOrientation());
    const cif::Image cleaned =
        context->processedImageFromImage(upright, *context->backgroundImage(), VDImagePreparationRenderingIntentFinal);
    const std::optional<cif::Image> page = context->croppedImageFromImage(cleaned);
    ASSERT_TRUE(page);
    const cv::Size pageSize(static_cast<int>(page->extent().size.width), static_cast<int>(page->extent().size.height));
    ASSERT_GT(pageSize.area(), 0);
    const std::vector<std::uint8_t> rendered = renderL8(*page, pageSize);

    // The plain way: the cleaned picture in one piece, and the page's samples taken from it with wrapping.
    const cv::Rect picture(0, 0, static_cast<int>(size.width), static_cast<int>(size.height));
    ASSERT_EQ(cif::pixelRegion(cleaned.extent()), picture);
    cif::GreyPlanes whole;
    ASSERT_TRUE(cleaned.node()->renderGrey(picture, cif::RenderInfo{}, whole));
    const std::array<double, 9>& m = context->croppedFromSourceHomography();
    auto map = [&](double x, double y) {
        const double X = m[0] * x + m[1] * y + m[2], Y = m[3] * x + m[4] * y + m[5], Z = m[6] * x + m[7] * y + m[8];
        return cv::Point2f(static_cast<float>(X / Z), static_cast<float>(Y / Z));
    };
    const cv::Point2f from[] = {
        {0, 0}, {float(picture.width), 0}, {float(picture.width), float(picture.height)}, {0, float(picture.height)}};
    const cv::Point2f to[] = {map(0, 0), map(picture.width, 0), map(picture.width, picture.height),
                              map(0, picture.height)};
    const cv::Matx33d toPicture = cv::Matx33d(cv::getPerspectiveTransform(from, to)).inv();
    cv::Mat mapX(pageSize, CV_32FC1), mapY(pageSize, CV_32FC1), inside(pageSize, CV_8UC1);
    for (int r = 0; r < pageSize.height; ++r) {
        for (int c = 0; c < pageSize.width; ++c) {
            const cv::Vec3d p = toPicture * cv::Vec3d(c + 0.5, r + 0.5, 1.0);
            double x = p[0] / p[2] - 0.5, y = p[1] / p[2] - 0.5;
            // Both pixels of the bilinear footprint lie in the picture.
            inside.at<std::uint8_t>(r, c) = x >= 0 && y >= 0 && x < picture.width - 1 && y < picture.height - 1;
            x -= std::floor((x + 0.5) / picture.width) * picture.width;
            y -= std::floor((y + 0.5) / picture.height) * picture.height;
            mapX.at<float>(r, c) = static_cast<float>(x);
            mapY.at<float>(r, c) = static_cast<float>(y);
        }
    }
    cif::GreyPlanes warped;
    cv::remap(whole.value, warped.value, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
    if (!whole.alpha.empty()) {
        cv::remap(whole.alpha, warped.alpha, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
    }
    const cif::Image plain =
        cif::Image::withNode(std::make_shared<PlanesNode>(warped), gfx::Rect(0, 0, pageSize.width, pageSize.height));
    const std::vector<std::uint8_t> expected = renderL8(plain, pageSize);

    int compared = 0, outside = 0, different = 0;
    for (int r = 0; r < pageSize.height; ++r) {
        // Output rows run top-down, recipe rows bottom-up.
        const std::size_t row = static_cast<std::size_t>(pageSize.height - 1 - r) * pageSize.width;
        for (int c = 0; c < pageSize.width; ++c) {
            if (!inside.at<std::uint8_t>(r, c)) {
                ++outside;
                continue;
            }
            ++compared;
            if (rendered[row + c] != expected[row + c] && different < 40) {
                std::printf("DIFF r %d c %d: %d vs %d\n", r, c, rendered[row + c], expected[row + c]);
            }
            different += rendered[row + c] != expected[row + c];
        }
    }
    // The corner outside leaves a wedge of the page without picture; everything else must match.
    EXPECT_GT(outside, 0);
    EXPECT_GT(compared, pageSize.area() * 9 / 10);
    EXPECT_EQ(different, 0) << "of " << compared << " pixels inside the picture";
}
