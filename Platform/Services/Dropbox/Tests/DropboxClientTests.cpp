/*
 * Drives DropboxClient over HTTP on the loopback interface, partly against an emulator process and
 * partly against small httplib servers that send prepared replies. The client's asynchronous calls
 * mostly go through await, which blocks the test thread until the handler has answered and hands
 * back the result or error as an Outcome. Tests of the fixture share one emulator, so SetUp resets
 * it and sets its limits again before each of them. Within a test the order of steps matters:
 * faults, expiries and revocations are armed by a control command first, and the next matching
 * call then meets them. Revs, cursors and tokens taken from one answer feed the later steps.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "Foundation/DispatchQueue.h"
#include "Services/Dropbox/DropboxClient.h"
#include "Services/Emulator/DropboxEmulator.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Emulator/Tests/SharedEmulatorTest.h"
#include "Services/Http/RedirectListener.h"

namespace fs = std::filesystem;
using namespace svc::dbx;
using svc::emu::EmulatorProcess;

namespace {

// What a handler was given, kept as values so that a test can read it after the handler has
// returned. An answered call sets result or error; after a timeout in await both are empty, so an
// ASSERT on either one stops the test there.
template <typename T> struct Outcome {
    std::optional<T> result;
    std::optional<DropboxError> error;
    // Set to 1 by an answer and left at 0 in the empty outcome of a timeout.
    int calls = 0;
};

// Runs one call and waits (bounded) for its handler, which must run on the named queue.
template <typename T, typename Start> Outcome<T> await(Start start, double seconds = 30) {
    auto queue = fnd::DispatchQueue::serial("dropbox.tests.handler");
    // Shared with the handler, because await may give up and return while the call is still
    // running. A late handler then still finds a living promise to set.
    auto promise = std::make_shared<std::promise<Outcome<T>>>();
    start(queue, [promise](std::optional<T> result, const DropboxError* error) {
        EXPECT_EQ(fnd::DispatchQueue::currentQueueLabel(), "dropbox.tests.handler");
        // The error is copied, since the handler only receives a pointer to it. A promise takes
        // one value, so a handler called twice would throw std::future_error here instead of
        // passing unnoticed.
        promise->set_value(Outcome<T>{result, error ? std::optional<DropboxError>(*error) : std::nullopt, 1});
    });
    auto future = promise->get_future();
    // The wait is bounded so that a handler that never comes fails its test instead of hanging the
    // whole run.
    if (future.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) {
        // ADD_FAILURE and not a fatal ASSERT, because gtest's ASSERT macros return without a value
        // and so cannot stand in a function that returns one.
        ADD_FAILURE() << "no answer in time";
        return {};
    }
    return future.get();
}

// Reads the raw bytes without newline translation. A file that cannot be opened gives an empty
// string, so comparing with non-empty expected text also covers a file that was not written.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
std::string lowered(std::string text) {
    for (auto& c : text) {
        // std::tolower is undefined for negative values, which a plain char above 127 can have;
        // hence the step through unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}
void writeFile(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // bytes are on disk before the caller hands the path to the client.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives each test a reset emulator, a remote root named after the test and a local scratch folder.
// The emulator itself comes from the base class and outlives the single test, so a test that
// changes its settings relies on the next SetUp to put them right.
class DropboxClientTest : public svc::emu::SharedEmulatorTest<"dropbox"> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests use
        // emulator_ without checking it again.
        ASSERT_TRUE(emulator_ && emulator_->running());
        // The reset comes before the other commands, so that the app, page size and quota below
        // are set on the emulator in its reset state.
        emulator_->control("reset");
        // The service knows only the apps made in its App Console: this client's, whatever test ran before.
        ASSERT_TRUE(emulator_->control("dropbox/registerApp", {{"appKey", configuration().appKey}}));
        // Set for each test because the listing test narrows the pages to 2; otherwise the number
        // of pages would depend on which test ran before.
        emulator_->control("dropbox/pageSize", {{"size", 500}});
        // 1ll << 30 is 1,073,741,824 bytes, far more than these tests upload.
        emulator_->control("dropbox/quota", {{"bytes", 1ll << 30}});
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = "/Tests/" + name_;
        // The process id keeps test programs running side by side apart, and the test name keeps
        // the tests of one program apart.
        folder_ = fs::temp_directory_path() / ("dbx-client-" + std::to_string(getpid()) + "-" + name_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Returns a new value on each call, so a test can change the timeout or the number of tries in
    // its own copy without touching other clients.
    Configuration configuration() {
        Configuration c;
        c.useEndpoint(emulator_->baseURL());
        c.appKey = "testappkey";
        c.timeout = 10;
        return c;
    }
    // A client of a fresh token pair; `tries` bounds its tries through transport failures and rate limits.
    std::shared_ptr<DropboxClient> linkedClient(int tries = 3, bool withRefreshToken = true) {
        auto pair = emulator_->control("dropbox/token");
        // EXPECT and not ASSERT, since this function returns a value.
        EXPECT_TRUE(pair);
        Credentials credentials;
        credentials.accessToken = (*pair)["access_token"];
        // Without a refresh token the client cannot renew its access token, so a refused access
        // token is final. The revocation test uses this for its long-lived token.
        credentials.refreshToken = withRefreshToken ? (*pair)["refresh_token"] : "";
        credentials.accountId = (*pair)["account_id"];
        // The local variable hides the method of the same name, hence the explicit this.
        Configuration configuration = this->configuration();
        configuration.maxAttempts = tries;
        return DropboxClient::make(configuration, credentials);
    }
    Outcome<Metadata> upload(DropboxClient& client, const std::string& path, const std::string& bytes,
                             WriteMode mode = WriteMode::Add, const std::string& rev = {}, bool autorename = true) {
        // Each upload of a test reuses this one local file. That works because await holds the
        // caller until the answer is there, so one upload is finished with the file before the
        // next one rewrites it.
        fs::path file = folder_ / "upload.bin";
        writeFile(file, bytes);
        return await<Metadata>([&](auto queue, auto handler) {
            return client.upload(file, path, mode, rev, autorename, true, queue, handler);
        });
    }
    Outcome<Metadata> metadata(DropboxClient& client, const std::string& path) {
        return await<Metadata>(
            [&](auto queue, auto handler) { return client.getMetadata(path, false, queue, handler); });
    }

    std::string name_;
    std::string root_;
    fs::path folder_;
};

// Authorises twice with the same state and PKCE pair. The first code travels through the listener
// and is spent on the exchange with a wrong verifier; the second is read straight from the
// redirect header and exchanged properly. The tokens won are then used for one account call, which
// shows that they work.
TEST_F(DropboxClientTest, SignsInWithPKCEThroughTheLoopbackRedirect) {
    svc::http::RedirectListener listener;
    fnd::Error error;
    // Started before anything else, because the listener's redirect address is both registered
    // with the emulator and written into the authorise address.
    ASSERT_TRUE(listener.start(&error));
    // The service takes only redirect addresses registered for the app.
    ASSERT_TRUE(emulator_->control("dropbox/registerRedirectURI",
                                   {{"appKey", configuration().appKey}, {"uri", listener.redirectURL()}}));
    // The second code is sent to this address. Nothing has to listen there, since httplib does not
    // follow redirects by default and the test only reads the Location header.
    ASSERT_TRUE(emulator_->control("dropbox/registerRedirectURI",
                                   {{"appKey", configuration().appKey}, {"uri", "http://127.0.0.1:1/redirect"}}));
    auto pkce = DropboxClient::makePKCE();
    std::string state = DropboxClient::makeState();
    std::string address = DropboxClient::authorizeURL(configuration(), listener.redirectURL(), state, pkce.challenge);
    // rfind with a start position of 0 can only match at the very beginning, so a result of 0
    // means that the address starts with this text.
    ASSERT_EQ(address.rfind(emulator_->baseURL() + "/oauth2/authorize?", 0), 0u);

    // The "browser": the authorise page approves at once and redirects to the listener.
    std::thread browser([&] {
        // Runs on a thread of its own because the test thread blocks in waitForRedirect until this
        // request to the listener arrives.
        httplib::Client web("127.0.0.1", emulator_->port());
        // The httplib client already holds host and port and wants only the path with its query,
        // so the base URL is cut off the front.
        auto page = web.Get(address.substr(emulator_->baseURL().size()));
        // A failed ASSERT in this lambda ends only the browser thread. The test thread then waits
        // out its bound in waitForRedirect and fails on the absent parameters.
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 302);
        std::string location = page->get_header_value("Location");
        httplib::Client back("127.0.0.1", listener.port());
        back.Get(location.substr(location.find('/', std::string("http://").size())));
    });
    auto parameters = listener.waitForRedirect(10, &error);
    // Joined before the check below: if that ASSERT left the function with the thread still
    // joinable, the destructor of std::thread would end the whole program.
    browser.join();
    ASSERT_TRUE(parameters) << error.description();
    // The state comes back unchanged, which is how a program ties a redirect to the sign-in it
    // began.
    EXPECT_EQ((*parameters)["state"], state);

    // A wrong verifier is refused; the right one gives tokens of the test account.
    DropboxError failure;
    EXPECT_FALSE(
        DropboxClient::exchangeCode(configuration(), (*parameters)["code"], "wrong", listener.redirectURL(), &failure));
    EXPECT_EQ(failure.kind, DropboxError::Kind::Auth);

    // A code serves once: get a fresh one for the good exchange.
    httplib::Client web("127.0.0.1", emulator_->port());
    auto again =
        web.Get(DropboxClient::authorizeURL(configuration(), "http://127.0.0.1:1/redirect", state, pkce.challenge)
                    .substr(emulator_->baseURL().size()));
    ASSERT_TRUE(again);
    std::string location = again->get_header_value("Location");
    auto query = svc::http::parseQuery(location.substr(location.find('?') + 1));
    EXPECT_EQ(query["state"], state);
    // The exchange names the redirect address of the authorise request that gave this code, and
    // the verifier that belongs to its challenge. OAuth 2.0 requires both to match.
    auto credentials = DropboxClient::exchangeCode(configuration(), query["code"], pkce.verifier,
                                                   "http://127.0.0.1:1/redirect", &failure);
    ASSERT_TRUE(credentials) << failure.description();
    EXPECT_EQ(credentials->accountId, svc::emu::kDropboxTestAccount);
    EXPECT_FALSE(credentials->refreshToken.empty());

    auto client = DropboxClient::make(configuration(), *credentials);
    auto account = await<Account>([&](auto queue, auto handler) { return client->currentAccount(queue, handler); });
    ASSERT_TRUE(account.result);
    EXPECT_EQ(account.result->accountId, svc::emu::kDropboxTestAccount);
}

// Follows one path through creation, update, conflicts, download, restore and deletion. The rev of
// the first upload is used three times: as the matching rev of the update, then as a stale one,
// and at the end as the content to restore.
TEST_F(DropboxClientTest, FilesByCaseInsensitivePathWithRevsRenamesAndRestore) {
    auto client = linkedClient();
    auto folder = await<Metadata>(
        [&](auto queue, auto handler) { return client->createFolder(root_ + "/Apps/Vindel", false, queue, handler); });
    ASSERT_TRUE(folder.result) << folder.error->description();
    EXPECT_EQ(folder.result->tag, Metadata::Tag::Folder);

    const std::string path = root_ + "/Apps/Vindel/Note-meta.json";
    auto first = upload(*client, path, "one");
    ASSERT_TRUE(first.result);
    // Finds the file by a path in other letter case. The rev shows that it is the same file, and
    // pathDisplay still has the case of the upload and not that of the question.
    auto byOtherCase = metadata(*client, root_ + "/apps/VINDEL/note-META.json");
    ASSERT_TRUE(byOtherCase.result);
    EXPECT_EQ(byOtherCase.result->rev, first.result->rev);
    EXPECT_EQ(byOtherCase.result->pathDisplay, path);
    EXPECT_EQ(byOtherCase.result->pathLower, first.result->pathLower);

    // The named rev is the current one, so this replaces the content at the path under a new rev,
    // without a rename.
    auto second = upload(*client, path, "two!", WriteMode::Update, first.result->rev);
    ASSERT_TRUE(second.result);
    EXPECT_EQ(second.result->pathLower, first.result->pathLower);
    EXPECT_NE(second.result->rev, first.result->rev);

    // A stale rev and a taken path store under other names; without autorename they are conflicts.
    auto stale = upload(*client, path, "three", WriteMode::Update, first.result->rev);
    ASSERT_TRUE(stale.result);
    EXPECT_EQ(stale.result->name, "Note-meta (conflicted copy).json");
    // Add on a taken path yields a counter in the name, where the stale Update above yields a
    // "conflicted copy". Neither changes the file at the path itself: the download below still
    // finds the second rev with "two!".
    auto taken = upload(*client, path, "four");
    ASSERT_TRUE(taken.result);
    EXPECT_EQ(taken.result->name, "Note-meta (1).json");
    auto refused = upload(*client, path, "five", WriteMode::Add, {}, false);
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(refused.error->isRouteError("path/conflict"));
    EXPECT_EQ(refused.error->status, 409);

    // Download streams the bytes and reads the metadata from the result header.
    fs::path destination = folder_ / "download.bin";
    auto download =
        await<Metadata>([&](auto queue, auto handler) { return client->download(path, destination, queue, handler); });
    ASSERT_TRUE(download.result) << download.error->description();
    EXPECT_EQ(download.result->rev, second.result->rev);
    EXPECT_EQ(readFile(destination), "two!");

    // Restore brings the first content back under a new rev.
    auto restored = await<Metadata>(
        [&](auto queue, auto handler) { return client->restore(path, first.result->rev, queue, handler); });
    ASSERT_TRUE(restored.result);
    // The destination still holds "two!" from the download before, so this also shows that a
    // download replaces an existing file.
    ASSERT_TRUE(await<Metadata>([&](auto queue, auto handler) {
                    return client->download(path, destination, queue, handler);
                }).result);
    EXPECT_EQ(readFile(destination), "one");

    // Delete; then the file and its download are "not found" and no partial download is left.
    ASSERT_TRUE(
        await<Metadata>([&](auto queue, auto handler) { return client->deleteFile(path, queue, handler); }).result);
    auto gone = metadata(*client, path);
    ASSERT_TRUE(gone.error);
    EXPECT_TRUE(gone.error->isRouteError("path/not_found")) << gone.error->description();
    // A fresh name, since download.bin already exists and could not show whether the failed
    // download left a file behind.
    fs::path missing = folder_ / "missing.bin";
    auto missingDownload =
        await<Metadata>([&](auto queue, auto handler) { return client->download(path, missing, queue, handler); });
    ASSERT_TRUE(missingDownload.error);
    EXPECT_TRUE(missingDownload.error->isRouteError("path/not_found"));
    EXPECT_FALSE(fs::exists(missing));
    auto deletedAgain =
        await<Metadata>([&](auto queue, auto handler) { return client->deleteFile(path, queue, handler); });
    ASSERT_TRUE(deletedAgain.error);
    // The delete route reports an absent file under path_lookup, while metadata and download use
    // path. Code that handles "not found" has to know both tags.
    EXPECT_TRUE(deletedAgain.error->isRouteError("path_lookup/not_found"));
}

// An update names the rev it replaces; once the file is deleted no rev matches, and the update is a conflict (the
// client asks for strict conflicts) instead of writing the file anew.
TEST_F(DropboxClientTest, AnUpdateOfADeletedFileIsAConflict) {
    auto client = linkedClient();
    const std::string path = root_ + "/Apps/Vindel/Removed-meta.json";
    auto first = upload(*client, path, "one");
    ASSERT_TRUE(first.result);
    ASSERT_TRUE(
        await<Metadata>([&](auto queue, auto handler) { return client->deleteFile(path, queue, handler); }).result);

    auto refused = upload(*client, path, "two", WriteMode::Update, first.result->rev, false);
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(refused.error->isRouteError("path/conflict")) << refused.error->description();
    // The same stale rev with autorename allowed: the content is stored, but under a conflicted
    // name.
    auto renamed = upload(*client, path, "two", WriteMode::Update, first.result->rev, true);
    ASSERT_TRUE(renamed.result);
    EXPECT_EQ(renamed.result->name, "Removed-meta (conflicted copy).json");
    // The renamed copy must not bring the deleted path back to life, so the original path is still
    // not found.
    auto gone = metadata(*client, path);
    ASSERT_TRUE(gone.error);
    EXPECT_TRUE(gone.error->isRouteError("path/not_found"));
}

// Lists five files in small pages, then follows the folder from the last page's cursor by long
// poll and by further listing. Resetting the cursors comes last, because that cursor is of no more
// use afterwards.
TEST_F(DropboxClientTest, ListingsInPagesWithDeletedEntriesAndLongPolls) {
    auto client = linkedClient();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(upload(*client, root_ + "/f" + std::to_string(i), "x").result);
    }
    // Five entries in pages of two make pages of 2, 2 and 1, hence the 3 pages expected below.
    emulator_->control("dropbox/pageSize", {{"size", 2}});
    auto page = await<ListResult>(
        [&](auto queue, auto handler) { return client->listFolder(root_, false, false, queue, handler); });
    ASSERT_TRUE(page.result);
    std::vector<std::string> names;
    // Starts at 1 because the first page was fetched before the loop; each continuation adds one.
    int pages = 1;
    for (;;) {
        for (const auto& entry : page.result->entries) {
            names.push_back(entry.name);
        }
        if (!page.result->hasMore) {
            break;
        }
        ++pages;
        std::string cursor = page.result->cursor;
        page = await<ListResult>(
            [&](auto queue, auto handler) { return client->listFolderContinue(cursor, queue, handler); });
        ASSERT_TRUE(page.result);
    }
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(names.size(), 5u);
    // Marks the state after the fifth file. The polls and continuations below all start from this
    // same cursor, so each sees whatever changed since then.
    std::string cursor = page.result->cursor;

    // A long poll wakes at once when another device writes into the folder.
    auto other = linkedClient();
    auto started = std::chrono::steady_clock::now();
    // await would block this thread, and the write that wakes the poll has to come from here.
    // launch::async is needed because the default policy may put the work off until get(), and
    // then no poll would be waiting at the emulator below.
    auto poll = std::async(std::launch::async, [&] {
        return await<LongPollResult>(
            [&](auto queue, auto handler) { return client->listFolderLongPoll(cursor, 30, queue, handler); });
    });
    // The write comes once the poll waits at the service, so that it is the write that wakes the poll.
    auto waiting = emulator_->control("dropbox/longPolls", {{"path", root_}, {"count", 1}});
    ASSERT_TRUE(waiting && waiting->value("waiting", 0) == 1);
    ASSERT_TRUE(await<Metadata>([&](auto queue, auto handler) {
                    return other->deleteFile(root_ + "/f0", queue, handler);
                }).result);
    auto woken = poll.get();
    ASSERT_TRUE(woken.result);
    EXPECT_TRUE(woken.result->changes);
    // The poll was allowed 30 seconds, so an answer within 5 shows that the deletion woke it and
    // that it did not merely run out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    auto changes =
        await<ListResult>([&](auto queue, auto handler) { return client->listFolderContinue(cursor, queue, handler); });
    ASSERT_TRUE(changes.result);
    // Only the deletion happened since the cursor, so it is the one entry; the five uploads lie
    // before the cursor.
    ASSERT_EQ(changes.result->entries.size(), 1u);
    EXPECT_EQ(changes.result->entries[0].tag, Metadata::Tag::Deleted);
    // The root contains capitals from the test's name, so the expected path is lowered before it
    // is compared.
    EXPECT_EQ(changes.result->entries[0].pathLower, lowered(root_ + "/f0"));

    // The backoff comes with the next long poll's answer; reset cursors are a route error.
    emulator_->control("dropbox/backoff", {{"seconds", 5.7}});
    ASSERT_TRUE(upload(*client, root_ + "/f9", "y").result);
    auto withBackoff = await<LongPollResult>(
        [&](auto queue, auto handler) { return client->listFolderLongPoll(cursor, 30, queue, handler); });
    ASSERT_TRUE(withBackoff.result);
    // A fractional value shows that the backoff is not cut to whole seconds on the way.
    EXPECT_DOUBLE_EQ(withBackoff.result->backoff, 5.7);
    emulator_->control("dropbox/resetCursors");
    auto reset =
        await<ListResult>([&](auto queue, auto handler) { return client->listFolderContinue(cursor, queue, handler); });
    ASSERT_TRUE(reset.error);
    EXPECT_TRUE(reset.error->isRouteError("reset"));
}

// For each case arms one fault on the metadata route and makes one call that must use it up, then
// checks how the status and code appear in the error. At the end a request without an answer is
// compared with these, as it has no status to map.
TEST_F(DropboxClientTest, ServiceErrorsMapToRouteAndRequestErrors) {
    struct Case {
        int status;
        std::string code;
        DropboxError::Kind kind;
        // 0 stands for no wait: the fault is then armed without a retryAfter, and the error must
        // report 0.
        double retryAfter;
        // Null where the error has no route tag to check.
        const char* routeTag;
    };
    // Several statuses share a kind: 500 and 503 are InternalServer, 400 and 404 are BadInput. Of
    // these cases only the 409 ones become Route errors, and their tag then tells the reasons
    // apart.
    const Case cases[] = {
        {429, "", DropboxError::Kind::RateLimit, 3, nullptr},
        {503, "", DropboxError::Kind::InternalServer, 0, nullptr},
        {500, "", DropboxError::Kind::InternalServer, 0, nullptr},
        {400, "bad argument", DropboxError::Kind::BadInput, 0, nullptr},
        {404, "", DropboxError::Kind::BadInput, 0, nullptr},
        {403, "", DropboxError::Kind::AccessDenied, 0, nullptr},
        // An auth error that no new token mends (the token's scope): neither refreshed nor a revocation.
        {401, "missing_scope", DropboxError::Kind::Auth, 0, nullptr},
        {409, "path/not_found", DropboxError::Kind::Route, 0, "path/not_found"},
        {409, "path/insufficient_space", DropboxError::Kind::Route, 0, "path/insufficient_space"},
    };
    // One try each: how the client tries again is a test of its own.
    auto client = linkedClient(1);
    // Atomic because the handler runs on the network queue while the test reads the count on its
    // own thread.
    std::atomic<int> authReports{0};
    auto network = fnd::DispatchQueue::serial("dropbox.tests.network");
    // The comparison adds 1 for an Auth error and 0 for another kind. The missing_scope case is an
    // Auth error too and would show up here if the client took it for a revocation.
    client->setNetworkErrorHandler(
        [&](const DropboxError& error) { authReports += error.kind == DropboxError::Kind::Auth; }, network);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        nlohmann::json fault = {{"path", "files/get_metadata"}, {"status", c.status}, {"serverErrorCode", c.code}};
        if (c.retryAfter > 0) {
            fault["retryAfter"] = c.retryAfter;
        }
        ASSERT_TRUE(emulator_->control("faults", fault));
        auto outcome = metadata(*client, root_ + "/anything");
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind, c.kind);
        EXPECT_EQ(outcome.error->status, c.status);
        EXPECT_DOUBLE_EQ(outcome.error->retryAfter, c.retryAfter);
        if (c.routeTag) {
            EXPECT_EQ(outcome.error->tagPath(), c.routeTag);
        }
    }
    // Only revocations reach the network-error handler. A report is queued before the call's answer: once the
    // handler's queue has run what it holds, every report of these calls has arrived.
    network->sync([] {});
    EXPECT_EQ(authReports.load(), 0);

    // A request never answered ends with a client error that shows no token.
    auto configuration = this->configuration();
    // The service stays silent, so the client's own timeout has to end the call. A short timeout
    // and a single try keep the test quick.
    configuration.timeout = 1;
    configuration.maxAttempts = 1;
    // Uses the first client's credentials, so that the token searched for in the error texts below
    // is the one this request carried.
    auto impatient = DropboxClient::make(configuration, client->credentials());
    ASSERT_TRUE(emulator_->control("faults", {{"path", "files/get_metadata"}, {"action", "drop"}}));
    auto dropped = metadata(*impatient, root_ + "/anything");
    ASSERT_TRUE(dropped.error);
    EXPECT_EQ(dropped.error->kind, DropboxError::Kind::Client);
    // The kind only says that the failure arose on the client's side; the transport's cause is
    // kept in underlying.
    EXPECT_EQ(dropped.error->underlying.code, svc::http::kURLErrorTimedOut);
    EXPECT_EQ(dropped.error->description().find(client->credentials().accessToken), std::string::npos);
    EXPECT_EQ(dropped.error->underlying.description().find(client->credentials().accessToken), std::string::npos);
}

TEST_F(DropboxClientTest, ExpiredTokensRefreshUnseenAndRevokedOnesReachTheNetworkErrorHandler) {
    auto client = linkedClient();
    std::string before = client->credentials().accessToken;
    std::promise<std::string> renewed;
    // The promise takes one value, so the test expects a single renewal; a second report would
    // throw in the observer.
    client->setCredentialsObserver([&](const Credentials& c) { renewed.set_value(c.accessToken); },
                                   fnd::DispatchQueue::serial("dropbox.tests.credentials"));
    std::atomic<int> authReports{0};
    auto network = fnd::DispatchQueue::serial("dropbox.tests.network");
    client->setNetworkErrorHandler([&](const DropboxError&) { ++authReports; }, network);
    // Expires the access token but leaves the refresh token usable. The next call must therefore
    // renew it and still end with a result, without an error that the caller could see.
    ASSERT_TRUE(emulator_->control("dropbox/expireTokens"));
    auto account = await<Account>([&](auto queue, auto handler) { return client->currentAccount(queue, handler); });
    ASSERT_TRUE(account.result) << account.error->description();
    // Taking the future only now loses nothing: the promise keeps a value that was set before.
    auto future = renewed.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::string after = future.get();
    EXPECT_NE(after, before);
    EXPECT_EQ(client->credentials().accessToken, after);

    // Unlinking revokes the token; the refresh token is refused with it (invalid_grant): a revocation, reported to
    // the handler too.
    ASSERT_TRUE(await<bool>([&](auto queue, auto handler) { return client->revokeToken(queue, handler); }).result);
    auto revoked = await<Account>([&](auto queue, auto handler) { return client->currentAccount(queue, handler); });
    ASSERT_TRUE(revoked.error);
    EXPECT_EQ(revoked.error->kind, DropboxError::Kind::Auth);
    EXPECT_TRUE(revoked.error->revoked);
    network->sync([] {}); // the report was queued before the answer
    // Exactly one report: the expiry before was mended by the refresh and must not have been
    // reported as well.
    EXPECT_EQ(authReports.load(), 1);
}

// Only the service's revocation answers revoke; a refresh that fails for a passing reason ends the call with that
// reason and keeps the tokens.
TEST_F(DropboxClientTest, RevokesOnlyOnTheDocumentedRevocationAnswers) {
    // One way for the token to become unusable, with the error the call must end in and whether
    // that counts as a revocation.
    struct Case {
        const char* name;
        // Armed after the control command. Empty where the emulator's own refusal is the answer
        // under test.
        std::vector<nlohmann::json> faults;
        const char* control; // an emulator command before the call
        bool withRefreshToken;
        DropboxError::Kind kind;
        // 0 where the connection broke and so no HTTP status was received.
        long status;
        bool revoked;
    };
    // The first two cases expire the access token and then break the token route the client needs
    // for a refresh, which is a passing trouble. The last two revoke the tokens: with a refresh
    // token the client tries to renew and gets 400 from the token route, without one it is left
    // with the 401 on the call itself.
    const Case cases[] = {
        {"token route unavailable",
         {{{"path", "/oauth2/token"}, {"status", 503}, {"retryAfter", 5}}},
         "dropbox/expireTokens",
         true,
         DropboxError::Kind::InternalServer,
         503,
         false},
        {"token route connection reset",
         {{{"path", "/oauth2/token"}, {"action", "reset"}}},
         "dropbox/expireTokens",
         true,
         DropboxError::Kind::Client,
         0,
         false},
        {"refresh token refused", {}, "dropbox/revokeTokens", true, DropboxError::Kind::Auth, 400, true},
        {"long-lived token no longer valid", {}, "dropbox/revokeTokens", false, DropboxError::Kind::Auth, 401, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a reset emulator and a client with a token pair of its own, because the
        // command below expires or revokes tokens.
        emulator_->control("reset");
        auto client = linkedClient(3, c.withRefreshToken);
        // A copy from before the call, to compare with what the client holds after the failed
        // refresh.
        const Credentials before = client->credentials();
        std::atomic<int> reports{0};
        auto network = fnd::DispatchQueue::serial("dropbox.tests.network");
        client->setNetworkErrorHandler([&](const DropboxError&) { ++reports; }, network);
        ASSERT_TRUE(emulator_->control(c.control));
        for (const auto& fault : c.faults) {
            ASSERT_TRUE(emulator_->control("faults", fault));
        }
        auto outcome = await<Account>([&](auto queue, auto handler) { return client->currentAccount(queue, handler); });
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind, c.kind) << outcome.error->description();
        EXPECT_EQ(outcome.error->status, c.status);
        EXPECT_EQ(outcome.error->revoked, c.revoked);
        network->sync([] {}); // a report is queued before the answer
        EXPECT_EQ(reports.load(), c.revoked ? 1 : 0);
        if (!c.revoked) {
            // The tokens stay, and once the token route answers again the same client goes on.
            EXPECT_EQ(client->credentials().refreshToken, before.refreshToken);
            // The fault has been used up by now, so this call can refresh and succeed with the
            // refresh token that was kept.
            auto again =
                await<Account>([&](auto queue, auto handler) { return client->currentAccount(queue, handler); });
            EXPECT_TRUE(again.result) << again.error->description();
        }
    }
}

// Transport failures and rate limits are tried again within the client after the named wait, a bounded number of
// times; a long poll and a wait beyond the client's bound go back to the caller at once, with the wait.
TEST_F(DropboxClientTest, TriesResetsAndRateLimitsAgainHonouringTheWait) {
    struct Case {
        const char* name;
        nlohmann::json fault;
        bool longPoll;
        bool succeeds;
        DropboxError::Kind kind;
        double retryAfter;
        // Shows how many tries the call made: faults armed minus tries used.
        int triesLeftOver; // faults of the case the call did not use
        // A lower bound only, since the waits are made of full seconds but the requests take time
        // of their own.
        double atLeastSeconds;
    };
    // The client has 3 tries. Two faults use up two of them and the third succeeds; with two waits
    // of 1 second that takes at least 2 seconds. Three rate limits use up all tries, again with
    // two waits, and the last error is returned. The wait of 120 and the reset long poll end after
    // one try, so one of their two faults is left.
    const Case cases[] = {
        {"two resets", {{"action", "reset"}, {"count", 2}}, false, true, {}, 0, 0, 0},
        {"two rate limits", {{"status", 429}, {"retryAfter", 1}, {"count", 2}}, false, true, {}, 0, 0, 2},
        {"rate limits outlasting the tries",
         {{"status", 429}, {"retryAfter", 1}, {"count", 3}},
         false,
         false,
         DropboxError::Kind::RateLimit,
         1,
         0,
         2},
        {"a wait beyond the client's bound",
         {{"status", 429}, {"retryAfter", 120}, {"count", 2}},
         false,
         false,
         DropboxError::Kind::RateLimit,
         120,
         1,
         0},
        {"a reset long poll", {{"action", "reset"}, {"count", 2}}, true, false, DropboxError::Kind::Client, 0, 1, 0},
    };
    auto client = linkedClient();
    // Taken before the uploads of the cases, so the long poll case, which comes after them, has
    // changes to find from this cursor. The lambda is called on the spot so that the cursor can be
    // const.
    const std::string cursor = [&] {
        auto listed = await<ListResult>(
            [&](auto queue, auto handler) { return client->listFolder("", false, false, queue, handler); });
        return listed.result ? listed.result->cursor : std::string();
    }();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emulator_->control("reset");
        // A copy, because the case is const and the route is only filled in below.
        nlohmann::json fault = c.fault;
        fault["path"] = c.longPoll ? "files/list_folder/longpoll" : "files/upload";
        ASSERT_TRUE(emulator_->control("faults", fault));
        // The call's error, nullopt when it succeeded. A long poll finds a change at once (the uploads' own).
        auto call = [&](const std::string& name) -> std::optional<DropboxError> {
            if (c.longPoll) {
                return await<LongPollResult>([&](auto queue, auto handler) {
                           return client->listFolderLongPoll(cursor, 30, queue, handler);
                       })
                    .error;
            }
            return upload(*client, root_ + "/" + name, "bytes").error;
        };
        // The steady clock is not moved by changes to the system time, which could otherwise
        // falsify the measured wait.
        const auto started = std::chrono::steady_clock::now();
        const auto error = call(c.name);
        EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), c.atLeastSeconds);
        EXPECT_EQ(!error, c.succeeds) << (error ? error->description() : "");
        if (error) {
            EXPECT_EQ(error->kind, c.kind) << error->description() << " " << error->summary;
            EXPECT_DOUBLE_EQ(error->retryAfter, c.retryAfter);
            // Holds both ways: a Client error in these cases must count as a transport failure,
            // and a rate limit must not.
            EXPECT_EQ(error->kind == DropboxError::Kind::Client, error->isTransportFailure());
        }
        // The faults the call did not use are still waiting: the next call meets them, once each.
        for (int i = 0; i < c.triesLeftOver; ++i) {
            // The call itself used fault 1, so probe i = 0 should meet fault 2. A probe that
            // succeeds means that the call had already consumed that fault by trying again.
            EXPECT_TRUE(call(std::string(c.name) + " probe")) << "the call used fault " << i + 2;
        }
    }
}

// The flow without a redirect: the page shows the code, which the program exchanges with its verifier alone.
TEST_F(DropboxClientTest, SignsInWithoutARedirectByThePastedCode) {
    auto pkce = DropboxClient::makePKCE();
    // With no redirect address and no state given, neither parameter may appear in the address,
    // not even with an empty value.
    const std::string address = DropboxClient::authorizeURL(configuration(), "", "", pkce.challenge);
    EXPECT_EQ(address.find("redirect_uri"), std::string::npos);
    EXPECT_EQ(address.find("state="), std::string::npos);
    httplib::Client web("127.0.0.1", emulator_->port());
    auto page = web.Get(address.substr(emulator_->baseURL().size()));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    const auto mark = page->body.find("code into the app: ");
    ASSERT_NE(mark, std::string::npos);
    // The searched text is 19 characters long, so the code starts at mark + 19 and runs up to the
    // next tag. With mark at 100 and '<' at 131 this takes 12 characters from index 119.
    const std::string code = page->body.substr(mark + 19, page->body.find('<', mark) - mark - 19);
    DropboxError failure;
    // The redirect address is empty here as well, matching the authorise request that gave the
    // code.
    auto credentials = DropboxClient::exchangeCode(configuration(), code, pkce.verifier, "", &failure);
    ASSERT_TRUE(credentials) << failure.description();
    EXPECT_EQ(credentials->accountId, svc::emu::kDropboxTestAccount);
}

TEST_F(DropboxClientTest, ACancelledTaskAnswersOnceWithARequestError) {
    auto client = linkedClient();
    // Holds the request at the emulator without an answer until "release", which leaves time to
    // cancel it in between.
    ASSERT_TRUE(emulator_->control("faults", {{"path", "files/get_metadata"}, {"action", "hold"}}));
    std::atomic<int> calls{0};
    std::promise<DropboxError> answered;
    auto task = client->getMetadata(root_ + "/held", false, fnd::DispatchQueue::serial("dropbox.tests.cancel"),
                                    [&](std::optional<Metadata> result, const DropboxError* error) {
                                        // Counted before the promise is set, so the count already
                                        // includes this call once the future is ready.
                                        ++calls;
                                        EXPECT_FALSE(result);
                                        answered.set_value(error ? *error : DropboxError{});
                                    });
    // Cancelling only after the request has arrived makes sure that a call in flight is cancelled,
    // and not one that was still to be sent.
    ASSERT_EQ(emulator_->waitForHeldRequests(1, "files/get_metadata"), 1) << "the request reached the service";
    task->cancel();
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto error = future.get();
    EXPECT_EQ(error.kind, DropboxError::Kind::Client);
    EXPECT_EQ(error.underlying.code, svc::http::kURLErrorCancelled);
    task->cancel();
    // Lets the emulator answer the held request now, after the client has already given its
    // handler the cancellation.
    emulator_->control("release");
    // The case itself: the released request's answer, and the second cancel, call the handler no more. Nothing
    // announces that no call comes, so the answer is given a while to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(task->finished());
}

// Tries names that look like path tricks or strain a file system, then checks on the emulator's
// disk that the accepted names were not used as file names there.
TEST_F(DropboxClientTest, HostilePathsAreRefusedOrKeptAsDataOnly) {
    auto client = linkedClient();
    struct Case {
        std::string name;
        bool accepted;
    };
    // The first name only begins with dots and is ordinary data; the second, with 300 characters,
    // is longer than the 255 bytes many file systems allow. Refused are a control character, a
    // ".." segment and an empty segment. The literal with \x01 is split because a hex escape takes
    // in all following hex digits: unsplit, "\x01b" would be the single character 0x1b.
    const Case cases[] = {
        {"..-meta.json", true},
        {std::string(300, 'n'), true},
        {"a\x01"
         "b",
         false},
        {"..", false},
        {"a//b", false},
    };
    for (const auto& c : cases) {
        // Shortened so that the 300-character name does not flood a failure message.
        SCOPED_TRACE(c.name.substr(0, 20));
        auto outcome = upload(*client, root_ + "/" + c.name, "data");
        EXPECT_EQ(outcome.result.has_value(), c.accepted);
        if (!c.accepted) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->kind, DropboxError::Kind::Route);
        }
    }
    // Case twins are one file.
    auto lowerTwin = upload(*client, root_ + "/twin", "a");
    // Names the rev of the lower-case file in an Update. It replaces that file only if both
    // spellings lead to the same one; otherwise the result would carry a different pathLower.
    auto upperTwin = upload(*client, root_ + "/TWIN", "b", WriteMode::Update, lowerTwin.result->rev);
    ASSERT_TRUE(upperTwin.result);
    EXPECT_EQ(upperTwin.result->pathLower, lowerTwin.result->pathLower);
    // The emulator names its stored files itself.
    for (const auto& entry : fs::recursive_directory_iterator(emulator_->dataFolder())) {
        // Looks for parts of the accepted names "..-meta.json" and "twin" in what the emulator
        // wrote to its data folder.
        std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find("meta"), std::string::npos) << name;
        EXPECT_EQ(name.find("twin"), std::string::npos) << name;
    }
}

// The same client object goes on after the restart, so the emulator must come back at the same
// address and still know the token, as well as the file and its rev.
TEST_F(DropboxClientTest, ARestartKeepsFilesRevsAndTokens) {
    auto client = linkedClient();
    auto stored = upload(*client, root_ + "/kept", "kept bytes");
    ASSERT_TRUE(stored.result);
    fnd::Error error;
    ASSERT_TRUE(emulator_->restart(&error)) << error.description();
    auto found = metadata(*client, root_ + "/KEPT");
    ASSERT_TRUE(found.result) << found.error->description();
    EXPECT_EQ(found.result->rev, stored.result->rev);
    fs::path destination = folder_ / "kept.bin";
    ASSERT_TRUE(await<Metadata>([&](auto queue, auto handler) {
                    return client->download(root_ + "/kept", destination, queue, handler);
                }).result);
    EXPECT_EQ(readFile(destination), "kept bytes");
}

// A data folder of the emulator's earlier single-file state is taken over on the first start (files, revs, blobs
// and tokens usable, the old file set aside) and is then kept by the database across restarts.
TEST(DropboxEmulatorState, TheEarlierSingleFileStateIsTakenOverOnce) {
    const fs::path folder = fs::temp_directory_path() / ("dbx-import-" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left, since old data would
    // spoil the first start.
    fs::remove_all(folder);
    fs::create_directories(folder / "blobs");
    // Its 9 bytes agree with the size of 9 given for this blob in the state below.
    writeFile(folder / "blobs" / "b1", "old bytes");
    // Builds one stored entry; the values that do not matter to this test are fixed.
    auto entry = [](const char* display, bool isFolder, const char* rev, const char* blob, int size, int seq) {
        return nlohmann::json{{"id", std::string("id:") + display},
                              {"pathDisplay", display},
                              {"folder", isFolder},
                              {"deleted", false},
                              {"rev", rev},
                              {"blob", blob},
                              {"size", size},
                              {"modified", 1700000000000},
                              {"seq", seq},
                              {"shared", false},
                              {"readOnly", false}};
    };
    // The parts refer to each other: entries are keyed by lower-case path, the file names its rev
    // and blob, the revision repeats them under that rev, and both tokens share a family. The seq
    // in the settings is 2, the highest one used by the entries.
    nlohmann::json state = {
        {"entries",
         {{"/apps", entry("/Apps", true, "", "", 0, 1)},
          {"/apps/old.txt", entry("/Apps/old.txt", false, "0000000020a", "b1", 9, 2)}}},
        {"revisions",
         {{"0000000020a",
           {{"pathLower", "/apps/old.txt"},
            {"pathDisplay", "/Apps/old.txt"},
            {"blob", "b1"},
            {"size", 9},
            {"modified", 1700000000000}}}}},
        {"tokens",
         {{"sl.old", {{"refresh", false}, {"family", "r.old"}, {"expires", 4102444800000}, {"revoked", false}}},
          {"r.old", {{"refresh", true}, {"family", "r.old"}, {"expires", 0}, {"revoked", false}}}}},
        {"settings", {{"seq", 2}}}};
    writeFile(folder / "dropbox.json", state.dump());

    // The first launch has to take over the JSON file. By the second it has been set aside, so the
    // same download then shows that the data were kept elsewhere.
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        EmulatorProcess emulator("dropbox", folder);
        fnd::Error error;
        ASSERT_TRUE(emulator.start(&error)) << error.description();
        Configuration configuration;
        configuration.useEndpoint(emulator.baseURL());
        configuration.appKey = "testappkey";
        configuration.timeout = 10;
        // The tokens from the state file, so a call that succeeds also shows that these were taken
        // over.
        auto client = DropboxClient::make(configuration, Credentials{"sl.old", "r.old", 0, "dbid:old"});
        const fs::path destination = folder / "downloaded";
        // Asks in other letter case than the stored name, so the lookup by lower-case path is
        // covered for imported entries too.
        auto downloaded = await<Metadata>(
            [&](auto queue, auto handler) { return client->download("/apps/OLD.txt", destination, queue, handler); });
        ASSERT_TRUE(downloaded.result);
        EXPECT_EQ(downloaded.result->rev, "0000000020a");
        EXPECT_EQ(readFile(destination), "old bytes");
        // New changes follow the old ones in the change sequence.
        writeFile(folder / "new.txt", "new");
        auto stored = await<Metadata>([&](auto queue, auto handler) {
            // The launch number makes the name new in each round; with Add and no autorename, a
            // second upload to the same path would be a conflict.
            return client->upload(folder / "new.txt", "/Apps/new-" + std::to_string(launch) + ".txt", WriteMode::Add,
                                  "", false, false, queue, handler);
        });
        ASSERT_TRUE(stored.result);
        // The first 9 digits of a rev follow the change sequence: the imported file with seq 2 has
        // "000000002" in front. The first launch must therefore give "000000003" and the second
        // "000000004", which shows that the counter went on and did not start again.
        EXPECT_EQ(stored.result->rev.substr(0, 9), "00000000" + std::to_string(3 + launch));
    }
    EXPECT_FALSE(fs::exists(folder / "dropbox.json"));
    EXPECT_TRUE(fs::exists(folder / "dropbox.json.imported"));
    fs::remove_all(folder);
}

// Replies no real service sends, from a loopback server of the test's own.
TEST(DropboxClientBadReplies, AreClearErrorsAndLeaveNoFile) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string result; // Dropbox-API-Result header, when set
        // Chooses between the two calls made below: a download, which takes its metadata from the
        // header, or a metadata call, which takes it from the body.
        bool download;
    };
    // Declares a size of 3, so the bodies "abcdef" and "ab" below miss it in either direction.
    const std::string file =
        R"({".tag":"file","name":"a","path_lower":"/a","path_display":"/a","rev":"0123456789","size":3})";
    const Case cases[] = {
        {"malformed JSON", 200, "{\"name\": ", "", false},
        {"not a metadata union", 200, R"({"name":"a"})", "", false},
        {"size of the wrong type", 200, R"({".tag":"file","name":"a","rev":"1","size":"3"})", "", false},
        {"route error without a union", 409, R"({"error_summary":"x"})", "", false},
        {"download without a result header", 200, "abc", "", true},
        {"download with a malformed result", 200, "abc", "{nope", true},
        {"download longer than its size", 200, "abcdef", file, true},
        {"download shorter than its size", 200, "ab", file, true},
    };
    httplib::Server server;
    // Read by the server's threads and set by the test thread. The test changes it only between
    // calls and waits for each answer, so a request finds the case it was made for.
    const Case* current = nullptr;
    // Matches any POST below /2/, so one handler serves the metadata, download and long poll calls
    // alike.
    server.Post(R"(/2/.+)", [&](const httplib::Request&, httplib::Response& response) {
        response.status = current->status;
        if (!current->result.empty()) {
            response.set_header("Dropbox-API-Result", current->result);
        }
        response.set_content(current->body, "application/json");
    });
    // Keeps idle connections only briefly, so that stopping the server and joining its thread at
    // the end does not drag on.
    server.set_keep_alive_timeout(1);
    // Binding before the serving thread starts makes the port known here, where the client's
    // endpoint needs it.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    Configuration configuration;
    configuration.useEndpoint("http://127.0.0.1:" + std::to_string(port));
    configuration.timeout = 5;
    auto client = DropboxClient::make(configuration, Credentials{"token", "", 0, "dbid:x"});
    fs::path destination = fs::temp_directory_path() / ("dbx-bad-" + std::to_string(getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        auto outcome = await<Metadata>([&](auto queue, auto handler) {
            return c.download ? client->download("/a", destination, queue, handler)
                              : client->getMetadata("/a", false, queue, handler);
        });
        ASSERT_TRUE(outcome.error);
        // This holds for the 409 case as well: without an error union there is no route tag to
        // read, so the reply counts as a bad one and not as a Route error.
        EXPECT_EQ(outcome.error->kind, DropboxError::Kind::Client) << outcome.error->description();
        // For the two downloads of a wrong length this means that the bytes already received do
        // not stay at the destination.
        EXPECT_FALSE(fs::exists(destination));
    }
    // A negative backoff is taken as none.
    Case negative{"negative backoff", 200, R"({"changes":true,"backoff":-4})", "", false};
    current = &negative;
    auto poll = await<LongPollResult>(
        [&](auto queue, auto handler) { return client->listFolderLongPoll("c", 30, queue, handler); });
    ASSERT_TRUE(poll.result);
    EXPECT_EQ(poll.result->backoff, 0);
    // The serving thread sits in listen_after_bind until the server is stopped, so joining it
    // first would wait without end.
    server.stop();
    serving.join();
}

} // namespace

namespace {

// Listing pages read as the service may word them: members in any order, members the client does not read (objects,
// arrays, numbers) anywhere, a member named twice, and pages or entries that break the listing's shape.
TEST(DropboxClientListingPages, ReadEveryEntryOrRefuseThePage) {
    // A complete file entry, pasted into several pages below, so that these fail for the one fault
    // they carry and not for the entry before it.
    const std::string file = R"({".tag":"file","name":"A-meta.json","id":"id:1","path_lower":"/f/a-meta.json",)"
                             R"("path_display":"/F/A-meta.json","rev":"015a","size":12,)"
                             R"("server_modified":"2024-01-01T00:00:00Z"})";
    struct Case {
        const char* name;
        std::string body;
        bool ok;
    };
    // The first page carries traps: "extra" has members named entries and cursor, and read_only
    // stands in nested objects beside the one that counts. Its folder has size -1, which is
    // ignored, while a file with size -3 is refused. With a member named twice the earlier value
    // may even have the wrong type, since only the last one counts.
    const Case cases[] = {
        {"a file, a folder and a deletion among members not read",
         R"({"cursor":"c1","entries":[)" + file +
             R"(,{"media_info":{"x":[1,{"read_only":false}]},".tag":"folder","name":"Sub","size":-1,)"
             R"("sharing_info":{"nested":{"read_only":false},"read_only":true},"property_groups":[[],{}]},)"
             R"({".tag":"deleted","name":"B-thumb.jpg","path_lower":"/f/b-thumb.jpg"}],)"
             R"("extra":{"entries":5,"cursor":7},"has_more":true})",
         true},
        {"an empty page", R"({"entries":[],"cursor":"c","has_more":false})", true},
        {"a member named twice counts once, the last",
         R"({"entries":3,"entries":[],"cursor":1,"cursor":"c","has_more":false})", true},
        {"not JSON", R"({"entries":[)" + file, false},
        {"an array", R"([{"entries":[],"cursor":"c","has_more":false}])", false},
        {"entries not an array", R"({"entries":{},"cursor":"c","has_more":false})", false},
        {"no cursor", R"({"entries":[],"has_more":false})", false},
        {"has_more not a boolean", R"({"entries":[],"cursor":"c","has_more":"no"})", false},
        {"an entry that is not an object", R"({"entries":[)" + file + R"(,"x"],"cursor":"c","has_more":false})", false},
        {"an entry without a tag", R"({"entries":[{"name":"a"}],"cursor":"c","has_more":false})", false},
        {"an entry with an unknown tag", R"({"entries":[{".tag":"link","name":"a"}],"cursor":"c","has_more":false})",
         false},
        {"an entry without a name", R"({"entries":[{".tag":"folder","name":""}],"cursor":"c","has_more":false})",
         false},
        {"a path that is not a string",
         R"({"entries":[{".tag":"folder","name":"a","path_lower":["/a"]}],"cursor":"c","has_more":false})", false},
        {"a file with a negative size",
         R"({"entries":[{".tag":"file","name":"a","rev":"1","size":-3}],"cursor":"c","has_more":false})", false},
        {"a file without a rev", R"({"entries":[{".tag":"file","name":"a","size":3}],"cursor":"c","has_more":false})",
         false},
    };
    httplib::Server server;
    const Case* current = nullptr;
    // Sets no status, so httplib answers 200 and the verdict rests on the body alone.
    server.Post(R"(/2/.+)", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(current->body, "application/json");
    });
    server.set_keep_alive_timeout(1);
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    Configuration configuration;
    configuration.useEndpoint("http://127.0.0.1:" + std::to_string(port));
    configuration.timeout = 5;
    auto client = DropboxClient::make(configuration, Credentials{"token", "", 0, "dbid:x"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        // The server does not look at the cursor sent, so the same call fetches whichever page is
        // current.
        auto page = await<ListResult>(
            [&](auto queue, auto handler) { return client->listFolderContinue("c0", queue, handler); });
        EXPECT_EQ(page.result.has_value(), c.ok) << (page.error ? page.error->description() : "");
        if (!c.ok) {
            ASSERT_TRUE(page.error);
            EXPECT_EQ(page.error->kind, DropboxError::Kind::Client);
        }
    }

    // The loop only checked that this page is accepted; it is fetched once more to check what was
    // read from it.
    current = &cases[0];
    auto page =
        await<ListResult>([&](auto queue, auto handler) { return client->listFolderContinue("c0", queue, handler); });
    ASSERT_TRUE(page.result);
    EXPECT_EQ(page.result->cursor, "c1");
    EXPECT_TRUE(page.result->hasMore);
    ASSERT_EQ(page.result->entries.size(), 3u);
    const Metadata& a = page.result->entries[0];
    EXPECT_EQ(a.tag, Metadata::Tag::File);
    EXPECT_EQ(a.name, "A-meta.json");
    EXPECT_EQ(a.id, "id:1");
    EXPECT_EQ(a.pathLower, "/f/a-meta.json");
    EXPECT_EQ(a.pathDisplay, "/F/A-meta.json");
    EXPECT_EQ(a.rev, "015a");
    EXPECT_EQ(a.size, 12u);
    EXPECT_EQ(a.serverModified, "2024-01-01T00:00:00Z");
    EXPECT_FALSE(a.readOnly);
    const Metadata& folder = page.result->entries[1];
    EXPECT_EQ(folder.tag, Metadata::Tag::Folder);
    EXPECT_EQ(folder.name, "Sub");
    // The page said -1 for this folder, and the size stays at 0.
    EXPECT_EQ(folder.size, 0u);
    EXPECT_EQ(folder.readOnly, std::optional<bool>(true)) << "sharing_info's own read_only, not a nested one";
    EXPECT_EQ(page.result->entries[2].tag, Metadata::Tag::Deleted);
    EXPECT_EQ(page.result->entries[2].pathLower, "/f/b-thumb.jpg");
    server.stop();
    serving.join();
}

} // namespace
