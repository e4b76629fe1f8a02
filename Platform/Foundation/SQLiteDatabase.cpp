/*
 * Gives each SQLite database one connection that is used on one serial dispatch queue. Opening
 * checks an existing file through a read-only connection, reopens it for writing and hands the
 * handle to a SQLiteConnection, which the database object owns. A query passes through prepare(),
 * which finds or compiles the statement and binds the arguments, then through a step loop that
 * gives rows out as copies or as views of the statement. The outcome of the latest operation is
 * kept in the connection's last-error fields, so it outlives the SQLite call that caused it.
 */
#include "Foundation/SQLiteDatabase.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <utility>

namespace fnd {

namespace {

// Failures that the database file itself causes (locked by another program, read-only, unreadable, damaged, disk
// full): their description names the file, so that whoever reads it knows what to mend.
bool concernsTheFile(int code) {
    // The low byte of an extended code is its primary code: SQLITE_READONLY_ROLLBACK is 776, and
    // 776 & 0xff gives 8, SQLITE_READONLY. Without the mask extended codes would miss every case.
    switch (code & 0xff) {
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
        return true;
    default:
        return false;
    }
}

// The description mentions the path only for failures of the file itself, while the path key is
// filled in whenever a path is passed.
Error makeError(int code, int extendedCode, const std::string& message, const std::string& path = {}) {
    const bool namesFile = !path.empty() && concernsTheFile(code);
    Dictionary info{{kLocalizedDescriptionKey, Value(namesFile ? message + " (database file " + path + ")" : message)},
                    {kSQLiteExtendedCodeKey, Value(extendedCode)}};
    if (!path.empty()) {
        info.emplace(kFilePathErrorKey, Value(path));
    }
    return Error(kSQLiteErrorDomain, code, std::move(info));
}

// sqlite3_open_v2 leaves the handle null when it cannot allocate one, so a null handle is reported
// as out of memory. Otherwise the handle must still be open and no later SQLite call may have
// replaced its error.
Error errorOfHandle(sqlite3* db, const std::string& path = {}) {
    if (!db) {
        return makeError(SQLITE_NOMEM, SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM), path);
    }
    return makeError(sqlite3_errcode(db), sqlite3_extended_errcode(db), sqlite3_errmsg(db), path);
}

Value columnValue(sqlite3_stmt* stmt, int index) {
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
        return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, index)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt, index));
    case SQLITE_TEXT: {
        // The text is fetched before its byte count, because fetching may convert the value and
        // change the length. Taking the length from SQLite keeps zero bytes inside the text.
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        return Value(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index))));
    }
    case SQLITE_BLOB: {
        auto bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, index));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
        // SQLite returns a null pointer for a blob of length zero; it becomes empty data here, not
        // a null value.
        return Value(bytes ? Data(bytes, bytes + size) : Data());
    }
    default:
        return Value();
    }
}

std::shared_ptr<const std::vector<std::string>> columnNames(sqlite3_stmt* stmt) {
    auto names = std::make_shared<std::vector<std::string>>();
    int count = sqlite3_column_count(stmt);
    names->reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        names->emplace_back(name ? name : "");
    }
    return names;
}

SQLiteRow readRow(sqlite3_stmt* stmt, const std::shared_ptr<const std::vector<std::string>>& names) {
    std::vector<Value> values;
    values.reserve(names->size());
    for (int i = 0; i < static_cast<int>(names->size()); ++i) {
        values.push_back(columnValue(stmt, i));
    }
    return SQLiteRow(names, std::move(values));
}

