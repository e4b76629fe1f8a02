/*
 * Shows the assets of one group in a grid and hands the picked ones to completionBlock. Each
 * appearance reloads the group and starts watching its library; a change reloads again and matches
 * the selection to the new assets. The selection lives in selectedAssets_ and not in the
 * collection view, and cells, button and result are all derived from it. With multiple selection,
 * taps toggle assets and the button carries the count; with single selection, one tap finishes the
 * picking. The group and the selection mode must be set before the view loads, as viewDidLoad
 * builds the button and the image manager from them.
 */
#include "MorvUI/MVOldImagePickerAssetsViewController.h"

#include <algorithm>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "MorvUI/MVImagePickerAssetCell.h"
#include "MorvUI/MVImagePickerAssetsViewController.h"
#include "MorvUI/MVImagePickerGridSupport.h"
#include "UI/Presentation.h"
#include "UI/Screen.h"

namespace {

// Registration in viewDidLoad and the dequeuing calls must use the same two identifiers.
const char* const kOldAssetCellIdentifier = "imagePickerAssetCell";
const char* const kOldAssetFooterIdentifier = "footer";

// A plain function, so that footerText can pass it on as the lookup for its strings.
std::string localized(const std::string& key) {
    return mv_imagePickerLocalizedString(key);
}

} // namespace

MVOldImagePickerAssetsViewController::MVOldImagePickerAssetsViewController() {
    // The layout exists from construction on because loadView creates the collection view with it.
    layout_ = std::make_shared<ui::CollectionViewFlowLayout>();
}

MVOldImagePickerAssetsViewController::~MVOldImagePickerAssetsViewController() = default;

void MVOldImagePickerAssetsViewController::loadView() {
    ui::ViewController::loadView();
    collectionView_ = ui::View::make<ui::CollectionView>(view()->bounds(), layout_);
    collectionView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    view()->addSubview(collectionView_);
}

void MVOldImagePickerAssetsViewController::viewDidLoad() {
    view()->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    collectionView_->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    collectionView_->setAlwaysBounceVertical(true);
    collectionView_->registerClassForCellWithReuseIdentifier<MVImagePickerAssetCell>(kOldAssetCellIdentifier);
    collectionView_->registerClassForSupplementaryViewOfKind<MVImagePickerAssetsFooterView>(
        ui::kCollectionElementKindSectionFooter, kOldAssetFooterIdentifier);
    auto self = std::static_pointer_cast<MVOldImagePickerAssetsViewController>(sharedController());
    // The button's handler holds the controller weakly. The controller owns the button, so a
    // strong capture would keep both alive for ever.
    std::weak_ptr<MVOldImagePickerAssetsViewController> weak = self;
    collectionView_->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
    collectionView_->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
    collectionView_->setAllowsMultipleSelection(allowsMultipleSelection);
    updateLayout(view()->bounds().size.width);

    if (allowsMultipleSelection) {
        // The title starts empty; updateNavigationBar fills it in when viewWillAppear reloads.
        doneButton_ = ui::BarButtonItem::make(std::string(), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            if (auto self = weak.lock()) {
                self->done();
            }
        });
    } else {
        doneButton_ = ui::BarButtonItem::make(ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem&) {
            if (auto self = weak.lock()) {
                self->cancel();
            }
        });
    }
    navigationItem().setRightBarButtonItems({doneButton_}, false);
    if (assetsGroup) {
        // Without a group there is no image manager, and cells then request no thumbnails.
        imageManager_ = photos::ImageManager::create(assetsGroup->library());
    }
}

void MVOldImagePickerAssetsViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Reloading at every appearance also picks up changes made while the view was hidden and no
    // observer was registered.
    reloadData();
    if (!assetsGroup) {
        return;
    }
    std::weak_ptr<MVOldImagePickerAssetsViewController> weak =
        std::static_pointer_cast<MVOldImagePickerAssetsViewController>(sharedController());
    changeObservation_ = assetsGroup->library()->registerChangeObserver([weak](const photos::LibraryChange&) {
        // The reload touches views, so the handler passes it to the main queue. By then the
        // controller may be gone, hence the second weak check.
        fnd::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) {
                self->assetsLibraryDidChange();
            }
        });
    });
}

