// The library's general vector and matrix: Vector is a list of components of any length, Matrix a row
// count, a column count and its entries stored column by column (entry (r, c) at values[c * rows + r],
// the layout LAPACK expects with leading dimension rows). Both are values, copied on assignment.
//
// Indices are checked: a component or entry outside the value, a negative shape or one whose entry
// count overflows, and a block outside the matrix throw fnd::Exception (a range exception for indices,
// an invalid-argument exception for shapes) and leave the value unchanged.
//
// Any thread; a value is not synchronised.
#pragma once

#include "Foundation/Error.h"
#include "MorvCore/MatrixOperations.h"
#include "MorvCore/VectorInterfaces.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace MorvCore {

// The half-open range lowerBound ..< upperBound.
struct IndexRange {
    int64_t lowerBound = 0;
    int64_t upperBound = 0;

    int64_t count() const { return upperBound - lowerBound; }
    bool operator==(const IndexRange&) const = default;
};

namespace detail {

[[noreturn]] inline void raiseRange(const std::string& what, int64_t index, int64_t count) {
    throw fnd::Exception(fnd::kRangeException,
                         what + " index " + std::to_string(index) + " not in 0..<" + std::to_string(count));
}

inline void checkIndex(const char* what, int64_t index, int64_t count) {
    if (index < 0 || index >= count) {
        raiseRange(what, index, count);
    }
}

} // namespace detail

template <MathFloatingPoint T> struct Vector {
    using ElementType = T;

    // The components, index 0 first. The dimension is always their count.
    std::vector<T> values;

    Vector() = default;

    // n zero components. REQUIRES: n >= 0.
    explicit Vector(int64_t n) {
        if (n < 0) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "negative vector dimension " + std::to_string(n));
        }
        values.assign(static_cast<size_t>(n), fromDouble<T>(0.0));
    }

    static Vector fromValues(const std::vector<T>& values) {
        Vector v;
        v.values = values;
        return v;
    }

    int64_t dimension() const { return static_cast<int64_t>(values.size()); }

    T& operator[](int64_t i) {
        detail::checkIndex("vector component", i, dimension());
        return values[static_cast<size_t>(i)];
    }
    const T& operator[](int64_t i) const {
        detail::checkIndex("vector component", i, dimension());
        return values[static_cast<size_t>(i)];
    }

    std::string description() const { return vectorDescription(*this); }

    bool operator==(const Vector&) const = default;
};

