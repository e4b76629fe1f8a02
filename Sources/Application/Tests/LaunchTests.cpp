// The launch of the application delegate in an empty sandbox: the first load activates the local store before the
// load notification, a store that never answers fails its load instead of holding up the launch, the low-disk
// alert's threshold, the stores that the background and foreground transitions stop and restart, the temporary
// folders the launch removes, and the sample notes of a first launch that an earlier run left unfinished.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationTestSupport.h"
#include "EXLogCapture.h"
#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Semaphore.h"
#include "Foundation/UserDefaults.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "MorvUI/MVSelectionTableViewController.h"
#include "ServiceStores/CloudKit/CloudKitAccount.h"
#include "ServiceStores/CloudKit/CloudKitNoteRecord.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Keychain/Keychain.h"
#include "UI/Application.h"
#include "UI/DocumentPickerViewController.h"
#include "UI/ScrollView.h"
#include "VDAppDelegate.h"
#include "VDAppearance.h"
#include "VDDeploymentConfiguration.h"
#include "VDDropboxTokenMigration.h"
#include "VDHeadlessRoad.h"
#include "VDImageImport.h"
#include "VDLocalNoteStore.h"
#include "VDNavigationController.h"
#include "VDNotesController.h"
#include "VDSlidingSplitViewController.h"
#include "VDTagsViewController.h"
#include "VDWelcomeViewController.h"

namespace {

using LaunchTest = ApplicationLaunchTest;

// A store that takes far longer to start than any wait for it lasts: the slowness is the case, not a wait for work
// (the launch must give up on it at its own timeout and go on).
class SilentLocalNoteStore : public VDLocalNoteStore {
public:
    bool startServiceSyncing(fnd::Error* error) override {
        std::this_thread::sleep_for(std::chrono::seconds(6));
        return VDLocalNoteStore::startServiceSyncing(error);
    }
};

// A store whose start goes on until the test lets it end.
class HeldLocalNoteStore : public VDLocalNoteStore {
public:
    std::shared_ptr<fnd::Semaphore> gate = std::make_shared<fnd::Semaphore>();
    bool startServiceSyncing(fnd::Error* error) override {
        (void)gate->wait(30);
        return VDLocalNoteStore::startServiceSyncing(error);
    }
};

} // namespace

TEST_F(LaunchTest, FirstLaunchActivatesTheLocalStoreBeforeAnnouncingTheLoadAndThenStartsIt) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    bool localActivatedAtLoad = false, localLoadedAtLoad = false, loaded = false, started = false;
    auto loadToken = fnd::NotificationCenter::defaultCenter().addObserver(
        kVDApplicationDidFinishLoadingNoteStoresNotification, nullptr, nullptr, [&](const fnd::Notification&) {
            auto controller = VDNotesController::sharedController();
            localActivatedAtLoad = controller->isStoreTypeActivated("local");
            localLoadedAtLoad = controller->noteStoresWithType("local").has_value();
            loaded = true;
        });
    auto startToken = fnd::NotificationCenter::defaultCenter().addObserver(
        kVDApplicationDidFinishStartingSyncingNoteStoresNotification, nullptr, nullptr,
        [&](const fnd::Notification&) { started = true; });

    auto delegate = launch();
    EXPECT_EQ(ui::ApplicationState::Active, ui::Application::sharedApplication().applicationState());
    EXPECT_TRUE(delegate->storesInitialized());
    EXPECT_FALSE(delegate->migratingDropboxV1Token()); // no Dropbox type was ever on: no migration looked for
    const std::vector<std::string> observers{"analytics", "clock", "cloudKitPushChannel", "networkActivityObserver"};
    EXPECT_EQ(observers, delegate->registeredObserverKeys());

    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return loaded; }, 60));
    EXPECT_TRUE(localActivatedAtLoad);
    EXPECT_TRUE(localLoadedAtLoad);
    EXPECT_TRUE(delegate->hasFinishLoadingNoteStores());
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "Documents/Note Stores/Local.notestore/Notes"));
    // The local store reports its start; the stores started since are announced once they all have.
    auto local = VDNotesController::sharedController()->noteStoresWithType("local");
    ASSERT_TRUE(local);
    EXPECT_TRUE(
        fnd::MainLoop::runUntil([&] { return local->front()->syncStatus().get() == VDSyncStatus::Started; }, 60));
    fnd::MainLoop::runUntil([&] { return started; }, 10);
}

