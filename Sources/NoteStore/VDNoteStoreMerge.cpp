// Merging pending local changes into note entries field by field, renaming a note when its service gives it an
// identifier, and the counted network actions behind the activity indicator.
#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "VDNoteFormats.h"
#include "VDNoteStore.h"

namespace {

// Applies local changes to note entries, moves a note to a new identifier, and counts running
// network actions. The vector form of vd_noteEntryByModifying passes its transactions in time
// order through the single form, which settles timed fields with localChangeWins or
// laterTimestamp. replaceStoreId must run in a database block: it renames in memory under lock_,
// then updates the tables. The action counts share that lock, and their changes are announced
// through the main queue. In setOrRemove an absent value erases its key, so no empty value is
// stored.
void setOrRemove(VDNoteEntry& entry, const char* key, const auto& value) {
    if (value) {
        entry[key] = fnd::Value(*value);
    } else {
        entry.erase(key);
    }
}

VDTagSet tagsOf(const VDNoteEntry& entry) {
    auto it = entry.find(VDNoteEntryKeyTags);
    return it == entry.end() ? VDTagSet{} : vd_tagsFromValue(it->second);
}

// Whether a local change made at `timestamp` replaces the entry's value of the field timed by `key`: unless the
// entry's time is strictly newer. Equal times go to the local change.
bool localChangeWins(const VDNoteEntry& entry, const char* key, std::int64_t timestamp) {
    // A field with no time, or one that is not a number, counts as older, so the local change
    // wins. With an entry time of 200, a change made at 150 loses and one made at 200 wins.
    auto it = entry.find(key);
    if (it != entry.end() && it->second.isNumber() && it->second.integerValue() > timestamp) {
        EXLogVerbose("server change wins (%s) [MERGE]", key);
        return false;
    }
    EXLogVerbose("local change wins (%s) [MERGE]", key);
    return true;
}

// The time a field takes from a change made at `timestamp` that is applied whatever the entry's time (tags add up,
// the last date pushed stays): never earlier than the entry's own, so that a field's time on the service only moves
// forward, and an older time there can only mean an update made over an older version.
fnd::Value laterTimestamp(const VDNoteEntry& entry, const char* key, std::int64_t timestamp) {
    // With an entry time of 500, a change made at 300 leaves 500, and one made at 600 gives 600.
    auto it = entry.find(key);
    if (it != entry.end() && it->second.isNumber() && it->second.integerValue() > timestamp) {
        return fnd::Value(it->second.integerValue());
    }
    return fnd::Value(timestamp);
}

} // namespace

