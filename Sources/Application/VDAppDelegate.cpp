#include "VDAppDelegate.h"

#include <mutex>
#include <system_error>

#include "DGiOSReport.h"
#include "DeviceAdditions.h"
#include "EXDebug.h"
#include "FileAdditions.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "MATrackingManager.h"
#include "MXCameraPickerViewController.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "MorvUI/MVFileRepresentationActivity.h"
#include "MorvUI/MVSelectionTableViewController.h"
#include "NoteStoreConstants.h"
#include "Photos/PhotoLibrary.h"
#include "ServiceStores/CloudKit/CloudKitNoteStore.h"
#include "ServiceStores/CloudKit/CloudKitPushChannel.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "ServiceStores/Dropbox/DropboxNoteStore.h"
#include "ServiceStores/Evernote/EvernoteNoteStore.h"
#include "System/CrashReporter.h"
#include "UI/MailComposeViewController.h"
#include "UI/Screen.h"
#include "VDAccountManager.h"
#include "VDAppearance.h"
#include "VDArchiveViewController.h"
#include "VDDefaults.h"
#include "VDDeploymentConfiguration.h"
#include "VDLocalNoteStore.h"
#include "VDNavigationController.h"
#include "VDNoteActivityViewController.h"
#include "VDNoteTemplateActivityItemProvider.h"
#include "VDNoteViewController.h"
#include "VDNotesController.h"
#include "VDSettingsPresentation.h"
#include "VDTagsViewController.h"
#include "VDWelcomeTransitioningDelegate.h"
#include "VDWelcomeViewController.h"

namespace {

// The push channel of the signed-in iCloud session; it polls while the session lasts.
std::shared_ptr<vd_cloudkit::CloudKitPushChannel>& cloudKitPushChannel() {
    static std::shared_ptr<vd_cloudkit::CloudKitPushChannel> channel;
    return channel;
}

} // namespace

void VDAppDelegate::initialize() {
    // Once for each standard defaults the program meets: tests and the screen gallery start over with fresh ones,
    // which must hold the registered values too (a canvas style read without them draws black on black).
    static std::mutex mutex;
    static const fnd::UserDefaults* registered = nullptr;
    std::lock_guard lock(mutex);
    fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
    if (&defaults != registered) {
        defaults.registerDefaults(VDDefaults::defaultValues());
        registered = &defaults;
    }
}

std::shared_ptr<VDAppDelegate> VDAppDelegate::create() {
    initialize();
    return std::shared_ptr<VDAppDelegate>(new VDAppDelegate());
}

std::uint32_t VDAppDelegate::supportedInterfaceOrientationsForWindow(ui::Application&, ui::Window&) {
    if (ex_isiPad()) {
        return ui::kInterfaceOrientationMaskAll;
    }
    return allowsRotationOnIPhone_ ? ui::kInterfaceOrientationMaskAllButUpsideDown
                                   : ui::kInterfaceOrientationMaskPortrait;
}

std::shared_ptr<VDAppDelegate> VDAppDelegate::sharedAppDelegate() {
    return std::dynamic_pointer_cast<VDAppDelegate>(ui::Application::sharedApplication().delegate());
}

VDAppDelegate::VDAppDelegate() : availableDiskSpace_(&ex_availableDiskSpace) {
    handoffQueue_ = fnd::OperationQueue::create();
    handoffQueue_->setMaxConcurrentOperationCount(1);
    // The store classes this program serves.
    VDLocalNoteStore::registerClass();
    vd_cloudkit::CloudKitNoteStore::registerClass();
    vd_dropbox::DropboxNoteStore::registerClass();
    vd_evernote::EvernoteNoteStore::registerClass();
}

VDAppDelegate::~VDAppDelegate() {
    registeredObservers_.clear();
    if (networkServices_) {
        networkServices_->reachability()->stopNotifier();
    }
}

std::vector<std::string> VDAppDelegate::registeredObserverKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, token] : registeredObservers_) {
        keys.push_back(key);
    }
    return keys;
}

void VDAppDelegate::registerObserver(const std::string& key, std::unique_ptr<fnd::ObservationToken> token) {
    registeredObservers_[key] = std::move(token);
}

