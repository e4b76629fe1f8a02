#include "MorvUI/MVAssetsLibrary.h"

#include <algorithm>
#include <condition_variable>
#include <set>

#include "Foundation/Locale.h"
#include "MorvUI/MVImagePickerGridSupport.h"

namespace {

// Names in the locale's order with case ignored; comparing upper-cased first keeps case out of it also where the
// locale's collation goes by code point.
bool nameLess(const MVAssetsGroupRef& a, const MVAssetsGroupRef& b) {
    int c = fnd::localizedCaseInsensitiveCompare(fnd::uppercaseString(a->name()), fnd::uppercaseString(b->name()));
    if (c == 0) {
        c = fnd::localizedCaseInsensitiveCompare(a->name(), b->name());
    }
    return c < 0;
}

} // namespace

MVAssetsGroup::MVAssetsGroup(std::shared_ptr<photos::Library> library, photos::AssetCollection collection,
                             MVAssetsGroupType type)
    : library_(std::move(library)), collection_(std::move(collection)), type_(type) {}

void MVAssetsGroup::setAssetsFilter(int filterType) {
    std::lock_guard lock(mutex_);
    switch (filterType) {
    case kMVAssetsFilterAll:
        mediaTypes_.reset();
        break;
    case kMVAssetsFilterPhotos:
        mediaTypes_ = std::vector{photos::MediaType::Image};
        break;
    case kMVAssetsFilterVideos:
        mediaTypes_ = std::vector{photos::MediaType::Video};
        break;
    default:
        break;
    }
}

std::vector<photos::AssetRef> MVAssetsGroup::libraryAssets() const {
    photos::FetchOptions options;
    {
        std::lock_guard lock(mutex_);
        options.mediaTypes = mediaTypes_;
    }
    return library_->fetchAssetsInCollection(collection_, options)->objects();
}

std::vector<photos::PhotoAssetRef> MVAssetsGroup::assets() const {
    std::vector<photos::PhotoAssetRef> out;
    for (auto& asset : libraryAssets()) {
        out.push_back(std::make_shared<photos::PhotoAsset>(std::move(asset), library_));
    }
    return out;
}

photos::PhotoAssetRef MVAssetsGroup::posterAsset() const {
    auto all = libraryAssets();
    return all.empty() ? nullptr : std::make_shared<photos::PhotoAsset>(std::move(all.back()), library_);
}

MVAssetsLibrary::MVAssetsLibrary(std::shared_ptr<photos::Library> library) : library_(std::move(library)) {}

std::vector<MVAssetsGroupRef> MVAssetsLibrary::groupsOfType(MVAssetsGroupType type) const {
    return groupsIn(library_, type);
}

std::vector<MVAssetsGroupRef> MVAssetsLibrary::groupsIn(const std::shared_ptr<photos::Library>& library,
                                                        MVAssetsGroupType type) {
    std::vector<MVAssetsGroupRef> groups;
    const auto add = [&](photos::AssetCollectionType collectionType, int subtype) {
        const auto result = library->fetchAssetCollections(collectionType, subtype);
        for (const auto& collection : result->objects()) {
            groups.push_back(std::make_shared<MVAssetsGroup>(library, *collection, type));
        }
    };
    switch (type) {
    case MVAssetsGroupType::SavedPhotos:
        add(photos::AssetCollectionType::SmartAlbum, photos::kAssetCollectionSubtypeSmartAlbumUserLibrary);
        break;
    case MVAssetsGroupType::Album:
        add(photos::AssetCollectionType::Album, photos::kAssetCollectionSubtypeAlbumRegular);
        break;
    case MVAssetsGroupType::PhotoStream:
    case MVAssetsGroupType::Event:
        break; // not kept by this system
    }
    return groups;
}

void MVAssetsLibrary::enumerateGroups(MVAssetsGroupType type,
                                      std::function<void(MVAssetsGroupRef group, bool* stop)> block) {
    library_->queue()->async([library = library_, type, block = std::move(block)] {
        bool stop = false;
        for (const auto& group : groupsIn(library, type)) {
            block(group, &stop);
            if (stop) {
                break;
            }
        }
        block(nullptr, &stop);
    });
}

