// The statements of a store's database: schema, note rows and their tags, reading rows into entries, the column
// formats of info and tags, and the search-index requests that row changes register.
#include "VDNoteRows.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "EXDebug.h"
#include "Foundation/JSON.h"
#include "Foundation/PropertyList.h"
#include "VDNote.h"
#include "VDNoteFormats.h"
#include "VDStoreTransaction.h"

namespace {

// Statements run at every open; each creates only what is missing, so a database made before an index existed gets
// it on its next open and stays readable by the same code. (Foreign keys are switched on by the connection itself:
// the pragma would do nothing inside the transaction these statements run in.)
constexpr std::array<const char*, 10> kSchema = {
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
    // The identifier chosen for a created note where it is pushed, under the note's temporary identifier, kept
    // until the push commits (see VDNoteStore::pushTargetForCreatedNote).
    "CREATE TABLE IF NOT EXISTS pushTargets(noteId TEXT PRIMARY KEY, storeId TEXT NOT NULL UNIQUE);",
    // Values of the store itself, such as the identifier it writes its updates under (VDNoteStore::writerId).
    "CREATE TABLE IF NOT EXISTS properties(key TEXT PRIMARY KEY, value TEXT NOT NULL);",
};

// The columns entryFromRow copies into an entry, each under its own column name. A column missing
// from this list never reaches an entry built there, so a new column has to be added here as well
// as in the schema and the two write statements. Tags are not listed because they live in their
// own table.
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

// An absent key reads as null, so callers need no presence check of their own. The result refers
// into the entry and lasts no longer than the entry and that key do.
const fnd::Value& entryValue(const VDNoteEntry& entry, const char* key) {
    auto it = entry.find(key);
    return it == entry.end() ? fnd::nullValue() : it->second;
}

// Flags are written as 1 or 0; an absent flag is 0.
fnd::Value flagValue(const VDNoteEntry& entry, const char* key) {
    return fnd::Value(std::int64_t{entryValue(entry, key).boolValue() ? 1 : 0});
}

// An empty optional becomes a null value, so the column is written as NULL rather than as an empty
// string or zero.
fnd::Value optionalValue(const auto& value) {
    return value ? fnd::Value(*value) : fnd::Value();
}

// The column values of a notes row, in the order of the insert and the update statements.
fnd::SQLiteArguments noteRowArguments(const VDNoteEntry& entry) {
    // Info that is missing or is not a dictionary is passed on as no info, and dataFromNoteInfo
    // treats an empty dictionary the same way. In each of these cases the column is written as
    // NULL.
    const fnd::Value& info = entryValue(entry, VDNoteEntryKeyInfo);
    auto blob = VDNoteRows::dataFromNoteInfo(
        info.getDictionary() ? std::optional<fnd::Dictionary>(*info.getDictionary()) : std::nullopt);
    // These fifteen values are bound by position, so their order must match the column lists in
    // both insertEntry and updateEntry. Swapping two here without swapping them there would store
    // values under the wrong column without any SQL error.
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

// Keeps an entry without a tags value apart from one whose set is empty, though updateTags ends
// with no tag rows in both cases.
std::optional<VDTagSet> entryTags(const VDNoteEntry& entry) {
    const fnd::Value& tags = entryValue(entry, VDNoteEntryKeyTags);
    return tags.isNull() ? std::nullopt : std::optional<VDTagSet>(vd_tagsFromValue(tags));
}

// Text for log messages only: the ids 3 and 7 give "{3, 7}", and an empty list gives "{}".
std::string rowIdList(const std::vector<std::int64_t>& rowIds) {
    std::string out = "{";
    for (std::size_t i = 0; i < rowIds.size(); ++i) {
        out += (i ? ", " : "") + std::to_string(rowIds[i]);
    }
    return out + "}";
}

// One bound value per id, to go with the question marks of deleteTransactionsStatement for the
// same list; the two must be given the same count.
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

// Registers the index update request of a notes row written from (or read back as) `entry`: reference rows only.
void requestSearchUpdateForRowEntry(const VDNoteEntry& entry, fnd::SQLiteConnection& db, fnd::Error* error,
                                    const std::function<std::string()>& label) {
    // A modified row registers nothing, so while a note has both a reference and a modified row,
    // the search index follows the reference row.
    if (entryValue(entry, VDNoteEntryKeyModified).boolValue()) {
        return;
    }
    const fnd::Value& storeIdValue = entryValue(entry, VDNoteEntryKeyStoreId);
    // The request is keyed by the store identifier, so an entry without a text one is a caller's
    // error and throws. insertEntry tests for this first and goes through the stored row instead.
    if (!storeIdValue.isString()) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "storeID == ((void *)0)");
    }
    const std::string& storeId = storeIdValue.stringValue();
    std::optional<fnd::Error> result;
    fnd::Error lookupError;
    // The index on spotlight.storeId is not unique, so this look-up is what keeps repeated
    // requests for one note on a single row. A row found gets a new requestDate and keeps its
    // updatedDate; with 0 a new row is inserted, whose updatedDate starts as NULL.
    std::int64_t spotlightRow = VDNoteRows::searchRowIdForStoreId(storeId, db, &lookupError);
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
    EXLogVerbose("SPOTLIGHT (%s) REQUEST UPDATE FOR NOTE %s", (label ? label() : std::string()).c_str(),
                 storeId.c_str());
    // The error is written on success too, as an empty one, so a value the caller had there before
    // is replaced. A failed request is reported only this way: insertEntry and updateEntry still
    // return success for the row they wrote.
    if (error) {
        *error = result.value_or(fnd::Error());
    }
}

} // namespace

