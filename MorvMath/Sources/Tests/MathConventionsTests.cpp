// What every operation shares: layouts, the result-first calling convention, the three forms, the
// conversions to single precision and the computation in double of the float overloads.
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "MathTestSupport.h"

using ::testing::ElementsAre;

// Pins down conventions that the math operations share rather than the arithmetic of one of them.
// The typed suite repeats its layout checks for the types in Precisions; the plain tests name
// float and double types directly. They compare returned pointers with the storage passed in, feed
// the double-to-float conversions values whose rounding is known, and run the suffixed float form,
// the float overload and the double form side by side on equal inputs, with the double result as
// the reference.
template <class T> class MathLayout : public ::testing::Test {};
TYPED_TEST_SUITE(MathLayout, Precisions);

TYPED_TEST(MathLayout, TypesAreContiguousElements) {
    using T = TypeParam;
    // The sizes are checked at compile time, so padding or an extra member stops the build instead
    // of failing a test.
    static_assert(sizeof(vec2<T>) == 2 * sizeof(T) && sizeof(vec3<T>) == 3 * sizeof(T));
    static_assert(sizeof(vec4<T>) == 4 * sizeof(T) && sizeof(quat<T>) == 4 * sizeof(T));
    static_assert(sizeof(mat2<T>) == 4 * sizeof(T) && sizeof(mat3<T>) == 9 * sizeof(T));
    static_assert(sizeof(mat4<T>) == 16 * sizeof(T) && sizeof(plane<T>) == 4 * sizeof(T));
    static_assert(sizeof(ray<T>) == 6 * sizeof(T) && sizeof(rect<T>) == 4 * sizeof(T));
    static_assert(sizeof(interval<T>) == 2 * sizeof(T) && sizeof(box<T>) == 24 * sizeof(T));
    // The scalar part of a quaternion comes first.
    const quat<T> q{1, 2, 3, 4};
    EXPECT_THAT(elements(q), ElementsAre(1, 2, 3, 4));
    EXPECT_EQ(offsetof(quat<T>, w), 0u);
    const ray<T> r{{1, 2, 3}, {4, 5, 6}};
    EXPECT_THAT(elements(r), ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST(MathConventions, EveryOperationReturnsItsResultStorage) {
    vec2f a2{1, 2}, r2;
    vec2d a2d{1, 2}, r2d;
    vec3f a3{1, 2, 3}, b3{3, 1, 2}, c3{2, 3, 1}, r3;
    vec3d a3d{1, 2, 3}, b3d{3, 1, 2}, r3d;
    vec4f a4{1, 2, 3, 4}, r4;
    vec4d a4d{1, 2, 3, 4}, r4d;
    mat2f m2{{1, 2, 3, 4}}, r2m;
    mat2d m2d{{1, 2, 3, 4}}, r2md;
    mat3f m3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    mat4f m4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, r4m;
    mat4d m4d{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, r4md;
    quatf qa{1, 0, 0, 0}, qb{0, 1, 0, 0}, rq;
    quatd qad{1, 0, 0, 0}, qbd{0, 1, 0, 0}, rqd;
    planef pa{0, 1, 0, 0}, rp;
    planed pad{0, 1, 0, 0}, rpd;
    // These rays have no initial value; rows of the table fill them through ray_set and
    // ray_x_axis_d before ray_copy, ray_origin and ray_direction_d read them.
    rayf ra, rr;
    rayd rad;
    rectf rc{0, 0, 1, 1}, rrc;
    rectd rcd{0, 0, 1, 1};
    intervalf ri;
    intervald rid;
    boxf rb;
    // Zeroed because box_axis_interval_d and box_convert_d_to_f read it.
    boxd bxd{};
    // The operations run while this array is initialized, and a braced list is evaluated left to
    // right, so the order of the rows matters: with ray_copy above ray_set an unset ray would be
    // read. The void pointers let results of different types share one table.
    const std::pair<const void*, const void*> calls[] = {
        {vec2_copy_f(&r2, &a2), &r2},
        {vec2_add_d(&r2d, &a2d, &a2d), &r2d},
        {vec2_subtract(&r2, &a2, &a2), &r2},
        {vec2_rotate_f(&r2, &a2, 1), &r2},
        {vec2_rotate(&r2, &a2, 1), &r2},
        {vec2_rotate_d(&r2d, &a2d, 1), &r2d},
        {vec2_lerp(&r2d, &a2d, &a2d, 0.5), &r2d},
        {vec3_copy_f(&r3, &a3), &r3},
        {vec3_set_d(&r3d, 1, 2, 3), &r3d},
        {vec3_add(&r3, &a3, &b3), &r3},
        {vec3_subtract(&r3d, &a3d, &b3d), &r3d},
        {vec3_negate_f(&r3, &a3), &r3},
        {vec3_scale_d(&r3d, &a3d, 2), &r3d},
        {vec3_add_scaled(&r3, &a3, &b3, 2), &r3},
        {vec3_lerp(&r3, &a3, &b3, 2), &r3},
        {vec3_blend_f(&r3, &a3, &b3, 2), &r3},
        {vec3_min(&r3, &a3, &b3), &r3},
        {vec3_max_d(&r3d, &a3d, &b3d), &r3d},
        {vec3_step(&r3, &a3, &b3), &r3},
        {vec3_smoothstep_f(&r3, &a3, &b3, &c3), &r3},
        {vec3_smoothstep(&r3d, &a3d, &b3d, &a3d), &r3d},
        {vec3_smooth_pulse(&r3, &a3, &b3, &c3, &a3), &r3},
        {vec3_cross_product_f(&r3, &a3, &b3), &r3},
        {vec3_normalize_d(&r3d, &a3d), &r3d},
        {vec3_project_x(&r3, &a3), &r3},
        {vec3_project_y(&r3, &a3), &r3},
        {vec3_project_z_d(&r3d, &a3d), &r3d},
        {vec3_project_xy(&r3, &a3), &r3},
        {vec3_project_yz(&r3, &a3), &r3},
        {vec3_project_xz_f(&r3, &a3), &r3},
        {vec3_reflect(&r3, &a3, &b3), &r3},
        {vec3_refract_f(&r3, &a3, &b3, 1.5f), &r3},
        {vec3_refract(&r3d, &a3d, &b3d, 1.5), &r3d},
        {vec4_set(&r4, 1, 2, 3, 4), &r4},
        {vec4_copy_d(&r4d, &a4d), &r4d},
        {vec4_lerp_f(&r4, &a4, &a4, 0.5f), &r4},
        {mat2_rotation_f(&r2m, 1), &r2m},
        {mat2_rotation(&r2md, 1), &r2md},
        {mat2_scaling(&r2m, 1, 2), &r2m},
        {mat2_multiply_d(&r2md, &m2d, &m2d), &r2md},
        {mat4_copy(&r4m, &m4), &r4m},
        {mat4_multiply_f(&r4m, &m4, &m4), &r4m},
        {mat4_multiply(&r4md, &m4d, &m4d), &r4md},
        {vec2_multiply(&r2, &m2, &a2), &r2},
        {vec3_multiply_f(&r3, &m3, &a3), &r3},
        {vec4_multiply_d(&r4d, &m4d, &a4d), &r4d},
        {vec4_transpose_transform(&r4, &m4, &a4), &r4},
        {vec2_transform_f(&r2, &m3, &a2), &r2},
        {vec3_transform(&r3d, &m4d, &a3d), &r3d},
        {vec3_dehomogenize(&r3, &a3), &r3},
        {vec4_dehomogenize_d(&r4d, &a4d), &r4d},
        {vec3_transform_direction(&r3, &m4, &a3), &r3},
        {vec4_transform_displacement_f(&r3, &m4, &a4), &r3},
        {quat_set_d(&rqd, 1, 0, 0, 0), &rqd},
        {quat_copy(&rq, &qa), &rq},
        {quat_from_axis_angle_f(&rq, &a3, 1), &rq},
        {quat_from_axis_angle(&rqd, &a3d, 1), &rqd},
        {quat_from_mat4(&rq, &m4), &rq},
        {quat_from_mat4_d(&rqd, &m4d), &rqd},
        {quat_multiply(&rq, &qa, &qb), &rq},
        {quat_add_f(&rq, &qa, &qb), &rq},
        {quat_subtract(&rqd, &qad, &qbd), &rqd},
        {quat_scale(&rq, &qa, 2), &rq},
        {quat_normalize_d(&rqd, &qbd), &rqd},
        {quat_slerp_f(&rq, &qa, &qb, 0.5f), &rq},
        {quat_slerp(&rqd, &qad, &qbd, 0.5), &rqd},
        {plane_copy_f(&rp, &pa), &rp},
        {plane_from_normal_point(&rpd, &a3d, &b3d), &rpd},
        {plane_from_points_f(&rp, &a3, &b3, &c3), &rp},
        {plane_multiply(&rpd, &m4d, &pad), &rpd},
        {ray_set(&ra, &a3, &b3), &ra},
        {ray_x_axis_d(&rad), &rad},
        {ray_y_axis(&ra), &ra},
        {ray_z_axis_f(&ra), &ra},
        {ray_copy(&rr, &ra), &rr},
        {ray_origin(&r3, &ra), &r3},
        {ray_direction_d(&r3d, &rad), &r3d},
        {rect_corner_f(&r2, &rc, 2), &r2},
        {rect_corner(&r2d, &rcd, 2), &r2d},
        {rect_inset(&rrc, &rc, 1, 1), &rrc},
        {segment_axis_interval_f(&ri, &a3, &a3, &b3), &ri},
        {triangle_axis_interval(&rid, &a3d, &a3d, &b3d, &a3d), &rid},
        {box_axis_interval_d(&rid, &a3d, &bxd), &rid},
        {vec3_convert_d_to_f(&r3, &a3d), &r3},
        {mat4_convert_d_to_f(&r4m, &m4d), &r4m},
        {box_convert_d_to_f(&rb, &bxd), &rb},
    };
    // Two unequal pointers do not say which call failed, so the message gives the zero-based row;
    // call #0 is vec2_copy_f. A mismatch does not stop the loop.
    for (size_t i = 0; i < std::size(calls); ++i) {
        EXPECT_EQ(calls[i].first, calls[i].second) << "call #" << i;
    }
}

TEST(MathConventions, ConversionToSinglePrecisionRoundsToNearest) {
    mat4d big{};
    // 1e39 lies beyond the largest float, about 3.4e38, so it has to become an infinity of the
    // same sign and not be clamped.
    big.m[0] = 1e39;
    big.m[1] = -1e39;
    big.m[2] = 0.1;
    big.m[3] = 1.0 + 0x1p-24; // halfway between 1 and the next float: ties to even
    // The extra 2^-40 lifts the value just past the halfway point, so it rounds up to 1 + 2^-23.
    // Truncation would give 1 here, yet would pass the tie above unnoticed.
    big.m[4] = 1.0 + 0x1p-24 + 0x1p-40;
    big.m[5] = std::numeric_limits<double>::quiet_NaN();
    mat4f small;
    mat4_convert_d_to_f(&small, &big);
    EXPECT_EQ(small.m[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(small.m[1], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(small.m[2], 0.1f);
    EXPECT_EQ(small.m[3], 1.0f);
    EXPECT_EQ(small.m[4], 1.0f + 0x1p-23f);
    EXPECT_TRUE(std::isnan(small.m[5]));
    // The result matrix has no initial value, so this zero has to come from the conversion
    // reaching the last element.
    EXPECT_EQ(small.m[15], 0.0f);

    const vec3d v{1e39, 0.1, -2};
    vec3f vf;
    EXPECT_THAT(elements(*vec3_convert_d_to_f(&vf, &v)), ElementsAre(INFINITY, double(0.1f), -2));

    boxd b;
    for (int i = 0; i < 8; ++i) {
        // The x value numbers the corner, so a skipped or swapped corner shows up in the
        // comparison below.
        b.corners[i] = {double(i), 0.1 * i, -1e40};
    }
    boxf bf;
    box_convert_d_to_f(&bf, &b);
    for (int i = 0; i < 8; ++i) {
        EXPECT_THAT(elements(bf.corners[i]), ElementsAre(i, double(float(0.1 * i)), -INFINITY));
    }
}

// The float overloads of the operations with a transcendental step take that step in double: they are not
// the single-precision forms under another name. Slerp, whose quotients of sines lose most in single
// precision, comes out closer to the double result that way.
TEST(MathConventions, FloatOverloadsComputeTheirTranscendentalStepInDouble) {
    // Errors are summed over 199 angles, since at a single angle the suffixed form may happen to
    // land nearer.
    double errorSuffixed = 0, errorOverload = 0;
    int differing = 0;
    const quatf a{1, 0, 0, 0};
    const quatd ad{1, 0, 0, 0};
    for (int i = 1; i < 200; ++i) {
        // The angle runs up to about 2.73. From i = 115 on its cosine is negative, so slerp also
        // has to choose the shorter arc by flipping an input.
        const float angle = 0.0137f * i, t = 0.31f;
        const quatf b{std::cos(angle), std::sin(angle), 0, 0};
        // Widened from the rounded floats, not recomputed from the angle, so that the three calls
        // see identical inputs and the differences come from the calculation alone.
        const quatd bd{b.w, b.x, b.y, b.z};
        quatf suffixed, overload;
        quatd exact;
        quat_slerp_f(&suffixed, &a, &b, t);
        quat_slerp(&overload, &a, &b, t);
        quat_slerp_d(&exact, &ad, &bd, double(t));
        errorSuffixed += std::abs(suffixed.w - exact.w) + std::abs(suffixed.x - exact.x);
        errorOverload += std::abs(overload.w - exact.w) + std::abs(overload.x - exact.x);
        differing += suffixed.w != overload.w || suffixed.x != overload.x;
    }
    EXPECT_LT(errorOverload, errorSuffixed);
    // If the overload merely forwarded to the suffixed form, this count would stay zero.
    EXPECT_GT(differing, 0);

    differing = 0;
    const vec3f n{0, 1, 0};
    const vec3d nd{0, 1, 0};
    for (int i = 1; i < 200; ++i) {
        // The direction has unit length up to rounding and points down, against the normal; s
        // grows from about 0.007 to 0.99.
        const float s = std::sin(0.0071f * i);
        const vec3f v{s, -std::sqrt(1 - s * s), 0};
        const vec3d vd{v.x, v.y, v.z};
        vec3f suffixed, overload;
        vec3d exact;
        vec3_refract_f(&suffixed, &v, &n, 1.33f);
        vec3_refract(&overload, &v, &n, 1.33f);
        // double(1.33f) is the widened float, not 1.33, so the reference uses the same ratio as
        // the float calls.
        vec3_refract_d(&exact, &vd, &nd, double(1.33f));
        // The bound is less than two float steps just above 1, where a step is 2^-23 or about
        // 1.19e-7. The suffixed form is not held to it and merely has to differ somewhere.
        EXPECT_THAT(elements(overload), near(elements(exact), 2e-7));
        differing += suffixed.x != overload.x || suffixed.y != overload.y;
    }
    EXPECT_GT(differing, 0);
}
