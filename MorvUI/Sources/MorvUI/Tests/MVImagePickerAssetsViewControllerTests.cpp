/*
 * Drives the asset grid over an in-memory photo library, from opening an album to handing over the
 * chosen items. Each test fills the library, sets any selection limits and then calls show(),
 * which configures the grid and pushes it. Taps change the selection, an import turns it into
 * results, and what the completion handler receives is collected in completions. Library changes
 * and imports arrive through the main loop, so tests pump it until the expected state is reached;
 * animations and delays follow the driver's clock.
 */
#include <gtest/gtest.h>

#include "Foundation/MainLoop.h"
#include "ImagePickerTestSupport.h"
#include "MorvUI/MVImagePickerAssetCell.h"
#include "MorvUI/MVImagePickerAssetsViewController.h"
#include "Photos/MemoryLibrary.h"
#include "UI/AlertController.h"

using namespace ui;

namespace {

// One call of the grid's completion handler. A cancel has finished false and no results, which
// differs from an empty list of results.
struct Completion {
    bool finished;
    std::optional<std::vector<MVPhotoAssetResult>> results;
};

// The grid pushed in a tablet-sized window, over an in-memory album.
class AssetGridTest : public pickertest::GridFixture<MVImagePickerAssetsViewController> {
protected:
    AssetGridTest() : GridFixture(Rect(0, 0, 768, 1024)) {}
    std::vector<Completion> completions;

    // All settings are made before push(), so the grid already has its album and selection mode
    // when it appears. The handler appends rather than overwrites, so a second or unwanted call
    // shows up in completions.
    void show(bool multiple) {
        grid->setLibrary(library);
        grid->assetsFetchResults = library->fetchAssets();
        grid->allowsMultipleSelection = multiple;
        grid->completionHandler = [this](bool finished, const std::optional<std::vector<MVPhotoAssetResult>>& r) {
            completions.push_back({finished, r});
        };
        push();
    }
    // Returns when the condition holds or the limit runs out, without telling which, so callers
    // check the state again afterwards.
    void pump(const std::function<bool()>& until) { fnd::MainLoop::runUntil(until, 10); }
};

} // namespace

TEST_F(AssetGridTest, FooterCountsAndOpensAtTheEnd) {
    addAssets(300, 1);
    show(true);
    EXPECT_EQ(grid->numberOfImages(), 300u);
    EXPECT_EQ(grid->numberOfVideos(), 1u);
    EXPECT_EQ(grid->footerText(), std::string("300 Photos, 1 Video"));
    // Opened at the newest: the end of the content is in view.
    const auto& collection = *grid->collectionView();
    EXPECT_NEAR(collection.contentOffset().y + collection.bounds().height(), collection.contentSize().height, 1);
    EXPECT_FALSE(grid->isPlaceholderVisible());
    // Thumbnails around the visible area are being cached.
    EXPECT_GT(grid->imageManager()->cachingCount(), 0u);
}

TEST_F(AssetGridTest, CellsShowTheirItems) {
    addAssets(1, 1);
    show(false);
    expectCellsShowAPhotoAndAVideo();
}

TEST_F(AssetGridTest, AnEmptyAlbumShowsThePlaceholderUntilAPictureArrives) {
    show(true);
    EXPECT_TRUE(grid->isPlaceholderVisible());
    EXPECT_EQ(grid->placeholderText(), "No photos or videos in this album");
    ASSERT_TRUE(grid->placeholderView());
    EXPECT_FALSE(grid->collectionView()->isScrollEnabled());
    EXPECT_EQ(grid->footerText(), std::nullopt) << "the count footer is not shown above the placeholder";
    addAssets(1, 0);
    // The new picture reaches the grid through the main loop, so the placeholder is still a matter
    // of waiting after addAssets returns.
    pump([&] { return !grid->isPlaceholderVisible(); });
    EXPECT_FALSE(grid->placeholderView());
    EXPECT_TRUE(grid->collectionView()->isScrollEnabled());
    EXPECT_EQ(grid->collectionView()->numberOfItemsInSection(0), 1u);
    EXPECT_EQ(grid->footerText(), std::string("1 Photo, 0 Video"));
}

