// The colour picker: its grid, the popup's placement, picking and the cross-fade presentation.
#include "VDColorPickerController.h"

#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "UI/Screen.h"
#include "VDStylePickerMetrics.h"

namespace {
// Offers a list of colours as a grid inside an arrow popup and reports the result when the popup
// goes away. The controller is data source and delegate of the grid: cells read colors_, and a tap
// stores the index, marks the pick and schedules the dismissal. selectedColorIndex_ is the single
// source of the selection, and updateSelectionAnimated copies it to the grid once the view is
// loaded. Colours must be set before the view loads. Both ways of closing end in
// viewWillDisappear, which calls the completion handler, while the animator fades the whole view.
const char* const kColorCellIdentifier = "Cell";
}

// ---- Cell ----

VDColorPickerCell::VDColorPickerCell(const ui::Rect& frame) : ui::CollectionViewCell(frame) {
    swatchView_ = ui::View::make();
    selectionView_ = ui::View::make();
    contentView()->addSubview(swatchView_);
    contentView()->addSubview(selectionView_);
    // The ring width is stored in the layer's border and read back by layoutSubviews, so the two
    // always agree.
    selectionView_->layer()->setBorderWidth(vd_stylepicker::colorCellRingWidth(ui::Screen::mainScreen()->scale()));
    updateStyle();
}

void VDColorPickerCell::setColor(std::optional<gfx::Color> color) {
    if (color != color_) {
        color_ = std::move(color);
        swatchView_->setBackgroundColor(color_);
    }
}

void VDColorPickerCell::prepareForReuse() {
    ui::CollectionViewCell::prepareForReuse();
    // Redraws the ring from the flags as the base class leaves them. The colour stays, since the
    // data source sets it on each dequeued cell.
    updateStyle();
}

void VDColorPickerCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const ui::Rect content = contentView()->bounds();
    const ui::Rect swatch = vd_stylepicker::colorCellSwatchFrame(content);
    swatchView_->setFrame(swatch);
    swatchView_->layer()->setCornerRadius(std::min(swatch.width(), swatch.height()) / 2);
    const double ring = selectionView_->layer()->borderWidth();
    // The ring lies outside the swatch with a gap of 1. With a swatch at x 5, 30 wide, and a ring
    // of 2, the frame starts at x 2 and is 36 wide; the border fills 2 to 4, leaving 4 to 5 clear.
    const ui::Rect ringFrame(swatch.x() - 1 - ring, swatch.y() - 1 - ring, swatch.width() + 2 + 2 * ring,
                             swatch.height() + 2 + 2 * ring);
    selectionView_->setFrame(ringFrame);
    selectionView_->layer()->setCornerRadius(std::min(ringFrame.width(), ringFrame.height()) / 2);
}

void VDColorPickerCell::setSelected(bool selected) {
    if (selected != isSelected()) {
        // The base call stores the flag first, because updateStyle reads it back through
        // isSelected.
        ui::CollectionViewCell::setSelected(selected);
        updateStyle();
    }
}

void VDColorPickerCell::setHighlighted(bool highlighted) {
    if (highlighted != isHighlighted()) {
        ui::CollectionViewCell::setHighlighted(highlighted);
        updateStyle();
    }
}

void VDColorPickerCell::updateStyle() {
    const bool on = isSelected() || isHighlighted();
    // Hiding the ring by alpha rather than by width keeps the geometry from layoutSubviews
    // unchanged.
    selectionView_->layer()->setBorderColor(gfx::Color::colorWithWhite(1, on ? 1 : 0));
}

// ---- Transition ----

void VDColorPickerAnimator::animateTransition(ui::TransitionContext& context) {
    // The completion blocks hold this reference, so the context lives until the animation has
    // ended and completeTransition can be called on it.
    auto keep = context.shared_from_this();
    if (presenting_) {
        ui::View* toView = context.viewForKey(ui::TransitionContextKey::To);
        ui::ViewController* from = context.viewControllerForKey(ui::TransitionContextKey::From);
        // With no view to fade, the transition is still completed, otherwise it would stay
        // pending.
        if (!toView) {
            context.completeTransition(true);
            return;
        }
        // isViewLoaded is tested before view() is asked for its frame; without a loaded presenting
        // view the container gives the size.
        const ui::Size size =
            from && from->isViewLoaded() ? from->view()->frame().size : context.containerView()->bounds().size;
        toView->setFrame(ui::Rect(0, 0, size.width, size.height));
        context.containerView()->addSubview(toView->sharedView());
        // The starting alpha is set outside the animation block, so the fade runs from 0 to 1.
        toView->setAlpha(0);
        ui::View::animateWithDuration(
            kDuration, 0, 0, [toView] { toView->setAlpha(1); }, [keep](bool) { keep->completeTransition(true); });
    } else {
        ui::View* fromView = context.viewForKey(ui::TransitionContextKey::From);
        if (!fromView) {
            context.completeTransition(true);
            return;
        }
        ui::View::animateWithDuration(
            kDuration, 0, 0, [fromView] { fromView->setAlpha(0); }, [keep](bool) { keep->completeTransition(true); });
    }
}

