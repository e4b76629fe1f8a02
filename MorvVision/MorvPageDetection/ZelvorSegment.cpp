/*
 * Fits straight lines to runs of edge points and scores how well two such segments join into one
 * or meet in a corner. A segment's line is a·x + b·y + c = 0, and its normal (a, b) gets its side
 * from the first point's gradient and keeps it through later fits. Fits and costs read the first
 * and last points as the segment's ends, so the points must stay in order along the edge. Lower
 * costs are better, and a merge cost below 1 means the two belong together. The hull and area
 * helpers work on plain points.
 */
#include "ZelvorSegment.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Zelvor {

namespace {

inline Vec2 position(const EdgePoint& p) {
    return {p.x, p.y};
}
inline Vec2 operator-(Vec2 a, Vec2 b) {
    return {a.x - b.x, a.y - b.y};
}
inline Vec2 operator+(Vec2 a, Vec2 b) {
    return {a.x + b.x, a.y + b.y};
}
inline Vec2 operator*(Vec2 a, float s) {
    return {a.x * s, a.y * s};
}
inline float dot(Vec2 a, Vec2 b) {
    return a.x * b.x + a.y * b.y;
}
inline float cross(Vec2 a, Vec2 b) {
    return a.x * b.y - a.y * b.x;
}

// The two-or-more-points rule: through `first`, perpendicular to the chord to `last`, on the side of the
// reference normal (aRef, bRef).
void fitChord(Segment& s, const EdgePoint& first, const EdgePoint& last, double aRef, double bRef) {
    const float dx = first.x - last.x;
    const float dy = first.y - last.y;
    // The two ends must lie apart, since the chord's length is the divisor.
    const float k = 1.0f / std::sqrt(dx * dx + dy * dy);
    // The sign is that of the raw normal (-dy, dx) against the reference. From (10, 20) to (10, 0)
    // with reference (0.6, 0.8) the product is -12, so the raw (-1, 0) flips to (1, 0) and c
    // becomes -10.
    const float sign = (double(dx) * bRef - double(dy) * aRef < 0) ? -1.0f : 1.0f;
    s.a = double((k * -dy) * sign);
    s.b = double((dx * k) * sign);
    s.c = -(double(first.x) * s.a + double(first.y) * s.b);
}

// How far, as a fraction of its length, a segment's points may lie off its fitted line: a curled sheet's edge
// bows by a few per cent.
constexpr double kBowAllowance = 0.03;

} // namespace

void refitSegmentLine(Segment& s) {
    if (s.points.empty()) {
        return;
    }
    // A single point has no chord, so its gradient serves as the normal and sets the side for
    // later fits.
    if (s.points.size() == 1) {
        const EdgePoint& p = s.points.front();
        s.a = p.dx;
        s.b = p.dy;
        s.c = -(s.a * p.x + s.b * p.y);
        return;
    }
    fitChord(s, s.points.front(), s.points.back(), s.a, s.b);
}

void addEdgePoint(Segment& s, const EdgePoint& p) {
    s.missedScanlines = 0;
    // Points are appended unsorted, so callers add them in order along the edge. From two points
    // on, inner ones do not affect the line.
    s.points.push_back(p);
    refitSegmentLine(s);
}

