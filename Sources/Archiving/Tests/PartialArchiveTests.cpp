#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "Foundation/Tests/TestFolders.h"
#include "Foundation/UUID.h"
#include "VDPartialArchive.h"

namespace {

namespace fs = std::filesystem;

// What an export to notes.vindelpack removes before it writes: the hidden files of earlier exports to the same
// file whose writer is gone, and nothing else, neither a file another export is writing now nor one whose name is
// only close to its naming.
TEST(PartialArchiveTest, AnExportRemovesOnlyTheLeftoversOfItsOwnNamingWhoseWriterIsGone) {
    const fs::path folder = fnd::test::freshTestFolder("partial-archives");
    fs::create_directories(folder);
    const fs::path destination = folder / "notes.vindelpack";
    const std::string uuid = fnd::UUID().string();
    std::string lower = uuid;
    for (char& c : lower) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {".notes.vindelpack." + fnd::UUID().string(), true},       // left by a kill
        {".notes.vindelpack." + fnd::UUID().string(), true},       // and another
        {".notes.vindelpack." + lower, false},                     // not the writer's own form
        {".notes.vindelpack.not-an-identifier", false},            // no identifier
        {".notes.vindelpack." + uuid + ".x", false},               // more after it
        {".other.vindelpack." + fnd::UUID().string(), false},      // another destination's
        {"notes.vindelpack." + fnd::UUID().string(), false},       // not hidden
        {".notes.vindelpack." + fnd::UUID().string() + "~", false} // an editor's backup
    };
    for (const Case& c : cases) {
        std::ofstream(folder / c.name) << "PK partial";
    }
    // A hidden file of the naming that is a folder is no leftover of an export.
    const fs::path aFolder = folder / (".notes.vindelpack." + fnd::UUID().string());
    fs::create_directories(aFolder);
    // Another export writing now: its file is locked while it lives.
    VDPartialArchive writing(destination);
    ASSERT_TRUE(VDIsPartialArchiveName(writing.path().filename().string(), "notes.vindelpack"));
    ASSERT_TRUE(fs::exists(writing.path()));

    EXPECT_EQ(VDRemoveStalePartialArchives(destination), 2u);
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(aFolder));
    EXPECT_TRUE(fs::exists(writing.path())) << "the file of an export still writing was removed";
    fs::remove_all(folder);
}

// The writer's lock ends with it: once it is gone (as a killed process's locks go), its file is a leftover.
TEST(PartialArchiveTest, AFileIsALeftoverOnceItsWriterHasLetGo) {
    const fs::path folder = fnd::test::freshTestFolder("partial-archive-writer");
    fs::create_directories(folder);
    const fs::path destination = folder / "notes.vindelpack";
    fs::path left;
    {
        VDPartialArchive writing(destination);
        left = writing.path();
        EXPECT_EQ(VDRemoveStalePartialArchives(destination), 0u);
    }
    ASSERT_TRUE(fs::exists(left));
    EXPECT_EQ(VDRemoveStalePartialArchives(destination), 1u);
    EXPECT_FALSE(fs::exists(left));
    fs::remove_all(folder);
}

} // namespace
