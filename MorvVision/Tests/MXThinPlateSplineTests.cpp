/*
 * Fits small splines whose surfaces are known in advance and checks the values read back. Points
 * go in one by one with their values, prepare solves for the surface with a given regularisation
 * and returns 1 or 0, and evaluate then reads it at a position. Where no fit was made, evaluate
 * falls back to the mean of the values, so both outcomes are covered. The radial basis and the
 * matrix routines are also tested directly, without a spline.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "MXThinPlateSpline.h"

using namespace MXThinPlateSplineNS;

namespace {

// The values rise by 1 from the first point to the second, one unit along x, and by 2 to the
// third, one unit along y; that gives the slopes 1 and 2, negated in the third channel.
std::unique_ptr<ThinPlateSplineBase> planeThroughThreePoints(int kind) {
    auto spline = ThinPlateSplineBase::create(kind);
    const double points[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int i = 0; i < 3; ++i) {
        const double v[3] = {1.0 + i, 10.0 + i, -double(i)};
        spline->addPoint(points[i], v);
    }
    return spline;
}

} // namespace

// Every kind interpolates the three points exactly and is the plane 1 + x + 2y elsewhere (channel 0).
TEST(MXThinPlateSpline, ThreePointsGiveTheirPlaneInEveryKind) {
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        auto spline = planeThroughThreePoints(kind);
        ASSERT_EQ(spline->prepare(0.0f), 1);
        EXPECT_TRUE(spline->prepared());
        // The last three positions are not control points: at (2, 3), for example, channel 0 must
        // be 1 + 2 + 6 = 9.
        const double at[][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0.5}, {2, 3}, {-1, 0.25}};
        for (const auto& p : at) {
            double v[3];
            spline->evaluate(p, v);
            EXPECT_NEAR(v[0], 1 + p[0] + 2 * p[1], 1e-4) << p[0] << "," << p[1];
            if (spline->channels() == 3) {
                EXPECT_NEAR(v[1], 10 + p[0] + 2 * p[1], 1e-4);
                EXPECT_NEAR(v[2], -p[0] - 2 * p[1], 1e-4);
            }
        }
    }
}

TEST(MXThinPlateSpline, UnfittedSplinesGiveTheMeanOfTheirValues) {
    auto spline = ThinPlateSplineBase::create(kThinPlateSpline3Float);
    // Starting from 7 shows that evaluate writes zeros when there are no points, rather than
    // leaving the output alone.
    double v[3] = {7, 7, 7};
    const double origin[2] = {0, 0};
    spline->evaluate(origin, v);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[2], 0);

    const double p1[2] = {0, 0}, p2[2] = {5, 5}, a[3] = {1, 2, 3}, b[3] = {3, 6, 9};
    spline->addPoint(p1, a);
    spline->addPoint(p2, b);
    EXPECT_EQ(spline->prepare(0.0f), 0); // two points are too few
    spline->evaluate(origin, v);
    EXPECT_DOUBLE_EQ(v[0], 2);
    EXPECT_DOUBLE_EQ(v[1], 4);
    EXPECT_DOUBLE_EQ(v[2], 6);

    // A third point on top of the first makes the exact system singular.
    const double c[3] = {5, 10, 15};
    spline->addPoint(p1, c);
    EXPECT_EQ(spline->prepare(0.0f), 0);
    EXPECT_FALSE(spline->prepared());
    // The mean now includes the third point: (1 + 3 + 5) / 3 = 3.
    spline->evaluate(p2, v);
    EXPECT_NEAR(v[0], 3, 1e-6);

    EXPECT_EQ(ThinPlateSplineBase::create(4), nullptr);
    EXPECT_EQ(ThinPlateSplineBase::create(-1), nullptr);
}

// Regularisation trades exactness for smoothness: the larger it is, the further the surface stays from an
// outlying value.
TEST(MXThinPlateSpline, RegularisationFlattensTheSurface) {
    // Four corners at 0 surround a centre at 10; the result is how far the fitted surface falls
    // short of 10 there.
    auto residualAtPeak = [](float lambda) {
        auto spline = ThinPlateSplineBase::create(kThinPlateSpline1Double);
        const double points[5][2] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}, {2, 2}};
        const double values[5] = {0, 0, 0, 0, 10};
        for (int i = 0; i < 5; ++i) {
            spline->addPoint(points[i], &values[i]);
        }
        EXPECT_EQ(spline->prepare(lambda), 1);
        double v = 0;
        spline->evaluate(points[4], &v);
        return 10 - v;
    };
    EXPECT_NEAR(residualAtPeak(0.0f), 0, 1e-9);
    const double light = residualAtPeak(0.1f), heavy = residualAtPeak(10.0f);
    EXPECT_GT(light, 1e-3);
    EXPECT_GT(heavy, light);
}

TEST(MXThinPlateSpline, RadialBasisIsZeroAtDistancesZeroAndOne) {
    const float p[2] = {1, 1}, q[2] = {1, 2}, r[2] = {1, 3};
    // Zero distance needs its own check because the logarithm has no finite value there. The outer
    // parentheses keep the template's commas from splitting the macro's arguments.
    EXPECT_EQ((ThinPlateSpline<2, 1, float>::radialBasis(p, p)), 0.0f);
    EXPECT_NEAR((ThinPlateSpline<2, 1, float>::radialBasis(p, q)), 0.0f, 1e-7);
    // At distance 2 the basis is r² log r = 4 log 2, about 2.77.
    EXPECT_NEAR((ThinPlateSpline<2, 1, float>::radialBasis(p, r)), 4 * std::log(2.0f), 1e-5);
}

// The matrices are row-major: a non-symmetric case shows the orientation is kept through LAPACK and BLAS.
TEST(MXThinPlateSpline, MatrixInverseAndProductKeepRowOrder) {
    Matrix<double> m(2, 2);
    m.at(0, 0) = 1, m.at(0, 1) = 2, m.at(1, 0) = 3, m.at(1, 1) = 4;
    // The inverse replaces m in place. The determinant is 4 - 6 = -2, and the unequal off-diagonal
    // results, 1 and 1.5, reveal a swap of rows and columns.
    ASSERT_TRUE(invert(m));
    EXPECT_NEAR(m.at(0, 0), -2, 1e-12);
    EXPECT_NEAR(m.at(0, 1), 1, 1e-12);
    EXPECT_NEAR(m.at(1, 0), 1.5, 1e-12);
    EXPECT_NEAR(m.at(1, 1), -0.5, 1e-12);

    Matrix<float> a(2, 3), b(3, 1);
    for (int i = 0; i < 3; ++i) {
        a.at(0, i) = float(i + 1); // 1 2 3
        a.at(1, i) = float(i + 4); // 4 5 6
        b.at(i, 0) = 1;
    }
    const Matrix<float> c = multiply(a, b);
    ASSERT_EQ(c.rows, 2);
    ASSERT_EQ(c.cols, 1);
    EXPECT_EQ(c.at(0, 0), 6);
    EXPECT_EQ(c.at(1, 0), 15);
    // A 3 x 1 matrix cannot be multiplied by another, since one column does not match three rows.
    EXPECT_THROW(multiply(b, b), std::exception);

    // Inversion reports failure by returning false, unlike the product, which throws.
    Matrix<float> singular(2, 2), notSquare(2, 3), empty;
    EXPECT_FALSE(invert(singular));
    EXPECT_FALSE(invert(notSquare));
    EXPECT_FALSE(invert(empty));
}
