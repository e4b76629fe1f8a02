// SetAdditions: new sets made from sets (difference, intersection, mapping). Works on std::set and
// std::unordered_set; every function returns a new set and leaves its arguments alone. Pure; any thread.
#pragma once

#include <optional>
#include <set>
#include <type_traits>
#include <unordered_set>
#include <utility>

// The receiver's elements that are not in `other`.
template <typename Set> Set ex_setByRemovingObjectsFromSet(const Set& set, const Set& other) {
    Set result;
    for (const auto& element : set) {
        if (!other.contains(element)) {
            result.insert(element);
        }
    }
    return result;
}

// The receiver's elements that are also in `other`.
template <typename Set> Set ex_setByIntersectingWithSet(const Set& set, const Set& other) {
    Set result;
    for (const auto& element : set) {
        if (other.contains(element)) {
            result.insert(element);
        }
    }
    return result;
}

// The results of the block for each element, leaving out the empty ones. The block returns an
// std::optional<R>; the result is a std::set<R> (std::unordered_set<R> for an unordered receiver).
template <typename T, typename Block> auto ex_setByApplyingBlock(const std::set<T>& set, Block&& block) {
    using R = typename std::invoke_result_t<Block&, const T&>::value_type;
    std::set<R> result;
    for (const auto& element : set) {
        if (auto mapped = block(element)) {
            result.insert(std::move(*mapped));
        }
    }
    return result;
}

template <typename T, typename Block> auto ex_setByApplyingBlock(const std::unordered_set<T>& set, Block&& block) {
    using R = typename std::invoke_result_t<Block&, const T&>::value_type;
    std::unordered_set<R> result;
    for (const auto& element : set) {
        if (auto mapped = block(element)) {
            result.insert(std::move(*mapped));
        }
    }
    return result;
}
