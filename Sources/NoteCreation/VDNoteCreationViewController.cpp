/*
 * Shows a horizontal strip of note sources and, unless store selection is hidden, a strip of
 * stores below it, and reports what was chosen once the sheet has gone. viewDidLoad() builds the
 * strips and fills sources_ and stores_; the collection view callbacks read these by item index,
 * so a strip has to be reloaded after its list changes. Tapping a store only records it, while
 * tapping a final source records it and dismisses the sheet. viewDidDisappear() then passes both
 * to the completion. While the sheet shows, a change of store access permissions rebuilds the
 * store list and its selection.
 */
#include "VDNoteCreationViewController.h"

#include "Colors.h"
#include "Foundation/Device.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "MorvUI/VDEdgeSheetPresentation.h"
#include "NoteStoreConstants.h"
#include "UI/BarButtonItem.h"
#include "UI/CollectionViewLayout.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "UI/ViewTransitions.h"
#include "VDActivityCollectionCell.h"

namespace {

// Both strips use this identifier, but each registers its own cell class under it, so the strip
// decides which class a dequeue returns.
constexpr const char* kCellIdentifier = "Cell";
constexpr const char* kAccessPermissionsNotification = VDNoteStoreAccessPermissionsChangedNotification;
constexpr double kSourceItemWidth = 90;
constexpr double kItemSpacing = 2;
constexpr double kStoreStripHeight = 44;
constexpr double kPanelTransitionDuration = 0.2;

// The grey of icons, labels and store capsules, and the lighter grey of the source squares' borders.
const gfx::Color& itemTint() {
    static const gfx::Color tint = gfx::Color::colorWithWhite(0.467, 1);
    return tint;
}
const gfx::Color& iconBorderColor() {
    // Derived through the itemTint() call, so the base colour exists before this one is computed,
    // whichever function is called first.
    static const gfx::Color border = ex_colorByLightenBy(itemTint(), 0.1);
    return border;
}

ui::ImagePtr templateImageNamed(const std::string& name) {
    // A missing image gives null; a found one becomes a template, drawn in the tint colour of the
    // view that shows it.
    auto image = ui::Image::imageNamed(name);
    return image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr;
}

std::shared_ptr<ui::CollectionViewFlowLayout> stripLayout() {
    auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
    layout->setScrollDirection(ui::CollectionViewScrollDirection::Horizontal);
    // Both gaps take the value that the centring inset is later computed with; a different gap
    // here would put the items off centre.
    layout->setMinimumInteritemSpacing(kItemSpacing);
    layout->setMinimumLineSpacing(kItemSpacing);
    layout->setSectionInset(ui::EdgeInsets{});
    return layout;
}

} // namespace

// Reads the two hiding flags first, because the preferred size depends on them. The size is set
// here, so a presenter can use it before the view loads. Without a notes controller the shared one
// is used.
VDNoteCreationViewController::VDNoteCreationViewController(const fnd::Dictionary& attributes,
                                                           std::shared_ptr<VDNotesController> notesController)
    : notesController_(notesController ? std::move(notesController) : VDNotesController::sharedController()),
      containerTint_(gfx::Color::colorWithWhite(1.0 / 3.0, 1)) {
    // An absent key counts as false, so an empty dictionary gives the full sheet with the store
    // strip and the empty-note source.
    auto flag = [&attributes](const char* key) {
        auto found = attributes.find(key);
        return found != attributes.end() && found->second.boolValue();
    };
    selectionHidden_ = flag(kVDNoteCreationSelectionHiddenKey);
    emptyNoteSelectionHidden_ = flag(kVDNoteCreationEmptyNoteSelectionHiddenKey);
    const bool isPad = fnd::Device::current().userInterfaceIdiom == fnd::UserInterfaceIdiom::Pad;
    setPreferredContentSize(vd_noteCreationPreferredContentSize(selectionHidden_, emptyNoteSelectionHidden_, isPad,
                                                                ui::Screen::mainScreen()->bounds().width()));
}

