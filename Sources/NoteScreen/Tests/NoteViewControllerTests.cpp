// The note screen's controller on a window: modes and their bar, saving the page into the store (and what
// happens when the store refuses), unreadable pictures, images arriving from the service, hand-off, read-only
// stores, and the notes list's roads that open and create notes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/ImageIO.h"
#include "MorvUI/MVSmallButton.h"
#include "NoteStoreConstants.h"
#include "UI/AlertController.h"
#include "UI/Keyboard.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDAnnotationView.h"
#include "VDNoteView.h"
#include "VDNoteViewController.h"
#include "VDNotesListFixture.h"
#include "VDNotesViewController.h"

using namespace ui;

namespace {

fnd::Data readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return fnd::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct PictureInfo {
    std::string type;
    std::int64_t width = 0, height = 0;
};

PictureInfo describe(const std::optional<fnd::Data>& data) {
    PictureInfo info;
    if (!data) {
        return info;
    }
    auto source = gfx::ImageSource::createWithData(*data);
    if (!source) {
        return info;
    }
    info.type = source->type();
    const auto properties = source->copyPropertiesAtIndex(0).value_or(fnd::Dictionary{});
    auto number = [&](const char* key) -> std::int64_t {
        const auto found = properties.find(key);
        return found != properties.end() && found->second.getInteger() ? *found->second.getInteger() : 0;
    };
    info.width = number(gfx::kImagePropertyPixelWidth);
    info.height = number(gfx::kImagePropertyPixelHeight);
    return info;
}

class NoteScreen : public ::testing::Test {
protected:
    std::filesystem::path root =
        std::filesystem::temp_directory_path() /
        ("note-screen-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::unique_ptr<VDNotesListFixture> fixture;
    std::shared_ptr<Window> window;
    std::unique_ptr<TestDriver> driver;
    std::shared_ptr<NavigationController> navigation;
    std::vector<std::string> events;
    std::size_t imageChanges = 0;
    std::unique_ptr<fnd::ObservationToken> changeToken;

    void SetUp() override {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        fnd::Sandbox::setRoot(root / "sandbox");
        fnd::UserDefaults::resetStandard();
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        VDNotesListFixtureOptions options;
        options.months = 1;
        options.notesPerMonth = 2; // one note in each store
        fixture = vd_makeNotesListFixture(root / "stores", options);
        ASSERT_TRUE(fixture);
        // The stores announce their notes' changes where the notes controller's observers listen.
        for (const auto& store : fixture->stores) {
            store->setNotificationCenter(fixture->controller->notificationCenter());
        }
        window = std::make_shared<Window>(Rect(0, 0, 768, 1024));
        driver = std::make_unique<TestDriver>(window);
        VDNoteViewController::setEventRecorder([this](const std::string& event) { events.push_back(event); });
        changeToken = fixture->controller->notificationCenter()->addObserver(
            VDNoteDidChangeNotification, nullptr, nullptr, [this](const fnd::Notification& n) {
                const auto found = n.userInfo.find("properties");
                if (found == n.userInfo.end() || !found->second.getArray()) {
                    return;
                }
                for (const auto& key : *found->second.getArray()) {
                    if (key.getString() && *key.getString() == "imageTimestamp") {
                        ++imageChanges;
                    }
                }
            });
    }
    void TearDown() override {
        VDNoteViewController::setEventRecorder(nullptr);
        changeToken.reset();
        if (window) {
            window->setRootViewController(nullptr);
        }
        driver->advance(1.0);
        driver.reset();
        if (fixture) {
            fixture->controller->setNoteStores({});
        }
        fixture.reset();
        std::filesystem::remove_all(root);
    }

    // Pumps the main queue (the canvas prepares and encodes in the background) while the clock moves on.
    bool waitFor(const std::function<bool()>& done, double seconds = 30) {
        for (int i = 0; i < int(seconds * 20) && !done(); ++i) {
            fnd::MainLoop::runUntil(done, 0.05);
            driver->advance(0.05);
        }
        return done();
    }
    VDNotePtr localNote() {
        return fixture->notes[0]->store() == fixture->stores[0] ? fixture->notes[0] : fixture->notes[1];
    }
    VDNotePtr cloudNote() {
        return fixture->notes[0]->store() == fixture->stores[1] ? fixture->notes[0] : fixture->notes[1];
    }

    // The screen pushed over a plain root, shown and, unless told otherwise, prepared.
    std::shared_ptr<VDNoteViewController> show(const VDNotePtr& note, const fnd::Data& data, VDNoteSourceHint hint,
                                               bool waitForCanvas = true) {
        auto screen = ViewController::make<VDNoteViewController>(note, data, hint, fixture->controller);
        navigation = std::make_shared<NavigationController>(ViewController::make<ViewController>());
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        navigation->pushViewController(screen, false);
        driver->advance(0.1);
        window->layoutIfNeeded();
        if (waitForCanvas) {
            EXPECT_TRUE(waitFor([&] { return screen->canvasPrepared(); }));
            driver->advance(1.0);
        }
        imageChanges = 0; // count only what the screen saves
        return screen;
    }
    std::shared_ptr<VDNoteViewController> showEmptyNote() {
        const auto page = readFile(std::filesystem::path(VINDEL_RESOURCES_DIR) / "Vindel.bundle/emptyNotePortrait.png");
        const auto thumb =
            readFile(std::filesystem::path(VINDEL_RESOURCES_DIR) / "Vindel.bundle/emptyNoteThumbnail.jpg");
        auto note =
            fixture->stores[0]->createNoteWithImageData(page, thumb, std::nullopt, std::nullopt, fnd::Date::now());
        EXPECT_TRUE(note);
        return show(note, page, VDNoteSourceHintCreatedEmpty);
    }
    std::optional<fnd::Data> imageDataOf(const VDNotePtr& note) {
        std::optional<fnd::Data> result;
        bool answered = false;
        note->store()->retrieveImageDataForNote(note, [&](const auto& data, const auto&) {
            result = data;
            answered = true;
        });
        waitFor([&] { return answered; }, 5);
        return result;
    }
    std::optional<fnd::Data> thumbnailDataOf(const VDNotePtr& note) {
        std::optional<fnd::Data> result;
        bool answered = false;
        note->store()->retrieveThumbnailDataForNote(note, [&](const auto& data, const auto&) {
            result = data;
            answered = true;
        });
        waitFor([&] { return answered; }, 5);
        return result;
    }
    // One pen stroke across the middle of the page.
    void drawStroke(const std::shared_ptr<VDNoteViewController>& screen) {
        const auto before = screen->canvas()->changeCounter();
        screen->canvasView()->setMode(VDCanvasViewModePen);
        const auto frame = screen->canvasView()->convertRectToView(screen->canvasView()->bounds(), nullptr);
        const Point middle{frame.midX(), frame.midY()};
        driver->drag({{middle.x - 120, middle.y - 40}, {middle.x, middle.y + 30}, {middle.x + 120, middle.y - 20}},
                     0.3);
        EXPECT_TRUE(waitFor([&] { return screen->canvas()->changeCounter() != before; }, 10));
        screen->canvas()->waitUntilAllCanvasOperationsAreFinished();
        driver->advance(0.1);
    }
    AlertController* presentedAlert() {
        for (ViewController* c : {static_cast<ViewController*>(navigation.get()), navigation->topViewController()}) {
            if (c && c->presentedViewController()) {
                return dynamic_cast<AlertController*>(c->presentedViewController());
            }
        }
        return nullptr;
    }
};

TEST(NoteScreenConstruction, InheritedInitialisersRaise) {
    try {
        VDNoteViewController::initWithNibName("VDNoteViewController");
        FAIL() << "no exception";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::kInternalInconsistencyException);
        EXPECT_EQ(e.reason(), "Invalid initializer");
    }
    EXPECT_THROW(VDNoteViewController::initWithCoder(), fnd::Exception);
}

TEST_F(NoteScreen, EmptyNoteDrawsWithThePenAndOneStrokeSavesOnePageAndThumbnail) {
    auto screen = showEmptyNote();
    EXPECT_EQ(screen->presentationMode(), VDNotePresentationModeEditImage);
    EXPECT_TRUE(screen->noteView()->canvasToolPenButton()->isSelected());
    EXPECT_FALSE(screen->noteView()->canvasToolPanButton()->isSelected());
    EXPECT_EQ(screen->canvasView()->mode(), VDCanvasViewModePen);
    EXPECT_EQ(screen->canvas()->size(), (gfx::Size{1536, 2048}));
    EXPECT_EQ(events, std::vector<std::string>{"Edit Note Image"});
    // Leaving with nothing drawn saves nothing.
    screen->toggleEditionAction();
    waitFor([] { return false; }, 1.0);
    EXPECT_EQ(imageChanges, 0u);
    // A later ink editing starts in the pan tool.
    screen->toggleEditionAction();
    driver->advance(1.0);
    EXPECT_TRUE(screen->noteView()->canvasToolPanButton()->isSelected());
    EXPECT_FALSE(screen->noteView()->canvasToolPenButton()->isSelected());
    drawStroke(screen);
    screen->toggleEditionAction(); // Done
    ASSERT_TRUE(waitFor([&] { return imageChanges > 0; }));
    waitFor([] { return false; }, 0.5);
    EXPECT_EQ(imageChanges, 1u);
    const auto page = describe(imageDataOf(screen->note()));
    EXPECT_EQ(page.type, gfx::kUTTypePNG);
    EXPECT_EQ(page.width, 1536);
    EXPECT_EQ(page.height, 2048);
    const auto image = gfx::ImageSource::createWithData(*imageDataOf(screen->note()))->createImageAtIndex(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bitsPerPixel(), 8u); // grey ink bitmap
    const auto thumbnail = describe(thumbnailDataOf(screen->note()));
    EXPECT_EQ(thumbnail.type, gfx::kUTTypeJPEG);
    EXPECT_EQ(thumbnail.width, 512);
    EXPECT_EQ(thumbnail.height, 512);
    EXPECT_EQ(events, (std::vector<std::string>{"Edit Note Image", "Edit Note Image"}));
}

TEST_F(NoteScreen, ModesRebuildTheBarOnlyWhenTheyChangeAndStrokesUpdateItemsInPlace) {
    auto screen = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
    EXPECT_EQ(screen->presentationMode(), VDNotePresentationModeView);
    EXPECT_TRUE(screen->noteView()->noteDetailsVisible());
    const auto reloads = screen->navigationBarReloadCount();
    screen->setPresentationMode(VDNotePresentationModeView, true);
    EXPECT_EQ(screen->navigationBarReloadCount(), reloads);
    EXPECT_TRUE(events.empty());

    screen->toggleEditionAction();
    driver->advance(1.0);
    EXPECT_TRUE(screen->noteView()->canvasToolsVisible());
    EXPECT_TRUE(navigation->topViewController()->navigationItem().hidesBackButton());
    const auto left = screen->navigationItem().leftBarButtonItems();
    ASSERT_EQ(left.size(), 4u);
    EXPECT_FALSE(left[0]->isEnabled()); // nothing to undo yet
    drawStroke(screen);
    driver->advance(0.1);
    EXPECT_EQ(screen->navigationItem().leftBarButtonItems(), left); // the same item objects
    EXPECT_TRUE(left[0]->isEnabled());
    // A lifted selection: Done goes, and undo, redo, picture and erase are disabled.
    screen->noteView()->setCanvasSelectionMode(1);
    driver->advance(0.5);
    EXPECT_TRUE(screen->navigationItem().rightBarButtonItems().empty());
    for (const auto& item : screen->navigationItem().leftBarButtonItems()) {
        EXPECT_FALSE(item->isEnabled());
    }
    EXPECT_EQ(screen->undoManager(), nullptr);
    screen->noteView()->setCanvasSelectionMode(0);
    driver->advance(0.5);
    EXPECT_EQ(screen->undoManager(), screen->canvas()->undoManager());
    // The animated change balanced its pairs.
    EXPECT_EQ(screen->ignoreAdjustingInsetsCounter(), 0u);
    EXPECT_FALSE(Application::sharedApplication().isIgnoringInteractionEvents());
}

TEST_F(NoteScreen, InsetsFollowModeFullScreenAndKeyboard) {
    auto screen = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
    EXPECT_EQ(screen->canvasInsets(true, VDNoteInsetTransitionStylePicker).bottom, 100.0);
    EXPECT_GT(screen->canvasInsets(false, VDNoteInsetTransitionNone).top, 0.0);
    screen->setCanvasInFullscreen(true, true);
    driver->advance(1.0);
    EXPECT_EQ(screen->canvasInsets(false, VDNoteInsetTransitionNone).top, 0.0);
    EXPECT_EQ(screen->canvasInsets(true, VDNoteInsetTransitionStylePicker).bottom, 0.0);
    EXPECT_TRUE(screen->noteView()->exitFullscreenButtonVisible());
    EXPECT_EQ(screen->ignoreAdjustingInsetsCounter(), 0u);
    screen->exitFullscreenAction();
    driver->advance(1.0);
    EXPECT_FALSE(screen->canvasInFullscreen());
    EXPECT_TRUE(screen->noteView()->noteDetailsVisible());
    // A keyboard below the view (a hardware keyboard's bar) covers nothing.
    KeyboardSimulator::show(Rect(0, 1024, 768, 55));
    driver->advance(1.0);
    EXPECT_EQ(screen->keyboardHeight(), 0.0);
    KeyboardSimulator::show(Rect(0, 760, 768, 264));
    driver->advance(1.0);
    EXPECT_EQ(screen->keyboardHeight(), 264.0);
    KeyboardSimulator::hide(Rect(0, 760, 768, 264));
    driver->advance(1.0);
    EXPECT_EQ(screen->keyboardHeight(), 0.0);
}

TEST_F(NoteScreen, AnUnreadablePictureShowsNoCanvasNamesTheCauseAndIsNeverSavedOver) {
    const fnd::Data notAPicture{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    auto screen = show(localNote(), notAPicture, VDNoteSourceHintOpened, false);
    ASSERT_TRUE(waitFor([&] { return screen->imageUnreadable(); }, 5));
    driver->advance(1.0);
    EXPECT_FALSE(screen->canvasView());
    EXPECT_FALSE(screen->activityIndicatorVisible());
    auto* alert = presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "The Note's Picture Cannot Be Shown");
    EXPECT_EQ(alert->message(), "The picture file is not a PNG image.");
    for (const auto& item : screen->navigationItem().rightBarButtonItems()) {
        EXPECT_FALSE(item->isEnabled()); // template and edit
    }
    screen->toggleEditionAction();
    EXPECT_EQ(screen->presentationMode(), VDNotePresentationModeView);
    navigation->popViewControllerAnimated(false);
    driver->advance(1.0);
    EXPECT_EQ(imageChanges, 0u);
}

TEST_F(NoteScreen, ARefusedSaveIsKeptRetriedAndThenWrittenToUnsavedNotes) {
    auto screen = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
    const auto timestampBefore = localNote()->imageTimestamp();
    // The store can no longer write its files.
    const auto transient = fixture->stores[0]->transientResourcesDirectoryURL();
    std::filesystem::remove_all(transient);
    { std::ofstream blocker(transient); }
    screen->toggleEditionAction();
    driver->advance(1.0);
    drawStroke(screen);
    screen->toggleEditionAction();
    ASSERT_TRUE(waitFor([&] { return presentedAlert() != nullptr; }));
    EXPECT_EQ(presentedAlert()->title(), "The Drawing Could Not Be Saved");
    EXPECT_TRUE(screen->hasPendingSave());
    driver->advance(1.0);
    presentedAlert()->dismissViewControllerAnimated(false);
    driver->advance(1.0);
    ASSERT_FALSE(presentedAlert());
    // Leaving ink editing again (nothing new drawn) retries; still refused: both files go to Unsaved Notes.
    screen->toggleEditionAction();
    driver->advance(1.0);
    screen->toggleEditionAction();
    ASSERT_TRUE(waitFor([&] { return presentedAlert() != nullptr; }));
    EXPECT_FALSE(screen->hasPendingSave());
    const auto folder = fnd::Sandbox::path(fnd::Sandbox::Folder::ApplicationSupport) / "Unsaved Notes";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path().filename().string());
        EXPECT_NE(presentedAlert()->message().value_or("").find(entry.path().filename().string()), std::string::npos);
    }
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(
        describe(readFile(folder / (files[0].find("-image.png") != std::string::npos ? files[0] : files[1]))).type,
        gfx::kUTTypePNG);
    // The store's record of the image never changed.
    EXPECT_EQ(localNote()->imageTimestamp(), timestampBefore);
}

