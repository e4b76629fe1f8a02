/*
 * Builds and lays out a sidebar row, and lets the table manage the editing of row texts. Cells
 * pass button taps and text events to their table, which remembers the edited row and reports to
 * its delegate. Most property setters store a value and ask for layout; layoutSubviews then
 * gathers the state, has vd_sidebarCellLayout compute the frames and applies them. A row's
 * separators also depend on the row below, so a change of selection refreshes the row above too.
 * An optional spring can swing the row's content sideways.
 */
#include "VDSidebarCell.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Colors.h"
#include "MorvUI/MVSmallButton.h"
#include "UI/Font.h"
#include "UI/Layer.h"
#include "UI/Screen.h"
#include "VDSidebarModel.h"
#include "VDSwipeTableCellModel.h"

namespace {

// One device pixel in points: 0.5 on a screen of scale 2, a third of a point at scale 3.
double hairline() {
    return 1.0 / ui::Screen::mainScreen()->scale();
}

// Halves go away from zero: 12.5 gives 13 and -12.5 gives -13. The value is narrowed to float
// before it is rounded.
double roundHalfAway(double value) {
    return std::round(static_cast<float>(value));
}

} // namespace

// ---- Cell -------------------------------------------------------------------------------------------------------

VDSidebarCell::VDSidebarCell(ui::TableViewCellStyle style, std::optional<std::string> reuseIdentifier)
    : VDSwipeTableViewCell(style, std::move(reuseIdentifier)) {
    // The separators are children of the cell itself, not of the scrolled content, so they stay in
    // place while the content is swiped or swung by the spring.
    topSeparator_ = ui::View::make();
    bottomSeparator_ = ui::View::make();
    addSubview(topSeparator_);
    addSubview(bottomSeparator_);

    const ui::Rect content = scrollContentView()->bounds();
    leftButton_ = ui::View::make<ui::Button>(ui::Rect(0, 0, VDSidebarCellLeftButtonWidth, content.height()));
    leftButton_->setContentMode(ui::ContentMode::Center);
    leftButton_->setAutoresizingMask(ui::kAutoresizingFlexibleRightMargin | ui::kAutoresizingFlexibleHeight);
    leftButton_->setAdjustsImageWhenDisabled(false);
    leftButton_->addTarget(
        nullptr,
        [this](ui::Control&, ui::Event*) {
            // A tap is ignored while this row's own text is being edited.
            if (auto* table = sidebarTableView(); table && !textEditing_) {
                table->notifyLeftAccessoryButtonActionForCell(*this);
            }
        },
        ui::kControlEventTouchUpInside);
    scrollContentView()->addSubview(leftButton_);
    // Added after the left button so that the overlay picture is drawn above it.
    overlayImageView_ = ui::View::make<ui::ImageView>();
    scrollContentView()->addSubview(overlayImageView_);

    textField_ = ui::View::make<ui::TextField>(content);
    textField_->setBorderStyle(ui::TextBorderStyle::None);
    textField_->setBackgroundColor(std::nullopt);
    textField_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    textField_->setFont(ui::Font::systemFontOfSize(17));
    textField_->setReturnKeyType(ui::ReturnKeyType::Done);
    textField_->setAutocapitalizationType(ui::TextAutocapitalizationType::None);
    textField_->setAutocorrectionType(ui::TextAutocorrectionType::No);
    textField_->setSpellCheckingType(ui::TextSpellCheckingType::No);
    // The field takes touches only during editing, when setTextEditing turns this on; otherwise a
    // tap on the text belongs to the row.
    textField_->setUserInteractionEnabled(false);
    textField_->addTarget(
        nullptr,
        [this](ui::Control&, ui::Event*) {
            if (auto* table = sidebarTableView(); table && textEditing_) {
                table->editingTextDidChange();
            }
        },
        ui::kControlEventEditingChanged);
    scrollContentView()->addSubview(textField_);

    ui::ImagePtr checkmark = ui::Image::imageNamed("cellCheckmarkStateOn");
    if (checkmark) {
        checkmark = checkmark->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
    }
    // The picture's width plus 24 points of room; without the picture, 14 + 24 = 38.
    // layoutSubviews later reads this width back from the view's bounds, so it is decided here
    // once.
    const double checkmarkWidth = (checkmark ? checkmark->size().width : 14) + 24;
    const ui::Rect trailing(content.width() - checkmarkWidth, 0, checkmarkWidth, content.height());
    checkmarkView_ = ui::View::make<ui::ImageView>(trailing);
    checkmarkView_->setImage(checkmark);
    checkmarkView_->setTintColor(gfx::Color::colorWithWhite(1, 1));
    checkmarkView_->setContentMode(ui::ContentMode::Center);
    checkmarkView_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleHeight);
    scrollContentView()->addSubview(checkmarkView_);

    // Starts in the checkmark's frame, and layoutSubviews keeps it there: the two share the
    // trailing slot.
    detailButton_ = ui::View::make<MVSmallButton>(trailing);
    if (auto detail = ui::Image::imageNamed("cellDetailButton")) {
        detailButton_->setImage(detail->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate),
                                ui::kControlStateNormal);
    }
    detailButton_->setTintColor(ex_systemRedColor());
    detailButton_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleHeight);
    detailButton_->addTarget(
        nullptr,
        [this](ui::Control&, ui::Event*) {
            if (auto* table = sidebarTableView()) {
                table->notifyDetailButtonActionForCell(*this);
            }
        },
        ui::kControlEventTouchUpInside);
    scrollContentView()->addSubview(detailButton_);

    indicatorView_ = ui::View::make();
    indicatorView_->layer()->setCornerRadius(3.0);
    scrollContentView()->addSubview(indicatorView_);
    updateSeparatorStyle();
    setIndicatorStyle(0, false);
}

