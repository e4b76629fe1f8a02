// The assets library: the older, group-based view of the photo library that the assets-library picker reads.
// A group is one of four kinds: the saved photos (16, every asset of the library), the photo stream (32) and events
// (4), which this system never fills, and the user's albums (2). A group has a name, an assets filter (all, photos,
// videos) under which it counts, lists and picks a poster for its assets, and enumerates them in its order.
//
// Groups are enumerated on the photo library's own queue; the picker's loading waits for them at most a given time
// and lists what arrived (mv_loadAssetsGroups). Library changes reach observers as one notification without details.
//
// A group hands out its assets as the older interface's assets (photos::PhotoAsset): properties by name and a
// thumbnail, over the library's asset.
//
// Ownership: shared (std::shared_ptr). Threads: any; a group's filter is guarded by its mutex.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/ObservationToken.h"
#include "Photos/Library.h"
#include "Photos/PhotoAsset.h"

enum class MVAssetsGroupType : int { SavedPhotos = 16, PhotoStream = 32, Album = 2, Event = 4 };

// The picker's filter values: 0 every asset, 1 photos only, 2 videos only; any other value sets no filter.
inline constexpr int kMVAssetsFilterAll = 0;
inline constexpr int kMVAssetsFilterPhotos = 1;
inline constexpr int kMVAssetsFilterVideos = 2;

// The name of the notification posted (on the library's queue) after every change of the library.
inline constexpr const char* kMVAssetsLibraryChangedNotification = "ALAssetsLibraryChangedNotification";

class MVAssetsGroup {
public:
    MVAssetsGroup(std::shared_ptr<photos::Library> library, photos::AssetCollection collection, MVAssetsGroupType type);

    const std::string& name() const { return collection_.localizedTitle; }
    MVAssetsGroupType type() const { return type_; }
    const photos::AssetCollection& collection() const { return collection_; }
    const std::shared_ptr<photos::Library>& library() const { return library_; }

    // Sets the filter by the picker's filter value; a value other than 0, 1 and 2 leaves the filter as it was.
    void setAssetsFilter(int filterType);
    // The assets under the current filter, oldest first (the group's order), read from the library now.
    std::vector<photos::PhotoAssetRef> assets() const;
    std::size_t numberOfAssets() const { return libraryAssets().size(); }
    // The newest asset under the filter, whose thumbnail stands for the group; null when none.
    photos::PhotoAssetRef posterAsset() const;

private:
    // The library's assets under the current filter, in the group's order.
    std::vector<photos::AssetRef> libraryAssets() const;

    std::shared_ptr<photos::Library> library_;
    photos::AssetCollection collection_;
    MVAssetsGroupType type_;
    mutable std::mutex mutex_;
    std::optional<std::vector<photos::MediaType>> mediaTypes_;
};
using MVAssetsGroupRef = std::shared_ptr<MVAssetsGroup>;

class MVAssetsLibrary {
public:
    explicit MVAssetsLibrary(std::shared_ptr<photos::Library> library = photos::Library::shared());
    virtual ~MVAssetsLibrary() = default;

    // Reports each group of the type on the library's queue, then null at the end. `stop` set by the callback ends
    // the enumeration early (the end is still reported).
    virtual void enumerateGroups(MVAssetsGroupType type, std::function<void(MVAssetsGroupRef group, bool* stop)> block);

    // The groups of the type, now, on the caller's thread.
    std::vector<MVAssetsGroupRef> groupsOfType(MVAssetsGroupType type) const;

    // Calls the observer (on the library's queue) after each change, until the token ends.
    [[nodiscard]] std::unique_ptr<fnd::ObservationToken> registerChangeObserver(std::function<void()> observer);

    const std::shared_ptr<photos::Library>& library() const { return library_; }

private:
    static std::vector<MVAssetsGroupRef> groupsIn(const std::shared_ptr<photos::Library>& library,
                                                  MVAssetsGroupType type);

    std::shared_ptr<photos::Library> library_;
};

// The picker's order: with two or more groups and a saved-photos group among them, that group first and the rest by
// name (localised, case ignored); otherwise the order in which they were reported.
void mv_sortAssetsGroups(std::vector<MVAssetsGroupRef>& groups);

struct MVAssetsGroupsLoad {
    std::vector<MVAssetsGroupRef> groups; // in the picker's order
    bool timedOut = false;                // some enumeration had not ended at the limit
    bool cancelled = false;               // `isCancelled` answered yes: the caller keeps what it showed
};

// Enumerates the groups of the four kinds (16, 32, 2, 4), sets each one's filter by `filterType` and keeps those
// with at least one asset under it, waits at most `timeout` for the enumerations to end, and orders the result.
// Past the limit the groups that arrived are kept and a warning is written. Blocks the caller; never call it on the
// library's queue.
MVAssetsGroupsLoad mv_loadAssetsGroups(MVAssetsLibrary& library, int filterType,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                       std::function<bool()> isCancelled = {});

// The media-type bits of the grid support's footer for a filter value (0 and other values: both kinds).
unsigned mv_assetsFilterMediaTypes(int filterType);

// After a reload, the indexes in `assetsAfter` of the assets selected before, found by their URL property (the first
// equal one each), ascending; assets that have gone are left out.
std::vector<std::size_t> mv_reselectAssets(const std::vector<photos::PhotoAssetRef>& selectedBefore,
                                           const std::vector<photos::PhotoAssetRef>& assetsAfter);

// Whether two assets are the same asset of the library (equal URL property).
bool mv_isSameAsset(const photos::PhotoAsset& a, const photos::PhotoAsset& b);
