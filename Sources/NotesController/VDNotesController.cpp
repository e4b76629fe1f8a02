/*
 * Merges the notes and tags of the loaded stores into one list and one set, and answers questions
 * about stores, store types and what may be edited. create() builds a controller, and init() then
 * subscribes it to two process-wide notifications. setNoteStores() swaps the store list and
 * subscribes to each store, whose later changes come back through updateNotes() and updateTags(),
 * which rebuild the merged values from all stores. mutex_ guards the store list and the observer
 * map; the queries work on a copy from noteStores(), so no store is called with the lock held.
 */
#include "VDNotesController.h"

#include <algorithm>
#include <cinttypes>

#include "EXDebug.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/QueueCheck.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Foundation/UserDefaults.h"
#include "NoteStoreConstants.h"
#include "VDNoteStoreSyncing.h"

// An unset optional leaves its key out rather than storing a null, so readers must test for
// presence. A record with result 3 and only loadError set yields storeName, result and loadError.
// representedObject is not carried over.
fnd::Dictionary VDNoteStoreLoadRecord::dictionaryRepresentation() const {
    fnd::Dictionary d{{VDNoteStoreLoadResultStoreNameKey, storeName}, {VDNoteStoreLoadResultKey, result}};
    if (syncState) {
        d[VDNoteStoreLoadResultSyncStateKey] = static_cast<std::int64_t>(*syncState);
    }
    if (syncError) {
        d[VDNoteStoreLoadResultSyncErrorKey] = fnd::Dictionary{
            {"domain", syncError->domain}, {"code", syncError->code}, {"userInfo", syncError->userInfo}};
    }
    if (loadError) {
        d[VDNoteStoreLoadResultLoadErrorKey] = fnd::Dictionary{
            {"domain", loadError->domain}, {"code", loadError->code}, {"userInfo", loadError->userInfo}};
    }
    return d;
}

// The function-local static is initialized once, even when several threads make the first call
// together.
std::shared_ptr<VDNotesController> VDNotesController::sharedController() {
    static std::shared_ptr<VDNotesController> shared = create();
    return shared;
}

// Construction takes two steps because init() calls weak_from_this(), which gives an empty pointer
// until a shared_ptr owns the object. Calling init() from the constructor would leave observers
// that never reach the controller.
std::shared_ptr<VDNotesController> VDNotesController::create() {
    std::shared_ptr<VDNotesController> controller(new VDNotesController());
    controller->init();
    return controller;
}

VDNotesController::VDNotesController() : notificationCenter_(std::make_shared<fnd::NotificationCenter>()) {}

void VDNotesController::init() {
    // The observer blocks hold the controller weakly. The controller owns their tokens, so a
    // strong capture would let the subscriptions keep it alive; once it is gone, lock() gives null
    // and a late notification does nothing.
    std::weak_ptr<VDNotesController> weakSelf = weak_from_this();
    auto kvsObserver = fnd::NotificationCenter::defaultCenter().addObserver(
        fnd::kUbiquitousKeyValueStoreDidChangeExternallyNotification, nullptr, nullptr,
        [weakSelf](const fnd::Notification& notification) {
            if (auto self = weakSelf.lock()) {
                self->handleExternalKeyValueChange(notification);
            }
        });
    auto reachabilityObserver = fnd::NotificationCenter::defaultCenter().addObserver(
        VDNetworkReachabilityDidChangeNotification, nullptr, fnd::DispatchQueue::main(),
        [weakSelf](const fnd::Notification& notification) {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            auto it = notification.userInfo.find("networkReachable");
            // A notification without the key counts as unreachable, so it restarts nothing.
            const bool reachable = it != notification.userInfo.end() && it->second.boolValue();
            EXLogVerbose("[REACH] Reachability status changed: %d", reachable ? 1 : 0);
            if (reachable) {
                self->restartNoteStoreSyncingIfNeeded();
            }
        });
    {
        std::lock_guard lock(mutex_);
        registeredObservers_["ubiquitousKeyValueStore"] = std::move(kvsObserver);
        registeredObservers_["reachability"] = std::move(reachabilityObserver);
    }
    updateTagColorLookup();
}

// The timer is invalidated explicitly, while the observer tokens end with registeredObservers_
// when the members are destroyed after this body.
VDNotesController::~VDNotesController() {
    if (spotlightScheduler_) {
        spotlightScheduler_->invalidate();
    }
}

