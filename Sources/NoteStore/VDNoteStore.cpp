/*
 * Opens the folder of one note store, holds its notes in memory and answers what the sync engine
 * asks of it; concrete stores derive from it and supply the service side. initWithURL comes first:
 * it opens the database and loads notes and transactions, on which the other methods then work.
 * The in-memory note map is read under the recursive lock_, database statements run in blocks on
 * the database queue, and the observed values (notes, tags, statuses) are set in blocks handed to
 * the main thread. The pushTargets table remembers under which identifier a new note was sent, so
 * a repeated push does not create a second one. The class registry, the clock offset and the push
 * flag belong to the process, not to one store.
 */
#include "VDNoteStore.h"
#include "VDMainThread.h"

#include <cmath>
#include <system_error>

#include "DateAdditions.h"
#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/PropertyList.h"
#include "Foundation/UUID.h"
#include "OperationAdditions.h"
#include "VDNoteFormats.h"

namespace fs = std::filesystem;

namespace {

// Built on first use, so a class registered during static initialization already finds it. It is
// not recursive: code that holds it must not call another function here that takes it.
std::mutex& classMutex() {
    static std::mutex mutex;
    return mutex;
}

// The caller must hold classMutex() for as long as it uses the returned reference.
std::map<std::string, VDNoteStore::StoreClass>& registeredClasses() {
    static std::map<std::string, VDNoteStore::StoreClass> classes;
    return classes;
}

// Atomic, so it is read and written without classMutex(); the flag below is a plain bool and needs
// that lock.
std::atomic<double> gDeviceTimestampOffset{0.0};
bool gPushNotificationAvailable = false;

} // namespace

// ---- Store classes ---------------------------------------------------------------------------------------------

const std::vector<std::string>& VDNoteStore::storeTypes() {
    // A fixed list, whatever is registered: for a type named here classForStoreType can still
    // return nullopt.
    static const std::vector<std::string> types = {VDNoteStoreTypeLocal, VDNoteStoreTypeICloud, VDNoteStoreTypeEvernote,
                                                   VDNoteStoreTypeDropbox};
    return types;
}

// Goes from type to class name and from there to the registered class. An unknown type and a known
// type whose class nobody registered both give nullopt. The result is a copy made under the lock,
// so a later unregistering does not affect it.
std::optional<VDNoteStore::StoreClass> VDNoteStore::classForStoreType(const std::string& type) {
    static const std::map<std::string, std::string> classNames = {
        {VDNoteStoreTypeLocal, "VDLocalNoteStore"},
        {VDNoteStoreTypeICloud, "Vindel.CloudKitNoteStore"},
        {VDNoteStoreTypeDropbox, "VDDropboxNoteStore"},
        {VDNoteStoreTypeEvernote, "VDEvernoteNoteStore"},
    };
    auto name = classNames.find(type);
    if (name == classNames.end()) {
        return std::nullopt;
    }
    std::lock_guard lock(classMutex());
    auto it = registeredClasses().find(name->second);
    if (it == registeredClasses().end()) {
        return std::nullopt;
    }
    return it->second;
}

void VDNoteStore::registerStoreClass(StoreClass storeClass) {
    std::lock_guard lock(classMutex());
    std::string name = storeClass.className;
    // A second registration under the same name replaces the first.
    registeredClasses()[name] = std::move(storeClass);
}

void VDNoteStore::unregisterStoreClass(const std::string& className) {
    std::lock_guard lock(classMutex());
    registeredClasses().erase(className);
}

// ---- Life ------------------------------------------------------------------------------------------------------

VDNoteStore::VDNoteStore()
    : rows_([this] { return name(); }),
      syncEngine_(std::make_unique<VDNoteSyncEngine>(static_cast<VDSyncEngineStore&>(*this),
                                                     static_cast<VDNoteService&>(*this))) {}

// No weak pointer to the store can be locked any more at this point, so a push-availability
// notification that arrives now finds no store and does nothing.
VDNoteStore::~VDNoteStore() {
    {
        VDMutexLock lock(resourceRetrievalOperationsMutex_);
        resourceRetrievalOperations_.clear();
    }
    privateObservers_.clear();
}