// ---- Launch
// ------------------------------------------------------------------------------------------------------------

bool VDAppDelegate::didFinishLaunching(ui::Application&) {
    // The order of the steps matters: crash reporting covers what follows, the window is shown before the stores
    // load into its list, and the stores' completion runs the work that waited for them.
    startCrashReporting();
    prepareCameraAndPageDetection();
    startNetworkServices();
    followAnalyticsAndNetworkActivity();
    // 7. Cloud key-value store.
    fnd::UbiquitousKeyValueStore::defaultStore().synchronize();
    prepareReviewPrompt();
    VDAppearance& appearance = prepareAppearance();
    buildWindowAndImportRoads(appearance);
    buildMainScreen(appearance);
    showWindow();
    prepareDropbox();
    loadNoteStores();
    // 15. Evernote.
    VDAccountManager::sharedManager().prepareEvernote();
    scheduleCleanupAndDiskCheck();
    EXLogVerbose("startup: end");
    followCloudKitPushes();
    return true;
}

void VDAppDelegate::startCrashReporting() {
    // 1. Crash reporting first, so that the rest of the launch is covered.
    sys::CrashReporter::shared().configure(VDDeploymentConfiguration::crashReportingIdentifier());
    sys::CrashReporter::shared().start();
    EXLogVerbose("startup: begin");
}

void VDAppDelegate::prepareCameraAndPageDetection() {
    // Pictures the camera left behind in an earlier run are not kept.
    MXCameraPickerViewController::cleanupTemporaryDirectories();

    // Page detection uses the GPU only while the application is active: from now on the device additions answer
    // from the application's state, so detection stops in the background.
    ex_setApplicationActiveQuery(
        [] { return ui::Application::sharedApplication().applicationState() == ui::ApplicationState::Active; });
}

void VDAppDelegate::startNetworkServices() {
    std::weak_ptr<VDAppDelegate> weak = weak_from_this();
    // 2-3. Network status, its changes smoothed by the network services.
    if (!networkServices_) {
        networkServices_ = VDNetworkServices::create();
    }
    networkServices_->startReachability();

    // 4. Network time, and its refresh when the system clock changes.
    networkServices_->startNetworkTimeThread();
    registerObserver("clock",
                     fnd::NotificationCenter::defaultCenter().addObserver(
                         kVDSystemClockDidChangeNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
                             fnd::DispatchQueue::main()->async([weak] {
                                 if (auto self = weak.lock()) {
                                     self->networkServices_->updateNetworkTime();
                                 }
                             });
                         }));
}

void VDAppDelegate::followAnalyticsAndNetworkActivity() {
    std::weak_ptr<VDAppDelegate> weak = weak_from_this();
    auto& center = fnd::NotificationCenter::defaultCenter();
    // 5. Analytics, following its switch.
    updateAnalyticsTracker();
    registerObserver("analytics", center.addObserver(kVDAnalyticsEnabledChangedNotification, nullptr, nullptr,
                                                     [weak](const fnd::Notification&) {
                                                         if (auto self = weak.lock()) {
                                                             self->updateAnalyticsTracker();
                                                         }
                                                     }));

    // 6. Network-activity indicator.
    registerObserver("networkActivityObserver", center.addObserver(VDNetworkActivityDidChangeNotification, nullptr,
                                                                   nullptr, [weak](const fnd::Notification&) {
                                                                       if (auto self = weak.lock()) {
                                                                           self->networkActivityDidChange();
                                                                       }
                                                                   }));
}

