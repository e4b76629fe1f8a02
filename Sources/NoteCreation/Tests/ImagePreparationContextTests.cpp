// The preparation context's geometry: source reduction (also of a JPEG photo while it is decoded), crop frame and
// display conversions, page sizes and homographies, and orientation handling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include "Foundation/MainLoop.h"
#include "Graphics/Codecs.h"
#include "ImageIO.h"
#include "UI/Screen.h"
#include "VDAreaReduction.h"
#include "VDImageImport.h"
#include "VDImagePreparationContext.h"

namespace {

gfx::ImageHandle picture(std::size_t width, std::size_t height,
                         gfx::ImageOrientation orientation = gfx::ImageOrientation::Up) {
    auto bitmap = gfx::Bitmap::create(width, height, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    return gfx::Image::withCGImage(bitmap, 1.0, orientation);
}

std::shared_ptr<VDImagePreparationContext> contextOf(std::size_t width, std::size_t height) {
    auto context = VDImagePreparationContext::contextWithSourceImage(picture(width, height));
    EXPECT_TRUE(context);
    return context;
}

VDCropFrame frame(gfx::Point p0, gfx::Point p1, gfx::Point p2, gfx::Point p3) {
    return VDCropFrame{{p0, p1, p2, p3}};
}

} // namespace

TEST(ImagePreparationContextTest, SourceIsReducedToTheLargestSideAndHugePicturesAreRefused) {
    struct Case {
        std::size_t width, height, expectedWidth, expectedHeight;
    } cases[] = {{4000, 3000, 3264, 2448}, {3000, 4000, 2448, 3264}, {3264, 1000, 3264, 1000}, {640, 480, 640, 480}};
    for (const Case& c : cases) {
        auto context = contextOf(c.width, c.height);
        EXPECT_EQ(c.expectedWidth, context->sourceImage()->CGImage()->width()) << c.width;
        EXPECT_EQ(c.expectedHeight, context->sourceImage()->CGImage()->height()) << c.width;
        EXPECT_EQ(0.0, context->brightness());
        EXPECT_EQ(0, context->rotation());
        EXPECT_FALSE(context->prepared());
        EXPECT_EQ(VDCropFrame{}, context->cropFrame());
    }
    for (auto [w, h] : {std::pair<std::size_t, std::size_t>{16385, 2}, {2, 16385}}) {
        fnd::Error error;
        EXPECT_FALSE(VDImagePreparationContext::contextWithSourceImage(picture(w, h), &error));
        EXPECT_EQ(kVDImagePreparationErrorDomain, error.domain);
        EXPECT_EQ(kVDImagePreparationImageTooLargeError, error.code);
    }
}

TEST(ImagePreparationContextTest, PicturesTooSmallOrNarrowToHoldAPageAreRefusedAtOnce) {
    struct Case {
        std::size_t width, height;
        bool accepted;
    } cases[] = {
        {1, 1, false},     {3, 3, false},     {4000, 1, false}, {15, 600, false}, {16, 16, true},    {2048, 16, true},
        {2049, 16, false}, {4000, 16, false}, {4000, 32, true}, {32, 4000, true}, {20, 5000, false},
    };
    for (const Case& c : cases) {
        fnd::Error error;
        const auto context = VDImagePreparationContext::contextWithSourceImage(picture(c.width, c.height), &error);
        EXPECT_EQ(c.accepted, context != nullptr) << c.width << " x " << c.height;
        if (!c.accepted) {
            EXPECT_EQ(kVDImagePreparationImageTooSmallError, error.code) << c.width << " x " << c.height;
            EXPECT_NE(std::string::npos,
                      error.localizedDescription().find(std::to_string(c.width) + " x " + std::to_string(c.height)));
        }
    }
}

// Work on the global queues that throws fails the preparation or the page with the exception's reason: it is not
// dropped by the queue, which would leave the caller waiting for a completion that never comes.
TEST(ImagePreparationContextTest, WorkThatThrowsEndsWithAnErrorInsteadOfVanishing) {
    // Made without the size check: too small for the paper estimate, whose render throws.
    auto context = std::make_shared<VDImagePreparationContext>(picture(3, 3));
    bool called = false;
    context->prepareContextWithCompletion([&] { called = true; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return called; }, 60));
    EXPECT_FALSE(context->prepared());
    ASSERT_TRUE(context->preparationError());
    EXPECT_EQ(kVDImagePreparationRenderError, context->preparationError()->code);
    EXPECT_NE(std::string::npos, context->preparationError()->localizedDescription().find("w == 0 || h == 0"));