VDSidebarCell::~VDSidebarCell() = default;

// Null while the cell is in no table or in a table of another class, so callers have to check the
// result.
VDSidebarTableView* VDSidebarCell::sidebarTableView() const {
    return dynamic_cast<VDSidebarTableView*>(tableView());
}

// Cannot be part of the constructor: shared_from_this needs a shared pointer that already owns the
// cell. It is called from layoutSubviews and setTextEditing instead, and the observer, once set,
// makes later calls return at once.
void VDSidebarCell::ensureObservers() {
    if (textObserver_) {
        return;
    }
    textField_->setDelegate(std::dynamic_pointer_cast<ui::TextFieldDelegate>(shared_from_this()));
    // Weak, since the cell holds the observer and a strong capture would form a cycle.
    std::weak_ptr<ui::View> weak = sharedView();
    // The dot follows the end of the text.
    textObserver_ = textField_->textProperty().observe({}, [weak](const fnd::Change<std::string>&) {
        auto cell = std::static_pointer_cast<VDSidebarCell>(weak.lock());
        if (cell && cell->indicatorVisible_) {
            cell->setNeedsLayout();
        }
    });
}

// ---- Properties -------------------------------------------------------------------------------------------------

void VDSidebarCell::setCellPosition(std::int64_t position) {
    if (position != cellPosition_) {
        cellPosition_ = position;
        // The separators are updated directly and not through a layout pass, as nothing else in
        // the row depends on the position.
        updateSeparatorStyle();
    }
}

void VDSidebarCell::setSeparatorHidden(bool hidden) {
    if (hidden != separatorHidden_) {
        separatorHidden_ = hidden;
        updateSeparatorStyle();
    }
}

void VDSidebarCell::setHidesSeparatorWhenSelected(bool hides) {
    if (hides != hidesSeparatorWhenSelected_) {
        hidesSeparatorWhenSelected_ = hides;
        updateSeparatorStyle();
    }
}

void VDSidebarCell::setShowsCheckmark(bool shows) {
    if (shows != showsCheckmark_) {
        showsCheckmark_ = shows;
        setNeedsLayout();
    }
}

void VDSidebarCell::setDetailButtonVisible(bool visible) {
    if (visible != detailButtonVisible_) {
        detailButtonVisible_ = visible;
        setNeedsLayout();
    }
}

void VDSidebarCell::setIndicatorVisible(bool visible) {
    if (visible != indicatorVisible_) {
        indicatorVisible_ = visible;
        setNeedsLayout();
    }
}

