#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "CloudKitService.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/TestWaits.h"
#include "Foundation/UserDefaults.h"
#include "NoteStore/NoteStoreConstants.h"
#include "ServiceStoreContract.h"
#include "ServiceStores/CloudKit/CloudKitNoteStore.h"
#include "ServiceStores/CloudKit/CloudKitPushChannel.h"
#include "Services/CloudKit/CloudKitClient.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "System/RemoteNotifications.h"

namespace fs = std::filesystem;
using namespace vd_cloudkit;
namespace ck = svc::ck;

INSTANTIATE_TYPED_TEST_SUITE_P(CloudKit, ServiceStoreContract, CloudKitService);

namespace {

// Two "devices" (two store folders, two sessions) on one emulated account.
class CloudKitNoteStoreTest : public ServiceStoreTest<CloudKitService> {
protected:
    ck::Configuration configuration() { return CloudKitService::configuration(emulator_, root_ / "downloads"); }
    std::shared_ptr<CloudKitAccount> account(const std::string& device, bool signedIn = true) {
        return CloudKitService::account(emulator_, root_ / device, root_ / "downloads", signedIn);
    }
    std::shared_ptr<CloudKitNoteStore> store(const std::string& device, std::shared_ptr<CloudKitAccount> owner = {}) {
        fnd::Error error;
        return kept(VDNoteStore::open<CloudKitNoteStore>(root_ / device / "store.vdstore", {}, &error,
                                                         owner ? owner : account(device)),
                    error);
    }
    static bool fetch(CloudKitNoteStore& store, int* calls = nullptr) { return CloudKitService::fetch(store, calls); }
    VDNoteEntry entry(const std::string& annotation) {
        VDNoteEntry e = ServiceStoreTest::entry(annotation);
        e["storeId"] = "ignored-by-create";
        return e;
    }
    std::string transientImage(CloudKitNoteStore& store, const std::string& name, const std::string& bytes) {
        fs::path path = store.imageURLForTransientName(name);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return name;
    }

