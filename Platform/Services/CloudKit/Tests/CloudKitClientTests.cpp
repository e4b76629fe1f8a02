#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "Foundation/DispatchQueue.h"
#include "Services/CloudKit/CloudKitClient.h"
#include "Services/Emulator/CloudKitEmulator.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Emulator/Tests/SharedEmulatorTest.h"
#include "Services/Http/RedirectListener.h"

namespace fs = std::filesystem;
using namespace svc::ck;
using svc::emu::EmulatorProcess;

namespace {

const RecordZoneID kNotebook{"Notebook", {}};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One emulator for the suite; each test works in a container of its own, so tests share no records.
class CloudKitClientTest : public svc::emu::SharedEmulatorTest<"cloudkit"> {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator_ && emulator_->running());
        emulator_->control("reset");
        emulator_->control("cloudkit/quota", {{"bytes", 10ll << 30}});
        container_ =
            std::string("iCloud.com.morvane.tests.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(emulator_->registerCloudKitAPIToken("test-api-token", container_));
        folder_ = fs::temp_directory_path() / ("ck-client-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    Configuration configuration(bool signedIn = true) {
        Configuration c;
        c.endpoint = emulator_->baseURL();
        c.containerIdentifier = container_;
        c.apiToken = "test-api-token";
        c.timeout = 10;
        c.downloadFolder = folder_ / "downloads";
        if (signedIn) {
            c.webAuthToken = (*emulator_->control("cloudkit/signIn"))["ckWebAuthToken"].get<std::string>();
        }
        return c;
    }
    std::unique_ptr<CloudKitClient> device(bool signedIn = true) {
        auto client = std::make_unique<CloudKitClient>(configuration(signedIn), queue_);
        if (signedIn) {
            fnd::Error error;
            EXPECT_TRUE(client->saveRecordZone(kNotebook, &error)) << error.description();
        }
        return client;
    }
    fs::path writeFile(const std::string& name, const std::string& bytes) {
        fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static Record note(const std::string& name, const std::string& annotation) {
        Record record("Note", RecordID{name, kNotebook});
        record.setObject("vd_annotation", annotation);
        return record;
    }
    static fnd::Error itemError(const fnd::Error& error, const std::string& name) {
        return errorFromValue(error.userInfo.at(kCKPartialErrorsByItemIDKey)[name]);
    }

    std::string container_;
    fs::path folder_;
    fnd::DispatchQueuePtr queue_ = fnd::DispatchQueue::serial("com.morvane.tests.cloudkit");
};

TEST_F(CloudKitClientTest, SignInThroughTheRedirectBringsTheSessionToken) {
    CloudKitClient client(configuration(false), queue_);
    fnd::Error error;
    EXPECT_FALSE(client.fetchUserRecordName(&error));
    EXPECT_EQ(error.domain, kCKErrorDomain);
    EXPECT_EQ(error.code, kCKErrorNotAuthenticated);

    svc::http::RedirectListener listener;
    ASSERT_TRUE(listener.start(nullptr));
    // The API token's sign-in callback, as set in the console, is where the listener listens.
    ASSERT_TRUE(
        emulator_->registerCloudKitAPIToken("test-api-token", container_, "development", listener.redirectURL()));
    std::string address = CloudKitClient::signInURL(error, listener.redirectURL());
    ASSERT_FALSE(address.empty());
    // The browser: the sign-in page approves at once and redirects to the listener.
    svc::http::HttpClient browser(queue_);
    svc::http::Request page;
    page.url = address;
    auto answer = browser.perform(page, &error);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 302);
    page.url = *answer->header("Location");
    ASSERT_TRUE(browser.perform(page, &error));
    auto parameters = listener.waitForRedirect(5, &error);
    ASSERT_TRUE(parameters) << error.description();

    client.setWebAuthToken((*parameters)["ckWebAuthToken"]);
    auto user = client.fetchUserRecordName(&error);
    ASSERT_TRUE(user) << error.description();
    EXPECT_EQ(*user, svc::emu::kCloudKitTestUser);

    // A revoked session asks for a new sign-in.
    svc::emu::EmulatorProcess own("cloudkit");
    ASSERT_TRUE(own.start());
    ASSERT_TRUE(own.registerCloudKitAPIToken("test-api-token", container_));
    Configuration c = configuration(false);
    c.endpoint = own.baseURL();
    c.webAuthToken = (*own.control("cloudkit/signIn"))["ckWebAuthToken"].get<std::string>();
    CloudKitClient revoked(c, queue_);
    ASSERT_TRUE(revoked.fetchUserRecordName(&error));
    own.control("cloudkit/revokeSessions");
    EXPECT_FALSE(revoked.fetchUserRecordName(&error));
    EXPECT_EQ(error.code, kCKErrorNotAuthenticated);
}

TEST_F(CloudKitClientTest, ZonesAndSubscriptions) {
    auto client = device();
    fnd::Error error;
    auto again = client->saveRecordZone(kNotebook, &error);
    ASSERT_TRUE(again) << "creating an existing zone returns it";
    EXPECT_EQ(again->zoneName, "Notebook");
    EXPECT_FALSE(again->ownerName.empty());
    auto zones = client->fetchAllRecordZones(&error);
    ASSERT_TRUE(zones);
    EXPECT_EQ(zones->size(), 2u); // the default zone and Notebook

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client->saveSubscription(Subscription{"", kNotebook, true}, &error)) << error.description();
    }
    auto subscriptions = client->fetchAllSubscriptions(&error);
    ASSERT_TRUE(subscriptions);
    ASSERT_EQ(subscriptions->size(), 3u);
    std::vector<std::string> ids;
    for (const auto& subscription : *subscriptions) {
        ids.push_back(subscription.subscriptionID);
        EXPECT_EQ(subscription.zoneID.zoneName, "Notebook");
    }
    EXPECT_TRUE(client->deleteSubscriptions(ids, &error)) << error.description();
    EXPECT_TRUE(client->fetchAllSubscriptions(&error)->empty());
    EXPECT_FALSE(client->deleteSubscriptions({"gone"}, &error));
    EXPECT_EQ(error.code, kCKErrorPartialFailure);
    EXPECT_EQ(itemError(error, "gone").code, kCKErrorUnknownItem);
}

