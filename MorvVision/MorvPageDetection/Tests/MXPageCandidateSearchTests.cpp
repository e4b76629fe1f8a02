#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "Foundation/Error.h"
#include "MXPageCandidateSearch.h"
#include "PageDetectionTestSupport.h"

using namespace Zelvor;
using pdtest::rectangleSides;
using pdtest::segment;

namespace {

constexpr double kW = 640, kH = 360;

// The centred rectangle that covers half of the 640 × 360 frame.
std::vector<Segment> halfFrameRectangle() {
    const float hw = float(kW / std::sqrt(2.0) / 2), hh = float(kH / std::sqrt(2.0) / 2);
    return rectangleSides(320 - hw, 180 - hh, 320 + hw, 180 + hh);
}

PageCandidate candidate(std::vector<std::uint64_t> segments, std::vector<Vec2> corners, float coverage,
                        float confidence = -1) {
    PageCandidate c;
    c.segments = std::move(segments);
    c.reversed.assign(c.segments.size(), 0);
    c.corners = std::move(corners);
    c.coverage = coverage;
    c.confidence = confidence < 0 ? coverage : confidence;
    return c;
}

// The sides of an outline whose corners run counter-clockwise, each a segment from its corner to the next with
// the gradient pointing inside (a bright sheet on a dark ground), lengthened by `runOn` side lengths at both ends.
std::vector<Segment> outlineSides(const std::vector<Vec2>& corners, float runOn = 0) {
    std::vector<Segment> sides;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const Vec2 a = corners[i], b = corners[(i + 1) % corners.size()];
        const Vec2 d{b.x - a.x, b.y - a.y};
        const float length = std::hypot(d.x, d.y);
        sides.push_back(segment({a.x - d.x * runOn, a.y - d.y * runOn}, {b.x + d.x * runOn, b.y + d.y * runOn},
                                {-d.y / length, d.x / length}, 9));
    }
    return sides;
}

} // namespace

TEST(MXPageCandidateSearch, FourSidesOfACentredRectangleGiveTheWholePage) {
    const std::vector<Segment> sides = halfFrameRectangle();
    const ConnectionTables tables = buildConnectionGraph(sides);
    for (const auto& table : tables) {
        for (const auto& list : table) {
            ASSERT_FALSE(list.empty());
            EXPECT_FLOAT_EQ(list.front().cost, 0.0f);
        }
    }

    PageCandidate chosen;
    const MXPageDetectionResult r = detectPageFromSegments(sides, kW, kH, &chosen);
    EXPECT_EQ(chosen.segments.size(), 4u);
    EXPECT_FLOAT_EQ(chosen.chainCost, 0.0f);
    EXPECT_FLOAT_EQ(chosen.coverage, 1.0f);
    EXPECT_NEAR(chosen.edgeCost, 0.0f, 1e-6);
    EXPECT_NEAR(chosen.areaFraction, 0.5f, 1e-4);
    EXPECT_NEAR(chosen.meanCost(), 0.125f, 1e-4);
    EXPECT_FLOAT_EQ(r.confidence, 1.0f);
    EXPECT_EQ(r.hint, 0);
    // Corners are those of the rectangle, in chain order.
    for (const gfx::Point& p : r.points) {
        EXPECT_NEAR(std::fabs(p.x - 320), kW / std::sqrt(2.0) / 2, 1e-3);
        EXPECT_NEAR(std::fabs(p.y - 180), kH / std::sqrt(2.0) / 2, 1e-3);
    }
}

