#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "DropboxService.h"
#include "EXLogCapture.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/QueueCheck.h"
#include "Foundation/Sandbox.h"
#include "NoteStore/NoteStoreConstants.h"
#include "ServiceStoreContract.h"
#include "ServiceStores/Dropbox/DropboxNoteFiles.h"
#include "ServiceStores/Dropbox/DropboxNoteStore.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "VDNoteFormats.h"
#include "VDNoteStoreTestAccess.h"

namespace fs = std::filesystem;
using namespace vd_dropbox;

INSTANTIATE_TYPED_TEST_SUITE_P(Dropbox, ServiceStoreContract, DropboxService);

namespace {

// Two "devices" (two store folders, two token pairs) on one emulated account.
class DropboxNoteStoreTest : public ServiceStoreTest<DropboxService> {
protected:
    std::shared_ptr<DropboxNoteStore> store(const std::string& device, bool linked = true,
                                            const std::string& folder = DropboxService::kFolder) {
        fnd::Error error;
        return kept(DropboxService::open(emulator_, root_ / device, linked, &error, folder), error);
    }
    static bool waitForListing(DropboxNoteStore& store, const std::string& storeId, bool present = true) {
        return DropboxService::waitForListing(store, storeId, present);
    }
};

TEST_F(DropboxNoteStoreTest, PushesAndPullsNotesBetweenTwoDevices) {
    auto deviceA = started("A");
    auto deviceB = started("B");
    fnd::Error error;
    VDNoteDescriptor created;
    ASSERT_TRUE(servicePush(*deviceA, withFiles(*deviceA, entry("first"), "png bytes", "jpg bytes"), createPlan(),
                            &created, &error))
        << error.description();
    EXPECT_TRUE(std::regex_match(created.storeId, std::regex(R"(\d{8}-[0-9A-F]{4})"))) << created.storeId;

    // B's long poll wakes; B lists the note with A's hash and pulls it with its image.
    ASSERT_TRUE(waitForListing(*deviceB, created.storeId));
    EXPECT_EQ((*serviceList(*deviceB, std::nullopt, &error))[created.storeId].noteHash, created.noteHash);
    auto pulled = servicePull(*deviceB, created.storeId, {{"includeImage", true}}, &error);
    ASSERT_TRUE(pulled) << error.description();
    EXPECT_EQ((*pulled)["annotation"], fnd::Value("first"));
    EXPECT_EQ((*pulled)["imageData"], fnd::Value(fnd::Data{'p', 'n', 'g', ' ', 'b', 'y', 't', 'e', 's'}));
    EXPECT_EQ(static_cast<std::uint64_t>((*pulled)["storeHash"].integerValue()), created.noteHash);

    // An annotation change rewrites only the metadata file; an update on the old hash is then stale.
    auto imagePath = deviceB->fileAccess().pathForFilename(vd_formats::imageFilenameForPrefix(created.storeId));
    auto imageRev = deviceB->fileAccess().retrieveMeta(imagePath, fnd::QueuePriority::Normal, &error)->rev;
    VDNoteEntry changed = entry("second");
    changed["storeId"] = created.storeId;
    VDNoteDescriptor updated;
    ASSERT_TRUE(servicePush(*deviceB, changed, {.referenceHash = created.noteHash}, &updated, &error))
        << error.description();
    EXPECT_NE(updated.noteHash, created.noteHash);
    EXPECT_EQ(deviceB->fileAccess().retrieveMeta(imagePath, fnd::QueuePriority::Normal, &error)->rev, imageRev);
    fnd::Error stale;
    EXPECT_FALSE(servicePush(*deviceA, changed, {.referenceHash = created.noteHash}, &updated, &stale));
    EXPECT_EQ(stale.domain, VDErrorDomain);
    EXPECT_EQ(stale.code, 523);

    // Delete, twice; the other device then pulls it as deleted.
    VDNoteDescriptor removed;
    ASSERT_TRUE(servicePush(*deviceA, changed, {.remove = true}, &removed, &error)) << error.description();
    EXPECT_EQ(removed.noteHash, 0u);
    ASSERT_TRUE(servicePush(*deviceA, changed, {.remove = true}, &removed, &error)) << error.description();
    auto deleted = servicePull(*deviceB, created.storeId, {}, &error);
    ASSERT_TRUE(deleted);
    EXPECT_TRUE((*deleted)["deleted"].boolValue());
    EXPECT_FALSE(deleted->count("storeHash"));
    ASSERT_TRUE(waitForListing(*deviceB, created.storeId, false));
}

// Another device rewrites the metadata file after this push has uploaded the image and thumbnail: the metadata
// upload lands as a conflicted copy, which is deleted, and the image and thumbnail go back to their earlier revs.
TEST_F(DropboxNoteStoreTest, AMetadataConflictAfterTheUploadsRestoresImageAndThumbnail) {
    auto log = EXLogCapture::add();
    auto device = started("A");
    fnd::Error error;
    VDNoteDescriptor created;
    ASSERT_TRUE(
        servicePush(*device, withFiles(*device, entry("first"), "png one", "jpg one"), createPlan(), &created, &error))
        << error.description();
    auto& files = device->fileAccess();
    auto path = [&](const std::string& name) { return files.pathForFilename(name); };
    const std::string metaPath = path(vd_formats::metadataFilenameForPrefix(created.storeId));
    const std::string imagePath = path(vd_formats::imageFilenameForPrefix(created.storeId));
    const std::string thumbPath = path(vd_formats::thumbnailFilenameForPrefix(created.storeId));
    const std::string imageRev = files.retrieveMeta(imagePath, fnd::QueuePriority::Normal, &error)->rev;

    ASSERT_TRUE(emulator_.control("dropbox/writeBeforeUpload", {{"path", metaPath}}));
    VDNoteEntry changed = withFiles(*device, entry("second"), "png two", "jpg two");
    changed["storeId"] = created.storeId;
    VDNoteDescriptor updated;
    fnd::Error conflict;
    EXPECT_FALSE(servicePush(*device, changed,
                             {.includeImage = true, .includeThumbnail = true, .referenceHash = created.noteHash},
                             &updated, &conflict));
    EXPECT_EQ(conflict.domain, VDErrorDomain);
    EXPECT_EQ(conflict.code, 523);

    auto read = [&](const std::string& at) {
        return files.readFile(at, fnd::QueuePriority::Normal, nullptr, &error).value_or("<missing>");
    };
    EXPECT_EQ(read(imagePath), "png one");
    EXPECT_EQ(read(thumbPath), "jpg one");
    EXPECT_NE(files.retrieveMeta(imagePath, fnd::QueuePriority::Normal, &error)->rev, imageRev);
    EXPECT_NE(read(metaPath).find("first"), std::string::npos);
    const std::string copy = metaPath.substr(0, metaPath.size() - 5) + " (conflicted copy).json";
    EXPECT_FALSE(files.retrieveMeta(copy, fnd::QueuePriority::Normal, nullptr)) << copy;
    EXPECT_TRUE(log->contains("Reverting image to previous revision"));
    EXPECT_TRUE(log->contains("Reverting thumb to previous revision"));
}

// Another device removes the note after this push read it and before its writes: the removal stays. The service
// writes an update of a deleted file anew unless the upload asks for strict conflicts, so the push would have
// brought the note back whole; it fails as stale instead, leaves no file of the note behind (the image and
// thumbnail it wrote before the removal landed go too), and a pull then finds the note gone.
TEST_F(DropboxNoteStoreTest, AnUpdateMeetingARemovalMadeSinceItsReadLeavesTheNoteRemoved) {
    struct Case {
        const char* name;
        const char* removedBefore; // the file whose upload the removal lands before
        bool withImage;            // whether the change carries a new image and thumbnail
    };
    const Case cases[] = {
        {"before the image upload", "image", true},
        {"before the metadata upload, after the image and thumbnail", "metadata", true},
        {"before the metadata upload of an annotation change", "metadata", false},
    };
    auto device = started("A");
    auto& files = device->fileAccess();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fnd::Error error;
        VDNoteDescriptor created;
        ASSERT_TRUE(servicePush(*device, withFiles(*device, entry("first"), "png one", "jpg one"), createPlan(),
                                &created, &error))
            << error.description();
        std::vector<std::string> paths;
        for (const auto& name : {vd_formats::metadataFilenameForPrefix(created.storeId),
                                 vd_formats::imageFilenameForPrefix(created.storeId),
                                 vd_formats::thumbnailFilenameForPrefix(created.storeId)}) {
            paths.push_back(files.pathForFilename(name));
        }
        const std::string target = std::string(c.removedBefore) == "image" ? paths[1] : paths[0];
        ASSERT_TRUE(emulator_.control("dropbox/deleteBeforeUpload", {{"path", target}, {"delete", paths}}));

        VDNoteEntry changed = c.withImage ? withFiles(*device, entry("second"), "png two", "jpg two") : entry("second");
        changed["storeId"] = created.storeId;
        VDNoteDescriptor updated;
        fnd::Error stale;
        EXPECT_FALSE(servicePush(
            *device, changed,
            {.includeImage = c.withImage, .includeThumbnail = c.withImage, .referenceHash = created.noteHash}, &updated,
            &stale));
        EXPECT_EQ(stale.domain, VDErrorDomain);
        EXPECT_EQ(stale.code, 523);

        for (const auto& path : paths) {
            fnd::Error lookup;
            EXPECT_FALSE(files.retrieveMeta(path, fnd::QueuePriority::Normal, &lookup)) << path;
            EXPECT_EQ(lookup.code, kDropboxErrorNotFound) << path;
            const std::string copy =
                path.substr(0, path.rfind('.')) + " (conflicted copy)" + path.substr(path.rfind('.'));
            EXPECT_FALSE(files.retrieveMeta(copy, fnd::QueuePriority::Normal, nullptr)) << copy;
        }
        auto pulled = servicePull(*device, created.storeId, {}, &error);
        ASSERT_TRUE(pulled) << error.description();
        EXPECT_TRUE((*pulled)["deleted"].boolValue());
    }
}

