#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/DispatchGroup.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Semaphore.h"
#include "Foundation/Thread.h"
#include "Foundation/Timer.h"

using namespace fnd;

namespace {

// Installs a manual clock for the test and leaves no main-queue block behind for the next one.
class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<ManualClock>();
        Clock::setShared(clock);
    }
    void TearDown() override {
        MainLoop::drain();
        Clock::setShared(nullptr);
    }
    std::shared_ptr<ManualClock> clock;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInOrder) {
    auto queue = DispatchQueue::serial("test.serial");
    std::vector<int> order;
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue->async([&, i] {
            if (active.fetch_add(1) != 0) {
                overlapped = true;
            }
            order.push_back(i);
            active.fetch_sub(1);
        });
    }
    auto seen = queue->sync([&] { return order; });
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(seen[i], i);
    }
    EXPECT_FALSE(overlapped);
}

TEST(DispatchQueue, ConcurrentQueueRunsBlocksSideBySide) {
    // Each block waits until all three have started: run one at a time they would all time out.
    auto queue = DispatchQueue::concurrent("test.concurrent");
    std::mutex mutex;
    std::condition_variable condition;
    int started = 0;
    std::atomic<int> metAll{0};
    DispatchGroup group;
    for (int i = 0; i < 3; ++i) {
        group.async(queue, [&] {
            std::unique_lock lock(mutex);
            ++started;
            condition.notify_all();
            if (condition.wait_for(lock, std::chrono::seconds(5), [&] { return started == 3; })) {
                ++metAll;
            }
        });
    }
    ASSERT_TRUE(group.wait(10));
    EXPECT_EQ(metAll, 3);
}

TEST(DispatchQueue, BarrierRunsAloneBetweenTheBlocksAroundIt) {
    auto queue = DispatchQueue::concurrent("test.barrier");
    std::atomic<int> before{0}, after{0}, active{0};
    std::atomic<bool> barrierAlone{false}, afterSawBarrier{true}, barrierDone{false};
    for (int i = 0; i < 20; ++i) {
        queue->async([&] {
            ++active;
            // Blocks that last a while, so that a barrier that did not wait for them would overlap one (not a wait
            // for work: the barrier's own wait is what is tested).
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++before;
            --active;
        });
    }
    queue->barrierAsync([&] {
        barrierAlone = before == 20 && active == 0;
        barrierDone = true;
    });
    for (int i = 0; i < 20; ++i) {
        queue->async([&] {
            if (!barrierDone) {
                afterSawBarrier = false;
            }
            ++after;
        });
    }
    queue->barrierSync([] {});
    EXPECT_TRUE(barrierAlone);
    EXPECT_TRUE(afterSawBarrier);
    EXPECT_EQ(after, 20);
}

TEST(DispatchQueue, SyncNeverWaitsForItself) {
    auto a = DispatchQueue::serial("test.a");
    auto b = DispatchQueue::serial("test.b");
    auto c = DispatchQueue::concurrent("test.c");

    // Onto another queue: runs, with that queue current.
    std::string inner = a->sync([&] { return b->sync([] { return DispatchQueue::currentQueueLabel(); }); });
    EXPECT_EQ(inner, "test.b");

    // Back onto a queue further out on the same thread: throws instead of hanging.
    EXPECT_THROW(a->sync([&] { a->sync([] {}); }), Exception);
    EXPECT_THROW(a->sync([&] { b->sync([&] { a->sync([] {}); }); }), Exception);
    EXPECT_THROW(c->sync([&] { c->barrierSync([] {}); }), Exception);
    // A plain sync onto the concurrent queue one is on just runs.
    EXPECT_EQ(c->sync([&] { return c->sync([] { return 7; }); }), 7);

    // The same from an asynchronous block; the queue keeps working afterwards.
    std::atomic<bool> threw{false};
    a->async([&] {
        try {
            a->sync([] {});
        } catch (const Exception&) {
            threw = true;
        }
    });
    a->sync([] {});
    EXPECT_TRUE(threw);
    EXPECT_EQ(DispatchQueue::currentQueueLabel(), isMainThread() ? "main" : "");
    EXPECT_FALSE(a->isCurrent());
}

TEST(DispatchQueue, SyncExceptionReachesTheCallerAndAsyncExceptionIsDropped) {
    auto queue = DispatchQueue::serial("test.throwing");
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("sync failure"); }), std::runtime_error);
    queue->async([] { throw std::runtime_error("expected in test: async failure"); });
    queue->async([] { throw 42; });
    EXPECT_EQ(queue->sync([] { return 1; }), 1);
}

