/*
 * Runs a note store against a real SQLite file inside a temporary sandbox, with a fake service
 * subclass in the place of a remote one. Many tests write rows by SQL on the store's database
 * queue, close the store, open it again and look at the notes, transactions or search requests
 * made from those rows. Published lists, statuses and clean-up results arrive through the main
 * loop, so a test has to run the loop before it looks at them. Members that are not public are
 * reached through VDNoteStoreTestAccess. Sandbox root, clock, registered classes and push flag are
 * shared by the whole process, so whoever changes them puts them back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "FakeServiceNoteStore.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Sandbox.h"
#include "VDNoteFormats.h"
#include "VDNoteResourceCaches.h"
#include "VDNoteRows.h"
#include "VDNoteStoreTestAccess.h"

namespace {

namespace fs = std::filesystem;
using Call = FakeServiceNoteStore::Call;

// A file that cannot be opened gives empty data rather than a failure, so compare the result with
// expected bytes.
fnd::Data readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return fnd::Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held, because an output stream opened this way truncates it first.
void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh sandbox with one store folder per test.
class NoteStoreTest : public ::testing::Test {
protected:
    // The process id and the test name keep runs side by side apart, and removing the folder first
    // clears leftovers of an earlier run that had the same id. The store folder itself is left for
    // open() to create.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("notestore-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fnd::Sandbox::setRoot(root_);
        url_ = fnd::Sandbox::path(fnd::Sandbox::Folder::Documents) / "Note Stores" / "Fake.notestore";
    }
    // The order matters: the store goes first, then the loop runs what is still queued while the
    // sandbox folder exists, and after that the root is reset and the folder deleted.
    void TearDown() override {
        store_.reset();
        fnd::MainLoop::drain();
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }

    // A failed open is recorded with its error text, but the null store is still returned, since
    // gtest's ASSERT macros need a function that returns void. Tests that could go on with a null
    // pointer check it themselves.
    std::shared_ptr<FakeServiceNoteStore> open(bool usesImageCache = true,
                                               fnd::Dictionary configuration = {{"storeType", fnd::Value("fake")}}) {
        fnd::Error error;
        auto store = VDNoteStore::open<FakeServiceNoteStore>(url_, configuration, &error, usesImageCache);
        EXPECT_TRUE(store) << error.description();
        return store;
    }

    // Runs SQL on the store's connection.
    void exec(const std::shared_ptr<VDNoteStore>& store, const std::string& sql, fnd::SQLiteArguments args = {}) {
        // The call waits for the queue, so the statement has finished when exec returns. The
        // ASSERT below leaves just this helper; the calling test carries on.
        bool ok = store->databaseQueue()->sync([&](fnd::SQLiteConnection& db) { return db.executeUpdate(sql, args); });
        ASSERT_TRUE(ok) << sql;
    }

    // Writes the row with plain SQL, past the store's own insert path, so a test that wants to see
    // it as a note opens the store again. A row with modified false stands for the service's state
    // of a note, one with modified true for a local change.
    std::int64_t insertNoteRow(const std::shared_ptr<VDNoteStore>& store, const std::string& storeId, bool modified,
                               std::optional<std::string> annotation = std::nullopt, bool deleted = false) {
        exec(store,
             "INSERT INTO notes (storeId, annotation, creationDate, modified, deleted, annotationTimestamp) "
             "VALUES (?,?,?,?,?,?)",
             {fnd::Value(storeId), annotation ? fnd::Value(*annotation) : fnd::Value(), fnd::Value(fnd::Date{100.0}),
              fnd::Value(modified), fnd::Value(deleted), fnd::Value(5)});
        // This is the id of the connection's latest insert, so it has to be read before another
        // insert runs.
        return store->databaseQueue()->sync([](fnd::SQLiteConnection& db) { return db.lastInsertRowId(); });
    }

    fs::path root_;
    fs::path url_;
    std::shared_ptr<FakeServiceNoteStore> store_;
};

// ---- Folder and database ---------------------------------------------------------------------------------------

TEST_F(NoteStoreTest, OpeningCreatesFolderAndKeepsFirstConfiguration) {
    store_ = open(true, {{"storeType", fnd::Value("fake")}, {"remotePath", fnd::Value("/Apps/X")}});
    EXPECT_TRUE(fs::is_directory(url_ / "Transient"));
    EXPECT_TRUE(fs::exists(url_ / "notes.db"));
    // The store's name is its folder name without the extension; the cache folders are named after
    // it too.
    EXPECT_EQ(store_->filename(), "Fake");
    auto config = fnd::readPropertyListFile(url_ / "config.plist");
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["remotePath"], fnd::Value("/Apps/X"));
    fnd::Data bytes = readBytes(url_ / "config.plist");
    std::string xml(bytes.begin(), bytes.end());
    // The configuration is written as XML text, not in the binary property list form.
    EXPECT_NE(xml.find("<?xml"), std::string::npos);
    store_.reset();

    store_ = open(true, {{"storeType", fnd::Value("other")}});
    // The second open passed "other" as store type, yet the file still says "fake": a
    // configuration already on disk wins over the one passed in.
    EXPECT_EQ((*fnd::readPropertyListFile(url_ / "config.plist"))["storeType"], fnd::Value("fake"));
    EXPECT_FALSE(fs::exists(url_ / "cache.plist"));
}

TEST_F(NoteStoreTest, SchemaHasTablesIndexesAndTagCascade) {
    store_ = open();
    // sqlite_master lists tables and indexes alike, so one query covers both kinds of name.
    auto names = store_->databaseQueue()->sync([](fnd::SQLiteConnection& db) {
        std::set<std::string> out;
        auto rows = db.executeQuery("SELECT name FROM sqlite_master");
        for (const auto& row : *rows) {
            out.insert(row["name"].stringValue());
        }
        return out;
    });
    for (const char* name : {"notes", "tags", "transactions", "spotlight", "tags_index", "tags_noteId_index",
                             "spotlight_storeId_index", "notes_storeId_index"}) {
        EXPECT_TRUE(names.count(name)) << name;
    }
    std::int64_t row = insertNoteRow(store_, "n1", false);
    exec(store_, "INSERT INTO tags (noteId, label) VALUES (?,?)", {fnd::Value(row), fnd::Value("x")});
    // This runs outside exec because the statement is meant to fail: the same label twice on one
    // note must be refused.
    bool duplicate = store_->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        return db.executeUpdate("INSERT INTO tags (noteId, label) VALUES (?,?)", {fnd::Value(row), fnd::Value("x")});
    });
    EXPECT_FALSE(duplicate);
    exec(store_, "DELETE FROM notes WHERE rowId = ?", {fnd::Value(row)});
    // No statement here deletes from the tags table, so zero rows show that deleting the note took
    // its tags along.
    auto tagRows = store_->databaseQueue()->sync(
        [](fnd::SQLiteConnection& db) { return db.executeQuery("SELECT * FROM tags")->size(); });
    EXPECT_EQ(tagRows, 0u);
}

TEST_F(NoteStoreTest, DatabaseWithoutTheIndexOfTagsByNoteGetsItAndKeepsItsNotes) {
    // A database written before the index existed: the next open adds it, and a note's tags are then read through
    // it instead of a scan of every tag.
    store_ = open();
    std::int64_t row = insertNoteRow(store_, "n1", false);
    exec(store_, "INSERT INTO tags (noteId, label) VALUES (?,?)", {fnd::Value(row), fnd::Value("x")});
    // Dropping the index gives the file the shape of an older database, while the note and its tag
    // stay in it.
    exec(store_, "DROP INDEX tags_noteId_index");
    store_.reset();
    fnd::MainLoop::drain();

    store_ = open();
    ASSERT_TRUE(store_);
    ASSERT_TRUE(store_->noteWithStoreId("n1"));
    EXPECT_EQ(store_->noteWithStoreId("n1")->tags(), (VDTagSet{"x"}));
    auto plan = store_->databaseQueue()->sync([](fnd::SQLiteConnection& db) {
        std::string details;
        const auto steps = db.executeQuery("EXPLAIN QUERY PLAN SELECT label FROM tags WHERE noteId = 1");
        // If the query fails, the empty list leaves the plan text empty, and the check below
        // reports that instead of the test reading through an empty result.
        for (const auto& step : steps.value_or(std::vector<fnd::SQLiteRow>{})) {
            details += step["detail"].stringValue() + ";";
        }
        return details;
    });
    // SQLite's plan names the index it picks, so the name in the text shows that the lookup uses
    // it and does not scan the table.
    EXPECT_NE(plan.find("tags_noteId_index"), std::string::npos) << plan;
}

TEST_F(NoteStoreTest, UnreadableDatabaseFailsOpeningAndStaysUntouched) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A real database cut short, and a file that is no database at all.
    store_ = open();
    insertNoteRow(store_, "n1", false, "kept");
    store_.reset();
    // The store is closed before its file is copied, so the bytes are not read while a connection
    // has the file in use.
    fnd::Data real = readBytes(url_ / "notes.db");
    // The first case keeps the start of a real database, signature included, and lacks the rest;
    // the second has no signature at all. A check of the signature alone would let the first one
    // through.
    const Case cases[] = {
        {"truncated", std::string(real.begin(), real.begin() + 100)},
        {"garbage", std::string(4096, 'x')},
    };
    for (const auto& c : cases) {
        writeBytes(url_ / "notes.db", c.bytes);
        fnd::Error error;
        auto store = VDNoteStore::open<FakeServiceNoteStore>(url_, {}, &error, true);
        EXPECT_FALSE(store) << c.name;
        EXPECT_FALSE(error.domain.empty()) << c.name;
        fnd::Data after = readBytes(url_ / "notes.db");
        // Opening must not repair or recreate the file: a new empty database in its place would
        // destroy notes that might still be recovered from it.
        EXPECT_EQ(std::string(after.begin(), after.end()), c.bytes) << c.name;
        EXPECT_FALSE(fs::exists(url_ / "notes.db-journal")) << c.name;
    }
}

// ---- Reload ----------------------------------------------------------------------------------------------------

TEST_F(NoteStoreTest, ReloadBuildsOneNotePerStoreIdFromItsCurrentRow) {
    store_ = open();
    // The two pairs hold the same rows in opposite order, so the choice of the current row cannot
    // rest on which was inserted first.
    insertNoteRow(store_, "mod-first", true, "local");
    insertNoteRow(store_, "mod-first", false, "service");
    insertNoteRow(store_, "ref-first", false, "service");
    insertNoteRow(store_, "ref-first", true, "local");
    insertNoteRow(store_, "device-only", true, "new");
    std::int64_t gone = insertNoteRow(store_, "gone", true, "x", true);
    std::int64_t tagged = insertNoteRow(store_, "tagged", false);
    exec(store_, "INSERT INTO tags (noteId, label) VALUES (?,?)", {fnd::Value(tagged), fnd::Value("t,1")});
    exec(store_, "INSERT INTO notes (storeId, modified) VALUES ('undated', 0)");
    (void)gone;
    store_.reset();

    store_ = open();
    auto notes = store_->fetchedNotes();
    // Eight rows make six notes, because "mod-first" and "ref-first" have two rows each.
    ASSERT_EQ(notes.size(), 6u);
    for (const char* id : {"mod-first", "ref-first"}) {
        // A service row beside the local one marks the note as created, while the modified row
        // supplies its contents. "device-only" has no service row and so is not created.
        EXPECT_TRUE(notes[id]->created()) << id;
        EXPECT_TRUE(notes[id]->modified()) << id;
        EXPECT_EQ(notes[id]->annotation(), "local") << id;
    }
    EXPECT_FALSE(notes["device-only"]->created());
    EXPECT_TRUE(notes["gone"]->deleted());
    // A deleted entry sets the flag and leaves the other fields unread, so the note is filed under
    // "gone" in the map while its own store id is empty.
    EXPECT_EQ(notes["gone"]->storeId(), "");
    EXPECT_EQ(notes["tagged"]->tags(), (VDTagSet{"t,1"}));
    // A note without tag rows has no tag set at all, which differs from an empty set.
    EXPECT_FALSE(notes["device-only"]->tags());
    ASSERT_TRUE(notes["undated"]->creationDate());
    // A row without a creation date gets the current time; the minute of tolerance allows for the
    // time between loading and this check.
    EXPECT_NEAR(notes["undated"]->creationDate()->timeIntervalSince(fnd::Date::now()), 0, 60);

    // The published list leaves out the deleted note, hence five of the six, and it is filled
    // through the main loop after opening.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store_->notes().get().size() == 5; }, 5));
    EXPECT_EQ(store_->tags().get(), (VDTagSet{"t,1"}));
    EXPECT_TRUE(VDNoteStoreTestAccess(store_).notifiesNoteChanges());

    // Reference rows get a search-index request; modified rows do not.
    auto requests = store_->databaseQueue()->sync(
        [](fnd::SQLiteConnection& db) { return db.executeQuery("SELECT storeId FROM spotlight")->size(); });
    // Four rows have modified false: one each of "mod-first" and "ref-first", then "tagged" and
    // "undated".
    EXPECT_EQ(requests, 4u);
}

// The reload reads rows straight into notes; each note must be what its row's entry makes, whatever the columns
// hold: every field, absent field times, blobs and text in other columns' places, flags and times of other kinds.
TEST_F(NoteStoreTest, ReloadedNotesAreWhatTheirRowEntriesMake) {
    store_ = open();
    const fnd::Data info = *VDNoteRows::dataFromNoteInfo(fnd::Dictionary{{"k", fnd::Value("v")}});
    const std::string columns = "storeId, storeHash, annotation, annotationTimestamp, info, infoTimestamp, "
                                "creationDate, creationDateTimestamp, imageTimestamp, thumbnailTimestamp, "
                                "tagsTimestamp, transientImageName, transientThumbnailName, modified, deleted";
    // The values stand in the order of the column list above, fifteen for each row, and the first
    // one also serves as the key into rowIds. Tags live in a table of their own and are inserted
    // separately.
    struct Row {
        fnd::SQLiteArguments values;
        std::vector<std::string> tags;
    };
    const fnd::Value null;
    // SQLite lets a column hold values of another kind than declared, so the "odd kinds" row puts
    // text, blobs and fractions where numbers or text are usual. "bad info" has a blob that is no
    // property list, and "same tags" repeats the labels of "full".
    const std::vector<Row> rows = {
        {{fnd::Value("full"), fnd::Value(77), fnd::Value("text"), fnd::Value(1), fnd::Value(info), fnd::Value(2),
          fnd::Value(fnd::Date{100.5}), fnd::Value(3), fnd::Value(4), fnd::Value(5), fnd::Value(6), fnd::Value("TRA-i"),
          fnd::Value("TRA-t"), fnd::Value(false), fnd::Value(false)},
         {"b", "a"}},
        {{fnd::Value("same tags"), null, null, fnd::Value(1), null, null, fnd::Value(std::int64_t{200}), null, null,
          null, null, null, null, fnd::Value(true), null},
         {"a", "b"}},
        {{fnd::Value("odd kinds"), fnd::Value("x"), fnd::Value(fnd::Data{'a', 'b'}), fnd::Value(7.9),
          fnd::Value("not a blob"), fnd::Value("late"), fnd::Value(3.25), fnd::Value(-1), null, null, null,
          fnd::Value(fnd::Data{1}), fnd::Value(""), fnd::Value("YES"), fnd::Value("no")},
         {"c"}},
        {{fnd::Value("bad info"), null, fnd::Value(""), null, fnd::Value(fnd::Data{1, 2, 3}), null, fnd::Value(0.0),
          null, null, null, null, null, null, fnd::Value(0), fnd::Value(0)},
         {"a", "b", "c"}},
        {{fnd::Value("gone"), null, fnd::Value("x"), fnd::Value(1), null, null, fnd::Value(5.0), null, null, null, null,
          null, null, fnd::Value(1), fnd::Value(1)},
         {"a"}},
    };
    std::map<std::string, std::int64_t> rowIds;
    for (const Row& row : rows) {
        exec(store_, "INSERT INTO notes (" + columns + ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", row.values);
        // Read before the tags go in, since each tag insert would replace the connection's last
        // row id.
        const std::int64_t rowId =
            store_->databaseQueue()->sync([](fnd::SQLiteConnection& db) { return db.lastInsertRowId(); });
        rowIds[row.values[0].stringValue()] = rowId;
        for (const auto& tag : row.tags) {
            exec(store_, "INSERT INTO tags (noteId, label) VALUES (?,?)", {fnd::Value(rowId), fnd::Value(tag)});
        }
    }
    store_.reset();

    store_ = open();
    auto notes = store_->fetchedNotes();
    ASSERT_EQ(notes.size(), rows.size());
    // The created flag is taken out on both sides because it depends on whether a store id has
    // another row, which the entry of a single row does not show.
    auto withoutCreated = [](VDNoteEntry entry) {
        entry.erase(VDNoteEntryKeyCreated);
        return entry;
    };
    for (const auto& [storeId, rowId] : rowIds) {
        SCOPED_TRACE(storeId);
        const auto entry = store_->databaseQueue()->sync(
            [&](fnd::SQLiteConnection& db) { return VDNoteStoreTestAccess(store_).noteEntryForRowId(rowId, db); });
        ASSERT_TRUE(entry);
        // The expected note takes the long way, from row to entry to note, and serves as the
        // measure for the one the reload built straight from the columns.
        const auto expected = VDNote::noteFromNoteEntry(*entry);
        const auto& note = notes[storeId];
        ASSERT_TRUE(note);
        EXPECT_EQ(note->rowId(), expected->rowId());
        EXPECT_EQ(fnd::Value(withoutCreated(note->noteEntry())), fnd::Value(withoutCreated(expected->noteEntry())));
    }
    // Notes with the same tags share one set.
    EXPECT_EQ(notes["full"]->sharedTags(), notes["same tags"]->sharedTags());
    // The labels went in as b, a for one note and a, b for the other, so sharing goes by content
    // and not by insertion order.
    EXPECT_EQ(notes["full"]->tags(), (VDTagSet{"a", "b"}));
    EXPECT_NE(notes["full"]->sharedTags(), notes["bad info"]->sharedTags());
    // Five rows less the deleted "gone" make four published notes.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return store_->notes().get().size() == 4; }, 5));
    EXPECT_EQ(store_->tags().get(), (VDTagSet{"a", "b", "c"}));
}

// An inserted row's search-index request is decided from the entry it was written from: the same requests as
// reading the row back gives (reference rows only, one per identifier, an identifier that is not text as stored).
TEST_F(NoteStoreTest, InsertedRowsRequestSearchUpdatesAsTheirRowsRead) {
    store_ = open();
    struct Case {
        fnd::Value storeId;
        bool modified;
    };
    // "ref" comes twice as a reference row and must end in one request; "local" is modified and
    // gets none. The number 42 is stored as an identifier that is not text and must still be
    // requested, as "42".
    const std::vector<Case> cases = {{fnd::Value("ref"), false},
                                     {fnd::Value("local"), true},
                                     {fnd::Value("ref"), false},
                                     {fnd::Value(std::int64_t{42}), false}};
    for (const auto& c : cases) {
        VDNoteEntry entry{{VDNoteEntryKeyStoreId, c.storeId},
                          {VDNoteEntryKeyModified, fnd::Value(c.modified)},
                          {VDNoteEntryKeyCreationDate, fnd::Value(fnd::Date{100.0})},
                          {VDNoteEntryKeyTags, fnd::Value(fnd::Array{fnd::Value("t")})}};
        const std::int64_t rowId = store_->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
            fnd::Error error;
            const std::int64_t row = VDNoteStoreTestAccess(store_).insertNoteEntry(entry, db, &error);
            // The insert reports through the error argument as well as its result, so both code
            // and domain must be untouched.
            EXPECT_FALSE(error.code != 0 || !error.domain.empty()) << error.description();
            return row;
        });
        EXPECT_NE(rowId, 0);
    }
    auto requests = store_->databaseQueue()->sync([](fnd::SQLiteConnection& db) {
        std::vector<std::string> ids;
        const auto rows = db.executeQuery("SELECT storeId FROM spotlight ORDER BY storeId");
        for (const auto& row : *rows) {
            ids.push_back(row["storeId"].stringValue());
        }
        return ids;
    });
    // Four inserts leave two requests, and both identifiers read back as text.
    EXPECT_EQ(requests, (std::vector<std::string>{"42", "ref"}));
}

TEST_F(NoteStoreTest, UpdatesAfterReloadPostNoteDidChange) {
    store_ = open();
    insertNoteRow(store_, "n1", false, "a");
    // The row was written by SQL, so the store is opened again to get a note from it.
    store_.reset();
    store_ = open();
    auto center = std::make_shared<fnd::NotificationCenter>();
    // A notification center of its own keeps notices posted elsewhere out of the count.
    store_->setNotificationCenter(center);
    std::vector<fnd::Dictionary> posted;
    auto token = center->addObserver(VDNoteDidChangeNotification, nullptr, nullptr,
                                     [&](const fnd::Notification& n) { posted.push_back(n.userInfo); });
    auto note = store_->noteWithStoreId("n1");
    ASSERT_TRUE(note);
    VDNoteEntry entry = note->noteEntry();
    // The note's own entry has no row id, so it is added to make the entry match the note in full.
    // The first update must then post nothing.
    entry[VDNoteEntryKeyRowId] = fnd::Value(note->rowId());
    EXPECT_FALSE(note->updateWithNoteEntry(entry));
    EXPECT_TRUE(posted.empty());
    entry[VDNoteEntryKeyAnnotation] = fnd::Value("b");
    EXPECT_TRUE(note->updateWithNoteEntry(entry));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["source"], fnd::Value(1));
    // The notice names the changed property alone, though the update carried a complete entry.
    EXPECT_EQ(posted[0]["properties"], fnd::Value(fnd::Array{fnd::Value("annotation")}));
}

TEST_F(NoteStoreTest, TransactionsReloadWithTagsWhole) {
    // These are the sets that a plain comma-joined column would lose: "a,b" with "c" would come
    // back as three tags, and a label that starts with a bracket or quotes could be mistaken for
    // an encoded list.
    const std::vector<VDTagSet> cases = {{}, {"a", "B"}, {"a,b", "c"}, {"[x", "y"}, {"[\"q\"]"}};
    store_ = open();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The times start at 1234567890123, far beyond 32 bits, so a narrower read of the column
        // would show.
        exec(store_,
             "INSERT INTO transactions (type, noteId, tags, timestamp, creationDate, info) VALUES (?,?,?,?,?,?)",
             {fnd::Value(2), fnd::Value("n" + std::to_string(i)),
              fnd::Value(VDNoteRows::transactionTagsColumnFromTags(cases[i])), fnd::Value(1234567890123LL + i),
              fnd::Value(fnd::Date{7.5}), *VDNoteRows::dataFromNoteInfo(fnd::Dictionary{{"k", fnd::Value(1)}})});
    }
    store_.reset();
    store_ = open();
    auto transactions = store_->fetchedTransactions();
    ASSERT_EQ(transactions.size(), cases.size());
    for (const auto& [rowId, t] : transactions) {
        // The note id carries the index of its case ("n3" is case 3), so the check does not depend
        // on the order of the map.
        std::size_t i = std::stoul(t->noteId()->substr(1));
        // For the first case this also asks that an empty set comes back as an empty set and not
        // as absent tags.
        EXPECT_EQ(t->tags(), cases[i]) << i;
        EXPECT_EQ(t->timestamp(), 1234567890123LL + static_cast<std::int64_t>(i));
        EXPECT_EQ(t->creationDate(), fnd::Date{7.5});
        EXPECT_EQ(t->info(), (fnd::Dictionary{{"k", fnd::Value(1)}}));
        EXPECT_EQ(t->rowId(), rowId);
    }
    // Plain tags keep the note model's comma-joined form in the column.
    EXPECT_EQ(VDNoteRows::transactionTagsColumnFromTags(VDTagSet{"b", "A"}), "A,b");
}

TEST_F(NoteStoreTest, InfoBlobs) {
    // An empty dictionary gives no blob at all, and empty or unreadable bytes give no dictionary
    // rather than an error.
    EXPECT_FALSE(VDNoteRows::dataFromNoteInfo(fnd::Dictionary{}));
    EXPECT_FALSE(VDNoteRows::noteInfoFromData(fnd::Data{}));
    EXPECT_FALSE(VDNoteRows::noteInfoFromData(fnd::Data{1, 2, 3}));
    fnd::Dictionary info{{"a", fnd::Value("b")}};
    EXPECT_EQ(VDNoteRows::noteInfoFromData(VDNoteRows::dataFromNoteInfo(info)), info);
}

// ---- Store classes, abstract operations, class-wide state -------------------------------------------------------

TEST_F(NoteStoreTest, ClassLookupAndAbstractOperations) {
    EXPECT_FALSE(VDNoteStore::classForStoreType("iCloud"));
    EXPECT_FALSE(VDNoteStore::classForStoreType("local"));
    EXPECT_FALSE(VDNoteStore::classForStoreType("nothing"));
    // Registration belongs to the class and not to a store object, so it would outlast this test;
    // the class is unregistered again below.
    FakeServiceNoteStore::registerAsICloudStore();
    auto cls = VDNoteStore::classForStoreType("iCloud");
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->serviceName(), "Fake");
    auto store = cls->create(url_, {}, nullptr);
    EXPECT_TRUE(store);
    EXPECT_EQ(store->type(), "iCloud");
    store.reset();
    VDNoteStore::unregisterStoreClass("Vindel.CloudKitNoteStore");
    EXPECT_FALSE(VDNoteStore::classForStoreType("iCloud"));

    // A base store made without a URL, which is enough to reach the operations a subclass has to
    // supply.
    VDNoteStore base;
    auto reason = [](auto&& f) {
        try {
            f();
        } catch (const fnd::Exception& e) {
            return e.reason();
        }
        // Reached when the call returns normally, so a missing exception shows up as a readable
        // mismatch in the comparison.
        return std::string("no exception");
    };
    EXPECT_EQ(reason([] { VDNoteStore::serviceName(); }), "Must be implemented in subclasses");
    EXPECT_EQ(reason([&] { base.pushNote({}, {}, nullptr, nullptr); }), "Must be implemented in subclasses");
    EXPECT_EQ(reason([&] { base.pullNoteForStoreId("x", {}, nullptr); }), "Must be implemented in subclasses");
    EXPECT_EQ(reason([&] { base.type(); }), "1");
    EXPECT_EQ(reason([&] { base.usesImageCache(); }), "1");
    EXPECT_EQ(reason([&] { VDNoteStoreTestAccess(base).init(); }), "Invalid initializer");
    // Asking for the database path without a store URL fails with the broken condition as its
    // reason.
    EXPECT_EQ(reason([&] { base.databaseURL(); }), "self.storeURL == nil");
    // Unlike push and pull, this operation has a base version: it gives an empty result and does
    // not throw.
    EXPECT_FALSE(base.pullNoteDescriptorsWithOptions(std::nullopt, nullptr));
}

TEST_F(NoteStoreTest, PushAvailabilityPostsOnlyOnChange) {
    int posts = 0;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        VDRemoteNotificationsAvailabilityDidChangeNotification, nullptr, nullptr,
        [&](const fnd::Notification&) { ++posts; });
    bool initial = VDNoteStore::pushNotificationAvailable();
    // Setting the value it already has must post nothing. Below, two calls with the same new value
    // count as one change.
    VDNoteStore::setPushNotificationAvailable(initial);
    EXPECT_EQ(posts, 0);
    VDNoteStore::setPushNotificationAvailable(!initial);
    VDNoteStore::setPushNotificationAvailable(!initial);
    EXPECT_EQ(posts, 1);
    // The flag is shared by all stores in the process, so the value found at the start is put
    // back.
    VDNoteStore::setPushNotificationAvailable(initial);
}

TEST_F(NoteStoreTest, CachePlistFollowsTheRepresentation) {
    store_ = open();
    store_->setCacheRepresentation(fnd::Dictionary{{"lastKnownReadOnlyState", fnd::Value(true)}});
    // The representation reaches the disk with this save, and the next open offers it as the
    // loaded one.
    VDNoteStoreTestAccess(store_).saveCachePlist();
    EXPECT_TRUE(fs::exists(url_ / "cache.plist"));
    store_.reset();
    store_ = open();
    ASSERT_TRUE(store_->loadedCacheRepresentation());
    EXPECT_EQ((*store_->loadedCacheRepresentation())["lastKnownReadOnlyState"], fnd::Value(true));
    store_->setCacheRepresentation(std::nullopt);
    // Saving without a representation deletes the file, so a later open cannot pick up the old
    // state.
    VDNoteStoreTestAccess(store_).saveCachePlist();
    EXPECT_FALSE(fs::exists(url_ / "cache.plist"));
}

TEST_F(NoteStoreTest, StoreWithoutImageCacheHasNoDiskCaches) {
    store_ = open(false);
    EXPECT_FALSE(VDNoteStoreTestAccess(store_).imageDiskCache());
    EXPECT_FALSE(VDNoteStoreTestAccess(store_).thumbnailDiskCache());
    // A store without disk caches fetches one resource at a time; with them it runs up to four.
    EXPECT_EQ(VDNoteStoreTestAccess(store_).resourceRetrievalQueue()->maxConcurrentOperationCount(), 1);
    store_.reset();
    store_ = open(true);
    EXPECT_EQ(VDNoteStoreTestAccess(store_).resourceRetrievalQueue()->maxConcurrentOperationCount(), 4);
    // Opening leaves the transaction queue suspended, so nothing queued there runs until something
    // resumes it.
    EXPECT_TRUE(VDNoteStoreTestAccess(store_).transactionQueue()->isSuspended());
    // The limits are 100 MiB for images (100 * 1024 * 1024) and, on the next line, 30 MiB for
    // thumbnails.
    EXPECT_EQ(VDNoteStoreTestAccess(store_).imageDiskCache()->diskByteLimit(), 104857600u);
    EXPECT_EQ(VDNoteStoreTestAccess(store_).thumbnailDiskCache()->diskByteLimit(), 31457280u);
    // The caches lie under the Caches folder, outside the store folder, and carry the store's name
    // to keep the caches of different stores apart.
    EXPECT_EQ(fs::path(VDNoteStoreTestAccess(store_).imageDiskCache()->directory()),
              fnd::Sandbox::path(fnd::Sandbox::Folder::Caches) / "Note Stores" / "store.imageCache.Fake");
    EXPECT_TRUE(fs::is_directory(fnd::Sandbox::path(fnd::Sandbox::Folder::Caches) / "Note Stores" /
                                 "store.thumbnailCache.Fake"));
}

// ---- Note times ------------------------------------------------------------------------------------------------

TEST(NoteTimes, RoundingAndConversions) {
    struct Case {
        std::optional<fnd::Date> date;
        std::int64_t timestamp;
    };
    const Case cases[] = {
        {fnd::Date{0.0005}, 1}, {fnd::Date{-0.0005}, -1},  {fnd::Date{0}, 0},
        {std::nullopt, 0},      {fnd::Date{1.2344}, 1234},
    };
    for (const auto& c : cases) {
        // Times are whole milliseconds from the start of 2001. Half a millisecond rounds away from
        // zero on both sides, and 1234.4 becomes 1234. An absent date gives 0, the same as the
        // reference date itself.
        EXPECT_EQ(vd_formats::timestampFromDate(c.date), c.timestamp);
    }
    EXPECT_EQ(vd_formats::dateFromTimestamp(1500), fnd::Date{1.5});
    EXPECT_EQ(vd_formats::isoDateStringFromTimestamp(1), "2001-01-01T00:00:00.001Z");
    EXPECT_EQ(vd_formats::timestampFromIsoDateString("2001-01-01T00:00:01.250Z"), 1250);
    // Unreadable text also gives 0, the value of an absent date, so the result alone does not tell
    // the two apart.
    EXPECT_EQ(vd_formats::timestampFromIsoDateString("not a date"), 0);
    EXPECT_EQ(vd_formats::timestampKeys().size(), 6u);
}

TEST(NoteTimes, DeviceOffsetCorrectsTheClock) {
    // The clock stands still, so the two readings compared below are equal to the millisecond;
    // with a running clock they could differ.
    auto clock = std::make_shared<fnd::ManualClock>(fnd::Date{5000.0});
    auto previous = fnd::Clock::sharedPtr();
    fnd::Clock::setShared(clock);
    VDNoteStore::setDeviceTimestampOffset(3600);
    // The offset is given in seconds and the timestamp is in milliseconds, so 3600 adds 3600000.
    EXPECT_EQ(VDNoteStore::timestamp(), vd_formats::timestampFromDate(fnd::Date::now()) + 3600000);
    // Offset and clock are both shared by the whole process, so they go back to what other tests
    // expect.
    VDNoteStore::setDeviceTimestampOffset(0);
    fnd::Clock::setShared(previous);
}

// ---- Caches, statistics and clean-ups ---------------------------------------------------------------------------

TEST_F(NoteStoreTest, CacheKeysStoreMoveAndRemove) {
    EXPECT_EQ(VDNoteResourceCaches::cacheKeyForName("N", VDNoteStoreResourceTypeImage), "N-image.png");
    // Cache keys end in "-thumbnail.jpg", while the note files of the metadata format use
    // "-thumb.jpg"; the two name forms are not interchangeable.
    EXPECT_EQ(VDNoteResourceCaches::cacheKeyForName("N", VDNoteStoreResourceTypeThumbnail), "N-thumbnail.jpg");
    EXPECT_EQ(VDNoteResourceCaches::nameFromCacheKey("N-image.png"), "N");
    EXPECT_EQ(VDNoteResourceCaches::nameFromCacheKey("N-thumbnail.jpg"), "N");
    // An unknown resource type still gets a limit, 10 MiB, but on the next line it has no file
    // extension.
    EXPECT_EQ(VDNoteResourceCaches::cacheSizeLimitForResourceType(7), 10485760u);
    EXPECT_FALSE(VDNoteResourceCaches::cacheExtensionForResourceType(2));

    store_ = open();
    // Identifiers from a service may hold any characters; they never leave the cache folder.
    const std::string hostile = "../../etc/x:y";
    ASSERT_TRUE(VDNoteStoreTestAccess(store_).storeCachedData({1}, hostile, VDNoteStoreResourceTypeImage));
    // Storing under the same name again replaces the data, as the two bytes read back show.
    ASSERT_TRUE(VDNoteStoreTestAccess(store_).storeCachedData({2, 2}, hostile, VDNoteStoreResourceTypeImage));
    EXPECT_EQ(VDNoteStoreTestAccess(store_).cachedDataForName(hostile, VDNoteStoreResourceTypeImage),
              (fnd::Data{2, 2}));
    for (const auto& entry : fs::directory_iterator(VDNoteStoreTestAccess(store_).imageDiskCache()->directory())) {
        EXPECT_EQ(entry.path().parent_path(), fs::path(VDNoteStoreTestAccess(store_).imageDiskCache()->directory()));
    }
    // Moving a name onto itself must keep the data; a copy followed by removal of the source would
    // delete it.
    VDNoteStoreTestAccess(store_).moveCachedDataFromName(hostile, hostile, VDNoteStoreResourceTypeImage);
    // Moving a name that has no data does nothing and creates no entry under the new name.
    VDNoteStoreTestAccess(store_).moveCachedDataFromName("absent", "other", VDNoteStoreResourceTypeImage);
    EXPECT_FALSE(VDNoteStoreTestAccess(store_).cachedDataForName("other", VDNoteStoreResourceTypeImage));
    VDNoteStoreTestAccess(store_).moveCachedDataFromName(hostile, "TMP-1", VDNoteStoreResourceTypeImage);
    EXPECT_EQ(VDNoteStoreTestAccess(store_).cachedDataForName("TMP-1", VDNoteStoreResourceTypeImage),
              (fnd::Data{2, 2}));
    // The new name answers at once, but the old one may do so a little longer, so the test runs
    // the loop until it is gone.
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] { return !VDNoteStoreTestAccess(store_).cachedDataForName(hostile, VDNoteStoreResourceTypeImage); }, 5));
    VDNoteStoreTestAccess(store_).removeCachedDataForName("TMP-1", VDNoteStoreResourceTypeImage);
    EXPECT_FALSE(VDNoteStoreTestAccess(store_).cachedDataForName("TMP-1", VDNoteStoreResourceTypeImage));
}

TEST_F(NoteStoreTest, ImageCacheChangesSetTheNoteStatus) {
    store_ = open();
    insertNoteRow(store_, "n1", false);
    store_.reset();
    store_ = open();
    auto note = store_->noteWithStoreId("n1");
    // The note starts as remote because no image is cached. Waiting for that first makes sure the
    // later change to local comes from storing the image.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return note->status() == VDNoteStatusRemote; }, 5));
    ASSERT_TRUE(VDNoteStoreTestAccess(store_).storeCachedData({1, 2, 3}, "n1", VDNoteStoreResourceTypeImage));
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return note->status() == VDNoteStatusLocal; }, 5));
}

TEST_F(NoteStoreTest, CacheCleanupRemovesOnlyResourcesWithoutRows) {
    store_ = open();
    insertNoteRow(store_, "kept", false);
    for (const char* name : {"kept", "orphan"}) {
        ASSERT_TRUE(VDNoteStoreTestAccess(store_).storeCachedData({1}, name, VDNoteStoreResourceTypeImage));
        ASSERT_TRUE(VDNoteStoreTestAccess(store_).storeCachedData({1}, name, VDNoteStoreResourceTypeThumbnail));
    }
    int finished = 0;
    // The counter is raised by both handlers, so a refused request has to call its handler as
    // well; otherwise the wait below would run out.
    VDNoteStoreTestAccess(store_).cacheCleanupWithCompletionHandler(
        [&](bool, const std::optional<fnd::Error>&) { ++finished; });
    // A second request while the first runs is refused at once.
    VDNoteStoreTestAccess(store_).cacheCleanupWithCompletionHandler(
        [&](bool, const std::optional<fnd::Error>&) { ++finished; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return finished == 2; }, 10));
    EXPECT_TRUE(VDNoteStoreTestAccess(store_).cachedDataForName("kept", VDNoteStoreResourceTypeThumbnail));
    EXPECT_FALSE(VDNoteStoreTestAccess(store_).cachedDataForName("orphan", VDNoteStoreResourceTypeImage));
    EXPECT_FALSE(VDNoteStoreTestAccess(store_).cachedDataForName("orphan", VDNoteStoreResourceTypeThumbnail));

    // When the identifiers cannot be read, nothing is removed.
    ASSERT_TRUE(VDNoteStoreTestAccess(store_).storeCachedData({1}, "orphan", VDNoteStoreResourceTypeImage));
    // With the table renamed, the query for identifiers fails. Taking that for an empty list would
    // make each cached resource look unused, so the orphan must survive.
    exec(store_, "ALTER TABLE notes RENAME TO notes_moved");
    finished = 0;
    VDNoteStoreTestAccess(store_).cacheCleanupWithCompletionHandler(
        [&](bool, const std::optional<fnd::Error>&) { ++finished; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return finished == 1; }, 10));
    EXPECT_TRUE(VDNoteStoreTestAccess(store_).cachedDataForName("orphan", VDNoteStoreResourceTypeImage));
}

TEST_F(NoteStoreTest, StatisticsAndTheirFile) {
    // Before the store was first opened there is no statistics file, and the lookup gives nothing
    // instead of creating one.
    EXPECT_FALSE(VDNoteStore::statisticsForStoreAtURL(url_));
    store_ = open();
    auto center = std::make_shared<fnd::NotificationCenter>();
    store_->setNotificationCenter(center);
    int posts = 0;
    auto token = center->addObserver(VDNoteStoreStatisticsChangedNotification, nullptr, nullptr,
                                     [&](const fnd::Notification&) { ++posts; });
    store_->setServiceStatistics({{"noteCount", fnd::Value(2)}, {"totalSize", fnd::Value(10)}});
    // The parentheses matter: this makes thirty bytes of value 1, where braces would make the two
    // bytes 30 and 1.
    ASSERT_TRUE(VDNoteStoreTestAccess(store_).storeCachedData(fnd::Data(30, 1), "a", VDNoteStoreResourceTypeThumbnail));
    ASSERT_TRUE(VDNoteStoreTestAccess(store_).storeCachedData(fnd::Data(20, 1), "a", VDNoteStoreResourceTypeImage));
    fnd::MainLoop::drain();
    auto stats = store_->statistics();
    EXPECT_EQ(stats["localSize"], fnd::Value(50));
    // The cache holds 30 + 20 = 50 bytes. The service reported a total of 10, less than what is
    // already on the device, and the total comes out as 50.
    EXPECT_EQ(stats["totalSize"], fnd::Value(50));
    EXPECT_EQ(VDNoteStore::statisticsForStoreAtURL(url_), stats);
    // One set of service figures and two cache writes end in a single notice once the loop has
    // run.
    EXPECT_EQ(posts, 1);
    // Nothing changed since the last save, so this one must stay silent.
    VDNoteStoreTestAccess(store_).saveStatsIfNeeded();
    fnd::MainLoop::drain();
    EXPECT_EQ(posts, 1);
}

// ---- Transient files -------------------------------------------------------------------------------------------

TEST_F(NoteStoreTest, TransientFiles) {
    store_ = open(false);
    std::string name = VDNoteStoreTestAccess::generateNewTransientName();
    EXPECT_TRUE(std::regex_match(name, std::regex("TRA-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(store_->imageURLForTransientName(name), url_ / "Transient" / (name + "-image.png"));
    EXPECT_EQ(store_->thumbnailURLForTransientName(name), url_ / "Transient" / (name + "-thumbnail.jpg"));
    // An unknown resource type gives an empty path, which callers have to check before using it.
    EXPECT_TRUE(VDNoteStoreTestAccess(store_).resourceURLForTransientName(name, 2).empty());
    for (const auto& url : {store_->imageURLForTransientName(name), store_->thumbnailURLForTransientName(name),
                            store_->imageURLForTransientName("../x")}) {
        // A name with "../" in it must not climb out of the folder, so it is encoded into one file
        // name. Turning the URL back into a name must undo that and give "../x" again.
        EXPECT_EQ(url.parent_path(), url_ / "Transient");
    }
    EXPECT_EQ(VDNoteStoreTestAccess::transientNameFromResourceURL(store_->thumbnailURLForTransientName(name)), name);
    EXPECT_EQ(VDNoteStoreTestAccess::transientNameFromResourceURL(store_->imageURLForTransientName("../x")), "../x");

    // The second argument chooses between thumbnail and image: false writes the image file, which
    // the read below confirms.
    ASSERT_TRUE(VDNoteStoreTestAccess(store_).writeTransientData({1, 2, 3}, false, name));
    ASSERT_TRUE(VDNoteStoreTestAccess(store_).writeTransientData({4}, false, name));
    EXPECT_EQ(readBytes(store_->imageURLForTransientName(name)), (fnd::Data{4}));
    EXPECT_TRUE(VDNoteStoreTestAccess(store_).removeTransientData(name, false));
    fnd::Error error;
    // The file went with the first removal, so a second one fails and fills in the error.
    EXPECT_FALSE(VDNoteStoreTestAccess(store_).removeTransientData(name, false, &error));
    EXPECT_FALSE(error.domain.empty());
}

TEST_F(NoteStoreTest, TransientCleanupKeepsFilesThatRowsName) {
    store_ = open(false);
    const std::string byNote = "TRA-NOTE", byTransaction = "TRA-TRANS", stale = "TRA-STALE";
    for (const auto& name : {byNote, byTransaction, stale}) {
        ASSERT_TRUE(VDNoteStoreTestAccess(store_).writeTransientData({1}, true, name));
    }
    // The files were written as thumbnails, yet this row names one in its image column. A name
    // found in either column keeps the file, whatever its kind.
    exec(store_, "INSERT INTO notes (storeId, modified, transientImageName) VALUES ('n', 1, ?)", {fnd::Value(byNote)});
    exec(store_, "INSERT INTO transactions (type, noteId, transientThumbnailName) VALUES (8, 'n', ?)",
         {fnd::Value(byTransaction)});
    auto runCleanup = [&] {
        bool done = false;
        VDNoteStoreTestAccess(store_).transientCleanupWithCompletionHandler(
            [&](bool, const std::optional<fnd::Error>&) { done = true; });
        // An ASSERT in a lambda leaves the lambda and not the test, so the checks after a clean-up
        // still run if the wait fails.
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 10));
    };
    runCleanup();
    EXPECT_TRUE(fs::exists(store_->thumbnailURLForTransientName(byNote)));
    EXPECT_TRUE(fs::exists(store_->thumbnailURLForTransientName(byTransaction)));
    EXPECT_FALSE(fs::exists(store_->thumbnailURLForTransientName(stale)));

    // A file whose use cannot be checked may be the only copy of an unpushed image: it stays.
    ASSERT_TRUE(VDNoteStoreTestAccess(store_).writeTransientData({1}, true, stale));
    // The notes table can still be read here; failing to read the transactions is enough to keep
    // the file that the first clean-up removed as stale.
    exec(store_, "ALTER TABLE transactions RENAME TO transactions_moved");
    runCleanup();
    EXPECT_TRUE(fs::exists(store_->thumbnailURLForTransientName(stale)));
}

} // namespace
