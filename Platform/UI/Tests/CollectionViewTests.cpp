#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "UI/CollectionView.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

#include "UITestSupport.h"

using namespace ui;
using uitest::reasonOf;

namespace {

class Header : public CollectionReusableView {
public:
    using CollectionReusableView::CollectionReusableView;
};

// Sections of items whose counts the test changes; cells and headers from registrations.
class Source : public CollectionViewDataSource, public CollectionViewDelegateFlowLayout {
public:
    std::vector<std::size_t> counts{3, 2};
    std::vector<IndexPath> selections, deselections;
    std::optional<Size> bigFirstItem;
    int sizeQueries = 0;
    std::size_t numberOfSectionsInCollectionView(CollectionView&) override { return counts.size(); }
    std::size_t collectionViewNumberOfItemsInSection(CollectionView&, std::size_t s) override { return counts[s]; }
    CollectionViewCellRef collectionViewCellForItemAtIndexPath(CollectionView& cv, const IndexPath& p) override {
        auto cell = cv.dequeueReusableCellWithReuseIdentifier("Cell", p);
        cell->setTag(static_cast<long>(p.section * 100000 + p.row));
        return cell;
    }
    CollectionReusableViewRef collectionViewViewForSupplementaryElementOfKind(CollectionView& cv,
                                                                              const std::string& kind,
                                                                              const IndexPath& p) override {
        return cv.dequeueReusableSupplementaryViewOfKind(kind, "Header", p);
    }
    std::optional<Size> collectionViewLayoutSizeForItemAtIndexPath(CollectionView&, CollectionViewLayout&,
                                                                   const IndexPath& p) override {
        ++sizeQueries;
        if (bigFirstItem && p.row == 0) {
            return bigFirstItem;
        }
        return std::nullopt;
    }
    void collectionViewDidSelectItemAtIndexPath(CollectionView&, const IndexPath& p) override {
        selections.push_back(p);
    }
    void collectionViewDidDeselectItemAtIndexPath(CollectionView&, const IndexPath& p) override {
        deselections.push_back(p);
    }
};

struct CollectionScene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 420, 600));
    std::shared_ptr<CollectionViewFlowLayout> layout = std::make_shared<CollectionViewFlowLayout>();
    std::shared_ptr<CollectionView> view;
    std::shared_ptr<Source> source = std::make_shared<Source>();
    TestDriver driver{window};
    explicit CollectionScene(Size itemSize = {200, 200}, double headerHeight = 0) {
        layout->setItemSize(itemSize);
        layout->setHeaderReferenceSize({0, headerHeight});
        view = View::make<CollectionView>(Rect(0, 0, 420, 600), layout);
        view->registerClassForCellWithReuseIdentifier<CollectionViewCell>("Cell");
        view->registerClassForSupplementaryViewOfKind<Header>(kCollectionElementKindSectionHeader, "Header");
        window->makeKeyAndVisible();
        window->addSubview(view);
        view->setDataSource(source);
        view->setDelegate(source);
        view->layoutIfNeeded();
    }
    Rect frameOf(const IndexPath& p) const { return view->layoutAttributesForItemAtIndexPath(p)->frame(); }
};

} // namespace

