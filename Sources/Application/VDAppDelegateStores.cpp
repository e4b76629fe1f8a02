// Store initialisation at launch: the Dropbox client and its token migration, then the load and start of the
// recorded stores, announced by the two "did finish" notifications. A store that did not load and a store folder
// that the notes controller moved aside are told to the user in alerts and kept as problems of the launch.
#include <memory>

#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "VDAccountManager.h"
#include "VDAppDelegate.h"
#include "VDDeploymentConfiguration.h"
#include "VDDropboxTokenMigration.h"
#include "VDNotesController.h"

namespace {

constexpr const char* kDropbox = "Dropbox";

// The program's Dropbox account, made on first use from the defaults (endpoint, app key) over the shared keychain;
// after a migration it holds the converted account.
void setUpDropboxClient() {
    (void)vd_dropbox::DropboxAccount::shared();
}

std::string withoutFinalStop(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The flags of one initialisation, shared by its handlers (all on the main queue).
struct StoreInitialization {
    bool dropboxWasActivated = false;
    bool migrationStarted = false;
    bool migrationWorked = false;
    bool reactivated = false;
};

} // namespace

void VDAppDelegate::reportNoteStoreProblem(const std::string& title, const std::string& message) {
    noteStoreProblems_.push_back(message);
    auto alert = ui::AlertController::alertControllerWithTitle(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ex_actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
    ex_presentAnimated(alert, true);
}

void VDAppDelegate::initializeStoresWithCompletion(std::function<void()> completion) {
    storesInitialized_ = true;
    std::weak_ptr<VDAppDelegate> weak = weak_from_this();
    auto controller = VDNotesController::sharedController();

    // L: the stores have loaded. What the controller moved aside meanwhile is told first.
    auto loaded = [weak, completion, controller] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        for (const auto& setAside : controller->takeSetAsideNoteStores()) {
            self->reportNoteStoreProblem(ex_translate("notestore_setaside_alert_title"),
                                         ex_substitutingObjects(ex_translate("notestore_setaside_alert_msg"),
                                                                {setAside.storeName, withoutFinalStop(setAside.reason),
                                                                 setAside.folder.string()}));
        }
        self->hasFinishLoadingNoteStores_ = true;
        fnd::NotificationCenter::defaultCenter().post(kVDApplicationDidFinishLoadingNoteStoresNotification, self);
        if (completion) {
            completion();
        }
    };

    // A switch-off for a migration that a killed launch never undid counts as the user's type being on.
    const bool interruptedMigration = VDDropboxMigrationMark::isMarked();
    const bool lookForOldTokens =
        controller->isStoreTypeActivated(kDropbox) || controller->isStoreTypeDeactivated(kDropbox);
    auto run = std::make_shared<StoreInitialization>();
    run->dropboxWasActivated = controller->isStoreTypeActivated(kDropbox) || interruptedMigration;

    // R: brings the Dropbox type back once both the migration has worked and the stores have started.
    auto reactivate = [weak, run, controller] {
        auto self = weak.lock();
        if (!self || !self->hasFinishStartingSyncingNoteStores_ || !run->migrationStarted || !run->migrationWorked ||
            !run->dropboxWasActivated || !controller->isStoreTypeDeactivated(kDropbox) || run->reactivated) {
            return;
        }
        run->reactivated = true;
        controller->activateStoreType(kDropbox,
                                      [](std::int64_t, const auto&, const auto&) { VDDropboxMigrationMark::clear(); });
    };

    if (lookForOldTokens) {
        auto response = [weak, run, reactivate](bool shouldRetry, bool invalidAppKeyOrSecret,
                                                const std::vector<std::string>& failedTokens) {
            run->migrationWorked = !shouldRetry && !invalidAppKeyOrSecret && failedTokens.empty();
            if (run->migrationWorked) {
                VDAccountManager::sharedManager().unlinkDropboxFormerAuth1Accounts();
                setUpDropboxClient();
                reactivate();
            } else {
                EXLogError("Dropbox token migration failed: the Dropbox stores stay off");
                setUpDropboxClient();
                // Left off on purpose: nothing is to come back on a later launch.
                VDDropboxMigrationMark::clear();
            }
            if (auto self = weak.lock()) {
                self->migratingDropboxV1Token_ = false;
            }
        };
        run->migrationStarted = VDDropboxTokenMigration::checkAndPerformV1TokenMigration(
            response, fnd::DispatchQueue::main(), VDDeploymentConfiguration::dropboxAppKey(),
            VDDeploymentConfiguration::dropboxAppSecret());
        if (run->migrationStarted) {
            migratingDropboxV1Token_ = true;
            if (run->dropboxWasActivated) {
                VDDropboxMigrationMark::markSwitchedOffForMigration();
            }
            auto& defaults = fnd::UserDefaults::standard();
            defaults.setBool(VDNotesController::storeTypeEnabledKey(kDropbox), false);
            defaults.synchronize();
        } else {
            setUpDropboxClient();
            if (interruptedMigration && controller->isStoreTypeDeactivated(kDropbox)) {
                // An earlier launch switched the type off for a migration and died before bringing it back.
                run->migrationStarted = true;
                run->migrationWorked = true;
            }
        }
    } else {
        setUpDropboxClient();
    }

    controller->reloadNoteStoresWithLoadCompletedHandler(
        [weak, controller, loaded](const VDNoteStoreLoadRecords& records) {
            if (auto self = weak.lock()) {
                for (const auto& record : records) {
                    if (record.result == VDNoteStoreLoadResultFailed) {
                        const std::string cause = record.loadError ? record.loadError->localizedDescription()
                                                                   : ex_translate("notestore_error_loading");
                        self->reportNoteStoreProblem(
                            ex_translate("notestore_error_loading"),
                            ex_substitutingObjects(ex_translate("notestore_loadfailed_alert_msg"),
                                                   {record.storeName, withoutFinalStop(cause)}));
                    }
                }
            }
            if (controller->noteStores().empty()) {
                // Every wait of the activation is bounded: a store that never answers fails it, and L runs anyway.
                controller->activateStoreType(
                    "local", [weak, loaded](std::int64_t result, const std::optional<VDNoteStoreLoadRecords>& records,
                                            const std::optional<fnd::Error>& error) {
                        if (error) {
                            EXLogError("The local store could not be activated (%lld): %s",
                                       static_cast<long long>(result), error->description().c_str());
                            // The cause that names the file, when a record has one.
                            std::string cause = error->localizedDescription();
                            for (const auto& record : records.value_or(VDNoteStoreLoadRecords{})) {
                                if (record.loadError) {
                                    cause = record.loadError->localizedDescription();
                                    break;
                                }
                            }
                            if (auto self = weak.lock()) {
                                self->reportNoteStoreProblem(
                                    ex_translate("notestore_error_loading"),
                                    ex_substitutingObjects(ex_translate("notestore_localfailed_alert_msg"),
                                                           {withoutFinalStop(cause)}));
                            }
                        }
                        loaded();
                    });
            } else {
                loaded();
            }
        },
        [weak, reactivate](const VDNoteStoreLoadRecords&) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->hasFinishStartingSyncingNoteStores_ = true;
            fnd::NotificationCenter::defaultCenter().post(kVDApplicationDidFinishStartingSyncingNoteStoresNotification,
                                                          self);
            reactivate();
        });
}
