// Matrix products, matrix-vector products and the projective transforms, in both precisions.
#include <cmath>
#include <limits>

#include "MathTestSupport.h"

using ::testing::ElementsAre;
using ::testing::IsNan;

// Checks the matrix operations against small hand-computed cases. The fixture's builders store
// matrices row by row with the translation in the last column, and vectors are multiplied as
// columns on the right. Where the arithmetic stays exact the elements are compared exactly,
// otherwise within a tolerance. Inversion, solving and the transforms of normals and planes also
// report success, so the tests check that before the result, which a failed call must leave as it
// was.
template <class T> class MathMatrix : public ::testing::Test {
protected:
    static mat4<T> identity() { return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}; }
    static mat4<T> translation(T x, T y, T z) { return {{1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1}}; }
    static mat4<T> scaling(T x, T y, T z) { return {{x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1}}; }
};
TYPED_TEST_SUITE(MathMatrix, Precisions);

TYPED_TEST(MathMatrix, TwoByTwo) {
    using T = TypeParam;
    mat2<T> rot, scale, product;
    mat2_rotation(&rot, T(kPi / 2));
    const vec2<T> ex{1, 0};
    vec2<T> byMatrix, byRotate;
    vec2_multiply(&byMatrix, &rot, &ex);
    // The expected x comes from vec2_rotate because the cosine of a rounded pi / 2 is not zero,
    // about -4.4e-8 in float; the sine does round to exactly 1.
    EXPECT_THAT(elements(byMatrix), ElementsAre(elements(*vec2_rotate(&byRotate, &ex, T(kPi / 2)))[0], 1));
    EXPECT_THAT(elements(rot), near({0, -1, 1, 0}, 1e-7));

    EXPECT_THAT(elements(*mat2_scaling(&scale, 2, 3)), ElementsAre(2, 0, 0, 3));
    const mat2<T> a{{1, 2, 3, 4}}, b{{5, 6, 7, 8}};
    // The first element is 1 * 5 + 2 * 7 = 19; the reversed product would start with 5 * 1 + 6 * 3
    // = 23.
    EXPECT_THAT(elements(*mat2_multiply(&product, &a, &b)), ElementsAre(19, 22, 43, 50));
    const vec2<T> v{1, 1};
    vec2<T> r;
    EXPECT_THAT(elements(*vec2_multiply(&r, &a, &v)), ElementsAre(3, 7));
}