TEST_F(NoteScreen, PoppingWhileDrawingSavesFirst) {
    auto screen = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
    screen->toggleEditionAction();
    driver->advance(1.0);
    drawStroke(screen);
    navigation->popViewControllerAnimated(true);
    ASSERT_TRUE(waitFor([&] { return imageChanges == 1; }));
    EXPECT_EQ(screen->presentationMode(), VDNotePresentationModeView);
}

TEST_F(NoteScreen, AServiceImageKeepsStrokesMadeSinceEditingBeganAndElseReplacesTheCanvasUnsaved) {
    auto note = localNote();
    auto screen = show(note, *imageDataOf(note), VDNoteSourceHintOpened);
    auto postServiceImage = [&] {
        fixture->controller->notificationCenter()->post(
            VDNoteDidChangeNotification, note.get(),
            {{"properties", fnd::Value(fnd::Array{fnd::Value("imageTimestamp")})},
             {"source", fnd::Value(std::int64_t(1))}});
    };
    screen->toggleEditionAction();
    driver->advance(1.0);
    auto canvas = screen->canvas();
    postServiceImage();
    ASSERT_TRUE(waitFor([&] { return screen->canvas() != canvas && screen->canvasPrepared(); }));
    driver->advance(1.0);
    imageChanges = 0; // the posted change itself
    // Replaced without strokes: leaving saves nothing.
    screen->toggleEditionAction();
    waitFor([] { return false; }, 1.0);
    EXPECT_EQ(imageChanges, 0u);
    // With a stroke made since editing began, the canvas stays and leaving saves it.
    screen->toggleEditionAction();
    driver->advance(1.0);
    drawStroke(screen);
    canvas = screen->canvas();
    postServiceImage();
    waitFor([] { return false; }, 1.0);
    imageChanges = 0;
    EXPECT_EQ(screen->canvas(), canvas);
    screen->toggleEditionAction();
    EXPECT_TRUE(waitFor([&] { return imageChanges == 1; }));
}

