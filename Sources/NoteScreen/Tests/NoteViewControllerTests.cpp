// The note screen's controller on a window: modes and their bar, saving the page into the store (and what
// happens when the store refuses), also as the program ends while the page is drawn on, unreadable pictures, images
// arriving from the service, hand-off, read-only stores, and the notes list's roads that open and create notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/ImageIO.h"
#include "MorvUI/MVSmallButton.h"
#include "NoteStoreConstants.h"
#include "UI/AlertController.h"
#include "UI/Application.h"
#include "UI/ApplicationTermination.h"
#include "UI/CollectionView.h"
#include "UI/Keyboard.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDAnnotationView.h"
#include "VDImageImport.h"
#include "VDImagePreparationViewController.h"
#include "VDNoteCreationViewController.h"
#include "VDNoteView.h"
#include "VDNoteViewController.h"
#include "VDNotesCollectionCell.h"
#include "VDNotesListTestCase.h"
#include "VDNotesViewController.h"
#include "VDRetinaView.h"
#include "VDTagPickerViewController.h"

using namespace ui;

namespace {

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives empty
// data rather than an error, so a wrong path shows itself only in the checks that use the data.
fnd::Data readNoteFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return fnd::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The defaults stand for a picture that could not be read: an empty type and zero for both sides.
struct PictureInfo {
    std::string type;
    std::int64_t width = 0, height = 0;
};

// Missing data and data that no image source accepts both give the default PictureInfo, so a test
// can compare the fields directly and fails on the values instead of on a null.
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
    // A property that is missing or is not an integer counts as 0, which no real picture has as
    // its width or height.
    auto number = [&](const char* key) -> std::int64_t {
        const auto found = properties.find(key);
        return found != properties.end() && found->second.getInteger() ? *found->second.getInteger() : 0;
    };
    info.width = number(gfx::kImagePropertyPixelWidth);
    info.height = number(gfx::kImagePropertyPixelHeight);
    return info;
}

// Beside the stores and the window, this fixture records two things the tests compare against: the
// events the screen reports, and the number of change notifications that name the image timestamp.
// show resets that number once the screen is up, so what follows can be put down to the test's own
// steps.
class NoteScreen : public VDNotesListTestCase {
protected:
    NoteScreen() : VDNotesListTestCase("note-screen") {}
    std::shared_ptr<NavigationController> navigation;
    // Filled by the recorder that SetUp installs on the screen's class, in the order in which the
    // events were reported.
    std::vector<std::string> events;
    // Counts notifications, whoever posts them. A test that posts such a change itself has to set
    // this back to zero before counting saves.
    std::size_t imageChanges = 0;
    // Keeps the observation alive; TearDown drops it so that the callback no longer writes into
    // this object.
    std::unique_ptr<fnd::ObservationToken> changeToken;

