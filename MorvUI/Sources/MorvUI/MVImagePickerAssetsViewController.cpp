#include "MorvUI/MVImagePickerAssetsViewController.h"

#include <algorithm>
#include <cmath>

#include "EXDebug.h"
#include "MorvUI/MVImagePickerAssetCell.h"
#include "MorvUI/UICollectionViewAdditions.h"
#include "UI/ActivityIndicatorView.h"
#include "UI/AlertController.h"
#include "UI/Font.h"
#include "UI/Presentation.h"
#include "UI/Screen.h"

// MARK: - Screen

MVImagePickerAssetsViewController::~MVImagePickerAssetsViewController() = default;

const std::shared_ptr<photos::Library>& MVImagePickerAssetsViewController::library() {
    if (!library_) {
        library_ = photos::Library::shared();
    }
    return library_;
}

void MVImagePickerAssetsViewController::viewDidLoad() {
    MVImagePickerGridViewController::viewDidLoad();
    importButton_ = makeConfirmButton();
    cancelButton_ = makeCancelButton();
    auto indicator = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::Gray);
    indicator->sizeToFit();
    indicator->startAnimating();
    activityIndicator_ = ui::BarButtonItem::make(ui::ViewRef(indicator));
    updateNavigationBar();

    imageManager_ = photos::CachingImageManager::create(library());
    if (!requestImageManager_) {
        requestImageManager_ = photos::ImageManager::create(library());
    }
    resetCachedAssets();
    assetsFetchResultsDidUpdate();
    observeLibrary(*library());
    updatePlaceholder();
}

void MVImagePickerAssetsViewController::viewDidAppear(bool animated) {
    MVImagePickerGridViewController::viewDidAppear(animated);
    updateCachedAssets();
}

void MVImagePickerAssetsViewController::viewWillDisappear(bool) {
    if (assetRequest_) {
        assetRequest_->cancel();
    }
}

void MVImagePickerAssetsViewController::viewDidLayoutSubviews() {
    // An empty album's placeholder keeps the grid at its top.
    if (!placeholderView_) {
        MVImagePickerGridViewController::viewDidLayoutSubviews();
    }
}

void MVImagePickerAssetsViewController::updateGridLayout(ui::Size size) {
    MVImagePickerGridViewController::updateGridLayout(size);
    // Thumbnails are made at the cells' exact pixel size, so that the grid draws them without scaling.
    const double scale = ui::Screen::mainScreen()->scale();
    const ui::Size item = gridLayout().itemSize();
    const ui::Size pixels{std::round(item.width * scale), std::round(item.height * scale)};
    if (pixels.width != thumbnailSize_.width || pixels.height != thumbnailSize_.height) {
        if (imageManager_) {
            imageManager_->stopCachingImagesForAllAssets();
        }
        thumbnailSize_ = pixels;
    }
}

// MARK: - Counts, footer, placeholder

void MVImagePickerAssetsViewController::assetsFetchResultsDidUpdate() {
    numberOfImages_ = numberOfVideos_ = 0;
    if (assetsFetchResults && (mediaTypes & kMVImagePickerMediaTypeImage)) {
        numberOfImages_ = photos::countOfAssetsWithMediaType(*assetsFetchResults, photos::MediaType::Image);
    }
    if (assetsFetchResults && (mediaTypes & kMVImagePickerMediaTypeVideo)) {
        numberOfVideos_ = photos::countOfAssetsWithMediaType(*assetsFetchResults, photos::MediaType::Video);
    }
    if (!assetsFetchResults || assetsFetchResults->empty()) {
        const bool images = mediaTypes & kMVImagePickerMediaTypeImage,
                   videos = mediaTypes & kMVImagePickerMediaTypeVideo;
        const std::string text = images && videos ? localized("imagepicker_empty_photovideo")
                                 : images         ? localized("imagepicker_empty_photo")
                                 : videos         ? localized("imagepicker_empty_video")
                                                  : std::string();
        setPlaceholderVisible(true, text);
    } else {
        setPlaceholderVisible(false, std::string());
    }
}

void MVImagePickerAssetsViewController::setPlaceholderVisible(bool visible, const std::string& text) {
    placeholderVisible_ = visible;
    placeholderText_ = text;
    updatePlaceholder();
    updateFooter();
}

