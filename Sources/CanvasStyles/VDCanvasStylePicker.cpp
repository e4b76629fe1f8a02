// The style picker: the strip, its cells, the settings container and the opening and closing of the settings.
#include "VDCanvasStylePicker.h"

#include <algorithm>

#include "EXDebug.h"
#include "Foundation/OperationQueue.h"
#include "MorvUI/UIViewAdditions.h"
#include "UI/Animation.h"
#include "UI/Font.h"
#include "UI/Screen.h"
#include "VDStylePickerMetrics.h"

namespace {
// The picker's constructor registers VDCanvasStyleCell under this identifier, and the data source
// dequeues with it and casts the result without a check, so both uses must keep the same string
// and class.
const char* const kStyleCellIdentifier = "canvasStyleCell";

// One device pixel in points: 0.5 on a screen of scale 2, a third of a point on one of scale 3.
double hairline() {
    return 1 / ui::Screen::mainScreen()->scale();
}
} // namespace

// ---- Layout ----

ui::CollectionViewLayoutAttributesRef
VDCanvasStylePickerLayout::initialLayoutAttributesForAppearingItemAtIndexPath(const ui::IndexPath& p) {
    // An alpha of 1 overrides whatever the flow layout proposes, so a cell stays opaque instead of
    // fading when the strip is laid out anew. Missing attributes are passed on as null.
    auto attributes = ui::CollectionViewFlowLayout::initialLayoutAttributesForAppearingItemAtIndexPath(p);
    if (attributes) {
        attributes->setAlpha(1);
    }
    return attributes;
}

ui::CollectionViewLayoutAttributesRef
VDCanvasStylePickerLayout::finalLayoutAttributesForDisappearingItemAtIndexPath(const ui::IndexPath& p) {
    auto attributes = ui::CollectionViewFlowLayout::finalLayoutAttributesForDisappearingItemAtIndexPath(p);
    if (attributes) {
        attributes->setAlpha(1);
    }
    return attributes;
}

// ---- Cell ----

double VDCanvasStyleCell::cellWidthToFitCellHeight(double height) {
    // The width follows from the height through the shared strip metrics, so callers choose which
    // height counts; the picker passes the full strip height even while the strip is minimized.
    return vd_stylepicker::styleCellWidthToFitCellHeight(height);
}

double VDCanvasStyleCell::minimizedHeight() {
    return vd_stylepicker::kStripMinimizedHeight;
}

VDCanvasStyleCell::VDCanvasStyleCell(const ui::Rect& frame) : ui::CollectionViewCell(frame) {
    const ui::Rect content = contentView()->bounds();
    // The picture keeps margins of 7 at the sides and 10 above and below: a content view of 100 ×
    // 100 gives an image view of 86 × 80. The flexible width and height preserve those margins
    // when the cell is resized.
    imageView_ = ui::View::make<ui::ImageView>(
        ui::Rect(content.x() + 7, content.y() + 10, content.width() - 14, content.height() - 20));
    imageView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    imageView_->setClipsToBounds(true);
    // Top mode draws the picture unscaled from the upper edge. Together with the clipping, a lower
    // cell crops the picture at the bottom rather than squeezing it.
    imageView_->setContentMode(ui::ContentMode::Top);
    imageView_->layer()->setBorderWidth(hairline());
    imageView_->layer()->setBorderColor(gfx::Color::colorWithWhite(0, 0.6));
    contentView()->addSubview(imageView_);

    const ui::Rect image = imageView_->bounds();
    // The label is a child of the image view, 17 high at its lower edge. Its flexible top margin
    // keeps it there as the cell's height changes, so the name stays readable in a minimized
    // strip.
    titleLabel_ = ui::View::make<ui::Label>(ui::Rect(0, image.height() - 17, image.width(), 17));
    titleLabel_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleTopMargin);
    titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    titleLabel_->setFont(ui::Font::systemFontOfSize(12));
    titleLabel_->setTextColor(gfx::Color::colorWithWhite(1, 1));
    titleLabel_->setBackgroundColor(gfx::Color::colorWithWhite(0.2, 1));
    imageView_->addSubview(titleLabel_);

    // The image may be missing, in which case the selection view is made without one. Cap insets
    // of 3 keep the corners unstretched, and template rendering draws the shape in the view's tint
    // colour.
    auto selection = ui::Image::imageNamed("canvasStyleCellSelection");
    if (selection) {
        selection = selection->resizableImageWithCapInsets({3, 3, 3, 3})
                        ->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
    }
    selectedView_ = ui::View::make<ui::ImageView>(selection);
    contentView()->addSubview(selectedView_);
    updateSelectionLook();
}

