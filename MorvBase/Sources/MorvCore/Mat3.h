// The 3x3 matrix Mat3, used as a transform of the plane in homogeneous coordinates: a point (x, y) is
// the column (x, y, 1), the matrix maps it by M·(x, y, 1), and the result comes back to the plane by
// division by its third component. Entries are stored column by column (entry (r, c) at
// values[3 * c + r]; a translation lies in values[6] and values[7]).
//
// Provides the transform constructors (identity, diagonal, translation, rotation, scale, shear), the
// products, the transpose and the mapping of points, vectors, rectangles and lines, plus the matrix
// operations every matrix type shares (description, rows and columns, solve, inverse).
//
// Plain values; any thread.
#pragma once

#include "MorvCore/Geometry2.h"
#include "MorvCore/MatrixOperations.h"
#include "MorvCore/PlatformGeometry.h"
#include "MorvCore/Vec2.h"
#include "MorvCore/Vec3.h"

#include <cstdint>
#include <string>
#include <vector>

namespace MorvCore {

template <MathFloatingPoint T> struct Mat3 {
    using VectorType = Vec3<T>;

    // The nine entries, column by column. Entry access also checks the flat index against their count,
    // so a shortened array is reported instead of read past its end.
    std::vector<T> values = std::vector<T>(9, T(0.0));

    // The zero matrix.
    Mat3() = default;

    int64_t rows() const { return 3; }
    int64_t columns() const { return 3; }

    T& operator()(int64_t r, int64_t c) { return values[flatIndex(r, c)]; }
    const T& operator()(int64_t r, int64_t c) const { return values[flatIndex(r, c)]; }

    static Mat3 zero() { return Mat3(); }

    static Mat3 identity() {
        Mat3 m;
        m.values[0] = m.values[4] = m.values[8] = T(1.0);
        return m;
    }

    static Mat3 diagonal(const Vec3<T>& d) {
        Mat3 m;
        m(0, 0) = d[0];
        m(1, 1) = d[1];
        m(2, 2) = d[2];
        return m;
    }

    static Mat3 translation(const Vec2<T>& t) {
        Mat3 m = identity();
        m.values[6] = t.x;
        m.values[7] = t.y;
        return m;
    }

    // Counter-clockwise by theta radians.
    static Mat3 rotation(T theta) { return rotation(Vec2<T>(MorvCore::cos(theta), MorvCore::sin(theta))); }

    // The rows (c, -s, 0), (s, c, 0), (0, 0, 1) for u = (c, s); u is used as given, not normalised.
    static Mat3 rotation(const Vec2<T>& u) {
        Mat3 m = identity();
        m.values[0] = u.x;
        m.values[1] = u.y;
        m.values[3] = -u.y;
        m.values[4] = u.x;
        return m;
    }

    static Mat3 scale(const Vec2<T>& s) {
        Mat3 m = identity();
        m.values[0] = s.x;
        m.values[4] = s.y;
        return m;
    }

    static Mat3 scale(T k) { return scale(Vec2<T>(k, k)); }

    // x' = x + k·y.
    static Mat3 shearX(T k) { return identityWithEntry(k, 3); }
    // y' = y + k·x.
    static Mat3 shearY(T k) { return identityWithEntry(k, 1); }

    // The identity with values[index] = k. REQUIRES: index in 0..<9.
    static Mat3 identityWithEntry(T k, int64_t index) {
        if (index < 0 || index >= 9) {
            throw fnd::Exception(fnd::kRangeException, "flat index " + std::to_string(index) + " not in 0..<9");
        }
        Mat3 m = identity();
        m.values[static_cast<size_t>(index)] = k;
        return m;
    }

    friend Mat3 operator*(const Mat3& a, const Mat3& b) {
        Mat3 result;
        for (int64_t i = 0; i < 3; ++i) {
            for (int64_t j = 0; j < 3; ++j) {
                T sum = T(0.0);
                for (int64_t k = 0; k < 3; ++k) {
                    sum += a(i, k) * b(k, j);
                }
                result(i, j) = sum;
            }
        }
        return result;
    }

    friend Vec3<T> operator*(const Mat3& m, const Vec3<T>& v) {
        Vec3<T> result;
        for (int64_t i = 0; i < 3; ++i) {
            T sum = T(0.0);
            for (int64_t k = 0; k < 3; ++k) {
                sum += m(i, k) * v[k];
            }
            result[i] = sum;
        }
        return result;
    }

    Mat3 transposed() const {
        Mat3 result;
        for (int64_t i = 0; i < 3; ++i) {
            result.setRow(column(i), i);
        }
        return result;
    }

    // Maps the point p (homogeneous (p.x, p.y, 1)) and divides by the third component; a zero third
    // component gives non-finite coordinates.
    Vec2<T> transformedPoint(const Vec2<T>& p) const { return projected(*this, Vec3<T>(p.x, p.y, T(1.0))).xy(); }

    CGPoint transformedPoint(CGPoint q) const {
        const Vec3<T> h(fromDouble<T>(q.x), fromDouble<T>(q.y), fromDouble<T>(1.0));
        return projected(*this, h).xy().cgPoint();
    }

    // The vector v attached at the point p, mapped.
    Vec2<T> transformedVector(const Vec2<T>& v, const Vec2<T>& p) const {
        return transformedPoint(p + v) - transformedPoint(p);
    }

    // The smallest upright rectangle holding the four mapped corners of r.
    CGRect transformedRect(const CGRect& r) const {
        const double x = r.origin.x;
        const double y = r.origin.y;
        const double w = r.size.width;
        const double h = r.size.height;
        const CGPoint corners[] = {{x, y}, {x + w, y + 0.0}, {x + w, y + h}, {x + 0.0, y + h}};
        Vec2<T> lower = Vec2<T>::maxFinite();
        Vec2<T> upper = Vec2<T>::minFinite();
        for (const CGPoint& corner : corners) {
            const Vec2<T> mapped = transformedPoint(Vec2<T>::fromPoint(corner));
            lower = MorvCore::min(lower, mapped);
            upper = MorvCore::max(upper, mapped);
        }
        const CGPoint a = lower.cgPoint();
        const CGPoint b = upper.cgPoint();
        const double originX = b.x < a.x ? b.x : a.x;
        const double largerX = a.x <= b.x ? b.x : a.x;
        const double originY = b.y < a.y ? b.y : a.y;
        const double largerY = a.y <= b.y ? b.y : a.y;
        return CGRect{{originX, originY}, {largerX - originX, largerY - originY}};
    }

    // The line mapped by this transform: its coefficients times the inverse, transposed. Throws
    // MathError::singularity() when the matrix has no inverse.
    Line2<T> transformedLine(const Line2<T>& l) const {
        const Vec3<T> h = transposedTimes(inverse(), Vec3<T>(l.a, l.b, l.c));
        return {h.x, h.y, h.z};
    }

    // The coefficients times this matrix, transposed, without inversion.
    Line2<T> transposeTransformedLine(const Line2<T>& l) const {
        const Vec3<T> h = transposedTimes(*this, Vec3<T>(l.a, l.b, l.c));
        return {h.x, h.y, h.z};
    }

    // Mᵀ·v.
    friend Vec3<T> transposedTimes(const Mat3& m, const Vec3<T>& v) { return m.transposed() * v; }

    // M·v divided by its third component.
    friend Vec3<T> projected(const Mat3& m, const Vec3<T>& v) { return (m * v).dehomogenized(); }

    std::string description() const { return matrixDescription(*this); }
    VectorType row(int64_t i) const { return MorvCore::row(*this, i); }
    VectorType column(int64_t j) const { return MorvCore::column(*this, j); }
    void setRow(const VectorType& v, int64_t i) { MorvCore::setRow(*this, v, i); }
    void setColumn(const VectorType& v, int64_t j) { MorvCore::setColumn(*this, v, j); }
    VectorType solve(const VectorType& b) const { return MorvCore::solve(*this, b); }
    Mat3 inverse() const { return MorvCore::inverse(*this); }

    bool operator==(const Mat3&) const = default;

private:
    size_t flatIndex(int64_t r, int64_t c) const {
        checkIndex("matrix row", r, 3);
        checkIndex("matrix column", c, 3);
        const int64_t index = 3 * c + r;
        checkIndex("matrix entry", index, static_cast<int64_t>(values.size()));
        return static_cast<size_t>(index);
    }

    static void checkIndex(const char* what, int64_t index, int64_t count) {
        if (index < 0 || index >= count) {
            throw fnd::Exception(fnd::kRangeException, std::string(what) + " index " + std::to_string(index) +
                                                           " not in 0..<" + std::to_string(count));
        }
    }
};

} // namespace MorvCore
