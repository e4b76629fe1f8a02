// MorvMath geometric primitives: planes (from a normal and a point, from three points, times a matrix,
// transformed by a point transform), rays, axis-aligned rectangles and the intervals that segments,
// triangles and eight-corner boxes cover along an axis. Pure functions over caller-owned storage. Any thread.
//
// Nothing here normalises a plane normal, a ray direction or an axis: plane coefficients scale with the
// normal given and intervals are measured in units of the axis length.
#pragma once

#include <cstdint>

#include "MorvMathInversion.h"
#include "MorvMathMatrix.h"
#include "MorvMathTypes.h"

namespace morv_math_impl {

// ---- Planes ----

template <class T> plane<T>* plane_copy(plane<T>* res, const plane<T>* p) {
    *res = *p;
    return res;
}

// The plane through q with normal n. d is the negated sum, so a zero sum gives d = -0.
template <class T> plane<T>* plane_from_normal_point(plane<T>* res, const vec3<T>* n, const vec3<T>* q) {
    const T d = -((n->x * q->x + n->y * q->y) + n->z * q->z);
    *res = plane<T>{n->x, n->y, n->z, d};
    return res;
}

// The plane through a, b, c. Its normal (b - a) x (c - b) points to the side from which the points run
// counter-clockwise and is twice the triangle's area long; collinear points give a zero normal.
template <class T> plane<T>* plane_from_points(plane<T>* res, const vec3<T>* a, const vec3<T>* b, const vec3<T>* c) {
    const vec3<T> u{b->x - a->x, b->y - a->y, b->z - a->z};
    const vec3<T> v{c->x - b->x, c->y - b->y, c->z - b->z};
    const vec3<T> n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    return plane_from_normal_point<T>(res, &n, a);
}

// The matrix times the four plane coefficients as a column. This is the four-component matrix-vector
// product, so it checks its storage with that product's condition and under that product's name.
template <class T> plane<T>* plane_multiply(const char* form, plane<T>* res, const mat4<T>* m, const plane<T>* v) {
    MORV_MATH_REQUIRE(res != v, form);
    res->a = row4(m->m, 0, v->a, v->b, v->c, v->d);
    res->b = row4(m->m, 1, v->a, v->b, v->c, v->d);
    res->c = row4(m->m, 2, v->a, v->b, v->c, v->d);
    res->d = row4(m->m, 3, v->a, v->b, v->c, v->d);
    return res;
}

// The plane of the points that m maps from p: the inverse transpose of m times p. A singular m returns false
// before the storage check, and leaves res untouched.
template <class T> bool plane_transform(const char* form, plane<T>* res, const mat4<T>* m, const plane<T>* p) {
    mat4<T> t;
    if (!::mat4_invert_transpose(&t, m)) {
        return false;
    }
    plane_multiply<T>(form, res, &t, p);
    return true;
}

// ---- Rays ----

template <class T> ray<T>* ray_set(ray<T>* res, const vec3<T>* origin, const vec3<T>* direction) {
    *res = ray<T>{*origin, *direction};
    return res;
}

template <class T> ray<T>* ray_x_axis(ray<T>* res) {
    *res = ray<T>{{0, 0, 0}, {1, 0, 0}};
    return res;
}

template <class T> ray<T>* ray_y_axis(ray<T>* res) {
    *res = ray<T>{{0, 0, 0}, {0, 1, 0}};
    return res;
}

template <class T> ray<T>* ray_z_axis(ray<T>* res) {
    *res = ray<T>{{0, 0, 0}, {0, 0, 1}};
    return res;
}

template <class T> ray<T>* ray_copy(ray<T>* res, const ray<T>* r) {
    *res = *r;
    return res;
}

template <class T> vec3<T>* ray_origin(vec3<T>* res, const ray<T>* r) {
    *res = r->origin;
    return res;
}

template <class T> vec3<T>* ray_direction(vec3<T>* res, const ray<T>* r) {
    *res = r->direction;
    return res;
}

// ---- Rectangles; the sums that move an edge are evaluated in C ----

// Corner 0 is the origin, then counter-clockwise (with y up): 1 (x + w, y), 2 (x + w, y + h), 3 (x, y + h).
// A negative index gives corner 0 and one above 3 gives corner 3.
template <class T, class C> vec2<T>* rect_corner(vec2<T>* res, const rect<T>* r, std::int32_t index) {
    const T x = (index == 1 || index == 2) ? T(C(r->x) + C(r->width)) : r->x;
    const T y = index >= 2 ? T(C(r->y) + C(r->height)) : r->y;
    *res = vec2<T>{x, y};
    return res;
}

// Moves every edge inwards by dx horizontally and dy vertically (outwards when negative). A size that becomes
// negative stays negative.
template <class T, class C> rect<T>* rect_inset(rect<T>* res, const rect<T>* r, T dx, T dy) {
    *res = rect<T>{r->x + dx, r->y + dy, T(C(r->width) - C(2) * C(dx)), T(C(r->height) - C(2) * C(dy))};
    return res;
}

// ---- Projection intervals ----

template <class T> T project_on_axis(const vec3<T>* axis, const vec3<T>* p) {
    return (p->x * axis->x + p->y * axis->y) + p->z * axis->z;
}

// Widens the running interval to d. The comparisons are strict and fail on NaN, so a NaN projection becomes
// both bounds and the next projection replaces it again.
template <class T> void widen(interval<T>* res, T d) {
    if (!(res->minimum < d)) {
        res->minimum = d;
    }
    if (!(res->maximum > d)) {
        res->maximum = d;
    }
}

template <class T>
interval<T>* segment_axis_interval(interval<T>* res, const vec3<T>* axis, const vec3<T>* a, const vec3<T>* b) {
    const T first = project_on_axis(axis, a);
    *res = interval<T>{first, first};
    widen(res, project_on_axis(axis, b));
    return res;
}

template <class T>
interval<T>* triangle_axis_interval(interval<T>* res, const vec3<T>* axis, const vec3<T>* a, const vec3<T>* b,
                                    const vec3<T>* c) {
    segment_axis_interval<T>(res, axis, a, b);
    widen(res, project_on_axis(axis, c));
    return res;
}

// Starts from the largest finite float and its negative, in both precisions, so in double a box lying wholly
// beyond that value reports it as a bound.
template <class T> interval<T>* box_axis_interval(interval<T>* res, const vec3<T>* axis, const box<T>* corners) {
    constexpr T largest = T(3.4028234663852886e38);
    *res = interval<T>{largest, -largest};
    for (const vec3<T>& p : corners->corners) {
        widen(res, project_on_axis(axis, &p));
    }
    return res;
}

} // namespace morv_math_impl

