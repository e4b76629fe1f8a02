// VDNoteStore: the abstract note store, one instance per store folder. It owns the folder ("config.plist",
// "notes.db", "cache.plist", "stats.plist", "Transient"), the SQLite database with its serial queue, the disk caches
// of images and thumbnails (stores whose notes live with a service), the notes of the folder by store identifier,
// the pending transactions (its outbox, VDNoteStoreOutbox), its sync engine (VDNoteSyncEngine, to which the sync
// operations below delegate), and the note time scale. Concrete stores derive from it, implement the service
// contract (VDNoteService: type, name, start and stop of the service, push, pulls) and statistics, and are made
// through open<T>(), which runs the designated initializer and gives nullptr when the folder cannot be opened.
//
// Ownership: stores live in std::shared_ptr, owned by the notes controller; notes refer back weakly.
// Threads: any thread unless stated. The store's recursive lock (a VDRecursiveMutex; storeLock() for concrete
// stores) guards the map of notes and keeps changes of notes and of the outbox in step (the outbox has a lock of its
// own, taken after the store's); all SQL runs on the database's serial queue; `notes` and `tags` are set on the main
// queue only. The sync engine reaches the store through VDSyncEngineStore, which the store implements privately.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/ObjectCache.h"
#include "Foundation/Observable.h"
#include "Foundation/OperationQueue.h"
#include "Foundation/SQLiteDatabase.h"
#include "Foundation/Semaphore.h"
#include "Foundation/Value.h"
#include "Graphics/Bitmap.h"
#include "VDNote.h"
#include "VDNoteResourceCaches.h"
#include "VDNoteRows.h"
#include "VDNoteService.h"
#include "VDNoteStoreOutbox.h"
#include "VDNoteSyncEngine.h"
#include "VDStoreTransaction.h"
#include "VDSyncEngineStore.h"
#include "VDSyncStatus.h"
#include "VDSyncWaiting.h"
#include "VDThreadAnnotations.h"

class VDNoteStore;
using VDNoteStorePtr = std::shared_ptr<VDNoteStore>;

class VDNoteStore : public std::enable_shared_from_this<VDNoteStore>, public VDNoteService, private VDSyncEngineStore {
public:
    // ---- Store classes -------------------------------------------------------------------------------------------

    // What the store registry knows of a concrete store class.
    struct StoreClass {
        std::string className;
        std::function<std::string()> serviceName;
        bool supportsMultipleInstances = false;
        std::function<VDNoteStorePtr(const std::filesystem::path& url, const fnd::Dictionary& configuration,
                                     fnd::Error* error)>
            create;
    };

    // "local", "iCloud", "Evernote", "Dropbox".
    static const std::vector<std::string>& storeTypes();
    // The class that serves a store type, looked up by its class name among the registered classes; nullopt for
    // a type that is none of the four or whose class is not registered (yet).
    static std::optional<StoreClass> classForStoreType(const std::string& type);
    // Makes a class known by its name; a later registration of the same name replaces the earlier.
    static void registerStoreClass(StoreClass storeClass);
    static void unregisterStoreClass(const std::string& className);

    // Creates a store of class T and runs the designated initializer; nullptr (with the error) when the folder
    // cannot be opened.
    template <typename T, typename... Args>
    static std::shared_ptr<T> open(const std::filesystem::path& url, const fnd::Dictionary& configuration,
                                   fnd::Error* error, Args&&... args) {
        auto store = std::make_shared<T>(std::forward<Args>(args)...);
        if (!store->initWithURL(url, configuration, error)) {
            return nullptr;
        }
        return store;
    }

    VDNoteStore();
    virtual ~VDNoteStore();
    VDNoteStore(const VDNoteStore&) = delete;
    VDNoteStore& operator=(const VDNoteStore&) = delete;

    // The designated initializer: folders, configuration file, caches, database, notes and transactions. A
    // concrete store that overrides it calls it first. Returns false (and the store must not be used) when the
    // database cannot be opened or its notes cannot be read.
    [[nodiscard]] virtual bool initWithURL(const std::filesystem::path& url, const fnd::Dictionary& configuration,
                                           fnd::Error* error = nullptr);

    // ---- Class operations that concrete stores redefine (hide) ---------------------------------------------------

    static std::string serviceName();
    static bool supportsMultipleInstances() { return false; }

    // ---- Service contract: operations concrete stores override ---------------------------------------------------

