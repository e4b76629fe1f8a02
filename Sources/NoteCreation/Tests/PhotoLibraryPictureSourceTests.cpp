// The photo library source of the picture road: the photo picker over the library (albums with their thumbnail
// stacks and counts, pictures only), over the whole screen with a dark status bar on its light bars whatever
// presented it; a picture tapped in an album's grid goes to the preparation screen, cropped to its page; Cancel
// ends the road NO.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Foundation/MainLoop.h"
#include "MorvUI/MVImagePickerAssetsViewController.h"
#include "Photos/MemoryLibrary.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDImagePreparationViewController.h"
#include "VDPictureSources.h"

namespace {

// What presents the road: a screen under a dark bar, whose status bar text is light.
class DarkBarredParent : public ui::ViewController {
public:
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
};

fnd::Data fileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return fnd::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Road {
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    std::shared_ptr<DarkBarredParent> parent = std::make_shared<DarkBarredParent>();
    std::unique_ptr<ui::TestDriver> driver;
    std::shared_ptr<photos::MemoryLibrary> library = photos::MemoryLibrary::create();
    std::shared_ptr<VDImageImportHelper> helper = VDImageImportHelper::create();
    std::vector<bool> endings;
    std::vector<bool> shown;

    Road() {
        // An album "Notes" with the sample photograph, a plain picture and a video (which is not offered).
        std::vector<photos::MemoryLibrary::StoredAsset> assets(3);
        assets[0].asset.localIdentifier = "Notes/page.jpg";
        assets[0].asset.pixelWidth = 1600;
        assets[0].asset.pixelHeight = 1200;
        assets[0].data = photos::AssetData{fileBytes(VINDEL_SAMPLE_PICTURE), "public.jpeg", 1};
        assets[1].asset.localIdentifier = "Notes/grey.png";
        assets[2].asset.localIdentifier = "Notes/clip.mp4";
        assets[2].asset.mediaType = photos::MediaType::Video;
        std::vector<std::string> members;
        for (std::size_t i = 0; i < assets.size(); ++i) {
            assets[i].asset.creationDate = fnd::Date{800000000.0 + i};
            if (!assets[i].asset.pixelWidth) {
                assets[i].asset.pixelWidth = assets[i].asset.pixelHeight = 64;
            }
            members.push_back(assets[i].asset.localIdentifier);
        }
        library->addAssets(assets);
        library->setAlbum({"album/Notes", "Notes"}, members);
        VDImageImportHelper::setPictureSourceFactory(
            [library = library](VDImageSourceType) { return VDPhotoLibraryPictureSource::make(library); });
        window->setRootViewController(parent);
        window->makeKeyAndVisible();
        driver = std::make_unique<ui::TestDriver>(window);
        driver->advance(0.1);
        helper->setPictureShownHandler([this](bool croppedToPage) { shown.push_back(croppedToPage); });
        helper->presentPickerFomRect(ui::Rect(), parent, VDImageSourceTypePhotoLibrary, nullptr,
                                     [this](bool success, const gfx::ImageHandle&, const std::optional<fnd::Data>&,
                                            const std::optional<fnd::Data>&, const VDImageImportResult&,
                                            const std::optional<fnd::Error>&) { endings.push_back(success); });
        driver->advance(1.0);
    }
    ~Road() {
        VDImageImportHelper::setPictureSourceFactory(nullptr);
        window->setRootViewController(nullptr);
        driver->advance(1);
    }
    VDPhotoLibraryPictureSource* source() const {
        return dynamic_cast<VDPhotoLibraryPictureSource*>(parent->presentedViewController());
    }
    // Moves the clock and serves the main queue until `done` holds (the picture arrives from the library's queue).
    bool advanceUntil(const std::function<bool()>& done) {
        return fnd::MainLoop::runUntil(
            [&] {
                driver->advance(0.05);
                return done();
            },
            60);
    }
};

} // namespace

TEST(PhotoLibraryPictureSourceTest, ThePickerShowsTheAlbumsOverTheWholeScreenWithADarkStatusBar) {
    Road road;
    auto* source = road.source();
    ASSERT_TRUE(source) << "the photo picker is presented";
    EXPECT_EQ(source->modalPresentationStyle(), ui::ModalPresentationStyle::FullScreen);
    // The bars are light: the status bar's text is dark, though the screen under it has light text.
    EXPECT_EQ(source->preferredStatusBarStyle(), ui::StatusBarStyle::Default);
    EXPECT_EQ(source->topViewController(), source->picker().get());
    auto& picker = *source->picker();
    EXPECT_EQ(picker.mediaTypes(), unsigned(kMVImagePickerMediaTypeImage));
    EXPECT_FALSE(picker.allowsMultipleSelection);
    // The library's own albums first, then the user's album with its two pictures (the video is left out).
    const auto& groups = picker.displayedCollectionsGroups();
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[1]->count(), 1u);
    const auto notes = groups[1]->assetCollectionAtIndex(0);
    EXPECT_EQ(notes->localizedTitle, "Notes");
    EXPECT_EQ(road.library->fetchAssetsInCollection(*notes, {})->count(), 3u);

    source->picker()->cancel();
    road.driver->advance(1.0);
    EXPECT_EQ(road.endings, std::vector<bool>{false});
    EXPECT_EQ(road.parent->presentedViewController(), nullptr);
    EXPECT_TRUE(road.shown.empty());
}

TEST(PhotoLibraryPictureSourceTest, APictureTappedInAnAlbumOpensOnThePreparationScreenCroppedToItsPage) {
    Road road;
    auto* source = road.source();
    ASSERT_TRUE(source);
    auto& picker = *source->picker();
    picker.tableViewDidSelectRowAtIndexPath(*picker.tableView(), ui::IndexPath::forRow(0, 1));
    road.driver->advance(1.0);
    auto* grid = dynamic_cast<MVImagePickerAssetsViewController*>(source->topViewController());
    ASSERT_TRUE(grid) << "the album's grid is pushed";
    ASSERT_EQ(grid->assetsFetchResults->count(), 2u) << "pictures only";
    std::optional<std::size_t> page;
    for (std::size_t i = 0; i < grid->assetsFetchResults->count(); ++i) {
        if (grid->assetsFetchResults->objectAtIndex(i)->localIdentifier == "Notes/page.jpg") {
            page = i;
        }
    }
    ASSERT_TRUE(page);
    grid->collectionViewDidSelectItemAtIndexPath(*grid->collectionView(), ui::IndexPath::forItem(*page, 0));
    ASSERT_TRUE(road.advanceUntil([&] { return !road.shown.empty(); })) << "the picture reaches the preparation";
    auto preparation = road.helper->preparationViewController();
    ASSERT_TRUE(preparation);
    EXPECT_EQ(road.shown, std::vector<bool>{true});
    EXPECT_FALSE(preparation->context()->hasFullImageFrame());
    EXPECT_EQ(road.parent->presentedViewController(), preparation->navigationController());
    EXPECT_TRUE(road.endings.empty());
    preparation->cancelAction();
    road.driver->advance(1.0);
    EXPECT_EQ(road.endings, std::vector<bool>{false});
}
