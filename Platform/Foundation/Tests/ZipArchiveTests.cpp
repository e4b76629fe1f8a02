#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "Foundation/Tests/TestFolders.h"
#include "Foundation/Tests/ZipFixtures.h"
#include "Foundation/ZipArchive.h"

namespace {

namespace fs = std::filesystem;
using fnd::test::ZipFixtureEntry;

class ZipArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fnd::test::freshTestFolder("vindel-zip");
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(ZipArchiveTest, WrittenEntriesReadBackInOrderWithModesAndMethods) {
    const fs::path path = folder_ / "a.zip";
    const std::string text(5000, 'a');
    ASSERT_TRUE(fnd::test::writeZip(path, {{"Notes/", "", false, 040755},
                                           {"Notes/one.note", text, true},
                                           {"Notes/one.png", "\x89PNG raw", false},
                                           {"Notes/empty.jpg", "", false}}));
    // The system's unzip accepts the file.
    EXPECT_EQ(std::system(("unzip -tqq '" + path.string() + "' >/dev/null 2>&1").c_str()), 0);

    fnd::Error error;
    auto reader = fnd::ZipReader::open(path, &error);
    ASSERT_TRUE(reader) << error.description();
    ASSERT_TRUE(reader->check({}, &error)) << error.description();
    const auto& entries = reader->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "Notes/");
    EXPECT_TRUE(entries[0].isDirectory());
    EXPECT_EQ(entries[0].mode(), 040755u);
    EXPECT_EQ(entries[1].host, static_cast<std::uint8_t>(fnd::ZipHost::Unix));
    EXPECT_EQ(entries[1].mode(), 0100644u);
    EXPECT_TRUE(entries[1].isRegularFile());
    EXPECT_EQ(entries[1].method, 8u);
    EXPECT_LT(entries[1].compressedSize, entries[1].uncompressedSize);
    EXPECT_EQ(entries[2].method, 0u);
    EXPECT_EQ(entries[2].lastComponent(), "one.png");

    auto data = reader->readData(1, 1 << 20, &error);
    ASSERT_TRUE(data) << error.description();
    EXPECT_EQ(std::string(data->begin(), data->end()), text);
    data = reader->readData(3, 1 << 20, &error);
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->empty());
    // The cap refuses before reading.
    EXPECT_FALSE(reader->readData(1, 100, &error));
    EXPECT_EQ(error.code, fnd::ZipArchiveErrorTooLarge);
}

// A duplicate reads the file its first reader opened, with that reader's directory, even once another archive has
// taken the path; the two read independently, each entry in whatever order.
TEST_F(ZipArchiveTest, DuplicateReadsTheSameOpenFile) {
    const fs::path path = folder_ / "a.zip";
    ASSERT_TRUE(fnd::test::writeZip(path, {{"one.note", std::string(3000, 'o'), true}, {"two.png", "two", false}}));
    fnd::Error error;
    auto reader = fnd::ZipReader::open(path, &error);
    ASSERT_TRUE(reader) << error.description();
    ASSERT_TRUE(fnd::test::writeZip(folder_ / "b.zip", {{"other.note", "other", true}}));
    fs::rename(folder_ / "b.zip", path);

    auto second = reader->duplicate(&error);
    ASSERT_TRUE(second) << error.description();
    ASSERT_EQ(second->entries().size(), 2u);
    EXPECT_EQ(second->entries()[1].name, "two.png");
    auto two = second->readData(1, 1 << 20, &error);
    auto one = reader->readData(0, 1 << 20, &error);
    auto oneAgain = second->readData(0, 1 << 20, &error);
    ASSERT_TRUE(two && one && oneAgain) << error.description();
    EXPECT_EQ(std::string(two->begin(), two->end()), "two");
    EXPECT_EQ(*one, *oneAgain);
    EXPECT_EQ(one->size(), 3000u);
    reader.reset();
    EXPECT_TRUE(second->readData(1, 1 << 20, &error)) << error.description();
}

