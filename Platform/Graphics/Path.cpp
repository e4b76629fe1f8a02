// Building, reversing and transforming paths.
#include "Graphics/Path.h"

namespace gfx {

namespace {

// The point an element ends at (its start for a close, which the caller handles).
Point endPoint(const Path::Element& e) {
    return e.type == Path::ElementType::CurveTo ? e.points[2] : e.points[0];
}

} // namespace

void Path::quadCurveTo(Point control, Point end) {
    const Point start = currentPoint();
    const Point c1{start.x + 2.0 / 3.0 * (control.x - start.x), start.y + 2.0 / 3.0 * (control.y - start.y)};
    const Point c2{end.x + 2.0 / 3.0 * (control.x - end.x), end.y + 2.0 / 3.0 * (control.y - end.y)};
    curveTo(c1, c2, end);
}

void Path::addOvalInRect(const Rect& rect, bool clockwise) {
    // The magic constant of a quarter ellipse as one cubic: 4/3 (sqrt(2) - 1).
    constexpr double k = 0.5522847498307936;
    const double cx = rect.midX(), cy = rect.midY();
    const double rx = rect.width() / 2, ry = rect.height() / 2;
    // Quarter points in y-down order: right, bottom, left, top (clockwise on screen).
    const Point quarter[4] = {{cx + rx, cy}, {cx, cy + ry}, {cx - rx, cy}, {cx, cy - ry}};
    // The tangent at each quarter point in the clockwise direction, scaled to its handle length.
    const Point tangent[4] = {{0, k * ry}, {-k * rx, 0}, {0, -k * ry}, {k * rx, 0}};
    const double sign = clockwise ? 1 : -1;
    moveTo(quarter[0]);
    for (int i = 0; i < 4; ++i) {
        const int from = clockwise ? i : (4 - i) % 4;
        const int to = clockwise ? (i + 1) % 4 : (3 - i + 4) % 4;
        curveTo({quarter[from].x + sign * tangent[from].x, quarter[from].y + sign * tangent[from].y},
                {quarter[to].x - sign * tangent[to].x, quarter[to].y - sign * tangent[to].y}, quarter[to]);
    }
    close();
}

void Path::appendOpenPath(const Path& other) {
    for (const auto& e : other.elements_) {
        switch (e.type) {
        case ElementType::MoveTo:
            if (elements_.empty()) {
                elements_.push_back(e);
            }
            break;
        case ElementType::LineTo:
        case ElementType::CurveTo:
            elements_.push_back(e);
            break;
        case ElementType::Close:
            break;
        }
    }
}

Path Path::reversed() const {
    // Split into subpaths: the start point, then each segment with the point it ends at.
    struct Subpath {
        Point start;
        std::vector<Element> segments;
        bool closed = false;
    };
    std::vector<Subpath> subpaths;
    Point current;
    for (const auto& e : elements_) {
        if (e.type == ElementType::MoveTo || subpaths.empty() || subpaths.back().closed) {
            const Point start = e.type == ElementType::MoveTo ? e.points[0] : current;
            subpaths.push_back({start, {}, false});
            current = start;
            if (e.type == ElementType::MoveTo) {
                continue;
            }
        }
        if (e.type == ElementType::Close) {
            subpaths.back().closed = true;
            current = subpaths.back().start;
            continue;
        }
        subpaths.back().segments.push_back(e);
        current = endPoint(e);
    }

    Path result;
    result.lineWidth_ = lineWidth_;
    result.lineCap_ = lineCap_;
    result.lineJoin_ = lineJoin_;
    for (auto it = subpaths.rbegin(); it != subpaths.rend(); ++it) {
        const auto& segments = it->segments;
        result.moveTo(segments.empty() ? it->start : endPoint(segments.back()));
        for (std::size_t k = segments.size(); k-- > 0;) {
            const Point to = k == 0 ? it->start : endPoint(segments[k - 1]);
            if (segments[k].type == ElementType::CurveTo) {
                result.curveTo(segments[k].points[1], segments[k].points[0], to);
            } else {
                result.lineTo(to);
            }
        }
        if (it->closed) {
            result.close();
        }
    }
    return result;
}

void Path::applyTransform(const AffineTransform& transform) {
    for (auto& e : elements_) {
        const int n = e.type == ElementType::CurveTo ? 3 : e.type == ElementType::Close ? 0 : 1;
        for (int i = 0; i < n; ++i) {
            e.points[i] = transform.apply(e.points[i]);
        }
    }
}

} // namespace gfx
