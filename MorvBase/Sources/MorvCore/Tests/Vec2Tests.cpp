/*
 * Checks Vec2 and the free functions shared by two-component vectors, with CGPoint standing beside
 * Vec2 to show that they work on the platform type too. Exact comparison is used where the chosen
 * numbers give exact results, and a small tolerance where division or the arc cosine rounds.
 */
#include "MorvCore/Vec2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace MorvCore;

// The shared operators are constrained by Vector2, so a type that stopped satisfying it would lose
// them all.
static_assert(Vector2<Vec2<float>> && Vector2<Vec2<double>> && Vector2<CGPoint>);

TEST(Vec2, ComponentsAndConstruction) {
    Vec2<double> v(1, 2);
    EXPECT_EQ(v.dimension(), 2);
    v[1] += 3;
    EXPECT_EQ(v, Vec2<double>(1, 5));
    EXPECT_EQ(v[0], 1);
    EXPECT_THROW(v[2], fnd::Exception);
    EXPECT_THROW(v[-1], fnd::Exception);

    EXPECT_EQ(Vec2<double>::fromValues({1, 2}), Vec2<double>(1, 2));
    // Only too few values raise; the third entry is ignored.
    EXPECT_EQ(Vec2<double>::fromValues({1, 2, 3}), Vec2<double>(1, 2));
    EXPECT_THROW(Vec2<double>::fromValues({1}), fnd::Exception);
    EXPECT_THROW(CGPoint::fromValues({}), fnd::Exception);

    EXPECT_EQ(Vec2<float>::fromPoint({0.1, 2}), Vec2<float>(0.1f, 2));
    EXPECT_EQ(Vec2<float>(0.5f, -1).cgPoint(), (CGPoint{0.5, -1}));
    EXPECT_EQ(Vec2<float>::maxFinite().x, std::numeric_limits<float>::max());
    // The most negative finite value, not numeric_limits::min(), which is the smallest positive
    // normal number.
    EXPECT_EQ(Vec2<double>::minFinite().y, -std::numeric_limits<double>::max());
}

TEST(Vec2, Descriptions) {
    EXPECT_EQ(Vec2<float>(0.1f, 2).description(), "[0.1000, 2.0000]");
    EXPECT_EQ(Vec2<double>(1.5, -2).description(), "[1.5000, -2.0000]");
    EXPECT_EQ(CGPoint(-1, 0).description(), "[-1.0000, 0.0000]");
}

TEST(Vec2, ArithmeticAppliesToPlatformPoints) {
    const CGPoint a{1, 2};
    const CGPoint b{3, -1};
    EXPECT_EQ(a + b, CGPoint(4, 1));
    EXPECT_EQ(a - b, CGPoint(-2, 3));
    EXPECT_EQ(-a, CGPoint(-1, -2));
    EXPECT_EQ(2.0 * a, CGPoint(2, 4));
    EXPECT_EQ(a * b, CGPoint(3, -2));
    EXPECT_EQ(a / 2.0, CGPoint(0.5, 1));
    EXPECT_EQ(dot(a, b), 1);
    // 1 * -1 - 2 * 3 = -7; swapping the arguments would flip the sign.
    EXPECT_EQ(cross(a, b), -7);
    CGPoint c = a;
    c += b;
    c -= CGPoint(1, 1);
    EXPECT_EQ(c, CGPoint(3, 0));
    EXPECT_EQ(MorvCore::length(CGPoint(3, 4)), 5);
}

TEST(Vec2, LengthAndNormalization) {
    Vec2<double> v(3, 4);
    EXPECT_EQ(v.lengthSquared(), 25);
    EXPECT_EQ(v.length(), 5);
    v.normalize();
    EXPECT_NEAR(v.x, 0.6, 1e-15);
    EXPECT_NEAR(v.y, 0.8, 1e-15);
    // The length is 0, so its reciprocal is infinite and 0 times infinity gives NaN.
    const auto zero = Vec2<double>::zero().normalized();
    EXPECT_FALSE(std::isfinite(zero.x));
}

TEST(Vec2, SignedAngle) {
    // For (1, 0) and (-1, 0) the cross product is 0, which is not above 0, so the sign is -1 and
    // the angle is -pi.
    struct Case {
        Vec2<double> a, b;
        double angle;
    } cases[] = {
        {{1, 0}, {0, 1}, M_PI / 2}, {{0, 1}, {1, 0}, -M_PI / 2}, {{1, 0}, {-1, 0}, -M_PI},
        {{0, 0}, {1, 0}, 0},        {{1, 0}, {0, 0}, 0},         {{1, 1}, {-1, 1}, M_PI / 2},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.a.signedAngle(c.b), c.angle, 1e-12) << c.a.description() << c.b.description();
    }
    const double same = Vec2<double>(1, 0).signedAngle({2, 0});
    EXPECT_EQ(same, 0.0);
    // Parallel vectors also take the sign -1, so the result is 0 * -1 = -0.0. The comparison above
    // cannot tell it from 0.0.
    EXPECT_TRUE(std::signbit(same));

    // (0.7, 2.1) and seven times it: the computed cosine is 1 + 2.2e-16, which is clamped to an angle of
    // exactly 0 instead of NaN.
    const Vec2<double> a(0.7, 3 * 0.7);
    EXPECT_EQ(std::abs(a.signedAngle(a * 7.0)), 0.0);
}

TEST(Vec2, InterpolationReflectionAndClamping) {
    const Vec2<double> a(1, 2);
    const Vec2<double> b(-3, 5);
    EXPECT_EQ(lerp(a, b, 0.0), a);
    EXPECT_EQ(lerp(a, b, 1.0), b);
    EXPECT_EQ(lerp(a, b, 0.5), Vec2<double>(-1, 3.5));
    EXPECT_EQ(a.mirrored({0, 0}), Vec2<double>(-1, -2));
    // center - (a - center) is (1, 1) - (0, 1) = (1, 0).
    EXPECT_EQ(a.mirrored({1, 1}), Vec2<double>(1, 0));
    EXPECT_EQ(MorvCore::min(a, b), Vec2<double>(-3, 2));
    EXPECT_EQ(MorvCore::max(a, b), Vec2<double>(1, 5));
    // The lower bound is applied first: (5, -5) becomes (5, 0), then the upper bound gives (1, 0).
    EXPECT_EQ(MorvCore::clamp(Vec2<double>(5, -5), {0, 0}, {1, 1}), Vec2<double>(1, 0));
    EXPECT_EQ(Vec2<double>(5, -5).clamped({0, 0}, {1, 1}), Vec2<double>(1, 0));
}
