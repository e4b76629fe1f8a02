// Planes, rays, rectangles and projection intervals, in both precisions.
#include <cfloat>
#include <cmath>
#include <limits>

#include "MathTestSupport.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Checks how planes, rays, rectangles and projection intervals are built and read back, in part
// through tables of inputs and expected elements. The typed tests use small integers whose results
// are exact, so they compare without a tolerance, and the tables hold expected values as doubles
// to serve either precision. A separate untyped test covers box intervals for doubles beyond the
// float range and for NaN.
template <class T> class MathPrimitives : public ::testing::Test {};
TYPED_TEST_SUITE(MathPrimitives, Precisions);

TYPED_TEST(MathPrimitives, PlanesFromNormalsAndPoints) {
    using T = TypeParam;
    plane<T> p, copy;
    const vec3<T> n{0, 0, 2}, q{1, 1, 3};
    // The offset is the negated dot product of normal and point, -(2 * 3) = -6; the normal keeps
    // its length of 2.
    EXPECT_THAT(elements(*plane_from_normal_point(&p, &n, &q)), ElementsAre(0, 0, 2, -6));
    EXPECT_THAT(elements(*plane_copy(&copy, &p)), ElementsAre(0, 0, 2, -6));

    struct Case {
        vec3<T> a, b, c;
        std::vector<double> expected;
    };
    // The normal is the unnormalized cross product of b - a and c - a. In the last row {-1, 2, 0}
    // x {-1, 0, 3} = {6, 3, 2} and d = -(6 * 1) = -6. Collinear points give a plane of zeros.
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 1, 0}},  // counter-clockwise seen from +z
        {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, -1, 0}}, // clockwise
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0, 0}},  // collinear
        {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {6, 3, 2, -6}},
    };
    for (const Case& c : cases) {
        plane_from_points(&p, &c.a, &c.b, &c.c);
        EXPECT_THAT(elements(p), ElementsAreArray(c.expected));
    }
    // The offset is the negated sum, so a plane through the origin has d = -0.
    const Case& origin = cases[0];
    // The sign needs its own check because -0 compares equal to 0 in the loop above.
    EXPECT_TRUE(std::signbit(plane_from_points(&p, &origin.a, &origin.b, &origin.c)->d));
}

