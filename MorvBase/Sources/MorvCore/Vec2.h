// The two-component vector Vec2 and the arithmetic that every two-component vector of the library
// shares (Vec2 and the platform point CGPoint): sums, scaling, dot and cross products, lengths, the
// signed angle, interpolation, reflection and component-wise minimum, maximum and clamping.
//
// Plain values; any thread.
#pragma once

#include "Foundation/Error.h"
#include "MorvCore/FloatingPoint.h"
#include "MorvCore/PlatformGeometry.h"
#include "MorvCore/VectorInterfaces.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace MorvCore {

template <MathFloatingPoint T> struct Vec2 {
    using DataType = T;
    using ElementType = T;

    T x = T(0.0);
    T y = T(0.0);

    constexpr Vec2() = default;
    constexpr Vec2(T x, T y) : x(x), y(y) {}

    // REQUIRES: values holds at least two entries; further entries are ignored.
    static Vec2 fromValues(const std::vector<T>& values) {
        FND_RAISE_IF(values.size() < 2);
        return {values[0], values[1]};
    }

    static Vec2 fromPoint(CGPoint p) { return {fromDouble<T>(p.x), fromDouble<T>(p.y)}; }
    CGPoint cgPoint() const { return {doubleValue(x), doubleValue(y)}; }

    static constexpr Vec2 zero() { return {T(0.0), T(0.0)}; }
    static constexpr Vec2 unitX() { return {T(1.0), T(0.0)}; }
    static constexpr Vec2 unitY() { return {T(0.0), T(1.0)}; }
    static constexpr Vec2 maxFinite() { return {std::numeric_limits<T>::max(), std::numeric_limits<T>::max()}; }
    static constexpr Vec2 minFinite() { return {-std::numeric_limits<T>::max(), -std::numeric_limits<T>::max()}; }

    int64_t dimension() const { return 2; }

    // Index 0 is x, 1 is y; any other index throws a range exception.
    T& operator[](int64_t i) { return i == 1 ? (checkIndex(i), y) : (checkIndex(i), x); }
    const T& operator[](int64_t i) const { return i == 1 ? (checkIndex(i), y) : (checkIndex(i), x); }

    // "[x, y]" with four decimals.
    std::string description() const { return formatted("[%.4f, %.4f]", doubleValue(x), doubleValue(y)); }

    T lengthSquared() const;
    T length() const;
    Vec2 normalized() const;
    void normalize();
    T signedAngle(const Vec2& other) const;
    Vec2 mirrored(const Vec2& center) const;
    Vec2 clamped(const Vec2& lower, const Vec2& upper) const;

    bool operator==(const Vec2&) const = default;

private:
    static void checkIndex(int64_t i) {
        if (i < 0 || i > 1) {
            throw fnd::Exception(fnd::kRangeException, "vector component index " + std::to_string(i) + " not in 0..<2");
        }
    }
};

// Arithmetic shared by every two-component vector.

template <Vector2 V> constexpr V operator+(const V& a, const V& b) {
    return V(a.x + b.x, a.y + b.y);
}

template <Vector2 V> constexpr V operator-(const V& a, const V& b) {
    return V(a.x - b.x, a.y - b.y);
}

template <Vector2 V> constexpr V operator-(const V& a) {
    return V(-a.x, -a.y);
}

template <Vector2 V> constexpr V& operator+=(V& a, const V& b) {
    a = a + b;
    return a;
}

template <Vector2 V> constexpr V& operator-=(V& a, const V& b) {
    a = a - b;
    return a;
}

template <Vector2 V> constexpr V operator*(typename V::DataType s, const V& a) {
    return V(s * a.x, s * a.y);
}

template <Vector2 V> constexpr V operator*(const V& a, typename V::DataType s) {
    return V(s * a.x, s * a.y);
}

template <Vector2 V> constexpr V operator/(const V& a, typename V::DataType s) {
    return V(a.x / s, a.y / s);
}

