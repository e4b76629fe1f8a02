/*
 * Collects touch samples and sweeps them into a closed outline in two passes. addPoint links the
 * samples and accumulates their length, and updatePoint later fills in pressure and altitude. Each
 * bezierPathWithOptions call first walks the samples to place cross-sections, then joins
 * neighbouring ones into a north and a south side that mergedPathWithBases or the path cache
 * closes into one loop. Both passes resume from caches that only reset clears. These are not keyed
 * to the options, so one stroke needs the same options on every request.
 */
#include "VDPathGenerator.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <string>

namespace {

using gfx::Point;
using vindel::InputPoint;
using vindel::PathSlice;

Point operator+(Point a, Point b) {
    return {a.x + b.x, a.y + b.y};
}
Point operator-(Point a, Point b) {
    return {a.x - b.x, a.y - b.y};
}
Point operator*(double k, Point a) {
    return {k * a.x, k * a.y};
}
double lengthOf(Point a) {
    return std::sqrt(a.x * a.x + a.y * a.y);
}
// Positive when the quarter turn that takes x to y leads from a towards b, negative the other way,
// zero when they are parallel: (1, 0) and (0, 1) give 1.
double cross(Point a, Point b) {
    return a.x * b.y - a.y * b.x;
}
// The platform's quarter turn: (x, y) -> (-y, x).
Point quarterTurn(Point a) {
    return {-a.y, a.x};
}
// Unit vector from a to b; zero when they coincide.
Point direction(Point a, Point b) {
    Point d = b - a;
    double l = lengthOf(d);
    return l > 0 ? (1 / l) * d : Point{};
}
// atan2 by way of the arc cosine, which is what the arcs' angles are measured with; a zero vector gives 0.
double angleOf(Point v) {
    double l = lengthOf(v);
    if (l == 0) {
        return 0;
    }
    double a = std::acos(std::clamp(v.x / l, -1.0, 1.0));
    return v.y < 0 ? -a : a;
}
// x raised to `exponent`, computed as exp2(exponent * log2(x)).
double power(double x, double exponent) {
    // x has to be positive, since log2(0) is minus infinity and an exponent of 0 would then give
    // NaN. The callers keep to this: their smallest bases are 0.75 for altitude, 0.2 for speed and
    // 0.8 for zero pressure.
    return std::exp2(exponent * std::log2(x));
}

double altitudeFactor(double altitude, double angleSensitivity) {
    // Flat (0) gives 3, pi/4 gives 1.5, and anything steeper than 67.5 degrees stays at 0.75. A
    // finger's 0.9 gives about 1.28. A sensitivity of 0 turns every result into 1.
    double x = std::clamp(3 * (M_PI / 2 - altitude) / (M_PI / 2), 0.75, 3.0);
    return power(x, angleSensitivity);
}
double stylusFactor(bool stylus) {
    return stylus ? 0.75 : 1.25;
}

} // namespace

// lastSlices_ also survives until the next outline request clears it.
void VDPathGenerator::reset() {
    inputPoints_.clear();
    estimationIndexMap_.clear();
    pathLength_ = 0;
    predictedCursor_ = 0;
    cache_ = SliceCache{};
    pathCache_ = PathCache{};
}