    context->setCropFrameToImageFrame();
    gfx::ImageHandle page;
    std::optional<fnd::Data> imageData, thumbnailData;
    std::optional<fnd::Error> error;
    EXPECT_NO_THROW(context->computeImage(page, imageData, thumbnailData, error));
    EXPECT_FALSE(page || imageData || thumbnailData);
    ASSERT_TRUE(error);
    EXPECT_EQ(kVDImagePreparationRenderError, error->code);
    EXPECT_NE(std::string::npos, error->localizedDescription().find("w == 0 || h == 0")) << error->description();
}

TEST(ImagePreparationContextTest, CropPointsAndDisplayConversions) {
    auto context = contextOf(200, 100);
    context->setCropFrameToImageFrame();
    EXPECT_TRUE(context->hasFullImageFrame());
    EXPECT_EQ(200, context->pointAtIndex(2).x);
    EXPECT_EQ(100, context->pointAtIndex(2).y);
    context->setPoint({0.3, 0.4}, 0); // 0.5 away from its corner: still the whole picture
    EXPECT_TRUE(context->hasFullImageFrame());
    context->setPoint({0.4, 0.4}, 0);
    EXPECT_FALSE(context->hasFullImageFrame());

    const gfx::Point p = context->pointFromDisplayPoint({10, 20});
    EXPECT_EQ(10, p.x);
    EXPECT_EQ(80, p.y);
    const gfx::Point delta = context->deltaFromDisplayPointDelta({3, 4});
    EXPECT_EQ(3, delta.x);
    EXPECT_EQ(-4, delta.y);
    context->setDisplayPoint({10, 20}, 3);
    EXPECT_EQ(80, context->pointAtIndex(3).y);
    EXPECT_EQ(20, context->displayPointAtIndex(3).y);

    for (std::uint64_t index : {std::uint64_t{4}, static_cast<std::uint64_t>(-1)}) {
        try {
            context->setPoint({1, 1}, index);
            ADD_FAILURE() << "no exception for " << index;
        } catch (const fnd::Exception& e) {
            EXPECT_EQ("Point index outside range", e.name());
            EXPECT_STREQ("", e.what());
        }
        EXPECT_THROW(context->pointAtIndex(index), fnd::Exception);
    }
    EXPECT_DOUBLE_EQ(-M_PI / 2, VDImagePreparationRotationAngle(1));
    EXPECT_DOUBLE_EQ(-3 * M_PI / 2, VDImagePreparationRotationAngle(3));
}

