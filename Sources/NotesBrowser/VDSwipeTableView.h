// Table rows that slide open: VDSwipeTableViewCell carries its content in a horizontal scroll view; dragged to the
// left the content uncovers two equally wide buttons at the trailing edge, delete (type 0) and accessory (type 1).
// VDSwipeTableView closes open rows when the user touches elsewhere (such a touch neither highlights nor selects)
// and reports button taps to its delegate. Among the visible rows of one cell class only one is open at a time.
//
// Owned by their table (cells are reused). Main queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "MorvUI/MVSmallButton.h"
#include "UI/GestureRecognizer.h"
#include "UI/ScrollView.h"
#include "UI/TableView.h"

class VDSwipeTableView;
class VDSwipeTableViewCell;

enum VDSwipeButtonType : std::uint64_t {
    VDSwipeButtonTypeDelete = 0,
    VDSwipeButtonTypeAccessory = 1,
};

// What the table tells its delegate (the table's ordinary delegate, when it also derives from this).
class VDSwipeTableViewDelegate {
public:
    virtual ~VDSwipeTableViewDelegate() = default;
    virtual void tableViewDidSelectSwipeButtonType(VDSwipeTableView&, std::uint64_t /*type*/, const ui::IndexPath&) {}
};

// The horizontal scroll view inside a swipe cell: its pan begins only while the cell may swipe.
class VDSwipeTableViewCellScrollView : public ui::ScrollView {
public:
    using ui::ScrollView::ScrollView;
    VDSwipeTableViewCell* cell = nullptr;
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;
};

class VDSwipeTableViewCell : public ui::TableViewCell, public ui::ScrollViewDelegate {
public:
    explicit VDSwipeTableViewCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::Default,
                                  std::optional<std::string> reuseIdentifier = std::nullopt);

    bool swiped() const { return swiped_; }
    // Only stores the state (the content tap that closes the row works exactly while open).
    void setSwiped(bool swiped);
    void setSwiped(bool swiped, bool animated);
    bool swipeEnabled() const { return swipeEnabled_; }
    void setSwipeEnabled(bool enabled);
    // Whether the user may start a swipe now; subclasses refuse while busy.
    virtual bool canSwipe() const { return true; }
    bool checked() const { return checked_; }
    virtual void setChecked(bool checked);
    const gfx::Color& selectedBackgroundColor() const { return selectedBackgroundColor_; }
    void setSelectedBackgroundColor(const gfx::Color& color);
    const std::optional<gfx::Color>& highlightedBackgroundColor() const { return highlightedBackgroundColor_; }
    void setHighlightedBackgroundColor(std::optional<gfx::Color> color);

    // Twice the button width.
    double swipeLength() const;
    // How far the content is from its resting place.
    double swipeDistancePulled() const;
    VDSwipeTableView* swipeTableView() const;

    const std::shared_ptr<VDSwipeTableViewCellScrollView>& scrollView() const { return scrollView_; }
    const ui::ViewRef& scrollContentView() const { return scrollContentView_; }
    const ui::ViewRef& scrollButtonsView() const { return scrollButtonsView_; }
    const std::shared_ptr<MVFlatButton>& swipeDeleteButton() const { return deleteButton_; }
    const std::shared_ptr<MVFlatButton>& swipeAccessoryButton() const { return accessoryButton_; }
    // The button of a type; null for another type.
    std::shared_ptr<MVFlatButton> swipeButtonForType(std::uint64_t type) const;
    void setTitleForSwipeButtonType(const std::string& title, std::uint64_t type);
    void setNeedsUpdateLayoutForScrollButtonsView();

    void setSelected(bool selected, bool animated = false) override;
    void setHighlighted(bool highlighted, bool animated = false) override;
    void prepareForReuse() override;
    void didMoveToSuperview() override;
    void layoutSubviews() override;
    void touchesBegan(const ui::TouchSet& touches, ui::Event* event) override;

    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    void scrollViewWillEndDragging(ui::ScrollView& scrollView, ui::Point velocity, ui::Point* target) override;

protected:
    // Recolours the content for the checked, highlighted and selected states.
    void updateStyle();
    // Closes the other open rows of this class after the user opened this one.
    void didSwipeDrivenByUser();

private:
    std::shared_ptr<MVFlatButton> makeSwipeButton(const gfx::Color& color, std::uint64_t type);
    void updateLayoutOfButtonsView();

    std::shared_ptr<VDSwipeTableViewCellScrollView> scrollView_;
    ui::ViewRef scrollContentView_, scrollButtonsView_, scrollButtonsClipView_;
    std::shared_ptr<MVFlatButton> deleteButton_, accessoryButton_;
    std::shared_ptr<ui::TapGestureRecognizer> contentTapRecognizer_;
    gfx::Color selectedBackgroundColor_;
    std::optional<gfx::Color> highlightedBackgroundColor_;
    double buttonWidth_ = 44;
    ui::Size lastLayoutSize_;
    bool swiped_ = false, swipeEnabled_ = true, checked_ = false;
    bool needsUpdateLayoutForScrollButtonsView_ = true, animatingSwipe_ = false;
};

class VDSwipeTableView : public ui::TableView {
public:
    using ui::TableView::TableView;

    // Every open visible swipe cell closes.
    void endSwipeForVisibleCellsAnimated(bool animated);
    // A touch at a point of the table: on no row every open row closes (true); on a row the other open rows close
    // (true when one did).
    bool endSwipeIfNeededForTouchAtPoint(ui::Point point);
    void notifySwipeButtonSelectionOfType(std::uint64_t type, VDSwipeTableViewCell& cell);

    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;
    void touchesBegan(const ui::TouchSet& touches, ui::Event* event) override;
};