TEST(MXPageCandidateSearch, TwoSidesMeetingAtACornerCompleteAParallelogram) {
    // Bottom and right side of a square of 200, meeting at (420, 80).
    const std::vector<Segment> sides{segment({220, 80}, {420, 80}, {0, 1}), segment({420, 80}, {420, 280}, {-1, 0})};
    const auto lists = collectCandidateChains(buildConnectionGraph(sides));
    ASSERT_EQ(lists[0].size(), 1u);
    EXPECT_TRUE(lists[1].empty());
    EXPECT_FLOAT_EQ(lists[0][0].chainCost, 0.0f);

    PageCandidate chosen;
    const MXPageDetectionResult r = detectPageFromSegments(sides, kW, kH, &chosen);
    ASSERT_EQ(chosen.segments.size(), 2u);
    EXPECT_FLOAT_EQ(chosen.coverage, 0.5f);
    // Two sides without an edge: the corners are a guess, and no sheet is claimed.
    EXPECT_FLOAT_EQ(chosen.weakestSideCoverage, 0.0f);
    EXPECT_FLOAT_EQ(r.confidence, 0.0f);
    std::vector<Vec2> sorted = chosen.corners;
    std::sort(sorted.begin(), sorted.end(), [](Vec2 a, Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    EXPECT_EQ(sorted, (std::vector<Vec2>{{220, 80}, {220, 280}, {420, 80}, {420, 280}}));
}

TEST(MXPageCandidateSearch, ImplausibleShapesFindNoPage) {
    struct Case {
        const char* what;
        std::vector<Segment> sides;
    } cases[] = {
        {"nothing", {}},
        {"one segment", {segment({0, 0}, {100, 0}, {0, 1})}},
        {"sides 6.7 to 1", rectangleSides(20, 135, 620, 225)},
        {"3.5 % of the frame", rectangleSides(270, 140, 370, 220)},
        // Every side grown against the outline: gradients pointing out of the page make the chain run against
        // its own sides.
        {"parallel lines only", {segment({0, 100}, {600, 100}, {0, 1}), segment({0, 200}, {600, 200}, {0, -1})}},
    };
    for (const Case& c : cases) {
        const MXPageDetectionResult r = detectPageFromSegments(c.sides, kW, kH);
        EXPECT_EQ(r.confidence, 0.0f) << c.what;
        for (const gfx::Point& p : r.points) {
            EXPECT_EQ(p, (gfx::Point{0, 0})) << c.what;
        }
    }
}

TEST(MXPageCandidateSearch, ChainsAgainstTheirSidesAndNonConvexOutlinesCostFltMax) {
    const std::vector<Segment> sides = halfFrameRectangle();
    PageCandidate against = candidate({0, 1, 2, 3}, {}, 0);
    against.reversed = {1, 0, 0, 0}; // runs the bottom side from right to left
    computeCandidateCorners(against, sides);
    scoreCandidate(against, sides, kW, kH);
    EXPECT_EQ(against.edgeCost, FLT_MAX);
    EXPECT_FALSE(against.meanCost() < 1.0f);

    PageCandidate dart = candidate({0, 1, 2, 3}, {{0, 0}, {100, 0}, {20, 20}, {0, 100}}, 0);
    scoreCandidate(dart, sides, kW, kH);
    EXPECT_GE(dart.areaCost, FLT_MAX);
    EXPECT_GE(dart.centringCost, FLT_MAX);

    PageCandidate shortChain;
    shortChain.segments = {0};
    EXPECT_THROW(computeCandidateCorners(shortChain, sides), fnd::Exception);
}

TEST(MXPageCandidateSearch, CostsSortWithNaNLast) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> costs{nan, 3, FLT_MAX, nan, -1, std::numeric_limits<float>::infinity(), 0};
    std::sort(costs.begin(), costs.end(), costLess);
    EXPECT_EQ(costs[0], -1);
    EXPECT_EQ(costs[1], 0);
    EXPECT_EQ(costs[2], 3);
    EXPECT_EQ(costs[3], FLT_MAX);
    EXPECT_TRUE(std::isinf(costs[4]));
    EXPECT_TRUE(std::isnan(costs[5]) && std::isnan(costs[6]));
    EXPECT_FALSE(costLess(nan, nan));
}

TEST(MXPageCandidateSearch, EquivalenceIsRotationOrReversalOfTheChain) {
    struct Case {
        std::vector<std::uint64_t> a, b;
        bool equal;
    } cases[] = {
        {{1, 2, 3}, {2, 3, 1}, true},
        {{1, 2, 3}, {3, 2, 1}, true},
        {{0, 1, 2, 3}, {2, 1, 0, 3}, true},
        {{0, 1, 2, 3}, {0, 2, 1, 3}, false},
        {{1, 2}, {1, 3}, false},
        {{1, 2}, {1, 2, 3}, false},
        {{}, {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(candidatesEquivalent(candidate(c.a, {}, 0), candidate(c.b, {}, 0)), c.equal);
    }
    std::vector<PageCandidate> list;
    EXPECT_TRUE(addCandidateIfNew(candidate({4, 5, 6}, {}, 0), list));
    EXPECT_FALSE(addCandidateIfNew(candidate({5, 6, 4}, {}, 0), list));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(candidateIndexSignature(candidate({1, 2}, {}, 0)), 6u + 3u + 5u);
}

TEST(MXPageCandidateSearch, DuplicatesKeepTheFourSegmentChainOverTheThreeSegmentOne) {
    const std::vector<Vec2> square{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    const std::vector<Vec2> larger{{0, 0}, {104, 0}, {104, 104}, {0, 104}};
    for (bool fourFirst : {true, false}) {
        // The 3-segment one is the larger; the 4-segment one must survive in either order.
        PageCandidate four = candidate({0, 1, 2, 3}, square, 0.9f);
        PageCandidate three = candidate({1, 2, 7}, larger, 0.8f);
        std::vector<PageCandidate> list = fourFirst ? std::vector{four, three} : std::vector{three, four};
        removeDuplicateCandidates(list);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].segments.size(), 4u);
    }
    // Coverages 40 % apart, or outlines far apart, are not duplicates.
    std::vector<PageCandidate> distinct{candidate({0, 1, 2, 3}, square, 1.0f), candidate({4, 5, 6}, square, 0.6f)};
    removeDuplicateCandidates(distinct);
    EXPECT_EQ(distinct.size(), 2u);
    const std::vector<Vec2> shifted{{50, 0}, {150, 0}, {150, 100}, {50, 100}};
    std::vector<PageCandidate> apart{candidate({0, 1}, square, 1.0f), candidate({4, 5}, shifted, 1.0f)};
    removeDuplicateCandidates(apart);
    EXPECT_EQ(apart.size(), 2u);
    // Otherwise the outline more surely a sheet stays, however large the other, and of equally sure ones the
    // larger.
    for (bool smallerFirst : {true, false}) {
        const PageCandidate surer = candidate({0, 1, 2, 3}, square, 0.9f, 0.9f);
        const PageCandidate wider = candidate({0, 1, 2, 8}, larger, 0.8f, 0.4f);
        std::vector<PageCandidate> list = smallerFirst ? std::vector{surer, wider} : std::vector{wider, surer};
        removeDuplicateCandidates(list);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].corners, square);
    }
    std::vector<PageCandidate> equalKinds{candidate({0, 1}, square, 1.0f), candidate({4, 5}, larger, 1.0f)};
    removeDuplicateCandidates(equalKinds);
    ASSERT_EQ(equalKinds.size(), 1u);
    EXPECT_EQ(equalKinds[0].corners, larger);
}

