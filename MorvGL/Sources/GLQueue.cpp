#include "GLQueue.h"

#include "EXDebug.h"
#include "GLError.h"

namespace {

// The GL queue whose block the calling thread is running, if any.
thread_local const GLQueue* tRunningQueue = nullptr;

// Waits are bounded; GL work that takes this long has gone wrong.
constexpr double kWaitSeconds = 600;

} // namespace

std::shared_ptr<GLQueue> GLQueue::queueWithContext(std::shared_ptr<gles::Context> context) {
    if (!context) {
        GLRaise("Context shouldn't be nil");
    }
    auto queue = std::shared_ptr<GLQueue>(new GLQueue());
    fnd::MutexLock lock(queue->mutex_);
    queue->context_ = std::move(context);
    queue->allocator_ = GLAllocator::create();
    queue->operationQueue_ = fnd::OperationQueue::create();
    queue->operationQueue_->setMaxConcurrentOperationCount(1);
    queue->operationQueue_->setName("GLQueue");
    return queue;
}

GLQueue::~GLQueue() {
    // A destructor must not throw: a queue that was not terminated terminates here.
    std::shared_ptr<fnd::OperationQueue> queue;
    {
        fnd::MutexLock lock(mutex_);
        if (state_ == Terminated) {
            return;
        }
        queue = std::move(operationQueue_);
        state_ = Terminated;
    }
    EXLogError("GLQueue must be terminated before it can be deallocated");
    _finish(std::move(queue));
}

void GLQueue::executeBlock(Block block, bool wait) {
    fnd::OperationPtr operation;
    {
        fnd::MutexLock lock(mutex_);
        if (state_ != Running) {
            GLRaise("GLQueue is not running");
        }
        // The operation keeps the queue alive until its block has run, and lets go of it inside the block's
        // run so that the queue may end there.
        auto holder = std::make_shared<std::shared_ptr<GLQueue>>(shared_from_this());
        operation = fnd::BlockOperation::create([holder, block = std::move(block)] {
            std::shared_ptr<GLQueue> self = std::move(*holder);
            const GLQueue* outer = tRunningQueue;
            tRunningQueue = self.get();
            self->_setCurrentContext();
            try {
                block(*self);
            } catch (const fnd::Exception& e) {
                EXLogError("GLQueue block raised %s: %s", e.name().c_str(), e.what());
            } catch (const std::exception& e) {
                EXLogError("GLQueue block raised: %s", e.what());
            } catch (...) {
                EXLogError("GLQueue block raised");
            }
            self->_unsetCurrentContext();
            self.reset();
            tRunningQueue = outer;
        });
        operationQueue_->addOperation(operation);
    }
    if (wait && !operation->waitUntilFinished(kWaitSeconds)) {
        EXLogError("GLQueue block did not finish in %g seconds", kWaitSeconds);
    }
}

void GLQueue::terminate() {
    std::shared_ptr<fnd::OperationQueue> queue;
    {
        fnd::MutexLock lock(mutex_);
        if (state_ != Running) {
            GLRaise("GLQueue is already terminated");
        }
        queue = std::move(operationQueue_);
        state_ = Terminated;
    }
    _finish(std::move(queue));
}

void GLQueue::_finish(std::shared_ptr<fnd::OperationQueue> queue) {
    std::shared_ptr<gles::Context> context = this->context();
    std::shared_ptr<GLAllocator> allocator = this->allocator();
    // The last operation holds what it needs itself: the queue object may be gone when it runs.
    queue->addOperation(fnd::BlockOperation::create([context, allocator, queue] {
        gles::Context::setCurrentContext(context);
        allocator->destroyAllObjects();
        gles::Context::setCurrentContext(nullptr);
    }));
    // Waiting from one of this queue's own blocks would wait for itself; the clean-up then runs after it.
    if (tRunningQueue == this) {
        return;
    }
    if (!queue->waitUntilAllOperationsAreFinished(kWaitSeconds)) {
        EXLogError("GLQueue did not finish its blocks in %g seconds", kWaitSeconds);
    }
    fnd::MutexLock lock(mutex_);
    context_.reset();
    allocator_.reset();
}

std::shared_ptr<gles::Context> GLQueue::context() const {
    fnd::MutexLock lock(mutex_);
    return context_;
}

std::shared_ptr<GLAllocator> GLQueue::allocator() const {
    fnd::MutexLock lock(mutex_);
    return allocator_;
}

std::shared_ptr<fnd::OperationQueue> GLQueue::operationQueue() const {
    fnd::MutexLock lock(mutex_);
    return operationQueue_;
}

GLQueue::State GLQueue::state() const {
    fnd::MutexLock lock(mutex_);
    return state_;
}

void GLQueue::_setCurrentContext() {
    if (!gles::Context::setCurrentContext(context())) {
        EXLogError("GLQueue could not make its context current (%s)", gles::eglErrorString().c_str());
    }
}

void GLQueue::_unsetCurrentContext() {
    gles::Context::setCurrentContext(nullptr);
}

GLUtils::GLUtils() {
    GLRaise("should not be instantiated");
}

namespace {
std::string glString(GLenum name) {
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    return text ? text : "";
}
} // namespace

std::string GLUtils::rendererName() {
    return glString(GL_RENDERER);
}
std::string GLUtils::vendorName() {
    return glString(GL_VENDOR);
}
std::string GLUtils::versionString() {
    return glString(GL_VERSION);
}

std::string GLUtils::contextDescription() {
    return vendorName() + " - " + rendererName() + " - " + versionString();
}
