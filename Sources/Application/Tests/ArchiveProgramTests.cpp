#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Foundation/Tests/TestFolders.h"
#include "ProgramRun.h"

namespace {

namespace fs = std::filesystem;

// What a user does with the program: a first launch makes the sample notes, --export-archive writes them as an
// archive that unzip accepts, and opening that archive in a new sandbox brings the same notes back.
TEST(ArchiveProgram, ExportedArchiveOpensInANewSandbox) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-archive-program");
    fs::create_directories(folder);
    const fs::path archive = folder / "notes.vindelpack";

    auto run = VDRunProgram(folder / "first", {"--headless"});
    ASSERT_EQ(run.status, 0) << run.errors;
    run = VDRunProgram(folder / "first", {"--export-archive", archive.string()});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("Exported 4 notes"), std::string::npos) << run.output;
    EXPECT_EQ(std::system(("unzip -tqq " + VDShellQuoted(archive.string()) + " >/dev/null 2>&1").c_str()), 0);

    run = VDRunProgram(folder / "second", {archive.string()});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("4 notes imported from the archive"), std::string::npos) << run.output;
    fs::remove_all(folder);
}

TEST(ArchiveProgram, DocumentsNoHandlerTakesAndMissingFiles) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-archive-refusals");
    fs::create_directories(folder);
    std::ofstream(folder / "notes.txt") << "plain text";
    auto run = VDRunProgram(folder / "sandbox", {(folder / "notes.txt").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("no handler takes"), std::string::npos) << run.errors;
    run = VDRunProgram(folder / "sandbox", {(folder / "missing.vindelpack").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("No such file"), std::string::npos) << run.errors;
    run = VDRunProgram(folder / "sandbox", {"vindel://create_sample_notes?filename=../x"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("not one plain file name"), std::string::npos) << run.errors;
    fs::remove_all(folder);
}

} // namespace