// Page sizes of crop frames: the mean sides stretched by the ratio of opposite sides (capped at 3) and capped at
// the source's longer side, unrounded and whatever the rotation. The page the computation makes has the side that
// becomes its width after the rotation rounded down to a multiple of 4.
TEST(ImagePreparationContextTest, CroppedSizes) {
    struct Case {
        const char* name;
        std::size_t width, height;
        VDCropFrame crop;
        std::int64_t rotation;
        bool page;
        double expectedWidth, expectedHeight;
        double pageWidth, pageHeight; // the rectified page of the computation (before its rotation)
    } cases[] = {
        {"rectangle", 2000, 1000, frame({0, 0}, {1000, 0}, {1000, 500}, {0, 500}), 0, true, 1000, 500, 1000, 500},
        // Bottom 1000, top 500, equal legs: q = 2, the mean height (half the sum of the leg vectors, 400) times
        // 1.5; the mean width 750 is kept, and the page is 748 wide.
        {"trapezoid", 2000, 1000, frame({0, 0}, {1000, 0}, {750, 400}, {250, 400}), 0, true, 750, 600, 748, 600},
        // Bottom 1000, top 100: q = 10, the height is stretched by the cap of 3.
        {"ratio capped", 3000, 3000, frame({0, 0}, {1000, 0}, {550, 400}, {450, 400}), 0, true, 550, 1200, 548, 1200},
        // Both sides are divided by 4000 / 3264 in single precision (1.2254902): 3263.99996 high (a page of 3263
        // rows) and 815.99998 wide (812 columns).
        {"longer than the source", 3264, 2448, frame({0, 0}, {1000, 0}, {1000, 4000}, {0, 4000}), 0, true, 815.99998,
         3263.99996, 812, 3263},
        // A quarter turn: the size is the same; the height becomes the page's width, so it is the side rounded.
        {"rotated a quarter turn", 2000, 1000, frame({0, 0}, {1001, 0}, {1001, 503}, {0, 503}), 1, true, 1001, 503,
         1001, 500},
        {"collapsed", 2000, 1000, frame({5, 5}, {5, 5}, {5, 5}, {5, 5}), 0, false, 0, 0, 0, 0},
        {"one pixel high", 2000, 1000, frame({0, 0}, {1000, 0}, {1000, 1}, {0, 1}), 0, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = contextOf(c.width, c.height);
        context->setCropFrame(c.crop);
        context->setRotation(c.rotation);
        gfx::Size size{-1, -1};
        EXPECT_EQ(c.page, context->computeCroppedSize(&size));
        EXPECT_NEAR(c.expectedWidth, size.width, 1e-4);
        EXPECT_NEAR(c.expectedHeight, size.height, 1e-4);
        gfx::Size homographySize{-1, -1};
        EXPECT_EQ(c.page, context->updateHomographies(&homographySize));
        EXPECT_EQ(size, homographySize);
        const auto page = context->croppedPageFromImage(cif::Image::withBitmap(context->sourceImage()->CGImage()));
        ASSERT_EQ(c.page, page.has_value());
        if (page) {
            EXPECT_EQ(c.pageWidth, page->extent().size.width);
            EXPECT_EQ(c.pageHeight, page->extent().size.height);
        }
    }
}

// A quadrilateral that caves in or crosses itself, or one with a corner that is not finite, has no page; the
// setters refuse corners that are not finite and keep the frame.
TEST(ImagePreparationContextTest, OnlyStrictlyConvexFramesHaveHomographies) {
    const VDCropFrame square = frame({100, 100}, {900, 100}, {900, 700}, {100, 700});
    struct Case {
        const char* name;
        VDCropFrame crop;
        bool convex;
    } cases[] = {
        {"square", square, true},
        {"clockwise square", frame({100, 100}, {100, 700}, {900, 700}, {900, 100}), true},
        {"concave", frame({100, 100}, {900, 100}, {300, 300}, {100, 700}), false},
        {"crossing", frame({100, 100}, {900, 100}, {100, 700}, {900, 700}), false},
        {"three in a line", frame({100, 100}, {500, 100}, {900, 100}, {100, 700}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.convex, VDCropFrameIsStrictlyConvex(c.crop));
        auto context = contextOf(1000, 800);
        context->setCropFrame(square);
        gfx::Size size;
        ASSERT_TRUE(context->updateHomographies(&size));
        const auto before = context->croppedFromSourceHomography();
        context->setCropFrame(c.crop);
        EXPECT_EQ(c.convex, context->updateHomographies(&size));
        if (!c.convex) {
            EXPECT_EQ(before, context->croppedFromSourceHomography());
            EXPECT_EQ((gfx::Size{0, 0}), size);
        }
    }
    auto context = contextOf(1000, 800);
    context->setCropFrame(square);
    const double nan = std::nan(""), inf = INFINITY;
    context->setCropFrame(frame({nan, 100}, {900, 100}, {900, 700}, {100, 700}));
    context->setPoint({inf, 5}, 2);
    context->setDisplayPoint({5, nan}, 1);
    EXPECT_EQ(square, context->cropFrame());
}

TEST(ImagePreparationContextTest, HomographiesMapTheCropOntoThePage) {
    auto context = contextOf(2000, 1000);
    const VDCropFrame crop = frame({100, 50}, {1100, 80}, {1000, 700}, {150, 650});
    context->setCropFrame(crop);
    gfx::Size size;
    ASSERT_TRUE(context->updateHomographies(&size));
    const gfx::Point corners[4] = {{0, 0}, {size.width, 0}, {size.width, size.height}, {0, size.height}};
    auto map = [](const std::array<double, 9>& m, gfx::Point p) {
        const double z = m[6] * p.x + m[7] * p.y + m[8];
        return gfx::Point{(m[0] * p.x + m[1] * p.y + m[2]) / z, (m[3] * p.x + m[4] * p.y + m[5]) / z};
    };
    for (int i = 0; i < 4; ++i) {
        const gfx::Point page = map(context->croppedFromSourceHomography(), crop.points[i]);
        EXPECT_NEAR(corners[i].x, page.x, 1e-3);
        EXPECT_NEAR(corners[i].y, page.y, 1e-3);
        const gfx::Point back = map(context->sourceFromCroppedHomography(), corners[i]);
        EXPECT_NEAR(crop.points[i].x, back.x, 1e-3);
        EXPECT_NEAR(crop.points[i].y, back.y, 1e-3);
    }
    // A crop without a page leaves the matrices as they were.
    const auto before = context->croppedFromSourceHomography();
    context->setCropFrame(VDCropFrame{});
    EXPECT_FALSE(context->updateHomographies(&size));
    EXPECT_EQ(before, context->croppedFromSourceHomography());
    EXPECT_FALSE(context->croppedImageFromImage(cif::Image::withBitmap(context->sourceImage()->CGImage())));
}

TEST(ImagePreparationContextTest, UnorientedSourcePoints) {
    auto up = VDImagePreparationContext::contextWithSourceImage(picture(403, 302));
    const gfx::Point same = up->unorientedSourcePointForImagePoint({12, 34});
    EXPECT_DOUBLE_EQ(12, same.x);
    EXPECT_DOUBLE_EQ(34, same.y);
    // Shown turned right (EXIF 6): the upright picture is 302 wide and 403 high.
    auto right = VDImagePreparationContext::contextWithSourceImage(picture(403, 302, gfx::ImageOrientation::Right));
    EXPECT_EQ(302, right->sourcePixelSize().width);
    const gfx::Point origin = right->unorientedSourcePointForImagePoint({0, 403});
    EXPECT_NEAR(0, origin.x, 1e-9);
    EXPECT_NEAR(0, origin.y, 1e-9);
}

// The display image is reduced by averaging areas of an opaque 8-bit picture; it keeps the layout a bitmap
// context gives it and stays within a few levels of the drawn reduction on a smoothly shaded picture.
TEST(ImagePreparationContextTest, DisplayImageOfOpaquePicturesFollowsTheDrawnReduction) {
    struct Case {
        std::size_t bitsPerPixel, width, height, displayWidth, displayHeight;
    } cases[] = {{8, 3000, 2000, 2048, 1365}, {24, 3000, 2000, 2048, 1365}, {24, 1500, 3264, 941, 2048}};
    for (const Case& c : cases) {
        const std::size_t channels = c.bitsPerPixel / 8;
        auto bitmap = gfx::Bitmap::create(c.width, c.height, c.bitsPerPixel, gfx::kAlphaNone,
                                          channels == 1 ? gfx::ColorSpace::createDeviceGray()
                                                        : gfx::ColorSpace::createDeviceRGB());
        for (std::size_t y = 0; y < c.height; ++y) {
            std::uint8_t* row = bitmap->mutableBytes() + y * bitmap->bytesPerRow();
            for (std::size_t x = 0; x < c.width; ++x) {
                for (std::size_t k = 0; k < channels; ++k) {
                    row[x * channels + k] =
                        std::uint8_t(40 + (x * 150) / c.width + (y * 50) / c.height + k * 10 + (x * 7 + y * 3) % 4);
                }
            }
        }
        auto context = VDImagePreparationContext::contextWithSourceImage(gfx::Image::withCGImage(bitmap));
        bool prepared = false;
        context->prepareContextWithCompletion([&] { prepared = true; });
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return prepared; }, 60));
        const gfx::ImageRef display = context->sourceDisplayImage()->CGImage();
        const gfx::ImageRef drawn =
            CGImageCreateScaledToMaxPixelSize_MorvBase(bitmap, 2048, gfx::InterpolationQuality::High);
        ASSERT_EQ(c.displayWidth, display->width()) << c.width;
        ASSERT_EQ(c.displayHeight, display->height()) << c.width;
        EXPECT_EQ(drawn->width(), display->width());
        EXPECT_EQ(drawn->height(), display->height());
        EXPECT_EQ(drawn->bitsPerPixel(), display->bitsPerPixel());
        EXPECT_EQ(drawn->alphaInfo(), display->alphaInfo());
        EXPECT_EQ(drawn->numberOfColorComponents(), display->numberOfColorComponents());
        int worst = 0;
        std::vector<std::uint8_t> a(display->width() * 4), b(display->width() * 4);
        for (std::size_t y = 0; y < display->height(); ++y) {
            display->readRowRGBA(y, a.data());
            drawn->readRowRGBA(y, b.data());
            for (std::size_t i = 0; i < a.size(); ++i) {
                worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
            }
        }
        EXPECT_LE(worst, 3) << c.width;
    }
}

