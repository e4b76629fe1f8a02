/*
 * Places the cells, headers and footers of a collection view and answers where each one stands.
 * The base layout tracks whether it must be prepared and passes invalidations to its view, while
 * its queries answer nothing. The flow layout computes all sections in one pass and caches them.
 * Its own queries start that pass themselves when the cache is stale, so they work whether or not
 * prepareLayout() ran first. Two flags are involved: needsPrepare_ asks for prepareLayout(), and
 * valid_ says the cached flow geometry may be reused. Insertions and deletions of a batch update
 * are remembered between prepareForCollectionViewUpdates() and finalizeCollectionViewUpdates().
 */
#include "UI/CollectionViewLayout.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Error.h"
#include "UI/CollectionView.h"

namespace ui {

namespace {

// True when the rectangles share some area; touching edges and empty rectangles meet nothing.
bool meets(const Rect& a, const Rect& b) {
    if (a.isNull() || b.isNull()) {
        return false;
    }
    // The comparisons are strict: spans 0 to 10 and 10 to 20 give 10 > 10, which is false. A
    // zero-width span at 5 inside 0 to 10 gives 5 > 5, also false, so an element without area is
    // not found by a rectangle query.
    return std::min(a.maxX(), b.maxX()) > std::max(a.minX(), b.minX()) &&
           std::min(a.maxY(), b.maxY()) > std::max(a.minY(), b.minY());
}

} // namespace

// ---- Attributes -------------------------------------------------------------------------------------------------

CollectionViewLayoutAttributesRef
CollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath(const IndexPath& p) {
    // Category and kind keep their defaults, Cell and no kind, which is what marks the element as
    // a cell.
    auto a = std::make_shared<CollectionViewLayoutAttributes>();
    a->indexPath_ = p;
    return a;
}

CollectionViewLayoutAttributesRef
CollectionViewLayoutAttributes::layoutAttributesForSupplementaryViewOfKind(const std::string& kind,
                                                                           const IndexPath& p) {
    auto a = std::make_shared<CollectionViewLayoutAttributes>();
    a->indexPath_ = p;
    a->category_ = CollectionElementCategory::SupplementaryView;
    a->kind_ = kind;
    return a;
}

CollectionViewLayoutAttributesRef
CollectionViewLayoutAttributes::layoutAttributesForDecorationViewOfKind(const std::string& kind, const IndexPath& p) {
    auto a = std::make_shared<CollectionViewLayoutAttributes>();
    a->indexPath_ = p;
    a->category_ = CollectionElementCategory::DecorationView;
    a->kind_ = kind;
    return a;
}

CollectionViewLayoutAttributesRef CollectionViewLayoutAttributes::copy() const {
    // This builds the base class whatever the object's real type is, so a subclass that doesn't
    // override copy() loses its own fields here. Cached headers and footers leave the flow layout
    // through this call.
    return std::make_shared<CollectionViewLayoutAttributes>(*this);
}

bool CollectionViewLayoutAttributes::equals(const CollectionViewLayoutAttributes& o) const {
    // Coordinates and alpha are compared exactly, without a tolerance.
    return frame_ == o.frame_ && transform_ == o.transform_ && alpha_ == o.alpha_ && zIndex_ == o.zIndex_ &&
           hidden_ == o.hidden_ && indexPath_ == o.indexPath_ && category_ == o.category_ && kind_ == o.kind_;
}

void CollectionViewLayoutAttributes::setCenter(Point c) {
    frame_.origin = {c.x - frame_.width() / 2, c.y - frame_.height() / 2};
}

void CollectionViewLayoutAttributes::setSize(Size s) {
    // The centre is derived from the frame, so it has to be read before the size changes. Growing
    // a 10 by 10 frame at (0, 0) to 20 by 20 keeps the centre (5, 5) and moves the origin to (-5,
    // -5).
    const Point c = center();
    frame_.size = s;
    setCenter(c);
}

// ---- Invalidation contexts --------------------------------------------------------------------------------------

void CollectionViewLayoutInvalidationContext::invalidateItemsAtIndexPaths(const std::vector<IndexPath>& paths) {
    // Paths add up over several calls, and duplicates are kept.
    items_.insert(items_.end(), paths.begin(), paths.end());
}

void CollectionViewLayoutInvalidationContext::invalidateSupplementaryElementsOfKind(
    const std::string& kind, const std::vector<IndexPath>& paths) {
    // The lookup creates the entry, so a kind passed with no paths still appears in the map with
    // an empty list.
    auto& list = supplementary_[kind];
    list.insert(list.end(), paths.begin(), paths.end());
}

void CollectionViewLayoutInvalidationContext::invalidateDecorationElementsOfKind(const std::string& kind,
                                                                                 const std::vector<IndexPath>& paths) {
    auto& list = decoration_[kind];
    list.insert(list.end(), paths.begin(), paths.end());
}

// ---- Layout -----------------------------------------------------------------------------------------------------

std::vector<CollectionViewLayoutAttributesRef> CollectionViewLayout::layoutAttributesForElementsInRect(const Rect&) {
    return {};
}

CollectionViewLayoutAttributesRef CollectionViewLayout::layoutAttributesForItemAtIndexPath(const IndexPath&) {
    return nullptr;
}

CollectionViewLayoutAttributesRef CollectionViewLayout::layoutAttributesForSupplementaryViewOfKind(const std::string&,
                                                                                                   const IndexPath&) {
    return nullptr;
}

CollectionViewLayoutAttributesRef CollectionViewLayout::layoutAttributesForDecorationViewOfKind(const std::string&,
                                                                                                const IndexPath&) {
    return nullptr;
}

Size CollectionViewLayout::collectionViewContentSize() {
    return {};
}

void CollectionViewLayout::invalidateLayout() {
    // The virtual factory gives a subclass its own context type, which the flow layout's override
    // looks for. The context lives only for this call, so whoever receives the reference must not
    // keep it.
    auto context = makeInvalidationContext();
    context->setInvalidateEverything(true);
    invalidateLayoutWithContext(*context);
}

void CollectionViewLayout::invalidateLayoutWithContext(const CollectionViewLayoutInvalidationContext& context) {
    // Set before the view is told, so that needsPrepare() is already true if the view asks during
    // the callback. Overrides must call this base method, or neither the flag nor the view hears
    // of the change.
    needsPrepare_ = true;
    if (collectionView_) {
        collectionView_->layoutWasInvalidated(context);
    }
}

CollectionViewLayoutInvalidationContextRef CollectionViewLayout::makeInvalidationContext() const {
    return std::make_shared<CollectionViewLayoutInvalidationContext>();
}

bool CollectionViewLayout::shouldInvalidateLayoutForBoundsChange(const Rect&) {
    return false;
}

CollectionViewLayoutInvalidationContextRef CollectionViewLayout::invalidationContextForBoundsChange(const Rect&) {
    // In a flow layout this context starts with both of its flags set, so passing it on unchanged
    // recomputes the geometry.
    return makeInvalidationContext();
}

void CollectionViewLayout::registerClassForDecorationViewOfKind(DecorationFactory factory, const std::string& kind) {
    // A second registration for the same kind replaces the first.
    decorationFactories_[kind] = std::move(factory);
}

const CollectionViewLayout::DecorationFactory*
CollectionViewLayout::decorationFactoryForKind(const std::string& kind) const {
    auto it = decorationFactories_.find(kind);
    // The pointer leads into the map, and adding other kinds doesn't move it. Registering the same
    // kind again changes the factory behind it.
    return it == decorationFactories_.end() ? nullptr : &it->second;
}

void CollectionViewLayout::setCollectionView(CollectionView* view) {
    collectionView_ = view;
    // Geometry depends on the view's bounds and data, so attaching a view asks for a new
    // preparation.
    needsPrepare_ = true;
}

void CollectionViewLayout::prepareIfNeeded() {
    if (needsPrepare_ && collectionView_) {
        // Cleared before the call, so an invalidation made inside prepareLayout() sets it again
        // and isn't lost. Without a view the flag stays set until one is attached.
        needsPrepare_ = false;
        prepareLayout();
    }
}

// ---- Flow layout ------------------------------------------------------------------------------------------------

void CollectionViewFlowLayout::changed() {
    // Setters store their value before calling this, because the invalidation reaches the view at
    // once. There is no check for an equal value: setting the same one again also drops the
    // geometry.
    valid_ = false;
    invalidateLayout();
}

void CollectionViewFlowLayout::setScrollDirection(CollectionViewScrollDirection d) {
    scrollDirection_ = d;
    changed();
}
void CollectionViewFlowLayout::setItemSize(Size s) {
    itemSize_ = s;
    changed();
}
void CollectionViewFlowLayout::setMinimumLineSpacing(double s) {
    minimumLineSpacing_ = s;
    changed();
}
void CollectionViewFlowLayout::setMinimumInteritemSpacing(double s) {
    minimumInteritemSpacing_ = s;
    changed();
}
void CollectionViewFlowLayout::setHeaderReferenceSize(Size s) {
    headerReferenceSize_ = s;
    changed();
}
void CollectionViewFlowLayout::setFooterReferenceSize(Size s) {
    footerReferenceSize_ = s;
    changed();
}
void CollectionViewFlowLayout::setSectionInset(const EdgeInsets& i) {
    sectionInset_ = i;
    changed();
}
void CollectionViewFlowLayout::setLastLineAlignment(CollectionViewFlowLayoutLastLineAlignment alignment) {
    lastLineAlignment_ = alignment;
    changed();
}

void CollectionViewFlowLayout::invalidateLayoutWithContext(const CollectionViewLayoutInvalidationContext& context) {
    // A flow context that clears both of its flags keeps the computed geometry (only elements named in it change).
    auto* flow = dynamic_cast<const CollectionViewFlowLayoutInvalidationContext*>(&context);
    // A context of another type can't say what is still good, so it counts as stale, and so do
    // changed item counts or invalidateEverything. Otherwise valid_ stays as it was: needsPrepare_
    // is still set below, but with valid_ true the next prepareLayout() returns without
    // recomputing.
    if (!flow || context.invalidateDataSourceCounts() || flow->invalidateFlowLayoutDelegateMetrics() ||
        flow->invalidateFlowLayoutAttributes()) {
        valid_ = false;
    }
    CollectionViewLayout::invalidateLayoutWithContext(context);
}

CollectionViewLayoutInvalidationContextRef CollectionViewFlowLayout::makeInvalidationContext() const {
    return std::make_shared<CollectionViewFlowLayoutInvalidationContext>();
}

bool CollectionViewFlowLayout::shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) {
    const double across =
        scrollDirection_ == CollectionViewScrollDirection::Vertical ? newBounds.width() : newBounds.height();
    // Compared with the full bounds extent stored by the last computation, not the one reduced by
    // content insets. Plain scrolling moves only the origin and gives false. Before the first
    // computation the stored value is -1, which no real extent equals.
    return across != boundsAcross_;
}

