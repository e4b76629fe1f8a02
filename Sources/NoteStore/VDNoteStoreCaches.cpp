// The store's folders, disk caches of images and thumbnails, the shared thumbnail memory cache, statistics and the
// two clean-ups that remove cached resources and transient files no row names any more.
#include <system_error>

#include "EXDebug.h"
#include "Foundation/ApplicationLifecycle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/FileAttributes.h"
#include "Foundation/PropertyList.h"
#include "URLAdditions.h"
#include "VDNoteStore.h"

namespace fs = std::filesystem;

namespace {

const char* logNameForType(std::int64_t type) {
    return type == VDNoteStoreResourceTypeImage ? "I" : type == VDNoteStoreResourceTypeThumbnail ? "T" : "?";
}

bool createDirectory(const fs::path& path, bool excludeFromBackup) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        return true;
    }
    if (!fs::create_directories(path, ec) && !fs::is_directory(path)) {
        EXLogError("Could not create directory: %s", path.filename().c_str());
        return false;
    }
    if (excludeFromBackup) {
        (void)fnd::setExcludedFromBackup(path, true);
    }
    return true;
}

} // namespace

fs::path VDNoteStore::cacheRootDirectoryURL() {
    auto caches = ex_cachesDirectoryURL();
    return caches ? *caches / "Note Stores" : fs::path();
}

void VDNoteStore::createNoteStoreDirectoriesIfNeeded() {
    createDirectory(storeURL_, false);
    createDirectory(transientResourcesDirectoryURL(), false);
    fs::path root = cacheRootDirectoryURL();
    if (!root.empty()) {
        createDirectory(root, true);
    }
}

std::uint64_t VDNoteStore::cacheSizeLimitForResourceType(std::int64_t type) {
    switch (type) {
    case VDNoteStoreResourceTypeImage:
        return 104857600;
    case VDNoteStoreResourceTypeThumbnail:
        return 31457280;
    default:
        return 10485760;
    }
}

std::optional<std::string> VDNoteStore::cacheExtensionForResourceType(std::int64_t type) {
    switch (type) {
    case VDNoteStoreResourceTypeImage:
        return std::string("png");
    case VDNoteStoreResourceTypeThumbnail:
        return std::string("jpg");
    default:
        return std::nullopt;
    }
}

std::optional<std::string> VDNoteStore::cacheSuffixForResourceType(std::int64_t type) {
    switch (type) {
    case VDNoteStoreResourceTypeImage:
        return std::string("-image");
    case VDNoteStoreResourceTypeThumbnail:
        return std::string("-thumbnail");
    default:
        return std::nullopt;
    }
}

fnd::ObjectCachePtr VDNoteStore::diskCacheForResourceType(std::int64_t type) const {
    switch (type) {
    case VDNoteStoreResourceTypeImage:
        return imageDiskCache_;
    case VDNoteStoreResourceTypeThumbnail:
        return thumbnailDiskCache_;
    default:
        return nullptr;
    }
}

fs::path VDNoteStore::cacheDirectoryURLForStoreWithFilename(const std::string& filename,
                                                            const std::string& cachePrefix) {
    return cacheRootDirectoryURL() / (cachePrefix + "." + filename);
}

fnd::ObjectCachePtr VDNoteStore::createDiskCache(std::uint64_t capacity, const std::string& prefix,
                                                 const std::string& name) {
    fnd::Error error;
    // The memory part stays small: the notes list keeps decoded thumbnails in the shared memory cache.
    auto cache = fnd::ObjectCache::create(cacheDirectoryURLForStoreWithFilename(name, prefix).string(), capacity,
                                          4 * 1024 * 1024, &error);
    if (!cache) {
        EXLogError("Could not create disk cache %s.%s: %s", prefix.c_str(), name.c_str(), error.description().c_str());
    }
    return cache;
}