std::unique_ptr<fnd::ObservationToken> MVAssetsLibrary::registerChangeObserver(std::function<void()> observer) {
    return library_->registerChangeObserver(
        [observer = std::move(observer)](const photos::LibraryChange&) { observer(); });
}

void mv_sortAssetsGroups(std::vector<MVAssetsGroupRef>& groups) {
    if (groups.size() < 2) {
        return;
    }
    const auto saved = std::find_if(groups.begin(), groups.end(),
                                    [](const auto& g) { return g->type() == MVAssetsGroupType::SavedPhotos; });
    if (saved == groups.end()) {
        return;
    }
    MVAssetsGroupRef first = *saved;
    groups.erase(saved);
    std::stable_sort(groups.begin(), groups.end(), nameLess);
    groups.insert(groups.begin(), std::move(first));
}

MVAssetsGroupsLoad mv_loadAssetsGroups(MVAssetsLibrary& library, int filterType, std::chrono::milliseconds timeout,
                                       std::function<bool()> isCancelled) {
    // Shared with the enumerations, which may still report after a timed-out wait has returned.
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        std::vector<MVAssetsGroupRef> groups;
        int pending = 0;
    };
    auto state = std::make_shared<State>();
    const MVAssetsGroupType types[] = {MVAssetsGroupType::SavedPhotos, MVAssetsGroupType::PhotoStream,
                                       MVAssetsGroupType::Album, MVAssetsGroupType::Event};
    state->pending = static_cast<int>(std::size(types));
    for (const auto type : types) {
        library.enumerateGroups(type, [state, filterType, isCancelled](MVAssetsGroupRef group, bool* stop) {
            if (!group) {
                std::lock_guard lock(state->mutex);
                --state->pending;
                state->ended.notify_all();
                return;
            }
            if (isCancelled && isCancelled()) {
                *stop = true;
            }
            group->setAssetsFilter(filterType);
            if (group->numberOfAssets() > 0) {
                std::lock_guard lock(state->mutex);
                state->groups.push_back(std::move(group));
            }
        });
    }

    MVAssetsGroupsLoad load;
    std::unique_lock lock(state->mutex);
    load.timedOut = !state->ended.wait_for(lock, timeout, [&] { return state->pending == 0; });
    load.groups = state->groups;
    lock.unlock();
    if (isCancelled && isCancelled()) {
        load.cancelled = true;
        load.groups.clear();
        return load;
    }
    if (load.timedOut) {
        photos::warn("the photo library's groups were not all listed within " + std::to_string(timeout.count()) +
                     " ms; showing the " + std::to_string(load.groups.size()) + " that arrived");
    }
    mv_sortAssetsGroups(load.groups);
    return load;
}

unsigned mv_assetsFilterMediaTypes(int filterType) {
    switch (filterType) {
    case kMVAssetsFilterPhotos:
        return kMVImagePickerMediaTypeImage;
    case kMVAssetsFilterVideos:
        return kMVImagePickerMediaTypeVideo;
    default:
        return kMVImagePickerMediaTypeImage | kMVImagePickerMediaTypeVideo;
    }
}

bool mv_isSameAsset(const photos::PhotoAsset& a, const photos::PhotoAsset& b) {
    return a.valueForProperty(photos::kAssetPropertyAssetURL) == b.valueForProperty(photos::kAssetPropertyAssetURL);
}

std::vector<std::size_t> mv_reselectAssets(const std::vector<photos::PhotoAssetRef>& selectedBefore,
                                           const std::vector<photos::PhotoAssetRef>& assetsAfter) {
    std::set<std::size_t> indexes;
    for (const auto& selected : selectedBefore) {
        const auto found = std::find_if(assetsAfter.begin(), assetsAfter.end(),
                                        [&](const auto& asset) { return mv_isSameAsset(*asset, *selected); });
        if (found != assetsAfter.end()) {
            indexes.insert(static_cast<std::size_t>(found - assetsAfter.begin()));
        }
    }
    return {indexes.begin(), indexes.end()};
}