// Works on a copy and returns it; the caller's entry is not altered. A transaction for another
// note gives the entry back as it was, without the modified mark.
VDNoteEntry vd_noteEntryByModifying(const VDNoteEntry& entry, const VDStoreTransactionPtr& transaction) {
    const std::uint32_t type = transaction->type();
    const auto noteId = transaction->noteId();
    // A create transaction is exempt because it is what gives the entry its identifier. For the
    // others, an absent identifier on both sides counts as a match.
    if (type != VDStoreTransactionTypeCreate) {
        auto storeId = entry.find(VDNoteEntryKeyStoreId);
        std::optional<std::string> entryId;
        if (storeId != entry.end() && storeId->second.isString()) {
            entryId = storeId->second.stringValue();
        }
        if (noteId != entryId) {
            EXLogWarning("Entry <-> Transaction mismatch, skipping");
            return entry;
        }
    }
    const std::int64_t t = transaction->timestamp();
    VDNoteEntry result = entry;
    // Set before the field's own case is decided, so the entry comes out marked modified even when
    // the service's value wins or the type is unknown.
    result[VDNoteEntryKeyModified] = fnd::Value(true);
    result[VDNoteEntryKeyStoreHash] = fnd::Value(std::int64_t{0});
    switch (type) {
    case VDStoreTransactionTypeCreate:
        setOrRemove(result, VDNoteEntryKeyStoreId, noteId);
        setOrRemove(result, VDNoteEntryKeyTransientImageName, transaction->transientImageName());
        setOrRemove(result, VDNoteEntryKeyTransientThumbnailName, transaction->transientThumbnailName());
        // The tags key is written even when the transaction has none, as an empty set. Annotation
        // and info differ: when absent, they leave what the entry held.
        result[VDNoteEntryKeyTags] = vd_valueFromTags(transaction->tags().value_or(VDTagSet{}));
        if (auto annotation = transaction->annotation()) {
            result[VDNoteEntryKeyAnnotation] = fnd::Value(*annotation);
        }
        if (auto info = transaction->info()) {
            result[VDNoteEntryKeyInfo] = fnd::Value(*info);
        }
        setOrRemove(result, VDNoteEntryKeyCreationDate, transaction->creationDate());
        // Every timed field starts at the creation time, also those the transaction did not carry,
        // so later changes have a time to be compared with.
        for (const auto& key : vd_formats::timestampKeys()) {
            result[key] = fnd::Value(t);
        }
        break;
    case VDStoreTransactionTypeRemove:
        // Removal only sets a flag: the other fields and their times stay in the entry.
        result[VDNoteEntryKeyDeleted] = fnd::Value(true);
        break;
    case VDStoreTransactionTypeAddTags:
    case VDStoreTransactionTypeRemoveTags: {
        // Tags are combined one by one instead of replaced, so the entry's other tags survive: {a,
        // b} with b removed gives {a}. Adding a tag already there or removing an absent one
        // changes nothing in the set.
        VDTagSet tags = tagsOf(entry);
        for (const auto& tag : transaction->tags().value_or(VDTagSet{})) {
            if (type == VDStoreTransactionTypeAddTags) {
                tags.insert(tag);
            } else {
                tags.erase(tag);
            }
        }
        result[VDNoteEntryKeyTags] = vd_valueFromTags(tags);
        result[VDNoteEntryKeyTagsTimestamp] = laterTimestamp(entry, VDNoteEntryKeyTagsTimestamp, t);
        break;
    }
    case VDStoreTransactionTypeSetCreationDate:
        // Applied without comparing times: a change made at 300 over an entry time of 500 still
        // sets its date, while the time stays 500.
        setOrRemove(result, VDNoteEntryKeyCreationDate, transaction->creationDate());
        result[VDNoteEntryKeyCreationDateTimestamp] = laterTimestamp(entry, VDNoteEntryKeyCreationDateTimestamp, t);
        break;
    case VDStoreTransactionTypeSetAnnotation:
        if (localChangeWins(entry, VDNoteEntryKeyAnnotationTimestamp, t)) {
            // An absent annotation clears the field, yet the time below is still recorded, so the
            // clearing competes with other changes like any edit.
            setOrRemove(result, VDNoteEntryKeyAnnotation, transaction->annotation());
            result[VDNoteEntryKeyAnnotationTimestamp] = fnd::Value(t);
        }
        break;
    case VDStoreTransactionTypeSetInfo:
        if (localChangeWins(entry, VDNoteEntryKeyInfoTimestamp, t)) {
            setOrRemove(result, VDNoteEntryKeyInfo, transaction->info());
            result[VDNoteEntryKeyInfoTimestamp] = fnd::Value(t);
        }
        break;
    case VDStoreTransactionTypeSetImage:
        if (localChangeWins(entry, VDNoteEntryKeyImageTimestamp, t)) {
            setOrRemove(result, VDNoteEntryKeyTransientImageName, transaction->transientImageName());
            result[VDNoteEntryKeyImageTimestamp] = fnd::Value(t);
        } else {
            // The service's image is newer: the local one must not be pushed.
            result[VDNoteEntryKeyTransientImageName] = fnd::Value("staleImage");
        }
        break;
    case VDStoreTransactionTypeSetThumbnail:
        if (localChangeWins(entry, VDNoteEntryKeyThumbnailTimestamp, t)) {
            setOrRemove(result, VDNoteEntryKeyTransientThumbnailName, transaction->transientThumbnailName());
            result[VDNoteEntryKeyThumbnailTimestamp] = fnd::Value(t);
        } else {
            // As for images, the marker takes the place of the transient name, and the entry keeps
            // its newer time.
            result[VDNoteEntryKeyTransientThumbnailName] = fnd::Value("staleThumbnail");
        }
        break;
    default:
        break;
    }
    return result;
}

// Times must not go backwards: 10, 10, 12 passes, while 10, 9 throws. Each step starts from the
// previous result, so changes after a create are checked against the identifier it set. An empty
// list returns a plain copy.
VDNoteEntry vd_noteEntryByModifying(const VDNoteEntry& entry, const std::vector<VDStoreTransactionPtr>& transactions) {
    VDNoteEntry result = entry;
    std::optional<std::int64_t> previous;
    for (const auto& transaction : transactions) {
        if (previous && transaction->timestamp() < *previous) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "transaction.timestamp < t");
        }
        previous = transaction->timestamp();
        result = vd_noteEntryByModifying(result, transaction);
    }
    return result;
}

