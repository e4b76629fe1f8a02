#include "UI/Window.h"

#include <algorithm>
#include <map>

#include "UI/Application.h"
#include "UI/GestureRecognizer.h"

namespace ui {

Window::Window(const Rect& frame) : View(frame), screen_(Screen::mainScreen()) {
    Application::sharedApplication().addWindow(this);
}

Window::~Window() {
    Application::sharedApplication().removeWindow(this);
}

void Window::makeKeyWindow() {
    Application& app = Application::sharedApplication();
    if (app.keyWindow() == this) {
        return;
    }
    if (Window* old = app.keyWindow()) {
        old->resignKeyWindow();
    }
    app.setKeyWindow(this);
    becomeKeyWindow();
}

void Window::makeKeyAndVisible() {
    setHidden(false);
    makeKeyWindow();
}

bool Window::isKeyWindow() const {
    return Application::sharedApplication().keyWindow() == this;
}

void Window::setRootView(ViewRef view) {
    if (rootView_ == view) {
        return;
    }
    if (rootView_) {
        rootView_->removeFromSuperview();
    }
    rootView_ = std::move(view);
    if (rootView_) {
        rootView_->setFrame(bounds());
        rootView_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        addSubview(rootView_);
    }
}

Responder* Window::nextResponder() const {
    return &Application::sharedApplication();
}

void Window::sendEvent(Event& event) {
    if (eventHook_ && eventHook_(event)) {
        return;
    }
    if (event.type() == Event::Type::Presses) {
        Responder* target = firstResponder_ ? firstResponder_ : this;
        std::vector<Press> began, ended;
        for (const auto& p : event.allPresses()) {
            (p.phase == Press::Phase::Began ? began : ended).push_back(p);
        }
        if (!began.empty()) {
            target->pressesBegan(began, &event);
        }
        if (!ended.empty()) {
            target->pressesEnded(ended, &event);
        }
        return;
    }
    if (event.type() != Event::Type::Touches) {
        return;
    }
    // Touches that begin find their view by hit testing; later phases go to the same view.
    for (const auto& t : event.allTouches()) {
        if (t->phase() == TouchPhase::Began && !t->view()) {
            t->setWindow(this);
            View* hit = hitTest(t->windowLocation(), &event);
            if (hit) {
                t->setView(hit->sharedView());
            }
        }
    }
    auto keep = sharedWindow();
    // Gesture recognisers see the touches first; touches a recogniser has taken reach their view once more, as
    // cancelled, and then no longer.
    GestureEngine::deliver(*this, event);
    std::vector<std::pair<ViewRef, TouchSet>> cancelledByGestures;
    auto deliverable = [&](const TouchRef& t) {
        bool justTaken = false;
        if (GestureEngine::viewMayReceive(t, &justTaken)) {
            return true;
        }
        if (ViewRef v = t->view(); justTaken && v && t->phase() != TouchPhase::Cancelled) {
            auto it = std::find_if(cancelledByGestures.begin(), cancelledByGestures.end(),
                                   [&](const auto& g) { return g.first == v; });
            if (it == cancelledByGestures.end()) {
                cancelledByGestures.push_back({v, {t}});
            } else {
                it->second.push_back(t);
            }
        }
        return false;
    };
    TouchSet viewTouches;
    for (const auto& t : event.allTouches()) {
        if (deliverable(t)) {
            viewTouches.push_back(t);
        }
    }
    for (auto& [view, touches] : cancelledByGestures) {
        view->touchesCancelled(touches, &event);
    }
    for (TouchPhase phase :
         {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Stationary, TouchPhase::Ended, TouchPhase::Cancelled}) {
        std::vector<std::pair<ViewRef, TouchSet>> groups;
        for (const auto& t : viewTouches) {
            ViewRef v = t->view();
            if (t->phase() != phase || !v) {
                continue;
            }
            auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == v; });
            if (it == groups.end()) {
                groups.push_back({v, {t}});
            } else {
                it->second.push_back(t);
            }
        }
        for (auto& [view, touches] : groups) {
            switch (phase) {
            case TouchPhase::Began:
                view->touchesBegan(touches, &event);
                break;
            case TouchPhase::Moved:
                view->touchesMoved(touches, &event);
                break;
            case TouchPhase::Ended:
                view->touchesEnded(touches, &event);
                break;
            case TouchPhase::Cancelled:
                view->touchesCancelled(touches, &event);
                break;
            case TouchPhase::Stationary:
                break;
            }
        }
    }
    GestureEngine::finishEvent(event);
}

} // namespace ui
