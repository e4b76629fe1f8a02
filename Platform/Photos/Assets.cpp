/*
 * Works out what a library change did to a fetch result that a caller still holds. The result's
 * own query is run again, and the two snapshots are compared by identifier to find removed,
 * inserted, changed and moved objects. Assets and collections go through the same template; the
 * change itself supplies only the identifiers altered in place.
 */
#include "Photos/Assets.h"

#include <algorithm>
#include <map>

namespace photos {

std::size_t countOfAssetsWithMediaType(const AssetFetchResult& result, MediaType type) {
    return static_cast<std::size_t>(std::count_if(result.objects().begin(), result.objects().end(),
                                                  [&](const AssetRef& asset) { return asset->mediaType == type; }));
}

namespace {

template <typename T>
std::optional<FetchResultChangeDetails<T>> detailsFor(const std::shared_ptr<const FetchResult<T>>& before,
                                                      const std::set<std::string>& changed) {
    // Without a query the result cannot be fetched again, so the caller gets the same answer as
    // for no change.
    if (!before || !before->query()) {
        return std::nullopt;
    }
    // The new result carries the query on, so it can be compared again after the next change.
    auto after = std::make_shared<const FetchResult<T>>(before->query()(), before->query());
    FetchResultChangeDetails<T> details;
    details.fetchResultBeforeChanges = before;
    details.fetchResultAfterChanges = after;

    std::map<std::string, std::size_t> afterIndex;
    for (std::size_t i = 0; i < after->count(); ++i) {
        afterIndex[after->objectAtIndex(i)->localIdentifier] = i;
    }
    std::map<std::string, std::size_t> beforeIndex;
    std::vector<std::pair<std::size_t, std::size_t>> kept; // in the order before
    for (std::size_t i = 0; i < before->count(); ++i) {
        const auto& identifier = before->objectAtIndex(i)->localIdentifier;
        beforeIndex[identifier] = i;
        if (auto found = afterIndex.find(identifier); found != afterIndex.end()) {
            kept.emplace_back(i, found->second);
        } else {
            details.removedIndexes.push_back(i);
        }
    }
    for (std::size_t i = 0; i < after->count(); ++i) {
        const auto& identifier = after->objectAtIndex(i)->localIdentifier;
        // An inserted object is not also listed as changed, even if its identifier is in the set.
        if (!beforeIndex.count(identifier)) {
            details.insertedIndexes.push_back(i);
        } else if (changed.count(identifier)) {
            details.changedIndexes.push_back(i);
        }
    }
    // Kept objects whose order among the kept ones differs have moved.
    std::vector<std::size_t> afterOrder;
    for (const auto& pair : kept) {
        afterOrder.push_back(pair.second);
    }
    // Comparing with the sorted positions ignores shifts caused by removals. Before A B C, after B
    // C gives 0 1, already sorted: no moves. Before A B C, after C A B gives 1 2 0 against 0 1 2,
    // so all three are listed as moves.
    auto sorted = afterOrder;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (afterOrder[k] != sorted[k]) {
            details.moves.push_back(kept[k]);
        }
    }
    if (details.removedIndexes.empty() && details.insertedIndexes.empty() && details.changedIndexes.empty() &&
        details.moves.empty()) {
        return std::nullopt;
    }
    return details;
}

} // namespace

std::optional<FetchResultChangeDetails<Asset>>
LibraryChange::changeDetailsForFetchResult(const AssetFetchResultRef& result) const {
    return detailsFor(result, changed_);
}

std::optional<FetchResultChangeDetails<AssetCollection>>
LibraryChange::changeDetailsForFetchResult(const CollectionFetchResultRef& result) const {
    return detailsFor(result, changed_);
}

} // namespace photos
