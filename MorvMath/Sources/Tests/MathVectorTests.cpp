// Vector operations on vec2, vec3 and vec4, in both precisions through the overloaded names.
#include <cmath>
#include <limits>

#include "MathTestSupport.h"

using ::testing::ElementsAre;
using ::testing::IsNan;

// The fixture is empty: it only carries the type parameter, so that the tests below run once with
// float and once with double.
template <class T> class MathVector : public ::testing::Test {};
TYPED_TEST_SUITE(MathVector, Precisions);

TYPED_TEST(MathVector, ComponentArithmetic) {
    using T = TypeParam;
    const vec3<T> a{1, 2, 3}, b{4, -5, 6};
    vec3<T> r;
    // The expectations read through the returned pointer, so they also require the function to
    // hand back its result argument. ElementsAre compares with ==, which suits these small whole
    // numbers because both precisions hold them exactly.
    EXPECT_THAT(elements(*vec3_add(&r, &a, &b)), ElementsAre(5, -3, 9));
    EXPECT_THAT(elements(*vec3_subtract(&r, &a, &b)), ElementsAre(-3, 7, -3));
    EXPECT_THAT(elements(*vec3_negate(&r, &a)), ElementsAre(-1, -2, -3));
    EXPECT_THAT(elements(*vec3_scale(&r, &a, 2)), ElementsAre(2, 4, 6));
    // The scale applies to the second operand: 1 + 2*4 = 9, 2 + 2*(-5) = -8, 3 + 2*6 = 15.
    EXPECT_THAT(elements(*vec3_add_scaled(&r, &a, &b, 2)), ElementsAre(9, -8, 15));
    EXPECT_THAT(elements(*vec3_set(&r, 7, 8, 9)), ElementsAre(7, 8, 9));
    EXPECT_THAT(elements(*vec3_copy(&r, &b)), ElementsAre(4, -5, 6));

    const vec2<T> p{1, 2}, q{4, 6};
    vec2<T> r2;
    EXPECT_THAT(elements(*vec2_add(&r2, &p, &q)), ElementsAre(5, 8));
    EXPECT_THAT(elements(*vec2_subtract(&r2, &p, &q)), ElementsAre(-3, -4));
    EXPECT_THAT(elements(*vec2_copy(&r2, &q)), ElementsAre(4, 6));
    EXPECT_EQ(vec2_length_squared(&q), 52);
    // The difference is (3, 4), a 3-4-5 triangle, so the root is exact and EXPECT_EQ can stand in
    // both precisions.
    EXPECT_EQ(vec2_distance(&p, &q), 5);

    vec4<T> r4;
    EXPECT_THAT(elements(*vec4_set(&r4, 1, 2, 3, 4)), ElementsAre(1, 2, 3, 4));
    const vec4<T> c4 = r4;
    EXPECT_THAT(elements(*vec4_copy(&r4, &c4)), ElementsAre(1, 2, 3, 4));
}

TYPED_TEST(MathVector, InterpolationsExtrapolateOutsideTheUnitRange) {
    using T = TypeParam;
    const vec2<T> a2{1, 2}, b2{3, 5};
    const vec3<T> a3{1, 2, -1}, b3{3, 5, 1};
    const vec4<T> a4{1, 2, -1, 0}, b4{3, 5, 1, 4};
    vec2<T> r2;
    vec3<T> r3;
    vec4<T> r4;
    // t = 2 gives 2b - a.
    EXPECT_THAT(elements(*vec2_lerp(&r2, &a2, &b2, 2)), ElementsAre(5, 8));
    // By component: 2*3 - 1 = 5, 2*5 - 2 = 8, 2*1 - (-1) = 3. A t clamped to 1 would give b
    // itself.
    EXPECT_THAT(elements(*vec3_lerp(&r3, &a3, &b3, 2)), ElementsAre(5, 8, 3));
    EXPECT_THAT(elements(*vec4_lerp(&r4, &a4, &b4, 2)), ElementsAre(5, 8, 3, 8));
    EXPECT_THAT(elements(*vec3_lerp(&r3, &a3, &b3, T(0.5))), ElementsAre(2, 3.5, 0));
    // Blend runs the other way: 0.25*a + 0.75*b.
    EXPECT_THAT(elements(*vec3_blend(&r3, &a3, &b3, T(0.25))), ElementsAre(2.5, 4.25, 0.5));
    // The weight belongs to the first operand, so 1 returns a, whereas a lerp at 1 returns b.
    EXPECT_THAT(elements(*vec3_blend(&r3, &a3, &b3, 1)), ElementsAre(1, 2, -1));
}

