#include "ServiceStores/Evernote/EvernoteNoteStore.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <set>

#include "DateAdditions.h"
#include "Foundation/ApplicationLifecycle.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/HTMLEntities.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/PropertyList.h"
#include "Foundation/QueueCheck.h"
#include "Localization.h"
#include "MorvCore/Logging.h"
#include "NoteStore/NoteStoreConstants.h"
#include "ServiceStores/Evernote/EvernoteNoteFormat.h"
#include "Services/Evernote/EvernoteClient.h"
#include "VDNoteFormats.h"

namespace vd_evernote {

using MorvCore::logError;
using MorvCore::logVerbose;
using MorvCore::logWarning;
namespace en = svc::evernote;

namespace {

constexpr double kPollInterval = 30.0;
// Pauses of at most this many seconds are slept through; longer ones fail the call.
constexpr std::int64_t kLongestRateLimitPause = 30;
constexpr std::int32_t kListingPageSize = 100;
// What a listed note is estimated to take beside its largest resource.
constexpr std::uint64_t kNoteSizeAllowance = 51200;
// The bound of a caller's wait: longer than any run of calls (each has its own timeout) with their pauses.
constexpr double kOperationWaitLimit = 1800.0;

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The size of a note's largest resource, as the service's listing names it.
std::uint64_t largestEvernoteResourceSize(const std::vector<edam::Resource>& resources) {
    std::int32_t largest = 0;
    for (const auto& resource : resources) {
        largest = std::max(largest, resource.data.size);
    }
    return static_cast<std::uint64_t>(largest);
}

bool hasCode(const fnd::Error& error, std::int64_t code) {
    return error.domain == en::kEvernoteErrorDomain && error.code == code;
}

// "H:M" of the local time `seconds` from now, without leading zeros.
std::string localTimeAfter(double seconds) {
    std::time_t when = static_cast<std::time_t>(fnd::Clock::shared().currentDate().unixTime() + seconds);
    std::tm tm{};
    localtime_r(&when, &tm);
    return std::to_string(tm.tm_hour) + ":" + std::to_string(tm.tm_min);
}

const fnd::Value& valueFor(const fnd::Dictionary& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? fnd::nullValue() : it->second;
}

std::optional<std::vector<std::string>> sortedTags(const fnd::Value& value) {
    const fnd::Array* array = value.getArray();
    if (!array) {
        return std::nullopt;
    }
    std::set<std::string> unique;
    for (const auto& tag : *array) {
        unique.insert(tag.stringValue());
    }
    return std::vector<std::string>(unique.begin(), unique.end());
}

std::optional<std::string> optionalString(const fnd::Value& value) {
    return value.isString() ? std::optional(value.stringValue()) : std::nullopt;
}

std::string titleForCreationDate(const std::optional<fnd::Date>& created) {
    std::string format = ex_translate("evernote_pushnote_title_format");
    std::string day = ex_standardYearMonthDayRepresentation(created.value_or(VDNoteStore::correctedDate()));
    auto at = format.find("%@");
    return at == std::string::npos ? format + " " + day : format.replace(at, 2, day);
}

} // namespace

bool vd_evernote_isQuotaExceededError(const fnd::Error& error) {
    return hasCode(error, edam::EDAMErrorCode::QUOTA_REACHED);
}

bool vd_evernote_isNotPermittedError(const fnd::Error& error) {
    return hasCode(error, edam::EDAMErrorCode::PERMISSION_DENIED);
}

bool vd_evernote_isRateLimitError(const fnd::Error& error) {
    return hasCode(error, edam::EDAMErrorCode::RATE_LIMIT_REACHED);
}

EvernoteNoteStore::EvernoteNoteStore(NoteStoreProvider noteStores) : noteStores_(std::move(noteStores)) {}

EvernoteNoteStore::~EvernoteNoteStore() {
    if (serverChangeObservationTimer_) {
        serverChangeObservationTimer_->cancel();
    }
}

void EvernoteNoteStore::registerClass() {
    VDNoteStore::registerStoreClass(StoreClass{
        "VDEvernoteNoteStore",
        [] { return serviceName(); },
        false,
        [](const std::filesystem::path& url, const fnd::Dictionary& configuration,
           fnd::Error* error) -> VDNoteStorePtr {
            return VDNoteStore::open<EvernoteNoteStore>(url, configuration, error, NoteStoreProvider([] {
                                                            return en::EvernoteSession::shared()->noteStore();
                                                        }));
        },
    });
}

bool EvernoteNoteStore::initWithURL(const std::filesystem::path& url, const fnd::Dictionary& configuration,
                                    fnd::Error* error) {
    if (!VDNoteStore::initWithURL(url, configuration, error)) {
        return false;
    }
    storeQueue_ = fnd::OperationQueue::create();
    storeQueue_->setMaxConcurrentOperationCount(1);
    notebookName_ = "Vindel";
    return true;
}

std::string EvernoteNoteStore::type() const {
    return VDNoteStoreTypeEvernote;
}

std::string EvernoteNoteStore::name() const {
    return ex_translate(localizedNameKey());
}

std::optional<edam::Notebook> EvernoteNoteStore::notebook() const {
    std::lock_guard lock(mutex_);
    return notebook_;
}

fnd::Dictionary EvernoteNoteStore::serviceStatistics() const {
    std::lock_guard lock(statsMutex_);
    if (!statsCounted_ || statsNoteSizes_.empty()) {
        return {};
    }
    std::uint64_t total = 0;
    for (const auto& [guid, size] : statsNoteSizes_) {
        total += size;
    }
    return fnd::Dictionary{{VDNoteStoreStatisticsTotalSize, static_cast<std::int64_t>(total)},
                           {VDNoteStoreStatisticsNoteCount, static_cast<std::int64_t>(statsNoteSizes_.size())}};
}

void EvernoteNoteStore::raiseExceptionWithError(const fnd::Error& error) {
    throw InnerException(error);
}

bool EvernoteNoteStore::exceptionType(const fnd::Error& error) {
    auto it = error.userInfo.find(en::kEvernoteParameterKey);
    return error.domain == en::kEvernoteErrorDomain && error.code == edam::EDAMErrorCode::BAD_DATA_FORMAT &&
           it != error.userInfo.end() && it->second.stringValue() == "Note.guid";
}

bool EvernoteNoteStore::performSynchronousEvernoteOperation(const Operation& operation, const std::string& description,
                                                            fnd::Error* error) {
    struct Run {
        std::optional<fnd::Error> error;
        bool success = false;
    };
    auto run = std::make_shared<Run>();
    std::weak_ptr<VDNoteStore> weak = weak_from_this();
    auto block = fnd::BlockOperation::create([weak, run, operation, description] {
        auto strong = std::static_pointer_cast<EvernoteNoteStore>(weak.lock());
        if (!strong) {
            run->error = fnd::Error(VDErrorDomain, VDErrorCodeServiceUnavailable);
            return;
        }
        logVerbose("##### Evernote operation: " + description + " #####");
        int pauses = 0;
        bool retry = true;
        while (retry) {
            run->error.reset();
            retry = false;
            std::optional<std::int32_t> rateLimitDuration;
            std::string rateLimitMessage = "none";
            try {
                std::shared_ptr<en::NoteStoreObject> noteStore;
                {
                    std::lock_guard lock(strong->mutex_);
                    noteStore = strong->noteStore_;
                }
                if (!noteStore) {
                    raiseExceptionWithError(fnd::Error(VDErrorDomain, VDErrorCodeServiceStartFailed));
                }
                operation(noteStore->client(), noteStore->authenticationToken());
                run->success = true;
                continue;
            } catch (const InnerException& inner) {
                run->error = inner.error();
            } catch (const edam::EDAMSystemException& system) {
                run->error = en::errorFromException(system);
                if (system.__isset.rateLimitDuration) {
                    rateLimitDuration = system.rateLimitDuration;
                }
                if (system.__isset.message) {
                    rateLimitMessage = system.message;
                }
            } catch (const std::exception& exception) {
                run->error = en::errorFromException(exception);
            }
            run->success = false;
            const fnd::Error& failure = *run->error;
            if (en::isAccessRevokedError(failure)) {
                logError("Evernote Token expired for operation " + description + ": error: " + failure.description());
                // Only the service's statement that the token has ended revokes the account; the engine reads it
                // from the error, the account manager from the notice.
                run->error->userInfo[VDErrorAccountRevokedKey] = true;
                fnd::DispatchQueue::main()->async([strong] {
                    if (auto center = strong->notificationCenter()) {
                        center->post(VDNoteStoreRevokeNotification, std::static_pointer_cast<VDNoteStore>(strong));
                    }
                });
            } else if (vd_evernote_isRateLimitError(failure)) {
                std::int64_t pause = rateLimitDuration.value_or(0);
                logWarning("Rate limit reached for " + description + ", suggested pause: " + std::to_string(pause) +
                           " seconds (msg: " + rateLimitMessage + ")");
                // A pause is slept through at most a few times: a service that keeps asking for one would
                // otherwise hold the store's queue, and every call behind it, for ever.
                if (static_cast<std::uint64_t>(pause) > static_cast<std::uint64_t>(kLongestRateLimitPause) ||
                    pauses >= kMaximumRateLimitPauses) {
                    fnd::Dictionary info{
                        {fnd::kLocalizedDescriptionKey,
                         "Rate Limit Reached. Try again after " + localTimeAfter(static_cast<double>(pause))},
                        {fnd::kUnderlyingErrorKey, failure.description()}};
                    // The engine waits out what is left of the service's pause before it tries again.
                    if (rateLimitDuration) {
                        info[VDErrorRetryAfterKey] = static_cast<double>(std::max<std::int64_t>(0, pause));
                    }
                    run->error = fnd::Error(VDErrorDomain, kRateLimitedErrorCode, info);
                    logWarning("Rate limit error: " + run->error->description());
                } else {
                    ++pauses;
                    logVerbose("pause… (" + ex_accurateLoggingRepresentationNoDay(fnd::Date::now()) + ")");
                    fnd::pauseOnClock(static_cast<double>(pause + 1));
                    logVerbose("restart… (" + ex_accurateLoggingRepresentationNoDay(fnd::Date::now()) + ")");
                    retry = true;
                }
            } else {
                logError("Evernote error for operation: " + description + ", error: " + failure.description());
                // A gateway's answer that named a wait (Retry-After) is passed on; every other failure here is passing
                // without one, and the engine's back-off spaces the tries.
                if (auto wait = en::retryAfterSeconds(failure)) {
                    run->error->userInfo[VDErrorRetryAfterKey] = *wait;
                }
            }
        }
    });
    storeQueue_->addOperation(block);
    if (!block->waitUntilFinished(kOperationWaitLimit)) {
        setError(error, fnd::Error(VDErrorDomain, VDErrorCodeServiceUnavailable));
        return false;
    }
    if (error) {
        *error = run->error.value_or(fnd::Error());
    }
    return run->success;
}

bool EvernoteNoteStore::startServiceSyncing(fnd::Error* error) {
    fnd::checkNotMainQueue("the Evernote store's start");
    std::weak_ptr<VDNoteStore> weak = weak_from_this();
    appActiveObserver_ = fnd::NotificationCenter::defaultCenter().addObserver(
        fnd::kApplicationDidBecomeActiveNotification, nullptr, fnd::DispatchQueue::main(),
        [weak](const fnd::Notification&) {
            if (auto store = std::static_pointer_cast<EvernoteNoteStore>(weak.lock())) {
                store->pollServerForChange();
            }
        });
    lastUpdateCount_ = 0;
    auto noteStore = noteStores_ ? noteStores_() : nullptr;
    if (!noteStore) {
        setError(error, fnd::Error(VDErrorDomain, VDErrorCodeServiceStartFailed));
        logError("Could not retrieve noteStore");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        noteStore_ = noteStore;
    }
    std::optional<edam::Notebook> found;
    fnd::Error failure;
    bool ok = performSynchronousEvernoteOperation(
        [&](edam::NoteStoreIf& client, const std::string& token) {
            std::vector<edam::Notebook> notebooks;
            client.listNotebooks(notebooks, token);
            for (const auto& notebook : notebooks) {
                if (notebook.name == notebookName_) {
                    logVerbose("Found notebook with name " + notebookName_ + ", using it");
                    found = notebook;
                    return;
                }
            }
            logVerbose("Could not find notebook named " + notebookName_ + ", creating it…");
            edam::Notebook request, created;
            request.__set_name(notebookName_);
            client.createNotebook(created, token, request);
            found = created;
        },
        "Retrieve Notebook", &failure);
    if (found) {
        {
            std::lock_guard lock(mutex_);
            notebook_ = found;
        }
        serverChangeObservationTimer_ = fnd::Timer::scheduled(kPollInterval, true, fnd::DispatchQueue::main(), [weak] {
            if (auto store = std::static_pointer_cast<EvernoteNoteStore>(weak.lock())) {
                store->pollServerForChange();
            }
        });
        pollServerForChange();
    }
    if (!ok) {
        logError("Could not start Evernote sync, error: " + failure.description());
    }
    setError(error, failure);
    return ok;
}

void EvernoteNoteStore::stopServiceSyncing() {
    fnd::checkNotMainQueue("the Evernote store's stop");
    appActiveObserver_.reset();
    if (serverChangeObservationTimer_) {
        serverChangeObservationTimer_->cancel();
        serverChangeObservationTimer_.reset();
    }
    std::lock_guard lock(mutex_);
    notebook_.reset();
    noteStore_.reset();
}

void EvernoteNoteStore::pollServerForChange() {
    // While the service's pause runs, a poll would only be refused again (and count against the limit).
    if (fnd::Clock::shared().currentDate().secondsSinceReferenceDate < pollNotBefore_.load()) {
        return;
    }
    if (processingServerChange_.exchange(true)) {
        return;
    }
    std::weak_ptr<VDNoteStore> weak = weak_from_this();
    fnd::DispatchQueue::global()->async([weak] {
        auto store = std::static_pointer_cast<EvernoteNoteStore>(weak.lock());
        if (!store) {
            return;
        }
        bool changed = false;
        fnd::Error error;
        bool ok = store->performSynchronousEvernoteOperation(
            [&](edam::NoteStoreIf& client, const std::string& token) {
                edam::SyncState state;
                client.getSyncState(state, token);
                auto service = static_cast<std::uint32_t>(state.updateCount);
                std::uint32_t local = store->lastUpdateCount_.load();
                logVerbose("evernote update count: " + std::to_string(service) + " local: " + std::to_string(local));
                if (local > service) {
                    logWarning("Overcounted local changes. Backing…");
                    local = service;
                }
                changed = service > local;
                store->lastUpdateCount_ = service;
            },
            "SyncState", &error);
        if (!ok && valueFor(error.userInfo, VDErrorAccountRevokedKey).boolValue()) {
            store->syncingDidFailWithError(error);
        } else if (!ok) {
            // A passing failure of a poll stops nothing: the next poll asks again, after the wait the service named.
            logWarning("The poll of the update count failed, the next one asks again: " + error.description());
            if (const fnd::Value& wait = valueFor(error.userInfo, VDErrorRetryAfterKey); wait.isNumber()) {
                store->pollNotBefore_ =
                    fnd::Clock::shared().currentDate().secondsSinceReferenceDate + wait.doubleValue();
            }
        } else if (changed) {
            logVerbose("Change detected, retrieving notes");
            store->didChangeNotesWithStoreIds(std::nullopt);
        }
        store->processingServerChange_ = false;
    });
}

// What one push carries from step to step.
struct EvernoteNoteStore::PushWork {
    const VDNoteEntry& entry;
    const VDNotePushPlan& plan;

