// MorvMath vector operations: construction, component arithmetic, interpolation and shaping, comparisons,
// products, lengths, projections onto axes and planes, reflection and refraction of vec2, vec3 and vec4.
// Pure functions over caller-owned storage. Any thread.
//
// Numerical habits shared with the rest of the library: sums of products run left to right; a division of
// several components by one value multiplies by its reciprocal; tests against zero are exact, and a NaN fails
// every comparison. Unless noted, the result may share storage with any input of its type.
#pragma once

#include <cmath>

#include "MorvMathTypes.h"

namespace morv_math_impl {

// ---- vec2 ----

template <class T> vec2<T>* vec2_copy(vec2<T>* res, const vec2<T>* v) {
    res->x = v->x;
    res->y = v->y;
    return res;
}

template <class T> vec2<T>* vec2_add(vec2<T>* res, const vec2<T>* a, const vec2<T>* b) {
    res->x = a->x + b->x;
    res->y = a->y + b->y;
    return res;
}

template <class T> vec2<T>* vec2_subtract(vec2<T>* res, const vec2<T>* a, const vec2<T>* b) {
    res->x = a->x - b->x;
    res->y = a->y - b->y;
    return res;
}

// Turns v counter-clockwise by angle (x right, y up). Sine and cosine are taken in C. v is read completely
// before the result is written, so the result may be v.
template <class T, class C> vec2<T>* vec2_rotate(vec2<T>* res, const vec2<T>* v, T angle) {
    const T c = T(std::cos(C(angle)));
    const T s = T(std::sin(C(angle)));
    const T x = v->x, y = v->y;
    res->x = c * x - s * y;
    res->y = s * x + c * y;
    return res;
}

template <class T> vec2<T>* vec2_lerp(vec2<T>* res, const vec2<T>* a, const vec2<T>* b, T t) {
    const T u = T(1) - t;
    res->x = u * a->x + b->x * t;
    res->y = u * a->y + b->y * t;
    return res;
}

template <class T> T vec2_length_squared(const vec2<T>* v) {
    return v->x * v->x + v->y * v->y;
}

template <class T> T vec2_length(const vec2<T>* v) {
    return std::sqrt(vec2_length_squared<T>(v));
}

template <class T> T vec2_distance(const vec2<T>* a, const vec2<T>* b) {
    vec2<T> d;
    return vec2_length<T>(vec2_subtract<T>(&d, a, b));
}

// ---- vec3: construction and component arithmetic ----

template <class T> vec3<T>* vec3_copy(vec3<T>* res, const vec3<T>* v) {
    *res = *v;
    return res;
}

template <class T> vec3<T>* vec3_set(vec3<T>* res, T x, T y, T z) {
    *res = vec3<T>{x, y, z};
    return res;
}

template <class T> vec3<T>* vec3_add(vec3<T>* res, const vec3<T>* a, const vec3<T>* b) {
    res->x = a->x + b->x;
    res->y = a->y + b->y;
    res->z = a->z + b->z;
    return res;
}

template <class T> vec3<T>* vec3_subtract(vec3<T>* res, const vec3<T>* a, const vec3<T>* b) {
    res->x = a->x - b->x;
    res->y = a->y - b->y;
    res->z = a->z - b->z;
    return res;
}

template <class T> vec3<T>* vec3_negate(vec3<T>* res, const vec3<T>* v) {
    res->x = -v->x;
    res->y = -v->y;
    res->z = -v->z;
    return res;
}

template <class T> vec3<T>* vec3_scale(vec3<T>* res, const vec3<T>* v, T s) {
    res->x = v->x * s;
    res->y = v->y * s;
    res->z = v->z * s;
    return res;
}

template <class T> vec3<T>* vec3_add_scaled(vec3<T>* res, const vec3<T>* a, const vec3<T>* b, T s) {
    res->x = a->x + b->x * s;
    res->y = a->y + b->y * s;
    res->z = a->z + b->z * s;
    return res;
}

// (1 - t)*a + t*b; t outside [0, 1] extrapolates.
template <class T> vec3<T>* vec3_lerp(vec3<T>* res, const vec3<T>* a, const vec3<T>* b, T t) {
    const T u = T(1) - t;
    res->x = u * a->x + b->x * t;
    res->y = u * a->y + b->y * t;
    res->z = u * a->z + b->z * t;
    return res;
}

// b + (a - b)*t: t = 1 gives a, t = 0 gives b.
template <class T> vec3<T>* vec3_blend(vec3<T>* res, const vec3<T>* a, const vec3<T>* b, T t) {
    res->x = b->x + (a->x - b->x) * t;
    res->y = b->y + (a->y - b->y) * t;
    res->z = b->z + (a->z - b->z) * t;
    return res;
}

// ---- vec3: selections and shaping; strict comparisons, so ties and NaN take the second alternative ----

template <class T> T select_less(T a, T b) {
    return a < b ? a : b;
}
template <class T> T select_greater(T a, T b) {
    return a > b ? a : b;
}

template <class T> vec3<T>* vec3_min(vec3<T>* res, const vec3<T>* a, const vec3<T>* b) {
    res->x = select_less(a->x, b->x);
    res->y = select_less(a->y, b->y);
    res->z = select_less(a->z, b->z);
    return res;
}

template <class T> vec3<T>* vec3_max(vec3<T>* res, const vec3<T>* a, const vec3<T>* b) {
    res->x = select_greater(a->x, b->x);
    res->y = select_greater(a->y, b->y);
    res->z = select_greater(a->z, b->z);
    return res;
}

template <class T> vec3<T>* vec3_step(vec3<T>* res, const vec3<T>* edge, const vec3<T>* x) {
    res->x = x->x > edge->x ? T(1) : T(0);
    res->y = x->y > edge->y ? T(1) : T(0);
    res->z = x->z > edge->z ? T(1) : T(0);
    return res;
}

// Hermite smooth step of one component. The ratio is clamped to [0, 1] (a NaN ratio stays NaN); the factor
// 3 - 2t and the final product are evaluated in C. Equal edges give 0 below, 1 above and NaN at the edge.
template <class T, class C> C smoothstep_component(T edge0, T edge1, T x) {
    T t = (x - edge0) / (edge1 - edge0);
    if (t > T(1)) {
        t = T(1);
    }
    if (t < T(0)) {
        t = T(0);
    }
    return C(t * t) * (C(3) - C(2) * C(t));
}

template <class T, class C>
vec3<T>* vec3_smoothstep(vec3<T>* res, const vec3<T>* edge0, const vec3<T>* edge1, const vec3<T>* x) {
    res->x = T(smoothstep_component<T, C>(edge0->x, edge1->x, x->x));
    res->y = T(smoothstep_component<T, C>(edge0->y, edge1->y, x->y));
    res->z = T(smoothstep_component<T, C>(edge0->z, edge1->z, x->z));
    return res;
}

// 0 before a, rising to 1 at b and falling back to 0 at c: the smaller of the rise and the fall.
template <class T, class C> T smooth_pulse_component(T a, T b, T c, T x) {
    const C p = smoothstep_component<T, C>(a, b, x);
    const C q = C(1) - smoothstep_component<T, C>(b, c, x);
    return T(p < q ? p : q);
}

template <class T, class C>
vec3<T>* vec3_smooth_pulse(vec3<T>* res, const vec3<T>* a, const vec3<T>* b, const vec3<T>* c, const vec3<T>* x) {
    res->x = smooth_pulse_component<T, C>(a->x, b->x, c->x, x->x);
    res->y = smooth_pulse_component<T, C>(a->y, b->y, c->y, x->y);
    res->z = smooth_pulse_component<T, C>(a->z, b->z, c->z, x->z);
    return res;
}

// ---- vec3: comparisons ----

// Differences b - a no larger than eps in magnitude; a NaN difference never is.
template <class T> bool vec3_equal_epsilon(const vec3<T>* a, const vec3<T>* b, T eps) {
    return std::abs(b->x - a->x) <= eps && std::abs(b->y - a->y) <= eps && std::abs(b->z - a->z) <= eps;
}

// Every difference exactly zero: +0 equals -0; NaN, and equal infinities (whose difference is NaN), do not.
template <class T> bool vec3_equal(const vec3<T>* a, const vec3<T>* b) {
    return vec3_equal_epsilon<T>(a, b, T(0));
}

template <class T> bool vec3_is_zero(const vec3<T>* v) {
    static constexpr vec3<T> zero{0, 0, 0};
    return vec3_equal<T>(v, &zero);
}

// ---- vec3: products, lengths, normalisation ----

template <class T> T vec3_dot(const vec3<T>* a, const vec3<T>* b) {
    return (a->x * b->x + a->y * b->y) + a->z * b->z;
}

template <class T> vec3<T>* vec3_cross_product(const char* form, vec3<T>* res, const vec3<T>* a, const vec3<T>* b) {
    MORV_MATH_REQUIRE(res != a && res != b, form);
    res->x = a->y * b->z - a->z * b->y;
    res->y = a->z * b->x - a->x * b->z;
    res->z = a->x * b->y - a->y * b->x;
    return res;
}

// a . (b x c), the determinant of the rows a, b, c, as six products summed in a fixed order.
template <class T> T vec3_triple_product(const vec3<T>* a, const vec3<T>* b, const vec3<T>* c) {
    return a->x * b->y * c->z + a->y * b->z * c->x + a->z * b->x * c->y - a->z * b->y * c->x - a->x * b->z * c->y -
           a->y * b->x * c->z;
}

template <class T> T vec3_length_squared(const vec3<T>* v) {
    return (v->x * v->x + v->y * v->y) + v->z * v->z;
}

template <class T> T vec3_length(const vec3<T>* v) {
    return std::sqrt(vec3_length_squared<T>(v));
}

template <class T> T vec3_distance(const vec3<T>* a, const vec3<T>* b) {
    vec3<T> d;
    return vec3_length<T>(vec3_subtract<T>(&d, a, b));
}

// v / |v| when |v| > 0. A zero or NaN length leaves the result storage exactly as it was.
template <class T> vec3<T>* vec3_normalize(vec3<T>* res, const vec3<T>* v) {
    const T len = vec3_length<T>(v);
    if (len > T(0)) {
        const T r = T(1) / len;
        res->x = v->x * r;
        res->y = v->y * r;
        res->z = v->z * r;
    }
    return res;
}

// ---- vec3: projections onto the axes and the coordinate planes ----

// Keeps the components whose flag is set and zeroes the others.
template <class T> vec3<T>* keep_components(vec3<T>* res, const vec3<T>* v, bool kx, bool ky, bool kz) {
    res->x = kx ? v->x : T(0);
    res->y = ky ? v->y : T(0);
    res->z = kz ? v->z : T(0);
    return res;
}

template <class T> vec3<T>* vec3_project_x(vec3<T>* res, const vec3<T>* v) {
    return keep_components(res, v, true, false, false);
}
template <class T> vec3<T>* vec3_project_y(vec3<T>* res, const vec3<T>* v) {
    return keep_components(res, v, false, true, false);
}
template <class T> vec3<T>* vec3_project_z(vec3<T>* res, const vec3<T>* v) {
    return keep_components(res, v, false, false, true);
}
template <class T> vec3<T>* vec3_project_xy(vec3<T>* res, const vec3<T>* v) {
    return keep_components(res, v, true, true, false);
}
template <class T> vec3<T>* vec3_project_yz(vec3<T>* res, const vec3<T>* v) {
    return keep_components(res, v, false, true, true);
}
template <class T> vec3<T>* vec3_project_xz(vec3<T>* res, const vec3<T>* v) {
    return keep_components(res, v, true, false, true);
}

// ---- vec3: reflection and refraction ----

// Reflection of v at the plane with unit normal n: v - n*(2 v.n). Both inputs are read before the result is
// written, so the result may share storage with either.
template <class T> vec3<T>* vec3_reflect(vec3<T>* res, const vec3<T>* v, const vec3<T>* n) {
    const vec3<T> vv = *v, nn = *n;
    const T d = vec3_dot<T>(&vv, &nn);
    const T k = d + d;
    res->x = vv.x - nn.x * k;
    res->y = vv.y - nn.y * k;
    res->z = vv.z - nn.z * k;
    return res;
}

// Refraction of the incident direction v at the surface with unit normal n, ratio being the index of the
// medium entered relative to the one left. Total internal reflection (k < 0) reflects instead. The term
// 1 - eta^2 (1 - d^2) is evaluated in double; the square root and m = eta*d +- sqrt(k) in C. Inputs are read
// before the result is written, so the result may share storage with v or n.
template <class T, class C> vec3<T>* vec3_refract(vec3<T>* res, const vec3<T>* v, const vec3<T>* n, T ratio) {
    const vec3<T> vv = *v, nn = *n;
    const T eta = T(1) / ratio;
    const T d = vec3_dot<T>(&vv, &nn);
    const double k = 1.0 - double(eta * eta) * (1.0 - double(d * d));
    if (k < 0.0) {
        return vec3_reflect<T>(res, &vv, &nn);
    }
    const C s = std::sqrt(C(k));
    // v meets the surface against the normal when d <= 0; from the other side (or NaN) otherwise.
    const C m = d <= T(0) ? C(eta * d) + s : C(eta * d) - s;
    const T mt = T(m);
    res->x = eta * vv.x - nn.x * mt;
    res->y = eta * vv.y - nn.y * mt;
    res->z = eta * vv.z - nn.z * mt;
    return res;
}

// ---- vec4 ----

template <class T> vec4<T>* vec4_set(vec4<T>* res, T x, T y, T z, T w) {
    *res = vec4<T>{x, y, z, w};
    return res;
}

template <class T> vec4<T>* vec4_copy(vec4<T>* res, const vec4<T>* v) {
    *res = *v;
    return res;
}

template <class T> vec4<T>* vec4_lerp(vec4<T>* res, const vec4<T>* a, const vec4<T>* b, T t) {
    const T u = T(1) - t;
    res->x = u * a->x + b->x * t;
    res->y = u * a->y + b->y * t;
    res->z = u * a->z + b->z * t;
    res->w = u * a->w + b->w * t;
    return res;
}

template <class T> bool vec4_equal_epsilon(const vec4<T>* a, const vec4<T>* b, T eps) {
    return std::abs(b->x - a->x) <= eps && std::abs(b->y - a->y) <= eps && std::abs(b->z - a->z) <= eps &&
           std::abs(b->w - a->w) <= eps;
}

template <class T> bool vec4_equal(const vec4<T>* a, const vec4<T>* b) {
    return vec4_equal_epsilon<T>(a, b, T(0));
}

} // namespace morv_math_impl