TEST_F(CloudKitClientTest, RecordsTravelBetweenDevicesWithTheirFieldsAndAssets) {
    auto deviceA = device();
    auto deviceB = device();
    std::string image(300000, '\0');
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 31);
    }
    Record record("Note", RecordID{"A1B2", kNotebook});
    record.setObject("vd_annotation", "caf\xc3\xa9");
    record.setObject("vd_tags", fnd::Array{"A", "b", "c"});
    record.setObject("vd_imageSize", 300000);
    record.setObject("vd_ratio", 1.5);
    record.setObject("vd_creationDate", fnd::Date{1.5});
    record.setObject("vd_info", fnd::Data{0, 1, 2, 255});
    record.setAsset("vd_imageData", Asset{writeFile("image.png", image), 0, {}, {}, {}});
    ModifyResult result;
    fnd::Error error;
    ASSERT_TRUE(deviceA->modifyRecords({record}, {}, SavePolicy::IfServerRecordUnchanged, result, &error))
        << error.description();
    ASSERT_EQ(result.savedRecords.size(), 1u);
    const Record& saved = result.savedRecords[0];
    EXPECT_FALSE(saved.recordChangeTag().empty());
    ASSERT_TRUE(saved.modificationDate());
    // Server times are whole milliseconds.
    double ms = saved.modificationDate()->unixTime() * 1000.0;
    EXPECT_NEAR(ms, std::round(ms), 1e-3);

    std::map<std::string, Record> found;
    ASSERT_TRUE(deviceB->fetchRecords({RecordID{"A1B2", kNotebook}}, std::nullopt, found, &error))
        << error.description();
    const Record& fetched = found.at("A1B2");
    EXPECT_EQ(fetched.recordChangeTag(), saved.recordChangeTag());
    EXPECT_EQ(fetched.objectForKey("vd_annotation"), fnd::Value("caf\xc3\xa9"));
    EXPECT_EQ(fetched.objectForKey("vd_tags"), fnd::Value(fnd::Array{"A", "b", "c"}));
    EXPECT_EQ(fetched.objectForKey("vd_imageSize"), fnd::Value(300000));
    EXPECT_EQ(fetched.objectForKey("vd_ratio"), fnd::Value(1.5));
    EXPECT_EQ(fetched.objectForKey("vd_creationDate"), fnd::Value(fnd::Date{1.5}));
    EXPECT_EQ(fetched.objectForKey("vd_info"), fnd::Value(fnd::Data{0, 1, 2, 255}));
    const Asset* asset = fetched.assetForKey("vd_imageData");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->size, 300000);
    fs::path file = asset->fileURL;
    EXPECT_EQ(file.parent_path(), folder_ / "downloads");
    EXPECT_TRUE(readFile(file) == image);

    // Only the desired keys come back.
    ASSERT_TRUE(
        deviceB->fetchRecords({RecordID{"A1B2", kNotebook}}, std::vector<std::string>{"vd_imageSize"}, found, &error));
    EXPECT_EQ(found.at("A1B2").fields().size(), 1u);
    EXPECT_TRUE(found.at("A1B2").assets().empty());
    EXPECT_FALSE(fs::exists(file)) << "the temporary asset file goes with its record";

    // A missing record is a partial failure with "unknown item".
    EXPECT_FALSE(deviceB->fetchRecords({RecordID{"nope", kNotebook}}, std::nullopt, found, &error));
    EXPECT_EQ(error.code, kCKErrorPartialFailure);
    EXPECT_EQ(itemError(error, "nope").code, kCKErrorUnknownItem);
}