float segmentMergeCost(const Segment& A, const Segment& B, float angleSensitivity, float longitudinalSensitivity,
                       float orthogonalSensitivity) {
    const Vec2 nA{float(A.a), float(A.b)};
    const Vec2 nB{float(B.a), float(B.b)};
    // 1 − cos 10°: normals 10° apart cost exactly the angle sensitivity.
    const float kTenDegrees = 0.01519227f;
    float cost = (1.0f - dot(nA, nB)) / kTenDegrees * angleSensitivity;
    // An angle this wide settles the matter, so the result then holds the angle charge alone.
    if (cost >= 1.0f) {
        return cost;
    }

    const Vec2 p = position(A.points.front());
    const Vec2 u = position(A.points.back()) - p;
    const float len2 = dot(u, u);
    // B's ends are measured along A in units of A's length, 0 at A's front and 1 at its back, so
    // A's ends must not coincide.
    const float t0 = dot(u, position(B.points.front()) - p) / len2;
    const float t1 = dot(u, position(B.points.back()) - p) / len2;
    const float hi = std::max(t0, t1);
    const float lo = std::min(t0, t1);
    const float loC = std::max(lo, 0.0f);
    const float hiC = std::min(hi, 1.0f);
    // The clamped range is inverted when B lies wholly beyond A. For a B shorter than A the gap
    // counts in B's lengths: B from 1.5 to 1.7 has a gap of 0.5 / 0.2 = 2.5 and pays 0.83.
    if (loC > hiC) {
        const float gap = loC - hiC;
        const float span = hi - lo;
        cost += (span < 1.0f ? gap / span : gap) / 3.0f * longitudinalSensitivity;
    }

    const Vec2 mA = (position(A.points.front()) + position(A.points.back())) * 0.5f;
    const Vec2 mB = (position(B.points.front()) + position(B.points.back())) * 0.5f;
    float e = std::fabs(dot(mA - mB, nA));
    // Without overlap the sideways offset is eased with distance: B centred at m = 2 has its
    // offset halved. Before A's front, the distance counts from A's back.
    if (!(loC < hiC)) {
        const float m = (lo + hi) * 0.5f;
        e /= (m > 0.0f) ? m : 1.0f - m;
    }
    cost += e / 5.0f * orthogonalSensitivity;
    return cost;
}

// Returns the number of points dropped. Zero can also mean too few points or too little agreement,
// and in those cases the segment is left untouched.
std::size_t fitSegmentLineToPoints(Segment& s, float tolerance) {
    const std::size_t n = s.points.size();
    if (n < 3) {
        return 0;
    }
    std::vector<bool> inlier(n, true);
    double a = s.a, b = s.b, c = s.c;
    // A gently bowed edge stays whole: its points lie up to two thirds of its sagitta off the fitted line.
    const double length =
        std::hypot(double(s.points.back().x - s.points.front().x), double(s.points.back().y - s.points.front().y));
    const double limit = std::max(double(tolerance), kBowAllowance * length);
    // Each round tests all the points again, so one dropped earlier can return. The cap ends the
    // loop if the set keeps changing.
    for (int round = 0; round < 4; ++round) {
        // Principal direction of the inliers about their centroid.
        double mx = 0, my = 0, count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (inlier[i]) {
                mx += s.points[i].x, my += s.points[i].y, count += 1;
            }
        }
        mx /= count, my /= count;
        double sxx = 0, sxy = 0, syy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (inlier[i]) {
                const double dx = s.points[i].x - mx, dy = s.points[i].y - my;
                sxx += dx * dx, sxy += dx * dy, syy += dy * dy;
            }
        }
        // The half angle gives the direction of greatest spread and also works for vertical edges,
        // where a fit of y over x would fail.
        const double angle = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
        double na = -std::sin(angle), nb = std::cos(angle);
        if (na * s.a + nb * s.b < 0) {
            na = -na, nb = -nb;
        }
        a = na, b = nb, c = -(na * mx + nb * my);
        std::size_t kept = 0;
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            const bool in = std::fabs(a * s.points[i].x + b * s.points[i].y + c) <= limit;
            changed = changed || in != inlier[i];
            inlier[i] = in;
            kept += in ? 1 : 0;
        }
        // This also keeps the next round's centroid from dividing by zero.
        if (kept < 3 || 2 * kept < n) {
            return 0;
        }
        if (!changed) {
            break;
        }
    }
    // Compacting in place keeps the order, so front and back are still the ends.
    std::size_t write = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (inlier[i]) {
            s.points[write++] = s.points[i];
        }
    }
    s.points.resize(write);
    // The line through the ends that are left, which is where the corners are: the fitted line lies inside a
    // bowed edge (a curled sheet) and would cut its corners off.
    fitChord(s, s.points.front(), s.points.back(), a, b);
    return n - write;
}

