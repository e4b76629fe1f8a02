#include "ServiceStores/Dropbox/DropboxNoteStore.h"

#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "Foundation/AsciiCase.h"
#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/QueueCheck.h"
#include "MorvCore/Logging.h"
#include "NoteStore/NoteStoreConstants.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "ServiceStores/Dropbox/DropboxNoteFiles.h"
#include "VDNoteFormats.h"

namespace vd_dropbox {

using MorvCore::logError;
using MorvCore::logVerbose;
using MorvCore::logWarning;
using svc::dbx::Metadata;

namespace {

constexpr auto kPushPriority = fnd::QueuePriority::High;

std::optional<fnd::Date> dateFromISO(const std::string& text) {
    std::tm tm{};
    if (text.empty() || !strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) {
        return std::nullopt;
    }
    return fnd::Date{static_cast<double>(timegm(&tm)) - fnd::Date::kReferenceDateUnixTime};
}

fnd::Data dataOf(const std::string& bytes) {
    return fnd::Data(bytes.begin(), bytes.end());
}

std::optional<std::set<std::string>> tagsOf(const fnd::Value& value) {
    const fnd::Array* array = value.getArray();
    if (!array) {
        return std::nullopt;
    }
    std::set<std::string> tags;
    for (const auto& tag : *array) {
        tags.insert(tag.stringValue());
    }
    return tags;
}

bool isNotFound(const fnd::Error& error) {
    return error.domain == kDropboxErrorDomain && error.code == kDropboxErrorNotFound;
}

} // namespace

DropboxNoteStore::DropboxNoteStore(DropboxFileAccess::ClientProvider clients) : clients_(std::move(clients)) {}

void DropboxNoteStore::registerClass() {
    VDNoteStore::registerStoreClass(StoreClass{
        "VDDropboxNoteStore",
        [] { return serviceName(); },
        // Each store keeps its notes in a folder of its own, so the kind allows several.
        true,
        [](const std::filesystem::path& url, const fnd::Dictionary& configuration,
           fnd::Error* error) -> VDNoteStorePtr {
            return VDNoteStore::open<DropboxNoteStore>(url, configuration, error, DropboxFileAccess::ClientProvider([] {
                                                           return DropboxAccount::shared()->client();
                                                       }));
        },
    });
}

DropboxNoteStore::~DropboxNoteStore() {
    if (watcher_) {
        watcher_->stop();
    }
}

std::string DropboxNoteStore::storeIdFromFilename(const std::string& filename) {
    return fnd::asciiUppercased(vd_formats::prefixFromFilename(filename));
}

bool DropboxNoteStore::initWithURL(const std::filesystem::path& url, const fnd::Dictionary& configuration,
                                   fnd::Error* error) {
    if (!VDNoteStore::initWithURL(url, configuration, error)) {
        return false;
    }
    auto path = configuration.find("remotePath");
    dropboxPath_ = path == configuration.end() ? std::string() : path->second.stringValue();
    access_ = std::make_unique<DropboxFileAccess>(dropboxPath_, clients_);
    DropboxChangeWatcher::Delegate delegate;
    delegate.isLinked = [this] { return clients_ && clients_() != nullptr; };
    delegate.isReadOnly = [this] { return isReadOnly(); };
    delegate.setIsReadOnly = [this](bool value) { setIsReadOnly(value); };
    delegate.permissionsChanged = [this] {
        fnd::DispatchQueue::main()->async([this, self = shared_from_this()] {
            notificationCenter()->post(VDNoteStoreAccessPermissionsChangedNotification, self);
        });
    };
    delegate.didChangeNotes = [this](std::optional<std::vector<std::string>> storeIds) {
        didChangeNotesWithStoreIds(storeIds);
    };
    delegate.syncingDidFail = [this](const fnd::Error& failure) { syncingDidFailWithError(failure); };
    watcher_ = std::make_unique<DropboxChangeWatcher>(*access_, std::move(delegate));
    return true;
}

std::string DropboxNoteStore::type() const {
    return VDNoteStoreTypeDropbox;
}

std::string DropboxNoteStore::name() const {
    return storeNameForPath(dropboxPath_);
}

void DropboxNoteStore::loadFromCachePlistRepresentation(const fnd::Value& representation) {
    const fnd::Value& state = representation["lastKnownReadOnlyState"];
    if (!state.isNull()) {
        setIsReadOnly(state.boolValue());
    }
}

std::optional<fnd::Dictionary> DropboxNoteStore::cachePlistRepresentation() const {
    return fnd::Dictionary{{"lastKnownReadOnlyState", isReadOnly()}};
}

void DropboxNoteStore::setIsReadOnly(bool readOnly) {
    if (readOnly == isReadOnly()) {
        return;
    }
    VDNoteStore::setIsReadOnly(readOnly);
    saveCachePlist();
}

fnd::Dictionary DropboxNoteStore::serviceStatistics() const {
    std::lock_guard lock(statsMutex_);
    if (statsTotalSize_ == 0) {
        return {};
    }
    return fnd::Dictionary{{"totalSize", static_cast<std::int64_t>(statsTotalSize_)},
                           {"noteCount", static_cast<std::int64_t>(statsNoteCount_)}};
}

bool DropboxNoteStore::startServiceSyncing(fnd::Error* error) {
    fnd::checkNotMainQueue("the Dropbox store's start");
    return watcher_->start(error);
}

void DropboxNoteStore::stopServiceSyncing() {
    fnd::checkNotMainQueue("the Dropbox store's stop");
    watcher_->stop();
}

void DropboxNoteStore::resetServiceSyncing() {
    watcher_->reset();
}

// What one push carries from step to step.
struct DropboxNoteStore::PushWork {
    const VDNoteEntry& entry;
    const VDNotePushPlan& plan;

