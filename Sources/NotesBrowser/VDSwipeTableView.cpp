/*
 * The flag swiped_ says whether a row is open and the scroll view's offset shows it; the code
 * keeps the two in step. The end of a drag chooses the resting offset, closing by a tap or a touch
 * elsewhere goes through the animated setSwiped, and layout applies the offset again from the
 * flag. Offset changes come back through scrollViewDidScroll, which places the buttons for the new
 * offset. A button tap goes from the cell to its table and on to the table's delegate. The cell
 * becomes the scroll view's delegate at its first layout, so code that runs earlier must place the
 * buttons itself.
 */
#include "VDSwipeTableView.h"

#include <algorithm>

#include "Colors.h"
#include "UI/Event.h"
#include "VDNoteCellModel.h"
#include "VDSwipeScrolling.h"
#include "VDSwipeTableCellModel.h"

namespace {

constexpr double kSwipeAnimationDuration = 0.2;

} // namespace

// ---- Scroll view ------------------------------------------------------------------------------------------------

bool VDSwipeTableViewCellScrollView::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    const bool answer = ui::ScrollView::gestureRecognizerShouldBegin(recognizer);
    if (&recognizer == panGestureRecognizer().get()) {
        // The extra condition concerns only the scroll view's own pan; other recognizers keep the
        // base answer. Without a cell the pan is refused.
        return answer && cell && cell->canSwipe();
    }
    return answer;
}

// ---- Cell -------------------------------------------------------------------------------------------------------

VDSwipeTableViewCell::VDSwipeTableViewCell(ui::TableViewCellStyle style, std::optional<std::string> reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)),
      selectedBackgroundColor_(gfx::Color::colorWithWhite(2.0 / 3.0, 1)) {
    // updateStyle paints the selected and highlighted looks itself, so the stock selection look is
    // off.
    setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    scrollView_ = ui::View::make<VDSwipeTableViewCellScrollView>(contentView()->bounds());
    // A plain back pointer: the cell owns the scroll view, and a shared pointer here would form a
    // cycle.
    scrollView_->cell = this;
    vd_setUpSwipeScrollView(*scrollView_);
    contentView()->addSubview(scrollView_);

    scrollButtonsView_ = ui::View::make(contentView()->bounds());
    // Added before the content view, so the content lies above the buttons and covers them while
    // the row is closed.
    scrollView_->addSubview(scrollButtonsView_);
    scrollButtonsClipView_ = ui::View::make(contentView()->bounds());
    scrollButtonsClipView_->setClipsToBounds(true);
    scrollButtonsView_->addSubview(scrollButtonsClipView_);
    deleteButton_ = makeSwipeButton(ex_systemRedColor(), VDSwipeButtonTypeDelete);
    accessoryButton_ = makeSwipeButton(gfx::Color::colorWithRed(0.702, 0.702, 0.722, 1), VDSwipeButtonTypeAccessory);

    scrollContentView_ = ui::View::make(contentView()->bounds());
    scrollView_->addSubview(scrollContentView_);
    contentTapRecognizer_ = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) {
        setSwiped(false, true);
        didSwipeDrivenByUser();
    });
    // A closed row must leave taps to ordinary selection; setSwiped(bool) turns the recognizer on
    // and off with the state.
    contentTapRecognizer_->setEnabled(false);
    scrollContentView_->addGestureRecognizer(contentTapRecognizer_);
    scrollButtonsView_->setHidden(true);
}

// Needs scrollButtonsClipView_ to exist, since the new button is added to it; the constructor
// therefore creates the clip view first.
std::shared_ptr<MVFlatButton> VDSwipeTableViewCell::makeSwipeButton(const gfx::Color& color, std::uint64_t type) {
    auto button = ui::View::make<MVFlatButton>();
    button->setHighlightedStyle(MVFlatButtonStateStyleDarken);
    button->setInvertedTintColor(color);
    button->setTintColor(gfx::Color::colorWithWhite(1, 1));
    button->setContentEdgeInsets({0, VDSwipeTableButtonTitleInset, 0, VDSwipeTableButtonTitleInset});
    button->addTarget(
        nullptr,
        [this, type](ui::Control&, ui::Event*) {
            // The table is looked up at the tap, not when the button is made: during construction
            // the cell is in no table yet.
            if (auto* table = swipeTableView()) {
                table->notifySwipeButtonSelectionOfType(type, *this);
            }
        },
        ui::kControlEventTouchUpInside);
    scrollButtonsClipView_->addSubview(button);
    return button;
}