TEST(DispatchQueue, SuspendedQueueStartsNothingUntilResumed) {
    auto queue = DispatchQueue::serial("test.suspend");
    Semaphore ran;
    queue->suspend();
    queue->suspend();
    EXPECT_TRUE(queue->isSuspended());
    queue->async([&] { ran.signal(); });
    EXPECT_FALSE(ran.wait(0.02));
    queue->resume();
    EXPECT_FALSE(ran.wait(0.02)) << "one resume per suspend";
    queue->resume();
    EXPECT_TRUE(ran.wait(5));
    EXPECT_THROW(queue->resume(), Exception);
}

TEST(DispatchQueue, GlobalQueuesAreSharedPerPriority) {
    using P = DispatchQueue::Priority;
    EXPECT_EQ(DispatchQueue::global(P::High), DispatchQueue::global(P::High));
    EXPECT_NE(DispatchQueue::global(P::High), DispatchQueue::global(P::Background));
    DispatchGroup group;
    std::atomic<int> count{0};
    for (P p : {P::High, P::Default, P::Low, P::Background}) {
        auto queue = DispatchQueue::global(p);
        queue->suspend(); // ignored by global queues
        for (int i = 0; i < 50; ++i) {
            group.async(queue, [&] { ++count; });
        }
    }
    ASSERT_TRUE(group.wait(10));
    EXPECT_EQ(count, 200);
}

TEST(DispatchQueue, ManyBlockedBlocksDoNotStarveTheQueues) {
    // More waiting blocks than workers would deadlock a pool of one thread per queue; sync callers run their
    // block themselves, so a chain of syncs across many queues completes.
    std::vector<DispatchQueuePtr> queues;
    for (int i = 0; i < 32; ++i) {
        queues.push_back(DispatchQueue::serial("test.chain." + std::to_string(i)));
    }
    std::function<int(size_t)> chain = [&](size_t i) -> int {
        return i == queues.size() ? 0 : queues[i]->sync([&] { return 1 + chain(i + 1); });
    };
    DispatchGroup group;
    std::atomic<int> total{0};
    for (int i = 0; i < 16; ++i) {
        group.async(DispatchQueue::global(), [&] { total += chain(0); });
    }
    ASSERT_TRUE(group.wait(10));
    EXPECT_EQ(total, 16 * 32);
}

TEST(DispatchQueue, WorkersBlockedInWaitsLetOthersRunTheBlocksTheyWaitFor) {
    // Every worker of the pool waits (in sync, or on a semaphore) for blocks that are queued behind them; the
    // pool must find a thread for those blocks.
    const int waiters = 2 * static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
    auto queue = DispatchQueue::serial("test.busy");
    Semaphore release;
    queue->async([&] { (void)release.wait(10); });
    std::atomic<int> queuedRan{0};
    queue->async([&] { ++queuedRan; });
    DispatchGroup group;
    std::atomic<int> synced{0}, signalled{0};
    for (int i = 0; i < waiters; ++i) {
        group.async(DispatchQueue::global(), [&] { queue->sync([&] { ++synced; }); });
    }
    Semaphore late;
    for (int i = 0; i < waiters; ++i) {
        group.async(DispatchQueue::global(), [&] {
            if (late.wait(10)) {
                ++signalled;
            }
        });
    }
    for (int i = 0; i < waiters; ++i) {
        DispatchQueue::global(DispatchQueue::Priority::Low)->async([&] { late.signal(); });
    }
    release.signal();
    ASSERT_TRUE(group.wait(20));
    EXPECT_EQ(queuedRan, 1);
    EXPECT_EQ(synced, waiters);
    EXPECT_EQ(signalled, waiters);
}