TEST_F(NoteScreen, HandOffOnlyForServiceNotesAndContinuingElsewhereReturnsToTheList) {
    sys::UserActivity::clearRecordedActivities();
    auto local = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
    EXPECT_FALSE(local->userActivity());
    navigation->popViewControllerAnimated(false);
    driver->advance(0.5);

    auto note = cloudNote();
    auto screen = show(note, *imageDataOf(note), VDNoteSourceHintOpened);
    EXPECT_FALSE(screen->userActivity()); // not on the service yet
    note->setCreated(true);
    fixture->controller->notificationCenter()->post(
        VDNoteDidChangeNotification, note.get(),
        {{"properties", fnd::Value(fnd::Array{fnd::Value("created")})}, {"source", fnd::Value(std::int64_t(1))}});
    ASSERT_TRUE(screen->userActivity());
    const auto current = sys::UserActivity::currentActivity();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->activityType(), "com.morvane.vindel.selected-note");
    EXPECT_EQ(current->userInfo().at("storeId"), fnd::Value(note->storeId()));
    EXPECT_EQ(current->userInfo().at("storeType"), fnd::Value("iCloud"));
    EXPECT_TRUE(sys::UserActivity::continueCurrentActivity());
    driver->advance(1.0);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
}

TEST_F(NoteScreen, AReadOnlyStoreEndsDrawingAndRefusesTagsAndAnnotation) {
    auto note = localNote();
    auto screen = show(note, *imageDataOf(note), VDNoteSourceHintOpened);
    screen->toggleEditionAction();
    driver->advance(1.0);
    fixture->stores[0]->setIsReadOnly(true);
    fixture->controller->notificationCenter()->post("VDNoteStoreAccessPermissionsChangedNotification", nullptr);
    driver->advance(1.0);
    EXPECT_EQ(screen->presentationMode(), VDNotePresentationModeView);
    EXPECT_FALSE(screen->annotationView()->textView()->isEditable());
    EXPECT_FALSE(screen->tagRibbonPicker()->selectTagAtIndex(0));
    EXPECT_FALSE(screen->navigationItem().rightBarButtonItems().back()->isEnabled());
}