TEST(MXPageCandidateSearch, OnlyAWholeSheetsOutlineIsConfident) {
    // Outlines in a 640 × 360 frame, corners counter-clockwise (y up). A sheet's outline, straight on or in
    // perspective, is confident; a kite, an outline whose paper lies on the bright side of some sides and the dark
    // side of another, one whose side is crossed by its neighbours, or one with a side unseen is not cropped to
    // (the still road crops from 0.5 on).
    const std::vector<Vec2> sheet{{200, 60}, {440, 60}, {440, 300}, {200, 300}};
    struct Case {
        const char* what;
        std::vector<Segment> sides;
        bool confident;
    } cases[] = {
        {"sheet", outlineSides(sheet), true},
        {"sheet tilted away", outlineSides({{180, 60}, {460, 60}, {400, 280}, {240, 280}}), true},
        {"kite", outlineSides({{320, 40}, {430, 220}, {320, 320}, {210, 220}}), false},
        {"paper on both sides",
         [&] {
             auto sides = outlineSides(sheet);
             sides[2] = segment({440, 300}, {200, 300}, {0, 1}, 9); // the top's bright side is above it
             return sides;
         }(),
         false},
        {"sides run on past the corners", outlineSides(sheet, 0.2f), false},
        {"three sides",
         [&] {
             auto sides = outlineSides(sheet);
             sides.pop_back();
             return sides;
         }(),
         false},
    };
    for (const Case& c : cases) {
        PageCandidate chosen;
        const MXPageDetectionResult r = detectPageFromSegments(c.sides, kW, kH, &chosen);
        if (c.confident) {
            EXPECT_GE(r.confidence, 0.9f) << c.what;
            EXPECT_NEAR(chosen.rectangleAngle, 90.0f, 0.5f) << c.what;
        } else {
            EXPECT_LT(r.confidence, 0.5f) << c.what;
        }
    }
}