// Always throws; a store is set up through initWithURL.
void VDNoteStore::init() {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "Invalid initializer");
}

// The store must already be owned by a shared_ptr, because weak_from_this would otherwise give an
// empty pointer and the observer below would never reach the store. It must not run from a
// constructor either, since it calls virtual methods of the concrete store. The order matters: the
// directories must exist before the files in them are written, and the database must be open
// before notes and transactions are read. On false, the observer and the opened caches stay in
// place until the store is destroyed.
bool VDNoteStore::initWithURL(const fs::path& url, const fnd::Dictionary& configuration, fnd::Error* error) {
    storeURL_ = url;
    configuration_ = configuration;

    // Newest request first: the note a person looks at now matters more than the ones scrolled past.
    resourceRetrievalQueue_ = ex_operationStack();
    // A store with an image cache fetches up to four resources at once, any other store one at a
    // time.
    resourceRetrievalQueue_->setMaxConcurrentOperationCount(usesImageCache() ? 4 : 1);

    // The observer is kept in the store's own map; a strong pointer in its block could keep the
    // store alive for good.
    std::weak_ptr<VDNoteStore> weakSelf = weak_from_this();
    privateObservers_["pushAvailable"] = fnd::NotificationCenter::defaultCenter().addObserver(
        VDRemoteNotificationsAvailabilityDidChangeNotification, nullptr, nullptr, [weakSelf](const fnd::Notification&) {
            if (auto self = weakSelf.lock()) {
                self->pushNotificationAvailabilityDidChange();
            }
        });

    createNoteStoreDirectoriesIfNeeded();

    fs::path configURL = storeURL_ / VDNoteStoreConfigurationFilename;
    std::error_code ec;
    // A store opened again keeps the file from its creation even when `configuration` differs now;
    // configuration_ holds the value passed this time. With the error code, a failing check does
    // not throw but counts as "not there".
    if (!fs::exists(configURL, ec)) {
        // The configuration is written once, when the store is first created; a failure is not fatal.
        (void)fnd::writePropertyListFile(configURL, fnd::Value(configuration), fnd::PropertyListFormat::XML);
    }

    if (usesImageCache()) {
        caches_.open(filename());
        attachCacheHandlers();
    }

    EXLogVerbose("Accessing database at path: %s", databaseURL().c_str());
    // A local error, so that the cause reaches the log even when the caller passed no error
    // pointer.
    fnd::Error openError;
    database_ =
        fnd::SQLiteDatabase::open(databaseURL().string(), &openError, "com.morvane.vindel.notestore.db." + filename());
    if (!database_) {
        // The file is left exactly as it was: it may hold the only copy of unpushed changes.
        EXLogError("Could not open database at path: %s (%s)", databaseURL().c_str(), openError.description().c_str());
        fnd::setError(error, openError);
        return false;
    }

    // A schema that cannot be completed is logged there; the reload below then fails and refuses the store.
    (void)updateTablesIfNeeded();
    if (!reloadNotes()) {
        // The connection's last error is read in a block on the database queue, like every other
        // use of the connection here.
        fnd::setError(error, database_->sync([](fnd::SQLiteConnection& db) { return db.lastError(); }));
        return false;
    }
    reloadTransactions();

    // Last, so that an override of loadFromCachePlistRepresentation finds notes and transactions
    // already loaded.
    loadCachePlist();
    return true;
}

// ---- Abstract operations ---------------------------------------------------------------------------------------

std::string VDNoteStore::serviceName() {
    fnd::raiseAbstract();
}

std::string VDNoteStore::type() const {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "1");
}

std::string VDNoteStore::name() const {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "1");
}

std::string VDNoteStore::localizedNameKey() const {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "1");
}

void VDNoteStore::loadFromCachePlistRepresentation(const fnd::Value&) {}

// The default keeps nothing, which makes saveCachePlist remove the file. A store that overrides
// this needs loadFromCachePlistRepresentation as its counterpart, or the saved state is ignored at
// the next opening.
std::optional<fnd::Dictionary> VDNoteStore::cachePlistRepresentation() const {
    return std::nullopt;
}

void VDNoteStore::pushNotificationAvailabilityDidChange() {}