// ---- The notes list's roads ---------------------------------------------------------------------------------

class NoteScreenFromList : public NoteScreen {
protected:
    std::shared_ptr<VDNotesViewController> list;
    std::vector<std::pair<std::string, std::string>> listEvents;

    void SetUp() override {
        NoteScreen::SetUp();
        VDNotesViewController::setNoteScreenMaker(
            [this](const VDNotePtr& note, const fnd::Data& data, VDNoteSourceHint hint) {
                return ViewController::make<VDNoteViewController>(note, data, hint, fixture->controller);
            });
        list = ViewController::make<VDNotesViewController>(fixture->controller);
        list->setSectionsBuilder(std::make_unique<VDNotesSectionsBuilder>(fnd::Locale("en_US"), "UTC"));
        list->setStoresLoadedProvider([] { return true; });
        list->setEventRecorder([this](const std::string& event, const std::string& argument) {
            listEvents.emplace_back(event, argument);
        });
        fixture->controller->notes().set(fixture->notes);
        navigation = std::make_shared<NavigationController>(list);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        driver->advance(1.0);
        window->layoutIfNeeded();
    }
    void TearDown() override {
        VDNotesViewController::setNoteScreenMaker(nullptr);
        NoteScreen::TearDown();
    }
    std::shared_ptr<VDNoteViewController> topScreen() {
        return navigation->viewControllers().size() > 1
                   ? std::dynamic_pointer_cast<VDNoteViewController>(navigation->viewControllers().back())
                   : nullptr;
    }
};

