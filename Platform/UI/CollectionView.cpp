/*
 * Keeps a view on screen for the elements that a layout places in the visible rectangle and
 * recycles the views that leave it. A layout pass reads the item counts from the data source, lets
 * the layout prepare, takes its content size and then brings the table of visible views in line
 * with the attributes the layout returns. Data changes are gathered in a pending update while a
 * nesting depth is above zero; the outermost end re-keys the visible cells and the selection and
 * animates from the old arrangement to the new one. Touches on a cell come back through the cell's
 * pointer to its collection view, which asks the delegate before it highlights or selects. Counts,
 * visible views and selection share the same index paths, so they have to change together.
 */
#include "UI/CollectionView.h"

#include <algorithm>

#include "Foundation/Error.h"
#include "UI/BatchUpdates.h"
#include "UI/Event.h"

namespace ui {

namespace {

// Shared by the animated change of layout and by batch updates.
constexpr double kCollectionUpdateDuration = 0.3;

// Being noreturn, this lets callers go on to use an iterator or a pointer that the check before
// the call has just ruled out as missing.
[[noreturn]] void raiseCollectionError(const std::string& reason) {
    throw fnd::Exception(fnd::kInternalInconsistencyException, reason);
}

// Each element's key beside a weak reference to its view.
template <class Key, class Element>
std::vector<std::pair<Key, std::weak_ptr<CollectionReusableView>>>
weakViews(const std::vector<std::pair<Key, Element>>& elements) {
    std::vector<std::pair<Key, std::weak_ptr<CollectionReusableView>>> weak;
    weak.reserve(elements.size());
    for (const auto& [key, element] : elements) {
        weak.emplace_back(key, element.view);
    }
    return weak;
}

// The separator keeps pairs apart that would otherwise run together: kind "a" with "bc" and kind
// "ab" with "c" both join to "abc" without it. Dequeuing and enqueue() must build the key the same
// way, or a returned view is not found again.
std::string reuseKey(const std::string& kind, const std::string& identifier) {
    return kind + '\x1f' + identifier;
}

// Decoration views are queued by kind alone, since the layout makes them and no caller supplies a
// reuse identifier. makeView() and enqueue() both build their key from this prefix.
const std::string kDecorationPrefix = "decoration\x1f";

// Puts `v` in `slot` and behind the other subviews of `parent`, filling its bounds, in place of the view the slot
// held.
void replaceBackgroundView(View& parent, ViewRef& slot, ViewRef v) {
    // The old view has to leave its parent before the slot is overwritten, because the slot is the
    // only handle used here to reach it. A null `v` simply clears the slot.
    if (slot) {
        slot->removeFromSuperview();
    }
    slot = std::move(v);
    if (slot) {
        slot->setFrame(parent.bounds());
        parent.insertSubviewAtIndex(slot, 0);
    }
}

// Where a rectangle lies along one axis.
struct ItemSpan {
    double start, length;
    double mid() const { return start + length / 2; }
    double end() const { return start + length; }
};

// The scroll positions that place an item along one axis.
struct AxisPositions {
    // These are bit flags tested with &, so a single position value can name a place on both axes
    // at once, and each axis picks out its own bits.
    unsigned start, centred, end;
};
constexpr AxisPositions kHorizontalPositions{kCollectionViewScrollPositionLeft,
                                             kCollectionViewScrollPositionCenteredHorizontally,
                                             kCollectionViewScrollPositionRight};
constexpr AxisPositions kVerticalPositions{kCollectionViewScrollPositionTop,
                                           kCollectionViewScrollPositionCenteredVertically,
                                           kCollectionViewScrollPositionBottom};

// The content offset along one axis that puts `item` where `position` asks within the bounds less their insets (at
// the start, centred or at the end), or, when it names no place on this axis, scrolls only as far as brings the item
// into view.
double scrollTargetOnAxis(ItemSpan item, ItemSpan bounds, double insetBefore, double insetAfter, unsigned position,
                          const AxisPositions& axis) {
    // The flags are tested in the order start, centred, end, so the first one set decides if
    // several are given for one axis. With an item starting at 300 and an inset of 10 the offset
    // is 290, which leaves the item right after the inset.
    if (position & axis.start) {
        return item.start - insetBefore;
    }
    if (position & axis.centred) {
        return item.mid() - bounds.length / 2;
    }
    // An item from 300 to 400 in bounds 400 long with an inset of 20 after it gives 400 - 400 + 20
    // = 20. The bounds then end at 420, and the item ends where the inset begins.
    if (position & axis.end) {
        return item.end() - bounds.length + insetAfter;
    }
    // No place was asked for on this axis, so the offset moves as little as it can. With bounds
    // from 100 to 500 and no insets, an item at 450 to 550 gives 150, and one at 200 to 300 leaves
    // 100 as it is. The start is tested first, so an item that sticks out on both sides is aligned
    // by its start.
    if (item.start < bounds.start + insetBefore) {
        return item.start - insetBefore;
    }
    if (item.end() > bounds.end() - insetAfter) {
        return item.end() - bounds.length + insetAfter;
    }
    return bounds.start;
}

} // namespace

// ---- Reusable views and cells -----------------------------------------------------------------------------------

void CollectionReusableView::applyLayoutAttributes(const CollectionViewLayoutAttributes& a) {
    // A frame describes the view after its transform, so an old transform is reset before the
    // frame is set. With a transform to apply, size and centre are set through bounds and centre
    // instead, which the transform does not alter. The z-index is not handled here; placeView()
    // turns it into a position among the subviews.
    if (a.transform().isIdentity()) {
        if (!transform().isIdentity()) {
            setTransform(AffineTransform::identity());
        }
        setFrame(a.frame());
    } else {
        // Only the size comes from the attributes; the bounds origin is kept as the view has it.
        setBounds(Rect(bounds().x(), bounds().y(), a.size().width, a.size().height));
        setCenter(a.center());
        setTransform(a.transform());
    }
    setAlpha(a.alpha());
    setHidden(a.isHidden());
}

CollectionViewCell::CollectionViewCell(const Rect& frame) : CollectionReusableView(frame) {
    contentView_ = View::make(Rect(0, 0, frame.width(), frame.height()));
    contentView_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    addSubview(contentView_);
}

void CollectionViewCell::setBackgroundView(ViewRef v) {
    replaceBackgroundView(*this, backgroundView_, std::move(v));
}

// The view goes directly below the content view, and so above a background view, which is inserted
// at index 0. The visibility is worked out again at the end because the new view arrives with its
// own hidden flag, whatever state the cell is in.
void CollectionViewCell::setSelectedBackgroundView(ViewRef v) {
    if (selectedBackgroundView_) {
        selectedBackgroundView_->removeFromSuperview();
    }
    selectedBackgroundView_ = std::move(v);
    if (selectedBackgroundView_) {
        selectedBackgroundView_->setFrame(bounds());
        insertSubviewBelowSubview(selectedBackgroundView_, contentView_.get());
    }
    updateSelectedBackground();
}

void CollectionViewCell::setSelected(bool selected) {
    selected_ = selected;
    updateSelectedBackground();
}

void CollectionViewCell::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    updateSelectedBackground();
}

