// Note rows and their tags, and the transactions table (the store's outbox): the statements behind every local
// change, with the coalescing of obsolete transactions and the delayed feeding of the transaction queue.
#include <algorithm>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "VDNoteStore.h"

namespace {

const fnd::Value& entryValue(const VDNoteEntry& entry, const char* key) {
    auto it = entry.find(key);
    return it == entry.end() ? fnd::nullValue() : it->second;
}

// Flags are written as 1 or 0; an absent flag is 0.
fnd::Value flagValue(const VDNoteEntry& entry, const char* key) {
    return fnd::Value(std::int64_t{entryValue(entry, key).boolValue() ? 1 : 0});
}

fnd::Value optionalValue(const auto& value) {
    return value ? fnd::Value(*value) : fnd::Value();
}

// The column values of a notes row, in the order of the insert and the update statements.
fnd::SQLiteArguments noteRowArguments(const VDNoteEntry& entry) {
    const fnd::Value& info = entryValue(entry, VDNoteEntryKeyInfo);
    auto blob = VDNoteStore::dataFromNoteInfo(
        info.getDictionary() ? std::optional<fnd::Dictionary>(*info.getDictionary()) : std::nullopt);
    return {
        entryValue(entry, VDNoteEntryKeyStoreId),
        entryValue(entry, VDNoteEntryKeyStoreHash),
        entryValue(entry, VDNoteEntryKeyAnnotation),
        entryValue(entry, VDNoteEntryKeyAnnotationTimestamp),
        entryValue(entry, VDNoteEntryKeyCreationDate),
        entryValue(entry, VDNoteEntryKeyCreationDateTimestamp),
        optionalValue(blob),
        entryValue(entry, VDNoteEntryKeyInfoTimestamp),
        entryValue(entry, VDNoteEntryKeyTransientImageName),
        entryValue(entry, VDNoteEntryKeyImageTimestamp),
        entryValue(entry, VDNoteEntryKeyTransientThumbnailName),
        entryValue(entry, VDNoteEntryKeyThumbnailTimestamp),
        entryValue(entry, VDNoteEntryKeyTagsTimestamp),
        flagValue(entry, VDNoteEntryKeyModified),
        flagValue(entry, VDNoteEntryKeyDeleted),
    };
}

std::optional<VDTagSet> entryTags(const VDNoteEntry& entry) {
    const fnd::Value& tags = entryValue(entry, VDNoteEntryKeyTags);
    return tags.isNull() ? std::nullopt : std::optional<VDTagSet>(vd_tagsFromValue(tags));
}

std::string rowIdList(const std::vector<std::int64_t>& rowIds) {
    std::string out = "{";
    for (std::size_t i = 0; i < rowIds.size(); ++i) {
        out += (i ? ", " : "") + std::to_string(rowIds[i]);
    }
    return out + "}";
}

fnd::SQLiteArguments rowIdArguments(const std::vector<std::int64_t>& rowIds) {
    fnd::SQLiteArguments arguments;
    for (std::int64_t rowId : rowIds) {
        arguments.emplace_back(rowId);
    }
    return arguments;
}

std::string deleteTransactionsStatement(std::size_t count) {
    return "DELETE FROM transactions WHERE rowId in (" + vd_stringWithQuestionMarkSequence(count) + ")";
}

void raiseForRowZero(std::int64_t rowId, const char* text) {
    if (rowId == 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, text);
    }
}

} // namespace

// ---- Finding rows ----------------------------------------------------------------------------------------------

std::int64_t VDNoteStore::rowIdForNoteWithStoreId(const std::string& storeId, bool* isModified, bool* hasReference,
                                                  fnd::SQLiteConnection& db, fnd::Error* error) {
    auto rows = db.executeQuery("SELECT rowId, modified FROM notes WHERE storeId = ? ORDER BY modified DESC",
                                {fnd::Value(storeId)});
    if (!rows) {
        EXLogError("Query error: %s", db.lastError().description().c_str());
        fnd::setError(error, db.lastError());
        return 0;
    }
    bool reference = false;
    for (const auto& row : *rows) {
        reference = reference || !row["modified"].boolValue();
    }
    if (hasReference) {
        *hasReference = reference;
    }
    if (rows->empty()) {
        return 0;
    }
    if (isModified) {
        *isModified = rows->front()["modified"].boolValue();
    }
    return rows->front().integerForColumn("rowId");
}

