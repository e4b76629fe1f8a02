#include "MorvUI/MVImagePickerController.h"

#include <map>

#include "BundleAdditions.h"
#include "Foundation/DispatchQueue.h"
#include "MorvUI/MVImagePickerGridSupport.h"
#include "MorvUI/MVImagePickerRootCell.h"
#include "Photos/PhotoLibrary.h"
#include "UI/AlertController.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"

namespace {

struct Series {
    photos::AssetCollectionType type;
    int subtype;
    bool canIncludeImages, canIncludeVideos;
};

const std::map<std::string, Series>& seriesTable() {
    using T = photos::AssetCollectionType;
    static const std::map<std::string, Series> table = {
        {"AlbumRegular", {T::Album, 2, true, true}},
        {"AlbumSyncedEvent", {T::Album, 3, true, true}},
        {"AlbumSyncedFaces", {T::Album, 4, true, false}},
        {"AlbumSyncedAlbum", {T::Album, 5, true, true}},
        {"AlbumImported", {T::Album, 6, true, true}},
        {"AlbumMyPhotoStream", {T::Album, 100, true, true}},
        {"AlbumCloudShared", {T::Album, 101, true, true}},
        {"AlbumPanoramas", {T::SmartAlbum, 201, true, false}},
        {"AlbumVideos", {T::SmartAlbum, 202, false, true}},
        {"AlbumFavorites", {T::SmartAlbum, 203, true, true}},
        {"AlbumTimelapses", {T::SmartAlbum, 204, false, true}},
        {"AlbumAllHidden", {T::SmartAlbum, 205, true, true}},
        {"AlbumBursts", {T::SmartAlbum, 207, true, false}},
        {"AlbumSlomoVideos", {T::SmartAlbum, 208, false, true}},
        {"AlbumUserLibrary", {T::SmartAlbum, 209, true, true}},
    };
    return table;
}

struct Section {
    std::vector<std::string> series;
    std::optional<std::string> titleKey;
};

const std::vector<Section>& sections() {
    static const std::vector<Section> list = {
        {{"AlbumUserLibrary", "AlbumMyPhotoStream", "AlbumFavorites", "AlbumPanoramas", "AlbumVideos",
          "AlbumSlomoVideos", "AlbumTimelapses", "AlbumBursts", "AlbumAllHidden", "AlbumImported"},
         std::nullopt},
        {{"AlbumRegular", "AlbumSyncedAlbum"}, "imagepicker_albums"},
        {{"AlbumCloudShared"}, "imagepicker_icloud_albums"},
        {{"AlbumSyncedEvent"}, "imagepicker_events"},
        {{"AlbumSyncedFaces"}, "imagepicker_faces"},
    };
    return list;
}

} // namespace

// MARK: - Groups

void MVImagePickerCollectionsGroup::setCollectionsFetchResults(std::vector<photos::CollectionFetchResultRef> results) {
    if (results == results_) {
        return;
    }
    results_ = std::move(results);
    count_.reset();
}

std::size_t MVImagePickerCollectionsGroup::count() const {
    if (!count_) {
        std::size_t total = 0;
        for (const auto& result : results_) {
            total += result->count();
        }
        count_ = total;
    }
    return *count_;
}

photos::AssetCollectionRef MVImagePickerCollectionsGroup::assetCollectionAtIndex(std::size_t index) const {
    for (const auto& result : results_) {
        if (index < result->count()) {
            return result->objectAtIndex(index);
        }
        index -= result->count();
    }
    return nullptr;
}

// MARK: - Picker

const std::set<std::string>& MVImagePickerController::allSeries() {
    static const std::set<std::string> all = [] {
        std::set<std::string> names;
        for (const auto& [name, series] : seriesTable()) {
            names.insert(name);
        }
        return names;
    }();
    return all;
}

const std::set<std::string>& MVImagePickerController::standardImageSeries() {
    static const std::set<std::string> standard = {"AlbumRegular",   "AlbumSyncedEvent",   "AlbumSyncedAlbum",
                                                   "AlbumImported",  "AlbumMyPhotoStream", "AlbumCloudShared",
                                                   "AlbumFavorites", "AlbumUserLibrary"};
    return standard;
}

MVImagePickerController::MVImagePickerController() : ui::TableViewController(ui::TableViewStyle::Plain) {}

const std::shared_ptr<photos::Library>& MVImagePickerController::library() {
    if (!library_) {
        library_ = photos::Library::shared();
    }
    return library_;
}

