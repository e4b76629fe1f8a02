// The keyed difference of two arrays: which positions hold keys that only one array has, and which
// keys present in both arrays stand at different positions. Elements are compared by their key only,
// so an element whose other content changed under the same key is neither added nor removed.
// Header only; a pure function. Any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace MorvCore {

// An element that names the key identifying it; the key must be hashable and comparable for equality.
template <class T>
concept Differentiable = requires(const T& element) {
    {element.uniqueKey()};
    requires std::equality_comparable<std::remove_cvref_t<decltype(element.uniqueKey())>>;
    {
        std::hash<std::remove_cvref_t<decltype(element.uniqueKey())>>{}(element.uniqueKey())
        } -> std::convertible_to<std::size_t>;
};

// The result of `difference`. `movedFrom` and `movedTo` are aligned: entry k of both belongs to one key.
struct KeyedDifference {
    std::set<std::int64_t> inserted;     // positions in second whose key does not occur in first
    std::set<std::int64_t> removed;      // positions in first whose key does not occur in second
    std::vector<std::int64_t> movedFrom; // first occurrence in first of a shared key that moved
    std::vector<std::int64_t> movedTo;   // first occurrence in second of the same key

    bool operator==(const KeyedDifference&) const = default;
};

// Compares `first` with `second` by key. Every position of a key that only one array holds is
// reported; for a key both hold, only its first occurrence in each array is compared. Moved keys are
// listed in the order of their first occurrence in `first`.
template <Differentiable T> KeyedDifference difference(const std::vector<T>& first, const std::vector<T>& second) {
    using Key = std::remove_cvref_t<decltype(std::declval<const T&>().uniqueKey())>;

    // The first position of every key in each array; membership of a key follows from it.
    auto firstPositions = [](const std::vector<T>& array) {
        std::unordered_map<Key, std::int64_t> positions;
        for (std::size_t i = 0; i < array.size(); ++i) {
            positions.try_emplace(array[i].uniqueKey(), static_cast<std::int64_t>(i));
        }
        return positions;
    };
    const auto inFirst = firstPositions(first);
    const auto inSecond = firstPositions(second);

    KeyedDifference result;
    for (std::size_t i = 0; i < second.size(); ++i) {
        if (!inFirst.contains(second[i].uniqueKey())) {
            result.inserted.insert(static_cast<std::int64_t>(i));
        }
    }
    for (std::size_t i = 0; i < first.size(); ++i) {
        const auto position = static_cast<std::int64_t>(i);
        const auto other = inSecond.find(first[i].uniqueKey());
        if (other == inSecond.end()) {
            result.removed.insert(position);
        } else if (inFirst.at(first[i].uniqueKey()) == position && other->second != position) {
            result.movedFrom.push_back(position);
            result.movedTo.push_back(other->second);
        }
    }
    return result;
}

} // namespace MorvCore