std::int64_t VDNoteStore::rowIdForNoteWithStoreId(const std::string& storeId, bool modified, fnd::SQLiteConnection& db,
                                                  fnd::Error* error) {
    auto rows = db.executeQuery("SELECT rowId FROM notes WHERE storeId = ? AND modified = ?",
                                {fnd::Value(storeId), fnd::Value(std::int64_t{modified ? 1 : 0})});
    if (!rows) {
        EXLogError("Query error: %s", db.lastError().description().c_str());
        fnd::setError(error, db.lastError());
        return 0;
    }
    if (rows->size() > 1) {
        EXLogWarning("Multiple %s Rows for StoreId: %s", modified ? "Modified" : "Reference", storeId.c_str());
    }
    return rows->empty() ? 0 : rows->back().integerForColumn("rowId");
}

std::int64_t VDNoteStore::referenceRowIdForNoteWithStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                           fnd::Error* error) {
    return rowIdForNoteWithStoreId(storeId, false, db, error);
}

std::int64_t VDNoteStore::modifiedRowIdForNoteWithStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                          fnd::Error* error) {
    return rowIdForNoteWithStoreId(storeId, true, db, error);
}

std::optional<VDNoteEntry> VDNoteStore::referenceNoteEntryForStoreId(const std::string& storeId,
                                                                     fnd::SQLiteConnection& db, fnd::Error* error) {
    auto rows = db.executeQuery("SELECT * FROM notes WHERE storeId = ? AND modified = 0", {fnd::Value(storeId)});
    if (!rows) {
        EXLogError("Query error: %s", db.lastError().description().c_str());
        fnd::setError(error, db.lastError());
        return std::nullopt;
    }
    if (rows->empty()) {
        return std::nullopt;
    }
    const fnd::SQLiteRow& row = rows->back();
    fnd::Error tagsError;
    VDTagSet tags = tagsForNoteRowId(row.integerForColumn("rowId"), db, &tagsError);
    if (tagsError.code != 0) {
        fnd::setError(error, tagsError);
    }
    return noteEntryFromResultSet(row, tags);
}

// ---- Writing rows ----------------------------------------------------------------------------------------------

