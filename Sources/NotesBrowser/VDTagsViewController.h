// VDTagsViewController: the sidebar pane of the main screen. It lists the loaded note stores (icon, sync dot,
// read-only mark, a detail button after a failed sync start) and every tag in its colour, in a two-section table;
// a tap sets the notes list's store or tag filter and closes the sidebar, a long press on tags selects several.
// Tag rows swipe open on Delete and Rename: a deletion takes the tag off every note, a rename gives every note of
// the old tag the cleaned new name (a refused name restores the row and an alert says why); failures of the
// stores are collected and named in one alert, nothing is rolled back. The header holds the settings button.
//
// Created once by the shell and installed as the split container's sidebar after the content pane (its view finds
// the notes list through the container). Main queue only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/ObservationToken.h"
#include "MorvUI/MVSmallButton.h"
#include "UI/GestureRecognizer.h"
#include "UI/ViewController.h"
#include "VDNoteEdits.h"
#include "VDNotesController.h"
#include "VDSidebarCell.h"
#include "VDSidebarModel.h"
#include "VDSlidingSplitViewController.h"

class VDNotesViewController;

inline constexpr const char* kVDTagsViewControllerBackgroundStyleDidChangeNotification =
    "VDTagsViewControllerBackgroundStyleDidChangeNotification";

class VDTagsViewController : public ui::ViewController,
                             public ui::TableViewDataSource,
                             public VDSidebarTableViewDelegate,
                             public ui::TableViewDelegate,
                             public ui::GestureRecognizerDelegate,
                             public VDSlidingSplitViewControllerAppearance {
public:
    // The shared notes controller unless one is given (tests).
    explicit VDTagsViewController(std::shared_ptr<VDNotesController> notesController = nullptr);
    ~VDTagsViewController() override;

    // The list whose filters the sidebar sets; found through the split container when the view loads, unless set.
    const std::shared_ptr<VDNotesViewController>& notesViewController() const { return notesViewController_; }
    void setNotesViewController(std::shared_ptr<VDNotesViewController> list) { notesViewController_ = std::move(list); }
    // The store calls of tag edits (the stores' own unless replaced in tests).
    void setSetTagsFunction(VDSetTagsFunction setTags) { setTags_ = std::move(setTags); }
    // The settings screens, from the split container, optionally open on the note-stores screen (the settings
    // button; the sync-error alert). A presenter set here replaces them (tests).
    void presentSettingsViewControllerAnimated(bool animated, bool pushStoresView);
    // Makes what the settings button presents: the settings root in its navigation container (form sheet), opened
    // on the note-stores screen when asked. The shell installs it, as the settings screens live above this
    // library; without one the button only logs. Process-wide; main queue.
    using SettingsMaker = std::function<ui::ViewControllerRef(const std::shared_ptr<VDNotesController>& notesController,
                                                              bool pushStoresView)>;
    static void setSettingsMaker(SettingsMaker maker);
    void setSettingsPresenter(std::function<void(bool pushStoresView)> presenter) {
        settingsPresenter_ = std::move(presenter);
    }

    const std::shared_ptr<VDSidebarTableView>& tableView() const { return tableView_; }
    const std::shared_ptr<ui::ImageView>& backgroundImageView() const { return backgroundImageView_; }
    const std::shared_ptr<MVSmallButton>& settingsButton() const { return settingsButton_; }
    const std::vector<VDNoteStorePtr>& stores() const { return stores_; }
    const std::vector<std::string>& tags() const { return tags_; }
    VDSidebarRows rows() const { return {stores_.size(), tags_.size()}; }
    const VDNoteStorePtr& selectedStore() const { return selectedStore_; }
    void setSelectedStore(VDNoteStorePtr store, bool reloadVisibleRows = true);
    const std::set<std::string>& selectedTags() const { return selectedTags_; }
    void setSelectedTags(std::set<std::string> tags, bool reloadVisibleRows = true);
    bool allowsMultipleSelectionOfTags() const { return allowsMultipleSelectionOfTags_; }
    VDNoteStorePtr storeAtRowIndex(std::size_t row) const;
    std::optional<std::string> tagAtRowIndex(std::size_t row) const;

    void reloadVisibleRows();
    void updateStoresDataSource();
    void updateTagsDataSource();
    void updateTableView();
    // Shows the stored background style (the built-in picture, none, or the picked one blurred).
    void updateBackgroundStyleAnimated(bool animated);
    // Extra insets of the table (the part of the sidebar under the keyboard while a tag name is edited); applied,
    // each side at least 0, when they differ from the current ones.
    const ui::EdgeInsets& supplementalContentInsets() const { return supplementalContentInsets_; }
    void setSupplementalContentInsets(const ui::EdgeInsets& insets);

    // ---- View controller ----------------------------------------------------------------------------------------
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillAppearBySliding(bool animated) override;

    // ---- Table --------------------------------------------------------------------------------------------------
    std::size_t numberOfSectionsInTableView(ui::TableView&) override { return 2; }
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) override;
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) override;
    std::optional<double> tableViewHeightForHeaderInSection(ui::TableView&, std::size_t section) override;
    ui::ViewRef tableViewViewForHeaderInSection(ui::TableView&, std::size_t) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) override;
    void tableViewDidSelectSwipeButtonType(VDSwipeTableView&, std::uint64_t type, const ui::IndexPath&) override;
    void tableViewDidEndEditingText(VDSidebarTableView&, const std::string& text, const ui::IndexPath&) override;
    void tableViewLeftAccessoryButtonTappedForRowWithIndexPath(VDSidebarTableView&,
                                                               const std::optional<ui::IndexPath>&) override;
    void tableViewDetailButtonTappedForRowWithIndexPath(VDSidebarTableView&,
                                                        const std::optional<ui::IndexPath>&) override;
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;

    // ---- Tag editing --------------------------------------------------------------------------------------------
    void deleteTag(const std::string& tag);
    // The rename of the tag row's name edit; answers what was done.
    VDTagRenamePlan::Kind renameTag(const std::string& oldName, const std::string& editedText);