// The first launch's sample notes, cut off after two of them as the end of a run would, are taken up by the next
// launch, which makes the two missing ones and none twice, and only then counts them as done.
TEST_F(LaunchTest, SampleNotesCutOffByTheEndOfARunAreCompletedByTheNextLaunchWithoutDuplicates) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    auto localNotes = [] {
        const auto stores = VDNotesController::sharedController()->noteStoresWithType("local");
        return stores && !stores->empty() ? stores->front()->notes().get() : std::vector<VDNotePtr>{};
    };
    auto delegate = VDAppDelegate::create();
    delegate->setAvailableDiskSpaceProvider([] { return std::uint64_t(1) << 40; });
    delegate->setSampleNotesShouldStop([&] { return localNotes().size() >= 2; });
    ui::Application::sharedApplication().setDelegate(delegate);
    ui::Application::sharedApplication().launch();
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] { return delegate->hasFinishLoadingNoteStores() && delegate->packageImportsRunning() == 0; }, 60));
    ASSERT_EQ(localNotes().size(), 2u);
    EXPECT_FALSE(fnd::UserDefaults::standard().boolForKey("sampleNotesImported"));

    // The next launch.
    delegate->setSampleNotesShouldStop(nullptr);
    delegate->createSampleNotesIfNeeded();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate->packageImportsRunning() == 0; }, 60));
    std::set<std::string> annotations;
    for (const auto& note : localNotes()) {
        annotations.insert(note->annotation().value_or(""));
    }
    EXPECT_EQ(localNotes().size(), 4u);
    EXPECT_EQ(annotations.size(), 4u) << "a sample note was made twice";
    EXPECT_TRUE(fnd::UserDefaults::standard().boolForKey("sampleNotesImported"));

    // Done for good: a later launch makes none.
    delegate->createSampleNotesIfNeeded();
    EXPECT_EQ(delegate->packageImportsRunning(), 0);
    fnd::MainLoop::drain();
    EXPECT_EQ(localNotes().size(), 4u);
}

// Restore Sample Notes brings back the sample notes that are gone, dated as they were, and makes no second copy of
// those still there.
TEST_F(LaunchTest, RestoringTheSampleNotesMakesOnlyTheMissingOnes) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    auto localNotes = [] {
        const auto stores = VDNotesController::sharedController()->noteStoresWithType("local");
        return stores && !stores->empty() ? stores->front()->notes().get() : std::vector<VDNotePtr>{};
    };
    auto dated = [&] {
        std::map<std::string, double> dates;
        for (const auto& note : localNotes()) {
            dates[note->annotation().value_or("")] =
                note->creationDate().value_or(fnd::Date{}).secondsSinceReferenceDate;
        }
        return dates;
    };
    auto delegate = VDAppDelegate::create();
    delegate->setAvailableDiskSpaceProvider([] { return std::uint64_t(1) << 40; });
    ui::Application::sharedApplication().setDelegate(delegate);
    ui::Application::sharedApplication().launch();
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] { return delegate->hasFinishLoadingNoteStores() && delegate->packageImportsRunning() == 0; }, 60));
    ASSERT_EQ(localNotes().size(), 4u);
    const auto samples = dated();

    // One sample deleted, then restored twice: the first brings it back, the second makes nothing.
    const VDNotePtr gone = localNotes().front();
    ASSERT_TRUE(gone->store()->removeNote(gone));
    ASSERT_EQ(localNotes().size(), 3u);
    for (int restore = 0; restore < 2; ++restore) {
        delegate->createSampleNotesSilently(true);
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate->packageImportsRunning() == 0; }, 60));
        fnd::MainLoop::drain();
        EXPECT_EQ(localNotes().size(), 4u) << "after restore " << restore + 1;
        EXPECT_EQ(dated(), samples) << "after restore " << restore + 1;
    }
}

