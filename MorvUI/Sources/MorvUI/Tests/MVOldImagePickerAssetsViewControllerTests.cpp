#include <gtest/gtest.h>

#include "Foundation/MainLoop.h"
#include "MorvUI/MVImagePickerAssetCell.h"
#include "MorvUI/MVOldImagePickerAssetsViewController.h"
#include "Photos/MemoryLibrary.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;
using photos::MediaType;

namespace {

struct Completion {
    std::optional<std::vector<photos::PhotoAssetRef>> assets;
    bool cancelled;
};

// A window whose navigation controller shows a plain screen with the grid of the camera roll pushed on it.
class OldAssetGridTest : public ::testing::Test {
protected:
    std::shared_ptr<Window> window = View::make<Window>(Rect(0, 0, 320, 480));
    TestDriver driver{window};
    std::shared_ptr<NavigationController> navigation =
        std::make_shared<NavigationController>(std::make_shared<ViewController>());
    std::shared_ptr<photos::MemoryLibrary> library = photos::MemoryLibrary::create();
    std::shared_ptr<MVOldImagePickerAssetsViewController> grid =
        std::make_shared<MVOldImagePickerAssetsViewController>();
    std::vector<Completion> completions;

    void SetUp() override {
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        fnd::MainLoop::drain();
    }
    photos::MemoryLibrary::StoredAsset stored(const std::string& id, MediaType type, double date) {
        photos::MemoryLibrary::StoredAsset s;
        s.asset.localIdentifier = id;
        s.asset.mediaType = type;
        s.asset.pixelWidth = 64;
        s.asset.pixelHeight = 48;
        s.asset.duration = 59.9;
        s.asset.creationDate = fnd::Date{date};
        return s;
    }
    void addAssets(int photos, int videos) {
        std::vector<photos::MemoryLibrary::StoredAsset> assets;
        for (int i = 0; i < photos + videos; ++i) {
            assets.push_back(stored("asset" + std::to_string(100 + i), i < photos ? MediaType::Image : MediaType::Video,
                                    1000.0 * i));
        }
        library->addAssets(assets);
    }
    void show(bool multiple, int filter = kMVAssetsFilterAll) {
        MVAssetsLibrary assetsLibrary(library);
        grid->assetsGroup = assetsLibrary.groupsOfType(MVAssetsGroupType::SavedPhotos).front();
        grid->assetsGroup->setAssetsFilter(filter);
        grid->filterType = filter;
        grid->allowsMultipleSelection = multiple;
        grid->completionBlock = [this](const std::optional<std::vector<photos::PhotoAssetRef>>& assets,
                                       bool cancelled) {
            completions.push_back({assets, cancelled});
        };
        navigation->pushViewController(grid, false);
        driver.advance(0.1);
        window->layoutIfNeeded();
    }
    bool tap(std::size_t item) {
        auto& collection = *grid->collectionView();
        const auto path = IndexPath::forItem(item, 0);
        if (!grid->collectionViewShouldSelectItemAtIndexPath(collection, path)) {
            return false;
        }
        grid->collectionViewDidSelectItemAtIndexPath(collection, path);
        return true;
    }
    static std::vector<std::string> ids(const std::vector<photos::PhotoAssetRef>& assets) {
        std::vector<std::string> out;
        for (const auto& asset : assets) {
            out.push_back(asset->identifier());
        }
        return out;
    }
};

} // namespace

TEST_F(OldAssetGridTest, CountsWhateverTheFilterAndOpensAtTheEnd) {
    addAssets(40, 1);
    show(true);
    EXPECT_EQ(grid->assets().size(), 41u);
    EXPECT_EQ(grid->footerText(), "40 Photos, 1 Video");
    auto layout = std::dynamic_pointer_cast<CollectionViewFlowLayout>(grid->collectionView()->collectionViewLayout());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->itemSize(), (Size{79, 79})); // 320 points: 4 columns
    const auto& collection = *grid->collectionView();
    EXPECT_GT(collection.contentSize().height, collection.bounds().height());
    EXPECT_NEAR(collection.contentOffset().y + collection.bounds().height(), collection.contentSize().height, 1);
}