// Either flag is enough to show the view. When a touch ends on a cell that is already selected,
// clearing the highlight therefore leaves the selected background in place.
void CollectionViewCell::updateSelectedBackground() {
    if (selectedBackgroundView_) {
        selectedBackgroundView_->setHidden(!(selected_ || highlighted_));
    }
}

// The selection is not touched here: enqueue() has cleared it, and makeView() sets it from the
// collection view's list once the data source has returned the cell.
void CollectionViewCell::prepareForReuse() {
    setHighlighted(false);
}

void CollectionViewCell::layoutSubviews() {
    contentView_->setFrame(bounds());
    if (backgroundView_) {
        backgroundView_->setFrame(bounds());
    }
    if (selectedBackgroundView_) {
        selectedBackgroundView_->setFrame(bounds());
    }
}

// A cell that is not on show has no collection view and ignores the touch. cellShouldHighlight()
// also tells the delegate about the highlight, so a true result must be followed by the highlight
// itself.
void CollectionViewCell::touchesBegan(const TouchSet&, Event*) {
    if (collectionView() && collectionView()->cellShouldHighlight(*this)) {
        setHighlighted(true);
    }
}

// A tap counts only if the highlight was granted when the touch began. Every ended touch must lie
// inside the cell; one outside is enough to end the highlight without a tap.
void CollectionViewCell::touchesEnded(const TouchSet& touches, Event*) {
    if (!highlighted_ || !collectionView()) {
        return;
    }
    setHighlighted(false);
    collectionView()->cellWasUnhighlighted(*this);
    bool inside = true;
    for (const auto& t : touches) {
        inside = inside && pointInside(t->locationInView(this), nullptr);
    }
    // The collection view is tested again because the delegate has just been called. If it reloads
    // the data in that callback, the cell is enqueued and its pointer to the collection view is
    // cleared.
    if (inside && collectionView()) {
        collectionView()->cellWasTapped(*this);
    }
}

// The highlight is taken back and reported as in touchesEnded(), but no tap follows, so the
// selection stays as it is.
void CollectionViewCell::touchesCancelled(const TouchSet&, Event*) {
    if (highlighted_) {
        setHighlighted(false);
        if (collectionView()) {
            collectionView()->cellWasUnhighlighted(*this);
        }
    }
}

// ---- Collection view --------------------------------------------------------------------------------------------

CollectionView::CollectionView(const Rect& frame, CollectionViewLayoutRef layout)
    : ScrollView(frame), layout_(std::move(layout)) {
    // The layout must exist from here on: the methods below use layout_ without testing it, and
    // setCollectionViewLayout() refuses null for the same reason. The layout gets a plain pointer
    // back to this view, which the destructor and a change of layout have to clear.
    FND_RAISE_IF(!layout_);
    layout_->setCollectionView(this);
}

CollectionView::~CollectionView() {
    // The pointer is cleared only if it still names this view. The layout is shared and may have
    // been handed to another collection view in the meantime, whose pointer must survive.
    if (layout_ && layout_->collectionView() == this) {
        layout_->setCollectionView(nullptr);
    }
}

// The visible views are kept across the change. layoutVisible() finds them again by category, kind
// and index path and applies the new layout's attributes to them, so with `animated` they move
// from their old places to the new ones. Elements the new layout does not show are recycled.
void CollectionView::setCollectionViewLayout(CollectionViewLayoutRef layout, bool animated) {
    FND_RAISE_IF(!layout);
    if (layout == layout_) {
        return;
    }
    if (layout_->collectionView() == this) {
        layout_->setCollectionView(nullptr);
    }
    layout_ = std::move(layout);
    layout_->setCollectionView(this);
    layout_->invalidateLayout();
    // The layout pass is forced inside the animation block, so that the frames it sets are part of
    // the animation rather than being set at some later pass outside it.
    if (animated) {
        View::animateWithDuration(kCollectionUpdateDuration, [this] { layoutIfNeeded(); });
    } else {
        layoutIfNeeded();
    }
}

void CollectionView::setDataSource(std::weak_ptr<CollectionViewDataSource> d) {
    dataSource_ = std::move(d);
    reloadData();
}

// The delegate is kept here in its wider type for the item callbacks and also handed to ScrollView
// for the scrolling ones. Both have to be set together, or the two would report to different
// objects.
void CollectionView::setDelegate(const std::shared_ptr<CollectionViewDelegate>& d) {
    collectionDelegate_ = d;
    ScrollView::setDelegate(d);
    layout_->invalidateLayout();
}

void CollectionView::setBackgroundView(ViewRef v) {
    replaceBackgroundView(*this, backgroundView_, std::move(v));
}

// ---- Reuse ------------------------------------------------------------------------------------------------------

void CollectionView::registerClassForCellWithReuseIdentifier(CellFactory factory, const std::string& identifier) {
    // Registering an identifier again replaces its factory, but views already waiting in the reuse
    // queue under that identifier are still handed out first.
    cellFactories_[identifier] = std::move(factory);
}

void CollectionView::registerClassForSupplementaryViewOfKind(SupplementaryFactory factory, const std::string& kind,
                                                             const std::string& identifier) {
    supplementaryFactories_[reuseKey(kind, identifier)] = std::move(factory);
}