// Checks, through a connection that cannot write, that the file at path is a SQLite database whose schema and
// pages can be read. Sets deferred when the file has a hot journal that only a writer may roll back: it is then
// checked again after the read-write opening.
bool validateReadOnly(const std::string& path, bool& deferred, Error* error) {
    deferred = false;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // Builds the error before closing, since its code and message are read from the handle.
    auto finish = [&](bool ok) {
        if (!ok) {
            setError(error, errorOfHandle(db, path));
        }
        sqlite3_close_v2(db);
        return ok;
    };
    if (rc != SQLITE_OK) {
        return finish(false);
    }
    sqlite3_extended_result_codes(db, 1);
    // A lock held by another connection is waited for up to this long before a statement fails
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db, SQLiteDatabase::kBusyTimeoutMilliseconds);
    // The checks go from cheap to thorough: the first reads the file header, the second makes
    // SQLite load the schema, and the third walks the pages.
    for (const char* sql : {"PRAGMA schema_version", "SELECT count(*) FROM sqlite_master", "PRAGMA quick_check"}) {
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        std::string firstText;
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                firstText = text ? text : "";
                // Runs the statement to its end, so that an error met after the first row is
                // noticed too; only the first row's text is kept.
                while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                }
            }
        }
        // Read before the statement is finalized, while the handle still describes this step.
        int extended = sqlite3_extended_errcode(db);
        if (rc != SQLITE_OK && rc != SQLITE_DONE) {
            sqlite3_finalize(stmt);
            // A read-only connection can neither roll back a hot journal nor recover a write-ahead
            // log. That says nothing about damage, so the result is true with deferred set, and
            // open() repeats the check once it can write.
            if (extended == SQLITE_READONLY_ROLLBACK || extended == SQLITE_READONLY_RECOVERY) {
                deferred = true;
                sqlite3_close_v2(db);
                return true;
            }
            return finish(false);
        }
        sqlite3_finalize(stmt);
        // quick_check reports damage as rows of text while the statement itself succeeds, so the
        // text has to be compared; a sound file gives the single row "ok".
        if (std::string_view(sql) == "PRAGMA quick_check" && firstText != "ok") {
            setError(error,
                     makeError(SQLITE_CORRUPT, SQLITE_CORRUPT, "database disk image is malformed: " + firstText, path));
            sqlite3_close_v2(db);
            return false;
        }
    }
    sqlite3_close_v2(db);
    return true;
}

} // namespace

// MARK: - SQLiteRow

SQLiteRow::SQLiteRow(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

const std::string& SQLiteRow::columnName(std::size_t index) const {
    // Static, so that the reference returned for an index out of range stays valid.
    static const std::string empty;
    return columns_ && index < columns_->size() ? (*columns_)[index] : empty;
}

// Names are compared exactly, case included, and the first of several equal names is found.
std::optional<std::size_t> SQLiteRow::columnIndex(std::string_view name) const {
    if (!columns_) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < columns_->size(); ++i) {
        if ((*columns_)[i] == name) {
            return i;
        }
    }
    return std::nullopt;
}

const Value& SQLiteRow::operator[](std::size_t index) const {
    return index < values_.size() ? values_[index] : nullValue();
}

// Relies on there being a value for every column name, as readRow() ensures. An unknown name and a
// stored NULL look the same to the caller; columnIndex() tells them apart.
const Value& SQLiteRow::operator[](std::string_view name) const {
    auto index = columnIndex(name);
    return index ? values_[*index] : nullValue();
}

// Text comes back as it is, blob bytes are taken as characters, and an integer is written in
// decimal, so 42 gives "42". Other types use the value's description; NULL and an unknown column
// give nullopt.
std::optional<std::string> SQLiteRow::stringForColumn(std::string_view name) const {
    const Value& value = (*this)[name];
    if (value.isNull()) {
        return std::nullopt;
    }
    if (auto s = value.getString()) {
        return *s;
    }
    if (auto d = value.getData()) {
        return std::string(d->begin(), d->end());
    }
    if (auto i = value.getInteger()) {
        return std::to_string(*i);
    }
    return value.description();
}

// Only blobs and text have bytes to give; a number yields nullopt, unlike in stringForColumn().
std::optional<Data> SQLiteRow::dataForColumn(std::string_view name) const {
    const Value& value = (*this)[name];
    if (auto d = value.getData()) {
        return *d;
    }
    if (auto s = value.getString()) {
        return Data(s->begin(), s->end());
    }
    return std::nullopt;
}

// NULL columns are left out, so a missing key means either NULL or no such column.
Dictionary SQLiteRow::dictionary() const {
    Dictionary result;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (!values_[i].isNull()) {
            result.emplace(columnName(i), values_[i]);
        }
    }
    return result;
}

// MARK: - SQLiteColumns