    std::string type() const override;
    std::string name() const override;
    virtual std::string localizedNameKey() const;
    // The service contract (see VDNoteService); the base raises for the abstract ones and gives no descriptors.
    [[nodiscard]] bool startServiceSyncing(fnd::Error* error) override;
    void stopServiceSyncing() override;
    void resetServiceSyncing() override;
    bool usesTransactionCoalescing() const override;
    bool usesImageCache() const override;
    [[nodiscard]] bool pushNote(const VDNoteEntry& entry, const VDNotePushPlan& plan, VDNoteDescriptor* descriptor,
                                fnd::Error* error) override;
    std::optional<VDNoteEntry> pullNoteForStoreId(const std::string& storeId, const fnd::Dictionary& options,
                                                  fnd::Error* error) override;
    std::optional<VDNoteDescriptorMap> pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options,
                                                                      fnd::Error* error) override;
    virtual fnd::Dictionary serviceStatistics() const;
    virtual void setIsReadOnly(bool readOnly);
    bool isReadOnly() const { return isReadOnly_.load(); }

    // ---- Folder and configuration --------------------------------------------------------------------------------

    const std::filesystem::path& storeURL() const { return storeURL_; }
    // The folder's name without extension.
    std::string filename() const;
    std::filesystem::path databaseURL() const;
    std::filesystem::path transientResourcesDirectoryURL() const;

    // ---- Note times ----------------------------------------------------------------------------------------------

    // Seconds added to the device clock by every note time (network time minus device time).
    static void setDeviceTimestampOffset(double seconds);
    static double deviceTimestampOffset();
    // The device clock with that offset added.
    static fnd::Date correctedDate();
    // The note time of correctedDate().
    static std::int64_t timestamp();

    // ---- Push availability ---------------------------------------------------------------------------------------

    static bool pushNotificationAvailable();
    // Posts "VDRemoteNotificationsAvailabilityDidChangeNotification" on the default centre when the flag changes.
    static void setPushNotificationAvailable(bool available);

    // ---- Notes and publication -----------------------------------------------------------------------------------

    // The note of an identifier, deleted ones included; nullptr when there is none.
    VDNotePtr noteWithStoreId(const std::optional<std::string>& storeId) const;
    // The identifier a note has now that had `storeId` earlier in this run (a push may rename a created note);
    // `storeId` itself when it was never renamed. References handed out before a push stay good with it.
    std::string currentStoreId(const std::string& storeId) const;
    // Copies of the in-memory maps, taken under the store's lock.
    std::map<std::string, VDNotePtr> fetchedNotes() const;
    std::map<std::int64_t, VDStoreTransactionPtr> fetchedTransactions() const;

    // Published notes (not deleted, by ascending creation date) and their tags; set on the main queue only.
    fnd::Observable<std::vector<VDNotePtr>>& notes() { return notes_; }
    fnd::Observable<VDTagSet>& tags() { return tags_; }

    // Posts "noteDidChange" on the store's centre, on the caller's thread, when the keys are not empty and the
    // store notifies changes (from the end of its first reload on). Source 0: device, 1: service.
    void notifyChangesForNote(const VDNotePtr& note, const std::set<std::string>& properties, std::int64_t source);

    std::shared_ptr<fnd::NotificationCenter> notificationCenter() const;
    void setNotificationCenter(std::shared_ptr<fnd::NotificationCenter> center);

    // ---- Database ------------------------------------------------------------------------------------------------

    const fnd::SQLiteDatabasePtr& databaseQueue() const { return database_; }
    // Picks the identifier a created note takes where it is pushed (see pushTargetForCreatedNote).
    using PushTargetChooser = std::function<std::optional<std::string>(fnd::SQLiteConnection&)>;

    // ---- Transactions (the outbox) -------------------------------------------------------------------------------

    // Hands pending transactions to the transaction queue while the store is started: up to 10 queued, one per
    // note, oldest first. Called when syncing starts, after every push and one second after every addition. The
    // engine feeds through this call, so a store (or a test) may watch or hold back the feeding.
    virtual void feedQueueIfHungry() { syncEngine_->feedQueue(); }

    // ---- Note creation, changes and removal ----------------------------------------------------------------------
    // Synchronous on the caller's thread. Each change takes the database queue, then the store's lock, and holds
    // both from the change of the note in memory through the commit of its database transaction. "noteDidChange"
    // (source 0) is posted on the caller's thread before the database work, while the database queue is held:
    // observers must not wait for that queue. When the database work fails, the note gets its previous values back
    // and "noteDidChange" is posted again for them; a failed creation leaves no note behind.

    // A new note from PNG image and JPEG thumbnail data, with its modified row and one create transaction; the
    // store's notes are published. nullptr with the error when the files or the database could not be written.
    VDNotePtr createNoteWithImageData(const fnd::Data& imageData, const fnd::Data& thumbnailData,
                                      const std::optional<VDTagSet>& tags, const std::optional<std::string>& annotation,
                                      fnd::Date creationDate, fnd::Error* error = nullptr);
    // One note of a batch creation. The data is shared so that many notes may carry the same picture.
    struct NewNote {
        std::shared_ptr<const fnd::Data> imageData, thumbnailData;
        std::optional<VDTagSet> tags;
        std::optional<std::string> annotation;
        fnd::Date creationDate;
    };
    // Many new notes, each as createNoteWithImageData makes one (its files, its modified row, one create
    // transaction), in a single SQL transaction: all are made or none (the files already written are removed).
    // The store's notes are published once. Empty with the error on failure.
    std::vector<VDNotePtr> createNotesWithImageData(const std::vector<NewNote>& newNotes, fnd::Error* error = nullptr);
    // A batch of new notes whose pictures are written ahead of their creation (see stageNewNotes).
    class StagedNotes;
    using StagedNotesPtr = std::shared_ptr<StagedNotes>;
    // Writes the pictures of new notes as unnamed files of the transient folder, on the caller's thread and
    // without the database queue (each full group of files is made durable and named at once), so that a caller
    // making many notes writes one batch while the store makes the batch before. No row names them yet; the transient
    // clean-up leaves them alone while the batch lives, and a batch dropped without being made removes them (a crash
    // leaves them to the clean-up of the next opening). Given `batch`, the notes join it (one thread at a time per
    // batch), so that a batch can be written while its notes are still being read. nullptr with the error when a file
    // cannot be written: the batch is then to be dropped, which removes all of its files.
    StagedNotesPtr stageNewNotes(std::vector<NewNote> newNotes, fnd::Error* error = nullptr,
                                 StagedNotesPtr batch = nullptr);
    // Flushes a staged batch's last files together and names them in place (caller's thread, no database queue), so
    // that its creation only records them. Until then no row names them; the transient clean-up still leaves them
    // alone, and dropping the batch removes them. False with the error (and none of its files left) on failure.
    [[nodiscard]] bool placeStagedNotes(const StagedNotesPtr& staged, fnd::Error* error = nullptr);
    // Makes a staged batch as the call above makes its notes: its files (unless placed already) are flushed
    // together and named in place before the commit. The batch is used up whatever the outcome.
    std::vector<VDNotePtr> createNotesWithImageData(const StagedNotesPtr& staged, fnd::Error* error = nullptr);
    using NoteHandler = std::function<void(VDNotePtr note, const std::optional<fnd::Error>& error)>;
    // Copies a note of any store here (image, thumbnail, tags, annotation, date; not the info). The handler is
    // called once: with the new note, or with nullptr and an error (1024 when the source delivered no data).
    void createNoteFromExistingNote(const VDNotePtr& source, NoteHandler handler);

    // A new image and/or thumbnail; with neither, false without error.
    [[nodiscard]] bool setImageData(const std::optional<fnd::Data>& imageData,
                                    const std::optional<fnd::Data>& thumbnailData, const VDNotePtr& note,
                                    fnd::Error* error = nullptr);
    // Records the removed tags, then the added ones; the same tags change nothing. Publishes the store's tags.
    [[nodiscard]] bool setTags(const std::optional<VDTagSet>& tags, const VDNotePtr& note, fnd::Error* error = nullptr);
    [[nodiscard]] bool setAnnotation(const std::optional<std::string>& annotation, const VDNotePtr& note,
                                     fnd::Error* error = nullptr);
    [[nodiscard]] bool setCreationDate(fnd::Date creationDate, const VDNotePtr& note, fnd::Error* error = nullptr);
    // Raises "valid == 0" for a dictionary that a property list cannot hold, before anything changes.
    [[nodiscard]] bool setInfo(const std::optional<fnd::Dictionary>& info, const VDNotePtr& note,
                               fnd::Error* error = nullptr);
    // Marks the note deleted and records its removal (raises for no note); with `propagate` the store's notes are
    // published without it.
    [[nodiscard]] bool removeNote(const VDNotePtr& note, bool propagate, fnd::Error* error = nullptr);
    [[nodiscard]] bool removeNote(const VDNotePtr& note, fnd::Error* error = nullptr) {
        return removeNote(note, true, error);
    }
    // Removes in order and stops at the first failure (earlier removals stay); publishes the notes once.
    [[nodiscard]] bool removeNotes(const std::vector<VDNotePtr>& notes, fnd::Error* error = nullptr);

    // ---- Network activity ----------------------------------------------------------------------------------------

    // Whether a counted network action ("push", "pullMeta", "pullDescriptors", "pullData") is under way.
    bool isNetworkActive() const;

    // ---- Resource retrieval --------------------------------------------------------------------------------------

    using DataHandler =
        std::function<void(const std::optional<fnd::Data>& data, const std::optional<fnd::Error>& error)>;
    using ImageHandler = std::function<void(const gfx::ImageRef& image, const std::optional<fnd::Error>& error)>;
    // A note's image or thumbnail data: from its transient file, else the disk cache (both answered before the
    // call returns: true), else through the service on the retrieval stack, newest request first, answered on the
    // main queue (false). In search scope a store with image caches does not ask its service.
    bool retrieveResourceDataForNote(const VDNotePtr& note, std::int64_t type, bool inSpotlightScope,
                                     DataHandler handler);
    bool retrieveImageDataForNote(const VDNotePtr& note, DataHandler handler);
    bool retrieveThumbnailDataForNote(const VDNotePtr& note, DataHandler handler);
    // The decoded thumbnail, from the shared memory cache unless marked stale there, else decoded from its data.
    bool retrieveThumbnailForNote(const VDNotePtr& note, ImageHandler handler);
    // Whether the store's system-search indexing was ended for good (see VDNotesControllerSpotlightIndexing).
    bool spotlightIndexingInvalidated() const { return rows_.searchIndexingInvalidated(); }
    void setSpotlightIndexingInvalidated(bool invalidated) { rows_.setSearchIndexingInvalidated(invalidated); }

    // ---- Caches and statistics -----------------------------------------------------------------------------------

    // Decoded thumbnails of all stores, at most 100.
    static fnd::MemoryCache<std::shared_ptr<const gfx::Bitmap>>& sharedThumbnailCache();
    // Empties the store's disk caches of images and thumbnails.
    void clearDiskCache();

    fnd::Dictionary statistics() const;
    static std::optional<fnd::Dictionary> statisticsForStoreAtURL(const std::filesystem::path& url);

    using CleanupCompletion = std::function<void(bool success, const std::optional<fnd::Error>& error)>;

    // ---- Note files and metadata ---------------------------------------------------------------------------------

    // The extension of a note's metadata record (the record itself: vd_formats).
    static std::string metadataExtension() { return "json"; }

    // ---- Transient files -----------------------------------------------------------------------------------------

    // The image and thumbnail files of a transient name in "Transient".
    std::filesystem::path imageURLForTransientName(const std::string& name) const;
    std::filesystem::path thumbnailURLForTransientName(const std::string& name) const;

    // ---- Sync lifecycle ------------------------------------------------------------------------------------------
    // A store moves between stopped and started only through these. Start and stop may be called from any thread
    // and return at once; their work runs on a global queue, one transition at a time per store (the caller waits
    // for a running transition, at most serviceWaitTimeout() seconds). Completions run on the main queue. A store
    // that a failure stopped, or whose start failed, starts again by itself after a back-off; a stop asked for here
    // cancels that retry.

    // Seconds that any wait for a service, or for a start or stop of the store, lasts at most: the user default
    // "VDServiceWaitTimeout" when it is positive, else 60. A wait that runs out fails with error 512.
    static double serviceWaitTimeout() { return VDNoteSyncEngine::serviceWaitTimeout(); }
    // Observers are told on the thread that changes it.
    fnd::Observable<VDSyncStatus>& syncStatus() { return syncEngine_->syncStatus(); }
    // The error of the last start or stop (nil after a start was accepted, until it ends).
    fnd::Observable<std::optional<fnd::Error>>& lastSyncError() { return syncEngine_->lastSyncError(); }
    using StartCompletion = VDNoteSyncEngine::StartCompletion;
    void startSyncingWithCompletionHandler(StartCompletion completion = {}) {
        syncEngine_->start(std::move(completion));
    }
    void stopSyncingWithCompletionHandler(std::function<void()> completion = {}) {
        stopSyncingWithError(std::nullopt, std::move(completion));
    }
    void resetSyncing() { syncEngine_->reset(); }
    // The description of the error nested under "error" in the last sync error's user info, else of that error.
    std::optional<std::string> lastSyncErrorLocalizedString() const {
        return syncEngine_->lastSyncErrorLocalizedString();
    }
    // What the store waits for (changes not yet pushed, paused pushes, the next retry, the last error), for the user.
    VDSyncWaiting syncWaiting() const;

    // ---- Refresh from the service --------------------------------------------------------------------------------

    // Collects the identifiers of notes changed on the service (nullopt: all notes); a refresh run starts on the
    // main queue 5.0 seconds after the last report of a burst. Any thread.
    void didChangeNotesWithStoreIds(const std::optional<std::vector<std::string>>& storeIds) {
        syncEngine_->didChangeNotes(storeIds);
    }
    // The notes waiting for their refresh, in the order they will be refreshed.
    std::vector<std::string> pendingStoreIds() const { return syncEngine_->pendingStoreIds(); }