TEST_F(NoteScreenFromList, ATappedNoteOpensDrawsAndIsSavedWhenLeft) {
    const auto path = list->indexPathForNote(localNote());
    ASSERT_TRUE(path);
    auto cell = list->collectionView()->cellForItemAtIndexPath(*path);
    ASSERT_TRUE(cell);
    driver->tap(cell->convertPointToView({cell->bounds().midX(), cell->bounds().midY()}, nullptr));
    ASSERT_TRUE(waitFor([&] { return topScreen() && topScreen()->canvasPrepared(); }));
    driver->advance(1.0);
    EXPECT_EQ(listEvents, (std::vector<std::pair<std::string, std::string>>{{"Open Note", "Local"}}));
    auto screen = topScreen();
    const auto before = imageDataOf(localNote());
    // Edit, one stroke, Done, Back: the store holds the new page and thumbnail.
    driver->tap(driver->findViewByAccessibilityIdentifier("axEditDrawing")->convertPointToView({10, 10}, nullptr));
    driver->advance(1.0);
    ASSERT_EQ(screen->presentationMode(), VDNotePresentationModeEditImage);
    drawStroke(screen);
    driver->tap(driver->findViewByAccessibilityIdentifier("axEditDrawingDone")->convertPointToView({10, 10}, nullptr));
    driver->advance(1.0);
    navigation->popViewControllerAnimated(true);
    ASSERT_TRUE(waitFor([&] { return imageChanges == 1 && navigation->viewControllers().size() == 1; }));
    EXPECT_NE(imageDataOf(localNote()), before);
    EXPECT_EQ(describe(thumbnailDataOf(localNote())).width, 512);
}

