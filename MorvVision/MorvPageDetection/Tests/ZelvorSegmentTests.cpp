#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "PageDetectionTestSupport.h"
#include "ZelvorSegment.h"

using namespace Zelvor;
using pdtest::segment;
using pdtest::unit;

TEST(ZelvorSegment, LineFollowsTheFirstGradientThenTheChordOnTheGradientSide) {
    Segment s;
    addEdgePoint(s, {10, 20, 0.6f, 0.8f});
    EXPECT_DOUBLE_EQ(s.a, 0.6f);
    EXPECT_DOUBLE_EQ(s.b, 0.8f);
    EXPECT_NEAR(s.a * 10 + s.b * 20 + s.c, 0.0, 1e-9);

    // A vertical chord: the normal turns horizontal, towards +x where the first gradient pointed.
    s.missedScanlines = 2;
    addEdgePoint(s, {10, 0, 0.6f, 0.8f});
    EXPECT_EQ(s.missedScanlines, 0);
    EXPECT_NEAR(s.a, 1.0, 1e-7);
    EXPECT_NEAR(s.b, 0.0, 1e-7);
    for (const EdgePoint& p : s.points) {
        EXPECT_NEAR(s.a * p.x + s.b * p.y + s.c, 0.0, 1e-5);
    }

    // The same chord with a gradient to -x keeps the normal on that side.
    Segment t;
    addEdgePoint(t, {10, 20, -0.6f, 0.8f});
    addEdgePoint(t, {10, 0, -0.6f, 0.8f});
    EXPECT_NEAR(t.a, -1.0, 1e-7);
}

TEST(ZelvorSegment, MergeCostGrowsWithTheAngleBetweenNormals) {
    // Two collinear-ish overlapping segments whose normals differ by the angle.
    struct Case {
        double degrees;
        bool mergeable;
    } cases[] = {{0, true}, {9, true}, {11, false}, {180, false}};
    const Segment a = segment({0, 0}, {100, 0}, {0, 1});
    for (const Case& c : cases) {
        Segment b = a;
        const Vec2 n = unit(90 + c.degrees);
        b.a = n.x;
        b.b = n.y;
        const float cost = segmentMergeCost(a, b, 1, 1, 1);
        EXPECT_EQ(cost < 1.0f, c.mergeable) << c.degrees << "° cost " << cost;
        if (c.degrees == 180) {
            EXPECT_NEAR(cost, 2.0f / 0.01519227f, 1e-2);
        }
        if (c.degrees == 9) {
            EXPECT_NEAR(cost, 0.81f, 0.01f);
        }
    }
}

TEST(ZelvorSegment, MergeCostChargesGapsAlongAndOffsetsAcrossTheLine) {
    const Segment a = segment({0, 0}, {100, 0}, {0, 1});
    // A continuation after a gap of half A's length: gap 0.5 over a span of 1 → 0.5 / 3.
    EXPECT_NEAR(segmentMergeCost(a, segment({150, 0}, {250, 0}, {0, 1}), 1, 1, 1), 0.5f / 3, 1e-5);
    // An overlapping parallel 5 pixels away: 5 / 5 = 1, not merged.
    EXPECT_NEAR(segmentMergeCost(a, segment({20, 5}, {80, 5}, {0, 1}), 1, 1, 1), 1.0f, 1e-5);
    EXPECT_NEAR(segmentMergeCost(a, segment({20, 5}, {80, 5}, {0, 1}), 1, 1, 0.5f), 0.5f, 1e-5);
}

TEST(ZelvorSegment, MergingOrdersPointsAlongTheOldChordAndRefits) {
    Segment a = segment({50, 0}, {100, 1}, {0, 1}, 3);
    const Segment b = segment({0, 0}, {40, 0}, {0, 1}, 3);
    mergeSegmentInto(a, b);
    ASSERT_EQ(a.points.size(), 6u);
    for (std::size_t k = 1; k < a.points.size(); ++k) {
        EXPECT_LE(a.points[k - 1].x, a.points[k].x);
    }
    EXPECT_EQ(a.points.front().x, 0);
    EXPECT_EQ(a.points.back().x, 100);
    EXPECT_GT(a.b, 0.99); // still pointing to the bright side
    EXPECT_NEAR(a.a * 100 + a.b * 1 + a.c, 0.0, 1e-4);
}