// The finders here return 0 for "no row", so this catches an unchecked result before it is used as
// a row to write to.
void vd_raiseForRowZero(std::int64_t rowId, const char* text) {
    if (rowId == 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, text);
    }
}

bool VDNoteRows::createMissingTables(fnd::SQLiteConnection& db, fnd::Error* error) {
    // The order of the statements matters: a table comes before the indexes on it. The first
    // failure ends the loop, and what earlier statements made is not undone here.
    for (const char* statement : kSchema) {
        if (!db.executeUpdate(statement)) {
            EXLogError("critical DB creation error; %s / %s", db.lastError().description().c_str(),
                       db.lastErrorMessage().c_str());
            fnd::setError(error, db.lastError());
            return false;
        }
    }
    return true;
}

// ---- Finding rows ----------------------------------------------------------------------------------------------

std::int64_t VDNoteRows::rowIdForStoreId(const std::string& storeId, bool* isModified, bool* hasReference,
                                         fnd::SQLiteConnection& db, fnd::Error* error) {
    // Sorting by the flag in descending order puts a modified row (1) ahead of the reference row
    // (0), so the first row is the one to use. With a reference row 4 and a modified row 9 for the
    // same identifier, the result is 9, isModified is true and hasReference is true.
    auto rows = db.executeQuery("SELECT rowId, modified FROM notes WHERE storeId = ? ORDER BY modified DESC",
                                {fnd::Value(storeId)});
    if (!rows) {
        EXLogError("Query error: %s", db.lastError().description().c_str());
        fnd::setError(error, db.lastError());
        return 0;
    }
    // All rows are looked at, since the reference row comes last when a modified one exists and
    // the first row alone would not reveal it.
    bool reference = false;
    for (const auto& row : *rows) {
        reference = reference || !row["modified"].boolValue();
    }
    // Written even when no row was found, as false. isModified is set only further down, when
    // there is a row to describe, so callers must not read it after a result of 0. A failed query
    // leaves both untouched.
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

// Looks for one kind of row only, unlike the overload above, which prefers the modified row and
// falls back to the reference. A result of 0 means either no such row or a failed query; the error
// is set only in the second case.
std::int64_t VDNoteRows::rowIdForStoreId(const std::string& storeId, bool modified, fnd::SQLiteConnection& db,
                                         fnd::Error* error) {
    auto rows = db.executeQuery("SELECT rowId FROM notes WHERE storeId = ? AND modified = ?",
                                {fnd::Value(storeId), fnd::Value(std::int64_t{modified ? 1 : 0})});
    if (!rows) {
        EXLogError("Query error: %s", db.lastError().description().c_str());
        fnd::setError(error, db.lastError());
        return 0;
    }
    // The index on storeId is not unique, so the table itself does not rule out two rows of one
    // kind. That is logged and the last row read is used, the same choice referenceEntryForStoreId
    // makes.
    if (rows->size() > 1) {
        EXLogWarning("Multiple %s Rows for StoreId: %s", modified ? "Modified" : "Reference", storeId.c_str());
    }
    return rows->empty() ? 0 : rows->back().integerForColumn("rowId");
}

std::int64_t VDNoteRows::referenceRowIdForStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                  fnd::Error* error) {
    return rowIdForStoreId(storeId, false, db, error);
}

