// MVImagePickerAssetsViewController: the photo-library picker's grid of one album's photos and videos, oldest
// first and opened at the newest, with a footer that counts them. In single selection a tap picks the item and
// ends the picking 10 ms later; in multiple selection taps check and uncheck items (within the limits) and the
// confirm button ends it. Ending starts an MVPhotoAssetRequest, during which cells show download rings; when every
// item has arrived the completion handler receives the results. An empty album shows a message instead of the
// grid; library changes update the grid in place and keep the checked items the album still holds.
//
// It shares its cells, footer, layout, selection and buttons with the assets-library picker's grid
// (MVImagePickerGridViewController).
//
// Shared (std::shared_ptr, made by make()); main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MorvUI/MVImagePickerGridSupport.h"
#include "MorvUI/MVImagePickerGridViewController.h"
#include "MorvUI/MVPhotoAssetRequest.h"
#include "MorvUI/MVThumbnailCachingWindow.h"
#include "Photos/ImageManager.h"
#include "UI/BarButtonItem.h"
#include "UI/CollectionView.h"
#include "UI/Image.h"
#include "UI/Label.h"
#include "UI/ViewController.h"

// Called with YES and the results of the picked items, or NO and nullopt when the picking was cancelled.
using MVImagePickerCompletionHandler =
    std::function<void(bool finished, const std::optional<std::vector<MVPhotoAssetResult>>& results)>;

class MVImagePickerAssetsViewController : public MVImagePickerGridViewController, public MVPhotoAssetRequestDelegate {
public:
    ~MVImagePickerAssetsViewController() override;

    // The library the grid's items come from; the shared one unless set before the view loads.
    void setLibrary(std::shared_ptr<photos::Library> library) { library_ = std::move(library); }
    const std::shared_ptr<photos::Library>& library();

    photos::AssetFetchResultRef assetsFetchResults;
    unsigned mediaTypes = kMVImagePickerMediaTypeImage | kMVImagePickerMediaTypeVideo;
    MVImagePickerCompletionHandler completionHandler;

    const std::vector<photos::AssetRef>& selectedAssets() const { return selectedAssets_; }
    const std::shared_ptr<photos::CachingImageManager>& imageManager() const { return imageManager_; }
    const std::shared_ptr<ui::BarButtonItem>& importButton() const { return importButton_; }
    const std::shared_ptr<ui::BarButtonItem>& cancelButton() const { return cancelButton_; }
    const std::shared_ptr<ui::BarButtonItem>& activityIndicator() const { return activityIndicator_; }
    const std::shared_ptr<MVPhotoAssetRequest>& assetRequest() const { return assetRequest_; }
    bool isImportingAssets() const { return assetRequest_ != nullptr; }
    unsigned long numberOfImages() const { return numberOfImages_; }
    unsigned long numberOfVideos() const { return numberOfVideos_; }
    const ui::ViewRef& placeholderView() const { return placeholderView_; }
    bool isPlaceholderVisible() const { return placeholderVisible_; }
    const std::string& placeholderText() const { return placeholderText_; }
    std::optional<std::string> footerText() const;
    const MVThumbnailCachingWindow& cachingWindow() const { return cachingWindow_; }
    // The image manager the asset requests use; the default one over the grid's library unless set.
    void setRequestImageManager(std::shared_ptr<photos::ImageManager> manager) {
        requestImageManager_ = std::move(manager);
    }

    void importSelectedAssets() { endPicking(true); }

    // Screen.
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    // Grid: no taps while the picked items are fetched.
    bool collectionViewShouldSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath& p) override;
    void scrollViewDidScroll(ui::ScrollView&) override;

    // Asset request.
    void assetRequestDownloadDidProgressForAsset(MVPhotoAssetRequest& request, const photos::AssetRef& asset) override;
    void assetRequestDidFinishWithError(MVPhotoAssetRequest& request, const std::optional<fnd::Error>& error) override;

    // Library changes (on the main queue).
    void photoLibraryDidChange(const photos::LibraryChange& change);

private:
    // The grid's items and selection.
    std::size_t numberOfGridItems() const override;
    MVImagePickerGridItem gridItem(std::size_t index) const override;
    void requestThumbnail(const photos::AssetRef& asset, photos::ImageManager::ImageHandler handler) override;
    std::size_t numberOfCheckedItems() const override { return selectedAssets_.size(); }
    bool isItemChecked(std::size_t index) const override;
    bool toggleItem(std::size_t index) override;
    // Also unchecks the cell of the item picked before: a failed request leaves the grid up for another pick.
    void checkOnlyItem(std::size_t index) override;
    // Confirmed with checked items: starts their request (once); otherwise hands the cancellation on.
    void endPicking(bool confirmed) override;
    void updateNavigationBar() override;
    void footerDidLoad(const std::shared_ptr<MVImagePickerAssetsFooterView>& footer) override;
    void libraryDidChange(const photos::LibraryChange& change) override { photoLibraryDidChange(change); }
    // Also sizes the thumbnails to the cells' pixels.
    void updateGridLayout(ui::Size size) override;

    void updateCachedAssets();
    void resetCachedAssets();
    void assetsFetchResultsDidUpdate();
    void updatePlaceholder();
    void setPlaceholderVisible(bool visible, const std::string& text);
    void updateFooter();
    void reloadVisibleCells();
    void synchronizeSelection();
    void finishPicking(bool success);
    std::vector<photos::AssetRef> assetsAtIndexPaths(const std::vector<ui::IndexPath>& paths) const;

    std::shared_ptr<photos::Library> library_;
    std::vector<photos::AssetRef> selectedAssets_;
    std::shared_ptr<photos::CachingImageManager> imageManager_;
    std::shared_ptr<photos::ImageManager> requestImageManager_;
    std::shared_ptr<ui::BarButtonItem> importButton_, cancelButton_, activityIndicator_;
    unsigned long numberOfImages_ = 0, numberOfVideos_ = 0;
    std::weak_ptr<MVImagePickerAssetsFooterView> footerView_;
    std::shared_ptr<MVPhotoAssetRequest> assetRequest_;
    ui::ViewRef placeholderView_;
    bool placeholderVisible_ = false;
    std::string placeholderText_;
    MVThumbnailCachingWindow cachingWindow_;
    ui::Size thumbnailSize_; // the cells' size in pixels
    // Thumbnails cropped to exactly the cells' pixel size.
    static photos::ImageRequestOptions thumbnailOptions() {
        photos::ImageRequestOptions options;
        options.resizeMode = photos::ImageRequestResizeMode::Exact;
        return options;
    }
};
