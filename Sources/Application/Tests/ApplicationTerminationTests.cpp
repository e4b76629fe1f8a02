// The end of a run: a note screen left with strokes on its page and an annotation being typed, as the window closes,
// has both written into the local store's folder (the page, its thumbnail and the metadata) before the stores stop;
// so have the notes of a package import still under way, and those of a store whose start is still under way; and
// no system-search pass is left writing when the run ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "ApplicationTestSupport.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "UI/ApplicationTermination.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDAnnotationView.h"
#include "VDAppDelegate.h"
#include "VDApplicationTermination.h"
#include "VDCanvasView.h"
#include "VDLocalNoteStore.h"
#include "VDNoteViewController.h"
#include "VDNotesController.h"

namespace {

fnd::Data readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return fnd::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ApplicationTermination : public ApplicationLaunchTest {
protected:
    void TearDown() override {
        ui::resetApplicationTerminationForTesting();
        ApplicationLaunchTest::TearDown();
    }
};

} // namespace

TEST_F(ApplicationTermination, ANoteScreenLeftDrawingAndTypingIsInTheLocalStoresFolderBeforeTheStoresStop) {
    fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    auto controller = VDNotesController::sharedController();
    const auto saved = controller->noteStores();
    auto store = VDNoteStore::open<VDLocalNoteStore>(root_ / "Local.notestore", {{"storeType", "local"}}, nullptr);
    ASSERT_TRUE(store);
    bool started = false;
    store->startSyncingWithCompletionHandler([&](bool ok, const auto&) { started = ok; });
    ASSERT_TRUE(
        fnd::MainLoop::runUntil([&] { return started && store->syncStatus().get() == VDSyncStatus::Started; }, 30));
    controller->setNoteStores({store});

    // A note the store has written into its folder.
    const std::filesystem::path bundle = std::filesystem::path(VINDEL_RESOURCES_DIR) / "Vindel.bundle";
    const fnd::Data page = readFile(bundle / "emptyNotePortrait.png");
    auto note = store->createNoteWithImageData(page, readFile(bundle / "emptyNoteThumbnail.jpg"), std::nullopt,
                                               std::nullopt, fnd::Date::now());
    ASSERT_TRUE(note);
    auto written = [&] {
        return std::filesystem::exists(store->metadataURLForPrefix(note->storeId())) &&
               store->fetchedTransactions().empty();
    };
    ASSERT_TRUE(fnd::MainLoop::runUntil(written, 30));
    const auto imageURL = store->imageURLForPrefix(note->storeId());
    const fnd::Data imageBefore = readFile(imageURL);
    const fnd::Data thumbnailBefore = readFile(store->thumbnailURLForPrefix(note->storeId()));

    // The screen drawing on it, with its annotation being typed. Its clock goes on from now: the store keeps the
    // newer of two versions of a note, and a clock of the past would make the screen's changes the older ones.
    fnd::Clock::setShared(std::make_shared<fnd::ManualClock>(fnd::Date::now()));
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    ui::TestDriver driver(window);
    auto screen = ui::ViewController::make<VDNoteViewController>(note, page, VDNoteSourceHintOpened, controller);
    window->setRootViewController(
        std::make_shared<ui::NavigationController>(ui::ViewController::make<ui::ViewController>()));
    window->makeKeyAndVisible();
    std::static_pointer_cast<ui::NavigationController>(window->rootViewController())->pushViewController(screen, false);
    // The canvas prepares and encodes on background queues while the screen's clock moves on.
    auto waitFor = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 600 && !done(); ++i) {
            fnd::MainLoop::runUntil(done, 0.05);
            driver.advance(0.05);
        }
        return done();
    };
    waitFor([&] { return screen->canvasPrepared(); });
    ASSERT_TRUE(screen->canvasPrepared());
    driver.advance(1.0);
    const auto& textView = screen->annotationView()->textView();
    ASSERT_TRUE(textView->becomeFirstResponder());
    driver.typeText("typed before closing");
    screen->toggleEditionAction();
    driver.advance(1.0);
    const auto before = screen->canvas()->changeCounter();
    screen->canvasView()->setMode(VDCanvasViewModePen);
    const auto frame = screen->canvasView()->convertRectToView(screen->canvasView()->bounds(), nullptr);
    driver.drag({{frame.midX() - 120, frame.midY() - 40},
                 {frame.midX(), frame.midY() + 30},
                 {frame.midX() + 120, frame.midY() - 20}},
                0.3);
    ASSERT_TRUE(waitFor([&] { return screen->canvas()->changeCounter() != before; }));
    screen->canvas()->waitUntilAllCanvasOperationsAreFinished();

    // The window closes: the run ends (the delegate stops the stores as the program enters the background).
    ui::Application::sharedApplication().setDelegate(VDAppDelegate::create());
    EXPECT_TRUE(VDTerminateApplication(ui::Application::sharedApplication(), 30));
    EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Stopped);
    EXPECT_TRUE(store->fetchedTransactions().empty());
    EXPECT_NE(readFile(imageURL), imageBefore);
    EXPECT_NE(readFile(store->thumbnailURLForPrefix(note->storeId())), thumbnailBefore);
    const auto metadata = readFile(store->metadataURLForPrefix(note->storeId()));
    EXPECT_NE(std::string(metadata.begin(), metadata.end()).find("\"typed before closing\""), std::string::npos);

    window->setRootViewController(nullptr);
    driver.advance(1.0);
    controller->setNoteStores(saved);
    fnd::Clock::setShared(nullptr);
}

