// The three-component vector Vec3: arithmetic, products, length, normalisation, division by the third
// component (homogeneous points of the plane) and the two-component views used by the 3x3 transforms.
//
// Plain values; any thread.
#pragma once

#include "Foundation/Error.h"
#include "MorvCore/FloatingPoint.h"
#include "MorvCore/PlatformGeometry.h"
#include "MorvCore/Vec2.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace MorvCore {

template <MathFloatingPoint T> struct Vec3 {
    using ElementType = T;

    T x = T(0.0);
    T y = T(0.0);
    T z = T(0.0);

    constexpr Vec3() = default;
    constexpr Vec3(T x, T y, T z) : x(x), y(y), z(z) {}

    // The homogeneous point (p.x, p.y, 1).
    static Vec3 fromPoint(CGPoint p) { return {fromDouble<T>(p.x), fromDouble<T>(p.y), T(1.0)}; }

    // REQUIRES: values holds at least three entries; further entries are ignored.
    static Vec3 fromValues(const std::vector<T>& values) {
        FND_RAISE_IF(values.size() < 3);
        return {values[0], values[1], values[2]};
    }

    static constexpr Vec3 zero() { return {T(0.0), T(0.0), T(0.0)}; }
    static constexpr Vec3 unitX() { return {T(1.0), T(0.0), T(0.0)}; }
    static constexpr Vec3 unitY() { return {T(0.0), T(1.0), T(0.0)}; }
    static constexpr Vec3 unitZ() { return {T(0.0), T(0.0), T(1.0)}; }

    int64_t dimension() const { return 3; }

    // Index 0 is x, 1 is y, 2 is z; any other index throws a range exception.
    T& operator[](int64_t i) { return *component(this, i); }
    const T& operator[](int64_t i) const { return *component(this, i); }

    Vec2<T> xy() const { return {x, y}; }
    Vec2<T> yx() const { return {y, x}; }
    Vec2<T> xz() const { return {x, z}; }

    // "[x, y, z]" with four decimals.
    std::string description() const {
        return formatted("[%.4f, %.4f, %.4f]", doubleValue(x), doubleValue(y), doubleValue(z));
    }

    T lengthSquared() const { return dot(*this, *this); }
    T length() const { return std::sqrt(lengthSquared()); }

    // One reciprocal, then a product per component; a zero vector gives non-finite components.
    Vec3 normalized() const {
        const T r = T(1.0) / length();
        return {x * r, y * r, z * r};
    }
    void normalize() { *this = normalized(); }

    // The vector scaled by 1 / z, so that z becomes (about) 1; z = 0 gives non-finite components.
    Vec3 dehomogenized() const {
        const T r = T(1.0) / z;
        return {x * r, y * r, z * r};
    }
    void dehomogenize() { *this = dehomogenized(); }

    Vec3& operator+=(const Vec3& b) {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    Vec3& operator-=(const Vec3& b) {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }

    friend Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vec3 operator-(const Vec3& a) { return {-a.x, -a.y, -a.z}; }
    friend Vec3 operator*(T s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
    friend Vec3 operator*(const Vec3& a, T s) { return {s * a.x, s * a.y, s * a.z}; }
    // Component-wise product.
    friend Vec3 operator*(const Vec3& a, const Vec3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

    friend T dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
    friend Vec3 cross(const Vec3& a, const Vec3& b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    friend Vec3 lerp(const Vec3& a, const Vec3& b, T t) {
        const T s = fromDouble<T>(1.0) - t;
        return s * a + t * b;
    }

    bool operator==(const Vec3&) const = default;

private:
    template <class Self> static auto component(Self* self, int64_t i) {
        switch (i) {
        case 0:
            return &self->x;
        case 1:
            return &self->y;
        case 2:
            return &self->z;
        default:
            throw fnd::Exception(fnd::kRangeException, "vector component index " + std::to_string(i) + " not in 0..<3");
        }
    }
};

} // namespace MorvCore