std::int64_t VDNoteRows::modifiedRowIdForStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                 fnd::Error* error) {
    return rowIdForStoreId(storeId, true, db, error);
}

std::optional<VDNoteEntry> VDNoteRows::referenceEntryForStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                                fnd::Error* error) {
    auto rows = db.executeQuery("SELECT * FROM notes WHERE storeId = ? AND modified = 0", {fnd::Value(storeId)});
    if (!rows) {
        EXLogError("Query error: %s", db.lastError().description().c_str());
        fnd::setError(error, db.lastError());
        return std::nullopt;
    }
    // No reference row is a normal outcome: the result is empty and the error is left as it was,
    // which is how a caller tells it from a failed query.
    if (rows->empty()) {
        return std::nullopt;
    }
    const fnd::SQLiteRow& row = rows->back();
    fnd::Error tagsError;
    VDTagSet tags = tagsForRowId(row.integerForColumn("rowId"), db, &tagsError);
    // A failure to read the tags does not withhold the entry: it is returned with an empty tag set
    // and the error filled in. A caller that would write the entry back has to check the error
    // first, or the note's stored tags would be replaced by none.
    if (tagsError.code != 0) {
        fnd::setError(error, tagsError);
    }
    return entryFromRow(row, tags);
}

// ---- Writing rows ----------------------------------------------------------------------------------------------

std::int64_t VDNoteRows::insertEntry(const VDNoteEntry& entry, fnd::SQLiteConnection& db, fnd::Error* error) {
    // Writes the note row first and its tags second, because the tag rows need the new row's id. A
    // result of 0 means failure at either step, and after a tag failure the note row is still
    // there until the caller rolls back.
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
    // Taken before the tags are written: SQLite keeps one last insert id per connection, and each
    // tag inserted by updateTags would replace it with the id of a tags row.
    std::int64_t rowId = db.lastInsertRowId();
    fnd::Error tagsError;
    if (!updateTags(entryTags(entry), rowId, db, &tagsError)) {
        // A row without its tags is no note: the caller rolls the insert back.
        EXLogError("Could not insert note in DB: %s", tagsError.description().c_str());
        fnd::setError(error, tagsError);
        return 0;
    }
    // The row was just written from `entry`: its flag and identifier are the entry's, so it is not read back (with
    // its tags) to decide on the index request, which was about a quarter of a row's insert in a large import. An
    // identifier that is not a string is stored converted, and is then taken from the row.
    if (searchIndexingInvalidated()) {
        return rowId;
    }
    if (!entryValue(entry, VDNoteEntryKeyStoreId).isString()) {
        requestSearchUpdateForRowId(rowId, db, error);
        return rowId;
    }
    requestSearchUpdateForRowEntry(entry, db, error, label_);
    return rowId;
}

// Replaces the whole row, not just the keys present: a key absent from the entry turns its column
// to NULL, or to 0 for the two flags, and an entry without tags loses its tag rows. Pass a
// complete entry, such as one read by entryForRowId and then changed.
bool VDNoteRows::updateEntry(const VDNoteEntry& entry, std::int64_t rowId, fnd::SQLiteConnection& db,
                             fnd::Error* error) {
    vd_raiseForRowZero(rowId, "rowId == 0");
    fnd::SQLiteArguments arguments = noteRowArguments(entry);
    // The row id is the sixteenth argument, for the WHERE clause after the fifteen column values,
    // so it has to be appended last.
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
    // Unlike insertEntry, this reads the row back to decide on the request, so it must come after
    // the update: the flag and identifier that count are the newly stored ones.
    requestSearchUpdateForRowId(rowId, db, error);
    return true;
}

