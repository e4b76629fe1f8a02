// DispatchQueue: queues of blocks run on a shared, bounded pool of worker threads (max(4, cores) busy workers;
// no thread per block; a worker blocked in a wait lets another take its place). A serial queue runs one block at a time
// in the order given; a concurrent queue starts its blocks in order and runs them side by side, except barrier blocks,
// which run alone. The four global queues (by priority) are concurrent queues without barriers or suspension. The main
// queue is a serial queue whose blocks run on the main thread, served by MainLoop. Queues are shared objects
// (std::shared_ptr); a queue stays alive while it has work. Exceptions thrown by an asynchronous block are caught at
// the queue, reported on stderr and dropped. Any thread.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace fnd {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Block = std::function<void()>;
    enum class Kind { Serial, Concurrent };
    // Workers take the blocks of higher priorities first.
    enum class Priority { High, Default, Low, Background };

    static std::shared_ptr<DispatchQueue> serial(std::string label, Priority priority = Priority::Default);
    static std::shared_ptr<DispatchQueue> concurrent(std::string label, Priority priority = Priority::Default);
    static std::shared_ptr<DispatchQueue> global(Priority priority = Priority::Default);
    static std::shared_ptr<DispatchQueue> main();

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    Priority priority() const { return priority_; }
    bool isMain() const { return isMain_; }
    bool isGlobal() const { return isGlobal_; }

    // Adds a block and returns at once.
    void async(Block block);
    // Runs a block on this queue and returns when it has run: after the blocks added before it (serial queue) or
    // when no barrier is in the way (concurrent queue). The block runs on the calling thread, except on the main
    // queue, where it runs on the main thread (at once when the caller is the main thread). Its exceptions reach
    // the caller. Waiting for the queue the caller is running on would never end: sync onto the current serial
    // queue (or a barrier sync onto the current concurrent queue) throws instead.
    template <typename F> auto sync(F&& fn) -> std::invoke_result_t<F&> {
        return syncReturning(std::forward<F>(fn), false);
    }
    // A block that runs alone on a concurrent queue: after the blocks before it have finished and before the ones
    // after it start. On serial and global queues it is a plain block.
    void barrierAsync(Block block);
    template <typename F> auto barrierSync(F&& fn) -> std::invoke_result_t<F&> {
        return syncReturning(std::forward<F>(fn), true);
    }
    // Adds the block once the shared clock has moved `seconds` on (at once for zero or less). Under a manual
    // clock the block is added by the advance() that reaches its deadline.
    void after(double seconds, Block block);

    // A suspended queue starts no new block until each suspend() is balanced by a resume(); blocks already
    // running go on. Resuming a queue that is not suspended is misuse and throws. Global queues ignore both.
    void suspend();
    void resume();
    bool isSuspended() const;

    // True while the calling thread runs a block of this queue (for the main queue: on the main thread).
    bool isCurrent() const;
    // The label of the queue whose block the calling thread runs (innermost), or "" outside any queue.
    static std::string currentQueueLabel();

    // For a process about to return from main: waits up to `seconds` until no block runs or waits on the worker
    // threads, then lets none start there again, so that no worker is inside a library whose statics the exit
    // destroys. Blocks added afterwards never run. Whether the workers went quiet in time.
    static bool quiesceWorkersForExit(double seconds);

    // Use the factory functions.
    struct Private;
    DispatchQueue(const Private&, std::string label, Kind kind, Priority priority, bool isGlobal, bool isMain);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

private:
    struct SyncWaiter;
    struct Item {
        Block block;
        bool barrier = false;
        SyncWaiter* waiter = nullptr;
    };

    template <typename F> auto syncReturning(F&& fn, bool barrier) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            syncBlock([&] { fn(); }, barrier);
        } else {
            std::optional<R> result;
            syncBlock([&] { result.emplace(fn()); }, barrier);
            return std::move(*result);
        }
    }
    void syncBlock(const std::function<void()>& block, bool barrier);
    void enqueue(Item item);
    // Takes the items that may start now; mutex_ held.
    std::deque<Item> takeRunnable();
    void launch(std::deque<Item> items);
    void runItem(Item& item);
    void finishItem(bool exclusive);

    const std::string label_;
    const Kind kind_;
    const Priority priority_;
    const bool isGlobal_;
    const bool isMain_;

    mutable std::mutex mutex_;
    std::deque<Item> items_;
    int running_ = 0;        // blocks started and not finished
    bool exclusive_ = false; // a serial or barrier block is running
    int suspendCount_ = 0;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

namespace detail {
// Marks a wait of the calling thread: a worker of the pool that waits lets another worker take its place.
// Every wait in this layer that can last (sync, semaphores, groups) holds one.
class BlockingScope {
public:
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

private:
    bool worker_;
};
} // namespace detail

} // namespace fnd
