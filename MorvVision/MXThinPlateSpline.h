// MXThinPlateSpline: a regularised thin-plate spline over the plane. Points (a 2-D position with one or three
// values) are added, the spline is fitted once, and then it gives a smooth value at any position. Until a fit
// has worked (fewer than three points, or a singular system) it evaluates to the mean of the values added.
//
// Four instances exist (one or three channels, float or double) and are made through
// ThinPlateSplineBase::create by kind number; callers use them through the abstract base. The caller owns the
// spline. No shared state: one thread at a time per spline.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace MXThinPlateSplineNS {

// The instances the factory makes: positions always have two coordinates.
enum ThinPlateSplineKind : int {
    kThinPlateSpline1Float = 0,  // ThinPlateSpline<2, 1, float>
    kThinPlateSpline1Double = 1, // ThinPlateSpline<2, 1, double>
    kThinPlateSpline3Float = 2,  // ThinPlateSpline<2, 3, float>
    kThinPlateSpline3Double = 3, // ThinPlateSpline<2, 3, double>
};

// A dense matrix stored row by row; `cols` is also the row stride. A new matrix is zero-filled.
template <typename T> struct Matrix {
    std::vector<T> data;
    std::int32_t cols = 0;
    std::int32_t rows = 0;

    Matrix() = default;
    Matrix(std::int32_t rows, std::int32_t cols);
    T& at(std::int32_t row, std::int32_t col) { return data[std::size_t(row) * std::size_t(cols) + std::size_t(col)]; }
    const T& at(std::int32_t row, std::int32_t col) const {
        return data[std::size_t(row) * std::size_t(cols) + std::size_t(col)];
    }
};

// Inverts a square matrix in place by LU factorisation; false when it is singular, not square, empty or too
// large for LAPACK's 32-bit sizes (the matrix is then unspecified).
template <typename T> bool invert(Matrix<T>& matrix);
// The product a x b. Throws NSInvalidArgumentException when the inner sizes differ.
template <typename T> Matrix<T> multiply(const Matrix<T>& a, const Matrix<T>& b);

class ThinPlateSplineBase {
public:
    virtual ~ThinPlateSplineBase() = default;

    // Appends a copy of the position (two coordinates) and of channels() values. A fitted spline keeps its
    // fit until the next prepare().
    virtual void addPoint(const double* position, const double* values) = 0;
    // Fits through every point added so far with the regularisation (0: interpolate exactly). Returns 1 when
    // the fit worked, else 0 (fewer than three points, or a singular system).
    virtual int prepare(float regularization) = 0;
    // Writes channels() values for the position.
    virtual void evaluate(const double* position, double* values) const = 0;

    virtual int channels() const = 0;
    virtual bool prepared() const = 0;

    // A new spline of the kind; null for any number outside the kinds above.
    static std::unique_ptr<ThinPlateSplineBase> create(int kind);
};

template <int Dim, int Channels, typename T> class ThinPlateSpline final : public ThinPlateSplineBase {
    static_assert(Dim == 2, "positions have two coordinates");

public:
    void addPoint(const double* position, const double* values) override;
    int prepare(float regularization) override;
    void evaluate(const double* position, double* values) const override;
    int channels() const override { return Channels; }
    bool prepared() const override { return prepared_; }

    // The same in the instance's own element type.
    void addPointT(const T* position, const T* values);
    void evaluateT(const T* position, T* values) const;

    // r^2 ln r of the distance r between the two positions, in single precision (0 for r = 0).
    static float radialBasis(const T* p, const T* q);

private:
    bool prepared_ = false;
    Matrix<T> coefficients_; // n radial weights, then the constant, x and y terms; one column per channel
    std::vector<T> points_;  // Dim coordinates per point
    std::vector<T> values_;  // Channels values per point
};

} // namespace MXThinPlateSplineNS