void MVOldImagePickerAssetsViewController::viewDidAppear(bool) {
    if (!viewDidAppear_) {
        // The pending layout is forced while viewDidAppear_ is still false, so that
        // viewDidLayoutSubviews scrolls to the end one last time. Setting the flag before this
        // would skip that scroll.
        view()->layoutIfNeeded();
    }
    collectionView_->flashScrollIndicators();
    viewDidAppear_ = true;
}

void MVOldImagePickerAssetsViewController::viewWillDisappear(bool) {
    // Drops the observation that viewWillAppear made; the next appearance registers a new one.
    changeObservation_.reset();
}

void MVOldImagePickerAssetsViewController::viewDidLayoutSubviews() {
    // The view may get its final width only after it loaded (pushed into a narrower window).
    if (view()->bounds().size.width != layoutWidth_) {
        updateLayout(view()->bounds().size.width);
    }
    if (viewDidAppear_) {
        return;
    }
    // Until the grid has been shown, every layout opens it on its last row.
    mv_scrollImagePickerGridToEnd(*collectionView_);
}

void MVOldImagePickerAssetsViewController::viewWillTransitionToSize(ui::Size size,
                                                                    ui::TransitionCoordinator* coordinator) {
    ui::ViewController::viewWillTransitionToSize(size, coordinator);
    std::weak_ptr<MVOldImagePickerAssetsViewController> weak =
        std::static_pointer_cast<MVOldImagePickerAssetsViewController>(sharedController());
    // The width is read when the block runs within the transition, not when it is created. Without
    // a coordinator the target size is used directly, as the view may still have its old bounds.
    auto relayout = [weak](ui::TransitionContext&) {
        if (auto self = weak.lock()) {
            self->updateLayout(self->view()->bounds().size.width);
        }
    };
    if (coordinator) {
        coordinator->animateAlongsideTransition(relayout, nullptr);
    } else {
        updateLayout(size.width);
    }
}

void MVOldImagePickerAssetsViewController::updateLayout(double width) {
    // Every change of the grid's width goes through here, which keeps layoutWidth_ true for the
    // check in viewDidLayoutSubviews.
    layoutWidth_ = width;
    mv_applyImagePickerGridLayout(*layout_, width);
}

void MVOldImagePickerAssetsViewController::reloadData() {
    if (assetsGroup) {
        // The group lists under the filter it has; the counts go by kind, whatever the filter.
        assets_ = assetsGroup->assets();
        // The filter is state of the group, so assets_ has to be fetched before it is switched.
        // With 12 photos and 3 videos the counts become 12 and 3 even if the grid lists photos
        // only.
        assetsGroup->setAssetsFilter(kMVAssetsFilterPhotos);
        numberOfPhotos_ = assetsGroup->numberOfAssets();
        assetsGroup->setAssetsFilter(kMVAssetsFilterVideos);
        numberOfVideos_ = assetsGroup->numberOfAssets();
        // Without setting the filter back, the next reload would list videos only.
        assetsGroup->setAssetsFilter(filterType);
    } else {
        assets_.clear();
        numberOfPhotos_ = numberOfVideos_ = 0;
    }
    // The collection view is null until the view has loaded.
    if (collectionView_) {
        collectionView_->reloadData();
    }
    updateNavigationBar();
}

void MVOldImagePickerAssetsViewController::assetsLibraryDidChange() {
    // The old selection is copied first, then matched against the fresh assets_. The indexes
    // returned point into the new list, so selectedAssets_ ends up holding the new objects, and
    // assets without a match drop out.
    const auto selectedBefore = selectedAssets_;
    reloadData();
    selectedAssets_.clear();
    for (const auto index : mv_reselectAssets(selectedBefore, assets_)) {
        selectedAssets_.push_back(assets_[index]);
    }
    if (collectionView_) {
        // The reload inside reloadData came before the selection was rebuilt; this one makes the
        // cells ask isSelected again.
        collectionView_->reloadData();
    }
    updateNavigationBar();
}