    // Starts `device` syncing and creates a note whose save the service applies and whose answer it loses; the note
    // once the store has stopped for that failure, or null.
    VDNotePtr createWhoseAnswerIsLost(const std::shared_ptr<CloudKitNoteStore>& device) {
        std::atomic<bool> running{false};
        device->startSyncingWithCompletionHandler([&](bool ok, const std::optional<fnd::Error>&) { running = ok; });
        if (!fnd::MainLoop::runUntil(
                [&] { return running.load() && device->syncStatus().get() == VDSyncStatus::Started; }, 20) ||
            !emulator_.control("faults", {{"path", "/records/modify"}, {"action", "lose"}, {"status", 500}})) {
            return nullptr;
        }
        fnd::Error error;
        auto note = device->createNoteWithImageData({1, 2}, {3}, VDTagSet{"mine"}, std::string("created"),
                                                    fnd::Date{1000.0}, &error);
        EXPECT_TRUE(note) << error.description();
        const bool stopped =
            note && fnd::MainLoop::runUntil([&] { return device->syncStatus().get() == VDSyncStatus::Stopped; }, 20);
        return stopped ? note : nullptr;
    }
    // As a third client: changes the one note the service holds and pushes it over the version read, with `plan`.
    // The note's identifier, or empty.
    std::string changeTheOnlyNote(CloudKitNoteStore& third, const std::function<void(VDNoteEntry&)>& change,
                                  VDNotePushPlan plan = {}) {
        fnd::Error error;
        auto descriptors = fetch(third) ? serviceList(third, std::nullopt, &error) : std::nullopt;
        if (!descriptors || descriptors->size() != 1) {
            ADD_FAILURE() << "the service should hold one note: " << error.description();
            return {};
        }
        const auto [storeId, held] = *descriptors->begin();
        auto edited = servicePull(third, storeId, {}, &error);
        if (!edited) {
            ADD_FAILURE() << error.description();
            return {};
        }
        change(*edited);
        plan.referenceHash = held.noteHash;
        VDNoteDescriptor written;
        if (!servicePush(third, *edited, plan, &written, &error)) {
            ADD_FAILURE() << error.description();
            return {};
        }
        return storeId;
    }
};

TEST_F(CloudKitNoteStoreTest, PushesAndPullsNotesBetweenTwoDevices) {
    auto deviceA = started("A");
    auto deviceB = started("B");
    VDNoteEntry note = entry("first");
    note["transientImageName"] = transientImage(*deviceA, "img1", "png bytes");
    VDNoteDescriptor created;
    fnd::Error error;
    ASSERT_TRUE(servicePush(*deviceA, note, {.create = true, .includeImage = true}, &created, &error))
        << error.description();
    EXPECT_TRUE(
        std::regex_match(created.storeId, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_GT(created.noteHash, 0u);

    // Without options the pull reads the ten metadata keys, with the hash.
    auto pulled = servicePull(*deviceB, created.storeId, {}, &error);
    ASSERT_TRUE(pulled) << error.description();
    EXPECT_EQ((*pulled)["annotation"], fnd::Value("first"));
    EXPECT_EQ((*pulled)["tags"], fnd::Value(fnd::Array{"A", "b"}));
    EXPECT_EQ((*pulled)["creationDate"], fnd::Value(fnd::Date{5000.25}));
    EXPECT_EQ(static_cast<std::uint64_t>((*pulled)["storeHash"].integerValue()), created.noteHash);
    EXPECT_FALSE(pulled->count("imageData"));
    auto withImage = servicePull(*deviceB, created.storeId, {{"includeImage", true}}, &error);
    ASSERT_TRUE(withImage);
    EXPECT_EQ((*withImage)["imageData"], fnd::Value(fnd::Data{'p', 'n', 'g', ' ', 'b', 'y', 't', 'e', 's'}));

    // Updates: a stale reference saves nothing; the current one saves and changes the hash.
    VDNoteEntry changed = entry("second");
    changed["storeId"] = created.storeId;
    VDNoteDescriptor updated;
    EXPECT_FALSE(servicePush(*deviceB, changed, {.referenceHash = created.noteHash + 1}, &updated, &error));
    EXPECT_EQ(error.domain, VDErrorDomain);
    EXPECT_EQ(error.code, 523);
    EXPECT_EQ((*servicePull(*deviceA, created.storeId, {}, &error))["annotation"], fnd::Value("first"));
    ASSERT_TRUE(servicePush(*deviceB, changed, {.referenceHash = created.noteHash}, &updated, &error))
        << error.description();
    EXPECT_EQ(updated.storeId, created.storeId);
    EXPECT_NE(updated.noteHash, created.noteHash);
    auto afterUpdate = servicePull(*deviceA, created.storeId, {{"includeImage", true}}, &error);
    EXPECT_EQ((*afterUpdate)["annotation"], fnd::Value("second"));
    EXPECT_EQ((*afterUpdate)["imageData"].size(), 9u) << "an update without the image keeps it";

    // Deleting, twice: the second finds the note gone and succeeds as well, with hash 0.
    VDNoteDescriptor removed;
    VDNoteEntry gone{{"storeId", created.storeId}};
    ASSERT_TRUE(servicePush(*deviceA, gone, {.remove = true}, &removed, &error)) << error.description();
    EXPECT_EQ(removed.noteHash, 0u);
    ASSERT_TRUE(servicePush(*deviceB, gone, {.remove = true}, &removed, &error)) << error.description();
    EXPECT_EQ(removed.noteHash, 0u);
    auto deleted = servicePull(*deviceB, created.storeId, {}, &error);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, (VDNoteEntry{{"storeId", created.storeId}, {"deleted", true}}));
    EXPECT_EQ(deviceA->pushCounter(), 2);

    // Over quota: 522.
    emulator_.control("cloudkit/quota", {{"bytes", 0}});
    EXPECT_FALSE(servicePush(*deviceA, entry("full"), {.create = true}, &created, &error));
    EXPECT_EQ(error.code, 522);
}

// Another device removes the note after an update of it read the record and before the update's save: the removal
// stays. The save names the change tag it read, and the service does not write it over a deleted record; the push
// fails as a conflict, so that the engine reads the note again at once and finds it removed.
TEST_F(CloudKitNoteStoreTest, AnUpdateMeetingARemovalMadeSinceItsReadLeavesTheNoteRemoved) {
    auto deviceA = started("A");
    auto deviceB = started("B");
    VDNoteDescriptor created;
    fnd::Error error;
    ASSERT_TRUE(servicePush(*deviceA, entry("first"), {.create = true}, &created, &error)) << error.description();

    VDNoteEntry changed = entry("edited");
    changed["storeId"] = created.storeId;
    changed["transientImageName"] = transientImage(*deviceA, "img2", "newer png");
    ASSERT_TRUE(emulator_.control("faults", {{"path", "records/modify"}, {"action", "hold"}}));
    fnd::Error stale;
    auto updating = std::async(std::launch::async, [&] {
        VDNoteDescriptor updated;
        return servicePush(*deviceA, changed, {.includeImage = true, .referenceHash = created.noteHash}, &updated,
                           &stale);
    });
    ASSERT_EQ(emulator_.waitForHeldRequests(1, "records/modify", 60), 1);
    VDNoteDescriptor removed;
    EXPECT_TRUE(servicePush(*deviceB, {{"storeId", created.storeId}}, {.remove = true}, &removed, &error))
        << error.description();
    ASSERT_TRUE(emulator_.control("release"));
    EXPECT_FALSE(updating.get());
    EXPECT_EQ(stale.domain, VDErrorDomain) << stale.description();
    EXPECT_EQ(stale.code, VDErrorCodeConflict) << stale.description();

    auto pulled = servicePull(*deviceA, created.storeId, {}, &error);
    ASSERT_TRUE(pulled) << error.description();
    EXPECT_TRUE((*pulled)["deleted"].boolValue());
    ASSERT_TRUE(fetch(*deviceB));
    EXPECT_TRUE(serviceList(*deviceB, std::nullopt, &error)->empty());
}

// A creation the service applied is a success even when the asset addresses of its answer cannot be read (the
// service restarting): reported as failed, it would be tried again under a new name and the note saved twice.
TEST_F(CloudKitNoteStoreTest, AnAppliedCreationSucceedsWhenItsAssetsCannotBeDownloaded) {
    auto device = started("A");
    // Every asset download fails once (the addresses end in a hexadecimal name; the upload request's does not).
    for (const char* digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d", "e", "f"}) {
        ASSERT_TRUE(emulator_.control("faults", {{"path", std::string("/assets/") + digit}, {"status", 503}}));
    }
    VDNoteEntry note = entry("once");
    note["transientImageName"] = transientImage(*device, "img1", "png bytes");
    VDNoteDescriptor created;
    fnd::Error error;
    ASSERT_TRUE(servicePush(*device, note, {.create = true, .includeImage = true}, &created, &error))
        << error.description();
    emulator_.control("reset");
    ASSERT_TRUE(fetch(*device));
    auto descriptors = serviceList(*device, std::nullopt, &error);
    ASSERT_TRUE(descriptors) << error.description();
    ASSERT_EQ(descriptors->size(), 1u);
    EXPECT_EQ(descriptors->begin()->first, created.storeId);
}

// A creation whose answer is lost after the service applied it is tried again under the same record name: the try
// meets the record and answers a conflict instead of writing over it (another client may have changed it since), so
// the note is on the service once; the sync engine then pushes onto the version held there.
TEST_F(CloudKitNoteStoreTest, ACreationWhoseAnswerWasLostIsNotSavedTwice) {
    auto device = started("A");
    // The note being created, as the store holds it until its push commits: a row under its temporary identifier.
    ASSERT_TRUE(device->databaseQueue()->sync([](fnd::SQLiteConnection& db) {
        return db.executeUpdate("INSERT INTO notes (storeId, modified) VALUES ('temporary-1', 1)");
    }));
    ASSERT_TRUE(emulator_.control("faults", {{"path", "/records/modify"}, {"action", "lose"}, {"status", 500}}));
    VDNoteEntry note = entry("first try");
    note["storeId"] = "temporary-1";
    VDNoteDescriptor created;
    fnd::Error error;
    EXPECT_FALSE(servicePush(*device, note, {.create = true}, &created, &error));
    note["annotation"] = "second try";
    EXPECT_FALSE(servicePush(*device, note, {.create = true}, &created, &error));
    EXPECT_EQ(error.domain, VDErrorDomain);
    EXPECT_EQ(error.code, VDErrorCodeConflict);

    ASSERT_TRUE(fetch(*device));
    auto descriptors = serviceList(*device, std::nullopt, &error);
    ASSERT_TRUE(descriptors) << error.description();
    ASSERT_EQ(descriptors->size(), 1u);
    const auto& [storeId, held] = *descriptors->begin();
    EXPECT_EQ((*servicePull(*device, storeId, {}, &error))["annotation"], fnd::Value("first try"));
    note["storeId"] = storeId;
    ASSERT_TRUE(servicePush(*device, note, {.referenceHash = held.noteHash}, &created, &error)) << error.description();
    EXPECT_EQ(created.storeId, storeId);
    EXPECT_EQ((*servicePull(*device, storeId, {}, &error))["annotation"], fnd::Value("second try"));
    // Another created note gets a name of its own.
    VDNoteDescriptor other;
    ASSERT_TRUE(servicePush(*device, entry("other"), {.create = true}, &other, &error)) << error.description();
    EXPECT_NE(other.storeId, storeId);
}

// A syncing store creates a note; the service saves it and the answer is lost, so the store stops and tries again
// later. Meanwhile a third client adds a tag to the note it finds there. The store's next try goes onto that version:
// the tag stays, on the service and on the store.
TEST_F(CloudKitNoteStoreTest, ACreationTriedAgainKeepsATagAThirdClientAddedMeanwhile) {
    auto clock = std::make_shared<fnd::ManualClock>(fnd::Date{700000000.0});
    fnd::Clock::setShared(clock);
    auto device = store("B");
    auto note = createWhoseAnswerIsLost(device);
    ASSERT_TRUE(note);

    auto third = started("C");
    const std::string storeId = changeTheOnlyNote(*third, [](VDNoteEntry& edited) {
        edited["tags"] = fnd::Value(fnd::Array{"mine", "theirs"});
        edited["tagsTimestamp"] = VDNoteStore::timestamp();
    });
    ASSERT_FALSE(storeId.empty());
    fnd::Error error;

    // The store's retry falls due within a few seconds of the clock.
    for (int second = 0;
         second < 30 && !(device->syncStatus().get() == VDSyncStatus::Started && device->fetchedTransactions().empty());
         ++second) {
        clock->advance(1);
        fnd::MainLoop::runUntil([] { return false; }, 0.1);
    }
    EXPECT_TRUE(device->fetchedTransactions().empty());
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return note->storeId() == storeId; }, 10));
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return note->tags() == VDTagSet{"mine", "theirs"}; }, 10));
    auto onService = servicePull(*third, storeId, {}, &error);
    ASSERT_TRUE(onService) << error.description();
    EXPECT_EQ(vd_tagsFromValue((*onService)["tags"]), (VDTagSet{"mine", "theirs"}));
    ASSERT_TRUE(fetch(*third));
    EXPECT_EQ(serviceList(*third, std::nullopt, &error)->size(), 1u);

    std::atomic<bool> stopped{false};
    device->stopSyncingWithCompletionHandler([&] { stopped = true; });
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return stopped.load(); }, 20));
    fnd::Clock::setShared(nullptr);
}

