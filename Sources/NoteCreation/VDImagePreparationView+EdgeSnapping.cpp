/*
 * Moves one edge of the crop quadrilateral and lets it snap to nearby lines.
 * updatePageFrameWithDelta rejects unusable input, brings the detected segments into the working
 * space and hands them on with the reference frame. VDDragCropFrameEdge cuts the wished edge line
 * with the two neighbouring edges, lets the nearest fitting candidate replace that line, and
 * returns the outcome without touching the view. The context receives the new frame when both
 * moved corners are finite; otherwise it keeps the one it has.
 */
#include "VDImagePreparationView+EdgeSnapping.h"

#include <cfloat>
#include <cmath>
#include <optional>

#include "EXDebug.h"
#include "VDImagePreparationView.h"

namespace {

struct Vec {
    float x = 0, y = 0;
};
Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y};
}
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y};
}
Vec operator*(float k, Vec a) {
    return {k * a.x, k * a.y};
}
float dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y;
}
float cross(Vec a, Vec b) {
    return a.x * b.y - a.y * b.x;
}
float vectorLength(Vec a) {
    return std::sqrt(dot(a, a));
}
// Does not check for a zero vector: that gives 0/0, NaN in both parts. Callers depend on
// comparisons with NaN being false, so keep this in mind when turning a condition round.
Vec unit(Vec a) {
    const float l = vectorLength(a);
    return {a.x / l, a.y / l};
}

// Lines whose directions' cross product is this small or smaller count as parallel.
constexpr float kParallelTolerance = 0.00001f;

// Where the line through p along dp meets the line through q along dq; nothing for parallel lines.
std::optional<Vec> intersection(Vec p, Vec dp, Vec q, Vec dq) {
    const float denominator = cross(dp, dq);
    // Written as a negated "greater than" so that a NaN denominator is also reported as no
    // intersection.
    if (!(std::fabs(denominator) > kParallelTolerance)) {
        return std::nullopt;
    }
    // Follows from requiring cross(p + t * dp - q, dq) = 0. With p (0, 0), dp (2, 0), q (4, -1)
    // and dq (0, 1) the denominator is 2 and the numerator 4, so t is 2 and the lines meet at (4,
    // 0).
    const float t = cross(q - p, dq) / denominator;
    return p + t * dp;
}

// The distance from t to the segment e1–e2.
float distanceToSegment(Vec t, Vec e1, Vec e2) {
    const Vec l = e2 - e1;
    const float squared = dot(l, l);
    // The bound applies to the squared length, so a segment up to about 0.001 long is treated as
    // the point e1; this avoids dividing by almost nothing below.
    if (!(squared > 0.000001f)) {
        return vectorLength(t - e1);
    }
    // The projection of t as a fraction of the segment: 0 at e1, 1 at e2. For e1 (0, 0), e2 (10,
    // 0) and t (13, 4) it is 1.3, so the distance is taken to e2 and comes to 5; for t (5, 4) it
    // is 0.5 and the perpendicular distance 4 counts.
    const float along = dot(t - e1, l) / squared;
    if (along <= 0) {
        return vectorLength(t - e1);
    }
    if (along >= 1) {
        return vectorLength(t - e2);
    }
    return std::fabs(cross(t - e1, l)) / std::sqrt(squared);
}

bool isUsable(const std::optional<Vec>& v) {
    return v && std::isfinite(v->x) && std::isfinite(v->y) && std::fabs(v->x) < FLT_MAX && std::fabs(v->y) < FLT_MAX;
}

} // namespace

