/*
 * Asks a collection view's layout what falls in a rectangle and keeps the index paths of the
 * cells, preparing the layout before the query.
 */
#include "MorvUI/UICollectionViewAdditions.h"

std::optional<std::vector<ui::IndexPath>> ex_indexPathsForCellsInRect(ui::CollectionView& collectionView,
                                                                      const ui::Rect& rect) {
    collectionView.numberOfSections(); // the layout reads the counts the view holds
    auto& layout = *collectionView.collectionViewLayout();
    layout.prepareIfNeeded();
    const auto attributes = layout.layoutAttributesForElementsInRect(rect);
    if (attributes.empty()) {
        return std::nullopt;
    }
    std::vector<ui::IndexPath> paths;
    for (const auto& a : attributes) {
        if (a->representedElementCategory() == ui::CollectionElementCategory::Cell) {
            paths.push_back(a->indexPath());
        }
    }
    // This list can be empty too: when the rectangle holds only supplementary or decoration views,
    // the result is an empty vector, not nullopt.
    return paths;
}
