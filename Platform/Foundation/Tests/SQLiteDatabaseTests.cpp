/*
 * Runs SQLiteDatabase and its SQLiteConnection against real files, with a temporary folder for
 * each test. A test opens the database and passes blocks to sync, async or inTransaction; they run
 * on the database's queue and receive the connection, through which the SQL goes. Tests of damaged
 * files instead write bytes straight to the path and compare the file and its folder before and
 * after opening. An ASSERT inside a block leaves only that block, so the test itself goes on after
 * it.
 */
#include "Foundation/SQLiteDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "Foundation/Semaphore.h"

namespace fs = std::filesystem;
using fnd::Data;
using fnd::SQLiteConnection;
using fnd::SQLiteDatabase;
using fnd::Value;

namespace {

// A file that cannot be opened reads as empty Data, not as an error.
Data readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole content, so a shorter file keeps no tail of the one before. The stream closes
// on return, which puts the bytes in the file before a database is opened on it.
void writeDatabaseFile(const fs::path& path, const Data& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A set, so that two listings compare equal whatever order the folder is read in.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Everything is created with IF NOT EXISTS, because the script is also run on a database that
// already has these tables, where it must change nothing.
constexpr const char* kSchema = R"(
    PRAGMA foreign_keys = ON;
    CREATE TABLE IF NOT EXISTS notes(rowId INTEGER PRIMARY KEY, storeId TEXT NOT NULL, annotation TEXT, info BLOB,
                                     creationDate REAL, modified INTEGER NOT NULL);
    -- tags go with their note
    CREATE TABLE IF NOT EXISTS tags(rowId INTEGER PRIMARY KEY, label TEXT, noteId INTEGER,
                                    FOREIGN KEY(noteId) REFERENCES notes(rowId) ON DELETE CASCADE);
    CREATE UNIQUE INDEX IF NOT EXISTS tags_index ON tags(label, noteId);
)";

class SQLiteDatabaseTest : public ::testing::Test {
protected:
    // mkdtemp writes the final name over the X's, so the pattern must be a writable array and not
    // a pointer to a literal. The database file itself does not exist yet.
    void SetUp() override {
        char pattern[] = "/tmp/sqlite-database-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
        path_ = (dir_ / "notes.db").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns null after recording a failure when the database does not open, so callers check the
    // result before using it.
    std::shared_ptr<SQLiteDatabase> openWithSchema() {
        fnd::Error error;
        auto db = SQLiteDatabase::open(path_, &error);
        EXPECT_TRUE(db) << error.description();
        if (db) {
            EXPECT_TRUE(db->sync([](SQLiteConnection& c) { return c.executeStatements(kSchema); }));
        }
        return db;
    }

    // A database with a few hundred rows, so that it spans many pages, closed again.
    Data makeValidDatabaseFile() {
        {
            // The inner scope lets go of the database before the file is read, so the bytes
            // returned are those of a closed file.
            auto db = openWithSchema();
            // One transaction for all the rows. Each annotation has 200 letters (row 27 is all
            // "b"), so 300 rows hold at least 60,000 bytes of text.
            EXPECT_TRUE(db->inTransaction([](SQLiteConnection& c) {
                for (int i = 0; i < 300; ++i) {
                    if (!c.executeUpdate("INSERT INTO notes (storeId, annotation, modified) VALUES (?, ?, 0)",
                                         {"note-" + std::to_string(i), std::string(200, 'a' + i % 26)})) {
                        return false;
                    }
                }
                return true;
            }));
        }
        return readFile(path_);
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(SQLiteDatabaseTest, ValuesRoundTripThroughBoundParametersAndRowsByName) {
    auto db = openWithSchema();
    ASSERT_TRUE(db);
    // Text that would break a statement built by concatenation is stored verbatim.
    const std::string hostile = "it's \"quoted\"'); DROP TABLE notes; --\nSELECT * FROM tags WHERE 1=1 OR ''='";
    // The explicit length keeps what follows the NUL; built from the bare literal, the string
    // would end after "a".
    const std::string withNul("a\0b", 3);
    const fnd::Date date = fnd::Date::fromUnixTime(1234567890.5);
    db->sync([&](SQLiteConnection& c) {
        // The boolean goes into an INTEGER column and is read back below as 1.
        ASSERT_TRUE(c.executeUpdate(
            "INSERT INTO notes (storeId, annotation, info, creationDate, modified) VALUES (?, ?, ?, ?, ?)",
            {hostile, withNul, Data{}, date, true}));
        EXPECT_EQ(c.lastInsertRowId(), 1);
        // 2.25 has an exact binary form, so it can be compared for equality later, and INT64_MAX
        // is the largest integer a column can hold.
        ASSERT_TRUE(c.executeUpdate("INSERT INTO notes (storeId, annotation, info, creationDate, modified) "
                                    "VALUES (?, ?, ?, ?, ?)",
                                    {"two", nullptr, Data{0, 1, 255}, 2.25, INT64_MAX}));
        EXPECT_EQ(c.lastInsertRowId(), 2);

        auto rows = c.executeQuery("SELECT * FROM notes ORDER BY rowId");
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 2u);
        const auto& first = (*rows)[0];
        EXPECT_EQ(first["storeId"], Value(hostile));
        EXPECT_EQ(first["annotation"], Value(withNul));
        EXPECT_EQ(first["info"], Value(Data{})) << "an empty blob must not turn into NULL";
        EXPECT_EQ(first["creationDate"], Value(1234567890.5)) << "dates are stored as seconds since 1970";
        EXPECT_EQ(first["modified"], Value(1));
        const auto& second = (*rows)[1];
        EXPECT_TRUE(second.isNull("annotation"));
        EXPECT_FALSE(second.stringForColumn("annotation"));
        EXPECT_EQ(second.dataForColumn("info"), (Data{0, 1, 255}));
        EXPECT_EQ(second["creationDate"], Value(2.25));
        EXPECT_EQ(second.integerForColumn("modified"), INT64_MAX);
        // The typed zero selects access by position, as a bare 0 is also a null pointer constant.
        // Column 0 is rowId, which is 2 in the second row.
        EXPECT_EQ(second[std::size_t{0}], Value(2));
        EXPECT_EQ(second.columnName(1), "storeId");
        EXPECT_TRUE(second["noSuchColumn"].isNull());
        EXPECT_FALSE(second.dictionary().count("annotation")) << "NULL columns are left out";

        auto found = c.executeQuery("SELECT rowId FROM notes WHERE storeId = ?", {hostile});
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ((*found)[0].integerForColumn("rowId"), 1);

        // There is no WHERE clause, so both rows count as changed.
        ASSERT_TRUE(c.executeUpdate("UPDATE notes SET modified = ?", {0}));
        EXPECT_EQ(c.changes(), 2);
    });
}

// Rows read in place hold what copied rows hold, column by column, and typed reads agree with the values.
TEST_F(SQLiteDatabaseTest, RowsReadInPlaceMatchCopiedRows) {
    auto db = openWithSchema();
    ASSERT_TRUE(db);
    db->sync([&](SQLiteConnection& c) {
        // Between them the two rows hold text, integers, a real, blobs and NULL, along with the
        // cases easily mixed up with NULL or cut short: an empty string, an empty blob and text
        // with a NUL inside.
        ASSERT_TRUE(c.executeUpdate(
            "INSERT INTO notes (storeId, annotation, info, creationDate, modified) VALUES (?, ?, ?, ?, ?)",
            {std::string("a\0b", 3), nullptr, Data{0, 1, 255}, 2.25, INT64_MIN}));
        ASSERT_TRUE(c.executeUpdate("INSERT INTO notes (storeId, annotation, info, creationDate, modified) "
                                    "VALUES (?, ?, ?, ?, ?)",
                                    {"two", "", Data{}, nullptr, 1}));
        const auto copied = c.executeQuery("SELECT * FROM notes ORDER BY rowId");
        ASSERT_TRUE(copied);
        // Counts the calls of the block. The check after the query needs it, since a loop that ran
        // for no row would otherwise pass without comparing anything.
        std::size_t index = 0;
        ASSERT_TRUE(c.executeQueryInPlace("SELECT * FROM notes ORDER BY rowId", {}, [&](const fnd::SQLiteColumns& row) {
            const fnd::SQLiteRow& expected = (*copied)[index++];
            EXPECT_EQ(row.columnCount(), expected.columnCount());
            for (std::size_t i = 0; i < row.columnCount(); ++i) {
                EXPECT_EQ(row.columnName(i), expected.columnName(i));
                EXPECT_EQ(row.type(i), expected[i].type()) << i;
                EXPECT_EQ(row.value(i), expected[i]) << i;
            }
            EXPECT_EQ(row.columnIndex("info"), expected.columnIndex("info"));
            EXPECT_FALSE(row.columnIndex("noSuchColumn"));
            // An index one past the last column reads as NULL.
            EXPECT_TRUE(row.isNull(row.columnCount()));
            EXPECT_EQ(row.integer(*row.columnIndex("modified")), expected.integerForColumn("modified"));
            EXPECT_EQ(std::string(row.text(1)), expected["storeId"].stringValue());
            // Compared as bytes from begin to end, so the second row's empty blob has to give an
            // empty range.
            const auto blob = row.blob(*row.columnIndex("info"));
            EXPECT_EQ(Data(blob.begin(), blob.end()), *expected["info"].getData());
            // Statements may still be run from inside the loop.
            EXPECT_TRUE(c.executeQuery("SELECT count(*) FROM notes"));
            return true;
        }));
        EXPECT_EQ(index, 2u);
    });
}

TEST_F(SQLiteDatabaseTest, FailuresReportSQLiteErrorsAndSuccessClearsThem) {
    auto db = openWithSchema();
    ASSERT_TRUE(db);
    db->sync([](SQLiteConnection& c) {
        fnd::Error error;
        EXPECT_FALSE(c.executeUpdate("INSERT INTO nowhere VALUES (?)", {1}, &error));
        EXPECT_EQ(error.domain, fnd::kSQLiteErrorDomain);
        EXPECT_EQ(error.code, SQLITE_ERROR);
        EXPECT_NE(error.localizedDescription().find("no such table: nowhere"), std::string::npos);
        // The connection keeps the same error that it handed out through the parameter.
        EXPECT_EQ(c.lastError(), error);

        // A success in between, so that the constraint error checked next cannot be a leftover of
        // the first failure.
        ASSERT_TRUE(c.executeUpdate("INSERT INTO notes (storeId, modified) VALUES ('n', 0)"));
        EXPECT_FALSE(c.hadError());
        EXPECT_FALSE(c.executeUpdate("INSERT INTO notes (storeId, modified) VALUES (NULL, 0)", {}, &error));
        EXPECT_EQ(c.lastErrorCode(), SQLITE_CONSTRAINT);
        EXPECT_NE(c.lastErrorMessage().find("NOT NULL"), std::string::npos);

        // A tag label exists at most once per note; the unique index refuses the second.
        std::int64_t note = c.lastInsertRowId();
        // The refused insert did not move lastInsertRowId, so note is still the row "n" and the
        // foreign key is met.
        ASSERT_TRUE(c.executeUpdate("INSERT INTO tags (noteId, label) VALUES (?, ?)", {note, "x"}));
        EXPECT_FALSE(c.executeUpdate("INSERT INTO tags (noteId, label) VALUES (?, ?)", {note, "x"}));
        EXPECT_EQ(c.lastErrorCode(), SQLITE_CONSTRAINT);

        // The first statement creates a, the second fails because a exists, and the third is not
        // reached. The query below therefore finds a but not b.
        EXPECT_FALSE(c.executeStatements("CREATE TABLE a(x); CREATE TABLE a(x); CREATE TABLE b(x);", &error));
        EXPECT_NE(error.localizedDescription().find("already exists"), std::string::npos);
        auto tables = c.executeQuery("SELECT name FROM sqlite_master WHERE name IN ('a', 'b')");
        ASSERT_TRUE(tables);
        EXPECT_EQ(tables->size(), 1u) << "a script stops at its first failing statement";

        // Misuse throws: wrong argument count, and values that have no column form.
        EXPECT_THROW((void)c.executeUpdate("INSERT INTO tags (noteId, label) VALUES (?, ?)", {1}), fnd::Exception);
        EXPECT_THROW((void)c.executeQuery("SELECT ?", {Value(fnd::Array{})}), fnd::Exception);
        EXPECT_TRUE(c.executeQuery("SELECT 1")) << "a statement left behind by a throw is usable again";
    });
}

TEST_F(SQLiteDatabaseTest, ForeignKeysAreOnSoDeletingANoteDeletesItsTags) {
    auto db = SQLiteDatabase::open(path_);
    ASSERT_TRUE(db);
    db->sync([](SQLiteConnection& c) {
        // Without the schema's own pragma: the connection switches foreign keys on by itself.
        ASSERT_TRUE(c.executeStatements(
            "CREATE TABLE notes(rowId INTEGER PRIMARY KEY); CREATE TABLE tags(label TEXT, noteId INTEGER, "
            "FOREIGN KEY(noteId) REFERENCES notes(rowId) ON DELETE CASCADE);"));
        ASSERT_TRUE(c.executeUpdate("INSERT INTO notes (rowId) VALUES (7)"));
        ASSERT_TRUE(c.executeUpdate("INSERT INTO tags (label, noteId) VALUES ('a', 7), ('b', 7)"));
        // SQLite leaves foreign keys off by default on each connection. With them off this delete
        // would still succeed, but both tags would stay behind.
        ASSERT_TRUE(c.executeUpdate("DELETE FROM notes WHERE rowId = ?", {7}));
        auto tags = c.executeQuery("SELECT * FROM tags");
        ASSERT_TRUE(tags);
        EXPECT_TRUE(tags->empty());
    });
}

TEST_F(SQLiteDatabaseTest, TransactionsCommitOnTrueAndRollBackOnFalseFailureOrException) {
    auto db = openWithSchema();
    ASSERT_TRUE(db);
    // Goes through sync, so it may be called only between transactions; from within a block it
    // would wait for the queue it is on. The insert helper takes the connection instead and works
    // inside one.
    auto count = [&] {
        return db->sync([](SQLiteConnection& c) { return c.executeQuery("SELECT * FROM notes")->size(); });
    };
    auto insert = [](SQLiteConnection& c, const char* id) {
        return c.executeUpdate("INSERT INTO notes (storeId, modified) VALUES (?, 1)", {id});
    };

    EXPECT_TRUE(db->inTransaction([&](SQLiteConnection& c) { return insert(c, "kept"); }));
    EXPECT_EQ(count(), 1u);

    // Both inserts succeed, so it is the returned false alone that undoes them.
    EXPECT_FALSE(db->inTransaction([&](SQLiteConnection& c) { return insert(c, "a") && insert(c, "b") && false; }));
    EXPECT_EQ(count(), 1u);

    // A statement failing after others: the block gives up, the earlier insert goes, the failure stays readable.
    fnd::Error error;
    // The second insert breaks NOT NULL and makes the block return false, which takes the row "c"
    // away as well.
    EXPECT_FALSE(db->inTransaction(
        [&](SQLiteConnection& c) {
            return insert(c, "c") && c.executeUpdate("INSERT INTO notes (storeId, modified) VALUES (NULL, 1)");
        },
        &error));
    EXPECT_EQ(error.code, SQLITE_CONSTRAINT);
    // The rollback ran after the failing statement, yet the constraint error is still the last one
    // reported and no transaction is left open.
    db->sync([](SQLiteConnection& c) {
        EXPECT_EQ(c.lastErrorCode(), SQLITE_CONSTRAINT);
        EXPECT_FALSE(c.isInTransaction());
    });
    EXPECT_EQ(count(), 1u);

    // The return type is spelled out because a body that only throws would be deduced as void. The
    // exception reaches the caller, and the row "d" is gone by then.
    EXPECT_THROW((void)db->inTransaction([&](SQLiteConnection& c) -> bool {
        (void)insert(c, "d");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_EQ(count(), 1u);

    // Nesting is misuse; the outer transaction still rolls back.
    EXPECT_THROW((void)db->inTransaction([&](SQLiteConnection& c) {
        // The insert succeeds first, so && goes on to the nested call, whose exception then leaves
        // the outer block.
        return insert(c, "e") && c.inTransaction([](SQLiteConnection&) { return true; });
    }),
                 fnd::Exception);
    EXPECT_EQ(count(), 1u);
}

TEST_F(SQLiteDatabaseTest, SQLOffTheDatabaseQueueRaises) {
    auto db = openWithSchema();
    ASSERT_TRUE(db);
    // Takes the connection out of its block on purpose. The database is still open, so the calls
    // below throw only because they come from the test's own thread.
    SQLiteConnection* escaped = db->sync([](SQLiteConnection& c) { return &c; });
    EXPECT_THROW((void)escaped->executeQuery("SELECT 1"), fnd::Exception);
    EXPECT_THROW((void)escaped->executeUpdate("DELETE FROM notes"), fnd::Exception);
    EXPECT_THROW((void)escaped->lastInsertRowId(), fnd::Exception);
    // Waiting for the queue from a block on it would never end.
    db->sync([&](SQLiteConnection&) { EXPECT_THROW(db->sync([](SQLiteConnection&) {}), fnd::Exception); });
}

TEST_F(SQLiteDatabaseTest, StatementsAreCachedAndAQueryMayRunItselfFromItsRowLoop) {
    auto db = openWithSchema();
    ASSERT_TRUE(db);
    db->sync([](SQLiteConnection& c) {
        for (int i = 0; i < 5; ++i) {
            // The integer is bound to a TEXT column, which stores it as text: rows 1 to 5 get the
            // ids "0" to "4".
            ASSERT_TRUE(c.executeUpdate("INSERT INTO notes (storeId, modified) VALUES (?, ?)", {i, 0}));
        }
        const char* byId = "SELECT storeId FROM notes WHERE rowId = ?";
        // Taken once the insert has been run, so that the difference at the end comes from the two
        // SELECT texts alone.
        std::size_t before = c.cachedStatementCount();
        std::vector<std::string> seen;
        ASSERT_TRUE(c.executeQuery("SELECT rowId FROM notes ORDER BY rowId", {}, [&](const fnd::SQLiteRow& row) {
            auto inner = c.executeQuery(byId, {row["rowId"]});
            EXPECT_TRUE(inner && inner->size() == 1);
            // The same statement again while it is being stepped by no one else, then nested in itself.
            EXPECT_TRUE(c.executeQuery(byId, {row["rowId"]}, [&](const fnd::SQLiteRow& r) {
                seen.push_back(*r.stringForColumn("storeId"));
                // Runs byId while the same text is still delivering a row to this block, so the
                // inner run must not reset the outer one.
                return c.executeQuery(byId, {1}).has_value();
            }));
            // Rows 1 and 2 return true and row 3 returns false. The id of row 3 was added before
            // that, so seen ends with "2".
            return row.integerForColumn("rowId") < 3; // stops early
        }));
        EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2"}));
        // One for the outer query and one for byId: the extra run nested in itself leaves no
        // second entry in the cache.
        EXPECT_EQ(c.cachedStatementCount(), before + 2);
    });
}

TEST_F(SQLiteDatabaseTest, AsyncBlocksRunInOrderAndKeepTheDatabaseOpen) {
    // Written on the database's queue and read on the test's thread, hence atomic.
    std::atomic<int> last{0};
    fnd::Semaphore done;
    {
        // The test's reference goes at the end of this scope, possibly with blocks still waiting,
        // so those must keep the database open themselves.
        auto db = openWithSchema();
        ASSERT_TRUE(db);
        for (int i = 1; i <= 20; ++i) {
            db->async([i, &last](SQLiteConnection& c) {
                // The counter moves only from i - 1 to i. One failed or misplaced block would stop
                // it for good, so a final 20 shows that all the blocks ran in order.
                if (c.executeUpdate("INSERT INTO notes (storeId, modified) VALUES (?, 0)", {i}) && last == i - 1) {
                    last = i;
                }
            });
        }
        // Queued last, so its signal means that the twenty inserts are over.
        db->async([&](SQLiteConnection&) { done.signal(); });
    }
    ASSERT_TRUE(done.wait(5));
    EXPECT_EQ(last, 20);
    auto db = SQLiteDatabase::open(path_);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->sync([](SQLiteConnection& c) { return c.executeQuery("SELECT * FROM notes")->size(); }), 20u);
}

TEST_F(SQLiteDatabaseTest, ReopeningKeepsRowsAndClosedConnectionsFailCleanly) {
    const Data bytes = makeValidDatabaseFile();
    auto db = SQLiteDatabase::open(path_);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->sync([](SQLiteConnection& c) { return c.executeQuery("SELECT * FROM notes")->size(); }), 300u);
    // Runs the schema again over existing tables; the comparison after close shows that not a byte
    // of the file changed.
    EXPECT_TRUE(db->sync([](SQLiteConnection& c) { return c.executeStatements(kSchema); }));
    db->close();
    EXPECT_EQ(readFile(path_), bytes) << "creating what exists changes nothing";
    // The database object outlives its connection: sync still runs the block, and the query
    // reports an error instead of throwing.
    db->sync([](SQLiteConnection& c) {
        fnd::Error error;
        EXPECT_FALSE(c.executeQuery("SELECT 1", {}, &error));
        EXPECT_EQ(error.code, SQLITE_MISUSE);
    });
}

TEST_F(SQLiteDatabaseTest, AnEmptyFileOpensAsANewDatabase) {
    // SQLite takes a file of zero bytes for a database with nothing in it yet, unlike the damaged
    // files of the next test.
    writeDatabaseFile(path_, {});
    EXPECT_TRUE(openWithSchema());
}

// Files that are not readable databases fail to open and stay exactly as they were, with nothing added beside them.
TEST_F(SQLiteDatabaseTest, UnreadableFilesFailAndAreLeftUntouched) {
    const Data valid = makeValidDatabaseFile();
    // At least two pages of SQLite's default 4096 bytes, so that cutting the file in half and
    // scrambling it from the second page on really damage it.
    ASSERT_GT(valid.size(), 8192u);
    struct Case {
        const char* name;
        Data bytes;
    };
    Data garbage(valid.size());
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        // A fixed formula, so each run sees the same noise: the first bytes are 13 and 151. The
        // remainder stays below 251 and fits a byte.
        garbage[i] = static_cast<std::uint8_t>((i * 7919 + 13) % 251);
    }
    Data truncated(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(valid.size() / 2));
    // 100 bytes is the exact length of the SQLite file header, so no page content follows it.
    Data headerOnly(valid.begin(), valid.begin() + 100);
    Data scrambledPages = valid; // the header is intact, the pages after the first are noise
    for (std::size_t i = 4096; i < scrambledPages.size(); ++i) {
        scrambledPages[i] = garbage[i];
    }
    Data badHeader = valid;
    badHeader[16] = 0x01; // page size 0x01xx: not a power of two
    const std::string text = "not a database, just some text\n";
    const Case cases[] = {
        {"garbage", garbage},        {"text", Data(text.begin(), text.end())}, {"truncated", truncated},
        {"header only", headerOnly}, {"scrambled pages", scrambledPages},      {"bad header", badHeader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeDatabaseFile(path_, c.bytes);
        // Listed after the damaged file is written and before it is opened, so a journal or other
        // file added by the attempt would show up as a difference.
        const auto before = listing(dir_);
        fnd::Error error;
        EXPECT_FALSE(SQLiteDatabase::open(path_, &error));
        EXPECT_EQ(error.domain, fnd::kSQLiteErrorDomain);
        EXPECT_NE(error.code, 0);
        EXPECT_FALSE(error.localizedDescription().empty());
        // The error carries the path, so a report can tell which file failed.
        EXPECT_EQ(error.userInfo[fnd::kFilePathErrorKey], Value(path_));
        EXPECT_EQ(readFile(path_), c.bytes);
        EXPECT_EQ(listing(dir_), before);
    }
}

TEST_F(SQLiteDatabaseTest, AFolderInPlaceOfTheFileFails) {
    // The folder takes the very name of the database file. The last check makes sure that opening
    // did not replace it.
    fs::create_directory(path_);
    fnd::Error error;
    EXPECT_FALSE(SQLiteDatabase::open(path_, &error));
    EXPECT_EQ(error.domain, fnd::kSQLiteErrorDomain);
    EXPECT_TRUE(fs::is_directory(path_));
}

} // namespace