template <MathFloatingPoint T> class Matrix {
public:
    using VectorType = Vector<T>;

    // The rows * columns entries, column by column. Resizing them is the caller's business: entry access
    // checks the flat index against their count as well.
    std::vector<T> values;

    Matrix() = default;

    // The zero matrix. REQUIRES: rows, columns >= 0 and rows * columns representable.
    Matrix(int64_t rows, int64_t columns) : rows_(rows), columns_(columns) {
        if (rows < 0 || columns < 0) {
            throw fnd::Exception(fnd::kInvalidArgumentException,
                                 "negative matrix shape " + std::to_string(rows) + "x" + std::to_string(columns));
        }
        int64_t count = 0;
        if (__builtin_mul_overflow(rows, columns, &count) ||
            static_cast<uint64_t>(count) > static_cast<uint64_t>(values.max_size())) {
            throw fnd::Exception(fnd::kInvalidArgumentException,
                                 "matrix shape " + std::to_string(rows) + "x" + std::to_string(columns) + " too large");
        }
        values.assign(static_cast<size_t>(count), fromDouble<T>(0.0));
    }

    int64_t rows() const { return rows_; }
    int64_t columns() const { return columns_; }
    IndexRange rowRange() const { return {0, rows_}; }
    IndexRange columnRange() const { return {0, columns_}; }

    // Entry (r, c). Row and column are checked separately, so a row past the end never reaches into
    // the next column.
    T& operator()(int64_t r, int64_t c) { return values[flatIndex(r, c)]; }
    const T& operator()(int64_t r, int64_t c) const { return values[flatIndex(r, c)]; }

    // A new matrix holding the block rowRange x columnRange.
    Matrix submatrix(IndexRange rowRange, IndexRange columnRange) const {
        checkBlock(rowRange, columnRange);
        Matrix result(rowRange.count(), columnRange.count());
        for (int64_t r = rowRange.lowerBound; r < rowRange.upperBound; ++r) {
            for (int64_t c = columnRange.lowerBound; c < columnRange.upperBound; ++c) {
                result(r - rowRange.lowerBound, c - columnRange.lowerBound) = (*this)(r, c);
            }
        }
        return result;
    }

    // Replaces the block rowRange x columnRange with the leading block of s; entries of s outside the
    // block's size are ignored. REQUIRES: s has at least the block's rows and columns.
    void setSubmatrix(IndexRange rowRange, IndexRange columnRange, const Matrix& s) {
        checkBlock(rowRange, columnRange);
        if (s.rows() < rowRange.count() || s.columns() < columnRange.count()) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "submatrix source of " + std::to_string(s.rows()) +
                                                                     "x" + std::to_string(s.columns()) +
                                                                     " smaller than the block");
        }
        for (int64_t r = rowRange.lowerBound; r < rowRange.upperBound; ++r) {
            for (int64_t c = columnRange.lowerBound; c < columnRange.upperBound; ++c) {
                (*this)(r, c) = s(r - rowRange.lowerBound, c - columnRange.lowerBound);
            }
        }
    }

    // Reads the block, lets `change` modify it and writes it back over the same ranges.
    void modifySubmatrix(IndexRange rowRange, IndexRange columnRange, const std::function<void(Matrix&)>& change) {
        Matrix block = submatrix(rowRange, columnRange);
        change(block);
        setSubmatrix(rowRange, columnRange, block);
    }

    // The same entries in another element type, each through double precision (rounding to nearest).
    template <MathFloatingPoint U>
    requires LinearAlgebraFloatingPoint<T> Matrix<U> converted()
    const {
        Matrix<U> result(rows_, columns_);
        for (int64_t r = 0; r < rows_; ++r) {
            for (int64_t c = 0; c < columns_; ++c) {
                setDoubleValue(result(r, c), doubleValue((*this)(r, c)));
            }
        }
        return result;
    }

    std::string description() const { return matrixDescription(*this); }
    VectorType row(int64_t i) const { return MorvCore::row(*this, i); }
    VectorType column(int64_t j) const { return MorvCore::column(*this, j); }
    void setRow(const VectorType& v, int64_t i) { MorvCore::setRow(*this, v, i); }
    void setColumn(const VectorType& v, int64_t j) { MorvCore::setColumn(*this, v, j); }
    VectorType solve(const VectorType& b) const { return MorvCore::solve(*this, b); }
    Matrix inverse() const { return MorvCore::inverse(*this); }

    bool operator==(const Matrix&) const = default;

private:
    size_t flatIndex(int64_t r, int64_t c) const {
        detail::checkIndex("matrix row", r, rows_);
        detail::checkIndex("matrix column", c, columns_);
        const int64_t index = c * rows_ + r;
        detail::checkIndex("matrix entry", index, static_cast<int64_t>(values.size()));
        return static_cast<size_t>(index);
    }

    void checkBlock(IndexRange rowRange, IndexRange columnRange) const {
        if (rowRange.lowerBound < 0 || rowRange.lowerBound > rowRange.upperBound || rowRange.upperBound > rows_ ||
            columnRange.lowerBound < 0 || columnRange.lowerBound > columnRange.upperBound ||
            columnRange.upperBound > columns_) {
            throw fnd::Exception(
                fnd::kRangeException,
                "block " + std::to_string(rowRange.lowerBound) + "..<" + std::to_string(rowRange.upperBound) + " x " +
                    std::to_string(columnRange.lowerBound) + "..<" + std::to_string(columnRange.upperBound) +
                    " outside a " + std::to_string(rows_) + "x" + std::to_string(columns_) + " matrix");
        }
    }

    int64_t rows_ = 0;
    int64_t columns_ = 0;
};

} // namespace MorvCore