TEST_F(CloudKitClientTest, SavingAStaleRecordConflictsWithTheServersCopy) {
    auto deviceA = device();
    auto deviceB = device();
    ModifyResult result;
    fnd::Error error;
    ASSERT_TRUE(deviceA->modifyRecords({note("N1", "first")}, {}, SavePolicy::IfServerRecordUnchanged, result, &error));
    Record stale = result.savedRecords[0];
    Record newer = stale;
    newer.setObject("vd_annotation", "from A");
    ASSERT_TRUE(deviceA->modifyRecords({newer}, {}, SavePolicy::IfServerRecordUnchanged, result, &error));

    stale.setObject("vd_annotation", "from B");
    EXPECT_FALSE(deviceB->modifyRecords({stale}, {}, SavePolicy::IfServerRecordUnchanged, result, &error));
    ASSERT_EQ(error.code, kCKErrorPartialFailure);
    fnd::Error conflict = itemError(error, "N1");
    EXPECT_EQ(conflict.code, kCKErrorServerRecordChanged);
    auto server = Record::fromValue(conflict.userInfo[kCKRecordChangedErrorServerRecordKey]);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->objectForKey("vd_annotation"), fnd::Value("from A"));

    // A new record under a taken name conflicts too; forcing overwrites.
    EXPECT_FALSE(
        deviceB->modifyRecords({note("N1", "again")}, {}, SavePolicy::IfServerRecordUnchanged, result, &error));
    EXPECT_EQ(itemError(error, "N1").code, kCKErrorServerRecordChanged);
    EXPECT_TRUE(deviceB->modifyRecords({note("N1", "forced")}, {}, SavePolicy::AllKeys, result, &error));

    // Deleting a record already gone answers "unknown item".
    EXPECT_TRUE(deviceA->modifyRecords({}, {RecordID{"N1", kNotebook}}, SavePolicy::AllKeys, result, &error));
    EXPECT_FALSE(deviceB->modifyRecords({}, {RecordID{"N1", kNotebook}}, SavePolicy::AllKeys, result, &error));
    EXPECT_EQ(itemError(error, "N1").code, kCKErrorUnknownItem);
}