std::shared_ptr<MVFlatButton> VDSwipeTableViewCell::swipeButtonForType(std::uint64_t type) const {
    switch (type) {
    case VDSwipeButtonTypeDelete:
        return deleteButton_;
    case VDSwipeButtonTypeAccessory:
        return accessoryButton_;
    default:
        return nullptr;
    }
}

void VDSwipeTableViewCell::setTitleForSwipeButtonType(const std::string& title, std::uint64_t type) {
    auto button = swipeButtonForType(type);
    // An unknown type yields no button and is ignored. A changed title has both buttons measured
    // again, because they share one width.
    if (button && button->titleForState(ui::kControlStateNormal) != title) {
        button->setTitle(title, ui::kControlStateNormal);
        setNeedsUpdateLayoutForScrollButtonsView();
    }
}

void VDSwipeTableViewCell::setNeedsUpdateLayoutForScrollButtonsView() {
    // The flag does two things in the next layout: it has the button width measured anew, and it
    // keeps an open row from being closed as if it had been resized.
    needsUpdateLayoutForScrollButtonsView_ = true;
    setNeedsLayout();
}

VDSwipeTableView* VDSwipeTableViewCell::swipeTableView() const {
    return dynamic_cast<VDSwipeTableView*>(tableView());
}

double VDSwipeTableViewCell::swipeLength() const {
    // With the initial button width of 44 this is 88, until the first layout measures the titles.
    return 2 * buttonWidth_;
}

double VDSwipeTableViewCell::swipeDistancePulled() const {
    const double x = scrollView_->contentOffset().x;
    // With a length of 88 and an offset of 60, a closed row has been pulled 60 and an open one 28.
    // Bouncing past the resting place counts as 0, not as a negative distance.
    return swiped_ ? std::max(0.0, swipeLength() - x) : std::max(0.0, x);
}

// ---- States -----------------------------------------------------------------------------------------------------

void VDSwipeTableViewCell::setSwiped(bool swiped) {
    swiped_ = swiped;
    contentTapRecognizer_->setEnabled(swiped);
}

void VDSwipeTableViewCell::setSwiped(bool swiped, bool animated) {
    if (swiped == swiped_) {
        return;
    }
    // The flag changes before the offset moves, because a layout pass during the animation reads
    // swiped_ and would otherwise put the old open offset back.
    setSwiped(swiped);
    const ui::Point target{swiped ? swipeLength() : 0, 0};
    if (!animated) {
        scrollView_->setContentOffset(target);
        // Called directly, since before the first layout the cell does not hear the offset change.
        updateLayoutOfButtonsView();
        scrollButtonsView_->setHidden(!swiped);
        return;
    }
    // While this is set, updateLayoutOfButtonsView leaves the hidden flag alone, so the buttons
    // stay visible until a closing row has finished sliding.
    animatingSwipe_ = true;
    scrollButtonsView_->setHidden(false);
    auto scroll = scrollView_;
    // The completion holds the cell weakly, so a running animation does not keep a discarded row
    // alive.
    std::weak_ptr<ui::View> weak = sharedView();
    ui::View::animateWithDuration(
        kSwipeAnimationDuration, [scroll, target] { scroll->setContentOffset(target); },
        [weak, swiped](bool) {
            auto cell = std::static_pointer_cast<VDSwipeTableViewCell>(weak.lock());
            if (!cell) {
                return;
            }
            cell->animatingSwipe_ = false;
            // The row may have been opened again while the closing animation ran; then swiped_ is
            // true and the buttons must stay visible.
            if (!swiped && !cell->swiped_) {
                cell->scrollButtonsView_->setHidden(true);
            }
        });
}

void VDSwipeTableViewCell::setSwipeEnabled(bool enabled) {
    if (vd_setSwipeEnabled(swipeEnabled_, *scrollView_, enabled) && !enabled) {
        setSwiped(false, false);
    }
}

void VDSwipeTableViewCell::setChecked(bool checked) {
    if (checked != checked_) {
        checked_ = checked;
        updateStyle();
    }
}

void VDSwipeTableViewCell::setSelectedBackgroundColor(const gfx::Color& color) {
    if (!(color == selectedBackgroundColor_)) {
        selectedBackgroundColor_ = color;
        updateStyle();
    }
}

void VDSwipeTableViewCell::setHighlightedBackgroundColor(std::optional<gfx::Color> color) {
    if (color != highlightedBackgroundColor_) {
        highlightedBackgroundColor_ = std::move(color);
        updateStyle();
    }
}

void VDSwipeTableViewCell::setSelected(bool selected, bool animated) {
    if (selected != isSelected()) {
        ui::TableViewCell::setSelected(selected, animated);
        // Comes after the base call because updateStyle reads isSelected(), which must already
        // give the new value.
        updateStyle();
    }
}

