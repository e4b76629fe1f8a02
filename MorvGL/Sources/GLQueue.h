// GLQueue: a serial executor for GL work. It owns an OpenGL ES context, a GLAllocator for it and an
// operation queue that runs one block at a time; each block runs with the context current (and none current
// afterwards) and is handed the queue, so it can reach the allocator. terminate() lets the pending blocks
// run, then destroys every GL object of the allocator with the context current, then drops context and
// allocator. GLUtils answers the strings of the current context.
//
// Ownership: std::shared_ptr (queueWithContext); each pending block keeps the queue alive. A queue released
// while still running logs and terminates itself; when that happens inside one of its own blocks it does not
// wait for itself. Threads: any thread may submit; GL work happens on the operation queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Foundation/OperationQueue.h"
#include "Foundation/ThreadAnnotations.h"
#include "GLAllocator.h"
#include "GLES/Context.h"

class GLQueue : public std::enable_shared_from_this<GLQueue> {
public:
    enum State : std::int64_t { Running = 0, Terminated = 1 };
    using Block = std::function<void(GLQueue&)>;

    // Raises "Context shouldn't be nil" without a context.
    static std::shared_ptr<GLQueue> queueWithContext(std::shared_ptr<gles::Context> context);
    ~GLQueue();
    GLQueue(const GLQueue&) = delete;
    GLQueue& operator=(const GLQueue&) = delete;

    // Raises "GLQueue is not running" after termination. A synchronous submission from one of the queue's own
    // blocks would wait for itself: submit synchronously only from other threads.
    void executeBlock(Block block, bool wait);
    void executeSyncBlock(Block block) { executeBlock(std::move(block), true); }
    void executeAsyncBlock(Block block) { executeBlock(std::move(block), false); }
    // Raises "GLQueue is already terminated" the second time.
    void terminate();

    std::shared_ptr<gles::Context> context() const;
    std::shared_ptr<GLAllocator> allocator() const;
    std::shared_ptr<fnd::OperationQueue> operationQueue() const;
    State state() const;

    void _setCurrentContext();
    void _unsetCurrentContext();

private:
    GLQueue() = default;
    // Queues the final clean-up on `queue` and, unless called from one of this queue's own blocks, waits for it.
    void _finish(std::shared_ptr<fnd::OperationQueue> queue);

    // Held only to read or swap the fields below; never while a block runs or the queue waits, so blocks may use
    // the accessors.
    mutable fnd::Mutex mutex_;
    std::shared_ptr<gles::Context> context_ VD_GUARDED_BY(mutex_);
    std::shared_ptr<GLAllocator> allocator_ VD_GUARDED_BY(mutex_);
    std::shared_ptr<fnd::OperationQueue> operationQueue_ VD_GUARDED_BY(mutex_);
    State state_ VD_GUARDED_BY(mutex_) = Running;
};

class GLUtils {
public:
    // Raises "should not be instantiated".
    GLUtils();
    static std::string rendererName();
    static std::string vendorName();
    static std::string versionString();
    // "<vendor> - <renderer> - <version>".
    static std::string contextDescription();
};
