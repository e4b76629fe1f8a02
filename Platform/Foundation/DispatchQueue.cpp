#include "Foundation/DispatchQueue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/HandOffHook.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Thread.h"
#include "Foundation/Timer.h"

namespace fnd {

namespace {

thread_local bool tIsWorker = false;

std::atomic<DispatchHandOffHook> gHandOffHook{nullptr};

void handOff() {
    if (DispatchHandOffHook hook = gHandOffHook.load(std::memory_order_relaxed)) {
        hook();
    }
}

// The worker threads behind every queue but the main one. Workers take tasks of higher priority first.
// The pool keeps `base` workers busy at most, but a worker that blocks (a sync, a semaphore or group wait) does not
// count against that: when all unblocked workers are busy and tasks wait, another worker starts (up to `cap`), so
// workers waiting for a block that is itself still waiting for a worker cannot starve the pool. The extra workers
// end when they run out of work. The pool is never destroyed: its threads may still be running blocks while the
// program's statics are torn down at exit.
class ThreadPool {
public:
    explicit ThreadPool(unsigned base) : base_(base), cap_(base * 8) {
        std::lock_guard lock(mutex_);
        for (unsigned i = 0; i < base_; ++i) {
            spawn();
        }
    }

    void submit(DispatchQueue::Priority priority, std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_[static_cast<size_t>(priority)].push_back(std::move(task));
            ++pending_;
            growIfStarved();
        }
        condition_.notify_one();
    }

    void willBlock() {
        std::lock_guard lock(mutex_);
        ++blocked_;
        growIfStarved();
    }

    void didUnblock() {
        std::lock_guard lock(mutex_);
        --blocked_;
    }

    // Waits up to `seconds` for every block to finish and none to wait, then closes the pool: no block starts on
    // it again.
    bool quiesce(double seconds) {
        std::unique_lock lock(mutex_);
        // A worker that asks waits for the others only.
        const unsigned self = tIsWorker ? 1 : 0;
        const bool quiet = quiet_.wait_for(lock, std::chrono::duration<double>(seconds),
                                           [&] { return pending_ == 0 && running_ <= self; });
        closed_ = true;
        condition_.notify_all();
        return quiet;
    }

private:
    // mutex_ held.
    void spawn() {
        ++total_;
        std::thread([this, index = nextIndex_++] { work(index); }).detach();
    }

    // mutex_ held.
    void growIfStarved() {
        if (pending_ > idle_ && total_ - blocked_ < base_ && total_ < cap_) {
            spawn();
        }
    }

    void work(unsigned index) {
        tIsWorker = true;
        setCurrentThreadName("fnd.worker." + std::to_string(index));
        bool ran = false;
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                if (ran && --running_ == 0 && pending_ == 0) {
                    quiet_.notify_all();
                }
                ++idle_;
                // A closed pool's workers wait for the process to end: a worker thread that ended would run its
                // thread-local destructors while the exit destroys the statics they may refer to.
                while (pending_ == 0 || closed_) {
                    if (!closed_ && total_ - blocked_ > base_) {
                        // An extra worker no longer needed.
                        --idle_;
                        --total_;
                        return;
                    }
                    condition_.wait_for(lock, std::chrono::seconds(1));
                }
                --idle_;
                for (auto& queue : tasks_) {
                    if (!queue.empty()) {
                        task = std::move(queue.front());
                        queue.pop_front();
                        break;
                    }
                }
                --pending_;
                ++running_;
            }
            task();
            ran = true;
        }
    }

    const unsigned base_;
    const unsigned cap_;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::condition_variable quiet_; // running_ and pending_ reached 0
    std::array<std::deque<std::function<void()>>, 4> tasks_;
    unsigned pending_ = 0;
    unsigned running_ = 0;
    bool closed_ = false;
    unsigned total_ = 0;
    unsigned idle_ = 0;
    unsigned blocked_ = 0;
    unsigned nextIndex_ = 0;
};

// The pool once it has been started, for the exit's wait (which must not start one).
std::atomic<ThreadPool*> gStartedPool{nullptr};