// Replaces a row's tags by deleting them all and inserting the given ones. Without a set it stops
// after the delete, so passing none clears the tags and does not mean "leave them alone".
bool VDNoteRows::updateTags(const std::optional<VDTagSet>& tags, std::int64_t rowId, fnd::SQLiteConnection& db,
                            fnd::Error* error) {
    vd_raiseForRowZero(rowId, "rowId == 0");
    // The delete comes first because the unique index on label and noteId would refuse a tag that
    // is kept from the old set. A failure in a later insert leaves the old tags gone and the new
    // ones partly written, until the surrounding transaction is rolled back.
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

bool VDNoteRows::deleteRow(std::int64_t rowId, fnd::SQLiteConnection& db, fnd::Error* error) {
    // Row 0 is only warned about here, while updateEntry and updateTags throw for it.
    if (rowId == 0) {
        EXLogWarning("Trying to delete inexistent row");
    }
    EXLogVerbose("Removing note (%lld)", static_cast<long long>(rowId));
    // The request method throws for row 0 while indexing is on, hence the test. No error is passed
    // to it, so a failed index request does not show in this method's result and the delete goes
    // ahead.
    if (rowId != 0) {
        // Asked before the row goes, so that the index learns to drop the note.
        requestSearchUpdateForRowId(rowId, db);
    }
    // The note's tag rows are not deleted by hand: the ON DELETE CASCADE of the tags table removes
    // them, which works only on a connection that has foreign keys switched on.
    if (!db.executeUpdate("DELETE FROM notes WHERE rowId = ?", {fnd::Value(rowId)})) {
        fnd::Error failure = db.lastError();
        EXLogError("Could not delete note from DB (%s, rowId: %lld)", failure.description().c_str(),
                   static_cast<long long>(rowId));
        fnd::setError(error, failure);
        return false;
    }
    return true;
}

// Turns a row into the form the rest of the store uses: flags as booleans, the date as a date,
// info as a dictionary. readNoteFields does the same conversions for its own structure, so a rule
// changed in one of them has to be changed in the other.
VDNoteEntry VDNoteRows::entryFromRow(const fnd::SQLiteRow& row, const std::optional<VDTagSet>& tags) {
    VDNoteEntry entry;
    for (const char* column : kNoteColumns) {
        const fnd::Value& value = row[column];
        // NULL columns leave no key, so in an entry an absent key stands for NULL, and entryValue
        // turns it back into null when the entry is written.
        if (!value.isNull()) {
            entry[column] = value;
        }
    }
    // Flags are booleans in entries, whatever the column holds.
    entry[VDNoteEntryKeyModified] = fnd::Value(row[VDNoteEntryKeyModified].boolValue());
    // Converted only when present, so a NULL deleted column stays an absent key instead of
    // becoming false. The modified flag just above is set in every case.
    if (entry.count(VDNoteEntryKeyDeleted)) {
        entry[VDNoteEntryKeyDeleted] = fnd::Value(entry[VDNoteEntryKeyDeleted].boolValue());
    }
    auto date = entry.find(VDNoteEntryKeyCreationDate);
    // The column holds seconds since the Unix epoch. When it holds no number the current time is
    // used in the entry only; the row is not changed here, so until the entry is written back each
    // read gives a different date.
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
        // A blob that is empty or cannot be read as a dictionary drops the key, so users of the
        // entry find either a dictionary or nothing, not raw data.
        if (dictionary) {
            info->second = fnd::Value(*dictionary);
        } else {
            entry.erase(info);
        }
    }
    // Without a set the tags key is left out, which lets a caller build an entry for which tags
    // were not read.
    if (tags) {
        entry[VDNoteEntryKeyTags] = vd_valueFromTags(*tags);
    }
    return entry;
}

