#include "Foundation/MainLoop.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace fnd {

namespace {

// Never destroyed: queues may post to it while statics are torn down at exit.
struct LoopState {
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<std::function<void()>> tasks;
    bool stopRequested = false;
};

LoopState& state() {
    static LoopState* s = new LoopState;
    return *s;
}

// Set during static initialisation, which runs on the thread that starts the process.
std::atomic<std::thread::id> gMainThread{std::this_thread::get_id()};

void becomeMainThread() {
    gMainThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

std::function<void()> takeTask() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.tasks.empty()) {
        return nullptr;
    }
    auto task = std::move(s.tasks.front());
    s.tasks.pop_front();
    return task;
}

} // namespace

bool isMainThread() {
    return gMainThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

namespace detail {

void postToMainLoop(std::function<void()> task) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.tasks.push_back(std::move(task));
    }
    s.condition.notify_all();
}

} // namespace detail

void MainLoop::run() {
    becomeMainThread();
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.stopRequested = false;
    }
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(s.mutex);
            s.condition.wait(lock, [&] { return s.stopRequested || !s.tasks.empty(); });
            if (s.stopRequested) {
                s.stopRequested = false;
                return;
            }
            task = std::move(s.tasks.front());
            s.tasks.pop_front();
        }
        task();
    }
}

void MainLoop::stop() {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.stopRequested = true;
    }
    s.condition.notify_all();
}

bool MainLoop::runOnce() {
    becomeMainThread();
    auto task = takeTask();
    if (!task) {
        return false;
    }
    task();
    return true;
}

std::size_t MainLoop::drain() {
    becomeMainThread();
    std::size_t count = 0;
    while (auto task = takeTask()) {
        task();
        ++count;
    }
    return count;
}

bool MainLoop::runUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
    using namespace std::chrono;
    becomeMainThread();
    const auto start = steady_clock::now();
    const auto deadline = std::isfinite(timeoutSeconds)
                              ? start + duration_cast<steady_clock::duration>(duration<double>(timeoutSeconds))
                              : steady_clock::time_point::max();
    auto& s = state();
    for (;;) {
        if (predicate()) {
            return true;
        }
        const bool ran = [] {
            auto task = takeTask();
            if (task) {
                task();
            }
            return static_cast<bool>(task);
        }();
        const auto now = steady_clock::now();
        if (now >= deadline) {
            return predicate();
        }
        if (ran) {
            continue;
        }
        // Wake for a new block, and now and then for a predicate that another thread makes true.
        std::unique_lock lock(s.mutex);
        s.condition.wait_until(lock, std::min(deadline, now + milliseconds(2)), [&] { return !s.tasks.empty(); });
    }
}

} // namespace fnd