std::string MVOldImagePickerAssetsViewController::footerText() const {
    return mv_imagePickerFooterText(mv_assetsFilterMediaTypes(filterType), numberOfPhotos_, numberOfVideos_, localized,
                                    [](unsigned long n) { return std::to_string(n); });
}

void MVOldImagePickerAssetsViewController::updateNavigationBar() {
    // In single selection the button is a Cancel button, whose title and state must stay as they
    // are.
    if (!allowsMultipleSelection || !doneButton_) {
        return;
    }
    ui::View::performWithoutAnimation([&] {
        const auto count = selectedAssets_.size();
        // With a minimum of 2, one picked asset leaves the button disabled and two enable it.
        // Without a minimum, one is enough.
        doneButton_->setEnabled(limitsMinimumNumberOfSelection ? count >= minimumNumberOfSelection : count >= 1);
        doneButton_->setTitle(
            mv_imagePickerSelectionButtonTitle(selectionButtonTitle.value_or(localized("imagepicker_select")), count));
    });
}

bool MVOldImagePickerAssetsViewController::isSelected(const photos::PhotoAsset& asset) const {
    // Assets are compared with mv_isSameAsset and not by pointer, since a reload can bring new
    // objects for the same pictures.
    return std::any_of(selectedAssets_.begin(), selectedAssets_.end(),
                       [&](const auto& a) { return mv_isSameAsset(*a, asset); });
}

std::size_t MVOldImagePickerAssetsViewController::collectionViewNumberOfItemsInSection(ui::CollectionView&,
                                                                                       std::size_t) {
    return assets_.size();
}

ui::CollectionViewCellRef
MVOldImagePickerAssetsViewController::collectionViewCellForItemAtIndexPath(ui::CollectionView& collectionView,
                                                                           const ui::IndexPath& p) {
    auto cell = std::static_pointer_cast<MVImagePickerAssetCell>(
        collectionView.dequeueReusableCellWithReuseIdentifier(kOldAssetCellIdentifier, p));
    const auto& asset = assets_.at(p.item());
    // The tag counts the uses of a cell. If a request was made under tag 4 and the cell has since
    // been reused as 5, the late picture no longer matches and is dropped. Clearing the image
    // meanwhile keeps the previous asset's picture from showing.
    const long tag = cell->tag() + 1;
    cell->setTag(tag);
    cell->imageView()->setImage(nullptr);
    // The thumbnail comes from the library's picture behind the asset, at the cell's size, off the main queue.
    if (imageManager_ && asset->asset()) {
        // The request is in pixels: a 75-point item at a scale of 2 asks for 150.
        const double scale = ui::Screen::mainScreen()->scale();
        const auto item = layout_->itemSize();
        std::weak_ptr<MVImagePickerAssetCell> weakCell = cell;
        imageManager_->requestImage(asset->asset(), {item.width * scale, item.height * scale},
                                    photos::ImageContentMode::AspectFill, nullptr,
                                    [weakCell, tag](gfx::ImageHandle image, const photos::RequestInfo&) {
                                        auto cell = weakCell.lock();
                                        if (cell && cell->tag() == tag && image) {
                                            cell->imageView()->setImage(ui::Image::imageWithImage(image));
                                        }
                                    });
    }
    cell->setShowsSelectionOverlay(!allowsMultipleSelection);
    cell->setSelectionTintColor(selectionTintColor);
    cell->setChecked(isSelected(*asset));
    cell->setProgressVisible(false);
    const bool video = asset->valueForProperty(photos::kAssetPropertyType) == fnd::Value(photos::kAssetTypeVideo);
    cell->setShowsDetailOverlay(video);
    // The words and the video symbol are fetched for the first cell and kept for all later ones.
    if (!cellResources_) {
        cellResources_ = mv_imagePickerCellResources();
    }
    std::string label = video ? cellResources_->videoWord : cellResources_->photoWord;
    // The date is added to the spoken label only if the asset has one.
    if (const fnd::Value date = asset->valueForProperty(photos::kAssetPropertyDate); date.isDate()) {
        label += " " + mvip_localizedDateString(*date.getDate());
    }
    cell->setAccessibilityLabel(label);
    // Symbol and duration are set for videos only. A reused cell may keep old ones, but its detail
    // overlay is switched off above for other assets. A missing duration counts as 0.
    if (video) {
        cell->detailImageView()->setImage(cellResources_->videoSymbol);
        const fnd::Value duration = asset->valueForProperty(photos::kAssetPropertyDuration);
        cell->detailTextLabel()->setText(mv_imagePickerDurationText(duration.isNull() ? 0 : duration.doubleValue()));
    }
    return cell;
}

