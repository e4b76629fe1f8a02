/*
 * Shows the assets of a fetch result in a grid, lets the user check one or several, and fetches
 * the checked ones for the completion handler. The counts, placeholder, footer and cells are
 * derived from assetsFetchResults, and scrolling moves a window of pre-cached thumbnails. Taps
 * change selectedAssets_; ending the picking passes them to an MVPhotoAssetRequest, whose delegate
 * callbacks lead to finishPicking(). A non-null assetRequest_ is also the importing flag: taps are
 * then refused and the bar shows a spinner. A library change stores the new fetch result first and
 * then brings selection, counts, cache and cells in line with it.
 */
#include "MorvUI/MVImagePickerAssetsViewController.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>

#include "EXDebug.h"
#include "Foundation/DateFormatTemplates.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Locale.h"
#include "MorvUI/MVImagePickerAssetCell.h"
#include "MorvUI/UICollectionViewAdditions.h"
#include "UI/ActivityIndicatorView.h"
#include "UI/AlertController.h"
#include "UI/Font.h"
#include "UI/Presentation.h"
#include "UI/Screen.h"

namespace {

const char* const kAssetCellIdentifier = "imagePickerAssetCell";
const char* const kAssetFooterIdentifier = "footer";

// Breaks a date into local calendar fields, so that two dates can be compared by year and day of
// the year. localtime_r writes into the caller's struct, so concurrent calls share no result
// buffer.
std::tm localDay(fnd::Date date) {
    const auto time = static_cast<std::time_t>(date.unixTime());
    std::tm tm{};
    localtime_r(&time, &tm);
    return tm;
}

} // namespace

// MARK: - Footer and dates

MVImagePickerAssetsFooterView::MVImagePickerAssetsFooterView(const ui::Rect& frame)
    : ui::CollectionReusableView(frame) {
    // bounds() is in the footer's own coordinates; frame may carry the footer's offset within the
    // grid.
    textLabel_ = ui::View::make<ui::Label>(bounds());
    textLabel_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    textLabel_->setFont(ui::Font::systemFontOfSize(17));
    textLabel_->setTextAlignment(ui::TextAlignment::Center);
    textLabel_->setTextColor(gfx::Color::colorWithRed(0.502, 0.533, 0.58, 1));
    addSubview(textLabel_);
}

// Drops the parts of the date that today makes obvious. If today is 10 March, a date from the same
// day uses "Hmm", one from 2 January of the same year "dMMMMHmm", and one from 31 December of the
// year before the full template with the year.
std::string mvip_localizedDateString(fnd::Date date) {
    // The three formatters are made once, on first use, for the life of the process.
    static std::mutex mutex;
    static std::unique_ptr<fnd::DateFormatter> today, thisYear, other;
    const auto now = localDay(fnd::Date::now());
    const auto day = localDay(date);
    // Held until the return, because the lock guards the use of the shared formatters as well as
    // their creation.
    std::lock_guard lock(mutex);
    // Points at the static slot rather than at a formatter, so that an empty slot can be filled
    // through it below.
    std::unique_ptr<fnd::DateFormatter>* formatter = &other;
    const char* dateTemplate = "dMMMMyyyyHmm";
    // The year has to match too: the same tm_yday occurs in every year.
    if (day.tm_year == now.tm_year && day.tm_yday == now.tm_yday) {
        formatter = &today;
        dateTemplate = "Hmm";
    } else if (day.tm_year == now.tm_year) {
        formatter = &thisYear;
        dateTemplate = "dMMMMHmm";
    }
    if (!*formatter) {
        const auto& locale = fnd::Locale::current();
        *formatter = std::make_unique<fnd::DateFormatter>(fnd::dateFormatFromTemplate(dateTemplate, locale), locale);
    }
    return (*formatter)->stringFromDate(date);
}

// MARK: - Screen

