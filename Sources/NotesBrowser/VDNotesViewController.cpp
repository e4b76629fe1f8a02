/*
 * Shows the notes as a grid of cards in titled sections and keeps the grid in step with notes,
 * filters and search. Such changes go through updateCollectionViewAnimated, which skips the
 * update, reloads the grid or runs a batch; recompute has the builder make the sections, and the
 * data source answers from those sections alone. The index-path map is derived from them on demand
 * and dropped when they change. Most observers live only from viewWillAppear to viewWillDisappear,
 * so each appearance starts with a full update. Archive and shortcut requests that come before the
 * stores have loaded wait for storesDidLoad.
 */
#include "VDNotesViewController.h"

#include <algorithm>

#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/QueueCheck.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "UI/Image.h"
#include "UI/Keyboard.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "VDKeyboardChange.h"
#include "VDNotesGridMetrics.h"
#include "VDSidebarToggleControl.h"
#include "VDSlidingSplitViewController.h"
#include "VDTypedSettings.h"
#include "VDWelcomeViewController.h"

namespace {

constexpr const char* kNotesCellIdentifier = "Cell";
// The time the search text is folded for at a time while the main queue is idle, well under a frame.
constexpr double kSearchPreparationSlice = 0.002;
constexpr const char* kSectionIdentifier = "Section";
constexpr const char* kPlaceholderIdentifier = "placeholder";
// The margin between the bar and the grid's first month at rest.
constexpr double kGridTopMargin = 8;
constexpr const char* kNotesStoresLoadedNotification = kVDApplicationDidFinishLoadingNoteStoresNotification;
constexpr const char* kNotesWelcomeWillDisappearNotification = kVDWelcomeViewWillDisappearNotification;
constexpr const char* kNoteDidChangeNotification = VDNoteDidChangeNotification;
constexpr const char* kNotesAccessPermissionsNotification = VDNoteStoreAccessPermissionsChangedNotification;

std::string uppercased(const std::string& text) {
    return fnd::uppercaseString(text);
}

} // namespace

// Without a controller the shared one serves. The grid and its layout are made in viewDidLoad, so
// methods that may be called earlier test for them first.
VDNotesViewController::VDNotesViewController(std::shared_ptr<VDNotesController> notesController)
    : notesController_(notesController ? std::move(notesController) : VDNotesController::sharedController()),
      builder_(std::make_unique<VDNotesSectionsBuilder>()) {
    // The list keeps its grid clear of the bar itself (updateContentInsets).
    setAutomaticallyAdjustsScrollViewInsets(false);
}

VDNotesViewController::~VDNotesViewController() = default;

// Works only once a shared pointer owns the list, hence not in the constructor; that is why the
// delegates and observers are set up from viewDidLoad on.
std::shared_ptr<VDNotesViewController> VDNotesViewController::self() {
    return std::static_pointer_cast<VDNotesViewController>(shared_from_this());
}

// Does not rebuild anything: the old sections stay until the next update. The builder must not be
// null, as recompute and the idle handler call it without a test.
void VDNotesViewController::setSectionsBuilder(std::unique_ptr<VDNotesSectionsBuilder> builder) {
    builder_ = std::move(builder);
}

// ---- Outside requests -------------------------------------------------------------------------------------------

void VDNotesViewController::importNotesArchiveAtURL(const std::filesystem::path& url) {
    fnd::checkMainQueue("the notes list");
    // An unset storesLoaded_ counts as not loaded, so the request is kept and storesDidLoad sends
    // it through this method again.
    if (!storesLoaded_ || !storesLoaded_()) {
        deferred_.setImportingArchiveURL(url);
        return;
    }
    if (archiveRoad_) {
        archiveRoad_(url);
    }
}

void VDNotesViewController::performActionForApplicationShortcutItem(const std::string& type) {
    fnd::checkMainQueue("the notes list");
    if (!storesLoaded_ || !storesLoaded_()) {
        deferred_.setPendingShortcutItem(type);
        return;
    }
    if (shortcutRoad_) {
        shortcutRoad_(type);
    }
}

void VDNotesViewController::continueSpotlightSearchWithQuery(const std::string& query) {
    fnd::checkMainQueue("the notes list");
    // Both filters go first, so that the search covers all notes. Unlike an archive or a shortcut,
    // a query does not wait for the stores.
    setFilteredStore(nullptr);
    setFilteredTags(std::nullopt);
    if (searchRoad_) {
        searchRoad_(query);
    }
}

void VDNotesViewController::setNoteVisible(const VDNotePtr& note, bool animated) {
    if (!note) {
        return;
    }
    // Filters are lifted only as far as the note needs: the store filter if it names another
    // store, then the tag filter if the note is still not listed. Each setter asks for a rebuild,
    // so the next lookup works on the new sections.
    if (filteredStore_ && note->store() != filteredStore_) {
        setFilteredStore(nullptr);
    }
    if (!indexPathForNote(note) && filteredTags_) {
        setFilteredTags(std::nullopt);
    }
    // A note that something else hides, such as the search text, has no path even now, and the
    // grid stays where it is.
    if (const auto path = indexPathForNote(note); path && collectionView_) {
        collectionView_->scrollToItemAtIndexPath(*path, ui::kCollectionViewScrollPositionCenteredVertically, animated);
    }
}

void VDNotesViewController::storesDidLoad() {
    fnd::checkMainQueue("the notes list");
    // Cleared before the update, so that the placeholder passes from its loading state to the text
    // for an empty list, or gives way to the cards.
    if (initialLoading_) {
        initialLoading_ = false;
        updateCollectionViewAnimated(false);
    }
    // The request goes back through its public method, which asks storesLoaded_ again; should that
    // still say no, the request is merely deferred once more.
    auto taken = deferred_.take();
    switch (taken.kind) {
    case VDDeferredRequests::Kind::Archive:
        importNotesArchiveAtURL(*taken.archiveURL);
        break;
    case VDDeferredRequests::Kind::Shortcut:
        performActionForApplicationShortcutItem(*taken.shortcutItem);
        break;
    case VDDeferredRequests::Kind::None:
        break;
    }
}