    PushWork(const VDNoteEntry& entry, const VDNotePushPlan& plan) : entry(entry), plan(plan) {}

    // The note's file prefix: the entry's, or the one chosen for a created note.
    std::string storeId;
    std::string metaPath, imagePath, thumbPath;
    // The transient files of the included resources.
    std::filesystem::path imageFile, thumbFile;
    // The service's files before the push, and as the push left them (missing: not there).
    std::optional<Metadata> imageBefore, thumbBefore, imageMeta, thumbMeta, metaMeta;
    std::uint64_t hash = 0;
    bool success = false;
    // A remnant of a removal was found and its removal completed: nothing of this push is to be reverted.
    bool removalCompleted = false;
    std::optional<fnd::Error> failure;

    const fnd::Value& field(const char* key) const {
        auto it = entry.find(key);
        return it == entry.end() ? fnd::nullValue() : it->second;
    }
};

bool DropboxNoteStore::pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan, VDNoteDescriptor* descriptor,
                                fnd::Error* error) {
    fnd::checkNotMainQueue("the Dropbox store's push of a note");
    PushWork push{entry, plan};
    preparePush(push);
    if (!push.failure) {
        sendPush(push);
    }
    return finishPush(push, descriptor, error);
}

void DropboxNoteStore::preparePush(PushWork& push) {
    const VDNotePushPlan& plan = push.plan;
    if (!plan.create && !plan.remove && !plan.referenceHash) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "1");
    }
    push.storeId = push.field("storeId").stringValue();
    if (plan.create) {
        const fnd::Date* created = push.field("creationDate").getDate();
        push.storeId = fnd::asciiUppercased(availablePrefixForProposedPrefix(
            vd_formats::nameForCreationDate(created ? *created : fnd::Clock::shared().currentDate()),
            *watcher_->indexSnapshot()));
        logVerbose("Creating new note, storeId=" + push.storeId);
    } else {
        logVerbose("Updating existing note, storeId=" + push.storeId);
    }
    if (push.storeId.empty()) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "storeId == nil");
    }
    push.metaPath = access_->pathForFilename(vd_formats::metadataFilenameForPrefix(push.storeId));
    push.imagePath = access_->pathForFilename(vd_formats::imageFilenameForPrefix(push.storeId));
    push.thumbPath = access_->pathForFilename(vd_formats::thumbnailFilenameForPrefix(push.storeId));
    if (plan.remove) {
        return;
    }
    logVerbose("Writing note at: " + push.storeId);
    // The files the push goes over. A file that is not there is gathered as missing; any other failure ends the
    // push before anything is written, since a hash or seal made from a file wrongly taken as missing would be wrong.
    auto gather = [&](bool wanted, const std::string& path, std::optional<Metadata>& meta) {
        if (!wanted || push.failure) {
            return;
        }
        fnd::Error e;
        meta = access_->retrieveMeta(path, kPushPriority, &e);
        if (!meta && !isNotFound(e)) {
            push.failure = e;
        }
    };
    gather(!(plan.create && plan.includeImage), push.imagePath, push.imageMeta);
    gather(!(plan.create && plan.includeThumbnail), push.thumbPath, push.thumbMeta);
    gather(!plan.create, push.metaPath, push.metaMeta);
    push.imageBefore = push.imageMeta;
    push.thumbBefore = push.thumbMeta;
    if (push.failure) {
        // Nothing written: the engine tries again later.
        return;
    }
    if (!plan.create &&
        storeHashForFiles(push.metaMeta ? &*push.metaMeta : nullptr, push.imageMeta ? &*push.imageMeta : nullptr,
                          push.thumbMeta ? &*push.thumbMeta : nullptr) != *plan.referenceHash) {
        logVerbose("Server/reference hash mismatch");
        push.failure = fnd::Error(VDErrorDomain, 523);
        return;
    }
    if (plan.includeImage) {
        const std::string& name = push.field("transientImageName").stringValue();
        if (name.empty()) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "transientName == nil");
        }
        push.imageFile = imageURLForTransientName(name);
    }
    if (plan.includeThumbnail) {
        const std::string& name = push.field("transientThumbnailName").stringValue();
        if (name.empty()) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "transientName == nil");
        }
        push.thumbFile = thumbnailURLForTransientName(name);
    }
}

