#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "ArchiveTestSupport.h"
#include "Foundation/AtomicFileWriter.h"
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
                                          {"Notes/readme.txt", "hello"},
                                          {"Other/b.png", png},
                                          {"Notes/a.JPG", jpg},
                                          {"Other/b.jpg", jpg}}));
    const auto result = importArchive(url);
    ASSERT_TRUE(result.success) << (result.error ? result.error->description() : "");
    ASSERT_EQ(result.notes.size(), 2u);
    EXPECT_EQ(result.notes[0]->annotation(), "a");
    EXPECT_EQ(result.notes[1]->annotation(), "b");
    // Progress counts the notes found, whatever else the archive holds.
    EXPECT_EQ(result.progress, (std::vector<float>{0.5f, 1.0f}));
}

// Tools that record a Unix host without a file type (Python's zipfile.writestr: the permission bits alone, or
// nothing) make archives whose entries are files all the same.
TEST_F(ArchiveTest, EntriesWithoutAFileTypeImport) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    const fs::path url = root_ / "python.vindelpack";
    ASSERT_TRUE(fnd::test::writeZip(url, {{"Notes/", "", false, 0},
                                          {"Notes/1.note", metadata("one"), true, 0},
                                          {"Notes/1.png", png, false, 0},
                                          {"Notes/1.jpg", jpg, false, 0},
                                          {"Notes/2.note", metadata("two"), true, 0600},
                                          {"Notes/2.png", png, false, 0600},
                                          {"Notes/2.jpg", jpg, false, 0600}}));
    const auto result = importArchive(url);
    ASSERT_TRUE(result.success) << (result.error ? result.error->description() : "");
    ASSERT_EQ(result.notes.size(), 2u);
    EXPECT_EQ(result.notes[0]->annotation(), "one");
    EXPECT_EQ(result.notes[1]->annotation(), "two");
}

TEST_F(ArchiveTest, ImportStopsOnRequestKeepingEarlierNotes) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    const fs::path url = root_ / "notes.vindelpack";
    ASSERT_TRUE(fnd::test::writeZip(url, {{"Notes/"},
                                          {"Notes/1.note", metadata("one")},
                                          {"Notes/1.png", png},
                                          {"Notes/1.jpg", jpg},
                                          {"Notes/2.note", metadata("two")},
                                          {"Notes/2.png", png},
                                          {"Notes/2.jpg", jpg}}));
    const auto result = importArchive(url, 1);
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_EQ(result.notes[0]->annotation(), "one");
    EXPECT_EQ(target_->notes().get().size(), 1u);
}

