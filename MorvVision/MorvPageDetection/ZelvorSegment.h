// Zelvor segment records: the edge points found where sampled scanlines cross an edge, the straight segments
// grown from them, and the geometry the page detector works with (line refits, merge and corner costs, convex
// hull, polygon area). Coordinates are pixels of the detection image with the origin at the bottom-left
// corner and y growing upwards; a segment's line a·x + b·y + c = 0 has the unit normal (a, b), which points to
// the bright side of the edge.
//
// Plain values and free functions with no shared state; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace Zelvor {

struct Vec2 {
    float x = 0, y = 0;
    bool operator==(const Vec2&) const = default;
};

// One crossing of a scanline with an edge: its position and the unit gradient direction (dark to bright).
struct EdgePoint {
    float x = 0, y = 0;
    float dx = 0, dy = 0;
};

// A straight edge grown from edge points. While it grows, the points come one per scanline in scanline
// order; the first and the last point are always its ends.
struct Segment {
    std::vector<EdgePoint> points;
    bool direction = false; // false: grown on rows, true: grown on columns
    double a = 0, b = 0, c = 0;
    float predictedX = 0, predictedY = 0; // crossing with the scanline being processed (edge detector only)
    std::uint16_t missedScanlines = 0;    // scanlines since the last point, the current one included
};

// Recomputes the line: through the point along its gradient for one point, else through the first point and
// perpendicular to the chord to the last point, the normal kept on the side of the previous normal.
void refitSegmentLine(Segment& segment);
// Appends a point, resets the missed-scanline count and refits the line.
void addEdgePoint(Segment& segment, const EdgePoint& point);
// The cost of absorbing `b` into `a` (angle, gap along the line, offset across it); merge below 1.
float segmentMergeCost(const Segment& a, const Segment& b, float angleSensitivity, float longitudinalSensitivity,
                       float orthogonalSensitivity);
// Drops the points that do not lie on the segment's line, often pieces of another edge taken in by a merge, which
// would tilt the line through its ends: a line is fitted to all points (total least squares) and the points
// farther from it than `tolerance`, or than 3 % of the segment's length (a curled sheet's edge bows), go, until
// none does. The line is then refitted through the ends that are left, keeping its normal's side. A segment that
// would keep fewer than 3 points, or fewer than half of them, is left as it was. Returns the points dropped.
std::size_t fitSegmentLineToPoints(Segment& segment, float tolerance);
// `a` takes all of `b`'s points, ordered along its old chord, and is refitted. `b` is left as it was.
void mergeSegmentInto(Segment& a, const Segment& b);
// How well an end of `a` (false: first point, true: last point) and an end of `b` meet at a corner: 0 for
// perpendicular lines crossing exactly at both ends. `intersection` receives where the lines cross
// ((FLT_MAX, FLT_MAX) for parallel lines). Degenerate segments cost FLT_MAX.
float segmentConnectionCost(const Segment& a, bool endA, const Segment& b, bool endB, Vec2& intersection);
// The intersection of the lines a1·x + b1·y + c1 = 0 and a2·x + b2·y + c2 = 0 in float, (FLT_MAX, FLT_MAX) when
// they are closer to parallel than |det| ≤ 1e-5.
Vec2 intersectLines(float a1, float b1, float c1, float a2, float b2, float c2);
// Counter-clockwise convex hull (monotone chain) starting at the smallest point and repeating it at the end;
// collinear points are dropped.
void convexHull(const std::vector<Vec2>& points, std::vector<Vec2>& hull);
// Twice the signed area of the polygon (positive when counter-clockwise); 0 below three vertices.
float doubledPolygonArea(const std::vector<Vec2>& polygon);

} // namespace Zelvor
