// MVImagePickerController: the interface kit's photo picker over the photo library. Its first screen lists the
// library's albums in up to five sections (the library's own albums, the user's albums, shared albums, events,
// faces), each row with a stack of the album's newest thumbnails, its title and its number of items; choosing one
// pushes the album's grid (MVImagePickerAssetsViewController), where items are picked and fetched. One completion
// handler receives the results or the cancellation; the picker never dismisses itself.
//
// Series name the kinds of albums ("AlbumUserLibrary", "AlbumRegular", ...), each a collection type and subtype
// and whether its albums can hold images and videos; only series that can hold the offered media are fetched.
//
// mv_requestPhotoAccess: the access request, with the alert that explains a refusal.
//
// Shared (std::shared_ptr); main queue only.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "MorvUI/MVImagePickerAssetsViewController.h"
#include "MorvUI/MVThumbnailCachingWindow.h"
#include "Photos/ImageManager.h"
#include "UI/TableViewController.h"

// One section of the album list: the fetch results of its series, in order, and the albums they hold together.
class MVImagePickerCollectionsGroup {
public:
    MVImagePickerCollectionsGroup(std::vector<photos::CollectionFetchResultRef> results,
                                  std::optional<std::string> title)
        : results_(std::move(results)), title_(std::move(title)) {}
    const std::vector<photos::CollectionFetchResultRef>& collectionsFetchResults() const { return results_; }
    // Forgets the count when the results differ.
    void setCollectionsFetchResults(std::vector<photos::CollectionFetchResultRef> results);
    const std::optional<std::string>& title() const { return title_; }
    std::size_t count() const;
    // The album at the index across the results; null past the end.
    photos::AssetCollectionRef assetCollectionAtIndex(std::size_t index) const;

private:
    std::vector<photos::CollectionFetchResultRef> results_;
    std::optional<std::string> title_;
    mutable std::optional<std::size_t> count_;
};

class MVImagePickerController : public ui::TableViewController {
public:
    static const std::set<std::string>& allSeries();
    static const std::set<std::string>& standardImageSeries();

    MVImagePickerController();

    void setLibrary(std::shared_ptr<photos::Library> library) { library_ = std::move(library); }
    const std::shared_ptr<photos::Library>& library();

    unsigned mediaTypes() const { return mediaTypes_; }
    void setMediaTypes(unsigned mediaTypes);
    const std::set<std::string>& series() const { return series_; }
    void setSeries(std::set<std::string> series);
    bool allowsMultipleSelection = false;
    bool limitsMinimumNumberOfSelection = false, limitsMaximumNumberOfSelection = false;
    unsigned long minimumNumberOfSelection = 0, maximumNumberOfSelection = 0;
    std::optional<std::string> selectionButtonTitle;
    std::optional<gfx::Color> selectionTintColor;
    MVImagePickerCompletionHandler completionHandler;

    const std::vector<std::shared_ptr<MVImagePickerCollectionsGroup>>& displayedCollectionsGroups() const {
        return displayed_;
    }
    // Which series were fetched when the groups were last built (tests follow the media filter through it).
    const std::vector<std::string>& fetchedSeries() const { return fetchedSeries_; }
    const std::shared_ptr<photos::CachingImageManager>& imageManager() const { return imageManager_; }
    void cancel();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void scrollViewDidScroll(ui::ScrollView&) override;
    std::size_t numberOfSectionsInTableView(ui::TableView&) override;
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) override;
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView&, const ui::IndexPath& p) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, std::size_t section) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& p) override;
    void photoLibraryDidChange(const photos::LibraryChange& change);

private:
    void reloadAll();
    void updateNavigationBar();
    void fetchCollections();
    void reloadDisplayedCollections();
    void resetCachedAssets();
    void updateCachedAssets();
    std::optional<photos::CollectionFetchResultRef> fetchSeries(const std::string& name);
    photos::FetchOptions assetOptions(bool ascending) const;
    photos::AssetFetchResultRef assetsForCollection(const photos::AssetCollection& collection);

    std::shared_ptr<photos::Library> library_;
    unsigned mediaTypes_ = kMVImagePickerMediaTypeImage | kMVImagePickerMediaTypeVideo;
    std::set<std::string> series_ = allSeries();
    std::vector<std::shared_ptr<MVImagePickerCollectionsGroup>> groups_, displayed_;
    std::vector<std::string> fetchedSeries_;
    std::shared_ptr<photos::CachingImageManager> imageManager_;
    std::map<std::string, photos::AssetFetchResultRef> assetsFetchResultsCache_;
    MVThumbnailCachingWindow cachingWindow_;
    ui::Size thumbnailSize_;
    std::unique_ptr<fnd::ObservationToken> changeObservation_;
};

// Asks for access to the photo library: YES at once when authorised; the platform's request when not determined
// (the answer on the main queue); when refused, an alert that explains it, after which the status is read again.
void mv_requestPhotoAccess(ui::ViewController& presenter, std::function<void(bool granted)> completion);