// The pointer is tested for the background before it is moved into the image view; in the opposite
// order the test could see an already emptied pointer.
void VDCanvasStyleCell::setThumbnail(ui::ImagePtr image) {
    // Without a picture the cell shows its name on grey.
    imageView_->setBackgroundColor(image ? std::nullopt : std::optional(gfx::Color::colorWithWhite(0.5, 1)));
    imageView_->setImage(std::move(image));
}

// Only the selection look is refreshed here. Name, picture and accessibility identifier stay from
// the previous use until the data source overwrites them.
void VDCanvasStyleCell::prepareForReuse() {
    ui::CollectionViewCell::prepareForReuse();
    updateSelectionLook();
}

void VDCanvasStyleCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const ui::Rect i = imageView_->frame();
    // The selection frame surrounds the picture by 3 points plus a hairline on each side. At scale
    // 2 that is 3.5, so a picture of 86 × 80 at (7, 10) gets a frame of 93 × 87 at (3.5, 6.5).
    const double grow = 3 + hairline();
    selectedView_->setFrame(ui::Rect(i.x() - grow, i.y() - grow, i.width() + 2 * grow, i.height() + 2 * grow));
}

void VDCanvasStyleCell::setSelected(bool selected) {
    ui::CollectionViewCell::setSelected(selected);
    updateSelectionLook();
}

void VDCanvasStyleCell::setHighlighted(bool highlighted) {
    ui::CollectionViewCell::setHighlighted(highlighted);
    updateSelectionLook();
}

// Highlighting counts like selection, so the frame already shows while a finger is down. Disabling
// actions in the transaction keeps the change from being animated implicitly.
void VDCanvasStyleCell::updateSelectionLook() {
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    selectedView_->setHidden(!(isSelected() || isHighlighted()));
    ui::Transaction::commit();
}

// ---- Picker ----

std::shared_ptr<VDCanvasStylePicker> VDCanvasStylePicker::picker(const ui::Rect& frame) {
    // The data source and delegate need a shared pointer to the picker, which doesn't exist yet
    // inside the constructor. A picker made without this function therefore has a strip that is
    // not connected to its styles.
    auto picker = std::make_shared<VDCanvasStylePicker>(frame);
    picker->collectionView_->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(picker));
    picker->collectionView_->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(picker));
    return picker;
}

VDCanvasStylePicker::VDCanvasStylePicker(const ui::Rect& frame) : ui::View(frame) {
    const auto light = ui::BlurEffect::effectWithStyle(ui::BlurEffectStyle::Light);
    backgroundView_ = ui::View::make<ui::VisualEffectView>(light, bounds());
    backgroundView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    addSubview(backgroundView_);
    bottomEdgeView_ = ui::View::make<ui::VisualEffectView>(light, ui::Rect());
    bottomEdgeView_->setHidden(true);
    // This view hangs on the picker itself and not on the blurred background, because
    // layoutSubviews places it below the picker's bounds.
    addSubview(bottomEdgeView_);

    layout_ = std::make_shared<VDCanvasStylePickerLayout>();
    layout_->setScrollDirection(ui::CollectionViewScrollDirection::Horizontal);
    layout_->setMinimumInteritemSpacing(vd_stylepicker::kStripSpacing);
    layout_->setMinimumLineSpacing(vd_stylepicker::kStripSpacing);
    // The layout's own inset stays zero; the side insets come from
    // collectionViewLayoutInsetForSectionAtIndex, as they depend on the strip's width and the
    // number of styles.
    layout_->setSectionInset({});
    collectionView_ = std::make_shared<ui::CollectionView>(ui::Rect(0, 0, frame.width(), stripHeight_), layout_);
    collectionView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    collectionView_->setShowsHorizontalScrollIndicator(false);
    collectionView_->setAlwaysBounceHorizontal(true);
    collectionView_->registerClassForCellWithReuseIdentifier<VDCanvasStyleCell>(kStyleCellIdentifier);
    backgroundView_->contentView()->addSubview(collectionView_);

    settingsContainerView_ = ui::View::make();
    settingsContainerView_->setClipsToBounds(true);
    settingsContainerView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    settingsContainerView_->setHidden(true);
    backgroundView_->contentView()->addSubview(settingsContainerView_);
    borderSeparatorView_ = ui::View::make();
    borderSeparatorView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.3));
    addSubview(borderSeparatorView_);
    settingsSeparatorView_ = ui::View::make();
    settingsSeparatorView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.2));
    settingsSeparatorView_->setAlpha(0);
    backgroundView_->contentView()->addSubview(settingsSeparatorView_);
    // Recording the initial bounds lets boundsDidChange ignore a later setter call that leaves
    // them as they are.
    lastViewBounds_ = bounds();
    placeSubviews();
}