// A creation's answer is lost, and the note gets a new picture here; a third client then gives the copy the first try
// left on the service a newer picture. The store's next try goes onto that copy and keeps the third client's picture,
// which the store must then show, not its own older one that its caches held under the created note.
TEST_F(CloudKitNoteStoreTest, ACreationTriedAgainOntoItsLandedCopyShowsTheNewerPictureKeptThere) {
    auto clock = std::make_shared<fnd::ManualClock>(fnd::Date{700000000.0});
    fnd::Clock::setShared(clock);
    auto device = store("B");
    // Moves the clock a second at a time until `done` holds.
    auto advanceUntil = [&](const std::function<bool()>& done) {
        for (int second = 0; second < 60 && !done(); ++second) {
            clock->advance(1);
            fnd::MainLoop::runUntil([] { return false; }, 0.05);
        }
        return done();
    };
    auto picture = [&](const VDNotePtr& note, bool thumbnail) {
        std::atomic<bool> done{false};
        std::optional<fnd::Data> data;
        auto handler = [&](const std::optional<fnd::Data>& d, const std::optional<fnd::Error>&) {
            data = d;
            done = true;
        };
        (void)(thumbnail ? device->retrieveThumbnailDataForNote(note, handler)
                         : device->retrieveImageDataForNote(note, handler));
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return done.load(); }, 20));
        return data;
    };

    auto note = createWhoseAnswerIsLost(device);
    ASSERT_TRUE(note);
    clock->advance(1);
    fnd::Error error;
    ASSERT_TRUE(device->setImageData(fnd::Data{10, 11}, fnd::Data{12}, note, &error)) << error.description();

    auto third = started("C");
    const std::string storeId =
        changeTheOnlyNote(*third,
                          [&](VDNoteEntry& edited) {
                              edited["transientImageName"] = transientImage(*third, "img-third", "third");
                              const fs::path thumbnail = third->thumbnailURLForTransientName("img-third");
                              fs::create_directories(thumbnail.parent_path());
                              std::ofstream(thumbnail, std::ios::binary) << "3t";
                              edited["transientThumbnailName"] = "img-third";
                              // A client whose clock runs a second ahead: its picture is the newer one.
                              edited["imageTimestamp"] = VDNoteStore::timestamp() + 1000;
                              edited["thumbnailTimestamp"] = VDNoteStore::timestamp() + 1000;
                          },
                          {.includeImage = true, .includeThumbnail = true});
    ASSERT_FALSE(storeId.empty());

    // The store's retry falls due within a few seconds of the clock.
    ASSERT_TRUE(advanceUntil([&] { return device->fetchedTransactions().empty(); }));
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return note->storeId() == storeId; }, 10));
    fnd::MainLoop::runUntil([] { return false; }, 0.2);
    EXPECT_EQ(device->notes().get().size(), 1u);
    EXPECT_EQ(picture(note, false), (fnd::Data{'t', 'h', 'i', 'r', 'd'}));
    EXPECT_EQ(picture(note, true), (fnd::Data{'3', 't'}));

    std::atomic<bool> stopped{false};
    device->stopSyncingWithCompletionHandler([&] { stopped = true; });
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return stopped.load(); }, 20));
    fnd::Clock::setShared(nullptr);
}