namespace {

// The tag sets of every notes row, each distinct set made once and shared, sorted by row for look-ups. A store's
// notes mostly share a handful of tag sets, so this keeps one small set per distinct set instead of one per note.
class SharedTagSets {
public:
    // Gives each distinct label a number, sorts the pairs of row and label number, then uses each
    // row's list of numbers as the key of its set. If "b" is 0 and "a" is 1, the pairs (2,0),
    // (1,1), (1,0), (2,1) sort to (1,0), (1,1), (2,0), (2,1); rows 1 and 2 both get the key {0, 1}
    // and share one set. Results are appended, so read once per object.
    bool read(fnd::SQLiteConnection& db) {
        std::vector<std::pair<std::int64_t, std::uint32_t>> rowLabels;
        std::vector<std::string> labels;
        std::unordered_map<std::string, std::uint32_t> labelIndexes;
        const bool ok =
            db.executeQueryInPlace("SELECT noteId, label FROM tags", {}, [&](const fnd::SQLiteColumns& row) {
                const std::int64_t rowId = integerColumn(row, 0);
                // The usual text label is copied straight from the row; other kinds, NULL
                // included, go through the general conversion to a string.
                std::string label =
                    row.type(1) == fnd::Value::Type::String ? std::string(row.text(1)) : row.value(1).stringValue();
                // The number offered is the current size of the label list, and a new label is
                // appended right after, so a label's number is also its position in that list. The
                // text moved in must not be used afterwards; the map's key is used in its place.
                auto [it, added] =
                    labelIndexes.try_emplace(std::move(label), static_cast<std::uint32_t>(labels.size()));
                if (added) {
                    labels.push_back(it->first);
                }
                rowLabels.emplace_back(rowId, it->second);
                return true;
            });
        if (!ok) {
            return false;
        }
        // Ordering by row and then by label number brings each row's labels together and gives
        // equal sets equal keys, whatever order the table returned them in.
        std::sort(rowLabels.begin(), rowLabels.end());
        // A repeated pair would make the keys {0, 0} and {0} differ for the same set. The unique
        // index does not exclude this by itself, since SQLite lets NULL labels repeat in it.
        rowLabels.erase(std::unique(rowLabels.begin(), rowLabels.end()), rowLabels.end());
        std::map<std::vector<std::uint32_t>, std::shared_ptr<const VDTagSet>> distinct;
        std::vector<std::uint32_t> key;
        // The loop header has no step because the inner loop moves the index past all pairs of the
        // current row. It takes at least one pair each time, so the outer loop always advances.
        for (std::size_t i = 0; i < rowLabels.size();) {
            const std::int64_t rowId = rowLabels[i].first;
            key.clear();
            for (; i < rowLabels.size() && rowLabels[i].first == rowId; ++i) {
                key.push_back(rowLabels[i].second);
            }
            // Looking up a new key creates a null pointer in the map, and that null marks a set
            // still to be built; later rows with the same key find it filled.
            auto& set = distinct[key];
            if (!set) {
                VDTagSet tags;
                for (std::uint32_t label : key) {
                    tags.insert(labels[label]);
                }
                set = std::make_shared<const VDTagSet>(std::move(tags));
            }
            // Rows are appended in ascending order because the pairs were sorted, and the binary
            // search in forRow depends on that.
            byRow_.emplace_back(rowId, set);
        }
        return true;
    }

    // Gives null for a row without tags, since such a row has no pair in the tags table and so no
    // place in the list.
    std::shared_ptr<const VDTagSet> forRow(std::int64_t rowId) const {
        auto it = std::lower_bound(byRow_.begin(), byRow_.end(), rowId,
                                   [](const auto& entry, std::int64_t row) { return entry.first < row; });
        return it != byRow_.end() && it->first == rowId ? it->second : nullptr;
    }

    // Reads an integer directly when the column holds one and converts other kinds through a
    // general value, which keeps the common case cheap over a whole table.
    static std::int64_t integerColumn(const fnd::SQLiteColumns& row, std::size_t index) {
        return row.type(index) == fnd::Value::Type::Integer ? row.integer(index) : row.value(index).integerValue();
    }

private:
    std::vector<std::pair<std::int64_t, std::shared_ptr<const VDTagSet>>> byRow_;
};

// Where each column the reload reads sits in the rows of "SELECT *" (none when the table lacks it: read as NULL).
struct NoteColumnIndexes {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t rowId = kNone, storeId = kNone, storeHash = kNone, creationDate = kNone, annotation = kNone,
                info = kNone, imageTimestamp = kNone, thumbnailTimestamp = kNone, creationDateTimestamp = kNone,
                annotationTimestamp = kNone, tagsTimestamp = kNone, infoTimestamp = kNone, transientImageName = kNone,
                transientThumbnailName = kNone, modified = kNone, deleted = kNone;

    // Positions are looked up by name because "SELECT *" follows the table as it was first made,
    // and CREATE TABLE IF NOT EXISTS does not alter an existing one. Doing it once spares a search
    // by name for every column of every row.
    explicit NoteColumnIndexes(const fnd::SQLiteColumns& row) {
        auto at = [&](const char* name) { return row.columnIndex(name).value_or(kNone); };
        rowId = at(VDNoteEntryKeyRowId);
        storeId = at(VDNoteEntryKeyStoreId);
        storeHash = at(VDNoteEntryKeyStoreHash);
        creationDate = at(VDNoteEntryKeyCreationDate);
        annotation = at(VDNoteEntryKeyAnnotation);
        info = at(VDNoteEntryKeyInfo);
        imageTimestamp = at(VDNoteEntryKeyImageTimestamp);
        thumbnailTimestamp = at(VDNoteEntryKeyThumbnailTimestamp);
        creationDateTimestamp = at(VDNoteEntryKeyCreationDateTimestamp);
        annotationTimestamp = at(VDNoteEntryKeyAnnotationTimestamp);
        tagsTimestamp = at(VDNoteEntryKeyTagsTimestamp);
        infoTimestamp = at(VDNoteEntryKeyInfoTimestamp);
        transientImageName = at(VDNoteEntryKeyTransientImageName);
        transientThumbnailName = at(VDNoteEntryKeyTransientThumbnailName);
        modified = at(VDNoteEntryKeyModified);
        deleted = at(VDNoteEntryKeyDeleted);
    }
};

// Text columns: only text counts (an entry's string field ignores other kinds).
std::optional<std::string> textColumn(const fnd::SQLiteColumns& row, std::size_t index) {
    if (row.type(index) != fnd::Value::Type::String) {
        return std::nullopt;
    }
    return std::string(row.text(index));
}

// NULL is false and any integer other than 0 is true; other kinds follow the general conversion,
// as flags do in entryFromRow.
bool flagColumn(const fnd::SQLiteColumns& row, std::size_t index) {
    switch (row.type(index)) {
    case fnd::Value::Type::Null:
        return false;
    case fnd::Value::Type::Integer:
        return row.integer(index) != 0;
    default:
        return row.value(index).boolValue();
    }
}

} // namespace

