// VDNotesController: the one registry of the loaded note stores and the object through which the interface
// reaches them. It owns the list of loaded stores, the notification centre it hands to each of them, the merged
// notes and tags of all loaded stores, the tag colours (kept in the cloud key-value store) and the timer that
// works off the stores' system-search index requests. It alone creates, loads, starts, stops and unloads stores;
// the per-type records of which stores exist and which types are switched on live in the standard user defaults.
// It also keeps a registry of the store folders that are open, so that no folder is ever opened by two stores.
// No store folder is ever deleted because its configuration could not be read: it is moved whole into
// "Note Stores/Damaged" and the shell is told (takeSetAsideNoteStores()); store names read from the user defaults
// or files are checked before they name a path.
//
// Ownership: sharedController() lives for the process; create() makes an independent controller (tests).
// Threads: flows and setNoteStores() are called on the main queue and answer there; the lists are replaced whole,
// so background readers see a whole list. Every wait of a flow for a store is bounded (VDServiceWaitTimeout), and
// stores are started and stopped from global queues, never from the main queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/NotificationCenter.h"
#include "Foundation/Observable.h"
#include "Foundation/ObservationToken.h"
#include "Foundation/RunLoopTimer.h"
#include "Foundation/Value.h"
#include "Graphics/Color.h"
#include "VDNote.h"
#include "VDNoteStore.h"
#include "VDThreadAnnotations.h"

// Posted on the default centre, object the controller, when tag colours changed on another device.
inline constexpr const char* VDNotesControllerTagColorDidChangeExternallyNotification =
    "VDNotesControllerTagColorDidChangeExternallyNotification";
// Posted by the application shell once it has loaded the note stores.
inline constexpr const char* kVDApplicationDidFinishLoadingNoteStoresNotification =
    "VDApplicationDidFinishLoadingNoteStoresNotification";
// Posted by the store settings when a new store has been configured.
inline constexpr const char* VDApplicationDidConfiguredNewStoreNotification =
    "VDApplicationDidConfiguredNewStoreNotification";
// Posted by the application shell with {"networkReachable": bool} once the network status has settled.
inline constexpr const char* VDNetworkReachabilityDidChangeNotification = "VDNetworkReachabilityDidChangeNotification";

// Keys of a load result record.
inline constexpr const char* VDNoteStoreLoadResultStoreNameKey = "storeName";
inline constexpr const char* VDNoteStoreLoadResultKey = "result";
inline constexpr const char* VDNoteStoreLoadResultSyncStateKey = "syncState";
inline constexpr const char* VDNoteStoreLoadResultSyncErrorKey = "syncError";
inline constexpr const char* VDNoteStoreLoadResultLoadErrorKey = "loadError";

enum VDNoteStoreLoadResult : std::int64_t {
    VDNoteStoreLoadResultAdded = 0,
    VDNoteStoreLoadResultLoaded = 1,
    VDNoteStoreLoadResultAlreadyLoaded = 2,
    VDNoteStoreLoadResultFailed = 3,
};

enum VDStoreActivationResult : std::int64_t {
    VDStoreActivationResultDone = 0,
    VDStoreActivationResultFailed = 1,
    VDStoreActivationResultNotLinked = 2,
};

// One store after loading or adding. The dictionary form carries the keys above; the store itself is the
// record's `representedObject` (results 0 to 2).
struct VDNoteStoreLoadRecord {
    VDNoteStoreLoadRecord() = default;
    VDNoteStoreLoadRecord(std::string storeName, std::int64_t result, VDNoteStorePtr representedObject = nullptr,
                          std::optional<VDSyncStatus> syncState = std::nullopt,
                          std::optional<fnd::Error> syncError = std::nullopt,
                          std::optional<fnd::Error> loadError = std::nullopt)
        : storeName(std::move(storeName)), result(result), representedObject(std::move(representedObject)),
          syncState(syncState), syncError(std::move(syncError)), loadError(std::move(loadError)) {}

    std::string storeName;
    std::int64_t result = VDNoteStoreLoadResultFailed;
    VDNoteStorePtr representedObject;
    std::optional<VDSyncStatus> syncState;
    std::optional<fnd::Error> syncError;
    // Why the store could not be opened (result 3): the store, the file and the cause.
    std::optional<fnd::Error> loadError;

    fnd::Dictionary dictionaryRepresentation() const;
};
using VDNoteStoreLoadRecords = std::vector<VDNoteStoreLoadRecord>;