void CollectionViewFlowLayout::prepareLayout() {
    computeIfNeeded();
}

void CollectionViewFlowLayout::computeIfNeeded() {
    CollectionView* cv = collectionView();
    if (valid_ || !cv) {
        return;
    }
    // Set before the delegate and the view are asked for metrics and counts, so a query they make
    // back into this layout returns instead of starting the computation again.
    valid_ = true;
    // Emptying first makes the later resize() build fresh sections. Kept ones would hold old
    // headers, and new lines would be appended after the old ones.
    sections_.clear();
    const bool vertical = scrollDirection_ == CollectionViewScrollDirection::Vertical;
    const EdgeInsets& ci = cv->contentInset();
    // The extent across the scrolling direction, inside the content insets.
    const double across =
        vertical ? cv->bounds().width() - ci.left - ci.right : cv->bounds().height() - ci.top - ci.bottom;
    // Kept without subtracting the insets, because shouldInvalidateLayoutForBoundsChange()
    // compares it with raw bounds.
    boundsAcross_ = vertical ? cv->bounds().width() : cv->bounds().height();
    // The cast gives null when the delegate doesn't answer flow metrics, and the layout's own
    // properties then apply. Holding the shared pointer keeps the delegate alive during the
    // computation.
    auto flowDelegate = std::dynamic_pointer_cast<CollectionViewDelegateFlowLayout>(cv->collectionDelegate());

    // Geometry is built in (u, v): u across the lines' run, v along the scrolling direction.
    auto toRect = [vertical](double u, double v, double du, double dv) {
        // With u 10, v 200, du 50 and dv 30, vertical scrolling gives x 10, y 200, 50 wide and 30
        // high; horizontal gives x 200, y 10, 30 wide and 50 high.
        return vertical ? Rect(u, v, du, dv) : Rect(v, u, dv, du);
    };
    auto alongU = [vertical](Size s) { return vertical ? s.width : s.height; };
    auto alongV = [vertical](Size s) { return vertical ? s.height : s.width; };

    double v = 0;
    const std::size_t sectionCount = cv->numberOfSections();
    // Sized once before the loop, so the reference taken to each section isn't moved by growth.
    sections_.resize(sectionCount);
    for (std::size_t s = 0; s < sectionCount; ++s) {
        Section& sec = sections_[s];
        const double sectionStart = v;
        EdgeInsets inset = sectionInset_;
        double lineSpacing = minimumLineSpacing_, interitem = minimumInteritemSpacing_;
        Size header = headerReferenceSize_, footer = footerReferenceSize_;
        if (flowDelegate) {
            // Each metric falls back on its own: where the delegate returns no value, the
            // layout-wide one stays.
            inset = flowDelegate->collectionViewLayoutInsetForSectionAtIndex(*cv, *this, s).value_or(inset);
            lineSpacing = flowDelegate->collectionViewLayoutMinimumLineSpacingForSectionAtIndex(*cv, *this, s)
                              .value_or(lineSpacing);
            interitem = flowDelegate->collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(*cv, *this, s)
                            .value_or(interitem);
            header = flowDelegate->collectionViewLayoutReferenceSizeForHeaderInSection(*cv, *this, s).value_or(header);
            footer = flowDelegate->collectionViewLayoutReferenceSizeForFooterInSection(*cv, *this, s).value_or(footer);
        }
        const double insetUStart = vertical ? inset.left : inset.top;
        const double insetUEnd = vertical ? inset.right : inset.bottom;
        const double insetVStart = vertical ? inset.top : inset.left;
        const double insetVEnd = vertical ? inset.bottom : inset.right;

        if (alongV(header) > 0) {
            // makeAttributes() picks the object's type, and the assignment then fills in only the
            // base fields, so a subclass's added fields keep their initial values.
            sec.header = makeAttributes();
            *sec.header = *CollectionViewLayoutAttributes::layoutAttributesForSupplementaryViewOfKind(
                kCollectionElementKindSectionHeader, IndexPath{s, 0});
            // Headers run the whole extent from 0 and ignore the section inset; only the reference
            // size along the scrolling direction is used.
            sec.header->setFrame(toRect(0, v, across, alongV(header)));
            // Above the items, whose z index stays 0.
            sec.header->setZIndex(10);
            v += alongV(header);
        }
        // Insets are added even when the section has no items, so an empty section still takes up
        // room.
        v += insetVStart;

        const std::size_t count = cv->numberOfItemsInSection(s);
        sec.items.resize(count);
        std::vector<Size> sizes(count, itemSize_);
        if (flowDelegate) {
            for (std::size_t i = 0; i < count; ++i) {
                sizes[i] = flowDelegate->collectionViewLayoutSizeForItemAtIndexPath(*cv, *this, IndexPath{s, i})
                               .value_or(itemSize_);
            }
        }
        const double available = across - insetUStart - insetUEnd;
        std::size_t i = 0;
        bool firstLine = true;
        while (i < count) {
            // Fill a line: the first item always, then more while they fit with the minimum spacing.
            std::size_t end = i + 1;
            // The first item is taken without a fit test, so an item wider than the line gets a
            // line of its own and the loop still advances.
            double used = alongU(sizes[i]);
            // The small tolerance keeps rounding from pushing out an item that fits exactly. With
            // 320 available, width 100 and spacing 10, the sums are 100, 210 and 320, so three
            // items fit.
            while (end < count && used + interitem + alongU(sizes[end]) <= available + 1e-9) {
                used += interitem + alongU(sizes[end]);
                ++end;
            }
            // Spacing goes between lines only, not before the first or after the last.
            if (!firstLine) {
                v += lineSpacing;
            }
            firstLine = false;
            double thickness = 0;
            for (std::size_t k = i; k < end; ++k) {
                thickness = std::max(thickness, alongV(sizes[k]));
            }
            const std::size_t n = end - i;
            double sum = 0;
            for (std::size_t k = i; k < end; ++k) {
                sum += alongU(sizes[k]);
            }
            double u, gap;
            // The section's last line with room for one more item of its first item's size.
            const bool roomLeft = end == count && used + interitem + alongU(sizes[i]) <= available + 1e-9;
            if (roomLeft && lastLineAlignment_ == CollectionViewFlowLayoutLastLineAlignment::Leading) {
                u = insetUStart;
                // Used as it stands when widths differ; for equal widths the gap of a full line
                // replaces it below.
                gap = interitem;
                // Items of one size stand where a full line of them would put them: as many as fit, spread.
                const double side = alongU(sizes[i]);
                const bool uniform = std::all_of(sizes.begin() + static_cast<std::ptrdiff_t>(i),
                                                 sizes.begin() + static_cast<std::ptrdiff_t>(end),
                                                 [&](Size s) { return alongU(s) == side; });
                // The added spacing accounts for the last item needing none after it. With 320
                // available, side 50 and spacing 10, 330 / 60 is 5.5, so 5 fit and the gap is (320
                // - 250) / 4 = 17.5, the same as in the full lines above. The test on the divisor
                // avoids dividing by zero.
                const double fitting =
                    side + interitem > 0 ? std::floor((available + interitem) / (side + interitem) + 1e-9) : 0;
                if (uniform && fitting > 1) {
                    gap = (available - fitting * side) / (fitting - 1);
                }
            } else if (n == 1) {
                // The lower bound of 0 makes an item wider than the line start at the inset rather
                // than before it.
                u = insetUStart + std::max(0.0, (available - sum) / 2);
                gap = 0;
            } else {
                u = insetUStart;
                // At least two items are here, so the divisor isn't 0. They fitted with the
                // minimum spacing, so apart from the tolerance the gap is never smaller than that.
                gap = (available - sum) / static_cast<double>(n - 1);
            }
            for (std::size_t k = i; k < end; ++k) {
                // Shorter items are centred in the line: one of 30 in a line of 50 starts 10
                // further along.
                sec.items[k] = toRect(u, v + (thickness - alongV(sizes[k])) / 2, alongU(sizes[k]), alongV(sizes[k]));
                u += alongU(sizes[k]) + gap;
            }
            // Recorded before v moves on. Rectangle queries search these extents, and a line's
            // items end where the next line's first begins.
            sec.lines.push_back({i, v, v + thickness});
            v += thickness;
            i = end;
        }
        v += insetVEnd;

        if (alongV(footer) > 0) {
            sec.footer = makeAttributes();
            *sec.footer = *CollectionViewLayoutAttributes::layoutAttributesForSupplementaryViewOfKind(
                kCollectionElementKindSectionFooter, IndexPath{s, 0});
            sec.footer->setFrame(toRect(0, v, across, alongV(footer)));
            sec.footer->setZIndex(10);
            v += alongV(footer);
        }
        // Covers header, insets, lines and footer, so a query can skip the whole section with one
        // test.
        sec.frame = toRect(0, sectionStart, across, v - sectionStart);
    }
    // The extent across is held at 0 or more, for content insets larger than the bounds.
    contentSize_ = vertical ? Size{std::max(0.0, across), v} : Size{v, std::max(0.0, across)};
}

