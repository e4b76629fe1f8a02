// The Core Image view: its cache of rendered pixel buffers, the folding of redraw requests, what a draw shows, and
// letting go of its resources while it keeps showing its last picture.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Foundation/MainLoop.h"
#include "Graphics/Bitmap.h"
#include "ImageFilters/Context.h"
#include "RenderedBytes.h"
#include "UI/Window.h"
#include "VDCoreImageView.h"

namespace {

cif::Image colour(double r, double g, double b, gfx::Rect extent) {
    return cif::Image::withColor(gfx::Color::colorWithRed(r, g, b, 1)).cropped(extent);
}

// The RGBA bytes of the centre pixel of the view's last picture.
std::array<int, 4> centrePixel(const VDCoreImageView& view) {
    const gfx::ImageRef picture = view.snapshot();
    if (!picture) {
        return {-1, -1, -1, -1};
    }
    std::vector<std::uint8_t> row(picture->width() * 4);
    picture->readRowRGBA(picture->height() / 2, row.data());
    const std::uint8_t* p = &row[(picture->width() / 2) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Passes its input's pixels through and counts the times it was asked for them, from any thread.
class CountingNode : public cif::Node {
public:
    explicit CountingNode(cif::Image input) : input_(std::move(input)) {}
    cv::Mat render(const cv::Rect& region, const cif::RenderInfo& info) const override {
        ++renders;
        return input_.node()->render(region, info);
    }
    mutable std::atomic<int> renders{0};

private:
    cif::Image input_;
};

class CoreImageViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_->addSubview(view_);
        window_->makeKeyAndVisible();
    }
    std::shared_ptr<ui::Window> window_ = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 240));
    std::shared_ptr<VDCoreImageView> view_ = ui::View::make<VDCoreImageView>(ui::Rect(0, 0, 64, 48));
};

} // namespace

TEST_F(CoreImageViewTest, CacheRendersIntoWholePixelBuffersAndReplacesEntries) {
    const auto cached = view_->cacheImage(colour(1, 0, 0, gfx::Rect(0, 0, 100.7, 50.2)), "k");
    ASSERT_TRUE(cached);
    EXPECT_EQ(gfx::Rect(0, 0, 100, 50), cached->extent());
    // The cached recipe reads the buffer's pixels.
    std::uint8_t bgra[4] = {};
    cif::Context().render(*cached, bgra, 4, gfx::Rect(10, 10, 1, 1), cif::kFormatBGRA8, nullptr);
    EXPECT_EQ(0, bgra[0]);
    EXPECT_EQ(255, bgra[2]);
    EXPECT_EQ(255, bgra[3]);

    ASSERT_TRUE(view_->cacheImage(colour(0, 0, 1, gfx::Rect(0, 0, 7, 3)), "k"));
    EXPECT_EQ(gfx::Rect(0, 0, 7, 3), view_->cachedImageForKey("k")->extent());
    // Under one pixel: no buffer, the entry stays.
    EXPECT_FALSE(view_->cacheImage(colour(0, 1, 0, gfx::Rect(0, 0, 0.9, 30)), "k"));
    EXPECT_EQ(gfx::Rect(0, 0, 7, 3), view_->cachedImageForKey("k")->extent());
    view_->removeCachedImageForKey("k");
    EXPECT_FALSE(view_->cachedImageForKey("k"));
}

TEST_F(CoreImageViewTest, ImagesRenderedOnFirstDrawAndCachedImagesHoldTheRecipesBandedPixels) {
    // A colour picture several of the renderer's bands tall (a band is 436 rows at this width) under a blur that
    // reaches across band edges: rows rendered side by side must give the bytes of one band after another.
    const std::size_t w = 600, h = 1000;
    std::vector<std::uint8_t> rgba(w * h * 4);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* p = &rgba[(y * w + x) * 4];
            const bool line = (y % 97) < 3 || (x % 61) < 2;
            p[0] = line ? 20 : std::uint8_t(120 + x % 100), p[1] = line ? 30 : std::uint8_t(90 + y % 150);
            p[2] = std::uint8_t((x + y) % 256), p[3] = 255;
        }
    }
    const cif::Image picture =
        cif::Image::withBitmap(gfx::makeRGBAImage(w, h, rgba)).gaussianBlurred(2.5).cropped(gfx::Rect(0, 0, w, h));
    const auto counting = std::make_shared<CountingNode>(picture);
    const cif::Image recipe = cif::Image::withNode(counting, picture.extent());
    const std::vector<std::uint8_t> expected = renderedBGRABytes(recipe);
    counting->renders = 0;

    // Nothing is rendered until the pixels are asked for, and then only once, however often they are.
    const cif::Image onFirstDraw = view_->imageRenderedOnFirstDraw(recipe);
    EXPECT_EQ(recipe.extent(), onFirstDraw.extent());
    EXPECT_EQ(0, counting->renders.load());
    EXPECT_EQ(expected, renderedBGRABytes(onFirstDraw));
    const int renders = counting->renders.load();
    EXPECT_GT(renders, 0);
    EXPECT_EQ(expected, renderedBGRABytes(onFirstDraw));
    EXPECT_EQ(renders, counting->renders.load());
    EXPECT_FALSE(view_->cachedImageForKey("k"));

    const auto cached = view_->cacheImage(recipe, "k");
    ASSERT_TRUE(cached);
    EXPECT_EQ(expected, renderedBGRABytes(*cached));

    // An image under a pixel tall has no buffer: its recipe answers for itself.
    const cif::Image thin = colour(0, 1, 0, gfx::Rect(0, 0, 30, 0.5));
    const cif::Image thinOnFirstDraw = view_->imageRenderedOnFirstDraw(thin);
    EXPECT_EQ(thin.extent(), thinOnFirstDraw.extent());
    std::array<std::uint8_t, 4> own{}, served{};
    cif::Context().render(thin, own.data(), 4, gfx::Rect(3, 0, 1, 1), cif::kFormatBGRA8, nullptr);
    cif::Context().render(thinOnFirstDraw, served.data(), 4, gfx::Rect(3, 0, 1, 1), cif::kFormatBGRA8, nullptr);
    EXPECT_GT(own[1], 0);
    EXPECT_EQ(own, served);
}