void MVImagePickerController::setMediaTypes(unsigned mediaTypes) {
    if (mediaTypes == mediaTypes_) {
        return;
    }
    mediaTypes_ = mediaTypes;
    if (isViewLoaded()) {
        reloadAll();
    }
}

void MVImagePickerController::setSeries(std::set<std::string> series) {
    series_ = std::move(series);
    if (isViewLoaded()) {
        reloadAll();
    }
}

void MVImagePickerController::viewDidLoad() {
    const double side = 86 * ui::Screen::mainScreen()->scale();
    thumbnailSize_ = {side, side};
    std::weak_ptr<MVImagePickerController> weak = std::static_pointer_cast<MVImagePickerController>(sharedController());
    navigationItem().setRightBarButtonItems({ui::BarButtonItem::make(ui::BarButtonSystemItem::Cancel,
                                                                     [weak](ui::BarButtonItem&) {
                                                                         if (auto self = weak.lock()) {
                                                                             self->cancel();
                                                                         }
                                                                     })},
                                            false);
    tableView()->setRowHeight(ui::kTableViewAutomaticDimension);
    tableView()->setEstimatedRowHeight(86);
    imageManager_ = photos::CachingImageManager::create(library());
    fetchCollections();
    changeObservation_ = library()->registerChangeObserver([weak](const photos::LibraryChange& change) {
        fnd::DispatchQueue::main()->async([weak, change] {
            if (auto self = weak.lock()) {
                self->photoLibraryDidChange(change);
            }
        });
    });
    updateNavigationBar();
}

void MVImagePickerController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    if (auto selected = tableView()->indexPathForSelectedRow()) {
        tableView()->deselectRowAtIndexPath(*selected, animated);
    }
}

void MVImagePickerController::viewDidAppear(bool) {
    updateCachedAssets();
}

void MVImagePickerController::scrollViewDidScroll(ui::ScrollView&) {
    updateCachedAssets();
}

void MVImagePickerController::cancel() {
    if (completionHandler) {
        completionHandler(false, std::nullopt);
    }
}

void MVImagePickerController::reloadAll() {
    updateNavigationBar();
    fetchCollections();
    tableView()->reloadData();
}

void MVImagePickerController::updateNavigationBar() {
    const bool images = mediaTypes_ & kMVImagePickerMediaTypeImage, videos = mediaTypes_ & kMVImagePickerMediaTypeVideo;
    if (images && videos) {
        setTitle(mv_imagePickerLocalizedString("imagepicker_title_all"));
    } else if (images) {
        setTitle(mv_imagePickerLocalizedString("imagepicker_title_photo"));
    } else if (videos) {
        setTitle(mv_imagePickerLocalizedString("imagepicker_title_video"));
    }
}

photos::FetchOptions MVImagePickerController::assetOptions(bool ascending) const {
    photos::FetchOptions options;
    options.sortDescriptors = {{"creationDate", ascending}};
    const bool images = mediaTypes_ & kMVImagePickerMediaTypeImage, videos = mediaTypes_ & kMVImagePickerMediaTypeVideo;
    if (images && videos) {
        options.mediaTypes = std::vector{photos::MediaType::Image, photos::MediaType::Video};
    } else if (images) {
        options.mediaTypes = std::vector{photos::MediaType::Image};
    } else if (videos) {
        options.mediaTypes = std::vector{photos::MediaType::Video};
    }
    return options;
}

std::optional<photos::CollectionFetchResultRef> MVImagePickerController::fetchSeries(const std::string& name) {
    auto found = seriesTable().find(name);
    if (found == seriesTable().end()) {
        return std::nullopt;
    }
    const auto& series = found->second;
    const bool images = mediaTypes_ & kMVImagePickerMediaTypeImage, videos = mediaTypes_ & kMVImagePickerMediaTypeVideo;
    if ((images && !videos && !series.canIncludeImages) || (videos && !images && !series.canIncludeVideos)) {
        return std::nullopt;
    }
    photos::FetchOptions options;
    options.sortDescriptors = {{"localizedTitle", true}};
    // Albums are listed when they hold something: the user's own by their count, the smart ones (favourites,
    // panoramas, hidden...) by what they hold of the media types shown. The whole library is always listed.
    options.onlyNonEmptyCollections = series.type == photos::AssetCollectionType::Album ||
                                      series.subtype != photos::kAssetCollectionSubtypeSmartAlbumUserLibrary;
    options.mediaTypes = assetOptions(false).mediaTypes;
    fetchedSeries_.push_back(name);
    return library()->fetchAssetCollections(series.type, series.subtype, options);
}