void MVImagePickerAssetsViewController::updatePlaceholder() {
    const auto& grid = collectionView();
    if (!isViewLoaded() || !grid) {
        return;
    }
    if (placeholderVisible_ == (placeholderView_ != nullptr)) {
        if (placeholderView_) {
            if (auto* label = dynamic_cast<ui::Label*>(placeholderView_->viewWithTag(1))) {
                label->setText(placeholderText_);
            }
        }
        return;
    }
    if (placeholderVisible_) {
        grid->setContentOffset({0, -grid->contentInset().top});
        placeholderView_ = ui::View::make<ui::View>(grid->bounds());
        placeholderView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        placeholderView_->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        auto label = ui::View::make<ui::Label>(ui::Rect());
        label->setTag(1);
        label->setTranslatesAutoresizingMaskIntoConstraints(false);
        label->setFont(ui::Font::systemFontOfSize(24));
        label->setTextColor(gfx::Color::colorWithWhite(0.5, 1));
        label->setBackgroundColor(placeholderView_->backgroundColor());
        label->setNumberOfLines(0);
        label->setText(placeholderText_);
        placeholderView_->addSubview(label);
        using ui::LayoutAttribute;
        using ui::LayoutConstraint;
        ui::LayoutConstraint::activateConstraints(std::vector<ui::LayoutConstraintRef>{
            LayoutConstraint::constraintWithItem(ui::ViewRef(label), LayoutAttribute::CenterX,
                                                 ui::LayoutRelation::Equal, placeholderView_, LayoutAttribute::CenterX,
                                                 1, 0),
            LayoutConstraint::constraintWithItem(ui::ViewRef(label), LayoutAttribute::CenterY,
                                                 ui::LayoutRelation::Equal, placeholderView_, LayoutAttribute::CenterY,
                                                 0.8, 0),
            LayoutConstraint::constraintWithItem(ui::ViewRef(label), LayoutAttribute::Width,
                                                 ui::LayoutRelation::LessThanOrEqual, placeholderView_,
                                                 LayoutAttribute::Width, 0.8, 0),
        });
        grid->addSubview(placeholderView_);
    } else {
        placeholderView_->removeFromSuperview();
        placeholderView_ = nullptr;
    }
    grid->setScrollEnabled(!placeholderView_);
}

std::optional<std::string> MVImagePickerAssetsViewController::footerText() const {
    if (auto footer = footerView_.lock(); footer && !footer->textLabel()->isHidden()) {
        return footer->textLabel()->text();
    }
    return std::nullopt;
}

void MVImagePickerAssetsViewController::footerDidLoad(const std::shared_ptr<MVImagePickerAssetsFooterView>& footer) {
    footerView_ = footer;
    updateFooter();
}

void MVImagePickerAssetsViewController::updateFooter() {
    auto footer = footerView_.lock();
    if (!footer) {
        return;
    }
    footer->textLabel()->setText(
        mv_imagePickerFooterText(mediaTypes, numberOfImages_, numberOfVideos_, localized, mv_imagePickerFormatCount));
    // An empty album says so once, in its placeholder. The label is hidden rather than the footer, whose own
    // visibility the collection view's layout sets.
    footer->textLabel()->setHidden(placeholderVisible_);
}

// MARK: - Navigation bar

void MVImagePickerAssetsViewController::updateNavigationBar() {
    if (isImportingAssets()) {
        navigationItem().setRightBarButtonItems({activityIndicator_}, false);
    } else {
        navigationItem().setRightBarButtonItems({allowsMultipleSelection ? importButton_ : cancelButton_}, false);
    }
    if (allowsMultipleSelection) {
        updateConfirmButton(*importButton_);
    }
}

// MARK: - Thumbnail cache

void MVImagePickerAssetsViewController::resetCachedAssets() {
    if (imageManager_) {
        imageManager_->stopCachingImagesForAllAssets();
    }
    cachingWindow_.reset();
}

void MVImagePickerAssetsViewController::updateCachedAssets() {
    if (!isViewLoaded() || !view()->window() || !imageManager_) {
        return;
    }
    MVThumbnailCachingWindow::Move move;
    if (!cachingWindow_.moveForBounds(collectionView()->bounds(), &move)) {
        return;
    }
    auto assetsIn = [&](const std::vector<ui::Rect>& rects) {
        std::vector<ui::IndexPath> paths;
        for (const auto& rect : rects) {
            if (auto found = ex_indexPathsForCellsInRect(*collectionView(), rect)) {
                paths.insert(paths.end(), found->begin(), found->end());
            }
        }
        return assetsAtIndexPaths(paths);
    };
    const auto options = thumbnailOptions();
    imageManager_->startCachingImagesForAssets(assetsIn(move.added), thumbnailSize_,
                                               photos::ImageContentMode::AspectFill, &options);
    imageManager_->stopCachingImagesForAssets(assetsIn(move.removed), thumbnailSize_,
                                              photos::ImageContentMode::AspectFill, &options);
}