TEST(CollectionViewFlowLayout, PutsAsManyItemsOnALineAsFitAndHeadersAboveTheirSections) {
    CollectionScene s({200, 200}, 22);
    // Two 200-point items with 10 points between them fit 420 points; the third starts a line of its own, centred.
    EXPECT_EQ(s.frameOf({0, 0}), Rect(0, 22, 200, 200));
    EXPECT_EQ(s.frameOf({0, 1}), Rect(220, 22, 200, 200));
    EXPECT_EQ(s.frameOf({0, 2}), Rect(110, 232, 200, 200));
    // Section 1 begins with its header right after section 0's last line; its first item stands below the header.
    auto header = s.view->layoutAttributesForSupplementaryElementOfKind(kCollectionElementKindSectionHeader, {1, 0});
    ASSERT_TRUE(header);
    EXPECT_EQ(header->frame(), Rect(0, 432, 420, 22));
    EXPECT_EQ(s.frameOf({1, 0}).y(), header->frame().maxY());
    EXPECT_EQ(s.view->contentSize(), (Size{420, 454 + 200}));
    ASSERT_TRUE(s.view->supplementaryViewForElementKind(kCollectionElementKindSectionHeader, {0, 0}));

    // Section insets narrow the lines; items of different heights are centred on their line; lines keep the line
    // spacing between their tallest items.
    s.layout->setHeaderReferenceSize({});
    s.layout->setSectionInset({5, 10, 5, 10});
    s.layout->setItemSize({100, 50});
    s.layout->setMinimumLineSpacing(4);
    s.source->bigFirstItem = Size{100, 80};
    s.layout->invalidateLayout();
    s.view->layoutIfNeeded();
    // 400 points across: three items with at least 10 between; the rest spread them to the insets.
    EXPECT_EQ(s.frameOf({0, 0}), Rect(10, 5, 100, 80));
    EXPECT_EQ(s.frameOf({0, 1}), Rect(160, 20, 100, 50));
    EXPECT_EQ(s.frameOf({0, 2}), Rect(310, 20, 100, 50));
    EXPECT_EQ(s.frameOf({1, 0}).y(), 5 + 80 + 5 + 5);
}

TEST(CollectionViewFlowLayout, ALeadingLastLineStandsUnderTheColumnsAbove) {
    // 420 points hold three 120-point items 30 apart: a section's last line with room left starts at the left, each
    // item in its column; full lines and items of mixed sizes keep their places.
    struct Case {
        const char* name;
        std::vector<std::size_t> counts;
        std::optional<Size> bigFirstItem;
        std::vector<std::pair<IndexPath, double>> xs;
    };
    const Case cases[] = {
        {"one item", {1}, std::nullopt, {{{0, 0}, 0}}},
        {"two items", {2}, std::nullopt, {{{0, 0}, 0}, {{0, 1}, 150}}},
        {"a full line, then two", {5}, std::nullopt, {{{0, 2}, 300}, {{0, 3}, 0}, {{0, 4}, 150}}},
        {"a full line: spread as before", {3}, std::nullopt, {{{0, 0}, 0}, {{0, 1}, 150}, {{0, 2}, 300}}},
        {"each section's last line", {1, 2}, std::nullopt, {{{0, 0}, 0}, {{1, 0}, 0}, {{1, 1}, 150}}},
        {"mixed sizes: the minimum spacing", {2}, Size{100, 120}, {{{0, 0}, 0}, {{0, 1}, 110}}},
    };
    for (const Case& c : cases) {
        CollectionScene s({120, 120}, 0);
        s.layout->setLastLineAlignment(CollectionViewFlowLayoutLastLineAlignment::Leading);
        s.source->counts = c.counts;
        s.source->bigFirstItem = c.bigFirstItem;
        s.view->reloadData();
        s.view->layoutIfNeeded();
        for (const auto& [path, x] : c.xs) {
            EXPECT_DOUBLE_EQ(s.frameOf(path).x(), x) << c.name << ": item " << path.section << "." << path.row;
        }
    }
}

TEST(CollectionViewFlowLayout, ScrollsHorizontallyInColumns) {
    CollectionScene s({100, 250}, 0);
    s.layout->setScrollDirection(CollectionViewScrollDirection::Horizontal);
    s.layout->setHeaderReferenceSize({30, 0});
    s.view->layoutIfNeeded();
    // 600 points high: two items per column, the header a strip at the left of each section.
    EXPECT_EQ(s.frameOf({0, 0}), Rect(30, 0, 100, 250));
    EXPECT_EQ(s.frameOf({0, 1}), Rect(30, 350, 100, 250));
    EXPECT_EQ(s.frameOf({0, 2}), Rect(140, 175, 100, 250));
    EXPECT_EQ(s.frameOf({1, 0}).x(), 240 + 30);
    EXPECT_EQ(s.view->contentSize(), (Size{370, 600}));
}

