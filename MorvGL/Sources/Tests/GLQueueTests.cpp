#include <atomic>
#include <thread>

#include "Foundation/Semaphore.h"
#include "GLBuffer.h"
#include "GLQueue.h"
#include "GLTestSupport.h"

namespace {

class GLQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture = sharedLogCapture();
        capture->clear();
        context = gles::Context::create();
        ASSERT_TRUE(context);
    }
    std::shared_ptr<EXLogCapture> capture;
    std::shared_ptr<gles::Context> context;
};

TEST_F(GLQueueTest, BlocksRunOneAtATimeWithTheContextCurrent) {
    auto queue = GLQueue::queueWithContext(context);
    std::atomic<int> running{0}, overlaps{0}, withContext{0};
    std::vector<std::string> descriptions;
    std::mutex mutex;
    auto block = [&](GLQueue& q) {
        overlaps += running++ != 0;
        withContext += gles::Context::currentContext() == q.context();
        // Each block lasts a while, so that two running side by side would overlap (not a wait for work: the
        // queue is drained below).
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> lock(mutex);
        descriptions.push_back(GLUtils::contextDescription());
        running--;
    };
    std::thread a([&] {
        for (int i = 0; i < 5; ++i) {
            queue->executeAsyncBlock(block);
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 5; ++i) {
            queue->executeAsyncBlock(block);
        }
    });
    a.join();
    b.join();
    queue->executeSyncBlock([](GLQueue&) {});
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(withContext, 10);
    ASSERT_EQ(descriptions.size(), 10u);
    std::string expected;
    {
        gles::ScopedCurrentContext scope(context);
        expected = GLUtils::vendorName() + " - " + GLUtils::rendererName() + " - " + GLUtils::versionString();
        EXPECT_NE(GLUtils::versionString().find("OpenGL ES"), std::string::npos);
    }
    EXPECT_EQ(descriptions[0], expected);
    EXPECT_FALSE(gles::Context::currentContext());
    queue->terminate();
    EXPECT_EQ(raisedName([] { GLUtils(); }), "should not be instantiated");
}

TEST_F(GLQueueTest, TerminateRunsPendingBlocksThenDeletesEveryObject) {
    auto queue = GLQueue::queueWithContext(context);
    std::shared_ptr<GLBuffer> buffer;
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) {
        queue->executeAsyncBlock([&](GLQueue& q) {
            // Blocks that last a while, so that some are still waiting when terminate() is called (not a wait for
            // work: terminate() is what waits for them).
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!buffer) {
                buffer = q.allocator()->newBuffer();
                buffer->loadData("abcd", 4, GL_STATIC_DRAW, GL_ARRAY_BUFFER);
            }
            ran++;
        });
    }
    queue->terminate();
    EXPECT_TRUE(capture->lines().empty());
    EXPECT_EQ(ran, 3);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->handle(), 0u);
    EXPECT_FALSE(queue->allocator());
    EXPECT_FALSE(queue->context());
    EXPECT_FALSE(queue->operationQueue());
    EXPECT_EQ(queue->state(), GLQueue::Terminated);
    EXPECT_EQ(raisedName([&] { queue->executeSyncBlock([](GLQueue&) {}); }), "GLQueue is not running");
    EXPECT_EQ(raisedName([&] { queue->terminate(); }), "GLQueue is already terminated");
    EXPECT_EQ(raisedName([] { GLQueue::queueWithContext(nullptr); }), "Context shouldn't be nil");
}

TEST_F(GLQueueTest, QueueReleasedWhileRunningTerminatesItself) {
    std::shared_ptr<GLBuffer> buffer;
    {
        auto queue = GLQueue::queueWithContext(context);
        queue->executeSyncBlock([&](GLQueue& q) { buffer = q.allocator()->newBuffer(); });
    }
    EXPECT_EQ(capture->count("GLQueue must be terminated before it can be deallocated"), 1);
    EXPECT_EQ(buffer->handle(), 0u);
}

TEST_F(GLQueueTest, LastReferenceDroppedInsideItsOwnBlockDoesNotWaitForItself) {
    std::shared_ptr<GLBuffer> buffer;
    std::atomic<bool> done{false};
    auto scopeLeft = std::make_shared<fnd::Semaphore>();
    // The operations under the GL queue, drained below: the clean-up is queued there from inside the block's
    // operation (as its last reference goes), so once they are all finished the clean-up has run too.
    std::shared_ptr<fnd::OperationQueue> operations;
    {
        auto queue = GLQueue::queueWithContext(context);
        operations = queue->operationQueue();
        queue->executeAsyncBlock([&, scopeLeft](GLQueue& q) {
            (void)scopeLeft->wait(10);
            buffer = q.allocator()->newBuffer();
            done = true;
        });
    } // the pending block now holds the only reference
    scopeLeft->signal();
    ASSERT_TRUE(operations->waitUntilAllOperationsAreFinished(10));
    ASSERT_TRUE(done);
    EXPECT_EQ(buffer->handle(), 0u) << "the clean-up ran after the block";
    EXPECT_EQ(capture->count("GLQueue must be terminated before it can be deallocated"), 1);
}

} // namespace