TEST_F(CoreImageViewTest, RequestsDuringADrawFoldIntoOneDrawOfTheLatestImage) {
    // Something holds the rendering queue as a long draw would.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    view_->renderingQueue()->addOperationWithBlock([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
    });
    for (int i = 0; i < 10; ++i) {
        view_->setImage(colour(i == 9 ? 0 : 1, i == 9 ? 1 : 0, 0, gfx::Rect(0, 0, 64, 48)));
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(view_->waitUntilRenderingIdle(30));
    EXPECT_EQ(1u, view_->completedDrawCount());
    EXPECT_EQ(9u, view_->cancelledDrawCount());
    const auto pixel = centrePixel(*view_);
    EXPECT_EQ(0, pixel[0]);
    EXPECT_EQ(255, pixel[1]);

    // Setting the same image again still draws.
    view_->setImage(view_->image());
    ASSERT_TRUE(view_->waitUntilRenderingIdle(30));
    EXPECT_EQ(2u, view_->completedDrawCount());
}

TEST_F(CoreImageViewTest, WithoutAnImageADrawClearsToTheClearColour) {
    view_->scheduleRedraw();
    ASSERT_TRUE(view_->waitUntilRenderingIdle(30));
    const auto pixel = centrePixel(*view_);
    EXPECT_NEAR(128, pixel[0], 1);
    EXPECT_NEAR(204, pixel[1], 1);
    EXPECT_NEAR(204, pixel[2], 1);
    EXPECT_EQ(255, pixel[3]);
}

TEST_F(CoreImageViewTest, ReleasedResourcesLeaveTheLastPictureUntilDrawingResumes) {
    // A draw is waiting behind a long one when the resources go: the running one ends first, the waiting one never
    // runs, and the picture on screen is the last one drawn.
    view_->setImage(colour(1, 0, 0, gfx::Rect(0, 0, 64, 48)));
    ASSERT_TRUE(view_->waitUntilRenderingIdle(30));
    ASSERT_TRUE(view_->cacheImage(colour(0, 1, 0, gfx::Rect(0, 0, 8, 8)), "k"));
    std::mutex mutex;
    std::condition_variable released;
    bool release = false, blockerEnded = false;
    view_->renderingQueue()->addOperationWithBlock([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        blockerEnded = true;
    });
    view_->setImage(colour(0, 0, 1, gfx::Rect(0, 0, 64, 48)));
    std::thread releaser([&] {
        // Lets the blocker go a little later, once the snapshot and the release are under way: a release that did
        // not wait for the rendering queue would then find the blocker still running. (Not a wait for work: the
        // test passes the same whichever comes first when the release does wait.)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
    });
    const gfx::ImageRef shown = view_->snapshot();
    view_->releaseDrawingResources();
    releaser.join();
    EXPECT_TRUE(blockerEnded);
    EXPECT_TRUE(view_->drawingResourcesReleased());
    EXPECT_EQ(1u, view_->completedDrawCount());
    EXPECT_EQ(1u, view_->cancelledDrawCount());
    EXPECT_FALSE(view_->image());
    EXPECT_FALSE(view_->cachedImageForKey("k"));
    EXPECT_FALSE(view_->context());
    EXPECT_EQ(shown, view_->snapshot());
    EXPECT_EQ(255, centrePixel(*view_)[0]);

    // Meanwhile nothing is drawn or cached.
    view_->setImage(colour(0, 1, 0, gfx::Rect(0, 0, 64, 48)));
    EXPECT_FALSE(view_->cacheImage(colour(0, 1, 0, gfx::Rect(0, 0, 8, 8)), "k"));
    ASSERT_TRUE(view_->waitUntilRenderingIdle(30));
    EXPECT_EQ(1u, view_->completedDrawCount());
    EXPECT_EQ(255, centrePixel(*view_)[0]);

    view_->resumeDrawing();
    EXPECT_FALSE(view_->drawingResourcesReleased());
    ASSERT_TRUE(view_->context());
    EXPECT_TRUE(view_->cacheImage(colour(0, 1, 0, gfx::Rect(0, 0, 8, 8)), "k"));
    view_->setImage(colour(0, 1, 0, gfx::Rect(0, 0, 64, 48)));
    ASSERT_TRUE(view_->waitUntilRenderingIdle(30));
    EXPECT_EQ(2u, view_->completedDrawCount());
    const auto pixel = centrePixel(*view_);
    EXPECT_EQ(0, pixel[0]);
    EXPECT_EQ(255, pixel[1]);
}
