// Database failures while the outbox commits a push or discards the store's changes: what stays, what goes, what
// is logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "FakeServiceNoteStore.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/TestFolders.h"
#include "StoreSandboxTest.h"
#include "VDNoteStoreTestAccess.h"

namespace {

namespace fs = std::filesystem;

// A service store in a fresh sandbox under a manual clock, with the log captured.
class OutboxFailureTest : public StoreSandboxTest {
protected:
    void SetUp() override { setUpSandbox(fnd::test::freshTestFolder("outboxfailure"), true); }
    // The store is released before the sandbox is torn down, so the fixture no longer holds a
    // store on files in that folder.
    void TearDown() override {
        store_.reset();
        tearDownSandbox(0.1);
    }

    // Dropping the old store first means the same file is never held by two stores through this
    // fixture. Calling it again with the same name reopens the existing database, while another
    // name gives a separate one.
    void open(const std::string& name = "Fake") {
        store_.reset();
        fnd::Error error;
        auto url = fnd::Sandbox::path(fnd::Sandbox::Folder::Documents) / "Note Stores" / (name + ".notestore");
        store_ = VDNoteStore::open<FakeServiceNoteStore>(url, {}, &error, true);
        ASSERT_TRUE(store_) << error.description();
    }
    // Runs raw SQL on the store's own database queue, in turn with the store's work there but
    // without telling its in-memory objects. It returns void because ASSERT_TRUE can only be used
    // in a void function.
    void exec(const std::string& sql) {
        bool ok = store_->databaseQueue()->sync([&](fnd::SQLiteConnection& db) { return db.executeUpdate(sql); });
        ASSERT_TRUE(ok) << sql;
    }
    // Counts the rows a query returns, so pass a plain SELECT and not COUNT(*), which would always
    // give 1. A failed query also yields 0.
    std::size_t count(const std::string& sql) {
        return store_->databaseQueue()
            ->sync([&](fnd::SQLiteConnection& db) { return db.executeQuery(sql); })
            .value_or(std::vector<fnd::SQLiteRow>{})
            .size();
    }
    // Reads the transactions held in memory, not the table, and returns the shared objects
    // themselves, so callers can compare them by identity.
    std::vector<VDStoreTransactionPtr> pending(const std::string& noteId) {
        std::vector<VDStoreTransactionPtr> out;
        for (const auto& [rowId, t] : store_->fetchedTransactions()) {
            if (t->noteId() == noteId) {
                out.push_back(t);
            }
        }
        return out;
    }
    // True only when both files are there; losing either the image or the thumbnail makes it
    // false.
    bool transientFilesExist(const std::string& name) {
        return fs::exists(store_->imageURLForTransientName(name)) &&
               fs::exists(store_->thumbnailURLForTransientName(name));
    }