// ---- The forms ----

MORV_MATH_OP(vec2<T>*, vec2_copy, (vec2<T> * res, const vec2<T>* v), (res, v))
MORV_MATH_OP(vec2<T>*, vec2_add, (vec2<T> * res, const vec2<T>* a, const vec2<T>* b), (res, a, b))
MORV_MATH_OP(vec2<T>*, vec2_subtract, (vec2<T> * res, const vec2<T>* a, const vec2<T>* b), (res, a, b))
MORV_MATH_OP_IN(vec2<T>*, vec2_rotate, float, double, (vec2<T> * res, const vec2<T>* v, T angle), (res, v, angle))
MORV_MATH_OP(vec2<T>*, vec2_lerp, (vec2<T> * res, const vec2<T>* a, const vec2<T>* b, T t), (res, a, b, t))
MORV_MATH_OP(T, vec2_length_squared, (const vec2<T>* v), (v))
MORV_MATH_OP(T, vec2_length, (const vec2<T>* v), (v))
MORV_MATH_OP(T, vec2_distance, (const vec2<T>* a, const vec2<T>* b), (a, b))

MORV_MATH_OP(vec3<T>*, vec3_copy, (vec3<T> * res, const vec3<T>* v), (res, v))
MORV_MATH_OP(vec3<T>*, vec3_set, (vec3<T> * res, T x, T y, T z), (res, x, y, z))
MORV_MATH_OP(vec3<T>*, vec3_add, (vec3<T> * res, const vec3<T>* a, const vec3<T>* b), (res, a, b))
MORV_MATH_OP(vec3<T>*, vec3_subtract, (vec3<T> * res, const vec3<T>* a, const vec3<T>* b), (res, a, b))
MORV_MATH_OP(vec3<T>*, vec3_negate, (vec3<T> * res, const vec3<T>* v), (res, v))
MORV_MATH_OP(vec3<T>*, vec3_scale, (vec3<T> * res, const vec3<T>* v, T s), (res, v, s))
MORV_MATH_OP(vec3<T>*, vec3_add_scaled, (vec3<T> * res, const vec3<T>* a, const vec3<T>* b, T s), (res, a, b, s))
MORV_MATH_OP(vec3<T>*, vec3_lerp, (vec3<T> * res, const vec3<T>* a, const vec3<T>* b, T t), (res, a, b, t))
MORV_MATH_OP(vec3<T>*, vec3_blend, (vec3<T> * res, const vec3<T>* a, const vec3<T>* b, T t), (res, a, b, t))
MORV_MATH_OP(vec3<T>*, vec3_min, (vec3<T> * res, const vec3<T>* a, const vec3<T>* b), (res, a, b))
MORV_MATH_OP(vec3<T>*, vec3_max, (vec3<T> * res, const vec3<T>* a, const vec3<T>* b), (res, a, b))
MORV_MATH_OP(vec3<T>*, vec3_step, (vec3<T> * res, const vec3<T>* edge, const vec3<T>* x), (res, edge, x))
MORV_MATH_OP_IN(vec3<T>*, vec3_smoothstep, double, double,
                (vec3<T> * res, const vec3<T>* edge0, const vec3<T>* edge1, const vec3<T>* x), (res, edge0, edge1, x))