CollectionViewCellRef CollectionView::dequeueReusableCellWithReuseIdentifier(const std::string& identifier,
                                                                             const IndexPath& p) {
    // The queue is used from the back, so the view returned last is reused first. Only a recycled
    // cell gets prepareForReuse(); a new one comes straight from its factory. A recycled cell
    // still has its old frame until layoutVisible() applies the new attributes.
    auto& queue = reuseQueue_[reuseKey("", identifier)];
    if (!queue.empty()) {
        auto cell = std::static_pointer_cast<CollectionViewCell>(queue.back());
        queue.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto it = cellFactories_.find(identifier);
    if (it == cellFactories_.end()) {
        raiseCollectionError("could not dequeue a cell with identifier " + identifier + " for item " + std::to_string(p.row) +
              " of section " + std::to_string(p.section) + ": no class is registered for it");
    }
    // The layout is asked directly, without preparing it here; on the way through makeView() it
    // has been prepared already. If it knows no attributes for the item, the cell starts with an
    // empty rectangle.
    auto a = layout_->layoutAttributesForItemAtIndexPath(p);
    auto cell = it->second(a ? Rect(0, 0, a->size().width, a->size().height) : Rect());
    // enqueue() picks the queue by this identifier. A view without one is not kept for reuse, so
    // leaving this out would make each appearance create a new view.
    cell->reuseIdentifier_ = identifier;
    ++viewsCreated_;
    return cell;
}

CollectionReusableViewRef CollectionView::dequeueReusableSupplementaryViewOfKind(const std::string& kind,
                                                                                 const std::string& identifier,
                                                                                 const IndexPath& p) {
    const std::string key = reuseKey(kind, identifier);
    // Kind and identifier together select the queue and the factory, so the same identifier may be
    // registered separately for, say, headers and footers.
    auto& queue = reuseQueue_[key];
    if (!queue.empty()) {
        auto view = queue.back();
        queue.pop_back();
        view->prepareForReuse();
        return view;
    }
    auto it = supplementaryFactories_.find(key);
    if (it == supplementaryFactories_.end()) {
        raiseCollectionError("could not dequeue a view of kind " + kind + " with identifier " + identifier + " for section " +
              std::to_string(p.section) + ": no class is registered for it");
    }
    auto a = layout_->layoutAttributesForSupplementaryViewOfKind(kind, p);
    auto view = it->second(a ? Rect(0, 0, a->size().width, a->size().height) : Rect());
    view->reuseIdentifier_ = identifier;
    ++viewsCreated_;
    return view;
}

// ---- Data -------------------------------------------------------------------------------------------------------

void CollectionView::readCounts(std::vector<std::size_t>& counts) const {
    // Clearing first means that without a data source the result is zero sections. The cast is
    // needed because the data source takes a non-const view, while the counts are read on demand
    // from const accessors.
    counts.clear();
    auto src = source();
    if (!src) {
        return;
    }
    auto& self = const_cast<CollectionView&>(*this);
    const std::size_t sections = src->numberOfSectionsInCollectionView(self);
    counts.resize(sections);
    for (std::size_t s = 0; s < sections; ++s) {
        counts[s] = src->collectionViewNumberOfItemsInSection(self, s);
    }
}

void CollectionView::ensureData() const {
    if (!loaded_) {
        // The flag is set before the data source is asked. A data source that calls
        // numberOfSections() while it answers would otherwise start the reading again without end;
        // as it is, it sees the counts gathered so far.
        loaded_ = true;
        readCounts(counts_);
    }
}

std::size_t CollectionView::numberOfSections() const {
    ensureData();
    return counts_.size();
}

std::size_t CollectionView::numberOfItemsInSection(std::size_t section) const {
    ensureData();
    return section < counts_.size() ? counts_[section] : 0;
}

// The visible views go to the reuse queue and the selection is dropped, since the old index paths
// may mean other items now. The counts are not read here: clearing loaded_ makes ensureData() read
// them on the next use, so several reloads in a row cost one reading at the next layout.
void CollectionView::reloadData() {
    for (auto& [key, element] : visible_) {
        endDisplaying(key, *element.view);
        enqueue(key, element.view);
    }
    visible_.clear();
    selected_.clear();
    loaded_ = false;
    auto context = layout_->makeInvalidationContext();
    context->setInvalidateDataSourceCounts(true);
    context->setInvalidateEverything(true);
    layout_->invalidateLayoutWithContext(*context);
    setNeedsLayout();
}

void CollectionView::layoutWasInvalidated(const CollectionViewLayoutInvalidationContext& context) {
    // The adjustment is relative to the current offset: at 500, an adjustment of 40 scrolls to
    // 540. It lets a layout whose content grew above the visible part keep the same items on
    // screen.
    if (context.contentOffsetAdjustment() != Point{}) {
        const Point o = contentOffset();
        setContentOffset({o.x + context.contentOffsetAdjustment().x, o.y + context.contentOffsetAdjustment().y});
    }
    setNeedsLayout();
}

// ---- Layout -----------------------------------------------------------------------------------------------------

void CollectionView::setBounds(const Rect& b) {
    // Scrolling arrives here too, as the bounds origin is the content offset. The layout is asked
    // for its context before the base class applies the new bounds, while it can still compare
    // them with the old ones. The invalidation follows afterwards, when bounds() already gives the
    // new value.
    const Rect old = bounds();
    CollectionViewLayoutInvalidationContextRef context;
    if (b != old && layout_->shouldInvalidateLayoutForBoundsChange(b)) {
        context = layout_->invalidationContextForBoundsChange(b);
    }
    ScrollView::setBounds(b);
    if (context) {
        layout_->invalidateLayoutWithContext(*context);
    }
}

void CollectionView::setFrame(const Rect& frame) {
    const Rect old = bounds();
    ScrollView::setFrame(frame);
    // The bounds that result from a frame are known only after the base class has set it, so here
    // the layout is asked after the change, unlike in setBounds().
    const Rect now = bounds();
    if (now != old && layout_->shouldInvalidateLayoutForBoundsChange(now)) {
        layout_->invalidateLayoutWithContext(*layout_->invalidationContextForBoundsChange(now));
    }
}

Rect CollectionView::visibleRect() const {
    // The bounds origin is the content offset, so this rectangle is already in the coordinates the
    // layout uses for its attributes.
    return bounds();
}

void CollectionView::updateContentSize() {
    setContentSize(layout_->collectionViewContentSize());
}

void CollectionView::layoutSubviews() {
    ScrollView::layoutSubviews();
    // Steps below can ask for layout again, for example through the data source or the delegate. A
    // nested pass would change visible_ while layoutVisible() is walking it, so it stops after the
    // base class's part.
    if (inLayout_) {
        return;
    }
    inLayout_ = true;
    ensureData();
    // The content insets narrow what a layout may fill across; a change of them is a change of its geometry.
    if (contentInset() != preparedInset_) {
        // The inset is recorded before the invalidation, so that the next pass compares against it
        // and does not invalidate again.
        preparedInset_ = contentInset();
        layout_->invalidateLayout();
    }
    // The order matters: the layout prepares from the counts read above, its content size is known
    // only once it is prepared, and the visible rectangle is read last, after the content size has
    // been set.
    layout_->prepareIfNeeded();
    updateContentSize();
    if (backgroundView_) {
        backgroundView_->setFrame(bounds());
    }
    layoutVisible();
    inLayout_ = false;
}

// Works in three steps: collect what the layout wants in the visible rectangle, retire the visible
// views that are not wanted, then update the ones that stay and create the missing ones. Retiring
// comes first, so a view that scrolls out can be dequeued for an element that appears in the same
// pass.
void CollectionView::layoutVisible() {
    auto attributes = layout_->layoutAttributesForElementsInRect(visibleRect());
    std::map<ElementKey, CollectionViewLayoutAttributesRef> wanted;
    for (auto& a : attributes) {
        ElementKey key{a->representedElementCategory(), a->representedElementKind().value_or(""), a->indexPath()};
        // With counts of {5}, an item 5 in section 0 or any item in section 1 is dropped, so the
        // data source is not asked for a cell it has no data for. Supplementary and decoration
        // views are not tested, as they need not belong to an item.
        if (key.category == CollectionElementCategory::Cell &&
            (key.indexPath.section >= counts_.size() || key.indexPath.row >= counts_[key.indexPath.section])) {
            continue; // the layout is behind the data; it is asked again after its next invalidation
        }
        wanted[key] = std::move(a);
    }
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (!wanted.count(it->first)) {
            // View and key are copied because erase() destroys the entry they live in. Erasing
            // before the delegate is told means that a lookup from that callback no longer finds
            // the element.
            auto view = it->second.view;
            const ElementKey key = it->first;
            it = visible_.erase(it);
            endDisplaying(key, *view);
            enqueue(key, view);
        } else {
            ++it;
        }
    }
    for (auto& [key, a] : wanted) {
        auto it = visible_.find(key);
        if (it != visible_.end()) {
            // Reordering the subviews is needed only when the z-index changed, while the
            // attributes are applied on each pass.
            if (it->second.zIndex != a->zIndex()) {
                it->second.zIndex = a->zIndex();
                placeView(it->second.view, a->zIndex());
            }
            it->second.view->applyLayoutAttributes(*a);
            continue;
        }
        auto view = makeView(key, *a);
        // There is no view without a data source, when the data source gives none for a
        // supplementary element, or when no factory exists for a decoration kind. The element is
        // not recorded, so the next pass asks again.
        if (!view) {
            continue;
        }
        visible_[key] = Element{view, a->zIndex()};
        placeView(view, a->zIndex());
        // A new view starts where the layout says an appearing element starts (during an animated update).
        View::performWithoutAnimation([&] {
            CollectionViewLayoutAttributesRef initial;
            if (animatingUpdate_) {
                initial = key.category == CollectionElementCategory::Cell
                              ? layout_->initialLayoutAttributesForAppearingItemAtIndexPath(key.indexPath)
                              : layout_->initialLayoutAttributesForAppearingSupplementaryElementOfKind(key.kind,
                                                                                                       key.indexPath);
            }
            // A recycled view still carries the frame and alpha of its last use. Setting the start
            // without animation keeps it from sliding in from there.
            view->applyLayoutAttributes(initial ? *initial : *a);
        });
        // During an update this second application runs inside the animation and carries the view
        // from its initial state to its place, for example from alpha 0 to 1. Without initial
        // attributes it repeats the same values and nothing moves.
        view->applyLayoutAttributes(*a);
    }
}