TEST_F(LaunchTest, AStoreThatNeverAnswersFailsItsLoadAndTheLaunchGoesOn) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    fnd::UserDefaults::standard().setObject("VDServiceWaitTimeout", fnd::Value(1.0));
    auto delegate = VDAppDelegate::create();
    // Registered after the delegate, which registers the real local store class.
    VDNoteStore::registerStoreClass({"VDLocalNoteStore", [] { return std::string("Local"); }, false,
                                     [](const std::filesystem::path& url, const fnd::Dictionary& configuration,
                                        fnd::Error* error) -> VDNoteStorePtr {
                                         return VDNoteStore::open<SilentLocalNoteStore>(url, configuration, error);
                                     }});
    ui::Application::sharedApplication().setDelegate(delegate);
    const auto begin = std::chrono::steady_clock::now();
    ui::Application::sharedApplication().launch();

    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate->hasFinishLoadingNoteStores(); }, 20));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, 5.0) << "the launch waited for the silent store";
    // The failed activation leaves the type off and no store loaded.
    EXPECT_FALSE(VDNotesController::sharedController()->isStoreTypeActivated("local"));
    EXPECT_TRUE(VDNotesController::sharedController()->noteStores().empty());
    VDLocalNoteStore::registerClass();
}

TEST_F(LaunchTest, TheWindowsRootIsTheSlidingSplitContainerWithTheNotesListsNavigationContainer) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    // A review page set for the program (without one there is no review prompt).
    fnd::UserDefaults::standard().setObject("VDReviewPageURL", fnd::Value("https://vindel.example.org/review"));
    auto delegate = launch();
    auto split = delegate->splitViewController();
    ASSERT_TRUE(split);
    EXPECT_EQ(split, delegate->window()->rootViewController());
    EXPECT_EQ(delegate, split->delegate().lock());
    EXPECT_EQ(280.0, split->sidebarWidth());
    // The default theme's dark bars ask for light status-bar content.
    EXPECT_EQ(ui::StatusBarStyle::LightContent, split->preferredStatusBarStyle());
    EXPECT_EQ(VDAppearance::sharedAppearance().sidebarBackgroundColor, split->sidebarBackgroundColor());
    ASSERT_TRUE(split->sidebarViewController());
    // The sidebar of stores and tags sets the notes list's filters.
    auto sidebar = std::dynamic_pointer_cast<VDTagsViewController>(split->sidebarViewController());
    ASSERT_TRUE(sidebar);
    EXPECT_EQ(delegate->notesViewController(), sidebar->notesViewController());
    auto content = std::dynamic_pointer_cast<VDNavigationController>(split->contentViewController());
    ASSERT_TRUE(content);
    EXPECT_EQ(1u, content->viewControllers().size());
    // Both panes are embedded in the container, which the window shows.
    EXPECT_EQ(split.get(), split->sidebarViewController()->parentViewController());
    EXPECT_EQ(split.get(), content->parentViewController());
    EXPECT_TRUE(delegate->window()->isKeyWindow());
    EXPECT_EQ(split, MVAlertControllerStack::sharedStack().rootViewController());

    // The review prompt: in the table's words, presented from the same root, opening its page through the
    // application.
    auto review = delegate->reviewHelper();
    ASSERT_TRUE(review);
    EXPECT_EQ(VDDeploymentConfiguration::applicationStoreIdentifier(), review->applicationIdentifier.value_or(0));
    EXPECT_EQ(14.0f, review->daysBetweenProposals);
    EXPECT_EQ(20u, review->useThreshold);
    EXPECT_EQ((std::vector<std::string>{"Enjoying Vindel?", "Review Vindel", "Remind Me Later", "No, Thanks"}),
              (std::vector<std::string>{review->title, review->now, review->later, review->never}));
    EXPECT_NE(std::string::npos, review->message.find("review it"));
    EXPECT_EQ(std::static_pointer_cast<void>(split), review->viewController);
    review->postReview();
    const auto& opened = ui::Application::sharedApplication().openedURLs();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ("https://vindel.example.org/review", opened.back());

    // A selection list takes the tint of its container's theme, in the program's containers only.
    auto themedList = std::make_shared<MVSelectionTableViewController>();
    auto themed = std::make_shared<VDGenericNavigationController>(themedList);
    themed->loadViewIfNeeded();
    themedList->loadViewIfNeeded();
    EXPECT_EQ(*VDAppearance::sharedAppearance().genericTheme->tintColorForDarkContent,
              themedList->tableView()->tintColor());
    auto defaultList = std::make_shared<MVSelectionTableViewController>();
    auto defaultThemed = std::make_shared<VDNavigationController>(defaultList);
    defaultThemed->loadViewIfNeeded();
    defaultList->loadViewIfNeeded();
    EXPECT_EQ(*VDAppearance::sharedAppearance().defaultTheme->tintColorForDarkContent,
              defaultList->tableView()->tintColor());
    auto plainList = std::make_shared<MVSelectionTableViewController>();
    auto plain = std::make_shared<ui::NavigationController>(plainList);
    plain->loadViewIfNeeded();
    plainList->loadViewIfNeeded();
    EXPECT_NE(*VDAppearance::sharedAppearance().defaultTheme->tintColorForDarkContent,
              plainList->tableView()->tintColor());

    // No scroll view lets the container's drag go first while the notes list has no collection view.
    auto scrollView = ui::View::make<ui::ScrollView>(ui::Rect(0, 0, 100, 100));
    EXPECT_EQ(std::optional<bool>(false),
              delegate->slidingSplitViewControllerShouldPassthroughScrollView(*split, *scrollView));
    // "skipWelcomeSheet" is off in a new sandbox: the container shows the welcome sheet over the main screen, and
    // an alert queued then is presented over the sheet, from the end of the presentation chain.
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            auto* sheet = split->presentedViewController();
            return sheet && !sheet->isBeingPresented();
        },
        5));
    delegate->setAvailableDiskSpaceProvider([] { return std::uint64_t(10) << 20; });
    delegate->checkAvailableDiskSpace();
    auto* welcome = split->presentedViewController();
    EXPECT_TRUE(dynamic_cast<VDWelcomeViewController*>(welcome)) << "the welcome card the launch installs";
    auto* alert = dynamic_cast<ui::AlertController*>(welcome->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_NE(std::string::npos, alert->message().value_or("").find(" 10 MB"));
}

