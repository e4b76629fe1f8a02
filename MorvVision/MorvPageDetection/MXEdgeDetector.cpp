#include "MXEdgeDetector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using Zelvor::EdgePoint;
using Zelvor::Segment;

namespace {

// How far, in processing pixels, a point may lie from its segment's fitted line: points sit where the gradient
// first crosses the scan threshold, a pixel or two off the edge's middle.
constexpr float kLineFitTolerance = 3.0f;

} // namespace

MXEdgeDetector::MXEdgeDetector(gfx::Size imageSize, std::uint64_t step) : imageSize_(imageSize), step_(step) {}

void MXEdgeDetector::startProcessingOnDirection(bool direction) {
    (direction ? verticalSegments_ : horizontalSegments_).clear();
    (direction ? verticalPoints_ : horizontalPoints_).clear();
}

void MXEdgeDetector::processScanlineAtOffset(float offset, const std::vector<EdgePoint>& points, bool direction) {
    std::vector<EdgePoint>& allPoints = direction ? verticalPoints_ : horizontalPoints_;
    std::vector<Segment>& segments = direction ? verticalSegments_ : horizontalSegments_;
    allPoints.insert(allPoints.end(), points.begin(), points.end());

    // Where each segment's line crosses this scanline; lines parallel to it never do.
    const double o = offset;
    for (Segment& s : segments) {
        ++s.missedScanlines;
        if (direction) {
            s.predictedX = offset;
            s.predictedY = std::fabs(s.b) > 0.0001 ? float((-s.c - o * s.a) / s.b) : FLT_MAX;
        } else {
            s.predictedY = offset;
            s.predictedX = std::fabs(s.a) > 0.0001 ? float((-s.c - o * s.b) / s.a) : FLT_MAX;
        }
    }
    // A line refitted through coincident ends predicts NaN; such segments sort last so that the ordering stays
    // a strict weak one.
    std::sort(segments.begin(), segments.end(), [](const Segment& s, const Segment& t) {
        const float ps = s.direction ? s.predictedY : s.predictedX;
        const float pt = s.direction ? t.predictedY : t.predictedX;
        return !std::isnan(ps) && (std::isnan(pt) || ps < pt);
    });

    // Points and segments are both ordered along the scanline: each point looks only at the segments after
    // the one the previous point joined, so a segment takes at most one point per scanline.
    const float radius = edgePredictionTolerance_ * float(step_);
    const float kCos15 = 0.9659258f;
    std::size_t cursor = 0;
    std::vector<EdgePoint> unmatched;
    for (const EdgePoint& p : points) {
        std::size_t best = segments.size();
        float bestDistance = radius;
        for (std::size_t i = cursor; i < segments.size(); ++i) {
            const Segment& s = segments[i];
            if (s.missedScanlines > 3 || float(s.a) * p.dx + float(s.b) * p.dy <= kCos15) {
                continue;
            }
            const float ex = p.x - s.predictedX;
            const float ey = p.y - s.predictedY;
            const float distance = std::sqrt(ex * ex + ey * ey);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        if (best < segments.size()) {
            Zelvor::addEdgePoint(segments[best], p);
            cursor = best + 1;
        } else {
            unmatched.push_back(p);
        }
    }
    for (const EdgePoint& p : unmatched) {
        Segment s;
        s.direction = direction;
        Zelvor::addEdgePoint(s, p);
        segments.push_back(std::move(s));
    }
}

void MXEdgeDetector::finishProcessingOnDirection(bool direction) {
    std::vector<Segment>& segments = direction ? verticalSegments_ : horizontalSegments_;
    removeSegmentsShorterThan(std::size_t(minimumPointCountInSegments_), segments);
    if (segmentMergingEnabled_) {
        mergeSegments(segments);
    }
}

void MXEdgeDetector::combineDirections() {
    combinedSegments_.clear();
    combinedSegments_.insert(combinedSegments_.end(), horizontalSegments_.begin(), horizontalSegments_.end());
    combinedSegments_.insert(combinedSegments_.end(), verticalSegments_.begin(), verticalSegments_.end());
    mergeSegments(combinedSegments_);
    removeSegmentsShorterThan(std::size_t(minimumPointCountInMergedSegments_), combinedSegments_);
    // Lines through all of each segment's points, without the strays a merge may have brought in: page corners
    // are where these lines cross.
    for (Segment& segment : combinedSegments_) {
        Zelvor::fitSegmentLineToPoints(segment, kLineFitTolerance);
    }
    removeSegmentsShorterThan(std::size_t(minimumPointCountInMergedSegments_), combinedSegments_);
}

std::size_t MXEdgeDetector::mergeSegments(std::vector<Segment>& segments) const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::size_t best = segments.size();
        float bestCost = 1.0f;
        for (std::size_t j = 0; j < segments.size(); ++j) {
            if (j == i) {
                continue;
            }
            const float cost = Zelvor::segmentMergeCost(segments[i], segments[j], mergingAngleSensitivity_,
                                                        mergingLongitudinalSensitivity_, mergingOrthogonalSensitivity_);
            if (cost < bestCost) {
                bestCost = cost;
                best = j;
            }
        }
        if (best < segments.size()) {
            Zelvor::mergeSegmentInto(segments[i], segments[best]);
            segments.erase(segments.begin() + std::ptrdiff_t(best));
            if (best < i) {
                --i;
            }
            ++count;
        }
    }
    return count;
}

std::size_t MXEdgeDetector::removeSegmentsShorterThan(std::size_t n, std::vector<Segment>& segments) {
    const auto end =
        std::remove_if(segments.begin(), segments.end(), [n](const Segment& s) { return s.points.size() < n; });
    const std::size_t removed = std::size_t(segments.end() - end);
    segments.erase(end, segments.end());
    return removed;
}
