// Interface geometry: the points, sizes, rectangles and affine transforms of the drawing layer, plus the edge
// insets and 3-D transforms that views and layers are measured with. Plain values; any thread.
#pragma once

#include <cmath>

#include "Graphics/Geometry.h"

namespace ui {

using gfx::AffineTransform;
using gfx::Point;
using gfx::Rect;
using gfx::Size;

// Distances inward from each edge of a rectangle.
struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

// The rectangle shrunk by the insets (grown by negative ones).
inline Rect insetRect(const Rect& rect, const EdgeInsets& insets) {
    return Rect(rect.x() + insets.left, rect.y() + insets.top, rect.width() - insets.left - insets.right,
                rect.height() - insets.top - insets.bottom);
}

// A 4 x 4 transform in row-vector form (p' = p M), as layers keep it. Only its affine part takes part in geometry
// and drawing; depth and perspective entries are kept and animated but flatten to that part on screen.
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

    // This transform followed by `t`.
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
    bool isIdentity() const { return *this == Transform3D{}; }
    bool operator==(const Transform3D&) const = default;
};

// True when the rectangles agree to within `tolerance` in every coordinate (animation and conversion results).
inline bool rectsNearlyEqual(const Rect& a, const Rect& b, double tolerance = 1e-9) {
    return std::fabs(a.x() - b.x()) <= tolerance && std::fabs(a.y() - b.y()) <= tolerance &&
           std::fabs(a.width() - b.width()) <= tolerance && std::fabs(a.height() - b.height()) <= tolerance;
}

} // namespace ui