std::string_view SQLiteColumns::columnName(std::size_t index) const {
    const char* name = index < count_ ? sqlite3_column_name(stmt_, static_cast<int>(index)) : nullptr;
    return name ? std::string_view(name) : std::string_view();
}

std::optional<std::size_t> SQLiteColumns::columnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < count_; ++i) {
        if (columnName(i) == name) {
            return i;
        }
    }
    return std::nullopt;
}

// Ask for the type before calling text() or blob() on the same column: these may convert the
// value, after which SQLite no longer defines what the type is.
Value::Type SQLiteColumns::type(std::size_t index) const {
    if (index >= count_) {
        return Value::Type::Null;
    }
    switch (sqlite3_column_type(stmt_, static_cast<int>(index))) {
    case SQLITE_INTEGER:
        return Value::Type::Integer;
    case SQLITE_FLOAT:
        return Value::Type::Real;
    case SQLITE_TEXT:
        return Value::Type::String;
    case SQLITE_BLOB:
        return Value::Type::Data;
    default:
        return Value::Type::Null;
    }
}

// SQLite converts other types on the way: NULL reads as 0, and text gives its leading number, so
// "12ab" reads as 12.
std::int64_t SQLiteColumns::integer(std::size_t index) const {
    return index < count_ ? static_cast<std::int64_t>(sqlite3_column_int64(stmt_, static_cast<int>(index))) : 0;
}

double SQLiteColumns::real(std::size_t index) const {
    return index < count_ ? sqlite3_column_double(stmt_, static_cast<int>(index)) : 0.0;
}

// The view points into the statement's memory. It ends with the next step or reset, or with a
// conversion of the same column, so copy what must last longer.
std::string_view SQLiteColumns::text(std::size_t index) const {
    if (index >= count_) {
        return {};
    }
    auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, static_cast<int>(index)));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, static_cast<int>(index))))
                : std::string_view();
}

// A NULL and a blob of length zero both give an empty span; type() distinguishes them. The bytes
// last no longer than those of text().
std::span<const std::uint8_t> SQLiteColumns::blob(std::size_t index) const {
    if (index >= count_) {
        return {};
    }
    auto bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, static_cast<int>(index)));
    return bytes ? std::span<const std::uint8_t>(
                       bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, static_cast<int>(index))))
                 : std::span<const std::uint8_t>();
}

Value SQLiteColumns::value(std::size_t index) const {
    return index < count_ ? columnValue(stmt_, static_cast<int>(index)) : Value();
}

// MARK: - SQLiteConnection

struct SQLiteConnection::CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    // Set while a lease holds the statement. prepare() then compiles a separate one, since
    // resetting this one would restart the row loop that is stepping it.
    bool inUse = false;
};

// A statement handed out for one execution: a cached one is reset and given back when the lease ends, one made
// because the cached statement was busy (a query run from inside the row loop of the same query) is finalized.
class SQLiteConnection::StatementLease {
public:
    StatementLease() = default;
    ~StatementLease() { release(); }
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;

    // Expects an empty lease, as a statement already held would not be released. With a null
    // cached entry the lease owns the statement and finalizes it.
    void hold(sqlite3_stmt* stmt, CachedStatement* cached) {
        stmt_ = stmt;
        cached_ = cached;
        if (cached_) {
            cached_->inUse = true;
        }
    }
    sqlite3_stmt* get() const { return stmt_; }

private:
    void release() {
        if (!stmt_) {
            return;
        }
        if (cached_) {
            // The reset ends the execution, and with it any read lock it held, even when a row
            // loop stopped early. Bindings survive a reset, so they are cleared separately, which
            // frees the copied text and blobs.
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
            cached_->inUse = false;
        } else {
            sqlite3_finalize(stmt_);
        }
        stmt_ = nullptr;
    }

    sqlite3_stmt* stmt_ = nullptr;
    CachedStatement* cached_ = nullptr;
};

// Takes over the handle, which close() releases. The queue is only pointed to and must outlive the
// connection; SQLiteDatabase holds a reference to it.
SQLiteConnection::SQLiteConnection(sqlite3* db, std::string path, const DispatchQueue* queue)
    : db_(db), path_(std::move(path)), queue_(queue) {}