TEST(ZelvorSegment, ConnectionCostOfCornersParallelsAndDegenerateSegments) {
    const Segment bottom = segment({0, 0}, {100, 0}, {0, 1});
    const Segment left = segment({0, 100}, {0, 0}, {1, 0});
    Vec2 x;
    // Meeting exactly at the ends: the last point of `left` and the first of `bottom`.
    EXPECT_FLOAT_EQ(segmentConnectionCost(bottom, false, left, true, x), 0.0f);
    EXPECT_EQ(x, (Vec2{0, 0}));
    // The far end of `bottom`: the corner lies one segment length away.
    EXPECT_FLOAT_EQ(segmentConnectionCost(bottom, true, left, true, x), 1.0f);

    const Segment top = segment({0, 50}, {100, 50}, {0, 1});
    const float parallel = segmentConnectionCost(bottom, false, top, false, x);
    EXPECT_EQ(x, (Vec2{FLT_MAX, FLT_MAX}));
    EXPECT_FALSE(parallel < 1.0f);

    Segment dot = segment({5, 5}, {5.005f, 5}, {1, 0}, 2);
    dot.a = 1, dot.b = 0, dot.c = -5;
    EXPECT_EQ(segmentConnectionCost(bottom, false, dot, false, x), FLT_MAX);
}

TEST(ZelvorSegment, HullAndDoubledArea) {
    std::vector<Vec2> hull;
    convexHull({{1, 1}, {0, 0}, {0.5f, 0.5f}, {1, 0}, {0, 1}, {0.5f, 0}}, hull);
    const std::vector<Vec2> expected{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    EXPECT_EQ(hull, expected);
    EXPECT_FLOAT_EQ(doubledPolygonArea(hull), 2.0f);
    EXPECT_FLOAT_EQ(doubledPolygonArea({{0, 1}, {1, 1}, {1, 0}, {0, 0}}), -2.0f);
    EXPECT_EQ(doubledPolygonArea({{0, 0}, {3, 4}}), 0.0f);

    convexHull({{2, 3}}, hull);
    EXPECT_EQ(hull.size(), 1u);
    convexHull({}, hull);
    EXPECT_TRUE(hull.empty());
}

TEST(ZelvorSegment, FittingDropsStrayEndsAndKeepsABowedEdgeWhole) {
    // A vertical edge x = 100 from y = 0 to 300, one point every 20 pixels, gradient towards +x.
    auto edge = [](auto offset) {
        Segment s;
        for (int i = 0; i <= 15; ++i) {
            const float y = float(i) * 20;
            addEdgePoint(s, {100 + offset(i), y, 1, 0});
        }
        return s;
    };
    // Two points of another edge, 25 pixels off, taken in at the start by a merge: they go, and the line is the
    // edge's own.
    Segment stray = edge([](int i) { return i < 2 ? 25.0f : 0.0f; });
    EXPECT_EQ(fitSegmentLineToPoints(stray, 3), 2u);
    ASSERT_EQ(stray.points.size(), 14u);
    EXPECT_NEAR(stray.a, 1.0, 1e-6);
    EXPECT_NEAR(stray.c, -100.0, 1e-3);
    // A curled sheet's edge bowing 2.5 % of its length inwards keeps every point, and the line runs through its
    // ends, where the corners are, not through the middle of the bow.
    Segment bowed = edge([](int i) { return 7.5f * (1.0f - std::pow((float(i) - 7.5f) / 7.5f, 2.0f)); });
    EXPECT_EQ(fitSegmentLineToPoints(bowed, 3), 0u);
    EXPECT_EQ(bowed.points.size(), 16u);
    EXPECT_NEAR(bowed.a * 100 + bowed.b * 0 + bowed.c, 0.0, 1e-3);
    EXPECT_NEAR(bowed.a * 100 + bowed.b * 300 + bowed.c, 0.0, 1e-3);
    EXPECT_GT(bowed.a, 0.99); // the normal keeps its side
    // When most points disagree nothing is dropped.
    Segment zigzag = edge([](int i) { return i % 2 ? 30.0f : 0.0f; });
    EXPECT_EQ(fitSegmentLineToPoints(zigzag, 3), 0u);
    EXPECT_EQ(zigzag.points.size(), 16u);
}