void DropboxNoteStore::sendPush(PushWork& push) {
    const VDNotePushPlan& plan = push.plan;
    if (plan.remove) {
        // The note is gone only when its metadata file is: deleted now, or answered as not there any more (a
        // failed request, such as one cut off with the connection, tells nothing). Image and thumbnail go only
        // after it, so that a removal cut short never leaves a metadata file without its image on the service.
        fnd::Error metaError;
        bool metaGone = access_->deleteFile(push.metaPath, kPushPriority, &metaError);
        if (!metaGone) {
            fnd::Error lookup;
            if (access_->retrieveMeta(push.metaPath, kPushPriority, &lookup)) {
                push.failure = metaError;
            } else if (isNotFound(lookup)) {
                metaGone = true;
            } else {
                push.failure = lookup;
            }
        }
        if (metaGone) {
            (void)access_->deleteFile(push.imagePath, kPushPriority, nullptr);
            (void)access_->deleteFile(push.thumbPath, kPushPriority, nullptr);
            logVerbose("Note deleted - " + push.storeId);
            push.success = true;
        }
        return;
    }
    // Each file is written over the revision gathered, so that a file changed or deleted meanwhile fails the write
    // (an update asks for strict conflicts, without which a deleted file would be written anew and a note another
    // device removed would come back); the metadata goes last, sealed with the image and thumbnail it belongs with.
    auto uploadResource = [&](const std::filesystem::path& local, const std::string& path,
                              std::optional<Metadata>& meta) {
        fnd::Error e;
        std::optional<Metadata> written;
        std::optional<std::string> parent = meta ? std::optional(meta->rev) : std::nullopt;
        if (!access_->writeFile(path, local, parent, kPushPriority, &written, &e)) {
            push.failure = e;
            return false;
        }
        meta = written;
        return true;
    };
    bool uploadsOK = true;
    if (plan.includeImage) {
        logVerbose("pushing image");
        uploadsOK = uploadResource(push.imageFile, push.imagePath, push.imageMeta);
    }
    if (uploadsOK && plan.includeThumbnail) {
        logVerbose("pushing thumb");
        uploadsOK = uploadResource(push.thumbFile, push.thumbPath, push.thumbMeta);
    }
    if (!uploadsOK) {
        return;
    }
    if (push.imageMeta && push.thumbMeta) {
        const fnd::Value& annotation = push.field("annotation");
        std::string seal = makeSeal(&*push.imageMeta, &*push.thumbMeta,
                                    annotation.isNull() ? std::nullopt : std::optional(annotation.stringValue()),
                                    tagsOf(push.field("tags")));
        fnd::Error e;
        auto json = vd_formats::metadataRepresentationForNoteEntry(push.entry, fnd::Value(seal), &e);
        if (!json) {
            push.failure = e;
            return;
        }
        logVerbose("pushing meta");
        std::optional<Metadata> written;
        std::optional<std::string> parent = push.metaMeta ? std::optional(push.metaMeta->rev) : std::nullopt;
        if (access_->writeFile(push.metaPath, std::string(json->begin(), json->end()), parent, kPushPriority, &written,
                               &e)) {
            push.metaMeta = written;
            push.hash = storeHashForFiles(&*push.metaMeta, &*push.imageMeta, &*push.thumbMeta);
            logVerbose("Computed hash: " + std::to_string(static_cast<std::int64_t>(push.hash)));
            logVerbose("Note written - " + push.storeId);
            push.failure.reset();
            push.success = true;
        } else {
            push.failure = e;
        }
    } else if (!plan.create) {
        // A metadata file without its image or thumbnail is what a removal leaves when it stopped halfway (or,
        // from an older version of this store, when a change written over it meanwhile made the metadata anew): no
        // push can mend it, so the removal is completed and the engine, reading the note again, finds it gone.
        logError("Missing image / thumb metadata, cannot push");
        push.removalCompleted = removeIfRemnant(push.storeId);
        push.failure = fnd::Error(VDErrorDomain, VDErrorCodeConflict);
    } else {
        logError("Missing image / thumb metadata, cannot push");
        push.failure = fnd::Error(VDErrorDomain, VDErrorCodeResourceUnreadable);
    }
}