VDNoteCreationViewController::~VDNoteCreationViewController() = default;

bool VDNoteCreationViewController::isInPopover() const {
    // The presentation style is read from the navigation container when there is one, since that
    // is what gets presented; otherwise from this controller.
    const ui::ViewController* presented = navigationController();
    if (!presented) {
        presented = this;
    }
    return presented->modalPresentationStyle() == ui::ModalPresentationStyle::Popover;
}

void VDNoteCreationViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    // Kept because the empty-note panel overwrites the title; returning to the root panel restores
    // it from here.
    rootTitle_ = title() ? *title() : ex_translate("createnote_sheet_title");
    const bool popover = isInPopover();
    // In a popover the background is fully transparent, so the popover's own shows through;
    // elsewhere it is opaque white. The strips and their cells take the same colour.
    const gfx::Color background = popover ? gfx::Color::colorWithWhite(0, 0) : gfx::Color::colorWithWhite(1, 1);
    view()->setBackgroundColor(background);
    if (!popover && navigationController()) {
        vd_setEdgeSheetNavigationBarStyle(*this);
    }
    if (auto* container = navigationController()) {
        container->view()->setTintColor(containerTint_);
    }

    // The strips are placed below the bar by layoutStrips(); their insets stay their own.
    setAutomaticallyAdjustsScrollViewInsets(false);
    const ui::Rect bounds = view()->bounds();
    const double width = bounds.width(), height = bounds.height();
    // The source strip leaves 44 points for the stores and 1 for the hairline: a view 153 tall
    // gives it 108, the height of the whole sheet without the store strip.
    const ui::Rect sourceFrame =
        selectionHidden_ ? bounds : ui::Rect(0, 0, width, std::max(0.0, height - kStoreStripHeight - 1));
    auto sourceLayout = stripLayout();
    sourceLayout->setItemSize(ui::Size(kSourceItemWidth, sourceFrame.height()));
    sourceStrip_ = ui::View::make<VDNoteSourceCollectionView>(sourceFrame, sourceLayout);
    sourceStrip_->setAccessibilityIdentifier("axSourceCollectionView");
    sourceStrip_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    sourceStrip_->setShowsHorizontalScrollIndicator(false);
    sourceStrip_->setBackgroundColor(background);
    sourceStrip_->setAlwaysBounceHorizontal(true);
    sourceStrip_->registerClassForCellWithReuseIdentifier<VDActivityCollectionCell>(kCellIdentifier);
    // shared_from_this() needs the controller to be owned by a shared_ptr already when its view
    // loads.
    auto self = std::static_pointer_cast<VDNoteCreationViewController>(shared_from_this());
    sourceStrip_->setDataSource(self);
    sourceStrip_->setDelegate(self);
    view()->addSubview(sourceStrip_);

    if (!selectionHidden_) {
        storeStrip_ = ui::View::make<VDNoteSourceCollectionView>(
            ui::Rect(0, height - kStoreStripHeight, width, kStoreStripHeight), stripLayout());
        storeStrip_->setAccessibilityIdentifier("axStoreCollectionView");
        storeStrip_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleTopMargin);
        storeStrip_->setShowsHorizontalScrollIndicator(false);
        storeStrip_->setBackgroundColor(background);
        storeStrip_->setAlwaysBounceHorizontal(true);
        storeStrip_->registerClassForCellWithReuseIdentifier<VDCapsuleCollectionCell>(kCellIdentifier);
        storeStrip_->setDataSource(self);
        storeStrip_->setDelegate(self);
        view()->addSubview(storeStrip_);

        hairline_ = ui::View::make<ui::View>(ui::Rect(2, sourceFrame.maxY(), width - 4, 1));
        auto& hairline = hairline_;
        hairline->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleTopMargin);
        hairline->setBackgroundColor(gfx::Color::colorWithWhite(popover ? 0.8 : 0.898, 1));
        view()->addSubview(hairline);

        // One layout object serves both the capsule cells and storeItemWidth(), so the measured
        // widths match what the cells draw. It exists only together with the store strip.
        storeCellLayout_ = std::make_shared<VDCapsuleCollectionCellLayout>();
        storeCellLayout_->setTextFont(ui::Font::systemFontOfSize(14));
        storeCellLayout_->setCapsuleInsets(ui::EdgeInsets{10, 0, 10, 0});
        storeCellLayout_->setImageTitleOffset(4);
    }

    // These run after the strips are built because updateSelectedPanelAnimated() uses sourceStrip_
    // without a check. The store selection comes last, as it looks up its index in the stores_
    // that prepareDataSources() has just filled.
    prepareDataSources();
    updateSelectedPanelAnimated(false);
    updateStoreSelection();
}