// A store that is not the local one, for the store question.
class OtherNoteStore : public VDLocalNoteStore {
public:
    std::string type() const override { return "dropbox"; }
    std::string name() const override { return "Other"; }
};

// The command line takes the picture's road itself: with several stores the note goes to the local one, which is
// said, and no store question, preparation screen or alert is put up on the way.
TEST_F(LaunchTest, WithSeveralStoresTheHeadlessRoadPutsTheNoteInTheLocalStoreWithoutAScreen) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    auto delegate = launch();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate->hasFinishLoadingNoteStores(); }, 60));
    auto controller = VDNotesController::sharedController();
    auto locals = controller->noteStoresWithType("local");
    ASSERT_TRUE(locals);
    auto local = locals->front();
    auto other = VDNoteStore::open<OtherNoteStore>(root_ / "Other.notestore", {{"storeType", "dropbox"}}, nullptr);
    ASSERT_TRUE(other);
    controller->setNoteStores({other, local});

    std::vector<std::string> lines;
    // The list's preparation screens say when they show a picture.
    bool shown = false;
    delegate->noteImportRoad()->setPictureShownHandler([&](bool) { shown = true; });
    const auto result = VDRunHeadlessRoad(*delegate, VINDEL_SAMPLE_PICTURE, 60,
                                          [&](const std::string& line) { lines.push_back(line); });
    delegate->noteImportRoad()->setPictureShownHandler(nullptr);
    ASSERT_FALSE(result.failure) << *result.failure;
    EXPECT_EQ(local, result.note->store());
    EXPECT_TRUE(std::filesystem::exists(result.imageURL));
    EXPECT_TRUE(result.pageDetected);
    EXPECT_EQ(lines, (std::vector<std::string>{"Several note stores are loaded; the note goes to the local store (" +
                                                   local->name() + ").",
                                               "A page was found in the picture and cropped to."}));
    EXPECT_FALSE(shown) << "no preparation screen on the way";
    EXPECT_FALSE(delegate->noteImportRoad()->imagePreparationSource());
    EXPECT_FALSE(dynamic_cast<ui::AlertController*>(
        ex_topViewController(MVAlertControllerStack::sharedStack().rootViewController().get())));
    EXPECT_TRUE(MVAlertControllerStack::sharedStack().stackItems().empty());
    controller->setNoteStores({local});
}