TEST_F(OldAssetGridTest, PhotosOnlyListsAndCountsPhotos) {
    addAssets(3, 1);
    show(true, kMVAssetsFilterPhotos);
    EXPECT_EQ(grid->assets().size(), 3u);
    EXPECT_EQ(grid->numberOfVideos(), 1u);
    EXPECT_EQ(grid->footerText(), "3 Photos");
}

TEST_F(OldAssetGridTest, MultipleSelectionWithinTheMaximum) {
    addAssets(4, 0);
    grid->limitsMaximumNumberOfSelection = true;
    grid->maximumNumberOfSelection = 2;
    show(true);
    const auto& button = *grid->doneButton();
    EXPECT_FALSE(button.isEnabled());
    EXPECT_TRUE(tap(2));
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.title(), std::string("Select"));
    EXPECT_TRUE(tap(0));
    EXPECT_EQ(button.title(), std::string("Select (2)"));
    EXPECT_FALSE(tap(3)); // a third is refused
    EXPECT_TRUE(tap(2));  // unchecking one allows it again
    EXPECT_TRUE(tap(3));
    grid->done();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_FALSE(completions[0].cancelled);
    ASSERT_TRUE(completions[0].assets);
    EXPECT_EQ(ids(*completions[0].assets), (std::vector<std::string>{"asset100", "asset103"})); // grid order
}

TEST_F(OldAssetGridTest, SingleSelectionEndsTenMillisecondsLaterAndCancelCancels) {
    addAssets(2, 1);
    show(false);
    EXPECT_EQ(grid->navigationItem().rightBarButtonItems().front(), grid->doneButton());
    tap(2);
    driver.clock().advance(0.005);
    fnd::MainLoop::drain();
    EXPECT_TRUE(completions.empty());
    driver.clock().advance(0.006);
    fnd::MainLoop::drain();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(ids(*completions[0].assets), (std::vector<std::string>{"asset102"}));
    // The picked asset answers the older interface's properties.
    const auto& picked = *completions[0].assets->front();
    EXPECT_EQ(picked.valueForProperty(photos::kAssetPropertyType), fnd::Value(photos::kAssetTypeVideo));
    EXPECT_EQ(picked.valueForProperty(photos::kAssetPropertyDuration), fnd::Value(59.9));
    EXPECT_EQ(picked.valueForProperty(photos::kAssetPropertyDate), fnd::Value(fnd::Date{2000.0}));

    grid->cancel();
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_FALSE(completions[1].assets);
    EXPECT_TRUE(completions[1].cancelled);
}

TEST_F(OldAssetGridTest, ALibraryChangeKeepsTheCheckedAtTheirNewPlaces) {
    addAssets(5, 0);
    show(true);
    tap(1);
    tap(2);
    tap(4);
    library->addAsset(stored("early", MediaType::Image, -1)); // first in the grid
    library->removeAssets({"asset102"});
    fnd::MainLoop::runUntil([&] { return grid->assets().size() == 5 && grid->assets()[0]->identifier() == "early"; },
                            10);
    driver.advance(0.1);
    grid->collectionView()->layoutIfNeeded();
    EXPECT_EQ(ids(grid->selectedAssets()), (std::vector<std::string>{"asset101", "asset104"}));
    EXPECT_EQ(grid->doneButton()->title(), std::string("Select (2)"));
    // early, 100, 101, 103, 104: the cells show the checks at the new places.
    for (std::size_t item = 0; item < 5; ++item) {
        auto cell = std::dynamic_pointer_cast<MVImagePickerAssetCell>(
            grid->collectionView()->cellForItemAtIndexPath(IndexPath::forItem(item, 0)));
        ASSERT_TRUE(cell) << item;
        EXPECT_EQ(cell->checked(), item == 2 || item == 4) << item;
    }
}
