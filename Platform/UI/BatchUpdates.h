// BatchUpdate and CheckedBatchUpdate: the changes a table or collection view collects during one batch update, and
// that update checked against the data source's counts before and after it. A checked update says where each
// section and each row (item) that was there before stands after the update; a refused one raises an
// internal-inconsistency exception whose reason names the faulty change and the counts. Plain values; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "UI/IndexPath.h"

namespace ui {

// Deletions, reloads and move sources name places before the update; insertions and move destinations places
// after it.
struct BatchUpdate {
    IndexSet insertedSections, deletedSections, reloadedSections;
    std::vector<std::pair<std::size_t, std::size_t>> movedSections;
    std::vector<IndexPath> insertedIndexPaths, deletedIndexPaths, reloadedIndexPaths;
    std::vector<std::pair<IndexPath, IndexPath>> movedIndexPaths;

    bool empty() const {
        return insertedSections.empty() && deletedSections.empty() && reloadedSections.empty() &&
               movedSections.empty() && insertedIndexPaths.empty() && deletedIndexPaths.empty() &&
               reloadedIndexPaths.empty() && movedIndexPaths.empty();
    }
};

// What the reasons of refused updates call the entries of a section: a table's rows or a collection's items.
enum class BatchUpdateEntries { Rows, Items };

class CheckedBatchUpdate {
public:
    // Checks `update` against the entry counts of each section before and after it; throws fnd::Exception
    // (kInternalInconsistencyException) when a change names a place that does not exist or the counts after the
    // update are not those before it with the changes made.
    CheckedBatchUpdate(BatchUpdate update, const std::vector<std::size_t>& oldCounts,
                       const std::vector<std::size_t>& newCounts, BatchUpdateEntries entries);

    const BatchUpdate& update() const { return update_; }
    // Where a section before the update stands after it; empty for a deleted section.
    std::optional<std::size_t> sectionAfterUpdate(std::size_t section) const {
        return section < oldToNew_.size() ? oldToNew_[section] : std::nullopt;
    }
    // Where an entry before the update stands after it; empty for entries that went or were reloaded (alone or with
    // their section).
    std::optional<IndexPath> indexPathAfterUpdate(const IndexPath& p) const;
    // The places after the update of those of `paths` that stay, in their order.
    std::vector<IndexPath> indexPathsAfterUpdate(const std::vector<IndexPath>& paths) const;

    // The entry changes, each place once.
    const std::set<IndexPath>& deleted() const { return deleted_; }
    const std::set<IndexPath>& inserted() const { return inserted_; }
    const std::set<IndexPath>& reloaded() const { return reloaded_; }

private:
    BatchUpdate update_;
    std::vector<std::optional<std::size_t>> oldToNew_;
    std::set<IndexPath> deleted_, inserted_, reloaded_;
};

} // namespace ui
