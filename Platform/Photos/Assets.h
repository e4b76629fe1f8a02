// The photo library's model: assets (pictures, videos, audio) with what a picker shows of them, collections of
// assets (the library's smart albums and the user's albums), fetch options (sorting, media types, non-empty
// collections only), fetch results (an ordered snapshot) and the change details of a fetch result after the
// library changed (removed, inserted and changed indexes and moves).
//
// Assets and collections are immutable shared values; a fetch result is an immutable snapshot that can be asked
// again after a change. Any thread.
#pragma once

#include <climits>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/Date.h"

namespace photos {

enum class MediaType : int { Unknown = 0, Image = 1, Video = 2, Audio = 3 };

enum class AssetCollectionType : int { Album = 1, SmartAlbum = 2, Moment = 3 };

// Collection subtypes the library fills; others are empty.
inline constexpr int kAssetCollectionSubtypeAlbumRegular = 2;
inline constexpr int kAssetCollectionSubtypeSmartAlbumPanoramas = 201;
inline constexpr int kAssetCollectionSubtypeSmartAlbumVideos = 202;
inline constexpr int kAssetCollectionSubtypeSmartAlbumFavorites = 203;
inline constexpr int kAssetCollectionSubtypeSmartAlbumAllHidden = 205;
inline constexpr int kAssetCollectionSubtypeSmartAlbumUserLibrary = 209;
inline constexpr int kAssetCollectionSubtypeAny = INT_MAX;

// What an estimated count holds when the library does not know it.
inline constexpr long kNotFound = LONG_MAX;

struct Asset {
    // The asset's path within the library (the pictures folder) or a test's name.
    std::string localIdentifier;
    MediaType mediaType = MediaType::Image;
    int pixelWidth = 0, pixelHeight = 0;
    std::optional<fnd::Date> creationDate{};
    double duration = 0; // seconds, videos and audio
    bool favorite = false;
    bool hidden = false;
};
using AssetRef = std::shared_ptr<const Asset>;

struct AssetCollection {
    std::string localIdentifier;
    std::string localizedTitle;
    AssetCollectionType type = AssetCollectionType::Album;
    int subtype = kAssetCollectionSubtypeAlbumRegular;
    long estimatedAssetCount = kNotFound;
};
using AssetCollectionRef = std::shared_ptr<const AssetCollection>;

// Sort keys: "creationDate", "localIdentifier", "duration" for assets; "localizedTitle" (compared localised and
// case-insensitive), "localIdentifier" for collections.
struct SortDescriptor {
    std::string key;
    bool ascending = true;
};

struct FetchOptions {
    std::vector<SortDescriptor> sortDescriptors;
    // Only assets of these types ("mediaType == 1 || mediaType == 2"); nullopt: all.
    std::optional<std::vector<MediaType>> mediaTypes;
    // Only collections with an estimated count above 0 ("estimatedAssetCount > 0").
    bool onlyNonEmptyCollections = false;
    // Hidden assets are left out unless asked for (the hidden album shows them regardless).
    bool includeHiddenAssets = false;
};

// An ordered snapshot of a fetch, and how to make it again (the library's state after a change).
template <typename T> class FetchResult {
public:
    using Ref = std::shared_ptr<const T>;
    using Query = std::function<std::vector<Ref>()>;

    FetchResult(std::vector<Ref> objects, Query query) : objects_(std::move(objects)), query_(std::move(query)) {}

    std::size_t count() const { return objects_.size(); }
    bool empty() const { return objects_.empty(); }
    const Ref& objectAtIndex(std::size_t index) const { return objects_.at(index); }
    const std::vector<Ref>& objects() const { return objects_; }
    Ref firstObject() const { return objects_.empty() ? nullptr : objects_.front(); }
    Ref lastObject() const { return objects_.empty() ? nullptr : objects_.back(); }
    // The index of the object with the identifier; nullopt when absent.
    std::optional<std::size_t> indexOfIdentifier(const std::string& identifier) const {
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            if (objects_[i]->localIdentifier == identifier) {
                return i;
            }
        }
        return std::nullopt;
    }
    bool containsIdentifier(const std::string& identifier) const { return indexOfIdentifier(identifier).has_value(); }
    const Query& query() const { return query_; }

private:
    std::vector<Ref> objects_;
    Query query_;
};
using AssetFetchResult = FetchResult<Asset>;
using AssetFetchResultRef = std::shared_ptr<const AssetFetchResult>;
using CollectionFetchResult = FetchResult<AssetCollection>;
using CollectionFetchResultRef = std::shared_ptr<const CollectionFetchResult>;

// The number of assets of the media type in the fetch result.
std::size_t countOfAssetsWithMediaType(const AssetFetchResult& result, MediaType type);

template <typename T> struct FetchResultChangeDetails {
    std::shared_ptr<const FetchResult<T>> fetchResultBeforeChanges;
    std::shared_ptr<const FetchResult<T>> fetchResultAfterChanges;
    // False when only a reload describes the change; the index lists are then empty.
    bool hasIncrementalChanges = true;
    std::vector<std::size_t> removedIndexes;  // in the result before, ascending
    std::vector<std::size_t> insertedIndexes; // in the result after, ascending
    std::vector<std::size_t> changedIndexes;  // in the result after, ascending
    // Objects kept whose order changed, (index before, index after).
    std::vector<std::pair<std::size_t, std::size_t>> moves;
    bool hasMoves() const { return !moves.empty(); }
};

// One change of the library as observers receive it: which assets and collections changed in place (by
// identifier); fetch results are asked again to find what they gained and lost.
class LibraryChange {
public:
    explicit LibraryChange(std::set<std::string> changedIdentifiers) : changed_(std::move(changedIdentifiers)) {}
    // The details of what the change did to the fetch result; nullopt when it left the result as it was.
    std::optional<FetchResultChangeDetails<Asset>> changeDetailsForFetchResult(const AssetFetchResultRef& result) const;
    std::optional<FetchResultChangeDetails<AssetCollection>>
    changeDetailsForFetchResult(const CollectionFetchResultRef& result) const;
    const std::set<std::string>& changedIdentifiers() const { return changed_; }

private:
    std::set<std::string> changed_;
};

} // namespace photos