TEST(MXPageCandidateSearch, RectangleCornerAngleOfQuadrilaterals) {
    struct Case {
        const char* what;
        std::vector<Vec2> corners;
        float least, most;
    } cases[] = {
        {"rectangle", {{100, 50}, {500, 50}, {500, 300}, {100, 300}}, 89.9f, 90.0f},
        // A sheet tilted about the horizontal axis through the centre, seen from its middle: its legs meet on the
        // vertical through the centre.
        {"trapezoid centred", {{180, 60}, {460, 60}, {400, 280}, {240, 280}}, 89.9f, 90.0f},
        {"sheared parallelogram", {{100, 50}, {400, 50}, {500, 300}, {200, 300}}, 60.0f, 70.0f},
        {"kite", {{320, 40}, {430, 220}, {320, 320}, {210, 220}}, 0.0f, 75.0f},
    };
    for (const Case& c : cases) {
        const float angle = rectangleCornerAngle(c.corners, kW, kH);
        EXPECT_GE(angle, c.least) << c.what;
        EXPECT_LE(angle, c.most) << c.what;
    }
    EXPECT_EQ(rectangleCornerAngle({{0, 0}, {FLT_MAX, FLT_MAX}, {1, 1}, {0, 1}}, kW, kH), 0.0f);
}

TEST(MXPageCandidateSearch, ChoosesTheMostCentralOfTheWellCoveredCandidates) {
    // A complete page off to the left, and a centred one whose left side is only partly seen. The centred one is
    // chosen only when its coverage is within 0.1 of the complete one's.
    struct Case {
        float leftSideFrom, leftSideTo; // the part of the centred page's left side (y from 320 to 40) that is seen
        float coverage;
        double centroidX;
    } cases[] = {{280, 100, 0.875f, 70}, {290, 70, 0.925f, 320}};
    for (const Case& c : cases) {
        std::vector<Segment> segs = rectangleSides(10, 100, 130, 260);
        std::vector<Segment> centred = rectangleSides(260, 40, 380, 320);
        segs.insert(segs.end(), centred.begin(), centred.begin() + 3);
        segs.push_back(segment({260, c.leftSideFrom}, {260, c.leftSideTo}, {1, 0}));
        PageCandidate chosen;
        const MXPageDetectionResult r = detectPageFromSegments(segs, kW, kH, &chosen);
        EXPECT_NEAR(r.confidence, c.centroidX == 70 ? 1.0f : c.coverage, 1e-5);
        EXPECT_NEAR((r.points[0].x + r.points[1].x + r.points[2].x + r.points[3].x) / 4, c.centroidX, 1e-3);
    }
}