// Without an override this throws instead of returning false, so a store that lacks it does not
// pass for one whose service cannot be reached.
bool VDNoteStore::startServiceSyncing(fnd::Error*) {
    throw fnd::Exception(fnd::kGenericException, "1");
}

void VDNoteStore::stopServiceSyncing() {
    throw fnd::Exception(fnd::kGenericException, "1");
}

void VDNoteStore::resetServiceSyncing() {
    throw fnd::Exception(fnd::kGenericException, "1");
}

bool VDNoteStore::usesTransactionCoalescing() const {
    return true;
}

bool VDNoteStore::usesImageCache() const {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "1");
}

bool VDNoteStore::pushNote(const VDNoteEntry&, const VDNotePushPlan&, VDNoteDescriptor*, fnd::Error*) {
    fnd::raiseAbstract();
}

std::optional<VDNoteEntry> VDNoteStore::pullNoteForStoreId(const std::string&, const fnd::Dictionary&, fnd::Error*) {
    fnd::raiseAbstract();
}

std::optional<VDNoteDescriptorMap> VDNoteStore::pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>&,
                                                                               fnd::Error*) {
    return std::nullopt;
}

fnd::Dictionary VDNoteStore::serviceStatistics() const {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "1");
}

void VDNoteStore::setIsReadOnly(bool readOnly) {
    isReadOnly_ = readOnly;
}

// ---- Folder ----------------------------------------------------------------------------------------------------

std::string VDNoteStore::filename() const {
    // Only the last extension goes: a folder "a.b.store" gives "a.b". The name serves the caches
    // and the label of the database, so renaming the folder changes both.
    return storeURL_.stem().string();
}

fs::path VDNoteStore::databaseURL() const {
    FND_RAISE_IF_MSG(storeURL_.empty(), "self.storeURL == nil");
    return storeURL_ / "notes.db";
}

fs::path VDNoteStore::transientResourcesDirectoryURL() const {
    FND_RAISE_IF_MSG(storeURL_.empty(), "self.storeURL == nil");
    return storeURL_ / "Transient";
}

fs::path VDNoteStore::cachePlistFileURL() const {
    return storeURL_ / "cache.plist";
}

// A missing or unreadable file leaves the store's state as it was. The load hook runs with lock_
// held; the lock is recursive, so an override may call methods that take it again.
void VDNoteStore::loadCachePlist() {
    VDRecursiveMutexLock lock(lock_);
    std::error_code ec;
    if (!fs::exists(cachePlistFileURL(), ec)) {
        return;
    }
    if (auto plist = fnd::readPropertyListFile(cachePlistFileURL())) {
        loadFromCachePlistRepresentation(*plist);
    }
}

void VDNoteStore::saveCachePlist() {
    VDRecursiveMutexLock lock(lock_);
    auto representation = cachePlistRepresentation();
    if (!representation) {
        std::error_code ec;
        // The old file has to go, or the next opening would load a state the store no longer has.
        // With the error code, a failing removal does not throw.
        fs::remove(cachePlistFileURL(), ec);
        return;
    }
    (void)fnd::writePropertyListFile(cachePlistFileURL(), fnd::Value(*representation), fnd::PropertyListFormat::XML);
}

// ---- Note times ------------------------------------------------------------------------------------------------

void VDNoteStore::setDeviceTimestampOffset(double seconds) {
    // The threshold concerns only the log: an offset of 12.5 is warned about and still stored.
    if (seconds > 10.0) {
        EXLogWarning("Device time is inaccurate, offset = %f", seconds);
    }
    EXLogVerbose("Setting time offset to %f", seconds);
    gDeviceTimestampOffset = seconds;
}

double VDNoteStore::deviceTimestampOffset() {
    return gDeviceTimestampOffset.load();
}

fnd::Date VDNoteStore::correctedDate() {
    // The offset is added to the device clock, so it is positive when that clock runs behind: with
    // 30, a device time of 12:00:00 gives 12:00:30.
    return fnd::Date::now().addingTimeInterval(gDeviceTimestampOffset.load());
}

std::int64_t VDNoteStore::timestamp() {
    return vd_formats::timestampFromDate(correctedDate());
}

