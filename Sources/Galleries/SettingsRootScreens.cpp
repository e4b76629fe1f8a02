/*
 * Builds the settings form sheet over an empty window, in a sandbox folder of its own, and hands
 * back a holder whose destruction undoes the set-up. The sandbox root is switched before the store
 * class is registered, the controller created and the social services default written. Only then
 * is the sheet presented and, when services are listed, scrolled down to the about row.
 */
#include "SettingsRootScreens.h"

#include <unistd.h>

#include <filesystem>

#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "ScreenSupport.h"
#include "System/SocialCompose.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "UI/TableView.h"
#include "VDLocalNoteStore.h"
#include "VDNotesController.h"
#include "VDSettingsPresentation.h"
#include "VDSettingsViewController.h"

namespace settingsrootscreens {

namespace {

namespace fs = std::filesystem;

struct SettingsRootKept {
    fs::path previousRoot;
    fs::path sandbox;
    std::shared_ptr<VDNotesController> controller;
    ui::WindowRef window;
    ui::ViewControllerRef root;
    // Members would otherwise be destroyed after this body, with the folder already gone, so they
    // are reset by hand: the user interface first, then the controller it was made with. The root
    // is put back before the folder is deleted, so it never names a removed folder.
    ~SettingsRootKept() {
        window.reset();
        root.reset();
        controller.reset();
        fnd::UserDefaults::standard().removeObject(sys::kSocialServicesDefaultsKey);
        fnd::Sandbox::setRoot(previousRoot);
        std::error_code ignored;
        fs::remove_all(sandbox, ignored);
    }
};

} // namespace

std::shared_ptr<void> settingsRootScreen(ui::WindowRef* window, bool socialServices) {
    auto kept = std::make_shared<SettingsRootKept>();
    kept->previousRoot = fnd::Sandbox::root();
    kept->sandbox = fs::temp_directory_path() / ("vindel-settings-root-screens-" + std::to_string(::getpid()));
    // The name depends on the process id alone, so each call in a run gets the same path and must
    // clear it.
    fs::remove_all(kept->sandbox);
    fnd::Sandbox::setRoot(kept->sandbox);
    VDLocalNoteStore::registerClass();
    kept->controller = VDNotesController::create();
    if (socialServices) {
        fnd::UserDefaults::standard().setObject(
            sys::kSocialServicesDefaultsKey,
            fnd::Value(fnd::Array{fnd::Value("twitter"), fnd::Value("facebook"), fnd::Value("sinaweibo")}));
    } else {
        fnd::UserDefaults::standard().removeObject(sys::kSocialServicesDefaultsKey);
    }

    // The settings as the sidebar's button presents them: a form sheet over the program's window (here, an empty
    // screen).
    kept->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    kept->root = std::make_shared<ui::ViewController>();
    kept->window->setRootViewController(kept->root);
    kept->window->makeKeyAndVisible();
    auto container = VDMakeSettingsContainer(kept->controller, false);
    kept->root->presentViewController(container, false);
    screensupport::settle(kept->window, 1.0);
    // With the services listed the table is scrolled to its end: the social rows, the strip and the about row.
    auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(container);
    // A failed cast or an empty stack gives null, and the sheet then stays unscrolled.
    auto settings = navigation && !navigation->viewControllers().empty()
                        ? std::dynamic_pointer_cast<VDSettingsViewController>(navigation->viewControllers().front())
                        : nullptr;
    if (socialServices && settings) {
        if (const auto about = settings->indexPathForRowIdentifier("about")) {
            settings->tableView()->scrollToRowAtIndexPath(*about, ui::TableViewScrollPosition::Bottom, false);
            screensupport::settle(kept->window, 0.5);
        }
    }
    *window = kept->window;
    return kept;
}

} // namespace settingsrootscreens
