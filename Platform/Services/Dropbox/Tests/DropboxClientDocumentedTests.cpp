// The client against the documented examples (Services/Emulator/Tests/fixtures/dropbox): a loopback server of the
// test's own answers each documented request with the documented answer, and the test checks both what the client
// sent and what it made of the answer.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "Foundation/DispatchQueue.h"
#include "Services/Dropbox/DropboxClient.h"
#include "Services/Emulator/Tests/DocumentedFixtures.h"
#include "Services/Http/RedirectListener.h"

using namespace svc::dbx;
using nlohmann::json;
namespace fixtures = svc::emu::fixtures;

namespace {

// Serves the answer of the fixture named for each path and keeps the requests it got.
class DocumentedService {
public:
    DocumentedService() {
        auto answer = [this](const httplib::Request& request, httplib::Response& response) {
            // A service that takes its time to answer (a long poll's jitter): the simulated latency that the long
            // poll test is about, not a wait for other work.
            std::this_thread::sleep_for(std::chrono::duration<double>(delay_.load()));
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            auto it = answers_.find(request.path);
            if (it == answers_.end()) {
                response.status = 404;
                return;
            }
            const json& fixture = it->second;
            response.status = fixture["status"].get<int>();
            const json headers = fixture.value("responseHeaders", json::object());
            for (const auto& [name, value] : headers.items()) {
                response.set_header(name, value.get<std::string>());
            }
            if (fixture.contains("response")) {
                response.set_content(fixture["response"].dump(), "application/json");
            }
        };
        server_.Post(R"(/.*)", answer);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~DocumentedService() {
        server_.stop();
        thread_.join();
    }
    // Answers the fixture's path with its documented answer.
    json serve(const std::string& name) {
        json fixture = fixtures::named("dropbox", name);
        EXPECT_FALSE(fixture.is_discarded()) << name;
        std::lock_guard lock(mutex_);
        answers_[fixture["path"].get<std::string>()] = fixture;
        return fixture;
    }
    void setDelay(double seconds) { delay_ = seconds; }
    std::vector<httplib::Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    Configuration configuration() const {
        Configuration configuration;
        configuration.useEndpoint("http://127.0.0.1:" + std::to_string(port_));
        configuration.appKey = "documentedappkey";
        configuration.timeout = 5;
        return configuration;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<double> delay_{0};
    std::mutex mutex_;
    std::map<std::string, json> answers_;
    std::vector<httplib::Request> requests_;
};

template <typename T, typename Start>
std::pair<std::optional<T>, std::optional<DropboxError>> awaitDocumented(Start start) {
    auto promise = std::make_shared<std::promise<std::pair<std::optional<T>, std::optional<DropboxError>>>>();
    start(fnd::DispatchQueue::serial("dropbox.tests.documented"),
          [promise](std::optional<T> result, const DropboxError* error) {
              promise->set_value({result, error ? std::optional(*error) : std::nullopt});
          });
    auto future = promise->get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer in time";
        return {};
    }
    return future.get();
}

TEST(DropboxClientDocumented, ReadsTheDocumentedAnswersOfItsRoutes) {
    DocumentedService service;
    auto client = DropboxClient::make(service.configuration(), Credentials{"token", "", 0, "dbid:x"});

    json account = service.serve("01-get-current-account");
    auto current =
        awaitDocumented<Account>([&](auto queue, auto handler) { return client->currentAccount(queue, handler); });
    ASSERT_TRUE(current.first);
    EXPECT_EQ(current.first->accountId, account["response"]["account_id"]);
    EXPECT_EQ(current.first->displayName, account["response"]["name"]["display_name"]);
    EXPECT_EQ(current.first->email, account["response"]["email"]);

    json file = service.serve("02-get-metadata-file");
    auto metadata = awaitDocumented<Metadata>(
        [&](auto queue, auto handler) { return client->getMetadata(file["request"]["path"], false, queue, handler); });
    ASSERT_TRUE(metadata.first);
    EXPECT_EQ(metadata.first->tag, Metadata::Tag::File);
    EXPECT_EQ(metadata.first->rev, file["response"]["rev"]);
    EXPECT_EQ(metadata.first->size, file["response"]["size"].get<std::uint64_t>());
    EXPECT_EQ(metadata.first->pathLower, file["response"]["path_lower"]);
    EXPECT_EQ(metadata.first->serverModified, file["response"]["server_modified"]);

    json listing = service.serve("03-list-folder");
    auto listed = awaitDocumented<ListResult>([&](auto queue, auto handler) {
        return client->listFolder(listing["request"]["path"], false, false, queue, handler);
    });
    ASSERT_TRUE(listed.first);
    ASSERT_EQ(listed.first->entries.size(), 1u);
    EXPECT_EQ(listed.first->entries[0].name, listing["response"]["entries"][0]["name"]);
    EXPECT_EQ(listed.first->cursor, listing["response"]["cursor"]);
    EXPECT_FALSE(listed.first->hasMore);

    json poll = service.serve("04-list-folder-longpoll");
    auto polled = awaitDocumented<LongPollResult>([&](auto queue, auto handler) {
        return client->listFolderLongPoll(poll["request"]["cursor"], 30, queue, handler);
    });
    ASSERT_TRUE(polled.first);
    EXPECT_TRUE(polled.first->changes);

    json missing = service.serve("07-path-not-found");
    auto notFound = awaitDocumented<Metadata>([&](auto queue, auto handler) {
        return client->getMetadata(missing["request"]["path"], false, queue, handler);
    });
    ASSERT_TRUE(notFound.second);
    EXPECT_TRUE(notFound.second->isRouteError("path/not_found"));

    // What the client sent, against the documented requests: JSON bodies, no token on the long poll.
    for (const auto& request : service.requests()) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(request.has_header("Authorization"), request.path != "/2/files/list_folder/longpoll");
    }
}

TEST(DropboxClientDocumented, TakesTheWaitAndTheRevocationFromTheDocumentedErrors) {
    DocumentedService service;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("dbx-documented-" + std::to_string(getpid()));
    std::ofstream(file) << "1 0 0 1";

    // A rate limit naming five minutes: beyond the client's own bound, so it goes back at once with the wait.
    service.serve("08-too-many-requests");
    auto plain = DropboxClient::make(service.configuration(), Credentials{"token", "", 0, "dbid:x"});
    auto limited = awaitDocumented<Metadata>([&](auto queue, auto handler) {
        return plain->upload(file, "/Homework/math/Matrices.txt", WriteMode::Add, "", true, false, queue, handler);
    });
    ASSERT_TRUE(limited.second);
    EXPECT_EQ(limited.second->kind, DropboxError::Kind::RateLimit);
    EXPECT_DOUBLE_EQ(limited.second->retryAfter, 300);
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests().back().get_header_value("Content-Type"), "application/octet-stream");

