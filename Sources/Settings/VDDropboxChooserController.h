// VDDropboxChooserController: one screen of the Dropbox folder chooser. It shows the subfolders of one folder of the
// linked Dropbox account (sorted as the user reads names), a summary of what the folder holds, a Select button (off
// on the root and on folders already used by a store), Cancel on the root only, and a toolbar to create a subfolder
// and to reload. Tapping a subfolder pushes another chooser for it on the same navigation controller, which takes
// over the completion, the disabled folders and the client. Select reports the shown folder's path and Cancel
// nothing, once per tap, to the completion block; without one they dismiss the chooser. The first appearance lists
// the folder behind a spinner; reload lists it again behind the shared HUD; a created folder is listed without
// either. A failed listing leaves the screen empty and alerts (not found goes back to the root without one).
//
// The listing runs on a global queue of low priority, every wait for the service bounded by VDServiceWaitTimeout;
// everything else, and every change of the screen, runs on the main queue. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Services/Dropbox/DropboxClient.h"
#include "UI/BarButtonItem.h"
#include "UI/Image.h"
#include "UI/TableViewController.h"

class MVLabel;

class VDDropboxChooserController : public ui::TableViewController {
public:
    // The chosen folder's Dropbox path and true (Select), or none and false (Cancel).
    using CompletionBlock = std::function<void(std::optional<std::string> directoryPath, bool success)>;
    using ClientProvider = std::function<std::shared_ptr<svc::dbx::DropboxClient>()>;
    using CreateFolderHandler =
        std::function<void(std::optional<svc::dbx::Metadata> folder, std::optional<fnd::Error> error)>;

    // The root of the account ("/").
    VDDropboxChooserController();
    explicit VDDropboxChooserController(std::string directoryPath);

    const std::string& directoryPath() const { return directoryPath_; }
    // Dropbox paths of folders that may be browsed but not chosen (compared without regard to case).
    const std::vector<std::string>& disabledDirectoryURLs() const { return disabledDirectoryURLs_; }
    void setDisabledDirectoryURLs(std::vector<std::string> paths);
    CompletionBlock completionBlock() const;
    void setCompletionBlock(CompletionBlock block);
    // Where the chooser gets its authorised client (null when no account is linked); the program's linked account
    // unless set.
    void setClientProvider(ClientProvider provider) { clientProvider_ = std::move(provider); }

    // What the last listing gave: every entry, and the folders in display order (none after a failure).
    const std::optional<std::vector<svc::dbx::Metadata>>& contentsMetadatas() const { return contents_; }
    const std::optional<std::vector<svc::dbx::Metadata>>& displayedMetadatas() const { return displayed_; }
    bool isContentsOfDirectoryLoaded() const { return loaded_; }
    std::uint64_t numberOfNotesInDirectory() const { return numberOfNotes_; }
    bool isViewVisible() const { return viewVisible_; }
    bool showsActivityIndicator() const { return showsActivityIndicator_; }
    void setShowsActivityIndicator(bool shows);
    // The summary line shown above the folders, or none.
    std::optional<std::string> folderSummary() const;
    const std::shared_ptr<ui::BarButtonItem>& selectButtonItem() const { return selectItem_; }
    const std::shared_ptr<ui::BarButtonItem>& createButtonItem() const { return createItem_; }
    const std::shared_ptr<ui::BarButtonItem>& reloadButtonItem() const { return reloadItem_; }
    const ui::ViewRef& placeholderView();
    const ui::ViewRef& headerView();

    // Actions.
    void doneAction();
    void cancelAction();
    void addFolderAction();
    void reloadContentsOfFolderAction();
    // The create panel's button: the text trimmed; a name that cannot be a folder is refused with its reason in an
    // alert and nothing is sent.
    void createFolderWithTypedName(const std::string& typed);

    // Lists the folder again and refreshes the screen; `handler` runs on the main queue once the screen is updated.
    void updateContentsOfDirectoryWithCompletionHandler(std::function<void()> handler = {});
    // Creates the subfolder `name` of the shown folder; the handler runs on the main queue.
    void createFolderWithName(const std::string& name, CreateFolderHandler handler);
    // The named image of the application fitted into 42 x 50 points (kept once made), or null.
    ui::ImagePtr folderImageForName(const std::string& name);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) override;
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& p) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, std::size_t) override;
    ui::ViewRef tableViewViewForHeaderInSection(ui::TableView&, std::size_t) override;
    std::optional<double> tableViewHeightForHeaderInSection(ui::TableView&, std::size_t) override;
    bool tableViewShouldHighlightRowAtIndexPath(ui::TableView&, const ui::IndexPath& p) override;
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& p) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& p) override;

private:
    bool isRoot() const { return directoryPath_ == "/"; }
    bool isDisabled() const;
    std::shared_ptr<svc::dbx::DropboxClient> client() const;
    ui::Rect placeholderFrame();
    void selectionDidCompleteWithSuccess(bool success);
    void presentAlert(const std::string& title, const std::string& message);
    void listingDidFinish(std::optional<std::vector<svc::dbx::Metadata>> entries,
                          std::optional<std::vector<svc::dbx::Metadata>> folders, std::optional<fnd::Error> error,
                          const std::function<void()>& handler);

    std::string directoryPath_;
    std::vector<std::string> disabledDirectoryURLs_;
    mutable std::mutex completionMutex_;
    CompletionBlock completionBlock_;
    ClientProvider clientProvider_;

    std::optional<std::vector<svc::dbx::Metadata>> contents_, displayed_;
    bool loaded_ = false;
    std::uint64_t numberOfNotes_ = 0;
    bool viewVisible_ = false;
    bool showsActivityIndicator_ = false;
    bool updateContentsWhenViewAppears_ = true;
    ui::ViewRef placeholderView_;
    ui::ViewRef headerView_;
    std::shared_ptr<MVLabel> headerLabel_;
    std::map<std::string, ui::ImagePtr> cachedFolderImages_;
    std::shared_ptr<ui::BarButtonItem> selectItem_, cancelItem_, createItem_, reloadItem_;
};
