// Application: the one application object: its state (active, inactive, background; readable from any thread),
// the launch and the state transitions (sent by the window host, the headless program or a test; each calls the
// delegate and posts the matching notification on the default centre), its windows and key window, opened URLs,
// the network-activity indicator, the idle timer and the ignoring of interaction events, and the entry of events
// into the windows. The first responder chain ends here. Shared for the process; main queue only except
// where stated.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/ApplicationLifecycle.h"
#include "Foundation/Error.h"
#include "Foundation/ObservationToken.h"
#include "Foundation/Value.h"
#include "System/UserActivity.h"
#include "UI/Window.h"

namespace ui {

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };
// Notifications posted by the transitions (object: the application), after the delegate's call; the names are
// Foundation's, so that code below the interface can observe them.
inline constexpr const char* kApplicationDidFinishLaunchingNotification =
    fnd::kApplicationDidFinishLaunchingNotification;
inline constexpr const char* kApplicationDidBecomeActiveNotification = fnd::kApplicationDidBecomeActiveNotification;
inline constexpr const char* kApplicationWillResignActiveNotification = fnd::kApplicationWillResignActiveNotification;
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    fnd::kApplicationDidEnterBackgroundNotification;
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    fnd::kApplicationWillEnterForegroundNotification;
// Posted by receiveMemoryWarning() (object: the application).
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    fnd::kApplicationDidReceiveMemoryWarningNotification;

class Application;

// A quick action offered outside the application (the desktop entry's actions, the program's --shortcut).
struct ApplicationShortcutItem {
    std::string type;
    std::string localizedTitle;
    fnd::Dictionary userInfo;
};

// What the application tells its delegate; every operation does nothing unless overridden. Main queue.
class ApplicationDelegate {
public:
    // Objects the delegate may hand back to be restored from a continued activity (none are, here).
    using RestorationHandler = std::function<void(const std::vector<std::shared_ptr<Responder>>&)>;

    virtual ~ApplicationDelegate() = default;
    // Launch options are not passed: opened documents and URLs arrive afterwards through their own entries.
    virtual bool didFinishLaunching(Application&) { return true; }
    virtual void didBecomeActive(Application&) {}
    virtual void willResignActive(Application&) {}
    virtual void didEnterBackground(Application&) {}
    virtual void willEnterForeground(Application&) {}
    virtual void didReceiveMemoryWarning(Application&) {}

