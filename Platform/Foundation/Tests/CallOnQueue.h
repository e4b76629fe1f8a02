// Calls made from a test on the queue that the program makes them on, for members whose thread rule is checked:
//   callOffMainQueue(call)        a call that blocks (a service store's push, pull or start), on a worker of a global
//                                 queue; made directly when the caller is not on the main queue.
//   callAsOperation(queue, call)  a call that belongs to an operation queue (a store's transaction or refresh queue),
//                                 as one operation of it; made directly when the caller already runs one of its
//                                 operations. A suspended queue (a store not started) is let run for the call and
//                                 suspended again.
// Both hand back the call's result or its exception. From the main thread the main loop runs while the call does, so
// that what the call hands to the main queue still happens. The wait is bounded: a call that outlasts it stops the
// process with a message instead of hanging the test (the call still refers to the caller's frame, so returning
// without it is no option). Test code only.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/OperationQueue.h"

namespace fnd::test {

inline constexpr double kQueueCallTimeoutSeconds = 180;

namespace detail {

// Waits for `result` within the bound, running the main loop meanwhile when on the main thread.
template <typename R> void awaitQueueCall(std::future<R>& result, double timeoutSeconds) {
    const auto ready = [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    const bool ended =
        isMainThread() ? MainLoop::runUntil(ready, timeoutSeconds)
                       : result.wait_for(std::chrono::duration<double>(timeoutSeconds)) == std::future_status::ready;
    if (!ended) {
        std::fprintf(stderr, "A test's call on another queue did not end within %g seconds\n", timeoutSeconds);
        std::fflush(stderr);
        std::abort();
    }
}

} // namespace detail

template <typename F>
auto callOffMainQueue(F&& call, double timeoutSeconds = kQueueCallTimeoutSeconds) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if (!isMainThread()) {
        return call();
    }
    auto task = std::make_shared<std::packaged_task<Result()>>([&call]() -> Result { return call(); });
    auto result = task->get_future();
    DispatchQueue::global()->async([task] { (*task)(); });
    detail::awaitQueueCall(result, timeoutSeconds);
    return result.get();
}

template <typename F>
auto callAsOperation(const std::shared_ptr<OperationQueue>& queue, F&& call,
                     double timeoutSeconds = kQueueCallTimeoutSeconds) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if (OperationQueue::current() == queue) {
        return call();
    }
    auto task = std::make_shared<std::packaged_task<Result()>>([&call]() -> Result { return call(); });
    auto result = task->get_future();
    const bool suspended = queue->isSuspended();
    queue->addOperationWithBlock([task] { (*task)(); });
    if (suspended) {
        queue->setSuspended(false);
    }
    detail::awaitQueueCall(result, timeoutSeconds);
    if (suspended) {
        queue->setSuspended(true);
    }
    return result.get();
}

} // namespace fnd::test
