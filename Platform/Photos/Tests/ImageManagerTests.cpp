/*
 * Runs the image manager against an in-memory library of five assets and checks what reaches the
 * handlers: sizes, order, errors and progress. Requests return before their results, so the tests
 * pump the main loop until the expected number has arrived, or step a manual clock for downloads.
 * The library's load counts show whether a picture was read again or came from the cache. The
 * image cache, the request numbering and the shared clock outlive a single manager, so the fixture
 * resets them around each test.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <tuple>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Photos/ImageManager.h"
#include "Photos/MemoryLibrary.h"

using namespace photos;

namespace {

class ImageManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both resets must come before any request: images left by an earlier test would change
        // the load counts and degraded deliveries, and the first test expects its request IDs to
        // start at 1.
        ImageManager::removeAllCachedImages();
        resetImageRequestIDsForTesting();
        library = MemoryLibrary::create();
        MemoryLibrary::StoredAsset photo;
        photo.asset = Asset{"photo", MediaType::Image, 400, 300};
        MemoryLibrary::StoredAsset cloud;
        cloud.asset = Asset{"cloud", MediaType::Image, 40, 30};
        cloud.downloadSeconds = 0.5;
        MemoryLibrary::StoredAsset broken;
        broken.asset = Asset{"broken", MediaType::Image, 40, 30};
        broken.error = fnd::Error::withDescription(kPhotosErrorDomain, kPhotosErrorMissingResource, "gone");
        // Copied from the cloud asset, so it has the same half-second download. The 0.4 is a
        // fraction of that download, not a time: it is reached after 0.2 s.
        MemoryLibrary::StoredAsset failing = cloud;
        failing.asset.localIdentifier = "failing";
        failing.downloadFailure = std::make_pair(0.4, fnd::Error(kPhotosErrorDomain, kPhotosErrorDownloadFailed));
        MemoryLibrary::StoredAsset video;
        video.asset = Asset{"video", MediaType::Video, 64, 48, std::nullopt, 12.5};
        library->addAssets({photo, cloud, broken, failing, video});
        manager = CachingImageManager::create(library);
    }
    void TearDown() override {
        // Drained while the library, the manager and the test's clock are still in place, so that
        // blocks left on the main loop don't run in the next test.
        fnd::MainLoop::drain();
        fnd::Clock::setShared(nullptr);
    }
    // Fetches afresh on each call, so assets a test adds later are found too. The identifier must
    // be in the library, since the lookup's result is dereferenced directly.
    AssetRef asset(const std::string& id) {
        return library->fetchAssets()->objectAtIndex(*library->fetchAssets()->indexOfIdentifier(id));
    }

    std::shared_ptr<MemoryLibrary> library;
    std::shared_ptr<CachingImageManager> manager;
};

} // namespace

TEST_F(ImageManagerTest, ImagesAtTheirSizeWithACachedSmallerOneFirst) {
    std::vector<std::pair<std::size_t, bool>> delivered; // width, degraded
    std::vector<ImageRequestID> ids;
    auto request = [&](double side) {
        ids.push_back(manager->requestImage(asset("photo"), {side, side}, ImageContentMode::AspectFill, nullptr,
                                            [&](gfx::ImageHandle image, const RequestInfo& info) {
                                                // A failed assertion here leaves only the handler.
                                                // Nothing is then recorded, so the wait outside runs
                                                // into its ten-second limit and fails as well.
                                                ASSERT_TRUE(fnd::isMainThread());
                                                ASSERT_TRUE(image);
                                                delivered.emplace_back(image->CGImage()->width(), info.degraded);
                                            }));
    };
    request(60);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delivered.size() == 1; }, 10));
    // Aspect fill of a 4:3 picture into 60 x 60 needs 80 x 60.
    EXPECT_EQ(delivered[0], (std::pair<std::size_t, bool>{80, false}));
    // Filling 120 x 120 scales by 0.4 to 160 x 120. The 80-pixel image from the first request is
    // in the cache, so it comes first, marked degraded.
    request(120);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delivered.size() == 3; }, 10));
    EXPECT_EQ(delivered[1], (std::pair<std::size_t, bool>{80, true}));
    EXPECT_EQ(delivered[2], (std::pair<std::size_t, bool>{160, false}));
    // Aspect fit, and never larger than the picture.
    delivered.clear();
    ids.push_back(manager->requestImage(asset("photo"), {1000, 1000}, ImageContentMode::AspectFit, nullptr,
                                        [&](gfx::ImageHandle image, const RequestInfo& info) {
                                            delivered.emplace_back(image->CGImage()->width(), info.degraded);
                                        }));
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delivered.size() == 2; }, 10));
    // The preview is the 160-pixel image, not the 80-pixel one, although both were made for aspect
    // fill and this request is aspect fit. Fitting 1000 x 1000 would scale by 2.5, but the result
    // stays at the picture's own 400 pixels.
    EXPECT_EQ(delivered[0], (std::pair<std::size_t, bool>{160, true}));
    EXPECT_EQ(delivered[1], (std::pair<std::size_t, bool>{400, false}));
    EXPECT_EQ(ids, (std::vector<ImageRequestID>{1, 2, 3}));
}

TEST_F(ImageManagerTest, CachingPreparesImagesOnceAndStopReleasesThem) {
    manager->startCachingImagesForAssets({asset("photo"), asset("video")}, {50, 50}, ImageContentMode::AspectFill,
                                         nullptr);
    // The same asset, size and mode as above: the repeat adds no entry, so the count is 2 and not
    // 3.
    manager->startCachingImagesForAssets({asset("photo")}, {50, 50}, ImageContentMode::AspectFill, nullptr);
    EXPECT_EQ(manager->cachingCount(), 2u);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return library->loadCount("video") == 1; }, 10));
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return library->loadCount("photo") == 1; }, 10));
    bool done = false;
    manager->requestImage(asset("photo"), {50, 50}, ImageContentMode::AspectFill, nullptr,
                          [&](gfx::ImageHandle, const RequestInfo&) { done = true; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 10));
    EXPECT_EQ(library->loadCount("photo"), 1); // served from the cache
    EXPECT_GT(ImageManager::cachedImageBytes(), 0u);
    // One stop is enough for the photo although it was started twice, which leaves only the
    // video's entry.
    manager->stopCachingImagesForAssets({asset("photo")}, {50, 50}, ImageContentMode::AspectFill, nullptr);
    EXPECT_EQ(manager->cachingCount(), 1u);
    manager->stopCachingImagesForAllAssets();
    EXPECT_EQ(manager->cachingCount(), 0u);
    EXPECT_EQ(ImageManager::cachedImageBytes(), 0u);
}

// Exact aspect fill gives images of exactly the target's pixels, covered to the edges (a grid draws them unscaled),
// cached apart from the plain aspect-fill ones of the same side.
TEST_F(ImageManagerTest, ExactAspectFillGivesTheTargetsPixelSize) {
    ImageRequestOptions exact;
    exact.resizeMode = ImageRequestResizeMode::Exact;
    std::vector<gfx::ImageRef> delivered;
    // Waits for the final image and skips degraded previews, which depend on what is cached
    // already. A missing image is recorded as null, so the wait ends and the caller's check
    // reports it.
    auto request = [&](const std::string& id, gfx::Size target, const ImageRequestOptions* options) {
        manager->requestImage(asset(id), target, ImageContentMode::AspectFill, options,
                              [&](gfx::ImageHandle image, const RequestInfo& info) {
                                  if (!info.degraded) {
                                      delivered.push_back(image ? image->CGImage() : nullptr);
                                  }
                              });
        // Counted after the request is made, which relies on the image arriving only once the main
        // loop runs. One delivered inside the call would be counted here already, and the wait
        // would be for a second.
        const std::size_t count = delivered.size() + 1;
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delivered.size() == count; }, 10));
    };
    // Every corner and the middle show the picture's grey (128 of 255), opaque.
    const auto showsThePicture = [](const gfx::ImageRef& b) {
        const std::size_t w = b->width(), h = b->height();
        std::vector<std::uint8_t> row(w * 4);
        // The corners are where a scaled picture that falls short of the target would show first,
        // as a wrong colour or an alpha below 255.
        for (auto [x, y] : {std::pair{0ul, 0ul}, {w - 1, 0ul}, {0ul, h - 1}, {w - 1, h - 1}, {w / 2, h / 2}}) {
            b->readRowRGBA(y, row.data());
            if (row[x * 4] != 128 || row[x * 4 + 1] != 128 || row[x * 4 + 2] != 128 || row[x * 4 + 3] != 255) {
                return false;
            }
        }
        return true;
    };
    // A 400 x 300 picture into 190 x 190 and 190 x 95 cells, a 64 x 48 one enlarged into 100 x 100.
    for (auto [id, w, h] : {std::tuple{"photo", 190.0, 190.0}, {"photo", 190.0, 95.0}, {"video", 100.0, 100.0}}) {
        SCOPED_TRACE(std::string(id) + " " + std::to_string(w) + "x" + std::to_string(h));
        request(id, {w, h}, &exact);
        ASSERT_TRUE(delivered.back());
        // None of these targets has the picture's shape, so something must be cut. For 190 x 190
        // the scale is 190/300, giving about 253 x 190; for 190 x 95 it is 190/400, giving 190 x
        // 142.5; the video grows to about 133 x 100.
        EXPECT_EQ(delivered.back()->width(), std::size_t(w));
        EXPECT_EQ(delivered.back()->height(), std::size_t(h));
        EXPECT_TRUE(showsThePicture(delivered.back()));
    }
    // Cached ahead at the exact size, then served from the cache; the plain request of that side is another image.
    const std::size_t bytes = ImageManager::cachedImageBytes();
    manager->startCachingImagesForAssets({asset("photo")}, {150, 150}, ImageContentMode::AspectFill, &exact);
    // Caching ahead has no handler to wait for, so growth of the cache past the size noted before
    // is the sign that the image is ready.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return ImageManager::cachedImageBytes() > bytes; }, 10));
    // Two loads for the two photo cells above and one for the caching.
    EXPECT_EQ(library->loadCount("photo"), 3);
    request("photo", {150, 150}, &exact);
    EXPECT_EQ(delivered.back()->width(), 150u);
    EXPECT_EQ(library->loadCount("photo"), 3);
    request("photo", {150, 150}, nullptr);
    // Plain aspect fill scales 400 x 300 by 0.5 to 200 x 150 and keeps the overhang, so a width of
    // 150 here would mean the exact image had been handed out.
    EXPECT_EQ(delivered.back()->width(), 200u);
    manager->stopCachingImagesForAssets({asset("photo")}, {150, 150}, ImageContentMode::AspectFill, &exact);
    EXPECT_EQ(manager->cachingCount(), 0u);
}

// Past its memory limit the cache lets the least recently used images go, whichever shapes of an asset it holds.
TEST_F(ImageManagerTest, TheCacheLetsTheLeastRecentlyUsedImagesGoPastItsLimit) {
    std::vector<MemoryLibrary::StoredAsset> large(6);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i].asset = Asset{"large" + std::to_string(i), MediaType::Image, 4000, 3000};
    }
    library->addAssets(large);
    // Returns only after the final image, so loads happen strictly one after another and the order
    // of use in the cache is known.
    auto load = [&](const std::string& id, double side) {
        bool done = false;
        manager->requestImage(asset(id), {side, side}, ImageContentMode::AspectFit, nullptr,
                              [&](gfx::ImageHandle, const RequestInfo& info) { done = done || !info.degraded; });
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 10));
    };
    load("large0", 100); // a small shape of the first, used again below
    // 2000 x 1500 pixels each: 12 MB, six of them past the 64 MB limit.
    for (std::size_t i = 0; i < large.size(); ++i) {
        // Each takes 2000 x 1500 x 4 = 12,000,000 bytes. Five and the small shape come to about 60
        // million, under the limit of 67,108,864; the sixth would make 72 million, so one large
        // image has to go.
        load("large" + std::to_string(i), 2000);
        // After this the small shape is newer than the large images 0 to 2, which leaves the large
        // shape of large0 as the oldest entry when the sixth arrives.
        if (i == 2) {
            load("large0", 100); // the small one used again: kept
        }
    }
    // One load for each of the two shapes; the reuse in the loop added none.
    EXPECT_EQ(library->loadCount("large0"), 2);
    load("large0", 100);
    EXPECT_EQ(library->loadCount("large0"), 2) << "the small shape stayed";
    load("large5", 2000);
    EXPECT_EQ(library->loadCount("large5"), 1) << "the newest stayed";
    // Comes last because it loads the image again, which pushes the cache past its limit once more
    // and changes what it holds.
    load("large0", 2000);
    EXPECT_EQ(library->loadCount("large0"), 3) << "the oldest large one went";
    EXPECT_LE(ImageManager::cachedImageBytes(), std::size_t(64) << 20);
}

TEST_F(ImageManagerTest, DataAndFilesOrTheirErrors) {
    std::mutex mutex;
    std::vector<std::string> results;
    // Takes the lock because the test does not assume which thread a handler runs on; the wait
    // below reads the size under the same lock.
    auto record = [&](std::string text) {
        std::lock_guard lock(mutex);
        results.push_back(std::move(text));
    };
    auto count = [&] {
        std::lock_guard lock(mutex);
        return results.size();
    };
    manager->requestImageData(asset("photo"), {}, [&](auto data, auto type, int orientation, const RequestInfo& info) {
        record((data && !data->empty() ? "data " : "none ") + type.value_or("") + " " + std::to_string(orientation) +
               (info.error ? " error" : ""));
    });
    manager->requestImageData(asset("broken"), {}, [&](auto data, auto, int, const RequestInfo& info) {
        record(std::string(data ? "data" : "none") + (info.error ? " " + info.error->localizedDescription() : ""));
    });
    // In the cloud without network access: an error saying so.
    manager->requestImageData(asset("cloud"), {}, [&](auto data, auto, int, const RequestInfo& info) {
        record(std::string(data ? "data" : "none") + (info.inCloud ? " in cloud" : "") +
               (info.error ? " error " + std::to_string(info.error->code) : ""));
    });
    manager->requestAVAsset(asset("video"), {}, [&](std::optional<AVAsset> file, const RequestInfo& info) {
        record(file ? file->url.string() + " " + std::to_string(file->duration)
                    : "none " + std::to_string(info.error.has_value()));
    });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return count() == 4; }, 10));
    // The four requests may finish in any order, so the texts are sorted before comparing. No lock
    // is needed by now, as all four handlers have recorded their result.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"/memory/video 12.500000", "data public.png 1", "none gone",
                                                 "none in cloud error 3164"}));
}

TEST_F(ImageManagerTest, DownloadsReportProgressOnTheSharedClockAndStopWhenAsked) {
    auto clock = std::make_shared<fnd::ManualClock>();
    // Installed before the first request, so the download's steps are timed by this clock and move
    // only when the test advances it.
    fnd::Clock::setShared(clock);
    std::mutex mutex;
    std::vector<double> progress;
    std::optional<RequestInfo> end;
    bool ended = false;
    ImageRequestOptions options;
    options.networkAccessAllowed = true;
    options.progressHandler = [&](double value, const fnd::Error*, bool*) {
        std::lock_guard lock(mutex);
        progress.push_back(value);
    };
    manager->requestImageData(asset("cloud"), options, [&](auto data, auto, int, const RequestInfo& info) {
        std::lock_guard lock(mutex);
        // True only if data arrived, not merely because the request finished; the info kept beside
        // it tells how it finished.
        ended = data.has_value();
        end = info;
    });
    // The download's steps run on the library's serial queue, put there by the clock's advance: once a block
    // queued behind them has run, every step that fell due has run and scheduled its next one.
    auto settle = [&] { library->queue()->sync([] {}); };
    // Settling before each advance makes sure the next step is already scheduled when the time
    // moves. Five steps of 0.1 s cover the 0.5 s download, giving progress 0.2, 0.4, 0.6, 0.8 and
    // 1.0.
    for (int i = 0; i < 5; ++i) {
        settle();
        clock->advance(0.1);
    }
    settle();
    {
        // Held only within this block, since the handlers of the next request need the same mutex.
        std::lock_guard lock(mutex);
        ASSERT_EQ(progress.size(), 5u);
        EXPECT_DOUBLE_EQ(progress[0], 0.2);
        EXPECT_DOUBLE_EQ(progress[4], 1.0);
        EXPECT_TRUE(ended);
    }

    // A failure part-way ends with its error; a stop from the progress handler ends without a result.
    progress.clear();
    // Cleared so that the checks below can't pass on what the finished download left behind.
    end.reset();
    ended = false;
    manager->requestImageData(asset("failing"), options, [&](auto data, auto, int, const RequestInfo& info) {
        std::lock_guard lock(mutex);
        ended = data.has_value();
        end = info;
    });
    // The failure at 0.4 falls due on the second advance, and the third leaves a step to spare.
    for (int i = 0; i < 3; ++i) {
        settle();
        clock->advance(0.1);
    }
    settle();
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(end && end->error);
        EXPECT_EQ(end->error->code, kPhotosErrorDownloadFailed);
        EXPECT_FALSE(ended);
    }
    end.reset();
    // Asks to stop at the very first report, after 0.1 s.
    options.progressHandler = [&](double, const fnd::Error*, bool* stop) { *stop = true; };
    manager->requestImageData(asset("cloud"), options, [&](auto, auto, int, const RequestInfo& info) {
        std::lock_guard lock(mutex);
        end = info;
    });
    // Six steps make 0.6 s, longer than the whole download, so one that had not stopped would have
    // delivered its result by now.
    for (int i = 0; i < 6; ++i) {
        settle();
        clock->advance(0.1);
    }
    settle();
    std::lock_guard lock(mutex);
    // Still empty: the result handler was not called at all, not even with an error.
    EXPECT_FALSE(end);
}