SQLiteConnection::~SQLiteConnection() {
    close();
}

// Statements are finalized first, because sqlite3_close_v2 keeps the connection alive until its
// last statement is gone. There is no queue check, since the database's destructor calls this on
// whatever thread it runs. A second call finds nothing left to do.
void SQLiteConnection::close() {
    for (auto& [sql, cached] : statements_) {
        sqlite3_finalize(cached->stmt);
    }
    statements_.clear();
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

// The handle is opened with SQLITE_OPEN_NOMUTEX, so SQLite does no locking of its own for it, and
// running on this queue is what keeps calls apart.
void SQLiteConnection::checkQueue() const {
    FND_RAISE_IF_MSG(!queue_->isCurrent(),
                     "SQL on the database " + path_ + " run off its queue '" + queue_->label() + "'");
}

// A code of -1, which no SQLite result uses, means that code and message are taken from the
// handle; any other code is recorded with the given message. The result is false in every case, so
// callers can return the call directly.
bool SQLiteConnection::fail(Error* error, int code, std::string message) {
    if (code == -1) {
        lastCode_ = db_ ? sqlite3_errcode(db_) : SQLITE_MISUSE;
        lastExtendedCode_ = db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE;
        lastMessage_ = db_ ? sqlite3_errmsg(db_) : "database is closed";
        if (lastCode_ == SQLITE_OK) {
            // The failure came from outside SQLite's own bookkeeping; keep it an error.
            lastCode_ = lastExtendedCode_ = SQLITE_ERROR;
        }
    } else {
        lastCode_ = lastExtendedCode_ = code;
        lastMessage_ = std::move(message);
    }
    setError(error, lastError());
    return false;
}

void SQLiteConnection::succeed() {
    lastCode_ = lastExtendedCode_ = SQLITE_OK;
    lastMessage_ = "not an error";
}

// Fills the lease with a statement ready to step. SQL failures are recorded and return false,
// whereas arguments that do not fit the statement throw; in both cases the caller's lease gives
// the statement back.
bool SQLiteConnection::prepare(std::string_view sql, const SQLiteArguments& arguments, StatementLease& lease,
                               Error* error) {
    checkQueue();
    if (!db_) {
        return fail(error, SQLITE_MISUSE, "database is closed");
    }
    // The cache is keyed by the exact text, so two spellings of one query make two entries.
    std::string key(sql);
    auto it = statements_.find(key);
    if (it != statements_.end() && !it->second->inUse) {
        lease.hold(it->second->stmt, it->second.get());
    } else {
        sqlite3_stmt* stmt = nullptr;
        // True when the text has no entry yet. If the entry exists but is busy, the new statement
        // is made for this execution only.
        bool cache = it == statements_.end();
        int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()),
                                    cache ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return fail(error);
        }
        // Empty text or a lone comment compiles without error but yields no statement.
        if (!stmt) {
            return fail(error, SQLITE_MISUSE, "not an SQL statement: \"" + key + "\"");
        }
        if (cache) {
            // The entry lives on the heap, so the pointer kept by the lease stays valid when the
            // map moves its elements.
            auto entry = std::make_unique<CachedStatement>();
            entry->stmt = stmt;
            lease.hold(stmt, entry.get());
            statements_.emplace(std::move(key), std::move(entry));
        } else {
            lease.hold(stmt, nullptr);
        }
    }

    sqlite3_stmt* stmt = lease.get();
    // This is the highest parameter number, not the number of places: "a = ?1 OR b = ?1" takes one
    // argument, "a = ? OR b = ?" takes two.
    int parameterCount = sqlite3_bind_parameter_count(stmt);
    if (static_cast<std::size_t>(parameterCount) != arguments.size()) {
        throw Exception(kInvalidArgumentException, std::to_string(arguments.size()) + " arguments for " +
                                                       std::to_string(parameterCount) + " parameters in \"" +
                                                       std::string(sql) + "\"");
    }
    for (int i = 0; i < parameterCount; ++i) {
        const Value& value = arguments[static_cast<std::size_t>(i)];
        // SQLite numbers parameters from 1, the arguments from 0.
        int index = i + 1;
        int rc = SQLITE_OK;
        switch (value.type()) {
        case Value::Type::Null:
            rc = sqlite3_bind_null(stmt, index);
            break;
        case Value::Type::Bool:
            // SQLite has no boolean type: true is stored as 1 and reads back as an integer.
            rc = sqlite3_bind_int64(stmt, index, *value.getBool() ? 1 : 0);
            break;
        case Value::Type::Integer:
            rc = sqlite3_bind_int64(stmt, index, *value.getInteger());
            break;
        case Value::Type::Real:
            rc = sqlite3_bind_double(stmt, index, *value.getReal());
            break;
        case Value::Type::String: {
            const std::string& s = *value.getString();
            // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the arguments need
            // not outlive prepare().
            rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case Value::Type::Data: {
            const Data& d = *value.getData();
            // An empty blob must stay a blob: binding a null pointer would store NULL.
            rc = d.empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                           : sqlite3_bind_blob64(stmt, index, d.data(), d.size(), SQLITE_TRANSIENT);
            break;
        }
        case Value::Type::Date:
            // Stored as a real number, so it reads back as a real and the reader has to turn it
            // into a date again.
            rc = sqlite3_bind_double(stmt, index, value.getDate()->unixTime());
            break;
        case Value::Type::Array:
        case Value::Type::Dictionary:
            throw Exception(kInvalidArgumentException, "argument " + std::to_string(index) + " of \"" +
                                                           std::string(sql) +
                                                           "\" has no column form: " + value.description());
        }
        if (rc != SQLITE_OK) {
            return fail(error);
        }
    }
    return true;
}