// ---- Filters ----------------------------------------------------------------------------------------------------

void VDNotesViewController::setFilteredStore(VDNoteStorePtr store) {
    if (store == filteredStore_) {
        return;
    }
    filteredStore_ = std::move(store);
    updateCollectionViewAnimated(false);
    updateNavigationBarItemsAnimated(false);
}

void VDNotesViewController::setFilteredTags(std::optional<VDTagSet> tags) {
    // No value means no filter, while an empty set is a value of its own; the comparison tells the
    // two apart, so going from one to the other rebuilds the list.
    if (tags == filteredTags_) {
        return;
    }
    filteredTags_ = std::move(tags);
    updateCollectionViewAnimated(false);
    updateNavigationBarItemsAnimated(false);
}

// ---- Sections and updates ---------------------------------------------------------------------------------------

void VDNotesViewController::setNotesInSections(VDNotesSections sections) {
    if (sections == notesInSections_) {
        // Equal sections give equal paths, so the map made from the old ones remains valid and is
        // kept.
        return;
    }
    notesInSections_ = std::move(sections);
    // The map is only marked as out of date here; indexPathForNote builds it on the first
    // question, so an update after which nobody asks costs nothing.
    indexPathMap_.clear();
    indexPathMapCurrent_ = false;
}

VDNotePtr VDNotesViewController::noteForIndexPath(const ui::IndexPath& path) const {
    // A path can be older than the current sections, for instance when an update falls between a
    // touch and its handling. Out-of-range paths therefore give null, which callers take as no
    // card.
    if (!notesInSections_ || path.section >= notesInSections_->size()) {
        return nullptr;
    }
    const auto& notes = (*notesInSections_)[path.section].notes;
    return path.item() < notes.size() ? notes[path.item()] : nullptr;
}

std::optional<ui::IndexPath> VDNotesViewController::indexPathForNote(const VDNotePtr& note) const {
    if (!note) {
        return std::nullopt;
    }
    // The first lookup after a change walks all sections once; those after it are plain map
    // searches. The key is the note's unique id, not its address, so another object with the same
    // id is found too.
    if (!indexPathMapCurrent_) {
        indexPathMap_ = vd_indexPathMapFromNotesInSections(notesInSections_);
        indexPathMapCurrent_ = true;
    }
    const auto found = indexPathMap_.find(note->uniqueId());
    return found == indexPathMap_.end() ? std::nullopt : std::optional(found->second);
}

// Takes a fresh copy of the notes if they changed, builds the sections for filters and search
// text, and trims the selection to what is still listed. The grid itself is not told: the caller
// must follow with a reload or with the matching batch of insertions, deletions and moves.
void VDNotesViewController::recompute(const std::optional<std::string>& searchText) {
    // The controller's notes are copied again only after they were set: a keystroke of search reuses the copy (a
    // reference count up and down per note otherwise).
    if (!listedNotesWatch_) {
        // Told on the setting thread, the flag alone; the copy is made here, on the main queue.
        listedNotesWatch_ = notesController_->notes().observe(
            {.oldValue = false, .newValue = false},
            [stale = listedNotesStale_](const fnd::Change<std::vector<VDNotePtr>>&) { stale->store(true); });
    }
    // The mark is cleared before the copy is made. A change that arrives between the two sets it
    // again and the next pass copies once more; in the opposite order that change would be lost.
    if (listedNotesStale_->exchange(false)) {
        listedNotes_ = notesController_->notes().get();
    }
    setNotesInSections(builder_->build(listedNotes_, searchText, filteredTags_, filteredStore_));
    // The notes' search text is folded while the main queue is idle, a few milliseconds at a time: the first
    // keystroke of a search then finds it ready instead of folding every note in its frame.
    searchPreparationPending_ = true;
    fnd::MainLoop::requestIdle();
    // Notes that are there before the stores report themselves loaded end the loading state early,
    // so the placeholder does not cover them.
    if (initialLoading_ && !notesInSections_->empty()) {
        initialLoading_ = false;
    }
    // The selection keeps only notes that are still listed (asking makes the index-path map: only when there is a
    // selection).
    for (auto it = selectedNotes_.begin(); it != selectedNotes_.end();) {
        it = indexPathForNote(*it) ? std::next(it) : selectedNotes_.erase(it);
    }
}

void VDNotesViewController::updateCollectionViewAnimated(bool animated) {
    // Read once, so that a batch builds its sections for the text that was current when the update
    // was asked for.
    const std::optional<std::string> searchText = currentSearchText();
    switch (vd_notesUpdateKind(isViewLoaded() && collectionView_, pushingNewEmptyNote_, animated, initialLoading_,
                               batchUpdateCounter_)) {
    // Nothing is recomputed, so the old sections stay. viewWillAppear, and viewDidDisappear after
    // a new empty note was pushed, ask for the update that makes up for it.
    case VDNotesUpdateKind::None:
        return;
    case VDNotesUpdateKind::Reload:
        // The sections must be new before the reload, because the grid then asks the data source
        // for its counts and cells.
        recompute(searchText);
        collectionView_->reloadData();
        updateCollectionViewPlaceholderView();
        return;
    case VDNotesUpdateKind::Batch: {
        // Raised before the batch begins and lowered in its completion, so updates asked for
        // meanwhile can see that one is under way. The completion holds the list weakly, since the
        // animation may outlast it.
        ++batchUpdateCounter_;
        std::weak_ptr<VDNotesViewController> weak = self();
        collectionView_->performBatchUpdates([this, searchText] { batchStep(searchText); },
                                             [weak](bool) {
                                                 if (auto list = weak.lock()) {
                                                     list->batchUpdateCounter_ =
                                                         std::max<std::int64_t>(0, list->batchUpdateCounter_ - 1);
                                                     // Cell refreshes are dropped while a batch runs, so
                                                     // the visible cards are brought up to date once it
                                                     // is over.
                                                     list->reloadVisibleCells();
                                                 }
                                             });
        return;
    }
    }
}

