#include <gtest/gtest.h>

#include <cstring>

#include "DeviceAdditions.h"
#include "Foundation/Device.h"
#include "Graphics/Bitmap.h"
#include "ImageFilters/Context.h"
#include "ImageIO.h"
#include "MXFastPageDetector.h"
#include "MXLineDetectionFilter.h"

using Zelvor::EdgePoint;

namespace {

// An 8-bit grey frame, dark (40) with a bright (220) page between the given pixel columns and rows (rows
// counted from the top, as stored).
gfx::PixelBufferRef frameWithPage(int width, int height, int x0, int y0, int x1, int y1) {
    auto buffer = gfx::PixelBuffer::create(std::size_t(width), std::size_t(height), gfx::kPixelFormat_OneComponent8);
    buffer->lockBaseAddress(0);
    auto* base = static_cast<std::uint8_t*>(buffer->baseAddress());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            base[std::size_t(y) * buffer->bytesPerRow() + std::size_t(x)] =
                (x >= x0 && x < x1 && y >= y0 && y < y1) ? 220 : 40;
        }
    }
    buffer->unlockBaseAddress(0);
    return buffer;
}

// A read-back of `count` lines of `length` RGBA pixels, all zero gradient.
struct Lines {
    int length, count;
    std::vector<std::uint8_t> bytes;
    Lines(int length, int count) : length(length), count(count), bytes(std::size_t(length * count) * 4, 0) {}
    void set(int line, int x, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* p = &bytes[(std::size_t(line) * std::size_t(length) + std::size_t(x)) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
};

class LineScan : public ::testing::Test {
protected:
    void SetUp() override {
        gles::ScopedProcessingContext context;
        ASSERT_TRUE(context.isCurrent());
        filter = MXLineDetectionFilter::create({320, 160}); // step 16: 10 rows of 320, 20 columns of 160
        ASSERT_TRUE(filter);
        // Keep every segment so that single points can be inspected.
        filter->edgeDetector()->setMinimumPointCountInSegments(1);
    }
    void TearDown() override { ex_setApplicationActiveQuery(nullptr); }
    // The points the scan handed over on one line of a direction.
    std::vector<EdgePoint> scan(bool direction, Lines& lines) {
        filter->scanLines(direction, lines.bytes.data(), std::size_t(lines.length) * 4);
        return filter->edgeDetector()->points(direction);
    }
    std::shared_ptr<MXLineDetectionFilter> filter;
};

} // namespace

TEST(MXLineDetectionFilter, StepAndReadBackSizesFollowTheImageSize) {
    struct Case {
        double w, h;
        std::uint64_t step;
        gfx::Size horizontal, vertical;
    } cases[] = {{599, 400, 16, {599, 25}, {400, 37}}, {600, 400, 20, {600, 20}, {400, 30}}};
    gles::ScopedProcessingContext context;
    for (const Case& c : cases) {
        auto filter = MXLineDetectionFilter::create({c.w, c.h});
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->edgeDetector()->step(), c.step);
        EXPECT_EQ(filter->horizontalRawOutput()->imageSize(), c.horizontal);
        EXPECT_EQ(filter->verticalRawOutput()->imageSize(), c.vertical);
        EXPECT_EQ(filter->sensitivity(), 0.75);
    }
    EXPECT_EQ(MXLineDetectionFilter::thresholdForSensitivity(0.75), 8);
    EXPECT_EQ(MXLineDetectionFilter::thresholdForSensitivity(1.0), 4);
    EXPECT_EQ(MXLineDetectionFilter::thresholdForSensitivity(0.0), 20);
}

TEST_F(LineScan, ThresholdLookAheadAndPosition) {
    Lines rows(320, 10);
    rows.set(0, 100, 8, 255, 128);  // at the threshold: nothing
    rows.set(0, 200, 9, 128, 128);  // above: the edge starts here, but its middle, the strongest pixel, is 11 further
    rows.set(0, 211, 90, 255, 128); // on, which gives the place and direction (and no point of its own)
    const auto points = scan(false, rows);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_FLOAT_EQ(points[0].x, 211.5f);
    EXPECT_FLOAT_EQ(points[0].y, (1 - 0.05f) * 160);
    EXPECT_NEAR(points[0].dx, 1, 1e-4);

    filter->setSensitivity(1.0); // threshold 4
    const auto sensitive = scan(false, rows);
    EXPECT_EQ(sensitive.size(), 2u);
}