    std::shared_ptr<FakeServiceNoteStore> store_;
};

TEST_F(OutboxFailureTest, DiscardingGoesOnPastARowThatCannotBeDeleted) {
    open();
    // Two notes the service knows (reference rows only), each with local changes.
    exec("INSERT INTO notes (storeId, annotation, annotationTimestamp, modified) VALUES ('k1', 'original', 5, 0)");
    exec("INSERT INTO notes (storeId, annotation, annotationTimestamp, modified) VALUES ('k2', 'original', 5, 0)");
    // The rows were inserted by SQL behind the open store's back, so a new store is opened on the
    // same file before the notes are looked up.
    open();
    auto k1 = store_->noteWithStoreId("k1");
    auto k2 = store_->noteWithStoreId("k2");
    ASSERT_TRUE(k1 && k2);
    ASSERT_TRUE(store_->setImageData(fnd::Data{1}, fnd::Data{2}, k1));
    ASSERT_TRUE(store_->setAnnotation(std::string("edit 1"), k1));
    ASSERT_TRUE(store_->setImageData(fnd::Data{3}, fnd::Data{4}, k2));
    ASSERT_TRUE(store_->setAnnotation(std::string("edit 2"), k2));
    // The names are copied now because discarding clears them from the notes, and the file checks
    // below still need them.
    const std::string k1Image = *k1->transientImageName();
    const std::string k2Image = *k2->transientImageName();
    VDStoreTransactionPtr refused;
    // k2 has an image change and an annotation change pending; only the annotation change is
    // picked to be refused.
    for (const auto& t : pending("k2")) {
        if (t->type() == VDStoreTransactionTypeSetAnnotation) {
            refused = t;
        }
    }
    ASSERT_TRUE(refused);
    // The WHEN clause limits the refusal to this one row, so deleting any other transaction still
    // works. RAISE(ABORT) makes the DELETE statement fail with an error.
    exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON transactions WHEN OLD.rowId = " +
         std::to_string(refused->rowId()) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");

    VDNoteStoreTestAccess(store_).discardAllTransactions(true);
    fnd::MainLoop::drain();

    EXPECT_TRUE(log_->contains("Could not discard all transactions"));
    // Everything else is gone: k1 is back to its reference version, k2's image change is dropped with its files.
    EXPECT_TRUE(pending("k1").empty());
    EXPECT_EQ(k1->annotation(), "original");
    EXPECT_FALSE(k1->modified());
    EXPECT_FALSE(fs::exists(store_->imageURLForTransientName(k1Image)));
    EXPECT_FALSE(fs::exists(store_->imageURLForTransientName(k2Image)));
    // Only the reference row may remain; a leftover modified row for k1 would make this 2.
    EXPECT_EQ(count("SELECT rowId FROM notes WHERE storeId = 'k1'"), 1u);
    // The refused change stays pending, in memory as in the table, and the note shows it over its reference.
    auto left = pending("k2");
    ASSERT_EQ(left.size(), 1u);
    // Compares pointers: the same transaction object must survive, not a copy reloaded from the
    // table.
    EXPECT_EQ(left[0], refused);
    EXPECT_EQ(count("SELECT rowId FROM transactions"), 1u);
    EXPECT_EQ(k2->annotation(), "edit 2");
    // The modified row has to stay while the annotation change is pending, but without an image
    // name, since that change and its files are gone.
    EXPECT_EQ(count("SELECT rowId FROM notes WHERE storeId = 'k2' AND modified = 1 AND annotation = 'edit 2' AND "
                    "transientImageName IS NULL"),
              1u);
}

TEST_F(OutboxFailureTest, AFailedCommitOfACreationLeavesTheTemporaryIdentifierEverywhere) {
    // The first push of a note renames it through the store identifier replacement; when the commit fails (the
    // replacement itself or a later step) the database rolls back, and memory and caches follow it.
    struct Case {
        // Also names the store file, so each case starts with its own database and no trigger from
        // the case before.
        const char* name;
        // The part of CREATE TRIGGER between the trigger's name and its BEGIN. In the last case,
        // NEW.modified = 0 refuses only the insertion of a reference row, a step after the
        // identifier replacement.
        const char* trigger;
        // Text expected in the log; an empty list means nothing is checked there.
        std::vector<std::string> logged;
    } cases[] = {
        {"notes", "BEFORE UPDATE OF storeId ON notes", {"update notes error", "Error: ", "Failed to replace store id"}},
        {"transactions",
         "BEFORE UPDATE OF noteId ON transactions",
         {"update transactions error", "Error: ", "Failed to replace store id"}},
        {"reference", "BEFORE INSERT ON notes WHEN NEW.modified = 0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.name);
        fnd::Error error;
        auto note = store_->createNoteWithImageData({1, 2, 3}, {4, 5}, std::nullopt, std::string("text"),
                                                    fnd::Date{1000.0}, &error);
        ASSERT_TRUE(note) << error.description();
        // Copied as a string, because the note's own identifier changes once the push succeeds.
        const std::string temporaryId = note->storeId();
        const std::string name = *note->transientImageName();
        auto created = pending(temporaryId);
        ASSERT_EQ(created.size(), 1u);
        // Installed only after the note exists, so the trigger cannot interfere with creating it,
        // only with the commit.
        exec(std::string("CREATE TRIGGER refuse_commit ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END");

        // Starts as true so that the check below proves the call itself set it to false.
        bool again = true;
        EXPECT_FALSE(VDNoteStoreTestAccess(store_).executeTransaction(created[0], &again));
        EXPECT_FALSE(again);
        for (const auto& line : c.logged) {
            EXPECT_TRUE(log_->contains(line)) << line;
        }
        EXPECT_EQ(note->storeId(), temporaryId);
        // The lookup must still lead from the temporary identifier to the same note object, not
        // merely to an equal one.
        EXPECT_EQ(store_->noteWithStoreId(temporaryId), note);
        EXPECT_EQ(created[0]->noteId(), temporaryId);
        EXPECT_EQ(store_->fetchedNotes().size(), 1u);
        EXPECT_EQ(count("SELECT rowId FROM transactions WHERE noteId = '" + temporaryId + "'"), 1u);
        EXPECT_EQ(count("SELECT rowId FROM notes WHERE storeId = '" + temporaryId + "'"), 1u);
        EXPECT_TRUE(transientFilesExist(name));
        // Cached data is keyed by store identifier, so a rename left half undone would show up
        // here as a miss.
        EXPECT_EQ(VDNoteStoreTestAccess(store_).cachedDataForName(temporaryId, VDNoteStoreResourceTypeImage),
                  (fnd::Data{1, 2, 3}));
        EXPECT_EQ(VDNoteStoreTestAccess(store_).cachedDataForName(temporaryId, VDNoteStoreResourceTypeThumbnail),
                  (fnd::Data{4, 5}));

        // Once the database takes it, the same push goes through under the service's identifier.
        exec("DROP TRIGGER refuse_commit");
        // Retries the very same transaction object, which shows that the failed attempt left it
        // usable.
        ASSERT_TRUE(VDNoteStoreTestAccess(store_).executeTransaction(created[0], &again));
        fnd::MainLoop::drain();
        // Read again after the main loop has drained, since the copy taken earlier holds the
        // temporary identifier.
        const std::string serviceId = note->storeId();
        EXPECT_NE(serviceId, temporaryId);
        EXPECT_EQ(store_->noteWithStoreId(serviceId), note);
        EXPECT_FALSE(store_->noteWithStoreId(temporaryId));
        EXPECT_TRUE(store_->fetchedTransactions().empty());
        EXPECT_EQ(count("SELECT rowId FROM notes WHERE storeId = '" + serviceId + "' AND modified = 0"), 1u);
        // Together with the check above, this shows that the reference row is the only one left
        // and that no modified row remains beside it.
        EXPECT_EQ(count("SELECT rowId FROM notes"), 1u);
        EXPECT_FALSE(fs::exists(store_->imageURLForTransientName(name)));
        // The transient file is gone, yet the same bytes must now be cached under the new
        // identifier.
        EXPECT_EQ(VDNoteStoreTestAccess(store_).cachedDataForName(serviceId, VDNoteStoreResourceTypeImage),
                  (fnd::Data{1, 2, 3}));
    }
}

} // namespace
