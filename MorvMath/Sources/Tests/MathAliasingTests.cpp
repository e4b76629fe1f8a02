// Result storage shared with an input: the operations that forbid it stop with a report naming the condition
// and the form called; the others give the same result in place as with distinct storage.
//
// The checks must hold with assertions compiled out, so this file is built as a release build would be.
#ifndef NDEBUG
#define NDEBUG
#endif

#include <functional>

#include "MathTestSupport.h"

using ::testing::ElementsAre;

namespace {

struct Misuse {
    std::function<void()> call;
    const char* report; // regular expression matched against the process's error output
};

} // namespace

TEST(MathAliasingDeathTest, ForbiddenSharingStopsWithTheFormsName) {
    static vec2f v2{1, 2};
    static vec2d v2d{1, 2};
    static vec3f v3{1, 2, 3}, w3{3, 2, 1};
    static vec3d v3d{1, 2, 3};
    static vec4f v4{1, 2, 3, 4};
    static vec4d v4d{1, 2, 3, 4};
    static mat2f m2{{1, 2, 3, 4}};
    static mat2d m2d{{1, 2, 3, 4}};
    static mat3f m3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    static mat4f m4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    static mat4d m4d{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    static planef pf{0, 1, 0, 0};
    static planed pd{0, 1, 0, 0};
    static mat2f other2{};
    static mat4f other4{};
    const Misuse cases[] = {
        {[] { vec2_multiply_f(&v2, &m2, &v2); }, "\\(res != v\\), function vec2_multiply_f,"},
        {[] { vec2_multiply(&v2, &m2, &v2); }, "\\(res != v\\), function vec2_multiply,"},
        {[] { vec2_multiply_d(&v2d, &m2d, &v2d); }, "\\(res != v\\), function vec2_multiply_d,"},
        {[] { vec3_multiply(&v3, &m3, &v3); }, "\\(res != v\\), function vec3_multiply,"},
        {[] { vec4_multiply_f(&v4, &m4, &v4); }, "\\(res != v\\), function vec4_multiply_f,"},
        {[] { vec4_transpose_transform_d(&v4d, &m4d, &v4d); }, "\\(res != v\\), function vec4_transpose_transform_d,"},
        {[] { vec3_cross_product_f(&v3, &v3, &w3); }, "\\(res != a && res != b\\), function vec3_cross_product_f,"},
        {[] { vec3_cross_product(&v3d, &v3d, &v3d); }, "\\(res != a && res != b\\), function vec3_cross_product,"},
        {[] { mat2_multiply(&other2, &m2, &other2); }, "\\(a != res && b != res\\), function mat2_multiply,"},
        {[] { mat4_multiply_f(&other4, &other4, &m4); }, "\\(res != a && res != b\\), function mat4_multiply_f,"},
        {[] { (void)mat4_invert_f(&m4, &m4); }, "\\(res != src\\), function mat4_invert_f,"},
        {[] { (void)mat4_invert(&m4d, &m4d); }, "\\(res != src\\), function mat4_invert,"},
        {[] { (void)mat4_invert_transpose_d(&m4d, &m4d); }, "\\(res != src\\), function mat4_invert_transpose_d,"},
        // The plane operations report the four-component product they are.
        {[] { plane_multiply_f(&pf, &m4, &pf); }, "\\(res != v\\), function vec4_multiply_f,"},
        {[] { (void)plane_transform(&pd, &m4d, &pd); }, "\\(res != v\\), function vec4_multiply,"},
    };
    for (const Misuse& c : cases) {
        SCOPED_TRACE(c.report);
        EXPECT_DEATH(c.call(), c.report);
    }
}

TEST(MathAliasing, EqualValuesAtDistinctAddressesPass) {
    const mat2f m{{0, 1, 1, 0}};
    const vec2f v{1, 2};
    vec2f res = v;
    EXPECT_THAT(elements(*vec2_multiply_f(&res, &m, &v)), ElementsAre(2, 1));
    const mat4d id{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    mat4d inverse = id;
    EXPECT_TRUE(mat4_invert(&inverse, &id));
    // A singular matrix fails before the plane's storage is looked at.
    const mat4d zero{};
    planed p{0, 1, 0, 0};
    EXPECT_FALSE(plane_transform(&p, &zero, &p));
}

// In-place use of the operations that allow it, and of those that read every input before writing.
template <class T> class MathInPlace : public ::testing::Test {
protected:
    // Runs op with distinct storage and then with the result in the storage of the input `shared`, and
    // expects equal results.
    template <class R, class Op> static void expectSame(const R& input, Op op) {
        R distinct{};
        op(&distinct, &input);
        R shared = input;
        op(&shared, &shared);
        EXPECT_EQ(elements(shared), elements(distinct));
    }
};
TYPED_TEST_SUITE(MathInPlace, Precisions);

TYPED_TEST(MathInPlace, ReadsAllInputsBeforeWriting) {
    using T = TypeParam;
    const vec2<T> v2{T(0.6), T(-0.8)};
    this->expectSame(v2, [](vec2<T>* r, const vec2<T>* v) { vec2_rotate(r, v, T(0.7)); });

    const vec3<T> n{0, 1, 0}, slanted{T(0.6), T(-0.8), 0}, grazing{T(0.8), T(-0.6), 0};
    this->expectSame(slanted, [&](vec3<T>* r, const vec3<T>* v) { vec3_reflect(r, v, &n); });
    this->expectSame(n, [&](vec3<T>* r, const vec3<T>* nn) { vec3_reflect(r, &slanted, nn); });
    for (T ratio : {T(1.5), T(0.5)}) { // refraction, then total internal reflection
        for (const vec3<T>& v : {slanted, grazing}) {
            this->expectSame(v, [&](vec3<T>* r, const vec3<T>* vv) { vec3_refract(r, vv, &n, ratio); });
            this->expectSame(n, [&](vec3<T>* r, const vec3<T>* nn) { vec3_refract(r, &v, nn, ratio); });
        }
    }

    const quat<T> a{T(0.5), T(0.5), T(0.5), T(0.5)}, b{T(std::sqrt(0.5)), 0, 0, T(std::sqrt(0.5))};
    this->expectSame(a, [&](quat<T>* r, const quat<T>* q) { quat_multiply(r, q, &b); });
    this->expectSame(b, [&](quat<T>* r, const quat<T>* q) { quat_multiply(r, &a, q); });
    this->expectSame(a, [&](quat<T>* r, const quat<T>* q) { quat_multiply(r, q, q); });
    this->expectSame(a, [&](quat<T>* r, const quat<T>* q) { quat_slerp(r, q, &b, T(0.3)); });
    this->expectSame(b, [&](quat<T>* r, const quat<T>* q) { quat_slerp(r, &a, q, T(0.3)); });
    this->expectSame(a, [](quat<T>* r, const quat<T>* q) { quat_normalize(r, q); });

    const mat4<T> m{{2, -1, 0, 3, 1, 4, -2, 0, 0, 5, 1, -1, 1, 0, 2, 6}};
    const mat3<T> m3{{2, 0, 1, 0, 3, 1, 1, 1, 2}};
    const vec3<T> p{1, 2, 3};
    this->expectSame(p, [&](vec3<T>* r, const vec3<T>* q) { vec3_transform(r, &m, q); });
    this->expectSame(p, [&](vec3<T>* r, const vec3<T>* q) { vec3_transform_direction(r, &m, q); });
    this->expectSame(p, [&](vec3<T>* r, const vec3<T>* q) { (void)vec3_transform_normal(r, &m, q); });
    this->expectSame(p, [](vec3<T>* r, const vec3<T>* q) { vec3_dehomogenize(r, q); });
    this->expectSame(p, [](vec3<T>* r, const vec3<T>* q) { vec3_normalize(r, q); });
    this->expectSame(v2, [&](vec2<T>* r, const vec2<T>* q) { vec2_transform(r, &m3, q); });
    const vec4<T> b4{1, 2, 3, 4};
    this->expectSame(b4, [&](vec4<T>* r, const vec4<T>* q) { (void)mat4_solve(r, &m, q); });
    this->expectSame(b4, [](vec4<T>* r, const vec4<T>* q) { vec4_dehomogenize(r, q); });
}