void VDNoteStore::attachCacheHandlers() {
    std::weak_ptr<VDNoteStore> weakSelf = weak_from_this();
    if (imageDiskCache_) {
        auto changed = [weakSelf](const char* what, const std::string& key) {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            EXLogVerbose("[%s] did %s object %s cache (%s) [NSTA, CACHE]", self->name().c_str(), what,
                         what[0] == 'a' ? "to" : "from", key.c_str());
            fnd::DispatchQueue::main()->async([weakSelf, key] {
                if (auto store = weakSelf.lock()) {
                    if (auto note = store->noteWithStoreId(nameFromCacheKey(key))) {
                        store->updateStaticStatusForNote(note);
                    }
                }
            });
        };
        imageDiskCache_->setDidAddObjectHandler([changed](const std::string& key) { changed("add", key); });
        imageDiskCache_->setDidRemoveObjectHandler([changed](const std::string& key) { changed("remove", key); });
    }
    if (thumbnailDiskCache_) {
        thumbnailDiskCache_->setDidAddObjectHandler([weakSelf](const std::string& key) {
            if (auto self = weakSelf.lock()) {
                EXLogVerbose("[%s] did add object to thumbnail cache (%s) [CACHE]", self->name().c_str(), key.c_str());
            }
        });
        thumbnailDiskCache_->setDidRemoveObjectHandler([weakSelf](const std::string& key) {
            if (auto self = weakSelf.lock()) {
                EXLogVerbose("[%s] did remove object to thumbnail cache (%s) [CACHE]", self->name().c_str(),
                             key.c_str());
            }
        });
    }
}

std::string VDNoteStore::cacheKeyForName(const std::string& name, std::int64_t type) {
    return name + cacheSuffixForResourceType(type).value_or("") + "." +
           cacheExtensionForResourceType(type).value_or("");
}

std::string VDNoteStore::nameFromCacheKey(const std::string& key) {
    std::string name = key;
    auto dot = name.rfind('.');
    if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
        name.erase(dot);
    }
    for (const char* suffix : {"-image", "-thumbnail"}) {
        std::string s(suffix);
        if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            name.erase(name.size() - s.size());
        }
    }
    return name;
}

namespace {

// The shared thumbnail cache together with the observations that empty it under memory pressure and in the
// background. One object, made on first use and kept for the process (never destroyed, so that no post at exit
// meets a destroyed cache), holds both: the tokens stay reachable and the observations last as long as the cache.
struct SharedThumbnailCache {
    fnd::MemoryCache<std::shared_ptr<const gfx::Bitmap>> cache{100};
    std::vector<std::unique_ptr<fnd::ObservationToken>> purgeObservers;
};

} // namespace

fnd::MemoryCache<std::shared_ptr<const gfx::Bitmap>>& VDNoteStore::sharedThumbnailCache() {
    static SharedThumbnailCache* const shared = [] {
        auto* made = new SharedThumbnailCache;
        auto* cache = &made->cache;
        for (const char* name :
             {fnd::kApplicationDidReceiveMemoryWarningNotification, fnd::kApplicationDidEnterBackgroundNotification}) {
            made->purgeObservers.push_back(fnd::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, nullptr, [cache](const fnd::Notification&) { cache->removeAllObjects(); }));
        }
        return made;
    }();
    return shared->cache;
}

void VDNoteStore::logCacheStore(const char* what, const std::string& name, std::int64_t type) const {
    EXLogVerbose("%s [%s] with name: %s (type=%d) [CACHE]", what, logNameForType(type), name.c_str(),
                 static_cast<int>(type));
}

bool VDNoteStore::storeCachedData(const fnd::Data& data, const std::string& name, std::int64_t type,
                                  fnd::Error* error) {
    auto cache = diskCacheForResourceType(type);
    fnd::setError(error, fnd::Error());
    if (!cache) {
        return true;
    }
    logCacheStore("Storing data into disk cache", name, type);
    std::string key = cacheKeyForName(name, type);
    cache->removeObjectForKey(key);
    cache->setObject(data, key);
    EXLogVerbose("Stored data to disk cache [%s] for %s [DCAH][CACHE]", logNameForType(type), name.c_str());
    if (type == VDNoteStoreResourceTypeImage) {
        saveStatsIfNeeded();
    }
    return true;
}

void VDNoteStore::cacheDataLoggingFailure(const fnd::Data& data, const std::string& name, std::int64_t type) {
    fnd::Error error;
    if (!storeCachedData(data, name, type, &error)) {
        EXLogWarning("Could not cache %s data for %s: %s", logNameForType(type), name.c_str(),
                     error.description().c_str());
    }
}

