/*
 * Checks planar lines, segments and circles and their intersections in double precision, with a
 * few float cases. A line is the set of points where a*x + b*y + c is zero; its coefficients need
 * not be normalized, and several tests show which results depend on their scale. Intersections
 * return an empty optional when there is no single answer, so each test asserts presence before
 * reading the result.
 */
#include "MorvCore/Geometry2.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace MorvCore;

using V = Vec2<double>;
using L = Line2<double>;
using S = Segment2<double>;

namespace {

void expectLine(const L& line, double a, double b, double c) {
    EXPECT_NEAR(line.a, a, 1e-12);
    EXPECT_NEAR(line.b, b, 1e-12);
    EXPECT_NEAR(line.c, c, 1e-12);
}

void expectPoint(const V& p, double x, double y) {
    EXPECT_NEAR(p.x, x, 1e-12);
    EXPECT_NEAR(p.y, y, 1e-12);
}

} // namespace

TEST(Line2, Construction) {
    // The normal is the direction turned a quarter counterclockwise: (1, 0) gives (0, 1), and c =
    // -(0*1 + 1*2) = -2.
    expectLine(L::fromPointDirection({1, 2}, {1, 0}), 0, 1, -2);
    expectLine(L::fromPointNormal({1, 2}, {0, 1}), 0, 1, -2);
    expectLine(L::fromPoints({0, 1}, {2, 3}), -2, 2, -2);
    // Two equal points define no direction and yield the all-zero line, which lineIntersection
    // later rejects.
    expectLine(L::fromPoints({4, 5}, {4, 5}), 0, 0, 0);
    expectLine(-L(1, -2, 3), -1, 2, -3);
    // Moving by (3, 5) subtracts the normal's dot product with the offset from c: 0 - 5 = -5.
    expectLine(L(0, 1, 0).translated({3, 5}), 0, 1, -5);
    EXPECT_EQ(L(1, 2, 3).direction(), V(2, -1));
    EXPECT_EQ(L(1, 2, 3).normal(), V(1, 2));
}

TEST(Line2, NormalizationKeepsTheConstantTermNonNegative) {
    // Dividing by the length 2 gives (0, 1, -2); c is negative, so all signs flip to (0, -1, 2).
    // The normal may therefore point the other way afterwards.
    const L down = L(0, 2, -4).normalized();
    expectLine(down, 0, -1, 2);
    expectLine(L(0, 2, 4).normalized(), 0, 1, 2);
    EXPECT_FALSE(std::signbit(L(3, 4, -0.0).normalized().c));

    const L line(0, 2, -4);
    // Signed distance follows the normalized form, so (0, 3) gives -3 + 2 = -1. evaluate uses the
    // raw coefficients and gives 2*3 - 4 = 2, with the opposite sign.
    EXPECT_DOUBLE_EQ(line.signedDistance({0, 0}), 2);
    EXPECT_DOUBLE_EQ(line.signedDistance({0, 3}), -1);
    EXPECT_DOUBLE_EQ(line.distance({0, 3}), 1);
    EXPECT_DOUBLE_EQ(line.evaluate({7, 3}), 2);
}

TEST(Line2, ProjectionsAndCoordinates) {
    expectPoint(L(0, 1, -2).projection({3, 5}), 3, 2);
    expectPoint(L(0, 1, -2).unitNormalProjection({3, 5}), 3, 2);
    // A normal of squared length 4 scales the unnormalized projection by 4.
    expectPoint(L(0, 2, -4).projection({3, 5}), 3, 2);
    expectPoint(L(0, 2, -4).unitNormalProjection({3, 5}), 12, 8);

    EXPECT_DOUBLE_EQ(L(1, -1, 0).yAt(2), 2);
    EXPECT_DOUBLE_EQ(L(1, -1, 3).xAt(1), -2);
    // A vertical line has b = 0, and the division gives a non-finite result rather than an error.
    EXPECT_FALSE(std::isfinite(L(1, 0, -1).yAt(2)));
}

TEST(Line2, Description) {
    EXPECT_EQ(L(1, 2, 3).description(), "Line a:1 b:2 c:3");
    EXPECT_EQ(Line2<float>(0.5f, -1, 0).description(), "Line a:0.5 b:-1 c:0");
}

