#include "Foundation/MainLoop.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Foundation/InvocationGate.h"

namespace fnd {

namespace {

struct IdleHandler {
    std::function<void()> handler;
    detail::InvocationGate gate;
};

// Never destroyed: queues may post to it while statics are torn down at exit.
struct LoopState {
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<std::function<void()>> tasks;
    bool stopRequested = false;
    std::vector<std::shared_ptr<IdleHandler>> idleHandlers;
    bool idleRequested = false;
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

// Runs the idle handlers when they were asked for; returns whether they ran.
bool runIdleHandlers() {
    auto& s = state();
    std::vector<std::shared_ptr<IdleHandler>> handlers;
    {
        std::lock_guard lock(s.mutex);
        if (!s.idleRequested) {
            return false;
        }
        s.idleRequested = false;
        handlers = s.idleHandlers;
    }
    for (const auto& idle : handlers) {
        idle->gate.invoke([&] { idle->handler(); });
    }
    return true;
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
            s.condition.wait(lock, [&] { return s.stopRequested || !s.tasks.empty() || s.idleRequested; });
            if (s.stopRequested) {
                s.stopRequested = false;
                return;
            }
            if (!s.tasks.empty()) {
                task = std::move(s.tasks.front());
                s.tasks.pop_front();
            }
        }
        if (task) {
            task();
        } else {
            runIdleHandlers();
        }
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
    for (;;) {
        if (auto task = takeTask()) {
            task();
            ++count;
        } else if (!runIdleHandlers()) {
            return count;
        }
    }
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
            return static_cast<bool>(task) || runIdleHandlers();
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
        s.condition.wait_until(lock, std::min(deadline, now + milliseconds(2)),
                               [&] { return !s.tasks.empty() || s.idleRequested; });
    }
}

std::unique_ptr<ObservationToken> MainLoop::addIdleHandler(std::function<void()> handler) {
    auto idle = std::make_shared<IdleHandler>();
    idle->handler = std::move(handler);
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.idleHandlers.push_back(idle);
    }
    return std::make_unique<ObservationToken>([idle] {
        auto& s = state();
        {
            std::lock_guard lock(s.mutex);
            std::erase(s.idleHandlers, idle);
        }
        idle->gate.close();
    });
}

void MainLoop::requestIdle() {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.idleRequested = true;
    }
    s.condition.notify_all();
}

} // namespace fnd
