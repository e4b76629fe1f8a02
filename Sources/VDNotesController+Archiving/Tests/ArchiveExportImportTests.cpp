#include <gtest/gtest.h>

#include <cstdio>

#include "ArchiveTestSupport.h"
#include "NoteStoreConstants.h"

namespace {

using namespace archivetest;
using fnd::test::ZipFixtureEntry;

std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t count = 0;
        while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, count);
        }
        pclose(pipe);
    }
    return output;
}

TEST(ArchiveNamesTest, BaseNamesPrintEveryDigit) {
    EXPECT_EQ(VDArchiveBaseNameForPosition(1), "Note 0001");
    EXPECT_EQ(VDArchiveBaseNameForPosition(9999), "Note 9999");
    EXPECT_EQ(VDArchiveBaseNameForPosition(10000), "Note 10000");
}

TEST_F(ArchiveTest, ExportWritesTheLayoutThatUnzipAccepts) {
    const std::vector<VDNotePtr> notes = {makeNote(source_, "a"), makeNote(source_, "b"), makeNote(source_, "c")};
    const fs::path url = root_ / "notes.vindelpack";
    const auto result = exportNotes(notes, url);
    ASSERT_TRUE(result.success) << (result.error ? result.error->description() : "");
    EXPECT_EQ(result.progress, (std::vector<float>{1.0f / 3, 2.0f / 3, 1.0f}));

    auto reader = fnd::ZipReader::open(url);
    ASSERT_TRUE(reader);
    std::vector<std::string> names;
    for (const auto& entry : reader->entries()) {
        names.push_back(entry.name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Notes/", "Notes/Note 0001.note", "Notes/Note 0001.png", "Notes/Note 0001.jpg",
                                        "Notes/Note 0002.note", "Notes/Note 0002.png", "Notes/Note 0002.jpg",
                                        "Notes/Note 0003.note", "Notes/Note 0003.png", "Notes/Note 0003.jpg"}));
    const auto metadata = reader->readData(1, 1 << 20);
    ASSERT_TRUE(metadata);
    EXPECT_NE(text(*metadata).find("\"seal\": \"seal\""), std::string::npos) << text(*metadata);

    EXPECT_EQ(std::system(("unzip -tqq '" + url.string() + "' >/dev/null 2>&1").c_str()), 0);
    const std::string listing = run("zipinfo '" + url.string() + "'");
    EXPECT_NE(listing.find("drwxr-xr-x"), std::string::npos) << listing;
    for (const char* line : {"-rw-r--r--  2.0 unx", "defN", "stor"}) {
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    }
    // No hidden sibling stays behind.
    EXPECT_EQ(fnd::test::filesUnder(root_).count(".notes.vindelpack"), 0u);
    for (const auto& entry : fs::directory_iterator(root_)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}

TEST_F(ArchiveTest, FailedOrStoppedExportsLeaveWhatWasThere) {
    const fs::path url = root_ / "notes.vindelpack";
    fnd::test::writeBytes(url, {'o', 'l', 'd'});
    auto note = makeNote(source_, "a");

    // Stopped at the first progress: failure without error, the earlier file untouched.
    auto result = exportNotes({note}, url, true);
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(fnd::test::readBytes(url), (std::vector<std::uint8_t>{'o', 'l', 'd'}));

    // A note whose image its store cannot deliver: 800 naming the store and the note.
    auto broken = makeNote(source_, "broken");
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "source.notestore")) {
        if (entry.path().extension() == ".png") {
            fs::remove(entry.path());
        }
    }
    result = exportNotes({broken}, root_ / "new.vindelpack");
    EXPECT_FALSE(result.success);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, VDErrorCodeArchiveNoteDataMissing);
    EXPECT_EQ(result.error->userInfo.at("store").stringValue(), source_->name());
    EXPECT_EQ(result.error->userInfo.at("note").stringValue(), broken->storeId());
    EXPECT_FALSE(fs::exists(root_ / "new.vindelpack"));

    // A note of no store at all.
    result = exportNotes({VDNote::noteFromNoteEntry({})}, root_ / "orphan.vindelpack");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, VDErrorCodeArchiveNoteDataMissing);

    // An empty list: only the folder entry.
    result = exportNotes({}, root_ / "empty.vindelpack");
    EXPECT_TRUE(result.success);
    auto reader = fnd::ZipReader::open(root_ / "empty.vindelpack");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->entries().size(), 1u);
    std::size_t hidden = 0;
    for (const auto& entry : fs::directory_iterator(root_)) {
        hidden += entry.path().filename().string()[0] == '.';
    }
    EXPECT_EQ(hidden, 0u);
}