ui::AnimatedTransitioningRef
VDColorPickerTransitioningDelegate::animationControllerForPresentedController(ui::ViewController*, ui::ViewController*,
                                                                              ui::ViewController*) {
    return std::make_shared<VDColorPickerAnimator>(true);
}

ui::AnimatedTransitioningRef
VDColorPickerTransitioningDelegate::animationControllerForDismissedController(ui::ViewController*) {
    return std::make_shared<VDColorPickerAnimator>(false);
}

// ---- Controller ----

VDColorPickerController::VDColorPickerController() {
    setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
    transitioningDelegate_ = std::make_shared<VDColorPickerTransitioningDelegate>();
    setTransitioningDelegate(transitioningDelegate_);
}

VDColorPickerController::~VDColorPickerController() {
    // Unhooks the delegate before the member that owns it is destroyed.
    setTransitioningDelegate(nullptr);
}

std::shared_ptr<VDColorPickerController> VDColorPickerController::self() {
    // Needs the controller to be owned by a shared pointer already, so it cannot serve in the
    // constructor.
    return std::static_pointer_cast<VDColorPickerController>(sharedController());
}

void VDColorPickerController::setColors(std::vector<gfx::Color> colors) {
    // Set before the comparison: an empty list equals the initial colors_ and returns early, yet
    // must count as set for the check in viewDidLoad.
    colorsSet_ = true;
    if (colors == colors_) {
        return;
    }
    colors_ = std::move(colors);
    // The new list is already in place here, because reloadData makes the grid read colors_.
    // Before loading, an index set earlier is kept, so index and colours may come in either order.
    if (isViewLoaded()) {
        collectionView_->reloadData();
        setSelectedColorIndex(kNoSelection);
    }
}

void VDColorPickerController::setSelectedColorIndex(std::int64_t index) {
    if (index != selectedColorIndex_) {
        selectedColorIndex_ = index;
        updateSelectionAnimated(true);
    }
}

void VDColorPickerController::setTargetRect(const ui::Rect& rect, const ui::ViewRef& inView) {
    targetRect_ = rect;
    // Held weakly, and the rectangle stays in this view's coordinates until layout converts it.
    targetView_ = inView;
    if (isViewLoaded()) {
        view()->setNeedsLayout();
    }
}

void VDColorPickerController::setPopupLayoutMargins(const ui::EdgeInsets& margins) {
    if (!(margins == popupLayoutMargins_)) {
        popupLayoutMargins_ = margins;
        if (isViewLoaded()) {
            view()->setNeedsLayout();
        }
    }
}

void VDColorPickerController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    FND_RAISE_IF_MSG(!colorsSet_, "self.colors == ((void *)0)");
    view()->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));

    auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
    layout->setItemSize({vd_stylepicker::kColorItemSize, vd_stylepicker::kColorItemSize});
    const double inset = vd_stylepicker::kColorGridInset;
    layout->setSectionInset({inset, inset, inset, inset});
    layout->setMinimumInteritemSpacing(0);
    layout->setMinimumLineSpacing(0);
    // The popup is built around the grid, so the grid gets its full size from the number of
    // colours first.
    const ui::Size grid = vd_stylepicker::colorGridSize(colors_.size());
    collectionView_ = std::make_shared<ui::CollectionView>(ui::Rect(0, 0, grid.width, grid.height), layout);
    collectionView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    collectionView_->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self()));
    collectionView_->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self()));
    // Cell creation casts the dequeued cell to this class unchecked, so identifier and class must
    // stay paired.
    collectionView_->registerClassForCellWithReuseIdentifier<VDColorPickerCell>(kColorCellIdentifier);

    popupView_ = std::make_shared<VDPopupView>(collectionView_);
    popupView_->setPopupBackgroundColor(gfx::Color::colorWithWhite(0, 0.86));
    popupView_->setArrowAnchorOffset(20);
    view()->addSubview(popupView_);

    // The controller owns the recognizer and the recognizer owns this block; a strong capture
    // would keep all of them alive.
    std::weak_ptr<VDColorPickerController> weak = self();
    outsideTap_ = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto s = weak.lock()) {
            s->dismissViewControllerAnimated(true);
        }
    });
    outsideTap_->setDelegate(std::static_pointer_cast<ui::GestureRecognizerDelegate>(self()));
    view()->addGestureRecognizer(outsideTap_);
}

