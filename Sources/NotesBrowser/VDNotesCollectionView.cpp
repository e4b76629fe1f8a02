/*
 * Cells report swipes and button taps to the grid, which turns the cell into an index path and
 * passes the report to a weakly held delegate; touches go the other way and close open cells
 * before the collection view handles them. The layout asks the same delegate whether a placeholder
 * is due, keeps the answer from prepareLayout and uses it when it lists the elements of a rect.
 * Section headers are collected again there, so that pinned frames come from the
 * supplementary-view method. The header and placeholder views at the end arrange their own
 * subviews.
 */
#include "VDNotesCollectionView.h"

#include <algorithm>
#include <set>

#include "UI/Event.h"
#include "UI/Font.h"
#include "VDNotesCollectionCell.h"
#include "VDNotesGridMetrics.h"

// ---- Grid -------------------------------------------------------------------------------------------------------

void VDNotesCollectionView::notifySwipeButtonSelectionOfType(std::uint64_t type, VDNotesCollectionCell& cell) {
    // The delegate gets the index path even when the cell has none, so it must cope with nullopt;
    // notifyDidSwipeCell drops such a report instead.
    if (auto d = swipeDelegate()) {
        d->collectionViewDidSelectSwipeButtonType(*this, type, indexPathForCell(&cell));
    }
}

void VDNotesCollectionView::notifyDidSwipeCell(VDNotesCollectionCell& cell) {
    const auto path = indexPathForCell(&cell);
    if (auto d = swipeDelegate(); d && path) {
        d->collectionViewDidSwipeCellAtIndexPath(*this, *path);
    }
}

void VDNotesCollectionView::notifyDidExternallySwipeCells() {
    if (auto d = swipeDelegate()) {
        d->collectionViewDidExternallySwipeCells(*this);
    }
}

void VDNotesCollectionView::endSwipeForVisibleCellsAnimated(bool animated) {
    // Only cells on screen are visited. setSwiped makes no report of its own, so the single
    // notification after the loop stands for all of them.
    for (const auto& cell : visibleCells()) {
        if (auto* note = dynamic_cast<VDNotesCollectionCell*>(cell.get()); note && note->swiped()) {
            note->setSwiped(false, animated);
        }
    }
    notifyDidExternallySwipeCells();
}

bool VDNotesCollectionView::endSwipeIfNeededForTouchAtPoint(ui::Point point) {
    const auto touched = indexPathForItemAtPoint(point);
    // False even if cells were closed here: touchesBegan then still hands a touch on empty space
    // to the base class.
    if (!touched) {
        endSwipeForVisibleCellsAnimated(true);
        return false;
    }
    bool closed = false;
    for (const auto& cell : visibleCells()) {
        auto* note = dynamic_cast<VDNotesCollectionCell*>(cell.get());
        // Both sides are optionals: an open cell without an index path differs from the touched
        // path and is closed too.
        if (note && note->swiped() && indexPathForCell(note) != touched) {
            note->setSwiped(false, true);
            closed = true;
        }
    }
    notifyDidExternallySwipeCells();
    return closed;
}

bool VDNotesCollectionView::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    if (!ui::CollectionView::gestureRecognizerShouldBegin(recognizer)) {
        return false;
    }
    // The result is ignored on purpose of flow: the gesture begins whether or not a cell was
    // closed. When the base class refuses the gesture, open cells stay as they are.
    endSwipeIfNeededForTouchAtPoint(recognizer.locationInView(this));
    return true;
}

void VDNotesCollectionView::touchesBegan(const ui::TouchSet& touches, ui::Event* event) {
    // Only the first touch of the set decides. When another card was closed, the base class is not
    // told that this touch began.
    if (!touches.empty() && endSwipeIfNeededForTouchAtPoint((*touches.begin())->locationInView(this))) {
        return; // the touch only closed the open card
    }
    ui::CollectionView::touchesBegan(touches, event);
}

// ---- Layout -----------------------------------------------------------------------------------------------------

bool VDNotesCollectionLayout::headerExistsForSection(std::size_t) const {
    // The section is not looked at: the shared reference size rules, so a height of 0 turns the
    // headers off in all sections.
    return headerReferenceSize().height != 0;
}

bool VDNotesCollectionLayout::shouldDisplayPlaceholder() const {
    auto* grid = dynamic_cast<VDNotesCollectionView*>(collectionView());
    // A layout without a grid, a grid of another class or a delegate that is gone all mean no
    // placeholder.
    auto d = grid ? grid->swipeDelegate() : nullptr;
    return d && d->shouldDisplayPlaceholderInCollectionView(*grid);
}