std::uint64_t VDCanvasStylePicker::canvasSizeClassForSize(ui::Size size) {
    return vd_stylepicker::canvasSizeClassForSize(size);
}

// The sum must match the stack that placeSubviews builds: two hairlines, the container and the
// strip. At scale 2 with a container of 200, that is 201 plus the strip height. Whoever changes
// either height has to invalidate the intrinsic content size too.
double VDCanvasStylePicker::preferredHeight() const {
    return 2 * hairline() + containerHeight_ + stripHeight_;
}

// An equal list leaves the selection and the cells alone. A different one drops the selection,
// since it belonged to the old list, so the caller has to select again through selectCanvasStyle.
void VDCanvasStylePicker::setCanvasStyles(std::vector<VDCanvasStyleRef> styles) {
    if (styles == canvasStyles_) {
        return;
    }
    selectedCanvasStyle_ = nullptr;
    canvasStyles_ = std::move(styles);
    collectionView_->reloadData();
}

// Styles are matched by address, so two distinct objects of the same class count as different
// styles.
std::optional<std::size_t> VDCanvasStylePicker::indexOfStyle(const VDCanvasStyle* style) const {
    for (std::size_t i = 0; i < canvasStyles_.size(); ++i) {
        if (canvasStyles_[i].get() == style) {
            return i;
        }
    }
    return std::nullopt;
}

// A new style changes the panel and the selected cell; the style that is already selected is at
// most scrolled into view. The delegate is not told from here, only when the collection view
// reports a selection.
void VDCanvasStylePicker::selectCanvasStyle(const VDCanvasStyleRef& style, bool animated, unsigned scrollPosition) {
    const auto index = indexOfStyle(style.get());
    if (style != selectedCanvasStyle_) {
        // The field is set before the panel because layoutSubviews derives the panel from it; a
        // layout pass in between would otherwise bring back the old style's panel.
        selectedCanvasStyle_ = style;
        setSettingsContentViewController(
            style ? style->settingsViewControllerForSizeClass(canvasSizeClassForSize(bounds().size)) : nullptr);
        if (index) {
            collectionView_->selectItemAtIndexPath(ui::IndexPath{0, *index}, animated, scrollPosition);
        } else {
            // With no style, or one outside the list, there is no cell to select, so the previous
            // cell has to be deselected explicitly. The panel of an unlisted style is still used.
            for (const auto& p : collectionView_->indexPathsForSelectedItems()) {
                collectionView_->deselectItemAtIndexPath(p, animated);
            }
            if (style) {
                EXLogWarning("Canvas style %s is not among the picker's styles; no cell is selected",
                             style->className().c_str());
            }
        }
        return;
    }
    if (!style || !index) {
        return;
    }
    auto attributes = collectionView_->layoutAttributesForItemAtIndexPath(ui::IndexPath{0, *index});
    const ui::Rect visible = collectionView_->bounds();
    // Both rectangles are in content coordinates, as the collection view's bounds start at its
    // scroll offset. An item from 100 to 180 with 120 to 400 visible is cut off at the left and
    // gets scrolled; one from 130 to 210 stays put.
    if (attributes && !(attributes->frame().minX() >= visible.minX() && attributes->frame().maxX() <= visible.maxX())) {
        collectionView_->scrollToItemAtIndexPath(ui::IndexPath{0, *index}, scrollPosition, animated);
    }
}

