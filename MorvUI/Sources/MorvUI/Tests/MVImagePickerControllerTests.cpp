#include <gtest/gtest.h>

#include <algorithm>

#include "Foundation/MainLoop.h"
#include "MorvUI/MVImagePickerController.h"
#include "MorvUI/MVImagePickerRootCell.h"
#include "Photos/MemoryLibrary.h"
#include "Photos/PhotoLibrary.h"
#include "UI/AlertController.h"
#include "UI/NavigationController.h"
#include "UI/Renderer.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;
using photos::MediaType;

namespace {

class PhotoPickerTest : public ::testing::Test {
protected:
    std::shared_ptr<Window> window = View::make<Window>(Rect(0, 0, 768, 1024));
    TestDriver driver{window};
    std::shared_ptr<photos::MemoryLibrary> library = photos::MemoryLibrary::create();
    std::shared_ptr<MVImagePickerController> picker = std::make_shared<MVImagePickerController>();
    std::shared_ptr<NavigationController> navigation;

    void TearDown() override {
        window->setRootViewController(nullptr);
        fnd::MainLoop::drain();
        photos::PhotoLibrary::setAuthorizationStatus(photos::AuthorizationStatus::NotDetermined);
    }
    void album(const std::string& title, int photos, int videos, const gfx::Color& color) {
        std::vector<photos::MemoryLibrary::StoredAsset> assets;
        std::vector<std::string> members;
        for (int i = 0; i < photos + videos; ++i) {
            photos::MemoryLibrary::StoredAsset s;
            s.asset.localIdentifier = title + "/" + std::to_string(i);
            s.asset.mediaType = i < photos ? MediaType::Image : MediaType::Video;
            s.asset.pixelWidth = s.asset.pixelHeight = 32;
            s.asset.creationDate = fnd::Date{double(i)};
            s.color = color;
            assets.push_back(s);
            members.push_back(s.asset.localIdentifier);
        }
        library->addAssets(assets);
        library->setAlbum({"album/" + title, title}, members);
    }
    void show() {
        picker->setLibrary(library);
        navigation = std::make_shared<NavigationController>(picker);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        driver.advance(0.1);
        window->layoutIfNeeded();
    }
    std::vector<std::string> rowTitles(std::size_t section) {
        std::vector<std::string> titles;
        auto& table = *picker->tableView();
        for (std::size_t row = 0; row < picker->tableViewNumberOfRowsInSection(table, section); ++row) {
            titles.push_back(
                picker->displayedCollectionsGroups()[section]->assetCollectionAtIndex(row)->localizedTitle);
        }
        return titles;
    }
    std::shared_ptr<MVImagePickerRootCell> row(std::size_t section, std::size_t index) {
        return std::dynamic_pointer_cast<MVImagePickerRootCell>(
            picker->tableViewCellForRowAtIndexPath(*picker->tableView(), IndexPath::forRow(index, section)));
    }
};

const gfx::Color kControllerRed = gfx::Color::colorWithRed(1, 0, 0, 1);
const gfx::Color kControllerBlue = gfx::Color::colorWithRed(0, 0, 1, 1);

} // namespace

TEST_F(PhotoPickerTest, SectionsAlbumsAndStacks) {
    album("c", 3, 0, kControllerRed);
    album("A", 1, 0, kControllerRed);
    album("b", 2, 0, kControllerBlue);
    album("Empty", 0, 0, kControllerRed);
    show();
    EXPECT_EQ(picker->title(), std::string("Photos"));
    ASSERT_EQ(picker->displayedCollectionsGroups().size(), 2u);
    // The library's own albums first (the whole library, then the smart albums that hold items: no favourite,
    // panorama, video or hidden picture here, so none of those), then the user's, by title; an empty one is not
    // listed.
    EXPECT_EQ(rowTitles(0), std::vector<std::string>{"All Photos"});
    EXPECT_EQ(rowTitles(1), (std::vector<std::string>{"A", "b", "c"}));
    EXPECT_EQ(picker->tableViewTitleForHeaderInSection(*picker->tableView(), 1), std::string("My Albums"));
    // 1, 2, 3 assets: 0, 1, 2 strips; the count as the subtitle.
    struct Case {
        std::size_t row, slices;
        const char* subtitle;
    };
    for (const Case c : {Case{0, 0, "1"}, Case{1, 1, "2"}, Case{2, 2, "3"}}) {
        auto cell = row(1, c.row);
        EXPECT_EQ(cell->thumbnailView()->numberOfSlices(), c.slices) << c.row;
        EXPECT_EQ(cell->subtitle(), std::string(c.subtitle)) << c.row;
    }
}

