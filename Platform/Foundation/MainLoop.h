// MainLoop: the loop that serves the main queue. The program calls run() on its main thread until stop(); tests
// pump it with runUntil(), runOnce() or drain(). Whichever thread pumps the loop becomes the main thread
// (isMainThread()); before any pumping it is the thread that started the process. Timers and delayed blocks
// aimed at the main queue reach it when they fall due (under a manual clock: when advance() passes them).
// A block running on the main queue that pumps the loop again gets no other main-queue block until it returns
// (the main queue is serial). Pump from the main thread only; stop() from any thread.
//
// Idle handlers run on the main thread when the loop has nothing else ready: run(), runUntil() and drain() call
// them once each time they find no waiting block after requestIdle() was called (from any thread) since the last
// such call. Work the handlers queue is served before the loop waits or drain() returns.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "Foundation/ObservationToken.h"

namespace fnd {

class MainLoop {
public:
    // Runs main-queue blocks as they come until stop() is called.
    static void run();
    // Makes run() return once the block it is running (if any) has finished. Any thread.
    static void stop();
    // Runs one waiting main-queue block without waiting for one; returns whether it ran one.
    static bool runOnce();
    // Runs main-queue blocks until none is waiting (including those that the blocks add); returns how many ran.
    static std::size_t drain();
    // Runs main-queue blocks until `predicate` holds, checking it before and after each block. Gives up after
    // `timeoutSeconds` of real time, also under a manual clock, so a test never hangs. Returns the last value of
    // the predicate.
    static bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds);

    // Adds a handler that runs when the loop is next idle after a request; it stays until its token ends (after
    // which it is not called again). Any thread.
    [[nodiscard]] static std::unique_ptr<ObservationToken> addIdleHandler(std::function<void()> handler);
    // Asks for the idle handlers to run the next time the loop has nothing ready, waking a waiting loop. Any thread.
    static void requestIdle();
};

// True on the main thread (see MainLoop).
bool isMainThread();

namespace detail {
// Hands a task to the main loop; the main queue's only way in.
void postToMainLoop(std::function<void()> task);
} // namespace detail

} // namespace fnd
