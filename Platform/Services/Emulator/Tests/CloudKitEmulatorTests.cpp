// The CloudKit emulator held to the service's documented requests and answers (the examples under
// fixtures/cloudkit, each naming the reference page it was written from), and to the rules a client must meet:
// documented methods and paths only, single-use web auth tokens, atomic batches.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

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
        ASSERT_TRUE(emulator_.registerCloudKitAPIToken("api-token", "iCloud.com.example.notes"));
        token_ = (*emulator_.control("cloudkit/signIn"))["ckWebAuthToken"].get<std::string>();
    }

    // One request under the current session token; the successor the answer names becomes the current one.
    httplib::Result send(const std::string& method, const std::string& path, const json& body = nullptr,
                         std::optional<std::string> token = std::nullopt,
                         const std::string& database = "/database/1/iCloud.com.example.notes/development/",
                         const std::string& apiToken = "api-token") {
        httplib::Client client("127.0.0.1", emulator_.port());
        client.set_read_timeout(10);
        std::string url = database + path + "?ckAPIToken=" + apiToken + "&ckWebAuthToken=" + token.value_or(token_);
        auto result = method == "GET" ? client.Get(url.c_str())
                                      : client.Post(url.c_str(), body.is_null() ? "" : body.dump(), "application/json");
        if (result && result->has_header(svc::emu::kCloudKitWebAuthTokenHeader) && !token) {
            token_ = result->get_header_value(svc::emu::kCloudKitWebAuthTokenHeader);
        }
        return result;
    }

    // Creates the zone "Notebook" of the private database; the answer.
    httplib::Result createNotebookZone() {
        return send(
            "POST", "private/zones/modify",
            json{{"operations", {{{"operationType", "create"}, {"zone", {{"zoneID", {{"zoneName", "Notebook"}}}}}}}}});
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

// An API token is made in the console for one container and one environment; the sign-in it leads to ends at the
// Sign In Callback registered with it.
TEST_F(CloudKitEmulatorTest, TakesOnlyRegisteredAPITokensAndSignsInToTheirCallback) {
    struct Case {
        const char* what;
        std::string database;
        std::string apiToken;
        int status;
    } cases[] = {
        {"the registered token", "/database/1/iCloud.com.example.notes/development/", "api-token", 200},
        {"no token", "/database/1/iCloud.com.example.notes/development/", "", 401},
        {"a token the container does not have", "/database/1/iCloud.com.example.notes/development/", "other", 401},
        {"the token in another container", "/database/1/iCloud.com.example.other/development/", "api-token", 401},
        {"the token in the other environment", "/database/1/iCloud.com.example.notes/production/", "api-token", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = send("GET", "private/zones/list", nullptr, std::nullopt, c.database, c.apiToken);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
        if (c.status == 401) {
            EXPECT_EQ(json::parse(answer->body)["serverErrorCode"], "AUTHENTICATION_FAILED");
        }
    }

    // Signed out, the answer names the token's sign-in page, which sends the browser to the registered callback
    // (whatever callback the address names), and the session it brings works. Registrations outlive a restart.
    ASSERT_TRUE(emulator_.registerCloudKitAPIToken("api-token", "iCloud.com.example.notes", "development",
                                                   "http://127.0.0.1:51736/redirect"));
    ASSERT_TRUE(emulator_.restart());
    auto signedOut = send("GET", "private/zones/list", nullptr, "");
    ASSERT_EQ(signedOut->status, 421);
    const std::string page = json::parse(signedOut->body)["redirectURL"];
    ASSERT_EQ(page.rfind(emulator_.baseURL() + "/signin?", 0), 0u) << page;
    httplib::Client browser("127.0.0.1", emulator_.port());
    auto approval = browser.Get(
        (page.substr(emulator_.baseURL().size()) + "&oauth_callback=http%3A%2F%2F127.0.0.1%3A9%2Fredirect").c_str());
    ASSERT_TRUE(approval);
    ASSERT_EQ(approval->status, 302);
    const std::string location = approval->get_header_value("Location");
    const std::string callback = "http://127.0.0.1:51736/redirect?ckWebAuthToken=";
    ASSERT_EQ(location.rfind(callback, 0), 0u) << location;
    EXPECT_EQ(send("GET", "private/zones/list", nullptr, location.substr(callback.size()))->status, 200);

    // A token without a callback shows the session on the page; an address of no registered token is refused.
    ASSERT_TRUE(emulator_.registerCloudKitAPIToken("web-token", "iCloud.com.example.notes"));
    auto shown = browser.Get("/signin?ckAPIToken=web-token&container=iCloud.com.example.notes&environment=development");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    EXPECT_NE(shown->body.find("ckWebAuthToken="), std::string::npos);
    auto unknown =
        browser.Get("/signin?ckAPIToken=web-token&container=iCloud.com.example.notes&environment=production");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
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
    ASSERT_EQ(createNotebookZone()->status, 200);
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

// A record created without a name is named by the service with a random UUID, told in the answer and found by it
// afterwards; an operation on an existing record must name it.
TEST_F(CloudKitEmulatorTest, ARecordCreatedWithoutANameIsNamedWithARandomUUID) {
    ASSERT_EQ(createNotebookZone()->status, 200);
    const json zone = {{"zoneName", "Notebook"}};
    const json unnamed = {{"recordType", "Note"}, {"fields", json::object()}};
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        auto created = send("POST", "private/records/modify",
                            json{{"operations", {{{"operationType", "create"}, {"record", unnamed}}}}, {"zoneID", zone}});
        ASSERT_EQ(created->status, 200) << created->body;
        const json record = json::parse(created->body)["records"][0];
        EXPECT_FALSE(record.contains("serverErrorCode")) << record;
        names.push_back(record.value("recordName", ""));
        EXPECT_TRUE(std::regex_match(names.back(), std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")))
            << names.back();
    }
    EXPECT_NE(names[0], names[1]);
    auto lookup = send("POST", "private/records/lookup", json{{"records", {{{"recordName", names[0]}}}}, {"zoneID", zone}});
    ASSERT_EQ(lookup->status, 200) << lookup->body;
    EXPECT_FALSE(json::parse(lookup->body)["records"][0].contains("serverErrorCode")) << lookup->body;
    auto update = send("POST", "private/records/modify",
                       json{{"operations", {{{"operationType", "forceUpdate"}, {"record", unnamed}}}}, {"zoneID", zone}});
    ASSERT_EQ(update->status, 200) << update->body;
    EXPECT_EQ(json::parse(update->body)["records"][0].value("serverErrorCode", ""), "BAD_REQUEST");
}

// The emulator answers stored fields from their saved text: whatever the values hold (quotes, backslashes, brackets
// inside strings, nested lists), they come back as they were saved, all of them or the desired ones.
TEST_F(CloudKitEmulatorTest, AnswersSavedFieldsAsTheyWereSaved) {
    const json fields = {
        {"plain", {{"value", "a"}, {"type", "STRING"}}},
        {"quo\"ted", {{"value", "x\"}{[,y\\"}, {"type", "STRING"}}},
        {"list", {{"value", json::array({1, json{{"b", "}],"}}, json::array({"\\\""})})}, {"type", "INT64_LIST"}}},
        {"untyped", {{"value", 2.5}}},
    };
    ASSERT_EQ(createNotebookZone()->status, 200);
    const json zone = {{"zoneName", "Notebook"}};
    auto saved = send("POST", "private/records/modify",
                      json{{"operations",
                            {{{"operationType", "create"},
                              {"record", {{"recordName", "R"}, {"recordType", "Note"}, {"fields", fields}}}}}},
                           {"zoneID", zone}});
    ASSERT_EQ(saved->status, 200) << saved->body;
    EXPECT_EQ(json::parse(saved->body)["records"][0]["fields"], fields);

    for (const json& desired : {json(), json::array({"quo\"ted", "list", "absent"})}) {
        json body = {{"records", {{{"recordName", "R"}}}}, {"zoneID", zone}};
        json expected = fields;
        if (!desired.is_null()) {
            body["desiredKeys"] = desired;
            expected.erase("plain");
            expected.erase("untyped");
        }
        auto lookup = send("POST", "private/records/lookup", body);
        ASSERT_EQ(lookup->status, 200) << lookup->body;
        EXPECT_EQ(json::parse(lookup->body)["records"][0]["fields"], expected) << desired;
        auto changes =
            send("POST", "private/changes/zone", json{{"zones", {{{"zoneID", zone}, {"desiredKeys", desired}}}}});
        ASSERT_EQ(changes->status, 200) << changes->body;
        EXPECT_EQ(json::parse(changes->body)["zones"][0]["records"][0]["fields"], expected) << desired;
    }
}

TEST_F(CloudKitEmulatorTest, ABrokenConnectionAppliesNothingAndSpendsNoToken) {
    const std::string before = token_;
    ASSERT_TRUE(emulator_.control("cloudkit/resetConnections", {{"path", "zones/modify"}}));
    auto broken = createNotebookZone();
    EXPECT_TRUE(!broken || broken->status != 200);
    EXPECT_EQ(token_, before);
    auto zones = send("GET", "private/zones/list");
    ASSERT_EQ(zones->status, 200);
    EXPECT_EQ(json::parse(zones->body)["zones"].size(), 1u); // the default zone only
}

} // namespace