    PushWork(const VDNoteEntry& entry, const VDNotePushPlan& plan) : entry(entry), plan(plan) {}

    // The note's guid: the entry's, or the one the service gave a created note.
    std::string storeId;
    // The included resources, with the hex hashes of their bodies; an update keeps the hashes of those it leaves.
    std::optional<edam::Resource> imageResource, thumbnailResource;
    std::optional<std::string> imageHash, thumbnailHash;
    // The note's body: title, annotation (as written in the content), tags, notebook, and the "meta" record of the
    // application data, whose seal is made once the resources that go with it are known.
    std::optional<std::string> annotation;
    std::optional<std::string> encodedAnnotation;
    std::optional<std::vector<std::string>> tags;
    std::string title;
    std::string notebookGuid;
    fnd::Dictionary meta;
    std::uint64_t hash = 0;
    // The size of the largest resource the service now holds for the note, where the push knows it.
    std::optional<std::uint64_t> largestResourceSize;
    std::optional<fnd::Error> failure;
};

bool EvernoteNoteStore::pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan, VDNoteDescriptor* descriptor,
                                 fnd::Error* error) {
    fnd::checkNotMainQueue("the Evernote store's push of a note");
    PushWork push{entry, plan};
    preparePush(push);
    if (!push.failure) {
        sendPush(push);
    }
    return finishPush(push, descriptor, error);
}

