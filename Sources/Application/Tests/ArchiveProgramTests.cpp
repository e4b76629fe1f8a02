#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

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

// The store's disk fills up midway through an import (a small file system mounted for the store's folder, with few
// files to give: its inodes run out while the notes are written, whatever their size). The command says how many of
// the archive's notes are in the store, and the listing shows as many; once the disk has room, opening the archive
// again makes only the others, so that the store holds each of the archive's notes once. Skipped where file systems
// cannot be mounted.
TEST(ArchiveProgram, AnImportThatMeetsAFullDiskSaysWhatStaysAndARetryMakesOnlyTheRest) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-archive-full");
    const fs::path sandbox = folder / "sandbox";
    const fs::path stores = sandbox / "Documents/Note Stores";
    fs::create_directories(stores);
    if (::mount("tmpfs", stores.c_str(), "tmpfs", 0, "size=64m,nr_inodes=4096") != 0) {
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path at;
        ~Unmount() {
            ::umount2(at.c_str(), MNT_DETACH);
            std::error_code ignored;
            fs::remove_all(at.parent_path().parent_path().parent_path(), ignored);
        }
    } unmount{stores};
    auto image = gfx::makeGrayImage(64, 48, std::vector<std::uint8_t>(64 * 48, 200));
    fnd::Data png, jpg;
    std::string error;
    ASSERT_TRUE(gfx::codecs::encodePNG(image, {}, png, error) && gfx::codecs::encodeJPEG(image, {}, jpg, error));
    constexpr int kNotes = 20;
    std::vector<fnd::test::ZipFixtureEntry> entries;
    for (int i = 1; i <= kNotes; ++i) {
        const std::string base = "Notes/Note " + std::to_string(1000 + i);
        entries.push_back({base + ".note", "{\"annotation\": \"note " + std::to_string(i) +
                                               "\", \"creationDate\": 1457188200000}"});
        entries.push_back({base + ".png", std::string(png.begin(), png.end())});
        entries.push_back({base + ".jpg", std::string(jpg.begin(), jpg.end())});
    }
    const fs::path archive = folder / "many.vindelpack";
    ASSERT_TRUE(fnd::test::writeZip(archive, entries));
    ASSERT_EQ(VDRunProgram(sandbox, {"--list-notes"}).status, 0) << "the store is made";
    // Room for the files of a few notes (two pictures each while they wait, three files once written).
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(stores.c_str(), &disk), 0);
    const std::string few = "nr_inodes=" + std::to_string(disk.f_files - disk.f_ffree + 24);
    ASSERT_EQ(::mount("tmpfs", stores.c_str(), "tmpfs", MS_REMOUNT, few.c_str()), 0) << std::strerror(errno);

    const auto full = VDRunProgram(sandbox, {"-VDServiceWaitTimeout", "30", archive.string()});
    EXPECT_EQ(full.status, 1) << full.output << full.errors;
    EXPECT_EQ(full.output.find("imported"), std::string::npos) << full.output;
    EXPECT_NE(full.errors.find("No space left on device"), std::string::npos) << full.errors;
    // "N of the archive's 20 notes are in the store; …", unless the disk was full before the first note.
    std::size_t said = 0;
    const std::string inStore = " of the archive's 20 notes are in the store; the import stopped there: ";
    if (const std::size_t at = full.errors.find(inStore); at != std::string::npos) {
        const std::size_t start = full.errors.rfind("vindel: ", at) + 8;
        said = std::stoul(full.errors.substr(start, at - start));
        EXPECT_NE(full.errors.find("Opening the archive again makes only the other " + std::to_string(20 - said)),
                  std::string::npos)
            << full.errors;
    }
    EXPECT_LT(said, 20u) << full.errors;

    // With room again (the store's database could not even be opened on the full disk), the store holds what the
    // sentence said, and the next import makes the rest.
    ASSERT_EQ(::mount("tmpfs", stores.c_str(), "tmpfs", MS_REMOUNT, "nr_inodes=4096"), 0) << std::strerror(errno);
    EXPECT_EQ(listedLocalNotes(VDRunProgram(sandbox, {"--list-notes"}).output), said) << full.errors;
    const auto retry = VDRunProgram(sandbox, {archive.string()});
    EXPECT_EQ(retry.status, 0) << retry.output << retry.errors;
    EXPECT_NE(retry.output.find("20 notes imported from the archive"), std::string::npos) << retry.output;
    const auto listed = VDRunProgram(sandbox, {"--list-notes"});
    EXPECT_EQ(listedLocalNotes(listed.output), 20u) << listed.output;
    for (int i = 1; i <= kNotes; ++i) {
        const std::string annotation = "\tnote " + std::to_string(i) + "\t";
        const std::size_t first = listed.output.find(annotation);
        EXPECT_NE(first, std::string::npos) << annotation << listed.output;
        EXPECT_EQ(listed.output.find(annotation, first + 1), std::string::npos) << annotation << listed.output;
    }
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
        {"untyped.vindelpack", 0, {"1 note imported from the archive"}},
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
