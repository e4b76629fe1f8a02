// The client against the service's documented answers (the examples the emulator is held to as well): each call
// must go out with the documented method, path and request keys, and make the documented answer into the values and
// errors its callers rely on. Also what the client makes of answers the service does not document (a bare status
// from something in between) and of the session's rotating token.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "Foundation/DispatchQueue.h"
#include "Services/CloudKit/CloudKitClient.h"
#include "Services/Emulator/Tests/DocumentedFixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace svc::ck;
namespace fixtures = svc::emu::fixtures;

namespace {

// Names no owner, so an owner seen in a result must have come from the service's answer.
const RecordZoneID kDocumentedNotebook{"Notebook", {}};

// A service that answers each "<method> <path>" with the fixture chosen for it, and keeps what it was sent.
class DocumentedService {
public:
    DocumentedService() {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            // Held for the whole handler, so requests are recorded and answered one at a time and
            // the count used for the token below belongs to this very request.
            std::lock_guard lock(mutex_);
            // The captured part is what follows the environment, for example "private/zones/list",
            // which is how the fixtures and the routes in the tests spell a path.
            std::string path = request.matches[1];
            // Recorded before the answer is looked up, so a request to an unserved route is kept
            // too. Parsing with exceptions off turns an empty or invalid body, such as that of a
            // GET, into a discarded value instead of throwing in the server thread.
            received_.push_back({request.method + " " + path, json::parse(request.body, nullptr, false),
                                 request.get_param_value("ckWebAuthToken")});
            auto it = answers_.find(request.method + " " + path);
            if (it == answers_.end()) {
                response.status = 404;
                return;
            }
            response.status = it->second["status"].get<int>();
            // The body is always dumped as JSON, so a string goes out in quotes and a null value
            // as the word null. The "bare" failure cases therefore carry no object that could name
            // a service error.
            response.set_content(it->second["response"].dump(), "application/json");
            if (it->second.contains("headers")) {
                // A case written with empty braces stores null headers; iterating over null yields
                // nothing, so no header is set.
                for (const auto& [name, value] : it->second["headers"].items()) {
                    response.set_header(name, value.get<std::string>());
                }
            }
            if (!nextToken_.empty()) {
                // The request is already in the list, so the first answer names "next-1" when the
                // prefix is "next-", the second "next-2", and so on.
                response.set_header(kWebAuthTokenHeader, nextToken_ + std::to_string(received_.size()));
            }
        };
        // Container and environment are fixed in the pattern and must match the configuration in
        // SetUp, which leaves the environment at its default, "development". A request for another
        // container reaches no handler and is not recorded.
        server_.Get(R"(/database/1/iCloud\.tests/development/(.+))", handler);
        server_.Post(R"(/database/1/iCloud\.tests/development/(.+))", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~DocumentedService() {
        server_.stop();
        thread_.join();
    }

    // Serves the fixture at its documented method and path from now on.
    void serve(const std::string& name) {
        json fixture = fixtures::cloudKitFixture(name);
        // Ends only this function when the fixture cannot be parsed; the calling test goes on and
        // then meets a 404 for the route.
        ASSERT_FALSE(fixture.is_discarded()) << name;
        std::lock_guard lock(mutex_);
        // The key has the form the handler builds, "<method> <path>". Serving a route again
        // replaces its answer, while answers for other routes stay in place.
        answers_[fixture["method"].get<std::string>() + " " + fixture["path"].get<std::string>()] = fixture;
    }
    // Serves a body of its own at a path.
    void serve(const std::string& route, int status, json body, json headers = json::object()) {
        std::lock_guard lock(mutex_);
        // Uses the same keys as a fixture, so the handler treats both kinds of answer alike.
        answers_[route] = json{{"status", status}, {"response", std::move(body)}, {"headers", std::move(headers)}};
    }
    // Each answer names a successor token "<prefix><request count>".
    void rotateTokens(std::string prefix) {
        std::lock_guard lock(mutex_);
        nextToken_ = std::move(prefix);
    }

    struct Received {
        std::string route;
        json body;
        // The ckWebAuthToken query parameter as it arrived, empty when the request had none.
        std::string token;
    };
    // Returns a copy made under the lock, so a caller can index it while the server's threads go
    // on appending.
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, json> answers_;
    std::vector<Received> received_;
    std::string nextToken_;
};

// GoogleTest builds a new object for each test, so every test has its own server, port, request
// list and client, and request counts start from zero.
class CloudKitClientDocumentedTest : public ::testing::Test {
protected:
    void SetUp() override {
        Configuration configuration;
        configuration.endpoint = service_.url();
        configuration.containerIdentifier = "iCloud.tests";
        configuration.apiToken = "api-token";
        configuration.webAuthToken = "session";
        configuration.timeout = 10;
        configuration.downloadFolder = folder_;
        client_ = std::make_unique<CloudKitClient>(configuration, fnd::DispatchQueue::serial("com.morvane.tests.ck"));
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The last request went to the fixture's documented route with every documented request key.
    void expectDocumentedRequest(const std::string& name) {
        // Looks only at the latest request, so it must be called before the client sends another
        // one.
        json fixture = fixtures::cloudKitFixture(name);
        auto received = service_.received();
        // back() on an empty list is undefined, so the helper stops here when nothing was sent.
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().route,
                  fixture["method"].get<std::string>() + " " + fixture["path"].get<std::string>());
        // A fixture without a "request" entry is checked by its route alone.
        if (fixture.contains("request")) {
            std::string why;
            EXPECT_TRUE(fixtures::hasDocumentedShape(fixture["request"], received.back().body, "request", why))
                << why << "\n"
                << received.back().body.dump();
        }
    }

