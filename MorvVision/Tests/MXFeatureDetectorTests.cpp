// Feature detection over a pyramid and point tracking between two grey pictures, on pictures drawn here: spacing
// of the features by density, the levels searched, the y-up frame, and points that are lost.
#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "MXFeatureDetector.h"
#include "MXImageAdapterTestSupport.h"

namespace {

// A grey picture that owns its pixels, with an adapter over them.
struct GreyPicture {
    // The adapter is built over this Mat's own pixel memory, so the two stay together in one
    // object; the Mat is declared first and so is destroyed last.
    cv::Mat mat;
    MXImageAdapter::Ref adapter;
    // By the time the body runs, m has been moved from, so the pointer, size and step are read
    // from the member.
    explicit GreyPicture(cv::Mat m) : mat(std::move(m)) {
        adapter =
            MXImageAdapter::imageAdapterWithData(mat.data, mat.cols, mat.rows, mat.step, 8, 1, kMXImageFormat_8LUM);
    }
};

// Blurred noise: corners everywhere, so that only the spacing limits how many are found.
cv::Mat texture(int width, int height, int seed) {
    // OpenCV takes rows before columns, hence height first. The fixed seed gives the same noise on
    // each run, and the upper bound of fill is exclusive, so values run from 0 to 255.
    cv::Mat noise(height, width, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat blurred;
    // With a size of {0, 0}, OpenCV works out the kernel from the sigma of 2. Blurring averages
    // the contrast away, so the result is stretched back to the full 0 to 255 range.
    cv::GaussianBlur(noise, blurred, {0, 0}, 2.0);
    cv::normalize(blurred, blurred, 0, 255, cv::NORM_MINMAX);
    return blurred;
}

// Compares each pair of points once. With fewer than two points the result stays INFINITY, which
// would satisfy a lower bound without proving anything, so callers check the count first.
double smallestSpacing(const MXFeatureDetector& d) {
    double smallest = INFINITY;
    for (std::uint64_t i = 0; i < d.detectedPointCount(); ++i) {
        for (std::uint64_t j = i + 1; j < d.detectedPointCount(); ++j) {
            const gfx::Point a = d.detectedPoints()[i], b = d.detectedPoints()[j];
            smallest = std::min(smallest, std::hypot(a.x - b.x, a.y - b.y));
        }
    }
    return smallest;
}

// Copies the points out, so that they outlive the detector that found them.
std::vector<gfx::Point> pointsOf(const MXFeatureDetector& d) {
    return {d.detectedPoints(), d.detectedPoints() + d.detectedPointCount()};
}

} // namespace

TEST(MXFeatureDetectorTest, DensitySetsTheSmallestSpacingOfTheFeatures) {
    GreyPicture picture(texture(640, 480, 1));
    struct Case {
        // The expected spacing in pixels is 100 divided by the density: 100 for density 1, about
        // 33.3 for density 3.
        float density;
        double spacing;
    } cases[] = {{1.0f, 100.0}, {3.0f, 100.0 / 3.0}};
    for (const Case& c : cases) {
        MXFeatureDetector detector;
        detector.setDensity(c.density);
        detector.detectFeaturesInAdapter(picture.adapter.get(), false);
        // At least five points are needed here, or the spacing checks below could rest on no pair
        // at all.
        ASSERT_GT(detector.detectedPointCount(), 4u) << c.density;
        // The small allowance absorbs float rounding in the point coordinates.
        EXPECT_GE(smallestSpacing(detector), c.spacing - 1e-3) << c.density;
        EXPECT_LT(smallestSpacing(detector), 2 * c.spacing) << "the picture is covered, not sparse: " << c.density;
    }
}

TEST(MXFeatureDetectorTest, PyramidLevelsFillGapsAndNoLevelCountMeansFullSizeOnly) {
    GreyPicture picture(texture(640, 480, 2));
    // Each call uses a new detector, so no points or settings carry over from one run to the next.
    auto detect = [&](std::uint64_t levels, std::uint64_t capacity) {
        MXFeatureDetector detector;
        detector.setDensity(3.0f);
        detector.setPyramidLevelCount(levels);
        detector.setMaximumPointCount(capacity);
        detector.detectFeaturesInAdapter(picture.adapter.get(), false);
        return pointsOf(detector);
    };
    const auto none = detect(0, 1024), one = detect(1, 1024), three = detect(3, 1024);
    ASSERT_FALSE(one.empty());
    // Sizes are asserted first because the loop indexes both lists by the same i.
    ASSERT_EQ(none.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(none[i].x, one[i].x);
        EXPECT_EQ(none[i].y, one[i].y);
    }
    // Coarser levels come after the full-size features and only add.
    ASSERT_GE(three.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(three[i].x, one[i].x);
    }
    // A capacity the full-size level fills ends the search there.
    const auto capped = detect(3, 5);
    // The same three levels gave at least as many points as full size alone; here the limit of 5
    // decides the count.
    EXPECT_EQ(capped.size(), 5u);
}

TEST(MXFeatureDetectorTest, FlipMeasuresYFromTheBottomRow) {
    cv::Mat m = cv::Mat::zeros(480, 640, CV_8UC1);
    // One corner, at (300, 10): the bright area runs on to the picture's right and bottom edges.
    cv::rectangle(m, cv::Rect(300, 10, 340, 470), cv::Scalar(255), cv::FILLED);
    // Copying a cv::Mat copies its header only, so the picture and m share the same pixels.
    GreyPicture picture(m);
    MXFeatureDetector down, up;
    // With a limit of one, index 0 in both detectors must be the same corner, whatever order a
    // longer list would have.
    down.setMaximumPointCount(1);
    up.setMaximumPointCount(1);
    down.detectFeaturesInAdapter(picture.adapter.get(), false);
    up.detectFeaturesInAdapter(picture.adapter.get(), true);
    ASSERT_EQ(down.detectedPointCount(), 1u);
    ASSERT_EQ(up.detectedPointCount(), 1u);
    EXPECT_EQ(up.detectedPoints()[0].x, down.detectedPoints()[0].x);
    // With 480 rows, the last row is 479, so a flipped y is 479 - y: the corner near row 10 comes
    // out near 469.
    EXPECT_EQ(up.detectedPoints()[0].y, 479 - down.detectedPoints()[0].y);
    EXPECT_NEAR(down.detectedPoints()[0].y, 10, 1.5);
    EXPECT_NEAR(up.detectedPoints()[0].y, 469, 1.5);
}

TEST(MXFeatureDetectorTest, RefusesMissingAndEmptyPictures) {
    MXFeatureDetector detector;
    EXPECT_EQ(mxtest::raised([&] { detector.detectFeaturesInAdapter(nullptr, false); }).second, "bwad == nil");
    // The second half of what raised returns is the text of the condition that failed, so each
    // check shows which guard stopped the call.
    std::uint8_t byte = 0;
    // The data pointer is valid and the height is 1, leaving the zero width as the sole reason to
    // refuse.
    auto empty = MXImageAdapter::imageAdapterWithData(&byte, 0, 1, 1, 8, 1, kMXImageFormat_8LUM);
    EXPECT_EQ(mxtest::raised([&] { detector.detectFeaturesInAdapter(empty.get(), false); }).second, "w == 0 || h == 0");
    std::uint16_t wide = 0;
    // One pixel of 16 bits has a non-empty size, so it passes the size check and fails at the
    // later one.
    auto sixteen = MXImageAdapter::imageAdapterWithData(&wide, 1, 1, 2, 16, 1, kMXImageFormat_Unknown);
    EXPECT_EQ(mxtest::raised([&] { detector.detectFeaturesInAdapter(sixteen.get(), false); }).second, "!ok");
    // None of the refused calls may leave points behind.
    EXPECT_EQ(detector.detectedPointCount(), 0u);
}

TEST(MXImageTrackerTest, FollowsAShiftAndReportsPointsThatLeaveThePicture) {
    const cv::Mat wide = texture(700, 480, 3);
    // The later picture is the earlier one moved 20 pixels to the left.
    GreyPicture before(wide(cv::Rect(30, 0, 640, 480)).clone()), after(wide(cv::Rect(50, 0, 640, 480)).clone());
    // The shift is purely horizontal, so the expected y is unchanged whichever edge y is measured
    // from.
    for (bool flip : {false, true}) {
        const std::vector<gfx::Point> from = {{12, 240}, {200, 100}, {320, 240}, {500, 400}};
        std::vector<gfx::Point> to(from.size());
        // Starting from 7 means that a 0 in the first entry can only have been written by the
        // tracker.
        std::vector<std::uint8_t> status(from.size(), 7);
        MXImageTracker tracker;
        tracker.trackSrcPoints(from.data(), to.data(), status.data(), from.size(), before.adapter.get(),
                               after.adapter.get(), flip);
        EXPECT_EQ(status[0], 0) << "moved to x = -8, outside the picture; flip " << flip;
        for (std::size_t i = 1; i < from.size(); ++i) {
            EXPECT_NE(status[i], 0) << i;
            // For example, the point at x = 200 is expected at 180, within a fifth of a pixel.
            EXPECT_NEAR(to[i].x, from[i].x - 20, 0.2) << i;
            EXPECT_NEAR(to[i].y, from[i].y, 0.2) << i;
        }
    }
}

TEST(MXImageTrackerTest, RefusesNoPointsAndPicturesWithoutHeader) {
    GreyPicture picture(texture(64, 64, 4));
    MXImageTracker tracker;
    gfx::Point p{10, 10}, q;
    // The point and picture arguments are usable; only the count of 0 is refused.
    EXPECT_EQ(mxtest::raised([&] {
                  tracker.trackSrcPoints(&p, &q, nullptr, 0, picture.adapter.get(), picture.adapter.get(), false);
              }).second,
              "needs at least on point to track");
    std::uint16_t wide[4] = {};
    // Two 16-bit pixels make a 4-byte row. The count is now 1, so the call gets past the check on
    // points and stops at the later picture's format.
    auto sixteen = MXImageAdapter::imageAdapterWithData(wide, 2, 2, 4, 16, 1, kMXImageFormat_Unknown);
    EXPECT_EQ(mxtest::raised([&] {
                  tracker.trackSrcPoints(&p, &q, nullptr, 1, picture.adapter.get(), sixteen.get(), false);
              }).second,
              "bad input image format");
}
