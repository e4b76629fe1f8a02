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

// The lines of a listing that name notes of the local store.
std::size_t listedLocalNotes(const std::string& output) {
    std::size_t count = 0;
    for (std::size_t at = output.find("local\t"); at != std::string::npos; at = output.find("local\t", at + 1)) {
        count += at == 0 || output[at - 1] == '\n' ? 1 : 0;
    }
    return count;
}

// What a user does with the program: a listing changes nothing (it makes none of the first launch's sample notes,
// which it would not show), a first launch makes the sample notes and the listing then shows them, --export-archive
// writes them as an archive that unzip accepts, and opening that archive in a new sandbox brings the same notes back.
TEST(ArchiveProgram, ExportedArchiveOpensInANewSandbox) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-archive-program");
    fs::create_directories(folder);
    const fs::path archive = folder / "notes.vindelpack";

    auto run = VDRunProgram(folder / "first", {"--list-notes"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(listedLocalNotes(run.output), 0u) << run.output;
    const fs::path notes = folder / "first/Documents/Note Stores/Local.notestore/Notes";
    EXPECT_TRUE(fs::is_empty(notes)) << "the listing made notes it did not list";
    run = VDRunProgram(folder / "first", {"--headless"});
    ASSERT_EQ(run.status, 0) << run.errors;
    run = VDRunProgram(folder / "first", {"--list-notes"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(listedLocalNotes(run.output), 4u) << run.output;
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
    // Named as pictures, which the picture road takes and cannot decode: told by what they are all the same.
    std::ofstream(folder / "page.gif", std::ios::binary) << "GIF89a\x01\0\x01\0\0\0\0;";
    std::ofstream(folder / "page.heic", std::ios::binary)
        << std::string("\0\0\0\x18", 4) + "ftypheic" + std::string(4, '\0');
    std::ofstream(folder / "noise.heic", std::ios::binary) << "not a picture at all";
    fs::create_directories(folder / "pages");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_symlink("loop.jpg", folder / "loop.jpg");
    fs::create_symlink("loop", folder / "loop");
    struct Case {
        const char* name;
        const char* cause;
    } cases[] = {
        {"notes.txt", "no handler takes"},
        {"page.webp", "a WebP picture"},
        {"page.bmp", "a BMP picture"},
        {"page.pdf", "a PDF document"},
        {"page.gif", "it is a GIF picture, which vindel does not read"},
        {"page.heic", "it is a HEIF picture, which vindel does not read"},
        {"noise.heic", "it is a HEIF picture, which vindel does not read"},
        {"pages", "is a folder"},
        {"pipe", "not a regular file (a FIFO)"},
        {"loop.jpg", "loop.jpg is a loop of symbolic links"},
        {"loop", "loop is a loop of symbolic links"},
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

// An export replaces what it is given only when that is a regular file (or nothing): a FIFO, a folder, a device or
// a link to nothing is refused at once with a sentence and left as it was, and a link to a regular file is written
// through, the link staying a link.
TEST(ArchiveProgram, AnExportReplacesOnlyARegularFileOrTheOneALinkLeadsTo) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-archive-destinations");
    fs::create_directories(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_symlink(folder / "pipe", folder / "to-pipe");
    fs::create_symlink("/dev/full", folder / "to-device");
    fs::create_symlink(folder / "nothing", folder / "to-nothing");
    std::ofstream(folder / "old.vindelpack") << "an older archive";
    fs::create_symlink("old.vindelpack", folder / "to-old");
    struct Case {
        const char* name;
        std::string said; // empty: exported
        fs::file_type stays;
    } cases[] = {
        {"pipe", "it is a FIFO, not a regular file", fs::file_type::fifo},
        {"folder", "it is a folder, not a regular file", fs::file_type::directory},
        {"to-pipe", "it is a symbolic link to " + (folder / "pipe").string() + ", a FIFO, not a regular file",
         fs::file_type::symlink},
        {"to-device", "it is a symbolic link to /dev/full, a device, not a regular file", fs::file_type::symlink},
        {"to-nothing", "it is a symbolic link to " + (folder / "nothing").string() + ", which does not exist",
         fs::file_type::symlink},
        {"to-old", "", fs::file_type::symlink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path destination = folder / c.name;
        const auto run = VDRunProgram(folder / "sandbox", {"--export-archive", destination.string()});
        if (!c.said.empty()) {
            EXPECT_EQ(run.status, 1) << run.output << run.errors;
            EXPECT_NE(run.errors.find("vindel: The archive cannot replace " + destination.string() + ": " + c.said),
                      std::string::npos)
                << run.errors;
            EXPECT_EQ(run.output.find("Exported"), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.status, 0) << run.output << run.errors;
        }
        EXPECT_EQ(fs::symlink_status(destination).type(), c.stays);
    }
    // The link's file holds the archive now.
    std::ifstream written(folder / "old.vindelpack", std::ios::binary);
    char signature[4] = {};
    written.read(signature, 4);
    EXPECT_EQ(std::string(signature, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(fs::read_symlink(folder / "to-old"), "old.vindelpack");
    fs::remove_all(folder);
}

// An archive's notes are told as imported only once the local store has written them into its folder. Where it
// cannot (a folder it may not write in here; a full disk alike), every import says that the store kept them and
// why, with status 1, and that opening the archive again waits for them: the second import makes no note, and the
// one after the folder can be written again says the two notes are imported, which the store then holds once each.
// No run leaves the store's database mid-write.
TEST(ArchiveProgram, NotesTheStoreCannotWriteAreToldAsKeptNotImported) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-archive-kept");
    fs::create_directories(folder);
    auto image = gfx::makeGrayImage(64, 48, std::vector<std::uint8_t>(64 * 48, 200));
    fnd::Data png, jpg;
    std::string error;
    ASSERT_TRUE(gfx::codecs::encodePNG(image, {}, png, error) && gfx::codecs::encodeJPEG(image, {}, jpg, error));
    const std::string metadata = "{\"annotation\": \"one\", \"creationDate\": 1457188200000}";
    const fs::path archive = folder / "two.vindelpack";
    ASSERT_TRUE(fnd::test::writeZip(archive, {{"Notes/a.note", metadata},
                                              {"Notes/a.png", std::string(png.begin(), png.end())},
                                              {"Notes/a.jpg", std::string(jpg.begin(), jpg.end())},
                                              {"Notes/b.note", metadata},
                                              {"Notes/b.png", std::string(png.begin(), png.end())},
                                              {"Notes/b.jpg", std::string(jpg.begin(), jpg.end())}}));
    const fs::path sandbox = folder / "sandbox";
    ASSERT_EQ(VDRunProgram(sandbox, {"--list-notes"}).status, 0) << "the store's folders are made";
    const fs::path store = sandbox / "Documents/Note Stores/Local.notestore";
    auto notesWritten = [&] {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(store / "Notes")) {
            count += entry.path().filename().string().ends_with("-meta.json") ? 1 : 0;
        }
        return count;
    };
    {
        VDReadOnlyFolder readOnly(store / "Notes");
        if (!readOnly.refusing()) {
            GTEST_SKIP() << "no folder can be made read-only here";
        }
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            const auto imported = VDRunProgram(sandbox, {"-VDServiceWaitTimeout", "30", archive.string()});
            EXPECT_EQ(imported.status, 1) << imported.output << imported.errors;
            EXPECT_EQ(imported.output.find("imported"), std::string::npos) << imported.output;
            EXPECT_NE(imported.errors.find("vindel: 2 notes made from the archive, 0 written into the local store's "
                                           "folder; the store kept the other 2: "),
                      std::string::npos)
                << imported.errors;
            EXPECT_NE(imported.errors.find("this program must be allowed to write in the folder"), std::string::npos)
                << imported.errors;
            EXPECT_NE(imported.errors.find("Opening this archive again waits for these notes instead of making them "
                                           "a second time."),
                      std::string::npos)
                << imported.errors;
            EXPECT_FALSE(fs::exists(store / "notes.db-journal"));
        }
        EXPECT_EQ(notesWritten(), 0u);
    }
    const auto imported = VDRunProgram(sandbox, {archive.string()});
    EXPECT_EQ(imported.status, 0) << imported.output << imported.errors;
    EXPECT_NE(imported.output.find("2 notes imported from the archive"), std::string::npos) << imported.output;
    EXPECT_EQ(notesWritten(), 2u) << "the two kept notes, written at the start, and no other";
    EXPECT_EQ(listedLocalNotes(VDRunProgram(sandbox, {"--list-notes"}).output), 2u);
    EXPECT_TRUE(fs::is_empty(store / "Transient"));
    EXPECT_FALSE(fs::exists(store / "notes.db-journal"));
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