void VDSidebarCell::setSwipeLeftButtonOverlayImage(ui::ImagePtr image) {
    // Compares the pointers, not the pixels: another object with the same picture counts as a
    // change.
    if (image != overlayImage_) {
        overlayImage_ = std::move(image);
        overlayImageView_->setImage(overlayImage_);
        // The overlay's frame is derived from the picture's size, which layoutSubviews reads.
        setNeedsLayout();
    }
}

void VDSidebarCell::setSwipeLeftButtonOverlayImageOffset(ui::Point offset) {
    if (!(offset == overlayOffset_)) {
        overlayOffset_ = offset;
        setNeedsLayout();
    }
}

void VDSidebarCell::setIndicatorStyle(std::int64_t style, bool animated) {
    if (style != indicatorStyle_) {
        indicatorStyle_ = style;
        updateIndicatorStyleAnimated(animated);
    }
}

// Brings the dot to the colour of the current style. Pulsing takes two steps: a one-second fade to
// clear, then a fade to green that repeats and reverses, so the dot swings between clear and
// green. Red and green are plain targets, reached at once or in one second. Pulsing ignores the
// animated argument.
void VDSidebarCell::updateIndicatorStyleAnimated(bool animated) {
    const gfx::Color red = ex_systemRedColor(), green = ex_systemGreenColor();
    const gfx::Color clear = gfx::Color::colorWithWhite(1, 0);
    auto dot = indicatorView_;
    const std::uint32_t options = ui::kAnimationOptionAllowUserInteraction;
    if (indicatorStyle_ == VDSidebarIndicatorStylePulsing) {
        // weak_from_this gives an empty pointer, where shared_from_this would throw, if no shared
        // pointer owns the cell yet. The completion below then does not start the pulse.
        std::weak_ptr<ui::View> weak = std::static_pointer_cast<ui::View>(weak_from_this().lock());
        ui::View::animateWithDuration(
            1.0, 0, options | ui::kAnimationOptionBeginFromCurrentState,
            [dot, clear] { dot->setBackgroundColor(clear); },
            [weak, dot, green](bool) {
                auto cell = std::static_pointer_cast<VDSidebarCell>(weak.lock());
                // The style may have changed during the first fade; without this check the endless
                // pulse would start over the new colour.
                if (cell && cell->indicatorStyle_ == VDSidebarIndicatorStylePulsing) {
                    ui::View::animateWithDuration(
                        1.0, 0,
                        ui::kAnimationOptionAllowUserInteraction | ui::kAnimationOptionRepeat |
                            ui::kAnimationOptionAutoreverse,
                        [dot, green] { dot->setBackgroundColor(green); }, nullptr);
                }
            });
        return;
    }
    // Any other style value leaves the dot's colour and running animations as they are.
    if (indicatorStyle_ != VDSidebarIndicatorStyleRed && indicatorStyle_ != VDSidebarIndicatorStyleGreen) {
        return;
    }
    const gfx::Color target = indicatorStyle_ == VDSidebarIndicatorStyleGreen ? green : red;
    // The pulse repeats without end, so it has to be removed before a steady colour can hold.
    dot->layer()->removeAllAnimations();
    if (animated) {
        ui::View::animateWithDuration(
            1.0, 0, options | ui::kAnimationOptionBeginFromCurrentState,
            [dot, target] { dot->setBackgroundColor(target); }, nullptr);
    } else {
        dot->setBackgroundColor(target);
    }
}

// ---- States -----------------------------------------------------------------------------------------------------

void VDSidebarCell::setChecked(bool checked) {
    if (checked != this->checked()) {
        // The base class takes the new state first, because the separator update reads it back
        // through checked(). The layout pass is needed as well, since the checked state is one of
        // the layout's inputs.
        VDSwipeTableViewCell::setChecked(checked);
        selectionOrHighlightingDidChange();
        setNeedsLayout();
    }
}

void VDSidebarCell::setSelected(bool selected, bool animated) {
    if (selected != isSelected()) {
        // As with setChecked, the state is stored before the separators are worked out from it.
        VDSwipeTableViewCell::setSelected(selected, animated);
        selectionOrHighlightingDidChange();
    }
}

