// The CloudKit emulator held to the service's documented requests and answers (the examples under
// fixtures/cloudkit, each naming the reference page it was written from), and to the rules a client must meet:
// documented methods and paths only, single-use web auth tokens, atomic batches.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "Services/Emulator/CloudKitEmulator.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Emulator/Tests/DocumentedFixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;
using svc::emu::EmulatorProcess;

namespace {

using svc::emu::fixtures::hasDocumentedShape;

class CloudKitEmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::Error error;
        ASSERT_TRUE(emulator_.start(&error)) << error.description();
        token_ = (*emulator_.control("cloudkit/signIn"))["ckWebAuthToken"].get<std::string>();
    }

    // One request under the current session token; the successor the answer names becomes the current one.
    httplib::Result send(const std::string& method, const std::string& path, const json& body = nullptr,
                         std::optional<std::string> token = std::nullopt) {
        httplib::Client client("127.0.0.1", emulator_.port());
        client.set_read_timeout(10);
        std::string url = "/database/1/iCloud.com.example.notes/development/" + path +
                          "?ckAPIToken=api-token&ckWebAuthToken=" + token.value_or(token_);
        auto result = method == "GET" ? client.Get(url.c_str())
                                      : client.Post(url.c_str(), body.is_null() ? "" : body.dump(), "application/json");
        if (result && result->has_header(svc::emu::kCloudKitWebAuthTokenHeader) && !token) {
            token_ = result->get_header_value(svc::emu::kCloudKitWebAuthTokenHeader);
        }
        return result;
    }

    EmulatorProcess emulator_{"cloudkit"};
    std::string token_;
};

TEST_F(CloudKitEmulatorTest, TakesTheDocumentedRequestsAndAnswersInTheDocumentedShape) {
    auto fixtures = svc::emu::fixtures::cloudKitFixtures();
    ASSERT_GE(fixtures.size(), 10u) << svc::emu::fixtures::cloudKitFolder();
    std::map<std::string, std::string> learned; // values later requests name, from earlier answers
    for (const auto& path : fixtures) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path);
        json fixture = json::parse(in, nullptr, false);
        ASSERT_FALSE(fixture.is_discarded());
        ASSERT_TRUE(fixture["source"].get<std::string>().rfind("https://developer.apple.com/", 0) == 0);
        std::string request = fixture.value("request", json()).dump();
        for (const auto& [name, value] : learned) {
            for (size_t at; (at = request.find("{" + name + "}")) != std::string::npos;) {
                request.replace(at, name.size() + 2, value);
            }
        }
        if (fixture.contains("fault")) {
            ASSERT_TRUE(emulator_.control("cloudkit/" + fixture["fault"].get<std::string>(),
                                          {{"path", fixture["path"]}, {"retryAfter", 3}}));
        }
        auto answer = send(fixture["method"], fixture["path"], json::parse(request),
                           fixture.value("signedOut", false) ? std::optional<std::string>("") : std::nullopt);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, fixture["status"].get<int>()) << answer->body;
        json body = json::parse(answer->body, nullptr, false);
        std::string why;
        EXPECT_TRUE(hasDocumentedShape(fixture["response"], body, "answer", why)) << why << "\n" << answer->body;
        if (body.contains("apnsToken")) {
            learned["apnsToken"] = body["apnsToken"];
        }
        if (answer->status == 429 || answer->status == 503) {
            EXPECT_EQ(answer->get_header_value("Retry-After"), "3");
        }
    }
}

TEST_F(CloudKitEmulatorTest, RefusesMethodsAndPathsTheServiceDoesNotDocument) {
    struct Case {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"POST", "private/zones/list", 405},      {"POST", "private/subscriptions/list", 405},
        {"POST", "public/users/caller", 405},     {"GET", "private/records/modify", 405},
        {"GET", "private/users/caller", 404},     {"POST", "private/tokens/create", 404},
        {"POST", "private/records/unknown", 404}, {"GET", "private/zones/list", 200},
        {"GET", "public/users/caller", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        auto answer = send(c.method, c.path, json::object());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
    }
}

