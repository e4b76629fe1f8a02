// Application: the one application object: its state (active, inactive, background; readable from any thread),
// its windows and key window, opened URLs, the idle timer and the ignoring of interaction events, and the entry
// of events into the windows. The first responder chain ends here. Shared for the process; main queue only except
// where stated.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "UI/Window.h"

namespace ui {

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };
enum class InterfaceOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 4,
    LandscapeRight = 3
};

class Application : public Responder {
public:
    static Application& sharedApplication();

    // Any thread. The application becomes active right after launch, also when headless.
    ApplicationState applicationState() const { return state_.load(); }
    void setApplicationState(ApplicationState s) { state_.store(s); }

    Window* keyWindow() const { return keyWindow_; }
    void setKeyWindow(Window* w);
    std::vector<Window*> windows() const { return windows_; }
    void addWindow(Window* w);
    void removeWindow(Window* w);

    // Opening a URL records it (there is no other application here to hand it to); true for any non-empty URL.
    bool openURL(const std::string& url);
    bool canOpenURL(const std::string& url) const { return !url.empty(); }
    const std::vector<std::string>& openedURLs() const { return openedURLs_; }

    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool d) { idleTimerDisabled_ = d; }
    // Nested: interaction resumes when every begin has had its end.
    void beginIgnoringInteractionEvents() { ++ignoring_; }
    void endIgnoringInteractionEvents() {
        if (ignoring_ > 0) {
            --ignoring_;
        }
    }
    bool isIgnoringInteractionEvents() const { return ignoring_ > 0; }

    // Hands an event to its window (touches: their window; presses: the key window); dropped while interaction
    // events are ignored.
    void sendEvent(Event& event);

    // The status bar: 20 points along the top of the main screen.
    Rect statusBarFrame() const;
    InterfaceOrientation statusBarOrientation() const { return orientation_; }
    void setStatusBarOrientation(InterfaceOrientation o) { orientation_ = o; }

    // Puts the state back as at launch (tests).
    void resetForTesting();

private:
    Application() = default;
    std::atomic<ApplicationState> state_{ApplicationState::Active};
    Window* keyWindow_ = nullptr;
    std::vector<Window*> windows_;
    std::vector<std::string> openedURLs_;
    bool idleTimerDisabled_ = false;
    int ignoring_ = 0;
    InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
};

} // namespace ui