void VDSidebarCell::setHighlighted(bool highlighted, bool animated) {
    if (highlighted != isHighlighted()) {
        VDSwipeTableViewCell::setHighlighted(highlighted, animated);
        selectionOrHighlightingDidChange();
    }
}

void VDSidebarCell::setTextEditing(bool editing) {
    if (editing == textEditing_) {
        return;
    }
    // Set before the responder changes, because those call back: becoming first responder leads to
    // textFieldDidBeginEditing, which calls this method again. The guard above then finds the
    // value unchanged and ends the loop.
    textEditing_ = editing;
    textField_->setUserInteractionEnabled(editing);
    if (editing) {
        // Editing may start before the cell's first layout, and the field needs its delegate
        // before it becomes first responder.
        ensureObservers();
        setSwiped(false, true);
        textField_->becomeFirstResponder();
    } else {
        textField_->resignFirstResponder();
    }
}

void VDSidebarCell::prepareForReuse() {
    VDSwipeTableViewCell::prepareForReuse();
    // A recycled cell must not carry an open edit into its next row. Giving up the field can lead
    // through textFieldDidEndEditing to the table's commit.
    setTextEditing(false);
    if (dynamicsEnabled()) {
        // Rebuilding the spring puts the content back at rest in the middle for the next row.
        setUpDynamicItems();
    }
}

void VDSidebarCell::willMoveToSuperview(ui::View* superview) {
    VDSwipeTableViewCell::willMoveToSuperview(superview);
    if (!superview) {
        cleanUpDynamicItems();
    }
}

// ---- Spring -----------------------------------------------------------------------------------------------------

void VDSidebarCell::setDynamicsEnabled(bool enabled) {
    if (enabled == dynamicsEnabled()) {
        return;
    }
    if (enabled) {
        setUpDynamicItems();
    } else {
        cleanUpDynamicItems();
    }
}

// Ties the row's scroll view to the centre of the content view with a spring, and adds a push that
// waits until setSpringPushMagnitude sets it off. It can be called again on a running spring: the
// old behaviours are removed and the animator is kept.
void VDSidebarCell::setUpDynamicItems() {
    if (animator_) {
        animator_->removeAllBehaviors();
    } else {
        animator_ = std::make_unique<ui::DynamicAnimator>(contentView());
    }
    const ui::Rect bounds = contentView()->bounds();
    const ui::ViewRef content = scrollView();
    // The content is put in place before the spring is made, so that its centre and the anchor
    // coincide and the spring starts at rest.
    content->setFrame(bounds);
    const ui::Point centre{bounds.midX(), bounds.midY()};
    attachmentBehavior_ = std::make_shared<ui::AttachmentBehavior>(content, centre);
    // Four swings a second with light damping: the content overshoots a few times before it
    // settles. Length 0 makes the anchor itself the resting point.
    attachmentBehavior_->setFrequency(4.0);
    attachmentBehavior_->setDamping(0.4);
    attachmentBehavior_->setLength(0);
    animator_->addBehavior(attachmentBehavior_);
    pushBehavior_ =
        std::make_shared<ui::PushBehavior>(std::vector<ui::ViewRef>{content}, ui::PushBehaviorMode::Instantaneous);
    pushBehavior_->setPushDirection({1, 0});
    // An instantaneous push gives one impulse per activation, so it is added inactive; otherwise
    // the row would jump as soon as the spring is set up.
    pushBehavior_->setActive(false);
    animator_->addBehavior(pushBehavior_);
    // An animator keeps its own idea of where an item is, so it has to be told about the frame set
    // above.
    animator_->updateItemUsingCurrentState(content.get());
    attachmentBehavior_->setAnchorPoint(centre);
}

void VDSidebarCell::cleanUpDynamicItems() {
    if (animator_) {
        animator_->removeAllBehaviors();
    }
    animator_.reset();
    attachmentBehavior_.reset();
    pushBehavior_.reset();
    // The spring may have been stopped in mid-swing, so the content is put back over the whole row
    // once nothing moves it any more.
    scrollView()->setFrame(contentView()->bounds());
}