void mergeSegmentInto(Segment& A, const Segment& B) {
    // A's direction is taken before B's points go in, because the insertion changes A's last
    // point.
    const Vec2 d = position(A.points.back()) - position(A.points.front());
    A.points.insert(A.points.end(), B.points.begin(), B.points.end());
    std::sort(A.points.begin(), A.points.end(),
              [d](const EdgePoint& l, const EdgePoint& r) { return dot(position(l), d) < dot(position(r), d); });
    if (A.points.size() >= 2) {
        fitChord(A, A.points.front(), A.points.back(), A.a, A.b);
    } else {
        refitSegmentLine(A);
    }
}

Vec2 intersectLines(float a1, float b1, float c1, float a2, float b2, float c2) {
    // For unit normals this is the sine of the angle between the lines; near zero they count as
    // parallel and get the FLT_MAX marker.
    const float det = a1 * b2 - b1 * a2;
    if (std::fabs(double(det)) > 1e-5) {
        return {(b1 * c2 - c1 * b2) / det, (c1 * a2 - a1 * c2) / det};
    }
    return {FLT_MAX, FLT_MAX};
}

float segmentConnectionCost(const Segment& A, bool endA, const Segment& B, bool endB, Vec2& intersection) {
    const float aA = float(A.a), bA = float(A.b), cA = float(A.c);
    const float aB = float(B.a), bB = float(B.b), cB = float(B.c);
    const Vec2 x = intersectLines(aA, bA, cA, aB, bB, cB);
    intersection = x;

    const Vec2 eA = position(endA ? A.points.back() : A.points.front());
    const Vec2 vA = position(endA ? A.points.front() : A.points.back()) - eA;
    const Vec2 eB = position(endB ? B.points.back() : B.points.front());
    const Vec2 vB = position(endB ? B.points.front() : B.points.back()) - eB;
    const float lA = dot(vA, vA);
    const float lB = dot(vB, vB);
    // Segments shorter than 0.01 have no usable direction; the intersection has already been
    // written by then.
    if (double(lA) < 0.0001 || double(lB) < 0.0001) {
        return FLT_MAX;
    }
    const float tA = dot(vA, x - eA) / lA;
    const float tB = dot(vB, x - eB) / lB;
    // Adds the cosine between the normals to each end's distance from the corner in its own
    // lengths, so a right angle met exactly costs 0. For parallels the huge marker can overflow,
    // so test for a cost below a limit.
    return std::fabs(aA * aB + bA * bB) + (std::fabs(tA) + std::fabs(tB));
}

void convexHull(const std::vector<Vec2>& points, std::vector<Vec2>& hull) {
    std::vector<Vec2> sorted = points;
    std::sort(sorted.begin(), sorted.end(),
              [](const Vec2& l, const Vec2& r) { return l.x < r.x || (l.x == r.x && l.y < r.y); });
    hull.clear();
    hull.reserve(sorted.size() * 2);
    auto turn = [&hull](const Vec2& p) {
        const Vec2& o = hull[hull.size() - 2];
        return cross(hull.back() - o, p - o);
    };
    for (const Vec2& p : sorted) {
        // Dropping zero turns as well removes collinear and repeated points.
        while (hull.size() >= 2 && turn(p) <= 0) {
            hull.pop_back();
        }
        hull.push_back(p);
    }
    // The upper chain must not pop the finished lower one. It runs back to the start, so with two
    // or more points the first is repeated at the end.
    const std::size_t lower = hull.size();
    // The signed index lets empty and single-point input skip the loop.
    for (std::ptrdiff_t i = std::ptrdiff_t(sorted.size()) - 2; i >= 0; --i) {
        const Vec2& p = sorted[std::size_t(i)];
        while (hull.size() > lower && turn(p) <= 0) {
            hull.pop_back();
        }
        hull.push_back(p);
    }
}

float doubledPolygonArea(const std::vector<Vec2>& polygon) {
    if (polygon.size() < 3) {
        return 0.0f;
    }
    float area = 0.0f;
    const Vec2 p0 = polygon[0];
    for (std::size_t k = 2; k < polygon.size(); ++k) {
        // Counter-clockwise outlines come out positive. A repeated closing point adds nothing, so
        // the closed unit square gives 1 + 1 + 0 = 2.
        area += cross(polygon[k - 1] - p0, polygon[k] - p0);
    }
    return area;
}

} // namespace Zelvor