TEST_F(NoteScreenFromList, ASecondOpenWhileLoadingAndAnOvertakenOpenPushNothingMore) {
    std::vector<std::pair<bool, bool>> results; // (opened, error)
    auto record = [&](bool opened, const std::optional<fnd::Error>& error) {
        results.emplace_back(opened, bool(error));
    };
    auto a = cloudNote(), b = localNote();
    list->openNote(a, record);
    list->openNote(a, record); // the data of local stores arrives at once: the first open has pushed already
    list->openNote(b, record);
    driver->advance(1.0);
    EXPECT_EQ(results, (std::vector<std::pair<bool, bool>>{{true, false}, {false, false}, {false, false}}));
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
    EXPECT_EQ(topScreen()->note(), a);
}

TEST_F(NoteScreenFromList, AMissingImageShowsTheFailedOpenAlertAndPushesNothing) {
    auto note = localNote();
    std::filesystem::remove_all(fixture->stores[0]->transientResourcesDirectoryURL());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "stores" / "Local.notestore")) {
        if (entry.path().filename().string().find("-image.png") != std::string::npos) {
            std::filesystem::remove(entry.path());
        }
    }
    std::optional<std::pair<bool, bool>> result;
    list->openNote(note, [&](bool opened, const std::optional<fnd::Error>& error) { result = {opened, bool(error)}; });
    waitFor([&] { return presentedAlert() != nullptr || navigation->viewControllers().size() > 1; }, 10);
    auto* alert = presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "The Note Could Not Be Opened");
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_FALSE(result); // completed when the alert is dismissed
}