void VDAppDelegate::prepareReviewPrompt() {
    // 8. The review prompt: proposed after 20 uses, at most every 14 days, in the program's own words; the review
    // page opens through the application. Without a review page set (VDReviewPageURL) there is nothing to review
    // at, and no prompt and no review row.
    if (const std::string reviewPage = VDDeploymentConfiguration::reviewPageURL(); !reviewPage.empty()) {
        reviewHelper_ = EXReviewHelper::reviewHelperWithApplicationIdentifier(
            VDDeploymentConfiguration::applicationStoreIdentifier());
        reviewHelper_->reviewPageURL = reviewPage;
        reviewHelper_->daysBetweenProposals = 14.0f;
        reviewHelper_->useThreshold = 20;
        reviewHelper_->title = ex_translate("review_title");
        reviewHelper_->message = ex_translate("review_msg");
        reviewHelper_->now = ex_translate("review_ok");
        reviewHelper_->later = ex_translate("review_later");
        reviewHelper_->never = ex_translate("review_never");
    }
    EXReviewHelper::setReportingURLOpener([](const std::string& url, EXReviewHelper::OpenCompletion completion) {
        ui::Application::sharedApplication().openURL(url, std::move(completion));
    });
}

VDAppearance& VDAppDelegate::prepareAppearance() {
    // 9. Appearance.
    auto& appearance = VDAppearance::sharedAppearance();
    appearance.initizalizeDefaults();

    // Selection lists take the tint for dark content of the theme of the program's container that shows them.
    MVSelectionTableViewController::setContainerTint(
        [](const ui::NavigationController& navigation) -> std::optional<gfx::Color> {
            const auto* themed = dynamic_cast<const VDNavigationController*>(&navigation);
            const auto theme = themed ? themed->appearanceTheme() : nullptr;
            return theme ? theme->tintColorForDarkContent : std::nullopt;
        });
    return appearance;
}

std::function<bool()> VDAppDelegate::storesLoadedProvider() {
    std::weak_ptr<VDAppDelegate> weak = weak_from_this();
    return [weak] {
        auto self = weak.lock();
        return self && self->hasFinishLoadingNoteStores_;
    };
}

void VDAppDelegate::buildWindowAndImportRoads(const VDAppearance& appearance) {
    // 10. The window, black, tinted with the generic theme's bar colour (unset: the default tint stays).
    window_ = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    window_->setTintColor(appearance.genericTheme->barTintColor);
    window_->setBackgroundColor(gfx::Color::colorWithWhite(0.0, 1.0));
    noteImportRoad_ = VDNoteImportRoad::create();
    notesArchiveImportRoad_ = VDNotesArchiveImportRoad::create(storesLoadedProvider());
}

void VDAppDelegate::buildMainScreen(const VDAppearance& appearance) {
    // 11. The main screen: the sliding split container with the sidebar and the notes list's navigation container.
    splitViewController_ = ui::ViewController::make<VDSlidingSplitViewController>();
    splitViewController_->setDelegate(weak_from_this());
    splitViewController_->setStatusBarStyle(appearance.defaultTheme->statusBarStyle() == VDStatusBarStyle::LightContent
                                                ? ui::StatusBarStyle::LightContent
                                                : ui::StatusBarStyle::Default);
    splitViewController_->setSidebarWidth(kSidebarWidth);
    splitViewController_->setSidebarBackgroundColor(appearance.sidebarBackgroundColor);
    buildNotesList();
    splitViewController_->setContentViewController(std::make_shared<VDNavigationController>(notesViewController_));
    notesViewController_->setMoveRecorder([](const std::string& serviceName, std::size_t count) {
        MATrackingManager::sharedTrackingManager().recordEvent(
            "Move Notes To", std::optional<std::string>(serviceName),
            std::optional<fnd::Value>(fnd::Value(static_cast<std::int64_t>(count))));
    });
    // The welcome sheet the container slides up at launch (unless "skipWelcomeSheet" is set) and when the support
    // settings show the introduction; while it is up, a phone's window may turn to landscape.
    std::weak_ptr<VDAppDelegate> weakDelegate = shared_from_this();
    VDWelcomeViewController::setShellHooks({[weakDelegate](bool allows) {
                                                if (auto delegate = weakDelegate.lock()) {
                                                    delegate->setAllowsRotationOnIPhone(allows);
                                                }
                                            },
                                            appearance.defaultTheme->tintColorForLightContent});
    VDSlidingSplitViewController::setWelcomeSheetMaker([] {
        return VDWelcomeSheet{ui::ViewController::make<VDWelcomeViewController>(),
                              std::make_shared<VDWelcomeTransitioningDelegate>()};
    });
    // The sidebar of stores and tags, installed after the content pane: it sets the notes list's filters.
    VDTagsViewController::setSettingsMaker(&VDMakeSettingsContainer);
    auto tagsViewController = ui::ViewController::make<VDTagsViewController>();
    tagsViewController->setNotesViewController(notesViewController_);
    splitViewController_->setSidebarViewController(tagsViewController);
    window_->setRootViewController(splitViewController_);
}

