/*
 * Checks which index paths a rectangle over a two-section flow layout yields, with expected values
 * worked out from item size, header height and view width. An empty rectangle gives no result at
 * all, while one that merely misses the cells gives an empty list.
 */
#include <gtest/gtest.h>

#include "MorvUI/UICollectionViewAdditions.h"

using namespace ui;

namespace {

class Grid : public CollectionViewDataSource {
public:
    std::size_t numberOfSectionsInCollectionView(CollectionView&) override { return 2; }
    std::size_t collectionViewNumberOfItemsInSection(CollectionView&, std::size_t) override { return 4; }
    CollectionViewCellRef collectionViewCellForItemAtIndexPath(CollectionView& cv, const IndexPath& p) override {
        return cv.dequeueReusableCellWithReuseIdentifier("Cell", p);
    }
};

} // namespace

TEST(UICollectionViewAdditions, IndexPathsOfTheCellsInARectangle) {
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    // Two items of 100 fill a width of 210 with 10 between them, so the second column spans 110 to
    // 210.
    layout->setItemSize({100, 100});
    layout->setHeaderReferenceSize({0, 30});
    auto grid = std::make_shared<Grid>();
    auto view = View::make<CollectionView>(Rect(0, 0, 210, 400), layout);
    view->registerClassForCellWithReuseIdentifier<CollectionViewCell>("Cell");
    view->setDataSource(grid);

    // Two items a line: section 0 is its header (0-30) and lines at 30 and 140; section 1's header is at 240.
    EXPECT_EQ(ex_indexPathsForCellsInRect(*view, Rect(0, 0, 0, 0)), std::nullopt);
    EXPECT_EQ(ex_indexPathsForCellsInRect(*view, Rect(0, 0, 210, 20)), std::vector<IndexPath>{});
    // x from 150 to 160 touches the second column only. Section 1's cells start at 240 + 30 = 270,
    // just above the lower edge at 280, so its item 1 is included.
    EXPECT_EQ(ex_indexPathsForCellsInRect(*view, Rect(150, 0, 10, 280)),
              (std::vector<IndexPath>{{0, 1}, {0, 3}, {1, 1}}));
}