std::vector<CollectionViewLayoutAttributesRef>
CollectionViewFlowLayout::layoutAttributesForElementsInRect(const Rect& rect) {
    computeIfNeeded();
    std::vector<CollectionViewLayoutAttributesRef> out;
    const bool vertical = scrollDirection_ == CollectionViewScrollDirection::Vertical;
    for (const Section& sec : sections_) {
        if (!meets(sec.frame, rect)) {
            continue;
        }
        if (sec.header && meets(sec.header->frame(), rect)) {
            // A copy, so that callers changing the attributes don't alter the cached header.
            out.push_back(sec.header->copy());
        }
        // Lines advance along the scrolling direction: skip those that end before the rectangle starts.
        const double start = vertical ? rect.minY() : rect.minX();
        const double end = vertical ? rect.maxY() : rect.maxX();
        // The binary search needs the lines ordered by their ends. A line ending exactly at the
        // start is skipped, in keeping with meets().
        auto line = std::partition_point(sec.lines.begin(), sec.lines.end(),
                                         [start](const Section::Line& l) { return l.end <= start; });
        for (; line != sec.lines.end() && line->start < end; ++line) {
            // The section's last line has no successor, so it runs to the item count.
            const std::size_t last = line + 1 == sec.lines.end() ? sec.items.size() : (line + 1)->first;
            for (std::size_t k = line->first; k < last; ++k) {
                // An item can miss the rectangle although its line meets it, by being shorter than
                // the line or off to the side.
                if (meets(sec.items[k], rect)) {
                    // The section's number is its position in sections_, taken from the address;
                    // this works only because the loop goes by reference.
                    out.push_back(itemAttributes(static_cast<std::size_t>(&sec - sections_.data()), k));
                }
            }
        }
        if (sec.footer && meets(sec.footer->frame(), rect)) {
            out.push_back(sec.footer->copy());
        }
    }
    return out;
}

