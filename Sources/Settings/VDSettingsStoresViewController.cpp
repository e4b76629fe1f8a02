/*
 * Drives the settings table with one section per store type, followed by a restart section and a
 * section that deletes unused stores. The rows are computed on demand from the notes controller,
 * the account manager and the types whose sign-in is still running, so changing state means
 * changing those sources and reloading. Turning a service on runs a sign-in off the main queue;
 * success comes back as a link notification that leads to activateStore, failure as a callback
 * that turns the switch back off. Stores are observed only between viewWillAppear and
 * viewWillDisappear, and observers, timers and callbacks hold the controller weakly. While a store
 * type is activated or deactivated, disableTableViewUpdates_ holds back the table reloads until
 * the operation has finished.
 */
#include "VDSettingsStoresViewController.h"

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "Colors.h"
#include "EXDebug.h"
#include "Foundation/ApplicationLifecycle.h"
#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Timer.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "NoteStoreConstants.h"
#include "ServiceStores/CloudKit/CloudKitAccount.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "System/DesktopLauncher.h"
#include "UI/ActivityIndicatorView.h"
#include "UI/AlertController.h"
#include "UI/BarButtonItem.h"
#include "UI/NavigationController.h"
#include "UI/Presentation.h"
#include "VDAccountManager.h"
#include "VDServiceErrorText.h"
#include "VDSettingsStoreCell.h"
#include "VDSettingsStoreDetailsViewController.h"

namespace {

constexpr const char* kStoresStoreCell = "kCellReuseIdentifierStoreCell";
constexpr const char* kValue1Cell = "kCellReuseIdentifierValue1";
constexpr const char* kActivityCell = "kCellReuseIdentifierActivityIndicator";
constexpr const char* kDefaultCell = "kCellReuseIdentifierDefault";
constexpr unsigned kStoresDimmedMask = 3;
// Shortest time, in seconds, between the start of a long operation and the end of its HUD;
// afterMinimumDuration applies it so that a fast operation does not make the HUD flash.
constexpr double kStoresMinimumDuration = 0.5;

// How long the Dropbox code prompt waits for the user before the sign-in gives up.
constexpr double kCodePromptSeconds = 600;

// Asks the user, in an alert with a text field, for the code the Dropbox page shows (the sign-in without a
// redirect). Runs on the sign-in's queue, never the main one: the alert is shown there and this waits for it.
std::optional<std::string> askForDropboxCode(const std::string&) {
    // Shared by the waiting queue and the alert's buttons on the main queue; the mutex guards done
    // and code. Both sides hold it through a shared_ptr, so a button pressed after the wait has
    // timed out still writes to living memory.
    struct Answer {
        std::mutex mutex;
        std::condition_variable given;
        bool done = false;
        std::optional<std::string> code;
    };
    auto answer = std::make_shared<Answer>();
    auto give = [answer](std::optional<std::string> code) {
        std::lock_guard lock(answer->mutex);
        // The first answer wins. The wait sets done as well when it ends, so a button pressed
        // after the timeout changes nothing.
        if (!answer->done) {
            answer->code = std::move(code);
            answer->done = true;
        }
        answer->given.notify_all();
    };
    fnd::DispatchQueue::main()->async([give] {
        auto alert = ui::AlertController::alertControllerWithTitle(vd_settingsText("storesettings_dropboxcode_title"),
                                                                   vd_settingsText("storesettings_dropboxcode_msg"),
                                                                   ui::AlertControllerStyle::Alert);
        // Capitalisation, correction and spell checking are off because the code has to reach the
        // service exactly as typed; a corrected word would be a wrong code.
        alert->addTextFieldWithConfigurationHandler([](ui::TextField& field) {
            field.setPlaceholder(vd_settingsText("storesettings_dropboxcode_placeholder"));
            field.setAutocapitalizationType(ui::TextAutocapitalizationType::None);
            field.setAutocorrectionType(ui::TextAutocorrectionType::No);
            field.setSpellCheckingType(ui::TextSpellCheckingType::No);
        });
        alert->addAction(ex_actionWithTitle(vd_settingsText("Cancel"), ui::AlertActionStyle::Cancel,
                                            [give](ui::AlertAction&) { give(std::nullopt); }));
        // The action's handler holds the alert weakly, since the alert is given that action and a
        // strong reference would let the two keep each other alive.
        std::weak_ptr<ui::AlertController> weak = alert;
        alert->addAction(ex_actionWithTitle(vd_settingsText("storesettings_dropboxcode_button"),
                                            ui::AlertActionStyle::Default, [give, weak](ui::AlertAction&) {
                                                // A vanished alert or one without a text field
                                                // counts as a cancel. An empty field still gives an
                                                // empty string, which is an answer and not a cancel.
                                                auto shown = weak.lock();
                                                give(shown && !shown->textFields().empty()
                                                         ? std::optional(shown->textFields().front()->text())
                                                         : std::nullopt);
                                            }));
        ex_presentAnimated(alert, true);
    });
    std::unique_lock lock(answer->mutex);
    // The predicate is checked before sleeping and after each wake-up, so an answer given before
    // the wait begins is not lost and a spurious wake-up does not end it. The mutex is released
    // while waiting, which lets the buttons store their answer.
    answer->given.wait_for(lock, std::chrono::duration<double>(kCodePromptSeconds), [&] { return answer->done; });
    // The lock is held again here, so closing the exchange and reading the code cannot interleave
    // with a button. After a timeout code is still empty, and the caller gets nullopt just as for
    // Cancel.
    answer->done = true;
    return answer->code;
}

// The default sign-in: the service's authorisation page opens in the desktop's browser (iCloud's sign-in page, whose
// callback comes back to the loopback listener too), and the wait for its answer runs off the main queue; the account
// manager posts the link notification when it succeeds. When the Dropbox
// redirect's port is taken, an alert asks for the code the Dropbox page shows instead.
void linkAccountInBrowser(const std::string& storeType, std::function<void(const fnd::Error&)> notLinked) {
    // Set before the work is queued, so the prompt is in place by the time linkDropbox runs. It
    // blocks its caller for up to 600 seconds while the main queue shows the alert, so calling it
    // on the main queue would leave the alert unable to appear until the wait ran out.
    if (storeType == "Dropbox") {
        vd_dropbox::DropboxAccount::shared()->setCodePrompt(askForDropboxCode);
    }
    fnd::DispatchQueue::global()->async([storeType, notLinked = std::move(notLinked)] {
        // Without a browser the wait below can only run out; the sign-in then names the browser as the cause.
        auto openFailure = std::make_shared<std::optional<fnd::Error>>();
        // Keeps the reason a browser could not be opened apart from the sign-in's own error. When
        // the sign-in then fails, value_or below prefers this reason; without it the user would
        // only be told about the wait that ran out. The domain and code of the original error are
        // kept and only the description is replaced.
        const auto open = [openFailure](const std::string& url) {
            fnd::Error error;
            if (!sys::DesktopLauncher::shared().openURL(url, &error)) {
                EXLogError("The sign-in page could not be opened: %s", error.description().c_str());
                *openFailure = fnd::Error::withDescription(error.domain, error.code,
                                                           "No web browser could open the sign-in page (" +
                                                               error.localizedDescription() + ")");
            }
        };
        fnd::Error error;
        auto& manager = VDAccountManager::sharedManager();
        const double wait = VDNoteStore::serviceWaitTimeout();
        // Each branch blocks this background queue until the service answers or the wait ends. A
        // type other than these three gives false with the error left as constructed, and so ends
        // in notLinked too.
        const bool linked = storeType == "Dropbox"    ? manager.linkDropbox(open, wait, false, &error)
                            : storeType == "Evernote" ? manager.linkEvernote(open, wait, false, &error)
                            : storeType == "iCloud"   ? manager.signInToICloud(open, wait, &error).has_value()
                                                      : false;
        if (!linked) {
            EXLogWarning("%s was not linked: %s", storeType.c_str(), error.description().c_str());
            if (notLinked) {
                notLinked(openFailure->value_or(error));
            }
        }
    });
}

// Fills in the services the caller left empty, so the rest of the class can call them without
// checking. A caller may replace one of them and keep the defaults for the others.
VDStoreSettingsServices completed(VDStoreSettingsServices services) {
    if (!services.linkAccount) {
        services.linkAccount = linkAccountInBrowser;
    }
    if (!services.cloudAccountStatus) {
        services.cloudAccountStatus = [] {
            // The answer is 1 when the account is available and 3 when it is not.
            // linkAccountForStoreType tests for 1 before it tries to link without a sign-in page,
            // so a replacement function has to use the same value.
            return vd_cloudkit::CloudKitAccount::shared()->isAvailable() ? std::int64_t(1) : std::int64_t(3);
        };
    }
    if (!services.migratingDropboxToken) {
        services.migratingDropboxToken = [] { return false; };
    }
    return services;
}

// Builds the key of one store's observation from the observed property and the store's address,
// for example syncStatus(0x7f10a0). The address keeps two stores of the same type apart. The
// longest key used here, lastSyncError with a 16-digit address, takes 33 characters, well within
// the buffer.
std::string storeObserverName(const char* keyPath, const VDNoteStore* store) {
    char name[96];
    std::snprintf(name, sizeof name, "%s(0x%" PRIxPTR ")", keyPath, reinterpret_cast<std::uintptr_t>(store));
    return name;
}

} // namespace

