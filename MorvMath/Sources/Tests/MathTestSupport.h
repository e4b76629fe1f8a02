// Helpers shared by the math library's tests: every value structure viewed as its list of elements (widened
// to double, which is exact for float), so that results can be matched with gmock's ElementsAre, IsNan and
// DoubleNear.
#pragma once

#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MorvMath.h"

template <template <class> class S, class T> std::vector<double> elements(const S<T>& value) {
    static_assert(sizeof(S<T>) % sizeof(T) == 0);
    constexpr size_t count = sizeof(S<T>) / sizeof(T);
    T raw[count];
    std::memcpy(raw, &value, sizeof value);
    return std::vector<double>(raw, raw + count);
}

// Element-wise closeness to the expected values.
inline ::testing::Matcher<std::vector<double>> near(std::vector<double> expected, double tolerance) {
    std::vector<::testing::Matcher<double>> each;
    for (double e : expected) {
        each.push_back(::testing::DoubleNear(e, tolerance));
    }
    return ::testing::ElementsAreArray(each);
}

// A tolerance that suits the element precision: a few units in the last place near 1.
template <class T> constexpr double tolerance() {
    return sizeof(T) == 4 ? 1e-6 : 1e-14;
}

using Precisions = ::testing::Types<float, double>;

inline constexpr double kPi = 3.14159265358979323846;