std::int64_t VDNoteStore::insertNoteEntry(const VDNoteEntry& entry, fnd::SQLiteConnection& db, fnd::Error* error) {
    if (!db.executeUpdate("INSERT INTO notes (storeId, storeHash, annotation, annotationTimestamp, creationDate, "
                          "creationDateTimestamp, info, infoTimestamp, transientImageName, imageTimestamp, "
                          "transientThumbnailName, thumbnailTimestamp, tagsTimestamp, modified, deleted) VALUES "
                          "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                          noteRowArguments(entry))) {
        fnd::Error failure = db.lastError();
        EXLogError("Could not insert note in DB: %s", failure.description().c_str());
        fnd::setError(error, failure);
        return 0;
    }
    std::int64_t rowId = db.lastInsertRowId();
    fnd::Error tagsError;
    if (!updateTags(entryTags(entry), rowId, db, &tagsError)) {
        // A row without its tags is no note: the caller rolls the insert back.
        EXLogError("Could not insert note in DB: %s", tagsError.description().c_str());
        fnd::setError(error, tagsError);
        return 0;
    }
    requestSpotlightUpdateForNoteWithRowId(rowId, db, error);
    return rowId;
}

bool VDNoteStore::updateNoteEntry(const VDNoteEntry& entry, std::int64_t rowId, fnd::SQLiteConnection& db,
                                  fnd::Error* error) {
    raiseForRowZero(rowId, "rowId == 0");
    fnd::SQLiteArguments arguments = noteRowArguments(entry);
    arguments.emplace_back(rowId);
    if (!db.executeUpdate("UPDATE notes SET storeId = ?, storeHash = ?, annotation = ?, annotationTimestamp = ?, "
                          "creationDate = ?, creationDateTimestamp = ?, info = ?, infoTimestamp = ?, "
                          "transientImageName = ?, imageTimestamp = ?, transientThumbnailName = ?, "
                          "thumbnailTimestamp = ?, tagsTimestamp = ?, modified = ?, deleted = ? WHERE rowId = ?",
                          arguments)) {
        fnd::Error failure = db.lastError();
        EXLogError("execute error!");
        EXLogError("Could not update note in DB: %s", failure.description().c_str());
        fnd::setError(error, failure);
        return false;
    }
    fnd::Error tagsError;
    if (!updateTags(entryTags(entry), rowId, db, &tagsError)) {
        EXLogError("Could not update note in DB: %s", tagsError.description().c_str());
        fnd::setError(error, tagsError);
        return false;
    }
    requestSpotlightUpdateForNoteWithRowId(rowId, db, error);
    return true;
}

bool VDNoteStore::updateTags(const std::optional<VDTagSet>& tags, std::int64_t rowId, fnd::SQLiteConnection& db,
                             fnd::Error* error) {
    raiseForRowZero(rowId, "rowId == 0");
    if (!db.executeUpdate("DELETE FROM tags WHERE noteId = ?", {fnd::Value(rowId)})) {
        fnd::Error failure = db.lastError();
        EXLogError("Could not remove old tags from DB (%s, rowId: %lld)", failure.description().c_str(),
                   static_cast<long long>(rowId));
        fnd::setError(error, failure);
        return false;
    }
    if (!tags) {
        return true;
    }
    for (const auto& tag : *tags) {
        if (!db.executeUpdate("INSERT INTO tags (noteId, label) VALUES (?,?)", {fnd::Value(rowId), fnd::Value(tag)})) {
            fnd::Error failure = db.lastError();
            EXLogError("Could not set tag %s to note %lld, error= %s", tag.c_str(), static_cast<long long>(rowId),
                       failure.description().c_str());
            fnd::setError(error, failure);
            return false;
        }
    }
    return true;
}

bool VDNoteStore::deleteNoteEntryForRowId(std::int64_t rowId, fnd::SQLiteConnection& db, fnd::Error* error) {
    if (rowId == 0) {
        EXLogWarning("Trying to delete inexistent row");
    }
    EXLogVerbose("Removing note (%lld)", static_cast<long long>(rowId));
    if (rowId != 0) {
        // Asked before the row goes, so that the index learns to drop the note.
        requestSpotlightUpdateForNoteWithRowId(rowId, db);
    }
    if (!db.executeUpdate("DELETE FROM notes WHERE rowId = ?", {fnd::Value(rowId)})) {
        fnd::Error failure = db.lastError();
        EXLogError("Could not delete note from DB (%s, rowId: %lld)", failure.description().c_str(),
                   static_cast<long long>(rowId));
        fnd::setError(error, failure);
        return false;
    }
    return true;
}

bool VDNoteStore::addNote(const VDNotePtr& note, fnd::SQLiteConnection& db, fnd::Error* error) {
    EXLogVerbose("Adding note to DB + Object");
    if (note->rowId() != 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "note.rowId != 0");
    }
    if (!note->modified()) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "note.modified == NO");
    }
    std::int64_t rowId = insertNoteEntry(note->noteEntry(), db, error);
    if (rowId == 0) {
        return false;
    }
    std::lock_guard lock(storeLock());
    note->setRowId(rowId);
    fetchedNotes_[note->storeId()] = note;
    return true;
}

bool VDNoteStore::updateNote(const VDNotePtr& note, fnd::SQLiteConnection& db, fnd::Error* error) {
    fnd::Error lookupError;
    std::int64_t rowId = rowIdForNoteWithStoreId(note->storeId(), note->modified(), db, &lookupError);
    if (lookupError.code != 0) {
        fnd::setError(error, lookupError);
        return false;
    }
    VDNoteEntry entry = note->noteEntry();
    if (rowId != 0) {
        return updateNoteEntry(entry, rowId, db, error);
    }
    return insertNoteEntry(entry, db, error) != 0;
}

// ---- Transactions ----------------------------------------------------------------------------------------------