TEST_F(PhotoPickerTest, VideosOnlyFetchesNoPictureOnlySeries) {
    album("Trip", 2, 1, kControllerRed);
    picker->setMediaTypes(kMVImagePickerMediaTypeVideo);
    show();
    EXPECT_EQ(picker->title(), std::string("Videos"));
    const auto& fetched = picker->fetchedSeries();
    for (const char* series : {"AlbumPanoramas", "AlbumBursts", "AlbumSyncedFaces"}) {
        EXPECT_EQ(std::count(fetched.begin(), fetched.end(), series), 0) << series;
    }
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), std::string("AlbumVideos")), 1);
    EXPECT_EQ(row(1, 0)->subtitle(), std::string("1"));
    // Back to both: reloaded at once.
    picker->setMediaTypes(kMVImagePickerMediaTypeImage | kMVImagePickerMediaTypeVideo);
    EXPECT_EQ(std::count(picker->fetchedSeries().begin(), picker->fetchedSeries().end(), std::string("AlbumPanoramas")),
              1);
}

TEST_F(PhotoPickerTest, ALateThumbnailForAReusedRowIsDropped) {
    album("A", 1, 0, kControllerRed);
    show();
    // Configured, then taken for another row (its tag moves on) before its thumbnail arrives: nothing is shown.
    auto late = row(1, 0);
    late->setTag(late->tag() + 1);
    auto current = row(1, 0);
    fnd::MainLoop::runUntil([&] { return current->thumbnailView()->sliceViewAtIndex(0)->image() != nullptr; }, 10);
    fnd::MainLoop::runUntil([] { return false; }, 0.1);
    ASSERT_TRUE(current->thumbnailView()->sliceViewAtIndex(0)->image());
    EXPECT_EQ(pixelAt(current->thumbnailView()->sliceViewAtIndex(0)->image()->image()->CGImage(), 1, 1).r, 255);
    EXPECT_FALSE(late->thumbnailView()->sliceViewAtIndex(0)->image());
}

TEST_F(PhotoPickerTest, ChoosingAnAlbumOpensItsGridAndNewPicturesAppear) {
    album("Trip", 2, 0, kControllerRed);
    show();
    std::vector<bool> finished;
    picker->completionHandler = [&](bool done, const auto&) { finished.push_back(done); };
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), IndexPath::forRow(0, 1));
    driver.advance(1);
    auto grid = dynamic_cast<MVImagePickerAssetsViewController*>(navigation->topViewController());
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->title(), std::string("Trip"));
    EXPECT_EQ(grid->assetsFetchResults->count(), 2u);
    // Oldest first.
    EXPECT_EQ(grid->assetsFetchResults->firstObject()->localIdentifier, "Trip/0");
    grid->cancel();
    EXPECT_EQ(finished, (std::vector<bool>{false}));

    // A picture copied into the album meanwhile reaches the album list.
    navigation->popViewControllerAnimated(false);
    photos::MemoryLibrary::StoredAsset added;
    added.asset = {"Trip/9", MediaType::Image, 8, 8, fnd::Date{100.0}};
    library->addAsset(added);
    library->setAlbum({"album/Trip", "Trip"}, {"Trip/0", "Trip/1", "Trip/9"});
    fnd::MainLoop::runUntil([&] { return row(1, 0)->subtitle() == std::string("3"); }, 10);
    EXPECT_EQ(row(1, 0)->subtitle(), std::string("3"));
}

TEST_F(PhotoPickerTest, AccessRequest) {
    show();
    std::vector<bool> answers;
    photos::PhotoLibrary::setAuthorizationStatus(photos::AuthorizationStatus::Authorized);
    mv_requestPhotoAccess(*picker, [&](bool granted) { answers.push_back(granted); });
    EXPECT_EQ(answers, (std::vector<bool>{true})); // at once
    photos::PhotoLibrary::setAuthorizationStatus(photos::AuthorizationStatus::Denied);
    mv_requestPhotoAccess(*picker, [&](bool granted) { answers.push_back(granted); });
    driver.advance(0.5);
    auto* alert = dynamic_cast<AlertController*>(picker->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), std::string("No Access to Photos"));
    ASSERT_EQ(alert->actions().size(), 1u);
    alert->actions()[0]->handler()(*alert->actions()[0]);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}