fnd::Date VDNoteStore::minimumDate() {
    // Taken on each call, also after the date exists, so a caller that already holds classMutex()
    // would deadlock.
    std::lock_guard lock(classMutex());
    static const fnd::Date date = ex_dateWithYear(2007, 1, 1, 0, 0, 0);
    return date;
}

// ---- Push availability -----------------------------------------------------------------------------------------

VDSyncWaiting VDNoteStore::syncWaiting() const {
    VDSyncWaiting waiting;
    waiting.pendingChanges = outbox_.pending().size();
    waiting.pushesPaused = syncEngine_->arePushesPaused();
    // Without a planned retry, the time and the cause keep the defaults of VDSyncWaiting.
    if (auto retry = syncEngine_->pendingRetry()) {
        waiting.retryTime = retry->first;
        waiting.retryCause = retry->second;
    }
    waiting.lastError = syncEngine_->lastSyncError().get();
    return waiting;
}

bool VDNoteStore::pushNotificationAvailable() {
    std::lock_guard lock(classMutex());
    return gPushNotificationAvailable;
}

void VDNoteStore::setPushNotificationAvailable(bool available) {
    bool changed = false;
    {
        std::lock_guard lock(classMutex());
        // Comparison and assignment share one lock, so of two threads that set the same new value
        // only one sees a change and posts.
        changed = gPushNotificationAvailable != available;
        gPushNotificationAvailable = available;
    }
    // Posted after the lock is released: an observer that asks pushNotificationAvailable() takes
    // the same mutex and would deadlock if it were still held.
    if (changed) {
        fnd::NotificationCenter::defaultCenter().post(VDRemoteNotificationsAvailabilityDidChangeNotification);
    }
}

// ---- Notes and publication -------------------------------------------------------------------------------------

VDNotePtr VDNoteStore::noteWithStoreId(const std::optional<std::string>& storeId) const {
    if (!storeId) {
        return nullptr;
    }
    // The identifier is looked up as given; one that a renaming has replaced must first go through
    // currentStoreId.
    VDRecursiveMutexLock lock(lock_);
    auto it = fetchedNotes_.find(*storeId);
    return it == fetchedNotes_.end() ? nullptr : it->second;
}

// Fixes the service identifier of a new note before it is pushed. The first call for "T1" lets
// `choose` pick, say, "N7" and records the pair; a later try returns "N7" without asking `choose`,
// so both tries write the same note. Looking up, choosing and recording happen in one block, so no
// other database block comes between them. `choose` runs inside that block and must use the
// connection it is given rather than enter the queue again.
std::optional<std::string> VDNoteStore::pushTargetForCreatedNote(const std::string& temporaryId,
                                                                 const PushTargetChooser& choose, fnd::Error* error) {
    return databaseQueue()->sync([&](fnd::SQLiteConnection& db) -> std::optional<std::string> {
        // The record counts while the note still carries the temporary identifier, i.e. until the commit.
        auto recorded = db.executeQuery(
            "SELECT storeId FROM pushTargets WHERE noteId = ? AND noteId IN (SELECT storeId FROM notes)",
            {fnd::Value(temporaryId)});
        if (!recorded) {
            fnd::setError(error, db.lastError());
            return std::nullopt;
        }
        if (!recorded->empty()) {
            std::string target = recorded->front()["storeId"].stringValue();
            EXLogWarning("Note %s is pushed again as %s, the identifier chosen by an earlier push", temporaryId.c_str(),
                         target.c_str());
            return target;
        }
        auto chosen = choose(db);
        // The reported cause is the connection's last error, so a chooser that gives up for a
        // reason outside the database leaves no cause of its own.
        if (!chosen) {
            fnd::setError(error, db.lastError());
            return std::nullopt;
        }
        // OR REPLACE, so that a leftover record skipped by the query above, because no note
        // carries its temporary identifier, cannot make the insert fail. If the record cannot be
        // written, no target is returned, since a push under an unrecorded identifier could not be
        // repeated under the same one.
        if (!db.executeUpdate("INSERT OR REPLACE INTO pushTargets (noteId, storeId) VALUES (?, ?)",
                              {fnd::Value(temporaryId), fnd::Value(*chosen)})) {
            fnd::setError(error, db.lastError());
            return std::nullopt;
        }
        return chosen;
    });
}

