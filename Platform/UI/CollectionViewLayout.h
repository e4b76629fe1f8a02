// Collection view layouts: the attributes that place each element of a collection view (cells, supplementary views
// such as section headers and footers, decoration views), the layout object that computes them for a rectangle of
// content, the invalidation contexts that say which part of a layout must be computed again, and the flow layout,
// which puts items in lines (rows when it scrolls vertically, columns when it scrolls horizontally) with section
// headers and footers around them. A layout belongs to one collection view at a time, which owns it; the layout
// keeps a plain back pointer to it. Subclasses override prepareLayout, layoutAttributesForElementsInRect and the
// other queries. Main queue only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/Geometry.h"
#include "UI/IndexPath.h"

namespace ui {

class CollectionView;
class CollectionReusableView;

enum class CollectionElementCategory { Cell = 0, SupplementaryView = 1, DecorationView = 2 };

// The kinds of the flow layout's supplementary views.
inline const std::string kCollectionElementKindSectionHeader = "CollectionElementKindSectionHeader";
inline const std::string kCollectionElementKindSectionFooter = "CollectionElementKindSectionFooter";

// Where one element stands. Subclasses add fields of their own and override copy() and equals().
class CollectionViewLayoutAttributes {
public:
    CollectionViewLayoutAttributes() = default;
    virtual ~CollectionViewLayoutAttributes() = default;

    static std::shared_ptr<CollectionViewLayoutAttributes> layoutAttributesForCellWithIndexPath(const IndexPath& p);
    static std::shared_ptr<CollectionViewLayoutAttributes>
    layoutAttributesForSupplementaryViewOfKind(const std::string& kind, const IndexPath& p);
    static std::shared_ptr<CollectionViewLayoutAttributes>
    layoutAttributesForDecorationViewOfKind(const std::string& kind, const IndexPath& p);

    virtual std::shared_ptr<CollectionViewLayoutAttributes> copy() const;
    virtual bool equals(const CollectionViewLayoutAttributes& other) const;

    Rect frame() const { return frame_; }
    void setFrame(const Rect& f) { frame_ = f; }
    Point center() const { return {frame_.midX(), frame_.midY()}; }
    void setCenter(Point c);
    Size size() const { return frame_.size; }
    void setSize(Size s);
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& t) { transform_ = t; }
    double alpha() const { return alpha_; }
    void setAlpha(double a) { alpha_ = a; }
    long zIndex() const { return zIndex_; }
    void setZIndex(long z) { zIndex_ = z; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool h) { hidden_ = h; }
    const IndexPath& indexPath() const { return indexPath_; }
    void setIndexPath(const IndexPath& p) { indexPath_ = p; }
    CollectionElementCategory representedElementCategory() const { return category_; }
    // The kind of a supplementary or decoration view; empty for a cell.
    const std::optional<std::string>& representedElementKind() const { return kind_; }

protected:
    // Subclasses' copy() starts from a copy of these fields.
    void copyBaseFieldsTo(CollectionViewLayoutAttributes& to) const { to = *this; }

private:
    Rect frame_;
    AffineTransform transform_;
    double alpha_ = 1;
    long zIndex_ = 0;
    bool hidden_ = false;
    IndexPath indexPath_;
    CollectionElementCategory category_ = CollectionElementCategory::Cell;
    std::optional<std::string> kind_;
};
using CollectionViewLayoutAttributesRef = std::shared_ptr<CollectionViewLayoutAttributes>;

// What a layout must compute again. invalidateLayout() sends one with invalidateEverything; a reload or a batch
// update one with invalidateDataSourceCounts.
class CollectionViewLayoutInvalidationContext {
public:
    virtual ~CollectionViewLayoutInvalidationContext() = default;

    bool invalidateEverything() const { return everything_; }
    bool invalidateDataSourceCounts() const { return dataSourceCounts_ || everything_; }
    void invalidateItemsAtIndexPaths(const std::vector<IndexPath>& paths);
    void invalidateSupplementaryElementsOfKind(const std::string& kind, const std::vector<IndexPath>& paths);
    void invalidateDecorationElementsOfKind(const std::string& kind, const std::vector<IndexPath>& paths);
    const std::vector<IndexPath>& invalidatedItemIndexPaths() const { return items_; }
    const std::map<std::string, std::vector<IndexPath>>& invalidatedSupplementaryIndexPaths() const {
        return supplementary_;
    }
    const std::map<std::string, std::vector<IndexPath>>& invalidatedDecorationIndexPaths() const { return decoration_; }
    // Moves the content offset (and grows the content size) together with the new layout.
    Point contentOffsetAdjustment() const { return contentOffsetAdjustment_; }
    void setContentOffsetAdjustment(Point p) { contentOffsetAdjustment_ = p; }
    Size contentSizeAdjustment() const { return contentSizeAdjustment_; }
    void setContentSizeAdjustment(Size s) { contentSizeAdjustment_ = s; }