// Entries larger than the writer's buffer have their headers completed after those were written to the file, and
// every deflated entry reuses one stream: each entry must still read back whole, with its CRC, as unzip sees it.
TEST_F(ZipArchiveTest, LargeAndManyEntriesReadBackWhole) {
    std::string noise(3u << 20, '\0');
    std::uint32_t state = 1;
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    std::vector<ZipFixtureEntry> entries = {{"big.bin", noise, false},
                                            {"big.txt", std::string(3u << 20, 'x'), true},
                                            {"empty.note", "", true},
                                            {"noise.note", noise.substr(0, 200000), true}};
    for (int i = 0; i < 40; ++i) {
        entries.push_back(
            {"small-" + std::to_string(i) + ".note", std::string(100 + i * 37, char('a' + i % 26)), true});
    }
    const fs::path path = folder_ / "large.zip";
    ASSERT_TRUE(fnd::test::writeZip(path, entries));
    EXPECT_EQ(std::system(("unzip -tqq '" + path.string() + "' >/dev/null 2>&1").c_str()), 0);

    fnd::Error error;
    auto reader = fnd::ZipReader::open(path, &error);
    ASSERT_TRUE(reader) << error.description();
    ASSERT_EQ(reader->entries().size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto data = reader->readData(i, 8u << 20, &error);
        ASSERT_TRUE(data) << entries[i].name << ": " << error.description();
        EXPECT_TRUE(std::string(data->begin(), data->end()) == entries[i].data) << entries[i].name;
        EXPECT_EQ(reader->entries()[i].method, entries[i].compress ? 8u : 0u) << entries[i].name;
    }
}

TEST_F(ZipArchiveTest, ModesOfOtherHostsComeFromDOSAttributes) {
    fnd::ZipEntryInfo entry;
    entry.host = 0;
    entry.externalAttributes = 0x20;
    EXPECT_EQ(entry.mode(), 0100644u);
    entry.externalAttributes = 0x21;
    EXPECT_EQ(entry.mode(), 0100444u);
    entry.externalAttributes = 0x10;
    EXPECT_TRUE(entry.isDirectory());
    entry.host = 10;
    entry.externalAttributes = 0x08;
    EXPECT_FALSE(entry.isRegularFile());
    entry.host = 19; // another host: never a regular file
    entry.externalAttributes = 0100644u << 16;
    EXPECT_FALSE(entry.isRegularFile());
    // A symlink's mode has 0x8000 set but is no regular file.
    entry.host = 3;
    entry.externalAttributes = 0120777u << 16;
    EXPECT_FALSE(entry.isRegularFile());
}

// Writers that record a Unix host but no file type (Python's zipfile.writestr: permission bits alone, or 0): the
// name decides between a file and a folder, and the directory check takes both.
TEST_F(ZipArchiveTest, UnixModesWithoutATypeFollowTheName) {
    const fs::path path = folder_ / "untyped.zip";
    ASSERT_TRUE(fnd::test::writeZip(path, {{"Notes/", "", false, 0},
                                           {"Notes/none.png", "png", false, 0},
                                           {"Notes/owner.jpg", "jpg", false, 0600},
                                           {"Notes/all.note", "{}", true, 0644}}));
    fnd::Error error;
    auto reader = fnd::ZipReader::open(path, &error);
    ASSERT_TRUE(reader) << error.description();
    ASSERT_TRUE(reader->check({}, &error)) << error.description();
    const auto& entries = reader->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[0].isDirectory());
    EXPECT_FALSE(entries[0].isRegularFile());
    for (std::size_t i = 1; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(entries[i].mode() & fnd::kZipModeTypeMask, 0u);
        EXPECT_TRUE(entries[i].isRegularFile());
        EXPECT_FALSE(entries[i].isDirectory());
    }
}

