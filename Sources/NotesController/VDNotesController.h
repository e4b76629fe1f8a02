// VDNotesController: the one registry of the loaded note stores and the object through which the interface
// reaches them. It owns the list of loaded stores, the notification centre it hands to each of them, the merged
// notes and tags of all loaded stores, the tag colours (kept in the cloud key-value store) and the timer that
// works off the stores' system-search index requests. It alone creates, loads, starts, stops and unloads stores;
// the per-type records of which stores exist and which types are switched on live in the standard user defaults.
// It also keeps a registry of the store folders that are open, so that no folder is ever opened by two stores.
//
// Ownership: sharedController() lives for the process; create() makes an independent controller (tests).
// Threads: flows and setNoteStores() are called on the main queue and answer there; the lists are replaced whole,
// so background readers see a whole list. Every wait of a flow for a store is bounded (VDServiceWaitTimeout).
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
#include <vector>

#include "Foundation/NotificationCenter.h"
#include "Foundation/Observable.h"
#include "Foundation/ObservationToken.h"
#include "Foundation/RunLoopTimer.h"
#include "Foundation/Value.h"
#include "Graphics/Color.h"
#include "VDNote.h"
#include "VDNoteStore.h"

// Posted on the default centre, object the controller, when tag colours changed on another device.
inline constexpr const char* VDNotesControllerTagColorDidChangeExternallyNotification =
    "VDNotesControllerTagColorDidChangeExternallyNotification";
// Posted by the application shell with {"networkReachable": bool} once the network status has settled.
inline constexpr const char* VDNetworkReachabilityDidChangeNotification = "VDNetworkReachabilityDidChangeNotification";

// Keys of a load result record.
inline constexpr const char* VDNoteStoreLoadResultStoreNameKey = "storeName";
inline constexpr const char* VDNoteStoreLoadResultKey = "result";
inline constexpr const char* VDNoteStoreLoadResultSyncStateKey = "syncState";
inline constexpr const char* VDNoteStoreLoadResultSyncErrorKey = "syncError";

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
    std::string storeName;
    std::int64_t result = VDNoteStoreLoadResultFailed;
    VDNoteStorePtr representedObject;
    std::optional<std::int64_t> syncState;
    std::optional<fnd::Error> syncError;

    fnd::Dictionary dictionaryRepresentation() const;
};
using VDNoteStoreLoadRecords = std::vector<VDNoteStoreLoadRecord>;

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
    static std::filesystem::path noteStoreURLWithName(const std::string& name);
    static std::filesystem::path makeUniqueStoreURLForStoreType(const std::string& storeType);
    std::optional<std::vector<std::filesystem::path>> noteStoreURLsForStoreType(const std::string& storeType) const;
    static std::filesystem::path configurationFileURLForNoteStoreWithName(const std::string& name);
    static bool validateConfigurationFileForNoteStoreWithName(const std::string& name,
                                                              std::filesystem::path* configurationFileURL,
                                                              fnd::Dictionary* configuration);
    // A store for a valid folder, or nullptr. A folder that is open already gives its open store, and
    // `alreadyOpen` (when given) tells so.
    VDNoteStorePtr prepareNoteStoreWithName(const std::string& name, bool* alreadyOpen = nullptr);
    static void deleteContentsForNoteStoreWithName(const std::optional<std::string>& name);
    // Main queue.
    void removeUserDefaultsForStoreWithStoreType(const std::string& storeType, const std::string& name);
    // The open store of a folder, if any.
    VDNoteStorePtr openNoteStoreWithName(const std::string& name) const;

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
    // Adds a store to the registry of open folders unless its folder is open already; returns the open store.
    VDNoteStorePtr registerOpenStore(const VDNoteStorePtr& store);
    void forgetOpenStore(const VDNoteStore* store);
    void handleExternalKeyValueChange(const fnd::Notification& notification);
    static std::optional<fnd::Error> activationError(const VDNoteStoreLoadRecords& records);

    mutable std::mutex mutex_;
    std::vector<VDNoteStorePtr> noteStores_;
    fnd::Observable<std::vector<VDNotePtr>> notes_;
    fnd::Observable<VDTagSet> tags_;
    std::shared_ptr<fnd::NotificationCenter> notificationCenter_;
    std::map<std::string, std::unique_ptr<fnd::ObservationToken>> registeredObservers_;
    std::map<std::string, std::int64_t> tagColorLookup_;
    fnd::RunLoopTimerPtr spotlightScheduler_;
    std::atomic<bool> spotlightIndexingInProgress_{false};

    mutable std::recursive_mutex openStoresMutex_;
    std::map<std::string, std::weak_ptr<VDNoteStore>> openStores_;
};
