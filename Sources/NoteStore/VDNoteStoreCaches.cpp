// The store's folders, the handlers of its disk caches (VDNoteResourceCaches), the shared thumbnail memory cache,
// statistics and the two clean-ups that remove cached resources and transient files no row names any more.
#include <system_error>

#include "EXDebug.h"
#include "Foundation/ApplicationLifecycle.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/FileAttributes.h"
#include "Foundation/PropertyList.h"
#include "URLAdditions.h"
#include "VDNoteResourceCaches.h"
#include "VDNoteStore.h"

namespace fs = std::filesystem;

namespace {

// An existing directory returns true at once, so the backup flag is applied only when this call
// had to go on to creation. A directory that is already there keeps whatever flag it has.
bool createDirectory(const fs::path& path, bool excludeFromBackup) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        return true;
    }
    // create_directories also returns false when nothing was left to create, for instance because
    // another thread made the directory after the first test. The second is_directory call tells
    // that harmless case from a real failure.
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

// The results are ignored, so a directory that could not be made shows up only in the log. The
// cache root alone is excluded from backup; the store and its transient files are not, since a
// transient file may be the only copy of an image. An empty cache root path is skipped.
void VDNoteStore::createNoteStoreDirectoriesIfNeeded() {
    createDirectory(storeURL_, false);
    createDirectory(transientResourcesDirectoryURL(), false);
    fs::path root = VDNoteResourceCaches::cacheRootDirectoryURL();
    if (!root.empty()) {
        createDirectory(root, true);
    }
}