// Remembers the panel, and installs it at once only if the settings are open and a view controller
// owns the picker. Otherwise setSettingsVisible installs it on opening. The early return lets
// layoutSubviews call this on every pass.
void VDCanvasStylePicker::setSettingsContentViewController(std::shared_ptr<VDCanvasStyleViewController> panel) {
    if (panel == settingsContentViewController_) {
        return;
    }
    settingsContentViewController_ = std::move(panel);
    if (settingsVisible_ && ex_viewController(*this)) {
        replaceSettingsChildViewController(settingsContentViewController_, settingsVisible_);
    }
}

// Swaps the child view controller in the order containment requires: the old one is told, its view
// removed and its parent link cut; the new one is added, its view inserted, and then it is told.
// The parameter visible decides whether the container takes the panel's height or stays at 0.
void VDCanvasStylePicker::replaceSettingsChildViewController(const std::shared_ptr<VDCanvasStyleViewController>& panel,
                                                             bool visible) {
    if (panel == installedPanel_) {
        return;
    }
    if (installedPanel_) {
        installedPanel_->willMoveToParentViewController(nullptr);
        // Asking first avoids loading a view merely to remove it. The parent is checked as well,
        // because a panel installed without an owner never got one.
        if (installedPanel_->isViewLoaded()) {
            installedPanel_->view()->removeFromSuperview();
        }
        if (installedPanel_->parentViewController()) {
            installedPanel_->removeFromParentViewController();
        }
    }
    installedPanel_ = panel;
    if (!panel) {
        installedPanelSize_ = {0, 0};
        updateContainerHeightForSettingsVisible(visible);
        return;
    }
    ui::ViewController* owner = ex_viewController(*this);
    if (owner) {
        owner->addChildViewController(panel);
    }
    const ui::ViewRef& panelView = panel->view();
    panelView->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    // The panel's natural size is recorded when it is installed. Both the container height and the
    // centring in placeSubviews use this record, not the view's later frame.
    installedPanelSize_ = panelView->bounds().size;
    settingsContainerView_->addSubview(panelView);
    updateContainerHeightForSettingsVisible(visible);
    placeSubviews();
    if (owner) {
        panel->didMoveToParentViewController(owner);
    }
    panel->updateUIForModelChange();
}

void VDCanvasStylePicker::updateContainerHeightForSettingsVisible(bool visible) {
    // A panel 180 high gives 180 when visible; closed settings or no installed panel give 0.
    containerHeight_ = visible && installedPanel_ ? installedPanelSize_.height : 0;
    invalidateIntrinsicContentSize();
}

