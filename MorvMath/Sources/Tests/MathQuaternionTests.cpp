// Quaternions, in both precisions.
#include <cmath>

#include "MathTestSupport.h"

using ::testing::ElementsAre;

// Checks quaternion arithmetic, conversion from matrices and interpolation, with elements in the
// order w, x, y, z. The fixture supplies turns about z as matrices and a quarter turn as a
// quaternion; converted matrices are compared with quaternions built from the same axis and angle.
// The slerp test starts from pairs whose midpoint is known and goes on to pairs whose arc is
// ambiguous or vanishes.
template <class T> class MathQuaternion : public ::testing::Test {
protected:
    // The rotation by angle about z as a 4x4 matrix.
    static mat4<T> turnAboutZ(double angle) {
        const T c = T(std::cos(angle)), s = T(std::sin(angle));
        return {{c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    }
    // The elements are the cosine and sine of half the angle, 45 degrees, and both equal
    // sqrt(0.5).
    static quat<T> quarterTurnAboutZ() { return {T(std::sqrt(0.5)), 0, 0, T(std::sqrt(0.5))}; }
};
TYPED_TEST_SUITE(MathQuaternion, Precisions);

TYPED_TEST(MathQuaternion, ConstructionAndArithmetic) {
    using T = TypeParam;
    quat<T> q, r;
    EXPECT_THAT(elements(*quat_set(&q, 1, 2, 3, 4)), ElementsAre(1, 2, 3, 4));
    const quat<T> p{T(0.5), -1, 0, 2};
    EXPECT_THAT(elements(*quat_add(&r, &q, &p)), ElementsAre(1.5, 1, 3, 6));
    EXPECT_THAT(elements(*quat_subtract(&r, &q, &p)), ElementsAre(0.5, 3, 3, 2));
    EXPECT_THAT(elements(*quat_scale(&r, &q, 2)), ElementsAre(2, 4, 6, 8));
    EXPECT_THAT(elements(*quat_copy(&r, &p)), ElementsAre(0.5, -1, 0, 2));
    const quat<T> five{1, 2, 4, 2}, zero{0, 0, 0, 0}, two{2, 0, 0, 0};
    // The squares add up to 1 + 4 + 16 + 4 = 25.
    EXPECT_EQ(quat_length(&five), 5);
    // A zero quaternion has no direction; it comes back as zero, not as the NaN that dividing by
    // its length would give.
    EXPECT_THAT(elements(*quat_normalize(&r, &zero)), ElementsAre(0, 0, 0, 0));
    EXPECT_THAT(elements(*quat_normalize(&r, &two)), ElementsAre(1, 0, 0, 0));
    EXPECT_THAT(elements(*quat_normalize(&r, &five)), near({0.2, 0.4, 0.8, 0.4}, tolerance<T>()));

    const vec3<T> z{0, 0, 1};
    EXPECT_THAT(elements(*quat_from_axis_angle(&r, &z, T(kPi / 2))),
                near({std::sqrt(0.5), 0, 0, std::sqrt(0.5)}, tolerance<T>()));
}

TYPED_TEST(MathQuaternion, HamiltonProduct) {
    using T = TypeParam;
    const quat<T> i{0, 1, 0, 0}, j{0, 0, 1, 0}, one{1, 0, 0, 0}, q{1, 2, 3, 4}, p{5, -6, 7, -8};
    quat<T> r;
    EXPECT_THAT(elements(*quat_multiply(&r, &i, &j)), ElementsAre(0, 0, 0, 1));
    // Exchanging the factors flips the sign, so the order of the arguments matters.
    EXPECT_THAT(elements(*quat_multiply(&r, &j, &i)), ElementsAre(0, 0, 0, -1));
    EXPECT_THAT(elements(*quat_multiply(&r, &one, &q)), elements(q));
    // The scalar part is 1 * 5 + 2 * 6 - 3 * 7 + 4 * 8 = 28.
    EXPECT_THAT(elements(*quat_multiply(&r, &q, &p)), ElementsAre(28, -48, 14, 44));
}

TYPED_TEST(MathQuaternion, FromMatrixUsesTheFullTrace) {
    using T = TypeParam;
    quat<T> r;
    const mat4<T> halfTurnAboutX{{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}};
    const mat4<T> zero{};
    // The diagonal of a half turn sums to zero, which the conversion does not handle: it gives the identity.
    EXPECT_THAT(elements(*quat_from_mat4(&r, &halfTurnAboutX)), ElementsAre(1, 0, 0, 0));
    EXPECT_THAT(elements(*quat_from_mat4(&r, &zero)), ElementsAre(1, 0, 0, 0));

    const vec3<T> z{0, 0, 1};
    // The trace of such a turn is 2 + 2 cos(angle) = 4 cos^2(angle / 2), which is positive for
    // these angles. They stay within a half turn either way, so w is positive and the sign of the
    // expected quaternion is settled.
    for (double angle : {0.0, 0.3, kPi / 2, 2.5, -1.0}) {
        SCOPED_TRACE(angle);
        const mat4<T> m = this->turnAboutZ(angle);
        quat<T> expected;
        quat_from_axis_angle(&expected, &z, T(angle));
        EXPECT_THAT(elements(*quat_from_mat4(&r, &m)), near(elements(expected), 4 * tolerance<T>()));
    }
}

TYPED_TEST(MathQuaternion, SlerpTakesTheShorterArc) {
    using T = TypeParam;
    const quat<T> one{1, 0, 0, 0}, quarter = this->quarterTurnAboutZ();
    // The same rotation as the quarter turn with opposite signs; its dot product with the identity
    // is negative, which makes slerp flip it.
    const quat<T> negated{-quarter.w, 0, 0, -quarter.z};
    const std::vector<double> eighth{std::cos(kPi / 8), 0, 0, std::sin(kPi / 8)};
    quat<T> r;
    EXPECT_THAT(elements(*quat_slerp(&r, &one, &quarter, T(0.5))), near(eighth, tolerance<T>()));
    EXPECT_THAT(elements(*quat_slerp(&r, &one, &negated, T(0.5))), near(eighth, tolerance<T>()));
    // At t = 1 the result is the flipped endpoint, so it equals the quarter turn and not the
    // argument that was passed.
    EXPECT_THAT(elements(*quat_slerp(&r, &one, &negated, 1)), near(elements(quarter), tolerance<T>()));
    EXPECT_THAT(elements(*quat_slerp(&r, &quarter, &one, 0)), elements(quarter));
    // t beyond 1 keeps turning.
    EXPECT_THAT(elements(*quat_slerp(&r, &one, &quarter, 2)), near({0, 0, 0, 1}, 4 * tolerance<T>()));

    // Exactly a right angle apart in four dimensions (a half turn): b is negated.
    const quat<T> halfTurnAboutX{0, 1, 0, 0};
    EXPECT_THAT(elements(*quat_slerp(&r, &one, &halfTurnAboutX, T(0.5))),
                near({std::sqrt(0.5), -std::sqrt(0.5), 0, 0}, tolerance<T>()));

    // Equal and opposite quaternions have no arc between them: the result is a.
    for (T t : {T(-1), T(0.3), T(1), T(4)}) {
        // The angle between the two is zero, so a plain quotient of sines would be 0 / 0.
        EXPECT_THAT(elements(*quat_slerp(&r, &one, &one, t)), ElementsAre(1, 0, 0, 0));
        const quat<T> minusOne{-1, 0, 0, 0};
        EXPECT_THAT(elements(*quat_slerp(&r, &one, &minusOne, t)), ElementsAre(1, 0, 0, 0));
        // Compared within a tolerance because the squares of the rounded sqrt(0.5) need not add up
        // to exactly 1.
        EXPECT_THAT(elements(*quat_slerp(&r, &quarter, &quarter, t)), near(elements(quarter), tolerance<T>()));
    }
}
