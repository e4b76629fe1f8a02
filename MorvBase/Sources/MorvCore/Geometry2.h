// Plane geometry: the line Line2 in implicit form (a·x + b·y + c = 0), the segment Segment2, the circle
// Circle2, and the intersections of lines, segments and circles. Operations that can fail (parallel
// lines, a degenerate segment, a line that misses a circle) return an empty optional; nothing throws.
// Near-degeneracy is judged against the element type's epsilon, unscaled.
//
// Plain values and pure functions; any thread.
#pragma once

#include "MorvCore/FloatingPoint.h"
#include "MorvCore/Vec2.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace MorvCore {

namespace detail {

// The shortest text that reads back as the same value ("1", "0.5", "-2.5e+40", "inf", "nan").
template <MathFloatingPoint T> std::string shortestText(T value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace detail

template <MathFloatingPoint T> struct Line2 {
    // The coefficients; they are not kept normalized, and a = b = 0 (a degenerate line) is not refused.
    T a = T(0.0);
    T b = T(0.0);
    T c = T(0.0);

    constexpr Line2() = default;
    constexpr Line2(T a, T b, T c) : a(a), b(b), c(c) {}

    // The line through p along d.
    static Line2 fromPointDirection(const Vec2<T>& p, const Vec2<T>& d) {
        const T na = -d.y;
        const T nb = d.x;
        return {na, nb, -(na * p.x + nb * p.y)};
    }

    // The line through p perpendicular to n.
    static Line2 fromPointNormal(const Vec2<T>& p, const Vec2<T>& n) { return {n.x, n.y, -(n.x * p.x + n.y * p.y)}; }

    // The line through p0 and p1; equal points give the degenerate line (0, 0, 0).
    static Line2 fromPoints(const Vec2<T>& p0, const Vec2<T>& p1) { return fromPointDirection(p0, p1 - p0); }

    Line2 operator-() const { return {-a, -b, -c}; }

    // The line moved by v.
    Line2 translated(const Vec2<T>& v) const { return {a, b, (c - a * v.x) - b * v.y}; }

    Vec2<T> direction() const { return {b, -a}; }
    Vec2<T> normal() const { return {a, b}; }

    // Scaled to a unit normal and a non-negative constant term, so that signedDistance is positive on
    // the side of the coordinate origin.
    Line2 normalized() const {
        const T k = std::signbit(c) ? T(-1.0) : T(1.0);
        const T s = k / std::sqrt(a * a + b * b);
        return {a * s, b * s, c * s};
    }

    T evaluate(const Vec2<T>& p) const { return (a * p.x + b * p.y) + c; }
    T signedDistance(const Vec2<T>& p) const { return normalized().evaluate(p); }
    T distance(const Vec2<T>& p) const { return std::abs(signedDistance(p)); }

    // The foot of the perpendicular from p.
    Vec2<T> projection(const Vec2<T>& p) const {
        const T r = T(1.0) / (a * a + b * b);
        const Vec2<T> unscaled = unitNormalProjection(p);
        return {unscaled.x * r, unscaled.y * r};
    }

    // projection(p) without the division by a² + b²; the same point when the normal has unit length.
    Vec2<T> unitNormalProjection(const Vec2<T>& p) const {
        const T u = b * p.x - a * p.y;
        return {(-a) * c + b * u, (-a) * u - b * c};
    }

    // The y of the point at abscissa x (non-finite for a vertical line).
    T yAt(T x) const { return (T(1.0) / b) * (-c - a * x); }
    // The x of the point at ordinate y (non-finite for a horizontal line).
    T xAt(T y) const { return (T(1.0) / a) * (-c - b * y); }

    // "Line a:<a> b:<b> c:<c>".
    std::string description() const {
        return "Line a:" + detail::shortestText(a) + " b:" + detail::shortestText(b) + " c:" + detail::shortestText(c);
    }

    bool operator==(const Line2&) const = default;
};

// A point on a segment and its parameter t (0 at the origin, 1 at the end; not limited to [0, 1]).
template <MathFloatingPoint T> struct SegmentPoint {
    Vec2<T> point;
    T t = T(0.0);
};

template <MathFloatingPoint T> std::optional<Vec2<T>> lineIntersection(const Line2<T>& l0, const Line2<T>& l1);

template <MathFloatingPoint T> struct Segment2 {
    Vec2<T> origin;
    Vec2<T> end;

    constexpr Segment2() = default;
    constexpr Segment2(const Vec2<T>& origin, const Vec2<T>& end) : origin(origin), end(end) {}

    Vec2<T> vector() const { return end - origin; }
    Vec2<T> midpoint() const { return lerp(origin, end, fromDouble<T>(0.5)); }
    Line2<T> line() const { return Line2<T>::fromPoints(origin, end); }
    T length() const { return vector().length(); }

    // The foot of the perpendicular from p on the supporting line with its parameter; empty when the
    // segment's squared length is within epsilon of zero.
    std::optional<SegmentPoint<T>> projection(const Vec2<T>& p) const {
        const Vec2<T> v = vector();
        const T squaredLength = lengthSquared(v);
        if (!(squaredLength > epsilon<T>)) {
            return std::nullopt;
        }
        const T t = dot(p - origin, v) * (T(1.0) / squaredLength);
        return SegmentPoint<T>{origin + v * t, t};
    }

    // Where the line through p along d meets the supporting line, with its parameter on this segment.
    std::optional<SegmentPoint<T>> intersectionWithLine(const Vec2<T>& p, const Vec2<T>& d) const {
        const auto meeting = lineIntersection(Line2<T>::fromPointDirection(p, d), line());
        if (!meeting) {
            return std::nullopt;
        }
        return projection(*meeting);
    }

    bool operator==(const Segment2&) const = default;
};

template <MathFloatingPoint T> struct Circle2 {
    Vec2<T> center;
    T radius = T(0.0);

    constexpr Circle2() = default;
    constexpr Circle2(const Vec2<T>& center, T radius) : center(center), radius(radius) {}

    bool operator==(const Circle2&) const = default;
};

// Where a line meets a circle: two points, or one (no second) when the line touches it.
template <MathFloatingPoint T> struct LineCircleIntersection {
    Vec2<T> first;
    std::optional<Vec2<T>> second;
};

// Where two segments meet, with the parameter on each.
template <MathFloatingPoint T> struct SegmentIntersection {
    Vec2<T> point;
    T t0 = T(0.0);
    T t1 = T(0.0);
};

// The common point of two lines; empty when their determinant is within epsilon of zero (parallel or
// nearly so, degenerate lines included).
template <MathFloatingPoint T> std::optional<Vec2<T>> lineIntersection(const Line2<T>& l0, const Line2<T>& l1) {
    const T det = l0.a * l1.b - l0.b * l1.a;
    if (!(std::abs(det) > epsilon<T>)) {
        return std::nullopt;
    }
    const T r = T(1.0) / det;
    return Vec2<T>(((-l0.c) * l1.b + l0.b * l1.c) * r, ((-l0.a) * l1.c + l0.c * l1.a) * r);
}

// Empty when the line misses the circle; a discriminant within epsilon of zero counts as touching.
template <MathFloatingPoint T>
std::optional<LineCircleIntersection<T>> lineCircleIntersection(const Line2<T>& line, const Circle2<T>& circle) {
    const Line2<T> l = line.translated(-circle.center);
    const T a = l.a;
    const T b = l.b;
    const T c = l.c;
    const T r = circle.radius;
    const T n = a * a + b * b;
    const T disc = (r * r) * n - c * c;
    if (disc > epsilon<T>) {
        const T s = std::sqrt(disc);
        const Vec2<T> first = Vec2<T>((-a) * c + b * s, (-b) * c - a * s) / n + circle.center;
        const Vec2<T> second = Vec2<T>((-a) * c - b * s, (-b) * c + a * s) / n + circle.center;
        return LineCircleIntersection<T>{first, second};
    }
    if (disc < -epsilon<T>) {
        return std::nullopt;
    }
    return LineCircleIntersection<T>{Vec2<T>(((-a) * c) / n, ((-b) * c) / n) + circle.center, std::nullopt};
}

// The common point of two segments, end points included; empty when they do not meet or are parallel
// (collinear overlapping segments included).
template <MathFloatingPoint T>
std::optional<SegmentIntersection<T>> segmentIntersection(const Segment2<T>& s0, const Segment2<T>& s1) {
    const auto m = lineIntersection(s0.line(), s1.line());
    if (!m) {
        return std::nullopt;
    }
    const T t0 = dot(s0.vector(), *m - s0.origin) / lengthSquared(s0.vector());
    const T t1 = dot(s1.vector(), *m - s1.origin) / lengthSquared(s1.vector());
    if (t0 < T(0.0) || t1 < T(0.0) || t0 > T(1.0) || t1 > T(1.0)) {
        return std::nullopt;
    }
    return SegmentIntersection<T>{*m, t0, t1};
}

} // namespace MorvCore
