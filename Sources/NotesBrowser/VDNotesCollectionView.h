// The notes grid: VDNotesCollectionView (a collection view that closes swiped-open note cells when the user
// touches it elsewhere and passes the cells' swipe reports to its swipe delegate), VDNotesCollectionLayout (a
// vertical flow layout that shows a month header whenever any cell of its section is shown, fills at least the
// visible area, and adds one placeholder element under the cells while the list has nothing to show),
// VDNotesCollectionHeaderView (the month header) and VDNotesCollectionPlaceholderView (a centred message with an
// optional spinner). Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "UI/ActivityIndicatorView.h"
#include "UI/CollectionView.h"
#include "UI/CollectionViewLayout.h"
#include "UI/Label.h"

class VDNotesCollectionCell;
class VDNotesCollectionView;

// What the notes list answers for the grid. All optional.
class VDNotesCollectionViewSwipeDelegate {
public:
    virtual ~VDNotesCollectionViewSwipeDelegate() = default;
    virtual void collectionViewDidSelectSwipeButtonType(VDNotesCollectionView&, std::uint64_t /*type*/,
                                                        const std::optional<ui::IndexPath>&) {}
    virtual void collectionViewDidSwipeCellAtIndexPath(VDNotesCollectionView&, const ui::IndexPath&) {}
    virtual void collectionViewDidExternallySwipeCells(VDNotesCollectionView&) {}
    virtual bool shouldDisplayPlaceholderInCollectionView(VDNotesCollectionView&) { return false; }
};

class VDNotesCollectionView : public ui::CollectionView {
public:
    using ui::CollectionView::CollectionView;

    void setSwipeDelegate(std::weak_ptr<VDNotesCollectionViewSwipeDelegate> delegate) {
        swipeDelegate_ = std::move(delegate);
    }
    std::shared_ptr<VDNotesCollectionViewSwipeDelegate> swipeDelegate() const { return swipeDelegate_.lock(); }

    void notifySwipeButtonSelectionOfType(std::uint64_t type, VDNotesCollectionCell& cell);
    void notifyDidSwipeCell(VDNotesCollectionCell& cell);
    void notifyDidExternallySwipeCells();
    // Closes every open visible cell, then tells the delegate (whether or not one was open).
    void endSwipeForVisibleCellsAnimated(bool animated);
    // A touch at a point of the grid: on empty space every open cell closes (false); on a cell the others close
    // (true when one did).
    bool endSwipeIfNeededForTouchAtPoint(ui::Point point);

    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;
    void touchesBegan(const ui::TouchSet& touches, ui::Event* event) override;

private:
    std::weak_ptr<VDNotesCollectionViewSwipeDelegate> swipeDelegate_;
};

inline const std::string kVDPlaceholderElementKind = "PlaceholderElementKind";

// The grid's flow layout: a month's short last row starts at the left under the columns above (a hole between two
// cards, or a lone card in the middle, reads as a missing note). With sticky sections the header of the month at the
// top of the view stays there while its cards scroll under it, pushed away by the next month's header, so that the
// month of the cards in view always shows; it stands `stickyHeaderOffset` below the top content inset (negative:
// above it, where the inset leaves a margin under a bar).
class VDNotesCollectionLayout : public ui::CollectionViewFlowLayout {
public:
    VDNotesCollectionLayout() { setLastLineAlignment(ui::CollectionViewFlowLayoutLastLineAlignment::Leading); }
    bool usesStickySections() const { return usesStickySections_; }
    void setUsesStickySections(bool sticky) { usesStickySections_ = sticky; }
    double stickyHeaderOffset() const { return stickyHeaderOffset_; }
    void setStickyHeaderOffset(double offset) { stickyHeaderOffset_ = offset; }
    bool shouldDisplayDecorationView() const { return shouldDisplayDecorationView_; }
    const ui::EdgeInsets& placeholderInsets() const { return placeholderInsets_; }
    void setPlaceholderInsets(const ui::EdgeInsets& insets) { placeholderInsets_ = insets; }

    bool headerExistsForSection(std::size_t section) const;
    bool shouldDisplayPlaceholder() const;

    void prepareLayout() override;
    std::vector<ui::CollectionViewLayoutAttributesRef> layoutAttributesForElementsInRect(const ui::Rect& rect) override;
    ui::CollectionViewLayoutAttributesRef layoutAttributesForSupplementaryViewOfKind(const std::string& kind,
                                                                                     const ui::IndexPath& p) override;
    ui::Size collectionViewContentSize() override;
    bool shouldInvalidateLayoutForBoundsChange(const ui::Rect& newBounds) override;
    // A scroll (the width unchanged) moves only the pinned headers: the grid's geometry is kept.
    ui::CollectionViewLayoutInvalidationContextRef
    invalidationContextForBoundsChange(const ui::Rect& newBounds) override;

private:
    bool usesStickySections_ = false, shouldDisplayDecorationView_ = false;
    double stickyHeaderOffset_ = 0;
    ui::EdgeInsets placeholderInsets_;
};

class VDNotesCollectionHeaderView : public ui::CollectionReusableView {
public:
    explicit VDNotesCollectionHeaderView(const ui::Rect& frame = ui::Rect());
    const std::shared_ptr<ui::Label>& textLabel() const { return textLabel_; }
    const ui::EdgeInsets& textLabelInset() const { return textLabelInset_; }
    void setTextLabelInset(const ui::EdgeInsets& inset);
    void layoutSubviews() override;

private:
    std::shared_ptr<ui::Label> textLabel_;
    ui::EdgeInsets textLabelInset_;
};

class VDNotesCollectionPlaceholderView : public ui::CollectionReusableView {
public:
    explicit VDNotesCollectionPlaceholderView(const ui::Rect& frame = ui::Rect());
    static const std::string& kind() { return kVDPlaceholderElementKind; }
    const std::shared_ptr<ui::ActivityIndicatorView>& indicatorView() const { return indicatorView_; }
    const std::shared_ptr<ui::Label>& textLabel() const { return textLabel_; }
    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text);
    bool showsActivityIndicator() const { return showsActivityIndicator_; }
    void setShowsActivityIndicator(bool shows);
    void layoutSubviews() override;

private:
    std::shared_ptr<ui::ActivityIndicatorView> indicatorView_;
    std::shared_ptr<ui::Label> textLabel_;
    std::optional<std::string> text_;
    bool showsActivityIndicator_ = false;
};