TEST_F(DropboxNoteStoreTest, DescriptorsStatisticsPrefixesAndSpace) {
    auto device = store("A");
    fnd::Error error;
    EXPECT_FALSE(serviceList(*device, std::nullopt, &error));
    EXPECT_EQ(error.code, 513);
    EXPECT_EQ(device->name(), "Dropbox");
    EXPECT_EQ(store("W", true, "/Notes/Work")->name(), "Work");
    ASSERT_TRUE(serviceStart(*device, &error)) << error.description();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return device->watcher().currentLongpollCursor().has_value(); }, 10));
    EXPECT_TRUE(serviceList(*device, std::nullopt, &error)->empty());
    EXPECT_TRUE(device->serviceStatistics().empty());

    VDNoteDescriptor first, second;
    ASSERT_TRUE(servicePush(*device, withFiles(*device, entry("one"), "12345", "678"), createPlan(), &first, &error));
    ASSERT_TRUE(waitForListing(*device, first.storeId));
    ASSERT_TRUE(servicePush(*device, withFiles(*device, entry("two"), "12", "3"), createPlan(), &second, &error));
    EXPECT_NE(second.storeId, first.storeId);
    ASSERT_TRUE(waitForListing(*device, second.storeId));
    // The pull of the one note that changed (as the store pulls once started) counts every note of the folder.
    auto some = serviceList(*device, fnd::Dictionary{{"storeIds", fnd::Array{second.storeId}}}, &error);
    EXPECT_EQ(some->size(), 1u);
    auto statistics = device->serviceStatistics();
    EXPECT_EQ(statistics["noteCount"].integerValue(), 2);
    EXPECT_GT(statistics["totalSize"].integerValue(), 11);
    auto all = serviceList(*device, std::nullopt, &error);
    EXPECT_EQ(all->size(), 2u);
    EXPECT_EQ(device->serviceStatistics(), statistics);

    // A full service: 522.
    emulator_.control("dropbox/quota", {{"bytes", 1}});
    VDNoteDescriptor none;
    EXPECT_FALSE(servicePush(*device, withFiles(*device, entry("big"), "x", "y"), createPlan(), &none, &error));
    EXPECT_EQ(error.domain, VDErrorDomain);
    EXPECT_EQ(error.code, 522);
}

