// Retrieval of a note's image and thumbnail: its transient file, the store's disk cache, then the service through
// the retrieval stack (newest request first); decoded thumbnails through the shared memory cache.

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/PropertyList.h"
#include "ImageIO.h"
#include "OperationAdditions.h"
#include "VDNoteResourceCaches.h"
#include "VDNoteStore.h"

namespace {

std::optional<fnd::Data> readWholeFile(const std::filesystem::path& path) {
    return fnd::readFileData(path);
}

std::optional<fnd::Error> errorValue(const fnd::Error& error) {
    if (error.code == 0 && error.domain.empty()) {
        return std::nullopt;
    }
    return error;
}

// Decoded thumbnails marked stale, by image object; an entry lives as long as its image.
std::mutex& staleMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<const gfx::Bitmap*, std::weak_ptr<const gfx::Bitmap>>& staleImages() {
    static std::map<const gfx::Bitmap*, std::weak_ptr<const gfx::Bitmap>> images;
    return images;
}

} // namespace

void VDNoteStore::setThumbnailStale(const gfx::ImageRef& image, bool stale) {
    if (!image) {
        return;
    }
    std::lock_guard lock(staleMutex());
    auto& images = staleImages();
    std::erase_if(images, [](const auto& item) { return item.second.expired(); });
    if (stale) {
        images[image.get()] = image;
    } else {
        images.erase(image.get());
    }
}

bool VDNoteStore::isThumbnailStale(const gfx::ImageRef& image) {
    if (!image) {
        return false;
    }
    std::lock_guard lock(staleMutex());
    auto it = staleImages().find(image.get());
    // A freed image's address may be reused: the entry counts only while it names this very object.
    return it != staleImages().end() && it->second.lock() == image;
}

std::string VDNoteStore::thumbnailMemoryCacheKeyForNoteUniqueId(const std::string& uniqueId) const {
    return filename() + "-" + uniqueId;
}

std::string VDNoteStore::thumbnailMemoryCacheKeyForNote(const VDNotePtr& note) const {
    return thumbnailMemoryCacheKeyForNoteUniqueId(note->uniqueId());
}

bool VDNoteStore::retrieveImageDataForNote(const VDNotePtr& note, DataHandler handler) {
    return retrieveResourceDataForNote(note, VDNoteStoreResourceTypeImage, false, std::move(handler));
}

bool VDNoteStore::retrieveThumbnailDataForNote(const VDNotePtr& note, DataHandler handler) {
    return retrieveResourceDataForNote(note, VDNoteStoreResourceTypeThumbnail, false, std::move(handler));
}

bool VDNoteStore::retrieveResourceDataForNote(const VDNotePtr& note, std::int64_t type, bool inSpotlightScope,
                                              DataHandler handler) {
    EXLogVerbose("Retrieving %s data", type == VDNoteStoreResourceTypeThumbnail ? "thumbnail" : "image");
    if (!handler) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "handler == nil");
    }
    if (auto data = localResourceData(note, type)) {
        EXLogVerbose("got it!");
        handler(data, std::nullopt);
        return true;
    }
    EXLogVerbose("Queuing access through operation");
    // The operation holds the store: a store let go by its owner still answers its queued requests.
    auto self = shared_from_this();
    auto operation = fnd::BlockOperation::create([self, note, type, inSpotlightScope, handler] {
        self->runResourceRetrieval(note, type, inSpotlightScope, [handler](auto data, auto error) {
            fnd::DispatchQueue::main()->async(
                [handler, data = std::move(data), error = std::move(error)] { handler(data, error); });
        });
    });
    addResourceRetrievalOperation(operation, VDNoteResourceCaches::cacheKeyForName(note->storeId(), type), type);
    return false;
}

std::optional<fnd::Data> VDNoteStore::localResourceData(const VDNotePtr& note, std::int64_t type) {
    std::optional<std::string> transientName;
    if (type == VDNoteStoreResourceTypeThumbnail) {
        transientName = note->transientThumbnailName();
    } else if (type == VDNoteStoreResourceTypeImage) {
        transientName = note->transientImageName();
    }
    EXLogVerbose("Trying transient data");
    if (transientName) {
        std::filesystem::path path = resourceURLForTransientName(*transientName, type);
        // A transient file is renamed into place whole and its name is never reused, so a read without the
        // database queue gets the right bytes or nothing. Only a read that finds nothing (a push removing the
        // file meanwhile) is tried again on that queue, which writes and deletes transient files; a caller already
        // there (an observer of a change in progress) reads in place. Readers of many notes (an export) so wait
        // for no other queue per note.
        std::optional<fnd::Data> data = readWholeFile(path);
        if (!data && !databaseQueue()->queue()->isCurrent()) {
            databaseQueue()->sync([&](fnd::SQLiteConnection&) { data = readWholeFile(path); });
        }
        if (data) {
            return data;
        }
    }
    EXLogVerbose("Trying cached data");
    if (usesImageCache()) {
        return cachedDataForName(note->storeId(), type);
    }
    return std::nullopt;
}