// Cells and supplementary views come from the data source, which is expected to dequeue them;
// decoration views come from their own queue or the layout's factory and are not reported to the
// delegate. The back pointer is set before the delegate hears of the view.
CollectionReusableViewRef CollectionView::makeView(const ElementKey& key, const CollectionViewLayoutAttributes& a) {
    auto src = source();
    CollectionReusableViewRef view;
    const IndexPath& p = key.indexPath;
    switch (key.category) {
    case CollectionElementCategory::Cell: {
        if (!src) {
            return nullptr;
        }
        auto cell = src->collectionViewCellForItemAtIndexPath(*this, p);
        // A missing cell is an error, unlike a missing supplementary view, which simply leaves
        // that element without a view.
        if (!cell) {
            raiseCollectionError("the data source returned no cell for item " + std::to_string(p.row) + " of section " +
                  std::to_string(p.section));
        }
        // The selection lives in selected_, not in the cell, so an item selected while off screen,
        // or scrolled out and back, shows its state again here.
        cell->setSelected(std::find(selected_.begin(), selected_.end(), p) != selected_.end());
        cell->collectionView_ = this;
        if (auto d = collectionDelegate()) {
            d->collectionViewWillDisplayCell(*this, *cell, p);
        }
        return cell;
    }
    case CollectionElementCategory::SupplementaryView:
        if (!src) {
            return nullptr;
        }
        view = src->collectionViewViewForSupplementaryElementOfKind(*this, key.kind, p);
        if (view) {
            view->collectionView_ = this;
            if (auto d = collectionDelegate()) {
                d->collectionViewWillDisplaySupplementaryView(*this, *view, key.kind, p);
            }
        }
        return view;
    case CollectionElementCategory::DecorationView: {
        auto& queue = reuseQueue_[kDecorationPrefix + key.kind];
        if (!queue.empty()) {
            view = queue.back();
            queue.pop_back();
            view->prepareForReuse();
        } else if (auto* factory = layout_->decorationFactoryForKind(key.kind)) {
            view = (*factory)(a.frame());
            // The kind stands in as identifier because enqueue() discards views that have none,
            // even though the decoration queue itself is chosen by kind.
            view->reuseIdentifier_ = key.kind;
            ++viewsCreated_;
        }
        if (view) {
            view->collectionView_ = this;
        }
        return view;
    }
    }
    return nullptr;
}

