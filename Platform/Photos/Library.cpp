#include "Photos/Library.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "Foundation/Locale.h"
#include "Photos/FolderLibrary.h"
#include "Photos/PhotoLibrary.h"

namespace photos {

namespace {

std::mutex gWarningMutex;
std::function<void(const std::string&)> gWarningHandler;
std::mutex gSharedMutex;
std::shared_ptr<Library> gShared;

bool isPanorama(const Asset& asset) {
    return asset.mediaType == MediaType::Image && asset.pixelHeight > 0 && asset.pixelWidth >= 2.0 * asset.pixelHeight;
}

bool passesMediaTypes(const Asset& asset, const FetchOptions& options) {
    return !options.mediaTypes || std::find(options.mediaTypes->begin(), options.mediaTypes->end(), asset.mediaType) !=
                                      options.mediaTypes->end();
}

// -1, 0 or 1 for two assets under one sort key.
int compareAssets(const Asset& a, const Asset& b, const std::string& key) {
    if (key == "creationDate") {
        const double da = a.creationDate ? a.creationDate->secondsSinceReferenceDate : 0;
        const double db = b.creationDate ? b.creationDate->secondsSinceReferenceDate : 0;
        return da < db ? -1 : da > db ? 1 : 0;
    }
    if (key == "duration") {
        return a.duration < b.duration ? -1 : a.duration > b.duration ? 1 : 0;
    }
    return a.localIdentifier.compare(b.localIdentifier) < 0 ? -1 : a.localIdentifier == b.localIdentifier ? 0 : 1;
}

void sortAssets(std::vector<AssetRef>& assets, std::vector<SortDescriptor> keys) {
    if (keys.empty()) {
        keys.push_back({"creationDate", true});
    }
    keys.push_back({"localIdentifier", true}); // a stable order for equal dates
    std::stable_sort(assets.begin(), assets.end(), [&](const AssetRef& a, const AssetRef& b) {
        for (const auto& key : keys) {
            if (const int c = compareAssets(*a, *b, key.key); c != 0) {
                return key.ascending ? c < 0 : c > 0;
            }
        }
        return false;
    });
}

// Titles in the locale's order with case ignored, also where the locale's collation is by code point (the POSIX
// locale of a bare environment).
int compareTitles(const std::string& a, const std::string& b) {
    const int c = fnd::localizedCaseInsensitiveCompare(fnd::uppercaseString(a), fnd::uppercaseString(b));
    return c != 0 ? c : fnd::localizedCaseInsensitiveCompare(a, b);
}

} // namespace

void setWarningHandler(std::function<void(const std::string& message)> handler) {
    std::lock_guard lock(gWarningMutex);
    gWarningHandler = std::move(handler);
}

void warn(const std::string& message) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(gWarningMutex);
        handler = gWarningHandler;
    }
    if (handler) {
        handler(message);
    } else {
        std::fprintf(stderr, "[photos] %s\n", message.c_str());
    }
}

struct Library::Observers {
    std::mutex mutex;
    int nextID = 1;
    std::map<int, std::function<void(const LibraryChange&)>> observers;
};

Library::Library()
    : queue_(fnd::DispatchQueue::serial("com.morvane.photos.library")), observers_(std::make_shared<Observers>()) {}

std::shared_ptr<Library> Library::shared() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) {
        gShared = FolderLibrary::create(PhotoLibrary::libraryFolder());
    }
    return gShared;
}

void Library::setShared(std::shared_ptr<Library> library) {
    std::lock_guard lock(gSharedMutex);
    gShared = std::move(library);
}

std::vector<AssetRef> Library::assetsOf(const AssetCollection& collection, const FetchOptions& options) {
    const auto all = storedAssets();
    std::vector<AssetRef> assets;
    auto keep = [&](const AssetRef& asset, bool hiddenAllowed) {
        if ((hiddenAllowed || options.includeHiddenAssets || !asset->hidden) && passesMediaTypes(*asset, options)) {
            assets.push_back(asset);
        }
    };
    auto members = [&](const std::vector<StoredCollection>& stored) {
        for (const auto& entry : stored) {
            if (entry.collection.localIdentifier != collection.localIdentifier) {
                continue;
            }
            std::map<std::string, AssetRef> byID;
            for (const auto& asset : all) {
                byID[asset->localIdentifier] = asset;
            }
            for (const auto& identifier : entry.assetIdentifiers) {
                if (auto found = byID.find(identifier); found != byID.end()) {
                    keep(found->second, false);
                }
            }
            return true;
        }
        return false;
    };
    if (!members(storedExtraCollections()) && collection.type == AssetCollectionType::SmartAlbum) {
        for (const auto& asset : all) {
            switch (collection.subtype) {
            case kAssetCollectionSubtypeSmartAlbumUserLibrary:
                keep(asset, false);
                break;
            case kAssetCollectionSubtypeSmartAlbumVideos:
                if (asset->mediaType == MediaType::Video) {
                    keep(asset, false);
                }
                break;
            case kAssetCollectionSubtypeSmartAlbumFavorites:
                if (asset->favorite) {
                    keep(asset, false);
                }
                break;
            case kAssetCollectionSubtypeSmartAlbumPanoramas:
                if (isPanorama(*asset)) {
                    keep(asset, false);
                }
                break;
            case kAssetCollectionSubtypeSmartAlbumAllHidden:
                if (asset->hidden) {
                    keep(asset, true);
                }
                break;
            default:
                break;
            }
        }
    } else if (collection.type == AssetCollectionType::Album) {
        members(storedAlbums());
    }
    sortAssets(assets, options.sortDescriptors);
    return assets;
}