void VDSidebarCell::setSpringPushMagnitude(double magnitude) {
    // The same magnitude twice gives one push; to repeat a push, set another value in between.
    if (magnitude == springPushMagnitude_) {
        return;
    }
    springPushMagnitude_ = magnitude;
    if (pushBehavior_) {
        // 300 is the unit of the push: a magnitude of 150 pushes with 0.5. Without a spring the
        // value is merely remembered.
        pushBehavior_->setMagnitude(magnitude / 300);
        pushBehavior_->setActive(true);
    }
}

void VDSidebarCell::didMoveToSuperview() {
    VDSwipeTableViewCell::didMoveToSuperview();
    // The separator colour belongs to the table, which the cell can reach only after it has been
    // put into one.
    if (auto* table = tableView()) {
        topSeparator_->setBackgroundColor(table->separatorColor());
        bottomSeparator_->setBackgroundColor(table->separatorColor());
    }
}

// ---- Text field -------------------------------------------------------------------------------------------------

void VDSidebarCell::textFieldDidBeginEditing(ui::TextField&) {
    // Does nothing when setTextEditing itself made the field first responder; it matters when the
    // field began editing another way.
    setTextEditing(true);
}

bool VDSidebarCell::textFieldShouldReturn(ui::TextField&) {
    if (auto* table = sidebarTableView()) {
        // The commit normally ends this cell's editing as well, which makes the call below a
        // no-op. That call still closes the field when there is no sidebar table or the table has
        // no edited row.
        table->commitTextEditing();
    }
    setTextEditing(false);
    return true;
}

void VDSidebarCell::textFieldDidEndEditing(ui::TextField&) {
    if (auto* table = sidebarTableView()) {
        // Losing the focus saves the text too. If the commit itself took the focus away, the table
        // has already cleared its edited row and returns at once.
        table->commitTextEditing();
    }
}

// ---- Layout -----------------------------------------------------------------------------------------------------

void VDSidebarCell::layoutSubviews() {
    // The base class goes first, so the bounds read below are those after its own layout.
    VDSwipeTableViewCell::layoutSubviews();
    ensureObservers();
    const ui::Rect content = scrollContentView()->bounds();
    VDSidebarCellLayoutInput input;
    input.content = content;
    input.showsCheckmark = showsCheckmark_;
    input.checked = checked();
    input.detailButtonVisible = detailButtonVisible_;
    input.indicatorVisible = indicatorVisible_;
    input.checkmarkWidth = checkmarkView_->bounds().width();
    input.detailButtonWidth = detailButton_->bounds().width();
    // Measured with unlimited width to get the natural length of the text, which the layout needs
    // to place the dot after it.
    input.textFittingWidth =
        textField_->sizeThatFits({std::numeric_limits<double>::max(), textField_->bounds().height()}).width;
    const VDSidebarCellLayout layout = vd_sidebarCellLayout(input);
    checkmarkView_->setHidden(!layout.checkmarkVisible);
    detailButton_->setHidden(!detailButtonVisible_);
    checkmarkView_->setFrame(ui::Rect(content.width() - checkmarkView_->bounds().width(), 0,
                                      checkmarkView_->bounds().width(), content.height()));
    detailButton_->setFrame(checkmarkView_->frame());
    leftButton_->setFrame(ui::Rect(0, 0, VDSidebarCellLeftButtonWidth, content.height()));
    textField_->setFrame(layout.textFieldFrame);
    // The separators' frames come from the cell's bounds and their visibility from its place in
    // the table; either may have changed since the last layout.
    updateSeparatorStyle();
    indicatorView_->setHidden(layout.indicatorHidden);
    indicatorView_->setFrame(layout.indicatorHidden ? ui::Rect() : layout.indicatorFrame);
    if (overlayImage_) {
        const ui::Size size = overlayImage_->size();
        const ui::Rect button = leftButton_->frame();
        overlayImageView_->setHidden(false);
        // Centres the picture on the left button: a picture 19 points high in a row of 44 gives
        // (44 - 19) / 2 = 12.5, rounded to 13. The offset is added after the rounding, so a
        // fractional offset stays fractional.
        overlayImageView_->setFrame(
            ui::Rect(button.x() + roundHalfAway((button.width() - size.width) / 2) + overlayOffset_.x,
                     button.y() + roundHalfAway((button.height() - size.height) / 2) + overlayOffset_.y, size.width,
                     size.height));
    } else {
        overlayImageView_->setHidden(true);
        overlayImageView_->setFrame(ui::Rect());
    }
    // The spring holds the content at the middle of the row as it is laid out now.
    if (animator_ && attachmentBehavior_) {
        animator_->updateItemUsingCurrentState(scrollView().get());
        const ui::Rect bounds = contentView()->bounds();
        attachmentBehavior_->setAnchorPoint({bounds.midX(), bounds.midY()});
    }
}