// Without a notes controller the shared one is used, so notesController_ can be used unchecked as
// long as sharedController gives one. The services pass through completed for the same reason.
VDSettingsStoresViewController::VDSettingsStoresViewController(std::shared_ptr<VDNotesController> notesController,
                                                               VDStoreSettingsServices services)
    : ui::TableViewController(ui::TableViewStyle::Grouped),
      notesController_(notesController ? std::move(notesController) : VDNotesController::sharedController()),
      services_(completed(std::move(services))) {
    setTitle(vd_settingsText("storesettings_title"));
}

// Ends the observations in the destructor's body, while the other members still exist, and does
// not leave it to the order in which the members are destroyed.
VDSettingsStoresViewController::~VDSettingsStoresViewController() {
    registeredObservers_.clear();
}

// Needs the controller to be owned by a shared_ptr already, so it cannot be used in the
// constructor; the observers and handlers are therefore set up from viewDidLoad and
// viewWillAppear.
std::weak_ptr<VDSettingsStoresViewController> VDSettingsStoresViewController::weakSelf() {
    return std::static_pointer_cast<VDSettingsStoresViewController>(shared_from_this());
}

std::vector<std::string> VDSettingsStoresViewController::registeredObserverNames() const {
    std::vector<std::string> names;
    for (const auto& [name, token] : registeredObservers_) {
        names.push_back(name);
    }
    return names;
}

// ---- Rules ------------------------------------------------------------------------------------------------------

bool VDSettingsStoresViewController::isStoreTypeEnabled(const std::string& storeType) const {
    return notesController_->isStoreTypeActivated(storeType);
}

// Tells whether a type can have several stores and so gets a second row that leads to their list.
// A type without a store class gives false.
bool VDSettingsStoresViewController::hasDetailsCellForStoreType(const std::string& storeType) const {
    const auto storeClass = VDNoteStore::classForStoreType(storeType);
    return storeClass && storeClass->supportsMultipleInstances;
}

// Maps a section number to its role; the table methods ask here and do not compare numbers
// themselves. With three store types, sections 0 to 2 are "store", 3 is "restart", 4 is "delete"
// and 5 gives an empty string. restartStores and deleteUnusedStores compute their index paths from
// the same layout, so a new section has to be added there as well.
std::string VDSettingsStoresViewController::sectionIdentifierForSection(std::size_t section) const {
    const std::size_t n = storeTypes_.size();
    if (section < n) {
        return "store";
    }
    if (section == n) {
        return "restart";
    }
    if (section == n + 1) {
        return "delete";
    }
    return {};
}

// Before updateStatistics has an entry for the type, the footer is built from nullopt, which the
// text function can tell apart from the default VDStoreStatistics stored for a type whose folders
// the controller does not give.
std::optional<std::string>
VDSettingsStoresViewController::footerStringForStoreType(const std::string& storeType) const {
    const auto it = statistics_.find(storeType);
    return vd_storeFooterString(storeType,
                                it == statistics_.end() ? std::nullopt : std::optional<VDStoreStatistics>(it->second));
}

// ---- State ------------------------------------------------------------------------------------------------------

void VDSettingsStoresViewController::updateStatistics() {
    std::map<std::string, VDStoreStatistics> statistics;
    for (const auto& type : storeTypes_) {
        const auto folders = notesController_->noteStoreURLsForStoreType(type);
        statistics[type] = folders ? vd_storeStatisticsOfFolders(*folders) : VDStoreStatistics{};
    }
    statistics_ = std::move(statistics);
    if (!disableTableViewUpdates_ && isViewLoaded()) {
        tableView()->reloadData();
    }
}

// Asks for the account status off the main queue and applies it back on the main queue. The
// service function is copied first, so the background block never reads the controller's members
// and the controller may go away in the meantime.
void VDSettingsStoresViewController::updateCloudKitAccountStatus() {
    auto weak = weakSelf();
    auto status = services_.cloudAccountStatus;
    fnd::DispatchQueue::global()->async([weak, status] {
        const std::int64_t answer = status();
        fnd::DispatchQueue::main()->async([weak, answer] {
            auto self = weak.lock();
            // An unchanged answer ends here, which spares the iCloud row a needless reload each
            // time the screen appears.
            if (!self || answer == self->accountStatus_) {
                return;
            }
            // Stored before the table checks: linkAccountForStoreType needs the current status
            // even when the row cannot be reloaded now.
            self->accountStatus_ = answer;
            if (self->disableTableViewUpdates_ || !self->isViewLoaded()) {
                return;
            }
            const auto it = std::find(self->storeTypes_.begin(), self->storeTypes_.end(), "iCloud");
            if (it != self->storeTypes_.end()) {
                self->tableView()->reloadRowsAtIndexPaths(
                    {ui::IndexPath::forRow(0, static_cast<std::size_t>(it - self->storeTypes_.begin()))},
                    ui::TableViewRowAnimation::None);
            }
        });
    });
}

// Reloads just the rows on screen, without animation. Rows that scroll in later are configured
// from current state anyway. Nothing happens while updates are disabled, so whoever disables them
// has to reload at the end.
void VDSettingsStoresViewController::reloadVisibleRows() {
    if (disableTableViewUpdates_ || !isViewLoaded()) {
        return;
    }
    auto table = tableView();
    const auto rows = table->indexPathsForVisibleRows();
    if (rows.empty()) {
        return;
    }
    table->beginUpdates();
    table->reloadRowsAtIndexPaths(rows, ui::TableViewRowAnimation::None);
    table->endUpdates();
}