TEST_F(ArchiveTest, RoundTripKeepsOrderTagsAnnotationsAndDates) {
    const std::vector<VDNotePtr> notes = {makeNote(source_, "first", 500000000.0), makeNote(source_, "second"),
                                          makeNote(source_, "third", 700000000.0)};
    const fs::path url = root_ / "notes.vindelpack";
    ASSERT_TRUE(exportNotes(notes, url).success);
    const auto result = importArchive(url);
    ASSERT_TRUE(result.success) << (result.error ? result.error->description() : "");
    EXPECT_EQ(result.progress, (std::vector<float>{1.0f / 3, 2.0f / 3, 1.0f}));
    ASSERT_EQ(result.notes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result.notes[i]->annotation(), notes[i]->annotation());
        EXPECT_EQ(result.notes[i]->tags(), notes[i]->tags());
        EXPECT_EQ(result.notes[i]->creationDate(), notes[i]->creationDate());
        EXPECT_EQ(result.notes[i]->store(), target_);
    }
}

TEST_F(ArchiveTest, ImportGroupsEntriesByNameWhateverTheirOrderAndCase) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    const fs::path url = root_ / "other.vindelpack";
    ASSERT_TRUE(fnd::test::writeZip(url, {{"Other/b.json", metadata("b")},
                                          {"Notes/a.PNG", png},
                                          {"Notes/a.NOTE", metadata("a")},
                                          {"Notes/.hidden.png", png},
                                          {"Notes/.hidden.jpg", jpg},
                                          {"Notes/.hidden.note", metadata("hidden")},
                                          {"Notes/nothumb.png", png},
                                          {"Notes/nothumb.note", metadata("nothumb")},
                                          {"Notes/readme.txt", "hello"},
                                          {"Other/b.png", png},
                                          {"Notes/a.JPG", jpg},
                                          {"Other/b.jpg", jpg}}));
    const auto result = importArchive(url);
    ASSERT_TRUE(result.success) << (result.error ? result.error->description() : "");
    ASSERT_EQ(result.notes.size(), 2u);
    EXPECT_EQ(result.notes[0]->annotation(), "a");
    EXPECT_EQ(result.notes[1]->annotation(), "b");
    // E = 11 ÷ 3 = 3 here; an archive without the folder entry and fewer entries would pass 1: kept within [0, 1].
    for (float p : result.progress) {
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
    }
}

TEST_F(ArchiveTest, ImportStopsOnRequestAndOnBadMetadataKeepingEarlierNotes) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    const fs::path url = root_ / "notes.vindelpack";
    ASSERT_TRUE(fnd::test::writeZip(url, {{"Notes/"},
                                          {"Notes/1.note", metadata("one")},
                                          {"Notes/1.png", png},
                                          {"Notes/1.jpg", jpg},
                                          {"Notes/2.note", "not json"},
                                          {"Notes/2.png", png},
                                          {"Notes/2.jpg", jpg},
                                          {"Notes/3.note", metadata("three")},
                                          {"Notes/3.png", png},
                                          {"Notes/3.jpg", jpg}}));
    auto result = importArchive(url, 1);
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.notes.size(), 1u);

    result = importArchive(url);
    EXPECT_FALSE(result.success);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, VDErrorCodeUnreadableMetadata);
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_EQ(result.notes[0]->annotation(), "one");
}

// Notes are made a batch at a time (1, then 8) while the next batch is read: a stop asked for in the second batch
// keeps that batch whole and makes nothing read after it, and a damaged entry read meanwhile is no failure.
TEST_F(ArchiveTest, StopInALaterBatchMakesNothingReadAfterIt) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    std::vector<ZipFixtureEntry> entries = {{"Notes/"}};
    for (int i = 1; i <= 12; ++i) {
        const std::string base = "Notes/" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        entries.push_back({base + ".note", i == 12 ? "not json" : metadata(std::to_string(i))});
        entries.push_back({base + ".png", png});
        entries.push_back({base + ".jpg", jpg});
    }
    const fs::path url = root_ / "notes.vindelpack";
    ASSERT_TRUE(fnd::test::writeZip(url, entries));

    const auto result = importArchive(url, 2);
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.error) << result.error->description();
    EXPECT_EQ(result.progress.size(), 2u);
    ASSERT_EQ(result.notes.size(), 9u);
    EXPECT_EQ(result.notes.back()->annotation(), "9");
    EXPECT_EQ(target_->notes().get().size(), 9u);
    // The files of the batch read after the stop were written meanwhile; they are gone once the import is over:
    // the folder holds the nine notes' pictures, nothing else.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target_->transientResourcesDirectoryURL())) {
        ++files;
    }
    EXPECT_EQ(files, 18u);
}

