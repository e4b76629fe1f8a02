// IndexPath and IndexSet: the positions of rows and items in tables and collections (a section and a row or
// item within it), ordered section first, and the sets of indexes that batch updates and selections are given in.
// Plain values; any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <set>

namespace ui {

struct IndexPath {
    std::size_t section = 0;
    // The row of a table, the item of a collection: one index, two names.
    std::size_t row = 0;

    static IndexPath forRow(std::size_t row, std::size_t section) { return {section, row}; }
    static IndexPath forItem(std::size_t item, std::size_t section) { return {section, item}; }
    std::size_t item() const { return row; }

    auto operator<=>(const IndexPath&) const = default;
    bool operator==(const IndexPath&) const = default;
};

using IndexSet = std::set<std::size_t>;

} // namespace ui

template <> struct std::hash<ui::IndexPath> {
    std::size_t operator()(const ui::IndexPath& p) const noexcept { return (p.section << 32) ^ p.row; }
};