namespace {

// A block runs while the exit's wait begins: it ends first, and no block starts after the wait. 0 when so.
[[noreturn]] void exitAfterQuiescingARunningBlock() {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> late{false};
    DispatchQueue::global()->async([&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    });
    while (!started) {
        std::this_thread::yield();
    }
    const bool quiet = DispatchQueue::quiesceWorkersForExit(10);
    const bool endedFirst = finished;
    DispatchQueue::global()->async([&] { late = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::_Exit(quiet && endedFirst && !late ? 0 : 1);
}

// A block that never ends is given up on after the wait's bound. 0 when so.
[[noreturn]] void exitAfterQuiescingABlockThatNeverEnds() {
    Semaphore never;
    DispatchQueue::global()->async([&] { (void)never.wait(600); });
    const auto start = std::chrono::steady_clock::now();
    const bool quiet = DispatchQueue::quiesceWorkersForExit(0.2);
    std::_Exit(!quiet && secondsSince(start) < 5 ? 0 : 1);
}

} // namespace

TEST(DispatchQueue, TheExitsWaitLetsRunningBlocksEndThenStartsNoMore) {
    // Each case closes the pool, so each runs in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitAfterQuiescingARunningBlock(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exitAfterQuiescingABlockThatNeverEnds(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ManualClockTest, DelayedBlockFiresOnlyWhenTheClockPassesItsDeadline) {
    auto main = DispatchQueue::main();
    std::vector<int> fired;
    main->after(5, [&] { fired.push_back(5); });
    main->after(1, [&] { fired.push_back(1); });
    clock->advance(0.5);
    MainLoop::drain();
    EXPECT_TRUE(fired.empty());
    clock->advance(0.6);
    MainLoop::drain();
    EXPECT_EQ(fired, (std::vector<int>{1}));
    clock->advance(3.8);
    EXPECT_FALSE(MainLoop::runUntil([&] { return fired.size() == 2; }, 0.02));
    clock->advance(0.2);
    // advance() has handed the block to its queue by the time it returns.
    EXPECT_EQ(MainLoop::drain(), 1u);
    EXPECT_EQ(fired, (std::vector<int>{1, 5}));
}

TEST_F(ManualClockTest, DelayedBlocksOnAWorkerQueueKeepTheirOrder) {
    auto queue = DispatchQueue::serial("test.after");
    std::vector<int> fired;
    queue->after(3, [&] { fired.push_back(3); });
    queue->after(1, [&] { fired.push_back(1); });
    queue->after(2, [&] { fired.push_back(2); });
    queue->after(0, [&] { fired.push_back(0); });
    clock->advance(10);
    EXPECT_EQ(queue->sync([&] { return fired; }), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(ManualClockTest, ReplacingTheClockKeepsTheTimeLeft) {
    std::atomic<bool> fired{false};
    DispatchQueue::main()->after(10, [&] { fired = true; });
    clock->advance(4);
    auto second = std::make_shared<ManualClock>();
    Clock::setShared(second);
    second->advance(5.9);
    MainLoop::drain();
    EXPECT_FALSE(fired);
    second->advance(0.2);
    MainLoop::drain();
    EXPECT_TRUE(fired);
}

TEST(DispatchQueue, DelayedBlockFiresInRealTimeUnderTheSystemClock) {
    std::atomic<bool> fired{false};
    auto start = std::chrono::steady_clock::now();
    DispatchQueue::main()->after(0.01, [&] { fired = true; });
    EXPECT_TRUE(MainLoop::runUntil([&] { return fired.load(); }, 5));
    EXPECT_GE(secondsSince(start), 0.009);
}

TEST_F(ManualClockTest, MainQueueRunsOnThePumpingThread) {
    auto main = DispatchQueue::main();
    EXPECT_TRUE(main->isCurrent());
    // From the main thread sync runs at once.
    EXPECT_EQ(main->sync([] { return 3; }), 3);

    // From another thread it waits for the main thread to run it.
    std::atomic<bool> onMain{false};
    std::atomic<bool> done{false};
    std::string label;
    Thread worker("test.worker", [&] {
        main->sync([&] {
            onMain = isMainThread();
            label = DispatchQueue::currentQueueLabel();
        });
        done = true;
    });
    EXPECT_TRUE(MainLoop::runUntil([&] { return done.load(); }, 10));
    worker.join();
    EXPECT_TRUE(onMain);
    EXPECT_EQ(label, "main");
}

TEST_F(ManualClockTest, RunUntilGivesUpAfterItsTimeoutInRealTime) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MainLoop::runUntil([] { return false; }, 0.03));
    EXPECT_GE(secondsSince(start), 0.025);
    EXPECT_LT(secondsSince(start), 2.0);

    // A predicate made true by a block from another queue.
    std::atomic<bool> flag{false};
    DispatchQueue::global()->async([&] { DispatchQueue::main()->async([&] { flag = true; }); });
    EXPECT_TRUE(MainLoop::runUntil([&] { return flag.load(); }, 10));
}

TEST(MainLoop, RunServesTheMainQueueUntilStopped) {
    std::vector<int> order;
    auto main = DispatchQueue::main();
    Thread poster("test.poster", [&] {
        for (int i = 0; i < 5; ++i) {
            main->async([&, i] { order.push_back(i); });
        }
        main->async([] { MainLoop::stop(); });
    });
    MainLoop::run();
    poster.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

    // runOnce runs one waiting block and never waits for one.
    main->async([&] { order.push_back(5); });
    main->async([&] { order.push_back(6); });
    EXPECT_TRUE(MainLoop::runOnce());
    EXPECT_EQ(order.back(), 5);
    EXPECT_TRUE(MainLoop::runOnce());
    EXPECT_FALSE(MainLoop::runOnce());
    EXPECT_EQ(order.back(), 6);
}

TEST(DispatchGroup, NotifyAndWaitFollowTheCount) {
    DispatchGroup group;
    auto queue = DispatchQueue::concurrent("test.group");
    std::atomic<int> done{0};
    group.enter();
    for (int i = 0; i < 10; ++i) {
        group.async(queue, [&, i] {
            ++done;
            if (i == 3) {
                throw std::runtime_error("expected in test: a throwing block still leaves the group");
            }
        });
    }
    std::atomic<int> notifiedWith{-1};
    group.notify(queue, [&] { notifiedWith = done.load(); });
    EXPECT_FALSE(group.wait(0.02)) << "the manual enter is still open";
    group.leave();
    EXPECT_TRUE(group.wait(10));
    EXPECT_EQ(done, 10);
    queue->barrierSync([] {});
    EXPECT_EQ(notifiedWith, 10);

    // Notify on an empty group: at once.
    Semaphore notified;
    group.notify(queue, [&] { notified.signal(); });
    EXPECT_TRUE(notified.wait(5));
    EXPECT_THROW(group.leave(), Exception);
}

TEST(Semaphore, WaitTakesASignalOrTimesOut) {
    Semaphore semaphore(1);
    EXPECT_TRUE(semaphore.wait(0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(semaphore.wait(0.02));
    EXPECT_GE(secondsSince(start), 0.015);
    Thread signaller("test.signal", [&] { semaphore.signal(); });
    EXPECT_TRUE(semaphore.wait(10));
}

TEST_F(ManualClockTest, WaitEndsWhenTheManualClockPassesItsDeadline) {
    // The real-time bound (100 s) is far off: only the advance can end these waits quickly.
    Semaphore semaphore;
    DispatchGroup group;
    group.enter();
    std::atomic<int> finished{0};
    std::atomic<bool> semaphoreResult{true}, groupResult{true};
    Thread semaphoreWaiter("test.wait.s", [&] {
        semaphoreResult = semaphore.wait(100);
        ++finished;
    });
    Thread groupWaiter("test.wait.g", [&] {
        groupResult = group.wait(100);
        ++finished;
    });
    auto start = std::chrono::steady_clock::now();
    // Keep advancing until both waiters (which may not have started yet) have seen a deadline pass.
    while (finished < 2 && secondsSince(start) < 10) {
        clock->advance(101);
        std::this_thread::yield();
    }
    semaphoreWaiter.join();
    groupWaiter.join();
    EXPECT_FALSE(semaphoreResult);
    EXPECT_FALSE(groupResult);
    EXPECT_LT(secondsSince(start), 10);
    group.leave();
}

TEST_F(ManualClockTest, RepeatingTimerFiresOncePerIntervalUntilItsTokenGoes) {
    int fired = 0;
    auto timer = Timer::scheduled(10, true, DispatchQueue::main(), [&] { ++fired; });
    clock->advance(9.9);
    MainLoop::drain();
    EXPECT_EQ(fired, 0);
    clock->advance(0.1);
    MainLoop::drain();
    EXPECT_EQ(fired, 1);
    clock->advance(10);
    MainLoop::drain();
    EXPECT_EQ(fired, 2);
    // A long jump fires once, and the rhythm goes on from the original start.
    clock->advance(35);
    MainLoop::drain();
    EXPECT_EQ(fired, 3);
    clock->advance(5);
    MainLoop::drain();
    EXPECT_EQ(fired, 4);
    // A firing already on the queue when the token goes does not run.
    clock->advance(10);
    timer.reset();
    MainLoop::drain();
    EXPECT_EQ(fired, 4);
    clock->advance(100);
    MainLoop::drain();
    EXPECT_EQ(fired, 4);
}

TEST_F(ManualClockTest, OneShotTimerFiresOnceAndBecomesInvalid) {
    int fired = 0;
    auto timer = Timer::scheduled(2, false, DispatchQueue::main(), [&] { ++fired; });
    EXPECT_TRUE(timer->isValid());
    clock->advance(5);
    MainLoop::drain();
    clock->advance(5);
    MainLoop::drain();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
    EXPECT_THROW(Timer::scheduled(0, true, DispatchQueue::main(), [] {}), Exception);
}

TEST(Thread, NameIsVisibleToTheSystemAndToTheThread) {
    std::string seen, system;
    Thread thread("fnd.test.a-long-thread-name", [&] {
        seen = currentThreadName();
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        system = buffer;
    });
    thread.join();
    EXPECT_EQ(seen, "fnd.test.a-long-thread-name");
    EXPECT_EQ(system, "fnd.test.a-long");
    EXPECT_EQ(thread.name(), "fnd.test.a-long-thread-name");
}