MVImagePickerAssetsViewController::MVImagePickerAssetsViewController() {
    // Made before there is a view: loadView() hands it to the collection view, and
    // updateCollectionViewLayoutForContentSize() goes on changing this same object.
    layout_ = std::make_shared<ui::CollectionViewFlowLayout>();
}

MVImagePickerAssetsViewController::~MVImagePickerAssetsViewController() = default;

// The shared library is looked up on the first call, and just when setLibrary() has supplied none.
// The result refers to the member itself, so a later setLibrary() shows through it.
const std::shared_ptr<photos::Library>& MVImagePickerAssetsViewController::library() {
    if (!library_) {
        library_ = photos::Library::shared();
    }
    return library_;
}

void MVImagePickerAssetsViewController::loadView() {
    ui::ViewController::loadView();
    collectionView_ = ui::View::make<ui::CollectionView>(view()->bounds(), layout_);
    collectionView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    view()->addSubview(collectionView_);
}

// The order of the steps counts: the three bar items must exist before updateNavigationBar() puts
// one of them up, and the image manager before resetCachedAssets() and the first cells use it.
void MVImagePickerAssetsViewController::viewDidLoad() {
    view()->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    collectionView_->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    collectionView_->setAlwaysBounceVertical(true);
    collectionView_->registerClassForCellWithReuseIdentifier<MVImagePickerAssetCell>(kAssetCellIdentifier);
    collectionView_->registerClassForSupplementaryViewOfKind<MVImagePickerAssetsFooterView>(
        ui::kCollectionElementKindSectionFooter, kAssetFooterIdentifier);
    auto self = std::static_pointer_cast<MVImagePickerAssetsViewController>(sharedController());
    // The bar items and the change observation belong to this controller, so a strong reference in
    // their closures would form a cycle and keep it alive.
    std::weak_ptr<MVImagePickerAssetsViewController> weak = self;
    collectionView_->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
    collectionView_->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
    updateCollectionViewLayoutForContentSize(view()->bounds().size);

    // Made without a title; updateNavigationBar() sets one from the number of checked items in
    // multiple selection.
    importButton_ = ui::BarButtonItem::make(std::string(), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
        if (auto self = weak.lock()) {
            self->importSelectedAssets();
        }
    });
    cancelButton_ = ui::BarButtonItem::make(ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem&) {
        if (auto self = weak.lock()) {
            self->cancel();
        }
    });
    auto indicator = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::Gray);
    indicator->sizeToFit();
    indicator->startAnimating();
    activityIndicator_ = ui::BarButtonItem::make(ui::ViewRef(indicator));
    updateNavigationBar();

    imageManager_ = photos::CachingImageManager::create(library());
    // There are two managers: imageManager_ makes and caches the grid's thumbnails, while this one
    // goes to the MVPhotoAssetRequest together with the picked assets.
    if (!requestImageManager_) {
        requestImageManager_ = photos::ImageManager::create(library());
    }
    resetCachedAssets();
    assetsFetchResultsDidUpdate();
    // The observer does no work itself but posts a copy of the change to the main queue. The weak
    // reference is locked there, so a controller that has gone by then is skipped.
    changeObservation_ = library()->registerChangeObserver([weak](const photos::LibraryChange& change) {
        fnd::DispatchQueue::main()->async([weak, change] {
            if (auto self = weak.lock()) {
                self->photoLibraryDidChange(change);
            }
        });
    });
    updatePlaceholder();
}

// appeared_ is set last because viewDidLayoutSubviews() scrolls to the end while it is false;
// later layouts then leave the user's scroll position alone. The cache is filled here since
// updateCachedAssets() does nothing until the view is in a window.
void MVImagePickerAssetsViewController::viewDidAppear(bool) {
    if (!appeared_) {
        // A layout still pending opens the grid at its end before it counts as shown.
        view()->layoutIfNeeded();
    }
    updateCachedAssets();
    collectionView_->flashScrollIndicators();
    appeared_ = true;
}

// assetRequest_ is not cleared here; finishPicking() does that. When the request reports the
// canceled error, neither an alert nor the completion handler follows.
void MVImagePickerAssetsViewController::viewWillDisappear(bool) {
    if (assetRequest_) {
        assetRequest_->cancel();
    }
}