// Reads all notes without building an entry for each one. The tags table is read whole beforehand,
// so there is one query for tags in total instead of one per note. If that read fails, the result
// is false and eachRow has not been called.
bool VDNoteRows::readNoteFields(fnd::SQLiteConnection& db, const std::function<bool(VDNoteFields&&)>& eachRow) {
    SharedTagSets tagSets;
    if (!tagSets.read(db)) {
        return false;
    }
    std::optional<NoteColumnIndexes> columns;
    return db.executeQueryInPlace("SELECT * FROM notes", {}, [&](const fnd::SQLiteColumns& row) {
        // The positions are taken from the first row and reused for the rest, which is sound
        // because all rows of one query have the same columns. An empty table never needs them.
        if (!columns) {
            columns.emplace(row);
        }
        const NoteColumnIndexes& c = *columns;
        auto integer = [&](std::size_t index) { return SharedTagSets::integerColumn(row, index); };
        VDNoteFields fields;
        fields.rowId = integer(c.rowId);
        if (row.type(c.storeId) == fnd::Value::Type::String) {
            fields.storeId = row.text(c.storeId);
        }
        if (!row.isNull(c.storeHash)) {
            fields.storeHash = integer(c.storeHash);
        }
        // The order of this list is the bit layout of presentTimestamps: image is bit 0, thumbnail
        // 1, creation date 2, annotation 3, tags 4 and info 5. Moving a line changes what every
        // bit means to the code that reads the mask.
        const std::pair<std::size_t, std::int64_t VDNoteFields::*> times[] = {
            {c.imageTimestamp, &VDNoteFields::imageTimestamp},
            {c.thumbnailTimestamp, &VDNoteFields::thumbnailTimestamp},
            {c.creationDateTimestamp, &VDNoteFields::creationDateTimestamp},
            {c.annotationTimestamp, &VDNoteFields::annotationTimestamp},
            {c.tagsTimestamp, &VDNoteFields::tagsTimestamp},
            {c.infoTimestamp, &VDNoteFields::infoTimestamp},
        };
        for (unsigned bit = 0; bit < 6; ++bit) {
            // The bit keeps a stored 0 apart from NULL. A row with only the thumbnail and info
            // timestamps set gets 2 | 32 = 34, and the fields whose bits are clear keep their
            // initial value.
            if (!row.isNull(times[bit].first)) {
                fields.*times[bit].second = integer(times[bit].first);
                fields.presentTimestamps |= 1u << bit;
            }
        }
        // Integer is accepted beside real because SQLite does not enforce column types strictly.
        // Any other kind gives the current time, as in entryFromRow, and the row itself is not
        // corrected.
        const fnd::Value::Type dateType = row.type(c.creationDate);
        if (dateType == fnd::Value::Type::Integer || dateType == fnd::Value::Type::Real) {
            fields.creationDate = fnd::Date::fromUnixTime(row.real(c.creationDate));
        } else {
            EXLogError("Note %s is missing date in DB, patching it…", fields.storeId.c_str());
            fields.creationDate = fnd::Date::now();
        }
        fields.annotation = textColumn(row, c.annotation);
        // The bytes are copied into their own data before decoding. A blob that cannot be decoded
        // leaves the info empty, and the note is still delivered.
        if (row.type(c.info) == fnd::Value::Type::Data) {
            const auto blob = row.blob(c.info);
            fields.info = noteInfoFromData(fnd::Data(blob.begin(), blob.end()));
        }
        fields.transientImageName = textColumn(row, c.transientImageName);
        fields.transientThumbnailName = textColumn(row, c.transientThumbnailName);
        fields.modified = flagColumn(row, c.modified);
        // Left unset for NULL, as entryFromRow leaves the key out, so "not recorded" stays
        // distinct from "not deleted".
        if (!row.isNull(c.deleted)) {
            fields.deleted = flagColumn(row, c.deleted);
        }
        // The set may be shared with other notes, so it is handed out as constant; a note whose
        // tags change needs a set of its own. Null stands for no tags.
        fields.tags = tagSets.forRow(fields.rowId);
        return eachRow(std::move(fields));
    });
}

