// The video tracker on camera-sized frames (1920 x 1080, bi-planar 4:2:0): the processing size, the frames that
// give no motion, a still scene, a known motion of a photograph, and the homography fits by number of pairs.
#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "EXDebug.h"
#include "EXDebugInternal.h"
#include "EXLogCapture.h"
#include "MXCameraFrameSupport.h"
#include "MXImageAdapterTestSupport.h"
#include "MXVideoTracker.h"

namespace {

// A photograph of the test pictures, grey, filling a 1920 x 1080 frame.
cv::Mat photographFrame() {
    const cv::Mat photo =
        cv::imread(std::string(VINDEL_TESTDATA_DIR) + "/pages/jscanify-test.png", cv::IMREAD_GRAYSCALE);
    EXPECT_FALSE(photo.empty());
    cv::Mat frame;
    cv::resize(photo, frame, {1920, 1080}, 0, 0, cv::INTER_LINEAR);
    return frame;
}

bool isZero(const gfx::Transform3D& t) {
    const double* m = &t.m11;
    return std::all_of(m, m + 16, [](double v) { return v == 0; });
}

MXVideoTracker tracker408() {
    return MXVideoTracker({{"maxProcessingSize", 408}});
}

} // namespace

TEST(MXVideoTrackerTest, ShrinksToTheProcessingSizeAndRefusesANegativeOne) {
    struct Case {
        int maxSize;
        std::size_t width, height;
    } cases[] = {{408, 408, 229}, {0, 1920, 1080}, {4000, 1920, 1080}};
    const auto frame = mxtest::cameraFrameOf(cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(90)));
    for (const Case& c : cases) {
        MXVideoTracker tracker({{"maxProcessingSize", c.maxSize}});
        tracker.processBuffer(frame);
        ASSERT_TRUE(tracker.lastBuffer()) << c.maxSize;
        EXPECT_EQ(tracker.lastBuffer()->width(), c.width) << c.maxSize;
        EXPECT_EQ(tracker.lastBuffer()->height(), c.height) << c.maxSize;
        EXPECT_EQ(tracker.lastBuffer()->format(), kMXImageFormat_8LUM);
    }
    EXPECT_EQ(mxtest::raised([] { MXVideoTracker({{"maxProcessingSize", -1}}); }).second, "_maxProcessingSize < 0");
}

TEST(MXVideoTrackerTest, FirstFramesAndFramesWithoutPixelsGiveNoMotion) {
    const auto frame = mxtest::cameraFrameOf(photographFrame());
    MXVideoTracker tracker = tracker408();
    MXVideoTrackerResult r = tracker.processBuffer(frame);
    EXPECT_FALSE(r.valid);
    EXPECT_TRUE(isZero(r.transform));
    EXPECT_TRUE(tracker.processBuffer(frame).valid);
    tracker.reset();
    EXPECT_FALSE(tracker.lastBuffer());
    EXPECT_FALSE(tracker.processBuffer(frame).valid) << "the first frame after reset";

    // A buffer that cannot be read is logged and leaves the reference frame alone.
    EXDebugResetForTesting();
    auto capture = EXLogCapture::add();
    const auto reference = tracker.lastBuffer();
    r = tracker.processBuffer(nullptr);
    EXPECT_FALSE(r.valid);
    EXPECT_TRUE(isZero(r.transform));
    EXPECT_TRUE(capture->contains("Could not lock buffer"));
    EXPECT_EQ(tracker.lastBuffer(), reference);
    EXDebugResetForTesting();

    // A frame that shrinks to nothing on one side.
    MXVideoTracker tiny({{"maxProcessingSize", 1}});
    const auto flat = mxtest::cameraFrameOf(cv::Mat(2, 1920, CV_8UC1, cv::Scalar(90)));
    tiny.processBuffer(flat);
    r = tiny.processBuffer(flat);
    EXPECT_FALSE(r.valid);
    EXPECT_TRUE(isZero(r.transform));
}

TEST(MXVideoTrackerTest, AStillSceneIsTheIdentityInThePlane) {
    const auto frame = mxtest::cameraFrameOf(photographFrame());
    MXVideoTracker tracker = tracker408();
    tracker.processBuffer(frame);
    const MXVideoTrackerResult r = tracker.processBuffer(frame);
    ASSERT_TRUE(r.valid);
    EXPECT_NEAR(r.transform.m11, 1, 1e-3);
    EXPECT_NEAR(r.transform.m22, 1, 1e-3);
    EXPECT_NEAR(r.transform.m44, 1, 1e-3);
    EXPECT_NEAR(r.transform.m41, 0, 0.5);
    EXPECT_NEAR(r.transform.m42, 0, 0.5);
    EXPECT_EQ(r.transform.m33, 0);
}