    void SetUp() override {
        VDNotesListFixtureOptions options;
        options.months = 1;
        options.notesPerMonth = 2; // one note in each store
        ASSERT_NO_FATAL_FAILURE(makeStores(options, /*announceChanges=*/true));
        makeWindow();
        // The recorder belongs to the class, not to one screen, and the lambda holds this fixture.
        // It therefore has to be taken out again in TearDown.
        VDNoteViewController::setEventRecorder([this](const std::string& event) { events.push_back(event); });
        changeToken = fixture->controller->notificationCenter()->addObserver(
            VDNoteDidChangeNotification, nullptr, nullptr, [this](const fnd::Notification& n) {
                // A change without a properties array says nothing about the image and is passed
                // over. Entries that are not strings are skipped for the same reason.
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
    // Both callbacks refer to this fixture, so they are removed before the base class takes down
    // what it built.
    void TearDown() override {
        VDNoteViewController::setEventRecorder(nullptr);
        changeToken.reset();
        VDNotesListTestCase::TearDown();
    }

    // Pumps the main queue (the canvas prepares and encodes in the background) while the clock moves on.
    VDNotePtr localNote() {
        // The order of the fixture's notes is not relied on: the note is chosen by the store it
        // belongs to. With one note in each store, whichever is not the first must be the second.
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
        showRoot(navigation);
        navigation->pushViewController(screen, false);
        driver->advance(0.1);
        window->layoutIfNeeded();
        // A note whose picture cannot be read never gets a prepared canvas, so its test turns this
        // wait off and waits for its own condition.
        if (waitForCanvas) {
            EXPECT_TRUE(waitFor([&] { return screen->canvasPrepared(); }));
            driver->advance(1.0);
        }
        imageChanges = 0; // count only what the screen saves
        return screen;
    }
    // Makes the note from the bundled blank page and thumbnail and hands the same page data to the
    // screen. The creation hint is what makes the screen open in ink editing with the pen, unlike
    // the hint for an opened note.
    std::shared_ptr<VDNoteViewController> showEmptyNote() {
        const auto page =
            readNoteFile(std::filesystem::path(VINDEL_RESOURCES_DIR) / "Vindel.bundle/emptyNotePortrait.png");
        const auto thumb =
            readNoteFile(std::filesystem::path(VINDEL_RESOURCES_DIR) / "Vindel.bundle/emptyNoteThumbnail.jpg");
        auto note =
            fixture->stores[0]->createNoteWithImageData(page, thumb, std::nullopt, std::nullopt, fnd::Date::now());
        EXPECT_TRUE(note);
        return show(note, page, VDNoteSourceHintCreatedEmpty);
    }
    // Turns the store's callback into a return value by pumping the main queue for up to five
    // seconds. The result is empty when the store has no thumbnail or gives no answer in that
    // time.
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
        // Read before the drag, since the change of this counter is the sign that the stroke has
        // reached the canvas.
        const auto before = screen->canvas()->changeCounter();
        // Sets the tool on the canvas view directly, so the drag draws ink even when the toolbar
        // stands on the pan tool, as it does when an existing note is edited.
        screen->canvasView()->setMode(VDCanvasViewModePen);
        const auto frame = screen->canvasView()->convertRectToView(screen->canvasView()->bounds(), nullptr);
        const Point middle{frame.midX(), frame.midY()};
        // The stroke is 240 points wide and dips in the middle: it starts 40 above the centre,
        // passes 30 below it and ends 20 above it. The eraser test at the end of the file relies
        // on ink being there.
        driver->drag({{middle.x - 120, middle.y - 40}, {middle.x, middle.y + 30}, {middle.x + 120, middle.y - 20}},
                     0.3);
        EXPECT_TRUE(waitFor([&] { return screen->canvas()->changeCounter() != before; }, 10));
        // The counter can move while canvas work is still queued. Waiting for the queue keeps a
        // following Done, undo or program end from meeting a half-drawn stroke.
        screen->canvas()->waitUntilAllCanvasOperationsAreFinished();
        driver->advance(0.1);
    }
    // Looks at the navigation controller first and then at its top screen, since either may be the
    // one presenting. The first that presents something decides, and the result is null if that is
    // not an alert. The pointer is borrowed and must not be used after the alert is dismissed.
    AlertController* presentedAlert() {
        for (ViewController* c : {static_cast<ViewController*>(navigation.get()), navigation->topViewController()}) {
            if (c && c->presentedViewController()) {
                return dynamic_cast<AlertController*>(c->presentedViewController());
            }
        }
        return nullptr;
    }
    // The screen pushed with the navigation's animation over a plain root that has appeared. The push stays under way
    // until the clock moves on.
    std::shared_ptr<VDNoteViewController> pushAnimated(const VDNotePtr& note, const fnd::Data& data) {
        // The root is shown first and given a moment, so the push that follows runs as an
        // animation between two screens instead of as part of the first appearance.
        navigation = std::make_shared<NavigationController>(ViewController::make<ViewController>());
        showRoot(navigation, 0.1);
        auto screen =
            ViewController::make<VDNoteViewController>(note, data, VDNoteSourceHintOpened, fixture->controller);
        navigation->pushViewController(screen, true);
        return screen;
    }
    // Runs the main queue in real time without moving the clock.
    static bool runUntil(const std::function<bool()>& done, double seconds = 30) {
        return fnd::MainLoop::runUntil(done, seconds);
    }
};

// Both inherited ways of making a screen must throw, since they would give it neither a note nor
// picture data. FAIL returns from the test, so the checks in the handler run only for a real
// exception.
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

// Goes through a new note's first editing, which opens by itself with the pen, and a second one,
// which starts in the pan tool. Only the second draws, so the single save at the end can come only
// from there.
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
    // The condition is never true, so this spends the whole second pumping: a save that should not
    // happen gets time to arrive before the count is read.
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
    // The wait above ends with the first save. Another half second lets a second one show up,
    // which the exact count of 1 would then catch.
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
    // The thumbnail is a square of 512 although the page is upright, 1536 by 2048, so it is not
    // simply the page scaled down.
    EXPECT_EQ(thumbnail.width, 512);
    EXPECT_EQ(thumbnail.height, 512);
    // Entering ink editing reports the event each time, and leaving reports none: two entries make
    // two events.
    EXPECT_EQ(events, (std::vector<std::string>{"Edit Note Image", "Edit Note Image"}));
}

// The bar's items are compared as objects. Rebuilding it with equal-looking items would fail here,
// because a stroke is meant to change the existing items in place.
TEST_F(NoteScreen, ModesRebuildTheBarOnlyWhenTheyChangeAndStrokesUpdateItemsInPlace) {
    auto screen = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
    EXPECT_EQ(screen->presentationMode(), VDNotePresentationModeView);
    EXPECT_TRUE(screen->noteView()->noteDetailsVisible());
    // The reload count is taken first so that setting the mode the screen is already in can be
    // shown to leave it unchanged.
    const auto reloads = screen->navigationBarReloadCount();
    screen->setPresentationMode(VDNotePresentationModeView, true);
    EXPECT_EQ(screen->navigationBarReloadCount(), reloads);
    EXPECT_TRUE(events.empty());

    screen->toggleEditionAction();
    driver->advance(1.0);
    EXPECT_TRUE(screen->noteView()->canvasToolsVisible());
    EXPECT_TRUE(navigation->topViewController()->navigationItem().hidesBackButton());
    // Copies the pointers. The comparison after the stroke then tells whether the bar still holds
    // these very items.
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
    // With a selection lifted the screen offers no undo manager at all, so an undo from outside
    // the bar has nothing to act on either. Putting the selection down brings the canvas's own
    // manager back.
    EXPECT_EQ(screen->undoManager(), nullptr);
    screen->noteView()->setCanvasSelectionMode(0);
    driver->advance(0.5);
    EXPECT_EQ(screen->undoManager(), screen->canvas()->undoManager());
    // The animated change balanced its pairs.
    EXPECT_EQ(screen->ignoreAdjustingInsetsCounter(), 0u);
    // Touches held off during the animated mode changes must be let through again, or the screen
    // would stay deaf afterwards.
    EXPECT_FALSE(Application::sharedApplication().isIgnoringInteractionEvents());
}

// The insets depend on the mode, the transition and full screen together, so they are asked for in
// the same combination before and after full screen is entered.
TEST_F(NoteScreen, InsetsFollowModeFullScreenAndKeyboard) {
    auto screen = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
    EXPECT_EQ(screen->canvasInsets(true, VDNoteInsetTransitionStylePicker).bottom, 100.0);
    EXPECT_GT(screen->canvasInsets(false, VDNoteInsetTransitionNone).top, 0.0);
    screen->setCanvasInFullscreen(true, true);
    driver->advance(1.0);
    EXPECT_EQ(screen->canvasInsets(false, VDNoteInsetTransitionNone).top, 0.0);
    // The same question gave 100 before. Full screen takes the room for the style picker away as
    // well as the room at the top.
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
    // This keyboard reaches from 760 to 1024 and so covers 264 points at the bottom. The one
    // before began at 1024, where the view ends, and covered 0.
    KeyboardSimulator::show(Rect(0, 760, 768, 264));
    driver->advance(1.0);
    EXPECT_EQ(screen->keyboardHeight(), 264.0);
    KeyboardSimulator::hide(Rect(0, 760, 768, 264));
    driver->advance(1.0);
    EXPECT_EQ(screen->keyboardHeight(), 0.0);
}

// Checks the whole way of a picture that cannot be decoded: no canvas, an alert with the cause, no
// way into editing and nothing stored on leaving. The last part matters most, since a save here
// would replace the user's file with an empty page.
TEST_F(NoteScreen, AnUnreadablePictureShowsNoCanvasNamesTheCauseAndIsNeverSavedOver) {
    const fnd::Data notAPicture{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    // Passes false because no canvas will be prepared from these bytes; the test waits for
    // imageUnreadable instead.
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
    // The action is called directly, since the disabled button would not send it. The screen must
    // refuse editing by itself and stay in the viewing mode.
    screen->toggleEditionAction();
    EXPECT_EQ(screen->presentationMode(), VDNotePresentationModeView);
    navigation->popViewControllerAnimated(false);
    driver->advance(1.0);
    EXPECT_EQ(imageChanges, 0u);
}

// The page is decoded and the canvas prepared while the screen is pushed: the ink is in before the push's animation
// has ended, and the screen keeps that canvas when it appears.
TEST_F(NoteScreen, TheFirstCanvasIsPreparedUnderThePushAndKeptWhenTheScreenAppears) {
    // The clock is left alone from here until the canvas is in, which keeps the push under way
    // while the page is decoded.
    auto screen = pushAnimated(localNote(), *imageDataOf(localNote()));
    EXPECT_TRUE(screen->activityIndicatorVisible());
    auto rightItems = screen->navigationItem().rightBarButtonItems();
    ASSERT_FALSE(rightItems.empty());
    for (const auto& item : rightItems) {
        EXPECT_FALSE(item->isEnabled()); // template and edit wait for the canvas
    }
    // Runs the queue in real time without advancing the clock, so background work can finish while
    // the animation stands still. With waitFor the push could end first and the next check would
    // fail.
    ASSERT_TRUE(runUntil([&] { return screen->canvasPrepared(); }));
    EXPECT_TRUE(navigation->isTransitioning());
    ASSERT_TRUE(screen->canvasView());
    EXPECT_TRUE(screen->canvasView()->window());
    EXPECT_FALSE(screen->activityIndicatorVisible());
    for (const auto& item : screen->navigationItem().rightBarButtonItems()) {
        EXPECT_TRUE(item->isEnabled());
    }
    // These pointers are compared after the push. A second canvas made when the screen appears
    // would throw away the prepared one, and the comparison would show it.
    const auto canvas = screen->canvas();
    const auto canvasView = screen->canvasView();
    driver->advance(1.0);
    ASSERT_FALSE(navigation->isTransitioning());
    EXPECT_EQ(screen->canvas(), canvas);
    EXPECT_EQ(screen->canvasView(), canvasView);
    EXPECT_TRUE(screen->canvasPrepared());
}

// An unreadable page found while the screen is pushed is shown as such at once, but its alert waits for the screen
// to have appeared.
TEST_F(NoteScreen, AnUnreadablePageFoundDuringThePushIsAlertedOnceTheScreenHasAppeared) {
    // Empty data counts as unreadable just as wrong bytes do, but the alert later names a cause of
    // its own, the size of 0 bytes.
    auto screen = pushAnimated(localNote(), fnd::Data{});
    ASSERT_TRUE(runUntil([&] { return screen->imageUnreadable(); }, 10));
    EXPECT_TRUE(navigation->isTransitioning());
    EXPECT_FALSE(screen->activityIndicatorVisible());
    EXPECT_FALSE(screen->canvas());
    // The failure is known by now, but an alert must not be presented over a screen that is still
    // being pushed, so it has to wait for the end of the transition.
    EXPECT_FALSE(presentedAlert());
    driver->advance(1.0);
    auto* alert = presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "The Note's Picture Cannot Be Shown");
    EXPECT_EQ(alert->message(), "The picture file is empty (0 bytes).");
}

// A screen that goes before its canvas is ready cancels the preparation: it gets no canvas view, and neither the
// screen nor the canvas outlives the background work.
TEST_F(NoteScreen, AScreenLeftWhileLoadingCancelsItsCanvasAndIsReleased) {
    // Taken before the screen is made, so that push and pop can follow each other without anything
    // in between that would pump the queue.
    const auto data = *imageDataOf(localNote());
    navigation = std::make_shared<NavigationController>(ViewController::make<ViewController>());
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    driver->advance(0.1);
    auto screen =
        ViewController::make<VDNoteViewController>(localNote(), data, VDNoteSourceHintOpened, fixture->controller);
    // Without animation the screen appears and goes at once, before the background work can report.
    navigation->pushViewController(screen, false);
    navigation->popViewControllerAnimated(false);
    ASSERT_EQ(navigation->viewControllers().size(), 1u);
    ASSERT_TRUE(screen->canvas());
    // The canvas exists as soon as the screen has begun loading. Leaving does not wait for its
    // preparation but asks it to stop.
    EXPECT_TRUE(screen->canvas()->cancelPreparationRequested());
    // Only a weak pointer is kept, since a strong one in the test would itself hold the canvas
    // alive and spoil the last check.
    std::weak_ptr<VDCanvas> canvas = screen->canvas();
    // Gives the background work a full second to report back. If the cancellation did not hold, a
    // prepared canvas or a canvas view would turn up here.
    runUntil([] { return false; }, 1.0);
    EXPECT_FALSE(screen->canvasPrepared());
    EXPECT_FALSE(screen->canvasView());
    EXPECT_TRUE(screen->activityIndicatorVisible());
    std::weak_ptr<VDNoteViewController> weakScreen = screen;
    // The navigation controller has already let the screen go, so this is the last owner and the
    // screen must end at once. The canvas may be held a little longer by the work in the
    // background, which is why its end is waited for.
    screen.reset();
    EXPECT_TRUE(weakScreen.expired());
    EXPECT_TRUE(runUntil([&] { return canvas.expired(); }));
}

// A save the store refuses goes through two stages. The first refusal shows an alert and keeps the
// page for another try; the second writes page and thumbnail into the Unsaved Notes folder and
// stops keeping them.
TEST_F(NoteScreen, ARefusedSaveIsKeptRetriedAndThenWrittenToUnsavedNotes) {
    auto screen = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
    // Compared at the very end to show that the refused saves left the note's record alone.
    const auto timestampBefore = localNote()->imageTimestamp();
    // The store can no longer write its files.
    const auto transient = fixture->stores[0]->transientResourcesDirectoryURL();
    // The folder is replaced by an ordinary file of the same name. Any attempt to create a file
    // inside that path then fails, on every try and without changing permissions.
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
    // The first alert has to be gone before the next step. Otherwise the following wait would find
    // it again and be satisfied without a second refusal.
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
    // Each file found on disk must also be named in the alert, as that is how the user learns
    // where the drawing went.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path().filename().string());
        EXPECT_NE(presentedAlert()->message().value_or("").find(entry.path().filename().string()), std::string::npos);
    }
    ASSERT_EQ(files.size(), 2u);
    // A directory is listed in no fixed order, so the page is picked out by the ending of its name
    // before its type is checked.
    EXPECT_EQ(
        describe(readNoteFile(folder / (files[0].find("-image.png") != std::string::npos ? files[0] : files[1]))).type,
        gfx::kUTTypePNG);
    // The store's record of the image never changed.
    EXPECT_EQ(localNote()->imageTimestamp(), timestampBefore);
}