TYPED_TEST(MathMatrix, ProductAppliesTheRightFactorFirst) {
    using T = TypeParam;
    const mat4<T> scale = this->scaling(2, 2, 2), move = this->translation(1, 0, 0);
    mat4<T> product, copy;
    // The origin is first moved to x = 1 and then doubled to 2. With the factors exchanged it
    // would end at 1.
    mat4_multiply(&product, &scale, &move);
    const vec3<T> origin{0, 0, 0};
    vec3<T> r;
    EXPECT_THAT(elements(*vec3_transform(&r, &product, &origin)), ElementsAre(2, 0, 0));
    EXPECT_THAT(elements(*mat4_copy(&copy, &product)), ElementsAre(2, 0, 0, 2, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1));

    const mat4<T> a{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    const mat4<T> id = this->identity();
    EXPECT_THAT(elements(*mat4_multiply(&product, &a, &id)), elements(a));
    EXPECT_THAT(elements(*mat4_multiply(&product, &a, &a)),
                ElementsAre(90, 100, 110, 120, 202, 228, 254, 280, 314, 356, 398, 440, 426, 484, 542, 600));
}

TYPED_TEST(MathMatrix, MatrixVectorProducts) {
    using T = TypeParam;
    // Only row 0, column 1 is set: multiplying moves y into x, the transposed product moves x into y.
    mat4<T> single{};
    single.m[1] = 1;
    const vec4<T> ex{1, 0, 0, 0}, ey{0, 1, 0, 0};
    vec4<T> r;
    EXPECT_THAT(elements(*vec4_transpose_transform(&r, &single, &ex)), ElementsAre(0, 1, 0, 0));
    EXPECT_THAT(elements(*vec4_multiply(&r, &single, &ey)), ElementsAre(1, 0, 0, 0));

    const mat4<T> a{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    const vec4<T> v{1, 0, -1, 2};
    // Row 0 gives 1 - 3 + 8 = 6. The transposed product below works on column 0 instead: 1 - 9 +
    // 26 = 18.
    EXPECT_THAT(elements(*vec4_multiply(&r, &a, &v)), ElementsAre(6, 14, 22, 30));
    EXPECT_THAT(elements(*vec4_transpose_transform(&r, &a, &v)), ElementsAre(18, 20, 22, 24));

    const mat3<T> m3{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    const vec3<T> v3{1, 0, -1};
    vec3<T> r3;
    EXPECT_THAT(elements(*vec3_multiply(&r3, &m3, &v3)), ElementsAre(-2, -2, -2));
}

TYPED_TEST(MathMatrix, ProjectiveTransformsDivideOnlyByAUsableW) {
    using T = TypeParam;
    mat4<T> project = this->identity();
    // The last row becomes {0, 0, 1, 0}, so p gets w = 2 and is halved, while onPlane gets w = 0
    // and comes back undivided instead of infinite.
    project.m[14] = 1;
    project.m[15] = 0; // w = z
    vec3<T> r;
    const vec3<T> p{2, 4, 2}, onPlane{1, 2, 0};
    EXPECT_THAT(elements(*vec3_transform(&r, &project, &p)), ElementsAre(1, 2, 1));
    EXPECT_THAT(elements(*vec3_transform(&r, &project, &onPlane)), ElementsAre(1, 2, 0));

    const mat3<T> m{{2, 0, 1, 0, 2, 1, 0, 0, 1}};
    const vec2<T> q{1, 1};
    vec2<T> r2;
    EXPECT_THAT(elements(*vec2_transform(&r2, &m, &q)), ElementsAre(3, 3));
    const mat3<T> halve{{1, 0, 0, 0, 1, 0, 0, 0, 2}};
    EXPECT_THAT(elements(*vec2_transform(&r2, &halve, &q)), ElementsAre(0.5, 0.5));

    const T nan = std::numeric_limits<T>::quiet_NaN();
    const vec3<T> h{4, 6, 2}, atInfinity{4, 6, 0};
    EXPECT_THAT(elements(*vec3_dehomogenize(&r, &h)), ElementsAre(2, 3, 1));
    // The last of the three components is the divisor here; when it is zero the vector is returned
    // unchanged.
    EXPECT_THAT(elements(*vec3_dehomogenize(&r, &atInfinity)), ElementsAre(4, 6, 0));
    const vec4<T> h4{2, 4, 6, 2}, undefined{2, 4, 6, nan};
    vec4<T> r4;
    EXPECT_THAT(elements(*vec4_dehomogenize(&r4, &h4)), ElementsAre(1, 2, 3, 1));
    // A check against zero alone would let the NaN through and turn x, y and z into NaN as well.
    EXPECT_THAT(elements(*vec4_dehomogenize(&r4, &undefined)), ElementsAre(2, 4, 6, IsNan()));
}

TYPED_TEST(MathMatrix, DirectionsAndDisplacementsIgnoreTranslation) {
    using T = TypeParam;
    mat4<T> move = this->translation(5, 6, 7);
    const vec3<T> ex{1, 0, 0};
    vec3<T> r;
    EXPECT_THAT(elements(*vec3_transform_direction(&r, &move, &ex)), ElementsAre(1, 0, 0));
    const vec4<T> p{1, 2, 3, 1};
    // The point has w = 1, yet the offset is not added: the result is {1, 2, 3}, not {6, 8, 10}.
    EXPECT_THAT(elements(*vec4_transform_displacement(&r, &move, &p)), ElementsAre(1, 2, 3));
    mat4<T> scaleMove = this->scaling(2, 3, 4);
    scaleMove.m[3] = 9;
    EXPECT_THAT(elements(*vec4_transform_displacement(&r, &scaleMove, &p)), ElementsAre(2, 6, 12));

    // The translation column is multiplied by zero, not skipped, so a NaN there still shows.
    move.m[7] = std::numeric_limits<T>::quiet_NaN();
    EXPECT_THAT(elements(*vec3_transform_direction(&r, &move, &ex)), ElementsAre(1, IsNan(), 0));
}

// ---- Inversion ----

TYPED_TEST(MathMatrix, InvertsRegularMatrices) {
    using T = TypeParam;
    mat4<T> inverse;
    const mat4<T> id = this->identity();
    // ASSERT and not EXPECT, since the inverse has no initial value and would be read unset after
    // a failure.
    ASSERT_TRUE(mat4_invert(&inverse, &id));
    EXPECT_THAT(elements(inverse), elements(id));

    const mat4<T> move = this->translation(1, 2, 3);
    ASSERT_TRUE(mat4_invert(&inverse, &move));
    EXPECT_THAT(elements(inverse), elements(this->translation(-1, -2, -3)));

    // A zero leading element needs a row exchange.
    const mat4<T> swap{{0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    // Swapping x and y twice restores them, so this matrix is its own inverse.
    ASSERT_TRUE(mat4_invert(&inverse, &swap));
    EXPECT_THAT(elements(inverse), elements(swap));

    // A general matrix: m * m^-1 is the identity.
    const mat4<T> m{{2, -1, 0, 3, 1, 4, -2, 0, 0, 5, 1, -1, 3, 0, 2, 6}};
    ASSERT_TRUE(mat4_invert(&inverse, &m));
    mat4<T> product;
    // The product is checked from both sides, with a wider bound because the rounding of the
    // inversion and of the multiplication add up.
    EXPECT_THAT(elements(*mat4_multiply(&product, &m, &inverse)), near(elements(id), 8 * tolerance<T>()));
    EXPECT_THAT(elements(*mat4_multiply(&product, &inverse, &m)), near(elements(id), 8 * tolerance<T>()));

    mat4<T> inverseTranspose;
    ASSERT_TRUE(mat4_invert_transpose(&inverseTranspose, &m));
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The untransposed inverse of m is still held from above, so element (r, c) is
            // compared with its (c, r), for example index 3 with index 12.
            EXPECT_NEAR(inverseTranspose.m[4 * r + c], inverse.m[4 * c + r], tolerance<T>());
        }
    }
}

TYPED_TEST(MathMatrix, SingularMatricesFailAndLeaveTheResultUntouched) {
    using T = TypeParam;
    // Row 1 is zero here and twice row 0 in the next matrix; in both cases elimination finds no
    // pivot in the second column.
    const mat4<T> zeroRow{{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    const mat4<T> dependentRows{{1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1}};
    // Only the last pivot, met in the back substitution, is zero.
    const mat4<T> zeroLastColumn{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0}};
    const mat4<T> zero{};
    const vec4<T> b{1, 2, 3, 4};
    for (const mat4<T>* singular : {&zeroRow, &dependentRows, &zeroLastColumn, &zero}) {
        // The identity is a known filling, so even a partial write by a failing call would be
        // seen. The second call can reuse it because the first must have left it alone.
        mat4<T> res = this->identity();
        EXPECT_FALSE(mat4_invert(&res, singular));
        EXPECT_THAT(elements(res), elements(this->identity()));
        EXPECT_FALSE(mat4_invert_transpose(&res, singular));
        EXPECT_THAT(elements(res), elements(this->identity()));

        vec4<T> x{9, 9, 9, 9};
        EXPECT_FALSE(mat4_solve(&x, singular, &b));
        EXPECT_THAT(elements(x), ElementsAre(9, 9, 9, 9));
        vec3<T> n{9, 9, 9};
        const vec3<T> up{0, 1, 0};
        // Normals and planes are transformed through the inverse of the matrix, so they have to
        // fail for the same matrices.
        EXPECT_FALSE(vec3_transform_normal(&n, singular, &up));
        EXPECT_THAT(elements(n), ElementsAre(9, 9, 9));
        plane<T> pl{9, 9, 9, 9};
        const plane<T> ground{0, 1, 0, 0};
        EXPECT_FALSE(plane_transform(&pl, singular, &ground));
        EXPECT_THAT(elements(pl), ElementsAre(9, 9, 9, 9));
    }
}

TYPED_TEST(MathMatrix, SolvesLinearSystems) {
    using T = TypeParam;
    const mat4<T> diagonal{{2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 16}};
    vec4<T> x;
    const vec4<T> b{2, 4, 8, 16};
    ASSERT_TRUE(mat4_solve(&x, &diagonal, &b));
    EXPECT_THAT(elements(x), ElementsAre(1, 1, 1, 1));

    // Equal magnitudes in the first column (1, -1, 1, 0); the solution does not depend on the tie.
    const mat4<T> tie{{1, 1, 0, 0, -1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1}};
    // The equations are x + y = 3, -x + y = 1, x + z = 4 and w = 5, solved by {1, 2, 3, 5}.
    const vec4<T> rhs{3, 1, 4, 5};
    ASSERT_TRUE(mat4_solve(&x, &tie, &rhs));
    EXPECT_THAT(elements(x), near({1, 2, 3, 5}, tolerance<T>()));
}

TYPED_TEST(MathMatrix, NormalsAndPlanesFollowTheInverseTranspose) {
    using T = TypeParam;
    const mat4<T> stretch = this->scaling(2, 1, 1);
    const vec3<T> n{1, 1, 0};
    vec3<T> r;
    ASSERT_TRUE(vec3_transform_normal(&r, &stretch, &n));
    // The result is not renormalized, but it stays perpendicular to the stretched surface: the
    // tangent {1, -1, 0} becomes {2, -1, 0}, and 0.5 * 2 - 1 * 1 = 0.
    EXPECT_THAT(elements(r), ElementsAre(0.5, 1, 0));

    // The rotation by 90 degrees about z is its own inverse transpose.
    const mat4<T> turn{{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    mat4<T> t;
    ASSERT_TRUE(mat4_invert_transpose(&t, &turn));
    EXPECT_THAT(elements(t), near(elements(turn), tolerance<T>()));

    const mat4<T> lift = this->translation(0, 5, 0);
    const plane<T> ground{0, 1, 0, 0};
    plane<T> moved;
    ASSERT_TRUE(plane_transform(&moved, &lift, &ground));
    // The plane y = 0 becomes y = 5, that is y - 5 = 0. Multiplying the plane by the matrix itself
    // would leave it at {0, 1, 0, 0}.
    EXPECT_THAT(elements(moved), ElementsAre(0, 1, 0, -5));

    // Every point of the plane, mapped by m, lies on the transformed plane.
    const mat4<T> m{{2, -1, 0, 3, 1, 4, -2, 0, 0, 5, 1, -1, 0, 0, 0, 1}};
    const plane<T> slanted{1, 2, -1, 3};
    ASSERT_TRUE(plane_transform(&moved, &m, &slanted));
    const vec3<T> onPlane{1, -1, 2}; // 1 - 2 - 2 + 3 = 0
    vec3<T> image;
    // The last row of m is {0, 0, 0, 1}, so w stays 1 and no division takes place; the point lands
    // on {6, -7, -4}.
    vec3_transform(&image, &m, &onPlane);
    EXPECT_NEAR(moved.a * image.x + moved.b * image.y + moved.c * image.z + moved.d, 0, 16 * tolerance<T>());
}
