// What the photo pickers' tests share: assets for an in-memory library, the identifiers of assets, what the
// assets-library picker's completion block was called with, a library whose album enumeration never ends, and a
// fixture that pushes an asset grid in a window's navigation controller and taps its items. Test code only; main
// queue.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/MainLoop.h"
#include "MorvUI/MVAssetsLibrary.h"
#include "MorvUI/MVImagePickerAssetCell.h"
#include "MorvUI/MVImagePickerGridViewController.h"
#include "Photos/MemoryLibrary.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

namespace pickertest {

// A 64 x 48 asset of that kind, dated `date` (seconds since 2001); as a video it lasts 59.9 seconds.
inline photos::MemoryLibrary::StoredAsset storedAsset(const std::string& id, photos::MediaType type, double date) {
    photos::MemoryLibrary::StoredAsset s;
    s.asset.localIdentifier = id;
    s.asset.mediaType = type;
    s.asset.pixelWidth = 64;
    s.asset.pixelHeight = 48;
    s.asset.duration = 59.9;
    s.asset.creationDate = fnd::Date{date};
    return s;
}

inline std::vector<std::string> ids(const std::vector<photos::PhotoAssetRef>& assets) {
    std::vector<std::string> out;
    for (const auto& asset : assets) {
        out.push_back(asset->identifier());
    }
    return out;
}

// One call of the assets-library picker's completion block.
struct OldPickerCompletion {
    std::optional<std::vector<photos::PhotoAssetRef>> assets;
    bool cancelled;
};

// A library whose album enumeration never ends, as a stuck back end would.
class StuckAlbumsLibrary : public MVAssetsLibrary {
public:
    using MVAssetsLibrary::MVAssetsLibrary;
    void enumerateGroups(MVAssetsGroupType type, std::function<void(MVAssetsGroupRef, bool*)> block) override {
        if (type != MVAssetsGroupType::Album) {
            MVAssetsLibrary::enumerateGroups(type, std::move(block));
        }
    }
};

// A window of the given frame whose navigation controller shows a plain screen, an in-memory library, and an asset
// grid of type Grid that the test sets up and pushes on the screen.
template <typename Grid> class GridFixture : public ::testing::Test {
protected:
    explicit GridFixture(const ui::Rect& frame) : window(ui::View::make<ui::Window>(frame)), driver(window) {}

    std::shared_ptr<ui::Window> window;
    ui::TestDriver driver;
    std::shared_ptr<ui::NavigationController> navigation =
        std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    std::shared_ptr<photos::MemoryLibrary> library = photos::MemoryLibrary::create();
    std::shared_ptr<Grid> grid = std::make_shared<Grid>();

    void SetUp() override {
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        fnd::MainLoop::drain();
    }
    // `photos` photos, then `videos` videos: "asset100" on, 1000 seconds apart, each in the cloud for
    // `cloudSeconds` of download when above 0.
    void addAssets(int photos, int videos, double cloudSeconds = 0) {
        std::vector<photos::MemoryLibrary::StoredAsset> assets;
        for (int i = 0; i < photos + videos; ++i) {
            assets.push_back(storedAsset("asset" + std::to_string(100 + i),
                                         i < photos ? photos::MediaType::Image : photos::MediaType::Video, 1000.0 * i));
            assets.back().downloadSeconds = cloudSeconds;
        }
        library->addAssets(assets);
    }
    // Pushes the grid and lets it appear and lay out.
    void push() {
        navigation->pushViewController(grid, false);
        driver.advance(0.1);
        window->layoutIfNeeded();
    }
    // A tap on an item as the grid receives it; false when the grid refuses it.
    bool tap(std::size_t item) {
        auto& collection = *grid->collectionView();
        const auto path = ui::IndexPath::forItem(item, 0);
        if (!grid->collectionViewShouldSelectItemAtIndexPath(collection, path)) {
            return false;
        }
        grid->collectionViewDidSelectItemAtIndexPath(collection, path);
        return true;
    }
    std::shared_ptr<MVImagePickerAssetCell> cell(std::size_t item) {
        return std::dynamic_pointer_cast<MVImagePickerAssetCell>(
            grid->collectionView()->cellForItemAtIndexPath(ui::IndexPath::forItem(item, 0)));
    }
    // What a grid shows of its first two items, a photo and a video made by addAssets(1, 1), whichever library
    // they come from: the kind and date in the accessibility label, the video's strip with its duration, each
    // thumbnail once it has arrived; and that a change of the view's size lays out items of the new side.
    void expectCellsShowAPhotoAndAVideo() {
        const auto words = mv_imagePickerCellResources();
        auto photo = cell(0), video = cell(1);
        ASSERT_TRUE(photo && video);
        EXPECT_EQ(photo->accessibilityLabel(), words.photoWord + " " + mvip_localizedDateString(fnd::Date{0}));
        EXPECT_FALSE(photo->showsDetailOverlay());
        EXPECT_EQ(video->accessibilityLabel(), words.videoWord + " " + mvip_localizedDateString(fnd::Date{1000}));
        EXPECT_TRUE(video->showsDetailOverlay());
        EXPECT_EQ(video->detailTextLabel()->text(), std::string("0:59"));
        EXPECT_TRUE(fnd::MainLoop::runUntil(
            [&] { return photo->imageView()->image() != nullptr && video->imageView()->image() != nullptr; }, 10));

        grid->viewWillTransitionToSize({500, 700}, nullptr);
        auto layout =
            std::dynamic_pointer_cast<ui::CollectionViewFlowLayout>(grid->collectionView()->collectionViewLayout());
        ASSERT_TRUE(layout);
        const double side = mv_imagePickerItemSide(500);
        EXPECT_EQ(layout->itemSize(), (ui::Size{side, side}));
    }
};

} // namespace pickertest
