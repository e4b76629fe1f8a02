/*
 * Solves and evaluates a spline through scattered 2-D points with dense linear algebra from LAPACK
 * and CBLAS. Added points go into two flat arrays that share an index; prepare() builds one square
 * system from the positions, inverts it and multiplies the inverse by the values to get the
 * coefficients. Evaluation needs both those coefficients and the stored positions, and falls back
 * to the mean of the values while no fit stands. Double-precision callers pass through thin
 * converting wrappers around the element-type versions.
 */
#include "MXThinPlateSpline.h"

#include <cmath>
#include <limits>

#include <cblas.h>
#include <lapacke.h>

#include "Foundation/Error.h"
#include "MorvCore/Xerbla.h"

namespace MXThinPlateSplineNS {

// Negative sizes become 0. The vector is sized from the clamped parameters rather than from the
// members because `data` is declared first and is therefore initialised before `cols` and `rows`.
template <typename T>
Matrix<T>::Matrix(std::int32_t r, std::int32_t c)
    : data(std::size_t(std::max(r, 0)) * std::size_t(std::max(c, 0)), T(0)), cols(std::max(c, 0)),
      rows(std::max(r, 0)) {}

namespace {

// The overloads let invert() use one name for float and double. A positive result means that a
// pivot is exactly zero.
lapack_int getrf(lapack_int n, float* a, lapack_int* pivots) {
    return LAPACKE_sgetrf_work(LAPACK_COL_MAJOR, n, n, a, n, pivots);
}
lapack_int getrf(lapack_int n, double* a, lapack_int* pivots) {
    return LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, n, n, a, n, pivots);
}
// Needs the factors and pivots that getrf left behind, and overwrites the factors with the
// inverse.
lapack_int getri(lapack_int n, float* a, const lapack_int* pivots, float* work, lapack_int lwork) {
    return LAPACKE_sgetri_work(LAPACK_COL_MAJOR, n, a, n, pivots, work, lwork);
}
lapack_int getri(lapack_int n, double* a, const lapack_int* pivots, double* work, lapack_int lwork) {
    return LAPACKE_dgetri_work(LAPACK_COL_MAJOR, n, a, n, pivots, work, lwork);
}

// Computes c = a x b for tightly packed rows: a is m x k, b is k x n and c is m x n, so the
// strides are k, n and n. The factor 0 on c means that its old content does not count.
void gemm(int m, int n, int k, const float* a, const float* b, float* c) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, a, k, b, n, 0.0f, c, n);
}
void gemm(int m, int n, int k, const double* a, const double* b, double* c) {
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0, a, k, b, n, 0.0, c, n);
}

} // namespace

template <typename T> bool invert(Matrix<T>& matrix) {
    // Held in 64 bits so that the square below cannot overflow: with 32-bit LAPACK sizes 46340
    // still passes (2147395600), while 46341 gives 2147488281 and is refused.
    const std::int64_t order = matrix.rows;
    // The workspace holds order^2 elements, and its size is passed as a 32-bit integer.
    if (order < 1 || matrix.cols != matrix.rows || order * order > std::numeric_limits<lapack_int>::max()) {
        return false;
    }
    const auto n = static_cast<lapack_int>(order);
    std::vector<lapack_int> pivots(static_cast<std::size_t>(n));
    std::vector<T> work(static_cast<std::size_t>(order * order));
    // The data is row-major and LAPACK reads it column-major, i.e. transposed; the inverse of the transpose is
    // the transpose of the inverse, so the result comes back in row-major order as well.
    MorvCore::clearLapackArgumentError();
    // Only an exactly zero pivot is reported, so success means that the elimination completed, not
    // that the matrix is well conditioned.
    if (getrf(n, matrix.data.data(), pivots.data()) != 0) {
        return false;
    }
    return getri(n, matrix.data.data(), pivots.data(), work.data(), n * n) == 0;
}