void CollectionView::placeView(const CollectionReusableViewRef& view, long zIndex) {
    // Element views stand in the order of their z-index (the order they came in among equals), above the
    // background view and below the scroll indicators. A view the owner put over the elements (a dimming overlay)
    // stays over them, also over those it did not cover yet when it came: each element goes just above the last
    // element it stands over, never past the other views to the top. The place is worked out among the other
    // subviews, as if the view were not there.
    const auto& subs = subviews();
    // `position` counts the other subviews passed so far and `index` is the place after the last
    // one this view must stand above. With background, A (z 0), an overlay and B (z 2), a view of
    // z 1 gets 1 from the background and 2 from A; the overlay and B leave it at 2, so the view
    // lands between A and the overlay.
    std::size_t index = 0, position = 0;
    for (const auto& sub : subs) {
        const View* v = sub.get();
        if (v == view.get()) {
            continue;
        }
        if (v == verticalScrollIndicator() || v == horizontalScrollIndicator()) {
            break;
        }
        ++position;
        if (v == backgroundView_.get()) {
            index = position;
            continue;
        }
        for (const auto& [key, element] : visible_) {
            if (element.view.get() == v) {
                // Equality counts as below, which puts a newcomer after the elements of the same
                // z-index that are already there.
                if (element.zIndex <= zIndex) {
                    index = position;
                }
                break;
            }
        }
    }
    // A view at place n has n other subviews before it, so its current place can be compared
    // directly with `index`, which was counted without it. If they agree, removing and inserting
    // it again is spared.
    if (view->superview() == this) {
        const auto pos = std::find(subs.begin(), subs.end(), view);
        if (pos != subs.end() && static_cast<std::size_t>(pos - subs.begin()) == index) {
            return;
        }
        view->removeFromSuperview();
    }
    insertSubviewAtIndex(view, std::min(index, subviews().size()));
}

// The cast to a cell relies on the key: under the Cell category, visible_ holds only what
// makeView() got from the data source as a cell.
void CollectionView::endDisplaying(const ElementKey& key, CollectionReusableView& view) {
    auto d = collectionDelegate();
    if (!d) {
        return;
    }
    if (key.category == CollectionElementCategory::Cell) {
        d->collectionViewDidEndDisplayingCell(*this, static_cast<CollectionViewCell&>(view), key.indexPath);
    } else if (key.category == CollectionElementCategory::SupplementaryView) {
        d->collectionViewDidEndDisplayingSupplementaryView(*this, view, key.kind, key.indexPath);
    }
}

// Strips what ties the view to its old item before it waits for reuse. Clearing the back pointer
// makes a touch still under way on the cell come to nothing, and clearing both flags keeps the old
// item's look from showing on the next one. A view without a reuse identifier is not queued.
void CollectionView::enqueue(const ElementKey& key, const CollectionReusableViewRef& view) {
    view->removeFromSuperview();
    view->collectionView_ = nullptr;
    if (auto* cell = dynamic_cast<CollectionViewCell*>(view.get())) {
        cell->setSelected(false);
        cell->setHighlighted(false);
    }
    if (!view->reuseIdentifier()) {
        return;
    }
    switch (key.category) {
    case CollectionElementCategory::Cell:
        reuseQueue_[reuseKey("", *view->reuseIdentifier())].push_back(view);
        break;
    case CollectionElementCategory::SupplementaryView:
        reuseQueue_[reuseKey(key.kind, *view->reuseIdentifier())].push_back(view);
        break;
    case CollectionElementCategory::DecorationView:
        reuseQueue_[kDecorationPrefix + key.kind].push_back(view);
        break;
    }
}

// ---- Geometry ---------------------------------------------------------------------------------------------------

CollectionViewLayoutAttributesRef CollectionView::layoutAttributesForItemAtIndexPath(const IndexPath& p) {
    ensureData();
    layout_->prepareIfNeeded();
    return layout_->layoutAttributesForItemAtIndexPath(p);
}

CollectionViewLayoutAttributesRef CollectionView::layoutAttributesForSupplementaryElementOfKind(const std::string& kind,
                                                                                                const IndexPath& p) {
    ensureData();
    layout_->prepareIfNeeded();
    return layout_->layoutAttributesForSupplementaryViewOfKind(kind, p);
}

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(Point p) {
    ensureData();
    layout_->prepareIfNeeded();
    // The layout is asked with a small square around the point, since a rectangle without area may
    // intersect nothing. For a point at x 10 it spans 9.5 to 10.5 and can also touch a cell
    // starting at 10.2, which the containsPoint() test then rules out.
    for (const auto& a : layout_->layoutAttributesForElementsInRect(Rect(p.x - 0.5, p.y - 0.5, 1, 1))) {
        if (a->representedElementCategory() == CollectionElementCategory::Cell && !a->isHidden() &&
            a->frame().containsPoint(p)) {
            return a->indexPath();
        }
    }
    return std::nullopt;
}

// The search goes by the view's identity among the visible elements, so a cell that has been
// recycled has no index path.
std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell* cell) const {
    for (const auto& [key, element] : visible_) {
        if (key.category == CollectionElementCategory::Cell && element.view.get() == cell) {
            return key.indexPath;
        }
    }
    return std::nullopt;
}

// Gives a cell only while it is on show; null does not mean that the item does not exist.
CollectionViewCellRef CollectionView::cellForItemAtIndexPath(const IndexPath& p) const {
    auto it = visible_.find(ElementKey{CollectionElementCategory::Cell, "", p});
    return it == visible_.end() ? nullptr : std::static_pointer_cast<CollectionViewCell>(it->second.view);
}