void VDNotesViewController::batchStep(const std::optional<std::string>& searchText) {
    // Asked before recompute, which can change both things the answer rests on: the loading state
    // and whether there are any sections.
    const bool placeholderBefore = shouldDisplayPlaceholderInCollectionView(*collectionView_);
    // recompute replaces the sections, so the old ones are kept here for the comparison. The
    // exchange happens inside the batch so that the grid's counts before and after it differ by
    // just the changes reported below.
    const VDNotesSections previous = notesInSections_;
    recompute(searchText);
    const auto record = vd_compareNotesInSectionsArray(notesInSections_, previous);
    // Going from no sections to two, for example, turns the answer from true to false. Only the
    // placeholder element is invalidated then, not the layout as a whole.
    if (placeholderBefore != shouldDisplayPlaceholderInCollectionView(*collectionView_)) {
        auto context = layout_->makeInvalidationContext();
        context->invalidateSupplementaryElementsOfKind(kVDPlaceholderElementKind, {ui::IndexPath::forItem(0, 0)});
        layout_->invalidateLayoutWithContext(*context);
    }
    updateCollectionViewPlaceholderView();
    // An update may hold just some of these kinds of change; empty sets are not sent to the grid.
    const ui::BatchUpdate update = vd_batchUpdateForDifferences(record);
    if (!update.insertedSections.empty()) {
        collectionView_->insertSections(update.insertedSections);
    }
    if (!update.deletedSections.empty()) {
        collectionView_->deleteSections(update.deletedSections);
    }
    if (!update.insertedIndexPaths.empty()) {
        collectionView_->insertItemsAtIndexPaths(update.insertedIndexPaths);
    }
    if (!update.deletedIndexPaths.empty()) {
        collectionView_->deleteItemsAtIndexPaths(update.deletedIndexPaths);
    }
    for (const auto& [from, to] : update.movedIndexPaths) {
        collectionView_->moveItemAtIndexPath(from, to);
    }
}

void VDNotesViewController::reloadVisibleCells() {
    // Any number of requests within one pass of the main loop make one re-configuration.
    if (reloadScheduled_) {
        return;
    }
    reloadScheduled_ = true;
    std::weak_ptr<VDNotesViewController> weak = self();
    fnd::DispatchQueue::main()->async([weak] {
        if (auto list = weak.lock()) {
            // Cleared before the work, so that a request made while the cells are being configured
            // gets a pass of its own instead of being swallowed.
            list->reloadScheduled_ = false;
            list->coalescedReloadVisibleCells();
        }
    });
}

void VDNotesViewController::coalescedReloadVisibleCells() {
    // Tested when the pass runs, not when it was asked for, as a batch may have begun in between;
    // that batch's completion asks for another refresh.
    if (!isPerformingBatchUpdate() && collectionView_) {
        reloadCellsAtIndexPaths(collectionView_->indexPathsForVisibleItems());
    }
}

void VDNotesViewController::reloadCellsAtIndexPaths(const std::vector<ui::IndexPath>& paths) {
    if (isPerformingBatchUpdate() || !collectionView_) {
        return;
    }
    for (const auto& path : paths) {
        // A path without a cell at present is skipped; its card is configured when the data source
        // next hands one out.
        auto cell = std::dynamic_pointer_cast<VDNotesCollectionCell>(collectionView_->cellForItemAtIndexPath(path));
        if (cell) {
            configureCell(*cell, path);
        }
    }
}

// ---- Cells ------------------------------------------------------------------------------------------------------

void VDNotesViewController::configureCell(VDNotesCollectionCell& cell, const ui::IndexPath& path) {
    ++configuredCellCount_;
    cell.setBackgroundColor(collectionView_->backgroundColor());
    const VDNotePtr note = noteForIndexPath(path);
    // Set before the thumbnail is requested, because the handler compares it with the note it was
    // started for. If a cell passes from note A to note B, the late picture of A finds B here and
    // is dropped.
    cell.setAssociatedNote(note);
    if (!note) {
        return;
    }
    // The thumbnail: at once when it is cached, else later on the main queue, and only to the cell that still
    // shows this note. A reused cell never keeps the former note's picture meanwhile.
    if (auto store = note->store()) {
        // The request does not keep the note alive, but it does keep the cell, so the comparison
        // in the handler has a valid cell to ask.
        std::weak_ptr<VDNote> weakNote = note;
        auto keptCell = std::static_pointer_cast<VDNotesCollectionCell>(cell.shared_from_this());
        const bool atHand = store->retrieveThumbnailForNote(
            note, [weakNote, keptCell](const gfx::ImageRef& image, const std::optional<fnd::Error>&) {
                auto shown = weakNote.lock();
                if (!shown || keptCell->associatedNote() != shown) {
                    return;
                }
                if (!image) {
                    EXLogWarning("The thumbnail of note %s is missing or cannot be decoded", shown->storeId().c_str());
                    return;
                }
                keptCell->setThumbnail(ui::Image::imageWithImage(gfx::Image::withCGImage(image)));
            });
        // With a picture at hand the handler has already set it, and clearing now would wipe it
        // out.
        if (!atHand) {
            cell.setThumbnail(nullptr);
        }
    } else {
        cell.setThumbnail(nullptr);
    }

    // Gathers all that the card's look depends on, so that vd_noteCellConfiguration decides it in
    // one place and the lines after it merely apply the answer. The closures share ownership of
    // the controller.
    VDNoteCellContext context;
    auto controller = notesController_;
    context.colorForTag = [controller](const std::string& tag) { return controller->colorForTag(tag); };
    context.canModifyNote = [controller](const VDNotePtr& n) { return controller->canModifyNote(n); };
    context.canMoveOrCopyNote = [controller](const VDNotePtr& n) { return controller->canMoveOrCopyNote(n); };
    context.currentSwipedNote = currentSwipedNote_;
    context.multipleSelectionActive = selectionMode_;
    // The selection is a list in the order of picking; the set is made for lookup, anew for each
    // configured card.
    context.selectedNotes = std::set<VDNotePtr>(selectedNotes_.begin(), selectedNotes_.end());
    context.noteForPresentation = noteForPresentation_;
    context.storeRibbonStyleDefault = vd_integerSetting("storeRibbonStyle", 0);
    const VDNoteCellConfiguration c = vd_noteCellConfiguration(note, context);

    // Applied without animation, as the cell may just have been reused and its former swipe
    // belonged to another note.
    cell.setSwiped(c.swiped, false);
    cell.setChecked(c.checked);
    cell.setSwipeEnabled(c.swipeEnabled);
    cell.setShowsActivityIndicator(c.showsActivityIndicator);
    cell.setSelected(c.selected);
    ui::ImagePtr buttonImage = c.storeButtonImageName ? ui::Image::imageNamed(*c.storeButtonImageName) : nullptr;
    // A missing image is passed on as null, which takes away the one a reused cell still carries.
    cell.storageButton()->setImage(
        buttonImage ? buttonImage->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr,
        ui::kControlStateNormal);
    cell.storageButton()->setTitle(c.storeName, ui::kControlStateNormal);
    cell.storageButton()->setEnabled(c.storageButtonEnabled);
    cell.tagButton()->setEnabled(c.tagButtonEnabled);
    cell.deleteButton()->setEnabled(c.deleteButtonEnabled);
    cell.setStoreRibbonStyle(c.storeRibbonStyle);
    cell.setStoreRibbonContentsWithImage(
        c.storeRibbonImageName ? ui::Image::imageNamed(*c.storeRibbonImageName) : nullptr, c.storeName);
    cell.tagLineView()->setColors(c.tagColors);
    cell.setRibbonIndicator(c.ribbonIndicator);
}

