// MorvMath matrix operations: 2x2 rotation and scaling, matrix products, matrix-vector products, projective
// transforms of points with the division by w, reduction of homogeneous vectors and transforms of directions.
// Pure functions over caller-owned storage. Any thread.
//
// Row-major storage, column vectors: translation in the last column, projective terms in the last row, and
// a*b applies b first. Products write straight into the result, so those that would read an element they
// have already overwritten require distinct storage and check it.
#pragma once

#include <cmath>

#include "MorvMathTypes.h"

namespace morv_math_impl {

// Counter-clockwise rotation by angle; sine and cosine are taken in C.
template <class T, class C> mat2<T>* mat2_rotation(mat2<T>* res, T angle) {
    const T c = T(std::cos(C(angle)));
    const T s = T(std::sin(C(angle)));
    res->m[0] = c;
    res->m[1] = -s;
    res->m[2] = s;
    res->m[3] = c;
    return res;
}

template <class T> mat2<T>* mat2_scaling(mat2<T>* res, T sx, T sy) {
    *res = mat2<T>{{sx, 0, 0, sy}};
    return res;
}

template <class T> mat2<T>* mat2_multiply(const char* form, mat2<T>* res, const mat2<T>* a, const mat2<T>* b) {
    MORV_MATH_REQUIRE(a != res && b != res, form);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            res->m[2 * r + c] = a->m[2 * r] * b->m[c] + a->m[2 * r + 1] * b->m[2 + c];
        }
    }
    return res;
}

template <class T> mat4<T>* mat4_copy(mat4<T>* res, const mat4<T>* m) {
    *res = *m;
    return res;
}

template <class T> mat4<T>* mat4_multiply(const char* form, mat4<T>* res, const mat4<T>* a, const mat4<T>* b) {
    MORV_MATH_REQUIRE(res != a && res != b, form);
    const T* x = a->m;
    const T* y = b->m;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            res->m[4 * r + c] =
                ((x[4 * r] * y[c] + x[4 * r + 1] * y[4 + c]) + x[4 * r + 2] * y[8 + c]) + x[4 * r + 3] * y[12 + c];
        }
    }
    return res;
}

// Row r of a 4x4 matrix times (x, y, z, w), summed left to right.
template <class T> T row4(const T* m, int r, T x, T y, T z, T w) {
    return ((m[4 * r] * x + m[4 * r + 1] * y) + m[4 * r + 2] * z) + m[4 * r + 3] * w;
}

template <class T> vec2<T>* vec2_multiply(const char* form, vec2<T>* res, const mat2<T>* m, const vec2<T>* v) {
    MORV_MATH_REQUIRE(res != v, form);
    res->x = m->m[0] * v->x + m->m[1] * v->y;
    res->y = m->m[2] * v->x + m->m[3] * v->y;
    return res;
}

template <class T> vec3<T>* vec3_multiply(const char* form, vec3<T>* res, const mat3<T>* m, const vec3<T>* v) {
    MORV_MATH_REQUIRE(res != v, form);
    res->x = (m->m[0] * v->x + m->m[1] * v->y) + m->m[2] * v->z;
    res->y = (m->m[3] * v->x + m->m[4] * v->y) + m->m[5] * v->z;
    res->z = (m->m[6] * v->x + m->m[7] * v->y) + m->m[8] * v->z;
    return res;
}

template <class T> vec4<T>* vec4_multiply(const char* form, vec4<T>* res, const mat4<T>* m, const vec4<T>* v) {
    MORV_MATH_REQUIRE(res != v, form);
    res->x = row4(m->m, 0, v->x, v->y, v->z, v->w);
    res->y = row4(m->m, 1, v->x, v->y, v->z, v->w);
    res->z = row4(m->m, 2, v->x, v->y, v->z, v->w);
    res->w = row4(m->m, 3, v->x, v->y, v->z, v->w);
    return res;
}

// The row vector v times m: component c is column c of m dotted with v.
template <class T>
vec4<T>* vec4_transpose_transform(const char* form, vec4<T>* res, const mat4<T>* m, const vec4<T>* v) {
    MORV_MATH_REQUIRE(res != v, form);
    const T* e = m->m;
    res->x = ((e[0] * v->x + e[4] * v->y) + e[8] * v->z) + e[12] * v->w;
    res->y = ((e[1] * v->x + e[5] * v->y) + e[9] * v->z) + e[13] * v->w;
    res->z = ((e[2] * v->x + e[6] * v->y) + e[10] * v->z) + e[14] * v->w;
    res->w = ((e[3] * v->x + e[7] * v->y) + e[11] * v->z) + e[15] * v->w;
    return res;
}

// The plane point p mapped by the projective map m and divided by w when w is non-zero (a zero or NaN w
// leaves it undivided). p is read completely first, so the result may be p.
template <class T> vec2<T>* vec2_transform(vec2<T>* res, const mat3<T>* m, const vec2<T>* p) {
    const T* e = m->m;
    const T x = (e[0] * p->x + e[1] * p->y) + e[2];
    const T y = (e[3] * p->x + e[4] * p->y) + e[5];
    const T w = (e[6] * p->x + e[7] * p->y) + e[8];
    if (w != T(0) && w == w) {
        const T r = T(1) / w;
        *res = vec2<T>{x * r, y * r};
    } else {
        *res = vec2<T>{x, y};
    }
    return res;
}

