// A store's disk caches of images and thumbnails: their folders, keys and sizes, and the data stored, moved, read
// and removed by note name.
#include "VDNoteResourceCaches.h"

#include "EXDebug.h"
#include "NoteStoreConstants.h"
#include "URLAdditions.h"

namespace fs = std::filesystem;

namespace {

// Keeps the image and thumbnail data of one store in two disk caches, each with its own folder and
// size limit. open creates both caches and has to run before data can be kept or found. The other
// operations pick the cache by resource type and build the key from the note name, so the same
// name can have an image and a thumbnail. Caching is optional: where there is no cache, reads
// miss, and storing reports success without keeping anything.
const char* logNameForType(std::int64_t type) {
    return type == VDNoteStoreResourceTypeImage ? "I" : type == VDNoteStoreResourceTypeThumbnail ? "T" : "?";
}

void logCacheStore(const char* what, const std::string& name, std::int64_t type) {
    EXLogVerbose("%s [%s] with name: %s (type=%d) [CACHE]", what, logNameForType(type), name.c_str(),
                 static_cast<int>(type));
}

} // namespace

fs::path VDNoteResourceCaches::cacheRootDirectoryURL() {
    auto caches = ex_cachesDirectoryURL();
    return caches ? *caches / "Note Stores" : fs::path();
}

std::uint64_t VDNoteResourceCaches::cacheSizeLimitForResourceType(std::int64_t type) {
    switch (type) {
    case VDNoteStoreResourceTypeImage:
        // The limits are 100, 30 and 10 times 1024 × 1024. open uses the first two; the last is
        // for types that have no cache of their own.
        return 104857600;
    case VDNoteStoreResourceTypeThumbnail:
        return 31457280;
    default:
        return 10485760;
    }
}

std::optional<std::string> VDNoteResourceCaches::cacheExtensionForResourceType(std::int64_t type) {
    switch (type) {
    case VDNoteStoreResourceTypeImage:
        return std::string("png");
    case VDNoteStoreResourceTypeThumbnail:
        return std::string("jpg");
    default:
        return std::nullopt;
    }
}

std::optional<std::string> VDNoteResourceCaches::cacheSuffixForResourceType(std::int64_t type) {
    switch (type) {
    case VDNoteStoreResourceTypeImage:
        return std::string("-image");
    case VDNoteStoreResourceTypeThumbnail:
        // Cache keys say "-thumbnail", while the note files themselves end in "-thumb". The two
        // kinds of name are not interchangeable, so take a key apart with nameFromCacheKey.
        return std::string("-thumbnail");
    default:
        return std::nullopt;
    }
}

fs::path VDNoteResourceCaches::cacheDirectoryURLForStoreWithFilename(const std::string& filename,
                                                                     const std::string& cachePrefix) {
    // Prefix and store name together give each store its own folder per resource type: prefix "P"
    // and store "Work" make "P.Work".
    return cacheRootDirectoryURL() / (cachePrefix + "." + filename);
}

fnd::ObjectCachePtr VDNoteResourceCaches::createDiskCache(std::uint64_t capacity, const std::string& prefix,
                                                          const std::string& name) {
    fnd::Error error;
    // The memory part stays small: the notes list keeps decoded thumbnails in the shared memory cache.
    auto cache = fnd::ObjectCache::create(cacheDirectoryURLForStoreWithFilename(name, prefix).string(), capacity,
                                          4 * 1024 * 1024, &error);
    // A failure is logged and returned as null, which leaves the store working without this cache.
    if (!cache) {
        EXLogError("Could not create disk cache %s.%s: %s", prefix.c_str(), name.c_str(), error.description().c_str());
    }
    return cache;
}

std::string VDNoteResourceCaches::cacheKeyForName(const std::string& name, std::int64_t type) {
    // The image of "20240131-AB12" gets the key "20240131-AB12-image.png". A type without suffix
    // and extension leaves the name with a bare dot at its end.
    return name + cacheSuffixForResourceType(type).value_or("") + "." +
           cacheExtensionForResourceType(type).value_or("");
}

std::string VDNoteResourceCaches::nameFromCacheKey(const std::string& key) {
    std::string name = key;
    auto dot = name.rfind('.');
    // The dot counts only when no slash follows it; otherwise it belongs to a folder name and the
    // key keeps it.
    if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
        name.erase(dot);
    }
    // The loop goes on after a match, in this order: "a-image-thumbnail.jpg" gives "a-image", but
    // "a-thumbnail-image.png" loses both suffixes and gives "a".
    for (const char* suffix : {"-image", "-thumbnail"}) {
        std::string s(suffix);
        if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            name.erase(name.size() - s.size());
        }
    }
    return name;
}