// The create-note sheet's document source: the import road shows the file chooser over the list, and its Cancel
// ends the road with no note.
TEST_F(LaunchTest, TheSheetsDocumentSourceShowsTheFileChooserWhoseCancelEndsTheRoad) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    auto delegate = launch();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate->hasFinishLoadingNoteStores(); }, 60));
    auto local = VDNotesController::sharedController()->noteStoresWithType("local")->front();
    std::vector<VDNotePtr> ended;
    delegate->noteImportRoad()->setImportEndHandler(
        [&](const VDNotePtr& note, const std::optional<fnd::Error>&) { ended.push_back(note); });
    delegate->noteImportRoad()->presentPickerForSource(VDImageSourceTypeDocumentPicker, local);
    ui::DocumentPickerViewController* chooser = nullptr;
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            chooser = dynamic_cast<ui::DocumentPickerViewController*>(
                ex_topViewController(delegate->window()->rootViewController().get()));
            return chooser != nullptr;
        },
        10));
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return !chooser->isBeingPresented(); }, 10));
    chooser->cancel();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return !ended.empty(); }, 10));
    EXPECT_EQ(ended, std::vector<VDNotePtr>{nullptr});
    EXPECT_FALSE(delegate->noteImportRoad()->imagePreparationSource());
}

// A picture opened in the window before the stores have loaded waits for them, then takes the import road onto the
// preparation screen: the shell's window road keeps it, not the notes list.
TEST_F(LaunchTest, APictureOpenedBeforeTheStoresHaveLoadedShowsOnThePreparationScreenOnceTheyHave) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    auto delegate = launch();
    // The stores end their load on the main queue, which has not run since the launch.
    ASSERT_FALSE(delegate->hasFinishLoadingNoteStores());
    bool shown = false;
    delegate->noteImportRoad()->setPictureShownHandler([&](bool) { shown = true; });
    const gfx::ImageRef bitmap = VDDecodePictureForPreparation(VINDEL_SAMPLE_PICTURE, nullptr);
    ASSERT_TRUE(bitmap);
    delegate->openPictureInWindow(gfx::Image::withCGImage(bitmap));
    EXPECT_FALSE(delegate->noteImportRoad()->imagePreparationSource()) << "nothing to make the note in yet";
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate->hasFinishLoadingNoteStores(); }, 60));
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return shown; }, 60));
    EXPECT_TRUE(delegate->noteImportRoad()->imagePreparationSource());
    delegate->noteImportRoad()->setPictureShownHandler(nullptr);
}