// ---- Grid metrics and placeholder -------------------------------------------------------------------------------

void VDNotesViewController::updateCollectionViewLayoutForContentSize(ui::Size size) {
    if (!layout_) {
        return;
    }
    const bool regular = traitCollection().horizontalSizeClass == ui::UserInterfaceSizeClass::Regular;
    // The width and the size class decide the metrics, the height plays no part. One side length
    // serves for both dimensions, so the cards are square.
    const auto m = vd_notesGridMetrics(size.width, regular);
    layout_->setItemSize({m.itemSide, m.itemSide});
    layout_->setMinimumInteritemSpacing(m.interItemSpacing);
    layout_->setMinimumLineSpacing(m.lineSpacing);
    layout_->setSectionInset(m.sectionInset);
    layout_->setHeaderReferenceSize({0, m.headerHeight});
    layout_->invalidateLayout();
}

bool VDNotesViewController::shouldDisplayPlaceholderInCollectionView(VDNotesCollectionView&) {
    // Also true before the first build, when there are no sections at all, so the grid shows the
    // placeholder from the start.
    return initialLoading_ || !notesInSections_ || notesInSections_->empty();
}

void VDNotesViewController::updateCollectionViewPlaceholderView() {
    // The view exists only after the grid has asked for it; the data source calls back here at
    // that moment, so nothing is missed by leaving now.
    if (!placeholderView_) {
        return;
    }
    const auto key = vd_placeholderTextKey(initialLoading_, !notesController_->noteStores().empty(), searchActive_,
                                           !notesInSections_ || notesInSections_->empty());
    placeholderView_->setText(key ? std::optional(ex_translate(*key)) : std::nullopt);
    placeholderView_->setShowsActivityIndicator(initialLoading_);
}

void VDNotesViewController::updateContentInsets() {
    if (!collectionView_) {
        return;
    }
    // The bottom edge of the navigation bar; without a navigation container there is no bar to
    // clear and it stays 0.
    double guide = 0;
    if (auto* navigation = navigationController()) {
        guide = navigation->navigationBar().frame().maxY();
    }
    const ui::EdgeInsets& extra = supplementalContentInsets_;
    // The larger of the two counts, not their sum. A bar ending at 64 with no extra inset gives a
    // top of 64 and a grid inset of 72; an extra top of 100 gives 100 and 108.
    const double top = std::max(guide, extra.top);
    const ui::EdgeInsets insets{top + kGridTopMargin, std::max(0.0, extra.left), std::max(0.0, extra.bottom),
                                std::max(0.0, extra.right)};
    const ui::EdgeInsets current = collectionView_->contentInset();
    // Every layout pass comes through here, so unchanged insets must end the work; otherwise each
    // pass would invalidate the layout again.
    if (insets.top == current.top && insets.left == current.left && insets.bottom == current.bottom &&
        insets.right == current.right) {
        return;
    }
    const ui::Size sizeBefore = layout_->collectionViewContentSize();
    // At rest the offset is the negative top inset, so this has to be read before the inset
    // changes. With an inset of 72, an offset of -72 counts as the top, and half a point is
    // allowed for rounding.
    const bool atTop = collectionView_->contentOffset().y <= -current.top + 0.5;
    collectionView_->setContentInset(insets);
    // The scroll indicator starts right at the bar, without the 8 points of margin that the cards
    // get.
    collectionView_->setScrollIndicatorInsets({top, insets.left, insets.bottom, insets.right});
    // A grid that was at the top stays there: if the inset grows from 72 to 108, the offset goes
    // to -108, else the first cards would slip under the covered area. A grid scrolled further
    // down keeps its offset.
    if (atTop) {
        collectionView_->setContentOffset({0, -insets.top});
    }
    // The layout fills at least the visible area, which the insets change.
    const ui::Size sizeAfter = layout_->collectionViewContentSize();
    if (sizeAfter.width != sizeBefore.width || sizeAfter.height != sizeBefore.height) {
        auto context = layout_->makeInvalidationContext();
        // The adjustment is a difference: a content height that goes from 800 to 764 gives -36.
        context->setContentSizeAdjustment({sizeAfter.width - sizeBefore.width, sizeAfter.height - sizeBefore.height});
        if (shouldDisplayPlaceholderInCollectionView(*collectionView_)) {
            context->invalidateSupplementaryElementsOfKind(kVDPlaceholderElementKind, {ui::IndexPath::forItem(0, 0)});
        }
        layout_->invalidateLayoutWithContext(*context);
    }
}

