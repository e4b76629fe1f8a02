// The canvas object before and around preparation: fresh values, the aspect-fit scale, the GL context queue,
// destruction with queued edits, and the foreground transform.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CanvasTestSupport.h"
#include "VDCanvas.h"
#include "ValueAdditions.h"

using canvastest::reasonOf;

namespace {

TEST(CanvasObjectTests, FreshCanvasHasItsStartingValues) {
    auto canvas = VDCanvas::create();
    EXPECT_EQ(canvas->stopDistance(), 8.0);
    EXPECT_TRUE(canvas->usesForegroundBaking());
    EXPECT_EQ(canvas->changeCounter(), 0);
    EXPECT_EQ(canvas->size(), (gfx::Size{0, 0}));
    EXPECT_FALSE(canvas->hasExtractedForeground());
    EXPECT_TRUE(canvas->undoManager()->isUndoRegistrationEnabled());
    EXPECT_EQ(VDCanvas::_debug_lastCanvas(), canvas);

    auto quiet = VDCanvas::create({{"disableUndoRegistration", true}});
    EXPECT_FALSE(quiet->undoManager()->isUndoRegistrationEnabled());
    quiet.reset();
    EXPECT_EQ(VDCanvas::_debug_lastCanvas(), nullptr);
}

TEST(CanvasObjectTests, ContextOperationsNeedThePreparedContext) {
    auto canvas = VDCanvas::create();
    EXPECT_EQ(reasonOf([&] { canvas->performSyncOperationInContext([] {}); }), "self.contextQueue == ((void *)0)");
    EXPECT_EQ(reasonOf([&] { canvas->glSharegroup(); }), "self.context.sharegroup == nil");

    canvas->prepareGLContext();
    EXPECT_EQ(canvas->contextQueue()->name(), "Canvas Context Queue");
    EXPECT_EQ(canvas->allocator()->name(), std::optional<std::string>("Canvas"));
    EXPECT_EQ(reasonOf([&] { canvas->prepareGLContext(); }), "self.context != nil");

    // The block runs on the context queue with the canvas's context current, and nothing stays current.
    bool current = false;
    canvas->performSyncOperationInContext([&] { current = gles::Context::currentContext() == canvas->context(); });
    EXPECT_TRUE(current);
    EXPECT_EQ(gles::Context::currentContext(), nullptr);

    canvas->cleanupGLContext();
    EXPECT_EQ(reasonOf([&] { canvas->performAsyncOperationInContext([] {}); }), "self.contextQueue == ((void *)0)");
}

TEST(CanvasObjectTests, RenderingScaleFitsThePageIntoTheContainer) {
    auto canvas = VDCanvas::create();
    ASSERT_TRUE(
        canvas->prepareWithInputImage(nullptr, {{"makeEmpty", true}, {"size", ex_valueWithCGSize({1000, 500})}}));
    EXPECT_DOUBLE_EQ(canvas->renderingScaleForContainerSize({500, 500}), 0.5);  // width-bound
    EXPECT_DOUBLE_EQ(canvas->renderingScaleForContainerSize({2000, 500}), 1.0); // height-bound
}

TEST(CanvasObjectTests, DestructionLetsQueuedEditsFinish) {
    std::atomic<bool> finished{false};
    {
        auto canvas = VDCanvas::create();
        canvas->canvasQueue()->addOperationWithBlock([&] {
            // An edit that takes a while, still running when the canvas goes: what is tested is that the
            // destruction waits for it (the sleep is the slow edit, not a wait for work).
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
    }
    EXPECT_TRUE(finished.load());
}

TEST(CanvasObjectTests, ForegroundTransformScalesAndRotatesAboutTheLiftedArea) {
    auto canvas = VDCanvas::create();
    canvas->setForegroundExtractionRect(gfx::Rect(10, 20, 100, 50));
    EXPECT_TRUE(canvas->foregroundTransform().isIdentity());

    canvas->setForegroundScale(2.0);
    const gfx::Point centre = canvas->foregroundTransform().apply(gfx::Point{60, 45});
    EXPECT_NEAR(centre.x, 60, 1e-9);
    EXPECT_NEAR(centre.y, 45, 1e-9);

    canvas->setForegroundScale(1.0);
    canvas->setForegroundRotation(M_PI / 2);
    canvas->setForegroundTranslation({5, -5});
    const gfx::Point p = canvas->foregroundTransform().apply(gfx::Point{70, 45});
    EXPECT_NEAR(p.x, 65, 1e-9); // 10 right of the centre turns to 10 up, then moves by (5, -5)
    EXPECT_NEAR(p.y, 50, 1e-9);
}

} // namespace
