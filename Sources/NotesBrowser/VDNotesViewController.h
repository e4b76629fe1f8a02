// VDNotesViewController: the notes list, the content pane of the main screen. It shows the notes of all loaded
// stores in a grid of month sections (VDNotesSectionsBuilder), brings the grid up to date with an animated batch
// update for every change of the stores' notes (a full reload while the stores still load), re-configures
// visible cells in place when only their contents changed (coalesced to one pass of the main loop), shows a
// placeholder while there is nothing to show, and coordinates the swipe-open cards.
//
// What the shell provides it gets through setters (no link to the shell): whether the stores have loaded, and the
// road an image takes to become a note. Requests that come before the stores have loaded wait, one of each kind;
// when the stores have loaded at most one runs (archive, then image, then shortcut).
//
// Selection mode, opening and creating notes from the list, search and the sidebar's filters are not built yet:
// taps on notes and swipe buttons only close open cards. Main queue only.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Foundation/ObservationToken.h"
#include "Graphics/Image.h"
#include "UI/BarButtonItem.h"
#include "UI/ViewController.h"
#include "VDNoteCellModel.h"
#include "VDNotesCollectionCell.h"
#include "VDNotesCollectionView.h"
#include "VDNotesController.h"
#include "VDNotesListChanges.h"
#include "VDNotesSections.h"

inline constexpr const char* kVDNotesViewControllerReloadNotesNotification =
    "VDNotesViewControllerReloadNotesNotification";

class VDNotesViewController : public ui::ViewController,
                              public ui::CollectionViewDataSource,
                              public ui::CollectionViewDelegateFlowLayout,
                              public VDNotesCollectionViewSwipeDelegate {
public:
    // The shared notes controller unless one is given (tests).
    explicit VDNotesViewController(std::shared_ptr<VDNotesController> notesController = nullptr);
    ~VDNotesViewController() override;

    // ---- What the shell provides --------------------------------------------------------------------------------
    void setStoresLoadedProvider(std::function<bool()> provider) { storesLoaded_ = std::move(provider); }
    // The road of an image to a note (the shell's import); run when the stores have loaded.
    void setImageRoad(std::function<void(const gfx::ImageHandle&)> road) { imageRoad_ = std::move(road); }
    // Stand-ins for the archive and shortcut roads until they are built: they are told what would run.
    void setArchiveRoad(std::function<void(const std::filesystem::path&)> road) { archiveRoad_ = std::move(road); }
    void setShortcutRoad(std::function<void(const std::string&)> road) { shortcutRoad_ = std::move(road); }
    // Calendar, locale and time zone of the sections (default: the current ones).
    void setSectionsBuilder(std::unique_ptr<VDNotesSectionsBuilder> builder);
    // Opens and closes the sidebar (the bar's toggle); nothing when not installed.
    void setSidebarToggleHandler(std::function<void()> handler) { sidebarToggle_ = std::move(handler); }

    // ---- Outside requests ---------------------------------------------------------------------------------------
    // Brings the list to rest; nothing covers it yet, so always true.
    bool popAndDismissPresentedViewControllers();
    // An image handed over by another application: its note is made now, or once the stores have loaded.
    void createNoteFromImage(const gfx::ImageHandle& image);
    void importNotesArchiveAtURL(const std::filesystem::path& url);
    void performActionForApplicationShortcutItem(const std::string& type);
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

    // ---- Updates ------------------------------------------------------------------------------------------------
    void updateCollectionViewAnimated(bool animated);
    void reloadVisibleCells();
    void reloadCellsAtIndexPaths(const std::vector<ui::IndexPath>& paths);
    void configureCell(VDNotesCollectionCell& cell, const ui::IndexPath& path);
    void updateCollectionViewLayoutForContentSize(ui::Size size);
    void updateCollectionViewPlaceholderView();
    void updateContentInsets();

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

private:
    void recompute(const std::optional<std::string>& searchText);
    void batchStep(const std::optional<std::string>& searchText);
    void coalescedReloadVisibleCells();
    void beginObservingWhenViewAppears();
    void endObservingWhenViewDisappears();
    void storesDidLoad();
    void noteDidChange(const VDNotePtr& note, const std::set<std::string>& properties, std::int64_t source);
    std::shared_ptr<VDNotesViewController> self();

    std::shared_ptr<VDNotesController> notesController_;
    std::unique_ptr<VDNotesSectionsBuilder> builder_;
    std::shared_ptr<VDNotesCollectionView> collectionView_;
    std::shared_ptr<VDNotesCollectionLayout> layout_;
    std::shared_ptr<VDNotesCollectionPlaceholderView> placeholderView_;
    std::shared_ptr<ui::BarButtonItem> sidebarToggleItem_;
    VDNotesSections notesInSections_;
    VDIndexPathMap indexPathMap_;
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
    std::set<VDNotePtr> selectedNotes_;
    std::function<bool()> storesLoaded_;
    std::function<void(const gfx::ImageHandle&)> imageRoad_;
    std::function<void(const std::filesystem::path&)> archiveRoad_;
    std::function<void(const std::string&)> shortcutRoad_;
    std::function<void()> sidebarToggle_;
};
