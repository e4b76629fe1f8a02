// Geometry: points, sizes, rectangles (possibly infinite), affine transforms and 4 x 4 layer transforms in doubles,
// the values that bitmaps, drawing contexts, image recipes, layers and the vision code are measured with. Plain
// values; any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace gfx {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// A rectangle with origin and size. An infinite rectangle has the origin -kInfiniteHalf and size
// 2 x kInfiniteHalf in both axes, so that unions and intersections with it keep working.
struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

    static constexpr double kInfiniteHalf = 8.98846567431158e307 / 4;
    static Rect infinite() { return Rect(-kInfiniteHalf, -kInfiniteHalf, 2 * kInfiniteHalf, 2 * kInfiniteHalf); }
    static Rect null() {
        return Rect(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0, 0);
    }

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }

    bool isInfinite() const { return size.width >= kInfiniteHalf || size.height >= kInfiniteHalf; }
    bool isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
    bool isEmpty() const { return isNull() || size.width <= 0 || size.height <= 0; }
    bool containsPoint(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

    Rect intersection(const Rect& o) const {
        if (isNull() || o.isNull()) {
            return null();
        }
        double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
        double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
        if (x1 < x0 || y1 < y0) {
            return null();
        }
        return Rect(x0, y0, x1 - x0, y1 - y0);
    }
    Rect unionWith(const Rect& o) const {
        if (isNull()) {
            return o;
        }
        if (o.isNull()) {
            return *this;
        }
        double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
        double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
        return Rect(x0, y0, x1 - x0, y1 - y0);
    }
    // Grown by dx on the left and right and dy at the top and bottom (negative values shrink).
    Rect insetBy(double dx, double dy) const {
        if (isInfinite() || isNull()) {
            return *this;
        }
        return Rect(x() + dx, y() + dy, width() - 2 * dx, height() - 2 * dy);
    }
    Rect offsetBy(double dx, double dy) const {
        if (isInfinite() || isNull()) {
            return *this;
        }
        return Rect(x() + dx, y() + dy, width(), height());
    }
    // The smallest rectangle with whole-number edges that contains this one.
    Rect integral() const {
        if (isInfinite() || isNull()) {
            return *this;
        }
        double x0 = std::floor(minX()), y0 = std::floor(minY());
        return Rect(x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0);
    }

    bool operator==(const Rect&) const = default;
};

// x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(double angle) {
        double c = std::cos(angle), s = std::sin(angle);
        return {c, s, -s, c, 0, 0};
    }

    // This transform followed by `then`.
    AffineTransform concat(const AffineTransform& t) const {
        return {a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
                c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
    }
    AffineTransform inverted() const {
        double det = a * d - b * c;
        if (det == 0) {
            return *this;
        }
        return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
    }
    bool isIdentity() const { return *this == AffineTransform{}; }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // The bounding box of the transformed rectangle; infinite stays infinite.
    Rect apply(const Rect& r) const {
        if (r.isInfinite() || r.isNull()) {
            return r;
        }
        Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                      apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
        double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
        for (auto& q : p) {
            x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
        }
        return Rect(x0, y0, x1 - x0, y1 - y0);
    }

    bool operator==(const AffineTransform&) const = default;
};

// A 4 x 4 transform in row-vector form (p' = p M), as interface layers keep it and as the vision code reports camera
// motion. Layers draw only its affine part; depth and perspective entries are kept and animated but flatten to that
// part on screen.
struct Transform3D {
    double m11 = 1, m12 = 0, m13 = 0, m14 = 0;
    double m21 = 0, m22 = 1, m23 = 0, m24 = 0;
    double m31 = 0, m32 = 0, m33 = 1, m34 = 0;
    double m41 = 0, m42 = 0, m43 = 0, m44 = 1;

    static Transform3D identity() { return {}; }
    static Transform3D makeAffine(const AffineTransform& t) {
        Transform3D m;
        m.m11 = t.a, m.m12 = t.b, m.m21 = t.c, m.m22 = t.d, m.m41 = t.tx, m.m42 = t.ty;
        return m;
    }
    static Transform3D translation(double tx, double ty, double tz) {
        Transform3D m;
        m.m41 = tx, m.m42 = ty, m.m43 = tz;
        return m;
    }
    static Transform3D scale(double sx, double sy, double sz) {
        Transform3D m;
        m.m11 = sx, m.m22 = sy, m.m33 = sz;
        return m;
    }
    // A rotation by `angle` radians about the z axis (the only axis that shows in a flat drawing).
    static Transform3D rotationZ(double angle) { return makeAffine(AffineTransform::rotation(angle)); }

    // This transform followed by `t` (the product this x t, applied left to right to row vectors).
    Transform3D concat(const Transform3D& t) const {
        const double* a = &m11;
        const double* b = &t.m11;
        Transform3D r;
        double* c = &r.m11;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                c[i * 4 + j] =
                    a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j] + a[i * 4 + 3] * b[12 + j];
            }
        }
        return r;
    }
    bool isAffine() const {
        return m13 == 0 && m14 == 0 && m23 == 0 && m24 == 0 && m31 == 0 && m32 == 0 && m33 == 1 && m34 == 0 &&
               m43 == 0 && m44 == 1;
    }
    AffineTransform affine() const { return {m11, m12, m21, m22, m41, m42}; }
    // The plane point (x, y, 0, 1) through the transform, divided by its w.
    Point apply(Point p) const {
        const double w = p.x * m14 + p.y * m24 + m44;
        return {(p.x * m11 + p.y * m21 + m41) / w, (p.x * m12 + p.y * m22 + m42) / w};
    }
    bool isIdentity() const { return *this == Transform3D{}; }
    bool operator==(const Transform3D&) const = default;
};

} // namespace gfx
