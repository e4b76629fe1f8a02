// Responder: an object in the chain that touches, presses and actions travel along (view, its superviews,
// window, application). Unhandled events go to the next responder. The first responder of a window receives key
// presses. Responders are shared objects; the chain refers to them without owning. Main queue only.
#pragma once

#include <memory>

#include "Foundation/Object.h"
#include "Foundation/UndoManager.h"
#include "System/UserActivity.h"
#include "UI/Event.h"

namespace ui {

class Responder : public fnd::Object {
public:
    ~Responder() override = default;

    virtual Responder* nextResponder() const { return nullptr; }
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    // Becomes the first responder of its window; false when it cannot or has no window.
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;

    // The undo manager of the chain: the next responder's, so that a window's (made on first request) serves
    // every view and controller in it; null at the end of the chain.
    virtual std::shared_ptr<fnd::UndoManager> undoManager() const {
        Responder* next = nextResponder();
        return next ? next->undoManager() : nullptr;
    }

    // The activity this responder publishes for hand-off; setting one makes it current (after a refresh),
    // setting none withdraws the previous one.
    const std::shared_ptr<sys::UserActivity>& userActivity() const { return userActivity_; }
    void setUserActivity(std::shared_ptr<sys::UserActivity> activity);
    // Adds the responder's state to the activity's user info; asked before each refresh. Nothing by default.
    virtual void updateUserActivityState(sys::UserActivity& /*activity*/) {}
    // Refreshes the published activity as the system does now and then: updateUserActivityState, then the
    // application delegate's didUpdateUserActivity, then the activity is published again.
    void refreshUserActivity();

    virtual void touchesBegan(const TouchSet& touches, Event* event);
    virtual void touchesMoved(const TouchSet& touches, Event* event);
    virtual void touchesEnded(const TouchSet& touches, Event* event);
    virtual void touchesCancelled(const TouchSet& touches, Event* event);
    // Final values of samples first reported with estimated properties; the default does nothing (late values are
    // not passed along the chain).
    virtual void touchesEstimatedPropertiesUpdated(const TouchSet& touches);
    virtual void pressesBegan(const std::vector<Press>& presses, Event* event);
    virtual void pressesEnded(const std::vector<Press>& presses, Event* event);

private:
    std::shared_ptr<sys::UserActivity> userActivity_;

protected:
    // The window whose first responder this would be (views answer their window).
    virtual class Window* responderWindow() const { return nullptr; }
};

} // namespace ui
