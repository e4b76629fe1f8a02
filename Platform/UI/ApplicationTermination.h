// The end of the program as its screens see it. Closing the window ends the program without taking any screen away
// first, so a screen that holds unsaved edits (a page being drawn on, an annotation being typed) learns of the end
// from the will-terminate notification, posted once when the program is about to end, and stores them then. Work
// of theirs that outlasts the notification (a page encoded in the background) holds a background task: the program
// waits until every task has ended before it stops its stores and exits. Main queue only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ui {

class Application;

// Posted on the default centre by terminateApplication() (object: the application).
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

// The program is about to end (its window was closed, or a run without one has done its work): posts the
// will-terminate notification; only the first call does anything. The application's state does not change: the
// program's end then takes it to the background, which stops the stores.
void terminateApplication(Application& application);
bool applicationIsTerminating();

// The desktop's Quit (Control-Q): the program ends as when its window is closed. Whoever shows the window installs
// the handler that closes it (null removes it); the request runs it and is false when none is installed.
void setTerminationRequestHandler(std::function<void()> handler);
bool requestApplicationTermination();

// Work that must be done before the program ends. A begin returns the identifier its end hands back; the end of a
// task that is unknown or has already ended does nothing.
using BackgroundTaskIdentifier = std::uint64_t;
BackgroundTaskIdentifier beginBackgroundTask();
void endBackgroundTask(BackgroundTaskIdentifier identifier);
// The tasks begun and not yet ended.
std::size_t backgroundTaskCount();

// Not terminating, no task, no termination request handler (tests).
void resetApplicationTerminationForTesting();

} // namespace ui
