// The store's database: the schema made at open, and the reloading of notes and pending transactions into memory
// (the statements themselves are VDNoteRows').
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "EXDebug.h"
#include "Foundation/JSON.h"
#include "Foundation/PropertyList.h"
#include "VDNoteStore.h"

bool VDNoteStore::updateTablesIfNeeded(fnd::Error* error) {
    return databaseQueue()->sync([&](fnd::SQLiteConnection& db) { return VDNoteRows::createMissingTables(db, error); });
}

bool VDNoteStore::reloadNotes() {
    EXLogVerbose("Reloading notes from DB");
    std::map<std::string, VDNoteEntry> gathered;
    bool ok = databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        std::unordered_map<std::int64_t, VDTagSet> tagsByRow;
        bool tagsRead = db.executeQuery("SELECT noteId, label FROM tags", {}, [&](const fnd::SQLiteRow& row) {
            tagsByRow[row.integerForColumn("noteId")].insert(row["label"].stringValue());
            return true;
        });
        if (!tagsRead) {
            EXLogError("Query error: %s", db.lastError().description().c_str());
            return false;
        }
        // The notes that already have a search-index row, read in one query rather than looked up note by note.
        // Without them (a failed query) no request is made, as a failed look-up made none.
        std::unordered_set<std::string> indexedStoreIds;
        const bool indexedRead = db.executeQuery("SELECT storeId FROM spotlight", {}, [&](const fnd::SQLiteRow& row) {
            indexedStoreIds.insert(row[0].stringValue());
            return true;
        });
        if (!indexedRead) {
            EXLogError("Query error: %s", db.lastError().description().c_str());
        }
        int rows = 0, references = 0, modifieds = 0, deleteds = 0;
        std::vector<std::int64_t> unindexedRows;
        bool notesRead = db.executeQuery("SELECT * FROM notes", {}, [&](const fnd::SQLiteRow& row) {
            std::int64_t rowId = row.integerForColumn("rowId");
            auto tags = tagsByRow.find(rowId);
            VDNoteEntry entry = noteEntryFromResultSet(
                row, tags == tagsByRow.end() ? std::nullopt : std::optional<VDTagSet>(tags->second));
            std::string storeId = entry[VDNoteEntryKeyStoreId].stringValue();
            const bool isModified = entry[VDNoteEntryKeyModified].boolValue();
            auto existing = gathered.find(storeId);
            const bool created =
                !isModified || (existing != gathered.end() && existing->second[VDNoteEntryKeyCreated].boolValue());
            entry[VDNoteEntryKeyCreated] = fnd::Value(created);
            deleteds += entry[VDNoteEntryKeyDeleted].boolValue() ? 1 : 0;
            if (indexedRead && !indexedStoreIds.contains(storeId)) {
                unindexedRows.push_back(rowId);
            }
            if (existing == gathered.end()) {
                gathered.emplace_hint(existing, std::move(storeId), std::move(entry));
            } else if (isModified) {
                existing->second = std::move(entry);
            } else {
                // A reference row after the modified row: the note has a reference all the same.
                existing->second[VDNoteEntryKeyCreated] = fnd::Value(true);
            }
            ++rows;
            references += isModified ? 0 : 1;
            modifieds += isModified ? 1 : 0;
            return true;
        });
        if (!notesRead) {
            EXLogError("Query error: %s", db.lastError().description().c_str());
            return false;
        }
        // One transaction for all requests: a store whose search table is empty would otherwise wait for a
        // disk sync per note.
        if (!unindexedRows.empty()) {
            (void)db.inTransaction([&](fnd::SQLiteConnection& connection) {
                for (std::int64_t row : unindexedRows) {
                    requestSpotlightUpdateForNoteWithRowId(row, connection);
                }
                return true;
            });
        }
        for (const auto& [storeId, entry] : gathered) {
            EXLogVerbose("Reloaded: %s", fnd::Value(entry).description().c_str());
        }
        debug_logSpotlightTableWithDatabase(db);
        EXLogVerbose("DB row count: %d (ACTIVE:%d REF:%d MOD:%d DEL:%d)", rows, static_cast<int>(gathered.size()),
                     references, modifieds, deleteds);
        return true;
    });
    if (!ok) {
        // Without the rows the notes in memory stay as they are: an empty answer would look like deleted notes.
        notifiesNoteChanges_ = true;
        return false;
    }
    {
        std::lock_guard lock(storeLock());
        for (auto it = fetchedNotes_.begin(); it != fetchedNotes_.end();) {
            it = gathered.count(it->first) ? std::next(it) : fetchedNotes_.erase(it);
        }
        for (const auto& [storeId, entry] : gathered) {
            auto existing = fetchedNotes_.find(storeId);
            if (existing != fetchedNotes_.end()) {
                existing->second->updateWithNoteEntry(entry);
                continue;
            }
            auto note = VDNote::noteFromNoteEntry(entry);
            note->setStore(weak_from_this());
            if (usesImageCache()) {
                updateStaticStatusForNote(note);
            }
            EXLogVerbose("reloaded note: %s", note->description().c_str());
            fetchedNotes_[storeId] = note;
        }
        updateNotesFromFetchedNotesOnMainThread();
    }
    notifiesNoteChanges_ = true;
    return true;
}

bool VDNoteStore::reloadTransactions() {
    std::optional<std::vector<VDStoreTransactionPtr>> read =
        databaseQueue()->sync([&](fnd::SQLiteConnection& db) { return VDNoteRows::readTransactions(db); });
    if (!read) {
        return false;
    }
    std::vector<VDStoreTransactionPtr>& transactions = *read;
    VDNoteStoreOutbox::TransactionMap pending;
    for (auto& t : transactions) {
        EXLogVerbose("reloaded transaction: %s", t->description().c_str());
        pending[t->rowId()] = std::move(t);
    }
    std::lock_guard lock(storeLock());
    outbox_.replacePending(std::move(pending));
    return true;
}

std::optional<fnd::Data> VDNoteStore::dataFromNoteInfo(const std::optional<fnd::Dictionary>& info) {
    return VDNoteRows::dataFromNoteInfo(info);
}

std::optional<fnd::Dictionary> VDNoteStore::noteInfoFromData(const std::optional<fnd::Data>& data) {
    return VDNoteRows::noteInfoFromData(data);
}

std::string VDNoteStore::transactionTagsColumnFromTags(const std::optional<VDTagSet>& tags) {
    return VDNoteRows::transactionTagsColumnFromTags(tags);
}

VDTagSet VDNoteStore::tagsFromTransactionTagsColumn(const std::string& column) {
    return VDNoteRows::tagsFromTransactionTagsColumn(column);
}

void VDNoteStore::debug_logSpotlightTableWithDatabase(fnd::SQLiteConnection&) {}