void EvernoteNoteStore::preparePush(PushWork& push) {
    const VDNotePushPlan& plan = push.plan;
    const VDNoteEntry& entry = push.entry;
    if (!plan.create && !plan.remove && !plan.referenceHash) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "1");
    }
    push.storeId = valueFor(entry, VDNoteEntryKeyStoreId).stringValue();
    if (plan.remove) {
        return;
    }
    logVerbose("Writing note at: " + push.storeId);
    auto load = [&](const std::filesystem::path& file, const char* mime, std::optional<edam::Resource>& resource,
                    std::optional<std::string>& hashText) {
        fnd::Error failure;
        auto bytes = fnd::readFileData(file, &failure);
        if (!bytes) {
            push.failure = failure;
            return false;
        }
        std::string hex;
        resource = resourceFromData(*bytes, mime, &hex);
        hashText = hex;
        return true;
    };
    if (plan.includeImage &&
        !load(imageURLForTransientName(valueFor(entry, VDNoteEntryKeyTransientImageName).stringValue()), kImageMime,
              push.imageResource, push.imageHash)) {
        return;
    }
    if (plan.includeThumbnail &&
        !load(thumbnailURLForTransientName(valueFor(entry, VDNoteEntryKeyTransientThumbnailName).stringValue()),
              kThumbnailMime, push.thumbnailResource, push.thumbnailHash)) {
        return;
    }
    if (plan.create && (!push.imageResource || !push.thumbnailResource)) {
        push.failure = fnd::Error(VDErrorDomain, VDErrorCodeResourceUnreadable);
        return;
    }
    push.annotation = optionalString(valueFor(entry, VDNoteEntryKeyAnnotation));
    push.tags = sortedTags(valueFor(entry, VDNoteEntryKeyTags));
    const fnd::Date* creationDate = valueFor(entry, VDNoteEntryKeyCreationDate).getDate();
    push.title = titleForCreationDate(creationDate ? std::optional(*creationDate) : std::nullopt);
    if (creationDate) {
        push.meta[VDNoteEntryKeyCreationDate] = *creationDate;
    }
    for (const auto& key : vd_formats::timestampKeys()) {
        if (auto it = entry.find(key); it != entry.end() && !it->second.isNull()) {
            push.meta[key] = it->second.integerValue();
        }
    }
    if (const fnd::Dictionary* info = valueFor(entry, VDNoteEntryKeyInfo).getDictionary()) {
        if (auto text = vd_formats::textFromNoteInfo(*info)) {
            push.meta[VDNoteEntryKeyInfo] = *text;
        }
    }
    // The service writes an update over whatever it holds: the writers let a store whose update another one wrote
    // over (from an older read) find out and push its changes again.
    if (const fnd::Dictionary* writers = valueFor(entry, VDNoteEntryKeyWriters).getDictionary()) {
        push.meta[VDNoteEntryKeyWriters] = *writers;
    }
    push.encodedAnnotation = push.annotation ? std::optional(fnd::encodeHTMLEntities(*push.annotation)) : std::nullopt;
    push.notebookGuid = notebook() ? notebook()->guid : std::string();
}