// An unchanged state only calls completion, with true. The block alongside runs in the animated
// path alone, inside the animation. If the picker is destroyed before the queued block starts,
// neither callback is called.
void VDCanvasStylePicker::setSettingsVisible(bool visible, bool animated, std::function<void()> alongside,
                                             std::function<void(bool)> completion) {
    if (visible == settingsVisible_) {
        if (completion) {
            completion(true);
        }
        return;
    }
    settingsVisible_ = visible;
    if (visible) {
        // The panel's view exists at its final width before anything moves; the container stays 0 high.
        replaceSettingsChildViewController(settingsContentViewController_, false);
        placeSubviews();
    }
    const double strip = visible ? vd_stylepicker::kStripMinimizedHeight : vd_stylepicker::kStripHeight;
    if (!animated) {
        // Both heights are set before the superview lays out, since that layout may ask for the
        // picker's new preferred height. The subviews are placed afterwards, against the bounds
        // the superview has assigned.
        updateContainerHeightForSettingsVisible(visible);
        stripHeight_ = strip;
        invalidateIntrinsicContentSize();
        if (superview()) {
            superview()->setNeedsLayout();
            superview()->layoutIfNeeded();
        }
        placeSubviews();
        layout_->invalidateLayout();
        settingsSeparatorView_->setAlpha(visible ? 1 : 0);
        settingsContainerView_->setHidden(!visible);
        if (completion) {
            completion(true);
        }
        return;
    }
    // Setting the current offset without animation stops a scroll still in motion, so it doesn't
    // compete with the change of height.
    collectionView_->setContentOffset(collectionView_->contentOffset(), false);
    // The queued block holds the picker weakly, so a pending opening or closing does not keep it
    // alive.
    std::weak_ptr<VDCanvasStylePicker> weak = std::static_pointer_cast<VDCanvasStylePicker>(sharedView());
    fnd::OperationQueue::main()->addOperationWithBlock([weak, visible, strip, alongside, completion] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->updateContainerHeightForSettingsVisible(visible);
        // The container is shown before an opening starts, but on closing it stays visible until
        // the animation ends, so the panel can be seen sliding shut.
        if (visible) {
            self->settingsContainerView_->setHidden(false);
        }
        self->stripHeight_ = strip;
        self->invalidateIntrinsicContentSize();
        // The new heights are already stored; the frames derived from them change inside the
        // animation block, which is what makes them move with the spring.
        ui::View::animateWithDuration(
            kSpringDuration, 0, kSpringDamping, 0, 0,
            [self, visible, alongside] {
                self->layout_->invalidateLayout();
                if (self->superview()) {
                    self->superview()->setNeedsLayout();
                    self->superview()->layoutIfNeeded();
                }
                self->placeSubviews();
                self->settingsSeparatorView_->setAlpha(visible ? 1 : 0);
                if (alongside) {
                    alongside();
                }
            },
            [weak, completion](bool finished) {
                if (auto s = weak.lock()) {
                    // The current state is read here instead of the captured one: if the settings
                    // are reopened while a closing animation runs, its late completion must not
                    // hide the container again.
                    s->settingsContainerView_->setHidden(!s->settingsVisible_);
                }
                if (completion) {
                    completion(finished);
                }
            });
    });
}

void VDCanvasStylePicker::setBottomEdgeViewVisible(bool visible) {
    if (visible != bottomEdgeViewVisible_) {
        bottomEdgeViewVisible_ = visible;
        bottomEdgeView_->setHidden(!visible);
    }
}

// The bottom edge view gets the same colour so that it continues the bar below the picker; no
// value clears the tint on both.
void VDCanvasStylePicker::setBarTintColor(std::optional<gfx::Color> color) {
    barTintColor_ = color;
    backgroundView_->setBackgroundColor(color);
    bottomEdgeView_->setBackgroundColor(color);
}

void VDCanvasStylePicker::setBounds(const ui::Rect& b) {
    ui::View::setBounds(b);
    boundsDidChange();
}

// Frame and bounds setters both report to boundsDidChange, so a resize is noticed whichever one is
// used. Being called twice for one change does no harm, as the second call finds equal bounds.
void VDCanvasStylePicker::setFrame(const ui::Rect& f) {
    ui::View::setFrame(f);
    boundsDidChange();
}

void VDCanvasStylePicker::boundsDidChange() {
    if (bounds() == lastViewBounds_) {
        return;
    }
    lastViewBounds_ = bounds();
    // Item heights and side insets are computed from the strip's size, so the layout's cached
    // values are stale once the bounds change.
    if (layout_) {
        layout_->invalidateLayout();
    }
    setNeedsLayout();
}