TEST_F(ArchiveTest, RequiredArgumentsRaise) {
    try {
        importNotesFromArchiveAtURL(*controller_, {}, nullptr, {}, {});
        FAIL();
    } catch (const fnd::Exception& exception) {
        EXPECT_EQ(exception.reason(), "store == ((void *)0)");
    }
    EXPECT_THROW(importNotesFromArchiveAtURL(*controller_, {}, target_, {}, {}), fnd::Exception);
}

// Each hostile archive: refused as a whole with 801 before any note, or stopped while read with 801 or 520 after
// the notes before it; nothing is written outside the sandbox.
TEST_F(ArchiveTest, HostileArchivesAreRefusedWithoutLosingAnything) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    const std::vector<ZipFixtureEntry> good = {
        {"Notes/1.note", metadata("one")}, {"Notes/1.png", png}, {"Notes/1.jpg", jpg}};
    auto with = [&](std::vector<ZipFixtureEntry> extra) {
        auto entries = good;
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    struct Case {
        const char* label;
        std::vector<ZipFixtureEntry> entries;
        std::int64_t code;
        std::size_t notesBefore;
        const char* entry;
        // A patch of entry `patchIndex`'s central header.
        std::size_t patchIndex = 0, field = 0;
        std::uint32_t value = 0;
    };
    std::string bigPNG = png;
    bigPNG[16] = 0, bigPNG[17] = 0, bigPNG[18] = 0x4e, bigPNG[19] = 0x20; // width 20,000
    const std::vector<Case> cases = {
        {"dotdot", with({{"Notes/../../../escape.png", png}}), 801, 0, "Notes/../../../escape.png"},
        {"absolute", with({{"/tmp/escape.note", "{}"}}), 801, 0, "/tmp/escape.note"},
        {"windows", with({{"C:\\escape.png", png}}), 801, 0, "C:\\escape.png"},
        {"symlink", with({{"Notes/2.png", "/etc/passwd", false, 0120777}}), 801, 0, "Notes/2.png"},
        {"device", with({{"Notes/dev", "", false, 0060644}}), 801, 0, "Notes/dev"},
        {"encrypted", with({}), 801, 0, "Notes/1.png", 1, fnd::test::kCentralFlag, 1},
        {"oversized", with({}), 801, 0, "Notes/1.png", 1, fnd::test::kCentralUncompressedSize, 129u << 20},
        {"big metadata", with({{"Notes/2.note", std::string((1 << 20) + 1, ' '), true}}), 801, 0, "Notes/2.note"},
        {"bomb", with({{"Notes/zeros.png", std::string(3 << 20, '\0'), true}}), 801, 0, "Notes/zeros.png"},
        {"duplicate", with({{"Notes/1.png", png}}), 801, 0, "Notes/1.png"},
        {"not png", with({{"Notes/2.note", metadata("two")}, {"Notes/2.png", "GIF89a"}, {"Notes/2.jpg", jpg}}), 520, 1,
         "Notes/2.png"},
        {"too wide", with({{"Notes/2.note", metadata("two")}, {"Notes/2.png", bigPNG}, {"Notes/2.jpg", jpg}}), 520, 1,
         "Notes/2.png"},
        {"bad crc", with({{"Notes/2.note", metadata("two")}, {"Notes/2.png", png}, {"Notes/2.jpg", jpg}}), 801, 1,
         "Notes/2.png", 4, fnd::test::kCentralCRC, 0xdeadbeef},
    };
    const auto outside = fnd::test::filesUnder(fs::temp_directory_path() / "escape");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path url = root_ / (std::string(c.label) + ".vindelpack");
        ASSERT_TRUE(fnd::test::writeZip(url, c.entries));
        if (c.field) {
            ASSERT_TRUE(fnd::test::patchCentralField(url, c.patchIndex, c.field, c.value));
        }
        const std::size_t before = target_->notes().get().size();
        const auto result = importArchive(url);
        EXPECT_FALSE(result.success);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code, c.code) << result.error->description();
        EXPECT_EQ(result.error->userInfo.at("entry").stringValue(), c.entry) << result.error->description();
        EXPECT_NE(result.error->localizedDescription().find(url.filename().string()), std::string::npos);
        EXPECT_EQ(result.notes.size(), c.notesBefore);
        EXPECT_EQ(target_->notes().get().size(), before + c.notesBefore);
    }
    EXPECT_FALSE(fs::exists("/tmp/escape.note"));
    EXPECT_EQ(fnd::test::filesUnder(fs::temp_directory_path() / "escape"), outside);
}

} // namespace