void EvernoteNoteStore::sendPush(PushWork& push) {
    const VDNotePushPlan& plan = push.plan;
    std::string& storeId = push.storeId;
    fnd::Error failure;
    bool ok = false;
    if (plan.remove) {
        ok = performSynchronousEvernoteOperation(
            [&](edam::NoteStoreIf& client, const std::string& token) {
                try {
                    std::int32_t usn = client.deleteNote(token, storeId);
                    lastUpdateCount_ += 1;
                    logVerbose("r == " + std::to_string(usn));
                } catch (const InnerException&) {
                    throw;
                } catch (const std::exception& exception) {
                    if (!exceptionType(en::errorFromException(exception))) {
                        throw;
                    }
                    logVerbose("Note " + storeId + " does not exist");
                }
            },
            "Delete Note", &failure);
        logVerbose("Note deleted - " + storeId);
        if (!ok) {
            push.failure = failure;
        }
        return;
    }
    auto metaText = [&](const edam::Resource* image, const edam::Resource* thumbnail) {
        push.meta[kSealKey] = makeSeal(image, thumbnail, push.annotation, push.tags);
        return vd_formats::stringFromPropertyList(fnd::Value(push.meta)).value_or("");
    };
    ok = performSynchronousEvernoteOperation(
        [&](edam::NoteStoreIf& client, const std::string& token) {
            if (plan.create) {
                logVerbose("Making seal (create)");
                std::string text = metaText(&*push.imageResource, &*push.thumbnailResource);
                edam::Note note;
                note.__set_content(noteENMLForAnnotation(push.encodedAnnotation, push.imageHash, push.thumbnailHash));
                note.__set_title(push.title);
                note.__set_notebookGuid(push.notebookGuid);
                note.__set_resources({*push.imageResource, *push.thumbnailResource});
                note.__set_tagNames(push.tags.value_or(std::vector<std::string>{}));
                edam::LazyMap applicationData;
                applicationData.__set_fullMap(applicationDataWithMeta({}, text));
                edam::NoteAttributes attributes;
                attributes.__set_applicationData(applicationData);
                note.__set_attributes(attributes);
                edam::Note created;
                client.createNote(created, token, note);
                push.largestResourceSize = largestEvernoteResourceSize(note.resources);
                lastUpdateCount_ += 3;
                storeId = created.guid;
                push.hash = hashForEDAMNote(created);
                logVerbose("Created note with storeId: " + storeId + ", hash: " + std::to_string(push.hash));
                return;
            }
            // The service takes an update whatever it holds, so the check that the note is still the version the
            // change was made over is the last read before the write: the application data that other clients keep
            // beside ours is read first.
            edam::LazyMap existingData;
            client.getNoteApplicationData(existingData, token, storeId);
            edam::Note note;
            client.getNote(note, token, storeId, true, false, false, false);
            if (hashForEDAMNote(note) != *plan.referenceHash) {
                logVerbose("Server/reference hash mismatch");
                raiseExceptionWithError(fnd::Error(VDErrorDomain, VDErrorCodeConflict));
            }
            VDENMLParser parser;
            if (!parser.parseNote(note)) {
                logError("Could not parse note while pushing");
            }
            std::vector<edam::Resource> resources;
            const edam::Resource* image = nullptr;
            const edam::Resource* thumbnail = nullptr;
            auto keep = [&](bool included, std::optional<edam::Resource>& fresh,
                            const std::optional<std::string>& parsedHash, std::optional<std::string>& hashText,
                            const edam::Resource*& chosen) {
                if (included) {
                    resources.push_back(*fresh);
                    chosen = &*fresh;
                    return;
                }
                hashText = parsedHash;
                const edam::Resource* existing = hashText ? existingResourceForHash(*hashText, note) : nullptr;
                if (existing) {
                    resources.push_back(*existing);
                    chosen = existing;
                } else {
                    logWarning("Could not find existing resource in retrieved note for hash.");
                }
            };
            keep(plan.includeImage, push.imageResource, parser.parsedImageHash(), push.imageHash, image);
            keep(plan.includeThumbnail, push.thumbnailResource, parser.parsedThumbnailHash(), push.thumbnailHash,
                 thumbnail);
            if (!push.imageHash || !push.thumbnailHash) {
                logError("missing resource hash when pushing!");
            }
            logVerbose("Making seal (update)");
            std::string text = metaText(image, thumbnail);
            // The application data other clients keep beside ours stays; only "meta" is ours to set.
            std::map<std::string, std::string> fullMap = applicationDataWithMeta(existingData.fullMap, text);
            std::int32_t usnBefore = note.updateSequenceNum;
            note.__set_content(noteENMLForAnnotation(push.encodedAnnotation, push.imageHash, push.thumbnailHash));
            note.__set_title(push.title);
            // The note's place (its notebook, in the trash or not) is not ours to write: the update goes out some
            // calls after the read above, and another client may have trashed the note or moved it to another
            // notebook meanwhile. Sending back what was read would undo that removal; left out, the service keeps
            // the note where it now is, and the next refresh sees it gone.
            note.__isset.notebookGuid = false;
            note.__isset.active = false;
            note.__isset.deleted = false;
            if (!resources.empty()) {
                note.__set_resources(resources);
            }
            note.__set_tagGuids({});
            note.__set_tagNames(push.tags.value_or(std::vector<std::string>{}));
            edam::LazyMap applicationData;
            applicationData.__set_fullMap(fullMap);
            note.attributes.__set_applicationData(applicationData);
            note.__isset.attributes = true;
            note.__set_updated(edamTimestampFromDate(VDNoteStore::correctedDate()));
            edam::Note updated;
            client.updateNote(updated, token, note);
            if (note.__isset.resources) {
                push.largestResourceSize = largestEvernoteResourceSize(note.resources);
            }
            lastUpdateCount_ += 1;
            logVerbose("update " + storeId + " USN: before " + std::to_string(usnBefore) + ", after " +
                       std::to_string(updated.updateSequenceNum) + ", (meta: 1, image: " +
                       std::to_string(plan.includeImage) + ", thumb: " + std::to_string(plan.includeThumbnail) + ")");
            push.hash = hashForEDAMNote(updated);
            logVerbose("hash: " + std::to_string(static_cast<std::int64_t>(push.hash)));
        },
        "Create/Update Note", &failure);
    if (!ok) {
        push.failure = failure;
    }
}