bool VDColorPickerController::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    if (&recognizer != outsideTap_.get()) {
        return true;
    }
    // The recognizer sits on the full-size view and so also sees taps on the popup. The point is
    // taken in the popup's own coordinates, and a tap inside is refused here and left to the grid.
    const ui::Point p = recognizer.locationInView(popupView_.get());
    return !popupView_->bounds().containsPoint(p);
}

void VDColorPickerController::viewDidLayoutSubviews() {
    ui::ViewController::viewDidLayoutSubviews();
    auto target = targetView_.lock();
    // If the target view is gone, the rectangle is used as if it were in this view's coordinates.
    const ui::Rect t = target ? view()->convertRectFromView(targetRect_, target.get()) : targetRect_;
    const auto placement =
        vd_stylepicker::colorPopupPlacement(t, popupView_->bounds().size, view()->bounds(), popupLayoutMargins_);
    popupView_->setArrowDirection(placement.arrowDirection);
    popupView_->setArrowAnchorOffset(placement.arrowAnchorOffset);
    popupView_->setFrame(placement.frame);
}

void VDColorPickerController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Applies an index chosen before the view was loaded, without animation, so the ring is there
    // when the fade starts.
    updateSelectionAnimated(false);
}

void VDColorPickerController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    if (!completionHandler_) {
        return;
    }
    std::optional<gfx::Color> color;
    // The size is cast to signed so that -1 compares correctly. With five colours and index -1 the
    // handler gets no colour, the raw index -1 and the pick flag.
    if (selectedColorIndex_ >= 0 && selectedColorIndex_ < std::int64_t(colors_.size())) {
        color = colors_[std::size_t(selectedColorIndex_)];
    }
    // One presentation per controller: the handler runs once.
    auto handler = std::move(completionHandler_);
    // A moved-from function has an unspecified state, so it is emptied explicitly, and before the
    // call, so that a nested disappearance finds no handler.
    completionHandler_ = nullptr;
    handler(color, selectedColorIndex_, didPickColor_);
}

ui::StatusBarStyle VDColorPickerController::preferredStatusBarStyle() const {
    const ui::ViewController* presenting = presentingViewController();
    return presenting ? presenting->preferredStatusBarStyle() : ui::ViewController::preferredStatusBarStyle();
}

void VDColorPickerController::updateSelectionAnimated(bool animated) {
    if (!isViewLoaded()) {
        return;
    }
    // An index that is no position in the list (the panels pass -1 for a colour not among theirs) selects nothing.
    if (selectedColorIndex_ >= 0 && selectedColorIndex_ < std::int64_t(colors_.size())) {
        collectionView_->selectItemAtIndexPath(ui::IndexPath{0, std::size_t(selectedColorIndex_)}, animated,
                                               ui::kCollectionViewScrollPositionNone);
        return;
    }
    const auto selected = collectionView_->indexPathsForSelectedItems();
    // front() on an empty list is undefined, and with nothing selected there is nothing to undo.
    if (!selected.empty()) {
        collectionView_->deselectItemAtIndexPath(selected.front(), animated);
    }
}

std::size_t VDColorPickerController::collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t) {
    return colors_.size();
}

ui::CollectionViewCellRef VDColorPickerController::collectionViewCellForItemAtIndexPath(ui::CollectionView& view,
                                                                                        const ui::IndexPath& p) {
    auto cell =
        std::static_pointer_cast<VDColorPickerCell>(view.dequeueReusableCellWithReuseIdentifier(kColorCellIdentifier, p));
    // An item beyond the list gets no colour, which also clears what a reused cell showed before.
    cell->setColor(p.item() < colors_.size() ? std::optional<gfx::Color>(colors_[p.item()]) : std::nullopt);
    return cell;
}

void VDColorPickerController::collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath& p) {
    // Set outside the setter, so picking the colour already selected still counts as a pick and
    // still closes the popup. An index set by code leaves the flag alone.
    didPickColor_ = true;
    setSelectedColorIndex(std::int64_t(p.item()));
    std::weak_ptr<VDColorPickerController> weak = self();
    // The ring shows on the new swatch during the delay. The controller may be gone by the time
    // the block runs, hence the weak reference.
    fnd::DispatchQueue::main()->after(kPickDismissDelay, [weak] {
        if (auto s = weak.lock()) {
            s->dismissViewControllerAnimated(true);
        }
    });
}
