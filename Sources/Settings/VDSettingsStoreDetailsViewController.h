// VDSettingsStoreDetailsViewController: the list of the loaded stores of a kind that allows several (Dropbox), in
// display order: the store on the default folder first, then by the path of the store's folder. Add opens the Dropbox
// folder chooser (folders already used by a listed store cannot be chosen) and adds a store on the chosen folder; a
// swipe removes a store (never the last one) behind a HUD that stays at least half a second, asking first when its
// folder holds changes never sent. Main queue only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "UI/TableViewController.h"
#include "VDNotesController.h"

class MVActivityHUD;
class VDDropboxChooserController;

class VDSettingsStoreDetailsViewController : public ui::TableViewController {
public:
    explicit VDSettingsStoreDetailsViewController(std::string storeType,
                                                  std::shared_ptr<VDNotesController> notesController = nullptr);

    const std::string& storeType() const { return storeType_; }
    const std::vector<VDNoteStorePtr>& noteStores() const { return noteStores_; }
    void setNoteStores(std::vector<VDNoteStorePtr> stores) { noteStores_ = std::move(stores); }
    // The chooser presented by the last Add, while it lives.
    std::shared_ptr<VDDropboxChooserController> presentedChooser() const { return chooser_.lock(); }
    const std::shared_ptr<MVActivityHUD>& activityHUD() const { return hud_; }

    void updateCanPresentChooser();
    void updateNoteStores();
    void addStoreAction();
    // Removes the store of a row: asks first when its folder holds unsent changes (or cannot tell).
    void removeStoreAtIndexPath(const ui::IndexPath& path);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) override { return noteStores_.size(); }
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    std::optional<ui::TableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(ui::TableView&,
                                                                                        const ui::IndexPath&) override;
    void tableViewCommitEditingStyleForRowAtIndexPath(ui::TableView&, ui::TableViewCellEditingStyle,
                                                      const ui::IndexPath&) override;

private:
    std::weak_ptr<VDSettingsStoreDetailsViewController> weakSelf();
    ui::ViewRef coveredView();
    void addStoreOnFolder(const std::string& remotePath);
    void removeStore(const VDNoteStorePtr& store);

    std::string storeType_;
    std::shared_ptr<VDNotesController> notesController_;
    std::vector<VDNoteStorePtr> noteStores_;
    std::weak_ptr<VDDropboxChooserController> chooser_;
    std::shared_ptr<ui::BarButtonItem> addItem_;
    std::shared_ptr<MVActivityHUD> hud_;
};