void VDSwipeTableViewCell::setHighlighted(bool highlighted, bool animated) {
    if (highlighted != isHighlighted()) {
        ui::TableViewCell::setHighlighted(highlighted, animated);
        updateStyle();
    }
}

void VDSwipeTableViewCell::prepareForReuse() {
    ui::TableViewCell::prepareForReuse();
    // A cell is reused for another row, which must not appear open; there is nothing to animate at
    // this point.
    setSwiped(false, false);
}

void VDSwipeTableViewCell::didMoveToSuperview() {
    ui::TableViewCell::didMoveToSuperview();
    // The resting colour comes from the table, which can be found only once the cell has been
    // placed in it.
    updateStyle();
}

void VDSwipeTableViewCell::updateStyle() {
    // A checked row that is merely selected does not count as highlighted, so it keeps its checked
    // colour; a touch that highlights it still shows.
    const bool highlighted = isHighlighted() || (isSelected() && !checked_);
    std::optional<gfx::Color> color;
    // The highlight colour wins over the checked colour, and that over the table's background. A
    // highlighted row with no highlight colour set falls through to the other two.
    if (highlighted && highlightedBackgroundColor_) {
        color = highlightedBackgroundColor_;
    } else if (checked_) {
        color = selectedBackgroundColor_;
    } else if (auto* table = tableView()) {
        color = table->backgroundColor();
    }
    // Only the sliding content carries the colour; the views behind it are cleared so that they do
    // not paint a second background.
    ui::TableViewCell::setBackgroundColor(std::nullopt);
    contentView()->setBackgroundColor(std::nullopt);
    scrollContentView_->setBackgroundColor(color);
}

// ---- Layout and swiping -----------------------------------------------------------------------------------------

void VDSwipeTableViewCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    if (!scrollView_->delegate().lock()) {
        // The cell hears its scroll view once it exists as a shared object.
        scrollView_->setDelegate(std::dynamic_pointer_cast<ui::ScrollViewDelegate>(shared_from_this()));
    }
    scrollView_->setFrame(contentView()->bounds());
    const ui::Size size = scrollView_->bounds().size;
    scrollContentView_->setFrame(ui::Rect(0, 0, size.width, size.height));
    // Kept in a local because both the measuring and the resize test below need it.
    const bool updating = needsUpdateLayoutForScrollButtonsView_;
    if (updating) {
        // The insets given in makeSwipeButton are taken off both sides, so that the helper
        // receives the widths of the titles alone.
        const double deleteWidth = deleteButton_->sizeThatFits({}).width - 2 * VDSwipeTableButtonTitleInset;
        const double accessoryWidth = accessoryButton_->sizeThatFits({}).width - 2 * VDSwipeTableButtonTitleInset;
        buttonWidth_ = vd_swipeTableButtonWidth(deleteWidth, accessoryWidth);
    }
    scrollButtonsView_->setBounds(ui::Rect(0, 0, 2 * buttonWidth_, size.height));
    // The surplus over the visible width is the farthest offset: a 320 point row with 44 point
    // buttons gets a content width of 408 and can scroll by 88.
    scrollView_->setContentSize({size.width + swipeLength(), size.height});
    if (swiped_) {
        // Needed when the button width has changed: going from 44 to 60 moves the open position
        // from 88 to 120.
        scrollView_->setContentOffset({swipeLength(), 0});
    }
    updateLayoutOfButtonsView();
    // A drag in progress is not interrupted. The first layout counts as an update, so a row opened
    // before it stays open although lastLayoutSize_ still holds its initial value.
    if (!updating && swiped_ && !scrollView_->isDragging() && !(size == lastLayoutSize_)) {
        // A resize (a rotation, a new width) closes the row; a title change keeps it open at its new length.
        setSwiped(false, false);
    }
    lastLayoutSize_ = size;
    needsUpdateLayoutForScrollButtonsView_ = false;
}

void VDSwipeTableViewCell::updateLayoutOfButtonsView() {
    const ui::Size size = scrollView_->bounds().size;
    // The buttons view is inside the scroll view and would travel with the content, so its frame
    // is worked out again for each offset.
    const auto layout = vd_swipeTableButtonsLayout(size.width, size.height, buttonWidth_,
                                                   scrollView_->contentOffset().x, animatingSwipe_);
    scrollButtonsView_->setFrame(layout.buttonsViewFrame);
    scrollButtonsClipView_->setFrame(layout.clipViewFrame);
    deleteButton_->setFrame(layout.deleteButtonFrame);
    accessoryButton_->setFrame(layout.accessoryButtonFrame);
    if (!animatingSwipe_) {
        scrollButtonsView_->setHidden(layout.buttonsViewHidden);
    }
}

