/*
 * Checks the storage rules of the dynamically sized vector and matrix. Entry (r, c) lives at
 * values[c * rows + r], and block ranges are half-open. Since values can be resized or replaced
 * directly, element access has to check the actual storage as well as the shape. Block reads,
 * writes and in-place edits are compared against the flat storage, which shows exactly which
 * entries were touched.
 */
#include "MorvCore/Matrix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace MorvCore;

static_assert(VectorN<Vector<float>> && VectorN<Vector<double>>);
static_assert(MatrixMN<Matrix<float>> && MatrixMN<Matrix<double>>);

TEST(Vector, ConstructionAndDescription) {
    const auto v = Vector<double>::fromValues({3, 4});
    EXPECT_EQ(v.dimension(), 2);
    EXPECT_EQ(v.description(), "[3.0000e+00, 4.0000e+00]");
    EXPECT_EQ(Vector<double>(3).description(), "[0.0000e+00, 0.0000e+00, 0.0000e+00]");
    EXPECT_EQ(Vector<float>(0).description(), "[]");
    EXPECT_EQ(Vector<double>::fromValues({1, -2.5}).description(), "[1.0000e+00, -2.5000e+00]");
}

TEST(Vector, RefusesBadDimensionAndIndex) {
    EXPECT_THROW(Vector<double>(-1), fnd::Exception);
    auto v = Vector<double>::fromValues({1, 2});
    EXPECT_THROW(v[2], fnd::Exception);
    EXPECT_THROW(v[-1], fnd::Exception);
    v[1] += 5;
    EXPECT_EQ(v.values, (std::vector<double>{1, 7}));
}

TEST(Matrix, ColumnMajorEntries) {
    Matrix<double> m(2, 3);
    EXPECT_EQ(m.values.size(), 6u);
    m(1, 2) = 7;
    // With two rows, (1, 2) lies at 2 * 2 + 1 = 5.
    EXPECT_EQ(m.values[5], 7);

    Matrix<double> square(2, 2);
    square.values = {1, 2, 3, 4};
    EXPECT_EQ(square(0, 0), 1);
    EXPECT_EQ(square(1, 0), 2);
    EXPECT_EQ(square(0, 1), 3);
    EXPECT_EQ(square(1, 1), 4);
    EXPECT_EQ(square.rowRange(), (IndexRange{0, 2}));
}

TEST(Matrix, RefusesBadShapesAndIndices) {
    EXPECT_THROW(Matrix<double>(-1, 2), fnd::Exception);
    EXPECT_THROW(Matrix<double>(2, -1), fnd::Exception);
    EXPECT_THROW(Matrix<double>(std::numeric_limits<int64_t>::max(), 2), fnd::Exception);
    // The product is 2^80, which would wrap to 0 in 64 bits and pass for an empty matrix, so the
    // overflow must be caught.
    EXPECT_THROW(Matrix<double>(int64_t(1) << 40, int64_t(1) << 40), fnd::Exception);

    Matrix<double> m(2, 3);
    m.values = {1, 2, 3, 4, 5, 6};
    // Row 2 of column 0 would be the flat index of (0, 1); it is refused rather than aliased.
    EXPECT_THROW(m(2, 0), fnd::Exception);
    EXPECT_THROW(m(0, 3), fnd::Exception);
    EXPECT_THROW(m(-1, 0), fnd::Exception);
    // Four values remain: (1, 2) at index 5 is now out of reach, while (1, 1) at index 3 can still
    // be read.
    m.values.resize(4);
    EXPECT_THROW(m(1, 2), fnd::Exception);
    EXPECT_EQ(m(1, 1), 4);
}

TEST(Matrix, SubmatrixReadWriteAndModify) {
    Matrix<double> m(3, 2);
    m.values = {1, 2, 3, 4, 5, 6};
    // Rows 1 and 2 of column 0, as the end of a range is excluded.
    const auto block = m.submatrix({1, 3}, {0, 1});
    EXPECT_EQ(block.rows(), 2);
    EXPECT_EQ(block.columns(), 1);
    EXPECT_EQ(block.values, (std::vector<double>{2, 3}));
    EXPECT_TRUE(m.submatrix({1, 1}, {0, 2}).values.empty());

    Matrix<double> wide(2, 3);
    wide.values = {1, 2, 3, 4, 5, 6};
    Matrix<double> s(2, 2);
    s.values = {-1, -2, -3, -4};
    // Columns 1 and 2 of a two-row matrix are flat indices 2 to 5, so the first column keeps 1 and
    // 2.
    wide.setSubmatrix({0, 2}, {1, 3}, s);
    EXPECT_EQ(wide.values, (std::vector<double>{1, 2, -1, -2, -3, -4}));

    // A larger source contributes only its leading block.
    Matrix<double> big(3, 3);
    big.values = {10, 11, 12, 13, 14, 15, 16, 17, 18};
    // The 1 by 2 block takes big(0, 0) = 10 and big(0, 1) = 13, which land at flat indices 0 and
    // 2.
    wide.setSubmatrix({0, 1}, {0, 2}, big);
    EXPECT_EQ(wide.values, (std::vector<double>{10, 2, 13, -2, -3, -4}));

    // Row 1 is flat indices 1, 3 and 5. The callback sees them as a matrix of their own, and its
    // changes 2 to 20, -2 to -20 and -4 to -40 end up in wide.
    wide.modifySubmatrix({1, 2}, {0, 3}, [](Matrix<double>& row) {
        for (auto& v : row.values) {
            v *= 10;
        }
    });
    EXPECT_EQ(wide.values, (std::vector<double>{10, 20, 13, -20, -3, -40}));
}

TEST(Matrix, SubmatrixRefusesBlocksOutsideOrTooSmallSources) {
    Matrix<double> m(2, 2);
    // Taken before the refused calls, to show that a rejected write leaves no partial result.
    const std::vector<double> before = m.values;
    EXPECT_THROW(m.submatrix({0, 3}, {0, 1}), fnd::Exception);
    EXPECT_THROW(m.submatrix({2, 1}, {0, 1}), fnd::Exception);
    // The target block has two rows but the source only one; a source may be larger than the
    // block, not smaller.
    EXPECT_THROW(m.setSubmatrix({0, 2}, {0, 2}, Matrix<double>(1, 2)), fnd::Exception);
    EXPECT_THROW(m.setSubmatrix({0, 1}, {-1, 1}, Matrix<double>(2, 2)), fnd::Exception);
    EXPECT_EQ(m.values, before);
}

TEST(Matrix, ConvertedRoundsThroughDouble) {
    Matrix<double> m(1, 2);
    m.values = {0.1, -3};
    const Matrix<float> f = m.converted<float>();
    EXPECT_EQ(f.rows(), 1);
    EXPECT_EQ(f.columns(), 2);
    EXPECT_EQ(f.values, (std::vector<float>{0.1f, -3.0f}));
}
