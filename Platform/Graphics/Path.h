// Path: a sequence of subpaths of lines and cubic curves (the platform's path object), built in user
// coordinates and drawn by a Context. A plain value; any thread.
#pragma once

#include <cmath>
#include <vector>

#include "Graphics/Geometry.h"

namespace gfx {

class Path {
public:
    enum class ElementType { MoveTo, LineTo, CurveTo, Close };
    struct Element {
        ElementType type;
        Point points[3]; // MoveTo/LineTo: points[0]; CurveTo: control 1, control 2, end.
        bool operator==(const Element&) const = default;
    };

    void moveTo(Point p) { elements_.push_back({ElementType::MoveTo, {p, {}, {}}}); }
    void lineTo(Point p) { elements_.push_back({ElementType::LineTo, {p, {}, {}}}); }
    void curveTo(Point c1, Point c2, Point end) { elements_.push_back({ElementType::CurveTo, {c1, c2, end}}); }
    void close() { elements_.push_back({ElementType::Close, {}}); }
    // A circular arc about `centre` from angle `start` to `end` (radians, measured from the x axis towards
    // the y axis), as cubic curves of at most a quarter turn each; starts with a line (or move) to its start.
    // `clockwise` follows the platform's interface coordinates (y downwards): angles grow clockwise on screen.
    void addArc(Point centre, double radius, double start, double end, bool clockwise);

    const std::vector<Element>& elements() const { return elements_; }
    bool isEmpty() const { return elements_.empty(); }
    // The last point reached, (0, 0) for an empty path.
    Point currentPoint() const;
    // The box of all points, control points included.
    Rect boundingBox() const;

    bool operator==(const Path&) const = default;

private:
    std::vector<Element> elements_;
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