void VDNoteStore::runResourceRetrieval(const VDNotePtr& note, std::int64_t type, bool inSpotlightScope,
                                       const DataHandler& deliver) {
    if (usesImageCache()) {
        if (auto data = cachedDataForName(note->storeId(), type)) {
            EXLogVerbose("inner operation cache access (avoiding unnecessary network access)");
            deliver(std::move(data), std::nullopt);
            return;
        }
        if (inSpotlightScope) {
            deliver(std::nullopt, std::nullopt);
            return;
        }
    }
    fnd::Error pullError;
    std::optional<fnd::Data> data = pullResourceData(note, type, &pullError);
    if (!data) {
        EXLogWarning("Could not retrieve image/thumb from store (%s)", note->storeId().c_str());
        deliver(std::nullopt, errorValue(pullError));
        return;
    }
    if (usesImageCache()) {
        cacheDataLoggingFailure(*data, note->storeId(), type);
        if (type == VDNoteStoreResourceTypeThumbnail && !inSpotlightScope && note->rowId() != 0) {
            // The index can show the thumbnail now that it is at hand.
            databaseQueue()->sync(
                [&](fnd::SQLiteConnection& db) { requestSpotlightUpdateForNoteWithRowId(note->rowId(), db); });
        }
    }
    deliver(std::move(data), errorValue(pullError));
}

std::optional<fnd::Data> VDNoteStore::pullResourceData(const VDNotePtr& note, std::int64_t type, fnd::Error* error) {
    EXLogVerbose("Starting storage access");
    fnd::Dictionary options{
        {VDNoteStorePullOptionIncludeImage, fnd::Value(type == VDNoteStoreResourceTypeImage)},
        {VDNoteStorePullOptionIncludeThumbnail, fnd::Value(type == VDNoteStoreResourceTypeThumbnail)},
    };
    const bool showsDownload = type == VDNoteStoreResourceTypeImage && usesImageCache();
    if (showsDownload) {
        updateStatus(VDNoteStatusDownloading, note);
    }
    pushNetworkAction("pullData");
    std::optional<VDNoteEntry> entry;
    try {
        entry = pullNoteForStoreId(note->storeId(), options, error);
    } catch (...) {
        popNetworkAction("pullData");
        throw;
    }
    popNetworkAction("pullData");
    if (showsDownload) {
        // Read before the new data is stored: the cache's add handler then sets the note local.
        updateStaticStatusForNote(note);
    }
    if (!entry || (type != VDNoteStoreResourceTypeImage && type != VDNoteStoreResourceTypeThumbnail)) {
        return std::nullopt;
    }
    auto found =
        entry->find(type == VDNoteStoreResourceTypeImage ? VDNoteEntryKeyImageData : VDNoteEntryKeyThumbnailData);
    if (found == entry->end() || !found->second.getData()) {
        return std::nullopt;
    }
    return *found->second.getData();
}

void VDNoteStore::addResourceRetrievalOperation(const fnd::OperationPtr& operation, const std::string& key,
                                                std::int64_t type) {
    std::weak_ptr<VDNoteStore> weakSelf = weak_from_this();
    operation->setCompletionBlock([weakSelf, key] {
        if (auto store = weakSelf.lock()) {
            VDMutexLock lock(store->resourceRetrievalOperationsMutex_);
            store->resourceRetrievalOperations_.erase(key);
        }
    });
    fnd::OperationPtr previous;
    {
        VDMutexLock lock(resourceRetrievalOperationsMutex_);
        auto it = resourceRetrievalOperations_.find(key);
        if (it != resourceRetrievalOperations_.end()) {
            previous = it->second;
        }
        resourceRetrievalOperations_[key] = operation;
    }
    if (previous) {
        // Newest request for a resource first: on a stack the older one waits for the newer.
        if (ex_isOperationStack(*resourceRetrievalQueue_)) {
            previous->addDependency(operation);
        } else {
            operation->addDependency(previous);
        }
    }
    if (type == VDNoteStoreResourceTypeImage) {
        operation->setQueuePriority(fnd::QueuePriority::High);
        operation->setQualityOfService(fnd::QualityOfService::Default);
    } else {
        operation->setQueuePriority(fnd::QueuePriority::Normal);
        operation->setQualityOfService(fnd::QualityOfService::Utility);
    }
    resourceRetrievalQueue_->addOperation(operation);
}

bool VDNoteStore::retrieveThumbnailForNote(const VDNotePtr& note, ImageHandler handler) {
    const std::string key = thumbnailMemoryCacheKeyForNote(note);
    if (auto image = sharedThumbnailCache().objectForKey(key); image && *image && !isThumbnailStale(*image)) {
        EXLogVerbose("Accessed thumbnail from memory cache (%s) MCAH", note->storeId().c_str());
        handler(*image, std::nullopt);
        return true;
    }
    return retrieveThumbnailDataForNote(
        note, [key, handler](const std::optional<fnd::Data>& data, const std::optional<fnd::Error>& error) {
            if (!data) {
                handler(nullptr, error);
                return;
            }
            fnd::DispatchQueue::global()->async([key, handler, data, error] {
                gfx::ImageRef image = CGImageCreateWithTypedImageData_MorvBase(*data, std::nullopt);
                if (image) {
                    sharedThumbnailCache().setObject(image, key, 1);
                    fnd::DispatchQueue::global()->async([] {
                        EXLogVerbose("Thumbnail memory cache now has %d images MCAH",
                                     static_cast<int>(sharedThumbnailCache().totalCost()));
                    });
                }
                fnd::DispatchQueue::main()->async([handler, image, error] { handler(image, error); });
            });
        });
}