void VDAppDelegate::buildNotesList() {
    // The notes list in its navigation container; an archive that opens goes through it once the stores have loaded;
    // the shortcut road is not built yet and says what would run.
    notesViewController_ = ui::ViewController::make<VDNotesViewController>();
    notesViewController_->setStoresLoadedProvider(storesLoadedProvider());
    // The preparation screen of an opened image is shown over the list.
    noteImportRoad_->setParentViewController(notesViewController_);
    std::weak_ptr<VDNoteImportRoad> weakRoad = noteImportRoad_;
    // The create-note sheet's picture sources go through the same import road.
    notesViewController_->setPictureSourceRoad([weakRoad](std::int64_t source, const VDNoteStorePtr& store) {
        if (auto road = weakRoad.lock()) {
            road->presentPickerForSource(static_cast<VDImageSourceType>(source), store);
        }
    });
    std::weak_ptr<VDNotesArchiveImportRoad> weakArchiveRoad = notesArchiveImportRoad_;
    notesViewController_->setArchiveRoad([weakArchiveRoad](const std::filesystem::path& url) {
        if (auto road = weakArchiveRoad.lock()) {
            road->importNotesArchiveAtURL(url);
        }
    });
    vd_installArchiveSheetMaker(notesViewController_);
    notesViewController_->setShortcutRoad(
        [](const std::string& type) { EXLogWarning("Home-screen shortcuts are not built yet: %s", type.c_str()); });
    notesViewController_->setSearchRoad(
        [](const std::string& query) { EXLogWarning("Search is not built yet: \"%s\"", query.c_str()); });
    // The list opens and creates notes through the note screen, which it cannot link itself.
    VDNotesViewController::setNoteScreenMaker([](const VDNotePtr& note, const fnd::Data& data, VDNoteSourceHint hint) {
        return ui::ViewController::make<VDNoteViewController>(note, data, hint);
    });
    notesViewController_->setEventRecorder([](const std::string& event, const std::string& argument) {
        MATrackingManager::sharedTrackingManager().recordEvent(event, std::optional<std::string>(argument));
    });
    VDNoteViewController::setEventRecorder(
        [](const std::string& event) { MATrackingManager::sharedTrackingManager().recordEvent(event); });
    // The note screen's picture item: the sources sheet, then the import helper, whose page replaces the canvas.
    VDNoteViewController::setReplacePictureRoad(
        [](VDNoteViewController& screen, const std::shared_ptr<ui::BarButtonItem>& item) {
            screen.presentReplacePictureSheet(item);
        });
    std::weak_ptr<VDSlidingSplitViewController> weakSplit = splitViewController_;
    notesViewController_->setSidebarToggleHandler([weakSplit] {
        if (auto split = weakSplit.lock()) {
            split->setSidebarOpened(!split->sidebarOpened(), true);
        }
    });
}

void VDAppDelegate::showWindow() {
    // 12. Alerts and the review prompt's product sheet are presented from the window's root. The window is shown.
    MVAlertControllerStack::sharedStack().setRootViewController(window_->rootViewController());
    if (reviewHelper_) {
        reviewHelper_->viewController = window_->rootViewController();
    }
    ui::Application::sharedApplication().addWindow(window_.get());
    window_->makeKeyAndVisible();
}

void VDAppDelegate::prepareDropbox() {
    // 13. Dropbox. The account manager switches off the store types whose access a service revoked.
    auto notesController = VDNotesController::sharedController();
    std::weak_ptr<VDNotesController> weakController = notesController;
    VDAccountManager::sharedManager().setNotesController(
        VDAccountStoreTypes{[weakController](const std::string& type) {
                                auto controller = weakController.lock();
                                return controller && controller->isStoreTypeActivated(type);
                            },
                            [weakController](const std::string& type, std::function<void()> done) {
                                if (auto controller = weakController.lock()) {
                                    controller->deactivateStoreType(type, std::move(done));
                                }
                            }},
        notesController->notificationCenter());
    VDAccountManager::sharedManager().prepareDropbox();
}