MORV_MATH_OP(plane<T>*, plane_copy, (plane<T> * res, const plane<T>* p), (res, p))
MORV_MATH_OP(plane<T>*, plane_from_normal_point, (plane<T> * res, const vec3<T>* n, const vec3<T>* q), (res, n, q))
MORV_MATH_OP(plane<T>*, plane_from_points, (plane<T> * res, const vec3<T>* a, const vec3<T>* b, const vec3<T>* c),
             (res, a, b, c))
MORV_MATH_OP_CHECKED_AS(inline, plane<T>*, plane_multiply, vec4_multiply,
                        (plane<T> * res, const mat4<T>* m, const plane<T>* p), (res, m, p))
MORV_MATH_OP_CHECKED_AS(inline, bool, plane_transform, vec4_multiply,
                        (plane<T> * res, const mat4<T>* m, const plane<T>* p), (res, m, p))

MORV_MATH_OP(ray<T>*, ray_set, (ray<T> * res, const vec3<T>* origin, const vec3<T>* direction),
             (res, origin, direction))
MORV_MATH_OP(ray<T>*, ray_x_axis, (ray<T> * res), (res))
MORV_MATH_OP(ray<T>*, ray_y_axis, (ray<T> * res), (res))
MORV_MATH_OP(ray<T>*, ray_z_axis, (ray<T> * res), (res))
MORV_MATH_OP(ray<T>*, ray_copy, (ray<T> * res, const ray<T>* r), (res, r))
MORV_MATH_OP(vec3<T>*, ray_origin, (vec3<T> * res, const ray<T>* r), (res, r))
MORV_MATH_OP(vec3<T>*, ray_direction, (vec3<T> * res, const ray<T>* r), (res, r))

MORV_MATH_OP_IN(vec2<T>*, rect_corner, double, double, (vec2<T> * res, const rect<T>* r, std::int32_t index),
                (res, r, index))
MORV_MATH_OP_IN(rect<T>*, rect_inset, double, double, (rect<T> * res, const rect<T>* r, T dx, T dy), (res, r, dx, dy))

MORV_MATH_OP(interval<T>*, segment_axis_interval,
             (interval<T> * res, const vec3<T>* axis, const vec3<T>* a, const vec3<T>* b), (res, axis, a, b))
MORV_MATH_OP(interval<T>*, triangle_axis_interval,
             (interval<T> * res, const vec3<T>* axis, const vec3<T>* a, const vec3<T>* b, const vec3<T>* c),
             (res, axis, a, b, c))
MORV_MATH_OP(interval<T>*, box_axis_interval, (interval<T> * res, const vec3<T>* axis, const box<T>* corners),
             (res, axis, corners))