bool VDNoteStore::addTransaction(const VDStoreTransactionPtr& transaction, fnd::SQLiteConnection& db,
                                 fnd::Error* error) {
    if (transaction->rowId() != 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "transaction.rowId != 0");
    }
    EXLogVerbose("Adding transaction");
    // Whatever happens, the queue looks for work one second later, as a fallback to the feeding that follows the
    // change's commit; the call keeps the store alive until then.
    struct ScheduleFeeding {
        std::shared_ptr<VDNoteStore> store;
        ~ScheduleFeeding() {
            fnd::DispatchQueue::global()->after(1.0, [store = store] { store->feedQueueIfHungry(); });
        }
    } schedule{shared_from_this()};

    std::optional<fnd::Error> failure;
    bool inserted = db.executeUpdate(
        "INSERT INTO transactions (type, transientImageName, transientThumbnailName, annotation, info, tags, "
        "creationDate, noteId, timestamp) VALUES (?,?,?,?,?,?,?,?,?)",
        {fnd::Value(static_cast<std::int64_t>(transaction->type())), optionalValue(transaction->transientImageName()),
         optionalValue(transaction->transientThumbnailName()), optionalValue(transaction->annotation()),
         optionalValue(dataFromNoteInfo(transaction->info())),
         fnd::Value(transactionTagsColumnFromTags(transaction->tags())), optionalValue(transaction->creationDate()),
         optionalValue(transaction->noteId()), fnd::Value(transaction->timestamp())});
    if (!inserted) {
        failure = db.lastError();
    } else {
        std::int64_t rowId = db.lastInsertRowId();
        std::lock_guard lock(storeLock());
        if (usesTransactionCoalescing()) {
            const std::uint32_t type = transaction->type();
            std::vector<std::int64_t> marked;
            for (const auto& [olderRowId, older] : outbox_.pending()) {
                if (older->noteId() != transaction->noteId()) {
                    continue;
                }
                if (outbox_.isQueued(older)) {
                    continue;
                }
                if (older->rowId() == 0) {
                    throw fnd::Exception(fnd::kInvalidArgumentException, "older.rowId == 0");
                }
                bool obsolete = type == VDStoreTransactionTypeRemove ||
                                (type >= VDStoreTransactionTypeSetCreationDate && older->type() == type);
                if (obsolete) {
                    EXLogVerbose("Marking transaction for removal (input coalescing) %s", older->description().c_str());
                    marked.push_back(older->rowId());
                }
            }
            if (!marked.empty()) {
                if (!db.executeUpdate(deleteTransactionsStatement(marked.size()), rowIdArguments(marked))) {
                    failure = db.lastError();
                    EXLogError("Could not delete transactions from DB, error=%s (rowIds: %s)",
                               failure->description().c_str(), rowIdList(marked).c_str());
                } else {
                    for (std::int64_t rowId : marked) {
                        outbox_.remove(rowId);
                    }
                }
            }
        }
        if (!failure) {
            transaction->setRowId(rowId);
            outbox_.add(transaction);
            return true;
        }
    }
    EXLogError("Could not insert transaction into DB (%s)", failure->description().c_str());
    fnd::setError(error, *failure);
    return false;
}

bool VDNoteStore::removeTransactions(const std::vector<VDStoreTransactionPtr>& transactions, fnd::SQLiteConnection& db,
                                     fnd::Error* error) {
    std::vector<std::int64_t> rowIds;
    for (const auto& transaction : transactions) {
        raiseForRowZero(transaction->rowId(), "transaction.rowId == 0");
        rowIds.push_back(transaction->rowId());
    }
    if (rowIds.empty()) {
        return true;
    }
    if (!db.executeUpdate(deleteTransactionsStatement(rowIds.size()), rowIdArguments(rowIds))) {
        fnd::Error failure = db.lastError();
        EXLogError("Could not delete transactions from DB, error=%s (rowIds: %s)", failure.description().c_str(),
                   rowIdList(rowIds).c_str());
        EXLogError("Error: %s", failure.description().c_str());
        fnd::setError(error, failure);
        return false;
    }
    std::lock_guard lock(storeLock());
    for (const auto& transaction : transactions) {
        removeTransientFilesOfTransaction(*transaction);
        outbox_.remove(transaction->rowId());
    }
    return true;
}
