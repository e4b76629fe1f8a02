// The local store after something went wrong outside it: a lost or damaged database, a damaged configuration,
// staging files of a killed write, a push cut short before its commit, and folders or a database it cannot write.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>

#include "Foundation/PropertyList.h"
#include "Foundation/Sandbox.h"
#include "LocalStoreTestSupport.h"
#include "StoreSandboxTest.h"

namespace {

using namespace localstoretest;

// A local store in a fresh sandbox under a manual clock, with the log captured.
class LocalStoreRecoveryTest : public StoreSandboxTest {
protected:
    void SetUp() override {
        setUpSandbox(scratchFolder("localrecovery"), true);
        url_ = fnd::Sandbox::path(fnd::Sandbox::Folder::Documents) / "Note Stores" / "Local.notestore";
        reopen();
    }
    void TearDown() override {
        close();
        tearDownSandbox(0.05);
    }

    void close() {
        store_.reset();
        fnd::MainLoop::drain();
    }
    void reopen() {
        close();
        fnd::Error error;
        store_ = openStore(url_, &error);
        ASSERT_TRUE(store_) << error.description();
    }
    // Three notes written to "Notes" through the engine's push.
    void makePushedNotes() {
        for (const char* name : {"first", "second", "third"}) {
            ASSERT_TRUE(makeNote(store_, name));
        }
        pushAll(store_);
        ASSERT_TRUE(store_->fetchedTransactions().empty());
        ASSERT_EQ(checkNotesFolder(store_), (std::set<std::string>{"first", "second", "third"}));
    }
    fs::path database() const { return url_ / "notes.db"; }
    std::vector<fs::path> damagedCopies() const {
        std::vector<fs::path> copies;
        for (const auto& name : folderContents(url_)) {
            if (name.rfind("notes.db.damaged-", 0) == 0) {
                copies.push_back(url_ / name);
            }
        }
        return copies;
    }

    fs::path url_;
    std::shared_ptr<VDLocalNoteStore> store_;
};

// ---- Database --------------------------------------------------------------------------------------------------

TEST_F(LocalStoreRecoveryTest, LostOrDamagedDatabaseIsMadeAgainFromTheNoteFiles) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        bool keptAside; // the damaged file stays beside the new database, byte for byte
    };
    auto dropNotesTable = [](const fs::path& db) {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(handle, "DROP TABLE notes", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
    };
    const Case cases[] = {
        {"deleted", [](const fs::path& db) { fs::remove(db); }, false},
        {"emptied", [](const fs::path& db) { fs::resize_file(db, 0); }, false},
        {"overwritten", [](const fs::path& db) { std::ofstream(db, std::ios::trunc) << "not a database at all"; },
         true},
        {"cut in half", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2); }, true},
        {"without its notes table", dropNotesTable, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        close();
        fs::remove_all(url_);
        reopen();
        makePushedNotes();
        std::map<std::string, std::string> identifiers;
        for (const auto& [name, note] : notesByName(store_)) {
            identifiers[name] = note->storeId();
        }
        // A change not written to "Notes" yet: only its transient files and the lost database know of it.
        ASSERT_TRUE(makeNote(store_, "unpushed"));
        close();
        c.damage(database());
        const std::string damagedBytes = readText(database());

        reopen();
        auto notes = notesByName(store_);
        ASSERT_EQ(notes.size(), 3u);
        for (const auto& [name, note] : notes) {
            EXPECT_EQ(note->storeId(), identifiers[name]);
            EXPECT_EQ(note->tags(), (VDTagSet{"tag-" + name}));
            EXPECT_EQ(note->creationDate(), fnd::Date{600000000.0});
            EXPECT_TRUE(note->created());
            EXPECT_EQ(imageOf(store_, note), "image of " + name);
        }
        auto copies = damagedCopies();
        if (c.keptAside) {
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(readText(copies.front()), damagedBytes);
            EXPECT_TRUE(log_->contains("is damaged", copies.front().filename().string()));
        } else {
            EXPECT_TRUE(copies.empty());
        }
        EXPECT_TRUE(log_->contains("made again from the 3 notes", url_ / "Notes"));
        // The picture of the change that the database took with it is not left to the transient clean-up.
        std::set<std::string> keptPictures;
        for (const auto& name : folderContents(url_)) {
            if (name.rfind("Transient.kept-", 0) == 0) {
                for (const auto& file : folderContents(url_ / name)) {
                    keptPictures.insert(readText(url_ / name / file));
                }
            }
        }
        EXPECT_EQ(keptPictures, (std::set<std::string>{"image of unpushed", "thumbnail of unpushed"}));
        EXPECT_TRUE(folderContents(url_ / "Transient").empty());

        // The store goes on as before: a new note is made and written beside the others.
        ASSERT_TRUE(makeNote(store_, "after"));
        pushAll(store_);
        EXPECT_EQ(checkNotesFolder(store_), (std::set<std::string>{"first", "second", "third", "after"}));
        EXPECT_EQ(notesByName(store_).size(), 4u);
    }
}

