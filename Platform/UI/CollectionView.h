// CollectionView: a scroll view of items in sections, placed by a layout object (CollectionViewLayout, usually a
// CollectionViewFlowLayout). Its data source gives the counts, the cells and the supplementary views (section
// headers and footers); its delegate hears of selection, highlighting and display, and a flow layout's delegate also
// gives sizes, insets and spacings. Only the elements whose layout attributes meet the visible rectangle have views;
// views that leave it go back to a reuse queue by their reuse identifier (and kind), from which the data source
// dequeues them. Batch updates (insert, delete, reload and move items and sections, alone or inside
// performBatchUpdates) are checked against the data source's counts before and after, and a mismatch raises an
// internal-inconsistency exception naming the section and the counts; valid updates animate the views to their new
// places. Selection is single or multiple, by tap or from code. The data source and delegate are held weakly, the
// layout strongly. Main queue only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "UI/BatchUpdates.h"
#include "UI/CollectionViewLayout.h"
#include "UI/IndexPath.h"
#include "UI/ScrollView.h"

namespace ui {

class CollectionView;

// A view that a collection view places by layout attributes and reuses.
class CollectionReusableView : public View {
public:
    explicit CollectionReusableView(const Rect& frame = Rect()) : View(frame) {}
    const std::optional<std::string>& reuseIdentifier() const { return reuseIdentifier_; }
    // Called before the view is handed out again from the reuse queue.
    virtual void prepareForReuse() {}
    // Takes the attributes' frame, transform, alpha and hidden state; subclasses read their own fields.
    virtual void applyLayoutAttributes(const CollectionViewLayoutAttributes& attributes);
    // The collection view that shows the view, or null while it waits for reuse.
    CollectionView* collectionView() const { return collectionView_; }

private:
    friend class CollectionView;
    std::optional<std::string> reuseIdentifier_;
    CollectionView* collectionView_ = nullptr;
};
using CollectionReusableViewRef = std::shared_ptr<CollectionReusableView>;

// A cell: a content view over an optional background view, and a selected background view shown while the cell
// is selected or highlighted. A tap on it selects its item through the collection view.
class CollectionViewCell : public CollectionReusableView {
public:
    explicit CollectionViewCell(const Rect& frame = Rect());
    const ViewRef& contentView() const { return contentView_; }
    const ViewRef& backgroundView() const { return backgroundView_; }
    void setBackgroundView(ViewRef v);
    const ViewRef& selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(ViewRef v);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    void prepareForReuse() override;
    void layoutSubviews() override;

    void touchesBegan(const TouchSet& touches, Event* event) override;
    void touchesEnded(const TouchSet& touches, Event* event) override;
    void touchesCancelled(const TouchSet& touches, Event* event) override;

private:
    void updateSelectedBackground();
    ViewRef contentView_, backgroundView_, selectedBackgroundView_;
    bool selected_ = false, highlighted_ = false;
};
using CollectionViewCellRef = std::shared_ptr<CollectionViewCell>;

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual std::size_t numberOfSectionsInCollectionView(CollectionView&) { return 1; }
    virtual std::size_t collectionViewNumberOfItemsInSection(CollectionView&, std::size_t section) = 0;
    virtual CollectionViewCellRef collectionViewCellForItemAtIndexPath(CollectionView&, const IndexPath& p) = 0;
    // Null when the data source has no such view (the element is then not shown).
    virtual CollectionReusableViewRef
    collectionViewViewForSupplementaryElementOfKind(CollectionView&, const std::string& /*kind*/, const IndexPath&) {
        return nullptr;
    }
};

class CollectionViewDelegate : public ScrollViewDelegate {
public:
    virtual bool collectionViewShouldHighlightItemAtIndexPath(CollectionView&, const IndexPath&) { return true; }
    virtual void collectionViewDidHighlightItemAtIndexPath(CollectionView&, const IndexPath&) {}
    virtual void collectionViewDidUnhighlightItemAtIndexPath(CollectionView&, const IndexPath&) {}
    virtual bool collectionViewShouldSelectItemAtIndexPath(CollectionView&, const IndexPath&) { return true; }
    virtual bool collectionViewShouldDeselectItemAtIndexPath(CollectionView&, const IndexPath&) { return true; }
    virtual void collectionViewDidSelectItemAtIndexPath(CollectionView&, const IndexPath&) {}
    virtual void collectionViewDidDeselectItemAtIndexPath(CollectionView&, const IndexPath&) {}
    virtual void collectionViewWillDisplayCell(CollectionView&, CollectionViewCell&, const IndexPath&) {}
    virtual void collectionViewDidEndDisplayingCell(CollectionView&, CollectionViewCell&, const IndexPath&) {}
    virtual void collectionViewWillDisplaySupplementaryView(CollectionView&, CollectionReusableView&,
                                                            const std::string& /*kind*/, const IndexPath&) {}
    virtual void collectionViewDidEndDisplayingSupplementaryView(CollectionView&, CollectionReusableView&,
                                                                 const std::string& /*kind*/, const IndexPath&) {}
};