std::vector<CollectionViewCellRef> CollectionView::visibleCells() const {
    std::vector<CollectionViewCellRef> out;
    for (const auto& [key, element] : visible_) {
        if (key.category == CollectionElementCategory::Cell) {
            out.push_back(std::static_pointer_cast<CollectionViewCell>(element.view));
        }
    }
    return out;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const {
    std::vector<IndexPath> out;
    for (const auto& [key, element] : visible_) {
        if (key.category == CollectionElementCategory::Cell) {
            out.push_back(key.indexPath);
        }
    }
    return out;
}

CollectionReusableViewRef CollectionView::supplementaryViewForElementKind(const std::string& kind,
                                                                          const IndexPath& p) const {
    auto it = visible_.find(ElementKey{CollectionElementCategory::SupplementaryView, kind, p});
    return it == visible_.end() ? nullptr : it->second.view;
}

std::vector<CollectionReusableViewRef> CollectionView::visibleSupplementaryViewsOfKind(const std::string& kind) const {
    std::vector<CollectionReusableViewRef> out;
    for (const auto& [key, element] : visible_) {
        if (key.category == CollectionElementCategory::SupplementaryView && key.kind == kind) {
            out.push_back(element.view);
        }
    }
    return out;
}

void CollectionView::scrollToItemAtIndexPath(const IndexPath& p, unsigned position, bool animated) {
    auto a = layoutAttributesForItemAtIndexPath(p);
    if (!a) {
        raiseCollectionError("attempt to scroll to invalid index path: item " + std::to_string(p.row) + " of section " +
              std::to_string(p.section));
    }
    // A pending layout is carried out first, so that the content size behind the offset limits
    // below is current.
    layoutIfNeeded();
    const Rect f = a->frame();
    const Rect b = bounds();
    const EdgeInsets& inset = contentInset();
    Point target{scrollTargetOnAxis({f.minX(), f.width()}, {b.minX(), b.width()}, inset.left, inset.right, position,
                                    kHorizontalPositions),
                 scrollTargetOnAxis({f.minY(), f.height()}, {b.minY(), b.height()}, inset.top, inset.bottom, position,
                                    kVerticalPositions)};
    // The target may lie beyond what can be scrolled: with content 1000 high, bounds 400 high and
    // no insets, an item at 900 placed at the top asks for 900 and gets 600. std::clamp needs its
    // limits in order, so where the maximum falls below the minimum, the minimum is used for both.
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    target = {std::clamp(target.x, lo.x, std::max(lo.x, hi.x)), std::clamp(target.y, lo.y, std::max(lo.y, hi.y))};
    setContentOffset(target, animated);
    // Brings in the views for the new offset at once instead of at the next pass.
    layoutIfNeeded();
}

// ---- Batch updates ----------------------------------------------------------------------------------------------

void CollectionView::beginUpdate() {
    // Updates nest. A single insert outside a batch takes the depth from 0 to 1 and back and is
    // applied at once; inside performBatchUpdates() it goes from 1 to 2 and back and is merely
    // recorded.
    ++updateDepth_;
}

void CollectionView::endUpdate() {
    if (--updateDepth_ > 0) {
        return;
    }
    // The recorded update and completions are taken out before they are applied, so an update
    // started from a callback during applyUpdate() begins with an empty record.
    Update update = std::move(pending_);
    pending_ = Update();
    auto completions = std::move(pendingCompletions_);
    pendingCompletions_.clear();
    applyUpdate(std::move(update), std::move(completions));
}

// The data source must already give the new counts when the outermost batch ends, because
// applyUpdate() reads them then. Completions of nested batches are collected and run together with
// those of the outermost one.
void CollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
    beginUpdate();
    if (completion) {
        pendingCompletions_.push_back(std::move(completion));
    }
    try {
        if (updates) {
            updates();
        }
    } catch (...) {
        // The depth has to drop here because endUpdate() is skipped; otherwise later updates would
        // be recorded but not applied. What was recorded so far is thrown away, along with its
        // completions, which are then not called.
        --updateDepth_;
        pending_ = Update();
        pendingCompletions_.clear();
        throw;
    }
    endUpdate();
}

// Wraps one recording step so that it works alone or within a batch. Deletions, reloads and the
// source of a move use the index paths from before the update, insertions and the target of a move
// those from after it.
#define COLLECTION_UPDATE(body)                                                                                        \
    do {                                                                                                               \
        beginUpdate();                                                                                                 \
        body;                                                                                                          \
        endUpdate();                                                                                                   \
    } while (0)

void CollectionView::insertSections(const IndexSet& s) {
    COLLECTION_UPDATE(pending_.insertedSections.insert(s.begin(), s.end()));
}
void CollectionView::deleteSections(const IndexSet& s) {
    COLLECTION_UPDATE(pending_.deletedSections.insert(s.begin(), s.end()));
}
void CollectionView::reloadSections(const IndexSet& s) {
    COLLECTION_UPDATE(pending_.reloadedSections.insert(s.begin(), s.end()));
}
void CollectionView::moveSection(std::size_t from, std::size_t to) {
    COLLECTION_UPDATE(pending_.movedSections.emplace_back(from, to));
}
void CollectionView::insertItemsAtIndexPaths(const std::vector<IndexPath>& p) {
    COLLECTION_UPDATE(pending_.insertedIndexPaths.insert(pending_.insertedIndexPaths.end(), p.begin(), p.end()));
}
void CollectionView::deleteItemsAtIndexPaths(const std::vector<IndexPath>& p) {
    COLLECTION_UPDATE(pending_.deletedIndexPaths.insert(pending_.deletedIndexPaths.end(), p.begin(), p.end()));
}
void CollectionView::reloadItemsAtIndexPaths(const std::vector<IndexPath>& p) {
    COLLECTION_UPDATE(pending_.reloadedIndexPaths.insert(pending_.reloadedIndexPaths.end(), p.begin(), p.end()));
}
void CollectionView::moveItemAtIndexPath(const IndexPath& from, const IndexPath& to) {
    COLLECTION_UPDATE(pending_.movedIndexPaths.emplace_back(from, to));
}

