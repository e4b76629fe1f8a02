// The page candidate search: joins segment ends that could meet at a corner into a connection graph, walks it
// into chains of two to four segments, completes each chain to a quadrilateral, scores the quadrilaterals on
// edge support, size and centring, drops implausible and duplicate ones and picks the page.
//
// Works on a segment array of the edge detector in processing pixels (origin bottom-left, y up); needs no GPU.
// Plain values and free functions with no shared state; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "MXPageDetectionResult.h"
#include "ZelvorSegment.h"

namespace Zelvor {

// A possible corner between an end of segment `first` and an end of segment `second` (ends: 0 first point,
// 1 last point).
struct SegmentConnection {
    std::uint64_t first = 0;
    std::uint64_t firstEnd = 0;
    std::uint64_t second = 0;
    std::uint64_t secondEnd = 0;
    float cost = 0.0f;
    Vec2 intersection;
};

// tables[e][i]: the connections leaving segment i at end e, at most 3, cheapest first.
using ConnectionTables = std::array<std::vector<std::vector<SegmentConnection>>, 2>;

// A chain of segments and the quadrilateral made from it: corner k lies between chain segments k and k + 1,
// side k runs from corner k − 1 to corner k on segment k.
struct PageCandidate {
    std::vector<std::uint64_t> segments;
    std::vector<std::uint64_t> reversed; // 1 when the chain runs through the segment from its last point
    std::vector<Vec2> corners;
    float chainCost = 0.0f;
    float edgeCost = 0.0f;
    float areaCost = 0.0f;
    float centringCost = 0.0f;
    float areaFraction = 0.0f;
    float coverage = 0.0f;
    // What makes the outline a whole sheet (scoreCandidate): the part of its least covered side that a segment
    // backs (0 for a side without one); whether the paper lies on the same side (bright or dark) of every side and
    // no side is crossed by both its neighbours running on past it;
    // the corner angle, in degrees, of the flat rectangle closest to it that a camera could have seen (90 for
    // any rectangle in perspective); and the confidence made of them with the coverage.
    float weakestSideCoverage = 0.0f;
    bool consistentSides = false;
    float rectangleAngle = 0.0f;
    float confidence = 0.0f;

    // (chain + edge + area + centring) / 4, in float.
    float meanCost() const { return (chainCost + edgeCost + areaCost + centringCost) * 0.25f; }
};

// A strict weak ordering of costs in which NaN comes after every number.
inline bool costLess(float a, float b) {
    return !(a != a) && ((b != b) || a < b);
}

ConnectionTables buildConnectionGraph(const std::vector<Segment>& segments);
// The chains of 2, 3 and 4 segments, in this order.
std::array<std::vector<PageCandidate>, 3> collectCandidateChains(const ConnectionTables& tables);
bool addCandidateIfNew(const PageCandidate& candidate, std::vector<PageCandidate>& list);
bool candidatesEquivalent(const PageCandidate& a, const PageCandidate& b);
std::uint64_t candidateIndexSignature(const PageCandidate& candidate);
// Throws NSInternalInconsistencyException for a chain of fewer than 2 segments.
void computeCandidateCorners(PageCandidate& candidate, const std::vector<Segment>& segments);
void scoreCandidate(PageCandidate& candidate, const std::vector<Segment>& segments, double width, double height);
// The corner angle, in degrees from 0 to 90, of the rectangle whose picture the quadrilateral (processing pixels of a
// width × height frame) comes closest to being, for a camera whose focal length lies between 0.4 and 3 times the
// frame's longer side and whose axis passes through the frame's centre. Any rectangle seen in perspective gives
// 90; a kite or a trapezoid that no view of a rectangle makes gives less.
float rectangleCornerAngle(const std::vector<Vec2>& corners, double width, double height);
// Removes, pairwise, candidates whose quadrilaterals nearly coincide, keeping the better supported one.
void removeDuplicateCandidates(std::vector<PageCandidate>& candidates);

// The whole search over the segments of a frame of width × height processing pixels: the chosen page with its
// corners in chain order, the confidence and the framing hint, or the no-page result. `chosen`, when given,
// receives the chosen candidate.
MXPageDetectionResult detectPageFromSegments(const std::vector<Segment>& segments, double width, double height,
                                             PageCandidate* chosen = nullptr);

} // namespace Zelvor
