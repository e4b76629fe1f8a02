// VDNoteResourceCaches: the disk caches of one store's note images and thumbnails (stores whose notes live with a
// service keep what they pulled there): their folders under "Note Stores" in the caches folder, their sizes, the
// keys of a note's resources, and the data stored, moved, read and removed by note name. A store without image
// caches never opens them, and every operation then does nothing (reads give nothing).
//
// Threads: any. The caches are made once by open(), before the store is shared; the disk caches are thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/ObjectCache.h"

// Kinds of note resources.
enum VDNoteStoreResourceType : std::int64_t {
    VDNoteStoreResourceTypeImage = 0,
    VDNoteStoreResourceTypeThumbnail = 1,
};

class VDNoteResourceCaches {
public:
    // "Note Stores" in the caches folder.
    static std::filesystem::path cacheRootDirectoryURL();
    static std::uint64_t cacheSizeLimitForResourceType(std::int64_t type);
    static std::optional<std::string> cacheExtensionForResourceType(std::int64_t type);
    static std::optional<std::string> cacheSuffixForResourceType(std::int64_t type);
    // "<root>/<prefix>.<store filename>".
    static std::filesystem::path cacheDirectoryURLForStoreWithFilename(const std::string& filename,
                                                                       const std::string& cachePrefix);
    // "<name>-image.png", "<name>-thumbnail.jpg"; and back.
    static std::string cacheKeyForName(const std::string& name, std::int64_t type);
    static std::string nameFromCacheKey(const std::string& key);

    // Makes the image and thumbnail caches of a store folder's name (a cache that cannot be made is logged and
    // stays absent).
    void open(const std::string& storeFilename);
    static fnd::ObjectCachePtr createDiskCache(std::uint64_t capacity, const std::string& prefix,
                                               const std::string& name);

    const fnd::ObjectCachePtr& imageDiskCache() const { return imageCache_; }
    const fnd::ObjectCachePtr& thumbnailDiskCache() const { return thumbnailCache_; }
    fnd::ObjectCachePtr diskCacheForResourceType(std::int64_t type) const;

    // Replaces the data of a name; true also when there is no cache of the type.
    [[nodiscard]] bool storeCachedData(const fnd::Data& data, const std::string& name, std::int64_t type,
                                       fnd::Error* error = nullptr);
    // Moves the data of one name to another (the old key goes asynchronously); nothing when absent or the same.
    void moveCachedDataFromName(const std::string& oldName, const std::string& newName, std::int64_t type);
    void removeCachedDataForName(const std::string& name, std::int64_t type);
    std::optional<fnd::Data> cachedDataForName(const std::string& name, std::int64_t type, fnd::Error* error = nullptr);
    bool containsDataForName(const std::string& name, std::int64_t type) const;
    void clearDiskCache();

private:
    fnd::ObjectCachePtr imageCache_;
    fnd::ObjectCachePtr thumbnailCache_;
};