bool DropboxNoteStore::finishPush(PushWork& push, VDNoteDescriptor* descriptor, fnd::Error* error) {
    if (push.success) {
        if (descriptor) {
            *descriptor = VDNoteDescriptor::descriptorWithStoreId(push.storeId, push.hash);
        }
        return true;
    }
    std::optional<fnd::Error>& failure = push.failure;
    logError("Error while pushing note (storeId=" + push.storeId + "): " + (failure ? failure->description() : ""));
    if (failure && failure->domain == VDErrorDomain && failure->code == 523 && !push.removalCompleted) {
        // A stale push puts back the resources it wrote, so that the service's version stays whole. When the note's
        // metadata is gone, another device removed the note after this push read it: the removal stands, and the
        // resources written go as well rather than come back as files of no note.
        auto wrote = [](const std::optional<Metadata>& before, const std::optional<Metadata>& after) {
            return before && after && before->rev != after->rev;
        };
        bool removed = false;
        if (wrote(push.imageBefore, push.imageMeta) || wrote(push.thumbBefore, push.thumbMeta)) {
            fnd::Error lookup;
            removed = !access_->retrieveMeta(push.metaPath, kPushPriority, &lookup) && isNotFound(lookup);
        }
        auto revert = [&](const std::optional<Metadata>& before, const std::optional<Metadata>& after,
                          const char* what) {
            if (!wrote(before, after)) {
                return;
            }
            const std::string path = fnd::asciiLowercased(after->pathLower);
            if (!removed) {
                logWarning(std::string("Reverting ") + what + " to previous revision because push failed (stale)");
                (void)access_->restoreFile(path, before->rev);
                return;
            }
            // Only the revision this push wrote is deleted.
            auto current = access_->retrieveMeta(path, kPushPriority, nullptr);
            if (current && current->rev == after->rev) {
                logWarning(std::string("Deleting ") + what + " written over a note removed meanwhile");
                (void)access_->deleteFile(path, kPushPriority, nullptr);
            }
        };
        revert(push.imageBefore, push.imageMeta, "image");
        revert(push.thumbBefore, push.thumbMeta, "thumb");
    }
    if (failure && failure->domain == kDropboxErrorDomain && failure->code == kDropboxErrorInsufficientSpace) {
        failure = fnd::Error(VDErrorDomain, 522);
    }
    if (failure) {
        setError(error, *failure);
    }
    return false;
}