void MVImagePickerController::fetchCollections() {
    resetCachedAssets();
    assetsFetchResultsCache_.clear();
    groups_.clear();
    fetchedSeries_.clear();
    for (const auto& section : sections()) {
        std::vector<photos::CollectionFetchResultRef> results;
        for (const auto& name : section.series) {
            if (!series_.count(name)) {
                continue;
            }
            if (auto result = fetchSeries(name)) {
                results.push_back(*result);
            }
        }
        if (!results.empty()) {
            groups_.push_back(std::make_shared<MVImagePickerCollectionsGroup>(
                std::move(results),
                section.titleKey ? std::optional(mv_imagePickerLocalizedString(*section.titleKey)) : std::nullopt));
        }
    }
    displayed_.clear();
    for (const auto& group : groups_) {
        if (group->count() > 0) {
            displayed_.push_back(group);
        }
    }
}

void MVImagePickerController::reloadDisplayedCollections() {
    resetCachedAssets();
    assetsFetchResultsCache_.clear();
    displayed_.clear();
    for (const auto& group : groups_) {
        if (group->count() > 0) {
            displayed_.push_back(group);
        }
    }
    tableView()->reloadData();
}

photos::AssetFetchResultRef MVImagePickerController::assetsForCollection(const photos::AssetCollection& collection) {
    auto& cached = assetsFetchResultsCache_[collection.localIdentifier];
    if (!cached) {
        cached = library()->fetchAssetsInCollection(collection, assetOptions(false));
    }
    return cached;
}

// MARK: - Table

std::size_t MVImagePickerController::numberOfSectionsInTableView(ui::TableView&) {
    return displayed_.size();
}

std::size_t MVImagePickerController::tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) {
    return section < displayed_.size() ? displayed_[section]->count() : 0;
}

std::optional<std::string> MVImagePickerController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                                     std::size_t section) {
    return section < displayed_.size() ? displayed_[section]->title() : std::nullopt;
}

ui::TableViewCellRef MVImagePickerController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                             const ui::IndexPath& p) {
    auto cell = std::dynamic_pointer_cast<MVImagePickerRootCell>(table.dequeueReusableCellWithIdentifier("Cell"));
    if (!cell) {
        cell = ui::View::make<MVImagePickerRootCell>(ui::TableViewCellStyle::Subtitle, std::string("Cell"));
        cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
        cell->thumbnailView()->setTintColor(gfx::Color::colorWithRed(0.7027, 0.703, 0.7131, 1));
    }
    const auto collection = displayed_[p.section]->assetCollectionAtIndex(p.row);
    cell->setTitle(collection->localizedTitle);
    const long tag = cell->tag() + 1;
    cell->setTag(tag);
    const auto assets = assetsForCollection(*collection);
    cell->setSubtitle(mv_imagePickerFormatCount(assets->count()));
    auto& album = *cell->thumbnailView();
    if (!assets->empty()) {
        album.setNumberOfSlices(assets->count() - 1);
        std::weak_ptr<MVImagePickerRootCell> weakCell = cell;
        for (std::size_t slot = 0; slot < 3; ++slot) {
            const auto& view = album.sliceViewAtIndex(slot);
            view->setContentMode(ui::ContentMode::ScaleAspectFill);
            view->setImage(nullptr);
            if (slot >= assets->count()) {
                continue;
            }
            imageManager_->requestImage(
                assets->objectAtIndex(slot), thumbnailSize_, photos::ImageContentMode::AspectFill, nullptr,
                [weakCell, tag, slot](gfx::ImageHandle image, const photos::RequestInfo&) {
                    auto cell = weakCell.lock();
                    // A reused row's late thumbnail is dropped.
                    if (cell && cell->tag() == tag && image) {
                        cell->thumbnailView()->sliceViewAtIndex(slot)->setImage(ui::Image::imageWithImage(image));
                    }
                });
        }
    } else {
        album.setNumberOfSlices(2);
        auto gallery = ui::Image::imageNamed("MVImagePickerGallery", ex_bundleNamed("MorvUIResources.ios"));
        album.sliceViewAtIndex(0)->setImage(
            gallery ? gallery->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr);
        album.sliceViewAtIndex(0)->setContentMode(ui::ContentMode::Center);
        album.sliceViewAtIndex(1)->setImage(nullptr);
        album.sliceViewAtIndex(2)->setImage(nullptr);
    }
    return cell;
}