    // Set by the collection view and the layout.
    void setInvalidateEverything(bool e) { everything_ = e; }
    void setInvalidateDataSourceCounts(bool c) { dataSourceCounts_ = c; }

private:
    bool everything_ = false, dataSourceCounts_ = false;
    std::vector<IndexPath> items_;
    std::map<std::string, std::vector<IndexPath>> supplementary_, decoration_;
    Point contentOffsetAdjustment_;
    Size contentSizeAdjustment_;
};
using CollectionViewLayoutInvalidationContextRef = std::shared_ptr<CollectionViewLayoutInvalidationContext>;

// One change of a batch update, as the layout hears of it before the update animates. An inserted element has
// only an index path after the update, a deleted one only one before it; the change of a whole section has the
// item kSectionUpdate.
struct CollectionViewUpdateItem {
    enum class Action { Insert = 0, Delete, Reload, Move, None };
    static constexpr std::size_t kSectionUpdate = static_cast<std::size_t>(-1);
    Action updateAction = Action::None;
    std::optional<IndexPath> indexPathBeforeUpdate, indexPathAfterUpdate;
};

class CollectionViewLayout {
public:
    using DecorationFactory = std::function<std::shared_ptr<CollectionReusableView>(const Rect& frame)>;

    CollectionViewLayout() = default;
    virtual ~CollectionViewLayout() = default;
    CollectionViewLayout(const CollectionViewLayout&) = delete;
    CollectionViewLayout& operator=(const CollectionViewLayout&) = delete;

    // The collection view that shows this layout, or null.
    CollectionView* collectionView() const { return collectionView_; }

    // Computes what the queries below answer; runs before the first query after an invalidation.
    virtual void prepareLayout() {}
    virtual std::vector<CollectionViewLayoutAttributesRef> layoutAttributesForElementsInRect(const Rect& rect);
    virtual CollectionViewLayoutAttributesRef layoutAttributesForItemAtIndexPath(const IndexPath& p);
    virtual CollectionViewLayoutAttributesRef layoutAttributesForSupplementaryViewOfKind(const std::string& kind,
                                                                                         const IndexPath& p);
    virtual CollectionViewLayoutAttributesRef layoutAttributesForDecorationViewOfKind(const std::string& kind,
                                                                                      const IndexPath& p);
    virtual Size collectionViewContentSize();

    // Invalidation: the next layout pass of the collection view prepares the layout again.
    void invalidateLayout();
    virtual void invalidateLayoutWithContext(const CollectionViewLayoutInvalidationContext& context);
    // A new, empty context of the kind this layout reads.
    virtual CollectionViewLayoutInvalidationContextRef makeInvalidationContext() const;
    // Asked on every change of the collection view's bounds (scrolling included).
    virtual bool shouldInvalidateLayoutForBoundsChange(const Rect& newBounds);
    virtual CollectionViewLayoutInvalidationContextRef invalidationContextForBoundsChange(const Rect& newBounds);
    bool needsPrepare() const { return needsPrepare_; }

    // Batch updates: the layout hears the changes, then gives where appearing elements start and disappearing
    // ones end (null: at their own place, unchanged), then hears that the update is done.
    virtual void prepareForCollectionViewUpdates(const std::vector<CollectionViewUpdateItem>& /*items*/) {}
    virtual void finalizeCollectionViewUpdates() {}
    virtual CollectionViewLayoutAttributesRef initialLayoutAttributesForAppearingItemAtIndexPath(const IndexPath&) {
        return nullptr;
    }
    virtual CollectionViewLayoutAttributesRef finalLayoutAttributesForDisappearingItemAtIndexPath(const IndexPath&) {
        return nullptr;
    }
    virtual CollectionViewLayoutAttributesRef
    initialLayoutAttributesForAppearingSupplementaryElementOfKind(const std::string&, const IndexPath&) {
        return nullptr;
    }
    virtual CollectionViewLayoutAttributesRef
    finalLayoutAttributesForDisappearingSupplementaryElementOfKind(const std::string&, const IndexPath&) {
        return nullptr;
    }
    // Where scrolling that would end at `proposed` ends instead.
    virtual Point targetContentOffsetForProposedContentOffset(Point proposed) { return proposed; }

    // Decoration views are made by the layout's registrations.
    void registerClassForDecorationViewOfKind(DecorationFactory factory, const std::string& kind);
    const DecorationFactory* decorationFactoryForKind(const std::string& kind) const;

    // Called by the collection view: attaches the layout, and prepares it when it has been invalidated.
    void setCollectionView(CollectionView* view);
    void prepareIfNeeded();

private:
    CollectionView* collectionView_ = nullptr;
    bool needsPrepare_ = true;
    std::map<std::string, DecorationFactory> decorationFactories_;
};
using CollectionViewLayoutRef = std::shared_ptr<CollectionViewLayout>;

enum class CollectionViewScrollDirection { Vertical = 0, Horizontal = 1 };

// Tells a flow layout which of its cached metrics are stale. Both flags start set.
class CollectionViewFlowLayoutInvalidationContext : public CollectionViewLayoutInvalidationContext {
public:
    bool invalidateFlowLayoutDelegateMetrics() const { return delegateMetrics_; }
    void setInvalidateFlowLayoutDelegateMetrics(bool b) { delegateMetrics_ = b; }
    bool invalidateFlowLayoutAttributes() const { return attributes_; }
    void setInvalidateFlowLayoutAttributes(bool b) { attributes_ = b; }

private:
    bool delegateMetrics_ = true, attributes_ = true;
};

