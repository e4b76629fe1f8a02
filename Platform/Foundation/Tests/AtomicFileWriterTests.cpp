/*
 * Tests file writing that stages bytes in hidden temporary files and renames them into place at
 * commit. A fault hook sees each write, sync and rename with its destination; returning 0 lets the
 * step go on, and returning an errno value makes it fail. The tests use it both to record the
 * order of steps and to break them one at a time. Other cases cover real file system errors, the
 * sweeping of leftover temporaries, numbered names for new files and a simulated full disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "FileWriterTestSupport.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/PropertyList.h"
#include "TestFolders.h"

namespace {

namespace fs = std::filesystem;
using fnd::AtomicFileWriter;
using Step = AtomicFileWriter::Step;

using filewritertest::bytes;
using filewritertest::contents;
using filewritertest::readText;

// The switch has no default, so a compiler can warn when a step is added without a name; the last
// return serves values outside the enumeration.
const char* stepName(Step step) {
    switch (step) {
    case Step::Write:
        return "write";
    case Step::Sync:
        return "sync";
    case Step::Rename:
        return "rename";
    }
    return "?";
}

// Gives each test an empty folder of its own. The hook and the full-disk folder are static
// settings of the writer, shared by all tests in the process, so they are reset after each one.
class AtomicFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fnd::test::freshTestFolder("atomic-writer");
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The hooks capture local variables of the test body by reference, and those are gone by
        // now. Resetting here also covers a test that an ASSERT ended early.
        AtomicFileWriter::setFaultHook(nullptr);
        AtomicFileWriter::setFullDiskFolderForTesting(std::nullopt);
        fs::remove_all(dir_);
    }

    fs::path dir_;
};

TEST_F(AtomicFileWriterTest, StagedFilesAppearOnlyAtCommitEachFlushedBeforeAnyRename) {
    std::vector<std::string> steps;
    // Records entries such as "write a.txt" and returns 0, so no step is disturbed. The
    // destination's name is passed, not the temporary's, which keeps the expected list
    // predictable.
    AtomicFileWriter::setFaultHook([&](Step step, const fs::path& destination) {
        steps.push_back(std::string(stepName(step)) + " " + destination.filename().string());
        return 0;
    });
    // The stream is a temporary object, closed at the end of the statement, so the text is in the
    // file before the writer starts. With b.txt present and a.txt absent, one commit covers both
    // replacing and creating.
    std::ofstream(dir_ / "b.txt") << "old b";
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.stage(dir_ / "a.txt", bytes("new a")));
    ASSERT_TRUE(writer.stage(dir_ / "b.txt", bytes("new b")));
    // Staged: hidden temporaries only, the destinations as they were.
    EXPECT_EQ(readText(dir_ / "b.txt"), "old b");
    EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
    for (const auto& name : contents(dir_)) {
        EXPECT_TRUE(name == "b.txt" || AtomicFileWriter::isTemporaryFileName(name)) << name;
    }
    std::vector<fs::path> placed;
    ASSERT_TRUE(writer.commit(&placed));
    // The placed paths come in the order of staging.
    EXPECT_EQ(placed, (std::vector<fs::path>{dir_ / "a.txt", dir_ / "b.txt"}));
    EXPECT_EQ(readText(dir_ / "a.txt"), "new a");
    EXPECT_EQ(readText(dir_ / "b.txt"), "new b");
    EXPECT_EQ(contents(dir_), (std::set<std::string>{"a.txt", "b.txt"}));
    // Every file's bytes are on disk before the first rename makes any of them visible.
    EXPECT_EQ(steps, (std::vector<std::string>{"write a.txt", "sync a.txt", "write b.txt", "sync b.txt", "rename a.txt",
                                               "rename b.txt"}));

    // A writer given up before its commit leaves nothing behind and changes nothing.
    {
        // The inner scope destroys the writer without a commit or a discard(), so its destructor
        // has to remove both temporaries.
        AtomicFileWriter abandoned;
        ASSERT_TRUE(abandoned.stage(dir_ / "a.txt", bytes("never")));
        ASSERT_TRUE(abandoned.stageCopy(dir_ / "b.txt", dir_ / "c.txt"));
    }
    EXPECT_EQ(contents(dir_), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(readText(dir_ / "a.txt"), "new a");
}

// Flushed together: all bytes are written before the first flush, and all flushed before the first rename.
TEST_F(AtomicFileWriterTest, FilesFlushedTogetherAreAllOnDiskBeforeAnyRename) {
    // Same two files as in the test above, but here both writes come before the first sync, while
    // the default order syncs each file before the next is written.
    std::vector<std::string> steps;
    AtomicFileWriter::setFaultHook([&](Step step, const fs::path& destination) {
        steps.push_back(std::string(stepName(step)) + " " + destination.filename().string());
        return 0;
    });
    AtomicFileWriter writer(AtomicFileWriter::Flush::Together);
    ASSERT_TRUE(writer.stage(dir_ / "a.txt", bytes("new a")));
    ASSERT_TRUE(writer.stage(dir_ / "b.txt", bytes("new b")));
    EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
    ASSERT_TRUE(writer.commit());
    EXPECT_EQ(readText(dir_ / "a.txt"), "new a");
    EXPECT_EQ(readText(dir_ / "b.txt"), "new b");
    EXPECT_EQ(steps, (std::vector<std::string>{"write a.txt", "write b.txt", "sync a.txt", "sync b.txt", "rename a.txt",
                                               "rename b.txt"}));

    // Many files are flushed with their file system at once; a flush that fails still renames none of them.
    for (const int failAt : {0, 5}) {
        SCOPED_TRACE("failing flush " + std::to_string(failAt));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The counter is raised before it is compared, so it never equals 0 and the first round
        // has no failure. In the second round the fifth sync returns EIO.
        int syncs = 0;
        AtomicFileWriter::setFaultHook(
            [&](Step step, const fs::path&) { return step == Step::Sync && ++syncs == failAt ? EIO : 0; });
        AtomicFileWriter many(AtomicFileWriter::Flush::Together);
        std::set<std::string> names;
        // Twelve files, well above the two used before, so that the flush of a larger batch is
        // exercised.
        for (int i = 0; i < 12; ++i) {
            names.insert("n" + std::to_string(i));
            ASSERT_TRUE(many.stage(dir_ / ("n" + std::to_string(i)), bytes(std::to_string(i))));
        }
        EXPECT_EQ(many.commit(), failAt == 0);
        EXPECT_EQ(contents(dir_), failAt == 0 ? names : std::set<std::string>{});
        // A failed sync ends the commit at once: the count stops at 5 and the remaining seven
        // files are not tried.
        EXPECT_EQ(syncs, failAt == 0 ? 12 : failAt);
    }
}

// A large batch flushed together holds only a few descriptors however many files it stages (a process may open
// 1,024 at most by default), and every file is still whole after the commit.
TEST_F(AtomicFileWriterTest, ManyFilesFlushedTogetherHoldFewDescriptors) {
    // Listing the folder opens a descriptor too, but it is counted in every call, so it cancels
    // out when two counts are compared.
    const auto openDescriptors = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            ++count;
        }
        return count;
    };
    const std::size_t before = openDescriptors();
    AtomicFileWriter writer(AtomicFileWriter::Flush::Together);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(writer.stage(dir_ / ("f" + std::to_string(i)), bytes(std::to_string(i))));
    }
    // One descriptor kept for each staged file would add 200 here; the limit leaves room for ten.
    EXPECT_LE(openDescriptors(), before + 10);
    ASSERT_TRUE(writer.commit());
    // After the commit not a single descriptor may remain, even though the writer itself still
    // exists.
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(contents(dir_).size(), 200u);
    EXPECT_EQ(readText(dir_ / "f0"), "0");
    EXPECT_EQ(readText(dir_ / "f199"), "199");
}

TEST_F(AtomicFileWriterTest, EveryFailingStepKeepsTheOldFilesAndLeavesNoTemporary) {
    // Two files written together, flushed each on its own or both at the commit; each step in turn fails, as a
    // full or failing disk would make it.
    for (int run = 0; run < 12; ++run) {
        // Two files take six steps: two writes, two syncs and two renames. Runs 0 to 5 fail steps
        // 1 to 6 with each file flushed on its own, and runs 6 to 11 do the same with both flushed
        // together; run 8 gives 8 % 6 + 1 = 3.
        const int failAt = run % 6 + 1;
        const auto flush = run < 6 ? AtomicFileWriter::Flush::EachFile : AtomicFileWriter::Flush::Together;
        SCOPED_TRACE("failing step " + std::to_string(failAt) + (run < 6 ? ", each file" : ", together"));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "a.txt") << "old a";
        std::ofstream(dir_ / "b.txt") << "old b";
        int count = 0;
        // Only the step whose number equals failAt fails, so any later step would succeed if the
        // writer wrongly went on.
        AtomicFileWriter::setFaultHook([&](Step, const fs::path&) { return ++count == failAt ? ENOSPC : 0; });
        AtomicFileWriter writer(flush);
        std::vector<fs::path> placed;
        fnd::Error error;
        // The chain stops at the first call that fails, so `error` keeps that failure and commit()
        // is not reached after a failed stage.
        bool ok = writer.stage(dir_ / "a.txt", bytes(std::string(1000, 'A')), &error) &&
                  writer.stage(dir_ / "b.txt", bytes(std::string(1000, 'B')), &error) && writer.commit(&placed, &error);
        AtomicFileWriter::setFaultHook(nullptr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.domain, fnd::kPOSIXErrorDomain);
        EXPECT_EQ(error.code, ENOSPC);
        EXPECT_NE(error.userInfo[fnd::kFilePathErrorKey].stringValue().find(".txt"), std::string::npos);
        // The writer is still alive when the folder is listed below, so its temporaries have to be
        // removed explicitly first.
        writer.discard();
        // Each file is whole: old bytes, or all of the new ones once renamed.
        const bool aPlaced = !placed.empty();
        // Only step 6 leaves a file in place: a.txt has been renamed when the rename of b.txt
        // fails. `placed` reports it although commit() returned false, and in the other runs it
        // stays empty.
        EXPECT_EQ(readText(dir_ / "a.txt"), aPlaced ? std::string(1000, 'A') : "old a");
        EXPECT_EQ(readText(dir_ / "b.txt"), "old b");
        EXPECT_EQ(contents(dir_), (std::set<std::string>{"a.txt", "b.txt"}));
    }
}

TEST_F(AtomicFileWriterTest, FailuresOfTheFileSystemAreReportedWithThePath) {
    fnd::Error error;
    EXPECT_FALSE(fnd::writeFileDataAtomically(dir_ / "missing" / "x.txt", bytes("x"), &error));
    EXPECT_EQ(error.code, ENOENT);
    // The path reported is the destination the caller asked for, not the temporary's name, which
    // would mean nothing to the caller.
    EXPECT_EQ(error.userInfo[fnd::kFilePathErrorKey], fnd::Value((dir_ / "missing" / "x.txt").string()));

    std::ofstream(dir_ / "file") << "a file where a folder should be";
    EXPECT_FALSE(fnd::writeFileDataAtomically(dir_ / "file" / "x.txt", bytes("x"), &error));
    EXPECT_EQ(error.code, ENOTDIR);

    AtomicFileWriter writer;
    EXPECT_FALSE(writer.stageCopy(dir_ / "absent", dir_ / "copy", &error));
    EXPECT_EQ(error.code, ENOENT);
    // For a copy whose source is absent, the path reported is the source's and not the
    // destination's.
    EXPECT_EQ(error.userInfo[fnd::kFilePathErrorKey], fnd::Value((dir_ / "absent").string()));
    EXPECT_FALSE(fs::exists(dir_ / "copy"));

    // A rename over a folder fails; the temporary goes, the folder stays.
    fs::create_directories(dir_ / "taken" / "inside");
    // Writing the temporary beside the folder works, and the failure comes only at the rename,
    // since a regular file cannot replace a directory.
    EXPECT_FALSE(fnd::writeFileDataAtomically(dir_ / "taken", bytes("x"), &error));
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
    EXPECT_EQ(contents(dir_), (std::set<std::string>{"file", "taken"}));
}

TEST_F(AtomicFileWriterTest, TemporariesOfKilledWritersAreRecognisedAndSwept) {
    // `destination` is set only for the names that are temporaries; the others leave it null,
    // which the loop turns into an expected nullopt.
    struct Case {
        const char* name;
        bool temporary;
        const char* destination = nullptr;
    };
    // A temporary's name is a dot, the destination's name, ".tmp-" and exactly six letters or
    // digits. Each rejected row breaks one part of that pattern.
    const Case cases[] = {
        {".note-meta.json.tmp-a1B2c3", true, "note-meta.json"},
        {".x.tmp-000000", true, "x"},
        {"note-meta.json.tmp-a1B2c3", false}, // not hidden
        {".note-meta.json.tmp-a1B2c", false}, // five characters
        {".note-meta.json.tmp-a1B2c!", false},
        {".note-meta.json.bak-a1B2c3", false},
        {".tmp-a1B2c3", false}, // no file name before the marker
        {"note-meta.json", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AtomicFileWriter::isTemporaryFileName(c.name), c.temporary) << c.name;
        EXPECT_EQ(AtomicFileWriter::destinationOfTemporaryFileName(c.name),
                  c.destination ? std::optional<std::string>(c.destination) : std::nullopt)
            << c.name;
        std::ofstream(dir_ / c.name) << "x";
    }
    fs::create_directories(dir_ / ".folder.tmp-abcdef"); // only files are swept
    // The two files are the rows marked true; the folder matches the pattern as well but is not
    // counted.
    EXPECT_EQ(AtomicFileWriter::removeStaleTemporaryFiles(dir_), 2u);
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(dir_ / c.name), !c.temporary) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(dir_ / ".folder.tmp-abcdef"));
    EXPECT_EQ(AtomicFileWriter::removeStaleTemporaryFiles(dir_ / "absent"), 0u);
}

} // namespace

namespace {

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The number goes before the extension. Note.png and Note 2.png are taken, so the write gets Note
// 3.png, and the copy, which asks for Note.png again, gets Note 4.png.
TEST_F(AtomicFileWriterTest, NewFilesNeverReplaceOneAndTakeTheNextFreeNumber) {
    writeText(dir_ / "Note.png", "old");
    writeText(dir_ / "Note 2.png", "old 2");
    fnd::Error error;
    const auto first = fnd::writeNewFileData(dir_, "Note.png", bytes("new"), &error);
    ASSERT_TRUE(first) << error.localizedDescription();
    EXPECT_EQ(*first, dir_ / "Note 3.png");
    const auto second = fnd::copyFileToNewName(*first, dir_, "Note.png", &error);
    ASSERT_TRUE(second) << error.localizedDescription();
    EXPECT_EQ(*second, dir_ / "Note 4.png");
    EXPECT_EQ(readText(dir_ / "Note.png"), "old");
    EXPECT_EQ(readText(dir_ / "Note 2.png"), "old 2");
    EXPECT_EQ(readText(*second), "new");
    EXPECT_EQ(contents(dir_), (std::set<std::string>{"Note.png", "Note 2.png", "Note 3.png", "Note 4.png"}));

    // None of these is a plain file name: empty, the folder itself, its parent, and a path that
    // leads into another folder.
    for (const std::string bad : {"", ".", "..", "a/b.png"}) {
        EXPECT_FALSE(fnd::writeNewFileData(dir_, bad, bytes("x"), &error)) << bad;
        EXPECT_EQ(error.code, EINVAL) << bad;
    }
}

TEST_F(AtomicFileWriterTest, AFullDiskUnderTheChosenFolderFailsEveryWriteThereAndLeavesNothing) {
    fs::create_directories(dir_ / "full" / "inner");
    fs::create_directories(dir_ / "free");
    // Affects the folder and everything below it, which is why the first write goes into a
    // subfolder.
    AtomicFileWriter::setFullDiskFolderForTesting(dir_ / "full");
    fnd::Error error;
    EXPECT_FALSE(fnd::writeFileDataAtomically(dir_ / "full" / "inner" / "a.pdf", bytes("pdf"), &error));
    EXPECT_EQ(error.code, ENOSPC);
    EXPECT_FALSE(fnd::writeNewFileData(dir_ / "full", "b.pdf", bytes("pdf"), &error));
    EXPECT_EQ(error.code, ENOSPC);
    EXPECT_TRUE(fnd::test::filesUnder(dir_ / "full").empty());
    // Other folders, and a sibling whose name only starts the same, are untouched by the seam.
    EXPECT_TRUE(fnd::writeFileDataAtomically(dir_ / "free" / "a.pdf", bytes("pdf"), &error));
    // Comparing the paths as plain text would take "fuller" for something inside "full"; the match
    // has to go by whole path components.
    fs::create_directories(dir_ / "fuller");
    EXPECT_TRUE(fnd::writeFileDataAtomically(dir_ / "fuller" / "a.pdf", bytes("pdf"), &error));
    // Space again: the next write works.
    AtomicFileWriter::setFullDiskFolderForTesting(std::nullopt);
    EXPECT_TRUE(fnd::writeFileDataAtomically(dir_ / "full" / "a.pdf", bytes("pdf"), &error));
}

TEST_F(AtomicFileWriterTest, ANewFileInAReadOnlyOrMissingFolderFailsWithThePath) {
    fnd::Error error;
    EXPECT_FALSE(fnd::writeNewFileData(dir_ / "missing", "a.pdf", bytes("pdf"), &error));
    EXPECT_EQ(error.code, ENOENT);
    // The superuser is not held back by permission bits, so the write would succeed and this part
    // is left out when the tests run as root.
    if (::geteuid() != 0) {
        fs::create_directories(dir_ / "ro");
        // Reading and entering stay allowed, so EACCES can only come from creating a file there.
        fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(fnd::writeNewFileData(dir_ / "ro", "a.pdf", bytes("pdf"), &error));
        EXPECT_EQ(error.code, EACCES);
        // Write permission is given back so that TearDown() could also remove anything left
        // inside.
        fs::permissions(dir_ / "ro", fs::perms::owner_all);
        EXPECT_TRUE(contents(dir_ / "ro").empty());
    }
}

} // namespace