CollectionViewLayoutAttributesRef CollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(const IndexPath& p) {
    computeIfNeeded();
    // A path outside the computed sections gives null. This also covers kSectionUpdate as the row,
    // since it is the largest possible index.
    if (p.section >= sections_.size() || p.row >= sections_[p.section].items.size()) {
        return nullptr;
    }
    return itemAttributes(p.section, p.row);
}

CollectionViewLayoutAttributesRef CollectionViewFlowLayout::itemAttributes(std::size_t section,
                                                                           std::size_t item) const {
    // Made anew for each request, so callers own the result and may change it. As with headers,
    // the assignment fills only the base fields of whatever type makeAttributes() returns.
    auto a = makeAttributes();
    *a = *CollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath(IndexPath{section, item});
    a->setFrame(sections_[section].items[item]);
    return a;
}

CollectionViewLayoutAttributesRef
CollectionViewFlowLayout::layoutAttributesForSupplementaryViewOfKind(const std::string& kind, const IndexPath& p) {
    computeIfNeeded();
    // Only the section of the path is checked; its row plays no part, since a section has at most
    // one header and one footer.
    if (p.section >= sections_.size()) {
        return nullptr;
    }
    const Section& sec = sections_[p.section];
    if (kind == kCollectionElementKindSectionHeader && sec.header) {
        return sec.header->copy();
    }
    if (kind == kCollectionElementKindSectionFooter && sec.footer) {
        return sec.footer->copy();
    }
    return nullptr;
}

