#include "MXPageCandidateSearch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "EXDebug.h"
#include "Foundation/Error.h"

namespace Zelvor {

namespace {

inline Vec2 sub(Vec2 a, Vec2 b) {
    return {a.x - b.x, a.y - b.y};
}
inline float dotProduct(Vec2 a, Vec2 b) {
    return a.x * b.x + a.y * b.y;
}
inline float crossProduct(Vec2 a, Vec2 b) {
    return a.x * b.y - a.y * b.x;
}
inline Vec2 pointPosition(const EdgePoint& p) {
    return {p.x, p.y};
}

// The start and the end of a segment in the direction the chain runs through it.
inline Vec2 chainStart(const Segment& s, bool reversed) {
    return pointPosition(reversed ? s.points.back() : s.points.front());
}
inline Vec2 chainEnd(const Segment& s, bool reversed) {
    return pointPosition(reversed ? s.points.front() : s.points.back());
}

inline Vec2 intersectSegments(const Segment& a, const Segment& b) {
    return intersectLines(float(a.a), float(a.b), float(a.c), float(b.a), float(b.b), float(b.c));
}

// The line through `p` along `d`, intersected with the line through `q` along `e`.
inline Vec2 intersectDirected(Vec2 p, Vec2 d, Vec2 q, Vec2 e) {
    const float a1 = -d.y, b1 = d.x, c1 = -(a1 * p.x + b1 * p.y);
    const float a2 = -e.y, b2 = e.x, c2 = -(a2 * q.x + b2 * q.y);
    return intersectLines(a1, b1, c1, a2, b2, c2);
}

inline Vec2 segmentDirection(const Segment& s) {
    return sub(pointPosition(s.points.back()), pointPosition(s.points.front()));
}

// The confidence of an outline (scoreCandidate). A side counts fully from this part of it backed by an edge on.
constexpr float kWellCoveredSide = 0.5f;
// The factor of an outline with paper on the bright side of some sides and on the dark side of others, or with a
// side that its neighbours run on past: it stays below the threshold at which a still picture is cropped (0.5).
constexpr float kMixedSidesFactor = 0.45f;
// How far, in side lengths, a segment may run on past a corner of its outline before that corner counts as a
// crossing of lines rather than a corner.
constexpr float kRunOnPastCorner = 0.08f;
// Corner angles of the nearest rectangle in view: from the full angle on the shape counts fully, at the least
// angle not at all. Sheets, also curled a little or seen through a distorting lens, come out above 85°; a kite of
// paper near 70°.
constexpr float kFullRectangleAngle = 85.0f;
constexpr float kLeastRectangleAngle = 75.0f;
// Focal lengths of phone and tablet cameras, from ultra-wide to a 3× telephoto, in units of the longer side.
constexpr double kShortestFocalLength = 0.4;
constexpr double kLongestFocalLength = 3.0;

PageCandidate makeChain(std::initializer_list<std::uint64_t> segments, std::initializer_list<std::uint64_t> reversed,
                        float chainCost) {
    PageCandidate c;
    c.segments = segments;
    c.reversed = reversed;
    c.chainCost = chainCost;
    return c;
}

void sortByCost(std::vector<PageCandidate>& list, float (*cost)(const PageCandidate&)) {
    std::stable_sort(list.begin(), list.end(),
                     [cost](const PageCandidate& a, const PageCandidate& b) { return costLess(cost(a), cost(b)); });
}

} // namespace

ConnectionTables buildConnectionGraph(const std::vector<Segment>& segments) {
    ConnectionTables tables;
    tables[0].resize(segments.size());
    tables[1].resize(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        for (std::size_t j = 0; j < segments.size(); ++j) {
            if (j == i) {
                continue;
            }
            for (std::uint64_t eA = 0; eA < 2; ++eA) {
                for (std::uint64_t eB = 0; eB < 2; ++eB) {
                    Vec2 x;
                    const float cost = segmentConnectionCost(segments[i], eA == 1, segments[j], eB == 1, x);
                    if (cost <= 1.0f) {
                        tables[eA][i].push_back({i, eA, j, eB, cost, x});
                    }
                }
            }
        }
    }
    for (auto& table : tables) {
        for (auto& list : table) {
            std::stable_sort(list.begin(), list.end(), [](const SegmentConnection& a, const SegmentConnection& b) {
                return costLess(a.cost, b.cost);
            });
            if (list.size() >= 4) {
                list.resize(3);
            }
        }
    }
    return tables;
}

std::array<std::vector<PageCandidate>, 3> collectCandidateChains(const ConnectionTables& tables) {
    std::array<std::vector<PageCandidate>, 3> lists;
    for (std::uint64_t e = 0; e < 2; ++e) {
        for (std::size_t i = 0; i < tables[e].size(); ++i) {
            for (const SegmentConnection& c : tables[e][i]) {
                const std::uint64_t j = c.second;
                if (c.cost < 1.0f) {
                    addCandidateIfNew(makeChain({i, j}, {c.firstEnd != 1, c.secondEnd != 0}, c.cost), lists[0]);
                }
                if (!(c.cost <= 1.0f)) {
                    continue;
                }
                for (const SegmentConnection& d : tables[1 - c.secondEnd][j]) {
                    const std::uint64_t k = d.second;
                    const float s2 = (k == i) ? FLT_MAX : c.cost + d.cost;
                    if (s2 < 2.0f) {
                        addCandidateIfNew(
                            makeChain({i, j, k}, {c.firstEnd != 1, c.secondEnd != 0, d.secondEnd != 0}, s2 * 0.5f),
                            lists[1]);
                    }
                    if (!(s2 <= 3.0f)) {
                        continue;
                    }
                    for (const SegmentConnection& f : tables[1 - d.secondEnd][k]) {
                        const std::uint64_t l = f.second;
                        const float s3 = (l == j) ? FLT_MAX : s2 + f.cost;
                        if (!(s3 < 3.0f)) {
                            continue;
                        }
                        // The chain closes when the fourth segment reaches back to the first at either end.
                        for (const SegmentConnection& g : tables[1 - f.secondEnd][l]) {
                            if (s3 + g.cost < 4.0f && g.second == i) {
                                addCandidateIfNew(
                                    makeChain({i, j, k, l},
                                              {c.firstEnd != 1, c.secondEnd != 0, d.secondEnd != 0, f.secondEnd != 0},
                                              (s3 + g.cost) * 0.25f),
                                    lists[2]);
                                break;
                            }
                        }
                    }
                }
            }
        }
    }
    return lists;
}

bool addCandidateIfNew(const PageCandidate& candidate, std::vector<PageCandidate>& list) {
    for (const PageCandidate& existing : list) {
        if (candidatesEquivalent(existing, candidate)) {
            return false;
        }
    }
    list.push_back(candidate);
    return true;
}

std::uint64_t candidateIndexSignature(const PageCandidate& candidate) {
    std::uint64_t product = 1, sum = 0, squares = 0;
    for (std::uint64_t i : candidate.segments) {
        product *= i + 1;
        sum += i;
        squares += i * i;
    }
    return product + sum + squares;
}

bool candidatesEquivalent(const PageCandidate& a, const PageCandidate& b) {
    const std::size_t n = a.segments.size();
    if (n == 0 || b.segments.size() != n || candidateIndexSignature(a) != candidateIndexSignature(b)) {
        return false;
    }
    for (std::size_t r = 0; r < n; ++r) {
        bool forwards = true, backwards = true;
        for (std::size_t k = 0; k < n && (forwards || backwards); ++k) {
            const std::uint64_t other = b.segments[(r + k) % n];
            forwards = forwards && a.segments[k] == other;
            backwards = backwards && a.segments[n - 1 - k] == other;
        }
        if (forwards || backwards) {
            return true;
        }
    }
    return false;
}

void computeCandidateCorners(PageCandidate& candidate, const std::vector<Segment>& segments) {
    const std::size_t n = candidate.segments.size();
    FND_RAISE_IF_MSG(n < 2, "segments.size() < 2");
    const Segment& s0 = segments[candidate.segments[0]];
    const Segment& s1 = segments[candidate.segments[1]];
    std::vector<Vec2>& c = candidate.corners;
    c.assign(4, Vec2{});
    c[0] = intersectSegments(s0, s1);
    if (n >= 3) {
        c[1] = intersectSegments(s1, segments[candidate.segments[2]]);
    }
    if (n == 4) {
        const Segment& s2 = segments[candidate.segments[2]];
        const Segment& s3 = segments[candidate.segments[3]];
        c[2] = intersectSegments(s2, s3);
        c[3] = intersectSegments(s3, s0);
    } else if (n == 3) {
        // The missing side is parallel to s1 and starts at the end of whichever open segment reaches farther
        // from its corner.
        const Segment& s2 = segments[candidate.segments[2]];
        const Vec2 f0 = chainStart(s0, candidate.reversed[0] != 0);
        const Vec2 f2 = chainEnd(s2, candidate.reversed[2] != 0);
        const Vec2 d0 = sub(f0, c[0]);
        const Vec2 d2 = sub(f2, c[1]);
        if (dotProduct(d0, d0) > dotProduct(d2, d2)) {
            c[3] = f0;
            c[2] = intersectDirected(c[1], segmentDirection(s2), c[3], segmentDirection(s1));
        } else {
            c[2] = f2;
            c[3] = intersectDirected(c[0], segmentDirection(s0), c[2], segmentDirection(s1));
        }
    } else {
        // Two segments: complete the parallelogram.
        c[3] = chainStart(s0, candidate.reversed[0] != 0);
        c[1] = chainEnd(s1, candidate.reversed[1] != 0);
        c[2] = {c[1].x + c[3].x - c[0].x, c[1].y + c[3].y - c[0].y};
    }
}

void scoreCandidate(PageCandidate& candidate, const std::vector<Segment>& segments, double width, double height) {
    const std::vector<Vec2>& c = candidate.corners;

    // A quadrilateral that turns both ways is not convex.
    float penalty = 0.0f;
    float previousTurn = 0.0f;
    for (std::size_t k = 0; k < 4; ++k) {
        const float turn = crossProduct(sub(c[(k + 1) % 4], c[k]), sub(c[(k + 2) % 4], c[(k + 1) % 4]));
        if (k > 0 && turn * previousTurn < 0.0f) {
            penalty = FLT_MAX;
        }
        previousTurn = turn;
    }

    const float frameArea = float(width * height);
    candidate.areaFraction = 0.5f * std::fabs(crossProduct(sub(c[0], c[2]), sub(c[1], c[3]))) / frameArea;
    candidate.areaCost = penalty + 1.0f - candidate.areaFraction;

    const Vec2 mean{(c[0].x + c[1].x + c[2].x + c[3].x) * 0.25f, (c[0].y + c[1].y + c[2].y + c[3].y) * 0.25f};
    const Vec2 centre{float(width * 0.5), float(height * 0.5)};
    const Vec2 offset = sub(mean, centre);
    candidate.centringCost = penalty + std::sqrt(dotProduct(offset, offset)) / std::sqrt(dotProduct(centre, centre));

    float direction = 0.0f;
    float perimeter = 0.0f, covered = 0.0f;
    float weakest = 1.0f;
    int inward = 0, outward = 0;
    // How far each side's segment runs on past the corner it starts at and the one it ends at, in side lengths.
    float pastStart[4] = {0, 0, 0, 0}, pastEnd[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < 4; ++k) {
        const Vec2 a = c[(k + 3) % 4];
        const Vec2 b = c[k];
        const Vec2 v = sub(b, a);
        const float len2 = dotProduct(v, v);
        const float len = std::sqrt(len2);
        perimeter += len;
        if (k >= candidate.segments.size()) {
            weakest = 0.0f;
            continue;
        }
        const Segment& s = segments[candidate.segments[k]];
        // The segment's normal points to its bright side: into the outline or out of it.
        const Vec2 middle{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
        const Vec2 towardsInside = sub(mean, middle);
        (float(s.a) * towardsInside.x + float(s.b) * towardsInside.y > 0.0f ? inward : outward) += 1;
        const Vec2 start = chainStart(s, candidate.reversed[k] != 0);
        const Vec2 end = chainEnd(s, candidate.reversed[k] != 0);
        if (dotProduct(v, sub(end, start)) < 0.0f) {
            direction = FLT_MAX;
        }
        const float tS = dotProduct(v, sub(start, a)) / len2;
        const float tE = dotProduct(v, sub(end, a)) / len2;
        const float lo = std::max(std::min(tS, tE), 0.0f);
        const float hi = std::min(std::max(tS, tE), 1.0f);
        if (lo < hi) {
            covered += len * (hi - lo);
        }
        weakest = std::min(weakest, lo < hi ? hi - lo : 0.0f);
        pastStart[k] = std::max(-tS, 0.0f);
        pastEnd[k] = std::max(tE - 1.0f, 0.0f);
    }
    // A side whose two neighbours both run on past it is a line across something larger (a printed rule across
    // a page, the edge of a band of table), not the end of a sheet: a sheet's sides end at its corners.
    bool crossedSide = false;
    if (candidate.segments.size() == 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            crossedSide =
                crossedSide || (pastEnd[(k + 3) % 4] > kRunOnPastCorner && pastStart[(k + 1) % 4] > kRunOnPastCorner);
        }
    }
    candidate.coverage = perimeter > 0.0f ? covered / perimeter : 0.0f;
    candidate.edgeCost = penalty + direction + 1.0f - candidate.coverage;

    // How sure the outline is a whole sheet, from 0 to 1. Edges along most of the outline (the coverage) are not
    // enough: the outline of a band of table over a page, or of a page's part cut off by a printed line, is well
    // covered too. A sheet's every side is an edge of it, paper on the same side of each, and its corners are those
    // of a rectangle seen by a camera.
    candidate.weakestSideCoverage = weakest;
    candidate.consistentSides = (inward == 0 || outward == 0) && !crossedSide;
    candidate.rectangleAngle = rectangleCornerAngle(c, width, height);
    if (candidate.edgeCost >= FLT_MAX || !(candidate.coverage > 0.0f)) {
        candidate.confidence = 0.0f;
        return;
    }
    // A side less than half backed by an edge may be anything; one without an edge is no side of a sheet.
    const float sideFactor = std::min(1.0f, weakest / kWellCoveredSide);
    // Paper brighter than one neighbour and darker than another (two objects, such as a page and the band of
    // table up to the next page), or a side crossed by its neighbours.
    const float consistencyFactor = candidate.consistentSides ? 1.0f : kMixedSidesFactor;
    const float shapeFactor = std::clamp(
        (candidate.rectangleAngle - kLeastRectangleAngle) / (kFullRectangleAngle - kLeastRectangleAngle), 0.0f, 1.0f);
    candidate.confidence = std::clamp(candidate.coverage * sideFactor * consistencyFactor * shapeFactor, 0.0f, 1.0f);
}

float rectangleCornerAngle(const std::vector<Vec2>& corners, double width, double height) {
    if (corners.size() != 4) {
        return 0.0f;
    }
    // Corners about the frame's centre, in units of its longer side, as homogeneous points.
    const double scale = std::max(width, height);
    std::array<std::array<double, 3>, 4> p;
    for (std::size_t i = 0; i < 4; ++i) {
        // A corner of lines too close to parallel to meet lies at FLT_MAX.
        if (!(std::fabs(corners[i].x) < FLT_MAX) || !(std::fabs(corners[i].y) < FLT_MAX)) {
            return 0.0f;
        }
        p[i] = {(corners[i].x - width * 0.5) / scale, (corners[i].y - height * 0.5) / scale, 1.0};
    }
    auto crossProduct = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
        return std::array<double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    };
    std::array<std::array<double, 3>, 4> sides;
    for (std::size_t i = 0; i < 4; ++i) {
        sides[i] = crossProduct(p[i], p[(i + 1) % 4]);
    }
    // Where each pair of opposite sides meets (a direction when they are parallel): the vanishing points of the
    // rectangle's two side directions. Seen through a camera of focal length f, those directions are (x, y, f·w)
    // in space, and a rectangle's are perpendicular.
    const auto v1 = crossProduct(sides[0], sides[2]);
    const auto v2 = crossProduct(sides[1], sides[3]);
    double leastCosine = 1.0;
    for (int i = 0; i <= 40; ++i) {
        const double f = kShortestFocalLength * std::pow(kLongestFocalLength / kShortestFocalLength, i / 40.0);
        const double d1[3] = {v1[0], v1[1], f * v1[2]};
        const double d2[3] = {v2[0], v2[1], f * v2[2]};
        const double n1 = std::sqrt(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]);
        const double n2 = std::sqrt(d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2]);
        if (!(n1 > 0.0) || !(n2 > 0.0)) {
            return 0.0f;
        }
        leastCosine = std::min(leastCosine, std::fabs(d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2]) / (n1 * n2));
    }
    return float(std::acos(std::min(leastCosine, 1.0)) * 180.0 / M_PI);
}