TYPED_TEST(MathPrimitives, PlaneTimesMatrix) {
    using T = TypeParam;
    const mat4<T> m{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    const plane<T> p{1, 0, -1, 2};
    plane<T> r;
    // Row 0 times the plane is 1 - 3 + 8 = 6; no inverse is taken, unlike in plane_transform.
    EXPECT_THAT(elements(*plane_multiply(&r, &m, &p)), ElementsAre(6, 14, 22, 30));
}

TYPED_TEST(MathPrimitives, Rays) {
    using T = TypeParam;
    ray<T> r;
    EXPECT_THAT(elements(*ray_x_axis(&r)), ElementsAre(0, 0, 0, 1, 0, 0));
    EXPECT_THAT(elements(*ray_y_axis(&r)), ElementsAre(0, 0, 0, 0, 1, 0));
    EXPECT_THAT(elements(*ray_z_axis(&r)), ElementsAre(0, 0, 0, 0, 0, 1));

    const vec3<T> o{1, 2, 3}, d{4, 5, 6};
    ray_set(&r, &o, &d);
    vec3<T> back;
    EXPECT_THAT(elements(*ray_origin(&back, &r)), ElementsAre(1, 2, 3));
    EXPECT_THAT(elements(*ray_direction(&back, &r)), ElementsAre(4, 5, 6));

    // The copy writes exactly the six components and nothing beyond them.
    struct Guarded {
        ray<T> value;
        // These directly follow the six elements of the ray, so a copy of eight elements would
        // overwrite them.
        T after[2];
    } guarded{{}, {-7, -8}};
    ray_copy(&guarded.value, &r);
    EXPECT_THAT(elements(guarded.value), ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_THAT(guarded.after, ElementsAre(-7, -8));
}

TYPED_TEST(MathPrimitives, RectangleCornersAndInsets) {
    using T = TypeParam;
    const rect<T> r{10, 20, 30, 40};
    struct Corner {
        std::int32_t index;
        double x, y;
    };
    // A rectangle is x, y, width and height, so the far corner is {10 + 30, 20 + 40}. Index -1
    // gives corner 0 and 7 gives corner 3, as clamping does; wrapping would send -1 to corner 3.
    const Corner corners[] = {{0, 10, 20}, {1, 40, 20}, {2, 40, 60}, {3, 10, 60}, {-1, 10, 20}, {7, 10, 60}};
    vec2<T> c;
    for (const Corner& k : corners) {
        EXPECT_THAT(elements(*rect_corner(&c, &r, k.index)), ElementsAre(k.x, k.y)) << "index " << k.index;
    }

    struct Inset {
        T dx, dy;
        std::vector<double> expected;
    };
    // The origin moves by dx while the width shrinks by twice that, 10 - 2 * 2 = 6. A negative
    // inset grows the rectangle, and one that is too large leaves a negative width, 10 - 2 * 6 =
    // -2.
    const Inset insets[] = {{2, 3, {2, 3, 6, 4}}, {-1, -1, {-1, -1, 12, 12}}, {6, 0, {6, 0, -2, 10}}};
    const rect<T> square{0, 0, 10, 10};
    rect<T> out;
    for (const Inset& i : insets) {
        EXPECT_THAT(elements(*rect_inset(&out, &square, i.dx, i.dy)), ElementsAreArray(i.expected));
    }
}

TYPED_TEST(MathPrimitives, ProjectionIntervals) {
    using T = TypeParam;
    interval<T> r;
    const vec3<T> a{1, 2, 3}, b{-1, 0, 5}, x{1, 0, 0}, twiceX{2, 0, 0};
    EXPECT_THAT(elements(*segment_axis_interval(&r, &x, &a, &b)), ElementsAre(-1, 1));
    EXPECT_THAT(elements(*segment_axis_interval(&r, &twiceX, &a, &b)), ElementsAre(-2, 2));

    const vec3<T> diagonal{1, 1, 1};
    EXPECT_THAT(elements(*triangle_axis_interval(&r, &diagonal, &a, &a, &a)), ElementsAre(6, 6));
    const vec3<T> c{0, 7, 0};
    EXPECT_THAT(elements(*triangle_axis_interval(&r, &diagonal, &a, &b, &c)), ElementsAre(4, 7));

    const box<T> cube{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}};
    EXPECT_THAT(elements(*box_axis_interval(&r, &diagonal, &cube)), ElementsAre(0, 3));
}

TEST(MathPrimitivesBounds, BoxIntervalStartsFromTheLargestFloat) {
    // In double precision a box lying wholly beyond the float range keeps that starting bound.
    boxd far;
    for (vec3d& corner : far.corners) {
        corner = {1e39, 0, 0};
    }
    far.corners[3].x = 2e39;
    const vec3d x{1, 0, 0};
    intervald r;
    box_axis_interval(&r, &x, &far);
    // No corner projects below FLT_MAX, so the starting minimum is never lowered, although the
    // least projection is 1e39.
    EXPECT_EQ(r.minimum, double(FLT_MAX));
    EXPECT_EQ(r.maximum, 2e39);

    // A NaN projection takes over both bounds, and the next corner replaces it again.
    boxf mixed{};
    mixed.corners[0].x = 5;
    mixed.corners[6].x = std::numeric_limits<float>::quiet_NaN();
    mixed.corners[7].x = -2;
    const vec3f xf{1, 0, 0};
    intervalf rf;
    box_axis_interval(&rf, &xf, &mixed);
    // The 5 of corner 0 is lost once the NaN of corner 6 takes over; corner 7 comes last and sets
    // both bounds to -2.
    EXPECT_EQ(rf.minimum, -2);
    EXPECT_EQ(rf.maximum, -2);
}