bool DropboxNoteStore::removeIfRemnant(const std::string& storeId) {
    // A note is written image, thumbnail, metadata, so a metadata file seen before the image or thumbnail was looked
    // up again proves that one of them is really gone, not still to come.
    bool missing = false;
    for (const auto& name :
         {vd_formats::imageFilenameForPrefix(storeId), vd_formats::thumbnailFilenameForPrefix(storeId)}) {
        fnd::Error lookup;
        if (!access_->retrieveMeta(access_->pathForFilename(name), kPushPriority, &lookup)) {
            if (!isNotFound(lookup)) {
                return false;
            }
            missing = true;
        }
    }
    if (!missing) {
        return false;
    }
    logWarning("Note " + storeId + " has its metadata without its image or thumbnail: completing its removal");
    for (const auto& name :
         {vd_formats::metadataFilenameForPrefix(storeId), vd_formats::imageFilenameForPrefix(storeId),
          vd_formats::thumbnailFilenameForPrefix(storeId)}) {
        (void)access_->deleteFile(access_->pathForFilename(name), kPushPriority, nullptr);
    }
    return true;
}

std::optional<VDNoteEntry> DropboxNoteStore::pullNoteForStoreId(const std::string& storeId,
                                                                const fnd::Dictionary& options, fnd::Error* error) {
    fnd::checkNotMainQueue("the Dropbox store's pull of a note");
    if (storeId.empty()) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "storeId == nil");
    }
    auto option = [&](const char* key, bool fallback) {
        auto it = options.find(key);
        return it == options.end() ? fallback : it->second.boolValue();
    };
    const bool includeMetadata = option("includeMetadata", true);
    const bool includeThumbnail = option("includeThumbnail", false);
    const bool includeImage = option("includeImage", false);
    const auto priority = includeImage       ? fnd::QueuePriority::High
                          : includeThumbnail ? (includeMetadata ? fnd::QueuePriority::Normal : fnd::QueuePriority::Low)
                                             : fnd::QueuePriority::Normal;
    VDNoteEntry entry{{"storeId", storeId}};
    const std::string metaPath = access_->pathForFilename(vd_formats::metadataFilenameForPrefix(storeId));
    const std::string imagePath = access_->pathForFilename(vd_formats::imageFilenameForPrefix(storeId));
    const std::string thumbPath = access_->pathForFilename(vd_formats::thumbnailFilenameForPrefix(storeId));

    auto resource = [&](bool wanted, const std::string& path, const char* key, std::optional<Metadata>& meta) -> bool {
        if (!wanted) {
            // Only a file answered as not there counts as missing: the store hash of a file that could not be
            // looked up would be wrong.
            fnd::Error lookup;
            meta = access_->retrieveMeta(path, priority, &lookup);
            if (!meta && !isNotFound(lookup)) {
                setError(error, lookup);
                return false;
            }
            return true;
        }
        auto bytes = access_->readFile(path, priority, &meta, error);
        if (!bytes) {
            return false;
        }
        entry[key] = dataOf(*bytes);
        return true;
    };
    std::optional<Metadata> imageMeta, thumbMeta, metaMeta;
    if (!resource(includeImage, imagePath, "imageData", imageMeta) ||
        !resource(includeThumbnail, thumbPath, "thumbnailData", thumbMeta)) {
        return std::nullopt;
    }
    if (includeMetadata) {
        fnd::Error readError;
        auto json = access_->readFile(metaPath, priority, &metaMeta, &readError);
        if (!json) {
            if (readError.domain == kDropboxErrorDomain && readError.code == kDropboxErrorNotFound) {
                logVerbose("Could not read representation at " + metaPath + " -> considering it as deleted");
                entry["deleted"] = true;
                return entry;
            }
            setError(error, readError);
            return std::nullopt;
        }
        if (!imageMeta || !thumbMeta) {
            // The metadata file outlived its image or thumbnail: the rest of a removal (see pushNote), completed
            // here so that the note is gone for every device. Files that are there after all make the pull fail
            // as a conflict, to be tried again.
            if (!removeIfRemnant(storeId)) {
                setError(error, fnd::Error(VDErrorDomain, VDErrorCodeConflict));
                return std::nullopt;
            }
            entry["deleted"] = true;
            return entry;
        }
        std::optional<fnd::Value> seal;
        auto read = vd_formats::noteEntryFromMetadataRepresentation(dataOf(*json), &seal, error);
        if (!read) {
            return std::nullopt;
        }
        for (auto& [key, value] : *read) {
            entry[key] = value;
        }
        std::optional<fnd::Date> latest = dateFromISO(metaMeta->serverModified);
        for (const auto* other : {&imageMeta, &thumbMeta}) {
            if (*other) {
                auto date = dateFromISO((*other)->serverModified);
                if (date && (!latest || date->secondsSinceReferenceDate > latest->secondsSinceReferenceDate)) {
                    latest = date;
                }
            }
        }
        // The reader gives a missing time as 0: which times the file lacks is read from the JSON itself.
        const nlohmann::json object = nlohmann::json::parse(*json, nullptr, false);
        for (const auto& key : vd_formats::timestampKeys()) {
            if (!object.is_object() || !object.contains(key) || object[key].is_null()) {
                logWarning("Missing timestamp, generating it!");
                entry[key] = vd_formats::timestampFromDate(latest);
            }
        }
    } else {
        metaMeta = access_->retrieveMeta(metaPath, priority, nullptr);
    }
    std::uint64_t hash = storeHashForFiles(metaMeta ? &*metaMeta : nullptr, imageMeta ? &*imageMeta : nullptr,
                                           thumbMeta ? &*thumbMeta : nullptr);
    logVerbose("Retrieved hash for " + storeId + ": " + std::to_string(static_cast<std::int64_t>(hash)));
    entry["storeHash"] = static_cast<std::int64_t>(hash);
    return entry;
}