TEST_F(NoteScreenFromList, AnEmptyNoteIsCreatedAndPushedForDrawingOrTheStoreErrorIsShown) {
    list->openNewEmptyNoteForNoteStore(fixture->stores[0], 7);
    ASSERT_TRUE(waitFor([&] { return topScreen() && topScreen()->canvasPrepared(); }));
    EXPECT_EQ(topScreen()->canvas()->size(), (gfx::Size{2048, 1536}));
    EXPECT_EQ(topScreen()->presentationMode(), VDNotePresentationModeEditImage);
    EXPECT_EQ(listEvents.back(), (std::pair<std::string, std::string>{"Create Note", "Local"}));
    // popAndDismissPresentedViewControllers saves a screen in mode 1.
    drawStroke(topScreen());
    imageChanges = 0;
    EXPECT_TRUE(list->popAndDismissPresentedViewControllers());
    ASSERT_TRUE(waitFor([&] { return imageChanges == 1; }));
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    driver->advance(1.0);
    // A store that cannot write: an alert with its error, nothing pushed, the list no longer held back.
    const auto transient = fixture->stores[0]->transientResourcesDirectoryURL();
    std::filesystem::remove_all(transient);
    { std::ofstream blocker(transient); }
    list->openNewEmptyNoteForNoteStore(fixture->stores[0], 6);
    driver->advance(1.0);
    EXPECT_TRUE(presentedAlert());
    EXPECT_FALSE(list->pushingNewEmptyNote());
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
}

} // namespace
