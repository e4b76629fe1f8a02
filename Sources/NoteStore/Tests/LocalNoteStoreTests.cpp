/*
 * Checks the local note store at two levels, against real files in a temporary sandbox. The
 * LocalNoteStoreTest cases call pushes, pulls and listings directly and compare the results with
 * the files in "Notes", where a note's metadata file decides whether the note exists and what its
 * hash is. The LocalStoreSyncTest cases start syncing and let the store's own queues do the
 * pushing and refreshing, with a manual clock moved by advanceUntil. Both fixtures depend on
 * order: the sandbox root, and in the second the clock, must be in place before the store opens
 * and stay until it is gone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "EXLogCapture.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Sandbox.h"
#include "LocalStoreTestSupport.h"
#include "VDLocalNoteStore.h"
#include "VDNoteFormats.h"
#include "VDNoteStoreTestAccess.h"

using localstoretest::bytes;
using localstoretest::readText;

namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// line looks at the file. An existing file is replaced.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Sets a file's modification time (seconds since 1970 and nanoseconds).
void setModificationTime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
    // The first element is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time, the one the note hash is made from.
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    // A fatal assertion returns from this helper only; the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The timestamps run from 1 to 6, a different number for each field, so that a field written or
// read under another's key shows up. The pull test, for instance, expects 3 for the creation date.
VDNoteEntry noteEntry(const std::string& annotation, std::optional<std::string> storeId = std::nullopt) {
    VDNoteEntry entry{
        {VDNoteEntryKeyAnnotation, fnd::Value(annotation)},
        {VDNoteEntryKeyAnnotationTimestamp, fnd::Value(1)},
        {VDNoteEntryKeyInfoTimestamp, fnd::Value(2)},
        {VDNoteEntryKeyCreationDate, fnd::Value(fnd::Date{500000000.0})},
        {VDNoteEntryKeyCreationDateTimestamp, fnd::Value(3)},
        {VDNoteEntryKeyTags, vd_valueFromTags({"work"})},
        {VDNoteEntryKeyTagsTimestamp, fnd::Value(4)},
        {VDNoteEntryKeyImageTimestamp, fnd::Value(5)},
        {VDNoteEntryKeyThumbnailTimestamp, fnd::Value(6)},
        {VDNoteEntryKeyModified, fnd::Value(true)},
        {VDNoteEntryKeyStoreHash, fnd::Value(0)},
    };
    // Without an identifier the key is absent, not empty, which is what the test of misused pushes
    // relies on.
    if (storeId) {
        entry[VDNoteEntryKeyStoreId] = fnd::Value(*storeId);
    }
    return entry;
}

// The arguments are positional: pushPlan(true, true, true) creates a note with both files,
// pushPlan(false, false, false) rewrites the metadata alone, and a fourth true asks for a
// deletion.
VDNotePushPlan pushPlan(bool create, bool image, bool thumbnail, bool remove = false) {
    return {.create = create, .remove = remove, .includeImage = image, .includeThumbnail = thumbnail};
}

// A fresh sandbox with the local store's folder per test.
class LocalNoteStoreTest : public ::testing::Test {
protected:
    // Process id and test name make up the folder name, so tests running in parallel processes do
    // not share files. What an aborted run with the same name left is removed first. The root has
    // to be set before the Documents path is asked for and the store is opened.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("localstore-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fnd::Sandbox::setRoot(root_);
        url_ = fnd::Sandbox::path(fnd::Sandbox::Folder::Documents) / "Note Stores" / "Local.notestore";
        fnd::Error error;
        store_ = VDNoteStore::open<VDLocalNoteStore>(url_, {{"storeType", fnd::Value("local")}}, &error);
        ASSERT_TRUE(store_) << error.description();
        notes_ = url_ / "Notes";
    }
    void TearDown() override {
        // The store is null here when a test gave it up itself, as the monitor test does, or when
        // opening failed.
        if (store_) {
            // A running monitor owns a reference to the store, so the reset below would not
            // destroy it. Stopping is also done when no monitor runs.
            store_->stopTrackingNotesDirectory();
        }
        store_.reset();
        // Blocks still waiting on the main loop run while the sandbox exists, before its root is
        // cleared and the folder deleted.
        fnd::MainLoop::drain();
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }

    // Transient files as a note change leaves them; returns the entry naming them.
    VDNoteEntry withTransientFiles(VDNoteEntry entry, const std::string& image, const std::string& thumbnail) {
        // Image and thumbnail share one transient name; the flag passed to writeTransientData
        // keeps the two files apart.
        std::string name = VDNoteStoreTestAccess::generateNewTransientName();
        EXPECT_TRUE(VDNoteStoreTestAccess(store_).writeTransientData(bytes(image), false, name));
        EXPECT_TRUE(VDNoteStoreTestAccess(store_).writeTransientData(bytes(thumbnail), true, name));
        entry[VDNoteEntryKeyTransientImageName] = fnd::Value(name);
        entry[VDNoteEntryKeyTransientThumbnailName] = fnd::Value(name);
        return entry;
    }

    // Creates a note with image and thumbnail; its descriptor.
    VDNoteDescriptor createNote(const std::string& annotation, const std::string& image = "PNG",
                                const std::string& thumbnail = "JPG") {
        VDNoteDescriptor descriptor;
        fnd::Error error;
        // The "TMP-1" identifier is only what a new note carries before its push. The descriptor
        // returned holds the identifier the store chose, and tests must use that one to find the
        // files.
        EXPECT_TRUE(store_->pushNote(withTransientFiles(noteEntry(annotation, "TMP-1"), image, thumbnail),
                                     pushPlan(true, true, true), &descriptor, &error))
            << error.description();
        return descriptor;
    }

    // Names in "Notes", hidden ones included.
    std::set<std::string> notesFolderContents() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(notes_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path root_;
    fs::path url_;
    fs::path notes_;
    std::shared_ptr<VDLocalNoteStore> store_;
};

// ---- Store class and folder ------------------------------------------------------------------------------------

TEST_F(LocalNoteStoreTest, ConstantAnswersAndRegistration) {
    EXPECT_EQ(VDLocalNoteStore::serviceName(), "Local");
    EXPECT_EQ(store_->type(), "local");
    EXPECT_EQ(store_->localizedNameKey(), "storename_local");
    EXPECT_FALSE(store_->name().empty());
    EXPECT_FALSE(store_->usesImageCache());
    EXPECT_FALSE(store_->isReadOnly());
    // Opening alone makes the folder; syncing has not been started at this point.
    EXPECT_TRUE(fs::is_directory(notes_));
    EXPECT_EQ(store_->notesContainerDirectoryURL(), notes_);
    EXPECT_EQ(store_->metadataURLForPrefix("P"), notes_ / "P-meta.json");

    VDLocalNoteStore::registerClass();
    auto cls = VDNoteStore::classForStoreType("local");
    // Comes before the assertion, which would leave the test at once on failure and keep the class
    // registered for the tests after it.
    VDNoteStore::unregisterStoreClass("VDLocalNoteStore");
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->serviceName(), "Local");
    EXPECT_FALSE(cls->supportsMultipleInstances);
    fs::path other = root_ / "Other.notestore";
    // Uses the registered factory with an empty configuration and no error pointer, and the folder
    // and type still come out right.
    auto made = cls->create(other, {}, nullptr);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->type(), "local");
    EXPECT_TRUE(fs::is_directory(other / "Notes"));
}

// ---- Prefixes and hashes ---------------------------------------------------------------------------------------

TEST_F(LocalNoteStoreTest, TakenPrefixesGetACounter) {
    // Asking reserves nothing: the proposal stays free until a file with that prefix exists, and
    // is then refused.
    EXPECT_EQ(store_->availablePrefixForProposedPrefix("20240501-AB12"), "20240501-AB12");
    writeText(notes_ / "20240501-AB12-image.png", "x");
    EXPECT_EQ(store_->availablePrefixForProposedPrefix("20240501-AB12"), "20240501-AB12-1");
    writeText(notes_ / "20240501-AB12-1-image.png", "x");
    // The counter goes to the first free number. With the plain prefix and "-1" both taken by an
    // image, the answer is "-2".
    EXPECT_EQ(store_->availablePrefixForProposedPrefix("20240501-AB12"), "20240501-AB12-2");
    // A thumbnail alone takes nothing; a note without image still owns its prefix.
    writeText(notes_ / "P-thumb.jpg", "x");
    EXPECT_EQ(store_->availablePrefixForProposedPrefix("P"), "P");
    writeText(notes_ / "P-meta.json", "{}");
    EXPECT_EQ(store_->availablePrefixForProposedPrefix("P"), "P-1");
}

TEST_F(LocalNoteStoreTest, HashComesFromMetadataTimeAndSize) {
    constexpr std::int64_t k2001 = 978307200;
    struct Case {
        const char* what;
        std::int64_t seconds; // since 1970
        long nanoseconds;
        std::size_t size;
        std::uint64_t hash;
    };
    // In these sums m is the metadata file's modification time in tenths of a second since 2001
    // and s its size in bytes. The first term is m / s, the second m + s and the last m * s / (m +
    // s), all in integer division. For the first case the last term is 2,450,000,000,000 /
    // 7,000,000,350, just under 350, hence 349. The second case adds up to 12 + 133 + 0 + 9 = 154.
    const Case cases[] = {
        // m = 7,000,000,000 tenths, s = 350: 20,000,000 + 7,000,000,350 + 0 + 349.
        {"700,000,000 s after 2001", k2001 + 700000000, 0, 350, 7020000699ULL},
        // Tenths are truncated: 12.34 s gives m = 123; s = 10: 12 + 133 + 0 + 1230 / 133.
        {"fraction of a tenth", k2001 + 12, 340000000, 10, 12ULL + 133ULL + 0ULL + 9ULL},
        // Before 2001 m is 0: 0 + 350 + 350 + 0.
        {"before 2001", k2001 - 5, 0, 350, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(notes_ / "N-meta.json", std::string(c.size, ' '));
        // Must follow the write, which sets the modification time to the present.
        setModificationTime(notes_ / "N-meta.json", c.seconds, c.nanoseconds);
        fnd::Error error;
        EXPECT_EQ(store_->hashForStoreId("N", &error), c.hash);
        EXPECT_EQ(error, fnd::Error());
    }

    // The size counts the image and thumbnail that exist; a missing one counts 0 and reports its error.
    writeText(notes_ / "N-image.png", std::string(1000, 'i'));
    std::uint64_t size = 0;
    fnd::Error error;
    // Still works on the file of the last case, 350 bytes dated before 2001. The new image leaves
    // the hash at 700, because only the metadata file enters it, while the reported size grows to
    // 350 + 1000.
    EXPECT_EQ(store_->hashForStoreId("N", &size, &error), 700u);
    EXPECT_EQ(size, 1350u);
    // The absent thumbnail is reported although the hash is valid, so an error set here does not
    // mean that hashing failed; a hash of 0 does.
    EXPECT_EQ(error.code, ENOENT);

    // No metadata file: hash 0, the missing-file error.
    fnd::Error missing;
    EXPECT_EQ(store_->hashForStoreId("Gone", &size, &missing), 0u);
    // The variable held 1350 from the call above, so this shows that the output is reset and not
    // left as it was.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(missing.domain, fnd::kPOSIXErrorDomain);
    EXPECT_EQ(missing.code, ENOENT);
}

// ---- Push ------------------------------------------------------------------------------------------------------

TEST_F(LocalNoteStoreTest, CreatedNoteBecomesThreeFilesUnderItsDatePrefix) {
    VDNoteDescriptor descriptor = createNote("hello", "PNG-BYTES", "JPG-BYTES");
    // Eight digits, a dash and four upper-case hexadecimal digits, such as 20240501-AB12. A
    // counter would be added only if that prefix were taken.
    EXPECT_TRUE(std::regex_match(descriptor.storeId, std::regex("[0-9]{8}-[0-9A-F]{4}"))) << descriptor.storeId;
    EXPECT_NE(descriptor.noteHash, 0u);
    // The hash in the descriptor has to be that of the finished file; otherwise the next listing
    // would make the note look changed from outside.
    EXPECT_EQ(descriptor.noteHash, store_->hashForStoreId(descriptor.storeId));
    EXPECT_FALSE(descriptor.creationDate);
    const std::string& id = descriptor.storeId;
    EXPECT_EQ(notesFolderContents(), (std::set<std::string>{id + "-image.png", id + "-thumb.jpg", id + "-meta.json"}));
    EXPECT_EQ(readText(notes_ / (id + "-image.png")), "PNG-BYTES");
    EXPECT_EQ(readText(notes_ / (id + "-thumb.jpg")), "JPG-BYTES");

    // The record reads back as the note's fields, without seal.
    auto pulled = store_->pullNoteForStoreId(id, {}, nullptr);
    ASSERT_TRUE(pulled);
    EXPECT_EQ((*pulled)[VDNoteEntryKeyAnnotation], fnd::Value("hello"));
    EXPECT_EQ((*pulled)[VDNoteEntryKeyStoreHash], fnd::Value(static_cast<std::int64_t>(descriptor.noteHash)));
    EXPECT_EQ(readText(notes_ / (id + "-meta.json")).find("seal"), std::string::npos);

    // The statistics follow a push with an image.
    fnd::Dictionary stats = store_->serviceStatistics();
    EXPECT_EQ(stats[VDNoteStoreStatisticsNoteCount], fnd::Value(1));
    std::uint64_t size = 0;
    (void)store_->hashForStoreId(id, &size);
    // The total covers the note's three files, as hashForStoreId adds them up.
    EXPECT_EQ(stats[VDNoteStoreStatisticsTotalSize], fnd::Value(static_cast<std::int64_t>(size)));
}

TEST_F(LocalNoteStoreTest, UpdateWithoutImageRewritesOnlyTheMetadata) {
    VDNoteDescriptor created = createNote("short", "IMAGE", "THUMB");
    const std::string& id = created.storeId;
    VDNoteDescriptor updated;
    fnd::Error error;
    ASSERT_TRUE(
        store_->pushNote(noteEntry("a much longer annotation", id), pushPlan(false, false, false), &updated, &error));
    EXPECT_EQ(error, fnd::Error());
    EXPECT_EQ(updated.storeId, id);
    // The longer text changes the size of the metadata file, so the hash differs even if both
    // writes fall within the same tenth of a second.
    EXPECT_NE(updated.noteHash, created.noteHash);
    EXPECT_EQ(readText(notes_ / (id + "-image.png")), "IMAGE");
    EXPECT_EQ(readText(notes_ / (id + "-thumb.jpg")), "THUMB");
    EXPECT_EQ((*store_->pullNoteForStoreId(id, {}, nullptr))[VDNoteEntryKeyAnnotation],
              fnd::Value("a much longer annotation"));
    EXPECT_EQ(notesFolderContents().size(), 3u); // no staging file left behind
}

TEST_F(LocalNoteStoreTest, FailedPushLeavesTheFolderAsItWas) {
    // A create whose thumbnail cannot be copied: nothing of it stays, so a retry starts from a free prefix.
    VDNoteEntry entry = withTransientFiles(noteEntry("new", "TMP-1"), "PNG", "JPG");
    // The image can be copied but this name has no file behind it, so the push fails with part of
    // its work possible and has to take back whatever it had put in place.
    entry[VDNoteEntryKeyTransientThumbnailName] = fnd::Value("TRA-missing");
    // Recognisable values that a failed push must not overwrite.
    VDNoteDescriptor descriptor{"untouched", 7, std::nullopt};
    fnd::Error error;
    EXPECT_FALSE(store_->pushNote(entry, pushPlan(true, true, true), &descriptor, &error));
    EXPECT_EQ(error.domain, fnd::kPOSIXErrorDomain);
    EXPECT_EQ(descriptor.storeId, "untouched");
    EXPECT_TRUE(notesFolderContents().empty());

    // An update whose image cannot be copied keeps the old metadata and image.
    VDNoteDescriptor created = createNote("old", "OLD-IMAGE");
    VDNoteEntry update = noteEntry("changed", created.storeId);
    update[VDNoteEntryKeyTransientImageName] = fnd::Value("TRA-missing");
    EXPECT_FALSE(store_->pushNote(update, pushPlan(false, true, false), nullptr, &error));
    // An unchanged hash means the metadata file kept both its time and its size, so the failed
    // update did not even rewrite it with the same content.
    EXPECT_EQ(store_->hashForStoreId(created.storeId), created.noteHash);
    EXPECT_EQ(readText(notes_ / (created.storeId + "-image.png")), "OLD-IMAGE");
    EXPECT_EQ(notesFolderContents().size(), 3u);
}

TEST_F(LocalNoteStoreTest, DeletingPush) {
    VDNoteDescriptor created = createNote("to remove");
    VDNoteDescriptor descriptor;
    fnd::Error error;
    ASSERT_TRUE(
        store_->pushNote(noteEntry("x", created.storeId), pushPlan(false, false, false, true), &descriptor, &error));
    // A deletion is reported under the note's identifier with hash 0, the same hash a missing
    // metadata file gives.
    EXPECT_EQ(descriptor, VDNoteDescriptor::descriptorWithStoreId(created.storeId, 0));
    EXPECT_TRUE(notesFolderContents().empty());
    // With the last note gone the statistics are an empty dictionary, not a count of 0.
    EXPECT_TRUE(store_->serviceStatistics().empty());

    // Files already gone: still a success with hash 0.
    descriptor = {};
    // Repeating a deletion must succeed, so that a push tried again after its files went does not
    // fail for good.
    EXPECT_TRUE(
        store_->pushNote(noteEntry("x", created.storeId), pushPlan(false, false, false, true), &descriptor, &error));
    EXPECT_EQ(descriptor.noteHash, 0u);

    // A metadata file that cannot be removed (here a folder with something in it) keeps the note whole and fails.
    fs::create_directories(notes_ / "Stuck-meta.json" / "inside");
    writeText(notes_ / "Stuck-image.png", "IMG");
    // The metadata file has to go first and its failure has to end the deletion. Were the image
    // removed before it, the note would still exist but without its picture.
    EXPECT_FALSE(store_->pushNote(noteEntry("x", "Stuck"), pushPlan(false, false, false, true), nullptr, &error));
    EXPECT_EQ(error.domain, fnd::kPOSIXErrorDomain);
    EXPECT_TRUE(fs::exists(notes_ / "Stuck-image.png"));
}

TEST_F(LocalNoteStoreTest, MisusedPushesRaiseAndUnsafeIdentifiersFail) {
    // Returns the exception's reason, or an empty string when nothing was raised, which then fails
    // the comparison.
    auto raisesWith = [&](const VDNoteEntry& entry, const VDNotePushPlan& plan) -> std::string {
        try {
            (void)store_->pushNote(entry, plan, nullptr, nullptr);
        } catch (const fnd::Exception& e) {
            return e.reason();
        }
        return "";
    };
    EXPECT_EQ(raisesWith(noteEntry("no id"), pushPlan(false, false, false)), "storeId == nil");
    EXPECT_EQ(raisesWith(noteEntry("no transient image", "N"), pushPlan(false, true, false)), "transientName == nil");
    EXPECT_EQ(raisesWith(noteEntry("no transient thumbnail", "N"), pushPlan(false, false, true)),
              "transientName == nil");
    // The checks come before any writing: none of the three raised pushes left a file.
    EXPECT_TRUE(notesFolderContents().empty());

    // An identifier that is no plain file name never reaches outside "Notes".
    writeText(url_ / "outside-meta.json", "{}");
    // Taken as part of a path, "../outside" would lead from "Notes" to the file just written
    // beside it. Its survival with the content "{}" covers both the writing and the deleting push.
    for (const std::string id : {"../outside", "a/b", ".."}) {
        SCOPED_TRACE(id);
        fnd::Error error;
        EXPECT_FALSE(store_->pushNote(noteEntry("x", id), pushPlan(false, false, false), nullptr, &error));
        EXPECT_EQ(error.code, EINVAL);
        EXPECT_FALSE(store_->pushNote(noteEntry("x", id), pushPlan(false, false, false, true), nullptr, &error));
        // A pull does not fail on such an identifier; it answers as for a note that has been
        // removed.
        EXPECT_EQ((*store_->pullNoteForStoreId(id, {}, nullptr))[VDNoteEntryKeyDeleted], fnd::Value(true));
    }
    EXPECT_TRUE(fs::exists(url_ / "outside-meta.json"));
    EXPECT_EQ(readText(url_ / "outside-meta.json"), "{}");
}

// ---- Pull ------------------------------------------------------------------------------------------------------

TEST_F(LocalNoteStoreTest, PullReadsWhatExists) {
    const fnd::Dictionary everything = {{VDNoteStorePullOptionIncludeImage, fnd::Value(true)},
                                        {VDNoteStorePullOptionIncludeThumbnail, fnd::Value(true)}};
    VDNoteDescriptor note = createNote("pulled", "IMG", "THB");
    auto full = store_->pullNoteForStoreId(note.storeId, everything, nullptr);
    ASSERT_TRUE(full);
    // The files' bytes come back inside the entry, and only because the options ask for them.
    EXPECT_EQ((*full)[VDNoteEntryKeyImageData], fnd::Value(bytes("IMG")));
    EXPECT_EQ((*full)[VDNoteEntryKeyThumbnailData], fnd::Value(bytes("THB")));
    EXPECT_EQ((*full)[VDNoteEntryKeyTags], vd_valueFromTags({"work"}));
    EXPECT_EQ((*full)[VDNoteEntryKeyCreationDateTimestamp], fnd::Value(3));

    // Metadata only on request of nothing else; "includeMetadata" NO leaves the fields out.
    auto bare =
        store_->pullNoteForStoreId(note.storeId, {{VDNoteStorePullOptionIncludeMetadata, fnd::Value(false)}}, nullptr);
    // Comparing the whole entry proves that nothing else is in it: the identifier and hash are
    // returned even when metadata is refused.
    EXPECT_EQ(*bare, (VDNoteEntry{{VDNoteEntryKeyStoreId, fnd::Value(note.storeId)},
                                  {VDNoteEntryKeyStoreHash, fnd::Value(static_cast<std::int64_t>(note.noteHash))}}));

    // Only the thumbnail left: neither image nor thumbnail comes back.
    fs::remove(notes_ / (note.storeId + "-image.png"));
    auto noImage = store_->pullNoteForStoreId(note.storeId, everything, nullptr);
    EXPECT_FALSE(noImage->count(VDNoteEntryKeyImageData));
    EXPECT_FALSE(noImage->count(VDNoteEntryKeyThumbnailData));
    EXPECT_TRUE(noImage->count(VDNoteEntryKeyAnnotation));

    // An unreadable record: identifier and hash only.
    writeText(notes_ / "Broken-meta.json", "not json");
    auto broken = store_->pullNoteForStoreId("Broken", {}, nullptr);
    // The pull succeeds although the text cannot be parsed. The hash comes from the file's time
    // and size and not from its content, so it is not 0, and the note does not pass for a removed
    // one.
    EXPECT_EQ(broken->size(), 2u);
    EXPECT_NE((*broken)[VDNoteEntryKeyStoreHash], fnd::Value(0));

    // The metadata file gone: a removed note.
    fs::remove(notes_ / (note.storeId + "-meta.json"));
    // The thumbnail file is still in the folder, yet the note counts as removed: only the metadata
    // file decides.
    EXPECT_EQ(*store_->pullNoteForStoreId(note.storeId, {}, nullptr),
              (VDNoteEntry{{VDNoteEntryKeyStoreId, fnd::Value(note.storeId)},
                           {VDNoteEntryKeyStoreHash, fnd::Value(0)},
                           {VDNoteEntryKeyDeleted, fnd::Value(true)}}));

    try {
        (void)store_->pullNoteForStoreId("", {}, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const fnd::Exception& e) {
        // An empty identifier is treated like a missing one and raises, unlike the unsafe ones
        // above, which are answered as removed notes.
        EXPECT_EQ(e.reason(), "storeId == nil");
    }
}

// ---- Descriptors and statistics --------------------------------------------------------------------------------

TEST_F(LocalNoteStoreTest, DescriptorsAndStatistics) {
    // Empty folder: no notes, no statistics.
    fnd::Error error;
    // Starting on an empty folder must succeed and leave no statistics behind.
    ASSERT_TRUE(store_->startServiceSyncing(&error));
    EXPECT_TRUE(store_->pullNoteDescriptorsWithOptions(std::nullopt, nullptr)->empty());
    EXPECT_TRUE(store_->serviceStatistics().empty());

    // The two notes differ in file sizes, so a total that counted one of them twice would not
    // match.
    VDNoteDescriptor a = createNote("a", std::string(100, 'i'), std::string(10, 't'));
    VDNoteDescriptor b = createNote("b", std::string(200, 'i'), std::string(20, 't'));
    // Left out: a record without "-meta" naming no note, a hidden file, an image without record, a folder.
    writeText(notes_ / "junk.json", "{}");
    writeText(notes_ / ".hidden-meta.json", "{}");
    writeText(notes_ / "Lonely-image.png", "x");
    fs::create_directory(notes_ / "Folder-meta.json");

    auto all = store_->pullNoteDescriptorsWithOptions(std::nullopt, nullptr);
    ASSERT_TRUE(all);
    // Map equality also compares hashes: a listing must give the same descriptor the push
    // returned, or an untouched note would look changed.
    EXPECT_EQ(*all, (VDNoteDescriptorMap{{a.storeId, a}, {b.storeId, b}}));
    std::uint64_t sizeA = 0, sizeB = 0;
    (void)store_->hashForStoreId(a.storeId, &sizeA);
    (void)store_->hashForStoreId(b.storeId, &sizeB);
    // The total is the sum of the two notes alone; the bytes of the stray files written above do
    // not enter it.
    EXPECT_EQ(store_->serviceStatistics(), (fnd::Dictionary{{VDNoteStoreStatisticsNoteCount, fnd::Value(2)},
                                                            {VDNoteStoreStatisticsTotalSize,
                                                             fnd::Value(static_cast<std::int64_t>(sizeA + sizeB))}}));

    // A listing by identifiers gives the ones that exist and leaves the statistics alone.
    fs::remove(notes_ / (b.storeId + "-meta.json"));
    // One note that exists, one whose metadata file has just been removed and one that has only an
    // image; the first alone may come back.
    fnd::Dictionary byIds = {
        {VDNoteStoreDescriptorOptionStoreIds,
         fnd::Value(fnd::Array{fnd::Value(a.storeId), fnd::Value(b.storeId), fnd::Value("Lonely")})}};
    EXPECT_EQ(*store_->pullNoteDescriptorsWithOptions(byIds, nullptr), (VDNoteDescriptorMap{{a.storeId, a}}));
    // Still 2 although only one note is left, because a partial listing cannot know the total.
    EXPECT_EQ(store_->serviceStatistics()[VDNoteStoreStatisticsNoteCount], fnd::Value(2));

    // A start recounts.
    ASSERT_TRUE(store_->startServiceSyncing(&error));
    EXPECT_EQ(store_->serviceStatistics()[VDNoteStoreStatisticsNoteCount], fnd::Value(1));
}

// ---- Folder monitor --------------------------------------------------------------------------------------------

TEST_F(LocalNoteStoreTest, RunningMonitorHoldsTheStoreUntilStopped) {
    // Watches the store without keeping it alive.
    std::weak_ptr<VDLocalNoteStore> weakStore = store_;
    EXPECT_FALSE(store_->isTrackingNotesDirectory());
    store_->startTrackingNotesDirectory();
    // The second start must add no further hold: a single stop below is enough to release the
    // store.
    store_->startTrackingNotesDirectory();
    EXPECT_TRUE(store_->isTrackingNotesDirectory());

    auto held = store_;
    store_.reset();
    held.reset();
    // Both of the test's references are gone, so the one still keeping the store alive is the
    // monitor's.
    EXPECT_FALSE(weakStore.expired());
    // The temporary from lock() keeps the store alive during the call and ends with the statement.
    // The stop must therefore have let go of its own reference by the time it returns, or the next
    // check fails.
    weakStore.lock()->stopTrackingNotesDirectory();
    EXPECT_TRUE(weakStore.expired());
}

// ---- Through the sync engine -----------------------------------------------------------------------------------

// A started local store under a manual clock, driven a second at a time.
class LocalStoreSyncTest : public LocalNoteStoreTest {
protected:
    void SetUp() override {
        // Set before the base fixture opens the store, so that whatever the store schedules waits
        // on this clock and not on real time.
        clock_ = std::make_shared<fnd::ManualClock>(fnd::Date{700000000.0});
        fnd::Clock::setShared(clock_);
        LocalNoteStoreTest::SetUp();
        // A notification centre of its own keeps other stores' notifications out of the test.
        store_->setNotificationCenter(std::make_shared<fnd::NotificationCenter>());
        bool done = false;
        bool started = false;
        store_->startSyncingWithCompletionHandler([&](bool ok, const std::optional<fnd::Error>&) {
            started = ok;
            done = true;
        });
        // The completion arrives through the main loop, which has to be run for it. Two flags tell
        // a start that never answered from one that answered with a failure.
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 5.0));
        ASSERT_TRUE(started);
    }
    void TearDown() override {
        // Skipped if the start failed, as there is nothing to stop then.
        if (store_ && store_->syncStatus().get() == VDSyncStatus::Started) {
            bool done = false;
            store_->stopSyncingWithCompletionHandler([&] { done = true; });
            EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 5.0));
        }
        // Work the clock still holds runs before the sandbox goes, so that nothing is written into it afterwards.
        clock_->advance(10);
        // The condition is never true, so this simply runs the main loop for 0.05 seconds of real
        // time.
        fnd::MainLoop::runUntil([] { return false; }, 0.05);
        LocalNoteStoreTest::TearDown();
        // The manual clock is taken away only after the base fixture has released the store, which
        // thus lives under one clock from opening to end.
        fnd::Clock::setShared(nullptr);
        fnd::MainLoop::drain();
    }

    bool idle() const {
        // A suspended transaction queue counts as idle even with operations in it: they will not
        // run, and waiting for them would use up the whole time limit at each step.
        return (VDNoteStoreTestAccess(store_).transactionQueue()->operationCount() == 0 ||
                VDNoteStoreTestAccess(store_).transactionQueue()->isSuspended()) &&
               VDNoteStoreTestAccess(store_).refreshQueue()->operationCount() == 0;
    }
    // Moves the clock on a second at a time, letting every queue run after each step, until `done` holds.
    bool advanceUntil(const std::function<bool()>& done, int maxSeconds = 15) {
        // The condition is tested before each step, so one that holds already moves no time. The
        // limit counts seconds of the manual clock, not real ones.
        for (int i = 0; i < maxSeconds && !done(); ++i) {
            clock_->advance(1);
            // Gives work woken by the clock a moment to enter the queues. Without it idle() could
            // be true before anything had been queued, and the wait below would end at once.
            fnd::MainLoop::runUntil([] { return false; }, 0.02);
            fnd::MainLoop::runUntil([&] { return idle(); }, 5.0);
            fnd::MainLoop::drain();
        }
        return done();
    }
    std::set<std::string> transientFiles() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(store_->transientResourcesDirectoryURL())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    std::shared_ptr<fnd::ManualClock> clock_;
};

TEST_F(LocalStoreSyncTest, CreatedNoteReachesTheNotesFolderOnceCommitted) {
    fnd::Error error;
    // The image and thumbnail go to transient files first, and the push takes them from there.
    auto note = store_->createNoteWithImageData(bytes("PNG-DATA"), bytes("JPG-DATA"), VDTagSet{"tag"},
                                                std::string("annotation"), fnd::Date{700000000.0}, &error);
    ASSERT_TRUE(note) << error.description();
    const std::string temporaryId = note->storeId();
    // The outbox takes the note as soon as its rows are committed: the clock does not move.
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            // The three files are not enough to wait for: the new identifier, the emptied
            // transaction list and the created flag are the store's own record of the push and may
            // follow the files.
            return notesFolderContents().size() == 3 && note->storeId() != temporaryId &&
                   store_->fetchedTransactions().empty() && note->created();
        },
        10));
    fnd::MainLoop::drain();
    // Read after the wait, since the push replaces the identifier the note was created with.
    const std::string id = note->storeId();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{8}-[0-9A-F]{4}"))) << id;
    EXPECT_EQ(notesFolderContents(), (std::set<std::string>{id + "-image.png", id + "-thumb.jpg", id + "-meta.json"}));
    EXPECT_EQ(readText(notes_ / (id + "-image.png")), "PNG-DATA");
    EXPECT_EQ(readText(notes_ / (id + "-thumb.jpg")), "JPG-DATA");
    EXPECT_TRUE(note->created());
    EXPECT_FALSE(note->modified());
    EXPECT_TRUE(store_->fetchedTransactions().empty());
    // Once the push is recorded nothing needs the transient copies, and they must not pile up.
    EXPECT_TRUE(transientFiles().empty());
    EXPECT_EQ(store_->serviceStatistics()[VDNoteStoreStatisticsNoteCount], fnd::Value(1));

    // A later change goes to the same files.
    ASSERT_TRUE(store_->setAnnotation(std::string("changed"), note, &error)) << error.description();
    // Here the clock does have to move: the change must reach the folder within three of its
    // seconds.
    ASSERT_TRUE(advanceUntil([&] { return store_->fetchedTransactions().empty(); }, 3));
    EXPECT_EQ((*store_->pullNoteForStoreId(id, {}, nullptr))[VDNoteEntryKeyAnnotation], fnd::Value("changed"));
    // Still three files, so the update kept the note's prefix and did not start a second set.
    EXPECT_EQ(notesFolderContents().size(), 3u);
}

TEST_F(LocalStoreSyncTest, ARemovedNotesPushTakesItsFilesAndRowsAndDeletesNoRowThatIsNotThere) {
    // Capturing starts before the note is created, so the check at the end covers creation, push
    // and removal.
    auto log = EXLogCapture::add();
    fnd::Error error;
    auto note = store_->createNoteWithImageData(bytes("PNG-DATA"), bytes("JPG-DATA"), VDTagSet{"tag"},
                                                std::string("annotation"), fnd::Date{700000000.0}, &error);
    ASSERT_TRUE(note) << error.description();
    // The creation has to be pushed completely first; only then does the removal have files and
    // rows of a finished note to take away.
    ASSERT_TRUE(
        advanceUntil([&] { return notesFolderContents().size() == 3 && store_->fetchedTransactions().empty(); }));
    ASSERT_TRUE(store_->removeNote(note, true, &error)) << error.description();
    ASSERT_TRUE(advanceUntil([&] { return notesFolderContents().empty() && store_->fetchedTransactions().empty(); }));
    fnd::MainLoop::drain();
    EXPECT_TRUE(store_->notes().get().empty());
    // Reads the table itself, on the database's own queue, so rows left behind show up even when
    // the list of notes is already empty.
    const std::size_t rows = store_->databaseQueue()->sync([](fnd::SQLiteConnection& db) {
        return db.executeQuery("SELECT rowId FROM notes").value_or(std::vector<fnd::SQLiteRow>{}).size();
    });
    EXPECT_EQ(rows, 0u);
    // Deleting a row that is already gone would be logged with these words, so a count of 0 shows
    // that each row was deleted just once.
    EXPECT_EQ(log->count("inexistent row"), 0u);
}

TEST_F(LocalStoreSyncTest, TrackedFolderBringsOutsideNotesIn) {
    // A note dropped into "Notes" from outside appears in the store once the monitor's report has been refreshed;
    // its removal from outside removes it again.
    store_->startTrackingNotesDirectory();
    const std::string id = "20230301-BEEF";
    std::string image = "OUTSIDE";
    // The image is written before the metadata file, because that file is what makes the note
    // exist. In the other order a refresh in between could find a note without its image.
    writeText(notes_ / (id + "-image.png"), image);
    // Built with the store's own format code, so the file reads like one left by another copy of
    // the application.
    auto metadata = vd_formats::metadataRepresentationForNoteEntry(noteEntry("from outside"), std::nullopt);
    ASSERT_TRUE(metadata);
    writeText(notes_ / (id + "-meta.json"), std::string(metadata->begin(), metadata->end()));

    // Searches the current list at each call, so it follows the note as it appears and disappears;
    // null means it is not there.
    auto noteById = [&]() -> VDNotePtr {
        for (const auto& note : store_->notes().get()) {
            if (note->storeId() == id) {
                return note;
            }
        }
        return nullptr;
    };
    // The report comes from the monitor's thread in real time; the refresh follows on the clock.
    ASSERT_TRUE(advanceUntil([&] { return noteById() != nullptr; }, 20));
    EXPECT_EQ(noteById()->annotation(), std::optional<std::string>("from outside"));

    // Removing the metadata file is enough for the note to go, although its image stays in the
    // folder.
    fs::remove(notes_ / (id + "-meta.json"));
    // The same route in reverse: the monitor reports the change, the refresh finds no record, and
    // the note leaves the list.
    EXPECT_TRUE(advanceUntil([&] { return noteById() == nullptr; }, 20));
    store_->stopTrackingNotesDirectory();
}

} // namespace