void removeDuplicateCandidates(std::vector<PageCandidate>& list) {
    std::size_t ia = 0;
    while (ia < list.size()) {
        bool removedA = false;
        std::size_t ib = ia + 1;
        while (ib < list.size()) {
            const PageCandidate& A = list[ia];
            const PageCandidate& B = list[ib];
            const float areaA = std::fabs(doubledPolygonArea(A.corners));
            const float areaB = std::fabs(doubledPolygonArea(B.corners));
            const float big = std::max(areaA, areaB);
            std::vector<Vec2> all = A.corners;
            all.insert(all.end(), B.corners.begin(), B.corners.end());
            std::vector<Vec2> hull;
            convexHull(all, hull);
            const float hullArea = std::fabs(doubledPolygonArea(hull));
            const float coverageDifference = float(std::fabs(double(A.coverage) - double(B.coverage)) /
                                                   (double(std::max(A.coverage, B.coverage)) + 0.001));
            if (double(hullArea) >= 1.1 * double(big) || coverageDifference >= 0.2f) {
                ++ib;
                continue;
            }
            const std::size_t nA = A.segments.size(), nB = B.segments.size();
            std::size_t shared = 0;
            for (std::uint64_t s : A.segments) {
                shared += std::count(B.segments.begin(), B.segments.end(), s) > 0 ? 1 : 0;
            }
            bool keepB;
            if (nA == 3 && nB == 4 && shared >= 2) {
                keepB = true;
            } else if (nA == 4 && nB == 3 && shared >= 2) {
                keepB = false;
            } else if (nA == 2 && nB > 2 && shared == 2) {
                keepB = true;
            } else if (nA > 2 && nB == 2 && shared == 2) {
                keepB = false;
            } else if (A.confidence != B.confidence) {
                // Of two nearly coinciding outlines the one more surely a whole sheet stays, not the larger: the
                // larger often takes in a band of table beside the page.
                keepB = A.confidence < B.confidence;
            } else {
                keepB = areaA < areaB;
            }
            if (keepB) {
                // The candidate moving into A's place becomes A and is compared with everything after it.
                list.erase(list.begin() + std::ptrdiff_t(ia));
                removedA = true;
                break;
            }
            list.erase(list.begin() + std::ptrdiff_t(ib));
        }
        if (!removedA) {
            ++ia;
        }
    }
}