// The area reduction makes OpenCV's bytes (the display copies and the paper background estimated on them, so the
// pages, are the same as when the reduction was OpenCV's): grey and colour, fractional scales either way or one
// way, whole-number scales, a row or column reduced to one, and the colour written into four-byte pixels from the
// second byte, leaving the first as it was.
TEST(ImagePreparationContextTest, AreaReductionGivesOpenCVsBytes) {
    struct Case {
        int width, height, toWidth, toHeight;
    } cases[] = {{2448, 3264, 1536, 2048}, {3264, 2448, 2048, 1536}, {641, 479, 333, 250}, {101, 77, 50, 77},
                 {1000, 999, 999, 1},      {600, 400, 300, 200},     {800, 600, 400, 599}, {37, 59, 1, 13}};
    cv::RNG random(11);
    for (const Case& c : cases) {
        for (int channels : {1, 3}) {
            cv::Mat from(c.height, c.width, CV_8UC(channels));
            random.fill(from, cv::RNG::UNIFORM, 0, 256);
            // Smooth areas too, where sums land near a half and rounding decides.
            cv::rectangle(from, cv::Rect(0, 0, c.width / 2, c.height / 2), cv::Scalar::all(128), cv::FILLED);
            cv::Mat expected;
            cv::resize(from, expected, cv::Size(c.toWidth, c.toHeight), 0, 0, cv::INTER_AREA);
            const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                                     std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight) + ", " +
                                     std::to_string(channels) + " channels";
            cv::Mat reduced(c.toHeight, c.toWidth, CV_8UC(channels));
            VDReduceByArea(from, reduced);
            EXPECT_EQ(0, cv::countNonZero(reduced.reshape(1) != expected.reshape(1))) << what;
            if (channels == 3) {
                cv::Mat pixels(c.toHeight, c.toWidth, CV_8UC4, cv::Scalar(7, 0, 0, 0));
                VDReduceByArea(from, pixels, 1);
                std::vector<cv::Mat> planes;
                cv::split(pixels, planes);
                EXPECT_EQ(0, cv::countNonZero(planes[0] != 7)) << what;
                cv::Mat laidOut;
                cv::merge(std::vector<cv::Mat>(planes.begin() + 1, planes.end()), laidOut);
                EXPECT_EQ(0, cv::countNonZero(laidOut.reshape(1) != expected.reshape(1))) << what;
            }
        }
    }
    cv::Mat larger(10, 10, CV_8UC1);
    EXPECT_THROW(VDReduceByArea(cv::Mat(8, 8, CV_8UC1, cv::Scalar(0)), larger), std::invalid_argument);
}