TEST_F(LocalStoreRecoveryTest, DatabaseThatCannotBeOpenedIsNeverMovedOrReplaced) {
    makePushedNotes();
    close();
    // A folder where the database should be: not damaged data, nothing to rebuild over.
    fs::remove(database());
    fs::create_directories(database() / "inside");
    fnd::Error error;
    EXPECT_FALSE(openStore(url_, &error));
    EXPECT_NE(error.localizedDescription().find(database().string()), std::string::npos) << error.description();
    EXPECT_TRUE(fs::is_directory(database() / "inside"));
    EXPECT_TRUE(damagedCopies().empty());
    EXPECT_EQ(folderContents(url_ / "Notes").size(), 9u);
}

// ---- Configuration and staging files ---------------------------------------------------------------------------

TEST_F(LocalStoreRecoveryTest, ConfigurationIsWrittenAnewWhenItDoesNotReadBackRight) {
    const fs::path config = url_ / "config.plist";
    const fnd::Value expected(fnd::Dictionary{{"storeType", fnd::Value("local")}});
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"removed", [&] { fs::remove(config); }},
        {"truncated", [&] { fs::resize_file(config, fs::file_size(config) / 2); }},
        {"not a property list", [&] { std::ofstream(config, std::ios::trunc) << "\x01\x02garbage"; }},
        {"a list",
         [&] {
             ASSERT_TRUE(fnd::writePropertyListFile(config, fnd::Value(fnd::Array{}), fnd::PropertyListFormat::XML));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        close();
        c.damage();
        reopen();
        EXPECT_EQ(fnd::readPropertyListFile(config), expected);
    }
    // A right configuration is left as it is, keys of its own included.
    close();
    const fnd::Value own(fnd::Dictionary{{"storeType", fnd::Value("local")}, {"note", fnd::Value("kept")}});
    ASSERT_TRUE(fnd::writePropertyListFile(config, own, fnd::PropertyListFormat::XML));
    const auto before = fs::last_write_time(config);
    reopen();
    EXPECT_EQ(fnd::readPropertyListFile(config), own);
    EXPECT_EQ(fs::last_write_time(config), before);
}

TEST_F(LocalStoreRecoveryTest, StagingFilesOfInterruptedWritesAreRemovedAtStart) {
    makePushedNotes();
    close();
    const fs::path notes = url_ / "Notes";
    const fs::path transient = url_ / "Transient";
    const std::set<std::string> before = folderContents(notes);
    const std::vector<fs::path> stale = {
        notes / ".20240101-AB12-meta.json.tmp-x1Y2z3",   // this writer's
        notes / ".20240101-AB12-image.png.0A1B2C3D.tmp", // the store's own staging of old
        transient / ".TRA-1-image.png.tmp-abcdef",
        url_ / ".stats.plist.tmp-Q7w8E9", // a statistics write killed before its rename
    };
    // Only the writer's names, and only in the store's folders: not a name that merely looks alike, nor a file of
    // the folder that holds the store.
    fs::create_directories(url_.parent_path());
    const std::vector<fs::path> kept = {notes / ".hidden-by-the-user", transient / "TRA-2-image.png",
                                        url_ / ".stats.plist.tmp-long-name", url_ / "stats.plist.tmp-abcdef",
                                        url_.parent_path() / ".stats.plist.tmp-Q7w8E9"};
    for (const auto& path : stale) {
        std::ofstream(path) << "half";
    }
    for (const auto& path : kept) {
        std::ofstream(path) << "mine";
    }
    reopen();
    for (const auto& path : stale) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    for (const auto& path : kept) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    EXPECT_TRUE(log_->contains("Removed 4 staging files"));
    for (const auto& path : kept) {
        fs::remove(path);
    }
    EXPECT_EQ(folderContents(notes), before);
}

// ---- Pushes cut short ------------------------------------------------------------------------------------------

