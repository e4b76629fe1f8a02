/*
 * Runs a function on a named system thread and makes sure the thread is joined or detached before
 * its handle goes away. The name lives in a thread-local string, with the system's copy as
 * fallback.
 */
#include "Foundation/Thread.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include "Foundation/Error.h"

namespace fnd {

namespace {

thread_local std::string tThreadName;

} // namespace

void setCurrentThreadName(const std::string& name) {
    // Kept in full here, since the system call refuses longer names instead of cutting them.
    tThreadName = name;
    // The kernel keeps 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string currentThreadName() {
    if (!tThreadName.empty()) {
        return tThreadName;
    }
    char buffer[64] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) == 0) {
        return buffer;
    }
    return {};
}

Thread::Thread(std::string name, std::function<void()> body) : name_(std::move(name)) {
    // The lambda owns copies of the name and body, so a detached thread never reaches back into a
    // destroyed Thread.
    thread_ = std::thread([name = name_, body = std::move(body)] {
        setCurrentThreadName(name);
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fnd: uncaught exception on thread '%s': %s\n", name.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "fnd: uncaught exception on thread '%s'\n", name.c_str());
        }
    });
}

Thread::~Thread() {
    if (thread_.joinable()) {
        // The body may itself drop the last owner; a thread cannot join itself, so it is let go.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void Thread::join() {
    FND_RAISE_IF(thread_.get_id() == std::this_thread::get_id());
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace fnd