#undef COLLECTION_UPDATE

// Applies a whole batch in order: compare old and new counts, list the changes for the layout,
// re-key what stays, let the layout prepare the new arrangement, then animate. The completions run
// once the animation is over, or at once if there is nothing to animate.
void CollectionView::applyUpdate(Update u, std::vector<std::function<void(bool)>> completions) {
    auto finish = [completions](bool finished) {
        for (const auto& c : completions) {
            c(finished);
        }
    };
    if (u.empty()) {
        finish(true);
        return;
    }
    if (!loaded_) {
        // Nothing was shown yet: the data source's counts are simply read when the view is next laid out.
        reloadData();
        finish(true);
        return;
    }
    // visible_, selected_ and counts_ are left alone until `checked` has been built, so an
    // exception from the data source or from that constructor leaves all three as they were.
    const std::vector<std::size_t> oldCounts = counts_;
    std::vector<std::size_t> newCounts;
    readCounts(newCounts);
    const CheckedBatchUpdate checked(std::move(u), oldCounts, newCounts, BatchUpdateEntries::Items);
    const BatchUpdate& update = checked.update();

    // What the layout hears.
    std::vector<CollectionViewUpdateItem> items;
    using Action = CollectionViewUpdateItem::Action;
    // Stands in the item place of an index path to mark a change to a whole section, which lets
    // the layout tell it from a change to an item.
    constexpr std::size_t kSection = CollectionViewUpdateItem::kSectionUpdate;
    for (std::size_t s : update.deletedSections) {
        items.push_back({Action::Delete, IndexPath{s, kSection}, std::nullopt});
    }
    for (std::size_t s : update.insertedSections) {
        items.push_back({Action::Insert, std::nullopt, IndexPath{s, kSection}});
    }
    for (std::size_t s : update.reloadedSections) {
        const auto t = checked.sectionAfterUpdate(s);
        items.push_back({Action::Reload, IndexPath{s, kSection},
                         t ? std::optional<IndexPath>(IndexPath{*t, kSection}) : std::nullopt});
    }
    for (const auto& [from, to] : update.movedSections) {
        items.push_back({Action::Move, IndexPath{from, kSection}, IndexPath{to, kSection}});
    }
    for (const auto& p : checked.deleted()) {
        items.push_back({Action::Delete, p, std::nullopt});
    }
    for (const auto& p : checked.inserted()) {
        items.push_back({Action::Insert, std::nullopt, p});
    }
    for (const auto& p : checked.reloaded()) {
        items.push_back({Action::Reload, p, checked.indexPathAfterUpdate(p)});
    }
    for (const auto& [from, to] : update.movedIndexPaths) {
        items.push_back({Action::Move, from, to});
    }

    // Views that stay take their new index paths; the others leave. Supplementary views are asked for anew.
    std::map<ElementKey, Element> kept;
    std::vector<std::pair<ElementKey, Element>> leaving;
    for (auto& [key, element] : visible_) {
        if (key.category == CollectionElementCategory::Cell) {
            // A cell that stays keeps its view and only changes its key: if item 0 goes, the cell
            // of item 3 is filed under item 2 and the data source is not asked for it again. If it
            // kept its old key, it would be shown at another item's place.
            if (auto q = checked.indexPathAfterUpdate(key.indexPath)) {
                kept[ElementKey{key.category, key.kind, *q}] = element;
                continue;
            }
        }
        leaving.emplace_back(key, element);
    }
    // Selection, visible views and counts switch to the new index paths together, before the
    // layout is asked for anything. layoutVisible() checks the layout's answers against counts_,
    // and makeView() looks up new cells in selected_.
    selected_ = checked.indexPathsAfterUpdate(selected_);
    visible_ = std::move(kept);
    counts_ = newCounts;

    // The layout hears of the changes before it is invalidated and prepares the new arrangement.
    // The finalize call at the end closes this one, after the initial and final attributes have
    // been asked for.
    layout_->prepareForCollectionViewUpdates(items);
    auto context = layout_->makeInvalidationContext();
    context->setInvalidateDataSourceCounts(true);
    layout_->invalidateLayoutWithContext(*context);
    layout_->prepareIfNeeded();
    updateContentSize();
    // Shorter content can leave the offset out of range. If the content shrinks from 1000 to 700
    // with bounds 400 high and no insets, an offset of 600 is brought back to 300. This happens
    // before layoutVisible() reads the visible rectangle.
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    const Point o = contentOffset();
    setContentOffset({std::clamp(o.x, lo.x, std::max(lo.x, hi.x)), std::clamp(o.y, lo.y, std::max(lo.y, hi.y))});

    // The delegate is told before the animation starts. The leaving views are still on screen then
    // but are no longer found by lookups such as cellForItemAtIndexPath().
    for (auto& [key, element] : leaving) {
        endDisplaying(key, *element.view);
    }
    auto self = std::static_pointer_cast<CollectionView>(sharedView());
    // The update animates: views that stay move to their new places, new ones come from where the layout says
    // appearing elements start, leaving ones go where it says they end and then return to the reuse queue.
    animatingUpdate_ = true;
    View::animateWithDuration(
        kCollectionUpdateDuration,
        [&] {
            // The keys of leaving views still hold the index paths from before the update, and the
            // layout is asked with those.
            for (auto& [key, element] : leaving) {
                CollectionViewLayoutAttributesRef final =
                    key.category == CollectionElementCategory::Cell
                        ? layout_->finalLayoutAttributesForDisappearingItemAtIndexPath(key.indexPath)
                        : layout_->finalLayoutAttributesForDisappearingSupplementaryElementOfKind(key.kind,
                                                                                                  key.indexPath);
                if (final) {
                    auto a = final;
                    // Final attributes without a size would shrink the view to nothing, so the
                    // view's present frame is used instead. The change is made on a copy, because
                    // the attributes object may still belong to the layout.
                    if (a->frame().size == Size{}) {
                        a = final->copy();
                        a->setFrame(element.view->frame());
                    }
                    element.view->applyLayoutAttributes(*a);
                } else if (key.category != CollectionElementCategory::Cell) {
                    element.view->setAlpha(0);
                }
            }
            // Runs inside the animation block so that the cells that stay move to their new places
            // as part of it. The flag set above makes new views start from the layout's initial
            // attributes.
            layoutVisible();
        },
        // The completion holds the collection view and the leaving views weakly: the animations live on those
        // views' layers, so strong references would make a cycle that keeps the view, its cells and their
        // pictures alive for good when the view is let go of before the animation ends.
        [weakSelf = std::weak_ptr<CollectionView>(self), leavingViews = weakViews(leaving), finish](bool finished) {
            auto self = weakSelf.lock();
            for (const auto& [key, weakView] : leavingViews) {
                auto view = weakView.lock();
                if (!view) {
                    continue;
                }
                // The alpha is restored because the view may have faded out. If the collection
                // view is gone by now, the views are not queued, yet the completions still run.
                view->setAlpha(1);
                if (self) {
                    self->enqueue(key, view);
                }
            }
            finish(finished);
        });
    // The flag covers just the animation block, so views that appear later through scrolling do
    // not start from the layout's initial attributes.
    animatingUpdate_ = false;
    layout_->finalizeCollectionViewUpdates();
}

