// Window: the root view that a screen shows. It receives events from the application (or a test driver),
// passes touches to the view they began in and key presses to its first responder, and may hand every event to a
// hook first. The key window is the one that receives key presses. Windows are shared objects that the
// application knows without owning (whoever made the window keeps it). Main queue only.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "UI/Screen.h"
#include "UI/View.h"

namespace ui {

class ViewController;

class Window : public View {
public:
    explicit Window(const Rect& frame = Rect());
    ~Window() override;

    std::shared_ptr<Window> sharedWindow() { return std::static_pointer_cast<Window>(shared_from_this()); }

    const std::shared_ptr<Screen>& screen() const { return screen_; }
    void setScreen(std::shared_ptr<Screen> s) { screen_ = std::move(s); }
    double windowLevel() const { return windowLevel_; }
    void setWindowLevel(double l) { windowLevel_ = l; }

    void makeKeyWindow();
    void makeKeyAndVisible();
    bool isKeyWindow() const;
    virtual void becomeKeyWindow() {}
    virtual void resignKeyWindow() {}

    // The root view of the window's content (the root controller's view, once there are controllers).
    const ViewRef& rootView() const { return rootView_; }
    void setRootView(ViewRef view);

    // The controller whose view is the window's root view: setting it installs its view as the root view (sized
    // to the window) and gives the old and new roots their appearance calls.
    const std::shared_ptr<ViewController>& rootViewController() const { return rootViewController_; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // The undo manager at the end of the responder chain of the window's views and controllers.
    std::shared_ptr<fnd::UndoManager> undoManager() const override;

    Responder* firstResponder() const { return firstResponder_; }
    void setFirstResponder(Responder* r) { firstResponder_ = r; }

    // Delivers an event: touches to the views they began in (found by hit testing when they begin), presses to
    // the first responder (or the window), late values of estimated samples to the recognisers and views the
    // samples began in. A touch at a non-finite location is dropped: never delivered when it begins there, else
    // cancelled once at its last location; later phases of a dropped touch are not delivered.
    virtual void sendEvent(Event& event);
    // Called with every event before delivery; returning true consumes it.
    void setEventHook(std::function<bool(Event&)> hook) { eventHook_ = std::move(hook); }

    Responder* nextResponder() const override;
    // Presses that came along the chain to the window untaken: the desktop's standard keys act on the screen in
    // front (KeyCommands.h); the rest go on to the application.
    void pressesBegan(const std::vector<Press>& presses, Event* event) override;

protected:
    Window* ownWindow() const override { return const_cast<Window*>(this); }

private:
    // Takes dropped touches out of a touch event; false when none is left to deliver.
    static bool dropTouchesAtNonFiniteLocations(Event& event);
    std::shared_ptr<Screen> screen_;
    double windowLevel_ = 0;
    ViewRef rootView_;
    std::shared_ptr<ViewController> rootViewController_;
    mutable std::shared_ptr<fnd::UndoManager> undoManager_;
    Responder* firstResponder_ = nullptr;
    std::function<bool(Event&)> eventHook_;
};
using WindowRef = std::shared_ptr<Window>;

} // namespace ui