std::vector<photos::AssetRef>
MVImagePickerAssetsViewController::assetsAtIndexPaths(const std::vector<ui::IndexPath>& paths) const {
    std::vector<photos::AssetRef> assets;
    for (const auto& path : paths) {
        if (assetsFetchResults && path.item() < assetsFetchResults->count()) {
            assets.push_back(assetsFetchResults->objectAtIndex(path.item()));
        }
    }
    return assets;
}

void MVImagePickerAssetsViewController::scrollViewDidScroll(ui::ScrollView&) {
    updateCachedAssets();
}

// MARK: - Grid items and selection

std::size_t MVImagePickerAssetsViewController::numberOfGridItems() const {
    return assetsFetchResults ? assetsFetchResults->count() : 0;
}

MVImagePickerGridItem MVImagePickerAssetsViewController::gridItem(std::size_t index) const {
    const auto& asset = assetsFetchResults->objectAtIndex(index);
    MVImagePickerGridItem item;
    item.asset = asset;
    item.video = asset->mediaType == photos::MediaType::Video;
    item.creationDate = asset->creationDate;
    item.duration = asset->duration;
    if (isImportingAssets()) {
        item.progressVisible = assetRequest_->hasProgressForAsset(asset);
        item.progress = assetRequest_->progressForAsset(asset);
    }
    return item;
}

void MVImagePickerAssetsViewController::requestThumbnail(const photos::AssetRef& asset,
                                                         photos::ImageManager::ImageHandler handler) {
    const auto options = thumbnailOptions();
    imageManager_->requestImage(asset, thumbnailSize_, photos::ImageContentMode::AspectFill, &options,
                                std::move(handler));
}

void MVImagePickerAssetsViewController::reloadVisibleCells() {
    const auto visible = collectionView()->indexPathsForVisibleItems();
    if (!visible.empty()) {
        collectionView()->reloadItemsAtIndexPaths(visible);
    }
}

bool MVImagePickerAssetsViewController::isItemChecked(std::size_t index) const {
    const auto& id = assetsFetchResults->objectAtIndex(index)->localIdentifier;
    return std::any_of(selectedAssets_.begin(), selectedAssets_.end(),
                       [&](const auto& a) { return a->localIdentifier == id; });
}

bool MVImagePickerAssetsViewController::toggleItem(std::size_t index) {
    const auto& asset = assetsFetchResults->objectAtIndex(index);
    if (std::erase_if(selectedAssets_, [&](const auto& a) { return a->localIdentifier == asset->localIdentifier; })) {
        return false;
    }
    selectedAssets_.push_back(asset);
    return true;
}

void MVImagePickerAssetsViewController::checkOnlyItem(std::size_t index) {
    const auto& asset = assetsFetchResults->objectAtIndex(index);
    if (!selectedAssets_.empty() && selectedAssets_.front()->localIdentifier != asset->localIdentifier) {
        if (auto previous = assetsFetchResults->indexOfIdentifier(selectedAssets_.front()->localIdentifier)) {
            if (auto cell = std::dynamic_pointer_cast<MVImagePickerAssetCell>(
                    collectionView()->cellForItemAtIndexPath(ui::IndexPath::forItem(*previous, 0)))) {
                cell->setChecked(false);
            }
        }
    }
    selectedAssets_ = {asset};
}

bool MVImagePickerAssetsViewController::collectionViewShouldSelectItemAtIndexPath(ui::CollectionView& collectionView,
                                                                                  const ui::IndexPath& p) {
    return !isImportingAssets() &&
           MVImagePickerGridViewController::collectionViewShouldSelectItemAtIndexPath(collectionView, p);
}

// MARK: - Ending

void MVImagePickerAssetsViewController::endPicking(bool confirmed) {
    if (!confirmed || selectedAssets_.empty()) {
        if (completionHandler) {
            completionHandler(false, std::nullopt);
        } else {
            EXLogWarning("The image picker has no completion handler; the cancellation goes nowhere.");
        }
        return;
    }
    if (assetRequest_) {
        return;
    }
    auto self = std::static_pointer_cast<MVImagePickerAssetsViewController>(sharedController());
    assetRequest_ = MVPhotoAssetRequest::create(std::static_pointer_cast<MVPhotoAssetRequestDelegate>(self),
                                                selectedAssets_, requestImageManager_);
    assetRequest_->setShouldFinishIfErrorOccurs(true);
    assetRequest_->start();
    updateNavigationBar();
}

