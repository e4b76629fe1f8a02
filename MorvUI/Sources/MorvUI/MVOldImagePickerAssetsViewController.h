// MVOldImagePickerAssetsViewController: the assets-library picker's grid of one group's assets, in the group's
// order and opened at its end, with a footer counting the group's photos and videos. In single selection a tap picks
// the asset and ends the picking 10 ms later; in multiple selection taps check and uncheck assets (within the limits)
// and the confirm button ends it. The completion block receives the picked assets in grid order, or nothing and the
// cancelled flag. The grid never dismisses itself. Library changes reload it and keep the checked assets the group
// still holds, at their new places.
//
// It shares its cells, footer, layout, selection and buttons with the photo-library picker's grid
// (MVImagePickerGridViewController).
//
// Shared (std::shared_ptr); main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MorvUI/MVAssetsLibrary.h"
#include "MorvUI/MVImagePickerGridViewController.h"
#include "Photos/ImageManager.h"
#include "UI/BarButtonItem.h"

// Called with the picked assets and NO, or with nullopt and YES when the picking was cancelled.
using MVOldImagePickerCompletionBlock =
    std::function<void(const std::optional<std::vector<photos::PhotoAssetRef>>& assets, bool cancelled)>;

class MVOldImagePickerAssetsViewController : public MVImagePickerGridViewController {
public:
    ~MVOldImagePickerAssetsViewController() override;

    MVAssetsGroupRef assetsGroup;
    int filterType = kMVAssetsFilterAll;
    MVOldImagePickerCompletionBlock completionBlock;

    const std::vector<photos::PhotoAssetRef>& assets() const { return assets_; }
    const std::vector<photos::PhotoAssetRef>& selectedAssets() const { return selectedAssets_; }
    unsigned long numberOfPhotos() const { return numberOfPhotos_; }
    unsigned long numberOfVideos() const { return numberOfVideos_; }
    std::string footerText() const;
    const std::shared_ptr<ui::BarButtonItem>& doneButton() const { return doneButton_; }

    // Reads the group's assets and counts again and shows them.
    void reloadData();
    void done() { endPicking(true); }
    // Reloads and checks again the checked assets the group still holds (main queue).
    void assetsLibraryDidChange();

    // Screen.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    // The grid's items and selection.
    std::size_t numberOfGridItems() const override { return assets_.size(); }
    MVImagePickerGridItem gridItem(std::size_t index) const override;
    void requestThumbnail(const photos::AssetRef& asset, photos::ImageManager::ImageHandler handler) override;
    std::size_t numberOfCheckedItems() const override { return selectedAssets_.size(); }
    bool isItemChecked(std::size_t index) const override { return isSelected(*assets_.at(index)); }
    bool toggleItem(std::size_t index) override;
    void checkOnlyItem(std::size_t index) override { selectedAssets_ = {assets_.at(index)}; }
    // Hands the checked assets in grid order, or the cancellation, to the completion block.
    void endPicking(bool confirmed) override;
    void updateNavigationBar() override;
    void footerDidLoad(const std::shared_ptr<MVImagePickerAssetsFooterView>& footer) override;
    void libraryDidChange(const photos::LibraryChange&) override { assetsLibraryDidChange(); }
    // Also notes the width laid out for.
    void updateGridLayout(ui::Size size) override;

    bool isSelected(const photos::PhotoAsset& asset) const;

    std::shared_ptr<ui::BarButtonItem> doneButton_;
    std::shared_ptr<photos::ImageManager> imageManager_;
    std::vector<photos::PhotoAssetRef> assets_, selectedAssets_;
    unsigned long numberOfPhotos_ = 0, numberOfVideos_ = 0;
    double layoutWidth_ = -1;
};