void VDAppDelegate::loadNoteStores() {
    // 14. Note stores; then the work that waited for them: an opened picture, a note package, the first launch's
    // sample notes, a search continued from outside.
    std::weak_ptr<VDAppDelegate> weak = weak_from_this();
    initializeStoresWithCompletion([weak] {
        if (auto self = weak.lock()) {
            self->openPictureIfWaitingForStores();
            self->importIfNeededVindelzarIfStoresAreLoaded();
            self->createSampleNotesIfNeeded();
            self->continueIfNeededSpotlightSearchIfStoresAreLoaded();
        }
    });
}

void VDAppDelegate::scheduleCleanupAndDiskCheck() {
    // 16. Temporary folders of earlier runs, without holding up the launch.
    fnd::DispatchQueue::global(fnd::DispatchQueue::Priority::Background)->async([] { cleanupTemporaryDirectories(); });

    // 17. Low-disk alert.
    std::weak_ptr<VDAppDelegate> weak = weak_from_this();
    fnd::DispatchQueue::main()->after(kLowDiskAlertDelay, [weak] {
        if (auto self = weak.lock()) {
            self->checkAvailableDiskSpace();
        }
    });
}

void VDAppDelegate::followCloudKitPushes() {
    // 18. Pushes of the iCloud store, following the session: a sign-in or sign-out while the program runs starts or
    // stops the push channel.
    if (!remoteNotifications_) {
        remoteNotifications_ = VDRemoteNotifications::create();
    }
    updateCloudKitPushChannel();
    std::weak_ptr<VDAppDelegate> weak = weak_from_this();
    registerObserver("cloudKitPushChannel", fnd::NotificationCenter::defaultCenter().addObserver(
                                                vd_cloudkit::kUbiquityIdentityDidChangeNotification, nullptr, nullptr,
                                                [weak](const fnd::Notification&) {
                                                    fnd::DispatchQueue::main()->async([weak] {
                                                        if (auto self = weak.lock()) {
                                                            self->updateCloudKitPushChannel();
                                                        }
                                                    });
                                                }));
}

bool VDAppDelegate::cloudKitPushChannelRunning() {
    return cloudKitPushChannel() && cloudKitPushChannel()->running();
}

void VDAppDelegate::updateCloudKitPushChannel() {
    auto account = vd_cloudkit::CloudKitAccount::shared();
    if (!account->isAvailable()) {
        // Signed out: the channel of the former session stops polling.
        if (auto channel = std::exchange(cloudKitPushChannel(), nullptr)) {
            fnd::DispatchQueue::global()->async([channel] { channel->stop(); });
        }
        remoteNotifications_->registerCloudKitPushNotifications();
        return;
    }
    if (cloudKitPushChannel() || cloudKitPushChannelStarting_) {
        remoteNotifications_->registerCloudKitPushNotifications();
        return;
    }
    // The channel makes the device token first, off the main queue as it asks the service, so that the
    // registration answers with that token.
    cloudKitPushChannelStarting_ = true;
    std::weak_ptr<VDAppDelegate> weak = weak_from_this();
    fnd::DispatchQueue::global()->async([weak, account] {
        auto channel = std::make_shared<vd_cloudkit::CloudKitPushChannel>(account);
        fnd::Error error;
        if (!channel->start(&error)) {
            EXLogWarning("The iCloud push channel did not start: %s [CKPUSH]", error.description().c_str());
            channel.reset();
        }
        fnd::DispatchQueue::main()->async([weak, channel] {
            auto self = weak.lock();
            if (channel && (!self || self->cloudKitPushChannelStarting_)) {
                cloudKitPushChannel() = channel;
            }
            if (self) {
                self->cloudKitPushChannelStarting_ = false;
                self->remoteNotifications_->registerCloudKitPushNotifications();
            }
        });
    });
}

