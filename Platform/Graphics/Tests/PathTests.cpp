// Building paths: quadratic curves, ovals, reversal, transforms and the stroke settings a path carries.
#include <gtest/gtest.h>

#include <cmath>

#include "Graphics/Path.h"

using gfx::Path;
using gfx::Point;
using Type = Path::ElementType;

namespace {

// The point at t of the cubic element that starts at `start`.
Point cubicAt(Point start, const Path::Element& e, double t) {
    // These are the Bernstein weights, which add up to 1. An element holds two control points and
    // its end but not its start, so the caller passes that in.
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * start.x + b * e.points[0].x + c * e.points[1].x + d * e.points[2].x,
            a * start.y + b * e.points[0].y + c * e.points[1].y + d * e.points[2].y};
}

} // namespace

TEST(PathTest, QuadraticCurveTracesTheSameCurveAsACubic) {
    const Point start{2, 3}, control{10, -4}, end{20, 9};
    Path path;
    path.moveTo(start);
    path.quadCurveTo(control, end);
    ASSERT_EQ(path.elements().size(), 2u);
    ASSERT_EQ(path.elements()[1].type, Type::CurveTo);
    // Both curves are polynomials of degree three at most in t, so agreement at more than three
    // values of t means they agree everywhere, within the tolerance.
    for (double t : {0.0, 0.25, 0.5, 0.8, 1.0}) {
        const double u = 1 - t;
        const Point quad{u * u * start.x + 2 * u * t * control.x + t * t * end.x,
                         u * u * start.y + 2 * u * t * control.y + t * t * end.y};
        const Point cubic = cubicAt(start, path.elements()[1], t);
        EXPECT_NEAR(cubic.x, quad.x, 1e-9) << t;
        EXPECT_NEAR(cubic.y, quad.y, 1e-9) << t;
    }
}

TEST(PathTest, OvalLiesOnTheEllipseInBothDirections) {
    const gfx::Rect rect(10, 20, 60, 30);
    for (bool clockwise : {true, false}) {
        Path oval;
        oval.addOvalInRect(rect, clockwise);
        ASSERT_EQ(oval.elements().size(), 6u); // move, four quarters, close
        // The centre is (40, 35) and the radii are 30 and 15, so the path starts at the right end,
        // 40 + 30 = 70.
        EXPECT_EQ(oval.elements().front().points[0], (Point{70, 35}));
        EXPECT_EQ(oval.elements().back().type, Type::Close);
        // Screen y grows downwards: the first quarter ends at the bottom when clockwise, at the top otherwise.
        EXPECT_EQ(oval.elements()[1].points[2], (Point{40, clockwise ? 50.0 : 20.0}));
        Point start = oval.elements()[0].points[0];
        for (std::size_t i = 1; i <= 4; ++i) {
            for (double t : {0.3, 0.5, 0.7}) {
                const Point p = cubicAt(start, oval.elements()[i], t);
                // Dividing by the radii turns the ellipse into a unit circle, where r should be 1.
                // A cubic can only approximate a quarter circle, with the usual control points to
                // about 0.00027, hence the tolerance.
                const double r = std::hypot((p.x - 40) / 30, (p.y - 35) / 15);
                EXPECT_NEAR(r, 1.0, 3e-4) << clockwise << " quarter " << i << " t " << t;
            }
            // Each quarter starts where the one before ended.
            start = oval.elements()[i].points[2];
        }
    }
    EXPECT_EQ(Path::ovalInRect(rect).boundingBox(), rect);
}

TEST(PathTest, ReversalKeepsSubpathsClosedAndTheStrokeSettings) {
    Path p;
    p.moveTo({0, 0});
    p.lineTo({4, 0});
    p.lineTo({4, 4});
    p.close();
    p.moveTo({10, 10});
    p.curveTo({11, 10}, {12, 11}, {12, 12});
    p.setLineWidth(3);
    p.setLineCapStyle(Path::LineCap::Round);
    p.setLineJoinStyle(Path::LineJoin::Round);
    // The order of the subpaths is reversed as well, so the open curve comes first and its control
    // points trade places. The closed one starts at its last point (4, 4), and its closing edge is
    // still made by close, not by an extra line.
    Path r = p.reversed();
    Path expected;
    expected.moveTo({12, 12});
    expected.curveTo({12, 11}, {11, 10}, {10, 10});
    expected.moveTo({4, 4});
    expected.lineTo({4, 0});
    expected.lineTo({0, 0});
    expected.close();
    expected.setLineWidth(3);
    expected.setLineCapStyle(Path::LineCap::Round);
    expected.setLineJoinStyle(Path::LineJoin::Round);
    EXPECT_EQ(r, expected);
}

TEST(PathTest, TransformMovesEveryPointAndKeepsTheWidth) {
    Path p;
    p.moveTo({1, 0});
    p.curveTo({2, 0}, {3, 1}, {3, 2});
    p.close();
    p.setLineWidth(4);
    // The scale applies first, then the move: (1, 0) becomes (2, 0) and then (7, -1). The other
    // order would give (12, -3).
    const auto t = gfx::AffineTransform::scale(2, 3).concat(gfx::AffineTransform::translation(5, -1));
    Path moved = p.transformed(t);
    EXPECT_EQ(moved.elements()[0].points[0], (Point{7, -1}));
    EXPECT_EQ(moved.elements()[1].points[0], (Point{9, -1}));
    // The end point (3, 2) scales to (6, 6) and moves to (11, 5).
    EXPECT_EQ(moved.elements()[1].points[2], (Point{11, 5}));
    EXPECT_EQ(moved.elements()[2].type, Type::Close);
    // The width is a setting of the path and isn't scaled with its points.
    EXPECT_EQ(moved.lineWidth(), 4);
    EXPECT_NE(moved, p);
}