// The address tells apart stores of the same type: a store at 0x1000 with "storeNotes" gives
// "storeNotes(0x1000)". An address can be reused after a store is freed, so its entries have to
// leave the map while the store still exists.
std::string VDNotesController::storeKey(const char* prefix, const VDNoteStore* store) {
    return ex_format("%s(0x%lx)", prefix, static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(store)));
}

std::vector<std::string> VDNotesController::registeredObserverKeys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& [key, token] : registeredObservers_) {
        keys.push_back(key);
    }
    return keys;
}

// Returns a copy whose shared pointers keep the stores alive while the caller walks it, even if
// setNoteStores() replaces the list meanwhile.
std::vector<VDNoteStorePtr> VDNotesController::noteStores() const {
    std::lock_guard lock(mutex_);
    return noteStores_;
}

void VDNotesController::setNoteStores(std::vector<VDNoteStorePtr> stores) {
    fnd::checkMainQueue("the notes controller");
    std::vector<std::unique_ptr<fnd::ObservationToken>> released;
    {
        std::lock_guard lock(mutex_);
        // Compares pointers in order: going from [A, B] to [B, A] is a change and renews all store
        // observers.
        if (stores == noteStores_) {
            return;
        }
        // The keys come from the old list, so this has to run before noteStores_ is overwritten.
        // Stores that stay in the new list lose their observers too and get new ones below.
        for (const auto& store : noteStores_) {
            for (const char* prefix : {"storeNotes", "storeTags"}) {
                auto it = registeredObservers_.find(storeKey(prefix, store.get()));
                if (it != registeredObservers_.end()) {
                    released.push_back(std::move(it->second));
                    registeredObservers_.erase(it);
                }
            }
        }
        noteStores_ = stores;
    }
    // Tokens end outside the lock: ending waits for a block that may be running updateNotes on another thread.
    released.clear();
    // Needed even though the observers below ask for an initial call: with an empty list there are
    // none, and the notes and tags of the removed stores would remain.
    updateNotes();
    updateTags();

    std::weak_ptr<VDNotesController> weakSelf = weak_from_this();
    for (const auto& store : stores) {
        auto notesToken = store->notes().observe({.initial = true}, nullptr, [weakSelf](const auto&) {
            if (auto self = weakSelf.lock()) {
                self->updateNotes();
            }
        });
        auto tagsToken = store->tags().observe({.initial = true}, nullptr, [weakSelf](const auto&) {
            if (auto self = weakSelf.lock()) {
                self->updateTags();
            }
        });
        // Locked only after both subscriptions, because an observer's call to updateNotes() or
        // updateTags() takes mutex_ through noteStores(), and a std::mutex cannot be locked twice
        // by one thread.
        std::lock_guard lock(mutex_);
        registeredObservers_[storeKey("storeNotes", store.get())] = std::move(notesToken);
        registeredObservers_[storeKey("storeTags", store.get())] = std::move(tagsToken);
    }
    observableNoteStores_.set(std::move(stores));
}

// Joins the lists in store order without removing duplicates: [n1, n2] and [n3] give [n1, n2, n3].
void VDNotesController::updateNotes() {
    std::vector<VDNotePtr> merged;
    for (const auto& store : noteStores()) {
        auto notes = store->notes().get();
        merged.insert(merged.end(), notes.begin(), notes.end());
    }
    // Setting only on a difference spares the observers of notes_ a change that is none; a new
    // order does count as a difference.
    if (merged != notes_.get()) {
        notes_.set(merged);
    }
    EXLogVerbose("Notes updated: %zu notes", notes_.get().size());
}

// Builds a set union, so a tag used in two stores appears once.
void VDNotesController::updateTags() {
    VDTagSet merged;
    for (const auto& store : noteStores()) {
        auto tags = store->tags().get();
        merged.insert(tags.begin(), tags.end());
    }
    if (merged != tags_.get()) {
        // Set before the colours are assigned, since assignColorsToTags() weighs colour use among
        // the merged tags, which must already include the new ones.
        tags_.set(merged);
        assignColorsToTags(merged);
    }
    EXLogVerbose("Tags updated: %zu tags", tags_.get().size());
}

// Lowercasing makes "Local" and "local" share the key "local-enabled".
std::string VDNotesController::storeTypeEnabledKey(const std::string& storeType) {
    return fnd::asciiLowercased(storeType) + "-enabled";
}

bool VDNotesController::isStoreTypeActivated(const std::string& storeType) const {
    return fnd::UserDefaults::standard().boolForKey(storeTypeEnabledKey(storeType));
}