// Notes are made a batch at a time (1, then 8) while the next batch is read: a stop asked for in the second batch
// keeps that batch whole and makes nothing read after it.
TEST_F(ArchiveTest, StopInALaterBatchMakesNothingReadAfterIt) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    std::vector<ZipFixtureEntry> entries = {{"Notes/"}};
    for (int i = 1; i <= 12; ++i) {
        const std::string base = "Notes/" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        entries.push_back({base + ".note", metadata(std::to_string(i))});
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

// Each hostile or damaged archive is refused as a whole, before any note is made, even where its fault comes after
// a good note: 801 for its directory, an entry that cannot be read, an incomplete note or no note; 520 for a picture
// that is not one (wrong kind, too wide, cut short); 100 for metadata that is not a note's record. The message names
// the file, the entry and the cause, and nothing is written outside the sandbox.
TEST_F(ArchiveTest, HostileArchivesAreRefusedBeforeAnyNote) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    const std::vector<ZipFixtureEntry> good = {
        {"Notes/1.note", metadata("one")}, {"Notes/1.png", png}, {"Notes/1.jpg", jpg}};
    auto with = [&](std::vector<ZipFixtureEntry> extra) {
        auto entries = good;
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    auto second = [&](const std::string& note, const std::string& image, const std::string& thumbnail) {
        return with({{"Notes/2.note", note}, {"Notes/2.png", image}, {"Notes/2.jpg", thumbnail}});
    };
    struct Case {
        const char* label;
        std::vector<ZipFixtureEntry> entries;
        std::int64_t code;
        const char* entry; // empty: the archive as a whole
        const char* cause; // a part of the message
        // A patch of entry `patchIndex`'s central header.
        std::size_t patchIndex = 0, field = 0;
        std::uint32_t value = 0;
    };
    std::string bigPNG = png;
    bigPNG[16] = 0, bigPNG[17] = 0, bigPNG[18] = 0x4e, bigPNG[19] = 0x20; // width 20,000
    const std::string twoMeta = metadata("two");
    const std::vector<Case> cases = {
        {"dotdot", with({{"Notes/../../../escape.png", png}}), 801, "Notes/../../../escape.png", "climbs out"},
        {"absolute", with({{"/tmp/escape.note", "{}"}}), 801, "/tmp/escape.note", "absolute"},
        {"windows", with({{"C:\\escape.png", png}}), 801, "C:\\escape.png", "absolute"},
        {"symlink", with({{"Notes/2.png", "/etc/passwd", false, 0120777}}), 801, "Notes/2.png", "symbolic link"},
        {"device", with({{"Notes/dev", "", false, 0060644}}), 801, "Notes/dev", "device"},
        {"encrypted", with({}), 801, "Notes/1.png", "encrypted", 1, fnd::test::kCentralFlag, 1},
        {"oversized", with({}), 801, "Notes/1.png", "declares", 1, fnd::test::kCentralUncompressedSize, 129u << 20},
        {"big metadata", with({{"Notes/2.note", std::string((1 << 20) + 1, ' '), false}}), 801, "Notes/2.note",
         "larger than 1 MiB"},
        {"bomb", with({{"Notes/zeros.png", std::string(3 << 20, '\0'), true}}), 801, "Notes/zeros.png", "ratio"},
        {"duplicate", with({{"Notes/1.png", png}}), 801, "Notes/1.png", "two entries have this name"},
        {"no thumbnail", with({{"Notes/2.note", twoMeta}, {"Notes/2.png", png}}), 801, "Notes/2.note",
         "no thumbnail (.jpg)"},
        {"lone picture", with({{"Notes/3.png", png}, {"Notes/4.jpg", jpg}}), 801, "Notes/3.png", "1 more incomplete"},
        {"no note", {{"Notes/"}, {"Notes/readme.txt", "hello"}}, 801, "", "holds no note"},
        {"not png", second(twoMeta, "GIF89a", jpg), 520, "Notes/2.png", "not a PNG picture"},
        {"too wide", second(twoMeta, bigPNG, jpg), 520, "Notes/2.png", "16,384"},
        {"png cut in half", second(twoMeta, png.substr(0, png.size() / 2), jpg), 520, "Notes/2.png",
         "cannot be decoded"},
        {"jpeg cut short", second(twoMeta, png, jpg.substr(0, jpg.size() - 40)), 520, "Notes/2.jpg",
         "cannot be decoded"},
        {"bad crc", second(twoMeta, png, jpg), 801, "Notes/2.png", "cannot be opened", 4, fnd::test::kCentralCRC,
         0xdeadbeef},
        {"not json", second("not json", png, jpg), 100, "Notes/2.note", "not JSON"},
        {"json array", second("[1, 2]", png, jpg), 100, "Notes/2.note", "not a JSON object"},
        {"tags object", second("{\"tags\": {\"a\": 1}}", png, jpg), 100, "Notes/2.note", "\"tags\""},
        {"annotation number", second("{\"annotation\": 12}", png, jpg), 100, "Notes/2.note", "\"annotation\""},
        {"date out of range", second("{\"creationDate\": 1e300}", png, jpg), 100, "Notes/2.note", "\"creationDate\""},
    };
    const auto outside = fnd::test::filesUnder(fs::temp_directory_path() / "escape");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path url = root_ / (std::string(c.label) + ".vindelpack");
        ASSERT_TRUE(fnd::test::writeZip(url, c.entries));
        if (c.field) {
            ASSERT_TRUE(fnd::test::patchCentralField(url, c.patchIndex, c.field, c.value));
        }
        const auto result = importArchive(url);
        EXPECT_FALSE(result.success);
        ASSERT_TRUE(result.error);
        const std::string message = result.error->localizedDescription();
        EXPECT_EQ(result.error->code, c.code) << message;
        if (*c.entry) {
            ASSERT_TRUE(result.error->userInfo.count("entry")) << message;
            EXPECT_EQ(result.error->userInfo.at("entry").stringValue(), c.entry) << message;
            EXPECT_NE(message.find(std::string("\"") + c.entry + "\""), std::string::npos) << message;
        } else {
            EXPECT_FALSE(result.error->userInfo.count("entry")) << message;
        }
        EXPECT_NE(message.find(url.filename().string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.cause), std::string::npos) << c.cause << "\n" << message;
        EXPECT_TRUE(result.notes.empty());
        EXPECT_TRUE(target_->notes().get().empty());
    }
    EXPECT_FALSE(fs::exists("/tmp/escape.note"));
    EXPECT_EQ(fnd::test::filesUnder(fs::temp_directory_path() / "escape"), outside);
    // Nothing was left among the store's files either.
    EXPECT_TRUE(fnd::test::filesUnder(target_->transientResourcesDirectoryURL()).empty());
}

