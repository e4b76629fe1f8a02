#include "UI/Window.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "UI/Application.h"
#include "UI/GestureRecognizer.h"
#include "UI/KeyCommands.h"

namespace ui {

Window::Window(const Rect& frame) : View(frame), screen_(Screen::mainScreen()) {
    Application::sharedApplication().addWindow(this);
}

namespace {

// Stops every animation in a layer tree. A running animation keeps its completion, and a completion usually holds
// the views and controllers that started it, which hold their layers in turn: left running in a window that goes
// away, they would keep each other alive for good. The sublayers are copied because a completion may rearrange them.
void stopAnimationsIn(const LayerRef& layer) {
    layer->removeAllAnimations();
    const std::vector<LayerRef> sublayers = layer->sublayers();
    for (const LayerRef& sublayer : sublayers) {
        stopAnimationsIn(sublayer);
    }
}

} // namespace

Window::~Window() {
    Application::sharedApplication().removeWindow(this);
    stopAnimationsIn(layer());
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

bool Window::dropTouchesAtNonFiniteLocations(Event& event) {
    const auto& all = event.allTouches();
    const bool anyBad = std::any_of(all.begin(), all.end(), [](const TouchRef& t) {
        const Point p = t->windowLocation();
        return t->isDropped() || !std::isfinite(p.x) || !std::isfinite(p.y);
    });
    if (!anyBad) {
        return true;
    }
    // A touch at no real place cannot be hit-tested or followed: one that has not begun is never delivered, one that
    // has is cancelled where it last was; nothing more of either is delivered.
    TouchSet kept;
    for (const auto& t : all) {
        if (t->isDropped()) {
            continue;
        }
        const Point p = t->windowLocation();
        if (std::isfinite(p.x) && std::isfinite(p.y)) {
            kept.push_back(t);
            continue;
        }
        t->setDropped(true);
        if (t->phase() != TouchPhase::Began && t->phase() != TouchPhase::Cancelled) {
            const Point last = t->previousLocationInView(nullptr);
            t->setWindowLocation(last);
            t->setWindowLocation(last);
            t->setPhase(TouchPhase::Cancelled);
            kept.push_back(t);
        }
    }
    if (kept.empty()) {
        return false;
    }
    event.setTouches(std::move(kept));
    return true;
}

void Window::pressesBegan(const std::vector<Press>& presses, Event* event) {
    auto keep = sharedWindow();
    std::vector<Press> rest;
    for (const auto& press : presses) {
        if (!performKeyCommand(*this, press)) {
            rest.push_back(press);
        }
    }
    if (!rest.empty()) {
        View::pressesBegan(rest, event);
    }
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
    if (event.type() == Event::Type::EstimatedPropertiesUpdate) {
        // Late values go to the recognisers that could have seen the samples, then to the views they began in.
        GestureEngine::deliverEstimatedPropertiesUpdate(event.allTouches());
        std::vector<std::pair<ViewRef, TouchSet>> byView;
        for (const auto& t : event.allTouches()) {
            ViewRef v = t->view();
            if (!v) {
                continue;
            }
            auto it = std::find_if(byView.begin(), byView.end(), [&](const auto& g) { return g.first == v; });
            if (it == byView.end()) {
                byView.push_back({v, {t}});
            } else {
                it->second.push_back(t);
            }
        }
        for (auto& [view, touches] : byView) {
            view->touchesEstimatedPropertiesUpdated(touches);
        }
        return;
    }
    if (event.type() != Event::Type::Touches) {
        return;
    }
    if (!dropTouchesAtNonFiniteLocations(event)) {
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
