/*
 * Tests how a note store records, publishes and undoes local changes, with a fake service store on
 * a real database and real transient files. Most tests open a store into `store_`, change it
 * through its public calls or through `VDNoteStoreTestAccess` inside `databaseQueue()->sync`, and
 * then compare its views of the same change: note objects in memory, rows read by SQL, files in
 * the transient folder and the notifications gathered in `posted_`. Failures are provoked by SQL
 * triggers and by process-wide file writer hooks, which have to be cleared before the next test.
 * The merge tests need no store and call `vd_noteEntryByModifying` directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "FakeServiceNoteStore.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/TestFolders.h"
#include "Foundation/UnnamedFileWriter.h"
#include "ImageIO.h"
#include "StoreSandboxTest.h"
#include "VDNoteFormats.h"
#include "VDNoteStoreTestAccess.h"

namespace {

namespace fs = std::filesystem;
using Call = FakeServiceNoteStore::Call;

// A fresh sandbox and store folder per test, under a manual clock (so the delayed queue feeding runs only when a
// test moves the clock on).
class NoteChangesTest : public StoreSandboxTest {
protected:
    // The sandbox has to exist before `url_` is worked out, because the Documents path is asked of
    // it. No store is opened here: each test calls `open()` itself, so it can choose the image
    // cache setting.
    void SetUp() override {
        setUpSandbox(fnd::test::freshTestFolder("notechanges"));
        url_ = fnd::Sandbox::path(fnd::Sandbox::Folder::Documents) / "Note Stores" / "Fake.notestore";
    }
    // The fixture lets go of its store before the sandbox is torn down, so that the scheduled
    // feedings hold the remaining references when the clock moves on.
    void TearDown() override {
        store_.reset();
        // Lets the scheduled feedings run, so they release their stores.
        tearDownSandbox(0.1);
    }

    // Returns the store without assigning it, so the caller has to put it in `store_` before using
    // `exec`, `query` or `refuse`. The store gets a notification center of its own after opening,
    // hence `posted_` shows nothing that was announced during the opening. Replacing `token_` ends
    // the observation of the store opened before.
    std::shared_ptr<FakeServiceNoteStore> open(bool usesImageCache = true) {
        fnd::Error error;
        auto store = VDNoteStore::open<FakeServiceNoteStore>(url_, {}, &error, usesImageCache);
        EXPECT_TRUE(store) << error.description();
        auto center = std::make_shared<fnd::NotificationCenter>();
        store->setNotificationCenter(center);
        token_ = center->addObserver(VDNoteDidChangeNotification, nullptr, nullptr,
                                     [this](const fnd::Notification& n) { posted_.push_back(n.userInfo); });
        return store;
    }

    // Runs on the database queue, where the connection may be used. The `ASSERT_TRUE` leaves this
    // helper but not the test that called it: a failed statement is reported and the test goes on.
    void exec(const std::string& sql, fnd::SQLiteArguments args = {}) {
        bool ok = store_->databaseQueue()->sync([&](fnd::SQLiteConnection& db) { return db.executeUpdate(sql, args); });
        ASSERT_TRUE(ok) << sql;
    }
    // A statement that fails gives the same empty vector as one that matches no row. A new check
    // for "no rows" is therefore best paired with one that does find rows through the same
    // columns.
    std::vector<fnd::SQLiteRow> query(const std::string& sql, fnd::SQLiteArguments args = {}) {
        return store_->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
            return db.executeQuery(sql, args).value_or(std::vector<fnd::SQLiteRow>{});
        });
    }
    // A statement that the database refuses: a trigger that aborts matching inserts or updates.
    void refuse(const std::string& table, const std::string& when, const std::string& event = "INSERT") {
        // The trigger is named after table and event, for instance `refuse_transactions_INSERT`,
        // so a second refusal for the same pair needs the first one dropped by that name. `when`
        // is pasted in as SQL, and "1" refuses every row. `RAISE(ABORT)` undoes just the failing
        // statement and leaves an enclosing SQL transaction open, so undoing the earlier
        // statements is up to the store, which is what these tests look at.
        exec("CREATE TRIGGER refuse_" + table + "_" + event + " BEFORE " + event + " ON " + table + " WHEN " + when +
             " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // Transactions in the order they were added.
    std::vector<VDStoreTransactionPtr> transactions() {
        // The vector is a snapshot of shared objects. Additions and removals made afterwards do
        // not show in it, so tests call this again after a change instead of reusing an older
        // result.
        std::vector<VDStoreTransactionPtr> out;
        for (const auto& [rowId, t] : store_->fetchedTransactions()) {
            out.push_back(t);
        }
        return out;
    }
    // The fixed values are relied on elsewhere: the renaming test expects the image {1, 2, 3} and
    // the creation test the thumbnail {4, 5}. Without an argument the note has no tags at all,
    // which the store keeps apart from an empty set.
    VDNotePtr createNote(std::optional<VDTagSet> tags = std::nullopt) {
        fnd::Error error;
        auto note =
            store_->createNoteWithImageData({1, 2, 3}, {4, 5}, tags, std::string("text"), fnd::Date{1000.0}, &error);
        EXPECT_TRUE(note) << error.description();
        return note;
    }
    // A note known from the service: a reference row only, read back by reopening the store.
    VDNotePtr serviceNote(const std::string& storeId) {
        // Writes the row behind the store's back, so the open store does not know of it until it
        // is read again. Since `store_` is replaced here, a note or store pointer taken before
        // this call belongs to the old store. No transaction is made, which lets tests count their
        // own changes from zero.
        exec("INSERT INTO notes (storeId, creationDate, modified, annotationTimestamp) VALUES (?,?,0,5)",
             {fnd::Value(storeId), fnd::Value(fnd::Date{100.0})});
        store_.reset();
        store_ = open(usesImageCache_);
        return store_->noteWithStoreId(storeId);
    }

    fs::path url_;
    // Read by `serviceNote` when it reopens the store. `open()` goes by its argument instead, so a
    // test that opens without image caches and then calls `serviceNote` has to set this too, or
    // the setting would change halfway.
    bool usesImageCache_ = true;
    std::shared_ptr<FakeServiceNoteStore> store_;
    // Owns the observation behind `posted_`, whose closure captures the fixture. It is replaced at
    // each `open()`.
    std::unique_ptr<fnd::ObservationToken> token_;
    // User info of each note change notification, oldest first. It is not emptied when a store is
    // reopened; a test that wants to see one call's notifications alone clears it first or
    // compares counts.
    std::vector<fnd::Dictionary> posted_;
};

fnd::Array keys(std::initializer_list<const char*> names) {
    fnd::Array out;
    for (const char* name : names) {
        out.emplace_back(name);
    }
    return out;
}

// ---- Rows ------------------------------------------------------------------------------------------------------

TEST_F(NoteChangesTest, RowLookupsPreferTheModifiedRow) {
    // One store id may have two rows: the reference, as the service knows the note, and the
    // modified one with local changes. The lookup has to return the modified row and still report
    // that a reference exists.
    store_ = open();
    auto sync = [&](auto&& f) { return store_->databaseQueue()->sync(f); };
    VDNoteEntry entry{{VDNoteEntryKeyStoreId, fnd::Value("both")},
                      {VDNoteEntryKeyInfo, fnd::Value(fnd::Dictionary{})},
                      {VDNoteEntryKeyTags, vd_valueFromTags({"x"})}};
    sync([&](fnd::SQLiteConnection& db) {
        std::int64_t reference = VDNoteStoreTestAccess(store_).insertNoteEntry(entry, db);
        // The same entry goes in twice, apart from this flag, so both rows carry the tag "x" and
        // the tags table holds two rows. Deleting the modified row below must leave exactly one,
        // which the last check of the test counts.
        entry[VDNoteEntryKeyModified] = fnd::Value(true);
        std::int64_t modified = VDNoteStoreTestAccess(store_).insertNoteEntry(entry, db);
        ASSERT_NE(reference, 0);
        bool isModified = false, hasReference = false;
        EXPECT_EQ(VDNoteStoreTestAccess(store_).rowIdForNoteWithStoreId("both", &isModified, &hasReference, db),
                  modified);
        EXPECT_TRUE(isModified);
        EXPECT_TRUE(hasReference);
        EXPECT_EQ(VDNoteStoreTestAccess(store_).referenceRowIdForNoteWithStoreId("both", db), reference);
        EXPECT_EQ(VDNoteStoreTestAccess(store_).tagsForNoteRowId(modified, db), VDTagSet{"x"});

        // Both flags are preset to true so that the test can tell a flag that was written from one
        // left alone. For an unknown id the lookup clears `hasReference`, returns 0 and leaves
        // `isModified` untouched, so a caller must not read `isModified` when the row id is 0.
        isModified = true;
        hasReference = true;
        fnd::Error error;
        EXPECT_EQ(VDNoteStoreTestAccess(store_).rowIdForNoteWithStoreId("none", &isModified, &hasReference, db, &error),
                  0);
        EXPECT_TRUE(isModified) << "left as the caller set it";
        EXPECT_FALSE(hasReference);
        // Finding nothing is not an error: the result is 0 and the error's code stays 0. Callers
        // tell a missing row from a failed query by the error, not by the row id.
        EXPECT_EQ(VDNoteStoreTestAccess(store_).modifiedRowIdForNoteWithStoreId("none", db, &error), 0);
        EXPECT_EQ(error.code, 0);

        // Deleting a row takes its tags with it.
        EXPECT_TRUE(VDNoteStoreTestAccess(store_).deleteNoteEntryForRowId(modified, db));
        // Row id 0, which the lookups return for "no row", can be passed on to the deletion and
        // counts as a success, so callers need no check in between.
        EXPECT_TRUE(VDNoteStoreTestAccess(store_).deleteNoteEntryForRowId(0, db));
    });
    EXPECT_TRUE(query("SELECT * FROM notes WHERE info IS NOT NULL").empty()) << "an empty info is stored as NULL";
    EXPECT_EQ(query("SELECT * FROM tags").size(), 1u);
}

// The trigger lets the note's own row through and refuses just its tag. The insert must still
// answer 0 with the database's error; a row id here would make the caller take a note without its
// tags for a stored one.
TEST_F(NoteChangesTest, InsertWhoseTagsFailIsAFailedInsert) {
    store_ = open();
    refuse("tags", "NEW.label = 'bad'");
    fnd::Error error;
    VDNoteEntry entry{{VDNoteEntryKeyStoreId, fnd::Value("n")}, {VDNoteEntryKeyTags, vd_valueFromTags({"bad"})}};
    std::int64_t rowId = store_->databaseQueue()->sync(
        [&](fnd::SQLiteConnection& db) { return VDNoteStoreTestAccess(store_).insertNoteEntry(entry, db, &error); });
    EXPECT_EQ(rowId, 0);
    EXPECT_EQ(error.domain, fnd::kSQLiteErrorDomain);
}

TEST_F(NoteChangesTest, UpdateNoteInsertsTheModifiedRowBesideTheReference) {
    store_ = open();
    auto note = serviceNote("s1");
    ASSERT_TRUE(note);
    std::int64_t referenceRow = note->rowId();
    // The first local change to a note that has just a reference row must not overwrite that row,
    // since the reference keeps the service's values. The change goes into a second row with
    // `modified` set, and ordering by `modified` puts the reference first in the result.
    note->setModified(true);
    note->setAnnotation("local");
    ASSERT_TRUE(store_->databaseQueue()->sync(
        [&](fnd::SQLiteConnection& db) { return VDNoteStoreTestAccess(store_).updateNote(note, db); }));
    auto rows = query("SELECT rowId, modified, annotation FROM notes WHERE storeId = 's1' ORDER BY modified");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].integerForColumn("rowId"), referenceRow);
    EXPECT_TRUE(rows[0].isNull("annotation"));
    EXPECT_EQ(rows[1]["annotation"], fnd::Value("local"));
    // The note object still reports the reference row after the update, although a modified row
    // now exists. Code that needs the modified row has to look it up by store id instead of
    // trusting `rowId()`.
    EXPECT_EQ(note->rowId(), referenceRow);
}

// ---- Transactions ----------------------------------------------------------------------------------------------

TEST_F(NoteChangesTest, AddingATransactionDropsTheObsoleteOnes) {
    // Each case adds transactions of the given types to one note and lists the types that should
    // be left. In {0, 5, 7, 2, 1} the closing removal makes the four changes before it pointless,
    // so {1} remains. In {5, 1} with queued index 0 the first change has already been handed to
    // the queue, so it stays beside the removal.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> types; // added in order, to one note
        int queuedIndex;                  // handed to the queue before the last one is added, or -1
        bool coalescing;
        // The surviving types, in the order they were added. The same count is expected in memory
        // and in the table.
        std::vector<std::uint32_t> kept;
    };
    const Case cases[] = {
        {"two annotations", {5, 5}, -1, true, {5}},
        {"annotation then tags", {5, 2}, -1, true, {5, 2}},
        {"tag changes stay apart", {2, 2, 3}, -1, true, {2, 2, 3}},
        {"removal after changes", {0, 5, 7, 2, 1}, -1, true, {1}},
        {"queued change kept", {5, 1}, 0, true, {5, 1}},
        {"no coalescing", {5, 5, 1}, -1, false, {5, 5, 1}},
    };
    for (const auto& c : cases) {
        store_ = open();
        store_->setUsesTransactionCoalescing(c.coalescing);
        const std::vector<std::uint32_t>& types = c.types;
        std::vector<VDStoreTransactionPtr> added;
        for (std::size_t i = 0; i < types.size(); ++i) {
            auto t = std::make_shared<VDStoreTransaction>();
            t->setType(types[i]);
            t->setNoteId("n");
            t->setAnnotation("v" + std::to_string(i));
            t->setTimestamp(static_cast<std::int64_t>(i));
            // The marking happens just before the last addition, since that addition is the one
            // that would drop the queued change. For {5, 1} this is at i = 1, when `added[0]` is
            // marked and the removal follows.
            if (c.queuedIndex >= 0 && i + 1 == types.size()) {
                store_->markQueued(added[static_cast<std::size_t>(c.queuedIndex)]);
            }
            ASSERT_TRUE(store_->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
                return VDNoteStoreTestAccess(store_).addTransaction(t, db);
            })) << c.name;
            added.push_back(t);
        }
        std::vector<std::uint32_t> kept;
        for (const auto& t : transactions()) {
            kept.push_back(t->type());
        }
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(query("SELECT rowId FROM transactions").size(), c.kept.size()) << c.name;
        // The kept types alone, {5}, cannot show which of the two annotations survived. The text
        // can: the transaction added at i = 1 carries "v1", so the newer one must be left.
        if (std::string(c.name) == "two annotations") {
            EXPECT_EQ(transactions()[0]->annotation(), "v1");
        }
        // The next case needs an empty store under the same path. The store is released first, so
        // that its folder is not deleted under an open database.
        store_.reset();
        fs::remove_all(url_);
    }
}

// Follows one transaction from its addition to its removal. The feeding of the queue is delayed by
// a second on the manual clock: at 0.9 seconds nothing may have happened, and at 1.1 seconds
// exactly one feeding is expected.
TEST_F(NoteChangesTest, TransactionsFeedTheQueueASecondLaterAndLeaveWithTheirFiles) {
    store_ = open();
    auto t = std::make_shared<VDStoreTransaction>();
    t->setType(VDStoreTransactionTypeSetImage);
    t->setNoteId("n");
    t->setTransientImageName("TRA-1");
    // A millisecond-sized value, well beyond 32 bits, to show that the column gives it back
    // unrounded. A double holds whole numbers of this size exactly.
    t->setTimestamp(1234567890123);
    // The file is written first so that its absence at the end proves something: removing the
    // transaction has to delete it.
    ASSERT_TRUE(VDNoteStoreTestAccess(store_).writeTransientData({1}, false, "TRA-1"));
    ASSERT_TRUE(store_->databaseQueue()->sync(
        [&](fnd::SQLiteConnection& db) { return VDNoteStoreTestAccess(store_).addTransaction(t, db); }));
    EXPECT_EQ(query("SELECT timestamp FROM transactions")[0].doubleForColumn("timestamp"), 1234567890123.0);
    clock_->advance(0.9);
    EXPECT_FALSE(fnd::MainLoop::runUntil([&] { return store_->feedCount() > 0; }, 0.2));
    clock_->advance(0.2);
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return store_->feedCount() == 1; }, 5));

    // The transaction was added above and has its row already. A second addition has to throw
    // instead of making a duplicate row for the same object.
    EXPECT_THROW(store_->databaseQueue()->sync(
                     [&](fnd::SQLiteConnection& db) { return VDNoteStoreTestAccess(store_).addTransaction(t, db); }),
                 fnd::Exception);
    // Marked as queued so that the removal is seen to clear the queued set as well as the list and
    // the table. The empty list passed first has to succeed without doing anything.
    store_->markQueued(t);
    ASSERT_TRUE(store_->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        return VDNoteStoreTestAccess(store_).removeTransactions({}, db) &&
               VDNoteStoreTestAccess(store_).removeTransactions({t}, db);
    }));
    EXPECT_TRUE(store_->fetchedTransactions().empty());
    EXPECT_TRUE(VDNoteStoreTestAccess(store_).queuedTransactions().empty());
    EXPECT_FALSE(fs::exists(store_->imageURLForTransientName("TRA-1")));
}

// ---- Merge -----------------------------------------------------------------------------------------------------

VDStoreTransactionPtr change(std::uint32_t type, std::int64_t timestamp, const std::string& noteId = "n") {
    // Makes a bare transaction that belongs to no store and has no row, enough for the merge
    // function. The default note id "n" matches the entries used below; another id stands for a
    // change to a different note.
    auto t = std::make_shared<VDStoreTransaction>();
    t->setType(type);
    t->setNoteId(noteId);
    t->setTimestamp(timestamp);
    return t;
}

TEST(EntryMerge, PerFieldTimesDecide) {
    // All the field times are 1000, so changes at 999, 1000 and 1001 fall just before, at and just
    // after the service's value. The hash 77 is there to be seen reset to 0 by a change, or left
    // alone by one that does not concern this note.
    const VDNoteEntry entry{
        {VDNoteEntryKeyStoreId, fnd::Value("n")},          {VDNoteEntryKeyStoreHash, fnd::Value(77)},
        {VDNoteEntryKeyAnnotation, fnd::Value("service")}, {VDNoteEntryKeyAnnotationTimestamp, fnd::Value(1000)},
        {VDNoteEntryKeyImageTimestamp, fnd::Value(1000)},  {VDNoteEntryKeyTransientImageName, fnd::Value("TRA-S")},
        {VDNoteEntryKeyTags, vd_valueFromTags({"a"})},     {VDNoteEntryKeyTagsTimestamp, fnd::Value(1000)}};
    struct Case {
        const char* name;
        VDStoreTransactionPtr transaction;
        const char* key;
        fnd::Value expected;
        const char* timestampKey;
        std::int64_t expectedTimestamp;
    };
    auto annotation = [](std::int64_t t, std::optional<std::string> text) {
        auto c = change(VDStoreTransactionTypeSetAnnotation, t);
        c->setAnnotation(text);
        return c;
    };
    // One tick older than the entry's image. The merge takes neither "TRA-L" nor keeps "TRA-S":
    // the transient name becomes "staleImage" and the time stays at 1000.
    auto image = change(VDStoreTransactionTypeSetImage, 999);
    image->setTransientImageName("TRA-L");
    auto tags = change(VDStoreTransactionTypeAddTags, 10);
    tags->setTags(VDTagSet{"b"});
    // Ties go to the local change: at 1000 against 1000 the text becomes "local", while at 999 the
    // service's text and time stay. A winning change without text removes the annotation but still
    // moves its time on to 1001, so that the removal itself can be compared later.
    const Case cases[] = {
        {"equal time: local wins", annotation(1000, "local"), "annotation", fnd::Value("local"), "annotationTimestamp",
         1000},
        {"service newer", annotation(999, "local"), "annotation", fnd::Value("service"), "annotationTimestamp", 1000},
        {"no annotation removes it", annotation(1001, std::nullopt), "annotation", fnd::Value(), "annotationTimestamp",
         1001},
        {"older image goes stale", image, "transientImageName", fnd::Value("staleImage"), "imageTimestamp", 1000},
        // Tags add up whatever the times; the field's time never moves back.
        {"tags without the test", tags, "tags", vd_valueFromTags({"a", "b"}), "tagsTimestamp", 1000},
        {"other note skipped", change(VDStoreTransactionTypeRemove, 5, "m"), "storeHash", fnd::Value(77),
         "annotationTimestamp", 1000},
    };
    for (const auto& c : cases) {
        VDNoteEntry merged = vd_noteEntryByModifying(entry, c.transaction);
        // A missing key reads as an empty value, which is how the removed annotation is checked.
        // The test accepts both ways of having no annotation, the key gone or an empty value under
        // it.
        auto value = merged.count(c.key) ? merged.at(c.key) : fnd::Value();
        EXPECT_EQ(value, c.expected) << c.name;
        EXPECT_EQ(merged.at(c.timestampKey).integerValue(), c.expectedTimestamp) << c.name;
        // Even a change that loses by time marks the entry as modified and zeroes its hash, as the
        // case at 999 shows. Only a transaction for another note leaves both as they were, and for
        // that one the case itself checks that the hash is still 77.
        if (std::string(c.name) != "other note skipped") {
            EXPECT_EQ(merged.at(VDNoteEntryKeyModified), fnd::Value(true)) << c.name;
            EXPECT_EQ(merged.at(VDNoteEntryKeyStoreHash), fnd::Value(0)) << c.name;
        }
    }
}

// A create transaction merged into an empty entry gives it the note's id and sets each timestamp
// key to the transaction's time, 42. Tags that were not given become an empty set under their key
// instead of a missing key.
TEST(EntryMerge, CreateFillsAnEmptyEntryAndOrderIsChecked) {
    auto create = change(VDStoreTransactionTypeCreate, 42, "new");
    create->setTransientImageName("TRA-X");
    create->setTransientThumbnailName("TRA-X");
    create->setCreationDate(fnd::Date{5.0});
    VDNoteEntry merged = vd_noteEntryByModifying(VDNoteEntry{}, create);
    EXPECT_EQ(merged.at(VDNoteEntryKeyStoreId), fnd::Value("new"));
    EXPECT_EQ(merged.at(VDNoteEntryKeyTags), vd_valueFromTags({}));
    for (const auto& key : vd_formats::timestampKeys()) {
        EXPECT_EQ(merged.at(key), fnd::Value(42)) << key;
    }

    const VDNoteEntry entry{{VDNoteEntryKeyStoreId, fnd::Value("n")}};
    // Times in a list may repeat but not go back: 5, 5, 7 is accepted, while 7, 5 below throws.
    // Callers have to sort by timestamp before merging a list.
    EXPECT_NO_THROW(vd_noteEntryByModifying(entry, std::vector{change(5, 5), change(6, 5), change(4, 7)}));
    // Caught by hand instead of with `EXPECT_THROW`, because the reason is compared too.
    // `ADD_FAILURE` covers the path on which nothing is thrown.
    try {
        vd_noteEntryByModifying(entry, std::vector{change(5, 7), change(5, 5)});
        ADD_FAILURE() << "no exception";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.reason(), "transaction.timestamp < t");
    }
}

TEST_F(NoteChangesTest, ReplacingAStoreIdRenamesNoteRowsTransactionsAndCache) {
    store_ = open();
    auto note = createNote();
    ASSERT_TRUE(note);
    std::string old = note->storeId();
    // Makes sure that the image is cached under the old id before the renaming. Without this,
    // finding it under "svc-1" later would not show that the cache entry moved along.
    ASSERT_TRUE(VDNoteStoreTestAccess(store_).cachedDataForName(old, VDNoteStoreResourceTypeImage));
    ASSERT_TRUE(store_->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        return VDNoteStoreTestAccess(store_).replaceStoreId(old, std::string("svc-1"), db);
    }));
    EXPECT_EQ(note->storeId(), "svc-1");
    EXPECT_EQ(store_->noteWithStoreId("svc-1"), note);
    EXPECT_FALSE(store_->noteWithStoreId(old));
    EXPECT_EQ(transactions()[0]->noteId(), "svc-1");
    EXPECT_EQ(query("SELECT * FROM notes WHERE storeId = 'svc-1'").size(), 1u);
    EXPECT_EQ(query("SELECT * FROM transactions WHERE noteId = 'svc-1'").size(), 1u);
    EXPECT_EQ(VDNoteStoreTestAccess(store_).cachedDataForName("svc-1", VDNoteStoreResourceTypeImage),
              (fnd::Data{1, 2, 3}));
    // A reference made under the first identifier still leads to the note, through a second renaming too.
    ASSERT_TRUE(store_->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        return VDNoteStoreTestAccess(store_).replaceStoreId(std::string("svc-1"), old, db);
    }));
    // By now the id has gone from the first one to "svc-1" and back, so following the renamings
    // naively would run in a circle. After this third step both former ids have to lead to
    // "svc-2", and an id that was never renamed is returned as it is.
    ASSERT_TRUE(store_->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
        return VDNoteStoreTestAccess(store_).replaceStoreId(old, std::string("svc-2"), db);
    }));
    EXPECT_EQ(store_->currentStoreId(old), "svc-2");
    EXPECT_EQ(store_->currentStoreId("svc-1"), "svc-2");
    EXPECT_EQ(store_->currentStoreId("elsewhere"), "elsewhere");
}

// ---- Creation --------------------------------------------------------------------------------------------------

TEST_F(NoteChangesTest, CreatedNoteHasItsRowTagsAndOneCreateTransaction) {
    // A new local note has a single row, with `modified` set and no reference beside it, and a
    // single create transaction that carries everything. Its tags hang on the row id, not on the
    // store id.
    store_ = open();
    auto note = createNote(VDTagSet{"a", "b"});
    ASSERT_TRUE(note);
    auto rows = query("SELECT * FROM notes");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].integerForColumn("modified"), 1);
    EXPECT_EQ(rows[0].integerForColumn("deleted"), 0);
    EXPECT_EQ(rows[0].integerForColumn("rowId"), note->rowId());
    EXPECT_EQ(query("SELECT label FROM tags WHERE noteId = ?", {fnd::Value(note->rowId())}).size(), 2u);

    auto all = transactions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->type(), VDStoreTransactionTypeCreate);
    // One transient name serves both resources; the image and the thumbnail files are told apart
    // by the URL functions, not by the name.
    EXPECT_EQ(all[0]->transientImageName(), all[0]->transientThumbnailName());
    EXPECT_EQ(all[0]->transientImageName(), note->transientImageName());
    EXPECT_EQ(all[0]->noteId(), note->storeId());

    // Creation leaves the thumbnail and info times at 0 and gives the image, creation date, tags
    // and annotation one common time. Reading the clock separately for each field could break that
    // equality.
    EXPECT_EQ(note->thumbnailTimestamp(), 0);
    EXPECT_EQ(note->infoTimestamp(), 0);
    EXPECT_NE(note->imageTimestamp(), 0);
    for (std::int64_t t : {note->creationDateTimestamp(), note->tagsTimestamp(), note->annotationTimestamp()}) {
        EXPECT_EQ(t, note->imageTimestamp());
    }
    // Creation is not announced as a change to a note. The new note shows up through the published
    // list instead.
    EXPECT_TRUE(posted_.empty());
    EXPECT_EQ(store_->noteWithStoreId(note->storeId()), note);
    EXPECT_EQ(store_->notes().get(), std::vector<VDNotePtr>{note});
    EXPECT_EQ(VDNoteStoreTestAccess(store_).cachedDataForName(note->storeId(), VDNoteStoreResourceTypeThumbnail),
              (fnd::Data{4, 5}));
    EXPECT_EQ(VDStoreTransaction::descriptionForType(0), "create");
}

TEST_F(NoteChangesTest, FailedCreationLeavesNothingBehind) {
    store_ = open();
    // Refuses the create transaction and nothing else. The note and tag rows would be accepted by
    // the database, so their absence afterwards shows that the store gives up the whole creation
    // and not just the refused statement.
    refuse("transactions", "1");
    fnd::Error error;
    auto note = store_->createNoteWithImageData({1}, {2}, VDTagSet{"a"}, std::nullopt, fnd::Date{1.0}, &error);
    EXPECT_FALSE(note);
    EXPECT_EQ(error.domain, fnd::kSQLiteErrorDomain);
    EXPECT_TRUE(store_->fetchedNotes().empty());
    EXPECT_TRUE(store_->fetchedTransactions().empty());
    EXPECT_TRUE(query("SELECT * FROM notes").empty());
    EXPECT_TRUE(query("SELECT * FROM tags").empty());
    EXPECT_TRUE(store_->notes().get().empty());
}

// A batch is one SQL transaction: every note gets its row, tags, files and create transaction, or none does (its
// files removed again), and the notes are published once.
TEST_F(NoteChangesTest, BatchCreationMakesAllNotesOrNone) {
    store_ = open();
    // The data is passed by shared pointer, so the notes of a batch can refer to the same bytes.
    // Each note still gets files of its own, as the differing transient names and the count of six
    // files show.
    auto image = std::make_shared<const fnd::Data>(fnd::Data{1, 2, 3});
    auto thumbnail = std::make_shared<const fnd::Data>(fnd::Data{4, 5});
    auto batch = [&](std::vector<std::optional<std::string>> annotations) {
        std::vector<VDNoteStore::NewNote> newNotes;
        // Each note gets a later date than the one before (10, 11, 12), so the published list,
        // which is ordered by date, can be compared directly with the order of creation.
        double date = 10;
        for (const auto& annotation : annotations) {
            newNotes.push_back({image, thumbnail, VDTagSet{"t"}, annotation, fnd::Date{date++}});
        }
        return newNotes;
    };
    const auto transientFiles = [&] {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(store_->transientResourcesDirectoryURL())) {
            count += entry.is_regular_file() ? 1 : 0;
        }
        return count;
    };
    fnd::Error error;
    auto made = store_->createNotesWithImageData(batch({"a", "b", "c"}), &error);
    ASSERT_EQ(made.size(), 3u) << error.description();
    EXPECT_EQ(query("SELECT * FROM notes WHERE modified = 1").size(), 3u);
    EXPECT_EQ(query("SELECT * FROM tags").size(), 3u);
    auto all = transactions();
    ASSERT_EQ(all.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i]->type(), VDStoreTransactionTypeCreate);
        EXPECT_EQ(all[i]->noteId(), made[i]->storeId());
        EXPECT_EQ(all[i]->transientImageName(), made[i]->transientImageName());
        EXPECT_EQ(VDNoteStoreTestAccess(store_).cachedDataForName(made[i]->storeId(), VDNoteStoreResourceTypeImage),
                  *image);
    }
    EXPECT_NE(made[0]->transientImageName(), made[1]->transientImageName());
    // Three notes with an image and a thumbnail each make six files. This number is the baseline
    // that each failing batch below has to return to.
    EXPECT_EQ(transientFiles(), 6u);
    EXPECT_EQ(store_->notes().get(), made); // by date

    // The second note of the next batch is refused: the first one goes too.
    refuse("notes", "NEW.annotation = 'bad'");
    // "d" is acceptable and comes before the refused "bad", so its row and files may already exist
    // when the failure strikes. Row, transaction and file counts must all be back at 3, 3 and 6.
    EXPECT_TRUE(store_->createNotesWithImageData(batch({"d", "bad", "e"}), &error).empty());
    EXPECT_EQ(error.domain, fnd::kSQLiteErrorDomain);
    EXPECT_EQ(store_->fetchedNotes().size(), 3u);
    EXPECT_EQ(transactions().size(), 3u);
    EXPECT_EQ(query("SELECT * FROM notes").size(), 3u);
    EXPECT_EQ(transientFiles(), 6u);
    EXPECT_EQ(store_->notes().get().size(), 3u);

    // A batch's files are written, then flushed together, then named before the commit. Whichever of those
    // twelve steps fails (two notes, two files each), no row and no file of the batch is left, temporary or not.
    using Step = fnd::AtomicFileWriter::Step;
    // Twelve is 2 notes × 2 files × 3 steps (write, sync, rename). With `failAt` at 12 the last
    // rename fails after three files have their final names, and those have to be deleted again. A
    // change to the number of steps per file has to change this bound as well.
    for (int failAt = 1; failAt <= 12; ++failAt) {
        SCOPED_TRACE("failing file step " + std::to_string(failAt));
        int count = 0;
        std::vector<Step> steps;
        // The hook is process-wide and captures this round's local variables, so it is taken away
        // straight after the call and before they go out of scope. Until then, any other use of
        // the writer would be counted too.
        fnd::AtomicFileWriter::setFaultHook([&](Step step, const fs::path&) {
            steps.push_back(step);
            return ++count == failAt ? EIO : 0;
        });
        const bool made = !store_->createNotesWithImageData(batch({"f", "g"}), &error).empty();
        fnd::AtomicFileWriter::setFaultHook(nullptr);
        EXPECT_FALSE(made);
        EXPECT_EQ(error.domain, fnd::kPOSIXErrorDomain);
        EXPECT_EQ(query("SELECT * FROM notes").size(), 3u);
        EXPECT_EQ(transactions().size(), 3u);
        // Counts every entry of the folder, hidden or not, so that a forgotten temporary shows up
        // as well as a placed file.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(store_->transientResourcesDirectoryURL())) {
            ++entries;
        }
        EXPECT_EQ(entries, 6u);
        // Only the round that fails at the last step runs through the eleven steps before it
        // undisturbed, so it is the one in which the full order can be compared.
        if (failAt == 12) {
            // No file is flushed on its own: every write comes before the first flush, every flush before a rename.
            const std::vector<Step> order = {Step::Write,  Step::Write,  Step::Write,  Step::Write,
                                             Step::Sync,   Step::Sync,   Step::Sync,   Step::Sync,
                                             Step::Rename, Step::Rename, Step::Rename, Step::Rename};
            EXPECT_EQ(steps, order);
        }
    }
    EXPECT_EQ(store_->notes().get().size(), 3u);
}

// A batch staged ahead of its creation: its files, written and then placed, are left alone by the transient
// clean-up until the batch is made or dropped; a dropped batch takes its files with it, placed or not, while a
// temporary that no batch owns (left by a killed process) is still cleaned up.
TEST_F(NoteChangesTest, StagedNotesOutliveTheCleanUpUntilMadeOrDropped) {
    store_ = open();
    const auto image = std::make_shared<const fnd::Data>(fnd::Data{1, 2, 3});
    const auto thumbnail = std::make_shared<const fnd::Data>(fnd::Data{4, 5});
    const auto newNote = [&](const std::string& annotation) {
        return VDNoteStore::NewNote{image, thumbnail, std::nullopt, annotation, fnd::Date{10.0}};
    };
    const fs::path folder = store_->transientResourcesDirectoryURL();
    // The folder's files: {hidden temporaries, others}.
    const auto files = [&] {
        std::pair<std::size_t, std::size_t> count{0, 0};
        for (const auto& entry : fs::directory_iterator(folder)) {
            (entry.path().filename().string()[0] == '.' ? count.first : count.second)++;
        }
        return count;
    };
    // The clean-up answers through its handler, so the helper runs the main loop until then.
    // Counting files before that would race with the deletion.
    const auto cleanUp = [&] {
        bool done = false;
        VDNoteStoreTestAccess(store_).transientCleanupWithCompletionHandler(
            [&](bool, const std::optional<fnd::Error>&) { done = true; });
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 10));
    };
    fnd::Error error;
    // Staged files are unnamed where the file system allows, else hidden temporaries, which the clean-up keeps.
    struct RefusalEnd {
        // Puts the process-wide setting back when the test ends, including when a failed `ASSERT`
        // returns early. Otherwise later tests would run with the refusal still in force.
        ~RefusalEnd() { fnd::UnnamedFileWriter::setRefusalForTesting({}); }
    } refusalEnd;
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "hidden temporaries");
        // With `EOPNOTSUPP` the unnamed writer is refused and staging falls back to hidden
        // temporaries; with 0 nothing is refused. Both ways have to give the same result for the
        // caller.
        fnd::UnnamedFileWriter::setRefusalForTesting({unnamed ? 0 : EOPNOTSUPP, 0});
        const std::size_t before = files().second;
        auto staged = store_->stageNewNotes({newNote("a")}, &error);
        ASSERT_TRUE(staged) << error.description();
        // Passing an existing batch adds the note to it and returns that same batch. The order of
        // staging is kept, so "b" is the second note made below.
        ASSERT_EQ(store_->stageNewNotes({newNote("b")}, &error, staged), staged);
        std::ofstream(folder / ".TRA-STRAY-image.png.tmp-Ab12Cd") << "killed";
        cleanUp();
        // The two staged notes have four files, which are invisible when unnamed and four hidden
        // entries otherwise. Had the stray temporary survived the clean-up, the count would be one
        // higher in either case.
        EXPECT_EQ(files(), std::make_pair(std::size_t{unnamed ? 0u : 4u}, before));
        ASSERT_TRUE(store_->placeStagedNotes(staged, &error)) << error.description();
        cleanUp();
        EXPECT_EQ(files(), std::make_pair(std::size_t{0}, before + 4));
        // Placing names the files but makes no rows. Each finished note has two files, so `before
        // / 2` is the number of notes so far: 0 in the first round and 2 in the second.
        EXPECT_EQ(query("SELECT * FROM notes").size(), before / 2);
        const auto made = store_->createNotesWithImageData(staged, &error);
        ASSERT_EQ(made.size(), 2u) << error.description();
        EXPECT_EQ(made[1]->annotation(), "b");
        EXPECT_EQ(query("SELECT * FROM notes").size(), before / 2 + 2);
        // A batch can be turned into notes once. The second attempt has to throw, as it would
        // otherwise make a second set of notes over the same files.
        EXPECT_THROW((void)store_->createNotesWithImageData(staged, &error), fnd::Exception);
        // Once its notes are made, the batch no longer owns the files. Dropping it must not delete
        // them, which the count after another clean-up confirms.
        staged.reset();
        cleanUp();
        EXPECT_EQ(files(), std::make_pair(std::size_t{0}, before + 4));
    }

    // Dropped uncreated, written or placed: nothing of it stays, and the store is as it was.
    for (const bool place : {false, true}) {
        auto dropped = store_->stageNewNotes({newNote("c")}, &error);
        ASSERT_TRUE(dropped) << error.description();
        if (place) {
            ASSERT_TRUE(store_->placeStagedNotes(dropped, &error)) << error.description();
        }
        dropped.reset();
        // Eight files are those of the four notes made in the two rounds above. A dropped batch
        // adds nothing to them, whether its files were just written or already had their names.
        EXPECT_EQ(files(), std::make_pair(std::size_t{0}, std::size_t{8}));
    }
    EXPECT_EQ(store_->fetchedNotes().size(), 4u);
    EXPECT_EQ(transactions().size(), 4u);
}

// A staged batch's creation may run while another thread places its files: it inserts its rows meanwhile and
// commits only once the placing is over. A placing that fails fails the creation; rows that fail leave no file
// behind, whichever thread named it.
TEST_F(NoteChangesTest, CreationWaitsForThePlacingOnAnotherThread) {
    store_ = open();
    refuse("notes", "NEW.annotation = 'refused'");
    const auto image = std::make_shared<const fnd::Data>(fnd::Data{1, 2, 3});
    const auto thumbnail = std::make_shared<const fnd::Data>(fnd::Data{4, 5});
    const auto transientFiles = [&] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(store_->transientResourcesDirectoryURL())) {
            ++count;
        }
        return count;
    };
    using Step = fnd::AtomicFileWriter::Step;
    // Clears the hook even when an `ASSERT` leaves the test early. The hook captures variables of
    // one pass of the loop and must not be called after they are gone.
    struct HookEnd {
        ~HookEnd() { fnd::AtomicFileWriter::setFaultHook(nullptr); }
    } hookEnd;
    struct Case {
        const char* name;
        int syncFault;          // what the placing's flush fails with
        const char* annotation; // "refused" makes the rows fail
        // What `placeStagedNotes` should return and whether notes should come out of the creation.
        // They differ when the rows fail: the placing succeeds on its own thread, yet no note is
        // made and the placed files have to go.
        bool placed, made;
    };
    const Case cases[] = {
        {"placed, then committed", 0, "kept", true, true},
        {"placing fails", EIO, "kept", false, false},
        {"rows fail", 0, "refused", true, false},
    };
    std::size_t notes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fnd::Error error;
        auto staged =
            store_->stageNewNotes({{image, thumbnail, std::nullopt, std::string(c.annotation), fnd::Date{1.0}},
                                   {image, thumbnail, std::nullopt, std::string("kept"), fnd::Date{2.0}}},
                                  &error);
        ASSERT_TRUE(staged) << error.description();
        // The placing stops at its flush until the creation has been seen waiting for it.
        std::promise<void> flushing, release;
        // Lets the first flush alone stop and wait. Later flushes must pass, because a promise may
        // be set once and hands out its future once; a second use would throw.
        bool first = true;
        fnd::AtomicFileWriter::setFaultHook([&](Step step, const fs::path&) {
            if (step == Step::Sync && std::exchange(first, false)) {
                flushing.set_value();
                release.get_future().wait();
            }
            return step == Step::Sync ? c.syncFault : 0;
        });
        fnd::Error placeError;
        auto placing = std::async(std::launch::async, [&] { return store_->placeStagedNotes(staged, &placeError); });
        // The creation may start only when the placing is known to be under way and stopped at its
        // flush. Started earlier, it might not meet a placing in progress, and the case would test
        // nothing.
        flushing.get_future().wait();
        fnd::Error createError;
        auto creation =
            std::async(std::launch::async, [&] { return store_->createNotesWithImageData(staged, &createError); });
        // Still unfinished after 100 milliseconds means that the creation is held up by the
        // placing. This is expected even when its rows are refused: it must not return while
        // another thread may still be naming files that have to be removed.
        EXPECT_EQ(creation.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        release.set_value();
        EXPECT_EQ(placing.get(), c.placed) << placeError.description();
        const auto made = creation.get();
        fnd::AtomicFileWriter::setFaultHook(nullptr);
        // Dropping the batch makes it give up files that belong to no note, and draining the main
        // loop lets pending work finish. Only then are the counts below final.
        staged.reset();
        fnd::MainLoop::drain();
        EXPECT_EQ(made.size(), c.made ? 2u : 0u) << createError.description();
        if (!c.made) {
            // The error has to come from whichever side failed: the flush gives a POSIX error, the
            // refused row a database error.
            EXPECT_EQ(createError.domain, c.syncFault ? fnd::kPOSIXErrorDomain : fnd::kSQLiteErrorDomain);
        }
        // A running total over the cases. The first makes two notes, the other two none, so it
        // reads 2, 2, 2 and the files stay at four.
        notes += made.size();
        EXPECT_EQ(query("SELECT * FROM notes").size(), notes);
        EXPECT_EQ(transientFiles(), 2 * notes);
        EXPECT_EQ(store_->notes().get().size(), notes);
    }
}

TEST_F(NoteChangesTest, CopyFromAnotherStore) {
    store_ = open();
    auto source = createNote(VDTagSet{"t"});
    ASSERT_TRUE(source);
    // Gives the source an info dictionary so that the check on the copy means something: tags,
    // annotation and creation date are copied, the info is not.
    ASSERT_TRUE(store_->setInfo(fnd::Dictionary{{"k", fnd::Value(1)}}, source));
    auto target = VDNoteStore::open<FakeServiceNoteStore>(url_.parent_path() / "Other.notestore", {}, nullptr, false);
    ASSERT_TRUE(target);
    VDNotePtr copied;
    int calls = 0;
    target->createNoteFromExistingNote(source, [&](VDNotePtr note, const std::optional<fnd::Error>&) {
        copied = note;
        ++calls;
    });
    ASSERT_EQ(calls, 1) << "both data come from transient files at once";
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->storeId(), source->storeId());
    EXPECT_EQ(copied->tags(), source->tags());
    EXPECT_EQ(copied->annotation(), source->annotation());
    EXPECT_EQ(copied->creationDate(), source->creationDate());
    EXPECT_FALSE(copied->info());

    // A source whose thumbnail is nowhere: one answer, error 1024, nothing created.
    auto lost = VDNote::noteFromNoteEntry({{VDNoteEntryKeyStoreId, fnd::Value("lost")}});
    // This note has no row in either store and is merely attached to the source store, so neither
    // transient file nor cache can supply its data. The answer comes later, hence the wait on the
    // main loop, unlike the copy above.
    lost->setStore(store_);
    std::optional<fnd::Error> failure;
    calls = 0;
    target->createNoteFromExistingNote(lost, [&](VDNotePtr note, const std::optional<fnd::Error>& error) {
        EXPECT_FALSE(note);
        failure = error;
        ++calls;
    });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return calls > 0; }, 5));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, VDErrorCodeDataMissing);
    // The one note is the copy made above. A failed copy must not leave a half-made note in the
    // target.
    EXPECT_EQ(target->fetchedNotes().size(), 1u);
    target.reset();
}

// ---- Changes ---------------------------------------------------------------------------------------------------

TEST_F(NoteChangesTest, TagChangesRecordRemovalsThenAdditions) {
    store_ = open();
    auto note = createNote(VDTagSet{"a", "b"});
    ASSERT_TRUE(note);
    // From {a, b} to {b, c} the change is stored as its difference: a removal of {a} followed by
    // an addition of {c}. The tag that stays, "b", appears in neither, so merging these with the
    // service's tags does not touch it.
    ASSERT_TRUE(store_->setTags(VDTagSet{"b", "c"}, note));
    auto all = transactions();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1]->type(), VDStoreTransactionTypeRemoveTags);
    EXPECT_EQ(all[1]->tags(), VDTagSet{"a"});
    EXPECT_EQ(all[2]->type(), VDStoreTransactionTypeAddTags);
    EXPECT_EQ(all[2]->tags(), VDTagSet{"c"});
    auto labels = query("SELECT label FROM tags WHERE noteId = ? ORDER BY label", {fnd::Value(note->rowId())});
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[1]["label"], fnd::Value("c"));
    // Two transactions but a single notification: the tags changed once as far as observers are
    // concerned.
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0]["properties"], fnd::Value(keys({"tags", "tagsTimestamp"})));
    EXPECT_EQ(posted_[0]["source"], fnd::Value(0));
    EXPECT_EQ(store_->tags().get(), (VDTagSet{"b", "c"}));

    // The same tags again: nothing at all.
    ASSERT_TRUE(store_->setTags(VDTagSet{"c", "b"}, note));
    EXPECT_EQ(transactions().size(), 3u);
    EXPECT_EQ(posted_.size(), 1u);

    // Setting no tags at all records a removal of every current tag, and the note then has no tag
    // set instead of an empty one.
    ASSERT_TRUE(store_->setTags(std::nullopt, note));
    EXPECT_FALSE(note->tags());
    EXPECT_EQ(transactions().back()->tags(), (VDTagSet{"b", "c"}));
    EXPECT_TRUE(query("SELECT * FROM tags").empty());
}

TEST_F(NoteChangesTest, SingleValueChangesCoalesceAndAnnounce) {
    store_ = open();
    // A service note has no create transaction, so the list below starts with the changes made
    // here.
    auto note = serviceNote("s1");
    ASSERT_TRUE(note);
    ASSERT_TRUE(store_->setAnnotation(std::string("one"), note));
    ASSERT_TRUE(store_->setAnnotation(std::string("two"), note));
    ASSERT_TRUE(store_->setCreationDate(fnd::Date{50.0}, note));
    auto all = transactions();
    // Three changes leave two transactions: the second annotation replaced the first, which had
    // not been queued, and the date is a field of its own. Each change is still announced, which
    // makes three notifications.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->annotation(), "two");
    EXPECT_EQ(all[1]->creationDate(), fnd::Date{50.0});
    EXPECT_TRUE(note->modified());
    auto modifiedRows = query("SELECT annotation FROM notes WHERE modified = 1");
    ASSERT_EQ(modifiedRows.size(), 1u);
    EXPECT_EQ(modifiedRows[0]["annotation"], fnd::Value("two"));
    ASSERT_EQ(posted_.size(), 3u);
    EXPECT_EQ(posted_[0]["properties"], fnd::Value(keys({"annotation", "annotationTimestamp"})));
    EXPECT_EQ(posted_[2]["properties"], fnd::Value(keys({"creationDate", "creationDateTimestamp"})));

    // Info a property list cannot hold is refused before the note changes.
    fnd::Dictionary bad{{"k", fnd::Value()}};
    // An empty value cannot be written to a property list. Throwing before the note is touched
    // means there is nothing to put back and nothing to announce, so the count of notifications
    // stays at three.
    EXPECT_THROW((void)store_->setInfo(bad, note), fnd::Exception);
    EXPECT_FALSE(note->info());
    EXPECT_EQ(posted_.size(), 3u);
}

TEST_F(NoteChangesTest, FailedDatabaseWorkPutsTheNoteBack) {
    store_ = open();
    auto note = serviceNote("s1");
    ASSERT_TRUE(note);
    ASSERT_TRUE(store_->setAnnotation(std::string("kept"), note));
    const std::int64_t keptTime = note->annotationTimestamp();
    // Moves the time on so that the failed change would carry a different timestamp. Without this,
    // a timestamp that was not put back would look just like the kept one.
    clock_->advance(1);
    refuse("transactions", "1");
    fnd::Error error;
    EXPECT_FALSE(store_->setAnnotation(std::string("lost"), note, &error));
    EXPECT_EQ(error.domain, fnd::kSQLiteErrorDomain);
    EXPECT_EQ(note->annotation(), "kept");
    EXPECT_EQ(note->annotationTimestamp(), keptTime);
    // Announced, then announced again when put back.
    ASSERT_EQ(posted_.size(), 3u);
    EXPECT_EQ(posted_[2]["properties"], fnd::Value(keys({"annotation", "annotationTimestamp"})));
    // The coalesced older change is back in memory as it is in the table.
    auto all = transactions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->annotation(), "kept");
    EXPECT_EQ(query("SELECT * FROM transactions").size(), 1u);
}

TEST_F(NoteChangesTest, ImageChanges) {
    store_ = open();
    auto note = createNote();
    ASSERT_TRUE(note);
    const std::int64_t imageTime = note->imageTimestamp();
    const auto imageName = note->transientImageName();
    // Plants an entry in the shared memory cache, with no image in it, so that its removal by the
    // thumbnail change can be observed. `containsObjectForKey` tells a missing entry from one that
    // holds a null image.
    VDNoteStore::sharedThumbnailCache().setObject(
        nullptr, VDNoteStoreTestAccess(store_).thumbnailMemoryCacheKeyForNote(note), 1);
    // The new thumbnail's time has to be greater than the image's, and on a manual clock time does
    // not pass by itself.
    clock_->advance(1);

    fnd::Error error;
    // With neither image nor thumbnail there is nothing to change. The call answers false but sets
    // no error, so a caller must not take false alone for a failure with an explanation.
    EXPECT_FALSE(store_->setImageData(std::nullopt, std::nullopt, note, &error));
    EXPECT_EQ(error.code, 0);

    // A thumbnail on its own makes a transaction of its own type and leaves the image's time and
    // transient name as they were.
    ASSERT_TRUE(store_->setImageData(std::nullopt, fnd::Data{9}, note));
    EXPECT_EQ(transactions().back()->type(), VDStoreTransactionTypeSetThumbnail);
    EXPECT_EQ(note->imageTimestamp(), imageTime);
    EXPECT_EQ(note->transientImageName(), imageName);
    EXPECT_GT(note->thumbnailTimestamp(), imageTime);
    EXPECT_FALSE(VDNoteStore::sharedThumbnailCache().containsObjectForKey(
        VDNoteStoreTestAccess(store_).thumbnailMemoryCacheKeyForNote(note)));
    EXPECT_EQ(posted_.back()["properties"], fnd::Value(keys({"thumbnailTimestamp"})));

    // The pending thumbnail is served from its transient file, before the call returns.
    std::optional<fnd::Data> served;
    EXPECT_TRUE(store_->retrieveThumbnailDataForNote(
        note, [&](const std::optional<fnd::Data>& data, const std::optional<fnd::Error>&) { served = data; }));
    EXPECT_EQ(served, fnd::Data{9});
    EXPECT_EQ(store_->callCount(Call::Pull), 0);
}

TEST_F(NoteChangesTest, AChangeThatDropsAnOlderOneRemovesItsFilesOnceCommitted) {
    store_ = open();
    auto note = serviceNote("s1");
    ASSERT_TRUE(note);
    ASSERT_TRUE(store_->setImageData(fnd::Data{1}, fnd::Data{2}, note));
    // Copied as a string, because the note's transient name is replaced by the next image change
    // while the test still needs the old files' paths.
    const std::string first = *note->transientImageName();
    auto exists = [&](const fs::path& url) { return fs::exists(url); };

    // A change that fails after its new image dropped the older one brings that one back, and so keeps its file.
    refuse("transactions", "NEW.type = 8");
    // The trigger refuses type 8 alone, so the failure comes after the new image's transaction has
    // already pushed out the older one. If files were deleted at that moment, the older change
    // would come back without its file; they may go only after the commit.
    EXPECT_FALSE(store_->setImageData(fnd::Data{3}, fnd::Data{4}, note));
    EXPECT_TRUE(exists(store_->imageURLForTransientName(first)));
    EXPECT_TRUE(exists(store_->thumbnailURLForTransientName(first)));
    // Dropped by the name that `refuse` builds from table and event. The later changes in this
    // test add transactions of the refused type and would fail too.
    exec("DROP TRIGGER refuse_transactions_INSERT");

    // The older image is on its way to the service, its thumbnail still waits: a new image drops only the thumbnail.
    store_->markQueued(transactions()[0]);

    ASSERT_TRUE(store_->setImageData(fnd::Data{5}, fnd::Data{6}, note));
    const std::string second = *note->transientImageName();
    EXPECT_TRUE(exists(store_->imageURLForTransientName(first))) << "the queued image keeps its file";
    EXPECT_FALSE(exists(store_->thumbnailURLForTransientName(first)));
    EXPECT_TRUE(exists(store_->imageURLForTransientName(second)));
    EXPECT_TRUE(exists(store_->thumbnailURLForTransientName(second)));

    // A removal drops every change not yet queued, with their files.
    ASSERT_TRUE(store_->removeNote(note));
    // The first image is still queued, and the service has yet to read its file, so even the
    // note's removal leaves it in place.
    EXPECT_TRUE(exists(store_->imageURLForTransientName(first)));
    EXPECT_FALSE(exists(store_->imageURLForTransientName(second)));
    EXPECT_FALSE(exists(store_->thumbnailURLForTransientName(second)));
}

// ---- Removal ---------------------------------------------------------------------------------------------------

TEST_F(NoteChangesTest, RemovalLeavesOnlyTheRemoveTransaction) {
    store_ = open();
    auto note = createNote();
    ASSERT_TRUE(note);
    ASSERT_TRUE(store_->setAnnotation(std::string("x"), note));
    // The annotation change above was announced. Clearing here makes the check below speak of the
    // removal alone.
    posted_.clear();
    ASSERT_TRUE(store_->removeNote(note));
    // The create and the annotation are both dropped, although neither has reached the service;
    // the removal is recorded all the same.
    auto all = transactions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->type(), VDStoreTransactionTypeRemove);
    EXPECT_EQ(query("SELECT deleted FROM notes")[0].integerForColumn("deleted"), 1);
    EXPECT_TRUE(posted_.empty());
    EXPECT_TRUE(store_->notes().get().empty());
    // A removed note leaves the published list but can still be found by its id, since its row
    // stays, marked as deleted, while the removal is pending.
    EXPECT_EQ(store_->noteWithStoreId(note->storeId()), note);
    EXPECT_THROW((void)store_->removeNote(nullptr), fnd::Exception);
}

TEST_F(NoteChangesTest, RemovingSeveralStopsAtTheFirstFailure) {
    store_ = open();
    std::vector<VDNotePtr> notes;
    for (double date : {1.0, 2.0, 3.0}) {
        notes.push_back(store_->createNoteWithImageData({1}, {2}, std::nullopt, std::nullopt, fnd::Date{date}));
        ASSERT_TRUE(notes.back());
    }
    // Refuses the update that marks the second note as deleted. It watches updates and not inserts
    // because freshly created notes already have a modified row, which the removal changes in
    // place.
    refuse("notes", "NEW.storeId = '" + notes[1]->storeId() + "' AND NEW.deleted = 1", "UPDATE");
    fnd::Error error;
    EXPECT_FALSE(store_->removeNotes(notes, &error));
    EXPECT_EQ(error.domain, fnd::kSQLiteErrorDomain);
    // Unlike a batch creation, removing several notes is not all or nothing: the first removal
    // stands, the second is undone and the third is never tried. A caller that gets false has to
    // look at each note to learn which ones are gone.
    EXPECT_TRUE(notes[0]->deleted());
    EXPECT_FALSE(notes[1]->deleted()) << "a failed removal keeps the note";
    EXPECT_FALSE(notes[2]->deleted());
    EXPECT_EQ(store_->notes().get(), (std::vector<VDNotePtr>{notes[1], notes[2]}));
    EXPECT_EQ(query("SELECT * FROM transactions WHERE type = 1").size(), 1u);
}

// ---- Network activity and retrieval ----------------------------------------------------------------------------

TEST_F(NoteChangesTest, NetworkActionsAreCountedOnStoresWithImageCaches) {
    int posts = 0;
    // Network activity is announced on the default center and not on the store's own, so the
    // fixture's observer would not see it.
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        VDNetworkActivityDidChangeNotification, nullptr, nullptr, [&](const fnd::Notification&) { ++posts; });
    store_ = open();
    VDNoteStoreTestAccess(store_).pushNetworkAction("pullData");
    VDNoteStoreTestAccess(store_).pushNetworkAction("pullData");
    VDNoteStoreTestAccess(store_).popNetworkAction("pullData");
    // Actions are counted by name: two pushes and one pop leave one running, so the store still
    // counts as active. The second pop ends it.
    EXPECT_TRUE(store_->isNetworkActive());
    VDNoteStoreTestAccess(store_).popNetworkAction("pullData");
    EXPECT_FALSE(store_->isNetworkActive());
    // Each push and each pop posts once, even when the active state does not change: two and two
    // make four.
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return posts == 4; }, 5));

    store_.reset();
    // Without image caches the store takes no part in the counting. The push neither makes it
    // active nor posts anything, so the total stays at four after the main loop has been drained.
    store_ = open(false);
    VDNoteStoreTestAccess(store_).pushNetworkAction("push");
    EXPECT_FALSE(store_->isNetworkActive());
    fnd::MainLoop::drain();
    EXPECT_EQ(posts, 4);
}

TEST_F(NoteChangesTest, NewestRequestRunsFirstAndTheOlderFindsTheCache) {
    store_ = open();
    store_->putServiceNote("s1", {{VDNoteEntryKeyImageData, fnd::Value(fnd::Data{7, 7})}});
    auto note = VDNote::noteFromNoteEntry({{VDNoteEntryKeyStoreId, fnd::Value("s1")}});
    note->setStore(store_);
    std::vector<int> order;
    std::vector<std::optional<fnd::Data>> results;
    // With the queue suspended, both requests are waiting before either can run. Otherwise the
    // first might start at once and the order would depend on timing.
    VDNoteStoreTestAccess(store_).resourceRetrievalQueue()->setSuspended(true);
    for (int request : {1, 2}) {
        EXPECT_FALSE(store_->retrieveImageDataForNote(
            note, [&, request](const std::optional<fnd::Data>& data, const std::optional<fnd::Error>&) {
                order.push_back(request);
                results.push_back(data);
            }));
    }
    VDNoteStoreTestAccess(store_).resourceRetrievalQueue()->setSuspended(false);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return order.size() == 2; }, 5));
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(results[0], (fnd::Data{7, 7}));
    EXPECT_EQ(results[1], (fnd::Data{7, 7}));
    // The newer request runs first and pulls the data; the older one then finds it in the cache.
    // Two answers from a single pull show that the cache is looked at again when a request starts,
    // not just when it is made.
    EXPECT_EQ(store_->callCount(Call::Pull), 1);
    EXPECT_TRUE(VDNoteStoreTestAccess(store_).cachedDataForName("s1", VDNoteStoreResourceTypeImage));
}

TEST_F(NoteChangesTest, ImagePullShowsTheNoteDownloading) {
    store_ = open();
    auto note = serviceNote("s1");
    ASSERT_TRUE(note);
    store_->putServiceNote("s1", {{VDNoteEntryKeyImageData, fnd::Value(fnd::Data{7})}});
    // Lets the work left over from reopening finish first, so that the status is settled and no
    // earlier notification reaches the observer added below.
    fnd::MainLoop::drain();
    EXPECT_EQ(note->status(), VDNoteStatusRemote);
    std::vector<std::int64_t> statuses;
    // A second observer, since `posted_` keeps the user info but not the status. The status has to
    // be read while each notification is delivered, because it has moved on by the time the test
    // looks.
    auto token = store_->notificationCenter()->addObserver(
        VDNoteDidChangeNotification, nullptr, nullptr,
        [&](const fnd::Notification&) { statuses.push_back(note->status()); });
    bool answered = false;
    store_->retrieveImageDataForNote(
        note, [&](const std::optional<fnd::Data>&, const std::optional<fnd::Error>&) { answered = true; });
    // The answer and the three notifications may arrive in either order, so the wait covers both.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return answered && statuses.size() == 3; }, 5)) << statuses.size();
    EXPECT_EQ(statuses, (std::vector<std::int64_t>{VDNoteStatusDownloading, VDNoteStatusRemote, VDNoteStatusLocal}));
}

TEST_F(NoteChangesTest, RetrievalMissesAndSearchScope) {
    struct Case {
        const char* name;
        bool usesImageCache;
        bool inSpotlightScope;
        bool failPull;
        int pulls;
        bool errorExpected;
    };
    // In the search scope a missing resource is answered without a pull and without an error. A
    // pull that fails hands its error on, while a pull that succeeds but finds nothing gives
    // neither data nor error, so callers have to allow for both being absent.
    const Case cases[] = {
        {"search scope asks no service", true, true, false, 0, false},
        {"failed pull passes its error", true, false, true, 1, true},
        {"nothing on the service", false, false, false, 1, false},
    };
    for (const auto& c : cases) {
        usesImageCache_ = c.usesImageCache;
        store_ = open(c.usesImageCache);
        if (c.failPull) {
            store_->failNext(Call::Pull, VDErrorCodeServiceUnavailable);
        }
        auto note = VDNote::noteFromNoteEntry({{VDNoteEntryKeyStoreId, fnd::Value("gone")}});
        note->setStore(store_);
        bool answered = false;
        std::optional<fnd::Data> data;
        std::optional<fnd::Error> error;
        store_->retrieveResourceDataForNote(note, VDNoteStoreResourceTypeThumbnail, c.inSpotlightScope,
                                            [&](const std::optional<fnd::Data>& d, const std::optional<fnd::Error>& e) {
                                                data = d;
                                                error = e;
                                                answered = true;
                                            });
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return answered; }, 5)) << c.name;
        EXPECT_FALSE(data) << c.name;
        EXPECT_EQ(error.has_value(), c.errorExpected) << c.name;
        EXPECT_EQ(store_->callCount(Call::Pull), c.pulls) << c.name;
        // Releases the store before the next case opens the same folder. The new store object also
        // starts its count of calls at zero, which the expected pulls rely on.
        store_.reset();
    }
}

TEST_F(NoteChangesTest, ThumbnailImagesComeFromMemoryUnlessStale) {
    store_ = open();
    // The width of 4 differs from the height of 3, so the width checked after decoding shows that
    // the picture really came out of the JPEG data.
    auto bitmap = gfx::Bitmap::create(4, 3, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    ASSERT_TRUE(bitmap);
    auto jpeg = CGImageDataWithType_MorvBase(bitmap, "public.jpeg", std::nullopt, 0.9);
    ASSERT_TRUE(jpeg);
    auto note = store_->createNoteWithImageData({1}, *jpeg, std::nullopt, std::nullopt, fnd::Date{1.0});
    ASSERT_TRUE(note);
    const std::string key = VDNoteStoreTestAccess(store_).thumbnailMemoryCacheKeyForNote(note);
    EXPECT_EQ(key, "Fake-" + note->uniqueId());

    gfx::ImageRef decoded;
    // Empties `decoded` before asking, so that a non-null value afterwards must come from this
    // request. The returned flag is the call's own: true on the first request although the image
    // arrives later, because the data was at hand and just needed decoding.
    auto fetch = [&] {
        decoded = nullptr;
        return store_->retrieveThumbnailForNote(
            note, [&](const gfx::ImageRef& image, const std::optional<fnd::Error>&) { decoded = image; });
    };
    EXPECT_TRUE(fetch()) << "the data was at hand";
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return decoded != nullptr; }, 5));
    EXPECT_EQ(decoded->width(), 4u);
    gfx::ImageRef first = decoded;
    EXPECT_EQ(VDNoteStore::sharedThumbnailCache().objectForKey(key), first);

    // From memory, before the call returns.
    EXPECT_TRUE(fetch());
    // Compared without running the main loop in between, and by identity: the very same image
    // object has to come back, not a fresh decoding of equal pixels.
    EXPECT_EQ(decoded, first);

    // A stale image is decoded again and replaced.
    VDNoteStoreTestAccess::setThumbnailStale(first, true);
    // The staleness mark sits on the image object itself. The callback must receive the newly
    // decoded image and not the stale one first, as the wait ends at the first image delivered.
    // The replacement in the cache is a different object and starts without the mark.
    fetch();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return decoded != nullptr; }, 5));
    EXPECT_NE(decoded, first);
    EXPECT_EQ(VDNoteStore::sharedThumbnailCache().objectForKey(key), decoded);
    EXPECT_FALSE(VDNoteStoreTestAccess::isThumbnailStale(decoded));
}

} // namespace
