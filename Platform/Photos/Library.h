// Library: the photo library behind one interface with two back ends, the pictures folder (FolderLibrary) and an
// in-memory library for tests (MemoryLibrary). The interface fetches assets and collections with fetch options,
// tells observers of changes, and serves what the image manager asks of an asset: its image reduced to a size, its
// bytes as stored, its audio-visual file, and how long it takes to download when it lies in the cloud.
//
// Smart albums come from the assets themselves: 209 every asset that is not hidden, 202 videos, 203 favourites,
// 201 panoramas (pictures at least twice as wide as tall), 205 hidden ones; user albums (1/2) are the back end's.
//
// Ownership: shared (std::shared_ptr); the process has one shared library, the pictures folder unless a test
// sets another. Threads: any; observers are called on the library's own serial queue.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "Foundation/ObservationToken.h"
#include "Foundation/Value.h"
#include "Graphics/Bitmap.h"
#include "Photos/Assets.h"

namespace photos {

// Errors of the library's back ends.
inline constexpr const char* kPhotosErrorDomain = "PHPhotosErrorDomain";
inline constexpr std::int64_t kPhotosErrorMissingResource = 3303;       // the file is gone or cannot be read
inline constexpr std::int64_t kPhotosErrorNetworkAccessRequired = 3164; // in the cloud, network not allowed
inline constexpr std::int64_t kPhotosErrorDownloadFailed = 3169;
inline constexpr std::int64_t kPhotosErrorAccessDenied = 3311; // the user refused the library's use

// The layer's warnings (a picture that cannot be read, a file left out) go to the handler, else to standard error
// with the prefix "[photos]". Any thread.
void setWarningHandler(std::function<void(const std::string& message)> handler);
void warn(const std::string& message);

// An asset's bytes as stored, with their type identifier and EXIF orientation (1 when none).
struct AssetData {
    fnd::Data bytes;
    std::string typeIdentifier;
    int orientation = 1;
};

// A video's or audio recording's file.
struct AVAsset {
    std::filesystem::path url;
    double duration = 0;
};

class Library : public std::enable_shared_from_this<Library> {
public:
    // One album with the identifiers of its assets.
    struct StoredCollection {
        AssetCollection collection;
        std::vector<std::string> assetIdentifiers;
    };

    virtual ~Library() = default;

    // The shared library: the one set, else the pictures folder (made on first use).
    static std::shared_ptr<Library> shared();
    static void setShared(std::shared_ptr<Library> library);

    // Every asset not hidden (unless the options include hidden ones), filtered and sorted by the options
    // (creation date ascending without sort keys).
    AssetFetchResultRef fetchAssets(const FetchOptions& options = {});
    AssetFetchResultRef fetchAssetsInCollection(const AssetCollection& collection, const FetchOptions& options = {});
    // The collections of the type and subtype (kAssetCollectionSubtypeAny: every subtype), filtered and sorted.
    CollectionFetchResultRef fetchAssetCollections(AssetCollectionType type, int subtype,
                                                   const FetchOptions& options = {});

    // Calls the observer on the library's queue after each change, until the token ends.
    [[nodiscard]] std::unique_ptr<fnd::ObservationToken>
    registerChangeObserver(std::function<void(const LibraryChange& change)> observer);

    // What the image manager reads (any thread; may block on the file system).
    // The image reduced so that its longer side is at most `maxPixelSize` (0: full size); null with the error.
    virtual gfx::ImageRef loadImage(const Asset& asset, std::size_t maxPixelSize, fnd::Error* error) = 0;
    virtual std::optional<AssetData> loadData(const Asset& asset, fnd::Error* error) = 0;
    virtual std::optional<AVAsset> loadAVAsset(const Asset& asset, fnd::Error* error) = 0;
    // Seconds a download of the asset takes; 0 when it is on this device.
    virtual double downloadSeconds(const Asset&) { return 0; }
    // The same for a request of the asset's full data (its bytes or file) rather than an image to show.
    virtual double dataDownloadSeconds(const Asset& asset) { return downloadSeconds(asset); }
    // Told (on the library's queue) when a download of the asset's data has ended well.
    virtual void dataDownloaded(const Asset&) {}
    // An error to end the asset's download with at the given progress, for tests; nullopt: it succeeds.
    virtual std::optional<std::pair<double, fnd::Error>> downloadFailure(const Asset&) { return std::nullopt; }

    const std::shared_ptr<fnd::DispatchQueue>& queue() const { return queue_; }

protected:
    Library();
    // The back end's current assets (hidden ones too) and user albums.
    virtual std::vector<AssetRef> storedAssets() = 0;
    virtual std::vector<StoredCollection> storedAlbums() = 0;
    // Extra collections of any type and subtype, for tests; their members are given.
    virtual std::vector<StoredCollection> storedExtraCollections() { return {}; }
    // Tells the observers, on the library's queue, that the assets and collections with these identifiers changed
    // in place (added and removed ones are found by asking fetch results again).
    void publishChange(std::set<std::string> changedIdentifiers);

private:
    std::vector<AssetRef> assetsOf(const AssetCollection& collection, const FetchOptions& options);
    std::vector<AssetCollectionRef> collectionsOf(AssetCollectionType type, int subtype, const FetchOptions& options);

    std::shared_ptr<fnd::DispatchQueue> queue_;
    struct Observers;
    std::shared_ptr<Observers> observers_;
};

} // namespace photos