// The flow layout's questions to the collection view's delegate; an empty answer leaves the layout's own value.
class CollectionViewDelegateFlowLayout : public CollectionViewDelegate {
public:
    virtual std::optional<Size> collectionViewLayoutSizeForItemAtIndexPath(CollectionView&, CollectionViewLayout&,
                                                                           const IndexPath&) {
        return std::nullopt;
    }
    virtual std::optional<EdgeInsets> collectionViewLayoutInsetForSectionAtIndex(CollectionView&, CollectionViewLayout&,
                                                                                 std::size_t) {
        return std::nullopt;
    }
    virtual std::optional<double>
    collectionViewLayoutMinimumLineSpacingForSectionAtIndex(CollectionView&, CollectionViewLayout&, std::size_t) {
        return std::nullopt;
    }
    virtual std::optional<double>
    collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(CollectionView&, CollectionViewLayout&, std::size_t) {
        return std::nullopt;
    }
    virtual std::optional<Size>
    collectionViewLayoutReferenceSizeForHeaderInSection(CollectionView&, CollectionViewLayout&, std::size_t) {
        return std::nullopt;
    }
    virtual std::optional<Size>
    collectionViewLayoutReferenceSizeForFooterInSection(CollectionView&, CollectionViewLayout&, std::size_t) {
        return std::nullopt;
    }
};

// Where scrollToItemAtIndexPath puts the item: one vertical and one horizontal position may be combined.
enum CollectionViewScrollPosition : unsigned {
    kCollectionViewScrollPositionNone = 0,
    kCollectionViewScrollPositionTop = 1 << 0,
    kCollectionViewScrollPositionCenteredVertically = 1 << 1,
    kCollectionViewScrollPositionBottom = 1 << 2,
    kCollectionViewScrollPositionLeft = 1 << 3,
    kCollectionViewScrollPositionCenteredHorizontally = 1 << 4,
    kCollectionViewScrollPositionRight = 1 << 5,
};

class CollectionView : public ScrollView {
public:
    using CellFactory = std::function<CollectionViewCellRef(const Rect& frame)>;
    using SupplementaryFactory = std::function<CollectionReusableViewRef(const Rect& frame)>;

    CollectionView(const Rect& frame, CollectionViewLayoutRef layout);
    ~CollectionView() override;

    const CollectionViewLayoutRef& collectionViewLayout() const { return layout_; }
    // Changes the layout; animated, the views move to their places in the new one.
    void setCollectionViewLayout(CollectionViewLayoutRef layout, bool animated = false);

    const std::weak_ptr<CollectionViewDataSource>& dataSource() const { return dataSource_; }
    void setDataSource(std::weak_ptr<CollectionViewDataSource> d);
    // Also the scroll view's delegate.
    std::shared_ptr<CollectionViewDelegate> collectionDelegate() const { return collectionDelegate_.lock(); }
    void setDelegate(const std::shared_ptr<CollectionViewDelegate>& d);

    // Shown behind every element, sized to the view's bounds.
    const ViewRef& backgroundView() const { return backgroundView_; }
    void setBackgroundView(ViewRef v);

    // Reuse.
    void registerClassForCellWithReuseIdentifier(CellFactory factory, const std::string& identifier);
    template <typename T> void registerClassForCellWithReuseIdentifier(const std::string& identifier) {
        registerClassForCellWithReuseIdentifier([](const Rect& f) { return std::make_shared<T>(f); }, identifier);
    }
    void registerClassForSupplementaryViewOfKind(SupplementaryFactory factory, const std::string& kind,
                                                 const std::string& identifier);
    template <typename T>
    void registerClassForSupplementaryViewOfKind(const std::string& kind, const std::string& identifier) {
        registerClassForSupplementaryViewOfKind([](const Rect& f) { return std::make_shared<T>(f); }, kind, identifier);
    }
    // A view waiting for reuse or a new one of the registered kind; raises when nothing is registered.
    CollectionViewCellRef dequeueReusableCellWithReuseIdentifier(const std::string& identifier, const IndexPath& p);
    CollectionReusableViewRef dequeueReusableSupplementaryViewOfKind(const std::string& kind,
                                                                     const std::string& identifier, const IndexPath& p);
    // How many views the collection view has made from its registrations (a measure of reuse).
    std::size_t numberOfViewsCreated() const { return viewsCreated_; }

    // Data, as the collection view last read it from the data source.
    void reloadData();
    std::size_t numberOfSections() const;
    std::size_t numberOfItemsInSection(std::size_t section) const;