// Decides both lines from this row's state and from that of the row below. It asks the table for
// the neighbour each time and stores nothing about it, so it has to run again whenever either row
// changes.
void VDSidebarCell::updateSeparatorStyle() {
    if (separatorHidden_) {
        topSeparator_->setHidden(true);
        bottomSeparator_->setHidden(true);
        return;
    }
    const bool suppresses =
        vd_sidebarCellSuppressesSeparators(isSelected(), isHighlighted(), checked(), hidesSeparatorWhenSelected_);
    bool hasNextRow = false, nextSuppresses = false;
    if (auto* table = tableView()) {
        // A cell outside a table, or one the table does not know, is treated as having no next
        // row.
        if (const auto path = table->indexPathForCell(this)) {
            const std::size_t rows = table->numberOfRowsInSection(path->section);
            // Written as row + 1 < rows so that an empty section cannot wrap an unsigned rows - 1.
            // In a section of three rows, row 1 has a next row and row 2 has none.
            if (path->row + 1 < rows) {
                hasNextRow = true;
                // The table may have no cell for the next row, for instance when it is off screen;
                // that row then counts as not suppressing.
                auto next = std::dynamic_pointer_cast<VDSidebarCell>(
                    table->cellForRowAtIndexPath(ui::IndexPath::forRow(path->row + 1, path->section)));
                nextSuppresses =
                    next && vd_sidebarCellSuppressesSeparators(next->isSelected(), next->isHighlighted(),
                                                               next->checked(), next->hidesSeparatorWhenSelected_);
            }
        }
    }
    const auto separators = vd_sidebarSeparators(bounds().size, hairline(), separatorInset(), separatorHidden_,
                                                 suppresses, nextSuppresses, cellPosition_, hasNextRow);
    topSeparator_->setHidden(!separators.topVisible);
    bottomSeparator_->setHidden(!separators.bottomVisible);
    topSeparator_->setFrame(separators.topFrame);
    bottomSeparator_->setFrame(separators.bottomFrame);
}

// Needed after each change of the selected, highlighted or checked state. The row above takes this
// row's state into account for its own separators, so it is refreshed too: selecting row 3 updates
// rows 2 and 3. Row 0 has no row above it.
void VDSidebarCell::selectionOrHighlightingDidChange() {
    if (auto* table = tableView()) {
        if (const auto path = table->indexPathForCell(this); path && path->row > 0) {
            if (auto previous = std::dynamic_pointer_cast<VDSidebarCell>(
                    table->cellForRowAtIndexPath(ui::IndexPath::forRow(path->row - 1, path->section)))) {
                previous->updateSeparatorStyle();
            }
        }
    }
    updateSeparatorStyle();
}

// ---- Table ------------------------------------------------------------------------------------------------------

std::shared_ptr<VDSidebarTableViewDelegate> VDSidebarTableView::sidebarDelegate() const {
    // Null when the delegate is gone or does not implement the sidebar's interface; the callers
    // then drop the message.
    return std::dynamic_pointer_cast<VDSidebarTableViewDelegate>(tableDelegate().lock());
}

