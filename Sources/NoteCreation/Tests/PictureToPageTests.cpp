// The picture road from a photograph to a page: a synthetic photo of a page with strokes on an unevenly lit
// table, its known quadrilateral, preparation, and the computed page PNG and thumbnail.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "Foundation/MainLoop.h"
#include "Graphics/ImageIO.h"
#include "VDCanvas.h"
#include "VDImagePreparationContext.h"

namespace {

constexpr int kPhotoWidth = 1200, kPhotoHeight = 900;
constexpr int kPageWidth = 600, kPageHeight = 800;

// Strokes in page coordinates (top-left origin): rectangles of ink.
const cv::Rect kStrokes[] = {{100, 150, 400, 6}, {100, 300, 400, 6}, {100, 450, 300, 6}, {300, 500, 6, 200}};
// The page's corners in the photo, top-left origin: top-left, top-right, bottom-right, bottom-left.
const cv::Point2f kQuad[] = {{220, 120}, {1010, 160}, {960, 820}, {180, 780}};

// The photo: a brown table, the page warped onto it, all lit from the right (60 % light on the left edge).
gfx::ImageHandle syntheticPhoto() {
    cv::Mat page(kPageHeight, kPageWidth, CV_8UC3, cv::Scalar(235, 230, 220));
    for (const cv::Rect& stroke : kStrokes) {
        page(stroke).setTo(cv::Scalar(35, 30, 30));
    }
    cv::Mat photo(kPhotoHeight, kPhotoWidth, CV_8UC3, cv::Scalar(95, 75, 55));
    const cv::Point2f corners[] = {{0, 0}, {kPageWidth, 0}, {kPageWidth, kPageHeight}, {0, kPageHeight}};
    cv::warpPerspective(page, photo, cv::getPerspectiveTransform(corners, kQuad), photo.size(), cv::INTER_LINEAR,
                        cv::BORDER_TRANSPARENT);
    auto bitmap = gfx::Bitmap::create(kPhotoWidth, kPhotoHeight, 24, gfx::kAlphaNone, gfx::ColorSpace::createSRGB());
    for (int y = 0; y < kPhotoHeight; ++y) {
        std::uint8_t* row = bitmap->mutableBytes() + static_cast<std::size_t>(y) * bitmap->bytesPerRow();
        for (int x = 0; x < kPhotoWidth; ++x) {
            const double light = 0.6 + 0.3 * x / kPhotoWidth + 0.1 * y / kPhotoHeight;
            const cv::Vec3b p = photo.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) {
                row[x * 3 + c] = static_cast<std::uint8_t>(p[c] * light);
            }
        }
    }
    return gfx::Image::withCGImage(bitmap);
}

// The page's quadrilateral as a user leaves it after snapping to the edges: on the paper, a few pixels inside
// its border (page coordinates 4 to 596 and 4 to 796), so that no table colour is sampled.
VDCropFrame knownCropFrame() {
    const cv::Point2f corners[] = {{0, 0}, {kPageWidth, 0}, {kPageWidth, kPageHeight}, {0, kPageHeight}};
    const cv::Matx33d toPhoto = cv::getPerspectiveTransform(corners, kQuad);
    auto point = [&](double u, double v) {
        const cv::Vec3d p = toPhoto * cv::Vec3d(u, v, 1);
        return gfx::Point{p[0] / p[2], kPhotoHeight - p[1] / p[2]};
    };
    // Bottom-left origin: bottom-left, bottom-right, top-right, top-left.
    return VDCropFrame{
        {point(4, kPageHeight - 4), point(kPageWidth - 4, kPageHeight - 4), point(kPageWidth - 4, 4), point(4, 4)}};
}

struct Result {
    bool done = false;
    gfx::ImageHandle page;
    std::optional<fnd::Data> imageData, thumbnailData;
    std::optional<fnd::Error> error;
};

Result compute(const std::shared_ptr<VDImagePreparationContext>& context) {
    bool prepared = false;
    context->prepareContextWithCompletion([&] { prepared = true; });
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return prepared; }, 60));
    auto result = std::make_shared<Result>();
    context->computeImageWithCompletionHandler([result](gfx::ImageHandle page, std::optional<fnd::Data> imageData,
                                                        std::optional<fnd::Data> thumbnailData,
                                                        const fnd::Error* error) {
        result->done = true;
        result->page = std::move(page);
        result->imageData = std::move(imageData);
        result->thumbnailData = std::move(thumbnailData);
        if (error) {
            result->error = *error;
        }
    });
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return result->done; }, 120));
    return *result;
}

