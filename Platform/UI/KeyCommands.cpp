#include "UI/KeyCommands.h"

#include <cctype>
#include <string>

#include "UI/Accessibility.h"
#include "UI/AlertController.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/Presentation.h"
#include "UI/SearchController.h"
#include "UI/Window.h"

namespace ui {

namespace {

// A chain of presentations is a handful of controllers; the bound only keeps a broken chain from looping.
constexpr int kMaximumPresentationDepth = 32;

// The child a container shows in front: the last one whose view is in a window and showing.
ViewController* frontChild(ViewController* container) {
    const auto& children = container->childViewControllers();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        ViewController* child = it->get();
        if (child->isViewLoaded() && child->view()->window() && !child->view()->isHidden()) {
            return child;
        }
    }
    return nullptr;
}

// The controller presented by `controller` or, first, by a controller shown inside it: a presentation made from a
// child stands over its container's content.
ViewController* presentedFrom(ViewController* controller) {
    ViewController* inside = nullptr;
    if (auto* navigation = dynamic_cast<NavigationController*>(controller)) {
        inside = navigation->topViewController();
    } else {
        inside = frontChild(controller);
    }
    if (inside) {
        if (ViewController* presented = presentedFrom(inside)) {
            return presented;
        }
    }
    ViewController* presented = controller->presentedViewController();
    return presented && presented->presentingViewController() == controller ? presented : nullptr;
}

// The screen a controller in front shows: the top of a navigation stack, through the containers that hold it (a
// split screen's front pane). A controller on a navigation stack is the screen, whatever children it has.
ViewController* contentOf(ViewController* controller) {
    for (int depth = 0; depth < kMaximumPresentationDepth; ++depth) {
        ViewController* inside = nullptr;
        if (auto* navigation = dynamic_cast<NavigationController*>(controller)) {
            inside = navigation->topViewController();
        } else if (!controller->navigationController()) {
            inside = frontChild(controller);
        }
        if (!inside) {
            break;
        }
        controller = inside;
    }
    return controller;
}

bool isKey(const Press& press, const char* name) {
    if (press.key.size() != std::char_traits<char>::length(name)) {
        return false;
    }
    for (std::size_t i = 0; i < press.key.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(press.key[i])) !=
            std::tolower(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

AlertActionRef cancelActionOf(const AlertController& alert) {
    for (const auto& action : alert.actions()) {
        if (action->style() == AlertActionStyle::Cancel) {
            return action;
        }
    }
    return nullptr;
}

// The Cancel item the navigation bar shows for `content`, when it shows one that can be tapped.
BarButtonItemRef visibleCancelItem(ViewController* content) {
    NavigationController* navigation = content->navigationController();
    if (!navigation || navigation->isNavigationBarHidden()) {
        return nullptr;
    }
    NavigationItem& item = content->navigationItem();
    for (const auto* items : {&item.leftBarButtonItems(), &item.rightBarButtonItems()}) {
        for (const auto& barItem : *items) {
            if (barItem && barItem->systemItem() == BarButtonSystemItem::Cancel && barItem->isEnabled()) {
                return barItem;
            }
        }
    }
    return nullptr;
}

// Taps the Back button of the navigation bar above `content` when the bar shows one.
bool tapBackButton(ViewController* content) {
    NavigationController* navigation = content->navigationController();
    if (!navigation || navigation->isNavigationBarHidden() || navigation->viewControllers().size() < 2 ||
        navigation->isTransitioning()) {
        return false;
    }
    NavigationBar& bar = navigation->navigationBar();
    bar.layoutIfNeeded();
    const auto& back = bar.backButton();
    if (!back || back->isHidden() || !back->isEnabled()) {
        return false;
    }
    back->sendActionsForControlEvents(kControlEventTouchUpInside);
    return true;
}

// The window's first responder when it is shown by the front screen; one behind it (a field under an alert) is
// not where the keys are meant to go.
Responder* firstResponderInFront(Window& window, ViewController* front) {
    auto* first = dynamic_cast<View*>(window.firstResponder());
    if (!first || first == &window || !front || !front->isViewLoaded() ||
        !first->isDescendantOfView(front->view().get())) {
        return nullptr;
    }
    return first;
}

bool escape(Window& window, ViewController* front) {
    // A responder in front that shows a modal state of its own (a search field with its Done button) leaves it
    // first.
    if (Responder* first = firstResponderInFront(window, front); first && accessibilityPerformEscape(first)) {
        return true;
    }
    if (accessibilityPerformEscape(contentOf(front))) {
        return true;
    }
    if (auto* alert = dynamic_cast<AlertController*>(front)) {
        // A sheet shown as a popover has no cancel button: the tap outside it is its cancel.
        if (alert->modalPresentationStyle() != ModalPresentationStyle::Popover) {
            const AlertActionRef cancel = cancelActionOf(*alert);
            if (!cancel || !cancel->isEnabled()) {
                return false;
            }
            alert->performAction(cancel);
            return true;
        }
    }
    if (auto* search = dynamic_cast<SearchController*>(front); search && search->isActive()) {
        const auto& cancel = search->searchBar()->cancelButton();
        if (cancel && search->searchBar()->showsCancelButton() && cancel->isEnabled()) {
            cancel->sendActionsForControlEvents(kControlEventTouchUpInside);
        } else {
            search->setActive(false);
        }
        return true;
    }
    ViewController* content = contentOf(front);
    if (BarButtonItemRef cancel = visibleCancelItem(content)) {
        cancel->sendAction();
        return true;
    }
    if (tapBackButton(content)) {
        return true;
    }
    if (front->modalPresentationStyle() == ModalPresentationStyle::Popover && front->presentingViewController()) {
        if (auto* popover = front->popoverPresentationController()) {
            return popover->dismissAsIfTappedOutside();
        }
    }
    return false;
}

bool confirm(ViewController* front) {
    auto* alert = dynamic_cast<AlertController*>(front);
    if (!alert) {
        return false;
    }
    // The default button is the one drawn bold: the preferred action, else the cancel action.
    AlertActionRef action = alert->preferredAction() ? alert->preferredAction() : cancelActionOf(*alert);
    if (!action || !action->isEnabled()) {
        return false;
    }
    alert->performAction(action);
    return true;
}

bool undoOrRedo(Window& window, ViewController* front, bool redo) {
    Responder* responder = firstResponderInFront(window, front);
    if (!responder) {
        responder = front ? contentOf(front) : static_cast<Responder*>(&window);
    }
    auto manager = responder->undoManager();
    if (!manager || !(redo ? manager->canRedo() : manager->canUndo())) {
        return false;
    }
    if (redo) {
        manager->redo();
    } else {
        manager->undo();
    }
    return true;
}

} // namespace

ViewController* frontViewController(const Window& window) {
    ViewController* front = window.rootViewController().get();
    for (int depth = 0; front && depth < kMaximumPresentationDepth; ++depth) {
        ViewController* presented = presentedFrom(front);
        if (!presented || presented == front) {
            break;
        }
        front = presented;
    }
    return front;
}

bool performKeyCommand(Window& window, const Press& press) {
    if (press.phase != Press::Phase::Began) {
        return false;
    }
    ViewController* front = frontViewController(window);
    if (isKey(press, "Escape") && !press.control && !press.alt) {
        return front && escape(window, front);
    }
    if ((isKey(press, "Return") || isKey(press, "Keypad Enter")) && !press.control && !press.alt) {
        return front && confirm(front);
    }
    if (isKey(press, "z") && press.control && !press.alt) {
        return undoOrRedo(window, front, press.shift);
    }
    return false;
}

} // namespace ui