void EvernoteNoteStore::countPushInStatistics(const PushWork& push) {
    std::lock_guard lock(statsMutex_);
    if (!statsCounted_ || push.storeId.empty()) {
        return;
    }
    if (push.plan.remove) {
        statsNoteSizes_.erase(push.storeId);
    } else if (push.plan.create || push.largestResourceSize) {
        statsNoteSizes_[push.storeId] = push.largestResourceSize.value_or(0) + kNoteSizeAllowance;
    }
}

bool EvernoteNoteStore::finishPush(PushWork& push, VDNoteDescriptor* descriptor, fnd::Error* error) {
    if (!push.failure) {
        countPushInStatistics(push);
        if (descriptor) {
            *descriptor = VDNoteDescriptor::descriptorWithStoreId(push.storeId, push.plan.remove ? 0 : push.hash);
        }
        setError(error, fnd::Error());
        return true;
    }
    fnd::Error failure = *push.failure;
    logError("Error while pushing note (storeId=" + push.storeId + "): " + failure.description());
    if (vd_evernote_isQuotaExceededError(failure)) {
        failure = fnd::Error(VDErrorDomain, VDErrorCodeOverQuota);
    } else if (vd_evernote_isNotPermittedError(failure)) {
        failure = fnd::Error(VDErrorDomain, VDErrorCodeNotPermitted);
    }
    setError(error, failure);
    return false;
}

