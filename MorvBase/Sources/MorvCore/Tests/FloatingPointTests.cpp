/*
 * Pins down the scalar layer: which types the concepts admit, the comparison tolerance per
 * precision, conversion to and from double, trigonometry, text output and the two clamping
 * functions. The concept checks run at compile time, so a changed constraint stops the build
 * before any test starts.
 */
#include "MorvCore/FloatingPoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <list>
#include <span>
#include <vector>

#include "MorvCore/PlatformGeometry.h"

using namespace MorvCore;

static_assert(MathFloatingPoint<float> && MathFloatingPoint<double> && MathFloatingPoint<CGFloat>);
static_assert(!MathFloatingPoint<long double> && !MathFloatingPoint<int>);
static_assert(LinearAlgebraFloatingPoint<float> && LinearAlgebraFloatingPoint<double>);
static_assert(!LinearAlgebraFloatingPoint<long double>);
static_assert(ComputationCollection<std::vector<int>> && ComputationCollection<std::span<const double>>);
// std::list offers no access by index, and is turned away.
static_assert(!ComputationCollection<std::list<int>>);

TEST(FloatingPoint, EpsilonAndConversions) {
    EXPECT_EQ(epsilon<float>, 1e-5f);
    EXPECT_EQ(epsilon<double>, 1e-10);
    EXPECT_EQ(epsilon<CGFloat>, 1e-10);

    EXPECT_EQ(doubleValue(fromDouble<double>(0.1)), 0.1);
    // Passing through float loses digits: widening back gives the double nearest to nothing better
    // than 0.1f, which differs from 0.1.
    EXPECT_EQ(doubleValue(fromDouble<float>(0.1)), static_cast<double>(0.1f));
    EXPECT_NE(doubleValue(fromDouble<float>(0.1)), 0.1);

    float f = 0;
    // 1e40 is above the largest float, about 3.4e38, so the narrowing gives infinity.
    setDoubleValue(f, 1e40);
    EXPECT_TRUE(std::isinf(f));
}

TEST(FloatingPoint, TrigonometryInElementPrecision) {
    // Qualified names pick the library's functions rather than the global C ones, which are also
    // visible here.
    EXPECT_FLOAT_EQ(MorvCore::acos(0.0f), static_cast<float>(M_PI / 2));
    EXPECT_DOUBLE_EQ(MorvCore::sin(M_PI / 2), 1.0);
    EXPECT_DOUBLE_EQ(MorvCore::cos(0.0), 1.0);
}

TEST(FloatingPoint, ScientificDescription) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{1, "1.0000e+00"},          {0.5, "5.0000e-01"},    {-250, "-2.5000e+02"},
                 {1.23456e-7, "1.2346e-07"}, {1e300, "1.0000e+300"}, {0, "0.0000e+00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(scientificDescription(c.value), c.text) << c.value;
    }
    EXPECT_EQ(scientificDescription(0.1f), "1.0000e-01");
}

TEST(FloatingPoint, ClampAndClamped) {
    struct Case {
        double value, lower, upper, clampResult, clampedResult;
    } cases[] = {
        {0.5, 0, 1, 0.5, 0.5},
        {-1, 0, 1, 0, 0},
        {2, 0, 1, 1, 1},
        // Crossed bounds: clamp ends at upper, clamped tests value < lower first.
        {3, 5, 1, 1, 5},
        {7, 5, 1, 1, 1},
    };
    // With bounds 5 and 1, the value 3 is raised to 5 and then cut to 1 by clamp, while clamped
    // returns 5 at once because 3 < 5.
    for (const auto& c : cases) {
        EXPECT_EQ(MorvCore::clamp(c.value, c.lower, c.upper), c.clampResult) << c.value;
        EXPECT_EQ(MorvCore::clamped(c.value, c.lower, c.upper), c.clampedResult) << c.value;
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(MorvCore::clamp(nan, 0.0, 1.0)));
    EXPECT_TRUE(std::isnan(MorvCore::clamped(nan, 0.0, 1.0)));

    const double negativeZero = MorvCore::clamp(-0.0, 0.0, 1.0);
    EXPECT_EQ(negativeZero, 0.0);
    // -0.0 equals 0.0 in a comparison, so only the sign bit shows that clamp returned the positive
    // zero.
    EXPECT_FALSE(std::signbit(negativeZero));
}