// A type's position in storeTypes_ is its section number, and its account line is in row 0, so
// this one row is reloaded. An unlisted type is ignored.
void VDSettingsStoresViewController::accountDisplayNameDidChangedForStoreType(const std::string& storeType) {
    if (disableTableViewUpdates_ || !isViewLoaded()) {
        return;
    }
    const auto it = std::find(storeTypes_.begin(), storeTypes_.end(), storeType);
    if (it != storeTypes_.end()) {
        tableView()->reloadRowsAtIndexPaths(
            {ui::IndexPath::forRow(0, static_cast<std::size_t>(it - storeTypes_.begin()))},
            ui::TableViewRowAnimation::None);
    }
}

void VDSettingsStoresViewController::observe(const std::string& name, std::unique_ptr<fnd::ObservationToken> token) {
    // Replacing the entry ends the observation it held.
    registeredObservers_[name] = std::move(token);
}

// The "stores" entry serves as both the observation and the flag that observing is on:
// updateObservedStores reads it, so it has to be registered before the call at the end. That call
// takes up the stores that exist already. A second start does nothing.
void VDSettingsStoresViewController::startObservingStores() {
    if (registeredObservers_.count("stores")) {
        return;
    }
    auto weak = weakSelf();
    observe("stores", notesController_->observableNoteStores().observe({false, false, false},
                                                                       fnd::DispatchQueue::main(), [weak](const auto&) {
                                                                           if (auto self = weak.lock()) {
                                                                               self->updateObservedStores();
                                                                           }
                                                                       }));
    updateObservedStores();
}

// Erasing the entry first makes updateObservedStores see an empty wanted list, and that drops the
// observations of the single stores too. In the other order they would stay registered.
void VDSettingsStoresViewController::stopObservingStores() {
    if (!registeredObservers_.count("stores")) {
        return;
    }
    registeredObservers_.erase("stores");
    updateObservedStores();
}

// Brings the observations of the single stores in line with the controller's list, or with an
// empty list once "stores" is no longer registered. The lists are compared in order, so a mere
// reordering also registers everything again, which costs little and leaves the same set of names.
void VDSettingsStoresViewController::updateObservedStores() {
    const auto wanted =
        registeredObservers_.count("stores") ? notesController_->noteStores() : std::vector<VDNoteStorePtr>{};
    if (wanted == observedStores_) {
        return;
    }
    // The old keys are rebuilt from the old stores' addresses, so they have to be erased before
    // observedStores_ is replaced; afterwards there would be nothing left to compute them from.
    for (const auto& store : observedStores_) {
        registeredObservers_.erase(storeObserverName("syncStatus", store.get()));
        registeredObservers_.erase(storeObserverName("lastSyncError", store.get()));
    }
    observedStores_ = wanted;
    auto weak = weakSelf();
    const auto reload = [weak](const auto&) {
        if (auto self = weak.lock()) {
            self->reloadVisibleRows();
        }
    };
    for (const auto& store : observedStores_) {
        observe(storeObserverName("syncStatus", store.get()),
                store->syncStatus().observe({false, false, false}, fnd::DispatchQueue::main(), reload));
        observe(storeObserverName("lastSyncError", store.get()),
                store->lastSyncError().observe({false, false, false}, fnd::DispatchQueue::main(), reload));
    }
    // Needed after stores come or go as well as after a status change, because
    // storeRowForStoreType takes spinner, error and status from observedStores_.
    reloadVisibleRows();
}

// Runs on every appearance. The observers have fixed names and observe replaces an entry of the
// same name, so repeated calls do not pile up. The link observer is the exception: it outlives the
// disappearance and is added only when missing.
void VDSettingsStoresViewController::beginObservingWhenViewAppears() {
    auto weak = weakSelf();
    auto& center = fnd::NotificationCenter::defaultCenter();
    observe("applicationDidBecomeActive",
            center.addObserver(fnd::kApplicationDidBecomeActiveNotification, nullptr, nullptr, [weak](const auto&) {
                if (auto self = weak.lock()) {
                    self->reloadTable();
                }
            }));
    observe("ubiquityIdentityDidChange", center.addObserver(vd_cloudkit::kUbiquityIdentityDidChangeNotification,
                                                            nullptr, nullptr, [weak](const auto&) {
                                                                if (auto self = weak.lock()) {
                                                                    self->updateCloudKitAccountStatus();
                                                                }
                                                            }));
    observe("accountManagerDidUnlinkAccountExternally",
            center.addObserver(VDAccountManagerDidUnlinkAccountExternallyNotification, nullptr, nullptr,
                               [weak](const auto&) {
                                   if (auto self = weak.lock()) {
                                       self->reloadTable();
                                   }
                               }));
    if (!registeredObservers_.count("accountManagerDidLinkAccount")) {
        // Kept until the screen goes: a link that completes while a sign-in screen covers this one is still seen.
        observe("accountManagerDidLinkAccount",
                center.addObserver(VDAccountManagerDidLinkAccountNotification, nullptr, nullptr,
                                   [weak](const fnd::Notification& notification) {
                                       // A notification without a string under accountType cannot
                                       // be tied to a row and is dropped, leaving signingIn_ as it
                                       // was.
                                       auto self = weak.lock();
                                       const auto it = notification.userInfo.find("accountType");
                                       if (!self || it == notification.userInfo.end() || !it->second.isString()) {
                                           return;
                                       }
                                       const std::string type = it->second.stringValue();
                                       // The sign-in has ended, so the type leaves signingIn_
                                       // before the activation; otherwise its row would go on
                                       // showing the signing-in text with an unusable switch.
                                       self->signingIn_.erase(type);
                                       // Activation puts a HUD over this screen and blocks its
                                       // input, so it waits until the screen is really shown. When
                                       // another screen covers this one, the type is kept and
                                       // viewDidAppear activates it.
                                       if (self->viewDidAppear_) {
                                           self->activateStore(true, type);
                                       } else {
                                           self->storeTypeToActivateWhenViewDidAppear_ = type;
                                       }
                                   }));
    }
    observe("remoteNotificationsAvailabilityDidChange",
            center.addObserver(VDRemoteNotificationsAvailabilityDidChangeNotification, nullptr, nullptr,
                               [weak](const auto&) {
                                   if (auto self = weak.lock()) {
                                       self->updateStatistics();
                                   }
                               }));
    observe("storeStatisticsChanged",
            notesController_->notificationCenter()->addObserver(VDNoteStoreStatisticsChangedNotification, nullptr,
                                                                nullptr, [weak](const auto&) {
                                                                    if (auto self = weak.lock()) {
                                                                        self->updateStatistics();
                                                                    }
                                                                }));
}

// Ends the observers that only matter while the screen shows. The link observer is left out on
// purpose of the list, and the store observations are ended separately by stopObservingStores.
void VDSettingsStoresViewController::endObservingWhenViewDisappears() {
    for (const char* name :
         {"applicationDidBecomeActive", "ubiquityIdentityDidChange", "accountManagerDidUnlinkAccountExternally",
          "remoteNotificationsAvailabilityDidChange", "storeStatisticsChanged"}) {
        registeredObservers_.erase(name);
    }
}

// Does nothing while activateStore holds updates back; its finishing step clears the flag and then
// calls this, so changes skipped meanwhile show up at once.
void VDSettingsStoresViewController::reloadTable() {
    if (!disableTableViewUpdates_ && isViewLoaded()) {
        tableView()->reloadData();
    }
}