TEST_F(DropboxNoteStoreTest, MissingFilesAndTimestampsOnTheService) {
    auto log = EXLogCapture::add();
    auto device = started("A");
    fnd::Error error;
    VDNoteDescriptor created;
    ASSERT_TRUE(
        servicePush(*device, withFiles(*device, entry("note"), "img", "thumb"), createPlan(), &created, &error));
    auto& files = device->fileAccess();
    const std::string metaPath = files.pathForFilename(vd_formats::metadataFilenameForPrefix(created.storeId));

    // A metadata file written elsewhere without "tagsTimestamp": the pull fills it from the files' latest change.
    auto entryRead = servicePull(*device, created.storeId, {}, &error);
    ASSERT_TRUE(entryRead);
    std::optional<svc::dbx::Metadata> meta;
    std::string json = *files.readFile(metaPath, fnd::QueuePriority::Normal, &meta, &error);
    auto object = nlohmann::json::parse(json);
    object.erase("tagsTimestamp");
    ASSERT_TRUE(files.writeFile(metaPath, object.dump(), meta->rev, fnd::QueuePriority::Normal, nullptr, &error));
    log->clear();
    auto filled = servicePull(*device, created.storeId, {}, &error);
    ASSERT_TRUE(filled) << error.description();
    // The files were written moments ago (server times are whole seconds).
    const std::int64_t now = vd_formats::timestampFromDate(fnd::Clock::shared().currentDate());
    EXPECT_NEAR(static_cast<double>((*filled)["tagsTimestamp"].integerValue()), static_cast<double>(now),
                static_cast<double>(vd_formats::timestampFromDate(fnd::Date{120}) -
                                    vd_formats::timestampFromDate(fnd::Date{0})));
    EXPECT_EQ(log->count("Missing timestamp, generating it!"), 1u);

    // Pulling the image of a note whose image is gone fails with "not found" and no error line.
    std::string imagePath = files.pathForFilename(vd_formats::imageFilenameForPrefix(created.storeId));
    ASSERT_TRUE(files.deleteFile(imagePath, fnd::QueuePriority::Normal, &error));
    log->clear();
    fnd::Error missing;
    EXPECT_FALSE(servicePull(*device, created.storeId, {{"includeImage", true}}, &missing));
    EXPECT_EQ(missing.code, kDropboxErrorNotFound);
    EXPECT_EQ(log->count("Error while reading file"), 0u);
}

