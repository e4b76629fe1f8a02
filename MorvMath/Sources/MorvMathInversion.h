// MorvMath inversion: the 4x4 linear solver, the 4x4 inverse and inverse transpose (compiled once, in
// MorvMathInversion.cpp) and the transform of surface normals built on them. Pure functions over caller-owned
// storage. Any thread.
//
// Singular matrices are detected by an exact zero pivot only; then the operations return false and leave
// their result untouched.
#pragma once

#include "MorvMathTypes.h"

// Solves m*x = b by Gaussian elimination with partial pivoting; res = x. Every input is read before res is
// written, so res may be b.
MORV_MATH_DECLARE(bool, mat4_solve, (vec4<T> * res, const mat4<T>* m, const vec4<T>* b))
// res = src^-1. REQUIRES: res and src are distinct storage (checked).
MORV_MATH_DECLARE(bool, mat4_invert, (mat4<T> * res, const mat4<T>* src))
// res = (src^T)^-1 = (src^-1)^T. REQUIRES: res and src are distinct storage (checked).
MORV_MATH_DECLARE(bool, mat4_invert_transpose, (mat4<T> * res, const mat4<T>* src))

namespace morv_math_impl {

// The normal n mapped by the inverse transpose of m, not normalised. The fourth column of that matrix enters
// multiplied by zero. n is read before the result is written, so the result may be n.
template <class T> bool vec3_transform_normal(vec3<T>* res, const mat4<T>* m, const vec3<T>* n) {
    mat4<T> t;
    if (!::mat4_invert_transpose(&t, m)) {
        return false;
    }
    const T* e = t.m;
    const T x = n->x, y = n->y, z = n->z;
    T out[3];
    for (int r = 0; r < 3; ++r) {
        out[r] = ((e[4 * r] * x + e[4 * r + 1] * y) + e[4 * r + 2] * z) + e[4 * r + 3] * T(0);
    }
    *res = vec3<T>{out[0], out[1], out[2]};
    return true;
}

} // namespace morv_math_impl

MORV_MATH_OP(bool, vec3_transform_normal, (vec3<T> * res, const mat4<T>* m, const vec3<T>* n), (res, m, n))