// ---- Lifecycle --------------------------------------------------------------------------------------------------

void VDSettingsStoresViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    auto table = tableView();
    table->setEstimatedRowHeight(44);
    auto weak = weakSelf();
    // The handlers are attached once, when a cell is made, but a cell may be reused for another
    // type. They therefore ask the cell for its identifier when the event arrives and do not
    // capture a type. The cell is held weakly because its own controls hold the handlers, and a
    // strong reference would keep the cell alive for good.
    table->registerClassForCellReuseIdentifier(
        [weak](const std::string& identifier) -> ui::TableViewCellRef {
            auto cell = ui::View::make<VDSettingsStoreCell>(ui::TableViewCellStyle::Default, identifier);
            cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
            std::weak_ptr<VDSettingsStoreCell> weakCell = cell;
            cell->switchControl()->addTarget(
                nullptr,
                [weak, weakCell](ui::Control& control, ui::Event*) {
                    auto self = weak.lock();
                    auto cell = weakCell.lock();
                    if (self && cell) {
                        self->switchValueChanged(cell->cellIdentifier(), static_cast<ui::Switch&>(control).isOn());
                    }
                },
                ui::kControlEventValueChanged);
            cell->errorButton()->addTarget(
                nullptr,
                [weak, weakCell](ui::Control&, ui::Event*) {
                    auto self = weak.lock();
                    auto cell = weakCell.lock();
                    if (self && cell) {
                        self->errorButtonAction(cell->cellIdentifier());
                    }
                },
                ui::kControlEventTouchUpInside);
            return cell;
        },
        kStoresStoreCell);
    table->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) -> ui::TableViewCellRef {
            auto cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Value1, identifier);
            cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
            return cell;
        },
        kValue1Cell);
    table->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) -> ui::TableViewCellRef {
            auto cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
            auto spinner = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::Gray);
            spinner->sizeToFit();
            spinner->setHidesWhenStopped(true);
            // Starts spinning when made; the restart row then starts or stops it each time the
            // cell is configured, depending on whether a store is starting.
            spinner->startAnimating();
            cell->setAccessoryView(spinner);
            return cell;
        },
        kActivityCell);
    table->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) -> ui::TableViewCellRef {
            return ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
        },
        kDefaultCell);

    // Section numbers are indexes into this list, and updateStatistics below walks it, so it has
    // to be filled first.
    storeTypes_ = VDNoteStore::storeTypes();
    // Done is added only when this controller is the first one in its navigation stack, where
    // there is no earlier screen to go back to.
    if (navigationController() && !navigationController()->viewControllers().empty() &&
        navigationController()->viewControllers().front().get() == this) {
        navigationItem().setRightBarButtonItem(
            ui::BarButtonItem::make(ui::BarButtonSystemItem::Done, [weak](ui::BarButtonItem&) {
                if (auto self = weak.lock()) {
                    self->doneAction();
                }
            }));
    }
    updateStatistics();
    auto& manager = VDAccountManager::sharedManager();
    manager.refreshEvernoteUsername();
    manager.refreshDropboxDisplayName();
}

void VDSettingsStoresViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    viewVisible_ = true;
    reloadTable();
    // Until this call observedStores_ is empty and the rows show no sync state; it fills the list
    // and reloads the visible rows. It comes before the timer, whose status lines are built from
    // the same stores.
    startObservingStores();
    beginObservingWhenViewAppears();
    updateCloudKitAccountStatus();
    // What a store waits for changes without a notification (changes queued, a retry coming closer): the rows are
    // read again each second and shown again when a line changed.
    auto weak = weakSelf();
    waitingTimer_ = fnd::Timer::scheduled(1.0, true, fnd::DispatchQueue::main(), [weak] {
        if (auto self = weak.lock()) {
            self->refreshStatusLines();
        }
    });
}

// Called each second by the timer. It computes the status line of each type and reloads only when
// one differs from those last shown; without the comparison the visible rows would be rebuilt
// every second. The first call finds an empty list and so reloads once.
void VDSettingsStoresViewController::refreshStatusLines() {
    std::vector<std::string> lines;
    for (const auto& type : storeTypes_) {
        lines.push_back(storeRowForStoreType(type).status);
    }
    if (lines != shownStatusLines_) {
        shownStatusLines_ = std::move(lines);
        reloadVisibleRows();
    }
}

void VDSettingsStoresViewController::viewDidAppear(bool animated) {
    ui::TableViewController::viewDidAppear(animated);
    viewDidAppear_ = true;
    // The pending type is copied and cleared before the activation, so the next appearance does
    // not activate it a second time.
    if (storeTypeToActivateWhenViewDidAppear_) {
        const std::string type = *storeTypeToActivateWhenViewDidAppear_;
        storeTypeToActivateWhenViewDidAppear_.reset();
        activateStore(true, type);
    }
}

// Clearing viewDidAppear_ makes a link that completes from now on wait for the next appearance.
// The sign-ins in signingIn_ and the link observer stay, since a sign-in may still be running.
void VDSettingsStoresViewController::viewWillDisappear(bool animated) {
    ui::TableViewController::viewWillDisappear(animated);
    viewVisible_ = false;
    viewDidAppear_ = false;
    waitingTimer_.reset();
    stopObservingStores();
    endObservingWhenViewDisappears();
}

// ---- Table ------------------------------------------------------------------------------------------------------

std::size_t VDSettingsStoresViewController::numberOfSectionsInTableView(ui::TableView&) {
    return storeTypes_.size() + 2;
}

std::size_t VDSettingsStoresViewController::tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) {
    const auto identifier = sectionIdentifierForSection(section);
    if (identifier == "store") {
        const auto& type = storeTypes_[section];
        // The second row, which leads to the list of folders, exists only while the type is
        // activated: an activated Dropbox has 2 rows, a deactivated one has 1. Turning a type on
        // or off thus changes the row count, and activateStore reloads the whole table for it.
        return hasDetailsCellForStoreType(type) && isStoreTypeEnabled(type) ? 2 : 1;
    }
    return identifier.empty() ? 0 : 1;
}

std::optional<double> VDSettingsStoresViewController::tableViewHeightForHeaderInSection(ui::TableView&,
                                                                                        std::size_t section) {
    if (sectionIdentifierForSection(section) == "restart") {
        return 44.0;
    }
    return std::nullopt;
}

std::optional<std::string> VDSettingsStoresViewController::tableViewTitleForFooterInSection(ui::TableView&,
                                                                                            std::size_t section) {
    const auto identifier = sectionIdentifierForSection(section);
    if (identifier == "store") {
        return footerStringForStoreType(storeTypes_[section]);
    }
    if (identifier == "restart") {
        return vd_settingsText("storesettings_restart_footer");
    }
    return std::nullopt;
}

