// The store's database: the schema made at open, and the reloading of notes and pending transactions into memory
// (the statements themselves are VDNoteRows').
#include <algorithm>
#include <array>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "EXDebug.h"
#include "Foundation/JSON.h"
#include "Foundation/PropertyList.h"
#include "VDNoteStore.h"

bool VDNoteStore::updateTablesIfNeeded(fnd::Error* error) {
    // One transaction for the whole schema: a new store then makes its tables with one commit instead of one (and
    // its journal's flushes) per statement, and a schema cut short leaves none of it.
    return databaseQueue()->inTransaction(
        [&](fnd::SQLiteConnection& db) { return VDNoteRows::createMissingTables(db, error); });
}

bool VDNoteStore::reloadNotes() {
    EXLogVerbose("Reloading notes from DB");
    // The row that makes each note: its modified row when it has one, else its reference row. Rows are kept as
    // note fields (no row copies or entries), in a deque so that the identifiers the index points into stay put.
    std::deque<VDNoteFields> gathered;
    std::unordered_map<std::string_view, VDNoteFields*> byStoreId;
    bool ok = databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        // The notes that already have a search-index row, read in one query rather than looked up note by note.
        // Without them (a failed query) no request is made, as a failed look-up made none.
        std::unordered_set<std::string> indexedStoreIds;
        const bool indexedRead =
            db.executeQueryInPlace("SELECT storeId FROM spotlight", {}, [&](const fnd::SQLiteColumns& row) {
                indexedStoreIds.emplace(row.type(0) == fnd::Value::Type::String ? std::string(row.text(0))
                                                                                : row.value(0).stringValue());
                return true;
            });
        if (!indexedRead) {
            EXLogError("Query error: %s", db.lastError().description().c_str());
        }
        int rows = 0, references = 0, modifieds = 0, deleteds = 0;
        std::vector<std::int64_t> unindexedRows;
        bool notesRead = VDNoteRows::readNoteFields(db, [&](VDNoteFields&& fields) {
            const std::int64_t rowId = fields.rowId;
            const bool isModified = fields.modified;
            auto existing = byStoreId.find(fields.storeId);
            const bool found = existing != byStoreId.end();
            fields.created = !isModified || (found && existing->second->created);
            deleteds += fields.deleted.value_or(false) ? 1 : 0;
            if (indexedRead && !indexedStoreIds.contains(fields.storeId)) {
                unindexedRows.push_back(rowId);
            }
            if (!found) {
                VDNoteFields& kept = gathered.emplace_back(std::move(fields));
                byStoreId.emplace(kept.storeId, &kept);
            } else if (isModified) {
                // The modified row replaces the kept one; the index is keyed again by the new row's identifier.
                VDNoteFields* kept = existing->second;
                byStoreId.erase(existing);
                *kept = std::move(fields);
                byStoreId.emplace(kept->storeId, kept);
            } else {
                // A reference row after the modified row: the note has a reference all the same.
                existing->second->created = true;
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
        for (const VDNoteFields& fields : gathered) {
            EXLogVerbose("Reloaded: %s", fnd::Value(fields.entry()).description().c_str());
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
    // The notes in identifier order, so that a store opening with no notes yet fills its map from one end.
    std::vector<VDNoteFields*> ordered;
    ordered.reserve(gathered.size());
    for (VDNoteFields& fields : gathered) {
        ordered.push_back(&fields);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const VDNoteFields* a, const VDNoteFields* b) { return a->storeId < b->storeId; });
    {
        std::lock_guard lock(storeLock());
        for (auto it = fetchedNotes_.begin(); it != fetchedNotes_.end();) {
            it = byStoreId.contains(it->first) ? std::next(it) : fetchedNotes_.erase(it);
        }
        byStoreId.clear(); // its keys point into the identifiers moved into the notes below
        const bool empty = fetchedNotes_.empty();
        for (VDNoteFields* fields : ordered) {
            if (!empty) {
                auto existing = fetchedNotes_.find(fields->storeId);
                if (existing != fetchedNotes_.end()) {
                    existing->second->updateWithNoteEntry(fields->entry());
                    continue;
                }
            }
            std::string storeId = fields->storeId;
            auto note = VDNote::noteFromFields(std::move(*fields));
            note->setStore(weak_from_this());
            if (usesImageCache()) {
                updateStaticStatusForNote(note);
            }
            EXLogVerbose("reloaded note: %s", note->description().c_str());
            if (empty) {
                fetchedNotes_.emplace_hint(fetchedNotes_.end(), std::move(storeId), std::move(note));
            } else {
                fetchedNotes_[storeId] = std::move(note);
            }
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
