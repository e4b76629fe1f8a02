// SQLiteDatabase: one SQLite database file with one connection and one serial dispatch queue on which every
// statement runs. Callers hand blocks to sync() or async(); a block receives the SQLiteConnection, through which it
// runs statements (always with bound parameters), reads rows by column name and index, and asks for the last row id,
// the change count and the last error. inTransaction() wraps a block in an exclusive transaction that commits when
// the block returns true and rolls back when it returns false or throws. Opening an existing file validates it
// read-only first, so a file that is not a readable SQLite database fails to open and is never changed. The
// connection has foreign keys on, a bounded busy timeout and a cache of prepared statements.
// The database is a shared object (std::shared_ptr), usable from any thread; a SQLiteConnection belongs to the
// database's queue: running SQL through it from any other thread throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "Foundation/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace fnd {

// Domain of the errors of this layer; the code is SQLite's primary result code and the description its message,
// followed by " (database file <path>)" when the file itself is at fault (locked, read-only, unreadable, damaged,
// disk full), whose path is then also under kFilePathErrorKey.
inline constexpr const char* kSQLiteErrorDomain = "SQLite";
// User-info key of SQLite's extended result code.
inline constexpr const char* kSQLiteExtendedCodeKey = "SQLiteExtendedCode";

// The parameters of a statement, bound in order to its "?" placeholders. Integers and booleans bind as 64-bit
// integers, reals as doubles, strings as text, data as blobs, null as NULL and dates as seconds since 1970.
// Arrays and dictionaries have no column form: binding one throws an invalid-argument exception.
using SQLiteArguments = std::vector<Value>;

// One result row: the values of its columns, read by index or by column name. Column values come back as
// integers (INTEGER), reals (REAL), strings (TEXT), data (BLOB) or null (NULL). Rows share their column
// names; copies are cheap. A plain value; any thread.
class SQLiteRow {
public:
    SQLiteRow() = default;
    SQLiteRow(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values);

    std::size_t columnCount() const { return values_.size(); }
    const std::string& columnName(std::size_t index) const;
    // The index of a column (the first of that name), or nullopt.
    std::optional<std::size_t> columnIndex(std::string_view name) const;
    bool hasColumn(std::string_view name) const { return columnIndex(name).has_value(); }

    // The value of a column, or a null Value for an unknown index or name.
    const Value& operator[](std::size_t index) const;
    const Value& operator[](std::string_view name) const;
    bool isNull(std::string_view name) const { return (*this)[name].isNull(); }

    // Conveniences with the loose conversions of Value (null gives 0 or "").
    std::int64_t integerForColumn(std::string_view name) const { return (*this)[name].integerValue(); }
    double doubleForColumn(std::string_view name) const { return (*this)[name].doubleValue(); }
    std::optional<std::string> stringForColumn(std::string_view name) const;
    std::optional<Data> dataForColumn(std::string_view name) const;

    // Column name to value, leaving out NULL columns.
    Dictionary dictionary() const;

private:
    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<Value> values_;
};

// One result row read in place from its statement, for readers of many rows that keep only some of what they read:
// nothing is copied until a column is asked for. Valid only during the call that hands it over. The type of a column
// is what SQLiteRow would hold for it (Null, Integer, Real, String or Data); ask for it before reading the column with
// a typed accessor, which converts the way SQLite does (a typed read of a column of another type may change what
// the type reads afterwards). Indexes out of range read as NULL.
class SQLiteColumns {
public:
    std::size_t columnCount() const { return count_; }
    std::string_view columnName(std::size_t index) const;
    // The index of a column (the first of that name), or nullopt.
    std::optional<std::size_t> columnIndex(std::string_view name) const;
    Value::Type type(std::size_t index) const;
    bool isNull(std::size_t index) const { return type(index) == Value::Type::Null; }
    std::int64_t integer(std::size_t index) const;
    double real(std::size_t index) const;
    // Text and blob bytes stay the statement's: copy what must outlive the call.
    std::string_view text(std::size_t index) const;
    std::span<const std::uint8_t> blob(std::size_t index) const;
    // The column as SQLiteRow holds it.
    Value value(std::size_t index) const;

private:
    friend class SQLiteConnection;
    SQLiteColumns(sqlite3_stmt* stmt, std::size_t count) : stmt_(stmt), count_(count) {}
    sqlite3_stmt* stmt_;
    std::size_t count_;
};

class SQLiteDatabase;

// The connection of a database as its queue hands it to blocks. Every operation checks that it runs on the
// database's queue and throws an internal-inconsistency exception otherwise. Failures return false, nullopt or 0
// and fill the optional error with the connection's last error.
class SQLiteConnection {
public:
    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