// Component-wise product.
template <Vector2 V> constexpr V operator*(const V& a, const V& b) {
    return V(a.x * b.x, a.y * b.y);
}

template <Vector2 V> constexpr typename V::DataType dot(const V& a, const V& b) {
    return a.x * b.x + a.y * b.y;
}

// The z component of the spatial cross product.
template <Vector2 V> constexpr typename V::DataType cross(const V& a, const V& b) {
    return a.x * b.y - a.y * b.x;
}

template <Vector2 V> constexpr typename V::DataType lengthSquared(const V& a) {
    return dot(a, a);
}

template <Vector2 V> typename V::DataType length(const V& a) {
    return std::sqrt(lengthSquared(a));
}

// a / length(a); a zero vector gives non-finite components.
template <Vector2 V> V normalized(const V& a) {
    using T = typename V::DataType;
    return a * (T(1.0) / MorvCore::length(a));
}

template <Vector2 V> void normalize(V& a) {
    a = MorvCore::normalized(a);
}

// The angle in radians from a to b, in [-pi, pi]; positive counter-clockwise. 0 when either vector has
// no length (or a NaN one). Opposite vectors give -pi.
template <Vector2 V> typename V::DataType signedAngle(const V& a, const V& b) {
    using T = typename V::DataType;
    const T lengthA = MorvCore::length(a);
    if (!(lengthA > T(0.0))) {
        return T(0.0);
    }
    const T lengthB = MorvCore::length(b);
    if (!(lengthB > T(0.0))) {
        return T(0.0);
    }
    T c = dot(a, b) / (lengthA * lengthB);
    // Rounding can push the cosine of parallel vectors just outside [-1, 1].
    if (c > T(1.0)) {
        c = T(1.0);
    } else if (c < T(-1.0)) {
        c = T(-1.0);
    }
    const T sign = cross(a, b) > T(0.0) ? T(1.0) : T(-1.0);
    return MorvCore::acos(c) * sign;
}

template <Vector2 V> V lerp(const V& a, const V& b, typename V::DataType t) {
    using T = typename V::DataType;
    return (T(1.0) - t) * a + t * b;
}

// The point reflection of a through center.
template <Vector2 V> V mirrored(const V& a, const V& center) {
    return center - (a - center);
}

template <Vector2 V> V min(const V& a, const V& b) {
    return V(MorvCore::min(a.x, b.x), MorvCore::min(a.y, b.y));
}

template <Vector2 V> V max(const V& a, const V& b) {
    return V(MorvCore::max(a.x, b.x), MorvCore::max(a.y, b.y));
}

template <Vector2 V> V clamp(const V& a, const V& lower, const V& upper) {
    return MorvCore::min(MorvCore::max(a, lower), upper);
}

template <Vector2 V> V clamped(const V& a, const V& lower, const V& upper) {
    return MorvCore::clamp(a, lower, upper);
}

template <MathFloatingPoint T> T Vec2<T>::lengthSquared() const {
    return MorvCore::lengthSquared(*this);
}

template <MathFloatingPoint T> T Vec2<T>::length() const {
    return MorvCore::length(*this);
}

template <MathFloatingPoint T> Vec2<T> Vec2<T>::normalized() const {
    return MorvCore::normalized(*this);
}

template <MathFloatingPoint T> void Vec2<T>::normalize() {
    MorvCore::normalize(*this);
}

template <MathFloatingPoint T> T Vec2<T>::signedAngle(const Vec2& other) const {
    return MorvCore::signedAngle(*this, other);
}

template <MathFloatingPoint T> Vec2<T> Vec2<T>::mirrored(const Vec2& center) const {
    return MorvCore::mirrored(*this, center);
}

template <MathFloatingPoint T> Vec2<T> Vec2<T>::clamped(const Vec2& lower, const Vec2& upper) const {
    return MorvCore::clamped(*this, lower, upper);
}

} // namespace MorvCore