std::optional<VDNoteEntry> EvernoteNoteStore::pullNoteForStoreId(const std::string& storeId,
                                                                 const fnd::Dictionary& options, fnd::Error* error) {
    fnd::checkNotMainQueue("the Evernote store's pull of a note");
    if (storeId.empty()) {
        throw fnd::Exception(fnd::kInternalInconsistencyException, "storeId == nil");
    }
    auto option = [&](const char* key, bool fallback) {
        const fnd::Value& value = valueFor(options, key);
        return value.isNull() ? fallback : value.boolValue();
    };
    const bool includeMetadata = option(VDNoteStorePullOptionIncludeMetadata, true);
    const bool includeThumbnail = option(VDNoteStorePullOptionIncludeThumbnail, false);
    const bool includeImage = option(VDNoteStorePullOptionIncludeImage, false);
    VDNoteEntry entry;
    std::string notebookGuid = notebook() ? notebook()->guid : std::string();

    // The note and its application data come in separate calls: an update landing between them gives a body and a
    // seal from two versions. The read is made again then, rather than taken for an edit by another program.
    constexpr int kReads = 3;
    bool torn = false;
    fnd::Error failure;
    bool ok = true;
    for (int read = 1; read <= kReads && ok && (read == 1 || torn); ++read) {
        torn = false;
        entry = VDNoteEntry{{VDNoteEntryKeyStoreId, storeId}};
        ok = performSynchronousEvernoteOperation(
            [&](edam::NoteStoreIf& client, const std::string& token) {
                std::optional<edam::Note> note;
                try {
                    edam::Note fetched;
                    client.getNote(fetched, token, storeId, true, false, false, false);
                    note = std::move(fetched);
                } catch (const std::exception& exception) {
                    if (!exceptionType(en::errorFromException(exception))) {
                        throw;
                    }
                    logVerbose("Note " + storeId + " does not exist, cannot pull");
                }
                entry[VDNoteEntryKeyStoreHash] = static_cast<std::int64_t>(note ? hashForEDAMNote(*note) : 0);
                if (includeMetadata) {
                    bool trashed = note && ((note->__isset.deleted && note->deleted != 0) ||
                                            (note->__isset.active && !note->active));
                    bool elsewhere = note && !trashed && !equalsIgnoringCase(note->notebookGuid, notebookGuid);
                    if (!note || trashed || elsewhere) {
                        if (!note) {
                            logVerbose("Could not read representation for note " + storeId +
                                       " -> considering it as deleted");
                        } else if (elsewhere) {
                            logVerbose("Note changed notebook " + note->notebookGuid);
                        }
                        entry[VDNoteEntryKeyDeleted] = true;
                        return;
                    }
                    if (note->tagNames.empty()) {
                        client.getNoteTagNames(note->tagNames, token, storeId);
                        note->__isset.tagNames = true;
                    }
                    for (auto& [key, value] : noteEntryFromEDAMNote(*note)) {
                        entry[key] = value;
                    }
                    auto tags = sortedTags(entry[VDNoteEntryKeyTags]);
                    logVerbose("Making seal (check)");
                    std::string seal = makeSeal(imageResourceForEDAMNote(*note), thumbnailResourceForEDAMNote(*note),
                                                optionalString(entry[VDNoteEntryKeyAnnotation]), tags);
                    edam::LazyMap applicationData;
                    client.getNoteApplicationData(applicationData, token, storeId);
                    std::optional<fnd::Dictionary> meta;
                    if (auto text = metaFromApplicationData(applicationData.fullMap)) {
                        if (auto plist = vd_formats::plistFromString(*text); plist && plist->isDictionary()) {
                            meta = *plist->getDictionary();
                        }
                    }
                    if (meta) {
                        if (const fnd::Date* created = valueFor(*meta, VDNoteEntryKeyCreationDate).getDate()) {
                            logVerbose("Reading & affecting creationDate from evernote meta");
                            entry[VDNoteEntryKeyCreationDate] = *created;
                        }
                        if (auto info =
                                vd_formats::noteInfoFromText(optionalString(valueFor(*meta, VDNoteEntryKeyInfo)))) {
                            logVerbose("Reading & affecting info from evernote meta");
                            entry[VDNoteEntryKeyInfo] = *info;
                        }
                        if (const fnd::Dictionary* writers = valueFor(*meta, VDNoteEntryKeyWriters).getDictionary()) {
                            entry[VDNoteEntryKeyWriters] = *writers;
                        }
                    }
                    bool sealValid = meta && valueFor(*meta, kSealKey).stringValue() == seal;
                    if (!sealValid && read < kReads) {
                        edam::Note again;
                        client.getNote(again, token, storeId, false, false, false, false);
                        if (again.updateSequenceNum != note->updateSequenceNum) {
                            logVerbose("Note " + storeId + " changed while it was read, reading it again");
                            torn = true;
                            return;
                        }
                    }
                    fnd::Date serviceDate = dateFromEDAMTimestamp(note->updated);
                    fnd::Date corrected = VDNoteStore::correctedDate();
                    if (serviceDate.secondsSinceReferenceDate < VDNoteStore::minimumDate().secondsSinceReferenceDate) {
                        logWarning("service date is before minimum date, fixing");
                        serviceDate = VDNoteStore::minimumDate();
                    } else if (serviceDate.secondsSinceReferenceDate > corrected.secondsSinceReferenceDate) {
                        logWarning("service date is in the future, fixing");
                        serviceDate = corrected;
                    }
                    std::int64_t t = vd_formats::timestampFromDate(serviceDate);
                    if (sealValid) {
                        logVerbose("Seal valid for " + storeId + ", trusting timestamps SEAL");
                        for (const auto& key : vd_formats::timestampKeys()) {
                            const fnd::Value& stored = valueFor(*meta, key);
                            if (stored.isInteger()) {
                                entry[key] = stored.integerValue();
                            } else {
                                logWarning("Missing '" + key + "' timestamp, regenerating");
                            }
                        }
                    } else {
                        logWarning("Seal broken for " + storeId + ", generating new timestamps SEAL");
                        for (const auto& key : vd_formats::timestampKeys()) {
                            entry[key] = t;
                        }
                    }
                    for (const auto& key : vd_formats::timestampKeys()) {
                        if (!entry.count(key)) {
                            logWarning("Missing timestamp, generating it!");
                            entry[key] = t;
                        }
                    }
                }
                if (!note) {
                    return;
                }
                // Pictures asked for and not had fail the pull: an entry without them would read as complete.
                fnd::Error missing;
                if (includeThumbnail) {
                    auto bytes = getDataForEDAMResource(thumbnailResourceForEDAMNote(*note), client, token, &missing);
                    if (!bytes) {
                        raiseExceptionWithError(missing);
                    }
                    entry[VDNoteEntryKeyThumbnailData] = *bytes;
                }
                if (includeImage) {
                    auto bytes = getDataForEDAMResource(imageResourceForEDAMNote(*note), client, token, &missing);
                    if (!bytes) {
                        raiseExceptionWithError(missing);
                    }
                    entry[VDNoteEntryKeyImageData] = *bytes;
                }
            },
            "Pull Note", &failure);
    }
    if (!ok) {
        setError(error, failure);
        return std::nullopt;
    }
    return entry;
}