// A store folder that could not be used as it was (its configuration was missing, unreadable or invalid, or it
// held changes never sent to its service when it was to be cleared) and that was moved whole into the folder
// "Damaged" of "Note Stores" rather than deleted, so that none of its notes is lost.
struct VDSetAsideNoteStore {
    std::string storeName;
    std::string storeType;
    // Where the folder is now: "Note Stores/Damaged/<name> <yyyy-MM-dd HH-mm-ss>".
    std::filesystem::path folder;
    // Why it was moved: names the file and the cause.
    std::string reason;
};

// A folder of a switched-off kind that deleting unused folders kept: its database holds changes never sent
// (`pendingChanges` of them), or its database or configuration could not be read (nullopt).
struct VDKeptNoteStore {
    std::string storeName;
    std::string storeType;
    std::optional<std::int64_t> pendingChanges;
};

class VDNotesController : public std::enable_shared_from_this<VDNotesController> {
public:
    static constexpr std::int64_t NotFound = std::numeric_limits<std::int64_t>::max();

    static std::shared_ptr<VDNotesController> sharedController();
    static std::shared_ptr<VDNotesController> create();
    ~VDNotesController();
    VDNotesController(const VDNotesController&) = delete;
    VDNotesController& operator=(const VDNotesController&) = delete;

    // ---- Registry -------------------------------------------------------------------------------------------------

    std::vector<VDNoteStorePtr> noteStores() const;
    // Main queue. An equal list (same stores, same order) changes nothing.
    void setNoteStores(std::vector<VDNoteStorePtr> stores);
    // The same list, observable: set by setNoteStores after a change, once the notes and tags follow the new list.
    fnd::Observable<std::vector<VDNoteStorePtr>>& observableNoteStores() { return observableNoteStores_; }
    fnd::Observable<std::vector<VDNotePtr>>& notes() { return notes_; }
    fnd::Observable<VDTagSet>& tags() { return tags_; }
    const std::shared_ptr<fnd::NotificationCenter>& notificationCenter() const { return notificationCenter_; }
    // Keys of the observers the controller keeps ("ubiquitousKeyValueStore", "reachability", and one notes and one
    // tags observer per loaded store).
    std::vector<std::string> registeredObserverKeys() const;

    static std::string storeTypeEnabledKey(const std::string& storeType);
    bool isStoreTypeActivated(const std::string& storeType) const;
    bool isStoreTypeDeactivated(const std::string& storeType) const;
    std::vector<std::string> activatedStoreTypes() const;
    std::vector<std::string> disabledStoreTypes() const;
    // nullopt when no loaded store has the type.
    std::optional<std::vector<VDNoteStorePtr>> noteStoresWithType(const std::string& storeType) const;
    bool isNetworkActive() const;
    void restartNoteStoreSyncingIfNeeded();
    void updateNotes();
    void updateTags();

    bool canAddNote() const;
    bool canModifyNote(const VDNotePtr& note) const;
    bool canModifyNotes(const std::vector<VDNotePtr>& notes) const;
    bool canModifySubsetOfNotesInNotes(const std::vector<VDNotePtr>& notes) const;
    bool canMoveOrCopyNote(const VDNotePtr& note) const;
    bool canMoveOrCopyNotes(const std::vector<VDNotePtr>& notes) const;
    bool canMoveOrCopySubsetOfNotesInNotes(const std::vector<VDNotePtr>& notes) const;

    // ---- Store folders (synchronous, any thread) -------------------------------------------------------------------