TEST_F(LocalStoreRecoveryTest, CreationCutShortBeforeItsCommitIsWrittenAgainUnderTheSameIdentifier) {
    auto note = makeNote(store_, "cut short");
    ASSERT_TRUE(note);
    const std::string temporaryId = note->storeId();
    // The push writes the files as the engine would; the program dies before the commit.
    VDNoteEntry entry = pushedEntry(store_, note);
    const VDNotePushPlan create{.create = true, .includeImage = true, .includeThumbnail = true};
    VDNoteDescriptor first;
    ASSERT_TRUE(store_->pushNote(entry, create, &first, nullptr));
    note.reset();
    reopen();

    // Tried again, by hand and then by the engine: the same files each time, one note.
    VDNoteDescriptor again;
    ASSERT_TRUE(store_->pushNote(entry, create, &again, nullptr));
    EXPECT_EQ(again.storeId, first.storeId);
    pushAll(store_);
    auto notes = notesByName(store_);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.begin()->second->storeId(), first.storeId);
    EXPECT_EQ(checkNotesFolder(store_), (std::set<std::string>{"cut short"}));

    // Once committed, the temporary identifier names nothing: another creation under it takes a new prefix.
    VDNoteDescriptor other;
    ASSERT_TRUE(store_->pushNote(entry, {.create = true}, &other, nullptr));
    EXPECT_NE(other.storeId, first.storeId);
    EXPECT_NE(temporaryId, first.storeId);
}

TEST_F(LocalStoreRecoveryTest, FilesOfACreationCutShortWhoseNoteWentAreSettledAtStart) {
    // Two creations are cut short after their files were placed; both notes are then removed before the push is
    // tried again. The one whose metadata was written is a whole note and is kept; of the other only the image
    // was placed, which goes.
    const VDNotePushPlan create{.create = true, .includeImage = true, .includeThumbnail = true};
    std::map<std::string, std::string> prefixes;
    for (const char* name : {"whole", "parts"}) {
        auto note = makeNote(store_, name);
        ASSERT_TRUE(note);
        VDNoteDescriptor placed;
        ASSERT_TRUE(store_->pushNote(pushedEntry(store_, note), create, &placed, nullptr));
        prefixes[name] = placed.storeId;
        ASSERT_TRUE(store_->removeNote(note));
    }
    fs::remove(store_->metadataURLForPrefix(prefixes["parts"]));
    fs::remove(store_->thumbnailURLForPrefix(prefixes["parts"]));
    pushAll(store_); // the removals of notes never pushed: rows and transactions go, files stay
    EXPECT_TRUE(notesByName(store_).empty());

    reopen();
    auto notes = notesByName(store_);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.begin()->second->storeId(), prefixes["whole"]);
    EXPECT_EQ(checkNotesFolder(store_), (std::set<std::string>{"whole"}));
    EXPECT_FALSE(fs::exists(store_->imageURLForPrefix(prefixes["parts"])));
}

// ---- Errors that say what to mend ------------------------------------------------------------------------------

TEST_F(LocalStoreRecoveryTest, FailedWritesNameTheFolderOrFileToMend) {
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::string message; // the system's, kept
        fs::path toMend;
    };
    const fs::path transient = url_ / "Transient";
    const fs::path notes = url_ / "Notes";
    std::shared_ptr<sqlite3> locker;
    const Case cases[] = {
        {"Transient is a file",
         [&] {
             fs::remove_all(transient);
             std::ofstream(transient) << "a file";
         },
         std::strerror(ENOTDIR), transient},
        {"Notes is a file",
         [&] {
             fs::remove_all(notes);
             std::ofstream(notes) << "a file";
         },
         std::strerror(ENOTDIR), notes},
        {"database locked by another program",
         [&] {
             sqlite3* handle = nullptr;
             ASSERT_EQ(sqlite3_open(database().c_str(), &handle), SQLITE_OK);
             locker.reset(handle, sqlite3_close);
             ASSERT_EQ(sqlite3_exec(handle, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
             // Wait a moment for the lock, not the usual seconds.
             store_->databaseQueue()->sync([](fnd::SQLiteConnection& db) { sqlite3_busy_timeout(db.handle(), 20); });
         },
         "database is locked", database()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        close();
        fs::remove_all(url_);
        reopen();
        c.breakIt();
        fnd::Error error;
        // The note is made, or its push fails: either way the error says what and where.
        if (auto note = makeNote(store_, "note", &error)) {
            VDNoteDescriptor descriptor;
            const VDNotePushPlan create{.create = true, .includeImage = true, .includeThumbnail = true};
            EXPECT_FALSE(store_->pushNote(pushedEntry(store_, note), create, &descriptor, &error));
        }
        const std::string description = error.localizedDescription();
        EXPECT_NE(description.find(c.message), std::string::npos) << description;
        EXPECT_NE(description.find(c.toMend.string()), std::string::npos) << description;
        locker.reset();
    }
}

} // namespace