// The display copies are as long as the main screen is in pixels, as read when the preparation starts.
TEST(ImagePreparationContextTest, DisplayLimitIsTheMainScreensLongerSideInPixels) {
    ui::Screen::setMainScreenForTesting(ui::Rect(0, 0, 375, 667), 2);
    EXPECT_EQ(1334u, VDImagePreparationDisplayLimit());
    auto context = contextOf(3000, 2000);
    bool prepared = false;
    context->prepareContextWithCompletion([&] { prepared = true; });
    // The screen changing after the call does not change the copy being made.
    ui::Screen::setMainScreenForTesting(std::nullopt);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return prepared; }, 60));
    EXPECT_EQ(1334u, context->sourceDisplayImage()->CGImage()->width());
    EXPECT_EQ(889u, context->sourceDisplayImage()->CGImage()->height());
    EXPECT_EQ(1334, context->unscaledDisplayImage()->extent().size.width);
    EXPECT_EQ(2048u, VDImagePreparationDisplayLimit());
}

// A JPEG photo decoded for the preparation is reduced and turned while it is decoded; the context gets, to a level
// on a few ties, the source it makes from the full decode. A header beyond the largest picture is refused unread.
TEST(ImagePreparationContextTest, JpegPicturesDecodedForThePreparationGiveTheContextsOwnSource) {
    const auto folder = std::filesystem::temp_directory_path() / ("vindel-prep-decode-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto jpegFile = [&](std::size_t width, std::size_t height, int orientation) {
        auto bitmap = gfx::Bitmap::create(width, height, 24, gfx::kAlphaNone, gfx::ColorSpace::createDeviceRGB());
        for (std::size_t y = 0; y < height; ++y) {
            std::uint8_t* row = bitmap->mutableBytes() + y * bitmap->bytesPerRow();
            for (std::size_t i = 0; i < width * 3; ++i) {
                row[i] = std::uint8_t((i * 7 + y * 5 + (i * y) % 29) & 255);
            }
        }
        fnd::Data data;
        std::string error;
        EXPECT_TRUE(gfx::codecs::encodeJPEG(bitmap, fnd::Dictionary(), data, error)) << error;
        EXPECT_TRUE(gfx::codecs::writeExifOrientation(data, orientation, error)) << error;
        const auto path = folder / ("picture-" + std::to_string(orientation) + ".jpg");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        return path;
    };
    for (const int orientation : {1, 6}) {
        SCOPED_TRACE(orientation);
        const auto path = jpegFile(3400, 1000, orientation);
        std::optional<fnd::Error> error;
        const gfx::ImageRef reduced = VDDecodePictureForPreparation(path, &error);
        ASSERT_TRUE(reduced);
        const gfx::ImageRef full = VDDecodePictureForRoad(path, &error);
        ASSERT_TRUE(full);
        const auto context = VDImagePreparationContext::contextWithSourceImage(gfx::Image::withCGImage(full));
        ASSERT_TRUE(context);
        const gfx::ImageRef expected = context->sourceImage()->CGImage();
        ASSERT_EQ(expected->width(), reduced->width());
        ASSERT_EQ(expected->height(), reduced->height());
        EXPECT_EQ(orientation == 6 ? 960u : 3264u, reduced->width());
        EXPECT_EQ(expected->bitsPerPixel(), reduced->bitsPerPixel());
        std::vector<std::uint8_t> a(reduced->width() * 4), b(a.size());
        int worst = 0;
        std::size_t differing = 0;
        for (std::size_t y = 0; y < reduced->height(); ++y) {
            reduced->readRowRGBA(y, a.data());
            expected->readRowRGBA(y, b.data());
            for (std::size_t i = 0; i < a.size(); ++i) {
                worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
                differing += a[i] != b[i] ? 1 : 0;
            }
        }
        EXPECT_LE(worst, 1);
        EXPECT_LE(differing, a.size() * reduced->height() / 100);
    }
    {
        const auto path = jpegFile(16385, 16, 1);
        std::optional<fnd::Error> error;
        EXPECT_FALSE(VDDecodePictureForPreparation(path, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(gfx::kImageSourceTooLargeError, error->code);
    }
    std::filesystem::remove_all(folder);
}