    static std::filesystem::path noteStoreRootDirectoryURL();
    // Where damaged store folders are moved: "Damaged" in the root.
    static std::filesystem::path damagedNoteStoresDirectoryURL();
    // Whether a store name read from the user defaults or a file may name a folder of the root: not empty, not
    // "." or "..", no "/" and no control character. Every operation that turns a name into a path checks it and
    // refuses an unsafe name with an error line.
    static bool isValidNoteStoreName(const std::string& name);
    static std::filesystem::path noteStoreURLWithName(const std::string& name);
    static std::filesystem::path makeUniqueStoreURLForStoreType(const std::string& storeType);
    std::optional<std::vector<std::filesystem::path>> noteStoreURLsForStoreType(const std::string& storeType) const;
    static std::filesystem::path configurationFileURLForNoteStoreWithName(const std::string& name);
    // False for an unsafe name, a missing folder or configuration file, a file that does not read as a dictionary
    // or names an unknown store type; the error then says which file and why.
    static bool validateConfigurationFileForNoteStoreWithName(const std::string& name,
                                                              std::filesystem::path* configurationFileURL,
                                                              fnd::Dictionary* configuration,
                                                              fnd::Error* error = nullptr);
    // A store for a valid folder, or nullptr (with the cause in `error`). A folder that is open already gives its
    // open store, and `alreadyOpen` (when given) tells so.
    VDNoteStorePtr prepareNoteStoreWithName(const std::string& name, bool* alreadyOpen = nullptr,
                                            fnd::Error* error = nullptr);
    // The transactions waiting in the notes database of a store folder, read through a read-only connection:
    // 0 when the folder has no database; nullopt when the database cannot be read (it may hold some).
    static std::optional<std::int64_t> queuedTransactionCountForNoteStoreWithName(const std::string& name);
    // Moves a store folder whole to "Damaged/<name> <yyyy-MM-dd HH-mm-ss>" (a number is added when that exists)
    // and writes an error line with the reason. Nothing when the name is unsafe or the folder is missing; nullopt
    // (with the error) when the move failed, and the folder then stays where it was.
    static std::optional<VDSetAsideNoteStore> setNoteStoreAside(const std::string& name, const std::string& storeType,
                                                                const std::string& reason, fnd::Error* error = nullptr);
    // Removes a store folder and its two disk caches. An unsafe name removes nothing (error line). A folder whose
    // notes database holds transactions, or cannot be read to tell, is moved aside instead of deleted, so that
    // no change that was never sent is lost; the result then says where it went.
    static std::optional<VDSetAsideNoteStore> deleteContentsForNoteStoreWithName(const std::optional<std::string>& name,
                                                                                 const std::string& storeType = {});
    // Main queue.
    void removeUserDefaultsForStoreWithStoreType(const std::string& storeType, const std::string& name);
    // The open store of a folder, if any.
    VDNoteStorePtr openNoteStoreWithName(const std::string& name) const;
    // The store folders this controller moved aside since the last call, oldest first; the application shell
    // takes them to tell the user. Any thread.
    std::vector<VDSetAsideNoteStore> takeSetAsideNoteStores();

    // ---- Flows (call on the main queue; handlers run there) -----------------------------------------------------

    using ActivationHandler = std::function<void(std::int64_t result, const std::optional<VDNoteStoreLoadRecords>&,
                                                 const std::optional<fnd::Error>& error)>;
    using RecordHandler = std::function<void(const VDNoteStoreLoadRecord&)>;
    using RecordsHandler = std::function<void(const VDNoteStoreLoadRecords&)>;
    using Handler = std::function<void()>;

    void activateStoreType(const std::string& storeType, ActivationHandler handler);
    void deactivateStoreType(const std::string& storeType, Handler handler = {});
    void addNoteStoreWithConfiguration(const fnd::Dictionary& configuration, RecordHandler handler = {});
    void removeNoteStore(const VDNoteStorePtr& store, Handler handler = {});
    void loadNoteStoresWithNames(const std::vector<std::string>& names, RecordsHandler loadCompleted = {},
                                 RecordsHandler syncCompleted = {});
    void startSyncingNoteStoresWithCompletionHandler(Handler handler = {});
    void unloadNoteStores(const std::vector<VDNoteStorePtr>& stores, Handler handler = {});
    void reloadNoteStoresWithLoadCompletedHandler(RecordsHandler loadCompleted = {}, RecordsHandler syncCompleted = {});
    void deleteDeactivatedNoteStoresContentsWithCompletionHandler(Handler handler = {});
    // Deletes the folders of the kinds the user switched off (never "local") with their disk caches, reading each
    // folder's transactions first (read-only, store not loaded): a folder with unsent changes, or one whose database
    // or configuration cannot be read, is kept where it is, its name stays in the kind's record and the kind stays
    // off; a kind left with no folder loses its records. The handler gets the kept folders, on the main queue.
    using KeptStoresHandler = std::function<void(const std::vector<VDKeptNoteStore>&)>;
    void deleteUnusedNoteStoresContentsWithCompletionHandler(KeptStoresHandler handler);
    void clearDiskCacheWithCompletionHandler(Handler handler = {});

    // ---- Tag colours -----------------------------------------------------------------------------------------------

    static const std::vector<gfx::Color>& tagsIndexedColors();
    static const std::vector<std::string>& identifiersForTagsIndexedColors();
    static std::string _KVSColorKeyForTag(const std::optional<std::string>& tag);
    static std::string _KVSUseDateKeyForTag(const std::optional<std::string>& tag);
    static std::optional<std::string> _tagFromKVSColorKey(const std::string& key);
    static std::optional<std::string> _tagFromKVSUseDateKey(const std::string& key);
    std::map<std::string, std::int64_t> tagColorLookup() const;
    void updateTagColorLookup();
    void setColorIndex(std::int64_t index, const std::optional<std::string>& tag);
    // Gives each of the tags that has no colour yet the colour least used among the merged tags, counting the ones
    // given before it, with one write of the key-value store for all of them (an import can bring thousands).
    void assignColorsToTags(const VDTagSet& tags);
    void refreshTagColorUsage(const std::string& tag);
    void archiveTagsIfNeeded();
    std::int64_t colorIndexForTag(const std::optional<std::string>& tag) const;
    static gfx::Color colorForColorIndex(std::int64_t index);
    gfx::Color colorForTag(const std::optional<std::string>& tag) const;
    std::int64_t suggestedTagColorIndexWithReferencedColorIndexes(
        const std::optional<std::multiset<std::int64_t>>& referenced = std::nullopt) const;