void VDNoteCreationViewController::viewDidLayoutSubviews() {
    ui::ViewController::viewDidLayoutSubviews();
    layoutStrips();
}

void VDNoteCreationViewController::layoutStrips() {
    // A layout pass before viewDidLoad() has built the strips has nothing to place.
    if (!sourceStrip_) {
        return;
    }
    // The view reaches under its container's bar: the strips share what lies below it.
    double top = 0;
    if (auto* container = navigationController(); container && !container->isNavigationBarHidden()) {
        auto& bar = container->navigationBar();
        // The bar's lower edge is converted into this view's coordinates. If the bar ends above
        // the view the result is negative, and the clamp leaves the strips starting at 0.
        top = std::max(0.0, bar.convertRectToView(bar.bounds(), view().get()).maxY());
    }
    const ui::Rect bounds = view()->bounds();
    const double width = bounds.width(), height = std::max(0.0, bounds.height() - top);
    if (selectionHidden_) {
        sourceStrip_->setFrame(ui::Rect(0, top, width, height));
        return;
    }
    // With 153 points below the bar, the sources get 108, the hairline sits at 108 and the stores
    // run from 109 to 153. The clamps here and below keep sizes from turning negative or exceeding
    // the space in a view that is too short.
    const double sourceHeight = std::max(0.0, height - kStoreStripHeight - 1);
    sourceStrip_->setFrame(ui::Rect(0, top, width, sourceHeight));
    hairline_->setFrame(ui::Rect(2, top + sourceHeight, std::max(0.0, width - 4), 1));
    storeStrip_->setFrame(ui::Rect(0, top + sourceHeight + 1, width, std::min(kStoreStripHeight, height)));
}

void VDNoteCreationViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    std::weak_ptr<VDNoteCreationViewController> weak =
        std::static_pointer_cast<VDNoteCreationViewController>(shared_from_this());
    // The observer lives from here until viewDidDisappear() resets it. It holds the sheet weakly,
    // so a registered block does not keep a dismissed sheet alive.
    permissionsObserver_ = notesController_->notificationCenter()->addObserver(
        kAccessPermissionsNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
            if (auto sheet = weak.lock()) {
                // The list is rebuilt first, then the strip reloaded, and only then the selection
                // applied, because the selected store's index may have changed with the new list.
                sheet->prepareDataSources();
                if (sheet->storeStrip_) {
                    sheet->storeStrip_->reloadData();
                }
                sheet->updateStoreSelection();
            }
        });
    if (storeStrip_ && selectedStore_) {
        auto found = std::find(stores_.begin(), stores_.end(), selectedStore_);
        if (found != stores_.end()) {
            // Scrolling to an item depends on the item positions, so pending layout is done first.
            storeStrip_->layoutIfNeeded();
            storeStrip_->scrollToItemAtIndexPath(
                ui::IndexPath::forItem(static_cast<std::size_t>(found - stores_.begin()), 0),
                ui::kCollectionViewScrollPositionCenteredHorizontally, false);
        }
    }
}

