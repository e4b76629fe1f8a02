#include "UI/DocumentInteractionController.h"

#include "UI/AlertController.h"
#include "UI/Application.h"
#include "UI/BarButtonItem.h"
#include "UI/Presentation.h"
#include "UI/View.h"
#include "UI/ViewController.h"
#include "UI/Window.h"

namespace ui {

namespace {

// The controller a view belongs to: the first one up its responder chain.
ViewController* controllerOwning(View& view) {
    for (Responder* responder = &view; responder; responder = responder->nextResponder()) {
        if (auto* controller = dynamic_cast<ViewController*>(responder)) {
            return controller;
        }
    }
    return nullptr;
}

// What a new presentation goes over: the controller itself, or what it already presents, topmost.
ViewController* topmost(ViewController* controller) {
    while (controller && controller->presentedViewController() &&
           !controller->presentedViewController()->isBeingDismissed()) {
        controller = controller->presentedViewController();
    }
    return controller;
}

} // namespace

DocumentInteractionController::DocumentInteractionController(std::filesystem::path url) : url_(std::move(url)) {}

DocumentInteractionController::~DocumentInteractionController() = default;

std::vector<sys::DesktopApplication> DocumentInteractionController::applications() const {
    return sys::ApplicationRegistry::shared().applicationsForFile(url_);
}

bool DocumentInteractionController::presentOpenInMenuFromRect(Rect rect, View& view, bool animated) {
    return present(controllerOwning(view), rect, &view, nullptr, animated);
}

bool DocumentInteractionController::presentOpenInMenuFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item,
                                                                       bool animated) {
    Window* window = Application::sharedApplication().keyWindow();
    return item && window && present(window->rootViewController().get(), Rect{}, nullptr, item, animated);
}

bool DocumentInteractionController::present(ViewController* presenter, Rect rect, View* view,
                                            const std::shared_ptr<BarButtonItem>& item, bool animated) {
    presenter = topmost(presenter);
    if (!presenter || menu_) {
        return false;
    }
    listed_ = applications();
    if (listed_.empty()) {
        return false;
    }
    auto menu =
        AlertController::alertControllerWithTitle(std::nullopt, std::nullopt, AlertControllerStyle::ActionSheet);
    std::weak_ptr<DocumentInteractionController> weak = sharedSelf();
    for (const auto& application : listed_) {
        menu->addAction(AlertAction::actionWithTitle(application.name, AlertActionStyle::Default,
                                                     [weak, id = application.identifier](AlertAction&) {
                                                         if (auto self = weak.lock()) {
                                                             self->openInApplication(id);
                                                         }
                                                     }));
    }
    menu->addAction(AlertAction::actionWithTitle("Cancel", AlertActionStyle::Cancel, [weak](AlertAction&) {
        if (auto self = weak.lock()) {
            self->cancelMenu();
        }
    }));
    menu->setModalPresentationStyle(ModalPresentationStyle::Popover);
    if (auto* popover = menu->popoverPresentationController()) {
        if (item) {
            popover->setBarButtonItem(item);
        } else if (view) {
            popover->setSourceView(view->sharedView());
            popover->setSourceRect(rect);
        }
    }
    menu_ = menu;
    presenter->presentViewController(menu, animated);
    return true;
}

void DocumentInteractionController::dismissMenuAnimated(bool animated) {
    if (auto menu = std::move(menu_)) {
        if (menu->presentingViewController() && !menu->isBeingDismissed()) {
            menu->dismissViewControllerAnimated(animated);
        }
    }
}

void DocumentInteractionController::openInApplication(const std::string& identifier) {
    auto self = sharedSelf();
    if (auto delegate = self->delegate()) {
        delegate->documentInteractionControllerWillBeginSendingToApplication(*self, identifier);
    }
    menuClosed();
    fnd::Error error;
    const bool launched = sys::ApplicationRegistry::shared().launch(identifier, url_, &error);
    if (auto delegate = self->delegate()) {
        if (launched) {
            delegate->documentInteractionControllerDidEndSendingToApplication(*self, identifier);
        } else {
            delegate->documentInteractionControllerDidFailSendingToApplication(*self, identifier, error);
        }
    }
}

void DocumentInteractionController::cancelMenu() {
    menuClosed();
}

void DocumentInteractionController::menuClosed() {
    // A row's tap has dismissed the menu already; a call from code closes it here.
    dismissMenuAnimated(true);
    if (auto delegate = this->delegate()) {
        delegate->documentInteractionControllerDidDismissOpenInMenu(*this);
    }
}

} // namespace ui
