// VDSettingsStoresViewController: the note stores screen. One section per kind of store ("local", "iCloud",
// "Evernote", "Dropbox": the store row with the service name, the linked account, the kind's on/off switch and its
// sync state, and for a kind that allows several stores while it is on the store folders row), then the restart row
// (tappable while a loaded store is stopped) and the delete-unused row. Each kind's footer counts its notes and sizes
// from the saved statistics of its store folders. Under a kind's name stand the account (with the sign-in's expiry
// when the service gave one) and a status line: why the switch cannot be used, that the sign-in expires soon, or what
// the stores wait for (read again each second while the screen shows). The switch signs in first when the kind needs
// an account (in the browser; for iCloud without an API token, an alert asks for the container, environment and
// token). Switching a service off asks first when its stores hold changes the service has not received yet, then
// signs it out, ending the sign-in at the service, and says that the notes stay on this computer for the next
// sign-in and whether the service could be told. Activation, deactivation and deleting unused folders run behind a HUD over the navigation
// container that stays at least half a second. It changes stores only through the notes controller and the account manager and follows
// them through their notifications and the stores' observable sync states; every observation is held by a token
// and ends with it. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/ObservationToken.h"
#include "Foundation/Timer.h"
#include "UI/TableViewController.h"
#include "VDNotesController.h"
#include "VDStoreSettingsRules.h"

class MVActivityHUD;
class VDSettingsStoreCell;

// Posted (no object) after every activation that passed its first checks and after every store added on the
// store details screen, successful or not.

// What the screen asks of the world outside the notes controller; tests replace them.
struct VDStoreSettingsServices {
    // Starts the sign-in of "Dropbox", "Evernote" or "iCloud" (the link notification follows when it succeeds). When
    // the sign-in ends without a link (declined, cancelled, failed), it calls `notLinked` once, on any queue, with the
    // cause.
    std::function<void(const std::string& storeType, std::function<void(const fnd::Error& cause)> notLinked)>
        linkAccount;
    // Whether the device has an iCloud account (1 available, 3 none); asked off the main queue.
    std::function<std::int64_t()> cloudAccountStatus;
    // Whether the launch is migrating the Dropbox token of the former API (the Dropbox switch waits meanwhile).
    std::function<bool()> migratingDropboxToken;
};

class VDSettingsStoresViewController : public ui::TableViewController {
public:
    explicit VDSettingsStoresViewController(std::shared_ptr<VDNotesController> notesController = nullptr,
                                            VDStoreSettingsServices services = {});
    ~VDSettingsStoresViewController() override;

    const std::shared_ptr<VDNotesController>& notesController() const { return notesController_; }
    const std::vector<std::string>& storeTypes() const { return storeTypes_; }
    const std::map<std::string, VDStoreStatistics>& statistics() const { return statistics_; }
    const std::vector<VDNoteStorePtr>& observedStores() const { return observedStores_; }
    std::int64_t accountStatus() const { return accountStatus_; }
    bool isViewVisible() const { return viewVisible_; }
    bool disableTableViewUpdates() const { return disableTableViewUpdates_; }
    const std::optional<std::string>& storeTypeToActivateWhenViewDidAppear() const {
        return storeTypeToActivateWhenViewDidAppear_;
    }
    // The HUD of the running activation or deletion, if any.
    const std::shared_ptr<MVActivityHUD>& activityHUD() const { return hud_; }
    // The names of the observations now held ("stores", "syncStatus(0x…)", "applicationDidBecomeActive", …).
    std::vector<std::string> registeredObserverNames() const;

    bool isStoreTypeEnabled(const std::string& storeType) const;
    // The line under a kind's name that says what its stores wait for, why its switch cannot be used, or that its
    // sign-in expires soon; nullopt when there is nothing to say.
    std::optional<std::string> statusLineForStoreType(const std::string& storeType) const;
    // The kinds whose sign-in runs in the browser now.
    const std::set<std::string>& signingIn() const { return signingIn_; }
    bool hasDetailsCellForStoreType(const std::string& storeType) const;
    // "store" for the kinds' sections, then "restart" and "delete"; empty beyond.
    std::string sectionIdentifierForSection(std::size_t section) const;
    std::optional<std::string> footerStringForStoreType(const std::string& storeType) const;

    void updateStatistics();
    void updateCloudKitAccountStatus();
    void reloadVisibleRows();
    void accountDisplayNameDidChangedForStoreType(const std::string& storeType);
    void startObservingStores();
    void stopObservingStores();
    void updateObservedStores();

    // Actions.
    void switchValueChanged(const std::string& storeType, bool on);
    void errorButtonAction(const std::string& storeType);
    void linkAccountForStoreType(const std::string& storeType);
    // Asks for the CloudKit container, environment and API token (none is configured), keeps them and signs in.
    void askForICloudConfiguration();
    void activateStore(bool on, const std::string& storeType);
    // The changes the loaded stores of a kind hold that their service has not received yet.
    std::size_t pendingChangesOfStoreType(const std::string& storeType) const;
    void deleteUnusedStores();
    void restartStores();
    void doneAction();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    std::size_t numberOfSectionsInTableView(ui::TableView&) override;
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) override;
    std::optional<double> tableViewHeightForHeaderInSection(ui::TableView&, std::size_t section) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    std::optional<std::string> tableViewTitleForFooterInSection(ui::TableView&, std::size_t section) override;
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    bool tableViewShouldHighlightRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;

private:
    // What a kind's row shows.
    struct StoreRow {
        std::string account; // the account's name, with the sign-in's expiry when known
        std::string status;  // why the switch cannot be used, an expiry coming, or what the stores wait for
        bool on = false;
        bool usable = true;
        bool spinning = false;
        bool failed = false;
        bool expiring = false;
        bool allStopped = false;
    };
    StoreRow storeRowForStoreType(const std::string& storeType) const;
    void refreshStatusLines();
    std::weak_ptr<VDSettingsStoresViewController> weakSelf();
    void configureStoreCell(VDSettingsStoreCell& cell, const std::string& storeType);
    void beginObservingWhenViewAppears();
    void endObservingWhenViewDisappears();
    void observe(const std::string& name, std::unique_ptr<fnd::ObservationToken> token);
    void reloadTable();
    ui::ViewRef coveredView();
    void showHUD(const std::string& statusKey);
    // Runs `finish` on the main queue no sooner than half a second after `start`, unless the screen went meanwhile.
    void afterMinimumDuration(double start, std::function<void(VDSettingsStoresViewController&)> finish);
    // The end of a long operation: the HUD goes and the navigation container takes touches again.
    void endLongOperation();
    void presentAlert(const std::string& title, const std::string& message);
    void presentKeptStoresAlert(const std::vector<VDKeptNoteStore>& kept);

    std::shared_ptr<VDNotesController> notesController_;
    VDStoreSettingsServices services_;
    std::optional<std::string> storeTypeToActivateWhenViewDidAppear_;
    bool viewVisible_ = false;
    bool viewDidAppear_ = false;
    bool disableTableViewUpdates_ = false;
    std::vector<std::string> storeTypes_;
    std::map<std::string, VDStoreStatistics> statistics_;
    std::vector<VDNoteStorePtr> observedStores_;
    std::int64_t accountStatus_ = 0;
    std::map<std::string, std::unique_ptr<fnd::ObservationToken>> registeredObservers_;
    std::shared_ptr<MVActivityHUD> hud_;
    std::set<std::string> signingIn_;
    std::unique_ptr<fnd::Timer> waitingTimer_;
    std::vector<std::string> shownStatusLines_;
};
