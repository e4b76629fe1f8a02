// MorvMath quaternions: rotation quaternions (w, x, y, z, scalar part first) built from components, from an
// axis and an angle or from a 4x4 matrix, multiplied, added, scaled, normalised and interpolated. Pure
// functions over caller-owned storage. Any thread.
//
// A rotation by angle t about the unit axis u is (cos t/2, sin t/2 * u); q and -q are the same rotation.
#pragma once

#include <cmath>

#include "MorvMathTypes.h"

namespace morv_math_impl {

template <class T> quat<T>* quat_set(quat<T>* res, T w, T x, T y, T z) {
    *res = quat<T>{w, x, y, z};
    return res;
}

template <class T> quat<T>* quat_copy(quat<T>* res, const quat<T>* q) {
    *res = *q;
    return res;
}

// (cos angle/2, sin angle/2 * axis), the half angle, sine and cosine taken in C. The axis is not normalised.
template <class T, class C> quat<T>* quat_from_axis_angle(quat<T>* res, const vec3<T>* axis, T angle) {
    const C half = C(angle) * C(0.5);
    const T c = T(std::cos(half));
    const T s = T(std::sin(half));
    *res = quat<T>{c, s * axis->x, s * axis->y, s * axis->z};
    return res;
}

// The rotation of the upper-left 3x3 of m. The trace includes m[15]; when it is not positive (a half turn, a
// zero matrix, NaN) the result is the identity. The square root and halving are taken in C.
template <class T, class C> quat<T>* quat_from_mat4(quat<T>* res, const mat4<T>* m) {
    const T* e = m->m;
    const T trace = ((e[0] + e[5]) + e[10]) + e[15];
    if (trace > T(0)) {
        const T w = T(std::sqrt(C(trace)) * C(0.5));
        const T d = T(4) * w;
        *res = quat<T>{w, (e[9] - e[6]) / d, (e[2] - e[8]) / d, (e[4] - e[1]) / d};
    } else {
        *res = quat<T>{1, 0, 0, 0};
    }
    return res;
}

// The Hamilton product a*b, which rotates by b first and then by a. Both factors are read before the result
// is written, so the result may share storage with either.
template <class T> quat<T>* quat_multiply(quat<T>* res, const quat<T>* a, const quat<T>* b) {
    const quat<T> p = *a, q = *b;
    res->w = p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z;
    res->x = p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y;
    res->y = p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x;
    res->z = p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w;
    return res;
}

template <class T> quat<T>* quat_add(quat<T>* res, const quat<T>* a, const quat<T>* b) {
    *res = quat<T>{a->w + b->w, a->x + b->x, a->y + b->y, a->z + b->z};
    return res;
}

template <class T> quat<T>* quat_subtract(quat<T>* res, const quat<T>* a, const quat<T>* b) {
    *res = quat<T>{a->w - b->w, a->x - b->x, a->y - b->y, a->z - b->z};
    return res;
}

template <class T> quat<T>* quat_scale(quat<T>* res, const quat<T>* q, T s) {
    *res = quat<T>{q->w * s, q->x * s, q->y * s, q->z * s};
    return res;
}

template <class T> T quat_dot(const quat<T>* a, const quat<T>* b) {
    return ((a->w * b->w + a->x * b->x) + a->y * b->y) + a->z * b->z;
}

template <class T> T quat_length(const quat<T>* q) {
    return std::sqrt(quat_dot<T>(q, q));
}

// q / |q|; a zero quaternion stays zero.
template <class T> quat<T>* quat_normalize(quat<T>* res, const quat<T>* q) {
    const T len = quat_length<T>(q);
    const T f = len == T(0) ? T(1) : T(1) / len;
    return quat_scale<T>(res, q, f);
}

// Spherical interpolation from a (t = 0) to b or -b (t = 1), whichever is nearer, for unit quaternions. The
// arc cosine, the sines and their quotients are taken in C; the product (1 - t)*theta in double. Degenerate
// cases (equal or opposite inputs, a cosine out of range, NaN) give a. Both inputs are read before the result
// is written, so the result may share storage with either.
template <class T, class C> quat<T>* quat_slerp(quat<T>* res, const quat<T>* a, const quat<T>* b, T t) {
    const quat<T> p = *a;
    quat<T> q = *b;
    *res = p;
    quat<T> diff, sum;
    const T dm = quat_length<T>(quat_subtract<T>(&diff, &p, &q));
    const T dp = quat_length<T>(quat_add<T>(&sum, &p, &q));
    if (dm >= dp) {
        q = quat<T>{-q.w, -q.x, -q.y, -q.z};
    }
    const T cosine = quat_dot<T>(&p, &q);
    if (!(std::abs(cosine) <= T(1))) {
        return res;
    }
    const C theta = std::acos(C(cosine));
    const C s = std::sin(theta);
    if (s == C(0) || s != s) {
        return res;
    }
    const T wa = T(std::sin(C((1.0 - double(t)) * double(theta))) / s);
    const T wb = T(std::sin(C(t) * theta) / s);
    res->w = wa * p.w + wb * q.w;
    res->x = wa * p.x + wb * q.x;
    res->y = wa * p.y + wb * q.y;
    res->z = wa * p.z + wb * q.z;
    return res;
}

} // namespace morv_math_impl

MORV_MATH_OP(quat<T>*, quat_set, (quat<T> * res, T w, T x, T y, T z), (res, w, x, y, z))
MORV_MATH_OP(quat<T>*, quat_copy, (quat<T> * res, const quat<T>* q), (res, q))
MORV_MATH_OP_IN(quat<T>*, quat_from_axis_angle, float, double, (quat<T> * res, const vec3<T>* axis, T angle),
                (res, axis, angle))
MORV_MATH_OP_IN(quat<T>*, quat_from_mat4, float, double, (quat<T> * res, const mat4<T>* m), (res, m))
MORV_MATH_OP(quat<T>*, quat_multiply, (quat<T> * res, const quat<T>* a, const quat<T>* b), (res, a, b))
MORV_MATH_OP(quat<T>*, quat_add, (quat<T> * res, const quat<T>* a, const quat<T>* b), (res, a, b))
MORV_MATH_OP(quat<T>*, quat_subtract, (quat<T> * res, const quat<T>* a, const quat<T>* b), (res, a, b))
MORV_MATH_OP(quat<T>*, quat_scale, (quat<T> * res, const quat<T>* q, T s), (res, q, s))
MORV_MATH_OP(T, quat_length, (const quat<T>* q), (q))
MORV_MATH_OP(quat<T>*, quat_normalize, (quat<T> * res, const quat<T>* q), (res, q))
MORV_MATH_OP_IN(quat<T>*, quat_slerp, float, double, (quat<T> * res, const quat<T>* a, const quat<T>* b, T t),
                (res, a, b, t))