    // Runs one statement that returns no rows of interest (INSERT, UPDATE, DELETE, CREATE, PRAGMA ...).
    [[nodiscard]] bool executeUpdate(std::string_view sql, const SQLiteArguments& arguments = {},
                                     Error* error = nullptr);
    // Runs a query and collects its rows; nullopt when preparing or stepping failed.
    [[nodiscard]] std::optional<std::vector<SQLiteRow>>
    executeQuery(std::string_view sql, const SQLiteArguments& arguments = {}, Error* error = nullptr);
    // Runs a query and hands each row to eachRow as it is read; eachRow returns false to stop early (still a
    // success). Statements may be run from inside eachRow.
    [[nodiscard]] bool executeQuery(std::string_view sql, const SQLiteArguments& arguments,
                                    const std::function<bool(const SQLiteRow&)>& eachRow, Error* error = nullptr);
    // The same, handing each row in place (see SQLiteColumns): for queries of many rows whose reader builds its own
    // objects, where a copy of every row would be made only to be taken apart again.
    [[nodiscard]] bool executeQueryInPlace(std::string_view sql, const SQLiteArguments& arguments,
                                           const std::function<bool(const SQLiteColumns&)>& eachRow,
                                           Error* error = nullptr);
    // Runs a script of several statements without parameters (a schema), in order, stopping at the first failure.
    [[nodiscard]] bool executeStatements(std::string_view script, Error* error = nullptr);

    // Runs block in an exclusive transaction: commits when it returns true, rolls back when it returns false or
    // throws (the exception then goes on to the caller). Returns true when the transaction was committed. When the
    // block returns false, the error is the last error of the connection if its last statement failed (and stays
    // the last error after the rollback), else none. Must not be nested.
    [[nodiscard]] bool inTransaction(const std::function<bool(SQLiteConnection&)>& block, Error* error = nullptr);
    [[nodiscard]] bool beginExclusiveTransaction(Error* error = nullptr);
    [[nodiscard]] bool commit(Error* error = nullptr);
    [[nodiscard]] bool rollback(Error* error = nullptr);
    bool isInTransaction() const;

    // The row id of the last successful INSERT on this connection (0 when none).
    std::int64_t lastInsertRowId() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // The error of the last failed operation of this connection ("not an error", code 0, when the last operation
    // succeeded).
    Error lastError() const;
    int lastErrorCode() const;
    std::string lastErrorMessage() const;
    bool hadError() const { return lastErrorCode() != 0; }

    // Number of prepared statements kept for reuse.
    std::size_t cachedStatementCount() const;
    // The raw handle, for what this layer does not offer. Database queue only.
    sqlite3* handle() const;
    const std::string& path() const { return path_; }

private:
    friend class SQLiteDatabase;
    SQLiteConnection(sqlite3* db, std::string path, const DispatchQueue* queue);

    struct CachedStatement;
    class StatementLease;
    void checkQueue() const;
    bool prepare(std::string_view sql, const SQLiteArguments& arguments, StatementLease& lease, Error* error);
    bool fail(Error* error, int code = -1, std::string message = {});
    void succeed();
    void close();

    sqlite3* db_;
    std::string path_;
    const DispatchQueue* queue_;
    std::unordered_map<std::string, std::unique_ptr<CachedStatement>> statements_;
    int lastCode_ = 0;
    int lastExtendedCode_ = 0;
    std::string lastMessage_ = "not an error";
};

class SQLiteDatabase : public std::enable_shared_from_this<SQLiteDatabase> {
public:
    // Busy timeout of the connection: how long a statement waits for another process's lock.
    static constexpr int kBusyTimeoutMilliseconds = 5000;

    // Opens the database at path, creating the file when it does not exist. An existing file must be a readable
    // SQLite database: it is checked through a read-only connection first (header, schema and a quick integrity
    // check), and when that fails open returns nullptr with SQLite's error and the file is left as it was.
    // The queue is serial and labelled with label (or "SQLiteDatabase <file name>").
    [[nodiscard]] static std::shared_ptr<SQLiteDatabase> open(const std::string& path, Error* error = nullptr,
                                                              std::string label = {});

    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    const std::string& path() const { return path_; }
    const DispatchQueuePtr& queue() const { return queue_; }

    // Runs block(connection) on the database queue and returns its result. Calling it from a block already on
    // this queue throws (it would wait for ever); use the connection that block was given instead.
    template <typename F> auto sync(F&& block) -> std::invoke_result_t<F&, SQLiteConnection&> {
        return queue_->sync([&]() -> decltype(auto) { return block(*connection_); });
    }
    // Adds block(connection) to the database queue and returns at once; the database stays open until it ran.
    void async(std::function<void(SQLiteConnection&)> block);
    // sync() with an exclusive transaction around the block (see SQLiteConnection::inTransaction).
    [[nodiscard]] bool inTransaction(const std::function<bool(SQLiteConnection&)>& block, Error* error = nullptr);

    // Closes the connection (on the queue); later statements fail with SQLITE_MISUSE. Also done on destruction.
    void close();

    // Use open().
    struct Private;
    SQLiteDatabase(const Private&, std::string path, sqlite3* db, DispatchQueuePtr queue);

private:
    std::string path_;
    DispatchQueuePtr queue_;
    std::unique_ptr<SQLiteConnection> connection_;
};

using SQLiteDatabasePtr = std::shared_ptr<SQLiteDatabase>;

} // namespace fnd
