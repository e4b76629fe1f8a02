// Store initialisation at launch: the Dropbox client and its token migration, then the load and start of the
// recorded stores, announced by the two "did finish" notifications.
#include <memory>

#include "DropboxClient.h"
#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UserDefaults.h"
#include "VDAccountManager.h"
#include "VDAppDelegate.h"
#include "VDNotesController.h"

namespace {

constexpr const char* kDropbox = "Dropbox";

// The flags of one initialisation, shared by its handlers (all on the main queue).
struct StoreInitialization {
    bool dropboxWasActivated = false;
    bool migrationStarted = false;
    bool migrationWorked = false;
    bool reactivated = false;
};

} // namespace

void VDAppDelegate::initializeStoresWithCompletion(std::function<void()> completion) {
    storesInitialized_ = true;
    std::weak_ptr<VDAppDelegate> weak = weak_from_this();
    auto controller = VDNotesController::sharedController();

    // L: the stores have loaded.
    auto loaded = [weak, completion] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->hasFinishLoadingNoteStores_ = true;
        fnd::NotificationCenter::defaultCenter().post(kVDApplicationDidFinishLoadingNoteStoresNotification, self);
        if (completion) {
            completion();
        }
    };

    const DBTransportDefaultConfig config(kVDDropboxAppKey, true);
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
        auto response = [weak, run, config, reactivate](bool shouldRetry, bool invalidAppKeyOrSecret,
                                                        const std::vector<std::string>& failedTokens) {
            run->migrationWorked = !shouldRetry && !invalidAppKeyOrSecret && failedTokens.empty();
            if (run->migrationWorked) {
                VDAccountManager::sharedManager().unlinkDropboxFormerAuth1Accounts();
                DBClientsManager::setupWithTransportConfig(config);
                reactivate();
            } else {
                EXLogError("Dropbox token migration failed: the Dropbox stores stay off");
                DBClientsManager::setupWithTransportConfig(config);
                // Left off on purpose: nothing is to come back on a later launch.
                VDDropboxMigrationMark::clear();
            }
            if (auto self = weak.lock()) {
                self->migratingDropboxV1Token_ = false;
            }
        };
        run->migrationStarted = DBClientsManager::checkAndPerformV1TokenMigration(
            response, fnd::DispatchQueue::main(), kVDDropboxAppKey, kVDDropboxAppSecret);
        if (run->migrationStarted) {
            migratingDropboxV1Token_ = true;
            if (run->dropboxWasActivated) {
                VDDropboxMigrationMark::markSwitchedOffForMigration();
            }
            auto& defaults = fnd::UserDefaults::standard();
            defaults.setBool(VDNotesController::storeTypeEnabledKey(kDropbox), false);
            defaults.synchronize();
        } else {
            DBClientsManager::setupWithTransportConfig(config);
            if (interruptedMigration && controller->isStoreTypeDeactivated(kDropbox)) {
                // An earlier launch switched the type off for a migration and died before bringing it back.
                run->migrationStarted = true;
                run->migrationWorked = true;
            }
        }
    } else {
        DBClientsManager::setupWithTransportConfig(config);
    }

    controller->reloadNoteStoresWithLoadCompletedHandler(
        [controller, loaded](const VDNoteStoreLoadRecords&) {
            if (controller->noteStores().empty()) {
                // Every wait of the activation is bounded: a store that never answers fails it, and L runs anyway.
                controller->activateStoreType(
                    "local", [loaded](std::int64_t result, const auto&, const std::optional<fnd::Error>& error) {
                        if (error) {
                            EXLogError("The local store could not be activated (%lld): %s",
                                       static_cast<long long>(result), error->description().c_str());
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
