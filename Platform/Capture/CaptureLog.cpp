/*
 * Sends each warning to the installed handler, or to standard error when there is none.
 */
#include "Capture/CaptureLog.h"

#include <cstdio>
#include <mutex>

namespace capture {

namespace {
std::mutex gLogMutex;
std::function<void(const std::string&)> gHandler;
} // namespace

void setWarningHandler(std::function<void(const std::string& message)> handler) {
    std::lock_guard lock(gLogMutex);
    gHandler = std::move(handler);
}

void warn(const std::string& message) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(gLogMutex);
        handler = gHandler;
    }
    // Called from a copy with the lock released, so a handler may itself call warn or
    // setWarningHandler.
    if (handler)
        handler(message);
    else
        std::fprintf(stderr, "[capture] %s\n", message.c_str());
}

} // namespace capture
