// VDNotesViewController: the notes list, the content pane of the main screen. It shows the notes of all loaded
// stores in a grid of month sections (VDNotesSectionsBuilder), brings the grid up to date with an animated batch
// update for every change of the stores' notes (a full reload while the stores still load), re-configures
// visible cells in place when only their contents changed (coalesced to one pass of the main loop), shows a
// placeholder while there is nothing to show, and coordinates the swipe-open cards.
//
// What the shell provides it gets through setters (no link to the shell): whether the stores have loaded, and the
// roads of archives and shortcuts. Requests that come before the stores have loaded wait, one of each kind; when the
// stores have loaded at most one runs (archive, then shortcut). A picture opened from outside does not pass through
// the list: the shell's window road waits for the stores itself.
//
// The sidebar sets its store and tag filters; search mode filters as one types; a long press starts selection mode,
// whose bar tags, moves, deletes, archives or re-dates the ticked notes, and a card's swipe buttons do the same for
// one note (VDNotesViewControllerActions.cpp). A tap outside selection mode opens the note: its image data is
// loaded and the note screen, made through the maker the shell installs, is pushed (VDNotesViewControllerOpening.cpp,
// which also makes empty notes). Main queue only.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Foundation/ObservationToken.h"
#include "Graphics/Image.h"
#include "UI/Accessibility.h"
#include "UI/BarButtonItem.h"
#include "UI/GestureRecognizer.h"
#include "UI/KeyCommands.h"
#include "UI/ViewController.h"
#include "VDNoteCellModel.h"
#include "VDNoteEdits.h"
#include "VDNoteScreen.h"
#include "VDNotesBarModel.h"
#include "VDNotesCollectionCell.h"
#include "VDNotesCollectionView.h"
#include "VDNotesController.h"
#include "VDNotesListChanges.h"
#include "VDNotesSections.h"
#include "VDSearchBar.h"

inline constexpr const char* kVDNotesViewControllerReloadNotesNotification =
    "VDNotesViewControllerReloadNotesNotification";
// Posted on the default centre when developer mode is switched on or off: the list's bar follows it.
inline constexpr const char* kVDApplicationDeveloperModeDidChangeNotification =
    "VDApplicationDeveloperModeDidChangeNotification";