// The store must already be owned by a shared_ptr when this runs, because weak_from_this would
// otherwise give an empty pointer and every handler would silently do nothing. The handlers hold
// the store weakly, so its own caches do not keep it alive.
void VDNoteStore::attachCacheHandlers() {
    std::weak_ptr<VDNoteStore> weakSelf = weak_from_this();
    const fnd::ObjectCachePtr& imageCache = caches_.imageDiskCache();
    const fnd::ObjectCachePtr& thumbnailCache = caches_.thumbnailDiskCache();
    if (imageCache) {
        // Shared by the add and remove handlers below, since both events can change a note's
        // static status. Only the first letter of the word passed in matters for the log: "add"
        // gives "to", "remove" gives "from".
        auto changed = [weakSelf](const char* what, const std::string& key) {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            EXLogVerbose("[%s] did %s object %s cache (%s) [NSTA, CACHE]", self->name().c_str(), what,
                         what[0] == 'a' ? "to" : "from", key.c_str());
            // The note is looked up and updated on the main queue, whichever thread the cache
            // calls from. The block copies the key and takes the weak pointer rather than the
            // locked one, so a waiting block does not prolong the store's life and does nothing
            // once the store is gone.
            fnd::DispatchQueue::main()->async([weakSelf, key] {
                if (auto store = weakSelf.lock()) {
                    if (auto note = store->noteWithStoreId(VDNoteResourceCaches::nameFromCacheKey(key))) {
                        store->updateStaticStatusForNote(note);
                    }
                }
            });
        };
        imageCache->setDidAddObjectHandler([changed](const std::string& key) { changed("add", key); });
        imageCache->setDidRemoveObjectHandler([changed](const std::string& key) { changed("remove", key); });
    }
    // Thumbnail changes are only logged; unlike image changes they do not touch a note's status.
    if (thumbnailCache) {
        thumbnailCache->setDidAddObjectHandler([weakSelf](const std::string& key) {
            if (auto self = weakSelf.lock()) {
                EXLogVerbose("[%s] did add object to thumbnail cache (%s) [CACHE]", self->name().c_str(), key.c_str());
            }
        });
        thumbnailCache->setDidRemoveObjectHandler([weakSelf](const std::string& key) {
            if (auto self = weakSelf.lock()) {
                EXLogVerbose("[%s] did remove object to thumbnail cache (%s) [CACHE]", self->name().c_str(),
                             key.c_str());
            }
        });
    }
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
    // The initialiser of a function-level static runs once even when several threads arrive
    // together, so the observers are registered a single time.
    static SharedThumbnailCache* const shared = [] {
        auto* made = new SharedThumbnailCache;
        // The observers capture this raw pointer into the heap object, so the object must keep its
        // address and must not be freed while the tokens exist.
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

// ---- Disk caches: the store's VDNoteResourceCaches' ---------------------------------------------------------------

fnd::ObjectCachePtr VDNoteStore::diskCacheForResourceType(std::int64_t type) const {
    return caches_.diskCacheForResourceType(type);
}

void VDNoteStore::moveCachedDataFromName(const std::string& oldName, const std::string& newName, std::int64_t type) {
    caches_.moveCachedDataFromName(oldName, newName, type);
}

void VDNoteStore::removeCachedDataForName(const std::string& name, std::int64_t type) {
    caches_.removeCachedDataForName(name, type);
}

std::optional<fnd::Data> VDNoteStore::cachedDataForName(const std::string& name, std::int64_t type, fnd::Error* error) {
    return caches_.cachedDataForName(name, type, error);
}

void VDNoteStore::clearDiskCache() {
    caches_.clearDiskCache();
}

// A stored image refreshes the saved statistics, provided a disk cache exists for it. A stored
// thumbnail does not; its bytes are counted the next time the statistics are computed.
bool VDNoteStore::storeCachedData(const fnd::Data& data, const std::string& name, std::int64_t type,
                                  fnd::Error* error) {
    bool stored = caches_.storeCachedData(data, name, type, error);
    if (stored && type == VDNoteStoreResourceTypeImage && caches_.diskCacheForResourceType(type)) {
        saveStatsIfNeeded();
    }
    return stored;
}

// For callers that can go on without the cached copy: the failure becomes a warning and is not
// returned. The log shows "I" for an image and "T" for any other type.
void VDNoteStore::cacheDataLoggingFailure(const fnd::Data& data, const std::string& name, std::int64_t type) {
    fnd::Error error;
    if (!storeCachedData(data, name, type, &error)) {
        EXLogWarning("Could not cache %s data for %s: %s", type == VDNoteStoreResourceTypeImage ? "I" : "T",
                     name.c_str(), error.description().c_str());
    }
}

// Starts from the service's figures and, when the image cache is in use, adds the bytes of both
// disk caches as the local size. A cache that does not exist counts as zero.
fnd::Dictionary VDNoteStore::statistics() const {
    fnd::Dictionary stats = serviceStatistics();
    if (usesImageCache()) {
        std::uint64_t local = 0;
        for (const auto& cache : {caches_.imageDiskCache(), caches_.thumbnailDiskCache()}) {
            local += cache ? cache->diskByteCount() : 0;
        }
        stats[VDNoteStoreStatisticsLocalSize] = fnd::Value(static_cast<std::int64_t>(local));
        auto total = stats.find(VDNoteStoreStatisticsTotalSize);
        // The total is never reported below the local size. With 300 bytes of images and 50 of
        // thumbnails, local is 350: a total of 200 is raised to 350, a total of 900 stays, and a
        // missing total is not added.
        if (total != stats.end() && total->second.integerValue() < static_cast<std::int64_t>(local)) {
            total->second = fnd::Value(static_cast<std::int64_t>(local));
        }
    }
    return stats;
}

// Returns a copy made under the mutex, so the caller can use it without holding the lock. It is
// empty until statistics have been saved.
std::optional<fnd::Dictionary> VDNoteStore::savedStats() const {
    VDMutexLock lock(statsMutex_);
    return savedStats_;
}

// Recomputes the statistics and stops if they equal the last saved ones, so unchanged figures
// cause neither a file write nor a notification. An empty savedStats_ never equals a dictionary,
// so a first call goes through.
void VDNoteStore::saveStatsIfNeeded() {
    fnd::Dictionary stats = statistics();
    if (savedStats() == stats) {
        return;
    }
    {
        VDRecursiveMutexLock lock(lock_);
        EXLogVerbose("Saving stats: %s", fnd::Value(stats).description().c_str());
        (void)fnd::writePropertyListFile(storeURL_ / "stats.plist", fnd::Value(stats), fnd::PropertyListFormat::XML);
    }
    {
        // This lock is taken after lock_ has been released, not inside it, so readers of
        // savedStats() do not wait for the file write.
        VDMutexLock lock(statsMutex_);
        savedStats_ = stats;
    }
    // The strong reference keeps the store alive until the notification is posted. The post is
    // queued after savedStats_ is updated, so observers do not read the figures from before this
    // change.
    auto self = shared_from_this();
    fnd::DispatchQueue::main()->async([self] {
        if (auto center = self->notificationCenter()) {
            center->post(VDNoteStoreStatisticsChangedNotification, self);
        }
    });
}

// Reads the file that saveStatsIfNeeded writes, without needing a store object, so the file name
// must stay the same in both. A file that cannot be read, or whose root is not a dictionary, gives
// nullopt.
std::optional<fnd::Dictionary> VDNoteStore::statisticsForStoreAtURL(const fs::path& url) {
    auto plist = fnd::readPropertyListFile(url / "stats.plist");
    if (!plist || !plist->isDictionary()) {
        return std::nullopt;
    }
    return *plist->getDictionary();
}

// Removes cached images and thumbnails whose name is no longer the storeId of a note. The atomic
// exchange lets one run in at a time; a second caller gets its completion immediately on its own
// thread, whereas a full run completes on the main queue.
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
        // The cache keys are listed before the notes are read. A resource cached after this
        // listing is in neither set, so this run cannot remove it even if its note was added too
        // late to be seen.
        std::set<std::string> imageNames, thumbnailNames;
        if (self->caches_.imageDiskCache()) {
            for (const auto& key : self->caches_.imageDiskCache()->allKeys()) {
                imageNames.insert(VDNoteResourceCaches::nameFromCacheKey(key));
            }
        }
        if (self->caches_.thumbnailDiskCache()) {
            for (const auto& key : self->caches_.thumbnailDiskCache()->allKeys()) {
                thumbnailNames.insert(VDNoteResourceCaches::nameFromCacheKey(key));
            }
        }
        std::set<std::string> storeIds;
        // The call waits for the block, which is why it may fill storeIds by reference.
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
            // What remains after this loop is unused. With cached names a, b, c and notes b, c, d,
            // only a is left; erasing d has no effect.
            for (const auto& id : storeIds) {
                imageNames.erase(id);
                thumbnailNames.erase(id);
            }
            EXLogVerbose("Cache cleanup, removing %d entries for image disk cache [DCAH]",
                         static_cast<int>(imageNames.size()));
            // No null test is needed here: without an image cache no names were collected and the
            // loop does not run. The same holds for the thumbnails below.
            for (const auto& name : imageNames) {
                self->caches_.imageDiskCache()->removeObjectForKey(
                    VDNoteResourceCaches::cacheKeyForName(name, VDNoteStoreResourceTypeImage));
            }
            EXLogVerbose("Cache cleanup, removing %d entries for thumbnail disk cache [DCAH]",
                         static_cast<int>(thumbnailNames.size()));
            for (const auto& name : thumbnailNames) {
                self->caches_.thumbnailDiskCache()->removeObjectForKey(
                    VDNoteResourceCaches::cacheKeyForName(name, VDNoteStoreResourceTypeThumbnail));
            }
        }
        // Reached after a failed query as well, so a later clean-up can run. It is cleared before
        // the completion is queued, which lets the completion start another one.
        self->cacheCleanupRunning_ = false;
        fnd::DispatchQueue::main()->async([completion] {
            EXLogVerbose("cache cleanup finished!");
            if (completion) {
                completion(false, std::nullopt);
            }
        });
    });
}