MORV_MATH_OP_IN(vec3<T>*, vec3_smooth_pulse, double, double,
                (vec3<T> * res, const vec3<T>* a, const vec3<T>* b, const vec3<T>* c, const vec3<T>* x),
                (res, a, b, c, x))
MORV_MATH_OP(bool, vec3_equal_epsilon, (const vec3<T>* a, const vec3<T>* b, T eps), (a, b, eps))
MORV_MATH_OP(bool, vec3_equal, (const vec3<T>* a, const vec3<T>* b), (a, b))
MORV_MATH_OP(bool, vec3_is_zero, (const vec3<T>* v), (v))
MORV_MATH_OP(T, vec3_dot, (const vec3<T>* a, const vec3<T>* b), (a, b))
MORV_MATH_OP_CHECKED(vec3<T>*, vec3_cross_product, (vec3<T> * res, const vec3<T>* a, const vec3<T>* b), (res, a, b))
MORV_MATH_OP(T, vec3_triple_product, (const vec3<T>* a, const vec3<T>* b, const vec3<T>* c), (a, b, c))
MORV_MATH_OP(T, vec3_length_squared, (const vec3<T>* v), (v))
MORV_MATH_OP(T, vec3_length, (const vec3<T>* v), (v))
MORV_MATH_OP(T, vec3_distance, (const vec3<T>* a, const vec3<T>* b), (a, b))
MORV_MATH_OP(vec3<T>*, vec3_normalize, (vec3<T> * res, const vec3<T>* v), (res, v))
MORV_MATH_OP(vec3<T>*, vec3_project_x, (vec3<T> * res, const vec3<T>* v), (res, v))
MORV_MATH_OP(vec3<T>*, vec3_project_y, (vec3<T> * res, const vec3<T>* v), (res, v))
MORV_MATH_OP(vec3<T>*, vec3_project_z, (vec3<T> * res, const vec3<T>* v), (res, v))
MORV_MATH_OP(vec3<T>*, vec3_project_xy, (vec3<T> * res, const vec3<T>* v), (res, v))
MORV_MATH_OP(vec3<T>*, vec3_project_yz, (vec3<T> * res, const vec3<T>* v), (res, v))
MORV_MATH_OP(vec3<T>*, vec3_project_xz, (vec3<T> * res, const vec3<T>* v), (res, v))
MORV_MATH_OP(vec3<T>*, vec3_reflect, (vec3<T> * res, const vec3<T>* v, const vec3<T>* n), (res, v, n))
MORV_MATH_OP_IN(vec3<T>*, vec3_refract, float, double, (vec3<T> * res, const vec3<T>* v, const vec3<T>* n, T ratio),
                (res, v, n, ratio))

MORV_MATH_OP(vec4<T>*, vec4_set, (vec4<T> * res, T x, T y, T z, T w), (res, x, y, z, w))
MORV_MATH_OP(vec4<T>*, vec4_copy, (vec4<T> * res, const vec4<T>* v), (res, v))
MORV_MATH_OP(vec4<T>*, vec4_lerp, (vec4<T> * res, const vec4<T>* a, const vec4<T>* b, T t), (res, a, b, t))
MORV_MATH_OP(bool, vec4_equal_epsilon, (const vec4<T>* a, const vec4<T>* b, T eps), (a, b, eps))
MORV_MATH_OP(bool, vec4_equal, (const vec4<T>* a, const vec4<T>* b), (a, b))