VDTagSet VDNoteRows::tagsForRowId(std::int64_t rowId, fnd::SQLiteConnection& db, fnd::Error* error) {
    if (rowId == 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "rowId == 0");
    }
    VDTagSet tags;
    bool ok =
        db.executeQuery("SELECT label FROM tags WHERE noteId = ?", {fnd::Value(rowId)}, [&](const fnd::SQLiteRow& row) {
            tags.insert(row["label"].stringValue());
            return true;
        });
    // Labels gathered before the failure are dropped. An empty set can therefore mean no tags or a
    // failed query, and only the error tells which.
    if (!ok) {
        EXLogError("Query error: %s", db.lastError().description().c_str());
        fnd::setError(error, db.lastError());
        return {};
    }
    return tags;
}

std::optional<VDNoteEntry> VDNoteRows::entryForRowId(std::int64_t rowId, fnd::SQLiteConnection& db, fnd::Error* error) {
    auto rows = db.executeQuery("SELECT * FROM notes WHERE rowId = ?", {fnd::Value(rowId)});
    if (!rows) {
        EXLogError("Query error: %s", db.lastError().description().c_str());
        fnd::setError(error, db.lastError());
        return std::nullopt;
    }
    if (rows->empty()) {
        return std::nullopt;
    }
    // rowId is the primary key, so one row at most is expected here.
    if (rows->size() > 1) {
        EXLogWarning("Multiple Note Entries for rowId: %lld", static_cast<long long>(rowId));
    }
    const fnd::SQLiteRow& row = rows->back();
    fnd::Error tagsError;
    VDTagSet tags = tagsForRowId(row.integerForColumn("rowId"), db, &tagsError);
    // As in referenceEntryForStoreId, failing to read the tags still returns the entry, with an
    // empty set and the error filled in. A domain without a code counts as a failure here too.
    if (tagsError.code != 0 || !tagsError.domain.empty()) {
        fnd::setError(error, tagsError);
    }
    return entryFromRow(row, tags);
}

// An empty dictionary is stored like a missing one, so it comes back from noteInfoFromData as no
// info and not as an empty dictionary.
std::optional<fnd::Data> VDNoteRows::dataFromNoteInfo(const std::optional<fnd::Dictionary>& info) {
    if (!info || info->empty()) {
        return std::nullopt;
    }
    return fnd::dataFromPropertyList(fnd::Value(*info), fnd::PropertyListFormat::Binary);
}

std::optional<fnd::Dictionary> VDNoteRows::noteInfoFromData(const std::optional<fnd::Data>& data) {
    if (!data || data->empty()) {
        return std::nullopt;
    }
    fnd::Error error;
    auto plist = fnd::propertyListFromData(*data, &error);
    // Valid property lists can have an array or a string at the top; those are refused here, since
    // callers rely on getting a dictionary or nothing.
    if (!plist || !plist->isDictionary()) {
        EXLogError("Could not read info data blob: %s", error.description().c_str());
        return std::nullopt;
    }
    return *plist->getDictionary();
}

// Tags are normally kept as the joined tag string. A JSON array is used where splitting that
// string could not give the same tags back: a tag containing a comma, an empty tag, or text
// starting with "[", which the reader takes as the sign of an array. The tags "a,b" and "c" are
// therefore stored as an array, so that the first is not split in two.
std::string VDNoteRows::transactionTagsColumnFromTags(const std::optional<VDTagSet>& tags) {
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
    // If the JSON cannot be made, the joined string is stored after all, so a change of tags is
    // still recorded in some form.
    return json ? std::string(json->begin(), json->end()) : joined;
}