TEST_F(ZipArchiveTest, HostileDirectoriesAreRefusedNamingTheEntry) {
    struct Case {
        const char* label;
        std::vector<ZipFixtureEntry> entries;
        // A patch of the second entry's central header after writing: field, value (none when field is 0).
        std::size_t field = 0;
        std::uint32_t value = 0;
        const char* entry;
        const char* reason;
    };
    const std::string big(2 << 20, '\0');
    const std::vector<Case> cases = {
        {"dotdot", {{"a", "x"}, {"Notes/../../evil", "x"}}, 0, 0, "Notes/../../evil", ".."},
        {"absolute", {{"a", "x"}, {"/etc/evil", "x"}}, 0, 0, "/etc/evil", "absolute"},
        {"drive", {{"a", "x"}, {"C:\\evil", "x"}}, 0, 0, "C:\\evil", "absolute"},
        {"backslash dotdot", {{"a", "x"}, {"x\\..\\..\\evil", "x"}}, 0, 0, "x\\..\\..\\evil", ".."},
        {"symlink", {{"a", "x"}, {"link", "/etc/passwd", false, 0120777}}, 0, 0, "link", "symbolic link"},
        {"device", {{"a", "x"}, {"dev", "", false, 0020644}}, 0, 0, "dev", "device"},
        {"encrypted", {{"a", "x"}, {"secret", "x"}}, fnd::test::kCentralFlag, 1, "secret", "encrypted"},
        {"huge", {{"a", "x"}, {"big", "x", true}}, fnd::test::kCentralUncompressedSize, 200u << 20, "big", "declares"},
        {"bomb", {{"a", "x"}, {"zeros", big, true}}, 0, 0, "zeros", "ratio"},
        {"duplicate", {{"a", "x"}, {"a", "y"}}, 0, 0, "a", "two entries"},
        {"past end",
         {{"a", "x"}, {"b", "xyz", true}},
         fnd::test::kCentralCompressedSize,
         1u << 30,
         "b",
         "past the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = folder_ / (std::string(c.label) + ".zip");
        ASSERT_TRUE(fnd::test::writeZip(path, c.entries));
        if (c.field) {
            ASSERT_TRUE(fnd::test::patchCentralField(path, 1, c.field, c.value));
        }
        fnd::Error error;
        auto reader = fnd::ZipReader::open(path, &error);
        ASSERT_TRUE(reader) << error.description();
        EXPECT_FALSE(reader->check({}, &error));
        EXPECT_EQ(error.code, fnd::ZipArchiveErrorUnsafe);
        EXPECT_EQ(error.userInfo["entry"].stringValue(), c.entry);
        EXPECT_NE(error.userInfo["reason"].stringValue().find(c.reason), std::string::npos)
            << error.userInfo["reason"].stringValue();
        EXPECT_NE(error.localizedDescription().find(path.filename().string()), std::string::npos);
    }
}

TEST_F(ZipArchiveTest, DamagedFilesFailToOpenOrToRead) {
    const fs::path path = folder_ / "a.zip";
    ASSERT_TRUE(fnd::test::writeZip(path, {{"a.txt", std::string(3000, 'q'), true}, {"b.txt", "plain", false}}));
    const auto bytes = fnd::test::readBytes(path);

    // Truncated: the central directory is gone.
    const fs::path truncated = folder_ / "truncated.zip";
    fnd::test::writeBytes(truncated, {bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)});
    fnd::Error error;
    EXPECT_FALSE(fnd::ZipReader::open(truncated, &error));
    EXPECT_EQ(error.code, fnd::ZipArchiveErrorOpen);
    EXPECT_FALSE(fnd::ZipReader::open(folder_ / "missing.zip", &error));
    fnd::test::writeBytes(folder_ / "text.zip", {'h', 'e', 'l', 'l', 'o'});
    EXPECT_FALSE(fnd::ZipReader::open(folder_ / "text.zip", &error));

    // Stored bytes changed after the fact: the headers agree, the CRC does not.
    const fs::path badCRC = folder_ / "crc.zip";
    auto changed = bytes;
    const std::string plain = "plain";
    auto at = std::search(changed.begin(), changed.end(), plain.begin(), plain.end());
    ASSERT_NE(at, changed.end());
    *at = 'P';
    fnd::test::writeBytes(badCRC, changed);
    auto reader = fnd::ZipReader::open(badCRC, &error);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->readData(0, 1 << 20, &error));
    EXPECT_FALSE(reader->readData(1, 1 << 20, &error));
    EXPECT_EQ(error.code, fnd::ZipArchiveErrorChecksum);
    EXPECT_EQ(error.userInfo["entry"].stringValue(), "b.txt");
    // A directory whose CRC disagrees with the entry's own header does not open the entry.
    ASSERT_TRUE(fnd::test::patchCentralField(badCRC, 0, fnd::test::kCentralCRC, 0x12345678));
    reader = fnd::ZipReader::open(badCRC, &error);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->readData(0, 1 << 20, &error));

    // More data than the directory declares.
    const fs::path longer = folder_ / "longer.zip";
    fs::copy_file(path, longer);
    ASSERT_TRUE(fnd::test::patchCentralField(longer, 0, fnd::test::kCentralUncompressedSize, 1000));
    reader = fnd::ZipReader::open(longer, &error);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->readData(0, 1 << 20, &error));

    // Damaged deflate data.
    auto damaged = bytes;
    for (std::size_t i = 40; i < 60; ++i) {
        damaged[i] ^= 0x5a;
    }
    fnd::test::writeBytes(folder_ / "damaged.zip", damaged);
    reader = fnd::ZipReader::open(folder_ / "damaged.zip", &error);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->readData(0, 1 << 20, &error));
}

