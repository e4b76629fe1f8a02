// VDNotesCollectionCell: the cell of the notes grid. A white card with rounded corners shows the note's thumbnail,
// its tag colour strip along the bottom, an optional store ribbon above the strip, a sync-status corner at the top
// right, a dimming view for the pressed and busy states, a spinner and a yellow frame while checked. The card lies
// in a horizontal scroll view one swipe length wider than the cell: dragged left it slides open and uncovers a
// column of three buttons (tags, store, delete). User-driven swipes and button taps are reported to the grid
// (VDNotesCollectionView), which hands them to the notes list; the list sets the contents and states.
//
// Owned by the grid (reused). Main queue only.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "UI/ActivityIndicatorView.h"
#include "UI/Button.h"
#include "UI/CollectionView.h"
#include "UI/GestureRecognizer.h"
#include "UI/Image.h"
#include "UI/ScrollView.h"
#include "VDNote.h"
#include "VDNoteCellModel.h"
#include "VDTagLineView.h"

class VDNotesCollectionCell;
class VDNotesCollectionView;

// The horizontal scroll view that carries the card: a drag to the right starts only on an open card; touches on a
// closed card also reach the grid.
class VDNotesCollectionCellScrollView : public ui::ScrollView {
public:
    using ui::ScrollView::ScrollView;
    VDNotesCollectionCell* cell = nullptr;
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;
};

// The store button: image above title, both centred on the visible part of the open column.
class VDNoteVerticalContentButton : public ui::Button {
public:
    using ui::Button::Button;
    double swipeLength() const { return swipeLength_; }
    void setSwipeLength(double length);
    double titleImageInset() const { return titleImageInset_; }
    void setTitleImageInset(double inset);
    ui::Rect titleRectForContentRect(const ui::Rect& contentRect) const override;
    ui::Rect imageRectForContentRect(const ui::Rect& contentRect) const override;

private:
    double swipeLength_ = 0, titleImageInset_ = 0;
};

class VDNotesCollectionCell : public ui::CollectionViewCell, public ui::ScrollViewDelegate {
public:
    explicit VDNotesCollectionCell(const ui::Rect& frame = ui::Rect());

    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    // The note's thumbnail (none: the blank card). A thumbnail taller than the card fills its width from the top,
    // so that the card shows the page's first lines.
    void setThumbnail(ui::ImagePtr image);
    const std::shared_ptr<VDTagLineView>& tagLineView() const { return tagLineView_; }
    const std::shared_ptr<VDNoteVerticalContentButton>& storageButton() const { return storageButton_; }
    const std::shared_ptr<ui::Button>& tagButton() const { return tagButton_; }
    const std::shared_ptr<ui::Button>& deleteButton() const { return deleteButton_; }
    const std::shared_ptr<ui::Button>& indicatorRibbonView() const { return indicatorRibbonView_; }
    const std::shared_ptr<ui::Button>& storeRibbonView() const { return storeRibbonView_; }
    const std::shared_ptr<VDNotesCollectionCellScrollView>& scrollView() const { return scrollView_; }
    const ui::ViewRef& selectionView() const { return selectionView_; }
    const ui::ViewRef& highlightedView() const { return highlightedView_; }
    const std::shared_ptr<ui::ActivityIndicatorView>& activityIndicatorView() const { return activityIndicatorView_; }
    // The grid, when the cell is in one.
    VDNotesCollectionView* notesCollectionView() const;

    // The note the cell shows (the list attaches it; a thumbnail that comes late is applied only to its note).
    const VDNotePtr& associatedNote() const { return associatedNote_; }
    void setAssociatedNote(VDNotePtr note) { associatedNote_ = std::move(note); }

    bool checked() const { return checked_; }
    void setChecked(bool checked);
    bool swipeEnabled() const { return swipeEnabled_; }
    void setSwipeEnabled(bool enabled);
    bool showsActivityIndicator() const { return showsActivityIndicator_; }
    void setShowsActivityIndicator(bool shows);
    std::uint64_t ribbonIndicator() const { return ribbonIndicator_; }
    void setRibbonIndicator(std::uint64_t indicator);
    std::uint64_t storeRibbonStyle() const { return storeRibbonStyle_; }
    void setStoreRibbonStyle(std::uint64_t style);
    void setStoreRibbonContentsWithImage(ui::ImagePtr image, const std::string& text);
    bool swiped() const { return swiped_; }
    // From outside (the list, the grid): no report.
    void setSwiped(bool swiped, bool animated);
    double swipeLength() const { return swipeLength_; }

    // The colour of the grid the cell stands on. The cell and its swipe scroll view are left unfilled while the card
    // rests (the grid's own background shows there, in the same colour, and the card covers the rest); the colour
    // paints the mask around the card's rounded corners and, while the card is pulled aside, the swipe scroll view
    // and its button pane. backgroundColor() stays empty.
    void setBackgroundColor(std::optional<gfx::Color> color) override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;
    void prepareForReuse() override;
    void layoutSubviews() override;

    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    void scrollViewWillEndDragging(ui::ScrollView& scrollView, ui::Point velocity, ui::Point* target) override;

private:
    // The swipe scroll view filled with the grid's colour only while the card is pulled aside.
    void updateSwipeBackground();
    void setSwipedState(bool swiped);
    void didSwipeDrivenByUser();
    void updateCellSelectionStyle();
    void layoutStoreRibbonIfNeeded();
    void layoutThumbnail();
    std::shared_ptr<ui::Button> makeSwipeButton(std::shared_ptr<ui::Button> button, const std::string& imageName,
                                                const gfx::Color& color, VDNoteCellSwipeButtonType type);

    std::shared_ptr<VDNotesCollectionCellScrollView> scrollView_;
    ui::ViewRef roundedMaskView_, scrollStaticView_, scrollSwipeView_, backgroundStaticView_, selectionView_,
        highlightedView_;
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::Button> indicatorRibbonView_, storeRibbonView_, tagButton_, deleteButton_;
    std::shared_ptr<VDNoteVerticalContentButton> storageButton_;
    std::shared_ptr<VDTagLineView> tagLineView_;
    std::shared_ptr<ui::ActivityIndicatorView> activityIndicatorView_;
    std::array<std::shared_ptr<ui::Button>, 3> swipeButtons_;
    std::shared_ptr<ui::TapGestureRecognizer> scrollSwipeViewTapRecognizer_;
    std::optional<gfx::Color> gridColor_; // setBackgroundColor's
    VDNotePtr associatedNote_;
    ui::ImagePtr storeRibbonImage_;
    std::string storeRibbonTitle_;
    double swipeLength_ = 0;
    std::uint64_t ribbonIndicator_ = 0, storeRibbonStyle_ = 0;
    bool checked_ = false, swipeEnabled_ = true, showsActivityIndicator_ = false, swiped_ = false;
};