void VDNoteStore::moveCachedDataFromName(const std::string& oldName, const std::string& newName, std::int64_t type) {
    auto cache = diskCacheForResourceType(type);
    if (!cache || oldName == newName) {
        return;
    }
    std::string oldKey = cacheKeyForName(oldName, type);
    auto data = cache->objectForKey(oldKey);
    if (!data) {
        return;
    }
    EXLogVerbose("Move data to disk cache [%s] from %s to %s [CACHE]", logNameForType(type), oldName.c_str(),
                 newName.c_str());
    std::string newKey = cacheKeyForName(newName, type);
    cache->removeObjectForKey(newKey);
    cache->setObject(*data, newKey);
    cache->removeObjectForKeyAsync(oldKey);
}

void VDNoteStore::removeCachedDataForName(const std::string& name, std::int64_t type) {
    auto cache = diskCacheForResourceType(type);
    if (!cache) {
        return;
    }
    logCacheStore("Removing data from disk cache", name, type);
    cache->removeObjectForKey(cacheKeyForName(name, type));
    logCacheStore("Removed data from disk cache", name, type);
}

std::optional<fnd::Data> VDNoteStore::cachedDataForName(const std::string& name, std::int64_t type, fnd::Error* error) {
    fnd::setError(error, fnd::Error());
    auto cache = diskCacheForResourceType(type);
    if (!cache) {
        return std::nullopt;
    }
    auto data = cache->objectForKey(cacheKeyForName(name, type));
    if (data) {
        EXLogVerbose("Successfully accessed disk cache [%s] for %s [DCAH]", logNameForType(type), name.c_str());
    } else {
        EXLogVerbose("Disk cache [%s] miss for %s [DCAH]", logNameForType(type), name.c_str());
    }
    return data;
}

void VDNoteStore::clearDiskCache() {
    for (const auto& cache : {imageDiskCache_, thumbnailDiskCache_}) {
        if (cache) {
            cache->removeAllObjects();
        }
    }
}

fnd::Dictionary VDNoteStore::statistics() const {
    fnd::Dictionary stats = serviceStatistics();
    if (usesImageCache()) {
        std::uint64_t local = 0;
        for (const auto& cache : {imageDiskCache_, thumbnailDiskCache_}) {
            local += cache ? cache->diskByteCount() : 0;
        }
        stats[VDNoteStoreStatisticsLocalSize] = fnd::Value(static_cast<std::int64_t>(local));
        auto total = stats.find(VDNoteStoreStatisticsTotalSize);
        if (total != stats.end() && total->second.integerValue() < static_cast<std::int64_t>(local)) {
            total->second = fnd::Value(static_cast<std::int64_t>(local));
        }
    }
    return stats;
}

std::optional<fnd::Dictionary> VDNoteStore::savedStats() const {
    std::lock_guard lock(statsMutex_);
    return savedStats_;
}

void VDNoteStore::saveStatsIfNeeded() {
    fnd::Dictionary stats = statistics();
    if (savedStats() == stats) {
        return;
    }
    {
        std::lock_guard lock(storeLock());
        EXLogVerbose("Saving stats: %s", fnd::Value(stats).description().c_str());
        (void)fnd::writePropertyListFile(storeURL_ / "stats.plist", fnd::Value(stats), fnd::PropertyListFormat::XML);
    }
    {
        std::lock_guard lock(statsMutex_);
        savedStats_ = stats;
    }
    auto self = shared_from_this();
    fnd::DispatchQueue::main()->async([self] {
        if (auto center = self->notificationCenter()) {
            center->post(VDNoteStoreStatisticsChangedNotification, self);
        }
    });
}

std::optional<fnd::Dictionary> VDNoteStore::statisticsForStoreAtURL(const fs::path& url) {
    auto plist = fnd::readPropertyListFile(url / "stats.plist");
    if (!plist || !plist->isDictionary()) {
        return std::nullopt;
    }
    return *plist->getDictionary();
}

