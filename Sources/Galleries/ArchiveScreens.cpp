#include "ArchiveScreens.h"

#include "BrowserScreens.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "ScreenSupport.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "VDArchiveViewController.h"
#include "VDNavigationController.h"
#include "VDNotesController+Archiving.h"
#include "VDNotesViewController.h"
#include "VDSlidingSplitViewController.h"

namespace archivescreens {

namespace {

using screensupport::settle;

// The notes list of the browser screen, under its split and navigation containers.
VDNotesViewController* notesList(const ui::WindowRef& window) {
    auto* split = dynamic_cast<VDSlidingSplitViewController*>(window->rootViewController().get());
    auto* navigation = split ? dynamic_cast<ui::NavigationController*>(split->contentViewController().get()) : nullptr;
    return navigation ? dynamic_cast<VDNotesViewController*>(navigation->topViewController()) : nullptr;
}

VDArchiveViewController* archiveSheet(ui::ViewController* presenter) {
    auto* navigation =
        presenter ? dynamic_cast<ui::NavigationController*>(presenter->presentedViewController()) : nullptr;
    return navigation ? dynamic_cast<VDArchiveViewController*>(navigation->topViewController()) : nullptr;
}

} // namespace

std::shared_ptr<void> archiveScreen(ui::WindowRef* window, State state) {
    // The browser in selection mode, three notes ticked; on the phone, its 375-point form, then the screen narrowed.
    auto browser = browserscreens::browserScreen(window, browserscreens::State::Selection);
    if (!browser || !*window) {
        return nullptr;
    }
    auto* list = notesList(*window);
    if (!list) {
        return nullptr;
    }
    if (state == State::Sheet320) {
        // The program presents itself as a tablet; on a phone the form sheet covers the screen, as drawn here with
        // the sheet's container as the window's root (so that it also sets the status bar).
        ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 320, 568), 2);
        screensupport::useDevice(true);
        struct Phone {
            std::shared_ptr<void> browser;
            ui::WindowRef window;
        };
        auto phone = std::make_shared<Phone>();
        phone->browser = browser;
        phone->window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 568));
        phone->window->setRootViewController(std::make_shared<VDGenericNavigationController>(
            std::make_shared<VDArchiveViewController>(list->selectedNotes())));
        phone->window->makeKeyAndVisible();
        settle(phone->window, 0.5);
        *window = phone->window;
        return phone;
    }
    MVAlertControllerStack::sharedStack().setRootViewController((*window)->rootViewController());
    vd_installArchiveSheetMaker(std::static_pointer_cast<VDNotesViewController>(list->sharedController()));
    list->archiveSelectedNotesAction();
    settle(*window, 1.0);
    auto* sheet = archiveSheet(list->navigationController());
    if (!sheet) {
        return nullptr;
    }
    if (state == State::Progress || state == State::Failed) {
        auto provider = std::make_shared<VDArchiveNoteActivityItemProvider>(sheet->notes());
        if (state == State::Progress) {
            sheet->presentActivityViewControllerFromRowAtIndexPath(ui::IndexPath::forRow(0, 1));
            settle(*window, 1.0);
        }
        sheet->archiveNoteActivityItemProviderDidBegin(*provider);
        if (state == State::Progress) {
            sheet->archiveNoteActivityItemProviderDidProgress(*provider, 0.4f, [](int) {});
            // The gallery draws one window: the shared display is moved from its overlay window onto this one.
            auto hud = MVActivityHUD::sharedView();
            hud->showWithStatus(hud->status(), *window, hud->maskType(), false, hud->localizedCancelString(),
                                hud->cancelBlock());
            hud->setProgressValue(0.4);
        } else {
            settle(*window, 0.5);
            sheet->archiveNoteActivityItemProviderDidEnd(
                *provider, false,
                fnd::Error::withDescription(VDErrorDomain, VDErrorCodeArchiveNoteDataMissing,
                                            "The image of a note is not in its store."));
        }
        settle(*window, 1.0);
    }
    return browser;
}

} // namespace archivescreens
