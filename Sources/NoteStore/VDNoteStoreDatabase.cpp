// The store's database: schema, reading note rows into entries, reloading notes and pending transactions, and the
// search-index request bookkeeping that row changes register.
#include <array>

#include "EXDebug.h"
#include "Foundation/JSON.h"
#include "Foundation/PropertyList.h"
#include "VDNoteStore.h"

namespace {

// Statements run at every open; each creates only what is missing, so a database made before an index existed gets
// it on its next open and stays readable by the same code.
constexpr std::array<const char*, 9> kSchema = {
    "PRAGMA foreign_keys = ON;",
    "CREATE TABLE IF NOT EXISTS notes(rowId INTEGER PRIMARY KEY, storeId TEXT NOT NULL, storeHash INTEGER, "
    "annotation TEXT, annotationTimestamp INTEGER, info BLOB, infoTimestamp INTEGER, creationDate REAL, "
    "creationDateTimestamp INTEGER, imageTimestamp INTEGER, thumbnailTimestamp INTEGER, tagsTimestamp INTEGER, "
    "transientImageName TEXT, transientThumbnailName TEXT, modified INTEGER NOT NULL, deleted INTEGER);",
    "CREATE TABLE IF NOT EXISTS tags(rowId INTEGER PRIMARY KEY, label TEXT, noteId INTEGER, FOREIGN KEY(noteId) "
    "REFERENCES notes(rowId) ON DELETE CASCADE);",
    "CREATE UNIQUE INDEX IF NOT EXISTS tags_index ON tags(label, noteId);",
    // A note's tags are read, replaced and cascaded away by its row: without this index each of those scans the
    // whole table (the index above leads with the label).
    "CREATE INDEX IF NOT EXISTS tags_noteId_index ON tags(noteId);",
    "CREATE TABLE IF NOT EXISTS transactions(rowId INTEGER PRIMARY KEY, type INTEGER, noteId TEXT, creationDate "
    "REAL, tags TEXT, annotation TEXT, info BLOB, transientImageName TEXT, transientThumbnailName TEXT, timestamp "
    "REAL);",
    "CREATE TABLE IF NOT EXISTS spotlight(rowId INTEGER PRIMARY KEY, storeId TEXT NOT NULL, updatedDate REAL, "
    "requestDate REAL);",
    "CREATE INDEX IF NOT EXISTS spotlight_storeId_index ON spotlight(storeId);",
    "CREATE INDEX IF NOT EXISTS notes_storeId_index ON notes(storeId);",
};

constexpr std::array<const char*, 16> kNoteColumns = {
    "rowId",
    "storeId",
    "storeHash",
    "transientImageName",
    "imageTimestamp",
    "transientThumbnailName",
    "thumbnailTimestamp",
    "creationDate",
    "annotation",
    "annotationTimestamp",
    "info",
    "infoTimestamp",
    "creationDateTimestamp",
    "tagsTimestamp",
    "modified",
    "deleted",
};

} // namespace

bool VDNoteStore::updateTablesIfNeeded(fnd::Error* error) {
    return databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        for (const char* statement : kSchema) {
            if (!db.executeUpdate(statement)) {
                EXLogError("critical DB creation error; %s / %s", db.lastError().description().c_str(),
                           db.lastErrorMessage().c_str());
                fnd::setError(error, db.lastError());
                return false;
            }
        }
        return true;
    });
}

VDNoteEntry VDNoteStore::noteEntryFromResultSet(const fnd::SQLiteRow& row, const std::optional<VDTagSet>& tags) const {
    VDNoteEntry entry;
    for (const char* column : kNoteColumns) {
        const fnd::Value& value = row[column];
        if (!value.isNull()) {
            entry[column] = value;
        }
    }
    // Flags are booleans in entries, whatever the column holds.
    entry[VDNoteEntryKeyModified] = fnd::Value(row[VDNoteEntryKeyModified].boolValue());
    if (entry.count(VDNoteEntryKeyDeleted)) {
        entry[VDNoteEntryKeyDeleted] = fnd::Value(entry[VDNoteEntryKeyDeleted].boolValue());
    }
    auto date = entry.find(VDNoteEntryKeyCreationDate);
    if (date != entry.end() && date->second.isNumber()) {
        date->second = fnd::Value(fnd::Date::fromUnixTime(date->second.doubleValue()));
    } else {
        EXLogError("Note %s is missing date in DB, patching it…", row["storeId"].stringValue().c_str());
        entry[VDNoteEntryKeyCreationDate] = fnd::Value(fnd::Date::now());
    }
    auto info = entry.find(VDNoteEntryKeyInfo);
    if (info != entry.end()) {
        auto dictionary =
            noteInfoFromData(info->second.getData() ? std::optional<fnd::Data>(*info->second.getData()) : std::nullopt);
        if (dictionary) {
            info->second = fnd::Value(*dictionary);
        } else {
            entry.erase(info);
        }
    }
    if (tags) {
        entry[VDNoteEntryKeyTags] = vd_valueFromTags(*tags);
    }
    return entry;
}