TEST_F(CloudKitNoteStoreTest, ARecordWithoutItsCreationDateIsAStaleReference) {
    auto device = started("A");
    // A third client writes a note record without "vd_creationDate".
    ck::Configuration c = configuration();
    c.webAuthToken = (*emulator_.control("cloudkit/signIn"))["ckWebAuthToken"].get<std::string>();
    ck::CloudKitClient third(c, fnd::DispatchQueue::serial("third"));
    ck::Record record(kRecordType, recordIDWithStoreId("THIRD"));
    record.setObject("vd_annotation", "no date");
    ck::ModifyResult result;
    fnd::Error error;
    ASSERT_TRUE(third.modifyRecords({record}, {}, ck::SavePolicy::AllKeys, result, &error)) << error.description();
    EXPECT_FALSE(servicePull(*device, "THIRD", {}, &error));
    EXPECT_EQ(error.domain, VDErrorDomain);
    EXPECT_EQ(error.code, 536);
}

TEST_F(CloudKitNoteStoreTest, ChangeFetchingFillsTheDescriptorsAndSurvivesExpiredTokens) {
    auto deviceA = started("A");
    auto deviceB = started("B");
    fnd::MainLoop::runUntil([] { return false; }, 0.5); // the starts' own first fetches
    std::map<std::string, std::uint64_t> hashes;
    for (int i = 0; i < 3; ++i) {
        VDNoteDescriptor descriptor;
        fnd::Error error;
        ASSERT_TRUE(servicePush(*deviceA, entry("note " + std::to_string(i)), {.create = true}, &descriptor, &error));
        hashes[descriptor.storeId] = descriptor.noteHash;
    }
    auto fresh = store("C");
    fnd::Error error;
    EXPECT_FALSE(serviceList(*fresh, std::nullopt, &error));
    EXPECT_EQ(error.code, 513) << "no descriptors before the first complete fetch";

    ASSERT_TRUE(fetch(*deviceB));
    auto descriptors = serviceList(*deviceB, std::nullopt, &error);
    ASSERT_TRUE(descriptors) << error.description();
    ASSERT_EQ(descriptors->size(), 3u);
    for (const auto& [storeId, hash] : hashes) {
        EXPECT_EQ(descriptors->at(storeId).noteHash, hash);
        EXPECT_EQ(descriptors->at(storeId).creationDate, fnd::Date{5000.25});
    }
    auto some =
        serviceList(*deviceB, fnd::Dictionary{{"storeIds", fnd::Array{hashes.begin()->first, "unknown"}}}, &error);
    EXPECT_EQ(some->size(), 1u);
    EXPECT_EQ(deviceB->serviceStatistics()["noteCount"], fnd::Value(3));

    // An expired token empties the cache and fetches everything again; the handler runs once.
    emulator_.control("cloudkit/expireTokens");
    int calls = 0;
    ASSERT_TRUE(fetch(*deviceB, &calls));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(deviceB->metadataCache().entryCount(), 3u);

    // A reopened store finds its entries and token; its descriptors wait for a complete fetch.
    auto token = deviceB->metadataCache().currentToken();
    auto again = store("B");
    EXPECT_EQ(again->metadataCache().entryCount(), 3u);
    EXPECT_EQ(again->metadataCache().currentToken(), token);
    EXPECT_FALSE(serviceList(*again, std::nullopt, &error));
    EXPECT_EQ(error.code, 513);
}