    // Geometry, in content coordinates.
    CollectionViewLayoutAttributesRef layoutAttributesForItemAtIndexPath(const IndexPath& p);
    CollectionViewLayoutAttributesRef layoutAttributesForSupplementaryElementOfKind(const std::string& kind,
                                                                                    const IndexPath& p);
    std::optional<IndexPath> indexPathForItemAtPoint(Point p);
    std::optional<IndexPath> indexPathForCell(const CollectionViewCell* cell) const;
    // The cell of an item on screen, or null.
    CollectionViewCellRef cellForItemAtIndexPath(const IndexPath& p) const;
    std::vector<CollectionViewCellRef> visibleCells() const;
    // In ascending order.
    std::vector<IndexPath> indexPathsForVisibleItems() const;
    CollectionReusableViewRef supplementaryViewForElementKind(const std::string& kind, const IndexPath& p) const;
    std::vector<CollectionReusableViewRef> visibleSupplementaryViewsOfKind(const std::string& kind) const;
    void scrollToItemAtIndexPath(const IndexPath& p, unsigned scrollPosition, bool animated);

    // Batch updates. Outside performBatchUpdates each change is an update of its own.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion = nullptr);
    bool hasUncommittedUpdates() const { return updateDepth_ > 0; }
    void insertSections(const IndexSet& sections);
    void deleteSections(const IndexSet& sections);
    void reloadSections(const IndexSet& sections);
    void moveSection(std::size_t section, std::size_t newSection);
    void insertItemsAtIndexPaths(const std::vector<IndexPath>& paths);
    void deleteItemsAtIndexPaths(const std::vector<IndexPath>& paths);
    void reloadItemsAtIndexPaths(const std::vector<IndexPath>& paths);
    void moveItemAtIndexPath(const IndexPath& from, const IndexPath& to);

    // Selection.
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool a);
    // In ascending order.
    std::vector<IndexPath> indexPathsForSelectedItems() const;
    // From code: the delegate hears nothing.
    void selectItemAtIndexPath(const std::optional<IndexPath>& p, bool animated, unsigned scrollPosition);
    void deselectItemAtIndexPath(const IndexPath& p, bool animated);

    void layoutSubviews() override;
    void setBounds(const Rect& bounds) override;
    void setFrame(const Rect& frame) override;

    // From cells: a touch began on the cell (to highlight) and ended inside it.
    bool cellShouldHighlight(CollectionViewCell& cell);
    void cellWasUnhighlighted(CollectionViewCell& cell);
    void cellWasTapped(CollectionViewCell& cell);

    // Called by the layout when it is invalidated.
    void layoutWasInvalidated(const CollectionViewLayoutInvalidationContext& context);

private:
    struct ElementKey {
        CollectionElementCategory category = CollectionElementCategory::Cell;
        std::string kind;
        IndexPath indexPath;
        auto operator<=>(const ElementKey&) const = default;
        bool operator==(const ElementKey&) const = default;
    };
    struct Element {
        CollectionReusableViewRef view;
        long zIndex = 0;
    };
    using Update = BatchUpdate;

    std::shared_ptr<CollectionViewDataSource> source() const { return dataSource_.lock(); }
    void ensureData() const;
    void readCounts(std::vector<std::size_t>& counts) const;
    Rect visibleRect() const;
    void updateContentSize();
    // Brings the element views in line with the layout's attributes for the visible rectangle.
    void layoutVisible();
    CollectionReusableViewRef makeView(const ElementKey& key, const CollectionViewLayoutAttributes& attributes);
    void placeView(const CollectionReusableViewRef& view, long zIndex);
    void enqueue(const ElementKey& key, const CollectionReusableViewRef& view);
    void endDisplaying(const ElementKey& key, CollectionReusableView& view);
    void beginUpdate();
    void endUpdate();
    void applyUpdate(Update update, std::vector<std::function<void(bool)>> completions);
    void selectFromTap(const IndexPath& p);

    CollectionViewLayoutRef layout_;
    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::weak_ptr<CollectionViewDelegate> collectionDelegate_;
    ViewRef backgroundView_;

    mutable bool loaded_ = false;
    mutable std::vector<std::size_t> counts_;
    std::map<ElementKey, Element> visible_;
    std::unordered_map<std::string, std::vector<CollectionReusableViewRef>> reuseQueue_; // by kind + identifier
    std::unordered_map<std::string, CellFactory> cellFactories_;
    std::unordered_map<std::string, SupplementaryFactory> supplementaryFactories_; // by kind + identifier
    std::size_t viewsCreated_ = 0;
    bool inLayout_ = false;
    bool animatingUpdate_ = false;
    EdgeInsets preparedInset_;

    int updateDepth_ = 0;
    Update pending_;
    std::vector<std::function<void(bool)>> pendingCompletions_;

    bool allowsSelection_ = true, allowsMultipleSelection_ = false;
    std::vector<IndexPath> selected_;
};

} // namespace ui