void MVImagePickerAssetsViewController::viewDidLayoutSubviews() {
    // With a placeholder up there is nothing to scroll to, and the offset that updatePlaceholder()
    // chose has to stay.
    if (appeared_ || placeholderView_) {
        return;
    }
    mv_scrollImagePickerGridToEnd(*collectionView_);
}

void MVImagePickerAssetsViewController::viewWillTransitionToSize(ui::Size size,
                                                                 ui::TransitionCoordinator* coordinator) {
    ui::ViewController::viewWillTransitionToSize(size, coordinator);
    std::weak_ptr<MVImagePickerAssetsViewController> weak =
        std::static_pointer_cast<MVImagePickerAssetsViewController>(sharedController());
    // Runs inside the transition's animation and reads the bounds the view has by then, so the
    // cells change size along with the rotation or resize.
    auto relayout = [weak](ui::TransitionContext&) {
        if (auto self = weak.lock()) {
            self->updateCollectionViewLayoutForContentSize(self->view()->bounds().size);
        }
    };
    if (coordinator) {
        coordinator->animateAlongsideTransition(relayout, nullptr);
    } else {
        // Without a coordinator the view may not have its new bounds yet, so the size passed in is
        // used.
        updateCollectionViewLayoutForContentSize(size);
    }
}

void MVImagePickerAssetsViewController::updateCollectionViewLayoutForContentSize(ui::Size size) {
    mv_applyImagePickerGridLayout(*layout_, size.width);
    // Thumbnails are made at the cells' exact pixel size, so that the grid draws them without scaling.
    const double scale = ui::Screen::mainScreen()->scale();
    const ui::Size item = layout_->itemSize();
    // Cell sizes can be fractional in pixels: 93.75 points at scale 2 are 187.5 pixels, which
    // become 188.
    const ui::Size pixels{std::round(item.width * scale), std::round(item.height * scale)};
    if (pixels.width != thumbnailSize_.width || pixels.height != thumbnailSize_.height) {
        // imageManager_ is still null on the first call, which comes from viewDidLoad(). A pass
        // that leaves the pixel size unchanged keeps the cached thumbnails.
        if (imageManager_) {
            imageManager_->stopCachingImagesForAllAssets();
        }
        thumbnailSize_ = pixels;
    }
}

// MARK: - Counts, footer, placeholder

void MVImagePickerAssetsViewController::assetsFetchResultsDidUpdate() {
    // Both start at 0, so a kind that mediaTypes leaves out, or a missing fetch result, counts as
    // none.
    numberOfImages_ = numberOfVideos_ = 0;
    if (assetsFetchResults && (mediaTypes & kMVImagePickerMediaTypeImage)) {
        numberOfImages_ = photos::countOfAssetsWithMediaType(*assetsFetchResults, photos::MediaType::Image);
    }
    if (assetsFetchResults && (mediaTypes & kMVImagePickerMediaTypeVideo)) {
        numberOfVideos_ = photos::countOfAssetsWithMediaType(*assetsFetchResults, photos::MediaType::Video);
    }
    // A missing fetch result is treated like an empty album.
    if (!assetsFetchResults || assetsFetchResults->empty()) {
        const bool images = mediaTypes & kMVImagePickerMediaTypeImage,
                   videos = mediaTypes & kMVImagePickerMediaTypeVideo;
        // The message matches the kinds on offer; with neither bit set it is empty.
        const std::string text = images && videos ? localized("imagepicker_empty_photovideo")
                                 : images         ? localized("imagepicker_empty_photo")
                                 : videos         ? localized("imagepicker_empty_video")
                                                  : std::string();
        setPlaceholderVisible(true, text);
    } else {
        setPlaceholderVisible(false, std::string());
    }
}