class VDNotesViewController : public ui::ViewController,
                              public ui::CollectionViewDataSource,
                              public ui::CollectionViewDelegateFlowLayout,
                              public VDNotesCollectionViewSwipeDelegate,
                              public ui::GestureRecognizerDelegate,
                              public ui::AccessibilityActions,
                              public ui::KeyCommandActions {
public:
    // The shared notes controller unless one is given (tests).
    explicit VDNotesViewController(std::shared_ptr<VDNotesController> notesController = nullptr);
    ~VDNotesViewController() override;

    // ---- What the shell provides --------------------------------------------------------------------------------
    void setStoresLoadedProvider(std::function<bool()> provider) { storesLoaded_ = std::move(provider); }
    // Stand-ins for the archive and shortcut roads until they are built: they are told what would run.
    void setArchiveRoad(std::function<void(const std::filesystem::path&)> road) { archiveRoad_ = std::move(road); }
    void setShortcutRoad(std::function<void(const std::string&)> road) { shortcutRoad_ = std::move(road); }
    // Calendar, locale and time zone of the sections (default: the current ones).
    void setSectionsBuilder(std::unique_ptr<VDNotesSectionsBuilder> builder);
    // Opens and closes the sidebar (the bar's toggle); nothing when not installed.
    void setSidebarToggleHandler(std::function<void()> handler) { sidebarToggle_ = std::move(handler); }

    // ---- Opening and creating notes (VDNotesViewControllerOpening.cpp) -----------------------------------------
    // How the list makes note screens (the shell installs it; without one an open goes to the open-note road).
    static void setNoteScreenMaker(VDNoteScreenMaker maker);
    static const VDNoteScreenMaker& noteScreenMaker();
    // Told "Open Note" and "Create Note" with the service name of the note's store (the shell's analytics).
    void setEventRecorder(std::function<void(const std::string& event, const std::string& argument)> recorder) {
        eventRecorder_ = std::move(recorder);
    }
    using OpenNoteCompletion = std::function<void(bool opened, const std::optional<fnd::Error>& error)>;
    // Loads the note's image data and pushes its screen (hint 2). A second open while one loads, an open that
    // another note's open overtook, or one whose data arrives while the sidebar is open or something is presented
    // completes with (false, none); missing image data shows the failed-open alert, then completes with its error.
    void openNote(const VDNotePtr& note, OpenNoteCompletion completion);
    // A new empty page (source 6 portrait, 7 landscape) in the store, pushed with hint 1. When the store makes no
    // note, an alert gives its error and nothing is pushed.
    void openNewEmptyNoteForNoteStore(const VDNoteStorePtr& store, std::int64_t source);
    // The add button (and Control-N): the create-note sheet (a popover on the tablet, a sheet from the bottom edge on
    // a phone), with an open sidebar closed first so that the button it points at is on the screen. An
    // empty page opens here; a picture source goes to the image road.
    void addNoteAction(const std::shared_ptr<ui::BarButtonItem>& item);
    // Where the add sheet's picture sources go (told the source and the store): the shell's import road.
    void setPictureSourceRoad(std::function<void(std::int64_t, const VDNoteStorePtr&)> road) {
        pictureSourceRoad_ = std::move(road);
    }
    const VDNotePtr& noteForPresentation() const { return noteForPresentation_; }
    bool openedNote() const { return openedNote_; }
    bool pushingNewEmptyNote() const { return pushingNewEmptyNote_; }

    // ---- Outside requests ---------------------------------------------------------------------------------------
    // Brings the list to rest: dismisses what it presents, lets every note screen on the stack save and stop as
    // when the user leaves it, pops to the list, closes the sidebar and ends search mode. Always true.
    bool popAndDismissPresentedViewControllers();
    void importNotesArchiveAtURL(const std::filesystem::path& url);
    void performActionForApplicationShortcutItem(const std::string& type);
    // A search continued from outside: clears the store and tag filters and hands the text to the search road
    // (a stand-in until search is built).
    void continueSpotlightSearchWithQuery(const std::string& query);
    // Clears the store filter, then the tag filter, when they hide the note, and scrolls the grid to it.
    void setNoteVisible(const VDNotePtr& note, bool animated);
    void setSearchRoad(std::function<void(const std::string&)> road) { searchRoad_ = std::move(road); }
    // Told the note of every open that starts; while no note screen maker is installed, the open ends there.
    void setOpenNoteRoad(std::function<void(const VDNotePtr&)> road) { openNoteRoad_ = std::move(road); }
    const VDDeferredRequests& deferredRequests() const { return deferred_; }

    // ---- Filters ------------------------------------------------------------------------------------------------
    const VDNoteStorePtr& filteredStore() const { return filteredStore_; }
    void setFilteredStore(VDNoteStorePtr store);
    const std::optional<VDTagSet>& filteredTags() const { return filteredTags_; }
    void setFilteredTags(std::optional<VDTagSet> tags);

    // ---- State --------------------------------------------------------------------------------------------------
    const std::shared_ptr<VDNotesCollectionView>& collectionView() const { return collectionView_; }
    const std::shared_ptr<VDNotesCollectionLayout>& collectionLayout() const { return layout_; }
    const VDNotesSections& notesInSections() const { return notesInSections_; }
    void setNotesInSections(VDNotesSections sections);
    VDNotePtr noteForIndexPath(const ui::IndexPath& path) const;
    std::optional<ui::IndexPath> indexPathForNote(const VDNotePtr& note) const;
    std::int64_t batchUpdateCounter() const { return batchUpdateCounter_; }
    bool isPerformingBatchUpdate() const { return batchUpdateCounter_ > 0; }
    bool initialLoading() const { return initialLoading_; }
    // How many cells have been configured (the coalescing tests count them).
    std::size_t configuredCellCount() const { return configuredCellCount_; }
    const std::shared_ptr<VDNotesCollectionPlaceholderView>& placeholderView() const { return placeholderView_; }
    const VDNotePtr& currentSwipedNote() const { return currentSwipedNote_; }
    const std::shared_ptr<ui::BarButtonItem>& sidebarToggleItem() const { return sidebarToggleItem_; }
    // On the grid: a press on a card that is not swiped open, outside selection mode, selects its note and enters
    // selection mode.
    const std::shared_ptr<ui::LongPressGestureRecognizer>& longPressRecognizer() const { return longPressRecognizer_; }
    // Selection mode: a long press enters it with the pressed note selected; leaving empties the selection.
    bool selectionMode() const { return selectionMode_; }
    void setSelectionMode(bool on, bool animated);
    const std::vector<VDNotePtr>& selectedNotes() const { return selectedNotes_; }
    // How many times the bar's items were brought up to date (tests).
    std::size_t navigationBarUpdateCount() const { return navigationBarUpdateCount_; }

    // ---- Updates ------------------------------------------------------------------------------------------------
    void updateCollectionViewAnimated(bool animated);
    void reloadVisibleCells();
    void reloadCellsAtIndexPaths(const std::vector<ui::IndexPath>& paths);
    void configureCell(VDNotesCollectionCell& cell, const ui::IndexPath& path);
    void updateCollectionViewLayoutForContentSize(ui::Size size);
    void updateCollectionViewPlaceholderView();
    // The grid's insets: the bar's height (or the supplemental top, whichever is larger) plus 8 at the top, the
    // supplemental insets on the other sides.
    void updateContentInsets();
    const ui::EdgeInsets& supplementalContentInsets() const { return supplementalContentInsets_; }
    void setSupplementalContentInsets(const ui::EdgeInsets& insets);
    // The placeholder is centred in the grid less these insets (the keyboard raises the bottom one).
    void updatePlaceholderInsets(const ui::EdgeInsets& insets);
    void updateNavigationBarItemsAnimated(bool animated);

    // ---- Selection actions and search (VDNotesViewControllerActions.cpp) -----------------------------------------
    // Search mode: the search field replaces the bar's title and items; the grid is dimmed (a tap on the dimming
    // leaves) while the text is empty and filtered as one types; leaving restores the grid's scroll offset.
    bool searchActive() const { return searchActive_; }
    void setSearchActive(bool active, bool animated);
    const std::shared_ptr<VDSearchBar>& searchBar() const { return searchBar_; }
    bool emptySearchOverlayVisible() const { return emptySearchOverlayVisible_; }
    void setEmptySearchOverlayVisible(bool visible, bool animated);
    const ui::ViewRef& emptySearchOverlayControl() const { return emptySearchOverlay_; }
    // The text the sections are searched with: the field's while search mode is on.
    std::optional<std::string> currentSearchText() const;
    void searchBarTextDidChange();
    // What the bar shows for the list's state.
    VDNotesBar navigationBarModel() const;
    // In selection mode a tap ticks or unticks a note.
    void toggleSelectionOfNote(const VDNotePtr& note);
    void editTagsForSelectedNotesAction();
    void deleteSelectedNotesAction();
    void archiveSelectedNotesAction();
    void pickDateForSelectedNotesAction(const std::shared_ptr<ui::BarButtonItem>& item);
    void presentViewControllerToEditTagsOfNotes(const std::vector<VDNotePtr>& notes);
    // The confirmation alert of a deletion; the notes go one removal per store once confirmed.
    void presentDeleteConfirmationForNotes(const std::vector<VDNotePtr>& notes);
    // One alert naming each store that failed and its error (nothing when there are none).
    void reportEditFailures(const std::vector<VDNoteEditFailure>& failures);
    // The store calls (the stores' own unless replaced in tests).
    void setRemoveNotesFunction(VDRemoveNotesFunction f) { removeNotes_ = std::move(f); }
    void setSetTagsFunction(VDSetTagsFunction f) { setTags_ = std::move(f); }
    void setSetCreationDateFunction(VDSetCreationDateFunction f) { setCreationDate_ = std::move(f); }
    // The move sheet for the notes (selected, or a swiped card's); a finished move leaves selection mode.
    void presentViewControllerToMoveNotes(const std::vector<VDNotePtr>& notes);
    // Told the target's service name and the count after a move (the analytics event "Move Notes To").
    void setMoveRecorder(std::function<void(const std::string&, std::size_t)> recorder) {
        moveRecorder_ = std::move(recorder);
    }
    // Where the archive action goes until the archive sheet is wired (told the notes).
    void setArchiveNotesRoad(std::function<void(const std::vector<VDNotePtr>&)> road) {
        archiveNotesRoad_ = std::move(road);
    }

    // ---- View controller ----------------------------------------------------------------------------------------
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator* coordinator) override;

    // ---- Grid data source and delegate --------------------------------------------------------------------------
    std::size_t numberOfSectionsInCollectionView(ui::CollectionView&) override;
    std::size_t collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t section) override;
    ui::CollectionViewCellRef collectionViewCellForItemAtIndexPath(ui::CollectionView&,
                                                                   const ui::IndexPath& p) override;
    ui::CollectionReusableViewRef collectionViewViewForSupplementaryElementOfKind(ui::CollectionView&,
                                                                                  const std::string& kind,
                                                                                  const ui::IndexPath& p) override;
    bool collectionViewShouldSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath&) override;
    void collectionViewDidSelectSwipeButtonType(VDNotesCollectionView&, std::uint64_t type,
                                                const std::optional<ui::IndexPath>& path) override;
    void collectionViewDidSwipeCellAtIndexPath(VDNotesCollectionView&, const ui::IndexPath& path) override;
    void collectionViewDidExternallySwipeCells(VDNotesCollectionView&) override;
    bool shouldDisplayPlaceholderInCollectionView(VDNotesCollectionView&) override;
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;
    // Escape (the reader's or the keyboard's) closes the open sidebar, else leaves search mode as the search bar's
    // Done button does, and selection mode as the selection bar's Done does.
    bool accessibilityPerformEscape() override;
    // Delete and Backspace in selection mode: the selection bar's delete, with its confirmation, when it is enabled.
    bool performDeleteCommand() override;
    // Control-F: search mode, as the bar's search button starts it (outside selection mode), with the sidebar closed
    // first so that the search field is on the screen.
    bool performFindCommand() override;