TEST(MXVideoTrackerTest, MeasuresAKnownMotionOfAPhotograph) {
    const cv::Mat first = photographFrame();
    const cv::Matx33d g = mxtest::knownCameraMotion();
    cv::Mat second;
    cv::warpPerspective(first, second, cv::Mat(g), first.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);

    MXVideoTracker tracker = tracker408();
    tracker.processBuffer(mxtest::cameraFrameOf(first));
    const MXVideoTrackerResult r = tracker.processBuffer(mxtest::cameraFrameOf(second));
    ASSERT_TRUE(r.valid);
    const double diagonal = std::hypot(1920.0, 1080.0);
    for (const gfx::Point corner :
         {gfx::Point{0, 0}, gfx::Point{1920, 0}, gfx::Point{1920, 1080}, gfx::Point{0, 1080}}) {
        // The transform works with y up from the bottom edge; the known motion with y down on pixel centres.
        const cv::Vec3d down = g * cv::Vec3d(corner.x - 0.5, 1080 - corner.y - 0.5, 1);
        const gfx::Point expected{down[0] / down[2] + 0.5, 1080 - (down[1] / down[2] + 0.5)};
        const gfx::Point found = r.transform.apply(corner);
        EXPECT_LT(std::hypot(found.x - expected.x, found.y - expected.y), 0.005 * diagonal)
            << corner.x << ", " << corner.y << " went to " << found.x << ", " << found.y << " not " << expected.x
            << ", " << expected.y;
    }
}

TEST(MXVideoTrackerTest, HomographyFitsByNumberOfPairs) {
    double h[9], inverse[9];
    std::size_t inliers = 0;
    EXPECT_EQ(mxtest::raised([&] { estimateHomography(0, nullptr, nullptr, 1, 200, h, inverse, &inliers); }).second,
              "count == 0");

    // One pair: a translation, and its inverse.
    const gfx::Point s1[] = {{10, 20}}, d1[] = {{13, 16}};
    ASSERT_TRUE(estimateHomography(1, s1, d1, 1, 200, h, inverse, &inliers));
    EXPECT_EQ(inliers, 1u);
    const double translation[9] = {1, 0, 3, 0, 1, -4, 0, 0, 1}, back[9] = {1, 0, -3, 0, 1, 4, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(h[i], translation[i]) << i;
        EXPECT_EQ(inverse[i], back[i]) << i;
    }

    // Two pairs: a similarity (turn and scale, no shear), with the inverse undoing it.
    const gfx::Point s2[] = {{0, 0}, {10, 0}}, d2[] = {{5, 5}, {5, 25}};
    ASSERT_TRUE(estimateHomography(2, s2, d2, 1, 200, h, inverse, nullptr));
    EXPECT_NEAR(h[0], h[4], 1e-6);
    EXPECT_NEAR(h[1], -h[3], 1e-6);
    EXPECT_NEAR(h[0] * 10 + h[2], 5, 1e-4);
    EXPECT_NEAR(h[3] * 10 + h[5], 25, 1e-4);
    EXPECT_NEAR(inverse[0] * 5 + inverse[1] * 25 + inverse[2], 10, 1e-4);

    // Four pairs: the exact perspective map, all inliers, which the tracker trusts.
    const gfx::Point s4[] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}}, d4[] = {{3, 1}, {98, 5}, {110, 104}, {-2, 96}};
    ASSERT_TRUE(estimateHomography(4, s4, d4, 1, 200, h, nullptr, &inliers));
    EXPECT_EQ(inliers, 4u);
    EXPECT_TRUE(MXVideoTrackerTrustsFit(inliers, 4));
    const double w = h[6] * 100 + h[7] * 100 + h[8];
    EXPECT_NEAR((h[0] * 100 + h[1] * 100 + h[2]) / w, 110, 1e-3);

    // Ten pairs, five of them on one shift: RANSAC finds those five, and half the pairs are enough.
    std::vector<gfx::Point> from, to;
    // The other five go far away in different directions.
    const gfx::Point outliers[] = {{900, -700}, {-800, 650}, {750, 820}, {-640, -910}, {1200, 80}};
    for (int i = 0; i < 10; ++i) {
        from.push_back({double(37 * i % 200), double(53 * i % 170)});
        to.push_back(i % 2 == 0 ? gfx::Point{from.back().x + 7, from.back().y - 2} : outliers[i / 2]);
    }
    ASSERT_TRUE(estimateHomography(10, from.data(), to.data(), 1, 200, h, inverse, &inliers));
    EXPECT_EQ(inliers, 5u);
    EXPECT_NEAR(h[2] / h[8], 7, 1e-3);
    EXPECT_NEAR(h[5] / h[8], -2, 1e-3);
    EXPECT_TRUE(MXVideoTrackerTrustsFit(5, 10));
    EXPECT_FALSE(MXVideoTrackerTrustsFit(4, 10));
    EXPECT_EQ(
        mxtest::raised([&] { estimateHomography(10, from.data(), to.data(), 3, 200, h, inverse, &inliers); }).second,
        "1");
}