private:
    void configureCell(VDSidebarCell& cell, const ui::IndexPath& path);
    void handleLongPress(ui::GestureRecognizer& recognizer);
    void updateTableViewSection(std::size_t section, bool animated);
    void startObservingStoresAndTags();
    void stopObservingStoresAndTags();
    void updateObservedStores();
    void updateContentInsets();
    void keyboardWillChange(const fnd::Notification& notification, bool showing);
    void reportFailures(const std::vector<VDNoteEditFailure>& failures);
    void presentAlert(const std::string& title, const std::string& message);
    ui::ImagePtr storeImageForType(const std::string& type);
    std::shared_ptr<VDTagsViewController> self();

    std::shared_ptr<VDNotesController> notesController_;
    std::shared_ptr<VDNotesViewController> notesViewController_;
    std::shared_ptr<VDSidebarTableView> tableView_;
    std::shared_ptr<ui::ImageView> backgroundImageView_;
    std::shared_ptr<MVSmallButton> settingsButton_;
    ui::ViewRef headerView_, headerSeparatorView_, verticalSeparatorView_;
    std::shared_ptr<ui::LongPressGestureRecognizer> longPressRecognizer_;
    std::vector<VDNoteStorePtr> stores_, observedStores_;
    std::vector<std::string> tags_;
    VDNoteStorePtr selectedStore_;
    std::set<std::string> selectedTags_;
    bool allowsMultipleSelectionOfTags_ = false;
    bool disableTableViewUpdateAnimations_ = false;
    ui::EdgeInsets supplementalContentInsets_;
    std::map<std::string, ui::ImagePtr> storeImagesCache_;
    std::map<std::string, std::unique_ptr<fnd::ObservationToken>> registeredObservers_;
    VDSetTagsFunction setTags_;
    std::function<void(bool)> settingsPresenter_;
};
