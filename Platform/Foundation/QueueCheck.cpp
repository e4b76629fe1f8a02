#include "Foundation/QueueCheck.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"

namespace fnd {

namespace {

[[noreturn]] void stop(const char* what, const std::string& expected) {
    const std::string current = DispatchQueue::currentQueueLabel();
    std::fprintf(stderr, "Queue check failed: %s is used on %s; it belongs to the queue \"%s\".\n", what,
                 current.empty() ? "a thread outside any queue" : ("the queue \"" + current + "\"").c_str(),
                 expected.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace

bool queueChecksEnabled() {
#ifdef VINDEL_QUEUE_CHECKS
    return true;
#else
    return false;
#endif
}

void checkMainQueue(const char* what) {
    if (queueChecksEnabled() && !isMainThread()) {
        stop(what, DispatchQueue::main()->label());
    }
}

void checkQueue(const DispatchQueue& queue, const char* what) {
    if (queueChecksEnabled() && !queue.isCurrent()) {
        stop(what, queue.label());
    }
}

} // namespace fnd
