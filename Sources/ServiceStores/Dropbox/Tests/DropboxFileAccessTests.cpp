/*
 * Checks how Dropbox errors become store errors, first on hand-built DropboxError values and then
 * through DropboxFileAccess against an emulator process. The two mapping tests run tables of cases
 * through vd_errorForRouteError. The fixture tests reset the emulator, take a token from it and
 * build a client and an access over a folder named after the test. Faults queued with
 * control("faults") then decide what the access's calls are answered, and the tests compare return
 * value, error and captured log. Queued faults outlive a call, so their counts and the order of
 * calls matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "EXLogCapture.h"
#include "NoteStore/NoteStoreConstants.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
#include "ServiceStores/Dropbox/DropboxFileAccess.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Emulator/Tests/SharedEmulatorTest.h"
#include "Services/Http/HttpClient.h"

namespace fs = std::filesystem;
using namespace vd_dropbox;
using svc::dbx::DropboxError;
using svc::emu::EmulatorProcess;

namespace {

TEST(DropboxErrors, MapEachRoutesErrorsIntoTheStoreDomain) {
    using Kind = DropboxError::Kind;
    // Each tag is also the key that holds the next level: "path/not_found" becomes {".tag":
    // "path", "path": {".tag": "not_found"}}.
    auto route = [](const char* tags) {
        DropboxError error;
        error.kind = Kind::Route;
        error.status = 409;
        // Build the nested union of a tag path such as "path/not_found".
        std::vector<std::string> parts;
        // The last part has no slash, so substr takes all that is left and rest becomes empty,
        // which ends the loop.
        for (std::string rest = tags; !rest.empty();) {
            auto slash = rest.find('/');
            parts.push_back(rest.substr(0, slash));
            rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        }
        nlohmann::json inner;
        // Goes from the innermost tag outwards, because a level can only take in a level that is
        // already complete. In the first round inner is still null, so the leaf gets its tag and
        // nothing else.
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            nlohmann::json level = {{".tag", *it}};
            if (!inner.is_null()) {
                level[*it] = inner;
            }
            inner = level;
        }
        error.routeError = inner;
        return error;
    };
    // No route error is set here, so kind and status are all that the mapping can go by.
    auto request = [](Kind kind, long status) {
        DropboxError error;
        error.kind = kind;
        error.status = status;
        return error;
    };
    // Written out by hand because the inner tag sits under "reason", next to another member, and
    // not under a "path" key as route() would build it. Upload has to find insufficient_space
    // there to give 3.
    DropboxError upload;
    upload.kind = Kind::Route;
    upload.routeError = {{".tag", "path"}, {"reason", {{".tag", "insufficient_space"}}}, {"upload_session_id", "x"}};
    struct Case {
        Route route;
        DropboxError error;
        std::int64_t code;
    };
    // The route counts as much as the tag: path/not_found is 2 for GetMetadata but 1 for
    // ListFolderLongpoll, and path_lookup/not_found is 2 for Restore but 1 for Delete. The status
    // can outweigh the kind as well: BadInput gives 4 with 429, 2 with 404 and 1 with 400.
    const Case cases[] = {
        {Route::GetMetadata, request(Kind::RateLimit, 429), 4},
        {Route::GetMetadata, request(Kind::BadInput, 404), 2},
        {Route::GetMetadata, request(Kind::BadInput, 400), 1},
        {Route::GetMetadata, request(Kind::InternalServer, 507), 3},
        {Route::GetMetadata, request(Kind::BadInput, 429), 4},
        {Route::GetMetadata, request(Kind::InternalServer, 503), 4},
        {Route::GetMetadata, request(Kind::InternalServer, 500), 1},
        {Route::GetMetadata, request(Kind::AccessDenied, 403), 1},
        {Route::GetMetadata, request(Kind::Auth, 401), 1},
        {Route::GetMetadata, request(Kind::Client, 0), 1},
        {Route::GetMetadata, route("path/not_found"), 2},
        {Route::GetMetadata, route("path/malformed_path"), 1},
        {Route::CreateFolder, route("path/insufficient_space"), 3},
        {Route::CreateFolder, route("path/conflict/file"), 1},
        {Route::ListFolder, route("path/not_found"), 2},
        {Route::ListFolderContinue, route("path/not_found"), 2},
        {Route::ListFolderLongpoll, route("path/not_found"), 1},
        {Route::Delete, route("path_lookup/not_found"), 1},
        {Route::Upload, upload, 3},
        {Route::Upload, route("path/conflict/file"), 1},
        {Route::Download, route("path/not_found"), 2},
        {Route::Download, route("path/not_file"), 1},
        {Route::Restore, route("path_lookup/not_found"), 2},
        {Route::Restore, route("path_write/insufficient_space"), 3},
        {Route::Restore, route("invalid_revision"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.description() + " route " + std::to_string(static_cast<int>(c.route)));
        fnd::Error mapped = vd_errorForRouteError(c.route, c.error);
        EXPECT_EQ(mapped.domain, kDropboxErrorDomain);
        EXPECT_EQ(mapped.code, c.code);
        // No row sets a wait or a revocation, so nothing may be carried along.
        EXPECT_TRUE(mapped.userInfo.empty());
    }
}

// The wait the service named and its revocation answers ride on the store error; nothing else of the client's error.
TEST(DropboxErrors, CarryTheNamedWaitAndTheRevocationOnly) {
    using Kind = DropboxError::Kind;
    struct Case {
        const char* name;
        Kind kind;
        long status;
        double retryAfter;
        bool revoked;
        std::int64_t underlyingCode; // of the URL domain; 0 for none
        std::int64_t code;
    };
    // The three Client rows share status 0 and differ only in the underlying URL code: a lost
    // connection and a time-out count as a failed connection, a cancelled request does not. The
    // two Auth rows get the same code, so only the userInfo key tells a revocation from another
    // auth error.
    const Case cases[] = {
        {"rate limit with its wait", Kind::RateLimit, 429, 300, false, 0, kDropboxErrorRetryLater},
        {"unavailable with its wait", Kind::InternalServer, 503, 7, false, 0, kDropboxErrorRetryLater},
        {"refresh token refused", Kind::Auth, 400, 0, true, 0, kDropboxErrorOther},
        {"auth error that is no revocation", Kind::Auth, 401, 0, false, 0, kDropboxErrorOther},
        {"connection reset", Kind::Client, 0, 0, false, svc::http::kURLErrorNetworkConnectionLost,
         kDropboxErrorConnectionFailed},
        {"time-out", Kind::Client, 0, 0, false, svc::http::kURLErrorTimedOut, kDropboxErrorConnectionFailed},
        {"cancelled", Kind::Client, 0, 0, false, svc::http::kURLErrorCancelled, kDropboxErrorOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DropboxError error;
        error.kind = c.kind;
        error.status = c.status;
        error.retryAfter = c.retryAfter;
        error.revoked = c.revoked;
        if (c.underlyingCode != 0) {
            error.underlying = fnd::Error(svc::http::kURLErrorDomain, c.underlyingCode);
        }
        const fnd::Error mapped = vd_errorForRouteError(Route::Upload, error);
        EXPECT_EQ(mapped.code, c.code);
        // Without a wait the key has to be absent, not present with 0, so a reader can go by its
        // presence alone.
        EXPECT_EQ(mapped.userInfo.count(VDErrorRetryAfterKey), c.retryAfter > 0 ? 1u : 0u);
        if (c.retryAfter > 0) {
            EXPECT_DOUBLE_EQ(mapped.userInfo.at(VDErrorRetryAfterKey).doubleValue(), c.retryAfter);
        }
        EXPECT_EQ(mapped.userInfo.count(VDErrorAccountRevokedKey), c.revoked ? 1u : 0u);
        if (c.revoked) {
            EXPECT_TRUE(mapped.userInfo.at(VDErrorAccountRevokedKey).boolValue());
        }
    }
}

class DropboxFileAccessTest : public svc::emu::SharedEmulatorTest<"dropbox"> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // a null emulator_ or an unset access_.
        ASSERT_TRUE(emulator_ && emulator_->running());
        // Comes before the token request, so that faults left by an earlier test are gone and the
        // token belongs to the state this test runs on.
        emulator_->control("reset");
        log_ = EXLogCapture::add();
        auto pair = emulator_->control("dropbox/token");
        ASSERT_TRUE(pair);
        svc::dbx::Configuration configuration;
        configuration.useEndpoint(emulator_->baseURL());
        configuration.appKey = "testappkey";
        configuration.timeout = 10;
        client_ = svc::dbx::DropboxClient::make(
            configuration,
            svc::dbx::Credentials{(*pair)["access_token"], (*pair)["refresh_token"], 0, (*pair)["account_id"]});
        // Gives for example "/Tests/RetriesRetryLaterThreeTimesAndNothingElse/Apps/Vindel", so
        // tests do not meet in one folder.
        folder_ =
            std::string("/Tests/") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/Apps/Vindel";
        // The access is handed a callback, not a client. The lambda reads client_ through this
        // whenever it is called, so the fixture has to outlive the access.
        access_ = std::make_unique<DropboxFileAccess>(folder_, [this] { return client_; });
    }

    // Counts entries whose names end like the two kinds of temporary file; each match adds 1
    // through the bool. The size test leaves out a file named just ".db.up", which has 6
    // characters. The folder is looked up on each call, so the count follows the current TMPDIR.
    static std::size_t uploadLeftovers() {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
            std::string name = entry.path().filename().string();
            count += name.size() > 6 && (name.ends_with(".db.up") || name.ends_with(".dropbox"));
        }
        return count;
    }

    std::shared_ptr<EXLogCapture> log_;
    std::shared_ptr<svc::dbx::DropboxClient> client_;
    std::string folder_;
    // Declared last and so destroyed first, while the client_ that its callback reads still
    // exists.
    std::unique_ptr<DropboxFileAccess> access_;
};

// Takes one file through write, read, update, conflict, restore and delete. The steps build on
// each other: the first rev is current for the update, stale for the conflict and the target of
// the restore.
TEST_F(DropboxFileAccessTest, WritesReadsAndDeletesFilesWithRevs) {
    const auto high = fnd::QueuePriority::High;
    // A temporary folder of this test's own, so other test processes' files do not count.
    const fs::path temporary = fs::temp_directory_path() / ("dbx-access-tmp-" + std::to_string(getpid()));
    // The folder has to exist before it is used, since temp_directory_path fails if TMPDIR does
    // not name a directory.
    fs::create_directories(temporary);
    const char* previous = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the string that getenv returned. After that, previous
    // serves only as a flag, so that a variable that was unset is unset again at the end and not
    // left empty.
    const std::string previousValue = previous ? previous : "";
    setenv("TMPDIR", temporary.c_str(), 1);
    const std::string path = access_->pathForFilename("NOTE-meta.json");
    std::optional<svc::dbx::Metadata> written;
    fnd::Error error;
    ASSERT_TRUE(access_->writeFile(path, std::string("{\"a\":1}"), std::nullopt, high, &written, &error))
        << error.description();
    ASSERT_TRUE(written);

    std::optional<svc::dbx::Metadata> read;
    auto contents = access_->readFile(path, high, &read, &error);
    ASSERT_TRUE(contents);
    EXPECT_EQ(*contents, "{\"a\":1}");
    // Write, download and metadata request must all report the same rev, as the rev is what later
    // writes are checked against.
    EXPECT_EQ(read->rev, written->rev);
    EXPECT_EQ(access_->retrieveMeta(path, high, &error)->rev, written->rev);

    // An update whose result path differs only in case is a success.
    std::string otherCase = path;
    // Needs pathForFilename to keep the case of the name: if "NOTE" were not found, replace would
    // throw.
    otherCase.replace(otherCase.find("NOTE"), 4, "note");
    std::optional<svc::dbx::Metadata> updated;
    ASSERT_TRUE(access_->writeFile(otherCase, std::string("{\"a\":2}"), written->rev, high, &updated, &error));
    ASSERT_TRUE(updated);

    // A stale rev: 523 with a description, and the copy stored under another name is deleted again.
    fnd::Error conflict;
    std::optional<svc::dbx::Metadata> none;
    // The update above moved the file on to updated->rev, which makes written->rev stale. The
    // failed write must also leave the metadata result empty.
    EXPECT_FALSE(access_->writeFile(path, std::string("{\"a\":3}"), written->rev, high, &none, &conflict));
    EXPECT_FALSE(none);
    EXPECT_EQ(conflict.domain, VDErrorDomain);
    EXPECT_EQ(conflict.code, 523);
    EXPECT_TRUE(conflict.userInfo.count("description"));
    EXPECT_TRUE(log_->contains("Deleting conflicted version"));
    // The log line alone would not prove the deletion, so the service is asked for the copy's name
    // too.
    fnd::Error missing;
    EXPECT_FALSE(access_->retrieveMeta(access_->pathForFilename("NOTE-meta (conflicted copy).json"), high, &missing));
    EXPECT_EQ(missing.code, kDropboxErrorNotFound);

    // A restore brings the first revision's bytes back.
    EXPECT_FALSE(access_->restoreFile(updated->pathLower, written->rev));
    EXPECT_EQ(*access_->readFile(path, high, nullptr, &error), "{\"a\":1}");

    // Missing files: the download is code 2 without an error log; the metadata is 2 and logged.
    ASSERT_TRUE(access_->deleteFile(path, high, &error));
    log_->clear();
    fnd::Error notFound;
    EXPECT_FALSE(access_->readFile(path, high, nullptr, &notFound));
    EXPECT_EQ(notFound.domain, kDropboxErrorDomain);
    EXPECT_EQ(notFound.code, kDropboxErrorNotFound);
    EXPECT_EQ(log_->count("Error while reading file"), 0u);
    EXPECT_FALSE(access_->retrieveMeta(path, high, &notFound));
    EXPECT_EQ(notFound.code, kDropboxErrorNotFound);
    EXPECT_TRUE(log_->contains("Error while retrieving file at path", path));
    // Deleting a missing file gives Other and not NotFound, in line with the Delete row of the
    // mapping table.
    EXPECT_FALSE(access_->deleteFile(path, high, &notFound));
    EXPECT_EQ(notFound.code, kDropboxErrorOther);
    // Has to run while TMPDIR still names the test's own folder, as that is where the count looks.
    EXPECT_EQ(uploadLeftovers(), 0u);
    previous ? setenv("TMPDIR", previousValue.c_str(), 1) : unsetenv("TMPDIR");
    fs::remove_all(temporary);
}

TEST_F(DropboxFileAccessTest, RetriesRetryLaterThreeTimesAndNothingElse) {
    const std::string path = access_->pathForFilename("x-meta.json");
    // 503: three runs with a 3-second pause after each, then code 4.
    ASSERT_TRUE(emulator_->control("faults", {{"path", "get_metadata"}, {"count", 5}, {"status", 503}}));
    auto started = std::chrono::steady_clock::now();
    fnd::Error error;
    EXPECT_FALSE(access_->retrieveMeta(path, fnd::QueuePriority::Normal, &error));
    EXPECT_EQ(error.domain, kDropboxErrorDomain);
    EXPECT_EQ(error.code, kDropboxErrorRetryLater);
    // Three pauses of 3 seconds make at least 9, so the pause after the last run counts too.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
    EXPECT_EQ(log_->count("Access rate limiting (#"), 3u);
    EXPECT_TRUE(log_->contains("Access rate limiting (#3)"));
    // Drops the two 503 faults that the three runs left over; they would otherwise answer the
    // calls below.
    emulator_->control("reset");

    // 500: one run, code 1 (the second fault is still waiting afterwards).
    ASSERT_TRUE(emulator_->control("faults", {{"path", "get_metadata"}, {"count", 2}, {"status", 500}}));
    EXPECT_FALSE(access_->retrieveMeta(path, fnd::QueuePriority::Normal, &error));
    EXPECT_EQ(error.code, kDropboxErrorOther);
    EXPECT_FALSE(access_->retrieveMeta(path, fnd::QueuePriority::Normal, &error));
    EXPECT_EQ(error.code, kDropboxErrorOther);
    fnd::Error notFound;
    // Both faults are used up by now, one by each call, so this call gets the real answer for a
    // file that was never written. Had a 500 been retried, the first call would have used both.
    EXPECT_FALSE(access_->retrieveMeta(path, fnd::QueuePriority::Normal, &notFound));
    EXPECT_EQ(notFound.code, kDropboxErrorNotFound);
}

// A short named wait is slept through and the access made again; a long one goes back at once on the error, for
// the engine's timed retry.
TEST_F(DropboxFileAccessTest, SleepsThroughAShortNamedWaitAndHandsALongOneOn) {
    const std::string path = access_->pathForFilename("wait-meta.json");
    // The fault answers once: the first run gets the 503, waits 1 second, and the second run finds
    // that the file does not exist.
    ASSERT_TRUE(emulator_->control("faults", {{"path", "get_metadata"}, {"status", 503}, {"retryAfter", 1}}));
    fnd::Error error;
    EXPECT_FALSE(access_->retrieveMeta(path, fnd::QueuePriority::Normal, &error));
    EXPECT_EQ(error.code, kDropboxErrorNotFound) << "made again after the wait";
    EXPECT_EQ(log_->count("Access rate limiting (#1)"), 1u);

    // Two long rate limits: one request, then the error with the wait; the second is still waiting afterwards.
    ASSERT_TRUE(
        emulator_->control("faults", {{"path", "get_metadata"}, {"status", 429}, {"retryAfter", 600}, {"count", 2}}));
    // Each round must use exactly one fault. A retry inside the first call would take the second
    // fault and leave the next round with not found.
    for (int i = 0; i < 2; ++i) {
        fnd::Error limited;
        EXPECT_FALSE(access_->retrieveMeta(path, fnd::QueuePriority::Normal, &limited));
        EXPECT_EQ(limited.code, kDropboxErrorRetryLater);
        // Fatal, because at() on a missing key would throw.
        ASSERT_TRUE(limited.userInfo.count(VDErrorRetryAfterKey));
        EXPECT_DOUBLE_EQ(limited.userInfo.at(VDErrorRetryAfterKey).doubleValue(), 600);
    }
    EXPECT_FALSE(access_->retrieveMeta(path, fnd::QueuePriority::Normal, &error));
    EXPECT_EQ(error.code, kDropboxErrorNotFound);
}

TEST_F(DropboxFileAccessTest, ALateAnswerIs512AndNoClientIs514AtOnce) {
    DropboxFileAccess::Limits limits;
    // Well below the client's timeout of 10 from SetUp, so the access gives up before the client
    // does and the error is its own 512, not a failed connection from the mapping.
    limits.read = 1;
    access_->setLimits(limits);
    ASSERT_TRUE(emulator_->control("faults", {{"path", "get_metadata"}, {"action", "hold"}}));
    fnd::Error error;
    EXPECT_FALSE(access_->retrieveMeta(access_->pathForFilename("late"), fnd::QueuePriority::Normal, &error));
    EXPECT_EQ(error.domain, VDErrorDomain);
    EXPECT_EQ(error.code, 512);
    // The request was held at the service, not lost on the way, so its answer comes late once released.
    EXPECT_EQ(emulator_->waitForHeldRequests(1, "get_metadata"), 1);
    emulator_->control("release");
    // The case itself: the late answer is dropped, leaving nothing more in the log. Nothing announces what does not
    // happen, so the answer is given a while to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log_->count("Access timeout"), 1u);

    // The callback yields an empty pointer, as if no account were linked. With no client there is
    // nothing to wait for or retry, which the bound of one second confirms.
    DropboxFileAccess unlinked(folder_, [] { return std::shared_ptr<svc::dbx::DropboxClient>(); });
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(unlinked.retrieveMeta(folder_ + "/x", fnd::QueuePriority::Normal, &error));
    EXPECT_EQ(error.code, 514);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

} // namespace