void VDSwipeTableViewCell::scrollViewDidScroll(ui::ScrollView& scrollView) {
    if (vd_holdSwipeAtClosedEdge(scrollView)) {
        return;
    }
    updateLayoutOfButtonsView();
}

void VDSwipeTableViewCell::scrollViewWillEndDragging(ui::ScrollView& scrollView, ui::Point velocity,
                                                     ui::Point* target) {
    const bool open = vd_swipedAfterRelease(swiped_, scrollView.contentOffset().x, velocity.x, swipeLength());
    if (open != swiped_) {
        // The form that only stores the state is enough here, because the scroll view itself
        // glides to the target set below.
        setSwiped(open);
        didSwipeDrivenByUser();
    }
    if (target) {
        // Replaces the scroll view's own stopping point, so the row comes to rest fully open or
        // fully closed: at 88 or 0 with 44 point buttons.
        target->x = open ? swipeLength() : 0;
    }
}

void VDSwipeTableViewCell::didSwipeDrivenByUser() {
    auto* table = tableView();
    if (!table || !swiped_) {
        return;
    }
    for (const auto& cell : table->visibleCells()) {
        auto* other = dynamic_cast<VDSwipeTableViewCell*>(cell.get());
        // The class must match exactly: the cast also accepts derived cells, and the typeid test
        // leaves those alone.
        if (other && other != this && other->swiped() && typeid(*other) == typeid(*this)) {
            other->setSwiped(false, true);
        }
    }
}

void VDSwipeTableViewCell::touchesBegan(const ui::TouchSet& touches, ui::Event* event) {
    if (swiped_) {
        return; // the content tap closes the row; the touch neither highlights nor selects
    }
    // The point lies in this row, so only other rows can close. If one did, the touch is used up
    // and does not reach the base class, which would highlight this row.
    if (auto* table = swipeTableView();
        table && !touches.empty() &&
        table->endSwipeIfNeededForTouchAtPoint((*touches.begin())->locationInView(table))) {
        return;
    }
    ui::TableViewCell::touchesBegan(touches, event);
}

// ---- Table ------------------------------------------------------------------------------------------------------

void VDSwipeTableView::endSwipeForVisibleCellsAnimated(bool animated) {
    for (const auto& cell : visibleCells()) {
        if (auto* swipe = dynamic_cast<VDSwipeTableViewCell*>(cell.get()); swipe && swipe->swiped()) {
            swipe->setSwiped(false, animated);
        }
    }
}

bool VDSwipeTableView::endSwipeIfNeededForTouchAtPoint(ui::Point point) {
    const auto touched = indexPathForRowAtPoint(point);
    if (!touched) {
        endSwipeForVisibleCellsAnimated(true);
        // True even if no row was open, so touchesBegan does not hand a touch outside the rows to
        // the base class.
        return true;
    }
    bool closed = false;
    for (const auto& cell : visibleCells()) {
        auto* swipe = dynamic_cast<VDSwipeTableViewCell*>(cell.get());
        // With row 2 open, a touch on row 5 closes it and returns true; a touch on row 2 closes
        // nothing and returns false.
        if (swipe && swipe->swiped() && indexPathForCell(swipe) != touched) {
            swipe->setSwiped(false, true);
            closed = true;
        }
    }
    return closed;
}

void VDSwipeTableView::notifySwipeButtonSelectionOfType(std::uint64_t type, VDSwipeTableViewCell& cell) {
    // The row is looked up at the tap, since a cell's row can change as others are inserted or
    // removed. A cell without a row reports nothing.
    const auto path = indexPathForCell(&cell);
    auto delegate = std::dynamic_pointer_cast<VDSwipeTableViewDelegate>(tableDelegate().lock());
    if (delegate && path) {
        delegate->tableViewDidSelectSwipeButtonType(*this, type, *path);
    }
}

bool VDSwipeTableView::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    if (!ui::TableView::gestureRecognizerShouldBegin(recognizer)) {
        return false;
    }
    // The result is ignored on purpose: the gesture goes ahead while other rows close. Asking the
    // base class first means that a refused gesture closes nothing.
    endSwipeIfNeededForTouchAtPoint(recognizer.locationInView(this));
    return true;
}

void VDSwipeTableView::touchesBegan(const ui::TouchSet& touches, ui::Event* event) {
    if (!touches.empty() && endSwipeIfNeededForTouchAtPoint((*touches.begin())->locationInView(this))) {
        return;
    }
    ui::TableView::touchesBegan(touches, event);
}
