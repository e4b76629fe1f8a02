// The picture road from a photograph to a page: a synthetic photo of a page with strokes on an unevenly lit
// table, its known quadrilateral, preparation, and the computed page PNG and thumbnail.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "Foundation/MainLoop.h"
#include "GLES/Context.h"
#include "Graphics/ImageIO.h"
#include "IPOpenGLContext.h"
#include "ImageFilters/Context.h"
#include "ImageIO.h"
#include "ImageOperations.h"
#include "ImageRendering.h"
#include "VDCanvas.h"
#include "VDCleanupFilter.h"
#include "VDImagePreparationContext.h"

namespace {

constexpr int kPagePhotoWidth = 1200, kPagePhotoHeight = 900;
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
    cv::Mat photo(kPagePhotoHeight, kPagePhotoWidth, CV_8UC3, cv::Scalar(95, 75, 55));
    const cv::Point2f corners[] = {{0, 0}, {kPageWidth, 0}, {kPageWidth, kPageHeight}, {0, kPageHeight}};
    cv::warpPerspective(page, photo, cv::getPerspectiveTransform(corners, kQuad), photo.size(), cv::INTER_LINEAR,
                        cv::BORDER_TRANSPARENT);
    auto bitmap =
        gfx::Bitmap::create(kPagePhotoWidth, kPagePhotoHeight, 24, gfx::kAlphaNone, gfx::ColorSpace::createSRGB());
    for (int y = 0; y < kPagePhotoHeight; ++y) {
        std::uint8_t* row = bitmap->mutableBytes() + static_cast<std::size_t>(y) * bitmap->bytesPerRow();
        for (int x = 0; x < kPagePhotoWidth; ++x) {
            const double light = 0.6 + 0.3 * x / kPagePhotoWidth + 0.1 * y / kPagePhotoHeight;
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
        return gfx::Point{p[0] / p[2], kPagePhotoHeight - p[1] / p[2]};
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

// Fails when the two 8-bit grey pictures differ in size or in any pixel (the first few are reported).
void expectSamePixels(const gfx::ImageRef& first, const gfx::ImageRef& second, const char* what) {
    ASSERT_EQ(first->width(), second->width()) << what;
    ASSERT_EQ(first->height(), second->height()) << what;
    std::size_t differing = 0;
    for (std::size_t y = 0; y < first->height(); ++y) {
        for (std::size_t x = 0; x < first->width(); ++x) {
            if (first->row(y)[x] != second->row(y)[x] && differing++ < 10) {
                ADD_FAILURE() << what << ": " << x << "," << y << ": " << int(first->row(y)[x]) << " then "
                              << int(second->row(y)[x]);
            }
        }
    }
    EXPECT_EQ(0u, differing) << what << ": pixels differ";
}

// The context's page recipe drawn through GL as pages were once made: rendered, uploaded and drawn upside down
// into a one-channel drawable, read back upside down, its border cleared. Null when GL fails.
gfx::ImageRef pageDrawnThroughGL(VDImagePreparationContext& context) {
    const gfx::ImageHandle& photo = context.sourceImage();
    const cif::Image upright =
        ex_imageByApplyingImageOrientation(cif::Image::withBitmap(photo->CGImage()), photo->imageOrientation());
    const cif::Image processed =
        context.processedImageFromImage(upright, *context.backgroundImage(), VDImagePreparationRenderingIntentFinal);
    const std::optional<cif::Image> cropped = context.croppedPageFromImage(processed);
    if (!cropped) {
        return nullptr;
    }
    cif::Image rotated = ex_imageWithStandardExtent(ex_imageByRotating(*cropped, context.rotation()));
    const gfx::Rect extent = ex_bakingExtent(rotated);
    const double width = std::floor(extent.size.width / 4) * 4;
    rotated = rotated.cropped(gfx::Rect(extent.origin.x, extent.origin.y, width, extent.size.height));
    const gfx::Rect pageRect(0, 0, width, extent.size.height);

    const std::shared_ptr<gles::Context> gl = gles::Context::create(gles::API::OpenGLES2);
    if (!gl) {
        return nullptr;
    }
    IPContextOptions options;
    options.eaglContext = gl;
    const std::shared_ptr<IPOpenGLContext> ip = IPOpenGLContext::contextWithOptions(options);
    gles::ScopedCurrentContext current(gl);
    fnd::Dictionary drawableOptions;
    drawableOptions[kIPDrawableOptionPixelBufferBacked] = fnd::Value(true);
    const IPDrawableRef drawable =
        ip->createDrawableWithName("page", pageRect.size, IPDrawableFormatR8, drawableOptions);
    auto* target = dynamic_cast<IPOpenGLDrawable*>(drawable.get());
    if (!current.isCurrent() || !target) {
        return nullptr;
    }
    target->set();
    target->clear(0, 0, 0, 1);
    const bool drawn = cif::Context::withGLContext(gl, CGColorSpaceGetLinearRGB_MorvBase())
                           .drawImage(ex_imageByFlippingVertically(rotated), pageRect, pageRect);
    target->finish();
    target->unset();
    fnd::Dictionary readOptions;
    readOptions[kIPDrawableOptionFlipVertically] = fnd::Value(true);
    const IPRasterImageRef raster = drawn ? target->createCGImageWithOptions(readOptions) : nullptr;
    ip->destroyAllNamedDrawables();
    return raster && raster->bitmap() ? VDCleanupFilter::pageWithClearBorder(raster->bitmap()) : nullptr;
}

} // namespace

// The page is rendered on the CPU; it must be the page the GL drawing gave, byte for byte, whatever the rotation
// and whether the page is cut from the picture or is the whole picture.
TEST(PictureToPageTest, PageIsTheRecipeDrawnThroughGLPixelForPixel) {
    struct Case {
        std::int64_t rotation;
        bool wholePicture;
    };
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{3, true}}) {
        SCOPED_TRACE("rotation " + std::to_string(c.rotation) + (c.wholePicture ? ", whole picture" : ", cropped"));
        auto context = VDImagePreparationContext::contextWithSourceImage(syntheticPhoto());
        ASSERT_TRUE(context);
        if (c.wholePicture) {
            context->setCropFrameToImageFrame();
        } else {
            context->setCropFrame(knownCropFrame());
        }
        context->setRotation(c.rotation);
        const Result result = compute(context);
        ASSERT_FALSE(result.error) << result.error->description();
        ASSERT_TRUE(result.page && result.imageData);
        const gfx::ImageRef page = decode(*result.imageData);
        const gfx::ImageRef drawn = pageDrawnThroughGL(*context);
        ASSERT_TRUE(page && drawn);
        expectSamePixels(drawn, page, "drawn, then the page");
    }
}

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
    expectSamePixels(png, second, "the page, then the canvas's");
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