    // A URL or document handed to the application from outside; true when it was taken.
    virtual bool openURL(Application&, const std::string& /*url*/) { return false; }
    // A file dropped on a window; the delegate says in the window why it could not be opened. The default hands it
    // to openURL and says nothing when that refuses it.
    virtual void openDroppedFile(Application& application, const std::string& path) { openURL(application, path); }
    // A shortcut chosen outside the application; the completion (may be empty) is told whether it was handled.
    virtual void performActionForShortcutItem(Application&, const ApplicationShortcutItem&,
                                              std::function<void(bool handled)> completion) {
        if (completion) {
            completion(false);
        }
    }
    // Continuation: first asked whether it will continue an activity of a type (before the activity's data has
    // arrived), then either given the activity or told that fetching it failed.
    virtual bool willContinueUserActivityWithType(Application&, const std::string& /*type*/) { return false; }
    virtual bool continueUserActivity(Application&, const sys::UserActivity&, RestorationHandler) { return false; }
    virtual void didFailToContinueUserActivityWithType(Application&, const std::string& /*type*/, const fnd::Error&) {}
    // The application is about to hand its current activity to another device; the delegate may add to it.
    virtual void didUpdateUserActivity(Application&, sys::UserActivity&) {}
    // The orientations the window may take (a mask of 1 << orientation: 2 portrait, 4 upside down, 8 and 16 the
    // landscapes); asked each time the window is about to turn. Every orientation unless overridden.
    virtual std::uint32_t supportedInterfaceOrientationsForWindow(Application&, Window&) {
        return (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4);
    }
};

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

    // The delegate, held strongly for the process (as the platform's application loop holds it).
    const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

    // Transitions. launch() runs once: inactive, the delegate's didFinishLaunching, the launch notification, then
    // becomeActive(); a second launch does nothing. The others move between the states and ignore a request that
    // does not fit the current state: becomeActive from inactive, resignActive from active, enterBackground from
    // active or inactive (resigning first when active), enterForeground from the background (to inactive; the
    // caller then sends becomeActive, as the window host does).
    void launch();
    bool isLaunched() const { return launched_; }
    void becomeActive();
    void resignActive();
    void enterBackground();
    void enterForeground();
    // Memory is short (sent by the window host or a test, in any state): the delegate's didReceiveMemoryWarning,
    // then the memory-warning notification.
    void receiveMemoryWarning();

    bool isNetworkActivityIndicatorVisible() const { return networkActivityIndicatorVisible_; }
    void setNetworkActivityIndicatorVisible(bool visible) { networkActivityIndicatorVisible_ = visible; }

    Window* keyWindow() const { return keyWindow_; }
    void setKeyWindow(Window* w);
    std::vector<Window*> windows() const { return windows_; }
    void addWindow(Window* w);
    void removeWindow(Window* w);

    // Opening a URL records it and, when the program has installed an opener (the desktop launcher), hands it to
    // the desktop; true for any non-empty URL that the opener (if any) accepts.
    bool openURL(const std::string& url);
    // Without a checker, true for any non-empty URL.
    bool canOpenURL(const std::string& url) const { return !url.empty() && (!urlChecker_ || urlChecker_(url)); }
    // Where opened URLs go when the program runs (tests leave both empty, so URLs are only recorded).
    using URLHandler = std::function<bool(const std::string& url)>;
    void setURLHandlers(URLHandler opener, URLHandler checker) {
        urlOpener_ = std::move(opener);
        urlChecker_ = std::move(checker);
    }
    const std::vector<std::string>& openedURLs() const { return openedURLs_; }
    // Opening that reports how it ended: with an opener that tells (the desktop launcher's), the completion hears
    // its outcome on the main queue (false with the launcher's error: the helper missing, failing, or silent);
    // otherwise at once, with the plain opener's answer and no error. The completion may be empty.
    using URLOpenCompletion = std::function<void(bool opened, const std::optional<fnd::Error>& error)>;
    using ReportingURLOpener = std::function<void(const std::string& url, URLOpenCompletion completion)>;
    void openURL(const std::string& url, URLOpenCompletion completion);
    // Installed by the program; takes precedence over the plain opener for both forms of openURL.
    void setReportingURLOpener(ReportingURLOpener opener) { reportingURLOpener_ = std::move(opener); }

    // ---- Requests from outside (the program's command line, a second program of the sandbox, tests) ------------
    // Hands a URL or document path to the delegate; false without a delegate or when it does not take it.
    bool handleOpenURL(const std::string& url);
    // Hands a file dropped on a window to the delegate, which answers in the window.
    void openDroppedFile(const std::string& path) {
        if (delegate_ && !path.empty()) {
            delegate_->openDroppedFile(*this, path);
        }
    }
    // Performs a shortcut through the delegate; the completion (may be empty) hears whether it was handled.
    void performActionForShortcutItem(const ApplicationShortcutItem& item, std::function<void(bool)> completion);
    // Delivers an activity as the platform does: the delegate is asked whether it will continue the type and, when
    // it will, is given the activity; returns whether the activity was continued.
    bool continueUserActivity(const sys::UserActivity& activity);
    // As the platform does when fetching a continued activity failed after the delegate agreed to continue it.
    void failToContinueUserActivity(const std::string& type, const fnd::Error& error);
    // Lets the delegate add to the activity before it is handed to another device.
    void updateUserActivity(sys::UserActivity& activity);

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
    // events are ignored. A press event is first shown to the press observers, newest first; when one of them
    // consumes it, no window sees it.
    void sendEvent(Event& event);

    // A press observer sees every press event before the key window (hardware keys a screen takes over, such as
    // the volume keys); returning true consumes the event. Observation ends when the token is destroyed.
    using PressObserver = std::function<bool(const Event& event)>;
    [[nodiscard]] std::unique_ptr<fnd::ObservationToken> addPressObserver(PressObserver observer);

    // The status bar: 20 points along the top of the main screen.
    Rect statusBarFrame() const;
    InterfaceOrientation statusBarOrientation() const { return orientation_; }
    void setStatusBarOrientation(InterfaceOrientation o) { orientation_ = o; }

    // Puts the state back as at launch (tests).
    void resetForTesting();

private:
    Application() = default;
    void post(const char* name);

    std::atomic<ApplicationState> state_{ApplicationState::Active};
    std::shared_ptr<ApplicationDelegate> delegate_;
    bool launched_ = false;
    bool networkActivityIndicatorVisible_ = false;
    Window* keyWindow_ = nullptr;
    std::vector<Window*> windows_;
    std::vector<std::string> openedURLs_;
    URLHandler urlOpener_;
    URLHandler urlChecker_;
    ReportingURLOpener reportingURLOpener_;
    bool idleTimerDisabled_ = false;
    int ignoring_ = 0;
    struct PressObserverEntry {
        std::uint64_t id;
        PressObserver observer;
    };
    std::vector<PressObserverEntry> pressObservers_;
    std::uint64_t nextPressObserverId_ = 1;
    InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
};

} // namespace ui