template <typename T> Matrix<T> multiply(const Matrix<T>& a, const Matrix<T>& b) {
    if (a.cols != b.rows) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "a.cols != b.rows");
    }
    Matrix<T> result(a.rows, b.cols);
    // CBLAS demands strides of at least 1, so empty products skip it. An inner size of 0 leaves
    // the zero-filled result, which is the correct product.
    if (a.rows > 0 && b.cols > 0 && a.cols > 0) {
        gemm(a.rows, b.cols, a.cols, a.data.data(), b.data.data(), result.data.data());
    }
    return result;
}

// The template bodies are visible only in this source, so an element type without an instantiation
// here fails at link time.
template struct Matrix<float>;
template struct Matrix<double>;
template bool invert(Matrix<float>&);
template bool invert(Matrix<double>&);
template Matrix<float> multiply(const Matrix<float>&, const Matrix<float>&);
template Matrix<double> multiply(const Matrix<double>&, const Matrix<double>&);

namespace {

float distance(const float dx, const float dy) {
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

template <int Dim, int Channels, typename T>
float ThinPlateSpline<Dim, Channels, T>::radialBasis(const T* p, const T* q) {
    // The subtraction happens in T before narrowing, so close points with large double coordinates
    // keep their small difference.
    const float r = distance(static_cast<float>(p[0] - q[0]), static_cast<float>(p[1] - q[1]));
    // At r = 0 the logarithm is minus infinity and the product would be NaN; the limit is 0. The
    // value is negative below r = 1, 0 at r = 1 and about 2.77 at r = 2.
    return r == 0.0f ? 0.0f : r * r * std::log(r);
}

// Both arrays must grow together, since point i is found at i * Dim in one and i * Channels in the
// other.
template <int Dim, int Channels, typename T>
void ThinPlateSpline<Dim, Channels, T>::addPointT(const T* position, const T* values) {
    points_.insert(points_.end(), position, position + Dim);
    values_.insert(values_.end(), values, values + Channels);
}

template <int Dim, int Channels, typename T>
void ThinPlateSpline<Dim, Channels, T>::addPoint(const double* position, const double* values) {
    T p[Dim], v[Channels];
    for (int i = 0; i < Dim; ++i) {
        p[i] = static_cast<T>(position[i]);
    }
    for (int c = 0; c < Channels; ++c) {
        v[c] = static_cast<T>(values[c]);
    }
    addPointT(p, v);
}

// The first n rows of the system make the spline meet each point's value; the last three force the
// radial weights to sum to zero, both plainly and weighted by x and by y. Three points thus give a
// 6 x 6 system. Points all on one line make it singular whatever the regularisation.
template <int Dim, int Channels, typename T> int ThinPlateSpline<Dim, Channels, T>::prepare(float regularization) {
    // Cleared first, so a failed refit evaluates to the mean instead of using the previous
    // coefficients.
    prepared_ = false;
    const std::size_t count = points_.size() / Dim;
    // The system has n + 3 rows; beyond 32-bit sizes it could not be factorised anyway.
    if (count < 3 || count > std::size_t(std::numeric_limits<std::int32_t>::max() - 3)) {
        return 0;
    }
    const auto n = static_cast<std::int32_t>(count);
    Matrix<T> l(n + 3, n + 3);
    float distanceSum = 0.0f;
    for (std::int32_t i = 0; i < n; ++i) {
        const T* pi = &points_[std::size_t(i) * Dim];
        // Each pair is visited once and mirrored, hence the factor 2 in the distance sum. The
        // diagonal stays at the 0 the matrix was filled with, which is also the basis value at
        // distance 0.
        for (std::int32_t j = i + 1; j < n; ++j) {
            const T* pj = &points_[std::size_t(j) * Dim];
            const T u = static_cast<T>(radialBasis(pi, pj));
            l.at(i, j) = u;
            l.at(j, i) = u;
            distanceSum += 2.0f * distance(static_cast<float>(pi[0] - pj[0]), static_cast<float>(pi[1] - pj[1]));
        }
        // The affine border: constant, x and y, as columns and mirrored as rows. The 3 x 3 corner
        // where they meet stays zero.
        l.at(i, n) = l.at(n, i) = T(1);
        l.at(i, n + 1) = l.at(n + 1, i) = pi[0];
        l.at(i, n + 2) = l.at(n + 2, i) = pi[1];
    }
    if (regularization > 0.0f) {
        // The mean distance over all ordered pairs, each point paired with itself included.
        const float alpha = distanceSum / (static_cast<float>(n) * static_cast<float>(n));
        // Squaring the mean distance ties the smoothing to the spacing of the points. For (0,0),
        // (3,0) and (0,4) the sum is 2 * (3 + 4 + 5) = 24, alpha is 24 / 9 = 2.67, and a
        // regularisation of 0.1 puts about 0.71 on the diagonal. A positive diagonal also tells
        // apart two points at the same position, whose rows would otherwise be equal.
        const float diagonal = alpha * alpha * regularization;
        for (std::int32_t i = 0; i < n; ++i) {
            l.at(i, i) = static_cast<T>(diagonal);
        }
    }
    if (!invert(l)) {
        return 0;
    }
    // The last three rows stay zero: they are the right-hand side of the conditions on the
    // weights.
    Matrix<T> v(n + 3, Channels);
    for (std::int32_t i = 0; i < n; ++i) {
        for (int c = 0; c < Channels; ++c) {
            v.at(i, c) = values_[std::size_t(i) * Channels + std::size_t(c)];
        }
    }
    coefficients_ = multiply(l, v);
    prepared_ = true;
    return 1;
}

template <int Dim, int Channels, typename T>
void ThinPlateSpline<Dim, Channels, T>::evaluateT(const T* position, T* values) const {
    if (!prepared_) {
        const std::size_t count = values_.size() / Channels;
        for (int c = 0; c < Channels; ++c) {
            T sum = 0;
            for (std::size_t i = 0; i < count; ++i) {
                sum += values_[i * Channels + std::size_t(c)];
            }
            // Without any points the sum is 0 and the divisor 1, giving 0 rather than NaN.
            values[c] = sum / static_cast<T>(std::max<std::size_t>(count, 1));
        }
        return;
    }
    // Taken from the coefficients, not from points_: points added since the fit lie behind the
    // first n and must not enter the sum, as they have no weight yet.
    const std::int32_t n = coefficients_.rows - 3;
    for (int c = 0; c < Channels; ++c) {
        T sum = coefficients_.at(n, c) + coefficients_.at(n + 1, c) * position[0] +
                coefficients_.at(n + 2, c) * position[1];
        for (std::int32_t i = 0; i < n; ++i) {
            sum += coefficients_.at(i, c) * static_cast<T>(radialBasis(&points_[std::size_t(i) * Dim], position));
        }
        values[c] = sum;
    }
}

template <int Dim, int Channels, typename T>
void ThinPlateSpline<Dim, Channels, T>::evaluate(const double* position, double* values) const {
    T p[Dim], v[Channels];
    for (int i = 0; i < Dim; ++i) {
        p[i] = static_cast<T>(position[i]);
    }
    evaluateT(p, v);
    for (int c = 0; c < Channels; ++c) {
        values[c] = static_cast<double>(v[c]);
    }
}

// These must cover the instances that create() makes below.
template class ThinPlateSpline<2, 1, float>;
template class ThinPlateSpline<2, 1, double>;
template class ThinPlateSpline<2, 3, float>;
template class ThinPlateSpline<2, 3, double>;

std::unique_ptr<ThinPlateSplineBase> ThinPlateSplineBase::create(int kind) {
    switch (kind) {
    case kThinPlateSpline1Float:
        return std::make_unique<ThinPlateSpline<2, 1, float>>();
    case kThinPlateSpline1Double:
        return std::make_unique<ThinPlateSpline<2, 1, double>>();
    case kThinPlateSpline3Float:
        return std::make_unique<ThinPlateSpline<2, 3, float>>();
    case kThinPlateSpline3Double:
        return std::make_unique<ThinPlateSpline<2, 3, double>>();
    default:
        return nullptr;
    }
}

} // namespace MXThinPlateSplineNS