TEST_F(CloudKitNoteStoreTest, AZoneOfSeveralBatchesIsSavedBatchByBatchAndReportedOnce) {
    auto deviceA = started("A");
    auto deviceB = started("B");
    fnd::MainLoop::runUntil([&] { return deviceB->metadataCache().initialFetchComplete(); }, 20);
    deviceB->metadataCache().resetMetadataCache();
    fnd::Error error;
    for (int i = 0; i < 5; ++i) {
        VDNoteDescriptor descriptor;
        ASSERT_TRUE(servicePush(*deviceA, entry("n" + std::to_string(i)), {.create = true}, &descriptor, &error));
    }
    deviceB->setFetchResultsLimit(2);
    int calls = 0;
    ASSERT_TRUE(fetch(*deviceB, &calls));
    EXPECT_EQ(calls, 1) << "the completion runs once, after the last batch";
    EXPECT_EQ(deviceB->metadataCache().entryCount(), 5u);
    // Each batch was saved with its own token: a reopened cache holds every row and the last token.
    auto token = deviceB->metadataCache().currentToken();
    auto reopened = store("B");
    EXPECT_EQ(reopened->metadataCache().entryCount(), 5u);
    EXPECT_EQ(reopened->metadataCache().currentToken(), token);
    // A fetch without changes advances nothing on disk and still completes.
    ASSERT_TRUE(fetch(*deviceB, &calls));
    EXPECT_EQ(deviceB->metadataCache().currentToken(), token);
}