// placeholderVisible_ is the wanted state and placeholderView_ the view that exists;
// updatePlaceholder() makes the second follow the first. The footer is refreshed as well because
// its label is hidden while placeholderVisible_ is true.
void MVImagePickerAssetsViewController::setPlaceholderVisible(bool visible, const std::string& text) {
    placeholderVisible_ = visible;
    placeholderText_ = text;
    updatePlaceholder();
    updateFooter();
}

void MVImagePickerAssetsViewController::updatePlaceholder() {
    if (!isViewLoaded() || !collectionView_) {
        return;
    }
    // Wanted state and existing view already agree, so nothing is built or removed. If the
    // placeholder is up, its label, found by tag 1, still gets the current text, as the message
    // may have changed.
    if (placeholderVisible_ == (placeholderView_ != nullptr)) {
        if (placeholderView_) {
            if (auto* label = dynamic_cast<ui::Label*>(placeholderView_->viewWithTag(1))) {
                label->setText(placeholderText_);
            }
        }
        return;
    }
    if (placeholderVisible_) {
        // Must come before bounds() is read, since a scroll view's bounds start at its content
        // offset. With a top inset of 64 the offset becomes -64, and the placeholder, placed at y
        // = -64, covers the visible area.
        collectionView_->setContentOffset({0, -collectionView_->contentInset().top});
        placeholderView_ = ui::View::make<ui::View>(collectionView_->bounds());
        placeholderView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        placeholderView_->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        auto label = ui::View::make<ui::Label>(ui::Rect());
        label->setTag(1);
        // The constraints below place the label; constraints made from its autoresizing mask and
        // empty frame would conflict with them.
        label->setTranslatesAutoresizingMaskIntoConstraints(false);
        label->setFont(ui::Font::systemFontOfSize(24));
        label->setTextColor(gfx::Color::colorWithWhite(0.5, 1));
        label->setBackgroundColor(placeholderView_->backgroundColor());
        label->setNumberOfLines(0);
        label->setText(placeholderText_);
        placeholderView_->addSubview(label);
        using ui::LayoutAttribute;
        using ui::LayoutConstraint;
        // Puts the text a little above the middle and keeps side margins. In a placeholder 320
        // wide and 500 high the label's center is at y = 250 * 0.8 = 200, and its width is at most
        // 256, beyond which the text wraps.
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
        collectionView_->addSubview(placeholderView_);
    } else {
        placeholderView_->removeFromSuperview();
        // Cleared as well as removed, because a null placeholderView_ is what the check above and
        // viewDidLayoutSubviews() take to mean that no placeholder is up.
        placeholderView_ = nullptr;
    }
    // The placeholder is a subview of the scrolling view, so scrolling would carry the message
    // away.
    collectionView_->setScrollEnabled(!placeholderView_);
}

// Gives nullopt in two cases: no footer is alive, or its label is hidden because the placeholder
// is showing.
std::optional<std::string> MVImagePickerAssetsViewController::footerText() const {
    if (auto footer = footerView_.lock(); footer && !footer->textLabel()->isHidden()) {
        return footer->textLabel()->text();
    }
    return std::nullopt;
}

void MVImagePickerAssetsViewController::updateFooter() {
    auto footer = footerView_.lock();
    // The footer exists only once the collection view has asked for it. That request calls this
    // method again, so counts that changed in the meantime reach the label then.
    if (!footer) {
        return;
    }
    footer->textLabel()->setText(mv_imagePickerFooterText(
        mediaTypes, numberOfImages_, numberOfVideos_, [this](const std::string& key) { return localized(key); },
        mv_imagePickerFormatCount));
    // An empty album says so once, in its placeholder. The label is hidden rather than the footer, whose own
    // visibility the collection view's layout sets.
    footer->textLabel()->setHidden(placeholderVisible_);
}

// MARK: - Navigation bar