// Works out what a type's row shows without touching the table, so the cell, the row height and
// the timer's comparison agree. A single status line is chosen by priority: a running sign-in, a
// Dropbox migration, a sign-in about to expire, then what the stores wait for. Each later step
// fills the line only if it is still empty.
VDSettingsStoresViewController::StoreRow
VDSettingsStoresViewController::storeRowForStoreType(const std::string& type) const {
    StoreRow row;
    // A type counts as on while its sign-in runs, although it is not activated yet. Without this,
    // the reload at the start of the sign-in would flip the switch back under the user's finger.
    row.on = isStoreTypeEnabled(type) || signingIn_.count(type) > 0;
    auto& manager = VDAccountManager::sharedManager();
    const auto expiry = manager.signInExpiry(type);
    if (isStoreTypeEnabled(type)) {
        std::optional<std::string> name;
        if (type == "Dropbox") {
            name = manager.dropboxDisplayName();
        } else if (type == "Evernote") {
            name = manager.evernoteUsername();
        }
        // With a known expiry the account line names the day, together with the account name if
        // there is one. iCloud gets no name here, so its line has either the expiry alone or
        // nothing.
        if (expiry) {
            row.account = name && !name->empty()
                              ? vd_settingsFormat("storesettings_expires", {*name, vd_dayText(*expiry)})
                              : vd_settingsFormat("storesettings_expires_noname", {vd_dayText(*expiry)});
        } else {
            row.account = name.value_or("");
        }
    }

    // A switch that cannot be used says why on the row.
    if (signingIn_.count(type)) {
        row.usable = false;
        row.status = vd_settingsText("storesettings_signingin");
    } else if (type == "Dropbox" && services_.migratingDropboxToken()) {
        row.usable = false;
        row.status = vd_settingsText("storesettings_migrating");
    }

    // Combines the stores of the type into one row. One store stopped with an error beside one
    // that has started gives failed true, allStopped false and syncing false: the error button
    // shows, but the switch is not tinted red. The two flags that start as true mean something
    // only if at least one store was seen, which is what any records.
    bool any = false, allStopped = true;
    std::vector<VDSyncWaiting> waiting;
    bool syncing = true;
    for (const auto& store : observedStores_) {
        if (store->type() != type) {
            continue;
        }
        any = true;
        const auto status = store->syncStatus().get();
        row.spinning = row.spinning || status == VDSyncStatus::Starting;
        allStopped = allStopped && status == VDSyncStatus::Stopped;
        row.failed = row.failed || (status == VDSyncStatus::Stopped && store->lastSyncError().get().has_value());
        syncing = syncing && status == VDSyncStatus::Started;
        waiting.push_back(store->syncWaiting());
    }
    // Without any, a type that has no stores would count as having all of them stopped and get the
    // red switch.
    row.allStopped = any && allStopped;
    if (row.status.empty() && isStoreTypeEnabled(type) && manager.isSignInExpiringSoon(type)) {
        row.expiring = true;
        row.status = vd_settingsFormat("storesettings_expiring_status", {vd_dayText(*expiry)});
    }
    if (row.status.empty() && any) {
        row.status = vd_storeWaitingLine(vd_combinedWaiting(waiting), type, syncing, fnd::Clock::shared().now(), expiry)
                         .value_or("");
    }
    return row;
}

std::optional<std::string> VDSettingsStoresViewController::statusLineForStoreType(const std::string& storeType) const {
    auto status = storeRowForStoreType(storeType).status;
    return status.empty() ? std::nullopt : std::optional(status);
}

// Sets every part of the cell on each call, also when a value is empty or false, because a reused
// cell still carries what its former type showed. The identifier set here is what the switch and
// error button handlers later pass on.
void VDSettingsStoresViewController::configureStoreCell(VDSettingsStoreCell& cell, const std::string& type) {
    const StoreRow row = storeRowForStoreType(type);
    cell.setCellIdentifier(type);
    cell.storeTextLabel()->setText(vd_serviceNameOfStoreType(type));
    cell.storeDetailTextLabel()->setText(row.account);
    cell.setShowsDetailTextLabel(!row.account.empty());
    cell.storeStatusTextLabel()->setText(row.status);
    cell.setShowsStatusTextLabel(!row.status.empty());
    cell.switchControl()->setOn(row.on);
    cell.switchControl()->setEnabled(row.usable);
    cell.setShowsActivityIndicator(row.spinning);
    // One button serves two cases, a failed sync and a sign-in about to expire. errorButtonAction
    // looks for a failure first and offers the new sign-in only when there is none.
    cell.setShowsErrorButton(row.failed || row.expiring);
    // nullopt takes the red tint off again when a reused cell or a recovered type no longer has
    // all its stores stopped.
    cell.switchControl()->setOnTintColor(row.allStopped ? std::optional<gfx::Color>(ex_systemRedColor())
                                                        : std::nullopt);
    cell.setNeedsLayout();
}

std::optional<double> VDSettingsStoresViewController::tableViewHeightForRowAtIndexPath(ui::TableView&,
                                                                                       const ui::IndexPath& path) {
    if (sectionIdentifierForSection(path.section) != "store" || path.row != 0) {
        return std::nullopt;
    }
    // The service name with up to two lines below it: the account and what the store waits for.
    const StoreRow row = storeRowForStoreType(storeTypes_[path.section]);
    // 62 is used only when both the account and the status line are present; with one or neither
    // of them the row stays at 44. It is computed from the same StoreRow as the cell's labels, so
    // a new line has to be taken into account in both places.
    return !row.account.empty() && !row.status.empty() ? 62.0 : 44.0;
}

ui::TableViewCellRef VDSettingsStoresViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                    const ui::IndexPath& path) {
    const auto identifier = sectionIdentifierForSection(path.section);
    if (identifier == "store" && path.row == 0) {
        auto cell = table.dequeueReusableCellWithIdentifier(kStoresStoreCell, path);
        // The cast holds because the class registered for kStoresStoreCell makes a
        // VDSettingsStoreCell; the identifier and the registration in viewDidLoad have to change
        // together.
        configureStoreCell(static_cast<VDSettingsStoreCell&>(*cell), storeTypes_[path.section]);
        return cell;
    }
    if (identifier == "store") {
        const auto& type = storeTypes_[path.section];
        auto cell = table.dequeueReusableCellWithIdentifier(kValue1Cell, path);
        cell->textLabel()->setText(vd_settingsText("storesettings_storefolders_label"));
        const auto stores = notesController_->noteStoresWithType(type);
        // When the controller gives no list for the type, the summary is made for 0 folders.
        cell->detailTextLabel()->setText(vd_storeFoldersSummary(stores ? stores->size() : 0));
        cell->setNeedsLayout();
        return cell;
    }
    if (identifier == "restart") {
        auto cell = table.dequeueReusableCellWithIdentifier(kActivityCell, path);
        // Looks at the stores of all types, not just one, because restarting applies to all of
        // them. A single stopped store is enough to turn the label blue, and a single starting one
        // to run the spinner; both can be true at once.
        bool anyStopped = false, anyStarting = false;
        for (const auto& store : notesController_->noteStores()) {
            const auto status = store->syncStatus().get();
            anyStopped = anyStopped || status == VDSyncStatus::Stopped;
            anyStarting = anyStarting || status == VDSyncStatus::Starting;
        }
        cell->textLabel()->setText(vd_settingsText("storesettings_restart_title"));
        cell->textLabel()->setTextAlignment(ui::TextAlignment::Center);
        cell->textLabel()->setTextColor(anyStopped ? ex_systemBlueColor() : gfx::Color::colorWithWhite(2.0 / 3.0, 1));
        if (auto* spinner = dynamic_cast<ui::ActivityIndicatorView*>(cell->accessoryView().get())) {
            if (anyStarting) {
                spinner->startAnimating();
            } else {
                spinner->stopAnimating();
            }
        }
        // The tag carries the result to tableViewShouldHighlightRowAtIndexPath, which reads it
        // from the cell and does not walk the stores again: 1 means there is something to restart.
        cell->setTag(anyStopped ? 1 : 0);
        cell->setNeedsLayout();
        return cell;
    }
    auto cell = table.dequeueReusableCellWithIdentifier(kDefaultCell, path);
    cell->textLabel()->setText(vd_settingsText("storesettings_label_deleteunused"));
    cell->textLabel()->setTextAlignment(ui::TextAlignment::Center);
    cell->textLabel()->setTextColor(ex_systemRedColor());
    cell->setNeedsLayout();
    return cell;
}