// From the top: hairline, container, hairline, strip; the strip keeps its own height at the bottom of the picker.
void VDCanvasStylePicker::placeSubviews() {
    // At scale 2 with a container of 200, the container starts at 0.5, the second hairline at
    // 200.5 and the strip at 201. The heights come from the fields, not from the bounds, so the
    // picker has to be given its preferred height for the strip to end at the lower edge.
    const ui::Rect b = bounds();
    const double line = hairline();
    borderSeparatorView_->setFrame(ui::Rect(0, 0, b.width(), line));
    settingsContainerView_->setFrame(ui::Rect(0, line, b.width(), containerHeight_));
    settingsSeparatorView_->setFrame(ui::Rect(0, line + containerHeight_, b.width(), line));
    collectionView_->setFrame(ui::Rect(0, 2 * line + containerHeight_, b.width(), stripHeight_));
    if (installedPanel_ && installedPanel_->isViewLoaded()) {
        const ui::Size s = installedPanelSize_;
        // The panel is centred on whole points: a picker 375 wide and a panel of 320 give
        // floor(27.5) = 27. A wider panel gets a negative x and is clipped at both sides by the
        // container.
        installedPanel_->view()->setFrame(ui::Rect(std::floor((b.width() - s.width) / 2), 0, s.width, s.height));
    }
}

void VDCanvasStylePicker::layoutSubviews() {
    ui::View::layoutSubviews();
    placeSubviews();
    const ui::Rect b = bounds();
    // This strip of 44 starts where the picker ends, so it can only be seen as long as the picker
    // doesn't clip to its bounds.
    bottomEdgeView_->setFrame(ui::Rect(0, b.maxY(), b.width(), 44));
    // A new size can mean another size class and so another panel for the same style. When the
    // style returns the panel already in use, the call ends at once.
    if (selectedCanvasStyle_) {
        setSettingsContentViewController(
            selectedCanvasStyle_->settingsViewControllerForSizeClass(canvasSizeClassForSize(b.size)));
    }
}

// ---- Strip ----

std::size_t VDCanvasStylePicker::collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t) {
    return canvasStyles_.size();
}

ui::CollectionViewCellRef VDCanvasStylePicker::collectionViewCellForItemAtIndexPath(ui::CollectionView& view,
                                                                                    const ui::IndexPath& p) {
    auto cell =
        std::static_pointer_cast<VDCanvasStyleCell>(view.dequeueReusableCellWithReuseIdentifier(kStyleCellIdentifier, p));
    if (p.item() < canvasStyles_.size()) {
        const VDCanvasStyleRef& style = canvasStyles_[p.item()];
        // A style without a name is labelled with its class name.
        cell->titleLabel()->setText(style->name().value_or(style->className()));
        cell->setThumbnail(style->thumbnail());
        cell->setAccessibilityIdentifier(style->defaultKeyPrefix().value_or(""));
    }
    return cell;
}

void VDCanvasStylePicker::collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath& p) {
    if (p.item() >= canvasStyles_.size()) {
        return;
    }
    // The local copy keeps the style alive through the delegate call, even if the delegate
    // replaces the list of styles.
    const VDCanvasStyleRef style = canvasStyles_[p.item()];
    // The tapped cell is selected already, so this mainly brings the panel and the stored
    // selection into line, without asking for a scroll position. The delegate is told even if the
    // style was selected before.
    selectCanvasStyle(style, false, ui::kCollectionViewScrollPositionNone);
    if (delegate_) {
        delegate_->canvasStylePickerDidSelectCanvasStyle(*this, style);
    }
}

std::optional<ui::Size> VDCanvasStylePicker::collectionViewLayoutSizeForItemAtIndexPath(ui::CollectionView& view,
                                                                                        ui::CollectionViewLayout&,
                                                                                        const ui::IndexPath&) {
    // The width is always that of the full strip height, while the height follows the current
    // strip. Minimizing thus lowers the cells without narrowing them.
    return ui::Size{VDCanvasStyleCell::cellWidthToFitCellHeight(vd_stylepicker::kStripHeight), view.bounds().height()};
}

std::optional<ui::EdgeInsets> VDCanvasStylePicker::collectionViewLayoutInsetForSectionAtIndex(ui::CollectionView& view,
                                                                                              ui::CollectionViewLayout&,
                                                                                              std::size_t) {
    // Both sides get the same inset, calculated from the strip's current width and the number of
    // styles.
    const double side = vd_stylepicker::stripSectionInset(view.bounds().width(), canvasStyles_.size());
    return ui::EdgeInsets{0, side, 0, side};
}
