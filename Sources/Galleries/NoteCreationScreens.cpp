/*
 * Builds the note creation sheet over a notes list, or the document picker over a folder of
 * generated files. Both start from a scratch folder, a sandbox inside it and reset user defaults,
 * so results do not depend on earlier screens. The picker returns early; the sheet goes on to
 * build the stores, the list and the presentation. The returned object owns the fixture and the
 * helpers that must outlive the function.
 */
#include "NoteCreationScreens.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "MorvUI/VDEdgeSheetPresentation.h"
#include "ScreenSupport.h"
#include "UI/DocumentPickerViewController.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "VDAppearance.h"
#include "VDNavigationController.h"
#include "VDNoteCreationViewController.h"
#include "VDNotesListFixture.h"
#include "VDNotesViewController.h"

namespace notecreationscreens {

namespace {

namespace fs = std::filesystem;

using screensupport::NamedStore;

// Released in reverse order: the objects first, then the fixture with its stores, then this
// reference to the window.
struct NoteCreationKept {
    ui::WindowRef window;
    std::unique_ptr<VDNotesListFixture> fixture;
    std::vector<std::shared_ptr<void>> objects;
};

using screensupport::settle;

// The stream is a temporary, so the file is flushed and closed when the statement ends, before the
// picker can read the folder.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

std::shared_ptr<void> noteCreationScreen(ui::WindowRef* window, State state) {
    const fs::path folder = screensupport::scratchFolder("create");
    // The sandbox root and the defaults are process-wide and are replaced before any controller is
    // made that could read them.
    fnd::Sandbox::setRoot(folder / "sandbox");
    fnd::UserDefaults::resetStandard();
    fnd::UserDefaults::standard().setBool("skipWelcomeSheet", true);
    screensupport::useScreen(true);
    VDAppearance::sharedAppearance().initizalizeDefaults();

    auto kept = std::make_shared<NoteCreationKept>();
    kept->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    *window = kept->window;

    if (state == State::DocumentPicker) {
        const fs::path documents = folder / "Documents";
        fs::create_directories(documents / "Scans");
        fs::create_directories(documents / "Receipts");
        // "Lecture 2" beside "Lecture 10" shows whether names sort by number or letter by letter,
        // and "Budget.txt" is of neither type the picker is asked for. The contents are a single
        // dash, as only the names count.
        for (const char* name : {"Lecture 2.jpg", "Lecture 10.jpg", "Whiteboard.png", "Week 50.vindelpack",
                                 "Budget.txt", "Lecture 3.heic"}) {
            writeFile(documents / name, "-");
        }
        auto picker = std::make_shared<ui::DocumentPickerViewController>(
            std::vector<std::string>{"public.image", "com.morvane.vindel.notearchive"}, ui::DocumentPickerMode::Import);
        picker->setFolder(documents);
        kept->objects.push_back(picker);
        kept->window->setRootViewController(picker);
        kept->window->makeKeyAndVisible();
        settle(kept->window, 0.5);
        return kept;
    }

    // The notes list of the local and iCloud stores, with a Dropbox store beside them; the iCloud store was the
    // last one chosen.
    VDNotesListFixtureOptions options;
    options.notesPerMonth = 4;
    kept->fixture = vd_makeNotesListFixture(folder / "stores", options);
    if (!kept->fixture) {
        return nullptr;
    }
    auto stores = kept->fixture->stores;
    auto dropbox = std::make_shared<NamedStore>("Dropbox", "Dropbox");
    kept->objects.push_back(dropbox);
    stores.push_back(dropbox);
    // The controller gets a copy of the list with Dropbox added; the fixture's own list stays as
    // it was.
    kept->fixture->controller->setNoteStores(stores);
    // Index 1 is the iCloud store. The choice must be stored before the sheet is created, so that
    // the sheet can find it.
    fnd::UserDefaults::standard().setObject(kVDNoteCreationLastSelectedStoreKey,
                                            fnd::Value(kept->fixture->stores[1]->filename()));
    auto list = ui::ViewController::make<VDNotesViewController>(kept->fixture->controller);
    list->setStoresLoadedProvider([] { return true; });
    auto root = std::make_shared<VDNavigationController>(list);
    kept->window->setRootViewController(root);
    kept->window->makeKeyAndVisible();
    settle(kept->window, 0.5);

    auto sheet = std::make_shared<VDNoteCreationViewController>(fnd::Dictionary{}, kept->fixture->controller);
    auto navigation = std::make_shared<ui::NavigationController>(sheet);
    const ui::Size content = sheet->preferredContentSize();
    // Adds 44 points for the navigation bar: a sheet content 300 high asks for 344.
    navigation->setPreferredContentSize({content.width, content.height + 44});
    auto transitions = std::make_shared<VDEdgeSheetTransitioningDelegate>();
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
    navigation->setTransitioningDelegate(transitions);
    // Keeps the transition delegate alive after this function returns, for as long as the screen
    // is presented.
    kept->objects.push_back(transitions);
    root->presentViewController(navigation, true, nullptr);
    // Lets the sheet finish sliding in before a panel change starts another animation.
    settle(kept->window, 1.0);
    if (state == State::EmptyNote) {
        sheet->setSelectedPanel(VDNoteCreationPanel::EmptyNote, true);
        settle(kept->window, 0.5);
    }
    return kept;
}

} // namespace notecreationscreens