// A removal runs metadata first; a change pushed meanwhile by a client that does not ask for strict conflicts writes
// it anew (its update of a deleted file creates it; written here as an addition), leaving a metadata file without
// image and thumbnail. Whoever meets it next, a pull or a push, completes the removal, so that the note neither comes
// back nor blocks every later push.
TEST_F(DropboxNoteStoreTest, AMetadataFileLeftWithoutItsImageCompletesItsRemoval) {
    auto device = started("A");
    auto& files = device->fileAccess();
    for (const bool byPush : {false, true}) {
        SCOPED_TRACE(byPush ? "met by a push" : "met by a pull");
        fnd::Error error;
        VDNoteDescriptor created;
        ASSERT_TRUE(
            servicePush(*device, withFiles(*device, entry("note"), "img", "thumb"), createPlan(), &created, &error));
        auto path = [&](const std::string& name) { return files.pathForFilename(name); };
        const std::string metaPath = path(vd_formats::metadataFilenameForPrefix(created.storeId));
        std::optional<svc::dbx::Metadata> meta;
        const std::string json = *files.readFile(metaPath, fnd::QueuePriority::Normal, &meta, &error);
        // Another device removes the note while this change is on its way, then the change lands.
        VDNoteDescriptor removed;
        ASSERT_TRUE(servicePush(*device, {{"storeId", created.storeId}}, {.remove = true}, &removed, &error));
        std::optional<svc::dbx::Metadata> rewritten;
        ASSERT_TRUE(files.writeFile(metaPath, json, std::nullopt, fnd::QueuePriority::Normal, &rewritten, &error))
            << error.description();

        fnd::Error failure;
        if (byPush) {
            VDNoteEntry changed = entry("changed");
            changed["storeId"] = created.storeId;
            const std::uint64_t remnantHash = storeHashForFiles(&*rewritten, nullptr, nullptr);
            VDNoteDescriptor none;
            EXPECT_FALSE(servicePush(*device, changed, {.referenceHash = remnantHash}, &none, &failure));
            // A conflict: the engine reads the note again, and finds it gone.
            EXPECT_EQ(failure.domain, VDErrorDomain);
            EXPECT_EQ(failure.code, VDErrorCodeConflict);
        }
        auto pulled = servicePull(*device, created.storeId, {}, &failure);
        ASSERT_TRUE(pulled) << failure.description();
        EXPECT_TRUE((*pulled)["deleted"].boolValue());
        for (const auto& name : {vd_formats::metadataFilenameForPrefix(created.storeId),
                                 vd_formats::imageFilenameForPrefix(created.storeId),
                                 vd_formats::thumbnailFilenameForPrefix(created.storeId)}) {
            fnd::Error lookup;
            EXPECT_FALSE(files.retrieveMeta(path(name), fnd::QueuePriority::Normal, &lookup)) << name;
            EXPECT_EQ(lookup.code, kDropboxErrorNotFound) << name;
        }
    }
}