TEST_F(CloudKitNoteStoreTest, ASignedOutStartFailsAndRevokesTheStore) {
    auto signedOut = store("A", account("A", false));
    auto center = std::make_shared<fnd::NotificationCenter>();
    signedOut->setNotificationCenter(center);
    std::string reason;
    auto token =
        center->addObserver(VDNoteStoreRevokeNotification, nullptr, nullptr, [&](const fnd::Notification& note) {
            reason = fnd::Value(note.userInfo)["reason"].stringValue();
        });
    fnd::Error error;
    EXPECT_FALSE(serviceStart(*signedOut, &error));
    EXPECT_EQ(error.code, 512);
    EXPECT_EQ(error.userInfo["details"], fnd::Value("Account not available"));
    EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return !reason.empty(); }, 5));
    EXPECT_EQ(reason, "logout");
}

TEST_F(CloudKitNoteStoreTest, AnIdentityChangeWhileStartedFailsSyncingAndResetsTheCacheAtTheNextStart) {
    auto owner = account("A");
    auto device = store("A", owner);
    std::atomic<bool> started{false};
    device->startSyncingWithCompletionHandler([&](bool ok, const std::optional<fnd::Error>&) { started = ok; });
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] { return started.load() && device->syncStatus().get() == VDSyncStatus::Started; }, 20));
    // The first fetch of the start completes the listing.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return device->metadataCache().initialFetchComplete(); }, 20));

    // Another user signs in on this device.
    ASSERT_TRUE(owner->setSession(*owner->webAuthToken(), "_another_user"));
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return device->syncStatus().get() != VDSyncStatus::Started; }, 20));
    fnd::MainLoop::runUntil([&] { return device->lastSyncError().get().has_value(); }, 10);
    ASSERT_TRUE(device->lastSyncError().get());
    EXPECT_EQ(device->lastSyncError().get()->code, 515);
    EXPECT_TRUE(device->metadataResetNeeded());

    fnd::Error error;
    ASSERT_TRUE(serviceStart(*device, &error)) << error.description();
    EXPECT_FALSE(device->metadataResetNeeded());
    serviceStop(*device);
}

TEST_F(CloudKitNoteStoreTest, DeviceBFetchesOnAsPushBeforeItsPollTick) {
    // The shell's part: every delivered push is reposted for the stores.
    sys::RemoteNotifications::shared().setHandlers(
        {nullptr, nullptr,
         [](const fnd::Dictionary&) { fnd::NotificationCenter::defaultCenter().post(kCloudKitPushNotificationName); }});
    auto deviceA = started("A");
    auto ownerB = account("B");
    auto deviceB = store("B", ownerB);
    fnd::Error error;
    ASSERT_TRUE(serviceStart(*deviceB, &error)) << error.description();
    CloudKitPushChannel channel(ownerB, 5);
    ASSERT_TRUE(channel.start(&error)) << error.description();
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] { return deviceB->cloudKitPushNotificationAttached() && deviceB->metadataCache().initialFetchComplete(); },
        20));
    double interval = deviceB->fetchTimerInterval();
    ASSERT_GE(interval, 10.0);

    VDNoteDescriptor descriptor;
    ASSERT_TRUE(servicePush(*deviceA, entry("pushed"), {.create = true}, &descriptor, &error));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] { return deviceB->metadataCache().entries().count(descriptor.storeId) > 0; }, interval));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(waited, interval / 2) << "the push, not the poll timer, brought the change";
    EXPECT_GE(channel.deliveries(), 1);
    channel.stop();
    serviceStop(*deviceA);
    serviceStop(*deviceB);
    sys::RemoteNotifications::shared().resetForTesting();
}

