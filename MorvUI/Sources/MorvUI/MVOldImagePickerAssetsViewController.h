// MVOldImagePickerAssetsViewController: the assets-library picker's grid of one group's assets, in the group's
// order and opened at its end, with a footer counting the group's photos and videos. In single selection a tap picks
// the asset and ends the picking 10 ms later; in multiple selection taps check and uncheck assets (within the limits)
// and the confirm button ends it. The completion block receives the picked assets in grid order, or nothing and the
// cancelled flag. The grid never dismisses itself. Library changes reload it and keep the checked assets the group
// still holds, at their new places.
//
// It shares its cell, footer, layout and texts with the photo-library picker's grid.
//
// Shared (std::shared_ptr); main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Graphics/Color.h"
#include "MorvUI/MVAssetsLibrary.h"
#include "MorvUI/MVImagePickerGridSupport.h"
#include "Photos/ImageManager.h"
#include "UI/BarButtonItem.h"
#include "UI/CollectionView.h"
#include "UI/ViewController.h"

// Called with the picked assets and NO, or with nullopt and YES when the picking was cancelled.
using MVOldImagePickerCompletionBlock =
    std::function<void(const std::optional<std::vector<photos::PhotoAssetRef>>& assets, bool cancelled)>;

class MVOldImagePickerAssetsViewController : public ui::ViewController,
                                             public ui::CollectionViewDataSource,
                                             public ui::CollectionViewDelegateFlowLayout {
public:
    MVOldImagePickerAssetsViewController();
    ~MVOldImagePickerAssetsViewController() override;

    MVAssetsGroupRef assetsGroup;
    int filterType = kMVAssetsFilterAll;
    bool allowsMultipleSelection = false;
    bool limitsMinimumNumberOfSelection = false;
    unsigned long minimumNumberOfSelection = 0;
    bool limitsMaximumNumberOfSelection = false;
    unsigned long maximumNumberOfSelection = 0;
    std::optional<std::string> selectionButtonTitle;
    std::optional<gfx::Color> selectionTintColor;
    MVOldImagePickerCompletionBlock completionBlock;

    const std::vector<photos::PhotoAssetRef>& assets() const { return assets_; }
    const std::vector<photos::PhotoAssetRef>& selectedAssets() const { return selectedAssets_; }
    unsigned long numberOfPhotos() const { return numberOfPhotos_; }
    unsigned long numberOfVideos() const { return numberOfVideos_; }
    std::string footerText() const;
    const std::shared_ptr<ui::CollectionView>& collectionView() const { return collectionView_; }
    const std::shared_ptr<ui::BarButtonItem>& doneButton() const { return doneButton_; }

    // Reads the group's assets and counts again and shows them.
    void reloadData();
    void done() { performCompletionBlockWithCancellation(false); }
    void cancel() { performCompletionBlockWithCancellation(true); }
    // Reloads and checks again the checked assets the group still holds (main queue).
    void assetsLibraryDidChange();

    // Screen.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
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

private:
    void updateLayout(double width);
    void updateNavigationBar();
    void performCompletionBlockWithCancellation(bool cancelled);
    bool isSelected(const photos::PhotoAsset& asset) const;

    std::shared_ptr<ui::CollectionView> collectionView_;
    std::shared_ptr<ui::CollectionViewFlowLayout> layout_;
    std::shared_ptr<ui::BarButtonItem> doneButton_;
    std::shared_ptr<photos::ImageManager> imageManager_;
    std::vector<photos::PhotoAssetRef> assets_, selectedAssets_;
    unsigned long numberOfPhotos_ = 0, numberOfVideos_ = 0;
    bool viewDidAppear_ = false;
    double layoutWidth_ = -1;
    std::unique_ptr<fnd::ObservationToken> changeObservation_;
    std::optional<MVImagePickerCellResources> cellResources_;
};