// Both identifiers are required, and a missing one throws before anything is renamed. A note that
// already held the new identifier in memory is handed out through displaced, when the caller
// passes it.
bool VDNoteStore::replaceStoreId(const std::optional<std::string>& oldStoreId,
                                 const std::optional<std::string>& newStoreId, fnd::SQLiteConnection& db,
                                 fnd::Error* error, VDNotePtr* displaced) {
    checkInDatabaseBlock("the renaming of a note");
    if (!oldStoreId) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "pstoreId == nil");
    }
    if (!newStoreId) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "nstoreId == nil");
    }
    VDNotePtr replaced = renameStoreIdInMemory(*oldStoreId, *newStoreId);
    if (displaced) {
        *displaced = std::move(replaced);
    }
    // The order follows the placeholders, new identifier first and old second, and serves both
    // statements. The second runs only if the first succeeded.
    fnd::SQLiteArguments arguments = {fnd::Value(*newStoreId), fnd::Value(*oldStoreId)};
    bool ok = db.executeUpdate("UPDATE notes SET storeId = ? WHERE storeId = ?", arguments);
    if (!ok) {
        EXLogError("update notes error");
    } else if (!(ok = db.executeUpdate("UPDATE transactions SET noteId = ? WHERE noteId = ?", arguments))) {
        EXLogError("update transactions error");
    }
    if (!ok) {
        fnd::Error failure = db.lastError();
        EXLogError("Error: %s", failure.description().c_str());
        fnd::setError(error, failure);
        return false;
    }
    if (db.changes() > 0) {
        moveCachedDataFromName(*oldStoreId, *newStoreId, VDNoteStoreResourceTypeImage);
        moveCachedDataFromName(*oldStoreId, *newStoreId, VDNoteStoreResourceTypeThumbnail);
    }
    return true;
}

// Even when the note is not in memory, the outbox and the record of renames are updated, so
// pending changes follow the new identifier.
VDNotePtr VDNoteStore::renameStoreIdInMemory(const std::string& oldStoreId, const std::string& newStoreId) {
    VDRecursiveMutexLock lock(lock_);
    VDNotePtr displaced;
    auto it = fetchedNotes_.find(oldStoreId);
    if (it != fetchedNotes_.end()) {
        // Takes its own pointer before the erase, which drops the map's.
        VDNotePtr note = it->second;
        fetchedNotes_.erase(it);
        note->setStoreId(newStoreId);
        // Indexing creates an empty slot when the identifier is new, so a filled slot means that
        // another note is being pushed out.
        VDNotePtr& slot = fetchedNotes_[newStoreId];
        if (slot && slot != note) {
            displaced = slot;
        }
        slot = note;
    }
    outbox_.renameNote(oldStoreId, newStoreId);
    // Drops an older rename that started at the new identifier, so the records cannot form a loop.
    // After A to B, renaming B to A erases the first and leaves only B to A.
    renamedStoreIds_.erase(newStoreId);
    renamedStoreIds_[oldStoreId] = newStoreId;
    return displaced;
}

// ---- Network activity ------------------------------------------------------------------------------------------

namespace {

// Posted asynchronously, so observers run on the main queue and not inside the caller's work.
void postNetworkActivityChange() {
    fnd::DispatchQueue::main()->async(
        [] { fnd::NotificationCenter::defaultCenter().post(VDNetworkActivityDidChangeNotification); });
}

} // namespace

// Counted by name, so overlapping actions of the same name each need their own pop. The
// notification is queued after the lock is released.
void VDNoteStore::pushNetworkAction(const std::string& action) {
    if (!usesImageCache()) {
        return;
    }
    {
        VDRecursiveMutexLock lock(lock_);
        ++networkActions_[action];
    }
    postNetworkActivityChange();
}

void VDNoteStore::popNetworkAction(const std::string& action) {
    if (!usesImageCache()) {
        return;
    }
    {
        VDRecursiveMutexLock lock(lock_);
        auto it = networkActions_.find(action);
        // An entry is erased once its count reaches zero, which lets isNetworkActive test only for
        // an empty map. Two pushes and one pop leave a count of 1, still active; the second pop
        // erases it. A pop without a matching push changes no count.
        if (it != networkActions_.end() && --it->second <= 0) {
            networkActions_.erase(it);
        }
    }
    postNetworkActivityChange();
}

bool VDNoteStore::isNetworkActive() const {
    if (!usesImageCache()) {
        return false;
    }
    VDRecursiveMutexLock lock(lock_);
    return !networkActions_.empty();
}