TEST_F(AssetGridTest, MultipleSelectionWithinTheLimits) {
    addAssets(5, 0);
    grid->limitsMinimumNumberOfSelection = true;
    grid->minimumNumberOfSelection = 2;
    grid->limitsMaximumNumberOfSelection = true;
    grid->maximumNumberOfSelection = 3;
    show(true);
    // A reference to the grid's own button, so each check below reads its present state.
    const auto& button = *grid->importButton();
    EXPECT_FALSE(button.isEnabled());
    EXPECT_TRUE(tap(0));
    EXPECT_FALSE(button.isEnabled());
    // The title carries a count only from two items on; one checked item leaves it plain, and with
    // a minimum of 2 the button stays disabled.
    EXPECT_EQ(button.title(), std::string("Select"));
    EXPECT_TRUE(tap(1));
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.title(), std::string("Select (2)"));
    EXPECT_TRUE(tap(2));
    EXPECT_FALSE(tap(3)); // a fourth is refused
    EXPECT_TRUE(tap(1));  // a checked one is unchecked
    EXPECT_EQ(grid->selectedAssets().size(), 2u);

    // A checked picture deleted from the library leaves the selection.
    library->removeAssets({"asset100"});
    pump([&] { return grid->selectedAssets().size() == 1; });
    driver.advance(0.5); // the batch update's animation ends
    EXPECT_EQ(grid->selectedAssets()[0]->localIdentifier, "asset102");
    EXPECT_EQ(button.title(), std::string("Select"));

    // After the removal index 3 is asset104, so the import has two items again and meets the
    // minimum. The results keep the order of selection, with asset102 first.
    tap(3);
    grid->importSelectedAssets();
    EXPECT_TRUE(grid->isImportingAssets());
    EXPECT_FALSE(tap(0)); // taps are refused while importing
    pump([&] { return !completions.empty(); });
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_TRUE(completions[0].finished);
    ASSERT_TRUE(completions[0].results);
    ASSERT_EQ(completions[0].results->size(), 2u);
    EXPECT_EQ((*completions[0].results)[0].phasset->localIdentifier, "asset102");
    EXPECT_TRUE((*completions[0].results)[1].imageData);
    EXPECT_FALSE(grid->isImportingAssets());
}

TEST_F(AssetGridTest, SingleSelectionEndsTenMillisecondsLater) {
    addAssets(2, 1);
    show(false);
    EXPECT_EQ(grid->navigationItem().rightBarButtonItems().front(), grid->cancelButton());
    // The two photos come first, so index 2 is the video.
    tap(2);
    // 5 ms is short of the delay; the 6 ms added below make 11 ms and pass it. The loop is drained
    // after each step so that whatever is due gets to run.
    driver.clock().advance(0.005);
    fnd::MainLoop::drain();
    EXPECT_FALSE(grid->isImportingAssets());
    EXPECT_TRUE(completions.empty());
    driver.clock().advance(0.006);
    fnd::MainLoop::drain();
    // The request has started (and may already have ended: the item is on the device).
    EXPECT_TRUE(grid->isImportingAssets() || !completions.empty());
    pump([&] { return !completions.empty(); });
    ASSERT_TRUE(completions[0].results);
    EXPECT_TRUE((*completions[0].results)[0].asset); // the video's file
    // Cancel hands NO and nothing.
    grid->cancel();
    EXPECT_FALSE(completions.back().finished);
    EXPECT_FALSE(completions.back().results);
}

TEST_F(AssetGridTest, LeavingDuringADownloadEndsSilently) {
    addAssets(2, 0, 5);
    show(true);
    tap(0);
    grid->importSelectedAssets();
    driver.advance(0.35);
    // Waits for the download to report progress, so that the grid is left in the middle of it and
    // not before it began.
    pump([&] { return grid->assetRequest() && grid->assetRequest()->hasProgressForAsset(grid->selectedAssets()[0]); });
    auto downloading = cell(0);
    ASSERT_TRUE(downloading);
    EXPECT_TRUE(downloading->progressVisible());
    EXPECT_EQ(grid->navigationItem().rightBarButtonItems().front(), grid->activityIndicator());
    EXPECT_GT(downloading->progress(), 0);
    navigation->popViewControllerAnimated(false);
    driver.advance(0.5);
    // Leaving ends the import itself; only after that can the checks show that neither a
    // completion nor an error alert followed.
    pump([&] { return !grid->isImportingAssets(); });
    EXPECT_TRUE(completions.empty());
    EXPECT_FALSE(grid->presentedViewController());
}

TEST_F(AssetGridTest, AFileThatVanishedShowsItsCauseAndKeepsTheSelection) {
    addAssets(3, 0);
    show(true);
    tap(1);
    // Index 1 is the checked asset101. It is put into the library again as the same asset, now
    // with an error, so that importing it fails.
    auto broken = library->fetchAssets()->objectAtIndex(1);
    photos::MemoryLibrary::StoredAsset stored;
    stored.asset = *broken;
    stored.error = fnd::Error::withDescription(photos::kPhotosErrorDomain, photos::kPhotosErrorMissingResource,
                                               "The file \"asset101\" cannot be read: No such file or directory.");
    library->addAsset(stored);
    // The condition is never true, so the loop runs to its limit and the library's change is
    // handled before the import starts.
    pump([&] { return false; });
    grid->importSelectedAssets();
    pump([&] { return grid->presentedViewController() != nullptr; });
    // The cast gives null for any other kind of controller, so the assertion also proves that an
    // alert is what appeared.
    auto* alert = dynamic_cast<AlertController*>(grid->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), std::string("Error"));
    // The message is the error's own description, word for word. No completion is reported, and
    // the selection stays so that the import can be tried again.
    EXPECT_EQ(alert->message(), std::string("The file \"asset101\" cannot be read: No such file or directory."));
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(grid->selectedAssets().size(), 1u);
    EXPECT_FALSE(grid->isImportingAssets());
}
