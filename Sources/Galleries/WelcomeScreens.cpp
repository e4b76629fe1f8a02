/*
 * Builds the welcome sheet in a chosen state for a picture, over an empty window and against a
 * throwaway sandbox. The sandbox root, standard defaults, screen bounds and device are set first,
 * then the window, its root and the sheet are made and presented. The sheet is then paged forward,
 * and for the video state playback runs until a late enough frame is current. The returned object
 * owns all of this, and its release puts the previous sandbox root back.
 */
#include "WelcomeScreens.h"

#include <unistd.h>

#include <filesystem>

#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "Media/FrameNumberMarks.h"
#include "ScreenSupport.h"
#include "UI/Screen.h"
#include "VDAppearance.h"
#include "VDWelcomePageVideoViewController.h"
#include "VDWelcomeTransitioningDelegate.h"
#include "VDWelcomeViewController.h"

namespace welcomescreens {

namespace {

namespace fs = std::filesystem;

struct WelcomeKept {
    fs::path previousRoot;
    fs::path sandbox;
    ui::WindowRef window;
    ui::ViewControllerRef root;
    std::shared_ptr<VDWelcomeViewController> sheet;
    std::shared_ptr<VDWelcomeTransitioningDelegate> delegate;
    // The references are dropped here, not left to member destruction, which would run only after
    // this body, with the root already switched back and the folder deleted.
    ~WelcomeKept() {
        if (window) {
            window->setRootViewController(nullptr);
        }
        sheet.reset();
        root.reset();
        window.reset();
        fnd::Sandbox::setRoot(previousRoot);
        std::error_code ignored;
        // The error code overload reports a failed removal without throwing, which a destructor
        // must not do.
        fs::remove_all(sandbox, ignored);
    }
};

} // namespace

std::shared_ptr<void> welcomeScreen(ui::WindowRef* window, State state) {
    auto kept = std::make_shared<WelcomeKept>();
    kept->previousRoot = fnd::Sandbox::root();
    // The name varies only by process id, so screens made in one process share the folder: release
    // one before making the next.
    kept->sandbox = fs::temp_directory_path() / ("vindel-welcome-screens-" + std::to_string(::getpid()));
    fs::remove_all(kept->sandbox);
    fnd::Sandbox::setRoot(kept->sandbox);
    fnd::UserDefaults::resetStandard();
    const bool phone = state == State::Page1Phone;
    const ui::Rect bounds = phone                            ? ui::Rect(0, 0, 375, 667)
                            : state == State::Page1Landscape ? ui::Rect(0, 0, 1024, 768)
                                                             : ui::Rect(0, 0, 768, 1024);
    // Bounds are in points: at scale 2, 375 x 667 gives 750 x 1334 pixels.
    ui::Screen::setMainScreenBounds(bounds, 2);
    screensupport::useDevice(phone);
    VDAppearance::sharedAppearance().initizalizeDefaults();
    VDWelcomeViewController::setShellHooks(
        {nullptr, VDAppearance::sharedAppearance().defaultTheme->tintColorForLightContent});

    // The sheet as the split container presents it at launch, here over an empty window of the notes list's colour.
    kept->window = std::make_shared<ui::Window>(bounds);
    kept->root = std::make_shared<ui::ViewController>();
    kept->root->view()->setBackgroundColor(VDAppearance::sharedAppearance().notesListBackgroundColor);
    kept->window->setRootViewController(kept->root);
    kept->window->makeKeyAndVisible();
    kept->sheet = ui::ViewController::make<VDWelcomeViewController>();
    kept->delegate = std::make_shared<VDWelcomeTransitioningDelegate>();
    kept->sheet->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
    kept->sheet->setTransitioningDelegate(kept->delegate);
    kept->root->presentViewController(kept->sheet, true);
    screensupport::settle(kept->window, 1.0);

    // Counts the steps from the first page: Page3 and Video take two, ending on index 2, the
    // controller the video branch uses.
    const int page = state == State::Page2 ? 1 : (state == State::Page3 || state == State::Video) ? 2 : 0;
    for (int i = 0; i < page; ++i) {
        kept->sheet->nextPageAction();
        screensupport::settle(kept->window, 1.0);
    }
    if (state == State::Video) {
        // The bundled tutorial: the decoder runs in real time, the frames come on the gallery's clock.
        auto* video = dynamic_cast<VDWelcomePageVideoViewController*>(kept->sheet->contentViewControllers()[2].get());
        video->playVideoAction();
        fnd::MainLoop::runUntil(
            [video] {
                // Controller and player are tested first, so a poll before either exists gives
                // false.
                return video->playerViewController() && video->playerViewController()->player() &&
                       video->playerViewController()->player()->status() == media::PlayerStatus::ReadyToPlay;
            },
            20);
        screensupport::settle(kept->window, 2.0);
        fnd::MainLoop::runUntil(
            [video] {
                const auto& frame = video->playerViewController()->player()->currentFrame();
                return frame && frame->index >= 50;
            },
            10);
        kept->window->layoutIfNeeded();
    }
    *window = kept->window;
    // The shared_ptr<void> still runs ~WelcomeKept when its last copy goes.
    return kept;
}

} // namespace welcomescreens