    DocumentedService service_;
    fs::path folder_ = fs::temp_directory_path() / ("ck-documented-" + std::to_string(getpid()));
    // Declared last so that it is destroyed first: the client is gone before the server it talks
    // to stops.
    std::unique_ptr<CloudKitClient> client_;
};

TEST_F(CloudKitClientDocumentedTest, ReadsTheDocumentedAnswersOfEachOperation) {
    fnd::Error error;
    service_.serve("10-users-caller");
    // On failure the comparison shows the error's description in place of the name. The fetch is
    // evaluated before the argument of value_or, so the description is that of this call.
    EXPECT_EQ(client_->fetchUserRecordName(&error).value_or(error.description()), "_9a8b7c");
    expectDocumentedRequest("10-users-caller");

    service_.serve("01-zones-modify");
    auto zone = client_->saveRecordZone(kDocumentedNotebook, &error);
    ASSERT_TRUE(zone) << error.description();
    EXPECT_EQ(zone->ownerName, "_9a8b7c");
    expectDocumentedRequest("01-zones-modify");

    service_.serve("02-zones-list");
    auto zones = client_->fetchAllRecordZones(&error);
    ASSERT_TRUE(zones) << error.description();
    // Stops here on a wrong size, because the next line indexes the second element.
    ASSERT_EQ(zones->size(), 2u);
    EXPECT_EQ((*zones)[1].zoneName, "Notebook");
    expectDocumentedRequest("02-zones-list");

    service_.serve("03-subscriptions-modify");
    // Sent with an empty identifier, so the one checked below can only come from the answer.
    auto subscription = client_->saveSubscription(Subscription{"", kDocumentedNotebook, true}, &error);
    ASSERT_TRUE(subscription) << error.description();
    EXPECT_EQ(subscription->subscriptionID, "4C8A1E3B");
    expectDocumentedRequest("03-subscriptions-modify");

    service_.serve("04-subscriptions-list");
    auto subscriptions = client_->fetchAllSubscriptions(&error);
    ASSERT_TRUE(subscriptions) << error.description();
    ASSERT_EQ(subscriptions->size(), 1u);
    EXPECT_EQ((*subscriptions)[0].zoneID.zoneName, "Notebook");
    expectDocumentedRequest("04-subscriptions-list");

    service_.serve("05-records-modify");
    Record note("Note", RecordID{"E5F2A1C0", kDocumentedNotebook});
    note.setObject("vd_annotation", "first");
    ModifyResult result;
    // The last argument asks for an atomic change, which is possible here because the note lies in
    // a custom zone.
    ASSERT_TRUE(client_->modifyRecords({note}, {}, SavePolicy::IfServerRecordUnchanged, result, &error, true))
        << error.description();
    ASSERT_EQ(result.savedRecords.size(), 1u);
    EXPECT_EQ(result.savedRecords[0].recordChangeTag(), "k2a9");
    EXPECT_EQ(result.savedRecords[0].modificationDate(), fnd::Date::fromUnixTime(1767225600.0));
    expectDocumentedRequest("05-records-modify");

    service_.serve("06-records-lookup");
    std::map<std::string, Record> found;
    ASSERT_TRUE(client_->fetchRecords({RecordID{"E5F2A1C0", kDocumentedNotebook}}, std::nullopt, found, &error))
        << error.description();
    // Found records are keyed by record name. at() throws when the name is missing, which fails
    // the test instead of adding an empty record as operator[] would.
    EXPECT_EQ(found.at("E5F2A1C0").objectForKey("vd_annotation"), fnd::Value("first"));
    expectDocumentedRequest("06-records-lookup");

    service_.serve("07-changes-zone");
    ZoneChanges changes;
    ASSERT_TRUE(client_->fetchRecordZoneChanges(kDocumentedNotebook, std::nullopt, std::nullopt, 10, changes, &error))
        << error.description();
    EXPECT_EQ(changes.changedRecords.size(), 1u);
    // The token is opaque, so its bytes are compared as they stand, one byte for each character of
    // the text.
    EXPECT_EQ(std::string(changes.serverChangeToken.begin(), changes.serverChangeToken.end()), "AQAAAAAAAAC");
    EXPECT_FALSE(changes.moreComing);
    expectDocumentedRequest("07-changes-zone");

    // createPushToken makes two requests, so both routes must be served before the call; an
    // unserved one would get a 404.
    service_.serve("11-tokens-create");
    service_.serve("12-tokens-register");
    auto push = client_->createPushToken(&error);
    ASSERT_TRUE(push) << error.description();
    EXPECT_EQ(push->token, "0f3c9a");
    EXPECT_EQ(push->webcourierURL, "https://webcourier.push.apple.com/aj");
    auto received = service_.received();
    ASSERT_GE(received.size(), 2u);
    // Creation must come first, since the token it returns is what the registration sends as
    // apnsToken.
    EXPECT_EQ(received[received.size() - 2].route, "POST tokens/create");
    EXPECT_EQ(received.back().route, "POST tokens/register");
    EXPECT_EQ(received.back().body["apnsToken"], "0f3c9a");
    EXPECT_EQ(received.back().body["apnsEnvironment"], "development");
}

TEST_F(CloudKitClientDocumentedTest, MakesDocumentedAndUndocumentedFailuresIntoTheirCodes) {
    // A case with an empty route takes everything from the fixture called `name`, and its status,
    // body and headers are not used. A case with a route serves its own values there. An empty
    // `retryAfter` means that the error must carry no such key.
    struct Case {
        const char* name;
        std::string route; // where the failure is served: a fetch of the zones, or of records
        int status;
        json body;
        json headers;
        std::int64_t code;
        std::optional<double> retryAfter;
    } cases[] = {
        {"13-throttled", "", 0, {}, {}, kCKErrorRequestRateLimited, 3.0},
        {"14-try-again-later", "", 0, {}, {}, kCKErrorServiceUnavailable, 2.0},
        {"15-authentication-required", "", 0, {}, {}, kCKErrorNotAuthenticated, std::nullopt},
        {"authentication failed",
         "GET private/zones/list",
         401,
         {{"uuid", "u"}, {"serverErrorCode", "AUTHENTICATION_FAILED"}, {"reason", "Authentication failed"}},
         {},
         kCKErrorNotAuthenticated,
         std::nullopt},
        // Statuses without the service's error name never stand for a lost session.
        {"a bare 401",
         "GET private/zones/list",
         401,
         "<html>Unauthorized</html>",
         {},
         kCKErrorServerRejectedRequest,
         std::nullopt},
        {"a bare 421", "GET private/zones/list", 421, {}, {}, kCKErrorServerRejectedRequest, std::nullopt},
        {"a bare 503 with Retry-After",
         "GET private/zones/list",
         503,
         "",
         {{"Retry-After", "7"}},
         kCKErrorServiceUnavailable,
         7.0},
        {"a bare 429", "POST private/records/lookup", 429, {}, {}, kCKErrorRequestRateLimited, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string route = c.route;
        if (route.empty()) {
            service_.serve(c.name);
            json fixture = fixtures::cloudKitFixture(c.name);
            // The fixture's own route decides which client call is made below, so the call arrives
            // where the failure is served.
            route = fixture["method"].get<std::string>() + " " + fixture["path"].get<std::string>();
        } else {
            service_.serve(route, c.status, c.body, c.headers);
        }
        // New for each case, so a retry time left by an earlier failure cannot satisfy or upset
        // the checks.
        fnd::Error error;
        // A GET route is reached by listing the zones and the others by looking up a record. Cases
        // may share a route because each one replaces the answer before it.
        if (route.rfind("GET", 0) == 0) {
            EXPECT_FALSE(client_->fetchAllRecordZones(&error));
        } else {
            std::map<std::string, Record> found;
            EXPECT_FALSE(
                client_->fetchRecords({RecordID{"E5F2A1C0", kDocumentedNotebook}}, std::nullopt, found, &error));
        }
        EXPECT_EQ(error.domain, kCKErrorDomain);
        EXPECT_EQ(error.code, c.code) << error.description();
        if (c.retryAfter) {
            EXPECT_DOUBLE_EQ(error.userInfo[kCKErrorRetryAfterKey].doubleValue(), *c.retryAfter);
        } else {
            EXPECT_FALSE(error.userInfo.count(kCKErrorRetryAfterKey));
        }
        // Only the AUTHENTICATION_REQUIRED fixture is asked for a sign-in address; the
        // AUTHENTICATION_FAILED body above holds no address to build one from.
        if (c.code == kCKErrorNotAuthenticated && std::string(c.name).rfind("15", 0) == 0) {
            EXPECT_FALSE(CloudKitClient::signInURL(error, "http://127.0.0.1:9/cb").empty());
        }
    }
}

// The service numbers its successors by request, so the list of received tokens shows whether
// requests overlapped: two requests that read the session at the same moment would present the
// same token, and one of them would not match its position.
TEST_F(CloudKitClientDocumentedTest, EachRequestPresentsTheTokenTheLastAnswerNamed) {
    service_.rotateTokens("next-");
    service_.serve("02-zones-list");
    std::vector<std::string> kept;
    // The callback runs on the session's own queue while the test thread reads the list at the
    // end.
    std::mutex keptMutex;
    // A slow keychain: while a successor is being kept, the service must not have seen it yet.
    auto session = std::make_shared<WebAuthSession>("first", [&](const std::string&, const std::string& token) {
        // The delay widens the gap between a successor being named and being kept, so a request
        // that did not wait would be seen by the check below.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (const auto& request : service_.received()) {
            EXPECT_NE(request.token, token) << "presented before it was kept";
        }
        std::lock_guard lock(keptMutex);
        kept.push_back(token);
    });
    Configuration configuration = client_->configuration();
    // Replaces the configured "session" token: with a shared session set, the first request
    // presents "first". The fixture's own client sends nothing here, so it does not disturb the
    // count.
    configuration.session = session;
    // Two clients of one session, each on its own threads: no token is ever presented twice.
    CloudKitClient a(configuration, fnd::DispatchQueue::serial("com.morvane.tests.ck.a"));
    CloudKitClient b(configuration, fnd::DispatchQueue::serial("com.morvane.tests.ck.b"));
    std::vector<std::thread> threads;
    // Four threads make five calls each, 20 requests in all; threads 0 and 2 use one client, 1 and
    // 3 the other.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 5; ++n) {
                fnd::Error error;
                EXPECT_TRUE((i % 2 ? a : b).fetchAllRecordZones(&error)) << error.description();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    auto received = service_.received();
    // An exact count also shows that no request was sent twice.
    ASSERT_EQ(received.size(), 20u);
    EXPECT_EQ(received[0].token, "first");
    for (size_t i = 1; i < received.size(); ++i) {
        // Request 0 presented "first" and its answer named "next-1", which request 1 must present,
        // and so on up to "next-19" for the last.
        EXPECT_EQ(received[i].token, "next-" + std::to_string(i)) << i;
    }
    EXPECT_EQ(session->token(), "next-20");
    // The last request returns before its successor is necessarily kept, so the list is complete
    // only after this wait. The mutex is taken afterwards because the callback needs it: holding
    // it while waiting would keep the callback from ever finishing.
    ASSERT_TRUE(session->waitUntilKept(10));
    std::lock_guard lock(keptMutex);
    EXPECT_EQ(kept.size(), 20u);
}

} // namespace
