/*
 * Checks construction, subscripts, products, lengths and homogeneous division of Vec3, along with
 * its two-component views.
 */
#include "MorvCore/Vec3.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace MorvCore;

static_assert(VectorN<Vec3<float>> && VectorN<Vec3<double>>);

TEST(Vec3, ComponentsAndConstruction) {
    Vec3<double> v(1, 2, 3);
    EXPECT_EQ(v.dimension(), 3);
    v[2] = 9;
    EXPECT_EQ(v, Vec3<double>(1, 2, 9));
    v[0] *= -1;
    EXPECT_EQ(v, Vec3<double>(-1, 2, 9));
    EXPECT_THROW(v[3], fnd::Exception);
    EXPECT_THROW(v[-1], fnd::Exception);

    EXPECT_EQ(Vec3<double>::fromValues({1, 2, 3, 4}), Vec3<double>(1, 2, 3));
    EXPECT_THROW(Vec3<double>::fromValues({1, 2}), fnd::Exception);
    // The third component is 1, which makes the point homogeneous.
    EXPECT_EQ(Vec3<float>::fromPoint({0.1, 2}), Vec3<float>(0.1f, 2, 1));

    const Vec3<double> w(1, 2, 3);
    EXPECT_EQ(w.xy(), Vec2<double>(1, 2));
    EXPECT_EQ(w.yx(), Vec2<double>(2, 1));
    EXPECT_EQ(w.xz(), Vec2<double>(1, 3));
    EXPECT_EQ(w.description(), "[1.0000, 2.0000, 3.0000]");
}

TEST(Vec3, Products) {
    using V = Vec3<double>;
    // The three cyclic products fix the right-handed orientation; a swapped term would flip a
    // sign.
    EXPECT_EQ(cross(V::unitX(), V::unitY()), V::unitZ());
    EXPECT_EQ(cross(V::unitY(), V::unitZ()), V::unitX());
    EXPECT_EQ(cross(V::unitZ(), V::unitX()), V::unitY());
    // Each component subtracts two equal products, so the zero is exact.
    EXPECT_EQ(cross(V(1.5, -2, 7), V(1.5, -2, 7)), V::zero());
    EXPECT_EQ(dot(V(1, 2, 3), V(4, 5, 6)), 32);
    EXPECT_EQ(V(1, 2, 3) * V(4, 5, 6), V(4, 10, 18));
    EXPECT_EQ(2.0 * V(1, 2, 3) - V(1, 1, 1), V(1, 3, 5));
    EXPECT_EQ(-V(1, -2, 3), V(-1, 2, -3));
}

TEST(Vec3, LengthsAndDivisions) {
    const Vec3<double> v(2, 3, 6);
    // 4 + 9 + 36 = 49, whose root is exactly 7.
    EXPECT_EQ(v.length(), 7);
    const auto n = v.normalized();
    EXPECT_NEAR(n.x, 2.0 / 7, 1e-15);
    EXPECT_NEAR(n.y, 3.0 / 7, 1e-15);
    EXPECT_NEAR(n.z, 6.0 / 7, 1e-15);
    // Scaling by 1 / 2 turns (4, 6, 2) into (2, 3, 1).
    EXPECT_EQ(Vec3<double>(4, 6, 2).dehomogenized(), Vec3<double>(2, 3, 1));
    // With z = 0 the factor is infinite, so x becomes infinite.
    const auto atInfinity = Vec3<double>(1, 1, 0).dehomogenized();
    EXPECT_TRUE(std::isinf(atInfinity.x));

    const Vec3<float> a(1, 2, 3);
    const Vec3<float> b(-4, 0.5f, 8);
    // At 0 and 1 one weight is exactly 1 and the other 0, so the end points come back unrounded.
    EXPECT_EQ(lerp(a, b, 0.0f), a);
    EXPECT_EQ(lerp(a, b, 1.0f), b);
}