void MVImagePickerAssetsViewController::updateNavigationBar() {
    // While a request runs the spinner takes the button's place, so the bar offers no second
    // confirmation.
    if (isImportingAssets()) {
        navigationItem().setRightBarButtonItems({activityIndicator_}, false);
    } else {
        // In single selection the tap on a cell ends the picking, so the bar needs just the cancel
        // button.
        navigationItem().setRightBarButtonItems({allowsMultipleSelection ? importButton_ : cancelButton_}, false);
    }
    if (!allowsMultipleSelection) {
        return;
    }
    // The title is set again after each tap; without this the change could be animated every time.
    ui::View::performWithoutAnimation([&] {
        const auto count = selectedAssets_.size();
        // With the limit on and a minimum of 3, two checked items leave the button disabled and a
        // third enables it. With the limit off, one is enough.
        importButton_->setEnabled(limitsMinimumNumberOfSelection ? count >= minimumNumberOfSelection : count >= 1);
        importButton_->setTitle(
            mv_imagePickerSelectionButtonTitle(selectionButtonTitle.value_or(localized("imagepicker_select")), count));
    });
}

// MARK: - Thumbnail cache

void MVImagePickerAssetsViewController::resetCachedAssets() {
    if (imageManager_) {
        imageManager_->stopCachingImagesForAllAssets();
    }
    // Cleared together with the manager's cache, because the window stands for what the manager
    // has been asked to hold.
    cachingWindow_.reset();
}

void MVImagePickerAssetsViewController::updateCachedAssets() {
    // Scroll callbacks can arrive before the view is in a window; viewDidAppear() makes up for
    // those skipped here.
    if (!isViewLoaded() || !view()->window() || !imageManager_) {
        return;
    }
    MVThumbnailCachingWindow::Move move;
    // The window compares the visible bounds with its earlier position and fills in the areas to
    // start and to stop caching. When it returns false the cache stays as it is.
    if (!cachingWindow_.moveForBounds(collectionView_->bounds(), &move)) {
        return;
    }
    // Goes from areas to index paths to assets; an area without cells adds nothing.
    auto assetsIn = [&](const std::vector<ui::Rect>& rects) {
        std::vector<ui::IndexPath> paths;
        for (const auto& rect : rects) {
            if (auto found = ex_indexPathsForCellsInRect(*collectionView_, rect)) {
                paths.insert(paths.end(), found->begin(), found->end());
            }
        }
        return assetsAtIndexPaths(paths);
    };
    const auto options = thumbnailOptions();
    // Size, content mode and options are the same as in the cells' own requests, because a cached
    // image helps just those requests that match it. The stop call below repeats them for the same
    // reason.
    imageManager_->startCachingImagesForAssets(assetsIn(move.added), thumbnailSize_,
                                               photos::ImageContentMode::AspectFill, &options);
    imageManager_->stopCachingImagesForAssets(assetsIn(move.removed), thumbnailSize_,
                                              photos::ImageContentMode::AspectFill, &options);
}

std::vector<photos::AssetRef>
MVImagePickerAssetsViewController::assetsAtIndexPaths(const std::vector<ui::IndexPath>& paths) const {
    std::vector<photos::AssetRef> assets;
    for (const auto& path : paths) {
        // Paths come from the collection view's layout, which can lag behind a fetch result that
        // has just been replaced. With 5 assets, item 4 is the last one accepted and item 5 is
        // skipped.
        if (assetsFetchResults && path.item() < assetsFetchResults->count()) {
            assets.push_back(assetsFetchResults->objectAtIndex(path.item()));
        }
    }
    return assets;
}

void MVImagePickerAssetsViewController::scrollViewDidScroll(ui::ScrollView&) {
    updateCachedAssets();
}

// MARK: - Grid data

std::size_t MVImagePickerAssetsViewController::collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t) {
    return assetsFetchResults ? assetsFetchResults->count() : 0;
}