protected:
    // ---- For concrete stores ---------------------------------------------------------------------------------------

    // The cache file ("cache.plist") holds what a concrete store keeps between runs.
    virtual void loadFromCachePlistRepresentation(const fnd::Value& representation);
    virtual std::optional<fnd::Dictionary> cachePlistRepresentation() const;
    virtual void pushNotificationAvailabilityDidChange();
    // 1 January 2007 00:00 local time.
    static fnd::Date minimumDate();
    // The identifier a created note takes where it is pushed. It is chosen once per temporary identifier by
    // `choose` (run on the database queue, inside the same statement batch) and recorded in the database while the
    // note still carries the temporary identifier, so a push tried again (cut short, or whose answer was lost after
    // the service applied it) writes the same note again instead of a second copy. nullopt (with the database's
    // error) when the record cannot be read or written, or when `choose` gives nothing.
    std::optional<std::string> pushTargetForCreatedNote(const std::string& temporaryId, const PushTargetChooser& choose,
                                                        fnd::Error* error);
    // Drops the records of created notes whose push has committed or that are gone. False when the database fails.
    bool forgetSettledPushTargets();
    // Brings the notes in memory in line with the database. A failing query leaves them as they are: false.
    bool reloadNotes();
    // A failure fatal to syncing: logged, then handled as a connection failure.
    void syncingDidFailWithError(const std::optional<fnd::Error>& error) { syncEngine_->didFail(error); }

    // The store's lock, for concrete stores whose own fields change in step with the notes.
    VDRecursiveMutex& storeLock() const VD_RETURN_CAPABILITY(lock_) { return lock_; }
    const fnd::Dictionary& configuration() const { return configuration_; }
    void saveCachePlist();
    // Inside a database block: inserts a row with the entry's tags; the new row id, or 0 when the row or its tags
    // could not be written.
    std::int64_t insertNoteEntry(const VDNoteEntry& entry, fnd::SQLiteConnection& db, fnd::Error* error = nullptr);