void VDNotesViewController::setSupplementalContentInsets(const ui::EdgeInsets& insets) {
    const ui::EdgeInsets& old = supplementalContentInsets_;
    if (insets.top == old.top && insets.left == old.left && insets.bottom == old.bottom && insets.right == old.right) {
        return;
    }
    // Kept as given, even when negative; updateContentInsets raises each side to at least 0 when
    // it works out the grid's insets.
    supplementalContentInsets_ = insets;
    updateContentInsets();
}

void VDNotesViewController::updatePlaceholderInsets(const ui::EdgeInsets& insets) {
    if (!layout_) {
        return;
    }
    // Given to the layout even while no placeholder shows, so that the next one to appear has the
    // right place. The invalidation is needed only for one already on screen.
    layout_->setPlaceholderInsets(insets);
    if (collectionView_ && shouldDisplayPlaceholderInCollectionView(*collectionView_)) {
        auto context = layout_->makeInvalidationContext();
        context->invalidateSupplementaryElementsOfKind(kVDPlaceholderElementKind, {ui::IndexPath::forItem(0, 0)});
        layout_->invalidateLayoutWithContext(*context);
    }
}

void VDNotesViewController::keyboardWillChange(const fnd::Notification& notification, bool showing) {
    // Worked out before the animation, so that its closure carries plain numbers and does not need
    // the notification any more.
    const VDKeyboardChange change = vd_keyboardChange(notification, *view(), showing);
    const double overlap = change.overlap;
    std::weak_ptr<VDNotesViewController> weak = self();
    ui::View::animateWithDuration(
        change.duration, 0, change.curve << 16,
        [weak, showing, overlap] {
            auto list = weak.lock();
            if (!list) {
                return;
            }
            // The placeholder stays centred in what the keyboard leaves of the grid; the grid's own insets
            // change only when the keyboard goes.
            if (!showing) {
                list->setSupplementalContentInsets({});
            }
            // The -8 takes back the grid's top margin, as viewDidLoad does. A keyboard that covers
            // 216 points of the view gives {-8, 0, 216, 0}.
            list->updatePlaceholderInsets({-8, 0, overlap, 0});
        },
        nullptr);
}

void VDNotesViewController::updateNavigationBarItemsAnimated(bool animated) {
    ++navigationBarUpdateCount_;
    applyNavigationBarModel(animated);
}

// ---- Selection --------------------------------------------------------------------------------------------------

void VDNotesViewController::setSelectionMode(bool on, bool animated) {
    if (on == selectionMode_) {
        return;
    }
    selectionMode_ = on;
    // Only leaving the mode empties the selection. Entering must not, because a long press adds
    // its note first and then turns the mode on.
    if (!on) {
        selectedNotes_.clear();
    }
    // The sidebar cannot be slid open while notes are being picked.
    if (auto* split = vd_splitViewController(*this)) {
        split->setSlideEnabled(!on);
    }
    if (collectionView_) {
        collectionView_->endSwipeForVisibleCellsAnimated(animated);
    }
    updateNavigationBarItemsAnimated(animated);
    // Comes after the mode and the selection are settled, since each card reads both when it is
    // configured.
    reloadVisibleCells();
}

bool VDNotesViewController::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    if (&recognizer == viewTapRecognizer_.get()) {
        return viewTapShouldBegin(recognizer);
    }
    // Recognizers other than the list's own two are let through unasked.
    if (&recognizer != longPressRecognizer_.get()) {
        return true;
    }
    // In selection mode a tap already picks cards, so the long press has nothing to start.
    if (selectionMode_) {
        return false;
    }
    const auto path = collectionView_->indexPathForItemAtPoint(recognizer.locationInView(collectionView_.get()));
    if (!path) {
        return false;
    }
    auto cell = std::dynamic_pointer_cast<VDNotesCollectionCell>(collectionView_->cellForItemAtIndexPath(*path));
    // A card swiped open refuses the press, and so does a place for which the grid has no note
    // cell.
    return cell && !cell->swiped();
}

void VDNotesViewController::collectionViewLongPress(ui::GestureRecognizer& recognizer) {
    // The recognizer reports several states during one press; acting on the first alone makes one
    // press pick one note.
    if (recognizer.state() != ui::GestureRecognizerState::Began || selectionMode_) {
        return;
    }
    const auto path = collectionView_->indexPathForItemAtPoint(recognizer.locationInView(collectionView_.get()));
    const VDNotePtr note = path ? noteForIndexPath(*path) : nullptr;
    if (!note) {
        return;
    }
    // A note may be in the selection just once, or removing it later would leave a second entry
    // behind.
    if (std::find(selectedNotes_.begin(), selectedNotes_.end(), note) == selectedNotes_.end()) {
        selectedNotes_.push_back(note);
    }
    // Follows the change of the selection, because turning the mode on rebuilds the bar items and
    // refreshes the cards.
    setSelectionMode(true, true);
}

// ---- View controller --------------------------------------------------------------------------------------------

void VDNotesViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    std::weak_ptr<VDNotesViewController> weakList = self();
    searchPreparation_ = fnd::MainLoop::addIdleHandler([weakList] {
        auto list = weakList.lock();
        if (!list || !list->searchPreparationPending_) {
            return;
        }
        // True means that all text is ready. Otherwise the pending mark stays and another idle
        // pass is requested, so some 10 ms of work is spread over about five slices of 2 ms, with
        // events handled in between.
        if (list->builder_->prepareSearch(kSearchPreparationSlice)) {
            list->searchPreparationPending_ = false;
        } else {
            fnd::MainLoop::requestIdle();
        }
    });
    layout_ = std::make_shared<VDNotesCollectionLayout>();
    // Takes back the grid's top margin for the placeholder; keyboardWillChange passes the same top
    // value, so both must change together.
    layout_->setPlaceholderInsets({-kGridTopMargin, 0, 0, 0});
    // The month of the cards in view stays at the top, right under the bar (the margin is kept only at rest).
    layout_->setUsesStickySections(true);
    layout_->setStickyHeaderOffset(-kGridTopMargin);
    collectionView_ = ui::View::make<VDNotesCollectionView>(view()->bounds(), layout_);
    collectionView_->setAccessibilityIdentifier("axNotesCollectionView");
    collectionView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    view()->addSubview(collectionView_);
    const gfx::Color background = gfx::Color::colorWithRed(0.93, 0.93, 0.94, 1);
    view()->setBackgroundColor(background);
    collectionView_->setBackgroundColor(background);
    collectionView_->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self()));
    collectionView_->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self()));
    collectionView_->setSwipeDelegate(std::static_pointer_cast<VDNotesCollectionViewSwipeDelegate>(self()));
    collectionView_->setAlwaysBounceVertical(true);
    collectionView_->setIndicatorStyle(ui::ScrollView::IndicatorStyle::White);
    collectionView_->setKeyboardDismissMode(ui::ScrollView::KeyboardDismissMode::OnDrag);
    // The data source dequeues with these same identifiers, so they have to be registered before
    // the grid first asks for a cell or a supplementary view.
    collectionView_->registerClassForCellWithReuseIdentifier<VDNotesCollectionCell>(kNotesCellIdentifier);
    collectionView_->registerClassForSupplementaryViewOfKind<VDNotesCollectionHeaderView>(
        ui::kCollectionElementKindSectionHeader, kSectionIdentifier);
    collectionView_->registerClassForSupplementaryViewOfKind<VDNotesCollectionPlaceholderView>(
        kVDPlaceholderElementKind, kPlaceholderIdentifier);

    std::weak_ptr<VDNotesViewController> weak = self();
    // The list owns the recognizer and the recognizer its closure, so a strong reference to the
    // list would be a cycle.
    longPressRecognizer_ = std::make_shared<ui::LongPressGestureRecognizer>([weak](ui::GestureRecognizer& r) {
        if (auto list = weak.lock()) {
            list->collectionViewLongPress(r);
        }
    });
    longPressRecognizer_->setDelegate(std::static_pointer_cast<ui::GestureRecognizerDelegate>(self()));
    collectionView_->addGestureRecognizer(longPressRecognizer_);
    installViewTapRecognizer();

    setTitle(std::string("Vindel"));
    // The toggle is looked up at the time of the tap, so it can be set after the view has loaded;
    // until then a tap does nothing.
    sidebarToggleItem_ = vd_sidebarToggleBarItemWithTarget(nullptr, [weak](ui::Control&, ui::Event*) {
        if (auto list = weak.lock(); list && list->sidebarToggle_) {
            list->sidebarToggle_();
        }
    });
    navigationItem().setLeftBarButtonItem(sidebarToggleItem_);
    navigationItem().setBackBarButtonItem(
        std::make_shared<ui::BarButtonItem>(std::string(""), ui::BarButtonItemStyle::Plain));

    // Requests that waited for the stores run when they have loaded, whether or not the list is on screen.
    loadObserver_ = fnd::NotificationCenter::defaultCenter().addObserver(kNotesStoresLoadedNotification, nullptr,
                                                                         nullptr, [weak](const fnd::Notification&) {
                                                                             if (auto list = weak.lock()) {
                                                                                 list->storesDidLoad();
                                                                             }
                                                                         });
}

void VDNotesViewController::viewDidLayoutSubviews() {
    ui::ViewController::viewDidLayoutSubviews();
    collectionView_->setFrame(view()->bounds());
    // Follows the new frame, as the layout's content size, which the method compares before and
    // after, depends on the visible area.
    updateContentInsets();
    // The size known in viewWillAppear may not be final, so the metrics follow each layout pass
    // until the view has appeared. Later size changes come through viewWillTransitionToSize.
    if (viewWillAppearMemo_ && !viewDidAppearMemo_) {
        updateCollectionViewLayoutForContentSize(view()->bounds().size);
    }
}

void VDNotesViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    viewWillAppearMemo_ = true;
    // The grid takes touches only while the sidebar is less than a fifth open; observed for the list's life from
    // the first appearance inside a split container (it has none yet when its view loads).
    if (!openingObserver_) {
        if (auto* split = vd_splitViewController(*this)) {
            std::weak_ptr<VDNotesViewController> weak = self();
            openingObserver_ = split->openingValueObservable().observe(
                fnd::ObservationOptions{true, false, true}, [weak](const fnd::Change<double>& change) {
                    auto list = weak.lock();
                    if (list && list->collectionView_ && change.newValue) {
                        list->collectionView_->setUserInteractionEnabled(*change.newValue < 0.2);
                    }
                });
        }
    }
    updateCollectionViewLayoutForContentSize(view()->bounds().size);
    updateNavigationBarItemsAnimated(false);
    // Settled before the update below, which reads it both for the kind of update and for the
    // placeholder.
    initialLoading_ = !(storesLoaded_ && storesLoaded_());
    // Cleared before the update too, so that no card is configured as the one being presented.
    noteForPresentation_ = nullptr;
    openedNote_ = false;
    updateCollectionViewAnimated(false);
    // Changes made while the list was off screen went unobserved; the update just before covers
    // them, and from here on the observers do.
    beginObservingWhenViewAppears();
}

void VDNotesViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    viewDidAppearMemo_ = true;
    if (auto* split = vd_splitViewController(*this)) {
        split->setSlideEnabled(true);
    }
}

void VDNotesViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    viewWillAppearMemo_ = false;
    if (auto* split = vd_splitViewController(*this)) {
        split->setSlideEnabled(false);
    }
    endObservingWhenViewDisappears();
}

void VDNotesViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    viewDidAppearMemo_ = false;
    // The list held back its updates while a new empty note's screen was pushed over it.
    if (pushingNewEmptyNote_) {
        // Cleared before the update, which would otherwise be held back once more.
        pushingNewEmptyNote_ = false;
        updateCollectionViewAnimated(false);
    }
}

void VDNotesViewController::viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator* coordinator) {
    ui::ViewController::viewWillTransitionToSize(size, coordinator);
    // Takes the size to come, since the view still has its old bounds when the transition is
    // announced.
    updateCollectionViewLayoutForContentSize(size);
}

void VDNotesViewController::beginObservingWhenViewAppears() {
    std::weak_ptr<VDNotesViewController> weak = self();
    auto& center = fnd::NotificationCenter::defaultCenter();
    // Observers are kept under a key, so registering one again replaces the former instead of
    // adding a second, and a change is not handled twice after repeated appearances.
    auto observe = [&](const std::string& key, const std::string& name, std::function<void(VDNotesViewController&)> f) {
        registeredObservers_[key] = center.addObserver(name, nullptr, nullptr, [weak, f](const fnd::Notification&) {
            if (auto list = weak.lock()) {
                f(*list);
            }
        });
    };
    observe("welcomeScreenDismissal", kNotesWelcomeWillDisappearNotification,
            [](VDNotesViewController& list) { list.updateContentInsets(); });
    observe("slidingSplitViewControllerWillBeginDragging", VDSlidingSplitViewControllerWillBeginDraggingNotification,
            [](VDNotesViewController& list) { list.collectionView_->endSwipeForVisibleCellsAnimated(true); });
    observe("tagColorDidChange", VDNotesControllerTagColorDidChangeExternallyNotification,
            [](VDNotesViewController& list) { list.reloadVisibleCells(); });
    observe("reloadNotes", kVDNotesViewControllerReloadNotesNotification,
            [](VDNotesViewController& list) { list.updateCollectionViewAnimated(false); });
    observe("developerModeDidChange", kVDApplicationDeveloperModeDidChangeNotification,
            [](VDNotesViewController& list) { list.updateNavigationBarItemsAnimated(true); });
    for (const bool showing : {true, false}) {
        registeredObservers_[showing ? "keyboardWillShow" : "keyboardWillHide"] =
            center.addObserver(showing ? ui::kKeyboardWillShowNotification : ui::kKeyboardWillHideNotification, nullptr,
                               nullptr, [weak, showing](const fnd::Notification& n) {
                                   if (auto list = weak.lock()) {
                                       list->keyboardWillChange(n, showing);
                                   }
                               });
    }
    // A tap on the status bar scrolls the grid to the top only while the sidebar is closed; only the list's own
    // split container counts.
    if (auto* split = vd_splitViewController(*this)) {
        // The notification reports changes only, so the present state has to be applied by hand
        // first.
        collectionView_->setScrollsToTop(!split->sidebarOpened());
        registeredObservers_["slidingSplitViewControllerStateDidChange"] = center.addObserver(
            VDSlidingSplitViewControllerStateDidChangeNotification, split, nullptr, [weak](const fnd::Notification& n) {
                auto list = weak.lock();
                // The cast is unchecked. It holds because the observer is registered for this one
                // split container as the posting object.
                const auto* sender = static_cast<const VDSlidingSplitViewController*>(n.object);
                if (list && sender && list->collectionView_) {
                    list->collectionView_->setScrollsToTop(!sender->sidebarOpened());
                }
            });
    }
    registeredObservers_["noteChange"] = notesController_->notificationCenter()->addObserver(
        kNoteDidChangeNotification, nullptr, nullptr, [weak](const fnd::Notification& n) {
            auto list = weak.lock();
            // The sender comes without its type and as const, while the list works with plain note
            // pointers. The cast checks nothing, so this notification must be posted by notes
            // alone.
            auto note = std::const_pointer_cast<VDNote>(std::static_pointer_cast<const VDNote>(n.sender));
            if (!list || !note) {
                return;
            }
            // Entries that are missing or of another type are passed over, leaving no properties
            // and source 0; noteDidChange then does nothing.
            std::set<std::string> properties;
            if (const auto found = n.userInfo.find("properties"); found != n.userInfo.end()) {
                if (const auto* keys = found->second.getArray()) {
                    for (const auto& value : *keys) {
                        if (const auto* key = value.getString()) {
                            properties.insert(*key);
                        }
                    }
                }
            }
            std::int64_t source = 0;
            if (const auto found = n.userInfo.find("source"); found != n.userInfo.end()) {
                if (const auto* number = found->second.getInteger()) {
                    source = *number;
                }
            }
            list->noteDidChange(note, properties, source);
        });
    registeredObservers_["accessPermissions"] = notesController_->notificationCenter()->addObserver(
        kNotesAccessPermissionsNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
            if (auto list = weak.lock()) {
                list->reloadVisibleCells();
            }
        });
    registeredObservers_["notesControllerNotes"] =
        notesController_->notes().observe({}, [weak](const fnd::Change<std::vector<VDNotePtr>>&) {
            if (auto list = weak.lock()) {
                // Marked here too: the watch that marks the copy may be told after this observer.
                list->listedNotesStale_->store(true);
                list->updateCollectionViewAnimated(true);
            }
        });
    registeredObservers_["notesControllerTags"] = notesController_->tags().observe({}, [weak](const auto&) {
        if (auto list = weak.lock()) {
            list->reloadVisibleCells();
        }
    });
    registeredObservers_["notesControllerNoteStores"] =
        notesController_->observableNoteStores().observe({}, [weak](const auto&) {
            if (auto list = weak.lock()) {
                list->reloadVisibleCells();
                list->updateNavigationBarItemsAnimated(true);
            }
        });
}

void VDNotesViewController::endObservingWhenViewDisappears() {
    // Dropping the tokens ends the observations. The watch on the stores' loading, the sidebar's
    // opening value and the mark for the copied notes are held elsewhere and go on.
    registeredObservers_.clear();
}