bool VDSettingsStoresViewController::tableViewShouldHighlightRowAtIndexPath(ui::TableView& table,
                                                                            const ui::IndexPath& path) {
    if (sectionIdentifierForSection(path.section) != "restart") {
        return true;
    }
    // The restart row says, through its cell, whether a store is stopped.
    auto cell = table.cellForRowAtIndexPath(path);
    // When the table has no cell for the row there is no tag to read, and highlighting is allowed.
    return cell ? cell->tag() == 1 : true;
}

void VDSettingsStoresViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    const auto identifier = sectionIdentifierForSection(path.section);
    if (identifier == "store") {
        // Row 0 is worked through its switch and error button, so a tap on the row itself does
        // nothing; row 1 opens the list of folders.
        if (path.row != 1) {
            return;
        }
        auto details =
            ui::ViewController::make<VDSettingsStoreDetailsViewController>(storeTypes_[path.section], notesController_);
        // The new screen takes its title from the label of the tapped row, or from the same text
        // key when that cell is no longer there. It gets this controller's notesController_, so
        // both screens work on the same stores.
        auto cell = table.cellForRowAtIndexPath(path);
        details->setTitle(cell ? cell->textLabel()->text() : vd_settingsText("storesettings_storefolders_label"));
        if (navigationController()) {
            navigationController()->pushViewController(details, true);
        }
        return;
    }
    if (identifier == "delete") {
        deleteUnusedStores();
    } else if (identifier == "restart") {
        restartStores();
    }
}

// ---- Actions ----------------------------------------------------------------------------------------------------

std::size_t VDSettingsStoresViewController::pendingChangesOfStoreType(const std::string& type) const {
    std::size_t pending = 0;
    for (const auto& store : notesController_->noteStores()) {
        if (store->type() == type) {
            pending += store->syncWaiting().pendingChanges;
        }
    }
    return pending;
}

// Decides what a flipped switch leads to. Turning off deactivates at once, unless an activated
// service still has unsent changes, in which case the user is asked first. Turning a service on
// starts a sign-in, and the activation follows from the link notification; other types are
// activated directly.
void VDSettingsStoresViewController::switchValueChanged(const std::string& type, bool on) {
    const bool service = type == "Dropbox" || type == "Evernote" || type == "iCloud";
    if (!on && service && notesController_->isStoreTypeActivated(type)) {
        if (const std::size_t pending = pendingChangesOfStoreType(type); pending > 0) {
            // Changes not yet at the service stay here, unseen by other devices until the next sign-in: asked first.
            const std::string name = vd_serviceNameOfStoreType(type);
            auto alert = ui::AlertController::alertControllerWithTitle(
                vd_settingsFormat("storesettings_turnoff_ask_title", {name}),
                pending == 1
                    ? vd_settingsFormat("storesettings_turnoff_ask_msg_01", {name, name})
                    : vd_settingsFormat("storesettings_turnoff_ask_msg_multi", {std::to_string(pending), name, name}),
                ui::AlertControllerStyle::Alert);
            auto weak = weakSelf();
            alert->addAction(ui::AlertAction::actionWithTitle(vd_settingsText("Cancel"), ui::AlertActionStyle::Cancel,
                                                              [weak](ui::AlertAction&) {
                                                                  if (auto self = weak.lock()) {
                                                                      // The switch already moved to off while the type is
                                                                      // still activated; the reload sets it back to on.
                                                                      self->reloadTable();
                                                                  }
                                                              }));
            alert->addAction(ui::AlertAction::actionWithTitle(vd_settingsText("storesettings_turnoff_button"),
                                                              ui::AlertActionStyle::Destructive,
                                                              [weak, type](ui::AlertAction&) {
                                                                  if (auto self = weak.lock()) {
                                                                      self->activateStore(false, type);
                                                                  }
                                                              }));
            presentViewController(alert, true, nullptr);
            return;
        }
    }
    if (!on) {
        activateStore(false, type);
        return;
    }
    if (type == "Dropbox") {
        VDAccountManager::sharedManager().unlinkDropboxFormerAuth1Accounts();
    }
    if (type == "Dropbox" || type == "Evernote" || type == "iCloud") {
        auto weak = weakSelf();
        // The sign-in starts on a later turn of the main queue, once the switch has finished
        // handling its event, because linkAccountForStoreType reloads the very table the switch
        // sits in.
        fnd::DispatchQueue::main()->after(0.1, [weak, type] {
            if (auto self = weak.lock()) {
                self->linkAccountForStoreType(type);
            }
        });
        return;
    }
    activateStore(true, type);
}

// Takes the shortest way to a linked account: an iCloud session that is kept already, then the
// iCloud setup if no token is configured, otherwise the sign-in service. errorButtonAction uses it
// too, for a type that is already on; there activateStore finds nothing to change after the link.
void VDSettingsStoresViewController::linkAccountForStoreType(const std::string& type) {
    // The order of the conditions matters: linkICloud is called only for iCloud with an available
    // account, and when it returns false the code goes on to the normal sign-in.
    if (type == "iCloud" && accountStatus_ == 1 && VDAccountManager::sharedManager().linkICloud()) {
        // A session is kept already: the stores link to its user at once.
        activateStore(true, "iCloud");
        return;
    }
    // No sign-in can start without a token. The setup alert calls this method again once the
    // configuration is accepted, and the token is then no longer empty.
    if (type == "iCloud" && vd_cloudkit::CloudKitAccount::shared()->configuration().apiToken.empty()) {
        askForICloudConfiguration();
        return;
    }
    if (type != "Dropbox" && type != "Evernote" && type != "iCloud") {
        return;
    }
    // The switch was turned on before the sign-in and stays on, unusable, until it ends; one that ends without a
    // link turns it back off and says why (a cancelled code prompt included: nothing else would).
    signingIn_.insert(type);
    reloadTable();
    auto weak = weakSelf();
    // This callback handles only the failure; a success arrives through the link notification. The
    // default service calls it on a background queue, so the sentence is made there and the
    // controller is touched only after the hop to the main queue.
    services_.linkAccount(type, [weak, type](const fnd::Error& cause) {
        const std::string reason = vd_serviceErrorSentence(cause, type, VDErrorContext::SignIn);
        fnd::DispatchQueue::main()->async([weak, type, reason] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // Removed before the reload, so that the row falls back to the activation state: off
            // for a type that was never activated, still on for one that was only signing in
            // again.
            self->signingIn_.erase(type);
            self->reloadTable();
            self->presentAlert(
                vd_settingsFormat("storesettings_activation_on_error_title", {vd_serviceNameOfStoreType(type)}),
                reason);
        });
    });
}