private:
    // Tests reach the store's own operations through VDNoteStoreTestAccess (TestSupport).
    friend class VDNoteStoreTestAccess;

    // ---- What the sync engine needs (VDSyncEngineStore) ------------------------------------------------------------

    std::shared_ptr<void> sharedStore() override { return shared_from_this(); }
    std::weak_ptr<void> weakStore() override { return weak_from_this(); }
    std::string storeFolderName() const override { return storeURL_.filename().string(); }
    void postStoreNotificationOnMainQueue(const char* name) override;
    std::string writerId() override;
    void withOutbox(const std::function<void(VDNoteStoreOutbox& outbox)>& work) override;
    void feedTransactionQueue() override { feedQueueIfHungry(); }
    void setNoteUploading(const std::string& storeId, bool uploading) override;
    void startCleanups(bool includingCaches) override;
    std::optional<VDNoteEntry> referenceEntryOfNote(const std::string& storeId, fnd::Error* error) override;
    std::map<std::string, std::uint64_t>
    referenceHashesOfUnchangedNotes(const std::optional<std::set<std::string>>& storeIds) override;
    // The identifier recorded in the database for the created note (see pushTargetForCreatedNote).
    std::optional<std::string> unconfirmedCreationTarget(const std::string& temporaryId, fnd::Error* error) override;
    bool statisticsFollowPushes() const override { return false; }

    // ---- The store's own operations -------------------------------------------------------------------------------
    // The initializer without arguments is refused ("Invalid initializer").
    [[noreturn]] void init();
    std::filesystem::path cachePlistFileURL() const;
    void loadCachePlist();
    std::map<std::int64_t, VDStoreTransactionPtr> queuedTransactions() const;
    void updateNotesFromFetchedNotesOnMainThread();
    void updateTagsFromNotesOnMainThread();

    // Sets a note's status on the main queue and announces it (stores with image caches only).
    void updateStatus(std::int64_t status, const VDNotePtr& note);
    // Status 0 when the image cache holds the note's image, else 1.
    void updateStaticStatusForNote(const VDNotePtr& note);
    bool notifiesNoteChanges() const { return notifiesNoteChanges_.load(); }
    // Creates what is missing of the schema; stops at the first failing statement.
    [[nodiscard]] bool updateTablesIfNeeded(fnd::Error* error = nullptr);
    // The temporary identifier of the created note, its push not committed, whose recorded
    // identifier is `storeId`. nullopt when there is none (or the database fails, with its error).
    std::optional<std::string> createdNoteLandedAs(const std::string& storeId, fnd::SQLiteConnection& db,
                                                   fnd::Error* error);
    // Reads the transactions table into the pending transactions; a failing query leaves them as they are: false.
    bool reloadTransactions();
    // The tags of a notes row (raises for row 0).
    VDTagSet tagsForNoteRowId(std::int64_t rowId, fnd::SQLiteConnection& db, fnd::Error* error = nullptr);
    // The entry of a notes row with its tags, or nullopt.
    std::optional<VDNoteEntry> noteEntryForRowId(std::int64_t rowId, fnd::SQLiteConnection& db,
                                                 fnd::Error* error = nullptr);
    // The statements are the store's VDNoteRows' (see there for reference and modified rows). These run inside a
    // block on the database queue with the connection it was given and never begin or end an SQL transaction: the
    // caller rolls back on failure. Those that write check that they run there (checkInDatabaseBlock).
    void checkInDatabaseBlock(const char* what) const;

    // The modified row when there is one, else the reference row; 0 when the note has no row. `isModified` is
    // written only when a row was found; `hasReference` tells whether a reference row exists.
    std::int64_t rowIdForNoteWithStoreId(const std::string& storeId, bool* isModified, bool* hasReference,
                                         fnd::SQLiteConnection& db, fnd::Error* error = nullptr);
    // The reference (false) or modified (true) row; 0 when there is none.
    std::int64_t rowIdForNoteWithStoreId(const std::string& storeId, bool modified, fnd::SQLiteConnection& db,
                                         fnd::Error* error = nullptr);
    std::int64_t referenceRowIdForNoteWithStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                  fnd::Error* error = nullptr);
    std::int64_t modifiedRowIdForNoteWithStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                 fnd::Error* error = nullptr);
    std::optional<VDNoteEntry> referenceNoteEntryForStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                            fnd::Error* error = nullptr);
    // Overwrites every column of a row (absent keys become NULL) and its tags (raises for row 0).
    [[nodiscard]] bool updateNoteEntry(const VDNoteEntry& entry, std::int64_t rowId, fnd::SQLiteConnection& db,
                                       fnd::Error* error = nullptr);
    // Replaces the tag rows of a notes row (raises for row 0); no tags leaves the row without tags.
    [[nodiscard]] bool updateTags(const std::optional<VDTagSet>& tags, std::int64_t rowId, fnd::SQLiteConnection& db,
                                  fnd::Error* error = nullptr);
    // Deletes a row and, by the cascade, its tags. Row 0 deletes nothing and succeeds.
    [[nodiscard]] bool deleteNoteEntryForRowId(std::int64_t rowId, fnd::SQLiteConnection& db,
                                               fnd::Error* error = nullptr);
    // Inserts the modified row of a note made on the device (raises when it has a row id or is not modified);
    // on success sets its row id and puts it among the fetched notes.
    [[nodiscard]] bool addNote(const VDNotePtr& note, fnd::SQLiteConnection& db, fnd::Error* error = nullptr);
    // Writes the note to its row of the note's own modified flag, inserting that row when missing. Leaves the
    // note's row id and the fetched notes alone.
    [[nodiscard]] bool updateNote(const VDNotePtr& note, fnd::SQLiteConnection& db, fnd::Error* error = nullptr);

    // Inserts a new transaction (raises when it has a row id). With coalescing, older transactions of the same note
    // that it makes obsolete and that are not queued are deleted under the same hold of the store's lock. On
    // success the transaction gets its row id and joins the fetched transactions. Either way the transaction queue
    // is fed one second later (on the shared clock); the scheduled call keeps the store alive until then.
    [[nodiscard]] bool addTransaction(const VDStoreTransactionPtr& transaction, fnd::SQLiteConnection& db,
                                      fnd::Error* error = nullptr);
    // Deletes executed or abandoned transactions (raises for one without row id) from the table, from memory and
    // with their transient files, outside any SQL transaction of the caller. An empty list runs no SQL. Recording a
    // push and discarding run its two halves (deleteTransactionRows, forgetTransactions) around their own SQL
    // transaction, so that a rollback leaves memory and files as they were.
    [[nodiscard]] bool removeTransactions(const std::vector<VDStoreTransactionPtr>& transactions,
                                          fnd::SQLiteConnection& db, fnd::Error* error = nullptr);
    // Renames a note in memory (under the store's lock) and in its rows and transactions; moves its cached
    // resources when transactions were renamed. Run inside the caller's SQL transaction on the database queue.
    // The renaming in memory happens first and stays when a statement fails (logged, with the database's error):
    // a caller that rolls back puts memory back with renameStoreIdInMemory(). `displaced` is given the other note
    // that memory held under the new identifier, which the renamed one took the place of (see
    // renameStoreIdInMemory).
    [[nodiscard]] bool replaceStoreId(const std::optional<std::string>& oldStoreId,
                                      const std::optional<std::string>& newStoreId, fnd::SQLiteConnection& db,
                                      fnd::Error* error = nullptr, VDNotePtr* displaced = nullptr);

    // Count a named action ("push", "pullMeta", "pullDescriptors", "pullData") once more or once less, and post
    // "VDNetworkActivityDidChangeNotification" on the default centre from the main queue. Stores without image
    // caches count nothing.
    void pushNetworkAction(const std::string& action) override;
    void popNetworkAction(const std::string& action) override;
    // "<store filename>-<note uniqueId>".
    std::string thumbnailMemoryCacheKeyForNote(const VDNotePtr& note) const;
    std::string thumbnailMemoryCacheKeyForNoteUniqueId(const std::string& uniqueId) const;
    // The "stale" mark of a decoded thumbnail: the service has a newer one. It goes with the image object.
    static void setThumbnailStale(const gfx::ImageRef& image, bool stale);
    static bool isThumbnailStale(const gfx::ImageRef& image);

    // Search-index bookkeeping: registers an index update request for the note of a notes row (reference rows
    // only), and the "spotlight" row of a store identifier (0 when none).
    void requestSpotlightUpdateForNoteWithRowId(std::int64_t rowId, fnd::SQLiteConnection& db,
                                                fnd::Error* error = nullptr);
    std::int64_t rowIdForSpotlightReferenceWithStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                       fnd::Error* error = nullptr);
    // Diagnostic hook called after the search table changes; logs nothing.
    void debug_logSpotlightTableWithDatabase(fnd::SQLiteConnection& db);
    void createNoteStoreDirectoriesIfNeeded();
    fnd::ObjectCachePtr diskCacheForResourceType(std::int64_t type) const;
    fnd::ObjectCachePtr imageDiskCache() const { return caches_.imageDiskCache(); }
    fnd::ObjectCachePtr thumbnailDiskCache() const { return caches_.thumbnailDiskCache(); }

    [[nodiscard]] bool storeCachedData(const fnd::Data& data, const std::string& name, std::int64_t type,
                                       fnd::Error* error = nullptr);
    void moveCachedDataFromName(const std::string& oldName, const std::string& newName, std::int64_t type);
    void removeCachedDataForName(const std::string& name, std::int64_t type);
    std::optional<fnd::Data> cachedDataForName(const std::string& name, std::int64_t type, fnd::Error* error = nullptr);
    std::optional<fnd::Dictionary> savedStats() const;
    void saveStatsIfNeeded() override;
    // Remove cached resources and transient files that the database no longer names. Each runs in the
    // background, once at a time per store; a failing query stops it without removing anything.
    void cacheCleanupWithCompletionHandler(CleanupCompletion completion);
    void transientCleanupWithCompletionHandler(CleanupCompletion completion);
    static std::string imageExtension() { return "png"; }
    static std::string thumbnailExtension() { return "jpg"; }

    static std::string generateNewTransientName();
    // The file of a name and type in "Transient"; empty for a type other than 0 and 1.
    std::filesystem::path resourceURLForTransientName(const std::string& name, std::int64_t type) const;
    static std::string transientNameFromResourceURL(const std::filesystem::path& url);
    // Writes the file durably at once (a batch of new notes' files goes through stageNewNotes instead).
    [[nodiscard]] bool writeTransientData(const fnd::Data& data, bool isThumbnail, const std::string& name,
                                          fnd::Error* error = nullptr);
    [[nodiscard]] bool removeTransientData(const std::string& name, bool isThumbnail, fnd::Error* error = nullptr);
    // Deletes the image and thumbnail files that a transaction names, when it names them. A file already gone is
    // no failure: the transaction's record is what counts.
    void removeTransientFilesOfTransaction(const VDStoreTransaction& transaction);
    // Stops a started store and records `error` as its last sync error; refused (completion called at once) for a
    // store that is not started.
    void stopSyncingWithError(const std::optional<fnd::Error>& error, std::function<void()> completion = {}) {
        syncEngine_->stop(error, std::move(completion));
    }
    // Unqueues every queued transaction at once, then stops syncing with the error. The stop waits on a global
    // queue, never on the main queue.
    void serviceConnectionFailedWithError(const std::optional<fnd::Error>& error) {
        syncEngine_->connectionFailed(error);
    }
    // Diagnostic: logs the store identifier and hash of every reference row.
    void logExistingDescriptors();
    // Starts a refresh run with the reports collected so far (main queue; does nothing unless started).
    void refreshPendingNotes() { syncEngine_->refreshPendingNotes(); }
    // Adds a note refresh to the refresh queue after `operation` (when given); nothing unless started.
    void enqueueRefreshAfter(const fnd::OperationPtr& operation) { syncEngine_->enqueueRefreshAfter(operation); }
    // Puts identifiers at the front of the notes waiting for their refresh, in the order given.
    void schedulePendingNotes(const std::vector<std::string>& storeIds) { syncEngine_->schedulePendingNotes(storeIds); }
    // Pulls one note, saves a newer service version as its reference row, rebuilds its modified row from its
    // pending transactions and updates the note in memory (on the main queue). Refresh or transaction queue only;
    // never inside a database block. Raises "storeId == nil" for no identifier.
    [[nodiscard]] bool refreshNoteWithStoreId(const std::optional<std::string>& storeId,
                                              std::optional<VDNoteEntry>* outReference,
                                              std::optional<VDNoteEntry>* outModified, fnd::Error* error = nullptr);
    // Records a newer service version of a note (what a refresh pulled) in one SQL transaction: the reference row
    // (none for a note deleted there, `deleted`), the modified row rebuilt from the pending changes (its entry in
    // `outModified`), the cached resources the service replaced (`changed` from `existing`), then the note in
    // memory once committed. A note that had a reference row (`existing`) and has none any more was removed here
    // while its version was pulled, and stays removed. False with the database's error when the transaction rolled
    // back, and with VDErrorCodeStaleReference (nothing recorded) when the reference row is no longer `existing`: a
    // push or another pull recorded a version meanwhile, which the one pulled may be older than.
    [[nodiscard]] bool recordServiceVersionOfNote(const std::string& storeId,
                                                  const std::optional<VDNoteEntry>& existing, const VDNoteEntry& pulled,
                                                  bool deleted, bool changed, std::optional<VDNoteEntry>* outModified,
                                                  fnd::Error* error) override;
    // Inside a database block: the modified row becomes the reference with the note's pending transactions merged
    // onto it; without pending transactions it goes. A note without reference row keeps its modified row.
    [[nodiscard]] bool refreshModifiedNoteFromReferenceForStoreId(const std::optional<std::string>& storeId,
                                                                  std::optional<VDNoteEntry>* outEntry,
                                                                  fnd::SQLiteConnection& db,
                                                                  fnd::Error* error = nullptr);
    // Inside a database block: reads the note's current row and brings its VDNote in line on the main queue
    // (updated, added, or removed when it has no row left). Always true; a failed lookup fills the error and is
    // logged.
    [[nodiscard]] bool refreshLocalNoteWithStoreId(const std::optional<std::string>& storeId, fnd::SQLiteConnection& db,
                                                   fnd::Error* error = nullptr);

    // The oldest pending transaction of each note that has none queued, oldest first, at most `count`.
    std::vector<VDStoreTransactionPtr> nextTransactions(std::size_t count) {
        return syncEngine_->nextTransactions(count);
    }
    // Records the transaction as queued and adds its push operation to the transaction queue (raises when it is
    // queued already).
    void queueTransaction(const VDStoreTransactionPtr& transaction) { syncEngine_->queueTransaction(transaction); }
    // Pushes the note of the transaction (all its pending changes at once with coalescing) and commits the result;
    // `shouldTryAgain` is set when the push should be tried again at once (conflict, stale reference). Transaction
    // queue only.
    bool executeTransaction(const VDStoreTransactionPtr& transaction, bool* shouldTryAgain) {
        return syncEngine_->executeTransaction(transaction, shouldTryAgain);
    }
    // Records a push in one SQL transaction: the new identifier, the reference row (or no rows for a removed
    // note), the pushed transactions gone and the modified row rebuilt from the changes made meanwhile. A rollback
    // puts memory and the caches back. Transaction queue only.
    [[nodiscard]] bool recordPush(const VDNotePush& push, fnd::Error* error) override;
    // The pending transactions of a note, by ascending timestamp, leaving out `excluded` row ids.
    std::vector<VDStoreTransactionPtr> pendingTransactionsForStoreId(const std::string& storeId,
                                                                     const std::set<std::int64_t>& excluded = {});
    // Drops every pending transaction of notes the service knows; with `revert` those notes go back to their
    // reference version. Notes never pushed keep their rows, transient files and transactions for a later push.
    void discardAllTransactions(bool revert);
    const fnd::OperationQueuePtr& transactionQueue() const { return syncEngine_->transactionQueue(); }
    const fnd::OperationQueuePtr& refreshQueue() const { return syncEngine_->refreshQueue(); }
    const fnd::OperationQueuePtr& resourceRetrievalQueue() const { return resourceRetrievalQueue_; }
    fnd::Semaphore& syncSemaphore() { return syncEngine_->syncSemaphore(); }
    // The pending and queued transactions. Changes that must stay in step with the notes hold storeLock() around
    // their calls to it.
    VDNoteStoreOutbox& outbox() { return outbox_; }

    // The notes by identifier, and earlier identifiers -> the next one.
    std::map<std::string, VDNotePtr> fetchedNotes_ VD_GUARDED_BY(lock_);
    std::map<std::string, std::string> renamedStoreIds_ VD_GUARDED_BY(lock_);

    mutable VDMutex resourceRetrievalOperationsMutex_;
    std::map<std::string, fnd::OperationPtr>
        resourceRetrievalOperations_ VD_GUARDED_BY(resourceRetrievalOperationsMutex_);
    std::map<std::string, int> networkActions_ VD_GUARDED_BY(lock_); // counted set

    // Resource retrieval: what the device has (transient file, then disk cache), the retrieval operation's work
    // (cache again, then the service, whose answer is cached), the pull counted as network activity, and the
    // queueing of the operation, newest request first.
    std::optional<fnd::Data> localResourceData(const VDNotePtr& note, std::int64_t type);
    void runResourceRetrieval(const VDNotePtr& note, std::int64_t type, bool inSpotlightScope,
                              const DataHandler& deliver);
    std::optional<fnd::Data> pullResourceData(const VDNotePtr& note, std::int64_t type, fnd::Error* error);
    void addResourceRetrievalOperation(const fnd::OperationPtr& operation, const std::string& key, std::int64_t type);
    // The parts of recording a service version: its save as the reference row `referenceRow` (0: none yet; none
    // is left for a note deleted there), and the removal of cached resources that the service has newer versions of.
    [[nodiscard]] bool saveServiceVersionOfNote(const std::string& storeId, std::int64_t referenceRow,
                                                const VDNoteEntry& pulled, bool deleted, fnd::SQLiteConnection& conn,
                                                fnd::Error* failure);
    void dropCachedResourcesReplacedOnService(const std::string& storeId, const VDNoteEntry& existing,
                                              const VDNoteEntry& modified, const VDNoteEntry& pulled);
    // Removes a cached image or thumbnail of a note (a thumbnail already decoded is marked outdated).
    void dropCachedResource(const std::string& storeId, std::int64_t type);
    [[nodiscard]] bool rebuildModifiedRow(const std::string& storeId, const std::vector<VDStoreTransactionPtr>& pending,
                                          std::optional<VDNoteEntry>* outEntry, fnd::SQLiteConnection& db,
                                          fnd::Error* error);

    // The parts of recording a push.
    struct PushCommitState;
    [[nodiscard]] bool writePushedRows(const VDNotePush& plan, bool renaming, PushCommitState& state,
                                       fnd::SQLiteConnection& conn, fnd::Error* failure);
    [[nodiscard]] bool deleteRowsOfPushedNote(const std::array<std::int64_t, 2>& rows, PushCommitState& state,
                                              fnd::SQLiteConnection& conn, fnd::Error* failure);
    [[nodiscard]] bool writeReferenceRow(const VDNotePush& plan, std::int64_t referenceRow, fnd::SQLiteConnection& conn,
                                         fnd::Error* failure);
    // Adds to `outdated` the resource types whose cached data (that of the row `shown`) the pushed entry does not
    // hold, unless a change still pending replaces them.
    static void noteOutdatedResources(const VDNoteEntry& shown, const VDNoteEntry& pushed,
                                      const std::vector<VDStoreTransactionPtr>& remaining,
                                      std::vector<std::int64_t>& outdated);
    // The halves of removing transactions: their rows (one statement; the database's error when it fails), then,
    // once that is committed, their entries in memory and their transient files.
    [[nodiscard]] static bool deleteTransactionRows(const std::vector<VDStoreTransactionPtr>& transactions,
                                                    fnd::SQLiteConnection& db, fnd::Error* error);
    void forgetTransactions(const std::vector<VDStoreTransactionPtr>& transactions);
    // After a commit: the pushed transactions leave memory with their transient files, and so do the files that
    // only the removed rows named.
    void releasePushedTransactions(const std::vector<VDStoreTransactionPtr>& pushed,
                                   std::set<std::string> orphanedNames);
    // Discarding: the pending transactions of notes the service knows (oldest first; the identifiers of the notes
    // it never received go to `unpushed`), and the return of modified notes to their reference rows with the
    // changes that could not be discarded on top. Inside the discarding SQL transaction.
    std::vector<VDStoreTransactionPtr> transactionsToDiscard(const std::map<std::int64_t, VDStoreTransactionPtr>& all,
                                                             fnd::SQLiteConnection& db,
                                                             std::set<std::string>* unpushed);
    [[nodiscard]] bool revertModifiedNotes(const std::set<std::string>& unpushed,
                                           const std::vector<VDStoreTransactionPtr>& kept, fnd::SQLiteConnection& conn,
                                           std::vector<std::string>* reverted);
    // Moves the fetched note of one identifier to another and gives its pending transactions the new one; under
    // the store's lock. Returns the other note that was held under the new identifier, which the moved one
    // replaces there (a refresh recorded the service's copy of a created note before the creation committed under
    // that copy's identifier), or null.
    VDNotePtr renameStoreIdInMemory(const std::string& oldStoreId, const std::string& newStoreId);

    // Runs one note change on the caller's thread with the database queue and the store's lock held throughout:
    // `prepare` (a failure there changes nothing), `apply` to the note in memory, the announcement of `announced`,
    // then `work` in one SQL transaction. When the transaction fails, the note's `savedKeys` and row id get their
    // previous values back (announced again), a note that was not fetched before leaves the fetched notes, and the
    // pending transactions are as they were.
    using DatabaseStep = std::function<bool(fnd::SQLiteConnection& db, fnd::Error* error)>;
    [[nodiscard]] bool runNoteChange(const VDNotePtr& note, const std::vector<std::string>& savedKeys,
                                     const std::set<std::string>& announced, const DatabaseStep& prepare,
                                     const std::function<void()>& apply, const DatabaseStep& work, fnd::Error* error);
    // After a committed change: removes the transient files of the transactions that left the outbox with it and
    // lets the outbox take new ones at once. `previous` is the outbox's pending set before the change.
    void finishCommittedChange(const std::map<std::int64_t, VDStoreTransactionPtr>& previous);
    // After a rolled back creation of notes: they leave the fetched notes, the outbox is as it was, and the
    // transient files already renamed in place (`placed`) are removed. Under the store's lock.
    void forgetFailedCreations(const std::vector<VDNotePtr>& notes, const std::vector<std::filesystem::path>& placed,
                               const std::map<std::int64_t, VDStoreTransactionPtr>& previous) VD_REQUIRES(lock_);
    // After a rolled back change: the outbox's pending set is `previous` again. Under the store's lock.
    void restorePendingTransactions(const std::map<std::int64_t, VDStoreTransactionPtr>& previous) VD_REQUIRES(lock_);
    // The database step of most changes: the note's row, then its transactions in order.
    DatabaseStep noteAndTransactionsStep(const VDNotePtr& note, std::vector<VDStoreTransactionPtr> transactions);
    // The single-value changes (creation date, annotation, info).
    [[nodiscard]] bool setNoteValue(const VDNotePtr& note, std::uint32_t type, const char* key,
                                    const char* timestampKey, const fnd::Value& value, fnd::Error* error);

    // A cache that cannot take the data only costs a later read through the service: logged, never fatal.
    void cacheDataLoggingFailure(const fnd::Data& data, const std::string& name, std::int64_t type);
    // Whether a file of the transient folder belongs to a staged batch not made yet.
    bool isStagedTransientFile(const std::filesystem::path& url) const;
    // Removes one transient file; a file already gone is no failure, any other failure is logged.
    void removeTransientFileLoggingFailure(const std::string& name, bool isThumbnail);

    void attachCacheHandlers();

    // The store's lock: it guards the notes in memory and keeps their changes and the outbox's in step (the outbox's
    // own lock is taken inside it, never around it). Recursive: a change holding it calls operations that take it.
    mutable VDRecursiveMutex lock_;
    VDNoteStoreOutbox outbox_;
    VDNoteRows rows_;
    std::filesystem::path storeURL_;
    fnd::Dictionary configuration_;
    std::map<std::string, std::unique_ptr<fnd::ObservationToken>> privateObservers_;
    fnd::OperationQueuePtr resourceRetrievalQueue_;
    // Made with the store, after its other fields: it refers to the store, which outlives it.
    std::unique_ptr<VDNoteSyncEngine> syncEngine_;
    fnd::SQLiteDatabasePtr database_;
    VDNoteResourceCaches caches_;
    std::atomic<bool> notifiesNoteChanges_{false};
    std::atomic<bool> isReadOnly_{false};
    std::atomic<bool> cacheCleanupRunning_{false};
    std::atomic<bool> transientCleanupRunning_{false};
    // The transient names of staged batches not made yet, which the transient clean-up must not touch.
    mutable VDMutex stagedNamesMutex_;
    std::set<std::string> stagedNames_ VD_GUARDED_BY(stagedNamesMutex_);
    fnd::Observable<std::vector<VDNotePtr>> notes_;
    fnd::Observable<VDTagSet> tags_;
    mutable VDMutex centerMutex_;
    std::shared_ptr<fnd::NotificationCenter> notificationCenter_ VD_GUARDED_BY(centerMutex_);
    mutable VDMutex statsMutex_;
    std::optional<fnd::Dictionary> savedStats_ VD_GUARDED_BY(statsMutex_);
    mutable VDMutex writerIdMutex_;
    std::string writerId_ VD_GUARDED_BY(writerIdMutex_);
};
