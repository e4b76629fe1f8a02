#include "StyleScreens.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "VDDefaults.h"
#include "ScreenSupport.h"
#include "UI/Screen.h"
#include "VDAppearance.h"
#include "VDNavigationController.h"
#include "VDNoteViewController.h"
#include "VDNotesListFixture.h"
#include "VDNotesViewController.h"

namespace stylescreens {

namespace {

namespace fs = std::filesystem;

using screensupport::settle;

struct Kept {
    ui::WindowRef window;
    std::unique_ptr<VDNotesListFixture> fixture;
    std::shared_ptr<VDNoteViewController> screen;
};

// Runs the main queue in real time (stores and the canvas answer from their own threads) until `done`, at most
// `seconds`.
bool waitFor(const std::function<bool()>& done, double seconds) {
    for (int i = 0; i < seconds * 100 && !done(); ++i) {
        fnd::MainLoop::drain();
        ::usleep(10000);
    }
    return done();
}

} // namespace

std::shared_ptr<void> noteStyleScreen(ui::WindowRef* window, State state) {
    static int counter = 0;
    const fs::path folder = fs::temp_directory_path() /
                            ("vindel-screens-styles-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(folder);
    fnd::Sandbox::setRoot(folder / "sandbox");
    fnd::UserDefaults::resetStandard();
    fnd::UserDefaults::standard().setBool("skipWelcomeSheet", true);
    // The program registers its defaults at launch; the canvas styles read theirs from them.
    fnd::UserDefaults::standard().registerDefaults(VDDefaults::defaultValues());
    // The paper style was picked on an earlier note.
    fnd::UserDefaults::standard().setObject("selectedCanvasStyle", fnd::Value("VDPaperCanvasStyle"));
    ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 768, 1024), 2);
    VDAppearance::sharedAppearance().initizalizeDefaults();

    auto kept = std::make_shared<Kept>();
    VDNotesListFixtureOptions options;
    options.months = 1;
    options.notesPerMonth = 2;
    kept->fixture = vd_makeNotesListFixture(folder / "stores", options);
    if (!kept->fixture) {
        return nullptr;
    }
    const VDNotePtr note = kept->fixture->notes[0];
    std::optional<fnd::Data> image;
    bool answered = false;
    note->store()->retrieveImageDataForNote(note, [&](const auto& data, const auto&) {
        image = data;
        answered = true;
    });
    if (!waitFor([&] { return answered; }, 10) || !image) {
        return nullptr;
    }

    auto list = ui::ViewController::make<VDNotesViewController>(kept->fixture->controller);
    list->setStoresLoadedProvider([] { return true; });
    auto root = std::make_shared<VDNavigationController>(list);
    kept->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    kept->window->setRootViewController(root);
    kept->window->makeKeyAndVisible();
    settle(kept->window, 0.5);
    kept->screen =
        ui::ViewController::make<VDNoteViewController>(note, *image, VDNoteSourceHintOpened, kept->fixture->controller);
    root->pushViewController(kept->screen, false);
    settle(kept->window, 0.5);
    const auto screen = kept->screen;
    waitFor([&] { return screen->canvasPrepared(); }, 30);
    settle(kept->window, 1.0);

    screen->activateStylingPresentationAction();
    settle(kept->window, 1.0);
    if (state == State::Settings) {
        screen->toggleStylingSettingsAction();
    } else if (screen->canvasView()) {
        screen->canvasViewDidPerformMagicTap(*screen->canvasView());
    }
    settle(kept->window, 1.0);
    *window = kept->window;
    return kept;
}

} // namespace stylescreens