void VDNoteResourceCaches::open(const std::string& storeFilename) {
    // The two caches are created independently, so one can be null while the other works.
    thumbnailCache_ = createDiskCache(cacheSizeLimitForResourceType(VDNoteStoreResourceTypeThumbnail),
                                      VDNoteStoreThumbnailCachePrefix, storeFilename);
    imageCache_ = createDiskCache(cacheSizeLimitForResourceType(VDNoteStoreResourceTypeImage),
                                  VDNoteStoreImageCachePrefix, storeFilename);
}

fnd::ObjectCachePtr VDNoteResourceCaches::diskCacheForResourceType(std::int64_t type) const {
    switch (type) {
    case VDNoteStoreResourceTypeImage:
        return imageCache_;
    case VDNoteStoreResourceTypeThumbnail:
        return thumbnailCache_;
    default:
        // Null is the signal for "nothing is cached for this type"; every caller tests for it
        // before using the cache.
        return nullptr;
    }
}

bool VDNoteResourceCaches::containsDataForName(const std::string& name, std::int64_t type) const {
    auto cache = diskCacheForResourceType(type);
    return cache && cache->containsObjectForKey(cacheKeyForName(name, type));
}

bool VDNoteResourceCaches::storeCachedData(const fnd::Data& data, const std::string& name, std::int64_t type,
                                           fnd::Error* error) {
    auto cache = diskCacheForResourceType(type);
    fnd::setError(error, fnd::Error());
    // Having no cache is not a failure, so callers need not treat it specially.
    if (!cache) {
        return true;
    }
    logCacheStore("Storing data into disk cache", name, type);
    std::string key = cacheKeyForName(name, type);
    // The old entry goes first: should the new data not be stored, a later read misses instead of
    // returning the outdated picture.
    cache->removeObjectForKey(key);
    cache->setObject(data, key);
    EXLogVerbose("Stored data to disk cache [%s] for %s [DCAH][CACHE]", logNameForType(type), name.c_str());
    return true;
}

void VDNoteResourceCaches::moveCachedDataFromName(const std::string& oldName, const std::string& newName,
                                                  std::int64_t type) {
    auto cache = diskCacheForResourceType(type);
    // Equal names must stop here: both keys would be the same, and the removal at the end would
    // delete the data just stored.
    if (!cache || oldName == newName) {
        return;
    }
    std::string oldKey = cacheKeyForName(oldName, type);
    auto data = cache->objectForKey(oldKey);
    // With nothing to move, this returns before the new key is touched, so data already stored
    // under the new name survives.
    if (!data) {
        return;
    }
    EXLogVerbose("Move data to disk cache [%s] from %s to %s [CACHE]", logNameForType(type), oldName.c_str(),
                 newName.c_str());
    std::string newKey = cacheKeyForName(newName, type);
    cache->removeObjectForKey(newKey);
    cache->setObject(*data, newKey);
    // The old entry is removed last, after the copy is in place. The removal is asynchronous, so
    // the old name may still be found for a moment after this returns.
    cache->removeObjectForKeyAsync(oldKey);
}

void VDNoteResourceCaches::removeCachedDataForName(const std::string& name, std::int64_t type) {
    auto cache = diskCacheForResourceType(type);
    if (!cache) {
        return;
    }
    logCacheStore("Removing data from disk cache", name, type);
    cache->removeObjectForKey(cacheKeyForName(name, type));
    logCacheStore("Removed data from disk cache", name, type);
}

std::optional<fnd::Data> VDNoteResourceCaches::cachedDataForName(const std::string& name, std::int64_t type,
                                                                 fnd::Error* error) {
    fnd::setError(error, fnd::Error());
    auto cache = diskCacheForResourceType(type);
    if (!cache) {
        return std::nullopt;
    }
    auto data = cache->objectForKey(cacheKeyForName(name, type));
    // A miss is not an error: the caller gets nullopt with the error reset, the same as when there
    // is no cache.
    if (data) {
        EXLogVerbose("Successfully accessed disk cache [%s] for %s [DCAH]", logNameForType(type), name.c_str());
    } else {
        EXLogVerbose("Disk cache [%s] miss for %s [DCAH]", logNameForType(type), name.c_str());
    }
    return data;
}

void VDNoteResourceCaches::clearDiskCache() {
    // Empties the caches but keeps them open, so new data can be stored at once. Either pointer
    // may be null if its cache could not be created.
    for (const auto& cache : {imageCache_, thumbnailCache_}) {
        if (cache) {
            cache->removeAllObjects();
        }
    }
}