void VDAppDelegate::updateAnalyticsTracker() {
    const bool enabled = fnd::UserDefaults::standard().boolForKey("com.morvane.diagnosis.analyticsEnabled");
    auto& manager = MATrackingManager::sharedTrackingManager();
    if (enabled && !manager.preparedForService("googleAnalytics")) {
        manager.prepareTrackingForService("googleAnalytics", VDDeploymentConfiguration::analyticsTrackingIdentifier());
    }
    manager.setEnabled(enabled);
}

void VDAppDelegate::networkActivityDidChange() {
    // Computed on the posting thread; the indicator follows the last value 0.3 s later on the main queue.
    networkActive_ =
        VDNotesController::sharedController()->isNetworkActive() || VDAccountManager::sharedManager().isNetworkActive();
    std::weak_ptr<VDAppDelegate> weak = weak_from_this();
    fnd::DispatchQueue::main()->after(kNetworkActivityIndicatorDelay, [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        auto& application = ui::Application::sharedApplication();
        const bool active = self->networkActive_.load();
        if (application.isNetworkActivityIndicatorVisible() != active) {
            application.setNetworkActivityIndicatorVisible(active);
        }
    });
}

void VDAppDelegate::checkAvailableDiskSpace() {
    const std::uint64_t available = availableDiskSpace_ ? availableDiskSpace_() : 0;
    const long long megabytes = static_cast<long long>(available / 1048576);
    EXLogVerbose("Available: %lld MB", megabytes);
    if ((available >> 21) > 24) {
        return;
    }
    const std::string title = ex_translate("application_insufficient_storage_alert_title");
    const std::string message =
        ex_substitutingObjects(ex_translate("application_insufficient_storage_alert_msg"), {std::to_string(megabytes)});
    if (warningPrinter_) {
        warningPrinter_(title, message);
        return;
    }
    auto alert = ui::AlertController::alertControllerWithTitle(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ex_actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
    ex_presentAnimated(alert, true);
}

void VDAppDelegate::cleanupTemporaryDirectories() {
    // The camera's pictures, then the files of the archive, note and share-sheet activities, each removed by the
    // class that writes them.
    std::error_code ignored;
    std::filesystem::remove_all(fnd::Sandbox::path(fnd::Sandbox::Folder::Temporary) / "Capture/Images", ignored);
    VDArchiveNoteActivityItemProvider::cleanupTemporaryDirectory();
    VDNoteTemplateActivityItemProvider::cleanupTemporaryDirectory();
    VDNoteActivityViewController::cleanupTemporaryDirectory();
    MVFileRepresentationActivity::cleanupTemporaryDirectory();
    // Mail attachments and the diagnosis report's log copies stay until the mail program has read them: the next
    // launch removes them.
    ui::MailComposeViewController::cleanupTemporaryDirectory();
    DGiOSReport::cleanupTemporaryDirectory();
}

std::optional<bool> VDAppDelegate::slidingSplitViewControllerShouldPassthroughScrollView(VDSlidingSplitViewController&,
                                                                                         ui::ScrollView& scrollView) {
    return notesViewController_ && notesViewController_->isViewLoaded() &&
           &scrollView == notesViewController_->collectionView().get();
}

// ---- State transitions
// -------------------------------------------------------------------------------------------------

void VDAppDelegate::didEnterBackground(ui::Application&) {
    for (const auto& store : VDNotesController::sharedController()->noteStores()) {
        if (store->syncStatus().get() == VDSyncStatus::Started) {
            store->stopSyncingWithCompletionHandler();
        }
    }
}

void VDAppDelegate::willEnterForeground(ui::Application&) {
    VDNotesController::sharedController()->restartNoteStoreSyncingIfNeeded();
}

void VDAppDelegate::didBecomeActive(ui::Application&) {
    if (photos::PhotoLibrary::isAccessRefused()) {
        fnd::UserDefaults::standard().setBool("saveTakenPicturesToAlbum", false);
    }
    fnd::UbiquitousKeyValueStore::defaultStore().synchronize();
    if (networkServices_) {
        networkServices_->updateNetworkTime();
    }
}