    // An expired token that no refresh token can renew is a revocation.
    service.serve("09-expired-access-token");
    std::atomic<int> reports{0};
    auto network = fnd::DispatchQueue::serial("dropbox.tests.documented.network");
    plain->setNetworkErrorHandler([&](const DropboxError&) { ++reports; }, network);
    auto expired =
        awaitDocumented<Account>([&](auto queue, auto handler) { return plain->currentAccount(queue, handler); });
    ASSERT_TRUE(expired.second);
    EXPECT_TRUE(expired.second->revoked);

    // With a refresh token the documented refresh answer renews it; the form names no secret.
    json refreshed = service.serve("10-token-refresh");
    service.serve("01-get-current-account");
    auto renewing = DropboxClient::make(service.configuration(), Credentials{"old", "refresh", 1, "dbid:x"});
    auto renewed =
        awaitDocumented<Account>([&](auto queue, auto handler) { return renewing->currentAccount(queue, handler); });
    ASSERT_TRUE(renewed.first) << renewed.second->description();
    EXPECT_EQ(renewing->credentials().accessToken, refreshed["response"]["access_token"]);
    EXPECT_EQ(renewing->credentials().refreshToken, "refresh");
    const auto form = svc::http::parseQuery(service.requests()[service.requests().size() - 2].body);
    EXPECT_EQ(form.at("grant_type"), "refresh_token");
    EXPECT_EQ(form.at("client_id"), "documentedappkey");
    EXPECT_FALSE(form.count("client_secret"));

