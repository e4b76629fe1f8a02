// The still-picture page detector: its level settings, line geometry, candidate limits, the accumulator's
// suppression at the ends of the rho range, both methods on a drawn sheet with their corner orders, and its
// refusals.
#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "Foundation/Error.h"
#include "ImageIO.h"
#include "MXPageDetector.h"

using namespace mxstill;

namespace {

// A line through the origin at `degrees`, with its direction and angle filled in.
HoughLine lineAt(double degrees) {
    // The far end lies 1000 units out, so rounding it to whole coordinates turns the line by less
    // than a twentieth of a degree.
    const double r = degrees * M_PI / 180;
    HoughLine line;
    line.x1 = 0, line.y1 = 0;
    line.x2 = int(std::lround(1000 * std::cos(r))), line.y2 = int(std::lround(1000 * std::sin(r)));
    // Ends run from left to right: 175° rounds to (-996, 87), which becomes the first end, with
    // the origin second.
    if (line.x2 < line.x1) {
        std::swap(line.x1, line.x2), std::swap(line.y1, line.y2);
    }
    computeLineOrientation(line);
    return line;
}

// A white sheet (a quadrilateral, corners in picture pixels, y down) on a brown desk, as 32RGBA.
struct SheetPicture {
    // The adapter is given these bytes with an empty owner pointer, so this member is what keeps
    // them alive. Declared before the adapter, it is also destroyed after it.
    cv::Mat rgba;
    MXImageAdapter::Ref adapter;
    std::vector<cv::Point> sheet;
    SheetPicture(int width, int height, std::vector<cv::Point> corners) : sheet(std::move(corners)) {
        rgba = cv::Mat(height, width, CV_8UC4, cv::Scalar(120, 80, 50, 255));
        cv::fillConvexPoly(rgba, sheet, cv::Scalar(235, 235, 230, 255), cv::LINE_AA);
        adapter = MXImageAdapter::imageAdapterWithData(rgba.data, std::shared_ptr<const void>(), width, height,
                                                       rgba.step, 8, 4, kMXImageFormat_32RGBA);
        adapter->setColorspace(CGColorSpaceGetDeviceRGB_MorvBase());
    }
    // A sheet corner with the origin at the bottom-left.
    gfx::Point up(int i) const { return {double(sheet[i].x), double(rgba.rows - sheet[i].y)}; }
};

// An empty string means that nothing was raised. Only fnd::Exception is caught here; another type
// passes through and fails the test.
std::string raisedReason(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const fnd::Exception& e) {
        return e.reason();
    }
    return "";
}

} // namespace

// The longer working side is 600 at levels 1 and 2 and 800 at level 3, with the other side at
// three quarters of it. The ratio is fixed, so the square 900 × 900 picture is worked on at 600 ×
// 800.
TEST(MXPageDetectorTest, LevelsPickWorkingSizeThresholdAndHoughSettings) {
    struct Case {
        int level, width, height;
        int workingWidth, workingHeight, smallWidth, threshold, angleStep, rhoWindow;
    } cases[] = {
        {1, 1200, 900, 600, 450, 400, 10, 2, 55}, {2, 1200, 900, 600, 450, 400, 10, 1, 55},
        {3, 1200, 900, 800, 600, 400, 9, 1, 65},  {1, 900, 1200, 450, 600, 300, 10, 2, 55},
        {3, 900, 900, 600, 800, 300, 9, 1, 65}, // a square picture counts as portrait
    };
    for (const Case& c : cases) {
        const auto s = settingsForLevel(c.level, c.width, c.height);
        // This has to stop the test on an empty result, because the checks below dereference it.
        ASSERT_TRUE(s) << c.level;
        EXPECT_EQ(s->workingWidth, c.workingWidth) << c.level;
        EXPECT_EQ(s->workingHeight, c.workingHeight) << c.level;
        EXPECT_EQ(s->smallWidth, c.smallWidth) << c.level;
        EXPECT_EQ(s->colourThreshold, c.threshold) << c.level;
        EXPECT_EQ(s->angleStep, c.angleStep) << c.level;
        EXPECT_EQ(s->rhoWindow, c.rhoWindow) << c.level;
    }
    EXPECT_FALSE(settingsForLevel(4, 100, 100));
    // A working corner goes back to source pixels by the size ratio.
    EXPECT_EQ(scaleCornerToSource({300, 225}, 1200, 900, 600, 450), cv::Point(600, 450));
}