void VDSettingsStoresViewController::askForICloudConfiguration() {
    const auto configuration = vd_cloudkit::CloudKitAccount::shared()->configuration();
    auto alert = ui::AlertController::alertControllerWithTitle(
        vd_settingsText("storesettings_icloudsetup_title"),
        vd_settingsFormat("storesettings_icloudsetup_msg", {vd_cloudkit::CloudKitAccount::shared()->redirectURL()}),
        ui::AlertControllerStyle::Alert);
    // The order of this list is the order of the text fields, and the button's handler reads them
    // by index as container, environment and token. The first two start with the current values;
    // the token starts empty and is always typed in.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"storesettings_icloudsetup_container", configuration.containerIdentifier},
        {"storesettings_icloudsetup_environment", configuration.environment},
        {"storesettings_icloudsetup_token", ""}};
    for (const auto& [placeholder, value] : fields) {
        alert->addTextFieldWithConfigurationHandler([placeholder, value](ui::TextField& field) {
            field.setPlaceholder(vd_settingsText(placeholder));
            field.setText(value);
            field.setAutocapitalizationType(ui::TextAutocapitalizationType::None);
            field.setAutocorrectionType(ui::TextAutocorrectionType::No);
            field.setSpellCheckingType(ui::TextSpellCheckingType::No);
        });
    }
    auto weak = weakSelf();
    alert->addAction(ui::AlertAction::actionWithTitle(vd_settingsText("Cancel"), ui::AlertActionStyle::Cancel,
                                                      [weak](ui::AlertAction&) {
                                                          if (auto self = weak.lock()) {
                                                              // The switch was turned on before this alert came
                                                              // up; the type is neither activated nor signing in,
                                                              // so the reload turns it off again.
                                                              self->reloadTable();
                                                          }
                                                      }));
    std::weak_ptr<ui::AlertController> weakAlert = alert;
    alert->addAction(ui::AlertAction::actionWithTitle(
        vd_settingsText("storesettings_icloudsetup_button"), ui::AlertActionStyle::Default,
        [weak, weakAlert](ui::AlertAction&) {
            auto self = weak.lock();
            auto shown = weakAlert.lock();
            // All three fields have to be there before they are read by index.
            if (!self || !shown || shown->textFields().size() != 3) {
                return;
            }
            const auto& texts = shown->textFields();
            const auto problem = vd_configureCloudKit(texts[0]->text(), texts[1]->text(), texts[2]->text());
            // The entry alert is still on its way out: what follows is presented once it has gone.
            fnd::DispatchQueue::main()->after(0.5, [weak, problem] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                // A problem text means the configuration was not accepted: the switch goes back
                // off and the text is shown. Otherwise the sign-in is taken up again from its
                // start, now with a configuration.
                if (problem) {
                    self->reloadTable();
                    self->presentAlert(vd_settingsFormat("storesettings_activation_on_error_title", {"iCloud"}),
                                       *problem);
                    return;
                }
                self->linkAccountForStoreType("iCloud");
            });
        }));
    presentViewController(alert, true, nullptr);
}

// Inside a navigation controller its whole view is covered, so the bar with its back and Done
// buttons is blocked too during a long operation; leaving half way is not possible that way.
ui::ViewRef VDSettingsStoresViewController::coveredView() {
    return navigationController() ? navigationController()->view() : view();
}

// The HUD is made on first use and kept for later operations. endLongOperation takes it down.
void VDSettingsStoresViewController::showHUD(const std::string& statusKey) {
    if (!hud_) {
        hud_ = ui::View::make<MVActivityHUD>();
    }
    hud_->showWithStatus(vd_settingsText(statusKey), coveredView(), kStoresDimmedMask, true, std::nullopt, nullptr);
}

// Runs finish on the main queue no earlier than half a second after start: an operation that took
// 0.2 seconds waits another 0.3, one that took 0.8 waits 0. Even then finish runs on a later turn,
// never inside this call, and it is skipped if the controller has gone.
void VDSettingsStoresViewController::afterMinimumDuration(double start,
                                                          std::function<void(VDSettingsStoresViewController&)> finish) {
    const double elapsed = fnd::Clock::shared().now() - start;
    auto weak = weakSelf();
    fnd::DispatchQueue::main()->after(std::max(kStoresMinimumDuration - elapsed, 0.0), [weak, finish] {
        if (auto self = weak.lock()) {
            finish(*self);
        }
    });
}

// Undoes what the start of a long operation did, the HUD and the blocked input. A path that blocks
// coveredView has to end here, or the screen would stay dead to touch.
void VDSettingsStoresViewController::endLongOperation() {
    if (hud_) {
        hud_->dismissWithCompletion(nullptr);
    }
    coveredView()->setUserInteractionEnabled(true);
}

// Turns a store type on or off behind a HUD. Both directions end in the same finish closure, which
// restores the screen first and reports afterwards. The start time is taken at the top, so loading
// or signing out counts towards the minimum duration.
void VDSettingsStoresViewController::activateStore(bool on, const std::string& type) {
    const double start = fnd::Clock::shared().now();
    // Already in the wanted state: nothing runs and no HUD appears. This is also how a renewed
    // sign-in of an activated type ends.
    if (notesController_->isStoreTypeActivated(type) == on) {
        return;
    }
    // Without a linked account there is nothing to load; the reload puts the switch back to the
    // real state.
    if (on && !VDAccountManager::sharedManager().isAccountLinkedForStoreType(type)) {
        reloadTable();
        return;
    }
    showHUD(on ? "storesettings_acthud_title_activating" : "storesettings_acthud_title_deactivating");
    auto covered = coveredView();
    covered->setUserInteractionEnabled(false);
    // Stores come and go while the operation runs, and their observers would reload rows against a
    // changing set of sections' rows. The flag stops that until finish has collected the new
    // state.
    disableTableViewUpdates_ = true;

    auto weak = weakSelf();
    // `error`: the activation's failure; `signOut`: what the sign-out after a deactivation did.
    auto finish = [weak, on, type, start](const std::optional<fnd::Error>& error,
                                          const std::optional<VDSignOutResult>& signOut) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->afterMinimumDuration(start, [on, type, error, signOut](VDSettingsStoresViewController& self) {
            // The order matters: the statistics are collected while the flag still holds the table
            // back, then the flag is cleared and a single reload shows everything. Alerts come
            // after that, over a screen that is usable again.
            self.endLongOperation();
            self.updateStatistics();
            self.disableTableViewUpdates_ = false;
            self.reloadTable();
            const std::string name = vd_serviceNameOfStoreType(type);
            if (error && on) {
                self.presentAlert(vd_settingsFormat("storesettings_activation_on_error_title", {name}),
                                  vd_serviceErrorSentence(*error, type));
            } else if (signOut) {
                // What became of the notes, and whether the service ended the sign-in (the title says when not).
                const bool reached = signOut->atService != VDSignOutResult::AtService::NotReached;
                self.presentAlert(
                    vd_settingsFormat(reached ? "storesettings_turnedoff_title" : "storesettings_signout_title",
                                      {name}),
                    vd_settingsFormat("storesettings_turnedoff_notes", {name}) + "\n\n" +
                        vd_signOutText(*signOut, type));
            }
            if (on) {
                fnd::NotificationCenter::defaultCenter().post(VDApplicationDidConfiguredNewStoreNotification);
            }
        });
    };
    if (on) {
        notesController_->activateStoreType(
            type, [finish](std::int64_t, const std::optional<VDNoteStoreLoadRecords>&,
                           const std::optional<fnd::Error>& error) { finish(error, std::nullopt); });
        return;
    }
    // The stores stop and unload while their account still works; the account is signed out afterwards, off the main
    // queue (ending the sign-in at the service waits for it), and what it did is said.
    notesController_->deactivateStoreType(type, [finish, type] {
        // Only these three have an account to sign out of; for other types the work is done once
        // the stores are unloaded.
        if (type != "Dropbox" && type != "Evernote" && type != "iCloud") {
            finish(std::nullopt, std::nullopt);
            return;
        }
        VDAccountManager::sharedManager().signOutInBackground(
            type, VDNoteStore::serviceWaitTimeout(),
            [finish](const VDSignOutResult& result) { finish(std::nullopt, result); });
    });
}

