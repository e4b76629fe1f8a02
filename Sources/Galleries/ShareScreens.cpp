/*
 * Takes a note screen that is already showing and walks it through sharing: the style settings are
 * closed, the Share item is found and its action run, and for the export states the sheet is
 * swapped for the PDF or image screen. Each step settles before the next begins, since each starts
 * from what the last one left on screen.
 */
#include "ShareScreens.h"

#include "NoteScreens.h"
#include "ScreenSupport.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "VDNoteActivityViewController.h"
#include "VDNoteBarModel.h"
#include "VDNoteShareSession.h"
#include "VDNoteViewController.h"

namespace sharescreens {

std::shared_ptr<void> shareScreen(ui::WindowRef* window, State state) {
    // The note in template editing on the paper style; the style's settings, which that screen opens, are closed.
    auto kept = notescreens::noteScreen(window, notescreens::State::StyleSettings);
    if (!kept || !*window) {
        return nullptr;
    }
    // Both pointers are borrowed: the window's controllers own the objects, and `kept` must
    // outlive their use.
    auto* navigation = dynamic_cast<ui::NavigationController*>((*window)->rootViewController().get());
    auto* screen = navigation ? dynamic_cast<VDNoteViewController*>(navigation->topViewController()) : nullptr;
    if (!screen) {
        return nullptr;
    }
    screen->toggleStylingSettingsAction();
    screensupport::settle(*window, 1.0);
    std::shared_ptr<ui::BarButtonItem> action;
    for (const auto& item : screen->navigationItem().rightBarButtonItems()) {
        // Found by tag, so the item's position in the bar does not matter.
        if (item->tag() == long(VDNoteBarItemKind::Share)) {
            action = item;
        }
    }
    if (!action) {
        return nullptr;
    }
    screen->shareAction(action);
    screensupport::settle(*window, 1.0);
    const auto session = screen->shareSession();
    // Without a session there are no export activities to ask for, so the screen is returned as it
    // stands.
    if (state == State::Sheet || !session) {
        return kept;
    }
    // An export entry chosen: its screen replaces the sheet, as the sheet does when one is picked.
    screen->dismissViewControllerAnimated(false);
    screensupport::settle(*window, 0.5);
    const auto activity = state == State::Image ? session->imageActivity() : session->pdfActivity();
    screen->presentViewController(activity->activityViewController(), false);
    screensupport::settle(*window, 1.0);
    if (state == State::PDFResolutions) {
        auto container = std::static_pointer_cast<ui::NavigationController>(activity->activityViewController());
        if (auto* pdf = dynamic_cast<VDNoteActivityViewController*>(container->topViewController())) {
            pdf->didSelectSettingWithIdentifier("resolution");
            screensupport::settle(*window, 1.0);
        }
    }
    return kept;
}

} // namespace sharescreens