// Not the negation of isStoreTypeActivated(): a missing value gives false here, as does a text,
// while a stored false or 0 gives true. A missing value is normal and logs no warning.
bool VDNotesController::isStoreTypeDeactivated(const std::string& storeType) const {
    // Only a boolean or a number says the user switched the kind off; anything else counts as never configured.
    const auto value = fnd::UserDefaults::standard().objectForKey(storeTypeEnabledKey(storeType));
    if (!value.isNull() && !value.isNumber()) {
        EXLogWarning("The user default \"%s\" is neither a boolean nor a number: the kind counts as never configured",
                     storeTypeEnabledKey(storeType).c_str());
        return false;
    }
    return !value.isNull() && !value.boolValue();
}

std::vector<std::string> VDNotesController::activatedStoreTypes() const {
    std::vector<std::string> types;
    for (const auto& type : VDNoteStore::storeTypes()) {
        if (isStoreTypeActivated(type)) {
            types.push_back(type);
        }
    }
    return types;
}

// Follows the order of storeTypes(); a type that was never configured is left out.
std::vector<std::string> VDNotesController::disabledStoreTypes() const {
    std::vector<std::string> types;
    for (const auto& type : VDNoteStore::storeTypes()) {
        if (isStoreTypeDeactivated(type)) {
            types.push_back(type);
        }
    }
    return types;
}

// Matches the type exactly, including case, unlike the user-defaults key. A returned list has at
// least one store.
std::optional<std::vector<VDNoteStorePtr>> VDNotesController::noteStoresWithType(const std::string& storeType) const {
    std::vector<VDNoteStorePtr> found;
    for (const auto& store : noteStores()) {
        if (store->type() == storeType) {
            found.push_back(store);
        }
    }
    if (found.empty()) {
        return std::nullopt;
    }
    return found;
}

bool VDNotesController::isNetworkActive() const {
    const auto stores = noteStores();
    return std::any_of(stores.begin(), stores.end(), [](const auto& store) { return store->isNetworkActive(); });
}

void VDNotesController::restartNoteStoreSyncingIfNeeded() {
    EXLogVerbose("Trying to restart stopped note stores");
    for (const auto& store : noteStores()) {
        // Stores in any other state are left alone. The block copies the shared pointer, so the
        // store outlives an unload that happens before the block runs.
        if (vd_sync::syncStatus(*store) == VDSyncStatus::Stopped) {
            // Asked for on a global queue: the start waits on the store while another start or stop of it runs,
            // and this is called on the main queue.
            fnd::DispatchQueue::global()->async([store] { vd_sync::startSyncing(*store, {}); });
        }
    }
}

// One writable store is enough; with no stores loaded the answer is false.
bool VDNotesController::canAddNote() const {
    const auto stores = noteStores();
    return std::any_of(stores.begin(), stores.end(), [](const auto& store) { return !store->isReadOnly(); });
}

bool VDNotesController::canModifyNote(const VDNotePtr& note) const {
    return note && !note->isReadOnly();
}

// std::all_of is true for an empty range, so the explicit check is what makes an empty selection
// unmodifiable.
bool VDNotesController::canModifyNotes(const std::vector<VDNotePtr>& notes) const {
    return !notes.empty() &&
           std::all_of(notes.begin(), notes.end(), [this](const auto& n) { return canModifyNote(n); });
}

// For one writable and one read-only note this is true where canModifyNotes() is false. An empty
// selection gives false without a check.
bool VDNotesController::canModifySubsetOfNotesInNotes(const std::vector<VDNotePtr>& notes) const {
    return std::any_of(notes.begin(), notes.end(), [this](const auto& n) { return canModifyNote(n); });
}

// Looks for a writable target other than the note's own store; whether the note itself is
// read-only does not matter. With A read-only and B writable, a note in A qualifies, but a note in
// B does not.
bool VDNotesController::canMoveOrCopyNote(const VDNotePtr& note) const {
    const auto own = note ? note->store() : nullptr;
    const auto stores = noteStores();
    return std::any_of(stores.begin(), stores.end(),
                       [&](const auto& store) { return store != own && !store->isReadOnly(); });
}

// Each note is tested against its own store, so notes from different stores may have different
// targets. An empty selection gives false.
bool VDNotesController::canMoveOrCopyNotes(const std::vector<VDNotePtr>& notes) const {
    return !notes.empty() &&
           std::all_of(notes.begin(), notes.end(), [this](const auto& n) { return canMoveOrCopyNote(n); });
}

bool VDNotesController::canMoveOrCopySubsetOfNotesInNotes(const std::vector<VDNotePtr>& notes) const {
    return std::any_of(notes.begin(), notes.end(), [this](const auto& n) { return canMoveOrCopyNote(n); });
}
