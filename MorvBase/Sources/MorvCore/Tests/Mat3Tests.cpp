/*
 * Checks a 3x3 matrix as a transform of 2D points, directions, rectangles and lines. Entries are
 * stored column by column, so a translation sits in values[6] and values[7]. Points are mapped as
 * (x, y, 1) and divided by the resulting third component, which is why the bottom row matters in
 * several tests. Results that involve rotation or division are compared with a tolerance, small
 * whole-number results exactly.
 */
#include "MorvCore/Mat3.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace MorvCore;

using M = Mat3<double>;
using V2 = Vec2<double>;

static_assert(MatrixMN<Mat3<float>> && MatrixMN<M>);

namespace {

void expectMappedPoint(const V2& p, double x, double y) {
    EXPECT_NEAR(p.x, x, 1e-12);
    EXPECT_NEAR(p.y, y, 1e-12);
}

// Read by rows this is (2, 3, -2), (-1, 4, 7), (0.5, 1, 1). The bottom row makes it projective,
// and its determinant of 13.5 makes it invertible, which transformedLine() needs.
M sample() {
    M m;
    m.values = {2, -1, 0.5, 3, 4, 1, -2, 7, 1};
    return m;
}

} // namespace

TEST(Mat3, ConstructorsLayOutTheirEntries) {
    EXPECT_EQ(M().values, std::vector<double>(9, 0.0));
    EXPECT_EQ(M::identity().values, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(M::diagonal({2, 3, 4}).values, (std::vector<double>{2, 0, 0, 0, 3, 0, 0, 0, 4}));
    EXPECT_EQ(M::translation({2, 3}).values, (std::vector<double>{1, 0, 0, 0, 1, 0, 2, 3, 1}));
    // The vector is used as given, not normalized: (3, 4) becomes the first column and (-4, 3) the
    // second, so this matrix also scales by the length 5.
    EXPECT_EQ(M::rotation(V2(3, 4)).values, (std::vector<double>{3, 4, 0, -4, 3, 0, 0, 0, 1}));
    EXPECT_EQ(M::identityWithEntry(5, 8).values[8], 5);
    EXPECT_THROW(M::identityWithEntry(5, 9), fnd::Exception);

    M m;
    // Flat index 3 exists, as entry (0, 1), so the row has to be checked by itself and not just
    // the flat index.
    EXPECT_THROW(m(3, 0), fnd::Exception);
    EXPECT_THROW(m(0, -1), fnd::Exception);
    // Entry (2, 2) has flat index 8, past the five values left; the storage size is checked as
    // well as the shape.
    m.values.resize(5);
    EXPECT_THROW(m(2, 2), fnd::Exception);
}

TEST(Mat3, ProductsAndTranspose) {
    const M a = sample();
    EXPECT_EQ(M::identity() * a, a);
    EXPECT_EQ(a * M::identity(), a);
    EXPECT_EQ(a.transposed().transposed(), a);
    EXPECT_EQ(a.transposed().row(0), a.column(0));

    const Vec3<double> v(1, 2, 3);
    // Row 0 of a is (2, 3, -2).
    EXPECT_EQ((a * v).x, 2 + 6 - 6);
    EXPECT_EQ(transposedTimes(a, v), a.transposed() * v);
    // The right factor acts first, so the offset (1, 2) is not doubled.
    EXPECT_EQ((M::translation({1, 2}) * M::scale(2.0)).values, (std::vector<double>{2, 0, 0, 0, 2, 0, 1, 2, 1}));
}

TEST(Mat3, MapsPointsAndVectors) {
    expectMappedPoint(M::translation({2, 3}).transformedPoint(V2(1, 1)), 3, 4);
    // A direction ignores the translation: (1, 0) stays (1, 0), while the point above moves.
    expectMappedPoint(M::translation({2, 3}).transformedVector({1, 0}, {1, 1}), 1, 0);
    expectMappedPoint(M::rotation(M_PI / 2).transformedPoint(V2(1, 0)), 0, 1);
    expectMappedPoint(M::rotation(V2(0, 1)).transformedPoint(V2(1, 0)), 0, 1);
    expectMappedPoint(M::scale(2.0).transformedPoint(V2(1, 3)), 2, 6);
    expectMappedPoint(M::scale(V2(2, -1)).transformedPoint(V2(1, 3)), 2, -3);
    expectMappedPoint(M::shearX(1).transformedPoint(V2(0, 1)), 1, 1);
    expectMappedPoint(M::shearY(1).transformedPoint(V2(1, 0)), 1, 1);

    const CGPoint q = M::translation({2, 3}).transformedPoint(CGPoint{1, 1});
    EXPECT_EQ(q, CGPoint(3, 4));

    // A projective transform divides by the third component.
    M projective = M::identity();
    projective(2, 0) = 1;
    // The third component is x + 1 = 2, so (1, 4) becomes (1/2, 4/2).
    expectMappedPoint(projective.transformedPoint(V2(1, 4)), 0.5, 2);

    M flat = M::identity();
    // A zero bottom row makes the third component 0; the division then yields non-finite
    // coordinates instead of an exception.
    flat.setRow(Vec3<double>::zero(), 2);
    const V2 lost = flat.transformedPoint(V2(1, 2));
    EXPECT_FALSE(std::isfinite(lost.x));
    EXPECT_FALSE(std::isfinite(lost.y));
}

// The result is the bounding box of the mapped corners. For the quarter turn, the corners (0, 0),
// (2, 0), (0, 1), (2, 1) go to (0, 0), (0, 2), (-1, 0), (-1, 2), giving origin (-1, 0) and size 1
// by 2. A negative width is normalized: x = 1 with width -3 starts at -2.
TEST(Mat3, TransformedRect) {
    struct Case {
        const char* name;
        M transform;
        CGRect rect;
        CGRect expected;
    } cases[] = {
        {"rotation", M::rotation(M_PI / 2), {{0, 0}, {2, 1}}, {{-1, 0}, {1, 2}}},
        {"identity", M::identity(), {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}},
        {"negative width", M::identity(), {{1, 2}, {-3, 4}}, {{-2, 2}, {3, 4}}},
        {"scale and translation", M::translation({1, 1}) * M::scale(2.0), {{0, 0}, {1, 1}}, {{1, 1}, {2, 2}}},
    };
    for (const auto& c : cases) {
        const CGRect r = c.transform.transformedRect(c.rect);
        EXPECT_NEAR(r.origin.x, c.expected.origin.x, 1e-12) << c.name;
        EXPECT_NEAR(r.origin.y, c.expected.origin.y, 1e-12) << c.name;
        EXPECT_NEAR(r.size.width, c.expected.size.width, 1e-12) << c.name;
        EXPECT_NEAR(r.size.height, c.expected.size.height, 1e-12) << c.name;
    }
}

TEST(Mat3, TransformedLines) {
    const Line2<double> l = M::translation({0, 5}).transformedLine({0, 1, 0});
    EXPECT_EQ(l, Line2<double>(0, 1, -5));
    // Points on the line stay on the mapped line.
    const M a = sample();
    const Line2<double> line(1, -2, 3);
    const Line2<double> mapped = a.transformedLine(line);
    for (const V2 p : {V2(1, 2), V2(-3, 0)}) {
        EXPECT_NEAR(mapped.evaluate(a.transformedPoint(p)), 0, 1e-12);
    }
    // Multiplying by the transpose goes the opposite way from transformedLine(): it gives y = -5,
    // the line that the translation carries onto y = 0.
    EXPECT_EQ(M::translation({0, 5}).transposeTransformedLine({0, 1, 0}), Line2<double>(0, 1, 5));
    // Mapping a line forward needs the inverse, which the all-zero matrix does not have.
    EXPECT_THROW(M().transformedLine({0, 1, 0}), MathError);
}

TEST(Mat3, Description) {
    EXPECT_EQ(M::identity().description(), "[1.0000e+00, 0.0000e+00, 0.0000e+00;\n"
                                           "0.0000e+00, 1.0000e+00, 0.0000e+00;\n"
                                           "0.0000e+00, 0.0000e+00, 1.0000e+00]");
}