bool VDNoteStore::reloadNotes() {
    EXLogVerbose("Reloading notes from DB");
    std::map<std::string, VDNoteEntry> gathered;
    bool ok = databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        std::map<std::int64_t, VDTagSet> tagsByRow;
        bool tagsRead = db.executeQuery("SELECT noteId, label FROM tags", {}, [&](const fnd::SQLiteRow& row) {
            tagsByRow[row.integerForColumn("noteId")].insert(row["label"].stringValue());
            return true;
        });
        if (!tagsRead) {
            EXLogError("Query error: %s", db.lastError().description().c_str());
            return false;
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
            if (existing == gathered.end() || isModified) {
                gathered[storeId] = entry;
            } else if (!isModified) {
                // A reference row after the modified row: the note has a reference all the same.
                existing->second[VDNoteEntryKeyCreated] = fnd::Value(true);
            }
            fnd::Error lookupError;
            if (rowIdForSpotlightReferenceWithStoreId(storeId, db, &lookupError) == 0 && lookupError.code == 0) {
                unindexedRows.push_back(rowId);
            }
            ++rows;
            references += isModified ? 0 : 1;
            modifieds += isModified ? 1 : 0;
            deleteds += entry[VDNoteEntryKeyDeleted].boolValue() ? 1 : 0;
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
    std::vector<VDStoreTransactionPtr> transactions;
    bool ok = databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        bool read = db.executeQuery("SELECT * FROM transactions", {}, [&](const fnd::SQLiteRow& row) {
            auto t = std::make_shared<VDStoreTransaction>();
            t->setRowId(row.integerForColumn("rowId"));
            t->setType(static_cast<std::uint32_t>(row.integerForColumn("type")));
            t->setNoteId(row.stringForColumn("noteId"));
            if (!row.isNull("creationDate")) {
                t->setCreationDate(fnd::Date::fromUnixTime(row.doubleForColumn("creationDate")));
            }
            t->setTags(tagsFromTransactionTagsColumn(row.stringForColumn("tags").value_or("")));
            t->setAnnotation(row.stringForColumn("annotation"));
            t->setInfo(noteInfoFromData(row.dataForColumn("info")));
            t->setTransientImageName(row.stringForColumn("transientImageName"));
            t->setTransientThumbnailName(row.stringForColumn("transientThumbnailName"));
            // Millisecond times are far below 2^53, so the real column gives them back exactly.
            t->setTimestamp(static_cast<std::int64_t>(row.doubleForColumn("timestamp")));
            transactions.push_back(std::move(t));
            return true;
        });
        if (!read) {
            EXLogError("Query error: %s", db.lastError().description().c_str());
        }
        return read;
    });
    if (!ok) {
        return false;
    }
    VDNoteStoreOutbox::TransactionMap pending;
    for (auto& t : transactions) {
        EXLogVerbose("reloaded transaction: %s", t->description().c_str());
        pending[t->rowId()] = std::move(t);
    }
    std::lock_guard lock(storeLock());
    outbox_.replacePending(std::move(pending));
    return true;
}

VDTagSet VDNoteStore::tagsForNoteRowId(std::int64_t rowId, fnd::SQLiteConnection& db, fnd::Error* error) {
    if (rowId == 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "rowId == 0");
    }
    VDTagSet tags;
    bool ok =
        db.executeQuery("SELECT label FROM tags WHERE noteId = ?", {fnd::Value(rowId)}, [&](const fnd::SQLiteRow& row) {
            tags.insert(row["label"].stringValue());
            return true;
        });
    if (!ok) {
        EXLogError("Query error: %s", db.lastError().description().c_str());
        fnd::setError(error, db.lastError());
        return {};
    }
    return tags;
}

std::optional<VDNoteEntry> VDNoteStore::noteEntryForRowId(std::int64_t rowId, fnd::SQLiteConnection& db,
                                                          fnd::Error* error) {
    auto rows = db.executeQuery("SELECT * FROM notes WHERE rowId = ?", {fnd::Value(rowId)});
    if (!rows) {
        EXLogError("Query error: %s", db.lastError().description().c_str());
        fnd::setError(error, db.lastError());
        return std::nullopt;
    }
    if (rows->empty()) {
        return std::nullopt;
    }
    if (rows->size() > 1) {
        EXLogWarning("Multiple Note Entries for rowId: %lld", static_cast<long long>(rowId));
    }
    const fnd::SQLiteRow& row = rows->back();
    fnd::Error tagsError;
    VDTagSet tags = tagsForNoteRowId(row.integerForColumn("rowId"), db, &tagsError);
    if (tagsError.code != 0 || !tagsError.domain.empty()) {
        fnd::setError(error, tagsError);
    }
    return noteEntryFromResultSet(row, tags);
}