// The leading "[" is only a hint. Text that is not valid JSON, such as "[x", or an array with
// something other than strings, such as "[1, 2]", is read as a plain tag string instead, so a tag
// that merely starts with a bracket is not lost.
VDTagSet VDNoteRows::tagsFromTransactionTagsColumn(const std::string& column) {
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

void VDNoteRows::requestSearchUpdateForRowId(std::int64_t rowId, fnd::SQLiteConnection& db, fnd::Error* error) {
    // Tested before the row id, so a row id of 0 throws only while requests are still being
    // registered.
    if (searchIndexingInvalidated()) {
        return;
    }
    if (rowId == 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "noteRowId == 0");
    }
    // Decides from the stored row, so call it after a write but before a delete. If the row cannot
    // be read this is logged and the caller's error stays unchanged.
    auto entry = entryForRowId(rowId, db);
    if (!entry) {
        EXLogError("could not update spotlight, entry not found");
        return;
    }
    requestSearchUpdateForRowEntry(*entry, db, error, label_);
}

std::int64_t VDNoteRows::searchRowIdForStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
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
    // Success writes an empty error, so a caller can pass in a used one and still tell "no row"
    // from "query failed", both of which return 0.
    fnd::setError(error, fnd::Error());
    return rows->empty() ? 0 : rows->back().integerForColumn("rowId");
}

// ---- Transactions ----------------------------------------------------------------------------------------------

std::int64_t VDNoteRows::insertTransaction(const VDStoreTransaction& transaction, fnd::SQLiteConnection& db,
                                           fnd::Error* error) {
    // Nine columns and nine values, matched by position. The optional fields that are absent
    // become NULL, and tags and info go through the column formats that readTransactions undoes.
    bool inserted = db.executeUpdate(
        "INSERT INTO transactions (type, transientImageName, transientThumbnailName, annotation, info, tags, "
        "creationDate, noteId, timestamp) VALUES (?,?,?,?,?,?,?,?,?)",
        {fnd::Value(static_cast<std::int64_t>(transaction.type())), optionalValue(transaction.transientImageName()),
         optionalValue(transaction.transientThumbnailName()), optionalValue(transaction.annotation()),
         optionalValue(dataFromNoteInfo(transaction.info())),
         fnd::Value(transactionTagsColumnFromTags(transaction.tags())), optionalValue(transaction.creationDate()),
         optionalValue(transaction.noteId()), fnd::Value(transaction.timestamp())});
    if (!inserted) {
        fnd::setError(error, db.lastError());
        return 0;
    }
    // The new id is only returned; the transaction object is constant here, so the caller has to
    // keep the id if it wants to delete the row later.
    return db.lastInsertRowId();
}

bool VDNoteRows::deleteTransactions(const std::vector<std::int64_t>& rowIds, fnd::SQLiteConnection& db,
                                    fnd::Error* error) {
    // An empty list succeeds without touching the database, so callers need not test for it
    // themselves.
    if (rowIds.empty()) {
        return true;
    }
    if (!db.executeUpdate(deleteTransactionsStatement(rowIds.size()), rowIdArguments(rowIds))) {
        fnd::Error failure = db.lastError();
        EXLogError("Could not delete transactions from DB, error=%s (rowIds: %s)", failure.description().c_str(),
                   rowIdList(rowIds).c_str());
        fnd::setError(error, failure);
        return false;
    }
    return true;
}

// Rebuilds each transaction from its row, using the inverse of the formats insertTransaction
// writes. The row id is set as well, which is what deleteTransactions needs once a transaction is
// done with.
std::optional<std::vector<VDStoreTransactionPtr>> VDNoteRows::readTransactions(fnd::SQLiteConnection& db) {
    std::vector<VDStoreTransactionPtr> transactions;
    bool read = db.executeQuery("SELECT * FROM transactions", {}, [&](const fnd::SQLiteRow& row) {
        auto t = std::make_shared<VDStoreTransaction>();
        t->setRowId(row.integerForColumn("rowId"));
        t->setType(static_cast<std::uint32_t>(row.integerForColumn("type")));
        t->setNoteId(row.stringForColumn("noteId"));
        // Left unset for NULL, so a transaction without a creation date is not taken for one that
        // sets it to the start of 1970.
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
    // Rows read before a failure are discarded with the list. An empty result thus means the read
    // failed, while an empty list means there are no transactions, and callers must keep the two
    // apart.
    if (!read) {
        EXLogError("Query error: %s", db.lastError().description().c_str());
        return std::nullopt;
    }
    return transactions;
}