// A removal is done only once the metadata file is known to be gone, and takes image and thumbnail only after it:
// one that fails leaves the note whole, to be removed by the next try.
TEST_F(DropboxNoteStoreTest, ARemovalIsDoneOnlyWhenTheMetadataIsKnownGone) {
    struct Case {
        const char* name;
        std::vector<const char*> failingPaths; // each fails its next request with a server error
        bool removed;
    };
    const Case cases[] = {
        {"no fault", {}, true},
        {"the metadata delete fails", {"/files/delete"}, false},
        {"the delete and the look-up after it fail", {"/files/delete", "/files/get_metadata"}, false},
    };
    auto device = started("A");
    auto& files = device->fileAccess();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fnd::Error error;
        VDNoteDescriptor created;
        ASSERT_TRUE(
            servicePush(*device, withFiles(*device, entry(c.name), "img", "thumb"), createPlan(), &created, &error));
        for (const char* failing : c.failingPaths) {
            ASSERT_TRUE(emulator_.control("faults", {{"path", failing}, {"status", 500}}));
        }
        VDNoteDescriptor removed;
        EXPECT_EQ(servicePush(*device, {{"storeId", created.storeId}}, {.remove = true}, &removed, &error), c.removed);
        emulator_.control("reset");
        for (const auto& name : {vd_formats::metadataFilenameForPrefix(created.storeId),
                                 vd_formats::imageFilenameForPrefix(created.storeId),
                                 vd_formats::thumbnailFilenameForPrefix(created.storeId)}) {
            EXPECT_EQ(files.retrieveMeta(files.pathForFilename(name), fnd::QueuePriority::Normal, nullptr).has_value(),
                      !c.removed)
                << name;
        }
    }
}

// A look-up that fails is no answer: the pull fails instead of giving a store hash made as if the file were missing.
TEST_F(DropboxNoteStoreTest, APullWhoseLookUpFailsGivesNoHash) {
    auto device = started("A");
    fnd::Error error;
    VDNoteDescriptor created;
    ASSERT_TRUE(
        servicePush(*device, withFiles(*device, entry("note"), "img", "thumb"), createPlan(), &created, &error));
    ASSERT_TRUE(emulator_.control("faults", {{"path", "/files/get_metadata"}, {"status", 500}}));
    fnd::Error failure;
    EXPECT_FALSE(servicePull(*device, created.storeId, {}, &failure));
    EXPECT_NE(failure.code, 0);
    auto pulled = servicePull(*device, created.storeId, {}, &failure);
    ASSERT_TRUE(pulled) << failure.description();
    EXPECT_EQ(static_cast<std::uint64_t>((*pulled)["storeHash"].integerValue()), created.noteHash);
}