VDEdgeDragResult VDDragCropFrameEdge(const VDCropFrame& reference, std::uint64_t middleIndex, gfx::Point delta,
                                     double zoom, bool snap, double scale,
                                     const std::vector<VDEdgeSnapSegment>& segments, const gfx::Rect& sourceFrame) {
    VDEdgeDragResult result;
    result.frame = reference;
    const std::size_t m = middleIndex % 4;
    // The dragged edge runs from b to c; a and d are their other neighbours, so a–b and d–c are
    // the rails the corners slide along. Index 0 gives a = 3, b = 0, c = 1, d = 2. Adding 3
    // instead of subtracting 1 keeps the unsigned index from wrapping.
    const std::size_t ia = (m + 3) % 4, ib = m, ic = (m + 1) % 4, id = (m + 2) % 4;
    const float s = static_cast<float>(scale), z = static_cast<float>(zoom);
    const auto working = [s](gfx::Point p) { return Vec{static_cast<float>(p.x) * s, static_cast<float>(p.y) * s}; };
    const Vec qa = working(reference.points[ia]), qb = working(reference.points[ib]);
    const Vec qc = working(reference.points[ic]), qd = working(reference.points[id]);

    // The dragged edge's midpoint follows the finger, but stays beyond the opposite edge's midpoint.
    const Vec mid = 0.5f * (qb + qc), opposite = 0.5f * (qa + qd);
    const Vec n = unit(mid - opposite);
    Vec target = mid + s * Vec{static_cast<float>(delta.x), static_cast<float>(delta.y)};
    const float minimum = kVDEdgeMinimumDistance / z;
    // Measured along the axis from the opposite midpoint to the dragged one, so dragging past the
    // opposite edge cannot turn the quadrilateral over. At zoom 2 the minimum is 5 working units.
    // The clamped target lies on the axis itself, which drops any sideways movement.
    if (dot(target - opposite, n) < minimum) {
        target = opposite + minimum * n;
    }

    // The new edge points at the vanishing point of the dragged and the opposite edge, or keeps its direction.
    Vec direction = qc - qb;
    if (const auto vanishing = intersection(qb, qc - qb, qa, qd - qa); isUsable(vanishing)) {
        direction = *vanishing - target;
    }
    std::optional<Vec> newB = intersection(target, direction, qa, qb - qa);
    std::optional<Vec> newC = intersection(target, direction, qd, qc - qd);

    if (snap) {
        EXLogVerbose("snapping: segments count: %d", static_cast<int>(segments.size()));
        // A copy, as the borders are appended to it. They come last and the test below is a strict
        // "less than", so a detected segment wins over a border at the same distance.
        std::vector<VDEdgeSnapSegment> candidates = segments;
        const gfx::Rect f = sourceFrame;
        const gfx::Point corners[4] = {{f.origin.x, f.origin.y},
                                       {f.origin.x + f.size.width, f.origin.y},
                                       {f.origin.x + f.size.width, f.origin.y + f.size.height},
                                       {f.origin.x, f.origin.y + f.size.height}};
        for (std::size_t i = 0; i < 4; ++i) {
            candidates.push_back({{corners[i].x * scale, corners[i].y * scale},
                                  {corners[(i + 1) % 4].x * scale, corners[(i + 1) % 4].y * scale}});
        }
        const Vec edge = unit(qc - qb);
        const float reach = kVDEdgeSnapExtension / z, nearEnough = kVDEdgeSnapDistance / z;
        float best = FLT_MAX;
        for (const auto& candidate : candidates) {
            const Vec s1{static_cast<float>(candidate.start.x), static_cast<float>(candidate.start.y)};
            const Vec s2{static_cast<float>(candidate.end.x), static_cast<float>(candidate.end.y)};
            const Vec u = unit(s2 - s1);
            // Measured from the edge's wished midpoint, not from its corners. At zoom 2 the
            // candidate is lengthened by 20 units at both ends and has to pass within 2.5.
            const float distance = distanceToSegment(target, s1 - reach * u, s2 + reach * u);
            // A candidate without a direction gives NaN here and is never taken.
            if (distance < best && distance < nearEnough && std::fabs(dot(u, edge)) > kVDEdgeSnapCosine) {
                best = distance;
                // The candidate's line replaces the wished one, and both corners are cut anew on
                // the same rails. The result does not depend on the exact target, so the edge
                // rests still while the same candidate keeps winning. A nearer candidate later in
                // the loop overwrites it.
                newB = intersection(s1, u, qa, qb - qa);
                newC = intersection(s1, u, qd, qc - qd);
                result.snapped = true;
            }
        }
    }

    // The frame still equals the reference here, so returning early hands back unmoved corners.
    if (!isUsable(newB) || !isUsable(newC)) {
        result.finite = false;
        result.snapped = false;
        return result;
    }
    result.frame.points[ib] = {static_cast<double>(newB->x / s), static_cast<double>(newB->y / s)};
    result.frame.points[ic] = {static_cast<double>(newC->x / s), static_cast<double>(newC->y / s)};
    // Dividing by a very small scale can overflow even when the working-space corners were finite.
    // Both corners may already be written by then, hence the reset to the reference.
    for (const std::size_t i : {ib, ic}) {
        if (!std::isfinite(result.frame.points[i].x) || !std::isfinite(result.frame.points[i].y)) {
            result.finite = false;
            result.snapped = false;
            result.frame = reference;
            return result;
        }
    }
    return result;
}

bool VDImagePreparationView::updatePageFrameWithDelta(gfx::Point delta, std::uint64_t middleIndex,
                                                      const VDCropFrame& referenceCropFrame, double zoom, bool snap) {
    // The negated comparison turns away a NaN zoom as well as zero and negative ones. The result
    // tells whether the edge snapped; false therefore also covers a rejected call and a plain
    // move.
    if (!context_ || middleIndex > 3 || !std::isfinite(delta.x) || !std::isfinite(delta.y) || !(zoom > 0)) {
        return false;
    }
    // Before the first detection only the picture's borders are candidates, in image points.
    double scale = 1;
    std::vector<VDEdgeSnapSegment> segments;
    if (pageDetection_.ran()) {
        scale = pageDetection_.segmentScale;
        if (snap) {
            const auto display = context_->displayImage();
            const auto unscaled = context_->unscaledDisplayImage();
            // Ratio of the two images' widths, applied to both coordinates. With a display image
            // 1000 wide and an unscaled one 2000 wide, k is 0.5 and a detected point (400, 100)
            // becomes (200, 50). Without a usable width the points are taken as they are.
            const double k = display && unscaled && unscaled->extent().size.width > 0
                                 ? display->extent().size.width / unscaled->extent().size.width
                                 : 1;
            for (const auto& [first, last] : pageDetection_.segments) {
                segments.push_back({{k * first.x, k * first.y}, {k * last.x, k * last.y}});
            }
        }
    }
    const VDEdgeDragResult result = VDDragCropFrameEdge(referenceCropFrame, middleIndex, delta, zoom, snap, scale,
                                                        segments, context_->sourceFrame());
    if (!result.finite) {
        EXLogVerbose("edge drag left the frame unchanged: a corner would not be finite");
        return false;
    }
    context_->setCropFrame(result.frame);
    return result.snapped;
}
