/*
 * Drives the older asset grid over an in-memory library and checks its counts, selection rules and
 * results. A test adds its assets first and then calls show(), which hands the grid its group and
 * settings before pushing it. Taps, done and cancel then act on the grid, and what it reports
 * collects in completions. Time moves only when a test advances the driver or its clock, and
 * queued work is run through the main loop.
 */
#include <gtest/gtest.h>

#include "Foundation/MainLoop.h"
#include "ImagePickerTestSupport.h"
#include "MorvUI/MVImagePickerAssetCell.h"
#include "MorvUI/MVOldImagePickerAssetsViewController.h"
#include "Photos/MemoryLibrary.h"

using namespace ui;
using photos::MediaType;
using pickertest::ids;

namespace {

// The grid of the camera roll pushed in a phone-sized window.
class OldAssetGridTest : public pickertest::GridFixture<MVOldImagePickerAssetsViewController> {
protected:
    OldAssetGridTest() : GridFixture(Rect(0, 0, 320, 480)) {}
    // One entry per call of the completion block, so an empty list means the grid has not reported
    // yet.
    std::vector<pickertest::OldPickerCompletion> completions;

    void show(bool multiple, int filter = kMVAssetsFilterAll) {
        MVAssetsLibrary assetsLibrary(library);
        grid->assetsGroup = assetsLibrary.groupsOfType(MVAssetsGroupType::SavedPhotos).front();
        // The filter goes to both the group and the grid, and before the push, so the grid opens
        // with it in place.
        grid->assetsGroup->setAssetsFilter(filter);
        grid->filterType = filter;
        grid->allowsMultipleSelection = multiple;
        grid->completionBlock = [this](const std::optional<std::vector<photos::PhotoAssetRef>>& assets,
                                       bool cancelled) {
            completions.push_back({assets, cancelled});
        };
        push();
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
    // Four cells of 79 take 316 points and leave 4 for the spacing.
    EXPECT_EQ(layout->itemSize(), (Size{79, 79})); // 320 points: 4 columns
    const auto& collection = *grid->collectionView();
    // Opening at the end can only be seen if the content is taller than the view: 41 items in 4
    // columns make 11 rows, at least 869 points.
    EXPECT_GT(collection.contentSize().height, collection.bounds().height());
    EXPECT_NEAR(collection.contentOffset().y + collection.bounds().height(), collection.contentSize().height, 1);
}

TEST_F(OldAssetGridTest, CellsShowTheirItems) {
    addAssets(1, 1);
    show(false);
    expectCellsShowAPhotoAndAVideo();
}

TEST_F(OldAssetGridTest, PhotosOnlyListsAndCountsPhotos) {
    addAssets(3, 1);
    show(true, kMVAssetsFilterPhotos);
    EXPECT_EQ(grid->assets().size(), 3u);
    // The video is still counted although the filter keeps it out of the list and the footer.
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
    // A single checked item gives the plain title; the count appears from two on.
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
    // Item 2 is the video, after the two photos.
    tap(2);
    driver.clock().advance(0.005);
    fnd::MainLoop::drain();
    EXPECT_TRUE(completions.empty());
    // 5 + 6 = 11 milliseconds, just past the delay of 10.
    driver.clock().advance(0.006);
    fnd::MainLoop::drain();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(ids(*completions[0].assets), (std::vector<std::string>{"asset102"}));
    // The picked asset answers the older interface's properties.
    const auto& picked = *completions[0].assets->front();
    EXPECT_EQ(picked.valueForProperty(photos::kAssetPropertyType), fnd::Value(photos::kAssetTypeVideo));
    EXPECT_EQ(picked.valueForProperty(photos::kAssetPropertyDuration), fnd::Value(59.9));
    EXPECT_EQ(picked.valueForProperty(photos::kAssetPropertyDate), fnd::Value(fnd::Date{2000.0}));

    // Cancelling reports no list at all rather than an empty one, and adds a second entry.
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
    library->addAsset(pickertest::storedAsset("early", MediaType::Image, -1)); // first in the grid
    // This one is checked, so it must drop out of the selection as well as the grid.
    library->removeAssets({"asset102"});
    // Five is also the count before the change, so the first identifier is tested too. With only
    // the addition applied there would be six.
    fnd::MainLoop::runUntil([&] { return grid->assets().size() == 5 && grid->assets()[0]->identifier() == "early"; },
                            10);
    driver.advance(0.1);
    grid->collectionView()->layoutIfNeeded();
    EXPECT_EQ(ids(grid->selectedAssets()), (std::vector<std::string>{"asset101", "asset104"}));
    EXPECT_EQ(grid->doneButton()->title(), std::string("Select (2)"));
    // early, 100, 101, 103, 104: the cells show the checks at the new places.
    for (std::size_t item = 0; item < 5; ++item) {
        auto shown = cell(item);
        ASSERT_TRUE(shown) << item;
        EXPECT_EQ(shown->checked(), item == 2 || item == 4) << item;
    }
}