ThreadPool& pool() {
    static ThreadPool* p = [] {
        auto* started = new ThreadPool(std::max(4u, std::thread::hardware_concurrency()));
        gStartedPool = started;
        return started;
    }();
    return *p;
}

// The queues whose blocks the calling thread is running, innermost last.
thread_local std::vector<const DispatchQueue*> tQueueStack;

struct QueueScope {
    explicit QueueScope(const DispatchQueue* queue) { tQueueStack.push_back(queue); }
    ~QueueScope() { tQueueStack.pop_back(); }
};

bool onStack(const DispatchQueue* queue) {
    return std::find(tQueueStack.begin(), tQueueStack.end(), queue) != tQueueStack.end();
}

void report(const std::string& label, const char* what) {
    std::fprintf(stderr, "fnd: exception in a block on queue '%s' dropped: %s\n", label.c_str(), what);
}

} // namespace

namespace detail {

BlockingScope::BlockingScope() : worker_(tIsWorker) {
    if (worker_) {
        pool().willBlock();
    }
}

BlockingScope::~BlockingScope() {
    if (worker_) {
        pool().didUnblock();
    }
}

} // namespace detail

struct DispatchQueue::Private {};

struct DispatchQueue::SyncWaiter {
    std::mutex mutex;
    std::condition_variable condition;
    bool granted = false;
};

DispatchQueue::DispatchQueue(const Private&, std::string label, Kind kind, Priority priority, bool isGlobal,
                             bool isMain)
    : label_(std::move(label)), kind_(kind), priority_(priority), isGlobal_(isGlobal), isMain_(isMain) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label, Priority priority) {
    return std::make_shared<DispatchQueue>(Private{}, std::move(label), Kind::Serial, priority, false, false);
}

