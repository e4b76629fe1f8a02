/*
 * Turns a broken thread rule into an immediate abort with a message. Each check compares where the
 * caller runs with where it is expected to run; on a mismatch the expected place goes through
 * stop() or stopWithRule(), and currentPlace() supplies the actual one. Without
 * VINDEL_QUEUE_CHECKS the checks return before looking at the caller.
 */
#include "Foundation/QueueCheck.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/OperationQueue.h"

namespace fnd {

namespace {

// Where the caller runs, for the message: its innermost dispatch queue, or the operation queue whose operation it
// runs when that is not the main one.
std::string currentPlace() {
    const std::string current = DispatchQueue::currentQueueLabel();
    // An operation of the main operation queue is described by its dispatch queue alone, in the
    // last return.
    if (auto operations = OperationQueue::current(); operations && operations != OperationQueue::main()) {
        const std::string name = operations->name();
        return "an operation of the queue \"" + (name.empty() ? std::string("(unnamed)") : name) + "\"" +
               (current.empty() ? std::string() : " on the queue \"" + current + "\"");
    }
    return current.empty() ? "a thread outside any queue" : "the queue \"" + current + "\"";
}

[[noreturn]] void stopWithRule(const char* what, const std::string& rule) {
    std::fprintf(stderr, "Queue check failed: %s is used on %s; %s.\n", what, currentPlace().c_str(), rule.c_str());
    // abort() need not flush stdio, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] void stop(const char* what, const std::string& expected) {
    stopWithRule(what, "it belongs to the queue \"" + expected + "\"");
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

void checkOperationQueue(std::initializer_list<const OperationQueue*> queues, const char* what) {
    if (!queueChecksEnabled()) {
        return;
    }
    const auto current = OperationQueue::current();
    std::string names;
    for (const OperationQueue* queue : queues) {
        // A null entry must not reach the comparison: outside any operation current is null too,
        // and the two would match.
        if (!queue) {
            continue;
        }
        if (queue == current.get()) {
            return;
        }
        // Grows into a list such as "A" or "B", which is used only when no queue matches.
        names += std::string(names.empty() ? "" : " or ") + "\"" + queue->name() + "\"";
    }
    stopWithRule(what, "it belongs to an operation of the queue " + names);
}

void checkNotMainQueue(const char* what) {
    if (queueChecksEnabled() && isMainThread()) {
        stopWithRule(what, "it blocks, and must never run on the main queue");
    }
}

} // namespace fnd
