#include "MorvCore/LineFitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace MorvCore;

using V = Vec2<double>;
using Points = std::vector<V>;

namespace {

void expectFittedLine(const Line2<double>& line, double a, double b, double c, double tolerance = 1e-12) {
    EXPECT_NEAR(line.a, a, tolerance) << line.description();
    EXPECT_NEAR(line.b, b, tolerance) << line.description();
    EXPECT_NEAR(line.c, c, tolerance) << line.description();
}

bool finite(const Line2<double>& l) {
    return std::isfinite(l.a) && std::isfinite(l.b) && std::isfinite(l.c);
}

// Replays a fixed sequence of draws and counts them.
struct ScriptedRandom {
    std::vector<uint32_t> draws;
    size_t calls = 0;

    UniformRandomSource source() {
        return [this](uint32_t bound) {
            const uint32_t value = draws.empty() ? 0 : draws[calls % draws.size()];
            ++calls;
            return bound < 2 ? 0 : value % bound;
        };
    }
};

const Points kLine = {{0, 1}, {1, 3}, {2, 5}, {3, 7}};

} // namespace

TEST(LineFitting, LeastSquares) {
    expectFittedLine(fitLeastSquare(kLine), 2, -1, 1);
    // Points on a vertical line have no vertical-residual fit.
    EXPECT_TRUE(std::isnan(fitLeastSquare(Points{{2, 0}, {2, 1}, {2, 5}}).a));
    const Line2<double> none = fitLeastSquare(Points{});
    EXPECT_TRUE(std::isnan(none.a));
    EXPECT_EQ(none.b, -1);
}

TEST(LineFitting, Deming) {
    expectFittedLine(fitLeastSquareDeming(Points{{0, 0}, {1, 1}}), -1, 1, 0);
    expectFittedLine(fitLeastSquareDeming(Points{{0, 0}, {2, 1}}), 0.5, -1, 0);
    expectFittedLine(fitLeastSquareDeming(kLine), -1, 0.5, -0.5, 1e-9);
    // Axis-parallel point sets give their line instead of 0 / 0.
    expectFittedLine(fitLeastSquareDeming(Points{{0, 1}, {1, 1}, {2, 1}, {3, 1}}), 0, -1, 1);
    expectFittedLine(fitLeastSquareDeming(Points{{2, 0}, {2, 1}, {2, 5}}), -1, 0, 2);
    // Uncorrelated points with a larger spread along x: the fit follows the x axis through the mean.
    expectFittedLine(fitLeastSquareDeming(Points{{0, 0}, {4, 0}, {0, 1}, {4, 1}}), 0, -1, 0.5);
    // Coincident points have no direction; the raw fit says so.
    EXPECT_FALSE(finite(fitLeastSquareDeming(Points{{1, 1}, {1, 1}})));
    const Line2<double> none = fitLeastSquareDeming(Points{});
    EXPECT_EQ(none.a, -1);
    EXPECT_TRUE(std::isnan(none.b));
}

TEST(LineFitting, FitLineReturnsOnlyFiniteLines) {
    struct Case {
        const char* name;
        Points points;
        LineFittingMethod method;
        bool found;
    } cases[] = {
        {"least squares", kLine, LineFittingMethod::leastSquare(), true},
        {"deming", kLine, LineFittingMethod::leastSquareDeming(), true},
        {"deming on a horizontal line", {{0, 1}, {1, 1}, {2, 1}}, LineFittingMethod::leastSquareDeming(), true},
        {"least squares on a vertical line", {{2, 0}, {2, 1}}, LineFittingMethod::leastSquare(), false},
        {"least squares without points", {}, LineFittingMethod::leastSquare(), false},
        {"deming without points", {}, LineFittingMethod::leastSquareDeming(), false},
        {"deming on one point", {{1, 2}}, LineFittingMethod::leastSquareDeming(), false},
        {"ransac", kLine, LineFittingMethod::ransac({10, 0.1, 3}), true},
        {"ransac with too few inliers", kLine, LineFittingMethod::ransac({10, 0.1, 5}), false},
    };
    for (const auto& c : cases) {
        const auto line = fitLine(c.points, c.method);
        EXPECT_EQ(line.has_value(), c.found) << c.name;
        if (line) {
            EXPECT_TRUE(finite(*line)) << c.name;
        }
    }
    expectFittedLine(*fitLine(kLine, LineFittingMethod::leastSquare()), 2, -1, 1);
}

