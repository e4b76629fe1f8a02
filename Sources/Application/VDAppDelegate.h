// VDAppDelegate: the application delegate. It brings the program up on the main thread in one fixed order (crash
// reporting, network status, network time, analytics, network-activity indicator, cloud key-value store, review
// prompt, appearance, main window, Dropbox, note stores, Evernote, clean-up of temporary folders, low-disk alert,
// remote notifications), owns what lives as long as the process (window and its sliding split container, network
// services, remote notifications, the observers of the launch, the notes list), loads and starts the note stores and
// announces when they have loaded and started, routes opened documents, and reacts to the background, foreground
// and active transitions. As the split container's delegate it says which scroll views let the container's drag
// go first. Until the tags sidebar and the notes list are view controllers, plain controllers hold their places in
// the split container, and the notes list works in its least form beside it.
//
// Ownership: one instance for the process, held by ui::Application as its delegate; sharedAppDelegate() reaches it.
// Threads: main queue only, except the observers of the clock, analytics and network activity, which run on the
// posting thread (the indicator itself changes on the main queue only).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DGDiagnosisViewController.h"
#include "EXReviewHelper.h"
#include "Foundation/ObservationToken.h"
#include "Foundation/OperationQueue.h"
#include "UI/Application.h"
#include "UI/Window.h"
#include "VDNetworkServices.h"
#include "VDNoteImportRoad.h"
#include "VDNotesArchiveImportRoad.h"
#include "VDNotesController+Vindelzar.h"
#include "VDNotesViewController.h"
#include "VDRemoteNotifications.h"
#include "VDSlidingSplitViewController.h"

inline constexpr const char* kVDApplicationDidFinishStartingSyncingNoteStoresNotification =
    "VDApplicationDidFinishStartingSyncingNoteStoresNotification";
inline constexpr const char* kVDAnalyticsEnabledChangedNotification = kDGAnalyticsEnabledChangedNotification;
inline constexpr const char* kVDSystemClockDidChangeNotification = "NSSystemClockDidChangeNotification";

// The identifiers of this deployment (crash reporting, analytics, Dropbox, the store) are configuration: see
// VDDeploymentConfiguration.

class VDAppearance;