ui::CollectionViewCellRef
MVImagePickerAssetsViewController::collectionViewCellForItemAtIndexPath(ui::CollectionView& collectionView,
                                                                        const ui::IndexPath& p) {
    auto cell = std::static_pointer_cast<MVImagePickerAssetCell>(
        collectionView.dequeueReusableCellWithReuseIdentifier(kAssetCellIdentifier, p));
    const auto asset = assetsFetchResults->objectAtIndex(p.item());
    // Numbers each use of the cell, so that a late thumbnail can be recognized. If the tag goes to
    // 5 for one asset and to 6 for the next, an image arriving for 5 is dropped.
    const long tag = cell->tag() + 1;
    cell->setTag(tag);
    // Takes away the picture of the asset the cell showed before. It has to precede the request,
    // since a handler that ran at once would otherwise have its image wiped.
    cell->imageView()->setImage(nullptr);
    std::weak_ptr<MVImagePickerAssetCell> weakCell = cell;
    const auto options = thumbnailOptions();
    imageManager_->requestImage(asset, thumbnailSize_, photos::ImageContentMode::AspectFill, &options,
                                [weakCell, tag](gfx::ImageHandle image, const photos::RequestInfo&) {
                                    auto cell = weakCell.lock();
                                    if (cell && cell->tag() == tag && image) {
                                        cell->imageView()->setImage(ui::Image::imageWithImage(image));
                                    }
                                });
    cell->setShowsSelectionOverlay(!allowsMultipleSelection);
    cell->setSelectionTintColor(selectionTintColor);
    // Compared by identifier, not by pointer: after a library change selectedAssets_ still holds
    // objects from the earlier fetch result.
    cell->setChecked(std::any_of(selectedAssets_.begin(), selectedAssets_.end(),
                                 [&](const auto& a) { return a->localIdentifier == asset->localIdentifier; }));
    const bool video = asset->mediaType == photos::MediaType::Video;
    cell->setShowsDetailOverlay(video);
    // Progress is read anew whenever the cell is configured, which is why
    // assetRequestDownloadDidProgressForAsset() merely has to reload the item.
    if (isImportingAssets()) {
        cell->setProgressVisible(assetRequest_->hasProgressForAsset(asset));
        cell->setProgress(assetRequest_->progressForAsset(asset));
    } else {
        // A reused cell may still have its ring from an import, so it is switched off explicitly.
        cell->setProgressVisible(false);
    }
    // Loaded with the first cell and then shared by the later ones of this controller.
    if (!cellResources_) {
        cellResources_ = mv_imagePickerCellResources();
    }
    // Spoken by screen readers: the kind of item, then its date, or the kind alone when the asset
    // has no creation date.
    std::string label = video ? cellResources_->videoWord : cellResources_->photoWord;
    if (asset->creationDate) {
        label += " " + mvip_localizedDateString(*asset->creationDate);
    }
    cell->setAccessibilityLabel(label);
    // A photo leaves the symbol and duration of a reused cell in place; they stay out of sight
    // because the detail overlay was turned off above.
    if (video) {
        cell->detailImageView()->setImage(cellResources_->videoSymbol);
        cell->detailTextLabel()->setText(mv_imagePickerDurationText(asset->duration));
    }
    return cell;
}

ui::CollectionReusableViewRef MVImagePickerAssetsViewController::collectionViewViewForSupplementaryElementOfKind(
    ui::CollectionView& collectionView, const std::string& kind, const ui::IndexPath& p) {
    auto footer = std::static_pointer_cast<MVImagePickerAssetsFooterView>(
        collectionView.dequeueReusableSupplementaryViewOfKind(kind, kAssetFooterIdentifier, p));
    // Held weakly, since the collection view owns and reuses its footers. updateFooter() writes to
    // the one handed out last.
    footerView_ = footer;
    updateFooter();
    return footer;
}

// Cells off screen need no reload: they are configured afresh when they are dequeued.
void MVImagePickerAssetsViewController::reloadVisibleCells() {
    const auto visible = collectionView_->indexPathsForVisibleItems();
    if (!visible.empty()) {
        collectionView_->reloadItemsAtIndexPaths(visible);
    }
}

// MARK: - Selection