// Of the requests that wait for the stores at most one runs: a note archive opened meanwhile goes first, and the
// picture is dropped, which the log says.
TEST_F(LaunchTest, APictureThatWaitedWithANoteArchiveIsDroppedForTheArchive) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    auto log = EXLogCapture::add();
    auto delegate = launch();
    ASSERT_FALSE(delegate->hasFinishLoadingNoteStores());
    const auto archive = root_ / "notes.vindelpack";
    std::ofstream(archive) << "an archive";
    const gfx::ImageRef bitmap = VDDecodePictureForPreparation(VINDEL_SAMPLE_PICTURE, nullptr);
    ASSERT_TRUE(bitmap);
    delegate->openPictureInWindow(gfx::Image::withCGImage(bitmap));
    ASSERT_TRUE(delegate->importNotesArchiveAtURL(archive));
    // The stores' completion runs in the same pass of the main loop that marks them loaded.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate->hasFinishLoadingNoteStores(); }, 60));
    EXPECT_EQ(log->count("An image that waited for the note stores is dropped"), 1u);
    EXPECT_FALSE(delegate->noteImportRoad()->imagePreparationSource());
}

TEST_F(LaunchTest, LowDiskAlertBelowFiftyMebibytesShowsTheWholeMegabytes) {
    // A run without a window has a warning printer: the warning is printed, and nothing is put over the screen the
    // run drives (an alert there ended a picture's road on a nearly full disk although the note fitted).
    struct Case {
        std::uint64_t freeBytes;
        bool printer;
        bool warned;
        std::string megabytes;
    };
    const Case cases[] = {{52428799, false, true, "49"},  {52428800, false, false, ""},    {0, false, true, "0"},
                          {1ull << 40, false, false, ""}, {40ull << 20, true, true, "40"}, {52428800, true, false, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.freeBytes) + (c.printer ? " bytes, printed" : " bytes"));
        auto& stack = MVAlertControllerStack::sharedStack();
        stack.resetForTesting();
        auto window = ui::View::make<ui::Window>(ui::Rect(0, 0, 320, 568));
        auto root = ui::ViewController::make();
        window->setRootViewController(root);
        stack.setRootViewController(root);
        auto delegate = VDAppDelegate::create();
        std::vector<std::pair<std::string, std::string>> printed;
        if (c.printer) {
            delegate->setWarningPrinter(
                [&](const std::string& title, const std::string& message) { printed.emplace_back(title, message); });
        }
        delegate->setAvailableDiskSpaceProvider([&] { return c.freeBytes; });
        delegate->checkAvailableDiskSpace();
        auto* alert = dynamic_cast<ui::AlertController*>(root->presentedViewController());
        EXPECT_TRUE(stack.stackItems().empty());
        if (c.printer) {
            EXPECT_EQ(alert, nullptr);
            ASSERT_EQ(printed.size(), c.warned ? 1u : 0u);
            if (c.warned) {
                EXPECT_EQ(printed[0].first, "Storage Almost Full");
                EXPECT_NE(printed[0].second.find(" " + c.megabytes + " MB"), std::string::npos) << printed[0].second;
            }
            continue;
        }
        ASSERT_EQ(c.warned, alert != nullptr);
        if (!c.warned) {
            continue;
        }
        EXPECT_EQ(ui::AlertControllerStyle::Alert, alert->preferredStyle());
        EXPECT_EQ("Storage Almost Full", alert->title().value_or(""));
        EXPECT_NE(std::string::npos, alert->message().value_or("").find(" " + c.megabytes + " MB"));
        ASSERT_EQ(1u, alert->actions().size());
        EXPECT_EQ(ui::AlertActionStyle::Cancel, alert->actions()[0]->style());
        EXPECT_EQ("OK", alert->actions()[0]->title().value_or(""));
    }
}