TEST(CollectionViewFlowLayout, AttributesInARectAndInvalidation) {
    CollectionScene s({200, 200}, 22);
    auto kinds = [&](const Rect& r) {
        std::vector<std::string> out;
        for (const auto& a : s.layout->layoutAttributesForElementsInRect(r)) {
            out.push_back(a->representedElementKind().value_or("cell") + " " + std::to_string(a->indexPath().section) +
                          "." + std::to_string(a->indexPath().row));
        }
        return out;
    };
    EXPECT_TRUE(kinds(Rect(0, 0, 0, 0)).empty());
    EXPECT_EQ(kinds(Rect(0, 300, 420, 1)), (std::vector<std::string>{"cell 0.2"}));
    EXPECT_EQ(kinds(Rect(320, 430, 10, 30)),
              (std::vector<std::string>{kCollectionElementKindSectionHeader + " 1.0", "cell 1.1"}));

    // A flow context that keeps the delegate metrics and attributes does not ask the delegate again; a full
    // invalidation does.
    const int asked = s.source->sizeQueries;
    auto keep = std::make_shared<CollectionViewFlowLayoutInvalidationContext>();
    keep->setInvalidateFlowLayoutDelegateMetrics(false);
    keep->setInvalidateFlowLayoutAttributes(false);
    keep->invalidateSupplementaryElementsOfKind(kCollectionElementKindSectionHeader, {{1, 0}});
    s.layout->invalidateLayoutWithContext(*keep);
    s.view->layoutIfNeeded();
    EXPECT_EQ(s.source->sizeQueries, asked);
    s.layout->invalidateLayout();
    s.view->layoutIfNeeded();
    EXPECT_GT(s.source->sizeQueries, asked);
    // A change of width invalidates the flow layout; scrolling does not.
    EXPECT_FALSE(s.layout->shouldInvalidateLayoutForBoundsChange(Rect(0, 50, 420, 600)));
    s.view->setFrame(Rect(0, 0, 200, 600));
    s.view->layoutIfNeeded();
    EXPECT_EQ(s.frameOf({0, 1}), Rect(0, 232, 200, 200));
}

TEST(CollectionView, ShowsOnlyWhatIsInViewAndReusesViews) {
    CollectionScene s({100, 100}, 0);
    s.source->counts = {5000};
    s.view->reloadData();
    s.view->layoutIfNeeded();
    // Three items a line (four would need 430 points), lines 110 points apart: six lines in 600 points.
    const std::size_t onScreen = s.view->visibleCells().size();
    EXPECT_EQ(onScreen, 3u * 6);
    for (double y = 0; y < s.view->contentSize().height; y += 40) {
        s.view->setContentOffset({0, std::min(y, s.view->maximumContentOffset().y)});
        s.view->layoutIfNeeded();
    }
    EXPECT_LE(s.view->numberOfViewsCreated(), onScreen + 3 * 2);
    EXPECT_EQ(s.view->indexPathsForVisibleItems().back(), (IndexPath{0, 4999}));
    EXPECT_EQ(s.view->cellForItemAtIndexPath({0, 4999})->tag(), 4999);
    EXPECT_EQ(s.view->cellForItemAtIndexPath({0, 0}), nullptr);
    s.view->scrollToItemAtIndexPath({0, 30}, kCollectionViewScrollPositionTop, false);
    EXPECT_EQ(s.view->contentOffset().y, 10 * 110);
    // With no position the view scrolls only as far as brings the item in; centred puts its middle in the middle.
    s.view->scrollToItemAtIndexPath({0, 60}, kCollectionViewScrollPositionNone, false);
    EXPECT_EQ(s.view->contentOffset().y, 20 * 110 + 100 - 600);
    s.view->scrollToItemAtIndexPath({0, 30}, kCollectionViewScrollPositionCenteredVertically, false);
    EXPECT_EQ(s.view->contentOffset().y, 10 * 110 + 50 - 300);
    s.view->scrollToItemAtIndexPath({0, 30}, kCollectionViewScrollPositionTop, false);
    EXPECT_EQ(s.view->indexPathForItemAtPoint({200, 10 * 110 + 50}), (IndexPath{0, 31}));
    EXPECT_EQ(s.view->indexPathForItemAtPoint({130, 10 * 110 + 50}), std::nullopt); // in the spacing
}