// Unlike pushTargetForCreatedNote, this also finds a record whose note no longer has a row under
// the temporary identifier. No record and a failed query both give nullopt; only `error` tells
// them apart.
std::optional<std::string> VDNoteStore::unconfirmedCreationTarget(const std::string& temporaryId, fnd::Error* error) {
    return databaseQueue()->sync([&](fnd::SQLiteConnection& db) -> std::optional<std::string> {
        auto recorded = db.executeQuery("SELECT storeId FROM pushTargets WHERE noteId = ?", {fnd::Value(temporaryId)});
        if (!recorded) {
            fnd::setError(error, db.lastError());
            return std::nullopt;
        }
        if (recorded->empty()) {
            return std::nullopt;
        }
        return recorded->front()["storeId"].stringValue();
    });
}

std::optional<VDNoteEntry> VDNoteStore::referenceEntryOfNote(const std::string& storeId, fnd::Error* error) {
    return databaseQueue()->sync([&](fnd::SQLiteConnection& db) -> std::optional<VDNoteEntry> {
        const std::int64_t rowId = VDNoteRows::referenceRowIdForStoreId(storeId, db, error);
        // nullopt means either that the note has no reference row or that reading failed; the
        // caller needs `error` to tell which.
        return rowId != 0 ? VDNoteRows::entryForRowId(rowId, db, error) : std::nullopt;
    });
}

std::map<std::string, std::uint64_t>
VDNoteStore::referenceHashesOfUnchangedNotes(const std::optional<std::set<std::string>>& storeIds) {
    std::map<std::string, std::uint64_t> hashes;
    databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        auto rows = db.executeQuery("SELECT rowId, storeId, storeHash FROM notes WHERE modified = ?",
                                    {fnd::Value(std::int64_t{0})});
        // A failed query is only logged and gives an empty map, which the caller cannot tell from
        // a store without matching rows.
        if (!rows) {
            EXLogError("Query error: %s", db.lastError().description().c_str());
            return;
        }
        for (const auto& row : *rows) {
            auto storeId = row.stringForColumn("storeId");
            // An absent `storeIds` lets every identifier through, an empty set none.
            if (!storeId || (storeIds && !storeIds->count(*storeId))) {
                continue;
            }
            const fnd::Value& hash = row["storeHash"];
            // SQLite integers are signed, so the cast restores hashes from the upper half of the
            // range: a stored -1 becomes 18446744073709551615. A row without a numeric hash gets
            // 0.
            hashes[*storeId] = hash.isNumber() ? static_cast<std::uint64_t>(hash.integerValue()) : 0;
        }
    });
    return hashes;
}

// The reverse of pushTargetForCreatedNote. With the pair "T1", "N7" recorded, "N7" gives "T1" as
// long as a notes row is still named "T1", and nullopt afterwards. It takes the connection, so it
// belongs inside a block already running on the database queue.
std::optional<std::string> VDNoteStore::createdNoteLandedAs(const std::string& storeId, fnd::SQLiteConnection& db,
                                                            fnd::Error* error) {
    // The record counts while the created note still carries its temporary identifier, i.e. until its commit.
    auto recorded =
        db.executeQuery("SELECT noteId FROM pushTargets WHERE storeId = ? AND noteId IN (SELECT storeId FROM notes)",
                        {fnd::Value(storeId)});
    if (!recorded) {
        fnd::setError(error, db.lastError());
        return std::nullopt;
    }
    if (recorded->empty()) {
        return std::nullopt;
    }
    return recorded->front()["noteId"].stringValue();
}

// Removes the records that pushTargetForCreatedNote and createdNoteLandedAs already pass over.
// unconfirmedCreationTarget still finds them until then, so it must be asked first.
bool VDNoteStore::forgetSettledPushTargets() {
    return databaseQueue()->sync([](fnd::SQLiteConnection& db) {
        return db.executeUpdate("DELETE FROM pushTargets WHERE noteId NOT IN (SELECT storeId FROM notes)");
    });
}