TEST_F(LineScan, ASoftEdgeIsPlacedAtItsMiddleAlsoNextToTheFarBorder) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::uint8_t>> profile; // pixel, gradient strength
        float x; // where the point lands (row of 320 pixels over a frame 320 wide: pixel centres at .5)
    } cases[] = {
        // A blurred edge rising over 5 pixels and falling again: the first pixel above the threshold lies 4
        // pixels before its middle.
        {"symmetric ramp", {{100, 10}, {101, 30}, {102, 60}, {103, 90}, {104, 120}, {105, 90}, {106, 60}}, 104.5f},
        // The peak between two pixels of unequal strength.
        {"uneven peak", {{150, 20}, {151, 100}, {152, 80}}, 151.5f + 0.5f * (20 - 80) / (20 - 200 + 80.0f)},
        {"flat top", {{60, 50}, {61, 50}}, 61.0f},
        // A page edge 3 pixels from the end of a 320-pixel row, as when the paper nearly fills the picture.
        {"next to the border", {{316, 30}, {317, 60}, {318, 30}}, 317.5f},
    };
    for (const Case& c : cases) {
        Lines rows(320, 10);
        for (const auto& [x, strength] : c.profile) {
            rows.set(0, x, strength, 255, 128);
        }
        const auto points = scan(false, rows);
        ASSERT_EQ(points.size(), 1u) << c.what;
        EXPECT_NEAR(points[0].x, c.x, 1e-3) << c.what;
    }
}

TEST_F(LineScan, DirectionsMustBeUnitAndAlongTheScanline) {
    struct Case {
        bool direction;
        std::uint8_t g, b;
        bool kept;
    } cases[] = {
        {false, 255, 128, true}, {false, 128, 255, false}, {true, 128, 255, true},
        {true, 255, 128, false}, {false, 128, 128, false}, {true, 128, 128, false},
    };
    for (const Case& c : cases) {
        Lines lines(c.direction ? 160 : 320, c.direction ? 20 : 10);
        lines.set(3, 50, 100, c.g, c.b);
        EXPECT_EQ(scan(c.direction, lines).size(), c.kept ? 1u : 0u)
            << c.direction << " " << int(c.g) << " " << int(c.b);
    }
}

TEST_F(LineScan, ColumnPointsArriveInIncreasingYAndLinesAreVisitedFromTheTop) {
    Lines columns(160, 20);
    columns.set(0, 20, 100, 128, 0); // dy = +1 after the flip
    columns.set(0, 60, 100, 128, 0);
    columns.set(0, 100, 100, 128, 0);
    const auto points = scan(true, columns);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_LT(points[0].y, points[1].y);
    EXPECT_LT(points[1].y, points[2].y);
    EXPECT_FLOAT_EQ(points[0].x, float((1.0 - 0.025) * 320)); // the first column read back is the last one
    EXPECT_FLOAT_EQ(points[2].y, float(double(1 - 20.5f / 160) * 160));
}

TEST_F(LineScan, NothingChangesWhileTheApplicationIsInactive) {
    Lines rows(320, 10);
    for (int i = 0; i < 10; ++i) {
        rows.set(i, 150, 100, 255, 128);
    }
    scan(false, rows);
    filter->edgeDetector()->combineDirections();
    const std::size_t before = filter->edgeDetector()->segments(false).size();
    ASSERT_EQ(before, 1u);
    ex_setApplicationActiveQuery([] { return false; });
    Lines empty(320, 10);
    scan(false, empty);
    EXPECT_EQ(filter->edgeDetector()->segments(false).size(), before);
    ex_setGPUAvailabilityCheckDisabled(true);
    scan(false, empty);
    EXPECT_TRUE(filter->edgeDetector()->segments(false).empty());
    ex_setGPUAvailabilityCheckDisabled(false);
}

TEST(MXFastPageDetector, FindsABrightPageOnADarkGroundInATabletFrame) {
    // 1280 × 720 on the tablet: processed at 640 × 360, corners scaled by 2. The page covers columns 300..980
    // and rows 160..600 from the top, so y (up) runs from 720 − 600 = 120 to 720 − 160 = 560.
    MXFastPageDetector detector;
    EXPECT_TRUE(detector.detectedSegments().empty());
    const MXPageDetectionResult r =
        detector.detectPageInPixelBuffer(frameWithPage(1280, 720, 300, 160, 980, 600), gles::FrameTime::zero());
    EXPECT_EQ(detector.detectionScale(), 0.5);
    EXPECT_EQ(detector.currentInputSize(), (gfx::Size{640, 360}));
    EXPECT_EQ(detector.framesFed(), 2u);
    EXPECT_GE(r.confidence, 0.8f);
    EXPECT_EQ(r.hint, 0);
    const gfx::Point expected[] = {{300, 120}, {980, 120}, {980, 560}, {300, 560}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(r.points[std::size_t(k)].x, expected[k].x, 6) << k;
        EXPECT_NEAR(r.points[std::size_t(k)].y, expected[k].y, 6) << k;
    }
    EXPECT_GE(detector.detectedSegments().size(), 4u);

    // Later frames are fed once; a frame of another size makes a new filter, still fed once.
    detector.detectPageInPixelBuffer(frameWithPage(1280, 720, 300, 160, 980, 600), gles::FrameTime::zero());
    EXPECT_EQ(detector.framesFed(), 3u);
    const MXPageDetectionResult small =
        detector.detectPageInPixelBuffer(frameWithPage(640, 480, 150, 100, 490, 380), gles::FrameTime::zero());
    EXPECT_EQ(detector.framesFed(), 4u);
    EXPECT_EQ(detector.detectionScale(), 1.0);
    EXPECT_NEAR(small.points[0].x, 150, 4);
    EXPECT_NEAR(small.points[0].y, 100, 4);
}

