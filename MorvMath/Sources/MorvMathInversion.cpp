// The out-of-line half of the math library: the 4x4 solver and the inversions built on it.
#include "MorvMathInversion.h"

#include <cmath>

namespace morv_math_impl {

// Gaussian elimination with partial pivoting on a 4x5 working copy [m | b]. Rows are never moved: perm holds
// the pivot order. Only a pivot that compares equal to zero fails; there is no tolerance, so a NaN pivot
// passes and propagates.
template <class T> bool mat4_solve(vec4<T>* res, const mat4<T>* m, const vec4<T>* b) {
    const T rhs[4] = {b->x, b->y, b->z, b->w};
    T a[4][5];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m->m[4 * r + c];
        }
        a[r][4] = rhs[r];
    }
    int perm[4] = {0, 1, 2, 3};
    for (int k = 0; k < 3; ++k) {
        // Strict comparison: of equal magnitudes the earlier row in the current order stays the pivot, and a
        // NaN never wins.
        int best = k;
        for (int j = k + 1; j < 4; ++j) {
            if (std::abs(a[perm[j]][k]) > std::abs(a[perm[best]][k])) {
                best = j;
            }
        }
        const int p = perm[best];
        if (a[p][k] == T(0)) {
            return false;
        }
        perm[best] = perm[k];
        perm[k] = p;
        for (int j = k + 1; j < 4; ++j) {
            const int r = perm[j];
            const T f = a[r][k] / a[p][k];
            for (int c = k + 1; c < 5; ++c) {
                a[r][c] = a[r][c] - f * a[p][c];
            }
        }
    }
    T x[4];
    for (int i = 3; i >= 0; --i) {
        const T* row = a[perm[i]];
        if (row[i] == T(0)) {
            return false;
        }
        T s = T(0);
        for (int c = i + 1; c < 4; ++c) {
            s = s + row[c] * x[c];
        }
        x[i] = (row[4] - s) / row[i];
    }
    *res = vec4<T>{x[0], x[1], x[2], x[3]};
    return true;
}

// Solves src*x = e_c for each unit vector e_c; x is column c of the inverse. The pivot path depends on the
// matrix alone, so either the first solve fails or none does; the columns are gathered locally anyway so
// that a failure can never leave res half written.
template <class T> bool mat4_invert(const char* form, mat4<T>* res, const mat4<T>* src) {
    MORV_MATH_REQUIRE(res != src, form);
    static constexpr vec4<T> units[4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    mat4<T> inverse;
    for (int c = 0; c < 4; ++c) {
        vec4<T> x;
        if (!mat4_solve<T>(&x, src, &units[c])) {
            return false;
        }
        inverse.m[c] = x.x;
        inverse.m[4 + c] = x.y;
        inverse.m[8 + c] = x.z;
        inverse.m[12 + c] = x.w;
    }
    *res = inverse;
    return true;
}

template <class T> bool mat4_invert_transpose(const char* form, mat4<T>* res, const mat4<T>* src) {
    MORV_MATH_REQUIRE(res != src, form);
    mat4<T> transposed;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            transposed.m[4 * c + r] = src->m[4 * r + c];
        }
    }
    return mat4_invert<T>(form, res, &transposed);
}

} // namespace morv_math_impl

MORV_MATH_FORMS_(, bool, mat4_solve, (vec4<T> * res, const mat4<T>* m, const vec4<T>* b),
                 (morv_math_impl::mat4_solve<T>(res, m, b)), (morv_math_impl::mat4_solve<T>(res, m, b)),
                 (morv_math_impl::mat4_solve<T>(res, m, b)), (morv_math_impl::mat4_solve<T>(res, m, b)))
MORV_MATH_OP_CHECKED_AS(, bool, mat4_invert, mat4_invert, (mat4<T> * res, const mat4<T>* src), (res, src))
MORV_MATH_OP_CHECKED_AS(, bool, mat4_invert_transpose, mat4_invert_transpose, (mat4<T> * res, const mat4<T>* src),
                        (res, src))