TEST(CollectionView, BackgroundViewsStandBehindTheRestAndFillTheBounds) {
    CollectionScene s({100, 100}, 0);
    auto first = View::make(Rect(0, 0, 10, 10)), second = View::make(Rect(0, 0, 10, 10));
    s.view->setBackgroundView(first);
    s.view->setBackgroundView(second);
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(s.view->subviews().front(), second);
    EXPECT_EQ(second->frame(), s.view->bounds());
    auto cell = s.view->cellForItemAtIndexPath({0, 0});
    ASSERT_TRUE(cell);
    cell->setBackgroundView(first);
    EXPECT_EQ(cell->subviews().front(), first);
    EXPECT_EQ(first->frame(), cell->bounds());
}

TEST(CollectionView, AViewPutOverTheElementsStaysOverThoseThatComeOrArePlacedAgainLater) {
    // A dimming overlay over the grid: the cells of a reload and the headers placed again at each layout stand
    // under it, above the background view.
    CollectionScene s({100, 100}, 30);
    auto background = View::make(Rect(0, 0, 10, 10));
    s.view->setBackgroundView(background);
    auto overlay = View::make(s.view->bounds());
    s.view->addSubview(overlay);
    auto indexOf = [&](const View* v) {
        const auto& subs = s.view->subviews();
        return std::size_t(std::find_if(subs.begin(), subs.end(), [&](const ViewRef& x) { return x.get() == v; }) -
                           subs.begin());
    };
    auto expectAllUnderTheOverlay = [&](const char* when) {
        s.view->layoutIfNeeded();
        std::size_t elements = 0;
        for (const auto& sub : s.view->subviews()) {
            if (dynamic_cast<CollectionReusableView*>(sub.get())) {
                ++elements;
                EXPECT_LT(indexOf(sub.get()), indexOf(overlay.get())) << when;
                EXPECT_GT(indexOf(sub.get()), indexOf(background.get())) << when;
            }
        }
        EXPECT_GT(elements, 2u) << when;
    };
    expectAllUnderTheOverlay("laid out again");
    s.source->counts = {};
    s.view->reloadData();
    s.view->layoutIfNeeded();
    s.source->counts = {4, 3};
    s.view->reloadData();
    expectAllUnderTheOverlay("after an empty grid filled again");
    s.view->setContentOffset({0, 40});
    expectAllUnderTheOverlay("scrolled");
}

