/*
 * Checks the least-squares solver against small systems solved by hand, in both precisions where
 * rounding matters. A call takes the right-hand sides first and the coefficient matrix second, and
 * returns one solution column per right-hand side, with residuals when there are more equations
 * than unknowns. Failures found by LAPACK arrive as LinearAlgebraError, while shapes refused up
 * front raise fnd::Exception. The last LAPACK argument error is also kept outside the call, which
 * is why one test clears it first.
 */
#include "MorvCore/LeastSquares.h"

#include <gtest/gtest.h>

#include "MorvCore/Xerbla.h"

using namespace MorvCore;

namespace {

// Lets the matrices below be written row by row, whatever the storage order. The list must hold
// rows * columns numbers, since the iterator is not checked.
template <class T> Matrix<T> lsqMatrix(int64_t rows, int64_t columns, std::initializer_list<double> rowMajor) {
    Matrix<T> m(rows, columns);
    auto it = rowMajor.begin();
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            m(r, c) = static_cast<T>(*it++);
        }
    }
    return m;
}

// Compares in storage order, which runs down the columns: expected values list the whole first
// solution column, then the second.
template <class T> void expectValues(const Matrix<T>& m, std::initializer_list<double> expected, double tolerance) {
    ASSERT_EQ(m.values.size(), expected.size());
    size_t i = 0;
    for (double value : expected) {
        EXPECT_NEAR(m.values[i++], value, tolerance) << m.description();
    }
}

// Other exception types pass through and fail the test by themselves. The final return only
// satisfies the signature, as the failure is already recorded.
template <class T> LinearAlgebraError solveError(const Matrix<T>& b, const Matrix<T>& a) {
    try {
        solveLeastSquares(b, a);
    } catch (const LinearAlgebraError& error) {
        return error;
    }
    ADD_FAILURE() << "no LinearAlgebraError";
    return LinearAlgebraError::lapackZeroFactor(0);
}

} // namespace

template <class T> class LeastSquares : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(LeastSquares, Precisions);

TYPED_TEST(LeastSquares, OverdeterminedGivesSolutionAndResiduals) {
    using T = TypeParam;
    const double tolerance = std::is_same_v<T, float> ? 1e-5 : 1e-12;
    // y = 1 + x through (0, 1), (1, 2), (2, 4): best fit 5/6 + 1.5x, residuals 1/6, -1/3, 1/6.
    const auto result = solveLeastSquares(lsqMatrix<T>(3, 1, {1, 2, 4}), lsqMatrix<T>(3, 2, {1, 0, 1, 1, 1, 2}));
    EXPECT_EQ(result.solution.rows(), 2);
    EXPECT_EQ(result.solution.columns(), 1);
    expectValues(result.solution, {5.0 / 6, 1.5}, tolerance);
    ASSERT_TRUE(result.residuals);
    EXPECT_EQ(result.residuals->rows(), 1);
    // The figure is the sum of squared residuals per right-hand side: 1/36 + 4/36 + 1/36 = 1/6.
    expectValues(*result.residuals, {1.0 / 6}, tolerance);
}

TYPED_TEST(LeastSquares, SquareAndUnderdeterminedSystems) {
    using T = TypeParam;
    const double tolerance = std::is_same_v<T, float> ? 1e-5 : 1e-12;
    const auto square = solveLeastSquares(lsqMatrix<T>(2, 1, {5, 6}), lsqMatrix<T>(2, 2, {1, 2, 3, 4}));
    expectValues(square.solution, {-4, 4.5}, tolerance);
    EXPECT_FALSE(square.residuals);

    // x + y = 2 has the minimum-norm solution (1, 1); two right-hand sides at once.
    const auto under = solveLeastSquares(lsqMatrix<T>(1, 2, {2, 4}), lsqMatrix<T>(1, 2, {1, 1}));
    // The solution has one row per unknown, so it is taller here than B, which has a single row.
    EXPECT_EQ(under.solution.rows(), 2);
    EXPECT_EQ(under.solution.columns(), 2);
    expectValues(under.solution, {1, 1, 2, 2}, tolerance);
    EXPECT_FALSE(under.residuals);
}

TEST(LeastSquares, SeveralRightHandSidesAndShortB) {
    const auto a = lsqMatrix<double>(3, 2, {1, 0, 0, 1, 1, 1});
    // Columns (1, 1, 2) (consistent) and (1, 0, 0); the second is also given with its zero row left out.
    const auto full = solveLeastSquares(lsqMatrix<double>(3, 2, {1, 1, 1, 0, 2, 0}), a);
    expectValues(full.solution, {1, 1, 2.0 / 3, -1.0 / 3}, 1e-12);
    // The second column's best fit (2/3, -1/3) misses each equation by 1/3, and three times 1/9 is
    // 1/3. The consistent column leaves 0.
    expectValues(*full.residuals, {0, 1.0 / 3}, 1e-12);

    // The missing third row counts as zero, so the answer matches the second column above.
    const auto shortB = solveLeastSquares(lsqMatrix<double>(2, 1, {1, 0}), a);
    expectValues(shortB.solution, {2.0 / 3, -1.0 / 3}, 1e-12);
}

TEST(LeastSquares, RankDeficiencyRaisesZeroFactor) {
    const auto error = solveError(lsqMatrix<double>(3, 1, {1, 2, 3}), lsqMatrix<double>(3, 2, {1, 0, 2, 0, 3, 0}));
    // The second column of A is all zero, so the second diagonal factor vanishes; the index counts
    // from 1.
    EXPECT_EQ(error, LinearAlgebraError::lapackZeroFactor(2));
}

TEST(LeastSquares, IllegalArgumentIsReportedAndTheProcessGoesOn) {
    clearLapackArgumentError();
    const auto error = solveError(Matrix<double>(0, 1), Matrix<double>(0, 2));
    // Argument 6 of gels is the leading dimension of A, which must be at least 1 even for a matrix
    // without rows. The workspace query already rejects it.
    EXPECT_EQ(error, LinearAlgebraError::lapackIllegalArgument("gels (query)", 6));
    EXPECT_EQ(lastLapackArgumentError(), (LapackArgumentError{"DGELS", 6}));

    const auto single = solveError(Matrix<float>(0, 1), Matrix<float>(0, 2));
    EXPECT_EQ(single, LinearAlgebraError::lapackIllegalArgument("gels (query)", 6));
    // The newer error replaces the recorded one without a clear in between.
    EXPECT_EQ(lastLapackArgumentError(), (LapackArgumentError{"SGELS", 6}));

    // The solver keeps working afterwards.
    EXPECT_NO_THROW(solveLeastSquares(lsqMatrix<double>(1, 1, {2}), lsqMatrix<double>(1, 1, {4})));
}

TEST(LeastSquares, RefusesRightHandSideTallerThanTheProblem) {
    // max(m, n) is 2 here: a third row of B has nowhere to go.
    EXPECT_THROW(solveLeastSquares(lsqMatrix<double>(3, 1, {1, 2, 3}), lsqMatrix<double>(2, 2, {1, 0, 0, 1})),
                 fnd::Exception);
    // 2^31 rows do not fit a 32-bit LAPACK integer. With zero columns the matrix holds no
    // elements, so the test needs no large allocation.
    EXPECT_THROW(solveLeastSquares(Matrix<double>(1, 1), Matrix<double>(int64_t(1) << 31, 0)), fnd::Exception);
}