std::optional<VDNoteDescriptorMap>
DropboxNoteStore::pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options, fnd::Error* error) {
    fnd::checkNotMainQueue("the Dropbox store's listing of notes");
    if (!watcher_->currentLongpollCursor()) {
        setError(error, fnd::Error(VDErrorDomain, 513));
        return std::nullopt;
    }
    const auto snapshot = watcher_->indexSnapshot();
    const auto& index = *snapshot;
    std::optional<std::set<std::string>> wanted;
    if (options) {
        auto it = options->find("storeIds");
        if (it != options->end() && it->second.getArray()) {
            wanted.emplace();
            for (const auto& id : *it->second.getArray()) {
                wanted->insert(id.stringValue());
            }
        }
    }
    VDNoteDescriptorMap result;
    // The statistics count every note of the folder, also on a pull of a few changed notes (the usual one once the
    // store has started): counted from those alone, the Note Stores screen showed the last complete listing's count.
    std::uint64_t count = 0, total = 0;
    // The creation date of each day name, worked out once a pass: many notes share a day, and each working out
    // reads the time zone again.
    std::map<std::string, std::optional<fnd::Date>, std::less<>> days;
    for (const auto& [key, meta] : index) {
        if (!vd_formats::isMetadataFilename(meta.name)) {
            continue;
        }
        std::string storeId = storeIdFromFilename(meta.name);
        auto find = [&](const std::string& name) -> const Metadata* {
            auto it = index.find(fnd::asciiLowercased(name));
            return it == index.end() ? nullptr : &it->second;
        };
        const Metadata* image = find(vd_formats::imageFilenameForPrefix(storeId));
        const Metadata* thumb = find(vd_formats::thumbnailFilenameForPrefix(storeId));
        ++count;
        total += meta.size + (image ? image->size : 0) + (thumb ? thumb->size : 0);
        if (wanted && !wanted->count(storeId)) {
            continue;
        }
        const std::string_view day = std::string_view(storeId).substr(0, storeId.find('-'));
        auto known = days.find(day);
        if (known == days.end()) {
            known = days.emplace(std::string(day), vd_formats::creationDateFromName(std::string(day))).first;
        }
        const std::optional<fnd::Date>& created = known->second;
        result[storeId] =
            VDNoteDescriptor::descriptorWithStoreId(storeId, storeHashForFiles(&meta, image, thumb), created);
    }
    logVerbose("Retrieved Dropbox Descriptors: " + std::to_string(result.size()));
    {
        std::lock_guard lock(statsMutex_);
        statsNoteCount_ = count;
        statsTotalSize_ = total;
    }
    return result;
}

} // namespace vd_dropbox
