#include "MorvUI/MVOldImagePickerAssetsViewController.h"

#include <algorithm>

#include "EXDebug.h"
#include "UI/NavigationBar.h"
#include "UI/Screen.h"

MVOldImagePickerAssetsViewController::~MVOldImagePickerAssetsViewController() = default;

void MVOldImagePickerAssetsViewController::viewDidLoad() {
    MVImagePickerGridViewController::viewDidLoad();
    collectionView()->setAllowsMultipleSelection(allowsMultipleSelection);
    doneButton_ = allowsMultipleSelection ? makeConfirmButton() : makeCancelButton();
    navigationItem().setRightBarButtonItems({doneButton_}, false);
    if (assetsGroup) {
        imageManager_ = photos::ImageManager::create(assetsGroup->library());
    }
}

void MVOldImagePickerAssetsViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    reloadData();
    if (assetsGroup) {
        observeLibrary(*assetsGroup->library());
    }
}

void MVOldImagePickerAssetsViewController::viewWillDisappear(bool) {
    stopObservingLibrary();
}

void MVOldImagePickerAssetsViewController::viewDidLayoutSubviews() {
    // The view may get its final width only after it loaded (pushed into a narrower window).
    if (view()->bounds().size.width != layoutWidth_) {
        updateGridLayout(view()->bounds().size);
    }
    MVImagePickerGridViewController::viewDidLayoutSubviews();
}

void MVOldImagePickerAssetsViewController::updateGridLayout(ui::Size size) {
    MVImagePickerGridViewController::updateGridLayout(size);
    layoutWidth_ = size.width;
}

void MVOldImagePickerAssetsViewController::reloadData() {
    if (assetsGroup) {
        // The group lists under the filter it has; the counts go by kind, whatever the filter.
        assets_ = assetsGroup->assets();
        assetsGroup->setAssetsFilter(kMVAssetsFilterPhotos);
        numberOfPhotos_ = assetsGroup->numberOfAssets();
        assetsGroup->setAssetsFilter(kMVAssetsFilterVideos);
        numberOfVideos_ = assetsGroup->numberOfAssets();
        assetsGroup->setAssetsFilter(filterType);
    } else {
        assets_.clear();
        numberOfPhotos_ = numberOfVideos_ = 0;
    }
    if (collectionView()) {
        collectionView()->reloadData();
    }
    updateNavigationBar();
}

void MVOldImagePickerAssetsViewController::assetsLibraryDidChange() {
    const auto selectedBefore = selectedAssets_;
    reloadData();
    selectedAssets_.clear();
    for (const auto index : mv_reselectAssets(selectedBefore, assets_)) {
        selectedAssets_.push_back(assets_[index]);
    }
    if (collectionView()) {
        collectionView()->reloadData();
    }
    updateNavigationBar();
}

std::string MVOldImagePickerAssetsViewController::footerText() const {
    return mv_imagePickerFooterText(mv_assetsFilterMediaTypes(filterType), numberOfPhotos_, numberOfVideos_, localized,
                                    [](unsigned long n) { return std::to_string(n); });
}

void MVOldImagePickerAssetsViewController::footerDidLoad(const std::shared_ptr<MVImagePickerAssetsFooterView>& footer) {
    footer->textLabel()->setText(footerText());
}

void MVOldImagePickerAssetsViewController::updateNavigationBar() {
    if (allowsMultipleSelection && doneButton_) {
        updateConfirmButton(*doneButton_);
    }
}

bool MVOldImagePickerAssetsViewController::isSelected(const photos::PhotoAsset& asset) const {
    return std::any_of(selectedAssets_.begin(), selectedAssets_.end(),
                       [&](const auto& a) { return mv_isSameAsset(*a, asset); });
}

MVImagePickerGridItem MVOldImagePickerAssetsViewController::gridItem(std::size_t index) const {
    const auto& asset = assets_.at(index);
    MVImagePickerGridItem item;
    // The thumbnail comes from the library's picture behind the asset.
    item.asset = asset->asset();
    item.video = asset->valueForProperty(photos::kAssetPropertyType) == fnd::Value(photos::kAssetTypeVideo);
    if (const fnd::Value date = asset->valueForProperty(photos::kAssetPropertyDate); date.isDate()) {
        item.creationDate = *date.getDate();
    }
    if (item.video) {
        const fnd::Value duration = asset->valueForProperty(photos::kAssetPropertyDuration);
        item.duration = duration.isNull() ? 0 : duration.doubleValue();
    }
    return item;
}

void MVOldImagePickerAssetsViewController::requestThumbnail(const photos::AssetRef& asset,
                                                            photos::ImageManager::ImageHandler handler) {
    if (!imageManager_) {
        return;
    }
    // At the cell's size in pixels, decoded off the main queue.
    const double scale = ui::Screen::mainScreen()->scale();
    const auto item = gridLayout().itemSize();
    imageManager_->requestImage(asset, {item.width * scale, item.height * scale}, photos::ImageContentMode::AspectFill,
                                nullptr, std::move(handler));
}

bool MVOldImagePickerAssetsViewController::toggleItem(std::size_t index) {
    const auto& asset = assets_.at(index);
    if (std::erase_if(selectedAssets_, [&](const auto& a) { return mv_isSameAsset(*a, *asset); })) {
        return false;
    }
    selectedAssets_.push_back(asset);
    return true;
}

void MVOldImagePickerAssetsViewController::endPicking(bool confirmed) {
    if (!completionBlock) {
        EXLogWarning("The image picker has no completion block; the picking goes nowhere.");
        return;
    }
    if (!confirmed) {
        completionBlock(std::nullopt, true);
        return;
    }
    // The picked assets in grid order.
    std::vector<photos::PhotoAssetRef> picked;
    for (const auto& asset : assets_) {
        if (isSelected(*asset)) {
            picked.push_back(asset);
        }
    }
    completionBlock(picked, false);
}
