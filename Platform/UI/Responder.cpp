/*
 * Moves first-responder status between the responders of a window, passes touches and presses up
 * the chain, and republishes a responder's user activity. The window holds the record of who is
 * first responder; the methods here query and change it and keep no flag of their own. The default
 * event handlers call the same handler on nextResponder(), so an event climbs until an override
 * stops it or the chain ends, where it is dropped.
 */
#include "UI/Responder.h"

#include "UI/Application.h"
#include "UI/Window.h"

namespace ui {

bool Responder::becomeFirstResponder() {
    Window* w = responderWindow();
    if (!w || !canBecomeFirstResponder()) {
        return false;
    }
    if (w->firstResponder() == this) {
        return true;
    }
    // The holder is asked before the window's record changes, so a refusal leaves it in place.
    if (Responder* current = w->firstResponder(); current && !current->resignFirstResponder()) {
        return false;
    }
    w->setFirstResponder(this);
    return true;
}

bool Responder::resignFirstResponder() {
    if (!canResignFirstResponder()) {
        return false;
    }
    Window* w = responderWindow();
    // Resigning while another responder holds the status still returns true, but must not clear
    // that one's record.
    if (w && w->firstResponder() == this) {
        w->setFirstResponder(nullptr);
    }
    return true;
}

bool Responder::isFirstResponder() const {
    Window* w = responderWindow();
    return w && w->firstResponder() == this;
}

void Responder::touchesBegan(const TouchSet& touches, Event* event) {
    if (Responder* next = nextResponder()) {
        next->touchesBegan(touches, event);
    }
}
void Responder::touchesMoved(const TouchSet& touches, Event* event) {
    if (Responder* next = nextResponder()) {
        next->touchesMoved(touches, event);
    }
}
void Responder::touchesEnded(const TouchSet& touches, Event* event) {
    if (Responder* next = nextResponder()) {
        next->touchesEnded(touches, event);
    }
}
void Responder::touchesCancelled(const TouchSet& touches, Event* event) {
    if (Responder* next = nextResponder()) {
        next->touchesCancelled(touches, event);
    }
}
void Responder::pressesBegan(const std::vector<Press>& presses, Event* event) {
    if (Responder* next = nextResponder()) {
        next->pressesBegan(presses, event);
    }
}
void Responder::pressesEnded(const std::vector<Press>& presses, Event* event) {
    if (Responder* next = nextResponder()) {
        next->pressesEnded(presses, event);
    }
}

void Responder::touchesEstimatedPropertiesUpdated(const TouchSet&) {}

} // namespace ui

namespace ui {

void Responder::setUserActivity(std::shared_ptr<sys::UserActivity> activity) {
    // Setting the same object again neither withdraws nor republishes it; refreshUserActivity does
    // that.
    if (userActivity_ == activity) {
        return;
    }
    if (userActivity_) {
        userActivity_->invalidate();
    }
    userActivity_ = std::move(activity);
    if (userActivity_) {
        refreshUserActivity();
    }
}

void Responder::refreshUserActivity() {
    if (!userActivity_) {
        return;
    }
    // The activity is published again with the state it has now: the old copy is withdrawn first.
    userActivity_->invalidate();
    // The responder writes its state first, so the application's step works on the updated
    // activity.
    updateUserActivityState(*userActivity_);
    Application::sharedApplication().updateUserActivity(*userActivity_);
    userActivity_->becomeCurrent();
}

} // namespace ui
