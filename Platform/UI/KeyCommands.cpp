#include "UI/KeyCommands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "UI/Accessibility.h"
#include "UI/AlertController.h"
#include "UI/ApplicationTermination.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/Presentation.h"
#include "UI/SearchController.h"
#include "UI/TextField.h"
#include "UI/TextView.h"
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

// The item of a system kind (Cancel, Add) that the navigation bar shows for `content`, when it shows one that can be
// tapped.
BarButtonItemRef visibleBarItem(ViewController* content, BarButtonSystemItem kind) {
    NavigationController* navigation = content->navigationController();
    if (!navigation || navigation->isNavigationBarHidden()) {
        return nullptr;
    }
    NavigationItem& item = content->navigationItem();
    for (const auto* items : {&item.leftBarButtonItems(), &item.rightBarButtonItems()}) {
        for (const auto& barItem : *items) {
            if (barItem && barItem->systemItem() == kind && barItem->isEnabled()) {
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

// Offers a command to the chain of the first responder in front, then to the chain of the front screen: the first
// responder that answers true acts on it.
template <typename Perform> bool offerAlongChains(Window& window, ViewController* front, const Perform& perform) {
    if (Responder* first = firstResponderInFront(window, front); first && perform(first)) {
        return true;
    }
    return perform(contentOf(front));
}

bool offerEditingCommand(Window& window, ViewController* front, bool (KeyCommandActions::*command)()) {
    return offerAlongChains(window, front, [command](Responder* start) {
        for (Responder* r = start; r; r = r->nextResponder()) {
            if (auto* actions = dynamic_cast<KeyCommandActions*>(r); actions && (actions->*command)()) {
                return true;
            }
        }
        return false;
    });
}

bool escape(Window& window, ViewController* front) {
    // A responder in front that shows a modal state of its own (a search field with its Done button) leaves it
    // first.
    if (offerAlongChains(window, front, [](Responder* start) { return accessibilityPerformEscape(start); })) {
        return true;
    }
    if (auto* alert = dynamic_cast<AlertController*>(front)) {
        // A sheet shown as a popover has no cancel button: the tap outside it is its cancel.
        if (alert->modalPresentationStyle() != ModalPresentationStyle::Popover) {
            const AlertActionRef cancel = alert->escapeAction();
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
    if (BarButtonItemRef cancel = visibleBarItem(content, BarButtonSystemItem::Cancel)) {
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
        // A sheet's default button is its bar's Done (or Save).
        if (!front->presentingViewController()) {
            return false;
        }
        ViewController* content = contentOf(front);
        for (const BarButtonSystemItem kind : {BarButtonSystemItem::Done, BarButtonSystemItem::Save}) {
            if (BarButtonItemRef item = visibleBarItem(content, kind)) {
                item->sendAction();
                return true;
            }
        }
        return false;
    }
    // The default button is the one drawn bold.
    AlertActionRef action = alert->defaultAction();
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

// Whether a view is on screen: in the window, not hidden and not faded out along its superviews, and inside the
// window's bounds.
bool shownInWindow(const View& view, const Window& window) {
    for (const View* v = &view; v; v = v->superview()) {
        if (v->isHidden() || v->alpha() < 0.01) {
            return false;
        }
    }
    const Rect frame = view.convertRectToView(view.bounds(), nullptr);
    return !frame.intersection(window.bounds()).isEmpty();
}

// The text fields and editable text views the front screen shows, in reading order: top to bottom, then left to
// right (fields on one line share its top within a few points).
std::vector<View*> textInputsInFront(const Window& window, ViewController* front) {
    std::vector<std::pair<Point, View*>> found;
    std::vector<View*> pending{front->view().get()};
    while (!pending.empty()) {
        View* view = pending.back();
        pending.pop_back();
        if (view->isHidden()) {
            continue;
        }
        auto* field = dynamic_cast<TextField*>(view);
        auto* text = dynamic_cast<TextView*>(view);
        if ((field || text) && view->canBecomeFirstResponder() && view->isUserInteractionEnabled() &&
            shownInWindow(*view, window)) {
            found.push_back({view->convertRectToView(view->bounds(), nullptr).origin, view});
            continue;
        }
        for (const auto& subview : view->subviews()) {
            pending.push_back(subview.get());
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        constexpr double kSameLine = 4;
        if (std::fabs(a.first.y - b.first.y) > kSameLine) {
            return a.first.y < b.first.y;
        }
        return a.first.x < b.first.x;
    });
    std::vector<View*> inputs;
    for (const auto& [origin, view] : found) {
        inputs.push_back(view);
    }
    return inputs;
}

// Tab: the keyboard goes to the text input after the one that has it (before it with Shift), round the screen; to
// the first (or last) when none has it.
bool moveKeyboardFocus(Window& window, ViewController* front, bool backwards) {
    if (!front || !front->isViewLoaded()) {
        return false;
    }
    const std::vector<View*> inputs = textInputsInFront(window, front);
    if (inputs.empty()) {
        return false;
    }
    const auto* first = dynamic_cast<const View*>(firstResponderInFront(window, front));
    const auto at = std::find_if(inputs.begin(), inputs.end(),
                                 [first](const View* input) { return first && first->isDescendantOfView(input); });
    const std::ptrdiff_t count = std::ptrdiff_t(inputs.size());
    std::ptrdiff_t next = backwards ? count - 1 : 0;
    if (at != inputs.end()) {
        next = ((at - inputs.begin()) + (backwards ? -1 : 1) + count) % count;
    }
    View* target = inputs[std::size_t(next)];
    if (target == first) {
        return true;
    }
    return target->becomeFirstResponder();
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
    if (isKey(press, "y") && press.control && !press.alt && !press.shift) {
        return undoOrRedo(window, front, true);
    }
    if ((isKey(press, "Delete") || isKey(press, "Backspace")) && !press.control && !press.alt) {
        return front && offerEditingCommand(window, front, &KeyCommandActions::performDeleteCommand);
    }
    if (isKey(press, "f") && press.control && !press.alt && !press.shift) {
        return front && offerEditingCommand(window, front, &KeyCommandActions::performFindCommand);
    }
    if (isKey(press, "n") && press.control && !press.alt && !press.shift) {
        BarButtonItemRef add = front ? visibleBarItem(contentOf(front), BarButtonSystemItem::Add) : nullptr;
        if (!add) {
            return false;
        }
        add->sendAction();
        return true;
    }
    if (isKey(press, "Tab") && !press.control && !press.alt) {
        return moveKeyboardFocus(window, front, press.shift);
    }
    if (isKey(press, "q") && press.control && !press.alt && !press.shift) {
        return requestApplicationTermination();
    }
    return false;
}

} // namespace ui