std::vector<AssetCollectionRef> Library::collectionsOf(AssetCollectionType type, int subtype,
                                                       const FetchOptions& options) {
    std::vector<AssetCollectionRef> collections;
    auto add = [&](AssetCollection collection) {
        if (collection.type != type || (subtype != kAssetCollectionSubtypeAny && collection.subtype != subtype)) {
            return;
        }
        if (options.onlyNonEmptyCollections) {
            // A smart album has no count of its own: it is empty when it holds no asset of the media types asked.
            const bool empty = collection.estimatedAssetCount == kNotFound ? assetsOf(collection, options).empty()
                                                                           : !(collection.estimatedAssetCount > 0);
            if (empty) {
                return;
            }
        }
        collections.push_back(std::make_shared<const AssetCollection>(std::move(collection)));
    };
    static const std::pair<int, const char*> kSmartAlbums[] = {
        {kAssetCollectionSubtypeSmartAlbumUserLibrary, "All Photos"},
        {kAssetCollectionSubtypeSmartAlbumFavorites, "Favorites"},
        {kAssetCollectionSubtypeSmartAlbumVideos, "Videos"},
        {kAssetCollectionSubtypeSmartAlbumPanoramas, "Panoramas"},
        {kAssetCollectionSubtypeSmartAlbumAllHidden, "Hidden"},
    };
    const auto extra = storedExtraCollections();
    if (type == AssetCollectionType::SmartAlbum) {
        for (const auto& [smartSubtype, title] : kSmartAlbums) {
            AssetCollection collection{"smart/" + std::to_string(smartSubtype), title, AssetCollectionType::SmartAlbum,
                                       smartSubtype, kNotFound};
            if (std::none_of(extra.begin(), extra.end(), [&](const StoredCollection& e) {
                    return e.collection.localIdentifier == collection.localIdentifier;
                })) {
                add(collection);
            }
        }
    }
    if (type == AssetCollectionType::Album) {
        for (auto entry : storedAlbums()) {
            entry.collection.estimatedAssetCount = static_cast<long>(entry.assetIdentifiers.size());
            add(entry.collection);
        }
    }
    for (const auto& entry : extra) {
        add(entry.collection);
    }
    for (const auto& key : options.sortDescriptors) {
        std::stable_sort(collections.begin(), collections.end(), [&](const auto& a, const auto& b) {
            const int c = key.key == "localizedTitle" ? compareTitles(a->localizedTitle, b->localizedTitle)
                                                      : a->localIdentifier.compare(b->localIdentifier);
            return key.ascending ? c < 0 : c > 0;
        });
    }
    return collections;
}

AssetFetchResultRef Library::fetchAssets(const FetchOptions& options) {
    AssetCollection all{"smart/209", "All Photos", AssetCollectionType::SmartAlbum,
                        kAssetCollectionSubtypeSmartAlbumUserLibrary};
    return fetchAssetsInCollection(all, options);
}

AssetFetchResultRef Library::fetchAssetsInCollection(const AssetCollection& collection, const FetchOptions& options) {
    std::weak_ptr<Library> weak = weak_from_this();
    auto query = [weak, collection, options]() -> std::vector<AssetRef> {
        auto self = weak.lock();
        return self ? self->assetsOf(collection, options) : std::vector<AssetRef>{};
    };
    return std::make_shared<const AssetFetchResult>(query(), query);
}

CollectionFetchResultRef Library::fetchAssetCollections(AssetCollectionType type, int subtype,
                                                        const FetchOptions& options) {
    std::weak_ptr<Library> weak = weak_from_this();
    auto query = [weak, type, subtype, options]() -> std::vector<AssetCollectionRef> {
        auto self = weak.lock();
        return self ? self->collectionsOf(type, subtype, options) : std::vector<AssetCollectionRef>{};
    };
    return std::make_shared<const CollectionFetchResult>(query(), query);
}

std::unique_ptr<fnd::ObservationToken>
Library::registerChangeObserver(std::function<void(const LibraryChange& change)> observer) {
    std::lock_guard lock(observers_->mutex);
    const int id = observers_->nextID++;
    observers_->observers[id] = std::move(observer);
    std::weak_ptr<Observers> weak = observers_;
    return std::make_unique<fnd::ObservationToken>([weak, id] {
        if (auto observers = weak.lock()) {
            std::lock_guard lock(observers->mutex);
            observers->observers.erase(id);
        }
    });
}

void Library::publishChange(std::set<std::string> changedIdentifiers) {
    queue_->async([observers = observers_, changed = std::move(changedIdentifiers)] {
        const LibraryChange change(changed);
        std::vector<std::function<void(const LibraryChange&)>> calls;
        {
            std::lock_guard lock(observers->mutex);
            for (const auto& [id, observer] : observers->observers) {
                calls.push_back(observer);
            }
        }
        for (const auto& call : calls) {
            call(change);
        }
    });
}

} // namespace photos