bool SQLiteConnection::executeUpdate(std::string_view sql, const SQLiteArguments& arguments, Error* error) {
    StatementLease lease;
    if (!prepare(sql, arguments, lease, error)) {
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(lease.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        return fail(error);
    }
    succeed();
    return true;
}

std::optional<std::vector<SQLiteRow>> SQLiteConnection::executeQuery(std::string_view sql,
                                                                     const SQLiteArguments& arguments, Error* error) {
    std::vector<SQLiteRow> rows;
    bool ok = executeQuery(
        sql, arguments,
        [&](const SQLiteRow& row) {
            rows.push_back(row);
            return true;
        },
        error);
    // Rows gathered before a failure are discarded, so a caller never takes part of a result for
    // the whole.
    if (!ok) {
        return std::nullopt;
    }
    return rows;
}

bool SQLiteConnection::executeQuery(std::string_view sql, const SQLiteArguments& arguments,
                                    const std::function<bool(const SQLiteRow&)>& eachRow, Error* error) {
    // The rows copied out of the statement; the column names, read once, are shared by every row.
    std::shared_ptr<const std::vector<std::string>> names;
    return executeQueryInPlace(
        sql, arguments,
        [&](const SQLiteColumns& columns) {
            // The names are read at the first row, so a query without rows never builds them.
            if (!names) {
                names = columnNames(columns.stmt_);
            }
            return eachRow(readRow(columns.stmt_, names));
        },
        error);
}

// Passes the same column view for every row; its contents change with each step, so nothing taken
// from it may be kept past the callback without copying. The callback may run the same SQL again,
// which gets a statement of its own.
bool SQLiteConnection::executeQueryInPlace(std::string_view sql, const SQLiteArguments& arguments,
                                           const std::function<bool(const SQLiteColumns&)>& eachRow, Error* error) {
    StatementLease lease;
    if (!prepare(sql, arguments, lease, error)) {
        return false;
    }
    sqlite3_stmt* stmt = lease.get();
    const SQLiteColumns columns(stmt, static_cast<std::size_t>(sqlite3_column_count(stmt)));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (!eachRow(columns)) {
            // A callback that returns false ends the loop by choice, which counts as success; the
            // lease then resets the unfinished statement.
            rc = SQLITE_DONE;
            break;
        }
    }
    if (rc != SQLITE_DONE) {
        return fail(error);
    }
    succeed();
    return true;
}