void VDPathGenerator::addPoint(const VDInputPoint& point) {
    // k counts the samples that will precede the new one. With 5 real and 2 predicted samples
    // stored, a predicted one is measured against the 7th, a real one against the 5th, because the
    // predicted pair is about to go.
    size_t k = point.predicted ? inputPoints_.size() : static_cast<size_t>(predictedCursor_);
    if (k >= 1) {
        InputPoint& previous = inputPoints_[k - 1];
        double dt = point.time - previous.time;
        if (dt <= 0.0001) {
            // Returning before anything is modified keeps the stored predicted samples and the old
            // links. Rejecting these steps also keeps times and lengths strictly increasing, which
            // the divisions in bezierPathWithOptions rely on.
            return;
        }
        Point d = point.position - previous.position;
        double distance = lengthOf(d);
        if (distance <= 0.0001) {
            return;
        }
        previous.timeToNext = dt;
        previous.deltaToNext = d;
        previous.distanceToNext = distance;
        // Built from the predecessor's length rather than added to the running total, so the
        // length of discarded predicted samples drops out.
        pathLength_ = previous.length + distance;
    }
    if (!point.predicted) {
        // Has to come after the check above, so that a rejected real sample does not discard the
        // prediction.
        inputPoints_.resize(predictedCursor_);
    }
    InputPoint stored;
    stored.time = point.time;
    stored.position = point.position;
    stored.pressure = point.pressure;
    stored.altitude = point.altitudeAngle;
    stored.length = pathLength_;
    stored.stylus = point.isStylus ? 1 : 0;
    stored.estimatedProperties = static_cast<uint64_t>(point.estimatedProperties);
    inputPoints_.push_back(stored);
    if (!point.predicted) {
        predictedCursor_ = static_cast<int>(inputPoints_.size());
        // Index 0 means that no update will follow. Only real samples are entered, and they keep
        // their place until reset, so the stored positions stay valid when predictions are
        // dropped. A repeated index redirects updates to the newer sample.
        if (point.estimationIndex != 0) {
            estimationIndexMap_[point.estimationIndex] = inputPoints_.size() - 1;
        }
    }
}

// Changes the stored sample only. Slices already in the slice cache keep the half-width they were
// built with, so an update shows in the part of the outline that is still recomputed.
void VDPathGenerator::updatePoint(const VDInputPoint& point) {
    if (point.estimationIndex == 0) {
        return;
    }
    auto found = estimationIndexMap_.find(point.estimationIndex);
    if (found == estimationIndexMap_.end() || found->second >= inputPoints_.size()) {
        return;
    }
    InputPoint& stored = inputPoints_[found->second];
    auto update = static_cast<uint64_t>(point.estimatedProperties);
    if ((stored.estimatedProperties & VDEstimatedPropertyForce) && !(update & VDEstimatedPropertyForce)) {
        stored.pressure = point.pressure;
    }
    if ((stored.estimatedProperties & VDEstimatedPropertyAltitude) && !(update & VDEstimatedPropertyAltitude)) {
        stored.altitude = point.altitudeAngle;
    }
    // Storing the new bits makes each value settle once. With force and altitude pending (5), an
    // update carrying 4 delivers the pressure and leaves altitude open; a later one carrying 0
    // delivers the altitude and no longer touches the pressure.
    stored.estimatedProperties = update;
}

// The same two factors that bezierPathWithOptions multiplies into the half-width, without speed,
// pressure or width limits. An upright stylus at sensitivity 1 gives 0.75 * 0.75 = 0.5625.
double VDPathGenerator::thicknessScalingForPoint(const VDInputPoint& point, const VDPathGeneratorOptions& options) {
    return altitudeFactor(point.altitudeAngle, options.angleSensitivity) * stylusFactor(point.isStylus);
}

namespace {

// "{x, y}", each number in its shortest form that reads back exactly.
std::string pointString(Point p) {
    auto number = [](double v) {
        // The shortest form of a double takes at most 24 characters, so 32 are enough. to_chars
        // writes no terminator, hence the string is built from the range; it also ignores the
        // locale, so the decimal separator is always a point.
        char buffer[32];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
        return std::string(buffer, end);
    };
    return "{" + number(p.x) + ", " + number(p.y) + "}";
}

// The point of a "{x, y}" string; (0, 0) when the string has another shape.
Point pointFromString(const std::string& text) {
    Point p;
    const char* c = text.c_str();
    const char* end = c + text.size();
    auto skipSpaces = [&] {
        while (c < end && *c == ' ') {
            ++c;
        }
    };
    auto expect = [&](char wanted) {
        skipSpaces();
        // Consumes the character even on a mismatch, which is harmless because the && chain below
        // stops at the first failure.
        return c < end && *c++ == wanted;
    };
    auto number = [&](double& value) {
        // from_chars does not skip leading blanks itself.
        skipSpaces();
        auto result = std::from_chars(c, end, value);
        c = result.ptr;
        return result.ec == std::errc();
    };
    if (expect('{') && number(p.x) && expect(',') && number(p.y) && expect('}')) {
        return p;
    }
    // A fresh point, not p, which may already hold an x from a string that broke off later. Text
    // after the closing brace is not looked at.
    return {};
}

} // namespace

