// The interfaces on which the library's linear algebra is written, and the error of its matrix
// algorithms.
//
// VectorN: a vector of any number of components of an element type (ElementType), with dimension(),
// component access by index and construction from a list of components (fromValues).
// Vector2: a two-component VectorN with x and y (DataType) and a constructor from x and y.
// MatrixMN: a matrix of any shape with rows(), columns() and entry access m(row, column); its rows and
// columns are vectors of type VectorType.
// Every conforming type also has a printable description().
//
// Stateless; any thread.
#pragma once

#include "MorvCore/FloatingPoint.h"

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace MorvCore {

template <class V>
concept VectorN = MathFloatingPoint<typename V::ElementType> &&
    requires(V v, const V cv, int64_t i, const std::vector<typename V::ElementType>& values) {
    { cv.dimension() } -> std::convertible_to<int64_t>;
    { v[i] } -> std::same_as<typename V::ElementType&>;
    { cv[i] } -> std::convertible_to<typename V::ElementType>;
    { V::fromValues(values) } -> std::same_as<V>;
    { cv.description() } -> std::convertible_to<std::string>;
};

template <class V>
concept Vector2 = VectorN<V> && MathFloatingPoint<typename V::DataType> &&
    std::same_as<decltype(V::x), typename V::DataType> && std::same_as<decltype(V::y), typename V::DataType> &&
    std::constructible_from<V, typename V::DataType, typename V::DataType>;

template <class M>
concept MatrixMN = VectorN<typename M::VectorType> && requires(M m, const M cm, int64_t r, int64_t c) {
    { cm.rows() } -> std::convertible_to<int64_t>;
    { cm.columns() } -> std::convertible_to<int64_t>;
    { m(r, c) } -> std::same_as<typename M::VectorType::ElementType&>;
    { cm(r, c) } -> std::convertible_to<typename M::VectorType::ElementType>;
};

// The error of the matrix algorithms: a linear system or an inverse met an exactly zero pivot.
class MathError : public std::runtime_error {
public:
    enum class Kind { singularity };

    static MathError singularity() { return MathError(Kind::singularity); }

    Kind kind() const { return kind_; }
    bool operator==(const MathError& other) const { return kind_ == other.kind_; }

private:
    explicit MathError(Kind kind) : std::runtime_error("singularity"), kind_(kind) {}
    Kind kind_;
};

// "[c0, c1, ...]" with every component in scientific notation; a vector of dimension 0 reads "[]".
template <VectorN V> std::string vectorDescription(const V& v) {
    std::string text = "[";
    const int64_t n = v.dimension();
    for (int64_t i = 0; i < n; ++i) {
        text += scientificDescription(v[i]);
        if (i < n - 1) {
            text += ", ";
        }
    }
    return text + "]";
}

} // namespace MorvCore

template <> struct std::hash<MorvCore::MathError> {
    size_t operator()(const MorvCore::MathError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.kind()));
    }
};
