// The operations every matrix type gets from its rows, columns and entry access alone: the printable
// description, row and column extraction and replacement, the solution of a square linear system by
// Gaussian elimination with partial pivoting, and the inverse. Matrix and Mat3 expose them as members.
//
// Stateless; any thread.
#pragma once

#include "Foundation/Error.h"
#include "MorvCore/VectorInterfaces.h"

#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace MorvCore {

// Rows separated by ";\n", entries by ", ", each in scientific notation; no rows reads "[]".
template <MatrixMN M> std::string matrixDescription(const M& m) {
    std::string text = "[";
    for (int64_t i = 0; i < m.rows(); ++i) {
        for (int64_t j = 0; j < m.columns(); ++j) {
            text += scientificDescription(m(i, j));
            if (j < m.columns() - 1) {
                text += ", ";
            }
        }
        if (i < m.rows() - 1) {
            text += ";\n";
        }
    }
    return text + "]";
}

template <MatrixMN M> typename M::VectorType row(const M& m, int64_t i) {
    std::vector<typename M::VectorType::ElementType> entries;
    entries.reserve(static_cast<size_t>(m.columns()));
    for (int64_t c = 0; c < m.columns(); ++c) {
        entries.push_back(m(i, c));
    }
    return M::VectorType::fromValues(entries);
}

template <MatrixMN M> typename M::VectorType column(const M& m, int64_t j) {
    std::vector<typename M::VectorType::ElementType> entries;
    entries.reserve(static_cast<size_t>(m.rows()));
    for (int64_t r = 0; r < m.rows(); ++r) {
        entries.push_back(m(r, j));
    }
    return M::VectorType::fromValues(entries);
}

// REQUIRES: v has at least columns() components.
template <MatrixMN M> void setRow(M& m, const typename M::VectorType& v, int64_t i) {
    FND_RAISE_IF(v.dimension() < m.columns());
    for (int64_t c = 0; c < m.columns(); ++c) {
        m(i, c) = v[c];
    }
}

// REQUIRES: v has at least rows() components.
template <MatrixMN M> void setColumn(M& m, const typename M::VectorType& v, int64_t j) {
    FND_RAISE_IF(v.dimension() < m.rows());
    for (int64_t r = 0; r < m.rows(); ++r) {
        m(r, j) = v[r];
    }
}

// The x with a·x = b for a square matrix a. Throws MathError::singularity() when a pivot or a diagonal
// entry is exactly zero (no tolerance: a tiny pivot is divided by). A 1×1 system gives b / a.
// REQUIRES: a is square and b has exactly rows() components.
template <MatrixMN M> typename M::VectorType solve(const M& a, const typename M::VectorType& b) {
    using T = typename M::VectorType::ElementType;
    const int64_t n = a.rows();
    FND_RAISE_IF(a.columns() != n);
    FND_RAISE_IF(b.dimension() != n);

    // Augmented rows of n + 1 entries (the last one holds the right-hand side). Row exchanges swap
    // entries of perm; the augmented rows themselves never move.
    const int64_t width = n + 1;
    std::vector<T> aug(static_cast<size_t>(n * width), T(0.0));
    auto at = [&](int64_t row, int64_t col) -> T& { return aug[static_cast<size_t>(row * width + col)]; };
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            at(i, j) = a(i, j);
        }
        at(i, n) = b[i];
    }
    std::vector<int64_t> perm(static_cast<size_t>(n));
    std::iota(perm.begin(), perm.end(), int64_t(0));
    auto p = [&](int64_t k) { return perm[static_cast<size_t>(k)]; };

    for (int64_t k = 0; k + 1 < n; ++k) {
        int64_t best = k;
        for (int64_t i = k + 1; i < n; ++i) {
            if (std::abs(at(p(i), k)) > std::abs(at(p(best), k))) {
                best = i;
            }
        }
        if (at(p(best), k) == T(0.0)) {
            throw MathError::singularity();
        }
        if (best != k) {
            std::swap(perm[static_cast<size_t>(best)], perm[static_cast<size_t>(k)]);
        }
        for (int64_t r = k + 1; r < n; ++r) {
            const T f = at(p(r), k) / at(p(k), k);
            for (int64_t c = k + 1; c <= n; ++c) {
                at(p(r), c) = at(p(r), c) - f * at(p(k), c);
            }
        }
    }

    std::vector<T> x;
    if (n > 0) {
        if (at(p(n - 1), n - 1) == T(0.0)) {
            throw MathError::singularity();
        }
        at(p(n - 1), n) = at(p(n - 1), n) / at(p(n - 1), n - 1);
        for (int64_t i = n - 2; i >= 0; --i) {
            T s = T(0.0);
            if (at(p(i), i) == T(0.0)) {
                throw MathError::singularity();
            }
            for (int64_t j = i + 1; j < n; ++j) {
                s = s + at(p(j), n) * at(p(i), j);
            }
            at(p(i), n) = (at(p(i), n) - s) / at(p(i), i);
        }
        x.reserve(static_cast<size_t>(n));
        for (int64_t k = 0; k < n; ++k) {
            x.push_back(at(p(k), n));
        }
    }
    return M::VectorType::fromValues(x);
}

// The inverse, one solve per column against a unit vector. Throws MathError::singularity() when the
// matrix is singular; nothing of the partial result survives.
// REQUIRES: m is square.
template <MatrixMN M> M inverse(const M& m) {
    using T = typename M::VectorType::ElementType;
    FND_RAISE_IF(m.rows() != m.columns());
    M result = m;
    for (int64_t j = 0; j < m.columns(); ++j) {
        std::vector<T> unit(static_cast<size_t>(m.rows()), fromDouble<T>(0.0));
        unit[static_cast<size_t>(j)] = fromDouble<T>(1.0);
        setColumn(result, solve(m, M::VectorType::fromValues(unit)), j);
    }
    return result;
}

} // namespace MorvCore
