#include <gtest/gtest.h>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "MorvUI/MVPhotoAssetRequest.h"
#include "Photos/MemoryLibrary.h"

using namespace photos;

namespace {

class Recorder : public MVPhotoAssetRequestDelegate {
public:
    std::vector<std::pair<std::string, double>> progress;
    std::optional<std::optional<fnd::Error>> end;
    void assetRequestDownloadDidProgressForAsset(MVPhotoAssetRequest& request, const AssetRef& asset) override {
        progress.emplace_back(asset->localIdentifier, request.progressForAsset(asset));
    }
    void assetRequestDidFinishWithError(MVPhotoAssetRequest&, const std::optional<fnd::Error>& error) override {
        end = error;
    }
};

class MVPhotoAssetRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        library = MemoryLibrary::create();
        for (const auto& [id, type] : std::vector<std::pair<std::string, MediaType>>{{"p1", MediaType::Image},
                                                                                     {"p2", MediaType::Image},
                                                                                     {"p3", MediaType::Image},
                                                                                     {"video", MediaType::Video},
                                                                                     {"unknown", MediaType::Unknown}}) {
            MemoryLibrary::StoredAsset s;
            s.asset = Asset{id, type, 8, 8};
            library->addAsset(s);
        }
        MemoryLibrary::StoredAsset cloud;
        cloud.asset = Asset{"cloud", MediaType::Image, 8, 8};
        cloud.downloadSeconds = 0.5;
        MemoryLibrary::StoredAsset broken;
        broken.asset = Asset{"broken", MediaType::Image, 8, 8};
        broken.error = fnd::Error::withDescription(kPhotosErrorDomain, kPhotosErrorMissingResource, "vanished");
        library->addAssets({cloud, broken});
        manager = ImageManager::create(library);
        recorder = std::make_shared<Recorder>();
    }
    void TearDown() override {
        fnd::MainLoop::drain();
        fnd::Clock::setShared(nullptr);
    }
    std::vector<AssetRef> assets(const std::vector<std::string>& ids) {
        auto all = library->fetchAssets();
        std::vector<AssetRef> out;
        for (const auto& id : ids) {
            out.push_back(all->objectAtIndex(*all->indexOfIdentifier(id)));
        }
        return out;
    }
    std::shared_ptr<MVPhotoAssetRequest> run(const std::vector<std::string>& ids, bool finishOnError) {
        auto request = MVPhotoAssetRequest::create(recorder, assets(ids), manager);
        request->setShouldFinishIfErrorOccurs(finishOnError);
        request->start();
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return recorder->end.has_value(); }, 10));
        return request;
    }
    static std::vector<std::string> idsOf(const std::vector<MVPhotoAssetResult>& results) {
        std::vector<std::string> out;
        for (const auto& r : results) {
            out.push_back(r.phasset->localIdentifier + (r.error ? "!" : "") + (r.imageData ? "+data" : "") +
                          (r.asset ? "+file" : ""));
        }
        return out;
    }

    std::shared_ptr<MemoryLibrary> library;
    std::shared_ptr<ImageManager> manager;
    std::shared_ptr<Recorder> recorder;
};

} // namespace

TEST_F(MVPhotoAssetRequestTest, ItemsOnTheDeviceArriveInOrder) {
    auto request = run({"p3", "video", "p1"}, true);
    EXPECT_FALSE(*recorder->end);
    EXPECT_TRUE(recorder->progress.empty());
    EXPECT_EQ(idsOf(request->allResults()), (std::vector<std::string>{"p3+data", "video+file", "p1+data"}));
    const auto first = request->allResults()[0];
    EXPECT_EQ(first.dataUTI, std::string("public.png"));
    EXPECT_EQ(first.imageOrientation, 1);
    EXPECT_FALSE(request->started());
}

TEST_F(MVPhotoAssetRequestTest, FailedItems) {
    struct Case {
        std::vector<std::string> ids;
        bool finishOnError;
        std::vector<std::string> results;
        std::int64_t code;
        std::string domain;
    };
    const Case cases[] = {
        {{"p1", "broken", "p2"}, true, {"p1+data", "broken!"}, kPhotosErrorMissingResource, kPhotosErrorDomain},
        {{"p1", "broken", "p2"},
         false,
         {"p1+data", "broken!", "p2+data"},
         kPhotosErrorMissingResource,
         kPhotosErrorDomain},
        {{"unknown", "p1"}, true, {"unknown!"}, 1, kMVPhotoAssetRequestErrorDomain},
    };
    for (const auto& c : cases) {
        recorder->end.reset();
        auto request = run(c.ids, c.finishOnError);
        ASSERT_TRUE(*recorder->end);
        EXPECT_EQ((*recorder->end)->code, c.code);
        EXPECT_EQ((*recorder->end)->domain, c.domain);
        EXPECT_EQ(idsOf(request->allResults()), c.results);
    }
    EXPECT_EQ((*recorder->end)->localizedDescription(), "Asset has an incompatible type.");
}

TEST_F(MVPhotoAssetRequestTest, ACloudItemReportsProgressThenOneAndCancelStopsIt) {
    auto clock = std::make_shared<fnd::ManualClock>();
    fnd::Clock::setShared(clock);
    auto settle = [] { fnd::MainLoop::runUntil([] { return false; }, 0.03); };
    auto request = MVPhotoAssetRequest::create(recorder, assets({"cloud", "p1"}), manager);
    request->start();
    request->start(); // ignored while running
    for (int i = 0; i < 6 && !recorder->end; ++i) {
        settle();
        clock->advance(0.1);
    }
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return recorder->end.has_value(); }, 10));
    EXPECT_FALSE(*recorder->end);
    // 0.2 to 1.0 while downloading; the 1.0 the result brings equals the last report and is not repeated.
    ASSERT_EQ(recorder->progress.size(), 5u);
    EXPECT_DOUBLE_EQ(recorder->progress.front().second, static_cast<float>(0.2));
    EXPECT_EQ(recorder->progress.back().second, 1.0);
    EXPECT_EQ(idsOf(request->allResults()), (std::vector<std::string>{"cloud+data", "p1+data"}));

    // Cancelled part-way: the library request stops and the end carries the code-0 error.
    recorder->end.reset();
    recorder->progress.clear();
    request->start();
    settle();
    clock->advance(0.1);
    settle();
    ASSERT_NE(request->currentRequestID(), kInvalidImageRequestID);
    request->cancel();
    EXPECT_TRUE(request->canceled());
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return recorder->end.has_value(); }, 10));
    ASSERT_TRUE(*recorder->end);
    EXPECT_EQ(**recorder->end, fnd::Error(kMVPhotoAssetRequestErrorDomain, 0));
    EXPECT_TRUE(request->allResults().empty());
    for (int i = 0; i < 6; ++i) {
        clock->advance(0.1);
        settle();
    }
    EXPECT_LE(recorder->progress.size(), 1u);
}