bool VDNoteStore::isStagedTransientFile(const fs::path& url) const {
    // A staged file is a writer's temporary, whose destination carries the name, or, once placed, the destination
    // itself.
    const std::string file = url.filename().string();
    const std::string name =
        transientNameFromResourceURL(fnd::AtomicFileWriter::destinationOfTemporaryFileName(file).value_or(file));
    // The clean-up below calls this from inside a database queue block, so code that holds this
    // mutex must not wait for the database queue, or the two could block each other.
    VDMutexLock lock(stagedNamesMutex_);
    return stagedNames_.count(name) > 0;
}

// Deletes transient files that are not staged and that no note or transaction names. Every
// doubtful case, such as a failed query or a file that yields no name, leaves the file in place.
void VDNoteStore::transientCleanupWithCompletionHandler(CleanupCompletion completion) {
    if (transientCleanupRunning_.exchange(true)) {
        if (completion) {
            completion(false, std::nullopt);
        }
        return;
    }
    auto self = shared_from_this();
    fnd::DispatchQueue::global(fnd::DispatchQueue::Priority::Background)->async([self, completion] {
        // The paths are collected first and handled afterwards, so nothing is deleted while the
        // directory is still being walked. Directories themselves are not collected.
        std::vector<fs::path> items;
        ex_enumerateDirectoryContentsRecursively(self->transientResourcesDirectoryURL(),
                                                 [&](const fs::path& url, bool&) {
                                                     std::error_code ec;
                                                     if (fs::is_regular_file(url, ec)) {
                                                         items.push_back(url);
                                                     }
                                                 });
        for (const auto& url : items) {
            // Each file gets its own block, so other database work can run between files. The
            // checks and the removal share one block, so work on that queue cannot add a row
            // naming the file between them.
            self->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
                std::string name = transientNameFromResourceURL(url);
                if (name.empty()) {
                    return;
                }
                if (self->isStagedTransientFile(url)) {
                    EXLogVerbose("Keeping transient resource at URL: %s, staged for notes being made", url.c_str());
                    return;
                }
                // The name is bound twice, once for each placeholder, as a file may serve as image
                // or as thumbnail. Both queries use these arguments.
                fnd::SQLiteArguments args = {fnd::Value(name), fnd::Value(name)};
                auto notes = db.executeQuery(
                    "SELECT rowId FROM notes WHERE transientImageName = ? OR transientThumbnailName = ?", args);
                if (!notes) {
                    // The file may be the only copy of an unpushed image: keep it when in doubt.
                    EXLogError("Query error: %s", db.lastError().description().c_str());
                    return;
                }
                if (!notes->empty()) {
                    // The 1 and 0 only say which table matched; they are not row counts. A match
                    // in notes returns before transactions are queried.
                    EXLogVerbose("Keeping transient resource at URL: %s, used by notes: %d transactions: %d",
                                 url.c_str(), 1, 0);
                    return;
                }
                // A transaction can still name a file that no note names any more, so both tables
                // must be free of it before removal.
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
                // remove returns false both for a missing file and for a failure, and sets ec only
                // for the failure, so the test needs both.
                std::error_code ec;
                // A file gone meanwhile (a staged temporary renamed in place by its batch's creation) is no failure.
                if (!fs::remove(url, ec) && ec) {
                    EXLogError("Could not remove stale resource at URL: %s, error: %s", url.c_str(),
                               ec.message().c_str());
                }
            });
        }
        // Cleared once every file has been handled and before the completion is queued, so the
        // completion may start a new run.
        self->transientCleanupRunning_ = false;
        fnd::DispatchQueue::main()->async([completion] {
            EXLogVerbose("Transient cleanup finished!");
            if (completion) {
                completion(false, std::nullopt);
            }
        });
    });
}