void VDNotesCollectionLayout::prepareLayout() {
    ui::CollectionViewFlowLayout::prepareLayout();
    // This answer holds until the next prepareLayout, so a change of the delegate's mind adds or
    // removes the placeholder element only after the layout is invalidated.
    shouldDisplayDecorationView_ = shouldDisplayPlaceholder();
}

std::vector<ui::CollectionViewLayoutAttributesRef>
VDNotesCollectionLayout::layoutAttributesForElementsInRect(const ui::Rect& rect) {
    auto attributes = ui::CollectionViewFlowLayout::layoutAttributesForElementsInRect(rect);
    // The base's own header attributes are left out of the result and each section is noted once,
    // so ten visible cells of section 2 still lead to one header. Adding both would list the same
    // header twice.
    std::set<std::size_t> sections;
    std::vector<ui::CollectionViewLayoutAttributesRef> out;
    out.reserve(attributes.size() + 4);
    for (auto& a : attributes) {
        const bool header = a->representedElementKind() == ui::kCollectionElementKindSectionHeader;
        if (header || (a->representedElementCategory() == ui::CollectionElementCategory::Cell &&
                       headerExistsForSection(a->indexPath().section))) {
            sections.insert(a->indexPath().section);
        }
        if (!header) {
            out.push_back(std::move(a));
        }
    }
    // A header stands whenever any cell of its section is shown, even when the header itself is out of the rect.
    for (const std::size_t section : sections) {
        if (auto header = layoutAttributesForSupplementaryViewOfKind(ui::kCollectionElementKindSectionHeader,
                                                                     ui::IndexPath::forItem(0, section))) {
            out.push_back(std::move(header));
        }
    }
    // The placeholder is not tested against the rect; it is listed for whichever part of the grid
    // is asked for.
    if (shouldDisplayDecorationView_) {
        if (auto placeholder =
                layoutAttributesForSupplementaryViewOfKind(kVDPlaceholderElementKind, ui::IndexPath::forItem(0, 0))) {
            out.push_back(std::move(placeholder));
        }
    }
    return out;
}

ui::CollectionViewLayoutAttributesRef
VDNotesCollectionLayout::layoutAttributesForSupplementaryViewOfKind(const std::string& kind, const ui::IndexPath& p) {
    if (kind == kVDPlaceholderElementKind) {
        auto* grid = collectionView();
        if (!grid) {
            return nullptr;
        }
        auto a = ui::CollectionViewLayoutAttributes::layoutAttributesForSupplementaryViewOfKind(kind, p);
        a->setFrame(vd_placeholderFrame(grid->bounds().size, grid->contentInset(), placeholderInsets_));
        a->setZIndex(-1);
        // The hidden flag asks the delegate now, the alpha uses the answer stored by
        // prepareLayout. The placeholder is therefore visible only while both say yes.
        a->setHidden(!shouldDisplayPlaceholder());
        a->setAlpha(shouldDisplayDecorationView_ ? 1 : 0);
        return a;
    }
    auto a = ui::CollectionViewFlowLayout::layoutAttributesForSupplementaryViewOfKind(kind, p);
    if (a && usesStickySections_ && kind == ui::kCollectionElementKindSectionHeader && collectionView()) {
        auto* grid = collectionView();
        ui::Rect f = a->frame();
        // The header sits at the pinned line or at its natural place, whichever is lower. With
        // offset 500, top inset 64 and no extra offset the line is 564, so a header from y 300
        // moves to 564.
        double y = std::max(grid->contentOffset().y + grid->contentInset().top + stickyHeaderOffset_, f.y());
        if (p.section + 1 < grid->numberOfSections()) {
            // The next header is asked of the base class, which gives its natural place; this
            // override would give its pinned one. If it lies at 580 and this header is 22 high, y
            // drops from 564 to 558. The minimum comes after the maximum so that the next month
            // wins. The last section has nothing to push it.
            if (auto next = ui::CollectionViewFlowLayout::layoutAttributesForSupplementaryViewOfKind(
                    kind, ui::IndexPath::forItem(0, p.section + 1))) {
                y = std::min(y, next->frame().y() - f.height());
            }
        }
        a->setFrame(ui::Rect(f.x(), y, f.width(), f.height()));
        // Above the cells, which scroll beneath the pinned header.
        a->setZIndex(1);
    }
    return a;
}

ui::Size VDNotesCollectionLayout::collectionViewContentSize() {
    ui::Size size = ui::CollectionViewFlowLayout::collectionViewContentSize();
    if (auto* grid = collectionView()) {
        // The placeholder's frame is based on the same height, so it fits in the content even when
        // there are no cells.
        size.height =
            std::max(size.height, grid->bounds().height() - grid->contentInset().top - grid->contentInset().bottom);
    }
    return size;
}