std::shared_ptr<DispatchQueue> DispatchQueue::concurrent(std::string label, Priority priority) {
    return std::make_shared<DispatchQueue>(Private{}, std::move(label), Kind::Concurrent, priority, false, false);
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(Priority priority) {
    // Held forever, like the pool they feed.
    static auto* queues = new std::array<std::shared_ptr<DispatchQueue>, 4>{
        std::make_shared<DispatchQueue>(Private{}, "global.high", Kind::Concurrent, Priority::High, true, false),
        std::make_shared<DispatchQueue>(Private{}, "global.default", Kind::Concurrent, Priority::Default, true, false),
        std::make_shared<DispatchQueue>(Private{}, "global.low", Kind::Concurrent, Priority::Low, true, false),
        std::make_shared<DispatchQueue>(Private{}, "global.background", Kind::Concurrent, Priority::Background, true,
                                        false),
    };
    return (*queues)[static_cast<size_t>(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(
        std::make_shared<DispatchQueue>(Private{}, "main", Kind::Serial, Priority::High, false, true));
    return *queue;
}

void DispatchQueue::async(Block block) {
    enqueue(Item{std::move(block), false, nullptr});
}

void DispatchQueue::barrierAsync(Block block) {
    enqueue(Item{std::move(block), !isGlobal_, nullptr});
}

void DispatchQueue::after(double seconds, Block block) {
    if (!(seconds > 0)) {
        async(std::move(block));
        return;
    }
    detail::scheduleOnClock(seconds, 0, [queue = shared_from_this(), block = std::move(block)] {
        queue->async(block);
        return false;
    });
}

void DispatchQueue::enqueue(Item item) {
    handOff();
    std::deque<Item> runnable;
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        runnable = takeRunnable();
    }
    launch(std::move(runnable));
}

std::deque<DispatchQueue::Item> DispatchQueue::takeRunnable() {
    std::deque<Item> out;
    while (!items_.empty() && !exclusive_ && (suspendCount_ == 0 || isGlobal_)) {
        const bool exclusive = kind_ == Kind::Serial || items_.front().barrier;
        if (exclusive) {
            if (running_ > 0) {
                break;
            }
            exclusive_ = true;
        }
        ++running_;
        out.push_back(std::move(items_.front()));
        items_.pop_front();
    }
    return out;
}

void DispatchQueue::launch(std::deque<Item> items) {
    for (auto& item : items) {
        if (item.waiter) {
            // A sync caller waits for its turn and runs the block itself.
            std::lock_guard lock(item.waiter->mutex);
            item.waiter->granted = true;
            item.waiter->condition.notify_one();
            continue;
        }
        auto task = [queue = shared_from_this(), item = std::move(item)]() mutable { queue->runItem(item); };
        if (isMain_) {
            detail::postToMainLoop(std::move(task));
        } else {
            pool().submit(priority_, std::move(task));
        }
    }
}

void DispatchQueue::runItem(Item& item) {
    handOff();
    {
        QueueScope scope(this);
        try {
            item.block();
        } catch (const std::exception& e) {
            report(label_, e.what());
        } catch (...) {
            report(label_, "unknown exception");
        }
    }
    // Free what the block holds before the next block can start.
    item.block = nullptr;
    finishItem(kind_ == Kind::Serial || item.barrier);
}

void DispatchQueue::finishItem(bool exclusive) {
    std::deque<Item> runnable;
    {
        std::lock_guard lock(mutex_);
        --running_;
        if (exclusive) {
            exclusive_ = false;
        }
        runnable = takeRunnable();
    }
    launch(std::move(runnable));
}

void DispatchQueue::syncBlock(const std::function<void()>& block, bool barrier) {
    barrier = barrier && !isGlobal_;
    if (isMain_) {
        if (isMainThread()) {
            QueueScope scope(this);
            block();
            return;
        }
        // Run on the main thread and wait; the block's exception is carried back.
        struct State {
            std::mutex mutex;
            std::condition_variable condition;
            bool done = false;
            std::exception_ptr error;
        };
        auto state = std::make_shared<State>();
        async([state, &block] {
            try {
                block();
            } catch (...) {
                state->error = std::current_exception();
            }
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->condition.notify_one();
        });
        detail::BlockingScope blocking;
        std::unique_lock lock(state->mutex);
        state->condition.wait(lock, [&] { return state->done; });
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        return;
    }
    if (onStack(this)) {
        FND_RAISE_IF_MSG(kind_ == Kind::Serial,
                         "sync onto the serial queue '" + label_ + "' from a block running on it would wait forever");
        FND_RAISE_IF_MSG(barrier, "barrier sync onto the concurrent queue '" + label_ +
                                      "' from a block running on it would wait forever");
        // Already inside this concurrent queue: run alongside.
        QueueScope scope(this);
        block();
        return;
    }

    SyncWaiter waiter;
    enqueue(Item{nullptr, barrier, &waiter});
    {
        detail::BlockingScope blocking;
        std::unique_lock lock(waiter.mutex);
        waiter.condition.wait(lock, [&] { return waiter.granted; });
    }
    handOff();
    struct Finish {
        DispatchQueue* queue;
        bool exclusive;
        ~Finish() { queue->finishItem(exclusive); }
    } finish{this, kind_ == Kind::Serial || barrier};
    QueueScope scope(this);
    block();
}

void DispatchQueue::suspend() {
    std::lock_guard lock(mutex_);
    if (!isGlobal_) {
        ++suspendCount_;
    }
}

void DispatchQueue::resume() {
    if (isGlobal_) {
        return;
    }
    std::deque<Item> runnable;
    {
        std::lock_guard lock(mutex_);
        FND_RAISE_IF_MSG(suspendCount_ == 0, "resume of the queue '" + label_ + "', which is not suspended");
        --suspendCount_;
        runnable = takeRunnable();
    }
    launch(std::move(runnable));
}

DispatchHandOffHook setDispatchHandOffHook(DispatchHandOffHook hook) {
    return gHandOffHook.exchange(hook);
}

bool DispatchQueue::quiesceWorkersForExit(double seconds) {
    ThreadPool* started = gStartedPool;
    return !started || started->quiesce(seconds);
}

bool DispatchQueue::isSuspended() const {
    std::lock_guard lock(mutex_);
    return suspendCount_ > 0;
}

bool DispatchQueue::isCurrent() const {
    if (isMain_ && isMainThread()) {
        return true;
    }
    return onStack(this);
}

std::string DispatchQueue::currentQueueLabel() {
    if (!tQueueStack.empty()) {
        return tQueueStack.back()->label();
    }
    return isMainThread() ? main()->label() : std::string();
}

} // namespace fnd
