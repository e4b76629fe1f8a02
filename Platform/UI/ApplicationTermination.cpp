#include "UI/ApplicationTermination.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Foundation/NotificationCenter.h"
#include "UI/Application.h"

namespace ui {

namespace {

struct Termination {
    bool terminating = false;
    std::vector<BackgroundTaskIdentifier> tasks;
    BackgroundTaskIdentifier nextTask = 1;
    std::function<void()> requestHandler;
};

Termination& termination() {
    static Termination state;
    return state;
}

} // namespace

void terminateApplication(Application& application) {
    if (termination().terminating) {
        return;
    }
    termination().terminating = true;
    fnd::NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification, &application);
}

bool applicationIsTerminating() {
    return termination().terminating;
}

void setTerminationRequestHandler(std::function<void()> handler) {
    termination().requestHandler = std::move(handler);
}

bool requestApplicationTermination() {
    // A copy: the handler may remove itself.
    const auto handler = termination().requestHandler;
    if (!handler) {
        return false;
    }
    handler();
    return true;
}

BackgroundTaskIdentifier beginBackgroundTask() {
    const BackgroundTaskIdentifier identifier = termination().nextTask++;
    termination().tasks.push_back(identifier);
    return identifier;
}

void endBackgroundTask(BackgroundTaskIdentifier identifier) {
    std::erase(termination().tasks, identifier);
}

std::size_t backgroundTaskCount() {
    return termination().tasks.size();
}

void resetApplicationTerminationForTesting() {
    termination().terminating = false;
    termination().tasks.clear();
    termination().requestHandler = nullptr;
}

} // namespace ui
