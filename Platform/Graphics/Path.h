// Path: a sequence of subpaths of lines and cubic curves (the platform's path object), built in user
// coordinates and drawn by a Context, with the line width, caps and joins it is stroked with. A plain value; any
// thread.
#pragma once

#include <cmath>
#include <vector>

#include "Graphics/Geometry.h"

namespace gfx {

class Path {
public:
    enum class ElementType { MoveTo, LineTo, CurveTo, Close };
    enum class LineCap { Butt, Round, Square };
    enum class LineJoin { Miter, Round, Bevel };
    struct Element {
        ElementType type;
        Point points[3]; // MoveTo/LineTo: points[0]; CurveTo: control 1, control 2, end.
        bool operator==(const Element&) const = default;
    };

    void moveTo(Point p) { elements_.push_back({ElementType::MoveTo, {p, {}, {}}}); }
    void lineTo(Point p) { elements_.push_back({ElementType::LineTo, {p, {}, {}}}); }
    void curveTo(Point c1, Point c2, Point end) { elements_.push_back({ElementType::CurveTo, {c1, c2, end}}); }
    void close() { elements_.push_back({ElementType::Close, {}}); }
    // A quadratic curve from the current point, kept as the cubic that traces the same curve (its controls
    // two thirds of the way from each end towards `control`), so every consumer sees only lines and cubics.
    void quadCurveTo(Point control, Point end);
    // A closed ellipse inscribed in the rectangle, as four cubics starting at the rightmost point; clockwise on
    // screen (y downwards) unless `clockwise` is false.
    void addOvalInRect(const Rect& rect, bool clockwise = true);
    static Path ovalInRect(const Rect& rect) {
        Path path;
        path.addOvalInRect(rect);
        return path;
    }
    // A circular arc about `centre` from angle `start` to `end` (radians, measured from the x axis towards
    // the y axis), as cubic curves of at most a quarter turn each; starts with a line (or move) to its start.
    // `clockwise` follows the platform's interface coordinates (y downwards): angles grow clockwise on screen.
    void addArc(Point centre, double radius, double start, double end, bool clockwise);

    // Appends the elements of `other` as a continuation of the last subpath: a move-to is kept only while this
    // path is still empty, lines and curves are copied, close elements are dropped.
    void appendOpenPath(const Path& other);
    // The same path run backwards: subpaths in reverse order, each from its last point to its first; a closed
    // subpath stays closed. The stroke settings are kept.
    Path reversed() const;
    // Every point, control points included, mapped through the transform (the line width is left as it is).
    void applyTransform(const AffineTransform& transform);
    Path transformed(const AffineTransform& transform) const {
        Path copy = *this;
        copy.applyTransform(transform);
        return copy;
    }

    // Stroke settings: width 1, butt caps and miter joins unless set.
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width) { lineWidth_ = width; }
    LineCap lineCapStyle() const { return lineCap_; }
    void setLineCapStyle(LineCap cap) { lineCap_ = cap; }
    LineJoin lineJoinStyle() const { return lineJoin_; }
    void setLineJoinStyle(LineJoin join) { lineJoin_ = join; }

    const std::vector<Element>& elements() const { return elements_; }
    bool isEmpty() const { return elements_.empty(); }
    // The last point reached, (0, 0) for an empty path.
    Point currentPoint() const;
    // The box of all points, control points included.
    Rect boundingBox() const;

    bool operator==(const Path&) const = default;

private:
    std::vector<Element> elements_;
    double lineWidth_ = 1.0;
    LineCap lineCap_ = LineCap::Butt;
    LineJoin lineJoin_ = LineJoin::Miter;
};

inline Point Path::currentPoint() const {
    for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
        if (it->type == ElementType::CurveTo) {
            return it->points[2];
        }
        if (it->type != ElementType::Close) {
            return it->points[0];
        }
    }
    return {};
}

inline Rect Path::boundingBox() const {
    Rect box = Rect::null();
    for (const auto& e : elements_) {
        int n = e.type == ElementType::CurveTo ? 3 : e.type == ElementType::Close ? 0 : 1;
        for (int i = 0; i < n; ++i) {
            box = box.unionWith(Rect(e.points[i].x, e.points[i].y, 0, 0));
        }
    }
    return box;
}

inline void Path::addArc(Point c, double r, double start, double end, bool clockwise) {
    // In y-down coordinates increasing angles turn clockwise on screen.
    double sweep = end - start;
    if (clockwise) {
        while (sweep < 0) {
            sweep += 2 * M_PI;
        }
    } else {
        while (sweep > 0) {
            sweep -= 2 * M_PI;
        }
    }
    Point first{c.x + r * std::cos(start), c.y + r * std::sin(start)};
    if (elements_.empty()) {
        moveTo(first);
    } else {
        lineTo(first);
    }
    int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
    double step = sweep / pieces;
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double a0 = start;
    for (int i = 0; i < pieces; ++i) {
        double a1 = a0 + step;
        Point p0{c.x + r * std::cos(a0), c.y + r * std::sin(a0)};
        Point p1{c.x + r * std::cos(a1), c.y + r * std::sin(a1)};
        curveTo({p0.x - k * r * std::sin(a0), p0.y + k * r * std::cos(a0)},
                {p1.x + k * r * std::sin(a1), p1.y - k * r * std::cos(a1)}, p1);
        a0 = a1;
    }
}

} // namespace gfx
