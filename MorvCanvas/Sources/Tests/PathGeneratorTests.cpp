// The stroke outline generator: storing, dropping, predicting and updating samples; dots for short strokes; the
// width from speed, pressure and pen; caps, tips and joins; and the caches of long strokes, whose incremental
// outlines and deltas must match the outline made in one go.
#include <gtest/gtest.h>

#include <cmath>

#include "VDPathGenerator.h"

namespace {

using gfx::Path;
using gfx::Point;
using Type = gfx::Path::ElementType;

// The defaults describe an upright stylus at pressure 1.0, so that a test which varies only
// position and time gets widths that depend on speed alone.
VDInputPoint sample(double x, double y, double time, bool stylus = true, double altitude = M_PI / 2) {
    VDInputPoint p;
    p.position = {x, y};
    p.time = time;
    p.pressure = 1.0;
    p.altitudeAngle = altitude;
    p.isStylus = stylus;
    return p;
}

double distance(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Winding number of `path` about `q`, with curves flattened finely.
int windingNumber(const Path& path, Point q) {
    // One polygon for each subpath. The path has to begin with a move, because lines and curves
    // extend polygons.back(), which is undefined on an empty vector.
    std::vector<std::vector<Point>> polygons;
    Point current, start;
    for (const auto& e : path.elements()) {
        switch (e.type) {
        case Type::MoveTo:
            polygons.push_back({e.points[0]});
            current = start = e.points[0];
            break;
        case Type::LineTo:
            polygons.back().push_back(e.points[0]);
            current = e.points[0];
            break;
        case Type::CurveTo:
            // Counting starts at 1 because the curve's start is already the polygon's last vertex.
            // At k = 16, t is 1 and u is 0, so the last vertex is exactly the curve's end.
            for (int k = 1; k <= 16; ++k) {
                double t = k / 16.0, u = 1 - t;
                polygons.back().push_back({u * u * u * current.x + 3 * u * u * t * e.points[0].x +
                                               3 * u * t * t * e.points[1].x + t * t * t * e.points[2].x,
                                           u * u * u * current.y + 3 * u * u * t * e.points[0].y +
                                               3 * u * t * t * e.points[1].y + t * t * t * e.points[2].y});
            }
            current = e.points[2];
            break;
        case Type::Close:
            // No vertex is added for a close: the edge loop below wraps from the last vertex to
            // the first. An open subpath is therefore counted as if it were closed.
            current = start;
            break;
        }
    }
    int winding = 0;
    for (const auto& polygon : polygons) {
        for (size_t k = 0; k < polygon.size(); ++k) {
            Point a = polygon[k], b = polygon[(k + 1) % polygon.size()];
            // Twice the signed area of the triangle a, b, q: positive when q lies to the left of
            // the edge with y pointing up, negative when it lies to the right.
            double side = (b.x - a.x) * (q.y - a.y) - (q.x - a.x) * (b.y - a.y);
            // The height test includes one end of the edge and excludes the other, so a vertex
            // level with q is not counted twice and horizontal edges never count. For q = (1, 1)
            // in the square (0, 0), (2, 0), (2, 2), (0, 2), the edge rising at x = 2 has side 2
            // and adds one; the edge falling at x = 0 also has side 2, which is not negative, so
            // the result is 1.
            if (a.y <= q.y && b.y > q.y && side > 0) {
                ++winding;
            } else if (a.y > q.y && b.y <= q.y && side < 0) {
                --winding;
            }
        }
    }
    return winding;
}

bool hasLine(const Path& p) {
    for (const auto& e : p.elements()) {
        if (e.type == Type::LineTo) {
            return true;
        }
    }
    return false;
}

TEST(PathGeneratorTests, EmptyGeneratorGivesNoOutlineAndNoDelta) {
    VDPathGenerator generator;
    // A delta is put in place first, so the last check shows that a request with nothing to draw
    // clears an old delta and does not merely leave the field unset.
    generator.setLastPathDelta(VDPathDelta::pathDeltaWithCaps(Path{}, Path{}));
    VDPathGeneratorOptions options;
    options.generateDelta = true;
    EXPECT_FALSE(generator.bezierPathWithOptions(options));
    EXPECT_FALSE(generator.lastPathDelta());
}

TEST(PathGeneratorTests, ShortStrokesAreDotsAroundTheLastSample) {
    struct Case {
        const char* name;
        std::vector<VDInputPoint> samples;
        Point centre;
        double radius;
    } cases[] = {
        {"finger", {sample(10, 20, 0, false, 0.9)}, {10, 20}, 4 * 1.28113 * 1.25},
        {"upright stylus", {sample(10, 20, 0)}, {10, 20}, 2.25},
        {"shorter than half the width", {sample(10, 20, 0), sample(13, 20, 0.1)}, {13, 20}, 2.25},
    };
    for (const auto& c : cases) {
        VDPathGenerator generator;
        for (const auto& s : c.samples) {
            generator.addPoint(s);
        }
        auto dot = generator.bezierPathWithOptions({});
        ASSERT_TRUE(dot) << c.name;
        gfx::Rect box = dot->boundingBox();
        // The finger's factor 1.28113 is written to five decimals, which can shift the radius by
        // 5e-6 x 4 x 1.25 = 2.5e-5. The radius therefore gets a wider tolerance than the centre.
        EXPECT_NEAR(box.size.width / 2, c.radius, 1e-4) << c.name;
        EXPECT_NEAR(box.origin.x + box.size.width / 2, c.centre.x, 1e-9) << c.name;
        EXPECT_NEAR(box.origin.y + box.size.height / 2, c.centre.y, 1e-9) << c.name;
        EXPECT_EQ(dot->elements().back().type, Type::Close) << c.name;
        EXPECT_FALSE(generator.lastPathDelta()) << c.name;
    }
}

TEST(PathGeneratorTests, SamplesThatDoNotAdvanceAreDropped) {
    struct Case {
        const char* name;
        VDInputPoint next;
    } cases[] = {
        {"same time", sample(50, 0, 1.0)},
        {"0.0001 s later", sample(50, 0, 1.0001)},
        {"same place", sample(10, 0, 2.0)},
        {"0.0001 away", sample(10.0001, 0, 2.0)},
    };
    for (const auto& c : cases) {
        VDPathGenerator generator;
        generator.addPoint(sample(0, 0, 0));
        generator.addPoint(sample(10, 0, 1.0));
        // Too small a step in either time or distance is enough to drop a sample: the first two
        // cases move 40 units, the last two wait a whole second.
        generator.addPoint(c.next);
        ASSERT_EQ(generator.inputPoints().size(), 2u) << c.name;
        EXPECT_EQ(generator.pathLength(), 10) << c.name;
        // The last stored sample has no successor, so its forward fields must still be zero.
        // Another value would mean that the refused sample had been linked to it before being
        // dropped.
        EXPECT_EQ(generator.inputPoints()[1].timeToNext, 0) << c.name;
        EXPECT_EQ(generator.inputPoints()[1].distanceToNext, 0) << c.name;
    }
}

TEST(PathGeneratorTests, PredictedSamplesLastUntilTheNextRealOne) {
    VDPathGenerator generator;
    generator.addPoint(sample(0, 0, 0));
    generator.addPoint(sample(10, 0, 0.1));
    auto predicted = sample(20, 0, 0.2);
    predicted.predicted = true;
    generator.addPoint(predicted);
    predicted.position = {30, 0};
    predicted.time = 0.3;
    generator.addPoint(predicted);
    EXPECT_EQ(generator.inputPoints().size(), 4u);
    // The cursor is the index of the first predicted sample: two real ones come before it. With no
    // predicted samples it equals the number of samples, as the 3 further down shows.
    EXPECT_EQ(generator.predictedCursor(), 2);
    EXPECT_EQ(generator.inputPoints()[3].length, 30);

    // A dropped predicted sample leaves the others as they were.
    generator.addPoint(predicted);
    EXPECT_EQ(generator.inputPoints().size(), 4u);

    // Its time, 0.25, is before the last predicted 0.3, so it can only be kept if the predicted
    // samples are removed before the check against the previous time. It then follows (10, 0),
    // which gives a step of (0, 5) and a length of 10 + 5 = 15.
    generator.addPoint(sample(10, 5, 0.25));
    ASSERT_EQ(generator.inputPoints().size(), 3u);
    EXPECT_EQ(generator.predictedCursor(), 3);
    EXPECT_EQ(generator.inputPoints()[1].deltaToNext, (Point{0, 5}));
    EXPECT_EQ(generator.inputPoints()[2].length, 15);
    EXPECT_EQ(generator.pathLength(), 15);
}

TEST(PathGeneratorTests, LateForceAndAltitudeReplaceOnlyEstimatedValues) {
    auto stored = sample(0, 0, 0);
    stored.estimationIndex = 7;
    // A value is replaced when the stored mask still marks it as estimated and the update's mask
    // no longer does. After the first update only altitude is marked, so a second one with
    // pressure 3.0 comes too late for the force; its altitude is itself marked as estimated and is
    // not taken either. The mask is overwritten both times. The plain 5 in the last two cases is
    // this same mask, left untouched.
    stored.estimatedProperties = VDEstimatedPropertyForce | VDEstimatedPropertyAltitude;
    struct Update {
        int64_t index;
        int64_t mask;
        double pressure, altitude;
    };
    struct Case {
        const char* name;
        std::vector<Update> updates;
        double pressure, altitude;
        uint64_t mask;
    } cases[] = {
        {"force arrives", {{7, VDEstimatedPropertyAltitude, 2.0, 0.3}}, 2.0, M_PI / 2, VDEstimatedPropertyAltitude},
        {"both arrive", {{7, 0, 2.0, 0.3}}, 2.0, 0.3, 0},
        {"second update changes the mask only",
         {{7, VDEstimatedPropertyAltitude, 2.0, 0.3},
          {7, VDEstimatedPropertyForce | VDEstimatedPropertyAltitude, 3.0, 0.1}},
         2.0,
         M_PI / 2,
         VDEstimatedPropertyForce | VDEstimatedPropertyAltitude},
        {"unknown index", {{8, 0, 2.0, 0.3}}, 1.0, M_PI / 2, 5},
        {"no index", {{0, 0, 2.0, 0.3}}, 1.0, M_PI / 2, 5},
    };
    for (const auto& c : cases) {
        VDPathGenerator generator;
        generator.addPoint(stored);
        for (const auto& u : c.updates) {
            // Position and time differ widely from the stored sample, so the position check below
            // would notice an update that copied more than force and altitude.
            auto late = sample(99, 99, 9);
            late.estimationIndex = u.index;
            late.estimatedProperties = u.mask;
            late.pressure = u.pressure;
            late.altitudeAngle = u.altitude;
            generator.updatePoint(late);
        }
        const auto& s = generator.inputPoints()[0];
        EXPECT_EQ(s.pressure, c.pressure) << c.name;
        EXPECT_EQ(s.altitude, c.altitude) << c.name;
        EXPECT_EQ(s.estimatedProperties, c.mask) << c.name;
        EXPECT_EQ(s.position, (Point{0, 0})) << c.name;
    }
}

TEST(PathGeneratorTests, TwoSamplesMakeALensFromTipToTip) {
    VDPathGenerator generator;
    generator.addPoint(sample(0, 0, 0));
    generator.addPoint(sample(50, 0, 1));
    auto outline = generator.bezierPathWithOptions({});
    ASSERT_TRUE(outline);
    ASSERT_EQ(generator.lastSlices().size(), 2u);
    const auto& e = outline->elements();
    // One curve runs along the north side to the end tip and one returns along the south side. The
    // count is asserted because the checks below index into the elements.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].type, Type::MoveTo);
    EXPECT_EQ(e[1].type, Type::CurveTo);
    EXPECT_EQ(e[2].type, Type::CurveTo);
    EXPECT_EQ(e[3].type, Type::Close);
    // Half-width 2.25 (upright stylus, slow, average pressure); tips beyond the samples along the stroke.
    Point start{-2.25, 0}, end{52.25, 0};
    EXPECT_NEAR(distance(e[0].points[0], start), 0, 1e-9);
    EXPECT_NEAR(distance(e[1].points[2], end), 0, 1e-9);
    EXPECT_NEAR(distance(e[2].points[2], start), 0, 1e-9);
    // Handles stand sideways, 1.32 nominal half-widths long, north on one side and south on the other.
    EXPECT_NEAR(distance(e[1].points[0], start), 0.99 * 1.333 * 4, 1e-9);
    EXPECT_NEAR(distance(e[1].points[1], end), 0.99 * 1.333 * 4, 1e-9);
    // The handle has the same x as the tip, so the outline leaves the tip at right angles to the
    // stroke and the end comes out round.
    EXPECT_NEAR(e[1].points[0].x, start.x, 1e-9);
    EXPECT_GT(e[1].points[0].y, 0);
    EXPECT_LT(e[2].points[1].y, 0);
    EXPECT_FALSE(hasLine(*outline));
}

TEST(PathGeneratorTests, HairpinTurnsAreJoinedWithArcsAndLines) {
    VDPathGenerator generator;
    double t = 0;
    // The increment happens inside the argument, so the first sample is at 0.02 and time keeps
    // rising into the second loop; a repeated time would get the sample dropped. Two units in 0.02
    // s is a speed of 100, slow enough for full width.
    for (int x = 0; x <= 100; x += 2) {
        generator.addPoint(sample(x, 0, t += 0.02));
    }
    for (int x = 98; x >= 0; x -= 2) {
        generator.addPoint(sample(x, 3, t += 0.02));
    }
    auto outline = generator.bezierPathWithOptions({});
    ASSERT_TRUE(outline);
    bool sharpTurn = false;
    for (const auto& s : generator.lastSlices()) {
        // Makes sure that the input really produces a slice with cosa below -0.2. Without one, the
        // search for a line below would say nothing about sharp turns.
        sharpTurn = sharpTurn || s.cosa < -0.2f;
    }
    EXPECT_TRUE(sharpTurn);
    EXPECT_TRUE(hasLine(*outline));
    EXPECT_EQ(outline->elements().back().type, Type::Close);
}

TEST(PathGeneratorTests, WidthFollowsSpeedWithinTheLimits) {
    // Upright stylus at average pressure: nominal half-width 4 x 0.5625 = 2.25.
    struct Case {
        const char* name;
        double speed;
        bool reverse;
        // Both limits are full widths while the expected value is a radius. A minimum of 2 lifts
        // 2.25 x 0.2 = 0.45 to 1.0, and a maximum of 10 lowers 2.25 x 5 = 11.25 to 5.0.
        std::optional<float> maximumWidth;
        float minimumWidth;
        double radius;
    } cases[] = {
        {"slow", 100, false, std::nullopt, 0, 2.25},
        {"fast thins to a fifth", 2000, false, std::nullopt, 0, 2.25 * 0.2},
        {"fast but kept by the minimum", 2000, false, std::nullopt, 2, 1.0},
        {"reversed: fast widens", 2000, true, std::nullopt, 0, 2.25 * 5},
        {"reversed and capped", 2000, true, 10.0f, 0, 5.0},
    };
    for (const auto& c : cases) {
        VDPathGenerator generator;
        for (int k = 0; k <= 20; ++k) {
            // Samples are 10 units apart and their times are derived from the speed, so it is
            // constant along the stroke: at 2000 they are 5 ms apart.
            generator.addPoint(sample(10 * k, 0, 10 * k / c.speed));
        }
        VDPathGeneratorOptions options;
        options.reverseSpeedEffect = c.reverse;
        options.maximumStrokeWidth = c.maximumWidth;
        options.minimumStrokeWidth = c.minimumWidth;
        ASSERT_TRUE(generator.bezierPathWithOptions(options)) << c.name;
        // With at least three slices, slice 1 lies between the two ends, so its radius is that of
        // the stroke's body.
        ASSERT_GE(generator.lastSlices().size(), 3u) << c.name;
        EXPECT_NEAR(generator.lastSlices()[1].radius, c.radius, 1e-9) << c.name;
    }
}

TEST(PathGeneratorTests, TipThinningSharpensOnlyFastStarts) {
    struct Case {
        const char* name;
        double speed;
        bool sharp;
    } cases[] = {{"fast start", 2000, true}, {"slow start", 100, false}};
    for (const auto& c : cases) {
        VDPathGenerator generator;
        for (int k = 0; k <= 20; ++k) {
            generator.addPoint(sample(10 * k, 0, 10 * k / c.speed));
        }
        VDPathGeneratorOptions options;
        options.enableTipThinning = true;
        auto outline = generator.bezierPathWithOptions(options);
        ASSERT_TRUE(outline) << c.name;
        const auto& e = outline->elements();
        ASSERT_EQ(e[1].type, Type::CurveTo) << c.name;
        // A handle of length zero lies on the tip itself, so the outline leaves it without the
        // sideways start that rounds it. The slow start keeps a handle of 0.99 x 4 = 3.96, shorter
        // than the 0.99 x 1.333 x 4 = 5.28 that the lens test finds without thinning.
        double handle = distance(e[1].points[0], e[0].points[0]);
        if (c.sharp) {
            EXPECT_EQ(handle, 0) << c.name;
        } else {
            // 1.5 x speed factor 1 is capped at the nominal half-width.
            EXPECT_NEAR(handle, 0.99 * 4, 1e-9) << c.name;
        }
    }
}

// Many samples on a circle, so that slices sit close together and both caches come into play.
std::vector<VDInputPoint> longStroke() {
    std::vector<VDInputPoint> samples;
    for (int k = 0; k < 1500; ++k) {
        // On a radius of 60, steps of 1/60 radian put the samples about 1 unit apart, and at 4 ms
        // each the speed is about 250. The 1500 samples cover 1499/60 = 24.98 radians, nearly four
        // laps over the same circle.
        double a = k / 60.0;
        samples.push_back(sample(200 + 60 * std::cos(a), 200 + 60 * std::sin(a), k * 0.004));
    }
    return samples;
}

TEST(PathGeneratorTests, IncrementalRequestsOfALongStrokeMatchOneRequestAndItsDeltas) {
    auto samples = longStroke();
    VDPathGeneratorOptions options;
    options.generateDelta = true;

    VDPathGenerator incremental;
    std::optional<Path> outline;
    // The receiving view's state: prefix is the delta whose bases are in use, suffix the latest
    // caps-only delta that came after it.
    std::optional<VDPathDelta> prefix, suffix;
    int complete = 0, capsOnly = 0;
    for (size_t k = 0; k < samples.size(); ++k) {
        incremental.addPoint(samples[k]);
        // Requests an outline after every 25th sample, which makes 60 requests. The second
        // condition makes sure that the last sample is followed by one too, whatever the stroke's
        // length.
        if (k % 25 != 24 && k + 1 != samples.size()) {
            continue;
        }
        outline = incremental.bezierPathWithOptions(options);
        ASSERT_TRUE(outline);
        const auto& delta = incremental.lastPathDelta();
        if (!delta) {
            continue; // still a dot
        }
        // Follow the stroke from its deltas alone.
        if (!prefix || delta->isComplete()) {
            // New bases make the older caps useless, since those continued from the end of the
            // previous bases. The suffix must go at the same time, or the rebuilt outline would
            // join pieces that do not meet.
            prefix = delta, suffix.reset();
            complete += delta->isComplete();
            capsOnly += !delta->isComplete();
        } else {
            // The new caps replace the previous ones and are not appended to them: a caps-only
            // delta carries everything that follows the current bases.
            suffix = delta;
            ++capsOnly;
        }
        const auto& caps = suffix ? *suffix : *prefix;
        auto rebuilt =
            VDPathGenerator::mergedPathWithBases(prefix->northBase, prefix->southBase, caps.northCap, caps.southCap);
        // Compared exactly, because the outline and its delta come from the same request and must
        // hold the same points.
        ASSERT_EQ(rebuilt, outline) << "after sample " << k;
    }
    EXPECT_TRUE(incremental.sliceCacheValid());
    EXPECT_TRUE(incremental.pathCacheValid());
    EXPECT_GT(incremental.lastSlices().size(), 400u);
    // At least two complete deltas, so the bases are replaced at least once during the stroke.
    // Having more caps-only deltas than complete ones shows that most requests leave the bases
    // alone.
    EXPECT_GE(complete, 2);
    EXPECT_GT(capsOnly, complete);

    // This generator gets no request until all the samples are in, so its outline cannot build on
    // results kept from an earlier request.
    VDPathGenerator oneGo;
    for (const auto& s : samples) {
        oneGo.addPoint(s);
    }
    auto whole = oneGo.bezierPathWithOptions(options);
    ASSERT_TRUE(whole);
    EXPECT_EQ(oneGo.lastSlices().size(), incremental.lastSlices().size());
    ASSERT_EQ(whole->elements().size(), outline->elements().size());
    for (size_t k = 0; k < whole->elements().size(); ++k) {
        // All three point slots are compared for every element, including those that a move, a
        // line or a close does not need.
        for (int p = 0; p < 3; ++p) {
            ASSERT_NEAR(distance(whole->elements()[k].points[p], outline->elements()[k].points[p]), 0, 1e-9)
                << "element " << k;
        }
    }

    // A reset forgets the stroke but keeps the last delta.
    incremental.reset();
    EXPECT_TRUE(incremental.inputPoints().empty());
    EXPECT_FALSE(incremental.sliceCacheValid());
    EXPECT_FALSE(incremental.pathCacheValid());
    EXPECT_TRUE(incremental.lastPathDelta());
}

TEST(PathGeneratorTests, OutlineCoversTheStrokeAndNothingFarFromIt) {
    struct Case {
        const char* name;
        std::vector<VDInputPoint> samples;
        VDPathGeneratorOptions options;
        std::vector<Point> outside;
        // Samples beyond this x need not be covered: the chord between the slices on either side of a hairpin
        // cuts off its apex.
        double coveredUpToX = 1e9;
    };
    std::vector<Case> cases;
    {
        // The finger radius in the dot test is about 6.4, so points 12 units from the line or
        // beyond its ends lie well outside the outline.
        Case straight{"straight", {}, {}, {{50, 12}, {50, -12}, {-12, 0}, {112, 0}}};
        for (int x = 0; x <= 100; x += 5) {
            straight.samples.push_back(sample(x, 0, x / 100.0, false, 0.9));
        }
        cases.push_back(straight);
    }
    {
        // With the limit at 84, the samples from x = 86 to 100 on both arms are left out of the
        // coverage check. The point (50, 15) is 12 units above the returning arm at y = 3.
        Case hairpin{"hairpin", {}, {}, {{50, -12}, {50, 15}, {-12, 1.5}, {114, 1.5}}, 84};
        double t = 0;
        for (int x = 0; x <= 100; x += 2) {
            hairpin.samples.push_back(sample(x, 0, t += 0.02));
        }
        for (int x = 98; x >= 0; x -= 2) {
            hairpin.samples.push_back(sample(x, 3, t += 0.02));
        }
        cases.push_back(hairpin);
    }
    {
        Case zigzag{"zigzag with thinned tips", {}, {}, {{0, 40}, {0, -40}}};
        zigzag.options.enableTipThinning = true;
        for (int k = 0; k <= 60; ++k) {
            // The phase runs from 0 to 1.9 over 20 samples, so y climbs from 0 to 20 at k = 10 and
            // falls back again. The outside points at 40 and -40 are 20 units or more away from
            // this band.
            double phase = (k % 20) / 10.0;
            zigzag.samples.push_back(sample(3 * k, 20 * (phase < 1 ? phase : 2 - phase), k * 0.01, false, 0.9));
        }
        cases.push_back(zigzag);
    }
    {
        // The middle of the circle is 60 units from the stroke and must stay empty although the
        // laps surround it. The other two points lie 20 units outside the circle.
        Case loops{"loops", longStroke(), {}, {{200, 200}, {200, 280}, {120, 200}}};
        cases.push_back(loops);
    }
    for (const auto& c : cases) {
        VDPathGenerator generator;
        for (const auto& s : c.samples) {
            generator.addPoint(s);
        }
        auto outline = generator.bezierPathWithOptions(c.options);
        ASSERT_TRUE(outline) << c.name;
        for (const auto& s : c.samples) {
            if (s.position.x > c.coveredUpToX) {
                continue;
            }
            // The check is for nonzero and not for 1, because a stroke that overlaps itself, such
            // as the loops, can wind around a sample several times.
            EXPECT_NE(windingNumber(*outline, s.position), 0)
                << c.name << " at " << s.position.x << ", " << s.position.y;
        }
        for (const auto& q : c.outside) {
            EXPECT_EQ(windingNumber(*outline, q), 0) << c.name << " at " << q.x << ", " << q.y;
        }
    }
}

TEST(PathGeneratorTests, HandlesOnABendGrowOutsideAndShrinkInside) {
    // Fast, so that the stroke is thin and slices a few units apart are joined by curves, not arcs.
    VDPathGenerator generator;
    for (int k = 0; k < 150; ++k) {
        double a = k / 60.0;
        // One unit in 0.5 ms is a speed of about 2000, which the width test shows to thin the
        // radius to a fifth: 2.25 x 0.2 = 0.45.
        generator.addPoint(sample(200 + 60 * std::cos(a), 200 + 60 * std::sin(a), k * 0.0005));
    }
    VDPathGeneratorOptions options;
    options.generateDelta = true;
    ASSERT_TRUE(generator.bezierPathWithOptions(options));
    const auto& delta = generator.lastPathDelta();
    // The delta must be caps-only: the caps then hold the whole sides from the start tip, and the
    // element index used below counts from there.
    ASSERT_TRUE(delta && !delta->isComplete());
    const auto& slices = generator.lastSlices();
    ASSERT_GT(slices.size(), 4u);
    ASSERT_TRUE(slices[1].hasCircle);
    // The segment from slice 1 to slice 2 on each side: its first handle, relative to its chord.
    auto relativeHandle = [&](const Path& side, Point from, Point to) {
        // Element 0 is the move to the tip and element 1 the curve from the tip to slice 1, so
        // element 2 joins slice 1 to slice 2. The type is checked with EXPECT because ASSERT needs
        // a function returning void.
        const auto& e = side.elements()[2];
        EXPECT_EQ(e.type, Type::CurveTo);
        // A handle is nominally 0.33 of its chord, so this ratio is 1 on a straight stretch and
        // shows the correction for the bend directly.
        return distance(e.points[0], from) / (0.33 * distance(to, from));
    };
    double north = relativeHandle(*delta->northCap, slices[1].north, slices[2].north);
    double south = relativeHandle(*delta->southCap, slices[1].south, slices[2].south);
    // The stroke turns about (200, 200): the north side (to the left of travel) is inside the bend.
    EXPECT_NEAR(north, distance(slices[1].north, {200, 200}) / 60, 1e-3);
    // Each handle scales with its side's distance from the centre over the stroke's 60. With a
    // radius of about 0.45 that is 59.55 / 60 = 0.9925 inside and 60.45 / 60 = 1.0075 outside, so
    // a tolerance of 1e-3 still tells either from an uncorrected 1.
    EXPECT_NEAR(south, distance(slices[1].south, {200, 200}) / 60, 1e-3);
    EXPECT_LT(north, 1);
    EXPECT_GT(south, 1);
}

TEST(PathGeneratorTests, ThicknessScalingIsAltitudeTimesStylusFactor) {
    struct Case {
        VDInputPoint point;
        // The sensitivity acts on the altitude factor alone. For a flat stylus, raising it from 1
        // to 2 takes that factor from 3 to 9 while the stylus factor stays 0.75, giving 6.75;
        // squaring the whole product would give 5.0625.
        double sensitivity;
        double expected;
    } cases[] = {
        {sample(0, 0, 0, false, 0.9), 1.0, 1.28113 * 1.25},
        {sample(0, 0, 0, true, M_PI / 2), 1.0, 0.75 * 0.75},
        {sample(0, 0, 0, true, 0), 1.0, 3 * 0.75},
        {sample(0, 0, 0, true, 0), 2.0, 9 * 0.75},
    };
    for (const auto& c : cases) {
        VDPathGeneratorOptions options;
        options.angleSensitivity = c.sensitivity;
        EXPECT_NEAR(VDPathGenerator::thicknessScalingForPoint(c.point, options), c.expected, 1e-5);
    }
}

TEST(PathGeneratorTests, DictionaryFormCarriesTheSixFields) {
    auto point = sample(12.5, -0.1, 3.25, true, 1.1);
    point.azimuthAngle = 0.4;
    point.pressure = 0.7;
    // These fields get values other than their defaults so that the checks after the round trip
    // can show that the dictionary does not carry them.
    point.predicted = point.coalesced = true;
    point.estimationIndex = 9;
    point.estimatedProperties = VDEstimatedPropertyForce;
    auto dictionary = VDPathGenerator::dictionaryFromInputPoint(point);
    EXPECT_EQ(dictionary.size(), 6u);
    // The position travels as text, yet it must come back exactly equal below, even for -0.1,
    // which has no exact binary form.
    EXPECT_EQ(dictionary["position"], fnd::Value("{12.5, -0.1}"));
    auto back = VDPathGenerator::inputPointFromDictionary(dictionary);
    EXPECT_EQ(back.position, point.position);
    EXPECT_EQ(back.time, point.time);
    EXPECT_EQ(back.pressure, point.pressure);
    EXPECT_EQ(back.altitudeAngle, point.altitudeAngle);
    EXPECT_EQ(back.azimuthAngle, point.azimuthAngle);
    EXPECT_TRUE(back.isStylus);
    EXPECT_FALSE(back.predicted || back.coalesced);
    EXPECT_EQ(back.estimationIndex, 0);
    EXPECT_EQ(back.estimatedProperties, 0);

    // Malformed text gives the origin as a whole and throws nothing. Numbers that could be read
    // are not kept: "{12, 3" lacks only its closing brace, and still yields (0, 0) and not (12,
    // 3).
    for (const char* text : {"12, 3", "{12 3}", "{12, 3", "", "{x, 3}"}) {
        fnd::Dictionary bad;
        bad["position"] = text;
        EXPECT_EQ(VDPathGenerator::inputPointFromDictionary(bad).position, (Point{0, 0})) << text;
    }
}

} // namespace