std::optional<fnd::Data> VDNoteStore::dataFromNoteInfo(const std::optional<fnd::Dictionary>& info) {
    if (!info || info->empty()) {
        return std::nullopt;
    }
    return fnd::dataFromPropertyList(fnd::Value(*info), fnd::PropertyListFormat::Binary);
}

std::optional<fnd::Dictionary> VDNoteStore::noteInfoFromData(const std::optional<fnd::Data>& data) {
    if (!data || data->empty()) {
        return std::nullopt;
    }
    fnd::Error error;
    auto plist = fnd::propertyListFromData(*data, &error);
    if (!plist || !plist->isDictionary()) {
        EXLogError("Could not read info data blob: %s", error.description().c_str());
        return std::nullopt;
    }
    return *plist->getDictionary();
}

std::string VDNoteStore::transactionTagsColumnFromTags(const std::optional<VDTagSet>& tags) {
    std::string joined = VDNote::tagStringFromTags(tags);
    bool needsArray = !joined.empty() && joined.front() == '[';
    if (tags) {
        for (const auto& tag : *tags) {
            needsArray = needsArray || tag.find(',') != std::string::npos || tag.empty();
        }
    }
    if (!needsArray) {
        return joined;
    }
    auto json = fnd::dataFromJSON(vd_valueFromTags(*tags), false);
    return json ? std::string(json->begin(), json->end()) : joined;
}

VDTagSet VDNoteStore::tagsFromTransactionTagsColumn(const std::string& column) {
    if (!column.empty() && column.front() == '[') {
        auto value = fnd::jsonFromData(fnd::Data(column.begin(), column.end()));
        if (value && value->isArray()) {
            bool allStrings = true;
            for (const auto& element : *value->getArray()) {
                allStrings = allStrings && element.isString();
            }
            if (allStrings) {
                return vd_tagsFromValue(*value);
            }
        }
    }
    return VDNote::tagsFromTagString(column);
}

void VDNoteStore::requestSpotlightUpdateForNoteWithRowId(std::int64_t rowId, fnd::SQLiteConnection& db,
                                                         fnd::Error* error) {
    if (spotlightIndexingInvalidated()) {
        return;
    }
    if (rowId == 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "noteRowId == 0");
    }
    auto entry = noteEntryForRowId(rowId, db);
    if (!entry) {
        EXLogError("could not update spotlight, entry not found");
        return;
    }
    if ((*entry)[VDNoteEntryKeyModified].boolValue()) {
        return;
    }
    const fnd::Value& storeIdValue = (*entry)[VDNoteEntryKeyStoreId];
    if (!storeIdValue.isString()) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "storeID == ((void *)0)");
    }
    const std::string& storeId = storeIdValue.stringValue();
    std::optional<fnd::Error> result;
    fnd::Error lookupError;
    std::int64_t spotlightRow = rowIdForSpotlightReferenceWithStoreId(storeId, db, &lookupError);
    fnd::Value now(fnd::Date::now());
    if (spotlightRow != 0) {
        if (!db.executeUpdate("UPDATE spotlight SET requestDate = ? WHERE rowId = ?",
                              {now, fnd::Value(spotlightRow)})) {
            EXLogError("execute error!");
            result = db.lastError();
        }
    } else if (!db.executeUpdate("INSERT INTO spotlight (storeId, requestDate) VALUES (?,?)",
                                 {fnd::Value(storeId), now})) {
        result = db.lastError();
    }
    EXLogVerbose("SPOTLIGHT (%s) REQUEST UPDATE FOR NOTE %s", name().c_str(), storeId.c_str());
    if (error) {
        *error = result.value_or(fnd::Error());
    }
}

std::int64_t VDNoteStore::rowIdForSpotlightReferenceWithStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                                fnd::Error* error) {
    auto rows = db.executeQuery("SELECT rowId FROM spotlight WHERE storeId = ?", {fnd::Value(storeId)});
    if (!rows) {
        fnd::Error failure = db.lastError();
        EXLogError("Query error: %s", failure.description().c_str());
        fnd::setError(error, failure);
        return 0;
    }
    if (rows->size() > 1) {
        EXLogWarning("Multiple Rows for StoreId: %s", storeId.c_str());
    }
    fnd::setError(error, fnd::Error());
    return rows->empty() ? 0 : rows->back().integerForColumn("rowId");
}

void VDNoteStore::debug_logSpotlightTableWithDatabase(fnd::SQLiteConnection&) {}