TEST_F(CloudKitNoteStoreTest, WaitsForTheServiceEndAfterTheServiceWaitTimeout) {
    auto device = started("A");
    fnd::UserDefaults::standard().setDouble("VDServiceWaitTimeout", 1.0);
    struct Case {
        const char* path;
        std::function<bool(fnd::Error*)> call;
    } cases[] = {
        // The zone fetch and then its creation go unanswered.
        {"zones/", [&](fnd::Error* e) { return device->prepareStorage(e); }},
        {"records/lookup", [&](fnd::Error* e) { return servicePull(*device, "ANY", {}, e).has_value(); }},
        {"records/modify",
         [&](fnd::Error* e) {
             VDNoteDescriptor descriptor;
             return servicePush(*device, entry("late"), {.create = true}, &descriptor, e);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(emulator_.control("faults", {{"path", c.path}, {"action", "drop"}, {"count", 2}}));
        auto start = std::chrono::steady_clock::now();
        fnd::Error error;
        EXPECT_FALSE(c.call(&error));
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(error.domain, VDErrorDomain);
        EXPECT_EQ(error.code, 512);
        EXPECT_LT(waited, 5.0) << "bounded by the wait timeout, not by the request's own";
        emulator_.control("reset");
    }
    fnd::UserDefaults::standard().removeObject("VDServiceWaitTimeout");
}

TEST_F(CloudKitNoteStoreTest, SurplusSubscriptionsAreReplacedByOne) {
    ck::Configuration c = configuration();
    c.webAuthToken = (*emulator_.control("cloudkit/signIn"))["ckWebAuthToken"].get<std::string>();
    ck::CloudKitClient other(c, fnd::DispatchQueue::serial("other"));
    fnd::Error error;
    ASSERT_TRUE(other.saveRecordZone(zoneID(), &error));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(other.saveSubscription(ck::Subscription{"", zoneID(), true}, &error));
    }
    auto device = store("A");
    ASSERT_TRUE(device->prepareStorage(&error)) << error.description();
    device->checkSubscriptions();
    EXPECT_EQ(other.fetchAllSubscriptions(&error)->size(), 1u);
    EXPECT_TRUE(device->cloudKitPushNotificationAttached());
    device->checkSubscriptions();
    EXPECT_EQ(other.fetchAllSubscriptions(&error)->size(), 1u) << "one subscription stays as it is";
}

TEST_F(CloudKitNoteStoreTest, AccessesRetryBusyZonesAndRateLimitsOnTheSharedClock) {
    auto device = store("A");
    auto clock = std::make_shared<fnd::ManualClock>(fnd::Date{0});
    fnd::Clock::setShared(clock);
    // Moves the clock through the pauses an access is expected to make, each once the access has begun it, so that
    // the runs come exactly at the expected times. A pause of another length is never met: the wait for it fails
    // (and the pause ends by its own bound of real time).
    std::atomic<int> unmetPause{-1};
    auto driveThrough = [&](std::vector<double> pauses) {
        unmetPause = -1;
        return std::thread([&clock, &unmetPause, pauses] {
            for (std::size_t i = 0; i < pauses.size(); ++i) {
                if (!fnd::waitForClockWait(clock->now() + pauses[i], 20)) {
                    unmetPause = static_cast<int>(i);
                    return;
                }
                clock->advance(pauses[i]);
            }
        });
    };
    struct Case {
        const char* name;
        fnd::Error error;
        std::vector<double> runTimes; // clock times of the runs, from the first
    } cases[] = {
        {"zone busy every run", fnd::Error(ck::kCKErrorDomain, 23), {0, 1, 3, 7, 15}},
        {"retry after 0.4", fnd::Error(ck::kCKErrorDomain, 7, {{ck::kCKErrorRetryAfterKey, 0.4}}), {0, 1, 2, 3, 4}},
        {"retry after 2.7", fnd::Error(ck::kCKErrorDomain, 6, {{ck::kCKErrorRetryAfterKey, 2.7}}), {0, 3, 6, 9, 12}},
        {"retry after 30, the longest waited", fnd::Error(ck::kCKErrorDomain, 7, {{ck::kCKErrorRetryAfterKey, 30}}),
         {0, 30, 60, 90, 120}},
        // A longer wait is the sync engine's to make: the access fails at once with it.
        {"retry after 31", fnd::Error(ck::kCKErrorDomain, 7, {{ck::kCKErrorRetryAfterKey, 31}}), {0}},
        {"unavailable for an hour", fnd::Error(ck::kCKErrorDomain, 6, {{ck::kCKErrorRetryAfterKey, 3600}}), {0}},
        {"permission failure", fnd::Error(ck::kCKErrorDomain, 10), {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> pauses;
        for (std::size_t i = 1; i < c.runTimes.size(); ++i) {
            pauses.push_back(c.runTimes[i] - c.runTimes[i - 1]);
        }
        std::thread driver = driveThrough(pauses);
        std::vector<double> times;
        auto result = device->performAccessWithPriority(fnd::QueuePriority::High, [&]() -> std::optional<fnd::Error> {
            times.push_back(clock->now());
            return c.error;
        });
        driver.join();
        EXPECT_EQ(unmetPause.load(), -1) << "the pause before run " << unmetPause.load() + 1 << " was not made";
        ASSERT_TRUE(result);
        EXPECT_EQ(result->code, c.error.code);
        ASSERT_EQ(times.size(), c.runTimes.size());
        for (size_t i = 1; i < times.size(); ++i) {
            EXPECT_DOUBLE_EQ(times[i] - times[0], c.runTimes[i]) << "run " << i;
        }
    }
    // A success after a retryable failure reports no error.
    std::thread driver = driveThrough({1});
    int runs = 0;
    auto result = device->performAccessWithPriority(fnd::QueuePriority::Normal, [&]() -> std::optional<fnd::Error> {
        return ++runs == 1 ? std::optional<fnd::Error>(fnd::Error(ck::kCKErrorDomain, 23)) : std::nullopt;
    });
    driver.join();
    EXPECT_EQ(unmetPause.load(), -1);
    EXPECT_FALSE(result);
    EXPECT_EQ(runs, 2);
    fnd::Clock::setShared(nullptr);
}

TEST_F(CloudKitNoteStoreTest, OnlyTheServicesOwnRejectionOfTheSessionRevokes) {
    struct Case {
        const char* name;
        const char* command;
        nlohmann::json arguments;
        std::optional<double> retryAfter;
        bool revoked;
    } cases[] = {
        {"throttled", "cloudkit/throttle", {{"path", "zones/list"}, {"retryAfter", 4}}, 4.0, false},
        {"try again later", "cloudkit/unavailable", {{"path", "zones/list"}, {"retryAfter", 2.5}}, 2.5, false},
        {"a gateway's 502", "faults", {{"path", "zones/list"}, {"status", 502}}, std::nullopt, false},
        {"a broken connection",
         "cloudkit/resetConnections",
         {{"path", "zones/list"}, {"count", 3}},
         std::nullopt,
         false},
        {"authentication failed",
         "faults",
         {{"path", "zones/list"}, {"status", 401}, {"serverErrorCode", "AUTHENTICATION_FAILED"}},
         std::nullopt,
         true},
        {"authentication required", "cloudkit/revokeSessions", nlohmann::json::object(), std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = account(c.name);
        auto device = store(c.name, owner);
        ASSERT_TRUE(emulator_.control(c.command, c.arguments));
        fnd::Error error;
        EXPECT_FALSE(serviceStart(*device, &error));
        EXPECT_EQ(error.userInfo.count(VDErrorRetryAfterKey) != 0, c.retryAfter.has_value()) << error.description();
        if (c.retryAfter) {
            EXPECT_DOUBLE_EQ(error.userInfo[VDErrorRetryAfterKey].doubleValue(), *c.retryAfter);
        }
        EXPECT_EQ(error.userInfo[VDErrorAccountRevokedKey].boolValue(), c.revoked) << error.description();
        EXPECT_EQ(owner->isAvailable(), !c.revoked);
        if (!c.revoked) {
            // The kept session still works: the next start goes through.
            EXPECT_TRUE(serviceStart(*device, &error)) << error.description();
            serviceStop(*device);
        }
        emulator_.control("reset");
    }
}

// The user signs in again while a start's request is on its way with the old session. Whether the service rejects that
// session or answers with its successor, the new session stays: a rejection drops the old one only, and a successor
// of the old one does not replace the new one.
TEST_F(CloudKitNoteStoreTest, ASessionSignedInWhileARequestIsOnItsWayStays) {
    for (const bool rejected : {true, false}) {
        SCOPED_TRACE(rejected ? "rejected" : "answered");
        const std::string name = rejected ? "R" : "S";
        auto owner = account(name);
        auto device = store(name, owner);
        if (rejected) {
            ASSERT_TRUE(emulator_.control("cloudkit/revokeSessions"));
        }
        ASSERT_TRUE(emulator_.control("faults", {{"path", "zones/list"}, {"action", "hold"}}));
        fnd::Error error;
        auto starting = std::async(std::launch::async, [&] { return serviceStart(*device, &error); });
        ASSERT_EQ(emulator_.waitForHeldRequests(1, "zones/list"), 1);
        auto session = emulator_.control("cloudkit/signIn");
        ASSERT_TRUE(session);
        const std::string token = (*session)["ckWebAuthToken"].get<std::string>();
        ASSERT_TRUE(owner->setSession(token, (*session)["userRecordName"].get<std::string>()));
        ASSERT_TRUE(emulator_.control("release"));
        EXPECT_EQ(starting.get(), !rejected) << error.description();
        EXPECT_EQ(error.userInfo[VDErrorAccountRevokedKey].boolValue(), rejected) << error.description();
        serviceStop(*device);

        EXPECT_EQ(owner->webAuthToken(), token);
        EXPECT_TRUE(serviceStart(*device, &error)) << error.description();
        serviceStop(*device);
        emulator_.control("reset");
    }
}

TEST_F(CloudKitNoteStoreTest, EachNextTokenIsKeptSoThatARestartGoesOn) {
    auto keychainPath = root_ / "A" / "keychain.plist";
    auto owner = account("A");
    const std::string first = *owner->webAuthToken();
    auto device = store("A", owner);
    fnd::Error error;
    ASSERT_TRUE(serviceStart(*device, &error)) << error.description();
    serviceStop(*device);
    EXPECT_NE(*owner->webAuthToken(), first);

    // A new launch: a new account over the same keychain goes on from the token kept last.
    auto relaunched =
        std::make_shared<CloudKitAccount>(configuration(), std::make_shared<svc::keychain::FileKeychain>(keychainPath));
    EXPECT_EQ(relaunched->webAuthToken(), owner->webAuthToken());
    auto again = store("A2", relaunched);
    EXPECT_TRUE(serviceStart(*again, &error)) << error.description();
    serviceStop(*again);
    EXPECT_TRUE(relaunched->isAvailable());
}

} // namespace
