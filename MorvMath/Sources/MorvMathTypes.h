// MorvMath types: the plain value structures of the vector math library (vectors, matrices, quaternions,
// planes, rays, rectangles, projection intervals and eight-corner boxes), in single and double precision,
// together with the machinery that gives every operation its three callable forms and the check of the
// aliasing contract. The caller owns all storage; the library keeps no state. Any thread.
//
// Calling convention shared by every operation: the caller's result storage comes first and is returned;
// inputs follow by address (read-only), then scalars by value. Matrices are row-major (element (r, c) of an
// N x N matrix at index r*N + c) and multiply column vectors.
//
// Every operation `op` exists as `op_f` (single precision), `op_d` (double precision) and `op` overloaded for
// both. All three call one template body in namespace morv_math_impl; the template's first parameter is the
// element type and, where a step is evaluated in another precision than the elements, its second parameter is
// that computation type.
#pragma once

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <limits>

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the library relies on IEEE 754 rounding, infinities and NaN");

// ---- Types ------------------------------------------------------------------------------------------------------

template <class T> struct vec2 { T x, y; };
template <class T> struct vec3 { T x, y, z; };
template <class T> struct vec4 { T x, y, z, w; };
template <class T> struct mat2 { T m[4]; };
template <class T> struct mat3 { T m[9]; };
template <class T> struct mat4 { T m[16]; };
// A rotation quaternion, scalar part first.
template <class T> struct quat { T w, x, y, z; };
// The plane a*x + b*y + c*z + d = 0; (a, b, c) is its normal, of any length.
template <class T> struct plane { T a, b, c, d; };
template <class T> struct ray {
    vec3<T> origin;
    vec3<T> direction;
};
template <class T> struct rect { T x, y, width, height; };
template <class T> struct interval { T minimum, maximum; };
// A solid given by its eight corners, in no particular order.
template <class T> struct box { vec3<T> corners[8]; };

using vec2f = vec2<float>;
using vec2d = vec2<double>;
using vec3f = vec3<float>;
using vec3d = vec3<double>;
using vec4f = vec4<float>;
using vec4d = vec4<double>;
using mat2f = mat2<float>;
using mat2d = mat2<double>;
using mat3f = mat3<float>;
using mat3d = mat3<double>;
using mat4f = mat4<float>;
using mat4d = mat4<double>;
using quatf = quat<float>;
using quatd = quat<double>;
using planef = plane<float>;
using planed = plane<double>;
using rayf = ray<float>;
using rayd = ray<double>;
using rectf = rect<float>;
using rectd = rect<double>;
using intervalf = interval<float>;
using intervald = interval<double>;
using boxf = box<float>;
using boxd = box<double>;

// ---- Storage checks ---------------------------------------------------------------------------------------------