// Reporting waits until the sheet is off screen, so the completion can present something else
// without meeting this sheet's dismissal.
void VDNoteCreationViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    permissionsObserver_.reset();
    if (!completion_) {
        return;
    }
    // Zero means no source was tapped, which covers Cancel and other ways of closing the sheet.
    // The last-used store is written only when a source was chosen, so cancelling leaves the
    // remembered one as it was.
    if (selectedImageSourceType_ != 0) {
        if (selectedStore_) {
            fnd::UserDefaults::standard().setObject(kVDNoteCreationLastSelectedStoreKey,
                                                    fnd::Value(selectedStore_->filename()));
        }
        // With the store strip hidden no store is looked up, so the one passed here is whatever
        // setSelectedStore() was given, or none.
        completion_(true, static_cast<VDImageSourceType>(selectedImageSourceType_), selectedStore_);
    } else {
        completion_(false, static_cast<VDImageSourceType>(0), nullptr);
    }
}

// Before the view loads the store is only kept; prepareDataSources() later retains it if it is in
// the list and otherwise replaces it. After loading, a store that is not in the list leaves the
// strip with no capsule selected.
void VDNoteCreationViewController::setSelectedStore(VDNoteStorePtr store) {
    if (store == selectedStore_) {
        return;
    }
    selectedStore_ = std::move(store);
    if (isViewLoaded()) {
        updateStoreSelection();
    }
}

// A panel set before loading is applied by viewDidLoad(), so the sheet can open directly on the
// empty-note panel.
void VDNoteCreationViewController::setSelectedPanel(VDNoteCreationPanel panel, bool animated) {
    if (panel == selectedPanel_) {
        return;
    }
    selectedPanel_ = panel;
    if (isViewLoaded()) {
        updateSelectedPanelAnimated(animated);
    }
}

void VDNoteCreationViewController::cancelAction() {
    dismissViewControllerAnimated(true, nullptr);
}

void VDNoteCreationViewController::backToRootPanelAction() {
    setSelectedPanel(VDNoteCreationPanel::Root, true);
}

// Rebuilds stores_ and keeps the current selection where possible. It touches no view, so callers
// reload the strip and reapply the selection themselves.
void VDNoteCreationViewController::prepareDataSources() {
    if (selectionHidden_) {
        return;
    }
    stores_ = vd_noteCreationStores(notesController_->noteStores());
    // A selected store that has gone or become read-only is no longer listed, and is dropped so
    // that a new one is chosen below.
    if (selectedStore_ && std::find(stores_.begin(), stores_.end(), selectedStore_) == stores_.end()) {
        selectedStore_ = nullptr;
    }
    if (stores_.empty() || selectedStore_) {
        return;
    }
    // No preset is passed: a selection still in the list has already returned above, so what
    // remains is the remembered store or the first one.
    selectedStore_ = vd_noteCreationSelectedStore(
        stores_, nullptr, fnd::UserDefaults::standard().stringForKey(kVDNoteCreationLastSelectedStoreKey));
}