TEST_F(CloudKitEmulatorTest, WebAuthTokensAreSingleUseAndNameTheirSuccessor) {
    const std::string first = token_;
    auto answer = send("GET", "private/zones/list");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    const std::string second = token_;
    ASSERT_NE(second, first);

    // The answer naming `second` may have been lost: `first` is taken once more and names the same successor.
    answer = send("GET", "private/zones/list", nullptr, first);
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value(svc::emu::kCloudKitWebAuthTokenHeader), second);

    // Once the successor is used, the spent token is refused as a session that needs a new sign-in; so is the
    // successor once its own successor is used.
    ASSERT_EQ(send("GET", "private/zones/list")->status, 200);
    ASSERT_EQ(send("GET", "private/zones/list")->status, 200);
    answer = send("GET", "private/zones/list", nullptr, first);
    EXPECT_EQ(answer->status, 421);
    EXPECT_EQ(json::parse(answer->body)["serverErrorCode"], "AUTHENTICATION_REQUIRED");
    answer = send("GET", "private/zones/list", nullptr, second);
    EXPECT_EQ(answer->status, 421);

    // Errors after the session was taken name the successor too, so the client never loses its session to them.
    answer = send("POST", "private/records/modify", json{{"operations", "not an array"}});
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(send("GET", "private/zones/list")->status, 200);
}

TEST_F(CloudKitEmulatorTest, AnAtomicBatchAppliesAllOrNothing) {
    ASSERT_EQ(
        send("POST", "private/zones/modify",
             json{{"operations", {{{"operationType", "create"}, {"zone", {{"zoneID", {{"zoneName", "Notebook"}}}}}}}}})
            ->status,
        200);
    auto create = [](const std::string& name) {
        return json{{"operationType", "create"},
                    {"record", {{"recordName", name}, {"recordType", "Note"}, {"fields", json::object()}}}};
    };
    auto modify = [&](json operations, std::optional<bool> atomic) {
        json body = {{"operations", std::move(operations)}, {"zoneID", {{"zoneName", "Notebook"}}}};
        if (atomic) {
            body["atomic"] = *atomic;
        }
        auto answer = send("POST", "private/records/modify", body);
        EXPECT_EQ(answer->status, 200);
        return json::parse(answer->body)["records"];
    };
    auto codes = [](const json& records) {
        std::vector<std::string> out;
        for (const auto& record : records) {
            out.push_back(record.value("serverErrorCode", "ok"));
        }
        return out;
    };
    ASSERT_EQ(codes(modify({create("A")}, std::nullopt)), std::vector<std::string>{"ok"});

    // Atomic by default: B and C fail with the batch because A exists, and neither is kept.
    EXPECT_EQ(codes(modify({create("B"), create("A"), create("C")}, std::nullopt)),
              (std::vector<std::string>{"ATOMIC_ERROR", "EXISTS", "ATOMIC_ERROR"}));
    auto lookup =
        send("POST", "private/records/lookup",
             json{{"records", {{{"recordName", "B"}}, {{"recordName", "C"}}}}, {"zoneID", {{"zoneName", "Notebook"}}}});
    EXPECT_EQ(codes(json::parse(lookup->body)["records"]), (std::vector<std::string>{"NOT_FOUND", "NOT_FOUND"}));

    // Not atomic: each operation stands alone.
    EXPECT_EQ(codes(modify({create("B"), create("A")}, false)), (std::vector<std::string>{"ok", "EXISTS"}));
}

TEST_F(CloudKitEmulatorTest, ABrokenConnectionAppliesNothingAndSpendsNoToken) {
    const std::string before = token_;
    ASSERT_TRUE(emulator_.control("cloudkit/resetConnections", {{"path", "zones/modify"}}));
    auto broken =
        send("POST", "private/zones/modify",
             json{{"operations", {{{"operationType", "create"}, {"zone", {{"zoneID", {{"zoneName", "Notebook"}}}}}}}}});
    EXPECT_TRUE(!broken || broken->status != 200);
    EXPECT_EQ(token_, before);
    auto zones = send("GET", "private/zones/list");
    ASSERT_EQ(zones->status, 200);
    EXPECT_EQ(json::parse(zones->body)["zones"].size(), 1u); // the default zone only
}

} // namespace