fnd::Dictionary VDPathGenerator::dictionaryFromInputPoint(const VDInputPoint& point) {
    fnd::Dictionary dictionary;
    dictionary["position"] = pointString(point.position);
    dictionary["time"] = point.time;
    dictionary["pressure"] = point.pressure;
    dictionary["altitude"] = point.altitudeAngle;
    dictionary["azimuth"] = point.azimuthAngle;
    dictionary["stylus"] = point.isStylus;
    return dictionary;
}

// Reads the same six keys that dictionaryFromInputPoint writes; a renamed key has to change in
// both.
VDInputPoint VDPathGenerator::inputPointFromDictionary(const fnd::Dictionary& dictionary) {
    fnd::Value value(dictionary);
    VDInputPoint point;
    point.position = pointFromString(value["position"].stringValue());
    point.time = value["time"].doubleValue();
    point.pressure = value["pressure"].doubleValue();
    point.altitudeAngle = value["altitude"].doubleValue();
    point.azimuthAngle = value["azimuth"].doubleValue();
    point.isStylus = value["stylus"].boolValue();
    return point;
}

gfx::Path VDPathGenerator::appendDelta(const gfx::Path& delta, const std::optional<gfx::Path>& existing) {
    if (!existing) {
        return delta;
    }
    gfx::Path path = *existing;
    path.appendOpenPath(delta);
    return path;
}

std::optional<gfx::Path> VDPathGenerator::mergedPathWithBases(const std::optional<gfx::Path>& northBase,
                                                              const std::optional<gfx::Path>& southBase,
                                                              const std::optional<gfx::Path>& northCap,
                                                              const std::optional<gfx::Path>& southCap) {
    // An absent cap is an empty side; with nothing at all there is no outline.
    if (!northBase && !southBase && !northCap && !southCap) {
        return std::nullopt;
    }
    gfx::Path north = appendDelta(northCap.value_or(gfx::Path{}), northBase);
    gfx::Path south = appendDelta(southCap.value_or(gfx::Path{}), southBase);
    gfx::Path outline = north;
    // Both sides run from the start of the stroke to its end, so one has to be turned round for
    // the two to form a loop.
    outline.appendOpenPath(south.reversed());
    // Pieces can be present and still hold no elements, which counts as no outline.
    if (outline.isEmpty()) {
        return std::nullopt;
    }
    outline.close();
    return outline;
}