// Popping counts as leaving ink editing: the screen returns to the viewing mode and stores the
// stroke, although Done was never pressed.
TEST_F(NoteScreen, PoppingWhileDrawingSavesFirst) {
    auto screen = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
    screen->toggleEditionAction();
    driver->advance(1.0);
    drawStroke(screen);
    navigation->popViewControllerAnimated(true);
    ASSERT_TRUE(waitFor([&] { return imageChanges == 1; }));
    EXPECT_EQ(screen->presentationMode(), VDNotePresentationModeView);
}

// The same steps run for both ways of losing the program. Each must store the page exactly once,
// hold the program back while it is encoded, and leave the screen ready for more drawing.
TEST_F(NoteScreen, TheProgramEndingWhileDrawingStoresThePageOnceAndHoldsTheEndUntilItIsIn) {
    // way names the case in failure messages; end carries out the event itself.
    struct Case {
        const char* way;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"the program ending", [] { terminateApplication(Application::sharedApplication()); }},
        {"the program leaving the foreground", [] { Application::sharedApplication().enterBackground(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        auto screen = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
        screen->toggleEditionAction();
        driver->advance(1.0);
        drawStroke(screen);
        // Read after the stroke but before the end: the ink is so far only on the canvas, so the
        // stored data still is the old page.
        const auto before = imageDataOf(localNote());
        c.end();
        // The page is being encoded: the program's end waits for it.
        EXPECT_EQ(backgroundTaskCount(), 1u);
        // The task count falls back to zero when the page is in the store, which is why the save
        // can be checked directly afterwards without another wait.
        ASSERT_TRUE(waitFor([] { return backgroundTaskCount() == 0; }));
        EXPECT_EQ(imageChanges, 1u);
        EXPECT_NE(imageDataOf(localNote()), before);
        // The user may go on drawing: the mode and the undo history stay.
        EXPECT_EQ(screen->presentationMode(), VDNotePresentationModeEditImage);
        EXPECT_TRUE(screen->canvas()->undoManager()->canUndo());
        // Done then has nothing new to store; a stroke drawn since is stored when ink editing ends.
        screen->toggleEditionAction();
        waitFor([] { return false; }, 1.0);
        EXPECT_EQ(imageChanges, 1u);
        // Editing is entered again and another stroke is drawn, to show that the save made at the
        // program's end does not keep later ink from being stored.
        screen->toggleEditionAction();
        driver->advance(1.0);
        drawStroke(screen);
        screen->toggleEditionAction();
        EXPECT_TRUE(waitFor([&] { return imageChanges == 2; }));
        // Ending the program and going to the background change state shared by the whole process.
        // Without these resets the next case, or the next test, would start in an application that
        // has already ended.
        resetApplicationTerminationForTesting();
        Application::sharedApplication().resetForTesting();
        window->setRootViewController(nullptr);
        driver->advance(1.0);
    }
}

// Ink that is only moved raises no stroke, so a save that looked for strokes alone would lose the
// move. Both ways out must first put the lifted ink down and then store the page.
TEST_F(NoteScreen, InkLiftedAndMovedIsPutDownAndStoredByDoneAndByTheProgramsEnd) {
    struct Case {
        const char* way;
        std::function<void(VDNoteViewController&)> end;
    };
    const Case cases[] = {
        {"Done", [](VDNoteViewController& screen) { screen.toggleEditionAction(); }},
        {"the program ending", [](VDNoteViewController&) { terminateApplication(Application::sharedApplication()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        auto screen = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
        screen->toggleEditionAction();
        driver->advance(1.0);
        const auto before = imageDataOf(localNote());
        // The top half of the page lifted with the lasso and moved down: no stroke was drawn.
        auto& canvas = *screen->canvas();
        // The oval starts 50 outside the canvas on the left and at y -50. Its height of half the
        // page plus 50 ends it at exactly half the page's height, and its width leaves 50 over on
        // the right too.
        gfx::Path lasso = gfx::Path::ovalInRect({-50, -50, canvas.size().width + 100, canvas.size().height / 2 + 50});
        lasso.setLineWidth(4);
        screen->canvasView()->setMode(VDCanvasViewModeLasso);
        canvas.extractForegroundWithPath(lasso, true);
        ASSERT_TRUE(canvas.hasExtractedForeground());
        // Without a shift the ink would be put back where it was and the page would be the same,
        // so the comparison with the stored data below would prove nothing.
        canvas.setForegroundTranslation({0, -120});
        c.end(*screen);
        ASSERT_TRUE(waitFor([&] { return imageChanges > 0; })) << "the moved ink was not stored";
        EXPECT_FALSE(canvas.hasExtractedForeground()) << "the lifted ink was put down";
        EXPECT_NE(imageDataOf(localNote()), before);
        // Done may also still have work under way. The next case counts tasks and saves from the
        // start, so this one has to be finished first.
        ASSERT_TRUE(waitFor([] { return backgroundTaskCount() == 0; }));
        resetApplicationTerminationForTesting();
        Application::sharedApplication().resetForTesting();
        window->setRootViewController(nullptr);
        driver->advance(1.0);
        imageChanges = 0;
    }
}

// While the program goes on, a refused page is kept for another try. As it ends there will be
// none, so the first refusal must already write both files.
TEST_F(NoteScreen, APageTheStoreRefusesAsTheProgramEndsGoesToUnsavedNotesAtOnce) {
    auto screen = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
    const auto transient = fixture->stores[0]->transientResourcesDirectoryURL();
    // As in the test of the refused save, a plain file takes the folder's place so that the store
    // cannot write into it.
    std::filesystem::remove_all(transient);
    { std::ofstream blocker(transient); }
    screen->toggleEditionAction();
    driver->advance(1.0);
    drawStroke(screen);
    terminateApplication(Application::sharedApplication());
    ASSERT_TRUE(waitFor([] { return backgroundTaskCount() == 0; }));
    resetApplicationTerminationForTesting();
    // There is no later try: both files are written out now and nothing is kept for one.
    EXPECT_FALSE(screen->hasPendingSave());
    const auto folder = fnd::Sandbox::path(fnd::Sandbox::Folder::ApplicationSupport) / "Unsaved Notes";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path().filename().string());
    }
    // The two names differ in their endings, and sorting puts the one with image before the one
    // with thumb. The checks below can then use fixed positions.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0].find("-image.png"), std::string::npos);
    EXPECT_NE(files[1].find("-thumb.jpg"), std::string::npos);
    EXPECT_EQ(describe(readNoteFile(folder / files[0])).type, gfx::kUTTypePNG);
    // The store took nothing, so no change of the image may have been announced.
    EXPECT_EQ(imageChanges, 0u);
}

// A picture arriving from the service during ink editing either replaces the canvas or is held
// off, depending on whether a stroke was made since editing began. Both outcomes are checked by
// the canvas object itself and by what leaving then saves.
TEST_F(NoteScreen, AServiceImageKeepsStrokesMadeSinceEditingBeganAndElseReplacesTheCanvasUnsaved) {
    auto note = localNote();
    auto screen = show(note, *imageDataOf(note), VDNoteSourceHintOpened);
    // Posts the notification a change from the service would cause, without altering the store.
    // The screen thus loads the picture the note already has, and only the handling of the canvas
    // is tested.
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
    // Both conditions are needed: a different canvas shows that the old one was dropped, and a
    // prepared one that the replacement can be used.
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
    // Fetched again because the canvas taken at the start was replaced in the first half of the
    // test.
    canvas = screen->canvas();
    postServiceImage();
    // Nothing is expected to happen, so there is no condition to wait for. The second gives a
    // wrong replacement time to show.
    waitFor([] { return false; }, 1.0);
    imageChanges = 0;
    EXPECT_EQ(screen->canvas(), canvas);
    screen->toggleEditionAction();
    EXPECT_TRUE(waitFor([&] { return imageChanges == 1; }));
}

// A screen offers its note for hand-off only when the note is known to the service: never for the
// local note, and for the cloud note only once it is marked as created.
TEST_F(NoteScreen, HandOffOnlyForServiceNotesAndContinuingElsewhereReturnsToTheList) {
    // The recorded activities are shared by the whole process, so what earlier tests left is
    // cleared before the current one is asked for.
    sys::UserActivity::clearRecordedActivities();
    auto local = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
    EXPECT_FALSE(local->userActivity());
    navigation->popViewControllerAnimated(false);
    driver->advance(0.5);

    auto note = cloudNote();
    auto screen = show(note, *imageDataOf(note), VDNoteSourceHintOpened);
    EXPECT_FALSE(screen->userActivity()); // not on the service yet
    note->setCreated(true);
    // The flag was set on the note by hand, so its change is also announced by hand. This is what
    // makes the open screen start its activity without being shown anew.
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
    // Only the root is left: once the note goes on elsewhere, the screen takes itself off the
    // stack.
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
}

// The permission is withdrawn while the user is drawing, so the screen has to react to the
// notification and not just check the store when it opens.
TEST_F(NoteScreen, AReadOnlyStoreEndsDrawingAndRefusesTagsAndAnnotation) {
    auto note = localNote();
    auto screen = show(note, *imageDataOf(note), VDNoteSourceHintOpened);
    screen->toggleEditionAction();
    driver->advance(1.0);
    fixture->stores[0]->setIsReadOnly(true);
    fixture->controller->notificationCenter()->post(VDNoteStoreAccessPermissionsChangedNotification, nullptr);
    driver->advance(1.0);
    EXPECT_EQ(screen->presentationMode(), VDNotePresentationModeView);
    EXPECT_FALSE(screen->annotationView()->textView()->isEditable());
    // A tap on the ribbon's capsule opens no tag picker.
    const auto capsules = screen->tagRibbonPicker()->visibleCells();
    ASSERT_FALSE(capsules.empty());
    // The tap is delivered to the ribbon itself, so it is the screen's answer that is tested: on a
    // read-only store nothing may be presented.
    screen->tagRibbonPicker()->cellWasTapped(*capsules.front());
    driver->advance(1.0);
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    EXPECT_FALSE(screen->navigationItem().rightBarButtonItems().back()->isEnabled());
}

// Starts from a note without tags, adds three through the picker and compares the ribbon with
// them: the names, their order and the colour of each capsule.
TEST_F(NoteScreen, TheRibbonOpensTheTagPickerAndShowsTheTagsGivenInTheirColours) {
    auto note = localNote();
    // The fixture's note may have tags of its own. Taking them away is what brings up the
    // placeholder cell that the test taps.
    ASSERT_TRUE(note->store()->setTags(VDTagSet{}, note));
    auto screen = show(note, *imageDataOf(note), VDNoteSourceHintOpened);
    auto ribbon = screen->tagRibbonPicker();
    ASSERT_TRUE(ribbon->showsEmptyTagsPlaceholderCell());
    const auto placeholder = ribbon->visibleCells();
    ASSERT_EQ(placeholder.size(), 1u);
    ribbon->cellWasTapped(*placeholder.front());
    driver->advance(1.0);
    // The picker is presented inside a navigation controller of its own, so the container is
    // unwrapped before the picker can be reached.
    auto* container = dynamic_cast<NavigationController*>(navigation->presentedViewController());
    ASSERT_TRUE(container);
    auto* picker = dynamic_cast<VDTagPickerViewController*>(container->topViewController());
    ASSERT_TRUE(picker);
    // Each name is new, so searching for it offers a cell for creating it. That cell is the first
    // row, which is why row 0 is selected every time; the assertion makes sure no existing tag is
    // taken instead.
    for (const char* tag : {"ribbon one", "ribbon three", "ribbon two"}) {
        picker->setSearchText(tag);
        ASSERT_TRUE(picker->showsNewTagCell()) << tag;
        picker->selectRow(0);
    }
    picker->doneAction();
    ASSERT_TRUE(waitFor([&] { return ribbon->tags().size() == 3; }, 10));
    driver->advance(1.0);
    ribbon->layoutIfNeeded();
    EXPECT_EQ(ribbon->tags(), (std::vector<std::string>{"ribbon one", "ribbon three", "ribbon two"}));
    for (std::size_t i = 0; i < 3; ++i) {
        // The cell's index is also the index into the ribbon's tags, so a capsule in the wrong
        // place fails on its text.
        auto capsule = std::dynamic_pointer_cast<VDCapsuleCollectionCell>(ribbon->cellForItemAtIndexPath({0, i}));
        ASSERT_TRUE(capsule) << i;
        EXPECT_EQ(capsule->textLabel()->text(), ribbon->tags()[i]);
        EXPECT_EQ(capsule->backgroundView()->backgroundColor(), fixture->controller->colorForTag(ribbon->tags()[i]));
    }
}

// ---- The notes list's roads ---------------------------------------------------------------------------------

class NoteScreenFromList : public NoteScreen {
protected:
    std::shared_ptr<VDNotesViewController> list;
    // Each entry pairs the event with its argument, which for opening and creating a note is the
    // kind of store, such as Local.
    std::vector<std::pair<std::string, std::string>> listEvents;

    void SetUp() override {
        // Goes first, because the list and the screen maker below use the fixture and the window
        // that it sets up.
        NoteScreen::SetUp();
        // The list makes its note screens through this maker. It is set for the whole class and
        // captures this fixture, so TearDown has to remove it before anything else goes.
        VDNotesViewController::setNoteScreenMaker(
            [this](const VDNotePtr& note, const fnd::Data& data, VDNoteSourceHint hint) {
                return ViewController::make<VDNoteViewController>(note, data, hint, fixture->controller);
            });
        list = ViewController::make<VDNotesViewController>(fixture->controller);
        // A fixed language and time zone keep the sections, and so the index paths of the notes,
        // the same on every machine.
        list->setSectionsBuilder(std::make_unique<VDNotesSectionsBuilder>(fnd::Locale("en_US"), "UTC"));
        list->setStoresLoadedProvider([] { return true; });
        list->setEventRecorder([this](const std::string& event, const std::string& argument) {
            listEvents.emplace_back(event, argument);
        });
        fixture->controller->notes().set(fixture->notes);
        navigation = std::make_shared<NavigationController>(list);
        showRoot(navigation, 1.0);
        window->layoutIfNeeded();
    }
    void TearDown() override {
        VDNotesViewController::setNoteScreenMaker(nullptr);
        NoteScreen::TearDown();
    }
    // Null while the list stands alone or the top screen is of another kind. That lets waits use
    // it safely as the first half of their condition.
    std::shared_ptr<VDNoteViewController> topScreen() {
        return navigation->viewControllers().size() > 1
                   ? std::dynamic_pointer_cast<VDNoteViewController>(navigation->viewControllers().back())
                   : nullptr;
    }
};

// Follows a note from the tap on its card to the stored page with real taps, so the cell, the bar
// buttons and the save on leaving are tested together.
TEST_F(NoteScreenFromList, ATappedNoteOpensDrawsAndIsSavedWhenLeft) {
    const auto path = list->indexPathForNote(localNote());
    ASSERT_TRUE(path);
    // The collection view gives a cell only for an item it currently shows, so the cell is checked
    // before its position is used for the tap.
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
    // Waits for the save and for the end of the pop together, as either may come first.
    ASSERT_TRUE(waitFor([&] { return imageChanges == 1 && navigation->viewControllers().size() == 1; }));
    EXPECT_NE(imageDataOf(localNote()), before);
    EXPECT_EQ(describe(thumbnailDataOf(localNote())).width, 512);
}

// Three opens are asked for before the clock moves. Only the first may push; the others must still
// call back, so that no caller waits for ever.
TEST_F(NoteScreenFromList, ASecondOpenWhileLoadingAndAnOvertakenOpenPushNothingMore) {
    std::vector<std::pair<bool, bool>> results; // (opened, error)
    // Reduces each answer to two flags, whether the note was opened and whether there was an
    // error. An open that is turned away gives false for both, since being overtaken is not a
    // failure.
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

// The picture file is gone from the store although the note is still listed. The open then has to
// end in an alert instead of an empty screen.
TEST_F(NoteScreenFromList, AMissingImageShowsTheFailedOpenAlertAndPushesNothing) {
    auto note = localNote();
    // Removes the store's working copies as well as the stored pictures found below, so the data
    // cannot be had from either place.
    std::filesystem::remove_all(fixture->stores[0]->transientResourcesDirectoryURL());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "stores" / "Local.notestore")) {
        if (entry.path().filename().string().find("-image.png") != std::string::npos) {
            std::filesystem::remove(entry.path());
        }
    }
    std::optional<std::pair<bool, bool>> result;
    list->openNote(note, [&](bool opened, const std::optional<fnd::Error>& error) { result = {opened, bool(error)}; });
    // Ends on an alert or on a pushed screen, so a wrong push fails at the checks below without
    // using up the ten seconds.
    waitFor([&] { return presentedAlert() != nullptr || navigation->viewControllers().size() > 1; }, 10);
    auto* alert = presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "The Note Could Not Be Opened");
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_FALSE(result); // completed when the alert is dismissed
}

// Has a good half and a failing half on the same list. The second shows that a refused creation
// leaves the list as it was and able to go on.
TEST_F(NoteScreenFromList, AnEmptyNoteIsCreatedAndPushedForDrawingOrTheStoreErrorIsShown) {
    list->openNewEmptyNoteForNoteStore(fixture->stores[0], 7);
    ASSERT_TRUE(waitFor([&] { return topScreen() && topScreen()->canvasPrepared(); }));
    driver->advance(1.0);
    // The page lies on its side, 2048 wide and 1536 high, where the note made by showEmptyNote
    // stands upright at 1536 by 2048.
    EXPECT_EQ(topScreen()->canvas()->size(), (gfx::Size{2048, 1536}));
    EXPECT_EQ(topScreen()->presentationMode(), VDNotePresentationModeEditImage);
    EXPECT_EQ(listEvents.back(), (std::pair<std::string, std::string>{"Create Note", "Local"}));
    // popAndDismissPresentedViewControllers saves a screen in mode 1.
    drawStroke(topScreen());
    // Reset only after the stroke, so the one save counted below belongs to the popping.
    imageChanges = 0;
    EXPECT_TRUE(list->popAndDismissPresentedViewControllers());
    ASSERT_TRUE(waitFor([&] { return imageChanges == 1; }));
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    driver->advance(1.0);
    // A store that cannot write: an alert with its error, nothing pushed, the list no longer held back.
    const auto transient = fixture->stores[0]->transientResourcesDirectoryURL();
    // Blocks the store by putting a file in the folder's place, this time before a note is made
    // rather than before one is saved.
    std::filesystem::remove_all(transient);
    { std::ofstream blocker(transient); }
    list->openNewEmptyNoteForNoteStore(fixture->stores[0], 6);
    driver->advance(1.0);
    EXPECT_TRUE(presentedAlert());
    EXPECT_FALSE(list->pushingNewEmptyNote());
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
}

} // namespace