TEST_F(CloudKitClientTest, ZoneChangesComeInBatchesUnderTokensThatCanExpire) {
    auto deviceA = device();
    auto deviceB = device();
    std::vector<Record> records;
    for (int i = 0; i < 5; ++i) {
        records.push_back(note("R" + std::to_string(i), "note " + std::to_string(i)));
    }
    ModifyResult result;
    fnd::Error error;
    ASSERT_TRUE(deviceA->modifyRecords(records, {}, SavePolicy::IfServerRecordUnchanged, result, &error));

    std::optional<fnd::Data> token;
    std::vector<std::string> names;
    std::vector<bool> more;
    ZoneChanges changes;
    do {
        ASSERT_TRUE(deviceB->fetchRecordZoneChanges(kNotebook, token, std::nullopt, 2, changes, &error))
            << error.description();
        for (const auto& record : changes.changedRecords) {
            names.push_back(record.recordID().recordName);
        }
        more.push_back(changes.moreComing);
        token = changes.serverChangeToken;
    } while (changes.moreComing);
    EXPECT_EQ(names, (std::vector<std::string>{"R0", "R1", "R2", "R3", "R4"}));
    EXPECT_EQ(more, (std::vector<bool>{true, true, false}));

    ASSERT_TRUE(deviceA->modifyRecords({}, {RecordID{"R2", kNotebook}}, SavePolicy::AllKeys, result, &error));
    ASSERT_TRUE(deviceB->fetchRecordZoneChanges(kNotebook, token, std::nullopt, 0, changes, &error));
    EXPECT_TRUE(changes.changedRecords.empty());
    ASSERT_EQ(changes.deletedRecordIDs.size(), 1u);
    EXPECT_EQ(changes.deletedRecordIDs[0].recordName, "R2");
    token = changes.serverChangeToken;
    ASSERT_TRUE(deviceB->fetchRecordZoneChanges(kNotebook, token, std::nullopt, 0, changes, &error));
    EXPECT_TRUE(changes.changedRecords.empty() && changes.deletedRecordIDs.empty());
    EXPECT_EQ(changes.serverChangeToken, *token);

    emulator_->control("cloudkit/expireTokens");
    EXPECT_FALSE(deviceB->fetchRecordZoneChanges(kNotebook, token, std::nullopt, 0, changes, &error));
    EXPECT_EQ(error.code, kCKErrorChangeTokenExpired);
    EXPECT_TRUE(deviceB->fetchRecordZoneChanges(kNotebook, std::nullopt, std::nullopt, 0, changes, &error));
    EXPECT_EQ(changes.changedRecords.size(), 4u);
}