bool MVImagePickerAssetsViewController::collectionViewShouldSelectItemAtIndexPath(ui::CollectionView&,
                                                                                  const ui::IndexPath& p) {
    // The selection has been handed to the running request and must stay as it is until that ends.
    if (isImportingAssets()) {
        return false;
    }
    if (allowsMultipleSelection && limitsMaximumNumberOfSelection) {
        const auto asset = assetsFetchResults->objectAtIndex(p.item());
        const bool checked = std::any_of(selectedAssets_.begin(), selectedAssets_.end(),
                                         [&](const auto& a) { return a->localIdentifier == asset->localIdentifier; });
        // A checked item can still be tapped at the limit, or it could not be unchecked. With a
        // maximum of 5 and five checked, a tap on a sixth is refused while a tap on one of the
        // five goes through.
        return checked || selectedAssets_.size() < maximumNumberOfSelection;
    }
    return true;
}

void MVImagePickerAssetsViewController::collectionViewDidSelectItemAtIndexPath(ui::CollectionView& collectionView,
                                                                               const ui::IndexPath& p) {
    const auto asset = assetsFetchResults->objectAtIndex(p.item());
    // Null when the cell is not on screen; the selection below changes all the same, and the check
    // mark is set when the cell is next configured.
    auto cell = std::dynamic_pointer_cast<MVImagePickerAssetCell>(collectionView.cellForItemAtIndexPath(p));
    if (allowsMultipleSelection) {
        auto found = std::find_if(selectedAssets_.begin(), selectedAssets_.end(),
                                  [&](const auto& a) { return a->localIdentifier == asset->localIdentifier; });
        if (found != selectedAssets_.end()) {
            selectedAssets_.erase(found);
            if (cell) {
                cell->setChecked(false);
            }
        } else {
            // Appending keeps the order of the taps, which is the order the request receives.
            // After taps on C, A and B, unchecking A leaves C, B.
            selectedAssets_.push_back(asset);
            if (cell) {
                cell->setChecked(true);
            }
        }
        updateNavigationBar();
        return;
    }
    if (cell) {
        cell->setChecked(true);
    }
    // finishPicking() does not clear the selection, so after a failed request the earlier pick is
    // still here and its cell still checked. Its position is looked up again because the library
    // may have changed since.
    if (!selectedAssets_.empty() && selectedAssets_.front()->localIdentifier != asset->localIdentifier) {
        if (auto index = assetsFetchResults->indexOfIdentifier(selectedAssets_.front()->localIdentifier)) {
            if (auto previous = std::dynamic_pointer_cast<MVImagePickerAssetCell>(
                    collectionView.cellForItemAtIndexPath(ui::IndexPath::forItem(*index, 0)))) {
                previous->setChecked(false);
            }
        }
    }
    selectedAssets_ = {asset};
    std::weak_ptr<MVImagePickerAssetsViewController> weak =
        std::static_pointer_cast<MVImagePickerAssetsViewController>(sharedController());
    // The picking ends in a later turn of the main queue, so that this callback returns and the
    // check mark can be drawn first. A controller released in between is skipped.
    fnd::DispatchQueue::main()->after(0.01, [weak] {
        if (auto self = weak.lock()) {
            self->didFinishPickingCompleted(true);
        }
    });
}

// MARK: - Ending

void MVImagePickerAssetsViewController::didFinishPickingCompleted(bool completed) {
    // A confirmation with nothing checked is reported just like a cancellation.
    if (!completed || selectedAssets_.empty()) {
        if (completionHandler) {
            completionHandler(false, std::nullopt);
        } else {
            EXLogWarning("The image picker has no completion handler; the cancellation goes nowhere.");
        }
        return;
    }
    // The first confirmation wins; further ones are ignored until finishPicking() clears the
    // request.
    if (assetRequest_) {
        return;
    }
    auto self = std::static_pointer_cast<MVImagePickerAssetsViewController>(sharedController());
    assetRequest_ = MVPhotoAssetRequest::create(std::static_pointer_cast<MVPhotoAssetRequestDelegate>(self),
                                                selectedAssets_, requestImageManager_);
    assetRequest_->setShouldFinishIfErrorOccurs(true);
    assetRequest_->start();
    // Comes after assetRequest_ is set, since the bar chooses between spinner and button by it.
    updateNavigationBar();
}

