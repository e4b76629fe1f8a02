/*
 * Puts a note made from the sample photograph on the note screen and brings that screen into the
 * requested state. The picture is processed once per process; each call then builds fresh
 * defaults, stores, a note and a window, pushes the note screen and waits for its canvas. Most
 * editing states are reached with simulated taps and drags. Two clocks are at work: background
 * preparation takes real time, while animations move only with the gallery's clock, so the waits
 * here drive both.
 */
#include "NoteScreens.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/UserDefaults.h"
#include "ScreenSupport.h"
#include "UI/Keyboard.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "VDAnnotationView.h"
#include "VDAppearance.h"
#include "VDDefaults.h"
#include "VDImageImport.h"
#include "VDNavigationController.h"
#include "VDNoteView.h"
#include "VDNoteViewController.h"
#include "VDNotesListFixture.h"
#include "VDNotesViewController.h"

namespace notescreens {

namespace {

namespace fs = std::filesystem;

using screensupport::settle;

// The driver is declared last and so goes first, before the screen and the window it acts on.
struct NoteKept {
    ui::WindowRef window;
    std::shared_ptr<VDNotesListFixture> fixture;
    std::shared_ptr<VDNotesViewController> list;
    std::shared_ptr<VDNoteViewController> screen;
    std::shared_ptr<ui::TestDriver> driver;
};

// The page the program makes of the sample photograph (the road `vindel <picture>` takes), made once per process.
struct SamplePage {
    fnd::Data image, thumbnail;
};

// Remembers failure as well as success: after one failed attempt every later call returns the
// empty page at once. The reference is to a static and stays valid for the life of the process.
const std::optional<SamplePage>& samplePage() {
    static std::optional<SamplePage> page;
    static bool tried = false;
    if (tried) {
        return page;
    }
    // Set before the work starts, so that the early return for an undecodable picture counts as an
    // attempt too.
    tried = true;
    std::optional<fnd::Error> error;
    auto bitmap = VDDecodePictureForRoad(VINDEL_SAMPLE_PICTURE, &error);
    if (!bitmap) {
        return page;
    }
    // The road runs on the system clock: its queues wait for real time.
    const auto galleryClock = fnd::Clock::sharedPtr();
    // The gallery's clock is put back after the wait below; the return for a failed decode comes
    // before this swap, so it has nothing to restore.
    fnd::Clock::setShared(nullptr);
    auto road = VDImageImport::create();
    bool ended = false;
    road->runWithPicture(
        gfx::Image::withCGImage(bitmap),
        // The page is taken where the road hands it over: no note is made of it.
        [&](const gfx::ImageHandle&, const fnd::Data& image, const fnd::Data& thumbnail,
            VDImageProcessingFinish finish) {
            page = SamplePage{image, thumbnail};
            finish({}, std::nullopt);
        },
        [&](bool, const gfx::ImageHandle&, const std::optional<fnd::Data>&, const std::optional<fnd::Data>&,
            const VDImageImportResult&, const std::optional<fnd::Error>&) { ended = true; });
    // Waits for the end of the road, not for the page: if the road ends without handing a page
    // over, the result stays empty.
    fnd::MainLoop::runUntil([&] { return ended; }, 120);
    fnd::Clock::setShared(galleryClock);
    return page;
}

// Lets the canvas prepare in the background (real time) while the gallery's clock moves the animations on.
void waitUntil(const NoteKept& kept, const std::function<bool()>& done, double seconds = 60) {
    // The limit counts rounds. 60 seconds allow 6000 rounds, each waiting up to 0.01 s of real
    // time and moving the gallery's clock by 1/30 s, so the animations may advance by up to 200 s
    // meanwhile. Nothing reports a timeout; the caller simply goes on.
    for (int i = 0; i < seconds * 100 && !done(); ++i) {
        fnd::MainLoop::runUntil(done, 0.01);
        settle(kept.window, 1.0 / 30);
    }
    // One more second on the gallery's clock for animations that began when the condition came
    // true.
    settle(kept.window, 1.0);
}

// A null target view means window coordinates, which are what the driver's taps take.
ui::Point centreInWindow(const ui::ViewRef& view) {
    return view->convertPointToView({view->bounds().midX(), view->bounds().midY()}, nullptr);
}

// A hand-drawn looking underline and loop in the page's empty lower part (window points).
void drawStroke(NoteKept& kept) {
    auto canvasView = kept.screen->canvasView();
    const auto frame = canvasView->convertRectToView(canvasView->bounds(), nullptr);
    // The stroke is 300 points wide, centred, at 78% of the canvas height. For a canvas of 768 x
    // 1024 at the origin it runs from x 234 to 534 around y 798.7.
    const double x = frame.midX() - 150, y = frame.minY() + frame.height() * 0.78;
    std::vector<ui::Point> path;
    for (int i = 0; i <= 40; ++i) {
        const double t = i / 40.0;
        // Slightly more than one full wave of 18 points (6.4 against 2 pi), with a bow that lifts
        // the middle by up to 7.5 points: at t = 0.5 the point lies about 8.6 points above the
        // base line.
        path.push_back({x + 300 * t, y + 18 * std::sin(t * 6.4) - 30 * t * (1 - t)});
    }
    // Read before the drag, so that the wait can tell this stroke's change from earlier ones.
    const auto before = kept.screen->canvas()->changeCounter();
    kept.driver->drag(path, 0.5);
    waitUntil(
        kept, [&] { return kept.screen->canvas()->changeCounter() != before; }, 10);
    // The counter shows that a change has begun to count; the operations still queued must end
    // before the ink is complete.
    kept.screen->canvas()->waitUntilAllCanvasOperationsAreFinished();
    settle(kept.window, 0.5);
}

// The lasso drawn around the stroke of drawStroke.
void liftStroke(NoteKept& kept) {
    // The selection tool must be chosen first, otherwise the drag below would draw with the pen.
    kept.driver->tap(centreInWindow(kept.screen->noteView()->canvasToolSelectionButton()));
    settle(kept.window, 0.5);
    auto canvasView = kept.screen->canvasView();
    const auto frame = canvasView->convertRectToView(canvasView->bounds(), nullptr);
    // The same 0.78 as in drawStroke: the two must change together, or the lasso misses the
    // stroke.
    const double cx = frame.midX(), cy = frame.minY() + frame.height() * 0.78;
    std::vector<ui::Point> lasso;
    for (int i = 0; i <= 48; ++i) {
        const double a = i / 48.0 * 2 * M_PI;
        // An ellipse 380 x 140 points around the stroke. At the stroke's ends, 150 points from the
        // centre, it still reaches about 43 points up and down, more than the stroke's swing. The
        // last point, at i = 48, falls on the first and closes the loop.
        lasso.push_back({cx + 190 * std::cos(a), cy + 70 * std::sin(a)});
    }
    kept.driver->drag(lasso, 0.6);
    waitUntil(
        kept, [&] { return kept.screen->canvasView()->hasSelection(); }, 10);
}

} // namespace

// Prepares everything the note screen reads before creating it: defaults, appearance, tag colours
// and the note itself. Each failure returns null before *window is written. States that differ
// only in tags or annotation are complete once the canvas is ready; the others are reached in the
// switch at the end.
std::shared_ptr<void> noteScreen(ui::WindowRef* window, State state) {
    const fs::path folder = screensupport::scratchFolder("note");
    fnd::Sandbox::setRoot(folder / "sandbox");
    fnd::UserDefaults::resetStandard();
    fnd::UbiquitousKeyValueStore::resetDefaultStore();
    fnd::UserDefaults::standard().setBool("skipWelcomeSheet", true);
    // The program registers its defaults at launch; the canvas styles read theirs from them.
    fnd::UserDefaults::standard().registerDefaults(VDDefaults::defaultValues());
    // Has to follow the reset above, which would otherwise discard it. A value set this way takes
    // precedence over a registered default.
    if (state == State::StyleSettings || state == State::PixelView) {
        // The paper style was picked on an earlier note.
        fnd::UserDefaults::standard().setObject("selectedCanvasStyle", fnd::Value("VDPaperCanvasStyle"));
    }
    const bool phone = state == State::PhoneKeyboard;
    screensupport::useScreen(phone);
    VDAppearance::sharedAppearance().initizalizeDefaults();

    const auto& page = samplePage();
    if (!page) {
        return nullptr;
    }
    auto kept = std::make_shared<NoteKept>();
    VDNotesListFixtureOptions options;
    options.months = 1;
    options.notesPerMonth = 2;
    kept->fixture = vd_makeNotesListFixture(folder / "stores", options);
    if (!kept->fixture) {
        return nullptr;
    }
    auto controller = kept->fixture->controller;
    controller->setColorIndex(3, "ideas");
    controller->setColorIndex(9, "home");
    controller->setColorIndex(5, "work");
    std::optional<VDTagSet> tags = VDTagSet{"home", "ideas"};
    if (state == State::RibbonTags) {
        tags = VDTagSet{"home", "ideas", "work"};
    } else if (state == State::RibbonNoTags) {
        // No tag set at all, rather than an empty one.
        tags.reset();
    }
    std::string annotation = "Saturday: the market first, then the workshop. Ask about the shelves.";
    if (state == State::AnnotationLines) {
        annotation = "Saturday: the market first, then the workshop.\n"
                     "Ask about the shelves: oak or beech, and whether they deliver before the fifteenth.\n"
                     "Bring the measurements of the alcove (182 x 64 cm) and the photo of the wall.\n"
                     "Call Ines about Sunday lunch.\n"
                     "Seeds for the balcony: basil, thyme, chives.";
    }
    auto note = kept->fixture->stores[0]->createNoteWithImageData(page->image, page->thumbnail, tags, annotation,
                                                                  fnd::Date::now());
    if (!note) {
        return nullptr;
    }
    // The note was added directly to the store, so the controller has to read its notes again
    // before the list is built.
    controller->updateNotes();

    kept->list = ui::ViewController::make<VDNotesViewController>(controller);
    // A fixed locale and time zone keep the section titles the same on every machine.
    kept->list->setSectionsBuilder(std::make_unique<VDNotesSectionsBuilder>(fnd::Locale("en_US"), "UTC"));
    kept->list->setStoresLoadedProvider([] { return true; });
    auto navigation = std::make_shared<VDNavigationController>(kept->list);
    kept->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    kept->window->setRootViewController(navigation);
    kept->window->makeKeyAndVisible();
    *window = kept->window;
    settle(kept->window, 0.5);

    kept->screen =
        ui::ViewController::make<VDNoteViewController>(note, page->image, VDNoteSourceHintOpened, controller);
    navigation->pushViewController(kept->screen, false);
    if (state == State::Loading) {
        // The first preparation runs in the background from the push on: stopped once the screen has appeared, the
        // screen stays as it shows until the ink is in.
        settle(kept->window, 0.1);
        kept->screen->cancelCanvasReplacement();
        settle(kept->window, 1.0);
        return kept;
    }
    // Waits for both the prepared canvas and the hidden indicator, so that no state starts with
    // the indicator still on screen.
    waitUntil(*kept, [&] { return kept->screen->canvasPrepared() && !kept->screen->activityIndicatorVisible(); });
    kept->driver = std::make_shared<ui::TestDriver>(kept->window);
    auto view = kept->screen->noteView();
    // The four pen states share one path and leave it at different points: PenPanel before
    // drawing, Stroke after it, LiftedSelection after the lasso, and Slider after one more tap.
    switch (state) {
    case State::Stroke:
    case State::PenPanel:
    case State::LiftedSelection:
    case State::Slider:
        kept->screen->toggleEditionAction();
        settle(kept->window, 1.0);
        kept->driver->tap(centreInWindow(view->canvasToolPenButton()));
        settle(kept->window, 0.5);
        if (state == State::PenPanel) {
            // A second tap on the chosen pen opens its sizes.
            kept->driver->tap(centreInWindow(view->canvasToolPenButton()));
            settle(kept->window, 1.0);
            break;
        }
        drawStroke(*kept);
        if (state == State::Stroke) {
            break;
        }
        liftStroke(*kept);
        if (state == State::Slider) {
            // This button acts on the selection, so the stroke has to be lifted first.
            kept->driver->tap(centreInWindow(view->canvasSelectionActionStrokeWidthButton()));
            settle(kept->window, 1.0);
        }
        break;
    case State::Fullscreen:
        kept->screen->setCanvasInFullscreen(true, true);
        settle(kept->window, 1.0);
        break;
    case State::Template:
    case State::StyleSettings:
    case State::PixelView:
        kept->screen->activateStylingPresentationAction();
        // The style's rendering of the ink and the picker's thumbnails are drawn in the background.
        waitUntil(
            *kept, [&] { return view->canvasStylePickerVisible(); }, 10);
        // The condition is never true, so this runs the main loop for the full two seconds of real
        // time, which settle alone would not give to the background drawing.
        fnd::MainLoop::runUntil([] { return false; }, 2.0);
        settle(kept->window, 1.0);
        if (state == State::StyleSettings) {
            kept->screen->toggleStylingSettingsAction();
        } else if (state == State::PixelView && kept->screen->canvasView()) {
            // The pixel view is opened through the canvas view's delegate method, called directly
            // instead of simulating the gesture.
            kept->screen->canvasViewDidPerformMagicTap(*kept->screen->canvasView());
        }
        settle(kept->window, 1.0);
        break;
    case State::PhoneKeyboard: {
        kept->screen->annotationView()->textView()->becomeFirstResponder();
        // The window draws no on-screen keyboard: a panel of its colour stands where it rises.
        const ui::Rect keyboard(0, 667 - 216, 375, 216);
        // Announces the keyboard's frame, 375 x 216 from y 451 on the 375 x 667 phone, so that the
        // screen can make room. The panel below uses the same rectangle and is added once that
        // movement has settled.
        ui::KeyboardSimulator::show(keyboard);
        settle(kept->window, 1.0);
        auto panel = ui::View::make<ui::View>(keyboard);
        panel->setBackgroundColor(gfx::Color::colorWithWhite(0.82, 1.0));
        kept->window->addSubview(panel);
        settle(kept->window, 0.2);
        break;
    }
    default:
        break;
    }
    return kept;
}

} // namespace notescreens