TEST(CollectionView, BatchUpdatesAreCheckedAgainstTheCounts) {
    CollectionScene s({100, 100}, 0);
    // One item inserted, but the data source still has three.
    std::string reason = reasonOf([&] { s.view->insertItemsAtIndexPaths({{0, 0}}); });
    EXPECT_NE(reason.find("section 0"), std::string::npos) << reason;
    EXPECT_NE(reason.find("(3)"), std::string::npos) << reason;
    EXPECT_NE(reason.find("inserted (1)"), std::string::npos) << reason;
    EXPECT_NE(reason.find("deleted (0)"), std::string::npos) << reason;
    EXPECT_NE(reason.find("after the update (3)"), std::string::npos) << reason;
    // Deleting from section 1 while adding two: 2 - 1 != 4.
    s.source->counts = {3, 4};
    reason = reasonOf([&] { s.view->performBatchUpdates([&] { s.view->deleteItemsAtIndexPaths({{1, 0}}); }); });
    EXPECT_NE(reason.find("section 1. The number of items in the section after the update (4) must equal the "
                          "number before the update (2), plus the items inserted (0), minus the items deleted (1)"),
              std::string::npos)
        << reason;
    EXPECT_EQ(reasonOf([&] { s.view->deleteSections({5}); }).find("attempt to delete section 5"), 0u);
    EXPECT_EQ(s.view->numberOfItemsInSection(1), 2u); // a refused update changes nothing

    // A valid update: the selected item keeps its selection at its new place, the cells follow, the completion
    // runs once the animation has ended, and the counts are the data source's.
    s.source->counts = {3, 2};
    s.view->selectItemAtIndexPath(IndexPath{0, 1}, false, kCollectionViewScrollPositionNone);
    auto movedCell = s.view->cellForItemAtIndexPath({0, 1});
    s.source->counts = {4, 2};
    bool done = false;
    s.view->performBatchUpdates(
        [&] {
            s.view->insertItemsAtIndexPaths({{0, 0}, {0, 3}});
            s.view->deleteItemsAtIndexPaths({{0, 2}});
        },
        [&](bool finished) { done = finished; });
    EXPECT_EQ(s.view->numberOfItemsInSection(0), 4u);
    EXPECT_EQ(s.view->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 2}}));
    EXPECT_EQ(s.view->cellForItemAtIndexPath({0, 2}), movedCell);
    EXPECT_TRUE(s.view->cellForItemAtIndexPath({0, 2})->isSelected());
    EXPECT_EQ(s.view->cellForItemAtIndexPath({0, 0})->alpha(), 1); // faded in: its model value is the final one
    EXPECT_FALSE(done);
    s.driver.advance(0.5);
    EXPECT_TRUE(done);
    EXPECT_EQ(s.view->visibleCells().size(), 6u);

    // Moving a section carries its items' selection with it.
    s.view->setAllowsMultipleSelection(true);
    s.view->selectItemAtIndexPath(IndexPath{1, 1}, false, kCollectionViewScrollPositionNone);
    s.source->counts = {2, 4};
    s.view->moveSection(1, 0);
    s.driver.advance(0.5);
    EXPECT_EQ(s.view->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 1}, {1, 2}}));
}

TEST(CollectionView, AViewLetGoOfDuringAnUpdatesAnimationGoesWithItsCells) {
    CollectionScene s({100, 100}, 0);
    s.source->counts = {3, 2};
    s.view->reloadData();
    s.view->layoutIfNeeded();
    std::weak_ptr<CollectionView> weakView = s.view;
    std::weak_ptr<CollectionViewCell> leavingCell = s.view->cellForItemAtIndexPath({0, 2});
    ASSERT_FALSE(leavingCell.expired());
    s.source->counts = {2, 2};
    s.view->deleteItemsAtIndexPaths({{0, 2}});
    // Let go of while the deleted cell still animates away, and never ticked again.
    s.view->removeFromSuperview();
    s.view.reset();
    EXPECT_TRUE(weakView.expired());
    EXPECT_TRUE(leavingCell.expired());
}

TEST(CollectionView, TapsSelectOneItemOrSeveral) {
    CollectionScene s({100, 100}, 0);
    auto tapItem = [&](const IndexPath& p) {
        const Rect f = s.frameOf(p);
        s.driver.tap({f.midX(), f.midY()});
    };
    tapItem({0, 0});
    tapItem({0, 1});
    EXPECT_EQ(s.view->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 1}}));
    EXPECT_EQ(s.source->deselections, (std::vector<IndexPath>{{0, 0}}));
    EXPECT_FALSE(s.view->cellForItemAtIndexPath({0, 0})->isSelected());

    s.view->setAllowsMultipleSelection(true);
    tapItem({1, 0});
    tapItem({0, 2});
    EXPECT_EQ(s.view->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 1}, {0, 2}, {1, 0}}));
    tapItem({0, 1}); // a second tap deselects in multiple selection
    EXPECT_EQ(s.view->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 2}, {1, 0}}));
    EXPECT_EQ(s.source->selections.size(), 4u);
    EXPECT_EQ(s.source->deselections.back(), (IndexPath{0, 1}));

    // A reload forgets the selection.
    s.view->reloadData();
    EXPECT_TRUE(s.view->indexPathsForSelectedItems().empty());
}