// A refused archive made nothing, so the archive put right imports every note once.
TEST_F(ArchiveTest, AFixedArchiveImportsEachNoteOnce) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    const fs::path url = root_ / "notes.vindelpack";
    std::vector<ZipFixtureEntry> entries = {{"Notes/"}};
    for (int i = 1; i <= 3; ++i) {
        const std::string base = "Notes/" + std::to_string(i);
        entries.push_back({base + ".note", metadata(std::to_string(i))});
        entries.push_back({base + ".png", i == 3 ? png.substr(0, png.size() / 2) : png});
        entries.push_back({base + ".jpg", jpg});
    }
    ASSERT_TRUE(fnd::test::writeZip(url, entries));
    auto result = importArchive(url);
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(target_->notes().get().empty());

    entries[8].data = png;
    ASSERT_TRUE(fnd::test::writeZip(url, entries));
    result = importArchive(url);
    ASSERT_TRUE(result.success) << (result.error ? result.error->description() : "");
    ASSERT_EQ(target_->notes().get().size(), 3u);
}

// Faults found out of order (a thumbnail is decoded on another thread while the check reads on) still tell the first
// in the archive, and no note is made.
TEST_F(ArchiveTest, FaultsFoundOutOfOrderStillTellTheFirstInTheArchive) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    struct Case {
        const char* label;
        std::vector<int> damaged; // notes whose image (odd) or thumbnail (even) is cut short
        const char* told;
    };
    const Case cases[] = {
        {"early and late", {70, 5}, "Notes/5.png"},
        {"a thumbnail, then an image", {6, 7}, "Notes/6.jpg"},
        {"last only", {80}, "Notes/80.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path url = root_ / "many.vindelpack";
        std::vector<ZipFixtureEntry> entries;
        for (int i = 1; i <= 80; ++i) {
            const std::string base = "Notes/" + std::to_string(i);
            const bool cut = std::find(c.damaged.begin(), c.damaged.end(), i) != c.damaged.end();
            entries.push_back({base + ".note", metadata(std::to_string(i))});
            entries.push_back({base + ".png", cut && i % 2 ? png.substr(0, png.size() / 2) : png});
            entries.push_back({base + ".jpg", cut && i % 2 == 0 ? jpg.substr(0, jpg.size() - 40) : jpg});
        }
        ASSERT_TRUE(fnd::test::writeZip(url, entries));
        const auto result = importArchive(url);
        EXPECT_FALSE(result.success);
        ASSERT_TRUE(result.error);
        ASSERT_TRUE(result.error->userInfo.count("entry")) << result.error->description();
        EXPECT_EQ(result.error->userInfo.at("entry").stringValue(), c.told) << result.error->description();
        EXPECT_TRUE(target_->notes().get().empty());
    }
}

} // namespace

