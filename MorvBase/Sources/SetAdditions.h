// SetAdditions: new sets made from sets (difference, intersection, mapping). Works on std::set and
// std::unordered_set; every function returns a new set and leaves its arguments alone. Pure; any thread.
#pragma once

#include <optional>
#include <set>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace ex_set_detail {

// The elements of `set` for which `keep` holds, in a new set of the same type.
template <typename Set, typename Keep> Set filteredSet(const Set& set, Keep keep) {
    Set result;
    for (const auto& element : set) {
        if (keep(element)) {
            result.insert(element);
        }
    }
    return result;
}

// The non-empty results of `block` (which returns an std::optional) for the elements of `set`, in a SetOf.
template <template <typename...> class SetOf, typename Set, typename Block>
auto mappedSet(const Set& set, Block& block) {
    using R = typename std::invoke_result_t<Block&, const typename Set::value_type&>::value_type;
    SetOf<R> result;
    for (const auto& element : set) {
        if (auto mapped = block(element)) {
            result.insert(std::move(*mapped));
        }
    }
    return result;
}

} // namespace ex_set_detail

// The receiver's elements that are not in `other`.
template <typename Set> Set ex_setByRemovingObjectsFromSet(const Set& set, const Set& other) {
    return ex_set_detail::filteredSet(set, [&](const auto& element) { return !other.contains(element); });
}

// The receiver's elements that are also in `other`.
template <typename Set> Set ex_setByIntersectingWithSet(const Set& set, const Set& other) {
    return ex_set_detail::filteredSet(set, [&](const auto& element) { return other.contains(element); });
}

// The results of the block for each element, leaving out the empty ones. The block returns an
// std::optional<R>; the result is a std::set<R> (std::unordered_set<R> for an unordered receiver).
template <typename T, typename Block> auto ex_setByApplyingBlock(const std::set<T>& set, Block&& block) {
    return ex_set_detail::mappedSet<std::set>(set, block);
}

template <typename T, typename Block> auto ex_setByApplyingBlock(const std::unordered_set<T>& set, Block&& block) {
    return ex_set_detail::mappedSet<std::unordered_set>(set, block);
}