void MVImagePickerAssetsViewController::finishPicking(bool success) {
    if (success) {
        if (completionHandler) {
            completionHandler(true, assetRequest_->allResults());
        } else {
            EXLogWarning("The image picker has no completion handler; the picked items go nowhere.");
        }
    }
    assetRequest_ = nullptr;
    reloadVisibleCells();
    updateNavigationBar();
}

void MVImagePickerAssetsViewController::assetRequestDownloadDidProgressForAsset(MVPhotoAssetRequest&,
                                                                                const photos::AssetRef& asset) {
    if (!assetsFetchResults) {
        return;
    }
    if (auto index = assetsFetchResults->indexOfIdentifier(asset->localIdentifier)) {
        collectionView()->reloadItemsAtIndexPaths({ui::IndexPath::forItem(*index, 0)});
    }
}

void MVImagePickerAssetsViewController::assetRequestDidFinishWithError(MVPhotoAssetRequest& request,
                                                                       const std::optional<fnd::Error>& error) {
    if (error && error->domain == kMVPhotoAssetRequestErrorDomain && error->code == kMVPhotoAssetRequestErrorCanceled) {
        finishPicking(false);
        return;
    }
    if (error) {
        // The cause the user can act on: the underlying error's description when the error carries one.
        std::string message = error->localizedDescription();
        if (auto underlying = error->userInfo.find(fnd::kUnderlyingErrorKey); underlying != error->userInfo.end()) {
            if (const auto* info = underlying->second.getDictionary()) {
                if (auto text = info->find(fnd::kLocalizedDescriptionKey); text != info->end()) {
                    message = text->second.stringValue();
                }
            }
        }
        auto alert =
            ui::AlertController::alertControllerWithTitle(localized("Error"), message, ui::AlertControllerStyle::Alert);
        alert->addAction(ui::AlertAction::actionWithTitle(localized("OK"), ui::AlertActionStyle::Default, nullptr));
        presentViewController(alert, true);
        finishPicking(false);
        return;
    }
    if (!request.allResults().empty()) {
        finishPicking(true);
    } else {
        EXLogError("CRITICAL ERROR - the request is finished without error but has no result");
        finishPicking(false);
    }
}

// MARK: - Library changes

void MVImagePickerAssetsViewController::synchronizeSelection() {
    std::erase_if(selectedAssets_, [&](const photos::AssetRef& asset) {
        return !assetsFetchResults->containsIdentifier(asset->localIdentifier);
    });
}

void MVImagePickerAssetsViewController::photoLibraryDidChange(const photos::LibraryChange& change) {
    if (!assetsFetchResults || !isViewLoaded()) {
        return;
    }
    auto details = change.changeDetailsForFetchResult(assetsFetchResults);
    if (!details) {
        return;
    }
    assetsFetchResults = details->fetchResultAfterChanges;
    synchronizeSelection();
    assetsFetchResultsDidUpdate();
    resetCachedAssets();
    if (details->hasIncrementalChanges && !details->hasMoves()) {
        auto paths = [](const std::vector<std::size_t>& indexes) {
            std::vector<ui::IndexPath> out;
            for (auto i : indexes) {
                out.push_back(ui::IndexPath::forItem(i, 0));
            }
            return out;
        };
        std::weak_ptr<MVImagePickerAssetsViewController> weak =
            std::static_pointer_cast<MVImagePickerAssetsViewController>(sharedController());
        const auto& grid = collectionView();
        grid->performBatchUpdates(
            [&] {
                if (!details->removedIndexes.empty()) {
                    grid->deleteItemsAtIndexPaths(paths(details->removedIndexes));
                }
                if (!details->insertedIndexes.empty()) {
                    grid->insertItemsAtIndexPaths(paths(details->insertedIndexes));
                }
                if (!details->changedIndexes.empty()) {
                    grid->reloadItemsAtIndexPaths(paths(details->changedIndexes));
                }
                updateFooter();
            },
            [weak](bool) {
                if (auto self = weak.lock()) {
                    self->updateNavigationBar();
                }
            });
    } else {
        collectionView()->reloadData();
        updateNavigationBar();
    }
}