// How a flow layout places the items of a section's last line when more would fit on it.
enum class CollectionViewFlowLayoutLastLineAlignment {
    // As a full line: several items spread from inset to inset, one item centred.
    Justified = 0,
    // From the line's start, each item where it would stand in a full line of items of its size, under the
    // columns of the lines above (the minimum inter-item spacing between items of mixed sizes).
    Leading = 1,
};

// Lines of items. Items fill a line from its start while they fit between the section insets, with at least the
// inter-item spacing between them; a line of several items spreads them so that the first and last touch the
// insets, a line of one item centres it (a section's last line with room for more follows lastLineAlignment). Items
// of one line are centred across it; lines are the line spacing apart. A section is its header (reference size: height
// when scrolling vertically, width when horizontally; none when that is 0), the section inset's near edge, the lines,
// the inset's far edge and the footer. The collection view's delegate may answer each metric per item or section
// (CollectionViewDelegateFlowLayout).
class CollectionViewFlowLayout : public CollectionViewLayout {
public:
    CollectionViewFlowLayout() = default;

    CollectionViewScrollDirection scrollDirection() const { return scrollDirection_; }
    void setScrollDirection(CollectionViewScrollDirection d);
    Size itemSize() const { return itemSize_; }
    void setItemSize(Size s);
    double minimumLineSpacing() const { return minimumLineSpacing_; }
    void setMinimumLineSpacing(double s);
    double minimumInteritemSpacing() const { return minimumInteritemSpacing_; }
    void setMinimumInteritemSpacing(double s);
    Size headerReferenceSize() const { return headerReferenceSize_; }
    void setHeaderReferenceSize(Size s);
    Size footerReferenceSize() const { return footerReferenceSize_; }
    void setFooterReferenceSize(Size s);
    const EdgeInsets& sectionInset() const { return sectionInset_; }
    void setSectionInset(const EdgeInsets& i);
    CollectionViewFlowLayoutLastLineAlignment lastLineAlignment() const { return lastLineAlignment_; }
    void setLastLineAlignment(CollectionViewFlowLayoutLastLineAlignment alignment);

    void prepareLayout() override;
    std::vector<CollectionViewLayoutAttributesRef> layoutAttributesForElementsInRect(const Rect& rect) override;
    CollectionViewLayoutAttributesRef layoutAttributesForItemAtIndexPath(const IndexPath& p) override;
    CollectionViewLayoutAttributesRef layoutAttributesForSupplementaryViewOfKind(const std::string& kind,
                                                                                 const IndexPath& p) override;
    Size collectionViewContentSize() override;

    void invalidateLayoutWithContext(const CollectionViewLayoutInvalidationContext& context) override;
    CollectionViewLayoutInvalidationContextRef makeInvalidationContext() const override;
    // True when the size across the scrolling direction changes.
    bool shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) override;

    // Inserted items fade in and deleted ones fade out, in place.
    CollectionViewLayoutAttributesRef initialLayoutAttributesForAppearingItemAtIndexPath(const IndexPath& p) override;
    CollectionViewLayoutAttributesRef finalLayoutAttributesForDisappearingItemAtIndexPath(const IndexPath& p) override;
    void prepareForCollectionViewUpdates(const std::vector<CollectionViewUpdateItem>& items) override;
    void finalizeCollectionViewUpdates() override;

    // A new attributes object for subclasses that add fields: the attributes class of the layout.
    virtual CollectionViewLayoutAttributesRef makeAttributes() const {
        return std::make_shared<CollectionViewLayoutAttributes>();
    }

private:
    struct Section {
        Rect frame; // header, items and footer together
        CollectionViewLayoutAttributesRef header, footer;
        // The items' frames; their attributes are made when asked for (a grid of tens of thousands shows a few).
        std::vector<Rect> items;
        // Each line's first item and its extent along the scrolling direction, in order.
        struct Line {
            std::size_t first;
            double start, end;
        };
        std::vector<Line> lines;
    };
    void changed();
    void computeIfNeeded();
    CollectionViewLayoutAttributesRef itemAttributes(std::size_t section, std::size_t item) const;

    CollectionViewScrollDirection scrollDirection_ = CollectionViewScrollDirection::Vertical;
    Size itemSize_{50, 50};
    double minimumLineSpacing_ = 10, minimumInteritemSpacing_ = 10;
    Size headerReferenceSize_, footerReferenceSize_;
    EdgeInsets sectionInset_;
    CollectionViewFlowLayoutLastLineAlignment lastLineAlignment_ = CollectionViewFlowLayoutLastLineAlignment::Justified;

    bool valid_ = false;
    std::vector<Section> sections_;
    Size contentSize_;
    std::vector<IndexPath> inserted_, deleted_;
    double boundsAcross_ = -1;
};

} // namespace ui