std::string VDNoteStore::currentStoreId(const std::string& storeId) const {
    VDRecursiveMutexLock lock(lock_);
    std::string current = storeId;
    // Each renaming removes its target from the map, so the chain cannot loop; the bound is a guard only.
    for (std::size_t hops = 0; hops <= renamedStoreIds_.size(); ++hops) {
        // With the renamings A to B and B to C, "A" gives "C": two passes follow the chain and the
        // third finds no further entry. An identifier that was never renamed comes back unchanged.
        auto it = renamedStoreIds_.find(current);
        if (it == renamedStoreIds_.end()) {
            break;
        }
        current = it->second;
    }
    return current;
}

std::map<std::string, VDNotePtr> VDNoteStore::fetchedNotes() const {
    VDRecursiveMutexLock lock(lock_);
    // A copy, so the caller can go through it without the lock; the notes in it are the store's
    // own objects, not copies.
    return fetchedNotes_;
}

std::map<std::int64_t, VDStoreTransactionPtr> VDNoteStore::fetchedTransactions() const {
    VDRecursiveMutexLock lock(lock_);
    return outbox_.pending();
}

std::map<std::int64_t, VDStoreTransactionPtr> VDNoteStore::queuedTransactions() const {
    VDRecursiveMutexLock lock(lock_);
    return outbox_.queued();
}

void VDNoteStore::updateNotesFromFetchedNotesOnMainThread() {
    std::vector<VDNotePtr> all;
    {
        // Held only while the pointers are copied; filtering and sorting run without it and do not
        // hold up other threads.
        VDRecursiveMutexLock lock(lock_);
        all.reserve(fetchedNotes_.size());
        for (const auto& [storeId, note] : fetchedNotes_) {
            all.push_back(note);
        }
    }
    // The notes not deleted, by creation date.
    std::erase_if(all, [](const VDNotePtr& note) { return note->deleted(); });
    auto published = vd_sortedNotesArray(all);
    auto self = shared_from_this();
    vd_onMainThread([self, published = std::move(published)] {
        // Set before the tags, because updateTagsFromNotesOnMainThread collects them from notes_.
        self->notes_.set(published);
        self->updateTagsFromNotesOnMainThread();
    });
}

void VDNoteStore::updateTagsFromNotesOnMainThread() {
    auto self = shared_from_this();
    vd_onMainThread([self] {
        VDTagSet all;
        // Notes read from the database share their tag sets: a set just merged is not merged again.
        std::shared_ptr<const VDTagSet> merged;
        for (const auto& note : self->notes_.get()) {
            auto tags = note->sharedTags();
            // Compares pointers, not contents: a hundred notes in a row with one shared set cost
            // one merge. Only the last set is remembered, so the order A, B, A merges A twice,
            // which leaves the result the same. Holding the pointer also keeps the address from
            // being reused by another set.
            if (tags && tags != merged) {
                all.insert(tags->begin(), tags->end());
                merged = std::move(tags);
            }
        }
        // Observers of the tags are woken only by a real change.
        if (all != self->tags_.get()) {
            self->tags_.set(all);
        }
    });
}

void VDNoteStore::updateStatus(std::int64_t status, const VDNotePtr& note) {
    if (!note || !usesImageCache()) {
        return;
    }
    auto self = shared_from_this();
    vd_onMainThread([self, status, note] {
        // Checked inside the block, because an earlier block may have set the same status
        // meanwhile; observers are then not woken twice.
        if (note->status() == status) {
            return;
        }
        static constexpr const char* letters[] = {"L", "R", "D", "U"};
        // The range check keeps an unknown status from reading past the four letters: 1 logs "R",
        // 7 logs "?".
        EXLogVerbose("Status changed: %s (%s) [NSTA]", status >= 0 && status < 4 ? letters[status] : "?",
                     note->storeId().c_str());
        note->setStatus(status);
        self->notifyChangesForNote(note, {VDNoteEntryKeyStatus}, 0);
    });
}

void VDNoteStore::updateStaticStatusForNote(const VDNotePtr& note) {
    // Without a disk cache for images there is nothing to derive a status from, so the note keeps
    // the one it has.
    if (!note || !caches_.imageDiskCache()) {
        return;
    }
    bool cached = caches_.containsDataForName(note->storeId(), VDNoteStoreResourceTypeImage);
    updateStatus(cached ? VDNoteStatusLocal : VDNoteStatusRemote, note);
}