namespace morv_math_impl {

// Reports a broken storage requirement and stops the process. This is a caller's misuse, not a numerical
// condition, so it is checked in every build type (it does not depend on NDEBUG).
[[noreturn]] inline void assertion_failed(const char* condition, const char* function, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", condition, function, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace morv_math_impl

// Stops the process unless `condition` holds, naming the condition and the calling form `function`.
#define MORV_MATH_REQUIRE(condition, function)                                                                         \
    ((condition) ? void(0) : morv_math_impl::assertion_failed(#condition, function, __FILE__, __LINE__))

// ---- The three forms of an operation ----------------------------------------------------------------------------

// Each form is declared in a namespace where `T` names its element type, so that one parameter list written
// with `T` serves both precisions; using-declarations then bring the forms into the global namespace.
namespace morv_math_f {
using T = float;
}
namespace morv_math_d {
using T = double;
}

#define MORV_MATH_UNPAREN(...) __VA_ARGS__

// Defines op_f and op (float) in morv_math_f, op_d and op (double) in morv_math_d, each returning the
// parenthesised call given for it.
#define MORV_MATH_FORMS_(linkage, R, op, params, call_f, call_of, call_d, call_od)                                     \
    namespace morv_math_f {                                                                                            \
    linkage R op##_f params {                                                                                          \
        return call_f;                                                                                                 \
    }                                                                                                                  \
    linkage R op params {                                                                                              \
        return call_of;                                                                                                \
    }                                                                                                                  \
    }                                                                                                                  \
    namespace morv_math_d {                                                                                            \
    linkage R op##_d params {                                                                                          \
        return call_d;                                                                                                 \
    }                                                                                                                  \
    linkage R op params {                                                                                              \
        return call_od;                                                                                                \
    }                                                                                                                  \
    }                                                                                                                  \
    using morv_math_f::op##_f;                                                                                         \
    using morv_math_d::op##_d;                                                                                         \
    using morv_math_f::op;                                                                                             \
    using morv_math_d::op;

// An operation computed entirely in its element precision.
#define MORV_MATH_OP(R, op, params, args)                                                                              \
    MORV_MATH_FORMS_(inline, R, op, params, (morv_math_impl::op<T>(MORV_MATH_UNPAREN args)),                           \
                     (morv_math_impl::op<T>(MORV_MATH_UNPAREN args)), (morv_math_impl::op<T>(MORV_MATH_UNPAREN args)), \
                     (morv_math_impl::op<T>(MORV_MATH_UNPAREN args)))

// An operation with a step computed in another precision: CF for op_f, COF for the float overload; the
// double forms compute that step in double.
#define MORV_MATH_OP_IN(R, op, CF, COF, params, args)                                                                  \
    MORV_MATH_FORMS_(inline, R, op, params, (morv_math_impl::op<T, CF>(MORV_MATH_UNPAREN args)),                       \
                     (morv_math_impl::op<T, COF>(MORV_MATH_UNPAREN args)),                                             \
                     (morv_math_impl::op<T, double>(MORV_MATH_UNPAREN args)),                                          \
                     (morv_math_impl::op<T, double>(MORV_MATH_UNPAREN args)))

// An operation that checks its storage; its body receives the name to report, that of the form called
// (`reported` with the form's suffix, or without one for the overloads).
#define MORV_MATH_OP_CHECKED_AS(linkage, R, op, reported, params, args)                                                \
    MORV_MATH_FORMS_(linkage, R, op, params, (morv_math_impl::op<T>(#reported "_f", MORV_MATH_UNPAREN args)),          \
                     (morv_math_impl::op<T>(#reported, MORV_MATH_UNPAREN args)),                                       \
                     (morv_math_impl::op<T>(#reported "_d", MORV_MATH_UNPAREN args)),                                  \
                     (morv_math_impl::op<T>(#reported, MORV_MATH_UNPAREN args)))
#define MORV_MATH_OP_CHECKED(R, op, params, args) MORV_MATH_OP_CHECKED_AS(inline, R, op, op, params, args)

// Declares the forms of an operation whose bodies are compiled once, in a source file of the library.
#define MORV_MATH_DECLARE(R, op, params)                                                                               \
    namespace morv_math_f {                                                                                            \
    R op##_f params;                                                                                                   \
    R op params;                                                                                                       \
    }                                                                                                                  \
    namespace morv_math_d {                                                                                            \
    R op##_d params;                                                                                                   \
    R op params;                                                                                                       \
    }                                                                                                                  \
    using morv_math_f::op##_f;                                                                                         \
    using morv_math_d::op##_d;                                                                                         \
    using morv_math_f::op;                                                                                             \
    using morv_math_d::op;

// ---- Conversions from double to single precision ----------------------------------------------------------------

namespace morv_math_impl {

// Converts n elements to the nearest float, ties to even; values beyond the float range become infinities of
// their sign (IEEE 754 conversion, guaranteed by the static_assert above).
inline void narrow(float* out, const double* in, int n) {
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<float>(in[i]);
    }
}

} // namespace morv_math_impl

inline vec3f* vec3_convert_d_to_f(vec3f* res, const vec3d* src) {
    const double in[3] = {src->x, src->y, src->z};
    float out[3];
    morv_math_impl::narrow(out, in, 3);
    *res = vec3f{out[0], out[1], out[2]};
    return res;
}

inline mat4f* mat4_convert_d_to_f(mat4f* res, const mat4d* src) {
    morv_math_impl::narrow(res->m, src->m, 16);
    return res;
}

inline boxf* box_convert_d_to_f(boxf* res, const boxd* src) {
    for (int i = 0; i < 8; ++i) {
        vec3_convert_d_to_f(&res->corners[i], &src->corners[i]);
    }
    return res;
}