// Compiles and runs the script one statement at a time, bypassing the cache. It opens no
// transaction itself, so when a statement fails the effects of earlier ones stand unless the
// caller or the script has begun one.
bool SQLiteConnection::executeStatements(std::string_view script, Error* error) {
    checkQueue();
    if (!db_) {
        return fail(error, SQLITE_MISUSE, "database is closed");
    }
    std::string text(script);
    const char* cursor = text.c_str();
    const char* end = cursor + text.size();
    while (cursor < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &stmt, &tail) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return fail(error);
        }
        // The tail points just past the statement compiled, which is where the next round starts.
        cursor = tail ? tail : end;
        if (!stmt) {
            continue; // white space or a comment
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            // The error is recorded before the statement is finalized, while the handle still
            // describes the failed step.
            fail(error);
            sqlite3_finalize(stmt);
            return false;
        }
        sqlite3_finalize(stmt);
    }
    succeed();
    return true;
}

// Takes the exclusive lock at once, so waiting for other connections happens here and not halfway
// through the block's writes.
bool SQLiteConnection::beginExclusiveTransaction(Error* error) {
    return executeUpdate("BEGIN EXCLUSIVE TRANSACTION", {}, error);
}

bool SQLiteConnection::commit(Error* error) {
    return executeUpdate("COMMIT TRANSACTION", {}, error);
}

bool SQLiteConnection::rollback(Error* error) {
    return executeUpdate("ROLLBACK TRANSACTION", {}, error);
}

