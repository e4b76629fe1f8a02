// Linear least squares A·X ≈ B for a general dense matrix A, solved by the LAPACK driver xGELS (QR or
// LQ factorisation) of the element's precision. Matrix stores its entries column by column with leading
// dimension rows, so their values go to LAPACK without reordering.
//
// LAPACK failures are thrown as LinearAlgebraError; inputs outside the solver's limits (sizes beyond
// 32 bits, a right-hand side taller than max(rows, columns) of A) throw fnd::Exception before LAPACK is
// called.
//
// Stateless; any thread. LAPACK works only on the solver's own copies of A and B.
#pragma once

#include "Foundation/Error.h"
#include "MorvCore/FloatingPoint.h"
#include "MorvCore/Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace MorvCore {

class LinearAlgebraError : public std::runtime_error {
public:
    enum class Kind {
        lapackIllegalArgument, // LAPACK rejected argument `index` (from 1) of the call `function`
        lapackZeroFactor,      // diagonal entry `index` (from 1) of the triangular factor is 0: A lacks full rank
    };

    static LinearAlgebraError lapackIllegalArgument(std::string function, int64_t index) {
        return LinearAlgebraError(Kind::lapackIllegalArgument, std::move(function), index);
    }
    static LinearAlgebraError lapackZeroFactor(int64_t index) {
        return LinearAlgebraError(Kind::lapackZeroFactor, std::string(), index);
    }

    Kind kind() const { return kind_; }
    // "gels (query)" or "gels" for an illegal argument; empty for a zero factor.
    const std::string& function() const { return function_; }
    int64_t index() const { return index_; }

    bool operator==(const LinearAlgebraError& other) const {
        return kind_ == other.kind_ && function_ == other.function_ && index_ == other.index_;
    }

private:
    LinearAlgebraError(Kind kind, std::string function, int64_t index)
        : std::runtime_error(kind == Kind::lapackZeroFactor
                                 ? "LAPACK zero factor at " + std::to_string(index)
                                 : "LAPACK illegal argument " + std::to_string(index) + " in " + function),
          kind_(kind), function_(std::move(function)), index_(index) {}

    Kind kind_;
    std::string function_;
    int64_t index_;
};

template <LinearAlgebraFloatingPoint T> struct LeastSquaresSolution {
    // n rows (A's columns), one column per right-hand side.
    Matrix<T> solution;
    // The residual sum of squares of each right-hand side (1 row); only when A has more rows than
    // columns.
    std::optional<Matrix<T>> residuals;
};

namespace detail {

inline int32_t lapackSize(int64_t value, const char* what) {
    if (value < 0 || value > std::numeric_limits<int32_t>::max()) {
        throw fnd::Exception(fnd::kInvalidArgumentException,
                             std::string(what) + " " + std::to_string(value) + " does not fit LAPACK's 32-bit sizes");
    }
    return static_cast<int32_t>(value);
}

inline void raiseLapackStatus(int32_t info, const char* function) {
    if (info < 0) {
        throw LinearAlgebraError::lapackIllegalArgument(function, -int64_t(info));
    }
    if (info > 0) {
        throw LinearAlgebraError::lapackZeroFactor(info);
    }
}

} // namespace detail

// Solves A·X ≈ B: the least-squares solution when A has at least as many rows as columns, the
// minimum-norm solution otherwise. B holds the right-hand sides as columns; rows it lacks (below A's
// row count) count as zero.
// REQUIRES: B has at most max(A.rows(), A.columns()) rows; all sizes fit in 32 bits.
template <LinearAlgebraFloatingPoint T>
LeastSquaresSolution<T> solveLeastSquares(const Matrix<T>& B, const Matrix<T>& A) {
    const char trans = 'N';
    const int32_t m = detail::lapackSize(A.rows(), "row count");
    const int32_t n = detail::lapackSize(A.columns(), "column count");
    const int32_t nrhs = detail::lapackSize(B.columns(), "right-hand side count");
    const int32_t lda = m;
    const int32_t ldb = std::max(m, n);
    if (B.rows() > ldb) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "right-hand side of " + std::to_string(B.rows()) +
                                                                 " rows taller than " + std::to_string(ldb));
    }
    FND_RAISE_IF(A.values.size() != static_cast<size_t>(A.rows() * A.columns()));
    FND_RAISE_IF(B.values.size() != static_cast<size_t>(B.rows() * B.columns()));

    // Ask the driver for its workspace size.
    T workSizeValue = T(0.0);
    int32_t lwork = -1;
    int32_t info = 0;
    FloatingPointTraits<T>::gels(&trans, &m, &n, &nrhs, nullptr, &lda, nullptr, &ldb, &workSizeValue, &lwork, &info);
    detail::raiseLapackStatus(info, "gels (query)");
    const double workSize = std::trunc(doubleValue(workSizeValue));
    if (!std::isfinite(workSize) || workSize < 0 || workSize > std::numeric_limits<int32_t>::max()) {
        throw fnd::Exception(fnd::kInternalInconsistencyException,
                             "LAPACK workspace size " + std::to_string(workSize) + " out of range");
    }
    lwork = static_cast<int32_t>(workSize);

    Matrix<T> bw(ldb, nrhs);
    bw.setSubmatrix(B.rowRange(), B.columnRange(), B);
    std::vector<T> a = A.template converted<T>().values;
    std::vector<T> work(static_cast<size_t>(std::max(lwork, int32_t(1))), T(0.0));

    info = 0;
    FloatingPointTraits<T>::gels(&trans, &m, &n, &nrhs, a.data(), &lda, bw.values.data(), &ldb, work.data(), &lwork,
                                 &info);
    detail::raiseLapackStatus(info, "gels");

    // The driver leaves the residual of each column in rows n ..< m of B.
    std::optional<Matrix<T>> residuals;
    if (n < m) {
        Matrix<T> r(1, nrhs);
        for (int64_t j = 0; j < nrhs; ++j) {
            for (int64_t i = n; i < m; ++i) {
                r(0, j) += bw(i, j) * bw(i, j);
            }
        }
        residuals = std::move(r);
    }
    return {bw.submatrix({0, n}, {0, nrhs}), std::move(residuals)};
}

} // namespace MorvCore