namespace {

// An archive of `count` notes annotated "1" … "count", each with the same small pictures.
std::vector<ZipFixtureEntry> numberedNotes(int count) {
    const std::string png = text(picture(true)), jpg = text(picture(false));
    std::vector<ZipFixtureEntry> entries = {{"Notes/"}};
    for (int i = 1; i <= count; ++i) {
        const std::string base = "Notes/" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        entries.push_back({base + ".note", ArchiveTest::metadataFor(std::to_string(i))});
        entries.push_back({base + ".png", png});
        entries.push_back({base + ".jpg", jpg});
    }
    return entries;
}

// The annotations of a store's notes, sorted by number, each as often as a note has it.
std::vector<int> annotationsOf(const std::shared_ptr<VDLocalNoteStore>& store) {
    std::vector<int> numbers;
    for (const auto& note : store->notes().get()) {
        numbers.push_back(std::stoi(note->annotation().value_or("0")));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::vector<int> oneToN(int count) {
    std::vector<int> numbers(count);
    std::iota(numbers.begin(), numbers.end(), 1);
    return numbers;
}

} // namespace

// The store's disk fills up while the third batch's pictures are written (the file writers' full-disk seam: every
// picture written into the store after the first nine notes' meets ENOSPC). The first two batches (1 and 8 notes)
// stay, and the failure says so and what a retry does; the retry on a disk with room again makes only the other
// three, so that every note of the archive is in the store once. An import after one that made every note makes
// them all again, as a user who imports an archive twice asks for.
TEST_F(ArchiveTest, AnImportEndedByAFullDiskSaysWhatStaysAndARetryMakesOnlyTheRest) {
    const fs::path url = root_ / "notes.vindelpack";
    ASSERT_TRUE(fnd::test::writeZip(url, numberedNotes(12)));
    const fs::path transient = target_->transientResourcesDirectoryURL();
    std::atomic<int> pictures{0};
    fnd::AtomicFileWriter::setFaultHook([&](fnd::AtomicFileWriter::Step step, const fs::path& destination) {
        const bool picture = step == fnd::AtomicFileWriter::Step::Write && destination.parent_path() == transient;
        return picture && ++pictures > 18 ? ENOSPC : 0;
    });
    auto result = importArchive(url);
    fnd::AtomicFileWriter::setFaultHook(nullptr);
    EXPECT_FALSE(result.success);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, ENOSPC);
    const std::string said = result.error->localizedDescription();
    EXPECT_EQ(said.find("9 of the archive's 12 notes are in the store; the import stopped there: "), 0u) << said;
    EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
    EXPECT_NE(said.find("Opening the archive again makes only the other 3."), std::string::npos) << said;
    EXPECT_EQ(result.notes.size(), 9u);
    EXPECT_EQ(annotationsOf(target_), oneToN(9));

    result = importArchive(url);
    ASSERT_TRUE(result.success) << (result.error ? result.error->description() : "");
    EXPECT_EQ(result.notes.size(), 12u) << "the nine made before, then the three made now";
    EXPECT_EQ(annotationsOf(target_), oneToN(12));
    EXPECT_EQ(result.progress.back(), 1.0f);

    result = importArchive(url);
    ASSERT_TRUE(result.success) << (result.error ? result.error->description() : "");
    std::vector<int> twice = oneToN(12);
    twice.insert(twice.end(), twice.begin(), twice.end());
    std::sort(twice.begin(), twice.end());
    EXPECT_EQ(annotationsOf(target_), twice);
}

// A stop keeps the notes made, and the next import makes the rest; a note of the earlier import that was deleted
// meanwhile is made again, since the store no longer holds it.
TEST_F(ArchiveTest, AnImportAfterAStopMakesWhatTheStoreDoesNotHold) {
    const fs::path url = root_ / "notes.vindelpack";
    ASSERT_TRUE(fnd::test::writeZip(url, numberedNotes(12)));
    auto result = importArchive(url, 2);
    ASSERT_FALSE(result.success);
    ASSERT_EQ(result.notes.size(), 9u);
    fnd::Error error;
    ASSERT_TRUE(target_->removeNote(result.notes[4], &error)) << error.description();
    fnd::MainLoop::runUntil([&] { return target_->notes().get().size() == 8; }, 20);
    ASSERT_EQ(target_->notes().get().size(), 8u);

    result = importArchive(url);
    ASSERT_TRUE(result.success) << (result.error ? result.error->description() : "");
    EXPECT_EQ(annotationsOf(target_), oneToN(12));
}

// The space the notes' files take is looked at before anything is written: an archive larger than the free space
// of the store's folder (a small file system mounted for the test) is refused at once with a sentence that says
// so, and leaves no note and no file. Skipped where file systems cannot be mounted.
TEST_F(ArchiveTest, AnArchiveLargerThanTheFreeSpaceIsRefusedBeforeAnyNote) {
    const fs::path small = root_ / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) {
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    auto store = localstoretest::openStore(small / "target.notestore");
    ASSERT_TRUE(store);
    // Two notes whose pictures do not compress: 2.4 MB of files for a 2 MB file system.
    std::vector<std::uint8_t> noise(1100 * 1100);
    std::uint32_t seed = 1;
    for (auto& value : noise) {
        seed = seed * 1664525u + 1013904223u;
        value = std::uint8_t(seed >> 24);
    }
    fnd::Data png;
    std::string encodeError;
    ASSERT_TRUE(gfx::codecs::encodePNG(gfx::makeGrayImage(1100, 1100, noise), {}, png, encodeError)) << encodeError;
    const std::string jpg = text(picture(false));
    const fs::path url = root_ / "large.vindelpack";
    ASSERT_TRUE(fnd::test::writeZip(url, {{"Notes/a.note", metadataFor("a")},
                                          {"Notes/a.png", text(png)},
                                          {"Notes/a.jpg", jpg},
                                          {"Notes/b.note", metadataFor("b")},
                                          {"Notes/b.png", text(png)},
                                          {"Notes/b.jpg", jpg}}));
    bool done = false;
    std::optional<fnd::Error> refused;
    std::vector<VDNotePtr> made;
    importNotesFromArchiveAtURL(
        *controller_, url, store, [](float, bool*) {},
        [&](bool, const std::vector<VDNotePtr>& notes, const std::optional<fnd::Error>& error) {
            done = true;
            made = notes;
            refused = error;
        });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 20));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, ENOSPC);
    const std::string said = refused->localizedDescription();
    EXPECT_EQ(said.find("The file \"large.vindelpack\" cannot be imported: its 2 notes need "), 0u) << said;
    EXPECT_NE(said.find(" and the disk that holds " + store->transientResourcesDirectoryURL().string() + " has "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("No note was made: free some space on that disk and open the archive again."),
              std::string::npos)
        << said;
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(store->notes().get().empty());
    EXPECT_TRUE(fnd::test::filesUnder(store->transientResourcesDirectoryURL()).empty());
    store.reset();
    fnd::MainLoop::runUntil([] { return false; }, 0.05);
}