TEST_F(LaunchTest, BackgroundStopsOnlyStartedStoresAndForegroundRestartsStoppedOnes) {
    auto controller = VDNotesController::sharedController();
    const auto saved = controller->noteStores();
    auto started = VDNoteStore::open<VDLocalNoteStore>(root_ / "Started.notestore", {{"storeType", "local"}}, nullptr);
    auto starting =
        VDNoteStore::open<VDLocalNoteStore>(root_ / "Starting.notestore", {{"storeType", "local"}}, nullptr);
    ASSERT_TRUE(started && starting);
    bool didStart = false;
    started->startSyncingWithCompletionHandler([&](bool ok, const auto&) { didStart = ok; });
    ASSERT_TRUE(
        fnd::MainLoop::runUntil([&] { return didStart && started->syncStatus().get() == VDSyncStatus::Started; }, 30));
    starting->syncStatus().set(VDSyncStatus::Starting); // as while its start is under way
    controller->setNoteStores({started, starting});

    auto delegate = VDAppDelegate::create();
    auto& application = ui::Application::sharedApplication();
    delegate->didEnterBackground(application);
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return started->syncStatus().get() == VDSyncStatus::Stopped; }, 30));
    EXPECT_EQ(VDSyncStatus::Starting, starting->syncStatus().get());

    delegate->willEnterForeground(application);
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return started->syncStatus().get() == VDSyncStatus::Started; }, 30));
    EXPECT_EQ(VDSyncStatus::Starting, starting->syncStatus().get());

    starting->syncStatus().set(VDSyncStatus::Stopped);
    bool stopped = false;
    started->stopSyncingWithCompletionHandler([&] { stopped = true; });
    fnd::MainLoop::runUntil([&] { return stopped; }, 30);
    controller->setNoteStores(saved);
}

// A run that ends before a store's start has begun (a refused document, an export of a few notes) stops that store
// once it has started; left started, the program waited the whole service wait for it to stop.
TEST_F(LaunchTest, AStoreThatStartsAfterTheRunEndedIsStoppedAtExit) {
    auto controller = VDNotesController::sharedController();
    const auto saved = controller->noteStores();
    auto store = VDNoteStore::open<HeldLocalNoteStore>(root_ / "Held.notestore", {{"storeType", "local"}}, nullptr);
    ASSERT_TRUE(store);
    controller->setNoteStores({store});
    auto delegate = VDAppDelegate::create();
    auto& application = ui::Application::sharedApplication();
    application.setDelegate(delegate);
    // The start the load asked for arrives once the exit has begun.
    fnd::DispatchQueue::main()->async([store] {
        store->startSyncingWithCompletionHandler();
        store->gate->signal();
    });
    EXPECT_TRUE(VDStopNoteStoresAtExit(application, 30));
    EXPECT_EQ(VDSyncStatus::Stopped, store->syncStatus().get());
    controller->setNoteStores(saved);
}

TEST_F(LaunchTest, DropboxTypeIsOffOnlyWhileItsTokensMigrateAndAFailedMigrationLeavesItOff) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    // A former token that the service does not know: its conversion fails and it stays for a later try.
    svc::emu::EmulatorProcess emulator("dropbox");
    fnd::Error error;
    ASSERT_TRUE(emulator.start(&error)) << error.description();
    auto keychain = std::make_shared<svc::keychain::FileKeychain>(root_ / "keychain.plist");
    svc::keychain::Keychain::setShared(keychain);
    svc::dbx::Configuration configuration;
    configuration.useEndpoint(emulator.baseURL());
    configuration.appKey = VDDeploymentConfiguration::dropboxAppKey();
    configuration.timeout = 10;
    vd_dropbox::DropboxAccount::setShared(std::make_shared<vd_dropbox::DropboxAccount>(configuration, keychain));
    const std::string former = VDDropboxTokenMigration::formerKeychainService();
    const std::string item = R"({"token":"unknown-token","secret":"unknown-secret"})";
    ASSERT_TRUE(keychain->setItem(former, "1234", fnd::Data(item.begin(), item.end()), &error));
    const std::string dropboxSwitch = VDNotesController::storeTypeEnabledKey("Dropbox");
    fnd::UserDefaults::standard().setBool(dropboxSwitch, true);
    // The conversion needs the app secret, which the bundle does not carry: this deployment gives one.
    fnd::UserDefaults::standard().setObject(VDDeploymentConfiguration::kDropboxAppSecretKey,
                                            fnd::Value("deployment-secret"));

    auto delegate = VDAppDelegate::create();
    ui::Application::sharedApplication().setDelegate(delegate);
    ui::Application::sharedApplication().launch();
    // Switched off for the migration, and remembered as to come back should the program die now.
    EXPECT_TRUE(delegate->migratingDropboxV1Token());
    EXPECT_FALSE(fnd::UserDefaults::standard().boolForKey(dropboxSwitch));
    EXPECT_TRUE(VDDropboxMigrationMark::isMarked());

    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] { return !delegate->migratingDropboxV1Token() && delegate->hasFinishLoadingNoteStores(); }, 30));
    EXPECT_FALSE(fnd::UserDefaults::standard().boolForKey(dropboxSwitch));
    EXPECT_FALSE(vd_dropbox::DropboxAccount::shared()->isLinked());
    EXPECT_EQ(keychain->accounts(former, nullptr), std::vector<std::string>{"1234"}) << "kept for a later try";
    vd_dropbox::DropboxAccount::setShared(nullptr);
    svc::keychain::Keychain::setShared(nullptr);
    EXPECT_FALSE(VDDropboxMigrationMark::isMarked()) << "left off on purpose: nothing to bring back later";
}