TEST_F(ZipArchiveTest, AFailingProviderStopsTheEntryWithItsError) {
    auto writer = fnd::ZipWriter::create(folder_ / "a.zip");
    ASSERT_TRUE(writer);
    fnd::Error error;
    EXPECT_FALSE(writer->addFile(
        "x", false,
        [](fnd::Error* e) {
            fnd::setError(e, fnd::Error("test", 42));
            return std::optional<fnd::Data>();
        },
        &error));
    EXPECT_EQ(error, fnd::Error("test", 42));
    EXPECT_FALSE(writer->addFile(
        "y", false, [](fnd::Error*) { return std::optional<fnd::Data>(); }, &error));
    EXPECT_EQ(error.code, fnd::ZipArchiveErrorNoData);
    EXPECT_EQ(writer->entryCount(), 0u);
    EXPECT_TRUE(writer->close());
    EXPECT_FALSE(fnd::ZipWriter::create(folder_ / "no" / "such" / "folder.zip", &error));
    EXPECT_EQ(error.code, fnd::ZipArchiveErrorOpen);
    EXPECT_NE(error.localizedDescription().find("cannot be created: No such file or directory"), std::string::npos)
        << error.localizedDescription();
}

// A write the file system refuses says why, wherever the writer meets it: an entry larger than the writer's buffer
// meets it while it is added, a small one when the archive is closed.
TEST_F(ZipArchiveTest, WritesTheDiskRefusesSayWhatTheDiskSaid) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const std::size_t size : {std::size_t(3) << 20, std::size_t(100)}) {
        SCOPED_TRACE(size);
        auto writer = fnd::ZipWriter::create("/dev/full");
        ASSERT_TRUE(writer);
        fnd::Error error;
        const bool added = writer->addFile(
            "Notes/Note 0001.png", false, [size](fnd::Error*) { return fnd::Data(size, 7); }, &error);
        const bool closed = added && writer->close(&error);
        EXPECT_FALSE(closed);
        EXPECT_EQ(error.code, fnd::ZipArchiveErrorWrite);
        EXPECT_NE(error.localizedDescription().find(": No space left on device"), std::string::npos)
            << error.localizedDescription();
    }
}

} // namespace