// ---- What the sync engine needs ------------------------------------------------------------------------------------

void VDNoteStore::postStoreNotificationOnMainQueue(const char* name) {
    auto store = shared_from_this();
    // Only the pointer `name` is captured, so the text must outlive the call, as a string constant
    // does. The center is fetched when the block runs, so one set in the meantime is used.
    fnd::DispatchQueue::main()->async([store, name] {
        if (auto center = store->notificationCenter()) {
            center->post(name, store);
        }
    });
}

std::string VDNoteStore::writerId() {
    // Stays locked while the database queue is waited for, so a block running on that queue must
    // not call writerId().
    VDMutexLock lock(writerIdMutex_);
    // Empty means not known yet: after a failure the caller gets an empty string and the next call
    // tries again.
    if (!writerId_.empty()) {
        return writerId_;
    }
    // One insert that keeps a value already there, then the read: two threads asking at once agree.
    writerId_ = databaseQueue()->sync([](fnd::SQLiteConnection& db) {
        // Often made in vain: if "U1" is stored, a new "U2" is ignored by the insert and the read
        // below returns "U1".
        const std::string made = fnd::UUID().string();
        if (!db.executeUpdate("INSERT OR IGNORE INTO properties(key, value) VALUES ('writerId', ?)",
                              {fnd::Value(made)})) {
            EXLogError("Cannot keep the store's writer identifier: %s", db.lastError().description().c_str());
            return std::string();
        }
        auto rows = db.executeQuery("SELECT value FROM properties WHERE key = 'writerId'");
        if (!rows || rows->empty()) {
            return std::string();
        }
        return (*rows)[0].stringForColumn("value").value_or("");
    });
    return writerId_;
}

void VDNoteStore::withOutbox(const std::function<void(VDNoteStoreOutbox& outbox)>& work) {
    // Held for the whole of `work`, which makes several outbox steps one change for other threads
    // using lock_. `work` must not keep the reference, nor wait for a thread that needs the lock.
    VDRecursiveMutexLock lock(lock_);
    work(outbox_);
}

void VDNoteStore::setNoteUploading(const std::string& storeId, bool uploading) {
    // An unknown identifier gives a null note, which both status methods ignore. When the upload
    // ends, the status is derived again from whether the image is in the cache.
    if (uploading) {
        updateStatus(VDNoteStatusUploading, noteWithStoreId(storeId));
    } else {
        updateStaticStatusForNote(noteWithStoreId(storeId));
    }
}

void VDNoteStore::startCleanups(bool includingCaches) {
    if (includingCaches) {
        cacheCleanupWithCompletionHandler(nullptr);
    }
    transientCleanupWithCompletionHandler(nullptr);
}

void VDNoteStore::notifyChangesForNote(const VDNotePtr& note, const std::set<std::string>& properties,
                                       std::int64_t source) {
    if (!notifiesNoteChanges_.load() || properties.empty()) {
        return;
    }
    fnd::Array keys;
    for (const auto& key : properties) {
        keys.emplace_back(key);
    }
    EXLogVerbose("Note changed - %s - keys: %s NCHA", source == 1 ? "remote" : "local",
                 fnd::Value(keys).description().c_str());
    // Posts on the calling thread, and to the store's own center rather than the default one;
    // without a center the change goes unannounced.
    if (auto center = notificationCenter()) {
        center->post(VDNoteDidChangeNotification, note,
                     fnd::Dictionary{{"properties", fnd::Value(std::move(keys))}, {"source", fnd::Value(source)}});
    }
}

std::shared_ptr<fnd::NotificationCenter> VDNoteStore::notificationCenter() const {
    // The lock covers only the copy of the pointer, so observers run without it and may replace
    // the center, while the copy keeps the old one alive until the post is done.
    VDMutexLock lock(centerMutex_);
    return notificationCenter_;
}

void VDNoteStore::setNotificationCenter(std::shared_ptr<fnd::NotificationCenter> center) {
    VDMutexLock lock(centerMutex_);
    notificationCenter_ = std::move(center);
}
