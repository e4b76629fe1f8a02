// Collection view additions: the index paths of the cells that a collection view's layout places in a rectangle,
// as the photo grids ask when they decide which thumbnails to cache. Free functions over the interface layer's
// collection view; main queue only.
#pragma once

#include <optional>
#include <vector>

#include "UI/CollectionView.h"

// The index paths of the layout's cell attributes in the rectangle, in the layout's order (supplementary and
// decoration views are skipped); empty (nil) when the layout has no attributes there at all.
std::optional<std::vector<ui::IndexPath>> ex_indexPathsForCellsInRect(ui::CollectionView& collectionView,
                                                                      const ui::Rect& rect);
