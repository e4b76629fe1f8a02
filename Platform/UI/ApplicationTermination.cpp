#include "UI/ApplicationTermination.h"

#include <algorithm>
#include <vector>

#include "Foundation/NotificationCenter.h"
#include "UI/Application.h"

namespace ui {

namespace {

struct Termination {
    bool terminating = false;
    std::vector<BackgroundTaskIdentifier> tasks;
    BackgroundTaskIdentifier nextTask = 1;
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
}

} // namespace ui