TEST(MXPageDetectorTest, LineOrientationAndTests) {
    HoughLine horizontal;
    horizontal.x2 = 100;
    computeLineOrientation(horizontal);
    // A level line reads as 180 degrees, not 0.
    EXPECT_EQ(horizontal.dx, 1);
    EXPECT_EQ(horizontal.dy, 0);
    EXPECT_EQ(horizontal.angle, 180);
    HoughLine vertical;
    vertical.y1 = 100;
    computeLineOrientation(vertical);
    EXPECT_EQ(vertical.dx, 0);
    // dy is positive although y falls from 100 at the first end to 0 at the second.
    EXPECT_EQ(vertical.dy, 1);
    // The vertical angle comes out slightly above 90, so it is held to a narrow band; an exact 90
    // would fail.
    EXPECT_GT(vertical.angle, 90.04f);
    EXPECT_LT(vertical.angle, 90.05f);

    // Angles wrap at 180: 10° and 175° are 165° apart, which is only 15° from parallel. For
    // perpendicular the limit sits between the last two mixed rows, where 70° apart still passes
    // and 69° does not.
    struct Case {
        double a, b;
        bool parallel, perpendicular;
    } cases[] = {{10, 175, true, false},
                 {10, 50, false, false},
                 {10, 80, false, true},
                 {10, 79, false, false},
                 {30, 30, true, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(areLinesParallel(lineAt(c.a), lineAt(c.b)), c.parallel) << c.a << " " << c.b;
        EXPECT_EQ(areLinesPerpendicular(lineAt(c.a), lineAt(c.b)), c.perpendicular) << c.a << " " << c.b;
    }

    // Orientation is not computed for these lines, so the crossing has to come from the end points
    // alone: y = 10 meets x = 40 at (40, 10).
    HoughLine a, b;
    a.x2 = 100, a.y1 = a.y2 = 10;
    b.x1 = b.x2 = 40, b.y2 = 100;
    EXPECT_EQ(intersectLines(a, b), cv::Point(40, 10));
    EXPECT_FALSE(intersectLines(a, a)) << "parallel";
    HoughLine point;
    EXPECT_FALSE(intersectLines(point, b)) << "end points coincide";
}

TEST(MXPageDetectorTest, CandidatesOfPageSizeAndShapeOnly) {
    QuadCandidate c;
    c.aspect = 0.5f;
    // The size limit is inclusive, with 14999 refused and 15000 accepted at the same aspect.
    c.size = 14999;
    EXPECT_FALSE(isPlausiblePage(c));
    c.size = 15000;
    EXPECT_TRUE(isPlausiblePage(c));
    // The size still passes here, so the narrow aspect alone causes the refusal.
    c.aspect = 0.34f;
    EXPECT_FALSE(isPlausiblePage(c));

    // A rectangle of 200 x 100 measures by its sides; one with every corner right of the image cannot be ordered.
    c.corners = {{300, 100}, {100, 100}, {300, 200}, {100, 200}};
    // Ordering comes before measuring. The result takes the two corners at x = 300 and then the
    // two at x = 100, each pair by rising y. The sides are 200 and 100 long, hence a size of 20000
    // and an aspect of 100 / 200.
    orderQuadCorners(c, 600);
    EXPECT_EQ(c.order, (std::array<int, 4>{0, 2, 1, 3}));
    measureQuad(c);
    EXPECT_EQ(c.size, 20000);
    EXPECT_FLOAT_EQ(c.aspect, 0.5f);
    QuadCandidate outside;
    outside.corners = {{700, 100}, {650, 100}, {700, 200}, {650, 200}};
    // With a width of 600, x = 650 and x = 700 both lie outside. The order is then -1 throughout,
    // which must not be used as an index into the corners.
    orderQuadCorners(outside, 600);
    EXPECT_EQ(outside.order, (std::array<int, 4>{-1, -1, -1, -1}));

    // The point projects inside the segment, so only its height counts: 3² = 9. In the next check
    // the nearest point is the end (10, 0), giving 3² + 4² = 25.
    EXPECT_FLOAT_EQ(pointSegmentDistanceSquared({0, 0}, {10, 0}, {5, 3}), 9);
    EXPECT_FLOAT_EQ(pointSegmentDistanceSquared({0, 0}, {10, 0}, {13, 4}), 25) << "beyond the end";
}

TEST(MXPageDetectorTest, PeakSuppressionStaysInsideTheAccumulatorAndWrapsAngles) {
    // The three peaks clip the window differently: rho 3 clears rows 0 to 57, rho 50 would reach
    // from -5 to 104 and clears all 100 rows, and rho 96 clears 41 to 99.
    for (int rho : {3, 50, 96}) {
        HoughLineSet set;
        set.rhoCount = 100;
        // Every cell starts at 1, so a cell cleared by mistake shows as clearly as one left
        // standing.
        set.accumulator.assign(100 * 360, 1);
        suppressHoughPeak(set, rho, 10);
        // The window is half open: 55 rows below the peak, the peak itself and 54 above.
        const int first = std::max(0, rho - 55), last = std::min(99, rho + 54);
        for (int r = 0; r < 100; ++r) {
            const bool cleared = r >= first && r <= last;
            EXPECT_EQ(set.at(r, 10), cleared ? 0 : 1) << rho << " row " << r;
            // Column 340 is 30 steps before column 10 once the 360 columns wrap round, while
            // column 180 lies far outside the window.
            EXPECT_EQ(set.at(r, 340), cleared ? 0 : 1) << "wrapped column, " << rho << " row " << r;
            EXPECT_EQ(set.at(r, 180), 1);
        }
    }
}

TEST(MXPageDetectorTest, HoughFindsTheStraightEdgesOfAnEdgeImage) {
    cv::Mat edges = cv::Mat::zeros(450, 600, CV_8UC1);
    // Three pixels wide, as the edge map draws them: empty stretches are tested on every other pixel only.
    cv::line(edges, {0, 100}, {599, 100}, cv::Scalar(255), 3);
    cv::line(edges, {300, 0}, {300, 449}, cv::Scalar(255), 3);
    HoughLineSet set;
    houghLines(set, edges);
    // Stopping here on failure also protects the indexing of the first two lines below.
    ASSERT_GE(set.lines.size(), 4u) << "the first four peaks always become lines";
    EXPECT_LE(set.lines.size(), 11u);
    bool horizontal = false, vertical = false;
    // Only two edges are drawn, so they must be the two strongest peaks; later lines are not
    // checked. Either may come first, which is why the flags are gathered with |= over both.
    for (std::size_t i = 0; i < 2; ++i) {
        const HoughLine& l = set.lines[i];
        horizontal |= std::abs(l.y1 - 100) <= 1 && std::abs(l.y2 - 100) <= 1;
        vertical |= std::abs(l.x1 - 300) <= 1 && std::abs(l.x2 - 300) <= 1;
    }
    EXPECT_TRUE(horizontal);
    EXPECT_TRUE(vertical);
}

TEST(MXPageDetectorTest, BothMethodsFindADrawnSheetInTheirOwnCornerOrder) {
    // Top-left, top-right, bottom-right, bottom-left, y down.
    SheetPicture picture(1200, 900, {{260, 140}, {930, 170}, {900, 780}, {230, 740}});
    testing::internal::CaptureStdout();
    for (int precision : {0, 1, 2}) {
        gfx::Point corners[4];
        ASSERT_TRUE(MXPageDetector::detectPageCorners(corners, 0, precision, picture.adapter.get())) << precision;
        // Type 0: top left, top right, bottom left, bottom right, origin at the bottom-left.
        const int expected[4] = {0, 1, 3, 2};
        for (int k = 0; k < 4; ++k) {
            // The expected corner is flipped to a bottom-left origin: the sheet's (260, 140) in a
            // picture 900 high becomes (260, 760).
            const gfx::Point want = picture.up(expected[k]);
            EXPECT_LT(std::hypot(corners[k].x - want.x, corners[k].y - want.y), 15)
                << "precision " << precision << " corner " << k << ": " << corners[k].x << ", " << corners[k].y;
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the detector's traces go to the debug log";

    // Unlike type 0, which goes row by row, type 1 walks round the outline. The sheet's corners
    // lie hundreds of pixels apart, so a mixed-up order cannot slip through the tolerance of 8.
    for (int precision : {0, 1}) {
        gfx::Point corners[4];
        ASSERT_TRUE(MXPageDetector::detectPageCorners(corners, 1, precision, picture.adapter.get()));
        // Type 1: bottom left, bottom right, top right, top left.
        const int expected[4] = {3, 2, 1, 0};
        for (int k = 0; k < 4; ++k) {
            const gfx::Point want = picture.up(expected[k]);
            EXPECT_LT(std::hypot(corners[k].x - want.x, corners[k].y - want.y), 8)
                << "precision " << precision << " corner " << k << ": " << corners[k].x << ", " << corners[k].y;
        }
    }

    // An empty desk has no page; corners stay as they were.
    SheetPicture desk(800, 600, {{0, 0}, {1, 0}, {1, 1}});
    // Distinct values are set beforehand so that a write by a failed detection would show; one
    // coordinate is checked as a sample.
    gfx::Point untouched[4] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    EXPECT_FALSE(MXPageDetector::detectPageCorners(untouched, 0, 0, desk.adapter.get()));
    EXPECT_FALSE(MXPageDetector::detectPageCorners(untouched, 1, 0, desk.adapter.get()));
    EXPECT_EQ(untouched[2].x, 5);
}

TEST(MXPageDetectorTest, RefusalsAndUnknownLevelsAndTypes) {
    SheetPicture picture(400, 300, {{50, 50}, {350, 60}, {340, 250}});
    gfx::Point corners[4];
    testing::internal::CaptureStderr();
    // Precision 3 is the first value past the accepted 0 to 2. It is refused with a message and a
    // false result, not with an exception.
    EXPECT_FALSE(MXPageDetector::detectPageCorners(corners, 0, 3, picture.adapter.get()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "aLevelPrecision should be 1, 2, 3\n");
    EXPECT_FALSE(MXPageDetector::detectPageCorners(corners, 7, 0, picture.adapter.get()));
    // The null check comes before the type is judged: type 7 alone just returns false, but with
    // null corners it raises.
    EXPECT_EQ(raisedReason([&] { MXPageDetector::detectPageCorners(nullptr, 7, 0, picture.adapter.get()); }),
              "corners == NULL");
    EXPECT_EQ(raisedReason([&] { MXPageDetector::detectPageCorners(nullptr, 0, 0, picture.adapter.get()); }),
              "corners == NULL");

    std::vector<std::uint8_t> grey(400 * 300, 100);
    // One byte per pixel makes the row stride equal to the width of 400. Type 0 accepts only the
    // two 32-bit colour formats, so it must raise on this picture.
    auto lum = MXImageAdapter::imageAdapterWithData(grey.data(), 400, 300, 400, 8, 1, kMXImageFormat_8LUM);
    EXPECT_EQ(raisedReason([&] { MXPageDetector::detectPageCorners(corners, 0, 0, lum.get()); }),
              "image.format != kMXImageFormat_32RGBA && image.format != kMXImageFormat_32BGRA");
    lum->setColorspace(CGColorSpaceGetDeviceGray_MorvBase());
    // Only the absence of an exception matters here; whether a page was found in the flat grey is
    // ignored.
    EXPECT_EQ(raisedReason([&] { MXPageDetector::detectPageCorners(corners, 1, 0, lum.get()); }), "")
        << "type 1 reads any picture";
}
