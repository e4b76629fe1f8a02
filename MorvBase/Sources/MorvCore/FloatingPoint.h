// The element interfaces of the geometry library and the small operations every part of it shares.
//
// MathFloatingPoint is what vectors, matrices, lines and circles require of their element type: the
// arithmetic and ordering of a floating-point type, conversion to and from double, a tolerance
// (epsilon), the native machine representation and arc cosine, sine and cosine. float and double
// satisfy it; the platform float (CGFloat) is double and so satisfies it as double.
// LinearAlgebraFloatingPoint adds the LAPACK least-squares driver of the element's precision (gels).
// ComputationCollection marks the collections that the collection computations accept.
//
// Everything here is stateless; any thread.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ranges>
#include <span>
#include <string>
#include <vector>

namespace MorvCore {

// The per-type operations of an element type. Specialised for float and double only.
template <class T> struct FloatingPointTraits;

template <> struct FloatingPointTraits<float> {
    using NativeDataType = float;
    static constexpr float epsilon = 1e-5f;
    static float acos(float v) { return std::acos(v); }
    static float sin(float v) { return std::sin(v); }
    static float cos(float v) { return std::cos(v); }

    // The least-squares driver (xGELS) with LAPACK's argument list; status in *info. Never ends the
    // process: an illegal argument comes back as a negative status.
    static void gels(const char* trans, const int32_t* m, const int32_t* n, const int32_t* nrhs, float* a,
                     const int32_t* lda, float* b, const int32_t* ldb, float* work, const int32_t* lwork,
                     int32_t* info);
};

template <> struct FloatingPointTraits<double> {
    using NativeDataType = double;
    static constexpr double epsilon = 1e-10;
    static double acos(double v) { return std::acos(v); }
    static double sin(double v) { return std::sin(v); }
    static double cos(double v) { return std::cos(v); }

    static void gels(const char* trans, const int32_t* m, const int32_t* n, const int32_t* nrhs, double* a,
                     const int32_t* lda, double* b, const int32_t* ldb, double* work, const int32_t* lwork,
                     int32_t* info);
};

template <class T>
concept MathFloatingPoint = std::floating_point<T> && requires(T v) {
    typename FloatingPointTraits<T>::NativeDataType;
    { FloatingPointTraits<T>::epsilon } -> std::convertible_to<T>;
    { FloatingPointTraits<T>::acos(v) } -> std::same_as<T>;
    { FloatingPointTraits<T>::sin(v) } -> std::same_as<T>;
    { FloatingPointTraits<T>::cos(v) } -> std::same_as<T>;
};

template <class T>
concept LinearAlgebraFloatingPoint = MathFloatingPoint<T> &&
    requires(const char* trans, const int32_t* i, T* data, int32_t* info) {
    FloatingPointTraits<T>::gels(trans, i, i, i, data, i, data, i, data, i, info);
};

// Arrays, array slices and other sized random-access ranges.
template <class C>
concept ComputationCollection = std::ranges::random_access_range<C> && std::ranges::sized_range<C>;

template <MathFloatingPoint T> using NativeDataType = typename FloatingPointTraits<T>::NativeDataType;

template <MathFloatingPoint T> inline constexpr T epsilon = FloatingPointTraits<T>::epsilon;

// The element value nearest to a double (single precision rounds to nearest; 1e40 becomes infinity).
template <MathFloatingPoint T> constexpr T fromDouble(double value) {
    return static_cast<T>(value);
}

template <MathFloatingPoint T> constexpr double doubleValue(T value) {
    return static_cast<double>(value);
}

template <MathFloatingPoint T> constexpr void setDoubleValue(T& value, double newValue) {
    value = fromDouble<T>(newValue);
}

template <MathFloatingPoint T> constexpr NativeDataType<T> nativeValue(T value) {
    return value;
}

template <MathFloatingPoint T> T acos(T value) {
    return FloatingPointTraits<T>::acos(value);
}

template <MathFloatingPoint T> T sin(T value) {
    return FloatingPointTraits<T>::sin(value);
}

template <MathFloatingPoint T> T cos(T value) {
    return FloatingPointTraits<T>::cos(value);
}

// printf-style formatting of any length.
inline std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

// The value in scientific notation with four decimals: 1 gives "1.0000e+00", -250 "-2.5000e+02".
template <MathFloatingPoint T> std::string scientificDescription(T value) {
    return formatted("%1.4e", doubleValue(value));
}

// The component-wise minimum and maximum of the library. Ties and NaN: max gives b when b >= a, else
// a; min gives b when b < a, else a. So a NaN first argument comes back unchanged.
template <std::totally_ordered T> constexpr T max(T a, T b) {
    return b >= a ? b : a;
}

template <std::totally_ordered T> constexpr T min(T a, T b) {
    return b < a ? b : a;
}

// min(max(value, lower), upper). With lower > upper the result is upper.
template <std::totally_ordered T> constexpr T clamp(T value, T lower, T upper) {
    return MorvCore::min(MorvCore::max(value, lower), upper);
}

// lower when value < lower, else upper when value > upper, else value. With lower > upper a value
// below lower gives lower.
template <std::totally_ordered T> constexpr T clamped(T value, T lower, T upper) {
    if (value < lower) {
        return lower;
    }
    if (value > upper) {
        return upper;
    }
    return value;
}

} // namespace MorvCore