// The space point p mapped by m and divided by w when w is non-zero; the result may be p.
template <class T> vec3<T>* vec3_transform(vec3<T>* res, const mat4<T>* m, const vec3<T>* p) {
    const T* e = m->m;
    const T x = ((e[0] * p->x + e[1] * p->y) + e[2] * p->z) + e[3];
    const T y = ((e[4] * p->x + e[5] * p->y) + e[6] * p->z) + e[7];
    const T z = ((e[8] * p->x + e[9] * p->y) + e[10] * p->z) + e[11];
    const T w = ((e[12] * p->x + e[13] * p->y) + e[14] * p->z) + e[15];
    if (w != T(0) && w == w) {
        const T r = T(1) / w;
        *res = vec3<T>{x * r, y * r, z * r};
    } else {
        *res = vec3<T>{x, y, z};
    }
    return res;
}

// (x/w, y/w, 1) for a homogeneous point of the plane (x, y, w); a copy of v when w is zero or NaN.
template <class T> vec3<T>* vec3_dehomogenize(vec3<T>* res, const vec3<T>* v) {
    if (v->z != T(0) && v->z == v->z) {
        const T r = T(1) / v->z;
        *res = vec3<T>{r * v->x, r * v->y, T(1)};
    } else {
        *res = *v;
    }
    return res;
}

template <class T> vec4<T>* vec4_dehomogenize(vec4<T>* res, const vec4<T>* v) {
    if (v->w != T(0) && v->w == v->w) {
        const T r = T(1) / v->w;
        *res = vec4<T>{r * v->x, r * v->y, r * v->z, T(1)};
    } else {
        *res = *v;
    }
    return res;
}

// The direction v mapped by m with w = 0: the translation column enters multiplied by zero, so a finite one
// drops out and an infinite or NaN one turns the component into NaN. The result may be v.
template <class T> vec3<T>* vec3_transform_direction(vec3<T>* res, const mat4<T>* m, const vec3<T>* v) {
    const T x = v->x, y = v->y, z = v->z;
    res->x = row4(m->m, 0, x, y, z, T(0));
    res->y = row4(m->m, 1, x, y, z, T(0));
    res->z = row4(m->m, 2, x, y, z, T(0));
    return res;
}

// The point v mapped by m minus the origin mapped by m, neither divided by w: for v.w = 1 and an affine m the
// translation cancels and the linear part of m remains.
template <class T> vec3<T>* vec4_transform_displacement(vec3<T>* res, const mat4<T>* m, const vec4<T>* v) {
    const T* e = m->m;
    T out[3];
    for (int r = 0; r < 3; ++r) {
        const T origin = e[4 * r + 3] + ((e[4 * r] * T(0) + e[4 * r + 1] * T(0)) + e[4 * r + 2] * T(0));
        out[r] = row4(e, r, v->x, v->y, v->z, v->w) - origin;
    }
    *res = vec3<T>{out[0], out[1], out[2]};
    return res;
}

} // namespace morv_math_impl

MORV_MATH_OP_IN(mat2<T>*, mat2_rotation, float, double, (mat2<T> * res, T angle), (res, angle))
MORV_MATH_OP(mat2<T>*, mat2_scaling, (mat2<T> * res, T sx, T sy), (res, sx, sy))
MORV_MATH_OP_CHECKED(mat2<T>*, mat2_multiply, (mat2<T> * res, const mat2<T>* a, const mat2<T>* b), (res, a, b))
MORV_MATH_OP(mat4<T>*, mat4_copy, (mat4<T> * res, const mat4<T>* m), (res, m))
MORV_MATH_OP_CHECKED(mat4<T>*, mat4_multiply, (mat4<T> * res, const mat4<T>* a, const mat4<T>* b), (res, a, b))
MORV_MATH_OP_CHECKED(vec2<T>*, vec2_multiply, (vec2<T> * res, const mat2<T>* m, const vec2<T>* v), (res, m, v))
MORV_MATH_OP_CHECKED(vec3<T>*, vec3_multiply, (vec3<T> * res, const mat3<T>* m, const vec3<T>* v), (res, m, v))
MORV_MATH_OP_CHECKED(vec4<T>*, vec4_multiply, (vec4<T> * res, const mat4<T>* m, const vec4<T>* v), (res, m, v))
MORV_MATH_OP_CHECKED(vec4<T>*, vec4_transpose_transform, (vec4<T> * res, const mat4<T>* m, const vec4<T>* v),
                     (res, m, v))
MORV_MATH_OP(vec2<T>*, vec2_transform, (vec2<T> * res, const mat3<T>* m, const vec2<T>* p), (res, m, p))
MORV_MATH_OP(vec3<T>*, vec3_transform, (vec3<T> * res, const mat4<T>* m, const vec3<T>* p), (res, m, p))
MORV_MATH_OP(vec3<T>*, vec3_dehomogenize, (vec3<T> * res, const vec3<T>* v), (res, v))
MORV_MATH_OP(vec4<T>*, vec4_dehomogenize, (vec4<T> * res, const vec4<T>* v), (res, v))
MORV_MATH_OP(vec3<T>*, vec3_transform_direction, (vec3<T> * res, const mat4<T>* m, const vec3<T>* v), (res, m, v))
MORV_MATH_OP(vec3<T>*, vec4_transform_displacement, (vec3<T> * res, const mat4<T>* m, const vec4<T>* v), (res, m, v))