void VDSidebarTableView::editTextForRowAtIndexPath(const ui::IndexPath& path) {
    if (editingRow_ == path) {
        return;
    }
    // Another row's edit is committed first, so that its text reaches the delegate before the
    // edited row is replaced.
    if (editingRow_) {
        commitTextEditing();
    }
    const auto visible = indexPathsForVisibleRows();
    // A row outside the visible ones may have no cell yet to edit, so it is scrolled towards the
    // middle first.
    if (std::find(visible.begin(), visible.end(), path) == visible.end()) {
        scrollToRowAtIndexPath(path, ui::TableViewScrollPosition::Middle, true);
    }
    // Recorded before the cell starts editing, because the field's callbacks lead back to methods
    // of this table that do nothing without an edited row.
    editingRow_ = path;
    if (auto cell = std::dynamic_pointer_cast<VDSidebarCell>(cellForRowAtIndexPath(path))) {
        cell->setTextEditing(true);
        editingTextField_ = cell->swipeTextField();
    }
    scrollToEditedTextIfNotVisible();
}

// Ends the edit and reports the text once, however it was ended: the Done key, loss of focus or
// the start of another edit. Without an edited row it does nothing.
void VDSidebarTableView::commitTextEditing() {
    if (!editingRow_) {
        return;
    }
    const ui::IndexPath path = *editingRow_;
    // Cleared before the cell is told to stop. Giving up the focus calls textFieldDidEndEditing,
    // which calls this method again; the empty row ends that inner call, and the delegate is not
    // told twice.
    editingRow_.reset();
    if (auto cell = std::dynamic_pointer_cast<VDSidebarCell>(cellForRowAtIndexPath(path))) {
        cell->setTextEditing(false);
    }
    std::string text;
    // The text comes from the field remembered when editing began, so it is found even if the
    // table has no cell for the row now. If the field is gone, the delegate receives an empty
    // text.
    if (auto field = editingTextField_.lock()) {
        text = field->text();
        field->resignFirstResponder();
    }
    editingTextField_.reset();
    if (auto delegate = sidebarDelegate()) {
        delegate->tableViewDidEndEditingText(*this, text, path);
    }
}

void VDSidebarTableView::editingTextDidChange() {
    // Typing brings the edited row back into view if it was scrolled away in the meantime.
    scrollToEditedTextIfNotVisible();
}

void VDSidebarTableView::scrollToEditedTextIfNotVisible() {
    if (!editingRow_ || !superview()) {
        return;
    }
    const ui::EdgeInsets inset = contentInset();
    const ui::Rect b = bounds();
    // The part of the bounds not covered by insets. With a top of 100, a height of 600 and insets
    // of 64 above and 250 below, it runs from 164 to 450; a row from 440 to 484 sticks out and
    // causes a scroll.
    const ui::Rect visible(b.x() + inset.left, b.y() + inset.top, b.width() - (inset.left + inset.right),
                           b.height() - (inset.top + inset.bottom));
    // Both rectangles are converted to the superview's coordinates so that they can be compared
    // edge by edge.
    const ui::Rect row = convertRectToView(rectForRowAtIndexPath(*editingRow_), superview());
    const ui::Rect shown = convertRectToView(visible, superview());
    const bool inside = row.minX() >= shown.minX() && row.maxX() <= shown.maxX() && row.minY() >= shown.minY() &&
                        row.maxY() <= shown.maxY();
    if (!inside) {
        scrollToRowAtIndexPath(*editingRow_, ui::TableViewScrollPosition::Middle, true);
    }
}

void VDSidebarTableView::notifyLeftAccessoryButtonActionForCell(VDSidebarCell& cell) {
    // With the edited row cleared, commitTextEditing returns at once, so the text of an edit still
    // open is not reported to the delegate. The detail button does the same.
    editingRow_.reset();
    if (auto delegate = sidebarDelegate()) {
        delegate->tableViewLeftAccessoryButtonTappedForRowWithIndexPath(*this, indexPathForCell(&cell));
    }
}

void VDSidebarTableView::notifyDetailButtonActionForCell(VDSidebarCell& cell) {
    editingRow_.reset();
    if (auto delegate = sidebarDelegate()) {
        // The result of the lookup is passed on unchecked; the delegate has to expect an empty
        // path if the table does not know the cell.
        delegate->tableViewDetailButtonTappedForRowWithIndexPath(*this, indexPathForCell(&cell));
    }
}