// What a push meets on the service decides what its error tells the engine: the wait the service named, or a
// revocation; an unavailable token route while the token runs out is ridden out by the store itself.
TEST_F(DropboxNoteStoreTest, APushErrorCarriesTheNamedWaitOrTheRevocation) {
    struct Case {
        const char* name;
        std::vector<const char*> controls;
        std::vector<nlohmann::json> faults;
        bool pushed;
        double retryAfter;
        bool revoked;
    };
    const Case cases[] = {
        {"a long rate limit",
         {},
         {{{"path", "files/upload"}, {"status", 429}, {"retryAfter", 600}}},
         false,
         600,
         false},
        {"a token route unavailable for a second",
         {"dropbox/expireTokens"},
         {{{"path", "/oauth2/token"}, {"status", 503}, {"retryAfter", 1}}},
         true,
         0,
         false},
        {"revoked access", {"dropbox/revokeTokens"}, {}, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emulator_.control("reset");
        auto device = store(std::string("device-") + c.name);
        for (const char* control : c.controls) {
            ASSERT_TRUE(emulator_.control(control));
        }
        for (const auto& fault : c.faults) {
            ASSERT_TRUE(emulator_.control("faults", fault));
        }
        VDNoteDescriptor descriptor;
        fnd::Error error;
        const bool pushed = servicePush(*device, withFiles(*device, entry(c.name), "image", "thumb"), createPlan(),
                                        &descriptor, &error);
        EXPECT_EQ(pushed, c.pushed) << error.description();
        if (pushed) {
            continue;
        }
        EXPECT_EQ(error.userInfo.count(VDErrorRetryAfterKey), c.retryAfter > 0 ? 1u : 0u) << error.description();
        if (c.retryAfter > 0) {
            EXPECT_DOUBLE_EQ(error.userInfo.at(VDErrorRetryAfterKey).doubleValue(), c.retryAfter);
        }
        EXPECT_EQ(error.userInfo.count(VDErrorAccountRevokedKey), c.revoked ? 1u : 0u) << error.description();
    }
}

// The thread rules of the store, its engine and its service: a call on the wrong queue stops the process with a
// message that names the call and the queue it belongs to. The store needs no service for that: the check comes first.
TEST(DropboxNoteStoreQueueChecks, ACallOnTheWrongQueueStopsTheProcess) {
    if (!fnd::queueChecksEnabled()) {
        GTEST_SKIP() << "built without VINDEL_QUEUE_CHECKS";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path root = fs::temp_directory_path() / ("dbx-queue-checks-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fnd::Sandbox::setRoot(root / "sandbox");
    fnd::Error error;
    auto store = VDNoteStore::open<DropboxNoteStore>(root / "store.vdstore",
                                                     fnd::Dictionary{{"remotePath", DropboxService::kFolder}}, &error,
                                                     DropboxFileAccess::ClientProvider([] { return nullptr; }));
    ASSERT_TRUE(store) << error.description();
    VDNoteStoreTestAccess access(store);
    // A connection kept past the database block that was given it.
    fnd::SQLiteConnection* connection = nullptr;
    store->databaseQueue()->sync([&](fnd::SQLiteConnection& db) { connection = &db; });

    const struct {
        const char* rule;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"a store member of the transaction queue, on the main queue",
         [&] { (void)access.storeRecordPush(VDNotePush{}, &error); },
         "the record of a push is used on the queue \"main\"; it belongs to an operation of the queue "
         "\"Transaction Queue\""},
        {"a store member of the database queue, outside its block",
         [&] { (void)access.deleteNoteEntryForRowId(0, *connection, &error); },
         "a note row's removal is used on the queue \"main\"; it belongs to the queue "
         "\"com.morvane.vindel.notestore.db."},
        {"an engine member of the main queue, on another thread",
         [&] { std::thread([&] { access.refreshPendingNotes(); }).join(); },
         "the start of a refresh run is used on a thread outside any queue; it belongs to the queue \"main\""},
        {"a service store member that blocks, on the main queue",
         [&] {
             VDNoteDescriptor descriptor;
             (void)store->pushNote(VDNoteEntry{}, {.create = true}, &descriptor, &error);
         },
         "the Dropbox store's push of a note is used on the queue \"main\"; it blocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_DEATH(c.call(), c.message);
    }
    store.reset();
    fnd::Sandbox::setRoot({});
    fs::remove_all(root);
}

} // namespace