std::optional<VDNoteDescriptorMap>
EvernoteNoteStore::pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options, fnd::Error* error) {
    fnd::checkNotMainQueue("the Evernote store's listing of notes");
    std::optional<std::set<std::string>> wanted;
    if (options) {
        if (const fnd::Array* ids = valueFor(*options, VDNoteStoreDescriptorOptionStoreIds).getArray()) {
            wanted.emplace();
            for (const auto& id : *ids) {
                wanted->insert(id.stringValue());
            }
        }
    }
    std::string notebookGuid = notebook() ? notebook()->guid : std::string();
    VDNoteDescriptorMap result;
    std::map<std::string, std::uint64_t> sizes;
    fnd::Error failure;
    bool ok = performSynchronousEvernoteOperation(
        [&](edam::NoteStoreIf& client, const std::string& token) {
            result.clear();
            sizes.clear();
            edam::NoteFilter filter;
            filter.__set_notebookGuid(notebookGuid);
            edam::NotesMetadataResultSpec spec;
            spec.__set_includeTitle(false);
            spec.__set_includeContentLength(true);
            spec.__set_includeCreated(true);
            spec.__set_includeUpdated(true);
            spec.__set_includeDeleted(true);
            spec.__set_includeUpdateSequenceNum(true);
            spec.__set_includeNotebookGuid(false);
            spec.__set_includeTagGuids(false);
            spec.__set_includeAttributes(false);
            spec.__set_includeLargestResourceMime(false);
            spec.__set_includeLargestResourceSize(true);
            std::int32_t offset = 0;
            while (true) {
                edam::NotesMetadataList page;
                client.findNotesMetadata(page, token, filter, offset, kListingPageSize, spec);
                for (const auto& metadata : page.notes) {
                    if (metadata.__isset.deleted && metadata.deleted > 0) {
                        continue;
                    }
                    // Every note of the notebook counts in the statistics, also in a listing for a few notes.
                    sizes[metadata.guid] =
                        static_cast<std::uint64_t>(std::max(0, metadata.largestResourceSize)) + kNoteSizeAllowance;
                    if (wanted && !wanted->count(metadata.guid)) {
                        continue;
                    }
                    result[metadata.guid] = VDNoteDescriptor::descriptorWithStoreId(
                        metadata.guid, hashForEDAMNoteMetadata(metadata), dateFromEDAMTimestamp(metadata.created));
                }
                offset += static_cast<std::int32_t>(page.notes.size());
                if (offset >= page.totalNotes) {
                    break;
                }
                // A page that brings nothing before the end would repeat the same request for ever.
                if (page.notes.empty()) {
                    raiseExceptionWithError(fnd::Error(VDErrorDomain, VDErrorCodeListingFailed));
                }
            }
        },
        "Pull Descriptors", &failure);
    if (ok) {
        std::lock_guard lock(statsMutex_);
        statsNoteSizes_ = std::move(sizes);
        statsCounted_ = true;
    }
    logVerbose("Retrieved descriptors from Evernote: " + std::to_string(result.size()));
    setError(error, failure);
    if (!ok) {
        return std::nullopt;
    }
    return result;
}

} // namespace vd_evernote
