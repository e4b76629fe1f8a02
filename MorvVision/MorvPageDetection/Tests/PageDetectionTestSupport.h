// Builders of edge points and segments for the page-detection tests.
#pragma once

#include <cmath>

#include "ZelvorSegment.h"

namespace pdtest {

// A unit direction at `degrees` from the x axis.
inline Zelvor::Vec2 unit(double degrees) {
    const double r = degrees * M_PI / 180.0;
    return {float(std::cos(r)), float(std::sin(r))};
}

// A segment of `n` evenly spaced points from `from` to `to`, every point with the gradient `gradient`.
inline Zelvor::Segment segment(Zelvor::Vec2 from, Zelvor::Vec2 to, Zelvor::Vec2 gradient, int n = 5) {
    Zelvor::Segment s;
    for (int i = 0; i < n; ++i) {
        const float t = float(i) / float(n - 1);
        Zelvor::addEdgePoint(s, {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t, gradient.x, gradient.y});
    }
    return s;
}

// The four sides of the axis-aligned rectangle [x0, x1] × [y0, y1], each ending at its corners, with the
// gradients pointing inside (a bright page on a dark ground), in the order bottom, right, top, left.
inline std::vector<Zelvor::Segment> rectangleSides(float x0, float y0, float x1, float y1) {
    return {segment({x0, y0}, {x1, y0}, {0, 1}), segment({x1, y0}, {x1, y1}, {-1, 0}),
            segment({x1, y1}, {x0, y1}, {0, -1}), segment({x0, y1}, {x0, y0}, {1, 0})};
}

} // namespace pdtest