// Brings title, left bar button and source strip in line with selectedPanel_. The view must be
// loaded; setSelectedPanel() checks that before calling.
void VDNoteCreationViewController::updateSelectedPanelAnimated(bool animated) {
    std::weak_ptr<VDNoteCreationViewController> weak =
        std::static_pointer_cast<VDNoteCreationViewController>(shared_from_this());
    if (selectedPanel_ == VDNoteCreationPanel::EmptyNote) {
        setTitle(ex_translate("createnote_source_label_empty_note"));
        auto back = ui::BarButtonItem::make(templateImageNamed("barItemBack"), ui::BarButtonItemStyle::Plain,
                                            [weak](ui::BarButtonItem&) {
                                                if (auto sheet = weak.lock()) {
                                                    sheet->backToRootPanelAction();
                                                }
                                            });
        back->setImageInsets(ui::EdgeInsets{0, -4, 0, 0});
        navigationItem().setLeftBarButtonItem(back);
    } else {
        setTitle(rootTitle_);
        const bool isPad = fnd::Device::current().userInterfaceIdiom == fnd::UserInterfaceIdiom::Pad;
        // On a tablet the root panel has no Cancel item, and setting null also removes the Back
        // item left by the empty-note panel.
        navigationItem().setLeftBarButtonItem(
            isPad ? nullptr : ui::BarButtonItem::make(ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem&) {
                if (auto sheet = weak.lock()) {
                    sheet->cancelAction();
                }
            }));
    }
    // Replaced before the reload, since the strip asks for its item count and cells from this
    // list.
    sources_ = vd_noteCreationSources(selectedPanel_, emptyNoteSelectionHidden_);
    if (animated) {
        // The block holds its own reference to the strip, so it stays valid for the block even if
        // the sheet goes away.
        auto strip = sourceStrip_;
        ui::transitionWithView(*strip, kPanelTransitionDuration, ui::kAnimationOptionTransitionCrossDissolve,
                               [strip] { strip->reloadData(); });
    } else {
        sourceStrip_->reloadData();
    }
}

// Carries selectedStore_ over to the strip's highlighted capsule. It does not scroll, so a refresh
// leaves the strip where the person moved it; viewWillAppear() does the centring.
void VDNoteCreationViewController::updateStoreSelection() {
    if (!storeStrip_) {
        return;
    }
    auto found = std::find(stores_.begin(), stores_.end(), selectedStore_);
    if (selectedStore_ && found != stores_.end()) {
        storeStrip_->selectItemAtIndexPath(ui::IndexPath::forItem(static_cast<std::size_t>(found - stores_.begin()), 0),
                                           false, ui::kCollectionViewScrollPositionNone);
        return;
    }
    // Reached when no listed store is selected: a capsule that is still highlighted is cleared.
    const auto selected = storeStrip_->indexPathsForSelectedItems();
    if (!selected.empty()) {
        storeStrip_->deselectItemAtIndexPath(selected.front(), false);
    }
}

// Measures the capsule with the same name, icon and layout the cell gets. It dereferences
// storeCellLayout_, so it may be called only when the store strip exists.
double VDNoteCreationViewController::storeItemWidth(const VDNoteStorePtr& store, double height) const {
    const auto imageName = vd_noteCreationStoreImageName(store->type());
    return VDCapsuleCollectionCell::cellWidthToFitText(
        store->name(), imageName ? templateImageNamed(*imageName) : nullptr, *storeCellLayout_, height);
}

std::size_t VDNoteCreationViewController::collectionViewNumberOfItemsInSection(ui::CollectionView& view, std::size_t) {
    if (&view == sourceStrip_.get()) {
        return sources_.size();
    }
    if (&view == storeStrip_.get()) {
        return stores_.size();
    }
    return 0;
}