// A still renders only the rows the detector samples; it must find exactly what it finds in the luma of a rendering of
// the whole picture, whether the picture is a bitmap's own pixels or goes through a turn or a stretch.
TEST(MXFastPageDetector, AStillIsDetectedFromItsSampledRowsAsFromAWholeRendering) {
    // A cream page on brown wood with a fine grain, 600 × 800.
    const int width = 600, height = 800;
    std::vector<std::uint8_t> rgba(std::size_t(width * height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(std::size_t(y) * width + std::size_t(x)) * 4];
            const bool page = x >= 110 && x < 480 && y >= 140 && y < 650;
            const int grain = (x * 7 + y * 13) % 11;
            p[0] = std::uint8_t(page ? 235 - grain : 120 + grain), p[1] = std::uint8_t(page ? 228 - grain : 80 + grain);
            p[2] = std::uint8_t(page ? 210 : 40), p[3] = 255;
        }
    }
    const cif::Image still = cif::Image::withBitmap(gfx::makeRGBAImage(width, height, rgba));
    const gfx::Rect turnedBox(-300, 0, 840, 1000), stretchedBox(0, 0, 556, 744);
    const cif::Image cases[] = {
        still,
        still.transformed(gfx::AffineTransform::rotation(0.3)).cropped(turnedBox),
        still.clampedToExtent().transformed(gfx::AffineTransform::scale(0.93, 0.93)).cropped(stretchedBox),
    };
    for (const cif::Image& image : cases) {
        const gfx::Rect extent = image.extent().integral();
        const int w = int(extent.width()), h = int(extent.height());
        std::vector<std::uint8_t> argb(static_cast<std::size_t>(w * h) * 4), luma(static_cast<std::size_t>(w));
        cif::Context().render(image, argb.data(), std::size_t(w) * 4, extent, cif::kFormatARGB8,
                              CGColorSpaceGetDeviceRGB_MorvBase());
        // The luma of the whole rendering's rows, with the detector's weights of premultiplied A, R, G, B.
        const cv::Matx14f weights(0.0f, 0.299f, 0.587f, 0.114f);
        MXFastPageDetector whole, sampled;
        const MXPageDetectionResult expected = whole.detectPageInGreyPicture(w, h, [&](int y) -> const std::uint8_t* {
            cv::Mat grey(1, w, CV_8UC1, luma.data());
            cv::transform(cv::Mat(1, w, CV_8UC4, argb.data() + std::size_t(y) * std::size_t(w) * 4), grey, weights);
            return luma.data();
        });
        const MXPageDetectionResult found = sampled.detectPageInImage(image);
        EXPECT_GE(expected.confidence, 0.5f) << extent.width(); // there is a page to find
        EXPECT_EQ(found.confidence, expected.confidence) << extent.width();
        EXPECT_EQ(found.points, expected.points) << extent.width();
        EXPECT_EQ(sampled.detectedSegments().size(), whole.detectedSegments().size()) << extent.width();
    }
}

TEST(MXFastPageDetector, NoPageWhileTheApplicationIsInactiveOrOnAnEmptyFrame) {
    MXFastPageDetector detector;
    ex_setApplicationActiveQuery([] { return false; });
    MXPageDetectionResult r =
        detector.detectPageInPixelBuffer(frameWithPage(640, 360, 100, 60, 540, 300), gles::FrameTime::zero());
    ex_setApplicationActiveQuery(nullptr);
    EXPECT_EQ(detector.framesFed(), 0u);
    EXPECT_EQ(r.confidence, 0.0f);
    EXPECT_EQ(r.points[2], (gfx::Point{0, 0}));

    r = detector.detectPageInPixelBuffer(frameWithPage(640, 360, 0, 0, 0, 0), gles::FrameTime::zero());
    EXPECT_EQ(r.confidence, 0.0f);
    EXPECT_EQ(r.hint, 0);
}

TEST(MXFastPageDetector, ProcessingLimitFollowsTheDevice) {
    EXPECT_EQ(MXFastPageDetector::processingLimit(), 640);
    fnd::Device phone;
    phone.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
    struct Case {
        const char* machine;
        int limit;
    } cases[] = {{"iPhone3,1", 400}, {"iPhone4,1", 640}, {"iPhone10,3", 640},
                 {"iPod3,1", 400},   {"iPod4,1", 640},   {"x86_64", 400}};
    for (const Case& c : cases) {
        phone.machine = c.machine;
        fnd::Device::setCurrentForTesting(phone);
        ex_resetDeviceAdditionsForTesting();
        EXPECT_EQ(MXFastPageDetector::processingLimit(), c.limit) << c.machine;
    }
    fnd::Device::setCurrentForTesting(std::nullopt);
    ex_resetDeviceAdditionsForTesting();
}