gfx::ImageRef decode(const fnd::Data& data) {
    auto source = gfx::ImageSource::createWithData(data);
    return source ? source->createImageAtIndex(0) : nullptr;
}

} // namespace

TEST(PictureToPageTest, PhotographedPageBecomesWhitePaperWithInkWhereTheStrokesWere) {
    auto context = VDImagePreparationContext::contextWithSourceImage(syntheticPhoto());
    ASSERT_TRUE(context);
    context->setCropFrame(knownCropFrame());
    const Result result = compute(context);
    ASSERT_FALSE(result.error) << result.error->description();
    ASSERT_TRUE(result.page && result.imageData && result.thumbnailData);

    const gfx::ImageRef png = decode(*result.imageData);
    ASSERT_TRUE(png);
    EXPECT_EQ(1u, png->numberOfColorComponents());
    EXPECT_EQ(0u, png->width() % 4);
    EXPECT_EQ(result.page->CGImage()->width(), png->width());
    EXPECT_EQ(result.page->CGImage()->height(), png->height());
    const gfx::ImageRef thumbnail = decode(*result.thumbnailData);
    ASSERT_TRUE(thumbnail);
    EXPECT_LE(std::max(thumbnail->width(), thumbnail->height()), 512u);

    // Page coordinates to pixels of the page, whose crop runs from 4 to 596 and 4 to 796.
    const double sx = static_cast<double>(png->width()) / (kPageWidth - 8),
                 sy = static_cast<double>(png->height()) / (kPageHeight - 8);
    auto at = [&](double u, double v) {
        const auto x = static_cast<std::size_t>((u - 4) * sx), y = static_cast<std::size_t>((v - 4) * sy);
        return png->row(y)[x];
    };
    for (const cv::Rect& stroke : kStrokes) {
        const double cu = stroke.x + stroke.width / 2.0, cv_ = stroke.y + stroke.height / 2.0;
        EXPECT_LT(at(cu, cv_), 100) << "stroke at " << stroke.x << "," << stroke.y;
    }
    // Paper away from the strokes and the page's edges is white, on the dark and the bright side alike.
    int checked = 0;
    for (int v = 40; v < kPageHeight - 40; v += 20) {
        for (int u = 40; u < kPageWidth - 40; u += 20) {
            bool nearInk = false;
            for (const cv::Rect& stroke : kStrokes) {
                const cv::Rect grown(stroke.x - 20, stroke.y - 20, stroke.width + 40, stroke.height + 40);
                nearInk = nearInk || grown.contains(cv::Point(u, v));
            }
            if (!nearInk) {
                ++checked;
                EXPECT_GE(at(u, v), 250) << u << "," << v;
            }
        }
    }
    EXPECT_GT(checked, 500);

    // A canvas prepared from the page PNG saves the same pixels again.
    auto canvas = VDCanvas::create();
    fnd::Error error;
    ASSERT_TRUE(canvas->prepareWithInputImage(png, fnd::Dictionary(), &error)) << error.description();
    bool saved = false;
    std::optional<fnd::Data> again;
    canvas->saveWithOptions(fnd::Dictionary(), [&](const std::optional<fnd::Data>& imageData,
                                                   const std::optional<fnd::Data>&, const std::optional<fnd::Error>&) {
        again = imageData;
        saved = true;
    });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return saved; }, 60));
    ASSERT_TRUE(again);
    const gfx::ImageRef second = decode(*again);
    ASSERT_TRUE(second);
    ASSERT_EQ(png->width(), second->width());
    ASSERT_EQ(png->height(), second->height());
    std::size_t differing = 0;
    for (std::size_t y = 0; y < png->height(); ++y) {
        for (std::size_t x = 0; x < png->width(); ++x) {
            if (png->row(y)[x] != second->row(y)[x] && differing++ < 10) {
                ADD_FAILURE() << x << "," << y << ": " << int(png->row(y)[x]) << " then " << int(second->row(y)[x]);
            }
        }
    }
    EXPECT_EQ(0u, differing) << "pixels differ";
}

// A crop frame without a page ends the road cleanly: no image, no data and no error.
TEST(PictureToPageTest, CropWithoutAPageGivesNothing) {
    auto context = VDImagePreparationContext::contextWithSourceImage(syntheticPhoto());
    ASSERT_TRUE(context);
    context->setCropFrame(VDCropFrame{{gfx::Point{10, 10}, {10, 10}, {10, 10}, {10, 10}}});
    const Result result = compute(context);
    EXPECT_TRUE(result.done);
    EXPECT_FALSE(result.page);
    EXPECT_FALSE(result.imageData);
    EXPECT_FALSE(result.thumbnailData);
    EXPECT_FALSE(result.error);
}
