#include "UI/Application.h"

#include <algorithm>

#include "Foundation/NotificationCenter.h"

namespace ui {

Application& Application::sharedApplication() {
    // Made once and kept for the process, so that windows destroyed at exit can still unregister.
    static Application* app = new Application();
    return *app;
}

void Application::post(const char* name) {
    fnd::NotificationCenter::defaultCenter().post(name, this);
}

void Application::launch() {
    if (launched_) {
        return;
    }
    launched_ = true;
    state_.store(ApplicationState::Inactive);
    if (delegate_) {
        delegate_->didFinishLaunching(*this);
    }
    post(kApplicationDidFinishLaunchingNotification);
    becomeActive();
}

void Application::becomeActive() {
    if (state_.load() != ApplicationState::Inactive) {
        return;
    }
    state_.store(ApplicationState::Active);
    if (delegate_) {
        delegate_->didBecomeActive(*this);
    }
    post(kApplicationDidBecomeActiveNotification);
}

void Application::resignActive() {
    if (state_.load() != ApplicationState::Active) {
        return;
    }
    if (delegate_) {
        delegate_->willResignActive(*this);
    }
    post(kApplicationWillResignActiveNotification);
    state_.store(ApplicationState::Inactive);
}

void Application::enterBackground() {
    resignActive();
    if (state_.load() != ApplicationState::Inactive) {
        return;
    }
    state_.store(ApplicationState::Background);
    if (delegate_) {
        delegate_->didEnterBackground(*this);
    }
    post(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    if (state_.load() != ApplicationState::Background) {
        return;
    }
    if (delegate_) {
        delegate_->willEnterForeground(*this);
    }
    post(kApplicationWillEnterForegroundNotification);
    state_.store(ApplicationState::Inactive);
}

void Application::receiveMemoryWarning() {
    if (delegate_) {
        delegate_->didReceiveMemoryWarning(*this);
    }
    post(kApplicationDidReceiveMemoryWarningNotification);
}

void Application::setKeyWindow(Window* w) {
    keyWindow_ = w;
}

void Application::addWindow(Window* w) {
    if (std::find(windows_.begin(), windows_.end(), w) == windows_.end()) {
        windows_.push_back(w);
    }
}

void Application::removeWindow(Window* w) {
    windows_.erase(std::remove(windows_.begin(), windows_.end(), w), windows_.end());
    if (keyWindow_ == w) {
        keyWindow_ = nullptr;
    }
}

bool Application::openURL(const std::string& url) {
    if (url.empty()) {
        return false;
    }
    openedURLs_.push_back(url);
    if (reportingURLOpener_) {
        reportingURLOpener_(url, nullptr);
        return true;
    }
    return !urlOpener_ || urlOpener_(url);
}

void Application::openURL(const std::string& url, URLOpenCompletion completion) {
    if (reportingURLOpener_ && !url.empty()) {
        openedURLs_.push_back(url);
        reportingURLOpener_(url, std::move(completion));
        return;
    }
    const bool opened = openURL(url);
    if (completion) {
        completion(opened, std::nullopt);
    }
}

bool Application::handleOpenURL(const std::string& url) {
    return delegate_ && !url.empty() && delegate_->openURL(*this, url);
}

void Application::performActionForShortcutItem(const ApplicationShortcutItem& item,
                                               std::function<void(bool)> completion) {
    if (!delegate_) {
        if (completion) {
            completion(false);
        }
        return;
    }
    delegate_->performActionForShortcutItem(*this, item, std::move(completion));
}

bool Application::continueUserActivity(const sys::UserActivity& activity) {
    if (!delegate_ || !delegate_->willContinueUserActivityWithType(*this, activity.activityType())) {
        return false;
    }
    return delegate_->continueUserActivity(*this, activity, nullptr);
}

void Application::failToContinueUserActivity(const std::string& type, const fnd::Error& error) {
    if (delegate_ && delegate_->willContinueUserActivityWithType(*this, type)) {
        delegate_->didFailToContinueUserActivityWithType(*this, type, error);
    }
}

void Application::updateUserActivity(sys::UserActivity& activity) {
    if (delegate_) {
        delegate_->didUpdateUserActivity(*this, activity);
    }
}

void Application::sendEvent(Event& event) {
    if (isIgnoringInteractionEvents()) {
        return;
    }
    if (event.type() == Event::Type::Presses) {
        // A copy: an observer may add or remove observers while it runs.
        const auto observers = pressObservers_;
        for (auto it = observers.rbegin(); it != observers.rend(); ++it) {
            if (it->observer(event)) {
                return;
            }
        }
        if (keyWindow_) {
            keyWindow_->sendEvent(event);
        }
        return;
    }
    std::vector<Window*> targets;
    for (const auto& t : event.allTouches()) {
        Window* w = t->window() ? t->window() : keyWindow_;
        if (w && std::find(targets.begin(), targets.end(), w) == targets.end()) {
            targets.push_back(w);
        }
        if (!t->window()) {
            t->setWindow(w);
        }
    }
    for (Window* w : targets) {
        w->sendEvent(event);
    }
}

std::unique_ptr<fnd::ObservationToken> Application::addPressObserver(PressObserver observer) {
    const std::uint64_t id = nextPressObserverId_++;
    pressObservers_.push_back({id, std::move(observer)});
    return std::make_unique<fnd::ObservationToken>(
        [this, id] { std::erase_if(pressObservers_, [id](const PressObserverEntry& e) { return e.id == id; }); });
}

Rect Application::statusBarFrame() const {
    return Rect(0, 0, Screen::mainScreen()->bounds().width(), 20);
}

void Application::resetForTesting() {
    state_.store(ApplicationState::Active);
    delegate_.reset();
    launched_ = false;
    networkActivityIndicatorVisible_ = false;
    openedURLs_.clear();
    urlOpener_ = nullptr;
    urlChecker_ = nullptr;
    reportingURLOpener_ = nullptr;
    idleTimerDisabled_ = false;
    ignoring_ = 0;
    orientation_ = InterfaceOrientation::Portrait;
}

} // namespace ui