Size CollectionViewFlowLayout::collectionViewContentSize() {
    computeIfNeeded();
    return contentSize_;
}

void CollectionViewFlowLayout::prepareForCollectionViewUpdates(const std::vector<CollectionViewUpdateItem>& items) {
    // Drops whatever an earlier update left, in case it wasn't finalized.
    inserted_.clear();
    deleted_.clear();
    for (const auto& item : items) {
        // Inserted paths are in the numbering after the update and deleted ones in that before it,
        // so the two lists must not be mixed. Reloads and moves are left out and get no fade.
        if (item.updateAction == CollectionViewUpdateItem::Action::Insert && item.indexPathAfterUpdate) {
            inserted_.push_back(*item.indexPathAfterUpdate);
        } else if (item.updateAction == CollectionViewUpdateItem::Action::Delete && item.indexPathBeforeUpdate) {
            deleted_.push_back(*item.indexPathBeforeUpdate);
        }
    }
}

void CollectionViewFlowLayout::finalizeCollectionViewUpdates() {
    // Without this, items named by a finished update would still be answered as fading.
    inserted_.clear();
    deleted_.clear();
}

namespace {
bool namedBy(const std::vector<IndexPath>& paths, const IndexPath& p) {
    for (const auto& q : paths) {
        // A whole-section change names each item of its section: {2, kSectionUpdate} matches {2,
        // 0} and {2, 7}, but not {3, 0}.
        if (q == p || (q.row == CollectionViewUpdateItem::kSectionUpdate && q.section == p.section)) {
            return true;
        }
    }
    return false;
}
} // namespace

CollectionViewLayoutAttributesRef
CollectionViewFlowLayout::initialLayoutAttributesForAppearingItemAtIndexPath(const IndexPath& p) {
    // The path is looked up in the current geometry. The object is fresh, so setting its alpha to
    // 0 leaves later queries alone, and an item that wasn't inserted gets its ordinary attributes.
    auto a = layoutAttributesForItemAtIndexPath(p);
    if (a && namedBy(inserted_, p)) {
        a->setAlpha(0);
    }
    return a;
}

CollectionViewLayoutAttributesRef
CollectionViewFlowLayout::finalLayoutAttributesForDisappearingItemAtIndexPath(const IndexPath& p) {
    // Here p is a path from before the update. An item that wasn't deleted gives null, which tells
    // the caller that it has no special end state.
    if (!namedBy(deleted_, p)) {
        return nullptr;
    }
    auto a = CollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath(p);
    a->setAlpha(0);
    return a;
}

} // namespace ui