bool VDNotesCollectionLayout::shouldInvalidateLayoutForBoundsChange(const ui::Rect& newBounds) {
    // Pinned headers depend on the content offset, so with sticky sections every bounds change, a
    // plain scroll included, has to invalidate.
    return usesStickySections_ || ui::CollectionViewFlowLayout::shouldInvalidateLayoutForBoundsChange(newBounds);
}

ui::CollectionViewLayoutInvalidationContextRef
VDNotesCollectionLayout::invalidationContextForBoundsChange(const ui::Rect& newBounds) {
    auto context = ui::CollectionViewFlowLayout::invalidationContextForBoundsChange(newBounds);
    auto* flow = dynamic_cast<ui::CollectionViewFlowLayoutInvalidationContext*>(context.get());
    // The flags are cleared only if stickiness alone caused the invalidation. When the base class
    // wants one too, its context is left as it is, so that the items can be laid out afresh.
    if (flow && usesStickySections_ &&
        !ui::CollectionViewFlowLayout::shouldInvalidateLayoutForBoundsChange(newBounds)) {
        flow->setInvalidateFlowLayoutDelegateMetrics(false);
        flow->setInvalidateFlowLayoutAttributes(false);
    }
    return context;
}

// ---- Header and placeholder -------------------------------------------------------------------------------------

VDNotesCollectionHeaderView::VDNotesCollectionHeaderView(const ui::Rect& frame) : ui::CollectionReusableView(frame) {
    textLabel_ = std::make_shared<ui::Label>();
    textLabel_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    textLabel_->setTextAlignment(ui::TextAlignment::Left);
    textLabel_->setFont(ui::Font::systemFontOfSize(12));
    addSubview(textLabel_);
}

void VDNotesCollectionHeaderView::setTextLabelInset(const ui::EdgeInsets& inset) {
    if (inset != textLabelInset_) {
        textLabelInset_ = inset;
        setNeedsLayout();
    }
}

void VDNotesCollectionHeaderView::layoutSubviews() {
    ui::CollectionReusableView::layoutSubviews();
    textLabel_->setFrame(ui::insetRect(bounds(), textLabelInset_));
}

VDNotesCollectionPlaceholderView::VDNotesCollectionPlaceholderView(const ui::Rect& frame)
    : ui::CollectionReusableView(frame) {
    indicatorView_ = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::White);
    indicatorView_->setHidesWhenStopped(true);
    // layoutSubviews reads the spinner's size from its bounds, so it has to be sized before the
    // first layout.
    indicatorView_->sizeToFit();
    addSubview(indicatorView_);
    textLabel_ = std::make_shared<ui::Label>();
    textLabel_->setTextColor(gfx::Color::colorWithWhite(2.0 / 3.0, 1));
    textLabel_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    textLabel_->setTextAlignment(ui::TextAlignment::Center);
    textLabel_->setFont(ui::Font::systemFontOfSize(20, ui::FontWeight::Light));
    addSubview(textLabel_);
}

void VDNotesCollectionPlaceholderView::setText(std::optional<std::string> text) {
    // Nullopt and an empty string count as different here, though layoutSubviews treats both as no
    // text.
    if (text == text_) {
        return;
    }
    text_ = std::move(text);
    textLabel_->setText(text_);
    setNeedsLayout();
}

void VDNotesCollectionPlaceholderView::setShowsActivityIndicator(bool shows) {
    // Without this test a repeated call would start or stop the spinner again and ask for a
    // needless layout.
    if (shows == showsActivityIndicator_) {
        return;
    }
    showsActivityIndicator_ = shows;
    shows ? indicatorView_->startAnimating() : indicatorView_->stopAnimating();
    setNeedsLayout();
}

void VDNotesCollectionPlaceholderView::layoutSubviews() {
    ui::CollectionReusableView::layoutSubviews();
    const bool hasText = text_ && !text_->empty();
    // The huge limit yields the text's natural size; fitting it to the view is left to
    // vd_placeholderContentLayout.
    const ui::Size label = hasText ? textLabel_->sizeThatFits({1e6, 1e6}) : ui::Size();
    const auto layout = vd_placeholderContentLayout(bounds().size, indicatorView_->bounds().size, label,
                                                    showsActivityIndicator_, hasText);
    indicatorView_->setFrame(layout.indicatorFrame);
    textLabel_->setFrame(layout.labelFrame);
    textLabel_->setHidden(layout.labelHidden);
}