TYPED_TEST(MathVector, SelectionsAreStrictAndFallToTheSecondOperandOnNaN) {
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const vec3<T> a{1, nan, 2}, b{0, 5, 2};
    vec3<T> r;
    // A comparison with NaN is false, so the middle component comes from b (5) in min and max
    // alike. An implementation that swapped its operands would let the NaN through.
    EXPECT_THAT(elements(*vec3_min(&r, &a, &b)), ElementsAre(0, 5, 2));
    EXPECT_THAT(elements(*vec3_max(&r, &a, &b)), ElementsAre(1, 5, 2));
    // step: x > edge gives 1; equality and NaN give 0.
    const vec3<T> edge{1, 1, nan}, x{2, 1, 5};
    EXPECT_THAT(elements(*vec3_step(&r, &edge, &x)), ElementsAre(1, 0, 0));
}

TYPED_TEST(MathVector, SmoothstepClampsAndIsUndefinedOnlyAtCoincidentEdges) {
    using T = TypeParam;
    vec3<T> r;
    const vec3<T> zero{0, 0, 0}, one{1, 1, 1}, x{T(0.5), -3, 7};
    // With t clamped to 0..1 and the curve t*t*(3 - 2t), 0.5 gives 0.25*2 = 0.5, while -3 and 7
    // stop at 0 and 1.
    EXPECT_THAT(elements(*vec3_smoothstep(&r, &zero, &one, &x)), ElementsAre(0.5, 0, 1));
    const vec3<T> two{2, 2, 2}, around{1, 3, 2};
    // With both edges at 2 the division is by zero: 1 gives -infinity, clamped to 0; 3 gives
    // +infinity, clamped to 1; 2 gives 0/0, which is NaN and must survive the clamp.
    EXPECT_THAT(elements(*vec3_smoothstep(&r, &two, &two, &around)), ElementsAre(0, 1, IsNan()));
    const vec3<T> quarter{T(0.25), T(0.25), T(0.25)};
    // 0.0625 * (3 - 0.5) = 0.15625, or 5/32, which binary holds exactly; hence a tolerance of 0.
    EXPECT_THAT(elements(*vec3_smoothstep(&r, &zero, &one, &quarter)), near({0.15625, 0.15625, 0.15625}, 0));

    const vec3<T> a{0, 0, 0}, b{1, 1, 1}, c{2, 2, 2}, at{0, 1, 2};
    EXPECT_THAT(elements(*vec3_smooth_pulse(&r, &a, &b, &c, &at)), ElementsAre(0, 1, 0));
    const vec3<T> halfway{T(0.5), T(1.5), 3};
    // The pulse climbs from a to b and falls from b to c: 0.5 is half way up, 1.5 half way down,
    // and 3 lies past c, where it stays 0.
    EXPECT_THAT(elements(*vec3_smooth_pulse(&r, &a, &b, &c, &halfway)), ElementsAre(0.5, 0.5, 0));
}

TYPED_TEST(MathVector, EqualityIsExactOnDifferences) {
    using T = TypeParam;
    const T inf = std::numeric_limits<T>::infinity();
    const vec3<T> pz{0, 0, 0}, nz{-0.0, 0, 0}, i1{inf, 0, 0}, mixed{0, -0.0, 0}, tiny{0, 0, T(1e-30)};
    EXPECT_TRUE(vec3_equal(&pz, &nz));
    EXPECT_FALSE(vec3_equal(&i1, &i1)) << "inf - inf is NaN";
    EXPECT_TRUE(vec3_is_zero(&mixed));
    // 1e-30 is representable in float, but its square underflows to 0 there, so a zero test made
    // through the squared length would fail here.
    EXPECT_FALSE(vec3_is_zero(&tiny));

    const vec3<T> ones{1, 1, 1}, within{T(1.5), T(0.5), 1}, beyond{T(1.6), 1, 1};
    // The bound is inclusive: the differences are exactly 0.5 and still count as equal.
    EXPECT_TRUE(vec3_equal_epsilon(&ones, &within, T(0.5)));
    EXPECT_FALSE(vec3_equal_epsilon(&ones, &beyond, T(0.5)));

    const T nan = std::numeric_limits<T>::quiet_NaN();
    const vec4<T> p{1, 2, 3, 4}, q{1, 2, 3, T(4.25)}, n{1, 2, 3, nan};
    EXPECT_TRUE(vec4_equal(&p, &p));
    EXPECT_FALSE(vec4_equal(&p, &q));
    EXPECT_TRUE(vec4_equal_epsilon(&p, &q, T(0.25)));
    EXPECT_FALSE(vec4_equal_epsilon(&n, &n, inf)) << "a NaN difference is never within tolerance";
}

