// The store's database: the schema made at open, and the reloading of notes and pending transactions into memory
// (the statements themselves are VDNoteRows').
#include <algorithm>
#include <array>
#include <string>
#include <vector>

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
    // Every row as note fields (no row copies or entries), then in identifier order: a note's rows are then side by
    // side, and the notes come out in the order of the store's map.
    std::vector<VDNoteFields> rowFields;
    std::vector<std::uint32_t> byStoreId;
    // The row that makes each note, in identifier order: its modified row when it has one, else its reference row.
    std::vector<VDNoteFields*> gathered;
    bool ok = databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        // The notes that already have a search-index row, read in one query rather than looked up note by note, and
        // sorted for the walk below. Without them (a failed query) no request is made, as a failed look-up made none.
        std::vector<std::string> indexedStoreIds;
        const bool indexedRead = db.executeQueryInPlace(
            "SELECT storeId FROM spotlight ORDER BY storeId", {}, [&](const fnd::SQLiteColumns& row) {
                indexedStoreIds.push_back(row.type(0) == fnd::Value::Type::String ? std::string(row.text(0))
                                                                                  : row.value(0).stringValue());
                return true;
            });
        if (!indexedRead) {
            EXLogError("Query error: %s", db.lastError().description().c_str());
        }
        if (!std::is_sorted(indexedStoreIds.begin(), indexedStoreIds.end())) {
            std::sort(indexedStoreIds.begin(), indexedStoreIds.end());
        }
        rowFields.reserve(indexedStoreIds.size() + indexedStoreIds.size() / 8 + 16);
        const bool notesRead = VDNoteRows::readNoteFields(db, [&](VDNoteFields&& fields) {
            rowFields.push_back(std::move(fields));
            return true;
        });
        if (!notesRead) {
            EXLogError("Query error: %s", db.lastError().description().c_str());
            return false;
        }
        byStoreId.resize(rowFields.size());
        for (std::uint32_t i = 0; i < byStoreId.size(); ++i) {
            byStoreId[i] = i;
        }
        // Stable: a note's rows stay in the table's order, which decides which row wins below.
        std::stable_sort(byStoreId.begin(), byStoreId.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return rowFields[a].storeId < rowFields[b].storeId; });
        int references = 0, modifieds = 0, deleteds = 0;
        std::vector<std::int64_t> unindexedRows;
        auto indexed = indexedStoreIds.begin();
        VDNoteFields* kept = nullptr;
        for (std::uint32_t index : byStoreId) {
            VDNoteFields& fields = rowFields[index];
            const bool isModified = fields.modified;
            const bool sameNote = kept && kept->storeId == fields.storeId;
            fields.created = !isModified || (sameNote && kept->created);
            deleteds += fields.deleted.value_or(false) ? 1 : 0;
            references += isModified ? 0 : 1;
            modifieds += isModified ? 1 : 0;
            if (indexedRead) {
                while (indexed != indexedStoreIds.end() && *indexed < fields.storeId) {
                    ++indexed;
                }
                if (indexed == indexedStoreIds.end() || *indexed != fields.storeId) {
                    unindexedRows.push_back(fields.rowId);
                }
            }
            if (!sameNote) {
                gathered.push_back(&fields);
                kept = &fields;
            } else if (isModified) {
                // A modified row replaces the row kept so far.
                gathered.back() = &fields;
                kept = &fields;
            } else {
                // A reference row after the modified row: the note has a reference all the same.
                kept->created = true;
            }
        }
        // One transaction for all requests: a store whose search table is empty would otherwise wait for a
        // disk sync per note. Requested in the table's order.
        if (!unindexedRows.empty()) {
            std::sort(unindexedRows.begin(), unindexedRows.end());
            (void)db.inTransaction([&](fnd::SQLiteConnection& connection) {
                for (std::int64_t row : unindexedRows) {
                    requestSpotlightUpdateForNoteWithRowId(row, connection);
                }
                return true;
            });
        }
        for (const VDNoteFields* fields : gathered) {
            EXLogVerbose("Reloaded: %s", fnd::Value(fields->entry()).description().c_str());
        }
        debug_logSpotlightTableWithDatabase(db);
        EXLogVerbose("DB row count: %d (ACTIVE:%d REF:%d MOD:%d DEL:%d)", static_cast<int>(rowFields.size()),
                     static_cast<int>(gathered.size()), references, modifieds, deleteds);
        return true;
    });
    if (!ok) {
        // Without the rows the notes in memory stay as they are: an empty answer would look like deleted notes.
        notifiesNoteChanges_ = true;
        return false;
    }
    {
        VDRecursiveMutexLock lock(lock_);
        // Both in identifier order: notes whose rows are gone are found by walking the two side by side.
        auto next = gathered.begin();
        for (auto it = fetchedNotes_.begin(); it != fetchedNotes_.end();) {
            while (next != gathered.end() && (*next)->storeId < it->first) {
                ++next;
            }
            const bool kept = next != gathered.end() && (*next)->storeId == it->first;
            it = kept ? std::next(it) : fetchedNotes_.erase(it);
        }
        const bool empty = fetchedNotes_.empty();
        for (VDNoteFields* fields : gathered) {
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
                // In identifier order: each note goes at the end of the map.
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
    VDRecursiveMutexLock lock(lock_);
    outbox_.replacePending(std::move(pending));
    return true;
}

void VDNoteStore::debug_logSpotlightTableWithDatabase(fnd::SQLiteConnection&) {}