class VDAppDelegate : public ui::ApplicationDelegate,
                      public VDSlidingSplitViewControllerDelegate,
                      public std::enable_shared_from_this<VDAppDelegate> {
public:
    // Registers the registered defaults once per process (the entry point calls it before the loop starts).
    static void initialize();
    static std::shared_ptr<VDAppDelegate> create();
    // The delegate of the shared application, when it is a VDAppDelegate.
    static std::shared_ptr<VDAppDelegate> sharedAppDelegate();
    ~VDAppDelegate() override;

    // ---- ui::ApplicationDelegate -----------------------------------------------------------------------------------

    // The launch sequence; returns true.
    bool didFinishLaunching(ui::Application& application) override;
    // Stops every store whose sync status is 3 (started), and only those.
    void didEnterBackground(ui::Application& application) override;
    // Restarts every store whose sync status is 0 (stopped).
    void willEnterForeground(ui::Application& application) override;
    // Turns "saveTakenPicturesToAlbum" off when the photo library is refused, synchronises the cloud key-value store
    // and refreshes the network time.
    void didBecomeActive(ui::Application& application) override;
    // 30 (every orientation) on a tablet; on a phone 26 (portrait and both landscapes) while allowsRotationOnIPhone,
    // else 2 (portrait).
    std::uint32_t supportedInterfaceOrientationsForWindow(ui::Application& application, ui::Window& window) override;

    // ---- VDSlidingSplitViewControllerDelegate ----------------------------------------------------------------------

    // True only for the notes list's collection view.
    std::optional<bool> slidingSplitViewControllerShouldPassthroughScrollView(VDSlidingSplitViewController& split,
                                                                              ui::ScrollView& scrollView) override;

    // ---- State -----------------------------------------------------------------------------------------------------

    const ui::WindowRef& window() const { return window_; }
    // The window's root: the sidebar and the notes list's navigation container.
    const std::shared_ptr<VDSlidingSplitViewController>& splitViewController() const { return splitViewController_; }
    // The store review prompt, made at launch and presented from the window's root; the settings call postReview().
    const std::shared_ptr<EXReviewHelper>& reviewHelper() const { return reviewHelper_; }
    const std::shared_ptr<VDNotesViewController>& notesViewController() const { return notesViewController_; }
    // The road of an opened image to a note, which openPictureInWindow runs once the stores have loaded.
    const std::shared_ptr<VDNoteImportRoad>& noteImportRoad() const { return noteImportRoad_; }
    const std::shared_ptr<VDNetworkServices>& networkServices() const { return networkServices_; }
    const std::shared_ptr<VDRemoteNotifications>& remoteNotifications() const { return remoteNotifications_; }
    const fnd::OperationQueuePtr& handoffQueue() const { return handoffQueue_; }
    bool hasFinishLoadingNoteStores() const { return hasFinishLoadingNoteStores_; }
    bool hasFinishStartingSyncingNoteStores() const { return hasFinishStartingSyncingNoteStores_; }
    bool migratingDropboxV1Token() const { return migratingDropboxV1Token_; }
    bool storesInitialized() const { return storesInitialized_; }
    bool allowsRotationOnIPhone() const { return allowsRotationOnIPhone_; }
    void setAllowsRotationOnIPhone(bool allows) { allowsRotationOnIPhone_ = allows; }
    // Keys of the observers registered at launch.
    std::vector<std::string> registeredObserverKeys() const;

    // Prepares the "googleAnalytics" backend the first time analytics is on; sets the manager's switch from the
    // user default "com.morvane.diagnosis.analyticsEnabled".
    void updateAnalyticsTracker();
    // Starts the iCloud push channel when a session is signed in and none runs; stops it when signed out.
    void updateCloudKitPushChannel();
    // Whether the iCloud push channel of the current session polls.
    static bool cloudKitPushChannelRunning();

    // ---- Store initialisation
    // ----------------------------------------------------------------------------------------

    // Loads and starts the recorded stores (activating "local" when none loads); the completion runs on the main
    // queue right after "VDApplicationDidFinishLoadingNoteStoresNotification" has been posted.
    void initializeStoresWithCompletion(std::function<void()> completion);
    // What went wrong with the note stores while they were initialised, one sentence each naming the store, the
    // file and the cause: a store that did not load, a store folder moved aside into "Note Stores/Damaged", a local
    // store that could not be activated. Each is also shown in an alert. Empty when every store loaded.
    const std::vector<std::string>& noteStoreProblems() const { return noteStoreProblems_; }

    // ---- Opened documents
    // --------------------------------------------------------------------------------------------

    // The handler that took an opened document: a picture (on the preparation screen), a note archive (its import
    // ends through the archive road's end handler), an account's callback, a sample-notes link or a note package
    // (both end through the package end handler); None when no handler took it.
    enum class DocumentRoad { None, Picture, Archive, AccountCallback, SampleLink, Package };
    // Tries the handlers of opened documents in order; the first that takes the URL. When none does, `error` holds
    // why a picture was refused, if the URL was one.
    DocumentRoad openDocumentURL(const std::filesystem::path& url, fnd::Error* error = nullptr);
    // openDocumentURL, true when a handler took the URL.
    bool openURL(const std::filesystem::path& url, fnd::Error* error = nullptr) {
        return openDocumentURL(url, error) != DocumentRoad::None;
    }
    // A file whose type is an image, decoded and opened in the window as a new note (openPictureInWindow); false
    // otherwise. A picture larger than the preparation accepts is refused from its header, before it is decoded; the
    // error says why a picture was refused (too large, damaged, or data that ends early).
    bool handleOpenInWithFileURL(const std::filesystem::path& url, fnd::Error* error = nullptr);
    // The window road of a picture, which every picture opened from outside takes: before the stores have loaded it
    // waits for them (the latest picture wins, and a note archive that waited too runs instead of it); then the note
    // import road makes its note, asking which store to use when several are loaded, and shows it on the preparation
    // screen over the notes list.
    void openPictureInWindow(const gfx::ImageHandle& image);

    // ---- Note archives, note packages and sample notes (VDAppDelegateOpenURL.cpp) ------------------------------

    // A file whose type is a note archive, handed to the notes list (which keeps it until the stores have loaded).
    bool importNotesArchiveAtURL(const std::filesystem::path& url);
    // "vindel://create_sample_notes[?filename=NAME]" (scheme and host in any case): downloads <base>/NAME (base: the
    // user default "VDSamplePackageBaseURL", https only, http on loopback; NAME one component of
    // [A-Za-z0-9._-], 1 to 100 characters, no leading ".", "vindel-samples.zip" by default) into the temporary
    // folder "vindelzar packages" (at most 64 MiB, 60 s) and imports it. In the window the user confirms first.
    // True whenever the URL is of that form, even when refused (the end handler tells why).
    bool importVindelzarFromCallbackURL(const std::string& url);
    // A note package file: imported now, or kept until the stores have loaded (the latest wins), with `options`.
    bool importVindelzarFromFileURL(const std::filesystem::path& url, bool silently,
                                    VDVindelzarImportOptions options = {});
    void importIfNeededVindelzarIfStoresAreLoaded();
    // The sample package of the resources, into the stores of a first launch. "sampleNotesImported" is set once
    // every note is made and committed; an import that a run's end cut off is taken up at the next launch, which
    // makes only the notes still missing.
    void createSampleNotesIfNeeded();
    // Asked before each sample note is made: true stops the import there, as the end of a run would (tests).
    void setSampleNotesShouldStop(std::function<bool()> shouldStop) { sampleNotesShouldStop_ = std::move(shouldStop); }
    // The sample package again (Restore Sample Notes): only the sample notes that no store holds any longer are
    // made, dated as at the first launch (the moment of the first import is kept; without it, the annotation alone
    // tells a sample note that is there).
    void createSampleNotesSilently(bool silently);
    void createSampleNotesFromSettingsScreen();
    const std::optional<std::filesystem::path>& vindelzarArchiveURLToExtractWhenStoresAreLoaded() const {
        return vindelzarArchiveURLToExtractWhenStoresAreLoaded_;
    }
    // The road of opened note archives, which the notes list runs once the stores have loaded.
    const std::shared_ptr<VDNotesArchiveImportRoad>& notesArchiveImportRoad() const { return notesArchiveImportRoad_; }
    // Told when a package import or a sample download ends: the package's path (or the link), notes made, notes
    // skipped, the error (the headless program and tests).
    using PackageEndHandler = std::function<void(const std::string& source, std::int64_t created, std::int64_t skipped,
                                                 const std::optional<fnd::Error>& error)>;
    void setPackageEndHandler(PackageEndHandler handler) { packageEndHandler_ = std::move(handler); }
    // Told when the window asks the user about a sample-notes link before downloading it: the link and the question
    // as one line (VDAlertQuestion). A cancelled question ends through the package end handler with error
    // VDErrorCodeCancelledInWindow.
    using DocumentQuestionHandler = std::function<void(const std::string& source, const std::string& question)>;
    void setDocumentQuestionHandler(DocumentQuestionHandler handler) { documentQuestionHandler_ = std::move(handler); }
    // Whether a sample download asks the user first (the window); the command line does not.
    void setConfirmsSampleDownloads(bool confirms) { confirmsSampleDownloads_ = confirms; }
    // Package imports under way (the first launch's sample notes among them); the headless program waits for them.
    int packageImportsRunning() const { return packageImportsRunning_; }
    // A run started to handle one document or command (the command line) leaves the sample notes to a later launch.
    void setDefersSampleNotes(bool defers) { defersSampleNotes_ = defers; }

    // ---- Shortcuts, continuation and search restoration (VDAppDelegateContinuation.cpp) ----------------------

    // Home-screen shortcut types and the activity types the delegate continues besides the platform's own.
    static constexpr const char* kAddNoteShortcutType = "com.morvane.vindel.shortcut.addnote";
    static constexpr const char* kSearchShortcutType = "com.morvane.vindel.shortcut.search";

    // A URL or document from outside goes to openURL (a "file:" URL as its path).
    bool openURL(ui::Application& application, const std::string& url) override;
    // A file dropped on the window opens as `vindel FILE` would; a refusal is said in the window with its reason.
    void openDroppedFile(ui::Application& application, const std::string& path) override;
    // Brings the notes list to rest and hands it the shortcut; the completion hears whether the list was at rest.
    void performActionForShortcutItem(ui::Application& application, const ui::ApplicationShortcutItem& item,
                                      std::function<void(bool)> completion) override;
    // Refused while a restoration runs or when the list cannot be brought to rest; a note continuation shows the
    // progress display (cancellable) until the note is found.
    bool willContinueUserActivityWithType(ui::Application& application, const std::string& type) override;
    // A search continuation fills the list's search; a note continuation queues the restore operation on
    // handoffQueue. False when the user cancelled while the activity was on its way. The handler is never called.
    bool continueUserActivity(ui::Application& application, const sys::UserActivity& activity,
                              RestorationHandler restorationHandler) override;
    // For any type but the search continuation: dismisses the progress display and alerts.
    void didFailToContinueUserActivityWithType(ui::Application& application, const std::string& type,
                                               const fnd::Error& error) override;
    // Sets "version" to 1 in the activity's user info.
    void didUpdateUserActivity(ui::Application& application, sys::UserActivity& activity) override;
    // Runs a search continuation now, or keeps it (the latest wins) until the stores have loaded.
    void continueSpotlightSearchWithActivity(const std::optional<sys::UserActivity>& activity);
    void continueIfNeededSpotlightSearchIfStoresAreLoaded();
    // "vindel://create" and "vindel://search" (any case) perform the matching shortcut; true for those only.
    bool debug_testActionWithLaunchURL(const std::string& url);
    bool cancelsHandoffRestoration() const { return cancelsHandoffRestoration_; }
    const std::optional<sys::UserActivity>& spotlightSearchContinuationActivityToLoadWhenStoresAreLoaded() const {
        return spotlightSearchContinuationActivityToLoadWhenStoresAreLoaded_;
    }
    // Told when a note restoration ends: the note, or the error, or neither when it was cancelled (the program).
    using RestorationEndHandler = std::function<void(const VDNotePtr& note, const std::optional<fnd::Error>& error)>;
    void setRestorationEndHandler(RestorationEndHandler handler) { restorationEndHandler_ = std::move(handler); }
    // Seconds between making a restored note visible and opening it.
    static constexpr double kOpenRestoredNoteDelay = 0.2;

    // ---- Low disk space
    // ------------------------------------------------------------------------------------------------

    // Where the launch reads the free bytes of the documents' file system (tests replace it).
    void setAvailableDiskSpaceProvider(std::function<std::uint64_t()> provider) {
        availableDiskSpace_ = std::move(provider);
    }
    // Queues the alert "application_insufficient_storage_alert_title" when fewer than 50 MiB are free; with a
    // warning printer set, hands it the alert's title and message instead.
    void checkAvailableDiskSpace();
    // Where a run without a window sends the warnings a window would show as alerts (nobody would see the alert,
    // and a run that drives a screen must not take a warning put over that screen for the screen's own answer).
    using WarningPrinter = std::function<void(const std::string& title, const std::string& message)>;
    void setWarningPrinter(WarningPrinter printer) { warningPrinter_ = std::move(printer); }

    // Removes the temporary folders that share sheets and the camera leave behind.
    static void cleanupTemporaryDirectories();

    static constexpr std::uint64_t kLowDiskSpaceLimit = 52428800; // 50 MiB
    static constexpr double kLowDiskAlertDelay = 0.5;
    static constexpr double kNetworkActivityIndicatorDelay = 0.3;
    static constexpr double kSidebarWidth = 280.0;

private:
    VDAppDelegate();

    // The steps of the launch, in the order didFinishLaunching takes them.
    void startCrashReporting();
    // Removes the camera's pictures of earlier runs; page detection follows the application's active state.
    void prepareCameraAndPageDetection();
    // Network status, and network time refreshed when the system clock changes.
    void startNetworkServices();
    // The analytics tracker and the network-activity indicator, each following its notification.
    void followAnalyticsAndNetworkActivity();
    void prepareReviewPrompt();
    // The shared appearance's defaults, and the selection lists' tint.
    VDAppearance& prepareAppearance();
    // The window, and the import roads of pictures and note archives.
    void buildWindowAndImportRoads(const VDAppearance& appearance);
    // The split container with the notes list (buildNotesList), the welcome sheet and the sidebar, as the window's
    // root.
    void buildMainScreen(const VDAppearance& appearance);
    // The notes list and the roads, makers and recorders it reaches the rest of the program through.
    void buildNotesList();
    // Alerts and the review prompt presented from the window's root; the window made key and shown.
    void showWindow();
    // The account manager's hold on the store types, then Dropbox.
    void prepareDropbox();
    // Loads the stores; the work that waited for them runs once they have.
    void loadNoteStores();
    // The temporary folders of earlier runs removed in the background; the low-disk check queued.
    void scheduleCleanupAndDiskCheck();
    // The iCloud push channel, following the signed-in session.
    void followCloudKitPushes();
    // Whether the stores have loaded, asked by the notes list and the archive road.
    std::function<bool()> storesLoadedProvider();

    void registerObserver(const std::string& key, std::unique_ptr<fnd::ObservationToken> token);
    void networkActivityDidChange();
    // Records a problem of the store initialisation and queues its alert.
    void reportNoteStoreProblem(const std::string& title, const std::string& message);
    // Imports a note package, counted among the package imports and held as background work until it ends; `ended`
    // hears the notes skipped and the error first.
    using PackageImportEnd = std::function<void(std::int64_t skipped, const std::optional<fnd::Error>& error)>;
    void importVindelzarPackage(const std::filesystem::path& path, bool silently, VDVindelzarImportOptions options,
                                PackageImportEnd ended);
    // Runs the picture that waited for the stores, once they have loaded.
    void openPictureIfWaitingForStores();

    ui::WindowRef window_;
    std::shared_ptr<VDSlidingSplitViewController> splitViewController_;
    std::shared_ptr<EXReviewHelper> reviewHelper_;
    std::shared_ptr<VDNotesViewController> notesViewController_;
    std::shared_ptr<VDNoteImportRoad> noteImportRoad_;
    std::shared_ptr<VDNotesArchiveImportRoad> notesArchiveImportRoad_;
    // A picture opened before the stores had loaded, and whether a note archive was handed to the list meanwhile.
    gfx::ImageHandle pictureWaitingForStores_;
    bool archiveWaitedForStores_ = false;
    std::optional<std::filesystem::path> vindelzarArchiveURLToExtractWhenStoresAreLoaded_;
    VDVindelzarImportOptions vindelzarOptionsWhenStoresAreLoaded_;
    PackageEndHandler packageEndHandler_;
    DocumentQuestionHandler documentQuestionHandler_;
    std::shared_ptr<void> sampleDownloadClient_;
    bool confirmsSampleDownloads_ = true;
    int packageImportsRunning_ = 0;
    bool defersSampleNotes_ = false;
    bool sampleNotesImporting_ = false;
    std::function<bool()> sampleNotesShouldStop_;
    std::shared_ptr<VDNetworkServices> networkServices_;
    std::shared_ptr<VDRemoteNotifications> remoteNotifications_;
    bool cloudKitPushChannelStarting_ = false; // main queue only
    fnd::OperationQueuePtr handoffQueue_;
    bool cancelsHandoffRestoration_ = false;
    // From a continued note's search until its end has been told: the search may end long before (at once when the
    // stores have loaded), and another continuation meanwhile would take the end that is still to be told.
    bool restoringNote_ = false;
    std::optional<sys::UserActivity> spotlightSearchContinuationActivityToLoadWhenStoresAreLoaded_;
    RestorationEndHandler restorationEndHandler_;
    std::map<std::string, std::unique_ptr<fnd::ObservationToken>> registeredObservers_;
    std::function<std::uint64_t()> availableDiskSpace_;
    WarningPrinter warningPrinter_;
    std::atomic<bool> networkActive_{false};
    std::vector<std::string> noteStoreProblems_;
    std::atomic<bool> hasFinishLoadingNoteStores_{false}; // read by a note's restoration on its queue too
    bool hasFinishStartingSyncingNoteStores_ = false;
    bool migratingDropboxV1Token_ = false;
    bool storesInitialized_ = false;
    bool allowsRotationOnIPhone_ = false;
};