TYPED_TEST(MathVector, ProductsAndLengths) {
    using T = TypeParam;
    const vec3<T> ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1};
    vec3<T> r;
    // The right-handed convention: x cross y is z, and swapping the operands flips the sign.
    EXPECT_THAT(elements(*vec3_cross_product(&r, &ex, &ey)), ElementsAre(0, 0, 1));
    EXPECT_THAT(elements(*vec3_cross_product(&r, &ey, &ex)), ElementsAre(0, 0, -1));
    EXPECT_EQ(vec3_triple_product(&ex, &ey, &ez), 1);
    EXPECT_EQ(vec3_triple_product(&ey, &ex, &ez), -1);

    const vec3<T> a{1, 2, 3}, b{4, -5, 6}, c{3, 0, 4};
    EXPECT_EQ(vec3_dot(&a, &b), 12);
    EXPECT_EQ(vec3_length_squared(&a), 14);
    EXPECT_EQ(vec3_length(&c), 5);
    // The difference is (2, 0, 4), so the squared distance is 20. The expected root is taken in T,
    // since a double root would not match the float result.
    EXPECT_EQ(vec3_distance(&c, &ex), std::sqrt(T(20)));
    EXPECT_THAT(elements(*vec3_cross_product(&r, &a, &b)), ElementsAre(27, 6, -13));
    // Fixes the operand order as a . (b x c): b x c is (-20, 2, 15), and its dot product with a is
    // -20 + 4 + 45 = 29.
    EXPECT_EQ(vec3_triple_product(&a, &b, &c), vec3_dot(&a, vec3_cross_product(&r, &b, &c)));
}

TYPED_TEST(MathVector, NormalizeLeavesTheResultAloneWithoutADirection) {
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const vec3<T> v{3, 0, 4}, zero{0, 0, 0}, broken{nan, 1, 1};
    // The sevens are a marker: they show that a vector of zero or NaN length leaves the
    // destination unwritten, not zeroed.
    vec3<T> r{7, 7, 7};
    EXPECT_THAT(elements(*vec3_normalize(&r, &zero)), ElementsAre(7, 7, 7));
    EXPECT_THAT(elements(*vec3_normalize(&r, &broken)), ElementsAre(7, 7, 7));
    EXPECT_THAT(elements(*vec3_normalize(&r, &v)), near({0.6, 0, 0.8}, tolerance<T>()));
}

TYPED_TEST(MathVector, ProjectionsKeepTheNamedComponents) {
    using T = TypeParam;
    const vec3<T> v{1, 2, 3};
    vec3<T> r;
    EXPECT_THAT(elements(*vec3_project_x(&r, &v)), ElementsAre(1, 0, 0));
    EXPECT_THAT(elements(*vec3_project_y(&r, &v)), ElementsAre(0, 2, 0));
    EXPECT_THAT(elements(*vec3_project_z(&r, &v)), ElementsAre(0, 0, 3));
    EXPECT_THAT(elements(*vec3_project_xy(&r, &v)), ElementsAre(1, 2, 0));
    EXPECT_THAT(elements(*vec3_project_yz(&r, &v)), ElementsAre(0, 2, 3));
    EXPECT_THAT(elements(*vec3_project_xz(&r, &v)), ElementsAre(1, 0, 3));
}

TYPED_TEST(MathVector, RotationTurnsCounterClockwise) {
    using T = TypeParam;
    const vec2<T> v{1, 0};
    vec2<T> r;
    vec2_rotate(&r, &v, T(kPi / 2));
    // The rounded kPi / 2 has a cosine slightly off 0, about 4e-8 in float, so x needs a bound
    // while the sine still rounds to exactly 1.
    EXPECT_NEAR(r.x, 0, 1e-7);
    EXPECT_EQ(r.y, 1);
    EXPECT_THAT(elements(*vec2_rotate(&r, &v, T(kPi))), near({-1, 0}, tolerance<T>()));
}

TYPED_TEST(MathVector, ReflectionAndRefraction) {
    using T = TypeParam;
    const vec3<T> up{0, 1, 0};
    vec3<T> r;
    const vec3<T> falling{1, -1, 0};
    // v - 2(v.n)n with v.n = -1 turns (1, -1, 0) into (1, 1, 0).
    EXPECT_THAT(elements(*vec3_reflect(&r, &falling, &up)), ElementsAre(1, 1, 0));

    struct Case {
        vec3<T> v;
        T ratio;
        std::vector<double> expected;
    };
    // The tangential part is divided by the ratio. Ratio 2 takes 0.6 to 0.3, leaving a normal part
    // of sqrt(1 - 0.09) = 0.9539. Ratio 0.5 would need 0.8 / 0.5 = 1.6, more than a unit vector
    // can hold, so the ray is reflected instead.
    const Case cases[] = {
        {{0, -1, 0}, T(1.5), {0, -1, 0}},              // normal incidence passes straight
        {{T(0.8), T(-0.6), 0}, T(0.5), {0.8, 0.6, 0}}, // total internal reflection
        {{T(0.6), T(-0.8), 0}, 1, {0.6, -0.8, 0}},     // equal media, against the normal
        {{T(0.6), T(0.8), 0}, 1, {0.6, 0.8, 0}},       // equal media, from the other side
        {{T(0.6), T(-0.8), 0}, 2, {0.3, -0.9539392014169456, 0}},
    };
    for (const Case& c : cases) {
        // All cases share one expectation, so the trace names the incoming vector when one fails.
        SCOPED_TRACE(testing::PrintToString(elements(c.v)));
        EXPECT_THAT(elements(*vec3_refract(&r, &c.v, &up, c.ratio)), near(c.expected, 4 * tolerance<T>()));
    }
}
