/*
 * Checks helpers for file URLs against real files: unused and temporary names, standard folders,
 * types, enumeration, sorting by date, item attributes, backup exclusion, clean-up by age and free
 * disk space. Each fixture test gets a new root with the sandbox in one folder and its own scratch
 * files in another, and both vanish afterwards. The sandbox root is shared static state, so it
 * must be set before a helper asks for a standard folder and reset at the end. File ages are
 * produced by setting modification times, never by waiting.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "FileAdditions.h"
#include "Foundation/FileAttributes.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Tests/TestFolders.h"
#include "Foundation/URLResources.h"
#include "URLAdditions.h"

namespace {

namespace fs = std::filesystem;

// Makes missing parent folders, writes one byte and moves the modification time back by age. A
// negative age gives a time in the future, which the sorting test uses.
void touch(const fs::path& path, fs::file_time_type::duration age = {}) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement. Writing sets the modification
    // time to now, so the file has to be complete before the next line changes it.
    std::ofstream(path) << "x";
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// A fresh sandbox and a scratch folder per test.
class FileAdditionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fnd::test::freshTestFolder("file-additions");
        // Scratch files are kept beside the sandbox, not in it, so folders created by the sandbox
        // cannot turn up in directory listings the tests compare.
        fnd::Sandbox::setRoot(root_ / "Sandbox");
        dir_ = root_ / "Scratch";
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The root is reset before the folder is deleted, so that the static setting does not go
        // on pointing at a removed folder after the test.
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }

    fs::path root_;
    fs::path dir_;
};

TEST_F(FileAdditionsTest, NonExistingURLsNumberTakenNames) {
    touch(dir_ / "Notes.txt");
    touch(dir_ / "Notes 2.txt");
    touch(dir_ / "archive.tar.gz");
    fs::create_directories(dir_ / "Export");
    // The number goes before the last extension and counts from 2: with "Notes.txt" and "Notes
    // 2.txt" taken, the next is "Notes 3.txt", and "archive.tar.gz" becomes "archive.tar 2.gz". A
    // free name and an empty path come back as they are, with the flag false.
    struct Case {
        fs::path url;
        bool isDirectory;
        fs::path expected;
        bool suffixAdded;
    } cases[] = {
        {dir_ / "Notes.txt", false, dir_ / "Notes 3.txt", true},
        {dir_ / "Free.txt", false, dir_ / "Free.txt", false},
        {dir_ / "Export", true, dir_ / "Export 2", true},
        {dir_ / "archive.tar.gz", false, dir_ / "archive.tar 2.gz", true},
        {fs::path(), false, fs::path(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Starts as the opposite of the expected flag, so the call has to write it in both
        // directions. A function that left it alone when no suffix is needed would fail.
        bool added = !c.suffixAdded;
        EXPECT_EQ(ex_nonExistingURLForFileURL(c.url, c.isDirectory, &added), c.expected);
        EXPECT_EQ(added, c.suffixAdded);
    }
    // A dangling symbolic link still takes its name.
    fs::create_symlink(dir_ / "nowhere", dir_ / "Link");
    EXPECT_EQ(ex_nonExistingURLForFileURL(dir_ / "Link", false), dir_ / "Link 2");
}

TEST_F(FileAdditionsTest, TemporaryFileURLsUseFourUUIDCharactersAndAvoidTakenNames) {
    const fs::path tmp = ex_temporaryDirectoryURL();
    EXPECT_EQ(tmp, root_ / "Sandbox/tmp");
    EXPECT_EQ(ex_temporaryFileURLWithName("a.zip"), tmp / "a.zip");

    const fs::path image = ex_temporaryFileURLWithPrefix("img-", "png");
    EXPECT_EQ(image.parent_path(), tmp);
    EXPECT_TRUE(std::regex_match(image.filename().string(), std::regex("img-[0-9A-F]{4}\\.png"))) << image.filename();
    // With prefix and extension both empty, the whole name must be four hexadecimal digits, so no
    // stray dot may be added for the empty extension.
    EXPECT_TRUE(std::regex_match(ex_temporaryFileURLWithPrefix("", "").filename().string(), std::regex("[0-9A-F]{4}")));

    // Names already taken are not given out.
    std::set<std::string> taken;
    // Four hexadecimal digits allow 65536 names. If they are spread evenly, 200 draws hold a
    // repeat in about one run of four, so a missing check for taken names shows up now and then,
    // not in each run. Touching the file is what makes a name taken.
    for (int i = 0; i < 200; ++i) {
        const fs::path url = ex_temporaryFileURLWithPrefix("t", "");
        EXPECT_FALSE(fs::exists(url));
        touch(url);
        taken.insert(url.filename().string());
    }
    EXPECT_EQ(taken.size(), 200u);
}

TEST_F(FileAdditionsTest, StandardFoldersLieInTheSandbox) {
    EXPECT_EQ(ex_documentsDirectoryURL(), root_ / "Sandbox/Documents");
    EXPECT_EQ(ex_applicationSupportDirectoryURL(), root_ / "Sandbox/Library/Application Support");
    EXPECT_EQ(ex_documentsInboxDirectoryURL(), root_ / "Sandbox/Documents/Inbox");
    EXPECT_EQ(ex_applicationsDirectoryURL(), std::nullopt);

    // The caches folder comes with symbolic links resolved and is kept while the sandbox stays.
    fs::create_directories(root_ / "Real");
    // The sandbox is reached through a link, so the path as given and the resolved one differ. The
    // test creates just "Real"; the caches folder must exist once the call returns, because
    // fs::canonical fails on a missing path.
    fs::create_directory_symlink(root_ / "Real", root_ / "Linked");
    fnd::Sandbox::setRoot(root_ / "Linked");
    const auto caches = ex_cachesDirectoryURL();
    EXPECT_EQ(caches, fs::canonical(root_ / "Real/Library/Caches"));
    // Removing the folder behind the link shows that a second call still gives the same resolved
    // path while the sandbox root is unchanged.
    fs::remove_all(root_ / "Real/Library");
    EXPECT_EQ(ex_cachesDirectoryURL(), caches);
}

TEST_F(FileAdditionsTest, URLOperations) {
    EXPECT_EQ(ex_URLByDeletingTrailingSlash("/a/b//"), fs::path("/a/b"));
    EXPECT_EQ(ex_URLByDeletingTrailingSlash("/a/b"), fs::path("/a/b"));

    touch(dir_ / "photo.JPG");
    touch(dir_ / "notes.txt");
    fs::create_directories(dir_ / "Sub/Deeper");
    fs::create_symlink(dir_ / "notes.txt", dir_ / "link");
    // The upper-case extension must be recognised like a lower-case one.
    EXPECT_EQ(ex_getUTI(dir_ / "photo.JPG"), "public.jpeg");
    EXPECT_EQ(ex_getUTI(dir_ / "Sub"), "public.folder");
    fnd::Error error;
    // The extension alone would be enough to name a type, but an item that does not exist has to
    // give no value and a POSIX error.
    EXPECT_EQ(ex_getUTI(dir_ / "missing.png", &error), std::nullopt);
    EXPECT_EQ(error.domain, fnd::kPOSIXErrorDomain);
    EXPECT_TRUE(ex_isSymlink(dir_ / "link"));
    EXPECT_FALSE(ex_isSymlink(dir_ / "notes.txt"));
    EXPECT_FALSE(ex_isSymlink(dir_ / "missing"));

    touch(dir_ / "Sub/Deeper/deep.txt");
    // Directory order is unspecified, so the visits are gathered in a set. Folders are reported as
    // well as their contents, and the link appears under its own path.
    std::set<fs::path> seen;
    ex_enumerateDirectoryContentsRecursively(dir_, [&](const fs::path& url, bool&) { seen.insert(url); });
    EXPECT_EQ(seen, (std::set<fs::path>{dir_ / "photo.JPG", dir_ / "notes.txt", dir_ / "link", dir_ / "Sub",
                                        dir_ / "Sub/Deeper", dir_ / "Sub/Deeper/deep.txt"}));
    int calls = 0;
    // The flag must arrive as false on each call. Setting it on the second ends the whole walk, so
    // the count stays at 2 although six items exist.
    ex_enumerateDirectoryContentsRecursively(dir_, [&](const fs::path&, bool& stop) {
        EXPECT_FALSE(stop);
        stop = ++calls == 2;
    });
    EXPECT_EQ(calls, 2);
}

TEST_F(FileAdditionsTest, URLsSortByDateResourceWithMissingValuesAsNow) {
    touch(dir_ / "old", std::chrono::hours(48));
    touch(dir_ / "older", std::chrono::hours(72));
    touch(dir_ / "recent", std::chrono::hours(1));
    touch(dir_ / "future", -std::chrono::hours(5));
    // Ascending by date gives 72, 48 and 1 hours ago. The missing file has no date and counts as
    // now, which places it after "recent" and before the file dated five hours ahead.
    EXPECT_EQ(
        ex_sortedURLsFromURLs({dir_ / "future", dir_ / "missing", dir_ / "recent", dir_ / "old", dir_ / "older"},
                              fnd::kURLContentModificationDateKey),
        (std::vector<fs::path>{dir_ / "older", dir_ / "old", dir_ / "recent", dir_ / "missing", dir_ / "future"}));
}

TEST_F(FileAdditionsTest, AttributesOfLocalItems) {
    touch(dir_ / "five.txt");
    // Opening the file again truncates it, so the earlier "x" is gone and the size is exactly 5.
    std::ofstream(dir_ / "five.txt") << "12345";
    // The start values are the opposite of what a local file should report, so an untouched
    // parameter can be told from a written one. The last three stay true because nothing is
    // written to them.
    bool ubiquitous = true, exists = false, downloaded = true, uploaded = true, conflict = true;
    std::int64_t size = -1;
    ex_getAttributesIsUbiquitous(dir_ / "five.txt", &ubiquitous, &exists, &downloaded, &uploaded, &conflict, &size);
    EXPECT_TRUE(exists);
    EXPECT_FALSE(ubiquitous);
    EXPECT_EQ(size, 5) << "the size is read without asking about existence too";
    // Values that cannot be read leave their out parameters alone.
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(uploaded);
    EXPECT_TRUE(conflict);
    size = -1;
    ex_getAttributesIsUbiquitous(dir_ / "five.txt", nullptr, nullptr, nullptr, nullptr, nullptr, &size);
    EXPECT_EQ(size, 5);

    // exists is still true from the first call, so the function has to write false into it for a
    // missing item.
    ubiquitous = true;
    ex_getAttributesIsUbiquitous(dir_ / "missing", &ubiquitous, &exists, nullptr, nullptr, nullptr, &size);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(ubiquitous) << "untouched when the item cannot be read";
}

TEST_F(FileAdditionsTest, BackupExclusionWritesOnlyChanges) {
    const fs::path item = dir_ / "store";
    fs::create_directories(item);
    // A leftover error is passed in on purpose: success has to clear it.
    fnd::Error error{"stale", 1};
    EXPECT_TRUE(ex_excludeFromBackup(item, &error));
    EXPECT_EQ(error, fnd::Error());
    // Whether the mark is kept depends on the file system, so the rest is skipped where it cannot
    // be read back. The checks above have to hold either way.
    if (!fnd::isExcludedFromBackup(item)) {
        GTEST_SKIP() << "the file system keeps no extended attributes";
    }
    EXPECT_TRUE(ex_isExcludedFromBackup(item));
    EXPECT_TRUE(ex_setExcludedFromBackup(item, true));
    EXPECT_TRUE(ex_isExcludedFromBackup(item));
    EXPECT_TRUE(ex_setExcludedFromBackup(item, false));
    EXPECT_FALSE(ex_isExcludedFromBackup(item));

    EXPECT_FALSE(ex_setExcludedFromBackup(dir_ / "missing", true, &error));
    EXPECT_EQ(error.domain, fnd::kPOSIXErrorDomain);
    EXPECT_FALSE(ex_isExcludedFromBackup(dir_ / "missing"));
}

TEST_F(FileAdditionsTest, RemovesOnlyConformingItemsOlderThanTheInterval) {
    touch(dir_ / "old.png", std::chrono::hours(3));
    touch(dir_ / "old.jpg", std::chrono::hours(3));
    touch(dir_ / "new.png", std::chrono::minutes(10));
    touch(dir_ / "old.txt", std::chrono::hours(3));
    touch(dir_ / "Nested/old.png", std::chrono::hours(3));
    // Creating the file inside gave the folder a fresh modification time. Without this line
    // "Nested" could survive because it is new, and the test would not show that its type protects
    // it.
    fs::last_write_time(dir_ / "Nested", fs::file_time_type::clock::now() - std::chrono::hours(3));

    // The limit is 3600 seconds: three hours is 10800 and qualifies, ten minutes is 600 and does
    // not. PNG and JPEG are both removed through the broader image type, so types are matched by
    // conformance and not by equality.
    ex_removeItemsConforingToUTIs({"public.image"}, dir_, 3600);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"new.png", "old.txt", "Nested"}));
    EXPECT_TRUE(fs::exists(dir_ / "Nested/old.png")) << "sub-folders are not entered";

    // A missing folder removes nothing and does not fail.
    EXPECT_NO_THROW(ex_removeItemsConforingToUTIs({"public.image"}, dir_ / "missing", 0));
}

TEST_F(FileAdditionsTest, RemovalRefusesMissingArguments) {
    // Each case leaves out one argument and keeps the other valid, so the reason shows which check
    // raised. The reasons are compared literally, down to the spacing of the null pointer text.
    struct Case {
        std::vector<std::string> utis;
        fs::path directory;
        std::string reason;
    } cases[] = {
        {{}, dir_, "UTIs.count == 0"},
        {{"public.image"}, fs::path(), "directoryURL == ((void *)0)"},
    };
    for (const auto& c : cases) {
        try {
            ex_removeItemsConforingToUTIs(c.utis, c.directory, 0);
            ADD_FAILURE() << "no exception for " << c.reason;
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(e.name(), fnd::kInvalidArgumentException);
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
}

TEST_F(FileAdditionsTest, AvailableDiskSpaceIsThatOfTheDocumentsFileSystem) {
    struct statvfs info {};
    ASSERT_EQ(::statvfs(ex_documentsDirectoryURL()->c_str(), &info), 0);
    // f_bavail counts the blocks open to ordinary users in units of f_frsize, whereas f_bfree
    // would include reserved ones. Converting before the multiplication keeps a large disk from
    // overflowing an integer.
    const double expected = static_cast<double>(info.f_frsize) * static_cast<double>(info.f_bavail);
    const double free = static_cast<double>(ex_availableDiskSpace());
    EXPECT_GT(free, 0);
    EXPECT_NEAR(free, expected, 64.0 * 1024 * 1024) << "other writers may change it a little meanwhile";
}

} // namespace
