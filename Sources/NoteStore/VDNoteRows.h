// VDNoteRows: the statements of one store's database, and nothing else: the schema, the note rows and their tags,
// the transactions table, the reading of a row into a note entry, the column formats of a note's info and of a
// transaction's tags, and the search-index requests that row changes register in the "spotlight" table.
//
// A note has up to two rows under its store identifier: the reference row (modified 0, the note as the service
// last gave it) and the modified row (modified 1, with the local changes not pushed yet).
//
// Threads: any. Every operation that takes a connection runs inside a block on the store's database queue with the
// connection it was given and never begins or ends an SQL transaction: the caller rolls back on failure. The object
// holds only the search-index flag (atomic) and the label of its store for the log.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/SQLiteDatabase.h"
#include "Foundation/Value.h"
#include "VDNote.h"
#include "VDStoreTransaction.h"

// Raises invalid-argument with `text` for row id 0: a row that was never written cannot be changed or removed.
void vd_raiseForRowZero(std::int64_t rowId, const char* text);

class VDNoteRows {
public:
    // `label` names the store in log lines; it is asked only when a line is written.
    explicit VDNoteRows(std::function<std::string()> label = nullptr) : label_(std::move(label)) {}

    // Creates what is missing of the schema; stops at the first failing statement. Meant for one transaction of the
    // caller's, so that a new database is made with one commit.
    [[nodiscard]] static bool createMissingTables(fnd::SQLiteConnection& db, fnd::Error* error = nullptr);

    // ---- Reading ---------------------------------------------------------------------------------------------------

    // The entry of one notes row (tags given separately; none means no "tags" key).
    static VDNoteEntry entryFromRow(const fnd::SQLiteRow& row, const std::optional<VDTagSet>& tags);
    // Every notes row as the fields of a note with its tags (a row without tag rows has none; rows with the same
    // tags share one set), handed over one at a time in the table's order; `eachRow` returns false to stop. False
    // when a query fails, with the connection's last error. `created` is left false: it depends on the note's other
    // row. Reads what entryFromRow reads, without making a row copy and an entry of each row.
    static bool readNoteFields(fnd::SQLiteConnection& db, const std::function<bool(VDNoteFields&&)>& eachRow);
    // The tags of a notes row (raises for row 0).
    static VDTagSet tagsForRowId(std::int64_t rowId, fnd::SQLiteConnection& db, fnd::Error* error = nullptr);
    // The entry of a notes row with its tags, or nullopt.
    static std::optional<VDNoteEntry> entryForRowId(std::int64_t rowId, fnd::SQLiteConnection& db,
                                                    fnd::Error* error = nullptr);
    // The modified row when there is one, else the reference row; 0 when the note has no row. `isModified` is
    // written only when a row was found; `hasReference` tells whether a reference row exists.
    static std::int64_t rowIdForStoreId(const std::string& storeId, bool* isModified, bool* hasReference,
                                        fnd::SQLiteConnection& db, fnd::Error* error = nullptr);
    // The reference (false) or modified (true) row; 0 when there is none.
    static std::int64_t rowIdForStoreId(const std::string& storeId, bool modified, fnd::SQLiteConnection& db,
                                        fnd::Error* error = nullptr);
    static std::int64_t referenceRowIdForStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                 fnd::Error* error = nullptr);
    static std::int64_t modifiedRowIdForStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                fnd::Error* error = nullptr);
    static std::optional<VDNoteEntry> referenceEntryForStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                                               fnd::Error* error = nullptr);

    // ---- Writing ---------------------------------------------------------------------------------------------------

    // Inserts a row with the entry's tags; the new row id, or 0 when the row or its tags could not be written.
    std::int64_t insertEntry(const VDNoteEntry& entry, fnd::SQLiteConnection& db, fnd::Error* error = nullptr);
    // Overwrites every column of a row (absent keys become NULL) and its tags (raises for row 0).
    [[nodiscard]] bool updateEntry(const VDNoteEntry& entry, std::int64_t rowId, fnd::SQLiteConnection& db,
                                   fnd::Error* error = nullptr);
    // Replaces the tag rows of a notes row (raises for row 0); no tags leaves the row without tags.
    [[nodiscard]] static bool updateTags(const std::optional<VDTagSet>& tags, std::int64_t rowId,
                                         fnd::SQLiteConnection& db, fnd::Error* error = nullptr);
    // Deletes a row and, by the cascade, its tags. Row 0 deletes nothing and succeeds.
    [[nodiscard]] bool deleteRow(std::int64_t rowId, fnd::SQLiteConnection& db, fnd::Error* error = nullptr);

    // ---- Transactions ----------------------------------------------------------------------------------------------

    // Inserts a transaction row; its row id, or 0 with the database's error.
    static std::int64_t insertTransaction(const VDStoreTransaction& transaction, fnd::SQLiteConnection& db,
                                          fnd::Error* error = nullptr);
    // Deletes transaction rows in one statement; an empty list runs none.
    [[nodiscard]] static bool deleteTransactions(const std::vector<std::int64_t>& rowIds, fnd::SQLiteConnection& db,
                                                 fnd::Error* error = nullptr);
    // Every row of the transactions table; nullopt when the query fails.
    static std::optional<std::vector<VDStoreTransactionPtr>> readTransactions(fnd::SQLiteConnection& db);

    // ---- Column formats --------------------------------------------------------------------------------------------

    // Info dictionary <-> binary property list; absent or empty gives no blob, an unreadable blob no info.
    static std::optional<fnd::Data> dataFromNoteInfo(const std::optional<fnd::Dictionary>& info);
    static std::optional<fnd::Dictionary> noteInfoFromData(const std::optional<fnd::Data>& data);
    // The "tags" column of the transactions table. Tags without "," are joined with "," (the tag string of the
    // note model); a set holding a tag with "," is written as a JSON array of strings, so every tag reads back
    // whole. Reading accepts both forms.
    static std::string transactionTagsColumnFromTags(const std::optional<VDTagSet>& tags);
    static VDTagSet tagsFromTransactionTagsColumn(const std::string& column);

    // ---- Search-index requests -------------------------------------------------------------------------------------

    // Registers an index update request for the note of a notes row (reference rows only); nothing while the
    // index is invalidated (it will be rebuilt whole).
    void requestSearchUpdateForRowId(std::int64_t rowId, fnd::SQLiteConnection& db, fnd::Error* error = nullptr);
    // The "spotlight" row of a store identifier; 0 when none.
    static std::int64_t searchRowIdForStoreId(const std::string& storeId, fnd::SQLiteConnection& db,
                                              fnd::Error* error = nullptr);
    bool searchIndexingInvalidated() const { return searchIndexingInvalidated_.load(); }
    void setSearchIndexingInvalidated(bool invalidated) { searchIndexingInvalidated_ = invalidated; }

private:
    std::function<std::string()> label_;
    std::atomic<bool> searchIndexingInvalidated_{false};
};