    // A refresh token refused with invalid_grant is a revocation, reported once.
    service.serve("12-token-invalid-grant");
    auto refusing = DropboxClient::make(service.configuration(), Credentials{"old", "refresh", 1, "dbid:x"});
    std::atomic<int> refusals{0};
    auto refusingNetwork = fnd::DispatchQueue::serial("dropbox.tests.documented.refusing");
    refusing->setNetworkErrorHandler([&](const DropboxError&) { ++refusals; }, refusingNetwork);
    auto refused =
        awaitDocumented<Account>([&](auto queue, auto handler) { return refusing->currentAccount(queue, handler); });
    ASSERT_TRUE(refused.second);
    EXPECT_TRUE(refused.second->revoked);
    // A revocation is reported before the call's answer: once the handlers' queues have run what they hold, every
    // report has arrived.
    network->sync([] {});
    refusingNetwork->sync([] {});
    EXPECT_EQ(reports.load(), 1);
    EXPECT_EQ(refusals.load(), 1);
    std::filesystem::remove(file);
}

// The service may hold a long poll for its timeout plus up to its documented jitter: the client waits that long
// (and its margin), not less. Here the timeout asked for is 0 and the jitter 2 s, so the answers come within seconds.
TEST(DropboxClientDocumented, ALongPollIsGivenItsTimeoutPlusTheJitter) {
    DocumentedService service;
    service.serve("04-list-folder-longpoll");
    Configuration configuration = service.configuration();
    configuration.longPollJitter = 2;
    configuration.longPollMargin = 0.5;
    auto client = DropboxClient::make(configuration, Credentials{"token", "", 0, "dbid:x"});
    struct Case {
        double answerAfter;
        bool answered;
    };
    for (const Case c : {Case{1.5, true}, Case{3.5, false}}) {
        SCOPED_TRACE(c.answerAfter);
        service.setDelay(c.answerAfter);
        auto poll = awaitDocumented<LongPollResult>(
            [&](auto queue, auto handler) { return client->listFolderLongPoll("cursor", 0, queue, handler); });
        EXPECT_EQ(poll.first.has_value(), c.answered);
        if (!c.answered) {
            ASSERT_TRUE(poll.second);
            EXPECT_EQ(poll.second->underlying.code, svc::http::kURLErrorTimedOut);
        }
    }
    service.setDelay(0);
}

TEST(DropboxClientDocumented, ExchangesACodeWithItsVerifierAlone) {
    DocumentedService service;
    json exchange = service.serve("11-token-code-exchange");
    DropboxError failure;
    auto credentials = DropboxClient::exchangeCode(service.configuration(), "the-code", "the-verifier", "", &failure);
    ASSERT_TRUE(credentials) << failure.description();
    EXPECT_EQ(credentials->accessToken, exchange["response"]["access_token"]);
    EXPECT_EQ(credentials->refreshToken, exchange["response"]["refresh_token"]);
    EXPECT_EQ(credentials->accountId, exchange["response"]["account_id"]);
    EXPECT_GT(credentials->expiresAtMilliseconds, 0);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].get_header_value("Content-Type"), "application/x-www-form-urlencoded");
    const auto form = svc::http::parseQuery(service.requests()[0].body);
    const std::map<std::string, std::string> documented = {{"grant_type", "authorization_code"},
                                                           {"code", "the-code"},
                                                           {"code_verifier", "the-verifier"},
                                                           {"client_id", "documentedappkey"}};
    EXPECT_EQ(form, documented) << "no redirect_uri without a redirect, and never a client_secret";
}

} // namespace