private:
    // Closes the open sidebar at once (the list and its bar come back into the window); false when none was open.
    bool closeSidebarIfOpen();
    // The navigation container of one of the list's sheets: as large as the sheet asks plus the bar, since a
    // popover takes its size from the container it shows, not from the container's top controller.
    static std::shared_ptr<ui::NavigationController> sheetContainer(const std::shared_ptr<ui::ViewController>& sheet);
    void recompute(const std::optional<std::string>& searchText);
    void batchStep(const std::optional<std::string>& searchText);
    void coalescedReloadVisibleCells();
    void beginObservingWhenViewAppears();
    void endObservingWhenViewDisappears();
    void storesDidLoad();
    void collectionViewLongPress(ui::GestureRecognizer& recognizer);
    void keyboardWillChange(const fnd::Notification& notification, bool showing);
    // The bar of navigationBarModel(), and a swipe button's action on one note (VDNotesViewControllerActions.cpp).
    void applyNavigationBarModel(bool animated);
    void runSwipeButtonAction(std::uint64_t type, const VDNotePtr& note);
    std::function<void(const std::vector<VDNoteEditFailure>&)> failuresReporterAfterSheet();
    // A tap on the list's view: closes an open sidebar, or knocks the closed one when within 24 points of the
    // left edge (VDNotesViewControllerActions.cpp).
    void installViewTapRecognizer();
    bool viewTapShouldBegin(ui::GestureRecognizer& recognizer);
    void viewTap();
    void noteDidChange(const VDNotePtr& note, const std::set<std::string>& properties, std::int64_t source);
    std::shared_ptr<VDNotesViewController> self();

    std::shared_ptr<VDNotesController> notesController_;
    std::unique_ptr<VDNotesSectionsBuilder> builder_;
    std::shared_ptr<VDNotesCollectionView> collectionView_;
    std::shared_ptr<VDNotesCollectionLayout> layout_;
    std::shared_ptr<VDNotesCollectionPlaceholderView> placeholderView_;
    std::shared_ptr<ui::BarButtonItem> sidebarToggleItem_;
    // The controller's notes as last read, read again once they have been set since (the watch sets the flag).
    std::vector<VDNotePtr> listedNotes_;
    std::shared_ptr<std::atomic<bool>> listedNotesStale_ = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<fnd::ObservationToken> listedNotesWatch_;
    VDNotesSections notesInSections_;
    // The index path of each listed note by its uniqueId, made when first asked for after the sections changed (a
    // keystroke of search changes them and seldom asks).
    mutable VDIndexPathMap indexPathMap_;
    mutable bool indexPathMapCurrent_ = true;
    // The sections builder has search text left to fold ahead of a search (done while the main queue is idle).
    bool searchPreparationPending_ = false;
    // The idle handler that folds it, for as long as the list lives (observers of the screen come and go with it).
    std::unique_ptr<fnd::ObservationToken> searchPreparation_;
    std::int64_t batchUpdateCounter_ = 0;
    bool initialLoading_ = false;
    bool viewWillAppearMemo_ = false, viewDidAppearMemo_ = false;
    bool reloadScheduled_ = false;
    std::uint64_t reloadGeneration_ = 0;
    std::size_t configuredCellCount_ = 0;
    std::map<std::string, std::unique_ptr<fnd::ObservationToken>> registeredObservers_;
    std::unique_ptr<fnd::ObservationToken> loadObserver_, openingObserver_;
    VDDeferredRequests deferred_;
    VDNoteStorePtr filteredStore_;
    std::optional<VDTagSet> filteredTags_;
    VDNotePtr currentSwipedNote_, noteForPresentation_;
    bool openedNote_ = false, pushingNewEmptyNote_ = false;
    std::function<void(const std::string&, const std::string&)> eventRecorder_;
    std::function<void(std::int64_t, const VDNoteStorePtr&)> pictureSourceRoad_;
    std::vector<VDNotePtr> selectedNotes_; // in the order they were selected
    bool selectionMode_ = false;
    std::shared_ptr<ui::LongPressGestureRecognizer> longPressRecognizer_;
    ui::EdgeInsets supplementalContentInsets_;
    std::size_t navigationBarUpdateCount_ = 0;
    std::function<bool()> storesLoaded_;
    std::function<void(const std::filesystem::path&)> archiveRoad_;
    std::function<void(const std::string&)> shortcutRoad_;
    std::function<void(const std::string&)> searchRoad_;
    std::function<void(const VDNotePtr&)> openNoteRoad_;
    std::function<void()> sidebarToggle_;
    // Search and note actions (VDNotesViewControllerActions.cpp).
    bool searchActive_ = false, emptySearchOverlayVisible_ = false;
    std::shared_ptr<VDSearchBar> searchBar_;
    ui::ViewRef emptySearchOverlay_;
    ui::Point contentOffsetWhenSearchBegan_;
    VDRemoveNotesFunction removeNotes_;
    VDSetTagsFunction setTags_;
    VDSetCreationDateFunction setCreationDate_;
    std::function<void(const std::vector<VDNotePtr>&)> archiveNotesRoad_;
    std::function<void(const std::string&, std::size_t)> moveRecorder_;
    std::shared_ptr<ui::TapGestureRecognizer> viewTapRecognizer_;
    std::shared_ptr<ui::ViewControllerTransitioningDelegate> sheetTransitioningDelegate_;
};