    // ---- System-search scheduler and diagnostics ------------------------------------------------------------------

    void initializeSpotlightScheduler();
    void invalidateSpotlightScheduler();
    // For the end of the program: no pass starts any more (until the scheduler is initialized again), and the pass
    // under way ends after the batch it is working on (spotlightIndexingInProgress() turns false then), so that
    // nothing writes a store's database or the system's index while the process ends.
    void stopSpotlightIndexing();
    fnd::RunLoopTimerPtr spotlightScheduler() const;
    bool spotlightIndexingInProgress() const { return spotlightIndexingInProgress_.load(); }
    // One firing of the scheduler (main queue).
    void spotlightSchedulerFired();

    // Developer diagnostics on random notes; each does nothing when there is no note to pick.
    VDNotePtr testRandomNote() const;
    VDNotePtr testRandomNoteInStore(const VDNoteStorePtr& store) const;
    void testSomething();
    void testAccessImageData();
    void testCreateNoteInLocalStore();
    void testCreateNoteInStore(const VDNoteStorePtr& store);
    void testChangeImageForRandomNoteInStore(const VDNoteStorePtr& store);
    void testChangeAnnotationForRandomNoteInStore(const VDNoteStorePtr& store);
    void testSetPropsOnRandomNote();
    void testSetTagsOnRandomNote();

private:
    VDNotesController();
    void init();

    static std::string storeKey(const char* prefix, const VDNoteStore* store);
    fnd::Value typeRecord(const std::string& storeType) const;
    void addStoreNameToRecord(const std::string& storeType, const std::string& name);
    void removeTypeRecords(const std::string& storeType);
    void rememberSetAside(const std::optional<VDSetAsideNoteStore>& setAside);
    // Background queue. Moves aside the folders of the activated types' recorded names whose configuration is not
    // valid and forgets those names (a type left without names loses its records, so that activating it adds a
    // fresh store); returns the names to load, in order.
    std::vector<std::string> setAsideInvalidRecordedStores(const std::vector<std::string>& types);
    // Adds a store to the registry of open folders unless its folder is open already; returns the open store. The
    // caller holds the registry's lock, so that its look-up and this registration are one step.
    VDNoteStorePtr registerOpenStore(const VDNoteStorePtr& store) VD_REQUIRES(openStoresMutex_);
    // The open store of a folder, with the registry's lock held.
    VDNoteStorePtr openStoreLocked(const std::string& name) const VD_REQUIRES(openStoresMutex_);
    void forgetOpenStore(const VDNoteStore* store);
    void handleExternalKeyValueChange(const fnd::Notification& notification);
    // Records the colours (as now used) and the archiving they cause in one write, then rebuilds the lookup.
    void writeTagColors(const std::map<std::string, std::int64_t>& colors);
    static std::optional<fnd::Error> activationError(const VDNoteStoreLoadRecords& records);

    mutable std::mutex mutex_;
    std::vector<VDNoteStorePtr> noteStores_;
    fnd::Observable<std::vector<VDNoteStorePtr>> observableNoteStores_;
    fnd::Observable<std::vector<VDNotePtr>> notes_;
    fnd::Observable<VDTagSet> tags_;
    std::shared_ptr<fnd::NotificationCenter> notificationCenter_;
    std::map<std::string, std::unique_ptr<fnd::ObservationToken>> registeredObservers_;
    std::map<std::string, std::int64_t> tagColorLookup_;
    fnd::RunLoopTimerPtr spotlightScheduler_;
    std::atomic<bool> spotlightIndexingInProgress_{false};
    std::atomic<bool> spotlightIndexingStopped_{false};

    // The registry of open store folders, any thread. A look-up and the opening that follows it happen under one
    // hold (prepareNoteStoreWithName), through the *Locked functions.
    mutable VDMutex openStoresMutex_;
    std::map<std::string, std::weak_ptr<VDNoteStore>> openStores_ VD_GUARDED_BY(openStoresMutex_);
    std::vector<VDSetAsideNoteStore> setAsideNoteStores_;
};