void VDSettingsStoresViewController::errorButtonAction(const std::string& type) {
    auto& manager = VDAccountManager::sharedManager();
    const auto expiry = manager.signInExpiry(type);
    // Shows the first stopped store of the type that has an error, then stops. With two failing
    // folders the second is explained once the first works again. A stopped store without an error
    // is passed over, as there is nothing to tell about it.
    for (const auto& store : observedStores_) {
        if (store->type() != type || store->syncStatus().get() != VDSyncStatus::Stopped) {
            continue;
        }
        const auto error = store->lastSyncError().get();
        if (!error) {
            continue;
        }
        presentAlert(vd_settingsFormat("notestore_error_syncfail_title", {store->name()}),
                     vd_storeProblemMessage(*error, type, store->syncWaiting(), fnd::Clock::shared().now(), expiry));
        return;
    }
    // Reached only when no store has failed. If the sign-in is not close to its expiry either, the
    // tap shows nothing, which can happen when the state changed after the row was drawn.
    if (expiry && manager.isSignInExpiringSoon(type)) {
        // The sign-in is about to expire: signing in again now keeps the stores syncing.
        const std::string service = vd_serviceNameOfStoreType(type);
        auto alert = ui::AlertController::alertControllerWithTitle(
            vd_settingsFormat("storesettings_signinagain_title", {service}),
            vd_settingsFormat("storesettings_signinagain_msg", {service, vd_dayText(*expiry)}),
            ui::AlertControllerStyle::Alert);
        alert->addAction(
            ui::AlertAction::actionWithTitle(vd_settingsText("Cancel"), ui::AlertActionStyle::Cancel, nullptr));
        auto weak = weakSelf();
        alert->addAction(ui::AlertAction::actionWithTitle(vd_settingsText("storesettings_signinagain_button"),
                                                          ui::AlertActionStyle::Default,
                                                          [weak, type](ui::AlertAction&) {
                                                              if (auto self = weak.lock()) {
                                                                  self->linkAccountForStoreType(type);
                                                              }
                                                          }));
        presentViewController(alert, true, nullptr);
    }
}

void VDSettingsStoresViewController::presentAlert(const std::string& title, const std::string& message) {
    auto alert = ui::AlertController::alertControllerWithTitle(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle(vd_settingsText("OK"), ui::AlertActionStyle::Default, nullptr));
    presentViewController(alert, true, nullptr);
}

// Asks in an action sheet, then deletes the unused stores, clears the disk cache and only after
// both reports which stores were kept. The steps are nested because each one starts in the
// completion of the one before, and each checks again that the controller still lives.
void VDSettingsStoresViewController::deleteUnusedStores() {
    auto weak = weakSelf();
    // The delete section follows the restart section, so with three store types it is section 4.
    // The path is used for the deselection and for the popover's anchor.
    const std::size_t section = storeTypes_.size() + 1;
    const auto path = ui::IndexPath::forRow(0, section);
    fnd::DispatchQueue::main()->after(0.1, [weak, path] {
        if (auto self = weak.lock()) {
            self->tableView()->deselectRowAtIndexPath(path, true);
        }
    });
    auto sheet = ui::AlertController::alertControllerWithTitle(vd_settingsText("storesettings_deleteunusedalert_msg"),
                                                               std::nullopt, ui::AlertControllerStyle::ActionSheet);
    sheet->addAction(
        ui::AlertAction::actionWithTitle(vd_settingsText("Cancel"), ui::AlertActionStyle::Cancel, nullptr));
    sheet->addAction(ui::AlertAction::actionWithTitle(
        vd_settingsText("storesettings_deleteunusedalert_title"), ui::AlertActionStyle::Destructive,
        [weak](ui::AlertAction&) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            const double start = fnd::Clock::shared().now();
            // Input is blocked before the HUD appears and given back by endLongOperation, after
            // the minimum duration.
            self->coveredView()->setUserInteractionEnabled(false);
            self->showHUD("storesettings_deleteunusedhud_title");
            self->notesController_->deleteUnusedNoteStoresContentsWithCompletionHandler(
                [weak, start](const std::vector<VDKeptNoteStore>& kept) {
                    auto self = weak.lock();
                    if (!self) {
                        return;
                    }
                    self->notesController_->clearDiskCacheWithCompletionHandler([weak, start, kept] {
                        auto self = weak.lock();
                        if (!self) {
                            return;
                        }
                        self->afterMinimumDuration(start, [kept](VDSettingsStoresViewController& self) {
                            self.endLongOperation();
                            // Updates are not disabled during this operation, so this call also
                            // reloads the table, and the footers show the new figures before any
                            // alert comes up.
                            self.updateStatistics();
                            if (!kept.empty()) {
                                self.presentKeptStoresAlert(kept);
                            }
                        });
                    });
                });
        }));
    sheet->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
    // Only present where the sheet has a popover controller; it is then anchored to the delete row
    // with its arrow pointing down.
    if (auto* popover = sheet->popoverPresentationController()) {
        popover->setSourceView(tableView());
        popover->setSourceRect(tableView()->rectForRowAtIndexPath(path));
        popover->setPermittedArrowDirections(ui::kPopoverArrowDirectionDown);
    }
    presentViewController(sheet, true, nullptr);
}

// Lists the stores that were not deleted, one per line. A store with a known count shows it; one
// without a count gets the line for a store whose changes could not be read, so an unknown count
// is never shown as 0.
void VDSettingsStoresViewController::presentKeptStoresAlert(const std::vector<VDKeptNoteStore>& kept) {
    std::string lines;
    for (const auto& store : kept) {
        if (!lines.empty()) {
            lines += "\n";
        }
        lines += store.pendingChanges
                     ? vd_settingsFormat("storesettings_deleteunused_kept_line",
                                         {store.storeName, std::to_string(*store.pendingChanges)})
                     : vd_settingsFormat("storesettings_deleteunused_kept_unreadable", {store.storeName});
    }
    presentAlert(vd_settingsText("storesettings_deleteunused_kept_title"),
                 vd_settingsFormat("storesettings_deleteunused_kept_msg", {lines}));
}

// Restarts after two short steps of 0.1 seconds: the first ends the row's selection, the second
// gives the table its input back and starts the syncing. Input is off for those 0.2 seconds, so a
// second tap cannot queue another restart.
void VDSettingsStoresViewController::restartStores() {
    auto table = tableView();
    table->setUserInteractionEnabled(false);
    auto weak = weakSelf();
    // The restart section comes right after the store types, so its number equals their count.
    const auto path = ui::IndexPath::forRow(0, storeTypes_.size());
    fnd::DispatchQueue::main()->after(0.1, [weak, path] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->tableView()->deselectRowAtIndexPath(path, true);
        fnd::DispatchQueue::main()->after(0.1, [weak] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->tableView()->setUserInteractionEnabled(true);
            self->notesController_->startSyncingNoteStoresWithCompletionHandler();
        });
    });
}

void VDSettingsStoresViewController::doneAction() {
    dismissViewControllerAnimated(true, nullptr);
}