bool SQLiteConnection::isInTransaction() const {
    checkQueue();
    // SQLite switches autocommit off between BEGIN and the matching COMMIT or ROLLBACK. A closed
    // database counts as not in a transaction.
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

// Commits when the block returns true and rolls back when it returns false or throws. Nesting
// raises, because SQLite cannot begin a transaction inside another.
bool SQLiteConnection::inTransaction(const std::function<bool(SQLiteConnection&)>& block, Error* error) {
    FND_RAISE_IF_MSG(isInTransaction(), "a transaction begun inside another on the database " + path_);
    if (!beginExclusiveTransaction(error)) {
        return false;
    }
    // Rolls back but keeps the error of the statement that made the block fail as the last error.
    auto rollBackKeepingError = [this] {
        // A rollback is an update like any other and overwrites the last-error fields on success
        // as well, so they are saved first and restored afterwards.
        int code = lastCode_, extended = lastExtendedCode_;
        std::string message = lastMessage_;
        // Some failures, such as a full disk, can make SQLite roll back by itself, and a second
        // ROLLBACK would then be an error.
        if (isInTransaction()) {
            (void)rollback();
        }
        lastCode_ = code;
        lastExtendedCode_ = extended;
        lastMessage_ = std::move(message);
    };
    bool ok;
    try {
        ok = block(*this);
    } catch (...) {
        rollBackKeepingError();
        throw;
    }
    if (!ok) {
        rollBackKeepingError();
        // The block may refuse without any SQL having failed. The last code is then SQLITE_OK, and
        // error stays as the block left it.
        if (lastCode_ != SQLITE_OK) {
            setError(error, lastError());
        }
        return false;
    }
    // A commit that fails, for instance because a deferred foreign key is violated, leaves the
    // transaction open, so it has to be rolled back. The error was already set by commit().
    if (!commit(error)) {
        rollBackKeepingError();
        return false;
    }
    return true;
}

std::int64_t SQLiteConnection::lastInsertRowId() const {
    checkQueue();
    return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

// Counts the rows of the latest INSERT, UPDATE or DELETE; a query in between does not reset the
// number. A closed database gives 0.
std::int64_t SQLiteConnection::changes() const {
    checkQueue();
    return db_ ? sqlite3_changes64(db_) : 0;
}

// Passes the path only when the file is at fault, so other errors lack the path key altogether,
// unlike those made while opening.
Error SQLiteConnection::lastError() const {
    checkQueue();
    return makeError(lastCode_, lastExtendedCode_, lastMessage_, concernsTheFile(lastCode_) ? path_ : std::string());
}

int SQLiteConnection::lastErrorCode() const {
    checkQueue();
    return lastCode_;
}

std::string SQLiteConnection::lastErrorMessage() const {
    checkQueue();
    return lastMessage_;
}

// Statements compiled for a single execution because the cached one was busy are not counted.
std::size_t SQLiteConnection::cachedStatementCount() const {
    checkQueue();
    return statements_.size();
}

// The connection keeps ownership, so the caller must not close the handle; it is null after
// close().
sqlite3* SQLiteConnection::handle() const {
    checkQueue();
    return db_;
}

// MARK: - SQLiteDatabase

struct SQLiteDatabase::Private {};

// path_ and queue_ have to be initialized before connection_, which is built from both and keeps a
// plain pointer to the queue.
SQLiteDatabase::SQLiteDatabase(const Private&, std::string path, sqlite3* db, DispatchQueuePtr queue)
    : path_(std::move(path)), queue_(std::move(queue)), connection_(new SQLiteConnection(db, path_, queue_.get())) {}

SQLiteDatabase::~SQLiteDatabase() {
    // Blocks hold the database alive, so no block runs or waits any more: close here, on whatever thread.
    connection_->close();
}

// On failure sets error and returns null, with the handle closed. The order is: check an existing
// file read-only, open it for writing, check it again if that was deferred, then turn on foreign
// keys.
std::shared_ptr<SQLiteDatabase> SQLiteDatabase::open(const std::string& path, Error* error, std::string label) {
    struct stat st {};
    // A missing file skips the check, since a read-only opening would fail where the later one
    // creates the file.
    bool exists = ::stat(path.c_str(), &st) == 0;
    bool deferred = false;
    if (exists && !validateReadOnly(path, deferred, error)) {
        return nullptr;
    }
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        setError(error, errorOfHandle(db, path));
        // SQLite usually returns a handle even when opening fails; it carries the error and still
        // has to be closed. Closing null does nothing.
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
    // The error is passed by value, so it is fully built from the handle before the handle is
    // closed here.
    auto failOpen = [&](Error e) -> std::shared_ptr<SQLiteDatabase> {
        setError(error, std::move(e));
        sqlite3_close_v2(db);
        return nullptr;
    };
    if (deferred) {
        // The journal has been rolled back by now; check what it left.
        sqlite3_stmt* stmt = nullptr;
        std::string result;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            result = text ? text : "";
        }
        sqlite3_finalize(stmt);
        if (result != "ok") {
            // No text means that no row arrived, so the handle's own error explains the failure;
            // any other text is quick_check's account of the damage.
            return failOpen(result.empty() ? errorOfHandle(db, path)
                                           : makeError(SQLITE_CORRUPT, SQLITE_CORRUPT,
                                                       "database disk image is malformed: " + result, path));
        }
    }
    // SQLite keeps this setting per connection and ignores changes inside a transaction, so it is
    // made here, before any block can run.
    if (sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return failOpen(errorOfHandle(db, path));
    }
    if (label.empty()) {
        // The label uses the last path component: "/data/notes.db" gives "SQLiteDatabase
        // notes.db".
        auto slash = path.find_last_of('/');
        label = "SQLiteDatabase " + (slash == std::string::npos ? path : path.substr(slash + 1));
    }
    return std::make_shared<SQLiteDatabase>(Private{}, path, db, DispatchQueue::serial(std::move(label)));
}

void SQLiteDatabase::async(std::function<void(SQLiteConnection&)> block) {
    // The block owns a reference to the database, so the connection cannot be closed by the
    // destructor while work is queued.
    auto self = shared_from_this();
    queue_->async([self, block = std::move(block)] { block(*self->connection_); });
}

// The whole transaction is one block on the serial queue, so no other block of this database can
// run between its statements.
bool SQLiteDatabase::inTransaction(const std::function<bool(SQLiteConnection&)>& block, Error* error) {
    return sync([&](SQLiteConnection& connection) { return connection.inTransaction(block, error); });
}

void SQLiteDatabase::close() {
    // On the database's own queue a sync would wait for itself, so the connection is closed
    // directly. From elsewhere the call waits its turn behind blocks already queued; SQL run
    // afterwards fails with "database is closed".
    if (queue_->isCurrent()) {
        connection_->close();
    } else {
        queue_->sync([this] { connection_->close(); });
    }
}

} // namespace fnd
