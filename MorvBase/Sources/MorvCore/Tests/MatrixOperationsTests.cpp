/*
 * Covers the operations written once for several matrix types: printing, row and column access,
 * solving and inverting. The matrix() helper lets the tests write entries row by row although
 * storage is column by column. Bad shapes and indices raise fnd::Exception, whereas a well-shaped
 * but singular system raises MathError. The final test runs the same operations on Mat3, whose
 * rows and columns are Vec3 values.
 */
#include "MorvCore/MatrixOperations.h"

#include <gtest/gtest.h>

#include "MorvCore/Mat3.h"
#include "MorvCore/Matrix.h"

using namespace MorvCore;

namespace {

// A row-major literal as a column-major matrix.
Matrix<double> matrix(int64_t rows, int64_t columns, std::initializer_list<double> rowMajor) {
    Matrix<double> m(rows, columns);
    // The iterator is not checked against the end, so rowMajor must hold at least rows * columns
    // entries.
    auto it = rowMajor.begin();
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            m(r, c) = *it++;
        }
    }
    return m;
}

} // namespace

TEST(MatrixOperations, Description) {
    EXPECT_EQ(matrix(2, 2, {1, 0, 0, 1}).description(), "[1.0000e+00, 0.0000e+00;\n0.0000e+00, 1.0000e+00]");
    EXPECT_EQ(matrix(1, 3, {1, 1, 1}).description(), "[1.0000e+00, 1.0000e+00, 1.0000e+00]");
    // Without rows nothing is printed, even though the matrix has three columns.
    EXPECT_EQ(Matrix<double>(0, 3).description(), "[]");
}

TEST(MatrixOperations, RowsAndColumnsOfNonSquareMatrix) {
    auto m = matrix(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(m.row(1).values, (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(m.column(2).values, (std::vector<double>{3, 6}));
    m.setRow(Vector<double>::fromValues({7, 8, 9}), 0);
    // Entry (0, 1) is written twice: setRow puts 8 there, then setColumn replaces it with -1.
    m.setColumn(Vector<double>::fromValues({-1, -2}), 1);
    EXPECT_EQ(m, matrix(2, 3, {7, -1, 9, 4, -2, 6}));
    EXPECT_THROW(m.setRow(Vector<double>::fromValues({1, 2}), 0), fnd::Exception);
    EXPECT_THROW(m.row(2), fnd::Exception);
}

TEST(MatrixOperations, Solve) {
    // "row exchange" has a 0 in the first pivot position and is solvable only by swapping rows. In
    // "equal pivots keep order" the candidates 1 and -1 have the same magnitude. "tiny pivot is
    // used" shows that 1e-300 does not count as zero: 1e-300 / 1e-300 gives 1.
    struct Case {
        const char* name;
        Matrix<double> a;
        std::vector<double> b;
        std::vector<double> x;
    } cases[] = {
        {"row exchange", matrix(2, 2, {0, 1, 1, 0}), {2, 3}, {3, 2}},
        {"equal pivots keep order", matrix(2, 2, {1, 1, -1, 1}), {2, 0}, {1, 1}},
        {"diagonal", matrix(2, 2, {4, 0, 0, 2}), {2, 2}, {0.5, 1}},
        {"three by three", matrix(3, 3, {2, 1, -1, -3, -1, 2, -2, 1, 2}), {8, -11, -3}, {2, 3, -1}},
        {"one by one", matrix(1, 1, {4}), {2}, {0.5}},
        {"tiny pivot is used", matrix(2, 2, {1e-300, 0, 0, 1}), {1e-300, 1}, {1, 1}},
    };
    for (const auto& c : cases) {
        const auto x = c.a.solve(Vector<double>::fromValues(c.b));
        ASSERT_EQ(x.dimension(), static_cast<int64_t>(c.x.size())) << c.name;
        for (size_t i = 0; i < c.x.size(); ++i) {
            EXPECT_NEAR(x.values[i], c.x[i], 1e-12) << c.name;
        }
    }
}

TEST(MatrixOperations, SolveRaisesSingularity) {
    // In the first matrix the second row is twice the first, so elimination leaves exactly 0 as
    // the last pivot; the second has no usable pivot in its first column.
    for (const auto& a : {matrix(2, 2, {1, 2, 2, 4}), matrix(2, 2, {0, 0, 0, 1}), matrix(1, 1, {0})}) {
        try {
            // The right-hand side is all zeros, which x = 0 would satisfy, but a singular matrix
            // still has to raise.
            a.solve(Vector<double>(a.rows()));
            ADD_FAILURE() << a.description();
        } catch (const MathError& error) {
            EXPECT_EQ(error, MathError::singularity());
        }
    }
}

TEST(MatrixOperations, SolveRefusesMisshapenSystems) {
    // The right-hand side matches the two rows here, so it is the non-square shape that is
    // refused.
    EXPECT_THROW(matrix(2, 3, {1, 0, 0, 0, 1, 0}).solve(Vector<double>(2)), fnd::Exception);
    EXPECT_THROW(matrix(2, 2, {1, 0, 0, 1}).solve(Vector<double>(3)), fnd::Exception);
    EXPECT_THROW(matrix(2, 2, {1, 0, 0, 1}).solve(Vector<double>(1)), fnd::Exception);
}

TEST(MatrixOperations, Inverse) {
    const auto identity = matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_EQ(identity.inverse(), identity);

    const auto a = matrix(2, 2, {4, 7, 2, 6});
    const auto inverse = a.inverse();
    // The determinant is 4 * 6 - 7 * 2 = 10, so the entries are 6, -7, -2 and 4 divided by 10.
    const auto expected = matrix(2, 2, {0.6, -0.7, -0.2, 0.4});
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(inverse.values[i], expected.values[i], 1e-12);
    }
    EXPECT_THROW(matrix(2, 2, {1, 2, 2, 4}).inverse(), MathError);
    EXPECT_EQ(matrix(1, 1, {4}).inverse(), matrix(1, 1, {0.25}));
}

TEST(MatrixOperations, WorkOnMat3ThroughItsVectorType) {
    auto m = Mat3<float>::identity();
    m.setColumn(Vec3<float>(1, 2, 3), 2);
    EXPECT_EQ(m.row(1), Vec3<float>(0, 1, 2));
    EXPECT_EQ(m.column(2), Vec3<float>(1, 2, 3));
    const auto x = Mat3<float>::diagonal({2, 4, 8}).solve({1, 1, 1});
    // The divisors are powers of two, so the float results are exact and can be compared with ==.
    EXPECT_EQ(x, Vec3<float>(0.5f, 0.25f, 0.125f));
}
