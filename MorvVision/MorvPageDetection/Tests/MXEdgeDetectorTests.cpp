#include <gtest/gtest.h>

#include "MXEdgeDetector.h"
#include "PageDetectionTestSupport.h"

using Zelvor::EdgePoint;
using Zelvor::Segment;

namespace {

constexpr bool kRows = false;
constexpr bool kColumns = true;

// A detector of step 16 with a vertical edge at x = 100 (gradient +x) seen on the rows y = 300 and 284.
struct EdgeOnRows : ::testing::Test {
    MXEdgeDetector detector{{640, 360}, 16};
    void SetUp() override {
        detector.startProcessingOnDirection(kRows);
        detector.processScanlineAtOffset(300, {{100, 300, 1, 0}}, kRows);
        detector.processScanlineAtOffset(284, {{100, 284, 1, 0}}, kRows);
    }
    const std::vector<Segment>& segments() const { return detector.segments(kRows); }
};

} // namespace

TEST_F(EdgeOnRows, APointJoinsOnlyWithinToleranceAndMatchingGradient) {
    struct Case {
        float x;
        float gradientDegrees;
        bool joins;
    } cases[] = {{107.9f, 0, true}, {108.0f, 0, false}, {92.1f, 0, true},
                 {100, 14, true},   {100, 16, false},   {100, 180, false}};
    for (const Case& c : cases) {
        MXEdgeDetector d = detector;
        const Zelvor::Vec2 g = pdtest::unit(c.gradientDegrees);
        d.processScanlineAtOffset(268, {{c.x, 268, g.x, g.y}}, kRows);
        const auto& s = d.segments(kRows);
        EXPECT_EQ(s.size(), c.joins ? 1u : 2u) << c.x << " " << c.gradientDegrees;
    }
}

TEST_F(EdgeOnRows, ASegmentWaitsTwoEmptyScanlinesAtMost) {
    for (int empty = 2; empty <= 3; ++empty) {
        MXEdgeDetector d = detector;
        float y = 284;
        for (int k = 0; k < empty; ++k) {
            d.processScanlineAtOffset(y -= 16, {}, kRows);
        }
        y -= 16;
        d.processScanlineAtOffset(y, {{100, y, 1, 0}}, kRows);
        EXPECT_EQ(d.segments(kRows).size(), empty == 2 ? 1u : 2u) << empty;
    }
}

TEST_F(EdgeOnRows, EachSegmentTakesOnePointPerScanlineInOrder) {
    // A second edge at x = 130 (also seen twice), then a scanline with three points: 99 takes the segment at
    // 100; 101 lies on that segment too but may only look further along, finds 130 too far and starts a segment
    // of its own; 125 joins the one at 130.
    detector.startProcessingOnDirection(kRows);
    detector.processScanlineAtOffset(300, {{100, 300, 1, 0}, {130, 300, 1, 0}}, kRows);
    detector.processScanlineAtOffset(284, {{100, 284, 1, 0}, {130, 284, 1, 0}}, kRows);
    detector.processScanlineAtOffset(268, {{99, 268, 1, 0}, {101, 268, 1, 0}, {125, 268, 1, 0}}, kRows);
    const auto& s = segments();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].points.back().x, 99);
    EXPECT_EQ(s[1].points.back().x, 125);
    ASSERT_EQ(s[2].points.size(), 1u);
    EXPECT_EQ(s[2].points[0].x, 101);
    EXPECT_EQ(detector.points(kRows).size(), 7u);
}

TEST(MXEdgeDetector, FinishingDropsSinglesAndCombiningKeepsSegmentsOfFourPoints) {
    MXEdgeDetector d({640, 360}, 16);
    d.startProcessingOnDirection(kRows);
    // A vertical edge at x = 100 over five rows, a lone point at x = 400, an edge of three rows at x = 500.
    for (int k = 0; k < 5; ++k) {
        const float y = 300 - 16.0f * float(k);
        std::vector<EdgePoint> pts{{100, y, 1, 0}};
        if (k == 0) {
            pts.push_back({400, y, 1, 0});
        }
        if (k < 3) {
            pts.push_back({500, y, -1, 0});
        }
        d.processScanlineAtOffset(y, pts, kRows);
    }
    d.finishProcessingOnDirection(kRows);
    EXPECT_EQ(d.segments(kRows).size(), 2u);
    for (const Segment& s : d.segments(kRows)) {
        EXPECT_GE(s.points.size(), 2u);
    }
    d.startProcessingOnDirection(kColumns);
    d.finishProcessingOnDirection(kColumns);
    d.combineDirections();
    ASSERT_EQ(d.combinedSegments().size(), 1u);
    EXPECT_EQ(d.combinedSegments()[0].points.size(), 5u);
}

TEST(MXEdgeDetector, CombiningMergesRowAndColumnSegmentsOfOneDiagonalEdge) {
    // The edge y = x (bright side below-right), seen by rows and columns over overlapping stretches. With
    // merging disabled, the directions stay unmerged but combining still merges them.
    MXEdgeDetector d({640, 640}, 16);
    d.setSegmentMergingEnabled(false);
    const Zelvor::Vec2 g = pdtest::unit(-45);
    d.startProcessingOnDirection(kRows);
    for (int k = 0; k < 6; ++k) {
        const float y = 300 - 16.0f * float(k);
        d.processScanlineAtOffset(y, {{y, y, g.x, g.y}}, kRows);
    }
    d.finishProcessingOnDirection(kRows);
    d.startProcessingOnDirection(kColumns);
    for (int k = 0; k < 6; ++k) {
        const float x = 260 - 16.0f * float(k);
        d.processScanlineAtOffset(x, {{x, x, g.x, g.y}}, kColumns);
    }
    d.finishProcessingOnDirection(kColumns);
    ASSERT_EQ(d.segments(kRows).size(), 1u);
    ASSERT_EQ(d.segments(kColumns).size(), 1u);
    d.combineDirections();
    ASSERT_EQ(d.combinedSegments().size(), 1u);
    EXPECT_EQ(d.combinedSegments()[0].points.size(), 12u);
}

TEST(MXEdgeDetector, MergingFewSegmentsAndDisabledMergingAtFinish) {
    MXEdgeDetector d({640, 360}, 16);
    std::vector<Segment> none;
    EXPECT_EQ(d.mergeSegments(none), 0u);
    std::vector<Segment> one{pdtest::segment({0, 0}, {100, 0}, {0, 1})};
    EXPECT_EQ(d.mergeSegments(one), 0u);

    // Two pieces of one edge with a gap: merged at the finish unless merging is off.
    for (bool enabled : {true, false}) {
        d.setSegmentMergingEnabled(enabled);
        d.startProcessingOnDirection(kRows);
        for (int k = 0; k < 10; ++k) {
            const float y = 300 - 16.0f * float(k);
            const bool gap = k >= 3 && k < 7; // four rows without the edge
            d.processScanlineAtOffset(y, gap ? std::vector<EdgePoint>{} : std::vector<EdgePoint>{{100, y, 1, 0}},
                                      kRows);
        }
        d.finishProcessingOnDirection(kRows);
        EXPECT_EQ(d.segments(kRows).size(), enabled ? 1u : 2u);
    }
    EXPECT_EQ(MXEdgeDetector::removeSegmentsShorterThan(4, one), 0u);
    EXPECT_EQ(MXEdgeDetector::removeSegmentsShorterThan(6, one), 1u);
}