// The first launch's sample notes are still being made when the run ends (the window closed at once): the end waits
// for the import, and every note is in the local store's folder before the stores stop.
TEST_F(ApplicationTermination, APackageImportUnderWayWhenTheRunEndsHasAllItsNotesWrittenFirst) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    auto delegate = VDAppDelegate::create();
    delegate->setAvailableDiskSpaceProvider([] { return std::uint64_t(1) << 40; });
    // Held back until the local store has started, so that the run ends while the notes are being made.
    delegate->setDefersSampleNotes(true);
    ui::Application::sharedApplication().setDelegate(delegate);
    ui::Application::sharedApplication().launch();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate->hasFinishLoadingNoteStores(); }, 60));
    const auto stores = VDNotesController::sharedController()->noteStoresWithType("local");
    ASSERT_TRUE(stores && !stores->empty());
    const auto store = stores->front();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store->syncStatus().get() == VDSyncStatus::Started; }, 60));
    delegate->setDefersSampleNotes(false);
    delegate->createSampleNotesIfNeeded();
    ASSERT_EQ(delegate->packageImportsRunning(), 1);

    EXPECT_TRUE(VDTerminateApplication(ui::Application::sharedApplication(), 60));
    EXPECT_EQ(delegate->packageImportsRunning(), 0);
    EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Stopped);
    EXPECT_TRUE(store->fetchedTransactions().empty());
    const auto notes = store->notes().get();
    EXPECT_EQ(notes.size(), 4u);
    const auto local = std::dynamic_pointer_cast<VDLocalNoteStore>(store);
    ASSERT_TRUE(local);
    for (const auto& note : notes) {
        EXPECT_TRUE(std::filesystem::exists(local->metadataURLForPrefix(note->storeId())));
    }
    EXPECT_TRUE(fnd::UserDefaults::standard().boolForKey("sampleNotesImported"));
}

// A short run ends while the local store's start, asked for at the launch, is still under way, and while the
// system-search pass indexes the notes just made: the store writes every note into its folder before it stops, and
// the pass is over when the end returns (and none starts after it), so that nothing is left writing the store's
// database as the process ends.
TEST_F(ApplicationTermination, AStoreStillStartingWritesItsNotesAndTheSearchPassEndsBeforeTheRunEnds) {
    fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    auto controller = VDNotesController::sharedController();
    const auto saved = controller->noteStores();
    auto store = VDNoteStore::open<VDLocalNoteStore>(root_ / "Local.notestore", {{"storeType", "local"}}, nullptr);
    ASSERT_TRUE(store);
    controller->setNoteStores({store});
    const std::filesystem::path bundle = std::filesystem::path(VINDEL_RESOURCES_DIR) / "Vindel.bundle";
    const auto page = std::make_shared<const fnd::Data>(readFile(bundle / "emptyNotePortrait.png"));
    const auto thumbnail = std::make_shared<const fnd::Data>(readFile(bundle / "emptyNoteThumbnail.jpg"));
    // Annotated notes: each one a request of the search index, for several of the pass's batches.
    std::vector<VDNoteStore::NewNote> made;
    for (int i = 0; i < 40; ++i) {
        made.push_back({page, thumbnail, VDTagSet{"t"}, "note " + std::to_string(i), fnd::Date::now()});
    }
    const auto notes = store->createNotesWithImageData(made);
    ASSERT_EQ(notes.size(), made.size());
    controller->spotlightSchedulerFired();
    ASSERT_TRUE(controller->spotlightIndexingInProgress());
    store->startSyncingWithCompletionHandler();
    ASSERT_EQ(store->syncStatus().get(), VDSyncStatus::Starting);

    ui::Application::sharedApplication().setDelegate(VDAppDelegate::create());
    EXPECT_TRUE(VDTerminateApplication(ui::Application::sharedApplication(), 60));
    EXPECT_FALSE(controller->spotlightIndexingInProgress());
    // Nor does the scheduler start another one (its timer may fall due while the process ends).
    controller->spotlightSchedulerFired();
    EXPECT_FALSE(controller->spotlightIndexingInProgress());
    EXPECT_EQ(store->syncStatus().get(), VDSyncStatus::Stopped);
    EXPECT_TRUE(store->fetchedTransactions().empty());
    for (const auto& note : notes) {
        EXPECT_TRUE(std::filesystem::exists(store->metadataURLForPrefix(note->storeId()))) << note->storeId();
    }
    controller->setNoteStores(saved);
}
