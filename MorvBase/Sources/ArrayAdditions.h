// ArrayAdditions: small transformations of std::vector — mapping with dropped empty results, filtering,
// reversing, interleaving halves, removing by index and deep copies. Templates with no shared state; any
// thread (the usual rule for the vectors passed in applies).
#pragma once

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "Foundation/Error.h"

namespace ex_array_detail {

template <typename T> struct OptionalValue { using type = T; };
template <typename T> struct OptionalValue<std::optional<T>> { using type = T; };

// The element that a block's result contributes: the value inside an optional, or the result itself.
template <typename F, typename T>
using MappedType = typename OptionalValue<std::remove_cvref_t<std::invoke_result_t<F&, const T&>>>::type;

template <typename R, typename Out> void appendResult(R&& result, Out& out) {
    if constexpr (requires { result.has_value(); }) {
        if (result.has_value()) {
            out.insert(out.end(), *std::forward<R>(result));
        }
    } else {
        out.insert(out.end(), std::forward<R>(result));
    }
}

template <typename T> T copyElement(const T& element) {
    return element;
}
// Shared objects are copied, not shared, by a deep copy.
template <typename T> std::shared_ptr<T> copyElement(const std::shared_ptr<T>& element) {
    return element ? std::make_shared<T>(*element) : nullptr;
}

[[noreturn]] inline void raiseIndexOutOfRange(size_t index, size_t count) {
    throw fnd::Exception(fnd::kRangeException,
                         "index " + std::to_string(index) + " beyond bounds [0 .. " + std::to_string(count) + ")");
}

} // namespace ex_array_detail

// The block's result for each element, in order. A block returning std::optional has its empty results
// left out.
template <typename T, typename F>
std::vector<ex_array_detail::MappedType<F, T>> ex_arrayByApplyingBlock(const std::vector<T>& array, F block) {
    std::vector<ex_array_detail::MappedType<F, T>> out;
    out.reserve(array.size());
    for (const T& element : array) {
        ex_array_detail::appendResult(block(element), out);
    }
    return out;
}

// The set of the block's results (empty optionals left out).
template <typename T, typename F>
std::set<ex_array_detail::MappedType<F, T>> ex_setByApplyingBlock(const std::vector<T>& array, F block) {
    std::set<ex_array_detail::MappedType<F, T>> out;
    for (const T& element : array) {
        ex_array_detail::appendResult(block(element), out);
    }
    return out;
}

// The elements for which the block answers true, in order.
template <typename T, typename F> std::vector<T> ex_filteredArrayWithBlock(const std::vector<T>& array, F block) {
    std::vector<T> out;
    std::copy_if(array.begin(), array.end(), std::back_inserter(out), block);
    return out;
}

template <typename T> std::vector<T> ex_reversedArray(const std::vector<T>& array) {
    return std::vector<T>(array.rbegin(), array.rend());
}

// The first ceil(n / 2) elements interleaved with the last floor(n / 2), the first half leading:
// x0, x3, x1, x4, x2 for five elements. Two elements or fewer come back as they are.
template <typename T> std::vector<T> ex_arrayBySortingInterleavedArray(const std::vector<T>& array) {
    const size_t n = array.size();
    if (n <= 2) {
        return array;
    }
    const size_t half = n / 2;
    const size_t firstHalf = n - half;
    std::vector<T> out;
    out.reserve(n);
    for (size_t k = 0; k < firstHalf; ++k) {
        out.push_back(array[k]);
        if (k < half) {
            out.push_back(array[firstHalf + k]);
        }
    }
    return out;
}

// A copy without the elements at the given indexes. REQUIRES: every index is below the count (an
// out-of-range index throws a range exception).
template <typename T>
std::vector<T> ex_arrayByRemovingObjectsAtIndexes(const std::vector<T>& array, const std::set<size_t>& indexes) {
    if (!indexes.empty() && *indexes.rbegin() >= array.size()) {
        ex_array_detail::raiseIndexOutOfRange(*indexes.rbegin(), array.size());
    }
    std::vector<T> out;
    out.reserve(array.size() - indexes.size());
    for (size_t i = 0; i < array.size(); ++i) {
        if (!indexes.contains(i)) {
            out.push_back(array[i]);
        }
    }
    return out;
}

// A copy without the element at `index`. REQUIRES: index below the count (else a range exception).
template <typename T> std::vector<T> ex_arrayByRemovingObjectAtIndex(const std::vector<T>& array, size_t index) {
    return ex_arrayByRemovingObjectsAtIndexes(array, std::set<size_t>{index});
}

// A copy whose elements are copies of the receiver's; elements held by std::shared_ptr are copied into
// new objects rather than shared. (Vectors are mutable or not by their constness, so the two forms agree.)
template <typename T> std::vector<T> ex_deepCopy(const std::vector<T>& array) {
    std::vector<T> out;
    out.reserve(array.size());
    for (const T& element : array) {
        out.push_back(ex_array_detail::copyElement(element));
    }
    return out;
}

template <typename T> std::vector<T> ex_deepMutableCopy(const std::vector<T>& array) {
    return ex_deepCopy(array);
}

// Removes every element from `index` to the end; nothing when the index is at or past the end.
template <typename T> void ex_removeObjectsFromIndex(std::vector<T>& array, size_t index) {
    if (index < array.size()) {
        array.erase(array.begin() + static_cast<std::ptrdiff_t>(index), array.end());
    }
}