ui::CollectionReusableViewRef MVOldImagePickerAssetsViewController::collectionViewViewForSupplementaryElementOfKind(
    ui::CollectionView& collectionView, const std::string& kind, const ui::IndexPath& p) {
    auto footer = std::static_pointer_cast<MVImagePickerAssetsFooterView>(
        collectionView.dequeueReusableSupplementaryViewOfKind(kind, kOldAssetFooterIdentifier, p));
    // The counts are read when the footer is dequeued, so a reload is what refreshes its text.
    footer->textLabel()->setText(footerText());
    return footer;
}

bool MVOldImagePickerAssetsViewController::collectionViewShouldSelectItemAtIndexPath(ui::CollectionView&,
                                                                                     const ui::IndexPath& p) {
    if (allowsMultipleSelection && limitsMaximumNumberOfSelection && p.item() < assets_.size()) {
        // At the maximum a checked asset must still accept a tap, or it could not be unchecked.
        // With a maximum of 3 and three checked, a fourth is refused.
        return isSelected(*assets_[p.item()]) || selectedAssets_.size() < maximumNumberOfSelection;
    }
    return true;
}

void MVOldImagePickerAssetsViewController::collectionViewDidSelectItemAtIndexPath(ui::CollectionView& collectionView,
                                                                                  const ui::IndexPath& p) {
    const auto& asset = assets_.at(p.item());
    // There may be no cell for the path. The selection changes all the same, and the check mark is
    // set when the cell is next requested.
    auto cell = std::dynamic_pointer_cast<MVImagePickerAssetCell>(collectionView.cellForItemAtIndexPath(p));
    if (allowsMultipleSelection) {
        // A tap on a checked asset unchecks it.
        const auto found = std::find_if(selectedAssets_.begin(), selectedAssets_.end(),
                                        [&](const auto& a) { return mv_isSameAsset(*a, *asset); });
        // Decided before the vector changes, because push_back can invalidate the iterator.
        const bool checked = found == selectedAssets_.end();
        if (checked) {
            selectedAssets_.push_back(asset);
        } else {
            selectedAssets_.erase(found);
        }
        if (cell) {
            cell->setChecked(checked);
        }
        updateNavigationBar();
        return;
    }
    // A single pick replaces whatever was selected before.
    selectedAssets_ = {asset};
    if (cell) {
        cell->setChecked(true);
    }
    std::weak_ptr<MVOldImagePickerAssetsViewController> weak =
        std::static_pointer_cast<MVOldImagePickerAssetsViewController>(sharedController());
    // The completion runs shortly after this delegate call and not inside it, which leaves a
    // moment for the check mark to show. If the controller is gone by then, nothing is reported.
    fnd::DispatchQueue::main()->after(0.01, [weak] {
        if (auto self = weak.lock()) {
            self->performCompletionBlockWithCancellation(false);
        }
    });
}

void MVOldImagePickerAssetsViewController::performCompletionBlockWithCancellation(bool cancelled) {
    if (!completionBlock) {
        EXLogWarning("The image picker has no completion block; the picking goes nowhere.");
        return;
    }
    if (cancelled) {
        // Cancelling passes no list at all, which differs from an empty list.
        completionBlock(std::nullopt, true);
        return;
    }
    // The picked assets in grid order.
    std::vector<photos::PhotoAssetRef> picked;
    // Walking assets_ puts the result in grid order although selectedAssets_ is in tap order:
    // tapping items 5 and then 2 yields 2, 5. A selected asset no longer in the grid is left out.
    for (const auto& asset : assets_) {
        if (isSelected(*asset)) {
            picked.push_back(asset);
        }
    }
    completionBlock(picked, false);
}