namespace {

// A sign-in while the program runs starts the iCloud push channel, and a sign-out stops it.
TEST_F(LaunchTest, SigningInAndOutOfICloudWhileRunningStartsAndStopsThePushChannel) {
    svc::emu::EmulatorProcess emulator("cloudkit");
    fnd::Error error;
    ASSERT_TRUE(emulator.start(&error)) << error.description();
    ASSERT_TRUE(emulator.registerCloudKitAPIToken("test-api-token", vd_cloudkit::kContainerIdentifier));
    svc::ck::Configuration configuration;
    configuration.endpoint = emulator.baseURL();
    configuration.containerIdentifier = vd_cloudkit::kContainerIdentifier;
    configuration.apiToken = "test-api-token";
    configuration.timeout = 10;
    auto account = std::make_shared<vd_cloudkit::CloudKitAccount>(
        configuration, std::make_shared<svc::keychain::FileKeychain>(root_ / "keychain.plist"));
    vd_cloudkit::CloudKitAccount::setShared(account);

    auto delegate = launch();
    fnd::MainLoop::runUntil([] { return false; }, 0.2);
    EXPECT_FALSE(VDAppDelegate::cloudKitPushChannelRunning());

    auto session = emulator.control("cloudkit/signIn");
    ASSERT_TRUE(session);
    ASSERT_TRUE(account->setSession((*session)["ckWebAuthToken"].get<std::string>(),
                                    (*session)["userRecordName"].get<std::string>()));
    EXPECT_TRUE(fnd::MainLoop::runUntil([] { return VDAppDelegate::cloudKitPushChannelRunning(); }, 20));

    account->revokeSession();
    EXPECT_TRUE(fnd::MainLoop::runUntil([] { return !VDAppDelegate::cloudKitPushChannelRunning(); }, 20));
    vd_cloudkit::CloudKitAccount::setShared(nullptr);
}

} // namespace

TEST_F(LaunchTest, TheCleanUpRemovesTheFoldersThatSheetsAndTheCameraLeftAndNothingElse) {
    const auto temporary = fnd::Sandbox::path(fnd::Sandbox::Folder::Temporary);
    const std::vector<std::string> left = {"Capture/Images",
                                           "com.morvane.archive-activity",
                                           "com.morvane.note-activity-provider",
                                           "com.morvane.note-activity",
                                           "com.morvane.uiactivity",
                                           "com.morvane.diagnosis"};
    for (const auto& folder : left) {
        std::filesystem::create_directories(temporary / folder / "inner");
    }
    std::filesystem::create_directories(temporary / "Inbox");
    VDAppDelegate::cleanupTemporaryDirectories();
    for (const auto& folder : left) {
        EXPECT_FALSE(std::filesystem::exists(temporary / folder)) << folder;
    }
    EXPECT_TRUE(std::filesystem::exists(temporary / "Inbox"));
    VDAppDelegate::cleanupTemporaryDirectories(); // nothing left to remove: no complaint
}