TEST(LineFitting, RansacTrialsAndInliers) {
    const Points points = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0, 3}};

    // Zero iterations run one trial per point: two draws per trial.
    ScriptedRandom random{{0, 1}};
    const auto line = fitRansac(points, 0, 0.1, 2, random.source());
    EXPECT_EQ(random.calls, 10u);
    ASSERT_TRUE(line);
    // Draws 0 and 1 give the pair (0, 2) of the diagonal: the outlier (0, 3) stays out of the refit.
    expectFittedLine(*line, -1, 1, 0);

    ScriptedRandom tooMany{{0, 1}};
    EXPECT_FALSE(fitRansac(points, 3, 0.1, 6, tooMany.source()));
    EXPECT_EQ(tooMany.calls, 6u);
}

TEST(LineFitting, RansacInlierThresholdIsStrict) {
    // The candidate through the first two points is y = 0; (1, 1) lies exactly at the threshold.
    const Points points = {{0, 0}, {2, 0}, {1, 1}};
    ScriptedRandom random{{0, 0}};
    EXPECT_FALSE(fitRansac(points, 1, 1.0, 3, random.source()));
    ScriptedRandom again{{0, 0}};
    EXPECT_TRUE(fitRansac(points, 1, 1.0 + 1e-9, 3, again.source()));
}

TEST(LineFitting, RansacKeepsTheBestRefit) {
    // With threshold 0.3 the pair (0, 3) on y = 1.5x takes in (1, 1) and gives a refit with an error;
    // the pair (0, 1) on y = x takes in (2, 2) only and refits exactly. Either order keeps the exact one.
    const Points points = {{0, 0}, {1, 1}, {2, 2}, {1, 1.5}};
    for (const auto& draws : {std::vector<uint32_t>{0, 2, 0, 0}, std::vector<uint32_t>{0, 0, 0, 2}}) {
        ScriptedRandom random{draws};
        const auto line = fitRansac(points, 2, 0.3, 2, random.source());
        ASSERT_TRUE(line);
        EXPECT_NEAR(line->distance({5, 5}), 0, 1e-12);
    }
}

TEST(LineFitting, RansacRefusesUnusableInput) {
    ScriptedRandom random;
    EXPECT_FALSE(fitRansac(Points{{1, 1}}, 3, 1.0, 0, random.source()));
    EXPECT_FALSE(fitRansac(Points{}, 3, 1.0, 0, random.source()));
    EXPECT_FALSE(fitRansac(kLine, -1, 1.0, 0, random.source()));
    EXPECT_FALSE(fitRansac(Points{}, 0, 1.0, 0, random.source()));
    EXPECT_EQ(random.calls, 0u);
}

TEST(LineFitting, RansacWithThePlatformRandomSource) {
    // Two points sharing no coordinate: every trial refits both, giving the line through them.
    const auto line = fitRansac(Points{{0, 0}, {2, 1}}, 4, 0.1, 2);
    ASSERT_TRUE(line);
    EXPECT_NEAR(line->distance({0, 0}), 0, 1e-12);
    EXPECT_NEAR(line->distance({2, 1}), 0, 1e-12);
    // Points on a horizontal line are found too.
    const auto horizontal = fitRansac(Points{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, 0, 0.1, 3);
    ASSERT_TRUE(horizontal);
    EXPECT_NEAR(horizontal->distance({7, 1}), 0, 1e-12);

    const auto floats = fitRansac(std::vector<Vec2<float>>{{0, 0}, {1, 2}, {2, 4}}, 0, 0.01, 3);
    ASSERT_TRUE(floats);
    EXPECT_NEAR(floats->distance({3, 6}), 0, 1e-5);
}
