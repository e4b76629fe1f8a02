// Array differences: compares an array with its previous state and reports the items that appeared, vanished and
// stayed, where the appeared and vanished ones sit, and which kept items changed position (every one whose first
// position changed, including those shifted by insertions or removals before them). Items are compared by
// equality and hashing, as members of a set; a duplicated item counts by its first occurrence when its position
// is compared. Keeps no state; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_set>
#include <vector>

#include "UI/IndexPath.h"

// One position change of a kept item: its index in the previous array and in the new one.
struct MVMovedItem {
    std::size_t from = 0, to = 0;
    bool operator==(const MVMovedItem&) const = default;
};

template <typename T, typename Hash = std::hash<T>> struct MVDiffArrayResult {
    std::unordered_set<T, Hash> addedItems, removedItems, keptItems;
    ui::IndexSet addedItemsIndexes, removedItemsIndexes;
    std::vector<MVMovedItem> movedItemsMapping;

    // No item appeared, vanished or moved.
    bool isEmpty() const { return addedItems.empty() && removedItems.empty() && movedItemsMapping.empty(); }
};

// `array` is the new state, `previous` the one before it (possibly empty). The moves are listed in the order the
// kept items first occur in the new array.
template <typename T, typename Hash = std::hash<T>>
MVDiffArrayResult<T, Hash> mv_differencesWithPreviousArray(const std::vector<T>& array,
                                                           const std::vector<T>& previous) {
    MVDiffArrayResult<T, Hash> r;
    const std::unordered_set<T, Hash> now(array.begin(), array.end());
    const std::unordered_set<T, Hash> before(previous.begin(), previous.end());
    for (const T& item : now) {
        (before.count(item) ? r.keptItems : r.addedItems).insert(item);
    }
    for (const T& item : before) {
        if (!now.count(item)) {
            r.removedItems.insert(item);
        }
    }
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (r.addedItems.count(array[i])) {
            r.addedItemsIndexes.insert(i);
        }
    }
    for (std::size_t i = 0; i < previous.size(); ++i) {
        if (r.removedItems.count(previous[i])) {
            r.removedItemsIndexes.insert(i);
        }
    }
    // First positions of each kept item, in both arrays.
    std::unordered_set<T, Hash> seen;
    for (std::size_t to = 0; to < array.size(); ++to) {
        const T& item = array[to];
        if (!r.keptItems.count(item) || !seen.insert(item).second) {
            continue;
        }
        std::size_t from = 0;
        while (!(previous[from] == item)) {
            ++from;
        }
        if (from != to) {
            r.movedItemsMapping.push_back({from, to});
        }
    }
    return r;
}
