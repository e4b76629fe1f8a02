#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Foundation/Tests/TestFolders.h"
#include "Foundation/Tests/ZipFixtures.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Codecs.h"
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
    // Files that are no document the program reads fail with status 1 and say what they are; 2 is for a wrong
    // command line.
    std::ofstream(folder / "page.webp", std::ios::binary) << std::string("RIFF\x24\0\0\0WEBPVP8 ", 16);
    std::ofstream(folder / "page.bmp", std::ios::binary) << "BM6\0\0\0\0\0\0\0";
    std::ofstream(folder / "page.pdf", std::ios::binary) << "%PDF-1.4\n";
    fs::create_directories(folder / "pages");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        const char* cause;
    } cases[] = {
        {"notes.txt", "no handler takes"}, {"page.webp", "a WebP picture"}, {"page.bmp", "a BMP picture"},
        {"page.pdf", "a PDF document"},    {"pages", "is a folder"},        {"pipe", "not a regular file (a FIFO)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = VDRunProgram(folder / "sandbox", {(folder / c.name).string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(c.cause), std::string::npos) << run.errors;
    }
    auto run = VDRunProgram(folder / "sandbox", {"vindel://no_such_request"});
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

// Archives made by other tools, or damaged, as a user opens them: one whose entries have no file type imports; one
// that yields no note, or whose note metadata is hostile, fails with status 1 and a sentence naming the file, the
// entry and the cause.
TEST(ArchiveProgram, ArchivesFromOtherToolsImportAndEmptyOrHostileOnesAreRefused) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-archive-kinds");
    fs::create_directories(folder);
    auto encoded = [](bool png) {
        auto image = gfx::makeGrayImage(64, 48, std::vector<std::uint8_t>(64 * 48, 200));
        fnd::Data data;
        std::string error;
        EXPECT_TRUE(png ? gfx::codecs::encodePNG(image, {}, data, error)
                        : gfx::codecs::encodeJPEG(image, {}, data, error));
        return std::string(data.begin(), data.end());
    };
    const std::string png = encoded(true), jpg = encoded(false);
    const std::string metadata = "{\"annotation\": \"one\", \"tags\": [\"t\"], \"creationDate\": 1457188200000}";
    ASSERT_TRUE(fnd::test::writeZip(
        folder / "untyped.vindelpack",
        {{"Notes/a.note", metadata, true, 0600}, {"Notes/a.png", png, false, 0600}, {"Notes/a.jpg", jpg, false, 0}}));
    ASSERT_TRUE(fnd::test::writeZip(folder / "empty.vindelpack", {{"Notes/"}}));
    ASSERT_TRUE(fnd::test::writeZip(folder / "hostile.vindelpack",
                                    {{"Notes/a.note", "{\"tags\": 7}"}, {"Notes/a.png", png}, {"Notes/a.jpg", jpg}}));
    struct Case {
        const char* archive;
        int status;
        std::vector<std::string> said;
    } cases[] = {
        {"untyped.vindelpack", 0, {"1 notes imported from the archive"}},
        {"empty.vindelpack", 1, {"\"empty.vindelpack\"", "holds no note"}},
        {"hostile.vindelpack", 1, {"\"hostile.vindelpack\"", "\"Notes/a.note\"", "\"tags\" is not a list of texts"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const auto run = VDRunProgram(folder / (std::string("sandbox-") + c.archive), {(folder / c.archive).string()},
                                      VDProgramErrors::InOutput);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const auto& text : c.said) {
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        }
        EXPECT_EQ(run.output.find("errordomain error"), std::string::npos) << run.output;
    }
    fs::remove_all(folder);
}

} // namespace
