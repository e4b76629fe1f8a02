/*
 * Takes a file from the share activity to the document picker and turns the way that ends into the
 * activity's result. The base resolves the shared item to a file and calls back here on the main
 * queue; once the file passes the check, either the menu or the picker is built and given this
 * activity as its delegate. The menu leads on to a picker, to one of the added entries or to a
 * cancel. Picking, cancelling and failing all report through activityDidFinish, with true only
 * when a file was placed or an added entry reported success.
 */
#include "MorvUI/MVDocumentPickerActivity.h"

#include "Localization.h"
#include "MorvUI/MVActivityHUD.h"
#include "UI/AlertView.h"
#include "UI/Presentation.h"

namespace fs = std::filesystem;

MVDocumentPickerActivity::MVDocumentPickerActivity(ui::DocumentPickerMode mode,
                                                   std::shared_ptr<MVFileRepresentationProvider> source)
    : MVFileRepresentationActivity(std::move(source)), pickerMode_(mode) {}

// The static cast has no runtime check and needs none: the object asked is itself of this class.
// The result shares ownership with the existing owners, so it can be turned into either delegate
// type or into a weak pointer.
std::shared_ptr<MVDocumentPickerActivity> MVDocumentPickerActivity::self() {
    return std::static_pointer_cast<MVDocumentPickerActivity>(sharedActivity());
}

std::optional<std::string> MVDocumentPickerActivity::activityTitle() const {
    return kitString("docpickeract_title");
}

ui::ImagePtr MVDocumentPickerActivity::activityImage() const {
    return kitImage("MVDocumentPickerActivity");
}

bool MVDocumentPickerActivity::canPerformWithActivityItem(const std::any& item) const {
    return canPerformWithFileOrImageItem(item);
}

// Hands the base a member pointer instead of presenting at once, since the file may still have to
// be produced from the item; presentFileAtURL then gets the final location, or no value.
void MVDocumentPickerActivity::performActivityWithActivityItem(const std::any& item,
                                                               const std::optional<fs::path>& itemFileURL) {
    presentFileOnMainQueue(item, itemFileURL, &MVDocumentPickerActivity::presentFileAtURL);
}

void MVDocumentPickerActivity::addOptionWithTitle(
    std::string title, ui::ImagePtr image, ui::DocumentMenuOrder order,
    std::function<void(std::function<void(bool success)> completion)> handler) {
    // The entry is stored in menuActions_, which the activity owns, so a strong capture here would
    // be a cycle that keeps the activity alive for good.
    std::weak_ptr<MVDocumentPickerActivity> weak = self();
    auto picked = [weak, handler = std::move(handler)] {
        // The HUD goes up before the handler runs, so a handler that calls its completion at once
        // still finds a HUD to dismiss.
        MVActivityHUD::showWithStatus(std::nullopt, MVActivityHUDMaskTypeDimmed, true, std::nullopt, nullptr);
        auto completion = [weak](bool success) {
            // Finishing waits in the dismiss callback, so the HUD is gone before the activity
            // ends. The weak pointer is locked only there, because the activity may be released
            // while the caller's work or the dismissal runs.
            MVActivityHUD::sharedDismiss([weak, success] {
                if (auto activity = weak.lock()) {
                    activity->activityDidFinish(success);
                }
            });
        };
        if (handler) {
            handler(completion);
        }
    };
    menuActions_.push_back(
        std::make_shared<MVDocumentPickerMenuAction>(std::move(title), std::move(image), order, std::move(picked)));
}

void MVDocumentPickerActivity::presentFileAtURL(const std::optional<fs::path>& url) {
    // Both branches below dereference url, so they rely on this check turning down an empty
    // optional.
    if (!checkFileOrAlert(url)) {
        return;
    }
    if (showsMenu_) {
        presentMenuViewControllerWithFileAtURL(*url);
    } else {
        presentDocumentPickerViewControllerWithFileAtURL(*url);
    }
}

void MVDocumentPickerActivity::presentMenuViewControllerWithFileAtURL(const fs::path& url) {
    auto menu = std::make_shared<ui::DocumentMenuViewController>(url, pickerMode_);
    menu->setDelegate(std::static_pointer_cast<ui::DocumentMenuDelegate>(self()));
    // The entries are copied into a menu built anew for each presentation, so one added later
    // shows up only the next time.
    for (const auto& action : menuActions_) {
        menu->addOptionWithTitle(action->title(), action->image(), action->menuOrder(), action->handler());
    }
    // The style is set before the popover controller is asked for, as that controller belongs to
    // the popover style; the null test covers a menu that has none.
    menu->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
    if (auto* popover = menu->popoverPresentationController()) {
        popover->setPermittedArrowDirections(permittedArrowDirections_);
        popover->setBarButtonItem(senderBarButtonItem_);
        // A bar button item is anchor enough. Only without one is the delegate asked, and it fills
        // rect and view through the pointers.
        if (!popover->barButtonItem()) {
            ui::Rect rect;
            ui::ViewRef view;
            if (auto delegate = delegate_.lock()) {
                delegate->documentPickerActivityWillPresentFromRect(*this, &rect, &view);
            }
            popover->setSourceRect(rect);
            popover->setSourceView(view);
        }
    }
    if (auto presenter = presentingViewController_.lock()) {
        presenter->presentViewController(menu, true);
    }
}

void MVDocumentPickerActivity::presentDocumentPickerViewControllerWithFileAtURL(const fs::path& url) {
    auto picker = std::make_shared<ui::DocumentPickerViewController>(url, pickerMode_);
    picker->setDelegate(std::static_pointer_cast<ui::DocumentPickerDelegate>(self()));
    if (auto presenter = presentingViewController_.lock()) {
        presenter->presentViewController(picker, true);
    }
}

void MVDocumentPickerActivity::documentMenuDidPickDocumentPicker(
    ui::DocumentMenuViewController&, const std::shared_ptr<ui::DocumentPickerViewController>& picker) {
    // This picker was created by the menu, not here, so it needs the delegate set before it is
    // shown; otherwise its pick, cancel or failure would not reach the methods below. The activity
    // stays unfinished until one of them runs.
    picker->setDelegate(std::static_pointer_cast<ui::DocumentPickerDelegate>(self()));
    if (auto presenter = presentingViewController_.lock()) {
        presenter->presentViewController(picker, true);
    }
}

void MVDocumentPickerActivity::documentMenuWasCancelled(ui::DocumentMenuViewController&) {
    activityDidFinish(false);
}

void MVDocumentPickerActivity::documentPickerDidPickDocumentAtURL(ui::DocumentPickerViewController&,
                                                                  const fs::path& url) {
    // The delegate hears the location before the activity finishes, so it can still use the
    // activity passed to it in its running state.
    if (auto delegate = delegate_.lock()) {
        delegate->documentPickerActivityDidPickDocumentAtURL(*this, url);
    }
    activityDidFinish(true);
}

void MVDocumentPickerActivity::documentPickerWasCancelled(ui::DocumentPickerViewController&) {
    activityDidFinish(false);
}

void MVDocumentPickerActivity::documentPickerDidFailWithError(ui::DocumentPickerViewController&,
                                                              const fnd::Error& error) {
    // The folder refused the file (read-only, full): the user hears why, and nothing was exported.
    auto alert = std::make_shared<ui::AlertView>(kitString("docpickeract_exporterror_title"),
                                                 error.localizedDescription(), nullptr, kitString("OK"));
    alert->show();
    activityDidFinish(false);
}