TEST(Segment2, MeasuresAndProjection) {
    const S s({0, 0}, {2, 0});
    EXPECT_EQ(s.vector(), V(2, 0));
    EXPECT_EQ(s.midpoint(), V(1, 0));
    EXPECT_EQ(s.length(), 2);
    const auto foot = s.projection({3, 1});
    ASSERT_TRUE(foot);
    expectPoint(foot->point, 3, 0);
    // The parameter is not limited to the segment: 3 / 2 = 1.5 lies past the end. A segment of
    // zero length has no projection.
    EXPECT_DOUBLE_EQ(foot->t, 1.5);
    EXPECT_FALSE(S({1, 1}, {1, 1}).projection({0, 0}));

    const auto meeting = s.intersectionWithLine({1, 5}, {0, 1});
    ASSERT_TRUE(meeting);
    expectPoint(meeting->point, 1, 0);
    EXPECT_DOUBLE_EQ(meeting->t, 0.5);
    EXPECT_FALSE(s.intersectionWithLine({0, 5}, {1, 0}));
}

TEST(Intersections, Lines) {
    const auto p = lineIntersection(L(1, 0, -1), L(0, 1, -2));
    ASSERT_TRUE(p);
    expectPoint(*p, 1, 2);
    EXPECT_FALSE(lineIntersection(L(1, 1, 0), L(2, 2, 5)));
    // These lines are perpendicular, but the tiny coefficient makes the determinant 1e-11, which
    // counts as parallel.
    EXPECT_FALSE(lineIntersection(L(1e-11, 0, 0), L(0, 1, 0)));
    EXPECT_FALSE(lineIntersection(L::fromPoints({1, 1}, {1, 1}), L(0, 1, 0)));
    // Single precision uses its own, coarser tolerance.
    EXPECT_FALSE(lineIntersection(Line2<float>(1e-6f, 0, 0), Line2<float>(0, 1, 0)));
}

TEST(Intersections, LineAndCircle) {
    const Circle2<double> unit({0, 0}, 1);
    const auto two = lineCircleIntersection(L(0, 1, 0), unit);
    ASSERT_TRUE(two);
    // The first point is the one further along the line's direction (b, -a), here (1, 0). The
    // shifted case below agrees: its direction is (0, -1), so (3, 2) precedes (3, 6).
    expectPoint(two->first, 1, 0);
    ASSERT_TRUE(two->second);
    expectPoint(*two->second, -1, 0);

    const auto touching = lineCircleIntersection(L(0, 1, -1), unit);
    ASSERT_TRUE(touching);
    expectPoint(touching->first, 0, 1);
    // A tangent line gives one point, not the same point twice.
    EXPECT_FALSE(touching->second);

    EXPECT_FALSE(lineCircleIntersection(L(0, 1, -2), unit));

    // Off-centre circle: the line is moved into the circle's frame and the points back.
    const auto shifted = lineCircleIntersection(L(1, 0, -3), Circle2<double>({3, 4}, 2));
    ASSERT_TRUE(shifted && shifted->second);
    expectPoint(shifted->first, 3, 2);
    expectPoint(*shifted->second, 3, 6);
}

TEST(Intersections, Segments) {
    const auto cross = segmentIntersection(S({0, 0}, {2, 0}), S({1, -1}, {1, 1}));
    ASSERT_TRUE(cross);
    expectPoint(cross->point, 1, 0);
    EXPECT_DOUBLE_EQ(cross->t0, 0.5);
    EXPECT_DOUBLE_EQ(cross->t1, 0.5);

    const auto touch = segmentIntersection(S({0, 0}, {1, 0}), S({1, 0}, {1, 1}));
    ASSERT_TRUE(touch);
    // End points belong to the segments, so parameters of exactly 0 and 1 are accepted.
    EXPECT_DOUBLE_EQ(touch->t0, 1);
    EXPECT_DOUBLE_EQ(touch->t1, 0);

    EXPECT_FALSE(segmentIntersection(S({0, 0}, {1, 0}), S({2, -1}, {2, 1})));
    // The carrying lines meet at (0.5, 0), but there t1 = -0.5 / 1.5, which is before the second
    // segment starts.
    EXPECT_FALSE(segmentIntersection(S({0, 0}, {1, 0}), S({0.5, 0.5}, {0.5, 2})));
    // Overlapping segments on one line share many points and are reported as no intersection.
    EXPECT_FALSE(segmentIntersection(S({0, 0}, {2, 0}), S({1, 0}, {3, 0})));
    EXPECT_FALSE(segmentIntersection(S({0, 0}, {2, 0}), S({0, 1}, {2, 1})));
}
