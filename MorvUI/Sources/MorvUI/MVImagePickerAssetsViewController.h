// MVImagePickerAssetsViewController: the photo-library picker's grid of one album's photos and videos, oldest
// first and opened at the newest, with a footer that counts them. In single selection a tap picks the item and
// ends the picking 10 ms later; in multiple selection taps check and uncheck items (within the limits) and the
// confirm button ends it. Ending starts an MVPhotoAssetRequest, during which cells show download rings; when every
// item has arrived the completion handler receives the results. An empty album shows a message instead of the
// grid; library changes update the grid in place and keep the checked items the album still holds.
//
// MVImagePickerAssetsFooterView: the footer's centred grey count text. mvip_localizedDateString: a date as the
// cells' accessibility labels say it.
//
// Shared (std::shared_ptr, made by make()); main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "MorvUI/MVImagePickerGridSupport.h"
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

class MVImagePickerAssetsFooterView : public ui::CollectionReusableView {
public:
    explicit MVImagePickerAssetsFooterView(const ui::Rect& frame = ui::Rect());
    const std::shared_ptr<ui::Label>& textLabel() const { return textLabel_; }

private:
    std::shared_ptr<ui::Label> textLabel_;
};

// "Hmm" today, "dMMMMHmm" this year, "dMMMMyyyyHmm" otherwise, in the current locale.
std::string mvip_localizedDateString(fnd::Date date);

class MVImagePickerAssetsViewController : public ui::ViewController,
                                          public ui::CollectionViewDataSource,
                                          public ui::CollectionViewDelegateFlowLayout,
                                          public MVPhotoAssetRequestDelegate {
public:
    MVImagePickerAssetsViewController();
    ~MVImagePickerAssetsViewController() override;

    // The library the grid's items come from; the shared one unless set before the view loads.
    void setLibrary(std::shared_ptr<photos::Library> library) { library_ = std::move(library); }
    const std::shared_ptr<photos::Library>& library();

    photos::AssetFetchResultRef assetsFetchResults;
    unsigned mediaTypes = kMVImagePickerMediaTypeImage | kMVImagePickerMediaTypeVideo;
    bool allowsMultipleSelection = false;
    bool limitsMinimumNumberOfSelection = false;
    unsigned long minimumNumberOfSelection = 0;
    bool limitsMaximumNumberOfSelection = false;
    unsigned long maximumNumberOfSelection = 0;
    std::optional<std::string> selectionButtonTitle;
    std::optional<gfx::Color> selectionTintColor;
    MVImagePickerCompletionHandler completionHandler;

    const std::vector<photos::AssetRef>& selectedAssets() const { return selectedAssets_; }
    const std::shared_ptr<ui::CollectionView>& collectionView() const { return collectionView_; }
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

    void importSelectedAssets() { didFinishPickingCompleted(true); }
    void cancel() { didFinishPickingCompleted(false); }

    // Screen.
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator* coordinator) override;

    // Grid.
    std::size_t collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t section) override;
    ui::CollectionViewCellRef collectionViewCellForItemAtIndexPath(ui::CollectionView&,
                                                                   const ui::IndexPath& p) override;
    ui::CollectionReusableViewRef collectionViewViewForSupplementaryElementOfKind(ui::CollectionView&,
                                                                                  const std::string& kind,
                                                                                  const ui::IndexPath& p) override;
    bool collectionViewShouldSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath& p) override;
    void collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath& p) override;
    void scrollViewDidScroll(ui::ScrollView&) override;

    // Asset request.
    void assetRequestDownloadDidProgressForAsset(MVPhotoAssetRequest& request, const photos::AssetRef& asset) override;
    void assetRequestDidFinishWithError(MVPhotoAssetRequest& request, const std::optional<fnd::Error>& error) override;

    // Library changes (on the main queue).
    void photoLibraryDidChange(const photos::LibraryChange& change);

private:
    void updateCollectionViewLayoutForContentSize(ui::Size size);
    void updateNavigationBar();
    void updateCachedAssets();
    void resetCachedAssets();
    void assetsFetchResultsDidUpdate();
    void updatePlaceholder();
    void setPlaceholderVisible(bool visible, const std::string& text);
    void updateFooter();
    void reloadVisibleCells();
    void synchronizeSelection();
    void didFinishPickingCompleted(bool completed);
    void finishPicking(bool success);
    std::vector<photos::AssetRef> assetsAtIndexPaths(const std::vector<ui::IndexPath>& paths) const;
    std::string localized(const std::string& key) const { return mv_imagePickerLocalizedString(key); }

    std::shared_ptr<photos::Library> library_;
    std::shared_ptr<ui::CollectionView> collectionView_;
    std::shared_ptr<ui::CollectionViewFlowLayout> layout_;
    std::vector<photos::AssetRef> selectedAssets_;
    std::shared_ptr<photos::CachingImageManager> imageManager_;
    std::shared_ptr<photos::ImageManager> requestImageManager_;
    std::shared_ptr<ui::BarButtonItem> importButton_, cancelButton_, activityIndicator_;
    unsigned long numberOfImages_ = 0, numberOfVideos_ = 0;
    std::weak_ptr<MVImagePickerAssetsFooterView> footerView_;
    std::shared_ptr<MVPhotoAssetRequest> assetRequest_;
    ui::ViewRef placeholderView_;
    bool appeared_ = false, placeholderVisible_ = false;
    std::string placeholderText_;
    MVThumbnailCachingWindow cachingWindow_;
    ui::Size thumbnailSize_; // the cells' size in pixels
    // Thumbnails cropped to exactly the cells' pixel size.
    static photos::ImageRequestOptions thumbnailOptions() {
        photos::ImageRequestOptions options;
        options.resizeMode = photos::ImageRequestResizeMode::Exact;
        return options;
    }
    std::unique_ptr<fnd::ObservationToken> changeObservation_;
    std::optional<MVImagePickerCellResources> cellResources_;
};
