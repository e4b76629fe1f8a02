// vindel-screens: renders screens of the program headless, as the window shows them (status bar included), into PNG
// files for the gallery in docs/screens/. Each screen is an entry of the table below: a name, what it shows, and
// how to put it on the main screen. The layer's own screens come first; screens of the program follow as they are
// built. Usage: vindel-screens [--out FOLDER] [--list] [NAME...] (all screens when no name is given).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "UI/Application.h"
#include "UI/FrameRenderer.h"
#include "UI/Renderer.h"
#include "UI/Screen.h"
#include "UI/Tests/ProbeScreens.h"
#include "VDAppDelegate.h"

namespace {

namespace fs = std::filesystem;

struct Screen {
    const char* name;
    const char* shows;
    // Makes the window; what it returns must stay alive until the screen is drawn.
    std::function<std::shared_ptr<void>(ui::WindowRef* window)> make;
};

template <typename T> std::shared_ptr<void> keep(T value, ui::WindowRef* window) {
    *window = value.window;
    return std::make_shared<T>(std::move(value));
}

// The program as it starts: its launch sequence in a fresh sandbox, the window's root with the welcome sheet over
// it (or without, when `dismissed`).
std::shared_ptr<void> launchedProgram(ui::WindowRef* window, bool dismissed) {
    static std::shared_ptr<VDAppDelegate> delegate;
    if (!delegate) {
        // The launch runs on the system clock (its stores wait for real time); the gallery's clock returns after.
        const auto galleryClock = fnd::Clock::sharedPtr();
        fnd::Clock::setShared(nullptr);
        const fs::path sandbox = fs::temp_directory_path() / ("vindel-screens-" + std::to_string(::getpid()));
        fs::remove_all(sandbox);
        fnd::Sandbox::setRoot(sandbox);
        VDAppDelegate::initialize();
        delegate = VDAppDelegate::create();
        ui::Application::sharedApplication().setDelegate(delegate);
        ui::Application::sharedApplication().launch();
        fnd::MainLoop::runUntil([] { return delegate->hasFinishLoadingNoteStores(); }, 30);
        // The launch's presentations run on that clock too: they end before the clocks change.
        fnd::MainLoop::runUntil([] { return false; }, 1.0);
        fnd::Clock::setShared(galleryClock);
    }
    auto root = delegate->window()->rootViewController();
    if (dismissed && root && root->presentedViewController()) {
        root->dismissViewControllerAnimated(false, nullptr);
    }
    *window = delegate->window();
    return delegate;
}

const std::vector<Screen>& screens() {
    static const std::vector<Screen> all = {
        {"layer-table", "a navigation controller over a sectioned table with a search field",
         [](ui::WindowRef* w) { return keep(probe::makeTableScreen(), w); }},
        {"layer-grid", "a collection grid under a navigation bar, with a toolbar of system items",
         [](ui::WindowRef* w) { return keep(probe::makeGridScreen(), w); }},
        {"layer-form-sheet", "a form sheet with text fields, switches and a slider over the table",
         [](ui::WindowRef* w) { return keep(probe::makeFormSheetScreen(false), w); }},
        {"layer-alert", "an alert with a text field over the form sheet",
         [](ui::WindowRef* w) { return keep(probe::makeFormSheetScreen(true), w); }},
        {"launch-welcome", "the program's window after launch: the welcome sheet over the split container",
         [](ui::WindowRef* w) { return launchedProgram(w, false); }},
        {"launch-root", "the program's window once the welcome sheet is dismissed: the split container",
         [](ui::WindowRef* w) { return launchedProgram(w, true); }},
    };
    return all;
}

// 9:41 in the morning of a fixed day, local time: every rendering shows the same time in the status bar.
fnd::Date galleryDate() {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 14;
    local.tm_hour = 9;
    local.tm_min = 41;
    local.tm_isdst = -1;
    return fnd::Date::fromUnixTime(double(std::mktime(&local)));
}

bool render(const Screen& screen, const fs::path& folder) {
    ui::WindowRef window;
    auto kept = screen.make(&window);
    if (!window) {
        std::cerr << "vindel-screens: " << screen.name << " made no window\n";
        return false;
    }
    // Presentations and other animations come to rest on the manual clock.
    auto clock = std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr());
    for (int i = 0; i < 60 && clock; ++i) {
        clock->advance(1.0 / 30);
        fnd::MainLoop::drain();
    }
    ui::FrameRenderer renderer(window);
    renderer.setShowsStatusBar(true);
    renderer.renderFrame();
    const fs::path file = folder / (std::string(screen.name) + ".png");
    if (!ui::writePNG(renderer.snapshot(), file.string())) {
        std::cerr << "vindel-screens: cannot write " << file << "\n";
        return false;
    }
    std::cout << file.string() << "  " << screen.shows << "\n";
    return true;
}

} // namespace

int main(int argc, char** argv) {
    fs::path folder = "docs/screens";
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--out" && i + 1 < argc) {
            folder = argv[++i];
        } else if (word == "--list") {
            for (const Screen& s : screens()) {
                std::cout << s.name << "  " << s.shows << "\n";
            }
            return 0;
        } else if (word.starts_with("-")) {
            std::cerr << "usage: vindel-screens [--out FOLDER] [--list] [NAME...]\n";
            return 2;
        } else {
            names.push_back(word);
        }
    }
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    // The tablet the program presents, at a fixed time of day.
    ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 768, 1024), 2);
    fnd::Clock::setShared(std::make_shared<fnd::ManualClock>(galleryDate()));
    int status = 0;
    for (const std::string& name : names) {
        bool known = false;
        for (const Screen& s : screens()) {
            known = known || name == s.name;
        }
        if (!known) {
            std::cerr << "vindel-screens: no screen named " << name << " (see --list)\n";
            status = 2;
        }
    }
    for (const Screen& s : screens()) {
        if (status == 0 && (names.empty() || std::find(names.begin(), names.end(), s.name) != names.end()) &&
            !render(s, folder)) {
            status = 1;
        }
    }
    std::fflush(nullptr);
    // Threads of the launched program live for the process; leave without tearing them down.
    std::_Exit(status);
}
