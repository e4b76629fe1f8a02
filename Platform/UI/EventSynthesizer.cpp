/*
 * Drives a window with made touches on the real clock. A lookup walks the view trees of the driven
 * window and those above it, a tap waits until the view it finds can take it, and each phase goes
 * through the application's sendEvent, followed by a drain of the main loop. One Touch object
 * serves all phases of a gesture, so the window chosen for its Began phase stays with it.
 */
#include "UI/EventSynthesizer.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "UI/Application.h"
#include "UI/Control.h"
#include "UI/Event.h"

namespace ui {

EventSynthesizer::EventSynthesizer(std::shared_ptr<Window> window) : window_(std::move(window)) {}

// Tests a view before its subviews, so a parent wins over a descendant with the same identifier.
// Hidden views are found too; isTappable sorts those out. The root must not be null.
ViewRef EventSynthesizer::findViewInTree(const ViewRef& root, const std::string& identifier) {
    if (root->accessibilityIdentifier() == identifier) {
        return root;
    }
    for (const auto& sub : root->subviews()) {
        if (auto found = findViewInTree(sub, identifier)) {
            return found;
        }
    }
    return nullptr;
}

TouchRef EventSynthesizer::touchBeganAt(Point point) {
    auto touch = std::make_shared<Touch>();
    // Twice, so that the previous location is the first one too.
    touch->setWindowLocation(point);
    touch->setWindowLocation(point);
    touch->setPhase(TouchPhase::Began);
    return touch;
}

namespace {

// The walk starts at the view itself, so a view counts as its own descendant; a null view gives
// false.
bool isDescendant(const View* view, const View* ancestor) {
    for (; view; view = view->superview()) {
        if (view == ancestor) {
            return true;
        }
    }
    return false;
}

// The windows a touch may reach, the driven one first, then those of a higher level, front-most last.
std::vector<Window*> windowsFrom(Window* driven) {
    std::vector<Window*> windows{driven};
    for (Window* w : Application::sharedApplication().windows()) {
        if (w != driven && !w->isHidden() && w->windowLevel() > driven->windowLevel()) {
            windows.push_back(w);
        }
    }
    // Sorting starts after the driven window, which stays first; being stable, it keeps windows of
    // equal level in the application's order.
    std::stable_sort(windows.begin() + 1, windows.end(),
                     [](const Window* a, const Window* b) { return a->windowLevel() < b->windowLevel(); });
    return windows;
}

} // namespace

ViewRef EventSynthesizer::findViewByAccessibilityIdentifier(const std::string& identifier) const {
    auto windows = windowsFrom(window_.get());
    // Front-most window first: an alert's button is the one a user sees.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (auto found = findViewInTree((*it)->sharedView(), identifier)) {
            return found;
        }
    }
    return nullptr;
}

bool EventSynthesizer::isTappable(const View& view) const {
    Window* window = view.window();
    if (!window || window->isHidden()) {
        return false;
    }
    for (const View* v = &view; v; v = v->superview()) {
        if (v->isHidden() || v->alpha() < 0.01 || !v->isUserInteractionEnabled()) {
            return false;
        }
    }
    if (const auto* control = dynamic_cast<const Control*>(&view); control && !control->isEnabled()) {
        return false;
    }
    const Rect bounds = view.bounds();
    if (bounds.size.width <= 0 || bounds.size.height <= 0) {
        return false;
    }
    const Point centre = view.convertPointToView({bounds.midX(), bounds.midY()}, window);
    if (windowAt(centre) != window) {
        return false;
    }
    View* front = window->hitTest(centre, nullptr);
    return isDescendant(front, &view);
}

ViewRef EventSynthesizer::waitForTappableView(const std::string& identifier, double timeout) {
    ViewRef found;
    // The view is looked up afresh at each check, so one that is created or replaced during the
    // wait is still noticed.
    fnd::MainLoop::runUntil(
        [&] {
            found = findViewByAccessibilityIdentifier(identifier);
            return found && isTappable(*found);
        },
        timeout);
    // When the time runs out, `found` may hold a view that exists but cannot be tapped, hence the
    // second test.
    return found && isTappable(*found) ? found : nullptr;
}

bool EventSynthesizer::tapViewWithAccessibilityIdentifier(const std::string& identifier, double timeout) {
    auto view = waitForTappableView(identifier, timeout);
    if (!view) {
        return false;
    }
    // Touches carry points of the driven window; a window above it is placed on the same screen.
    const Rect bounds = view->bounds();
    const Point inWindow = view->convertPointToView({bounds.midX(), bounds.midY()}, view->window());
    const Rect windowFrame = view->window()->frame();
    const Rect drivenFrame = window_->frame();
    // Adding the window's origin and subtracting the driven window's moves the point across: (50,
    // 20) in an alert at (100, 300) over a driven window at (0, 0) is tapped at (150, 320).
    tap({inWindow.x + windowFrame.minX() - drivenFrame.minX(), inWindow.y + windowFrame.minY() - drivenFrame.minY()});
    return true;
}

Window* EventSynthesizer::windowAt(Point point) const {
    Window* front = window_.get();
    // The list runs from back to front, so the last match wins; without a match the driven window
    // remains.
    for (Window* w : windowsFrom(window_.get())) {
        if (w->frame().containsPoint(point)) {
            front = w;
        }
    }
    return front;
}

void EventSynthesizer::send(const TouchRef& touch) {
    Event event;
    event.setType(Event::Type::Touches);
    const double now = fnd::Clock::shared().now();
    event.setTimestamp(now);
    touch->setTimestamp(now);
    // Later phases keep the window the touch began in, even when the finger has moved over another
    // one.
    if (touch->phase() == TouchPhase::Began && !touch->view()) {
        touch->setWindow(windowAt(touch->windowLocation()));
    }
    event.setTouches({touch});
    Application::sharedApplication().sendEvent(event);
    fnd::MainLoop::drain();
}

void EventSynthesizer::tap(Point point) {
    auto touch = touchBeganAt(point);
    send(touch);
    wait(tapHold_);
    touch->setPhase(TouchPhase::Ended);
    send(touch);
}

void EventSynthesizer::drag(const std::vector<Point>& path, double duration) {
    if (path.empty()) {
        return;
    }
    auto touch = touchBeganAt(path.front());
    send(touch);
    // The pauses lie between the points: four points over 0.3 s give three waits of 0.1 s, and a
    // single point gives none.
    const double step = path.size() > 1 ? duration / double(path.size() - 1) : 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
        wait(step);
        touch->setWindowLocation(path[i]);
        touch->setPhase(TouchPhase::Moved);
        send(touch);
    }
    touch->setPhase(TouchPhase::Ended);
    send(touch);
}

void EventSynthesizer::wait(double seconds) {
    // The condition never holds, so the timeout alone ends the loop; a negative duration counts as
    // 0.
    fnd::MainLoop::runUntil([] { return false; }, std::max(seconds, 0.0));
}

} // namespace ui