void VDNoteStore::cacheCleanupWithCompletionHandler(CleanupCompletion completion) {
    if (cacheCleanupRunning_.exchange(true)) {
        EXLogWarning("Cache cleanup already running, aborting");
        if (completion) {
            completion(false, std::nullopt);
        }
        return;
    }
    EXLogVerbose("Cache cleanup, scanning unused resources [DCAH]");
    auto self = shared_from_this();
    fnd::DispatchQueue::global(fnd::DispatchQueue::Priority::Background)->async([self, completion] {
        std::set<std::string> imageNames, thumbnailNames;
        if (self->imageDiskCache_) {
            for (const auto& key : self->imageDiskCache_->allKeys()) {
                imageNames.insert(nameFromCacheKey(key));
            }
        }
        if (self->thumbnailDiskCache_) {
            for (const auto& key : self->thumbnailDiskCache_->allKeys()) {
                thumbnailNames.insert(nameFromCacheKey(key));
            }
        }
        std::set<std::string> storeIds;
        bool read = self->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
            bool ok = db.executeQuery("SELECT DISTINCT storeId FROM notes", {}, [&](const fnd::SQLiteRow& row) {
                storeIds.insert(row["storeId"].stringValue());
                return true;
            });
            if (!ok) {
                EXLogError("Query error: %s", db.lastError().description().c_str());
            }
            return ok;
        });
        // Without the identifiers every resource would look unused: remove nothing.
        if (read) {
            for (const auto& id : storeIds) {
                imageNames.erase(id);
                thumbnailNames.erase(id);
            }
            EXLogVerbose("Cache cleanup, removing %d entries for image disk cache [DCAH]",
                         static_cast<int>(imageNames.size()));
            for (const auto& name : imageNames) {
                self->imageDiskCache_->removeObjectForKey(cacheKeyForName(name, VDNoteStoreResourceTypeImage));
            }
            EXLogVerbose("Cache cleanup, removing %d entries for thumbnail disk cache [DCAH]",
                         static_cast<int>(thumbnailNames.size()));
            for (const auto& name : thumbnailNames) {
                self->thumbnailDiskCache_->removeObjectForKey(cacheKeyForName(name, VDNoteStoreResourceTypeThumbnail));
            }
        }
        self->cacheCleanupRunning_ = false;
        fnd::DispatchQueue::main()->async([completion] {
            EXLogVerbose("cache cleanup finished!");
            if (completion) {
                completion(false, std::nullopt);
            }
        });
    });
}

void VDNoteStore::transientCleanupWithCompletionHandler(CleanupCompletion completion) {
    if (transientCleanupRunning_.exchange(true)) {
        if (completion) {
            completion(false, std::nullopt);
        }
        return;
    }
    auto self = shared_from_this();
    fnd::DispatchQueue::global(fnd::DispatchQueue::Priority::Background)->async([self, completion] {
        std::vector<fs::path> items;
        ex_enumerateDirectoryContentsRecursively(self->transientResourcesDirectoryURL(),
                                                 [&](const fs::path& url, bool&) {
                                                     std::error_code ec;
                                                     if (fs::is_regular_file(url, ec)) {
                                                         items.push_back(url);
                                                     }
                                                 });
        for (const auto& url : items) {
            self->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
                std::string name = transientNameFromResourceURL(url);
                if (name.empty()) {
                    return;
                }
                fnd::SQLiteArguments args = {fnd::Value(name), fnd::Value(name)};
                auto notes = db.executeQuery(
                    "SELECT rowId FROM notes WHERE transientImageName = ? OR transientThumbnailName = ?", args);
                if (!notes) {
                    // The file may be the only copy of an unpushed image: keep it when in doubt.
                    EXLogError("Query error: %s", db.lastError().description().c_str());
                    return;
                }
                if (!notes->empty()) {
                    EXLogVerbose("Keeping transient resource at URL: %s, used by notes: %d transactions: %d",
                                 url.c_str(), 1, 0);
                    return;
                }
                auto transactions = db.executeQuery(
                    "SELECT rowId FROM transactions WHERE transientImageName = ? OR transientThumbnailName = ?", args);
                if (!transactions) {
                    EXLogError("Query error: %s", db.lastError().description().c_str());
                    return;
                }
                if (!transactions->empty()) {
                    EXLogVerbose("Keeping transient resource at URL: %s, used by notes: %d transactions: %d",
                                 url.c_str(), 0, 1);
                    return;
                }
                EXLogVerbose("Removing stale transient resource at URL: %s", url.c_str());
                std::error_code ec;
                if (!fs::remove(url, ec)) {
                    EXLogError("Could not remove stale resource at URL: %s, error: %s", url.c_str(),
                               ec.message().c_str());
                }
            });
        }
        self->transientCleanupRunning_ = false;
        fnd::DispatchQueue::main()->async([completion] {
            EXLogVerbose("Transient cleanup finished!");
            if (completion) {
                completion(false, std::nullopt);
            }
        });
    });
}