MXPageDetectionResult detectPageFromSegments(const std::vector<Segment>& segments, double width, double height,
                                             PageCandidate* chosenOut) {
    MXPageDetectionResult result = MXPageDetectionResultNone();
    const ConnectionTables tables = buildConnectionGraph(segments);
    std::array<std::vector<PageCandidate>, 3> lists = collectCandidateChains(tables);

    std::vector<PageCandidate> all;
    for (auto& list : lists) {
        sortByCost(list, [](const PageCandidate& c) { return c.chainCost; });
        if (list.size() >= 11) {
            list.resize(10);
        }
        for (PageCandidate& candidate : list) {
            computeCandidateCorners(candidate, segments);
            scoreCandidate(candidate, segments, width, height);
            all.push_back(std::move(candidate));
        }
    }
    // Candidates with a corner at infinity or a non-convex outline carry FLT_MAX, infinite or NaN costs; NaN
    // sorts last.
    sortByCost(all, [](const PageCandidate& c) { return c.meanCost(); });

    // Shape filter: no slivers, nothing tiny.
    std::erase_if(all, [](const PageCandidate& c) {
        float longest = 0.0f, shortest = FLT_MAX;
        for (std::size_t k = 0; k < 4; ++k) {
            const Vec2 side = sub(c.corners[(k + 1) % 4], c.corners[k]);
            const float len = std::sqrt(dotProduct(side, side));
            longest = std::max(longest, len);
            shortest = std::min(shortest, len);
        }
        return longest / shortest > 6.0f || double(c.areaFraction) < 0.04;
    });

    // Cost cut: nothing worse than twice the best, and never 1.0 or more.
    if (!all.empty()) {
        const float cut = float(std::min(double(2.0f * all.front().meanCost()), 1.0));
        const auto firstOut =
            std::find_if(all.begin(), all.end(), [cut](const PageCandidate& c) { return !(c.meanCost() < cut); });
        all.erase(firstOut, all.end());
    }

    removeDuplicateCandidates(all);

    // Among the candidates nearly as surely a sheet as the best, the most central one.
    float maxConfidence = 0.0f;
    for (const PageCandidate& c : all) {
        maxConfidence = std::max(maxConfidence, c.confidence);
    }
    const PageCandidate* chosen = nullptr;
    for (const PageCandidate& c : all) {
        if (double(c.confidence) > double(maxConfidence) - 0.1 && (!chosen || c.centringCost <= chosen->centringCost)) {
            chosen = &c;
        }
    }
    if (!chosen || !(chosen->meanCost() < 10.0f)) {
        return result;
    }

    EXLogVerbose("# Best candidate: %s",
                 ex_format("[%zd cost:%2.2g a:%2.2f%% p:%2.2f%% weakest side:%2.2f%% angle:%2.1f%s confidence:%2.2f%%]",
                           chosen->segments.size(), double(chosen->meanCost()), double(chosen->areaFraction * 100),
                           double(chosen->coverage * 100), double(chosen->weakestSideCoverage * 100),
                           double(chosen->rectangleAngle), chosen->consistentSides ? "" : " mixed sides",
                           double(chosen->confidence * 100))
                     .c_str());
    for (std::size_t k = 0; k < 4; ++k) {
        result.points[k] = {double(chosen->corners[k].x), double(chosen->corners[k].y)};
    }
    result.confidence = chosen->confidence;
    result.hint = MXPageDetectionHint(result.points, width, height);
    if (chosenOut) {
        *chosenOut = *chosen;
    }
    return result;
}

} // namespace Zelvor
