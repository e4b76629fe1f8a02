// Computations over whole collections: the mean and the population variance of a value derived from
// each element, selections of array elements by position, removal of an element by value, and the
// merging of two hash dictionaries.
// Header only; pure functions of their arguments (the removal and the in-place merge change only the
// value they are given). Any thread.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <ranges>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Foundation/Error.h"
#include "MorvCore/FloatingPoint.h"

namespace MorvCore {

// A transform from an element of C to a number.
template <class F, class C>
concept ElementMeasure = std::invocable<F&, std::ranges::range_reference_t<C>> &&
                         std::convertible_to < std::invoke_result_t<F&, std::ranges::range_reference_t<C>>,
double > ;

// The mean of f(e) over the elements of `collection` (an array, an array slice or another sized
// random-access range), in double precision; 0 for an empty collection.
template <ComputationCollection C, ElementMeasure<C> F> double mean(C&& collection, F f) {
    std::int64_t count = 0;
    double sum = 0.0;
    for (auto&& element : collection) {
        ++count;
        sum += static_cast<double>(std::invoke(f, element));
    }
    return sum / static_cast<double>(std::max<std::int64_t>(count, 1));
}

// The mean and the population variance (divided by the count) of f(e), in one pass: the variance is
// the mean of the squares minus the square of the mean, so rounding can leave it slightly below 0.
// (0, 0) for an empty collection.
template <ComputationCollection C, ElementMeasure<C> F> std::pair<double, double> meanAndVariance(C&& collection, F f) {
    std::int64_t count = 0;
    double sum = 0.0;
    double sumOfSquares = 0.0;
    for (auto&& element : collection) {
        const double value = static_cast<double>(std::invoke(f, element));
        sum += value;
        sumOfSquares += value * value;
        ++count;
    }
    if (count >= 1) {
        sum /= static_cast<double>(count);
        sumOfSquares /= static_cast<double>(count);
    }
    return {sum, sumOfSquares - sum * sum};
}

// The elements of `array` at `positions`, in the order of the positions; repeats are allowed.
// REQUIRES: every position lies in 0 ..< array.size(); otherwise throws a range exception before
// anything is copied.
template <class T>
std::vector<T> elementsAtIndices(const std::vector<T>& array, const std::vector<std::int64_t>& positions) {
    const auto count = static_cast<std::int64_t>(array.size());
    for (const std::int64_t position : positions) {
        if (position < 0 || position >= count) {
            throw fnd::Exception(fnd::kRangeException, "elementsAtIndices: position " + std::to_string(position) +
                                                           " outside 0..<" + std::to_string(count));
        }
    }
    std::vector<T> result;
    result.reserve(positions.size());
    for (const std::int64_t position : positions) {
        result.push_back(array[static_cast<std::size_t>(position)]);
    }
    return result;
}

// The elements at positions 0, step, 2·step, ... below the count: ⌈count / step⌉ elements.
// REQUIRES: step >= 1; otherwise throws an invalid-argument exception.
template <class T> std::vector<T> everyNth(const std::vector<T>& array, std::int64_t step) {
    if (step < 1) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "everyNth: step " + std::to_string(step) + " below 1");
    }
    const auto count = static_cast<std::int64_t>(array.size());
    const std::int64_t picked = (count + step - 1) / step;
    std::vector<std::int64_t> positions;
    positions.reserve(static_cast<std::size_t>(picked));
    for (std::int64_t i = 0; i < picked; ++i) {
        positions.push_back(i * step);
    }
    return elementsAtIndices(array, positions);
}

// `wanted` elements spread evenly from the first to the last: position i is i·(count − 1) / (wanted − 1)
// rounded towards zero. The whole array when wanted >= count, nothing when wanted is 0, and the first
// element alone when wanted is 1 (the spread formula has no meaning there).
// REQUIRES: wanted >= 0; otherwise throws an invalid-argument exception.
template <class T> std::vector<T> evenlySpaced(const std::vector<T>& array, std::int64_t wanted) {
    if (wanted < 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException,
                             "evenlySpaced: count " + std::to_string(wanted) + " below 0");
    }
    const auto count = static_cast<std::int64_t>(array.size());
    if (wanted >= count) {
        return array;
    }
    if (wanted == 0) {
        return {};
    }
    if (wanted == 1) {
        return {array.front()};
    }
    std::vector<std::int64_t> positions;
    positions.reserve(static_cast<std::size_t>(wanted));
    for (std::int64_t i = 0; i < wanted; ++i) {
        positions.push_back(i * (count - 1) / (wanted - 1));
    }
    return elementsAtIndices(array, positions);
}

// Removes the first element equal to `element`; does nothing when there is none.
template <std::equality_comparable T> void remove(std::vector<T>& array, const std::type_identity_t<T>& element) {
    if (auto found = std::find(array.begin(), array.end(), element); found != array.end()) {
        array.erase(found);
    }
}

// Every entry of `left` and of `right`; for a key in both, the value of `right`.
template <class K, class V, class H, class E, class A>
std::unordered_map<K, V, H, E, A>& operator+=(std::unordered_map<K, V, H, E, A>& left,
                                              const std::unordered_map<K, V, H, E, A>& right) {
    for (const auto& [key, value] : right) {
        left.insert_or_assign(key, value);
    }
    return left;
}

template <class K, class V, class H, class E, class A>
std::unordered_map<K, V, H, E, A> operator+(std::unordered_map<K, V, H, E, A> left,
                                            const std::unordered_map<K, V, H, E, A>& right) {
    left += right;
    return left;
}

} // namespace MorvCore