// ---- Replacing the picture -------------------------------------------------------------------------------------

namespace {

// A picture source screen that answers when told (the camera and photo library screens are not built here).
class StandInPictureSource : public VDPictureSourceViewController {};

// Makes a plain light grey picture of one 8-bit channel without alpha. The fill uses the bitmap's
// own bytes per row, which may be more than the width.
gfx::ImageHandle whitePicture(std::size_t width, std::size_t height) {
    auto bitmap = gfx::Bitmap::create(width, height, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    std::fill_n(bitmap->mutableBytes(), bitmap->bytesPerRow() * height, 0xF0);
    return gfx::Image::withCGImage(bitmap);
}

} // namespace

// The picture item through the road the shell installs: the sources sheet without empty notes, the photo library's
// picture on the preparation screen, Done: the page replaces the canvas, the undo history goes with the old canvas,
// and leaving ink editing saves the new page although nothing was drawn on it.
TEST_F(NoteScreen, AReplacedPictureBecomesTheCanvasAndIsSavedOnLeavingWithoutStrokes) {
    // This road and the factory below are set for the whole program. Both are taken out at the end
    // of the test, and the factory has to be, as it refers to a local variable.
    VDNoteViewController::setReplacePictureRoad(
        [](VDNoteViewController& screen, const std::shared_ptr<BarButtonItem>& item) {
            screen.presentReplacePictureSheet(item);
        });
    std::shared_ptr<StandInPictureSource> source;
    // Keeps hold of the source it hands out, so the test can later answer in its place.
    VDImageImportHelper::setPictureSourceFactory([&](VDImageSourceType) {
        source = std::make_shared<StandInPictureSource>();
        return source;
    });
    auto screen = show(localNote(), *imageDataOf(localNote()), VDNoteSourceHintOpened);
    screen->toggleEditionAction();
    driver->advance(1.0);
    drawStroke(screen);
    const auto oldCanvas = screen->canvas();
    ASSERT_TRUE(oldCanvas->undoManager()->canUndo());
    // The stroke made above is on the old canvas and has not been saved. Counting starts here, so
    // any save up to Done would be noticed.
    imageChanges = 0;

    screen->replaceImageAction();
    driver->advance(1.0);
    auto* container = dynamic_cast<NavigationController*>(navigation->presentedViewController());
    ASSERT_TRUE(container);
    auto* sheet = dynamic_cast<VDNoteCreationViewController*>(container->topViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->rootTitle(), "Replace Picture");
    EXPECT_TRUE(sheet->selectionHidden());
    EXPECT_TRUE(sheet->emptyNoteSelectionHidden());
    auto cell =
        std::dynamic_pointer_cast<CollectionViewCell>(driver->findViewByAccessibilityIdentifier("axNoteSource2"));
    ASSERT_TRUE(cell && cell->collectionView());
    cell->collectionView()->cellWasTapped(*cell);
    // The source exists only after the factory was called, and it can answer properly only once it
    // is on the window; the condition waits for both.
    ASSERT_TRUE(waitFor([&] { return source && source->isViewInWindow(); }, 10));
    ASSERT_TRUE(screen->imagePreparationSource());
    driver->advance(1.0); // the source screen has come to rest
    source->answer({VDPictureSourceAnswer::Kind::Picture, whitePicture(900, 1200)});
    std::shared_ptr<VDImagePreparationViewController> preparation;
    ASSERT_TRUE(waitFor(
        [&] {
            // Fetched anew on every turn, since neither the source nor its preparation screen need
            // exist yet when the wait begins.
            preparation = screen->imagePreparationSource()
                              ? screen->imagePreparationSource()->preparationViewController()
                              : nullptr;
            return preparation && preparation->context() && preparation->context()->prepared();
        },
        60));
    driver->advance(1.0);
    preparation->doneAction();
    // The replacement is complete only when the import has been let go, the new canvas is prepared
    // and it is not the old one. oldCanvas still owns the old object, so its address cannot be
    // reused and confuse the comparison.
    ASSERT_TRUE(waitFor(
        [&] { return !screen->imagePreparationSource() && screen->canvasPrepared() && screen->canvas() != oldCanvas; },
        60));
    driver->advance(1.0);
    EXPECT_EQ(screen->presentationMode(), VDNotePresentationModeEditImage);
    // The counter the screen remembers stands at -1 for the replaced page and not at a count that
    // would mean unchanged. Done below therefore stores the page although no stroke was made.
    EXPECT_EQ(screen->canvasChangeCounter(), -1);
    EXPECT_FALSE(screen->canvas()->undoManager()->canUndo());
    EXPECT_EQ(imageChanges, 0u); // nothing saved before ink editing ends
    const auto size = screen->canvas()->size();

    screen->toggleEditionAction(); // Done, with no stroke on the new page
    ASSERT_TRUE(waitFor([&] { return imageChanges == 1; }));
    const auto page = describe(imageDataOf(screen->note()));
    // The size is compared with the new canvas and not with the 900 by 1200 given in, because the
    // preparation decides the size of the page.
    EXPECT_EQ(page.width, std::int64_t(size.width));
    EXPECT_EQ(page.height, std::int64_t(size.height));
    VDImageImportHelper::setPictureSourceFactory(nullptr);
    VDNoteViewController::setReplacePictureRoad(nullptr);
}

// ---- The walk a new user takes ---------------------------------------------------------------------------------

namespace {

// How many pixels were paper (light) in `before` and are ink (dark) in `after`: new ink, whatever the eraser took
// from the page's own ink. 0 when the pictures cannot be read or differ in size.
std::size_t newInkPixels(const std::optional<fnd::Data>& before, const std::optional<fnd::Data>& after) {
    // Gives null for missing data and for data that cannot be decoded, so the check below covers
    // both pictures in one place.
    auto decode = [](const std::optional<fnd::Data>& data) -> gfx::ImageRef {
        auto source = data ? gfx::ImageSource::createWithData(*data) : nullptr;
        return source ? source->createImageAtIndex(0) : nullptr;
    };
    const auto a = decode(before), b = decode(after);
    // The rows are compared pixel by pixel, so both pictures must have the same size. The 0
    // returned otherwise fails any test that expects ink.
    if (!a || !b || a->width() != b->width() || a->height() != b->height()) {
        return 0;
    }
    std::size_t count = 0;
    // Holds one row of each picture at four bytes a pixel, so even a large page is never unpacked
    // as a whole.
    std::vector<std::uint8_t> rowA(a->width() * 4), rowB(b->width() * 4);
    for (std::size_t y = 0; y < a->height(); ++y) {
        a->readRowRGBA(y, rowA.data());
        b->readRowRGBA(y, rowB.data());
        for (std::size_t x = 0; x < a->width(); ++x) {
            // Only the red byte is read, which is enough for grey ink on paper. The gap between
            // the limits leaves out soft edges and small shifts: 240 turning into 30 counts, 240
            // turning into 150 does not, nor does 30 staying 30.
            count += rowA[x * 4] >= 200 && rowB[x * 4] < 100;
        }
    }
    return count;
}

} // namespace

// The note made from the sample photograph, opened from the list: Edit, a stroke, the eraser across part of it,
// undo and redo, Done, Back. The store's page and thumbnail then hold the new ink and the list's card shows the new
// thumbnail. Then an empty landscape note from the add sheet, drawn on and saved.
TEST_F(NoteScreenFromList, TheSampleNoteIsDrawnOnAndAnEmptyLandscapeNoteIsMadeFromTheAddSheet) {
    // The page the program makes of the sample photograph.
    std::optional<fnd::Data> samplePage, sampleThumbnail;
    std::optional<fnd::Error> error;
    auto picture = VDDecodePictureForRoad(std::string(VINDEL_RESOURCES_DIR) + "/Samples/handwritten-page.jpg", &error);
    ASSERT_TRUE(picture);
    auto road = VDImageImport::create();
    bool ended = false;
    // The import answers later through this callback. The page and thumbnail are copied out, as
    // they serve twice: to make the note, and as the state before drawing that the new ink is
    // measured against.
    road->runWithPicture(gfx::Image::withCGImage(picture), nullptr,
                         [&](bool, const gfx::ImageHandle&, const std::optional<fnd::Data>& page,
                             const std::optional<fnd::Data>& thumbnail, const VDImageImportResult&,
                             const std::optional<fnd::Error>&) {
                             samplePage = page;
                             sampleThumbnail = thumbnail;
                             ended = true;
                         });
    ASSERT_TRUE(waitFor([&] { return ended; }, 120));
    ASSERT_TRUE(samplePage && sampleThumbnail);
    auto note = fixture->stores[0]->createNoteWithImageData(*samplePage, *sampleThumbnail, std::nullopt, std::nullopt,
                                                            fnd::Date::now());
    ASSERT_TRUE(note);
    // The note was made directly in the store, so the list's controller has to gather the notes
    // again before the card can appear.
    fixture->controller->updateNotes();
    std::optional<ui::IndexPath> path;
    ASSERT_TRUE(waitFor([&] { return (path = list->indexPathForNote(note)).has_value(); }, 10));
    // Looks the cell up again on every call, since an update of the list may put another cell or
    // another position in its place. No cell or no image gives null, which suits the waits below.
    auto cardImage = [&]() -> std::shared_ptr<const ui::Image> {
        auto cell = std::dynamic_pointer_cast<VDNotesCollectionCell>(
            list->collectionView()->cellForItemAtIndexPath(*list->indexPathForNote(note)));
        return cell ? cell->imageView()->image() : nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return cardImage() != nullptr; }, 10));
    // Held until the end of the round, so a different pointer later really means a new image on
    // the card.
    const auto cardBefore = cardImage();
    // Opened as a tap on its card opens it (the tap itself is ATappedNoteOpensDrawsAndIsSavedWhenLeft's).
    std::optional<bool> opened;
    list->openNote(note, [&](bool done, const std::optional<fnd::Error>&) { opened = done; });
    // A whole page of 2480 x 3508 pixels is prepared.
    ASSERT_TRUE(waitFor([&] { return topScreen() && topScreen()->canvasPrepared(); }, 120));
    driver->advance(1.0);
    auto screen = topScreen();
    ASSERT_EQ(screen->note(), note);
    EXPECT_EQ(opened, std::optional<bool>(true));

    driver->tap(driver->findViewByAccessibilityIdentifier("axEditDrawing")->convertPointToView({10, 10}, nullptr));
    driver->advance(1.0);
    ASSERT_EQ(screen->presentationMode(), VDNotePresentationModeEditImage);
    drawStroke(screen);
    // The eraser across the stroke's middle.
    screen->noteView()->canvasToolEraserButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    driver->advance(0.5);
    ASSERT_EQ(screen->canvasView()->mode(), VDCanvasViewModeEraser);
    const auto frame = screen->canvasView()->convertRectToView(screen->canvasView()->bounds(), nullptr);
    // Taken after the stroke, so the next change of the counter can come only from the eraser.
    const auto drawn = screen->canvas()->changeCounter();
    // A short, nearly upright line from 60 above to 60 below the centre. The stroke passes 30
    // below the centre there, so the eraser must cross it.
    driver->drag({{frame.midX() - 10, frame.midY() - 60}, {frame.midX() + 10, frame.midY() + 60}}, 0.3);
    ASSERT_TRUE(waitFor([&] { return screen->canvas()->changeCounter() != drawn; }, 10));
    screen->canvas()->waitUntilAllCanvasOperationsAreFinished();
    driver->advance(0.5);
    // Undo takes the erasing back, redo makes it again.
    const auto& history = screen->canvas()->undoManager();
    screen->undoAction();
    driver->advance(0.5);
    EXPECT_TRUE(history->canUndo()); // the stroke
    // After one undo both directions are open: the stroke can still be undone and the erasing can
    // be made again.
    EXPECT_TRUE(history->canRedo());
    screen->redoAction();
    driver->advance(0.5);
    EXPECT_FALSE(history->canRedo());
    // The keyboard's Control-Z reaches the same history through the responder chain, and the page is drawn again
    // as after the bar's button.
    const auto pageDrawn = screen->canvasView()->retinaView()->layer()->displaySerial();
    driver->pressKey("Z", "", ui::kKeyModifierControl);
    driver->advance(0.5);
    // The test left nothing to redo, so having something again shows that the key really undid the
    // last step.
    EXPECT_TRUE(history->canRedo());
    EXPECT_GT(screen->canvasView()->retinaView()->layer()->displaySerial(), pageDrawn);
    driver->pressKey("Z", "", ui::kKeyModifierControl | ui::kKeyModifierShift);
    driver->advance(0.5);
    EXPECT_FALSE(history->canRedo());
    driver->tap(driver->findViewByAccessibilityIdentifier("axEditDrawingDone")->convertPointToView({10, 10}, nullptr));
    // The save is waited for before the screen is popped, so the pop has nothing left to store and
    // the count must still be 1 afterwards.
    ASSERT_TRUE(waitFor([&] { return imageChanges == 1; }));
    navigation->popViewControllerAnimated(true);
    ASSERT_TRUE(waitFor([&] { return navigation->viewControllers().size() == 1 && cardImage() != cardBefore; }));
    EXPECT_EQ(imageChanges, 1u);
    // The eraser took some ink away, but only paper that became ink is counted, so what is left of
    // the stroke decides. The thumbnail is far smaller than the page and gets the lower limit.
    EXPECT_GT(newInkPixels(samplePage, imageDataOf(note)), 200u);
    EXPECT_GT(newInkPixels(sampleThumbnail, thumbnailDataOf(note)), 50u);
    EXPECT_EQ(describe(thumbnailDataOf(note)).width, 512);

    // An empty landscape note from the add sheet.
    std::shared_ptr<BarButtonItem> add;
    // The button is found by its identifier, so the test does not depend on its place in the bar.
    for (const auto& item : list->navigationItem().rightBarButtonItems()) {
        if (item->accessibilityIdentifier() == "axAddNote") {
            add = item;
        }
    }
    ASSERT_TRUE(add);
    list->addNoteAction(add);
    driver->advance(1.0);
    // The sheet is walked in two steps: the second choice is looked up only after the first was
    // tapped and the clock has moved on, because its cell need not be there before.
    for (const char* source : {"axNoteSource8", "axNoteSource7"}) {
        window->layoutIfNeeded();
        auto sourceCell =
            std::dynamic_pointer_cast<CollectionViewCell>(driver->findViewByAccessibilityIdentifier(source));
        ASSERT_TRUE(sourceCell && sourceCell->collectionView()) << source;
        sourceCell->collectionView()->cellWasTapped(*sourceCell);
        driver->advance(1.0);
    }
    ASSERT_TRUE(waitFor([&] { return topScreen() && topScreen()->canvasPrepared(); }));
    driver->advance(1.0);
    auto empty = topScreen();
    EXPECT_EQ(empty->canvas()->size(), (gfx::Size{2048, 1536}));
    EXPECT_EQ(empty->presentationMode(), VDNotePresentationModeEditImage);
    EXPECT_EQ(empty->canvasView()->mode(), VDCanvasViewModePen);
    // The new screen was not opened by show, which would have done this, and the counter still
    // holds the sample note's save.
    imageChanges = 0;
    drawStroke(empty);
    empty->toggleEditionAction();
    ASSERT_TRUE(waitFor([&] { return imageChanges == 1; }));
    const auto page = describe(imageDataOf(empty->note()));
    EXPECT_EQ(page.width, 2048);
    EXPECT_EQ(page.height, 1536);
    const auto blank =
        readNoteFile(std::filesystem::path(VINDEL_RESOURCES_DIR) / "Vindel.bundle/emptyNoteLandscape.png");
    // The bundled blank page in the same orientation is the state before drawing. The comparison
    // needs equal sizes, so a page saved upright would give 0 and fail.
    EXPECT_GT(newInkPixels(blank, imageDataOf(empty->note())), 1000u);
}
