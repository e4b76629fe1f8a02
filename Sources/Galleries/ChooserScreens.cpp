/*
 * Produces one state of the Dropbox folder chooser, running against an emulator process filled
 * with fixed files. The maker starts the emulator, uploads the files, asks for a token, builds a
 * client on the emulator's address and presents the chooser in a form sheet. It then reaches
 * deeper folders as a user would, by choosing rows and waiting for each new listing. A failed
 * start, upload or listing ends the maker with null, and *window is written only once the state is
 * reached.
 */
#include "ChooserScreens.h"

#include <iostream>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "ScreenSupport.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "UI/AlertController.h"
#include "UI/Screen.h"
#include "UI/TextField.h"
#include "VDDropboxChooserController.h"
#include "VDNavigationController.h"

namespace chooserscreens {

namespace {

// The account the chooser browses: a few folders, one of them holding three notes.
const char* const kFiles[] = {
    "/Apps/Vindel/20161201-0A1B-meta.json",
    "/Apps/Vindel/20161201-0A1B-image.png",
    "/Notes/Work/20170102-AB12-meta.json",
    "/Notes/Work/20170102-AB12-image.png",
    "/Notes/Work/20170102-AB12-thumb.jpg",
    "/Notes/Work/20170103-CD34-meta.json",
    "/Notes/Work/20170103-CD34-image.png",
    "/Notes/Work/20170104-EF56-meta.json",
    "/Notes/Work/20170104-EF56-image.png",
    "/Notes/Work/Drafts/outline.txt",
    "/Notes/Archive/readme.txt",
    "/Photos/2017/beach.jpg",
    "/Projects 10/plan.txt",
    "/Projects 9/plan.txt",
};

// Members are released in reverse order: this reference to the root controller first, then the
// emulator, then the window.
struct ChooserKept {
    ui::WindowRef window;
    std::unique_ptr<svc::emu::EmulatorProcess> emulator;
    std::shared_ptr<ui::ViewController> root;
};

using screensupport::settle;

// Waits up to 20 seconds for the chooser to be on screen with its activity indicator gone. A
// hidden indicator does not prove that a listing arrived, so the result also needs the chooser's
// own loaded flag. The settling runs even after a timeout.
bool listed(VDDropboxChooserController& chooser) {
    const bool done =
        fnd::MainLoop::runUntil([&] { return chooser.isViewVisible() && !chooser.showsActivityIndicator(); }, 20);
    settle();
    return done && chooser.isContentsOfDirectoryLoaded();
}

// Finds the folder by name and uses its place in the displayed list as the row in section 0, so
// table and list must keep the same order. The delegate method is called by hand to follow the
// selection, and the chooser then on top of the navigation stack is the result. A list that is
// still null skips the loop and ends in the message below.
std::shared_ptr<VDDropboxChooserController> open(ui::NavigationController& navigation,
                                                 VDDropboxChooserController& chooser, const std::string& name) {
    const auto& folders = chooser.displayedMetadatas();
    for (std::size_t i = 0; folders && i < folders->size(); ++i) {
        if ((*folders)[i].name == name) {
            chooser.tableView()->selectRowAtIndexPath(ui::IndexPath::forRow(i, 0), false,
                                                      ui::TableViewScrollPosition::None);
            chooser.tableViewDidSelectRowAtIndexPath(*chooser.tableView(), ui::IndexPath::forRow(i, 0));
            settle();
            auto next = std::dynamic_pointer_cast<VDDropboxChooserController>(navigation.viewControllers().back());
            if (next && listed(*next)) {
                return next;
            }
        }
    }
    std::cerr << "vindel-screens: the chooser did not open " << name << "\n";
    return nullptr;
}

} // namespace

std::shared_ptr<void> dropboxChooserScreen(ui::WindowRef* window, ChooserScreen which) {
    auto kept = std::make_shared<ChooserKept>();
    kept->emulator = std::make_unique<svc::emu::EmulatorProcess>("dropbox");
    fnd::Error error;
    if (!kept->emulator->start(&error)) {
        std::cerr << "vindel-screens: the Dropbox emulator did not start: " << error.description() << "\n";
        return nullptr;
    }
    // Only paths matter here: each file holds the single byte "x", and the folders the chooser
    // shows come from the paths.
    nlohmann::json files = nlohmann::json::array();
    for (const char* path : kFiles) {
        files.push_back({{"path", path}, {"content", "x"}});
    }
    // The token is requested only after the files are in; a failure of either call leaves the pair
    // empty.
    auto pair = kept->emulator->control("dropbox/putFiles", {{"files", files}})
                    ? kept->emulator->control("dropbox/token")
                    : std::nullopt;
    if (!pair) {
        std::cerr << "vindel-screens: the Dropbox emulator took no fixture\n";
        return nullptr;
    }
    svc::dbx::Configuration configuration;
    // Sends the client's requests to the emulator, so the address can be read only after a
    // successful start.
    configuration.useEndpoint(kept->emulator->baseURL());
    configuration.appKey = "screens";
    svc::dbx::Credentials credentials;
    credentials.accessToken = (*pair)["access_token"];
    credentials.refreshToken = (*pair)["refresh_token"];
    credentials.accountId = (*pair)["account_id"];
    auto client = svc::dbx::DropboxClient::make(configuration, credentials);

    // The chooser as the store details screen presents it: in the generic navigation container, over the settings'
    // form sheet (here, over an empty screen).
    kept->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    kept->root = std::make_shared<ui::ViewController>();
    kept->window->setRootViewController(kept->root);
    kept->window->makeKeyAndVisible();
    auto chooser = ui::ViewController::make<VDDropboxChooserController>();
    chooser->setClientProvider([client] { return client; });
    chooser->setDisabledDirectoryURLs({"/Apps/Vindel"});
    chooser->setCompletionBlock([](std::optional<std::string>, bool) {});
    auto navigation = std::make_shared<VDGenericNavigationController>(chooser);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    kept->root->presentViewController(navigation, false);
    settle();
    if (!listed(*chooser)) {
        return nullptr;
    }
    // Root needs no further step. Both other states pass through "Notes": Folder goes on to
    // "Work", which gives /Notes/Work, while Create stays there and opens its panel.
    if (which != ChooserScreen::Root) {
        auto notes = open(*navigation, *chooser, "Notes");
        if (!notes) {
            return nullptr;
        }
        if (which == ChooserScreen::Folder) {
            if (!open(*navigation, *notes, "Work")) {
                return nullptr;
            }
        } else {
            notes->addFolderAction();
            settle();
            // The name can be typed only when the presented controller is an alert that has a text
            // field.
            if (auto* panel = dynamic_cast<ui::AlertController*>(notes->presentedViewController());
                panel && !panel->textFields().empty()) {
                panel->textFields()[0]->setText("Meeting notes");
            }
        }
    }
    kept->window->layoutIfNeeded();
    *window = kept->window;
    return kept;
}

} // namespace chooserscreens