// ---- Selection --------------------------------------------------------------------------------------------------

void CollectionView::setAllowsMultipleSelection(bool a) {
    allowsMultipleSelection_ = a;
    // The first entry of selected_ stays selected and the rest go: {4, 1, 7} becomes {4}. The loop
    // walks a copy because each deselection erases from selected_. The delegate is not told.
    if (!a && selected_.size() > 1) {
        for (auto p : std::vector<IndexPath>(selected_.begin() + 1, selected_.end())) {
            deselectItemAtIndexPath(p, false);
        }
    }
}

// Returns a sorted copy; selected_ itself keeps its order, which setAllowsMultipleSelection()
// depends on.
std::vector<IndexPath> CollectionView::indexPathsForSelectedItems() const {
    auto out = selected_;
    std::sort(out.begin(), out.end());
    return out;
}

// Selection from code, which does not inform the delegate; selectFromTap() does that around this
// call. Without an index path it clears the whole selection, even while selection is not allowed,
// as that case is handled first.
void CollectionView::selectItemAtIndexPath(const std::optional<IndexPath>& p, bool animated, unsigned position) {
    if (!p) {
        for (auto q : std::vector<IndexPath>(selected_)) {
            deselectItemAtIndexPath(q, animated);
        }
        return;
    }
    if (!allowsSelection_) {
        return;
    }
    if (!allowsMultipleSelection_) {
        for (auto q : std::vector<IndexPath>(selected_)) {
            if (q != *p) {
                deselectItemAtIndexPath(q, animated);
            }
        }
    }
    if (std::find(selected_.begin(), selected_.end(), *p) == selected_.end()) {
        selected_.push_back(*p);
    }
    // Only a visible cell can be updated now. For an item off screen the entry in selected_ is
    // enough, since makeView() applies it when the cell appears.
    if (auto cell = cellForItemAtIndexPath(*p)) {
        cell->setSelected(true);
    }
    if (position != kCollectionViewScrollPositionNone) {
        scrollToItemAtIndexPath(*p, position, animated);
    }
}

void CollectionView::deselectItemAtIndexPath(const IndexPath& p, bool) {
    selected_.erase(std::remove(selected_.begin(), selected_.end(), p), selected_.end());
    if (auto cell = cellForItemAtIndexPath(p)) {
        cell->setSelected(false);
    }
}

// Answers whether a touch may highlight the cell and, if so, reports the highlight to the delegate
// in the same call. Without a delegate the highlight is allowed.
bool CollectionView::cellShouldHighlight(CollectionViewCell& cell) {
    auto p = indexPathForCell(&cell);
    if (!p || !allowsSelection_) {
        return false;
    }
    auto d = collectionDelegate();
    if (d && !d->collectionViewShouldHighlightItemAtIndexPath(*this, *p)) {
        return false;
    }
    if (d) {
        d->collectionViewDidHighlightItemAtIndexPath(*this, *p);
    }
    return true;
}

void CollectionView::cellWasUnhighlighted(CollectionViewCell& cell) {
    auto p = indexPathForCell(&cell);
    auto d = collectionDelegate();
    if (p && d) {
        d->collectionViewDidUnhighlightItemAtIndexPath(*this, *p);
    }
}

void CollectionView::cellWasTapped(CollectionViewCell& cell) {
    if (auto p = indexPathForCell(&cell)) {
        selectFromTap(*p);
    }
}

// Handles a tap, asking the delegate first and telling it afterwards. With multiple selection a
// tap on a selected item deselects it. Without it, such a tap goes through the select path again:
// the item stays selected and the delegate hears of the selection once more.
void CollectionView::selectFromTap(const IndexPath& p) {
    auto d = collectionDelegate();
    const bool isSelected = std::find(selected_.begin(), selected_.end(), p) != selected_.end();
    if (allowsMultipleSelection_ && isSelected) {
        if (!d || d->collectionViewShouldDeselectItemAtIndexPath(*this, p)) {
            deselectItemAtIndexPath(p, true);
            if (d) {
                d->collectionViewDidDeselectItemAtIndexPath(*this, p);
            }
        }
        return;
    }
    // The delegate is asked before the other items are deselected, so a refusal leaves the present
    // selection whole.
    if (d && !d->collectionViewShouldSelectItemAtIndexPath(*this, p)) {
        return;
    }
    if (!allowsMultipleSelection_) {
        // selectItemAtIndexPath() would also deselect the others, but silently. Doing it here
        // first lets the delegate hear of each one, before it hears of the new selection.
        for (auto q : std::vector<IndexPath>(selected_)) {
            if (q != p) {
                deselectItemAtIndexPath(q, true);
                if (d) {
                    d->collectionViewDidDeselectItemAtIndexPath(*this, q);
                }
            }
        }
    }
    selectItemAtIndexPath(p, true, kCollectionViewScrollPositionNone);
    if (d) {
        d->collectionViewDidSelectItemAtIndexPath(*this, p);
    }
}

} // namespace ui