// The results are read before the request is let go, and the request is let go before cells and
// bar are refreshed, because both look at isImportingAssets(). On failure the completion handler
// is not called, and the grid stays up with its selection for another try.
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
    // The asset may have left the album while it was being fetched; it then has no cell to update.
    if (auto index = assetsFetchResults->indexOfIdentifier(asset->localIdentifier)) {
        collectionView_->reloadItemsAtIndexPaths({ui::IndexPath::forItem(*index, 0)});
    }
}

void MVImagePickerAssetsViewController::assetRequestDidFinishWithError(MVPhotoAssetRequest& request,
                                                                       const std::optional<fnd::Error>& error) {
    // Cancelling is no failure to report, so it ends the import without an alert.
    if (error && error->domain == kMVPhotoAssetRequestErrorDomain && error->code == kMVPhotoAssetRequestErrorCanceled) {
        finishPicking(false);
        return;
    }
    if (error) {
        // The cause the user can act on: the underlying error's description when the error carries one.
        std::string message = error->localizedDescription();
        // The error's own description stays in use when there is no underlying error, when its
        // value is not a dictionary, or when that dictionary has no description.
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
    // An end without error and without results counts as a failure, so the completion handler
    // never gets success with an empty list.
    if (!request.allResults().empty()) {
        finishPicking(true);
    } else {
        EXLogError("CRITICAL ERROR - the request is finished without error but has no result");
        finishPicking(false);
    }
}

// MARK: - Library changes

void MVImagePickerAssetsViewController::synchronizeSelection() {
    // Needs the new fetch result to be in place, which photoLibraryDidChange() sees to. The items
    // that remain keep their tap order.
    std::erase_if(selectedAssets_, [&](const photos::AssetRef& asset) {
        return !assetsFetchResults->containsIdentifier(asset->localIdentifier);
    });
}

void MVImagePickerAssetsViewController::photoLibraryDidChange(const photos::LibraryChange& change) {
    if (!assetsFetchResults || !isViewLoaded()) {
        return;
    }
    // Worked out against the result the grid shows now, so it must precede the assignment below.
    // No details means that the change does not touch this album.
    auto details = change.changeDetailsForFetchResult(assetsFetchResults);
    if (!details) {
        return;
    }
    // Replaced before the batch update, because the collection view checks its new item count
    // against the insertions and deletions. From 100 items with 2 removed and 3 inserted, the data
    // source must answer 101.
    assetsFetchResults = details->fetchResultAfterChanges;
    synchronizeSelection();
    assetsFetchResultsDidUpdate();
    // Insertions and removals shift the items, so an area cached earlier may now stand for other
    // assets.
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
        // The first block runs before this call returns and may capture locals by reference. The
        // completion can run later, so it holds just a weak reference.
        collectionView_->performBatchUpdates(
            [&] {
                // Removed indexes count in the old result and inserted ones in the new, as a batch
                // update expects. When A, B, C becomes B, C, D, index 0 is deleted and index 2
                // inserted.
                if (!details->removedIndexes.empty()) {
                    collectionView_->deleteItemsAtIndexPaths(paths(details->removedIndexes));
                }
                if (!details->insertedIndexes.empty()) {
                    collectionView_->insertItemsAtIndexPaths(paths(details->insertedIndexes));
                }
                if (!details->changedIndexes.empty()) {
                    collectionView_->reloadItemsAtIndexPaths(paths(details->changedIndexes));
                }
                updateFooter();
            },
            [weak](bool) {
                if (auto self = weak.lock()) {
                    self->updateNavigationBar();
                }
            });
    } else {
        // Moves, or a change without incremental details, are not expressed as single steps; the
        // grid is read again as a whole.
        collectionView_->reloadData();
        updateNavigationBar();
    }
}
