/*
 * Sets up one of three system sharing screens over a light grey root: the Open In menu, the folder
 * chooser or the mail composer. A small file in a scratch folder is what the first two are given
 * to share. The application list and the mail program are replaced through the test modes of their
 * shared objects, which the returned holder switches off again. The screen bounds and the sandbox
 * root are set before the window is made.
 */
#include "SharingLayerScreens.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Foundation/Sandbox.h"
#include "ScreenSupport.h"
#include "System/ApplicationRegistry.h"
#include "System/MailClient.h"
#include "UI/Button.h"
#include "UI/DocumentInteractionController.h"
#include "UI/DocumentPickerViewController.h"
#include "UI/MailComposeViewController.h"
#include "UI/Screen.h"
#include "UI/ViewController.h"

namespace sharinglayerscreens {

namespace {

namespace fs = std::filesystem;

// Lives until the screen is drawn; the stand-ins the screen set up end with it, so later screens see the desktop.
struct SharingLayerKept {
    // This body runs before the members are destroyed, so both test modes are already off when the
    // objects, and after them the window, go.
    ~SharingLayerKept() {
        sys::ApplicationRegistry::shared().setTestMode(false);
        sys::MailClient::shared().setTestMode(false);
    }
    ui::WindowRef window;
    // Keeps the interaction controller and the mail delegate alive after sharingLayerScreen
    // returns, where they are only local variables.
    std::vector<std::shared_ptr<void>> objects;
};

// A mail program that never answers, so the composer stays on its waiting panel.
class Waiting : public ui::MailComposeViewControllerDelegate {
public:
    // The result is dropped, so nothing here dismisses the composer.
    void mailComposeControllerDidFinishWithResult(ui::MailComposeViewController&, ui::MailComposeResult,
                                                  const std::optional<fnd::Error>&) override {}
};

} // namespace

std::shared_ptr<void> sharingLayerScreen(ui::WindowRef* window, State state) {
    const fs::path folder = screensupport::scratchFolder("sharing");
    fnd::Sandbox::setRoot(folder / "sandbox");
    ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 768, 1024), 2);
    auto kept = std::make_shared<SharingLayerKept>();
    kept->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    *window = kept->window;
    auto root = std::make_shared<ui::ViewController>();
    kept->window->setRootViewController(root);
    kept->window->makeKeyAndVisible();
    root->view()->setBackgroundColor(gfx::Color::colorWithWhite(0.94, 1));
    const fs::path file = folder / "Note 2024-05-01 001.jpeg";
    // An output stream does not create folders, so this has to come before the file is written.
    fs::create_directories(folder);
    std::ofstream(file, std::ios::binary) << "\xFF\xD8\xFF\xE0";

    switch (state) {
    case State::OpenInMenu: {
        sys::ApplicationRegistry::shared().setTestMode(true);
        sys::ApplicationRegistry::shared().setTestApplications({{"image/jpeg",
                                                                 {{"org.gnome.eog.desktop", "Image Viewer"},
                                                                  {"gimp.desktop", "GNU Image Manipulation Program"},
                                                                  {"org.inkscape.Inkscape.desktop", "Inkscape"}}}});
        auto anchor = ui::Button::buttonWithType(ui::ButtonType::System);
        anchor->setTitle("Open In", ui::kControlStateNormal);
        // Centred across the screen: 334 plus half of 100 is 384, half of the width of 768.
        anchor->setFrame(ui::Rect(334, 480, 100, 44));
        root->view()->addSubview(anchor);
        auto controller = ui::DocumentInteractionController::interactionControllerWithURL(file);
        kept->objects.push_back(controller);
        // Lets the button take its place before the menu is anchored to it.
        screensupport::settle(kept->window, 0.2);
        // The rectangle is in the button's own coordinates, so its bounds are passed and not its
        // frame.
        controller->presentOpenInMenuFromRect(anchor->bounds(), *anchor, false);
        break;
    }
    case State::FolderChooser: {
        const fs::path documents = folder / "Documents";
        for (const char* name : {"Lectures", "Receipts", "Scans", "Week 50"}) {
            fs::create_directories(documents / name);
        }
        std::ofstream(documents / "Budget.pdf") << "-";
        ::setenv("VINDEL_DOCUMENTS", documents.c_str(), 1);
        // The environment variable is set only around this constructor, so the sample folder does
        // not carry over to later screens.
        auto picker = std::make_shared<ui::DocumentPickerViewController>(file, ui::DocumentPickerMode::ExportToService);
        ::unsetenv("VINDEL_DOCUMENTS");
        picker->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
        root->presentViewController(picker, false);
        break;
    }
    case State::MailComposer: {
        sys::MailClient::shared().setTestMode(true);
        sys::MailClient::shared().setTestSendSucceeds(true);
        auto delegate = std::make_shared<Waiting>();
        auto composer = std::make_shared<ui::MailComposeViewController>();
        composer->setMailComposeDelegate(delegate);
        composer->addAttachmentData(fnd::Data{'%', 'P', 'D', 'F'}, "application/pdf", "Note 2024-05-01 001.pdf");
        composer->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
        kept->objects.push_back(delegate);
        root->presentViewController(composer, false);
        break;
    }
    }
    screensupport::settle(kept->window, 0.5);
    return kept;
}

} // namespace sharinglayerscreens
