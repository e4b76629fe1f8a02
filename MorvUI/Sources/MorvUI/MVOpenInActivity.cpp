#include "MorvUI/MVOpenInActivity.h"

#include "Localization.h"
#include "UI/AlertView.h"
#include "UI/Application.h"
#include "UI/ViewController.h"
#include "UI/Window.h"

namespace fs = std::filesystem;

MVOpenInActivity::MVOpenInActivity(std::shared_ptr<MVFileRepresentationProvider> source)
    : MVFileRepresentationActivity(std::move(source)) {}

std::shared_ptr<MVOpenInActivity> MVOpenInActivity::self() {
    return std::static_pointer_cast<MVOpenInActivity>(sharedActivity());
}

std::optional<std::string> MVOpenInActivity::activityTitle() const {
    return kitString("openinact_title");
}

ui::ImagePtr MVOpenInActivity::activityImage() const {
    return kitImage("MVOpenInActivity");
}

bool MVOpenInActivity::canPerformWithActivityItem(const std::any& item) const {
    return canPerformWithFileOrImageItem(item);
}

void MVOpenInActivity::performActivityWithActivityItem(const std::any& item,
                                                       const std::optional<fs::path>& itemFileURL) {
    presentFileOnMainQueue(item, itemFileURL, &MVOpenInActivity::presentDocumentInteractionControllerWithFileAtURL);
}

void MVOpenInActivity::presentDocumentInteractionControllerWithFileAtURL(const std::optional<fs::path>& url) {
    if (!checkFileOrAlert(url)) {
        return;
    }
    documentController_ = ui::DocumentInteractionController::interactionControllerWithURL(*url);
    documentController_->setDelegate(std::static_pointer_cast<ui::DocumentInteractionControllerDelegate>(self()));
    bool presented = false;
    if (senderBarButtonItem_) {
        presented = documentController_->presentOpenInMenuFromBarButtonItem(senderBarButtonItem_, true);
    } else {
        ui::Rect rect;
        ui::ViewRef view;
        if (auto delegate = delegate_.lock()) {
            delegate->openInActivityWillPresentFromRect(*this, &rect, &view);
        }
        if (!view) {
            // A caller that gave no anchor: the menu stands in the middle of the key window's screen rather than
            // being taken for a file no application opens.
            if (auto* window = ui::Application::sharedApplication().keyWindow();
                window && window->rootViewController()) {
                view = window->rootViewController()->view();
                rect = ui::Rect(view->bounds().midX(), view->bounds().midY(), 0, 0);
            }
        }
        presented = documentController_->presentOpenInMenuFromRect(rect, view.get(), true);
    }
    if (presented) {
        return;
    }
    // No application takes the file: the alert names the extension (without its dot).
    documentController_->setDelegate(nullptr);
    std::string extension = url->extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    const std::string message = ex_substitutingObjects(kitString("openinact_noapperror_msg"), {extension});
    auto alert =
        std::make_shared<ui::AlertView>(kitString("openinact_noapperror_title"), message, nullptr, kitString("OK"));
    alert->show();
    activityDidFinish(false);
}

void MVOpenInActivity::documentInteractionControllerDidDismissOpenInMenu(
    ui::DocumentInteractionController& controller) {
    if (auto delegate = delegate_.lock()) {
        delegate->openInActivityDidDismiss(*this);
    }
    controller.setDelegate(nullptr);
    activityDidFinish(true);
}

void MVOpenInActivity::documentInteractionControllerWillBeginSendingToApplication(ui::DocumentInteractionController&,
                                                                                  const std::string& application) {
    if (auto delegate = delegate_.lock()) {
        delegate->openInActivityWillBeginSendingToApplication(*this, application);
    }
}