void VDNotesViewController::noteDidChange(const VDNotePtr& note, const std::set<std::string>& properties,
                                          std::int64_t source) {
    // Looked up before any update, so it tells where the card is in the grid as shown now.
    const auto path = indexPathForNote(note);
    // A new creation date can move the note to another section, so the list is rebuilt even if the
    // card is out of view or not listed.
    if (source == 1 && properties.count("creationDate")) {
        updateCollectionViewAnimated(true);
        return;
    }
    // Of the remaining properties just these three lead to any work; a change of others leaves the
    // grid as it is.
    if (!properties.count("tags") && !properties.count("thumbnailTimestamp") && !properties.count("status")) {
        return;
    }
    // During a batch the card is not touched; the completion refreshes all visible ones. A note
    // that is not listed has no card to refresh.
    if (!path || isPerformingBatchUpdate()) {
        return;
    }
    const auto visible = collectionView_->indexPathsForVisibleItems();
    // A card out of view is configured when it scrolls in, so it needs nothing now.
    if (std::find(visible.begin(), visible.end(), *path) == visible.end()) {
        return;
    }
    // With source 1 the whole list is brought up to date, as a changed tag, say, may take the note
    // out of the tag filter. For other sources refreshing the single card is enough.
    if (source == 1) {
        updateCollectionViewAnimated(true);
    } else {
        reloadCellsAtIndexPaths({*path});
    }
}

// ---- Grid data source and delegate ------------------------------------------------------------------------------

std::size_t VDNotesViewController::numberOfSectionsInCollectionView(ui::CollectionView&) {
    return notesInSections_ ? notesInSections_->size() : 0;
}

std::size_t VDNotesViewController::collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t section) {
    // An unknown section counts as empty, matching noteForIndexPath, which gives null for it.
    return notesInSections_ && section < notesInSections_->size() ? (*notesInSections_)[section].notes.size() : 0;
}

ui::CollectionViewCellRef VDNotesViewController::collectionViewCellForItemAtIndexPath(ui::CollectionView& grid,
                                                                                      const ui::IndexPath& p) {
    auto cell = grid.dequeueReusableCellWithReuseIdentifier(kNotesCellIdentifier, p);
    if (auto noteCell = std::dynamic_pointer_cast<VDNotesCollectionCell>(cell)) {
        configureCell(*noteCell, p);
    }
    return cell;
}

ui::CollectionReusableViewRef VDNotesViewController::collectionViewViewForSupplementaryElementOfKind(
    ui::CollectionView& grid, const std::string& kind, const ui::IndexPath& p) {
    if (kind == ui::kCollectionElementKindSectionHeader) {
        auto header = std::dynamic_pointer_cast<VDNotesCollectionHeaderView>(
            grid.dequeueReusableSupplementaryViewOfKind(kind, kSectionIdentifier, p));
        if (header && notesInSections_ && p.section < notesInSections_->size()) {
            // Slightly see-through, as the header sticks to the top while the cards scroll beneath
            // it.
            header->setBackgroundColor(gfx::Color::colorWithRed(0.93, 0.93, 0.94, 0.95));
            header->textLabel()->setTextColor(gfx::Color::colorWithWhite(0.45, 1));
            header->textLabel()->setText(uppercased((*notesInSections_)[p.section].title));
            const ui::EdgeInsets inset = layout_->sectionInset();
            // The title follows the section's inset with 3 points more on each side: an inset of
            // 10 puts the text at 13.
            header->setTextLabelInset({0, inset.left + 3, 0, inset.right + 3});
        }
        return header;
    }
    if (kind == kVDPlaceholderElementKind) {
        // Kept, so that later changes of text or loading state reach the view without the grid
        // asking for it again; filled at once, as a reused one shows its former text.
        placeholderView_ = std::dynamic_pointer_cast<VDNotesCollectionPlaceholderView>(
            grid.dequeueReusableSupplementaryViewOfKind(kind, kPlaceholderIdentifier, p));
        updateCollectionViewPlaceholderView();
        return placeholderView_;
    }
    return nullptr;
}

bool VDNotesViewController::collectionViewShouldSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath& p) {
    // Every path through this method returns false: picking and opening are handled here, and the
    // grid's own selection stays unused.
    if (selectionMode_) {
        toggleSelectionOfNote(noteForIndexPath(p));
        return false;
    }
    // A tap on a card that is swiped open only closes it; any other opens the note.
    if (currentSwipedNote_) {
        collectionView_->endSwipeForVisibleCellsAnimated(true);
        return false;
    }
    if (auto note = noteForIndexPath(p)) {
        openNote(note, nullptr);
    }
    return false;
}

void VDNotesViewController::collectionViewDidSelectSwipeButtonType(VDNotesCollectionView& grid, std::uint64_t type,
                                                                   const std::optional<ui::IndexPath>& path) {
    grid.endSwipeForVisibleCellsAnimated(true);
    // The action is given the note and not its path, because an update that it sets off may
    // renumber the paths.
    runSwipeButtonAction(type, path ? noteForIndexPath(*path) : nullptr);
}

void VDNotesViewController::collectionViewDidSwipeCellAtIndexPath(VDNotesCollectionView& grid,
                                                                  const ui::IndexPath& path) {
    auto cell = std::dynamic_pointer_cast<VDNotesCollectionCell>(grid.cellForItemAtIndexPath(path));
    // The same call reports opening and closing, so the cell's state afterwards decides whether
    // the note is remembered or forgotten.
    currentSwipedNote_ = cell && cell->swiped() ? noteForIndexPath(path) : nullptr;
}

void VDNotesViewController::collectionViewDidExternallySwipeCells(VDNotesCollectionView& grid) {
    bool anyOpen = false;
    for (const auto& cell : grid.visibleCells()) {
        if (auto* note = dynamic_cast<VDNotesCollectionCell*>(cell.get()); note && note->swiped()) {
            anyOpen = true;
        }
    }
    // The remembered note goes only when no visible card is open any more; as long as one is, the
    // next tap still closes it instead of opening a note.
    if (!anyOpen) {
        currentSwipedNote_ = nullptr;
    }
}