std::optional<gfx::Path> VDPathGenerator::bezierPathWithOptions(const VDPathGeneratorOptions& options) {
    const int n = static_cast<int>(inputPoints_.size());
    const double R = options.strokeWidth / 2.0;
    lastSlices_.clear();
    if (n == 0) {
        lastPathDelta_.reset();
        return std::nullopt;
    }
    if (n == 1 || pathLength_ < R) {
        // Too short for a direction: a dot around the latest sample.
        const InputPoint& last = inputPoints_.back();
        // Speed, pressure and the minimum and maximum widths play no part here. For a width of 8
        // and an upright stylus the radius is 4 * 0.5625 = 2.25.
        double radius = R * altitudeFactor(last.altitude, options.angleSensitivity) * stylusFactor(last.stylus);
        gfx::Path dot;
        dot.addArc(last.position, radius, 0, 2 * M_PI, true);
        dot.close();
        lastPathDelta_.reset();
        return dot;
    }

    const double minimumRadius = options.minimumStrokeWidth / 2.0;
    const double maximumRadius = options.maximumStrokeWidth ? *options.maximumStrokeWidth / 2.0 : FLT_MAX;
    auto position = [&](int k) { return inputPoints_[k].position; };
    auto lengthAt = [&](int k) { return inputPoints_[k].length; };

    // Cross-sections, spaced by curvature: up to ten nominal half-widths apart on straight stretches, down to
    // half of one in curves. The walk resumes from the slice cache, which never holds the last 100 samples.
    std::vector<PathSlice> slices;
    // Sample indexes of the walk: ni is where the next slice is made, i is the slice before it,
    // and nn below is the one after. i == ni marks the start of the stroke, ni == nn its end.
    int pi = 0, i = 0, ni = 0;
    double firstSpeedMod = 1.0, lastSpeedMod = 1.0;
    if (cache_.valid) {
        slices = cache_.slices;
        pi = cache_.pi, i = cache_.i, ni = cache_.ni;
        firstSpeedMod = cache_.firstSpeedMod;
    }
    bool savedSlices = false;
    for (;;) {
        int count = static_cast<int>(slices.size());
        // Taken before the slice at ni is made, so the saved indexes continue exactly behind the
        // saved slices. At most one snapshot is taken per request, each at least 100 slices longer
        // than the last; samples near the end stay out because predictions and late values may
        // still change them.
        if (!savedSlices && count % 100 == 0 && i < n - 100 && count >= static_cast<int>(cache_.slices.size()) + 100) {
            cache_.slices = slices;
            cache_.pi = pi, cache_.i = i, cache_.ni = ni;
            cache_.firstSpeedMod = firstSpeedMod;
            cache_.valid = true;
            savedSlices = true;
        }

        int nn = ni;
        for (int b = ni + 1;; ++b) {
            // Reached only when ni is already the last sample; nn == ni then makes this slice the
            // end tip.
            if (b >= n) {
                nn = ni;
                break;
            }
            // Within R / 2 of the end the walk jumps to the last sample, so no slice crowds the
            // tip. With R = 4 and a length of 100 this starts at length 98.
            if (lengthAt(b) >= pathLength_ - R / 2 || b == n - 1) {
                nn = n - 1;
                break;
            }
            int a = b - 1;
            int q = a <= 1 ? 0 : a - 1;
            Point g1 = (1 / (lengthAt(a) - lengthAt(q))) * (position(a) - position(q));
            Point g2 = (1 / (lengthAt(b) - lengthAt(a))) * (position(b) - position(a));
            // Change of direction per unit of length, roughly one over the bend's radius, so the
            // threshold of 0.005 corresponds to a radius of 200. A right angle between two steps
            // of 10 gives 1.414 * 2 / 20 = 0.14.
            double curvature = lengthOf((2 / (lengthAt(b) - lengthAt(q))) * (g2 - g1));
            // Right after the first sample a and q are both 0, and the division by a zero length
            // makes the curvature NaN. That counts as a bend, so the second slice may come as soon
            // as R / 2 is passed.
            if ((curvature > 0.005 || std::isnan(curvature)) && lengthAt(b) > lengthAt(ni) + R / 2) {
                nn = b;
                break;
            }
            if (lengthAt(b) > lengthAt(ni) + 10 * R) {
                nn = b;
                break;
            }
        }

        // Half-width at ni.
        int low = std::max(ni - 8, 0), high = std::min(ni + 8, n - 1);
        double speed = (lengthAt(high) - lengthAt(low)) / (inputPoints_[high].time - inputPoints_[low].time);
        double inflection = options.inflectionSpeed;
        // Equals 2 * inflection / (speed + inflection) before clamping. With an inflection of 200,
        // speeds up to 200 give 1, 600 gives 0.5, and 1800 or more gives 0.2.
        double speedFactor =
            power(std::clamp(inflection / ((speed - inflection) / 2 + inflection), 0.2, 1.0), options.speedSensitivity);
        int pressureLow = std::max(ni - 2, 0), pressureHigh = std::min(ni + 2, n - 1);
        double pressure = 0;
        for (int k = pressureLow; k <= pressureHigh; ++k) {
            pressure += inputPoints_[k].pressure;
        }
        pressure /= pressureHigh - pressureLow + 1;
        // Light pressure thins gently and strong pressure widens logarithmically: 0 gives 0.8, 0.5
        // gives 0.9, 2 gives 2 and 4 gives 3. Both branches meet at 1 for a pressure of 1, so the
        // width does not jump there.
        double pressureMod =
            pressure > 1 ? 1 + std::log2(static_cast<float>(pressure)) : pressure + 0.8 * (1 - pressure);
        double pressureFactor = power(pressureMod, options.pressureSensitivity);
        const InputPoint& sample = inputPoints_[ni];
        double r = R * pressureFactor * altitudeFactor(sample.altitude, options.angleSensitivity) *
                   stylusFactor(sample.stylus) * (options.reverseSpeedEffect ? 1 / speedFactor : speedFactor);
        // The minimum is applied last and wins if it exceeds the maximum; std::clamp would be
        // undefined for such a pair.
        r = std::max(std::min(r, maximumRadius), minimumRadius);

        PathSlice slice;
        // The tangent spans from the previous slice to the next. At the start i equals ni and at
        // the end nn equals ni, so the same expression gives the direction of the only neighbour
        // there.
        Point t = direction(position(i), position(nn));
        Point normal = quarterTurn(t);
        slice.inDirection = direction(position(i), position(ni));
        slice.outDirection = direction(position(ni), position(nn));
        slice.inNormal = quarterTurn(slice.inDirection);
        slice.outNormal = quarterTurn(slice.outDirection);
        slice.center = position(ni);
        slice.length = lengthAt(ni);
        slice.radius = r;
        bool isEnd = false;
        if (ni == i) {
            // The tip lies one half-width behind the first sample. Its handle is the normal, so
            // both sides leave it sideways and bulge into a round end.
            slice.point = slice.north = slice.south = position(ni) - r * t;
            slice.handle = normal;
            // Kept in the slice cache, since a resumed walk does not visit the start again. The
            // speed at the end is measured anew on each request.
            firstSpeedMod = speedFactor;
        } else if (ni == nn) {
            slice.point = slice.north = slice.south = position(ni) + r * t;
            slice.handle = normal;
            lastSpeedMod = speedFactor;
            isEnd = true;
        } else {
            slice.point = position(ni);
            slice.north = position(ni) + r * normal;
            slice.south = position(ni) - r * normal;
            slice.handle = t;
            slice.normal = normal;
            slice.pressureFactor = pressureFactor;
            // End slices skip this and keep cosa at 1, so they never count as a sharp turn when
            // the sides are joined.
            slice.cosa = static_cast<float>(slice.inDirection.x * slice.outDirection.x +
                                            slice.inDirection.y * slice.outDirection.y);
            slice.sina = static_cast<float>(cross(slice.inDirection, slice.outDirection));
        }
        slices.push_back(slice);

        size_t m = slices.size();
        if (m >= 3) {
            Point c1 = slices[m - 3].center, c2 = slices[m - 2].center, c3 = slices[m - 1].center;
            Point u = c2 - c1, v = c3 - c2;
            double turn = cross(u, v);
            Point circleCenter;
            double circleRadius = 0;
            // The cross product is twice the area of the triangle of centres. Near zero they lie
            // on a line, no circle exists, and the division below would blow up.
            bool hasCircle = std::fabs(turn) > 1e-5;
            if (hasCircle) {
                // The point x with (x - mid(c1, c2)) . u = 0 and (x - mid(c2, c3)) . v = 0.
                Point m1 = 0.5 * (c1 + c2), m2 = 0.5 * (c2 + c3);
                double e1 = u.x * m1.x + u.y * m1.y, e2 = v.x * m2.x + v.y * m2.y;
                // Cramer's rule on the two equations. Centres (0, 0), (10, 0) and (10, 10) give
                // turn 100 and e1 = e2 = 50, so the circle's centre is (5, 5) and its radius about
                // 7.07.
                circleCenter = {(e1 * v.y - e2 * u.y) / turn, (u.x * e2 - v.x * e1) / turn};
                circleRadius = lengthOf(c2 - circleCenter);
            }
            auto give = [&](PathSlice& s) {
                s.circleCenter = circleCenter;
                s.circleRadius = circleRadius;
                s.hasCircle = hasCircle;
            };
            // A slice gets its circle only once its successor exists, also when that successor is
            // the first slice made after resuming from the cache. The two end slices have one
            // neighbour each and borrow the circle of the slice next to them.
            give(slices[m - 2]);
            if (m == 3) {
                give(slices[0]);
            }
            if (isEnd) {
                give(slices[m - 1]);
            }
        }
        if (isEnd) {
            break;
        }
        pi = i, i = ni, ni = nn;
    }
    lastSlices_ = slices;
    if (slices.size() < 2) {
        lastPathDelta_.reset();
        return std::nullopt;
    }

    // Tips: a fast start or end becomes a sharp point instead of a round cap.
    double startTip = 1, endTip = 1;
    if (options.enableTipThinning) {
        // At speed sensitivity 1 and an inflection of 200, a start faster than 600 or an end
        // faster than about 467 gets 0, which removes the tip's handle. Slower ones grow to the
        // full cap, which the std::min below limits to R.
        startTip = firstSpeedMod < 0.5 ? 0 : 1.5 * firstSpeedMod;
        endTip = lastSpeedMod < 0.6 ? 0 : 1.5 * lastSpeedMod;
    }
    const double startCapRadius = std::min(R * startTip, R);
    const double endCapRadius = std::min(R * endTip, R);
    // With two slices a single curve per side forms both ends. Its handles are 0.33 * 3 * 1.333 *
    // R = 1.32 R, and a cubic with equal handles bulges to three quarters of that, about R.
    const double capScale = slices.size() == 2 ? 1.333 : 1;

    // The two sides, resuming behind the cached prefix of the outline.
    const int last = static_cast<int>(slices.size()) - 1;
    gfx::Path sides[2]; // north, south
    int j = 1;
    int updateAt = -1;
    if (pathCache_.valid) {
        // The new pieces begin where the cached ones end, so that they can be appended to them.
        sides[0].moveTo(pathCache_.northPath.currentPoint());
        sides[1].moveTo(pathCache_.southPath.currentPoint());
        j = pathCache_.i;
        // The cache moves on 100 slices at a time and only when more than 200 follow it, so over
        // 100 stay open to change. With 201 slices it stops at 100; it moves to 200 once there are
        // 301.
        if (pathCache_.i + 200 < static_cast<int>(slices.size())) {
            updateAt = pathCache_.i + 100;
        }
    } else {
        sides[0].moveTo(slices[0].point);
        sides[1].moveTo(slices[0].point);
        if (slices.size() > 200) {
            updateAt = 100;
        }
    }
    bool updatedPaths = false;
    for (; j <= last; ++j) {
        if (j == updateAt && !updatedPaths) {
            // Segment j joins slices j - 1 and j, so the sides hold everything before j at this
            // point, and a later request resumes with exactly this segment.
            pathCache_.i = j;
            pathCache_.northPath =
                appendDelta(sides[0], pathCache_.valid ? std::optional(pathCache_.northPath) : std::nullopt);
            pathCache_.southPath =
                appendDelta(sides[1], pathCache_.valid ? std::optional(pathCache_.southPath) : std::nullopt);
            pathCache_.southPathReversed = pathCache_.southPath.reversed();
            sides[0] = gfx::Path{};
            sides[0].moveTo(pathCache_.northPath.currentPoint());
            sides[1] = gfx::Path{};
            sides[1].moveTo(pathCache_.southPath.currentPoint());
            // Set only after both appends, which read it to tell whether there is an earlier base
            // to extend.
            pathCache_.valid = true;
            updatedPaths = true;
        }
        const PathSlice& from = slices[j - 1];
        const PathSlice& to = slices[j];
        // A cosine below -0.2 is a turn of more than about 101 degrees. Slices also count as
        // crowded when they are closer than twice the smaller half-width: under 8 units for a
        // half-width of 4.
        bool join = from.cosa < -0.2f || to.cosa < -0.2f ||
                    std::fabs(to.length - from.length) < 2 * std::min(from.radius, to.radius);
        for (int side = 0; side < 2; ++side) {
            // South is north mirrored through the centre line: the sign flips every normal, and
            // the arcs run the other way round.
            double s = side == 0 ? 1 : -1;
            bool clockwise = side == 1;
            gfx::Path& path = sides[side];
            if (join) {
                // Sharp turns and crowded slices: round the corners with arcs inside each slice's disc, which
                // the non-zero fill swallows.
                if (j == 1) {
                    // The normal of an end slice is zero and has no angle, so the arc is measured
                    // from the direction instead. For a direction of (1, 0) north ends at pi / 2
                    // and south at 3 pi / 2, each on its own side's normal.
                    double start = angleOf(s * from.outDirection);
                    path.addArc(from.center, from.radius, start, start + M_PI / 2, clockwise);
                } else {
                    path.addArc(from.center, from.radius, angleOf(s * from.normal), angleOf(s * from.outNormal),
                                clockwise);
                }
                // The inward normal here and the outward normal of the slice before come from the
                // same pair of centres, so the line starts on the matching edge of the previous
                // disc.
                path.lineTo(to.center + (s * to.radius) * to.inNormal);
                double start = angleOf(s * to.inNormal);
                double end = j == last ? start + M_PI / 2 : angleOf(s * to.normal);
                path.addArc(to.center, to.radius, start, end, clockwise);
            } else {
                Point p0 = side == 0 ? from.north : from.south;
                Point p1 = side == 0 ? to.north : to.south;
                double chord = lengthOf(p1 - p0);
                // An inner handle is a tangent and scales with the chord. A tip's handle is the
                // normal, so the sign pushes it to its own side; l1 is negated because curveTo
                // below subtracts it. With R = 4 and a full cap, 0.33 * 12 moves the control point
                // 3.96 sideways.
                double l0 = j == 1 ? s * 3 * capScale * startCapRadius : chord;
                double l1 = j == last ? -s * 3 * capScale * endCapRadius : chord;
                // Handles grow on the outer side of a bend and shrink on the inner side.
                if (from.hasCircle) {
                    // On a bend of radius 100 with a half-width of 4, the outer side is scaled by
                    // 1.04 and the inner by 0.96. A circle exists only for a nonzero turn, so its
                    // radius is not zero.
                    l0 *= lengthOf(p0 - from.circleCenter) / from.circleRadius;
                }
                if (to.hasCircle) {
                    l1 *= lengthOf(p1 - to.circleCenter) / to.circleRadius;
                }
                path.curveTo(p0 + (0.33 * l0) * from.handle, p1 - (0.33 * l1) * to.handle, p1);
            }
        }
    }

    std::optional<gfx::Path> outline;
    if (pathCache_.valid) {
        // mergedPathWithBases with the bases of the cache, without copying them more than once: the south side
        // backwards is its cap backwards followed by the base backwards, which the cache keeps.
        gfx::Path merged = pathCache_.northPath;
        // The order follows the loop: out along the north base and cap, then back along the south
        // cap and base.
        merged.appendOpenPath(sides[0]);
        merged.appendOpenPath(sides[1].reversed());
        merged.appendOpenPath(pathCache_.southPathReversed);
        merged.close();
        outline = std::move(merged);
    } else {
        outline = mergedPathWithBases(std::nullopt, std::nullopt, sides[0], sides[1]);
    }
    if (options.generateDelta) {
        // Bases are sent only in the request that moved the cache, and they are the whole prefix
        // rather than the added stretch. The caps of later deltas start at the end of those bases,
        // so a receiver has to keep them until the next complete delta.
        lastPathDelta_ = updatedPaths ? VDPathDelta::pathDeltaWithBases(pathCache_.northPath, pathCache_.southPath,
                                                                        sides[0], sides[1])
                                      : VDPathDelta::pathDeltaWithCaps(sides[0], sides[1]);
    } else {
        lastPathDelta_.reset();
    }
    return outline;
}