void MVImagePickerController::tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& p) {
    const auto collection = displayed_[p.section]->assetCollectionAtIndex(p.row);
    auto grid = std::make_shared<MVImagePickerAssetsViewController>();
    grid->setLibrary(library());
    grid->mediaTypes = mediaTypes_;
    grid->assetsFetchResults = library()->fetchAssetsInCollection(*collection, assetOptions(true));
    grid->setTitle(collection->localizedTitle);
    grid->completionHandler = completionHandler;
    mv_passImagePickerSelectionSettings(*this, *grid);
    if (auto* navigation = navigationController()) {
        navigation->pushViewController(grid, true);
    }
}

// MARK: - Thumbnail cache and changes

void MVImagePickerController::resetCachedAssets() {
    if (imageManager_) {
        imageManager_->stopCachingImagesForAllAssets();
    }
    cachingWindow_.reset();
}

void MVImagePickerController::updateCachedAssets() {
    if (!isViewLoaded() || !view()->window() || !imageManager_) {
        return;
    }
    MVThumbnailCachingWindow::Move move;
    if (!cachingWindow_.moveForBounds(tableView()->bounds(), &move)) {
        return;
    }
    auto assetsIn = [&](const std::vector<ui::Rect>& rects) {
        std::vector<photos::AssetRef> assets;
        for (const auto& rect : rects) {
            for (const auto& path : tableView()->indexPathsForRowsInRect(rect)) {
                if (path.section >= displayed_.size()) {
                    continue;
                }
                if (auto collection = displayed_[path.section]->assetCollectionAtIndex(path.row)) {
                    const auto result = assetsForCollection(*collection);
                    for (std::size_t i = 0; i < std::min<std::size_t>(3, result->count()); ++i) {
                        assets.push_back(result->objectAtIndex(i));
                    }
                }
            }
        }
        return assets;
    };
    imageManager_->startCachingImagesForAssets(assetsIn(move.added), thumbnailSize_,
                                               photos::ImageContentMode::AspectFill, nullptr);
    imageManager_->stopCachingImagesForAssets(assetsIn(move.removed), thumbnailSize_,
                                              photos::ImageContentMode::AspectFill, nullptr);
}

void MVImagePickerController::photoLibraryDidChange(const photos::LibraryChange& change) {
    bool changed = false;
    for (const auto& group : groups_) {
        auto results = group->collectionsFetchResults();
        bool groupChanged = false;
        for (auto& result : results) {
            if (auto details = change.changeDetailsForFetchResult(result)) {
                result = details->fetchResultAfterChanges;
                groupChanged = true;
            }
        }
        if (groupChanged) {
            group->setCollectionsFetchResults(std::move(results));
            changed = true;
        }
    }
    // Pictures added to or removed from an album change its row's stack and count as well.
    changed = changed ||
              std::any_of(assetsFetchResultsCache_.begin(), assetsFetchResultsCache_.end(), [&](const auto& entry) {
                  return change.changeDetailsForFetchResult(entry.second).has_value();
              });
    if (changed) {
        reloadDisplayedCollections();
    }
}

void mv_requestPhotoAccess(ui::ViewController& presenter, std::function<void(bool granted)> completion) {
    using photos::AuthorizationStatus;
    const auto status = photos::PhotoLibrary::authorizationStatus();
    switch (status) {
    case AuthorizationStatus::Authorized:
        completion(true);
        break;
    case AuthorizationStatus::NotDetermined:
        photos::PhotoLibrary::requestAuthorization(
            [completion](AuthorizationStatus answer) { completion(answer == AuthorizationStatus::Authorized); });
        break;
    case AuthorizationStatus::Restricted:
    case AuthorizationStatus::Denied: {
        std::string message = mv_imagePickerLocalizedString("alert_photoaccess_msg");
        if (auto at = message.find("%@"); at != std::string::npos) {
            message.replace(at, 2, ex_name().value_or("Vindel"));
        }
        auto alert = ui::AlertController::alertControllerWithTitle(
            mv_imagePickerLocalizedString("alert_photoaccess_title"), message, ui::AlertControllerStyle::Alert);
        alert->addAction(ui::AlertAction::actionWithTitle(
            mv_imagePickerLocalizedString("OK"), ui::AlertActionStyle::Default, [completion](ui::AlertAction&) {
                completion(photos::PhotoLibrary::authorizationStatus() == AuthorizationStatus::Authorized);
            }));
        presenter.presentViewController(alert, true);
        break;
    }
    }
}