TEST_F(CloudKitClientTest, ServiceErrorsMapToCloudKitCodes) {
    auto client = device();
    struct Case {
        const char* name;
        const char* fault;
        std::int64_t code;
        std::optional<double> retryAfter;
    } cases[] = {
        {"throttled", R"({"status": 429, "serverErrorCode": "THROTTLED", "retryAfter": 2.5})",
         kCKErrorRequestRateLimited, 2.5},
        {"try again later", R"({"status": 503, "serverErrorCode": "TRY_AGAIN_LATER", "retryAfter": 0.4})",
         kCKErrorServiceUnavailable, 0.4},
        {"zone busy", R"({"status": 503, "serverErrorCode": "ZONE_BUSY"})", kCKErrorZoneBusy, std::nullopt},
        {"access denied", R"({"status": 403, "serverErrorCode": "ACCESS_DENIED"})", kCKErrorPermissionFailure,
         std::nullopt},
        {"quota", R"({"status": 413, "serverErrorCode": "QUOTA_EXCEEDED"})", kCKErrorQuotaExceeded, std::nullopt},
        {"internal error", R"({"status": 500})", kCKErrorInternalError, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fault = nlohmann::json::parse(c.fault);
        fault["path"] = "changes/zone";
        ASSERT_TRUE(emulator_->control("faults", fault));
        ZoneChanges changes;
        fnd::Error error;
        EXPECT_FALSE(client->fetchRecordZoneChanges(kNotebook, std::nullopt, std::nullopt, 0, changes, &error));
        EXPECT_EQ(error.domain, kCKErrorDomain);
        EXPECT_EQ(error.code, c.code) << error.description();
        if (c.retryAfter) {
            EXPECT_DOUBLE_EQ(error.userInfo[kCKErrorRetryAfterKey].doubleValue(), *c.retryAfter);
        } else {
            EXPECT_FALSE(error.userInfo.count(kCKErrorRetryAfterKey));
        }
    }

    // Transport: a request never answered ends at the client's timeout as a network failure.
    Configuration quick = configuration();
    quick.timeout = 0.5;
    CloudKitClient impatient(quick, queue_);
    ASSERT_TRUE(emulator_->control("faults", {{"path", "users/caller"}, {"action", "drop"}}));
    fnd::Error error;
    EXPECT_FALSE(impatient.fetchUserRecordName(&error));
    EXPECT_EQ(error.code, kCKErrorNetworkFailure);
    EXPECT_EQ(error.description().find("test-api-token"), std::string::npos);
    EXPECT_EQ(error.description().find(quick.webAuthToken), std::string::npos);

    // The user's storage is full: the save fails per record with 25.
    emulator_->control("cloudkit/quota", {{"bytes", 0}});
    ModifyResult result;
    EXPECT_FALSE(client->modifyRecords({note("Q", "x")}, {}, SavePolicy::IfServerRecordUnchanged, result, &error));
    EXPECT_EQ(error.code, kCKErrorPartialFailure);
    EXPECT_EQ(itemError(error, "Q").code, kCKErrorQuotaExceeded);
}

TEST_F(CloudKitClientTest, HostileRecordNamesStayDataAndNeverPaths) {
    auto client = device();
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {"../../x", true},    {"a/b", true},       {"", false}, {std::string(10000, 'n'), false},
        {"tab\there", false}, {"\xff\xfe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        ModifyResult result;
        fnd::Error error;
        Record record("Note", RecordID{c.name, kNotebook});
        record.setObject("vd_annotation", "x");
        record.setAsset("vd_imageData", Asset{writeFile("image.png", "png bytes"), 0, {}, {}, {}});
        bool saved = client->modifyRecords({record}, {}, SavePolicy::AllKeys, result, &error);
        EXPECT_EQ(saved, c.accepted) << error.description();
        if (saved) {
            std::map<std::string, Record> found;
            ASSERT_TRUE(client->fetchRecords({RecordID{c.name, kNotebook}}, std::nullopt, found, &error));
            const Asset* asset = found.at(c.name).assetForKey("vd_imageData");
            ASSERT_TRUE(asset);
            EXPECT_EQ(asset->fileURL.parent_path(), folder_ / "downloads");
            EXPECT_EQ(readFile(asset->fileURL), "png bytes");
        } else {
            EXPECT_TRUE(error.code == kCKErrorPartialFailure || error.code == kCKErrorInvalidArguments)
                << error.description();
        }
    }
    // Files on either side are named by their owners, never by a record name.
    std::regex blobName("[0-9a-f]{32}");
    for (const auto& entry : fs::recursive_directory_iterator(emulator_->dataFolder())) {
        std::string name = entry.path().filename().string();
        if (entry.path().parent_path().filename() == "blobs") {
            EXPECT_TRUE(std::regex_match(name, blobName)) << name;
        } else {
            EXPECT_TRUE(name == "blobs" || name.rfind("cloudkit.db", 0) == 0) << name;
        }
    }
    for (const auto& entry : fs::directory_iterator(folder_ / "downloads")) {
        EXPECT_EQ(entry.path().filename().string().rfind("ck-asset-", 0), 0u) << entry.path();
    }
}

TEST_F(CloudKitClientTest, ASubscribedZoneChangePushesToTheOtherDevice) {
    auto deviceA = device();
    auto deviceB = device();
    fnd::Error error;
    auto subscription = deviceA->saveSubscription(Subscription{"", kNotebook, true}, &error);
    ASSERT_TRUE(subscription);
    auto token = deviceB->createPushToken(&error);
    ASSERT_TRUE(token) << error.description();

    auto quiet = deviceB->pollNotification(*token, 0.2, &error);
    ASSERT_TRUE(quiet) << error.description();
    EXPECT_TRUE(quiet->isNull());

    std::promise<fnd::Value> received;
    deviceB->perform<fnd::Value>(
        [&](fnd::Error* e) { return deviceB->pollNotification(*token, 10, e); },
        [&](std::optional<fnd::Value> note, const fnd::Error*) { received.set_value(note.value_or(fnd::Value())); });
    ModifyResult result;
    ASSERT_TRUE(deviceA->modifyRecords({note("P", "pushed")}, {}, SavePolicy::IfServerRecordUnchanged, result, &error));
    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    fnd::Value notification = future.get();
    EXPECT_EQ(notification["ck"]["fet"]["sid"].stringValue(), subscription->subscriptionID);
    EXPECT_EQ(notification["ck"]["cid"].stringValue(), container_);
    EXPECT_FALSE(notification["ck"]["nid"].stringValue().empty());
}

TEST_F(CloudKitClientTest, TheEmulatorKeepsItsStateAcrossRestarts) {
    EmulatorProcess own("cloudkit");
    ASSERT_TRUE(own.start());
    ASSERT_TRUE(own.registerCloudKitAPIToken("test-api-token", container_));
    Configuration c = configuration(false);
    c.endpoint = own.baseURL();
    c.webAuthToken = (*own.control("cloudkit/signIn"))["ckWebAuthToken"].get<std::string>();
    CloudKitClient client(c, queue_);
    fnd::Error error;
    ASSERT_TRUE(client.saveRecordZone(kNotebook, &error));
    ModifyResult result;
    Record record = note("kept", "across restarts");
    record.setAsset("vd_imageData", Asset{writeFile("image.png", "pixels"), 0, {}, {}, {}});
    ASSERT_TRUE(client.modifyRecords({record}, {}, SavePolicy::IfServerRecordUnchanged, result, &error));
    ASSERT_TRUE(own.restart(&error)) << error.description();
    std::map<std::string, Record> found;
    ASSERT_TRUE(client.fetchRecords({RecordID{"kept", kNotebook}}, std::nullopt, found, &error)) << error.description();
    EXPECT_EQ(found.at("kept").objectForKey("vd_annotation"), fnd::Value("across restarts"));
    EXPECT_EQ(readFile(found.at("kept").assetForKey("vd_imageData")->fileURL), "pixels");
}

TEST_F(CloudKitClientTest, ABrokenConnectionIsTriedAgainOnlyWhereNothingChanges) {
    auto client = device();
    fnd::Error error;
    ModifyResult result;
    ASSERT_TRUE(client->modifyRecords({note("R", "read")}, {}, SavePolicy::IfServerRecordUnchanged, result, &error));
    struct Case {
        const char* name;
        const char* path;
        int resets;
        bool succeeds;
    } cases[] = {
        {"a read, broken twice", "records/lookup", 2, true},
        {"a change fetch, broken twice", "changes/zone", 2, true},
        {"a read, broken three times", "records/lookup", 3, false},
        {"a change, broken once", "records/modify", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(emulator_->control("cloudkit/resetConnections", {{"path", c.path}, {"count", c.resets}}));
        bool done = false;
        if (std::string(c.path) == "records/lookup") {
            std::map<std::string, Record> found;
            done = client->fetchRecords({RecordID{"R", kNotebook}}, std::nullopt, found, &error);
        } else if (std::string(c.path) == "changes/zone") {
            ZoneChanges changes;
            done = client->fetchRecordZoneChanges(kNotebook, std::nullopt, std::nullopt, 0, changes, &error);
        } else {
            done = client->modifyRecords({note("S", "sent")}, {}, SavePolicy::IfServerRecordUnchanged, result, &error);
        }
        EXPECT_EQ(done, c.succeeds) << error.description();
        if (!c.succeeds) {
            EXPECT_EQ(error.code, kCKErrorNetworkFailure) << error.description();
        }
        emulator_->control("reset");
        emulator_->control("cloudkit/resetConnections", {{"count", 0}});
    }
    // The session survived every broken connection, and the broken save applied nothing.
    std::map<std::string, Record> found;
    EXPECT_FALSE(client->fetchRecords({RecordID{"S", kNotebook}}, std::nullopt, found, &error));
    EXPECT_EQ(itemError(error, "S").code, kCKErrorUnknownItem);
}

TEST_F(CloudKitClientTest, AnAtomicSaveFailsWholeAndNamesTheRecordThatFailed) {
    auto client = device();
    fnd::Error error;
    ModifyResult result;
    ASSERT_TRUE(client->modifyRecords({note("A", "kept")}, {}, SavePolicy::IfServerRecordUnchanged, result, &error));
    // A creation over an existing record is a conflict carrying the service's copy (EXISTS); in an atomic batch
    // the other record fails with the batch.
    EXPECT_FALSE(client->modifyRecords({note("A", "again"), note("B", "new")}, {}, SavePolicy::IfServerRecordUnchanged,
                                       result, &error, true));
    EXPECT_TRUE(result.savedRecords.empty());
    ASSERT_EQ(error.code, kCKErrorPartialFailure) << error.description();
    fnd::Error exists = itemError(error, "A");
    EXPECT_EQ(exists.code, kCKErrorServerRecordChanged);
    EXPECT_EQ(exists.userInfo[kCKErrorServerErrorCodeKey].stringValue(), "EXISTS");
    auto server = Record::fromValue(exists.userInfo[kCKRecordChangedErrorServerRecordKey]);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->objectForKey("vd_annotation"), fnd::Value("kept"));
    EXPECT_EQ(itemError(error, "B").code, kCKErrorBatchRequestFailed);
    std::map<std::string, Record> found;
    EXPECT_FALSE(client->fetchRecords({RecordID{"B", kNotebook}}, std::nullopt, found, &error));
    EXPECT_EQ(itemError(error, "B").code, kCKErrorUnknownItem);
}

TEST_F(CloudKitClientTest, TheSessionGoesOnWithEachSuccessorAndASpentTokenIsRefused) {
    Configuration c = configuration();
    const std::string first = c.webAuthToken;
    CloudKitClient client(c, queue_);
    fnd::Error error;
    ASSERT_TRUE(client.fetchUserRecordName(&error)) << error.description();
    ASSERT_TRUE(client.fetchAllRecordZones(&error)) << error.description();
    EXPECT_NE(client.webAuthToken(), first);
    // Another client still holding the first token was left behind: the service asks for a new sign-in.
    CloudKitClient stale(c, queue_);
    EXPECT_FALSE(stale.fetchAllRecordZones(&error));
    EXPECT_EQ(error.code, kCKErrorNotAuthenticated);
    EXPECT_EQ(error.userInfo[kCKErrorServerErrorCodeKey].stringValue(), "AUTHENTICATION_REQUIRED");
    EXPECT_TRUE(client.fetchAllRecordZones(&error)) << error.description();
}

} // namespace