ui::CollectionViewCellRef
VDNoteCreationViewController::collectionViewCellForItemAtIndexPath(ui::CollectionView& view,
                                                                   const ui::IndexPath& path) {
    auto cell = view.dequeueReusableCellWithReuseIdentifier(kCellIdentifier, path);
    cell->setBackgroundColor(view.backgroundColor());
    // The cell's class tells which strip it belongs to. The index checks leave the cell without
    // content when a path points past the end of its list.
    if (auto source = std::dynamic_pointer_cast<VDActivityCollectionCell>(cell);
        source && path.item() < sources_.size()) {
        const VDImageSourceType type = sources_[path.item()];
        source->setTintColor(itemTint());
        source->setIconBorderColor(iconBorderColor());
        source->textLabel()->setText(ex_translate(vd_noteCreationSourceLabelKey(type)));
        source->textLabel()->setTextColor(itemTint());
        source->imageView()->setImage(templateImageNamed(vd_noteCreationSourceImageName(type)));
        source->setAccessibilityIdentifier("axNoteSource" + std::to_string(static_cast<int>(type)));
    } else if (auto capsule = std::dynamic_pointer_cast<VDCapsuleCollectionCell>(cell);
               capsule && path.item() < stores_.size()) {
        const auto& store = stores_[path.item()];
        capsule->setHighlightsWhenSelected(true);
        capsule->setImageTintColor(itemTint());
        capsule->setTextColor(itemTint());
        capsule->setLayout(storeCellLayout_);
        capsule->textLabel()->setText(store->name());
        const auto imageName = vd_noteCreationStoreImageName(store->type());
        capsule->setImage(imageName ? templateImageNamed(*imageName) : nullptr);
        // The chosen store reads as a pale capsule behind its darker name.
        capsule->selectedBackgroundView()->setBackgroundColor(gfx::Color::colorWithWhite(0.93, 1));
        capsule->setAccessibilityIdentifier("axNoteStore-" + store->filename());
    }
    return cell;
}

void VDNoteCreationViewController::collectionViewDidSelectItemAtIndexPath(ui::CollectionView& view,
                                                                          const ui::IndexPath& path) {
    if (&view == storeStrip_.get()) {
        // The strip already highlights the tapped capsule, so only the choice is recorded and the
        // sheet stays open for a source.
        if (path.item() < stores_.size()) {
            selectedStore_ = stores_[path.item()];
        }
        return;
    }
    if (&view != sourceStrip_.get() || path.item() >= sources_.size()) {
        return;
    }
    const VDImageSourceType source = sources_[path.item()];
    // This source is not a result but leads to the second panel. Its item, at index 3 of the root
    // list, is deselected first, because the two-item list that replaces it has no such index.
    if (source == VDImageSourceTypeEmptyNote) {
        view.deselectItemAtIndexPath(path, false);
        setSelectedPanel(VDNoteCreationPanel::EmptyNote, true);
        return;
    }
    // Recorded before the handler and the dismissal, because viewDidDisappear() reads it to tell a
    // choice from a cancel.
    selectedImageSourceType_ = source;
    if (didSelectSource_) {
        didSelectSource_(source);
    }
    dismissViewControllerAnimated(true, nullptr);
}

std::optional<ui::Size> VDNoteCreationViewController::collectionViewLayoutSizeForItemAtIndexPath(
    ui::CollectionView& view, ui::CollectionViewLayout&, const ui::IndexPath& path) {
    // Items take the strip's current height, so they follow layoutStrips() and stay in a single
    // row.
    const double height = view.bounds().height();
    if (&view == sourceStrip_.get()) {
        return ui::Size(kSourceItemWidth, height);
    }
    if (&view == storeStrip_.get() && path.item() < stores_.size()) {
        return ui::Size(storeItemWidth(stores_[path.item()], height), height);
    }
    return std::nullopt;
}

std::optional<ui::EdgeInsets>
VDNoteCreationViewController::collectionViewLayoutInsetForSectionAtIndex(ui::CollectionView& view,
                                                                         ui::CollectionViewLayout&, std::size_t) {
    // Uses the same widths as the size callback, or the centring would be off. On the empty-note
    // panel two items take 182 points; in a strip of 375 half of the remaining 193 is floored to
    // an inset of 96 on each side.
    std::vector<double> widths;
    if (&view == sourceStrip_.get()) {
        widths.assign(sources_.size(), kSourceItemWidth);
    } else if (&view == storeStrip_.get()) {
        for (const auto& store : stores_) {
            widths.push_back(storeItemWidth(store, view.bounds().height()));
        }
    } else {
        return ui::EdgeInsets{0, 2, 0, 2};
    }
    const double inset = vd_noteCreationCentringInset(view.bounds().width(), widths, kItemSpacing);
    return ui::EdgeInsets{0, inset, 0, inset};
}
