// The Dropbox emulator against the documented examples (fixtures/dropbox) and the service's rules: routes, methods,
// Content-Types, registered redirect addresses, long-poll bounds and jitter, and the injected connection reset.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <regex>

#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Emulator/Tests/DocumentedFixtures.h"
#include "Services/Emulator/Tests/SharedEmulatorTest.h"
#include "Services/Http/HttpClient.h"

using nlohmann::json;
using svc::emu::EmulatorProcess;
namespace fixtures = svc::emu::fixtures;

namespace {

// The verifier and challenge of the PKCE reference's example (RFC 7636, appendix B).
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
constexpr const char* kAppKey = "testappkey";

// The fields as a form body, each value passed through `fill` (which replaces the fixture's placeholders).
std::string form(const json& fields, const std::function<std::string(const std::string&)>& fill = nullptr) {
    std::string body;
    for (const auto& [name, value] : fields.items()) {
        const std::string text = value.get<std::string>();
        body += (body.empty() ? "" : "&") + svc::http::percentEncode(name) + "=" +
                svc::http::percentEncode(fill ? fill(text) : text);
    }
    return body;
}

// The status of a POST sent as the reference's curl examples send one: no body, so neither a Content-Length nor a
// Content-Type (httplib's client always names a length); -1 when there is no answer.
int barePostStatus(int port, const std::string& path, const std::string& token) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                    "\r\nConnection: close\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t read; (read = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                reply.append(buffer, static_cast<std::size_t>(read));
            }
        }
    }
    close(fd);
    return reply.starts_with("HTTP/1.1 ") ? std::atoi(reply.c_str() + 9) : -1;
}

class DropboxEmulatorTest : public svc::emu::SharedEmulatorTest<"dropbox"> {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator_ && emulator_->running());
        emulator_->control("reset");
        ASSERT_TRUE(emulator_->control("dropbox/registerApp", {{"appKey", kAppKey}}));
        auto pair = emulator_->control("dropbox/token");
        ASSERT_TRUE(pair);
        access_ = (*pair)["access_token"];
        refresh_ = (*pair)["refresh_token"];
    }

    httplib::Client web() const {
        httplib::Client client("127.0.0.1", emulator_->port());
        client.set_read_timeout(20);
        return client;
    }
    httplib::Result rpc(const std::string& route, const json& argument, const std::string& token) const {
        httplib::Headers headers;
        if (!token.empty()) {
            headers.emplace("Authorization", "Bearer " + token);
        }
        return web().Post(("/2/" + route).c_str(), headers, argument.dump(), "application/json");
    }
    std::string cursorOf(const std::string& path) const {
        auto answer = rpc("files/list_folder", {{"path", path}, {"recursive", false}}, access_);
        EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
        return answer ? json::parse(answer->body).value("cursor", "") : "";
    }
    // A code of the flow without a redirect, read from the authorise page as the user would.
    std::string pastedCode() const {
        auto page = web().Get(("/oauth2/authorize?client_id=" + std::string(kAppKey) +
                               "&response_type=code&code_challenge=" + kChallenge + "&code_challenge_method=S256")
                                  .c_str());
        EXPECT_TRUE(page && page->status == 200);
        std::smatch match;
        const std::string body = page ? page->body : "";
        return std::regex_search(body, match, std::regex("code into the app: ([0-9a-f]+)")) ? match[1].str() : "";
    }
    std::string substituted(std::string text, const std::string& code) const {
        const std::pair<const char*, std::string> values[] = {{"<REFRESH_TOKEN>", refresh_},
                                                              {"<APP_KEY>", kAppKey},
                                                              {"<AUTHORIZATION_CODE>", code},
                                                              {"<CODE_VERIFIER>", kVerifier}};
        for (const auto& [placeholder, value] : values) {
            for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
                text.replace(at, std::strlen(placeholder), value);
            }
        }
        return text;
    }

    std::string access_;
    std::string refresh_;
};

TEST_F(DropboxEmulatorTest, AnswersEachDocumentedRequestInTheDocumentedShape) {
    const auto paths = fixtures::all("dropbox");
    ASSERT_GE(paths.size(), 10u) << "fixtures missing in " << fixtures::folder("dropbox");
    for (const auto& path : paths) {
        SCOPED_TRACE(path.filename().string());
        SetUp();
        const json fixture = fixtures::named("dropbox", path.stem().string());
        ASSERT_FALSE(fixture.is_discarded());
        ASSERT_TRUE(fixture.contains("source"));
        const json setup = fixture.value("setup", json::object());
        if (setup.contains("putFiles")) {
            ASSERT_TRUE(emulator_->control("dropbox/putFiles", {{"files", setup["putFiles"]}}));
        }
        std::string cursor;
        if (setup.contains("cursorOf")) {
            cursor = cursorOf(setup["cursorOf"]);
        }
        if (setup.contains("thenPutFiles")) {
            ASSERT_TRUE(emulator_->control("dropbox/putFiles", {{"files", setup["thenPutFiles"]}}));
        }
        if (setup.value("expireTokens", false)) {
            ASSERT_TRUE(emulator_->control("dropbox/expireTokens"));
        }
        if (setup.value("revokeTokens", false)) {
            ASSERT_TRUE(emulator_->control("dropbox/revokeTokens"));
        }
        if (fixture.contains("fault")) {
            ASSERT_TRUE(emulator_->control("faults", fixture["fault"]));
        }

        const std::string route = fixture["path"];
        const std::string code =
            fixture.contains("form") && fixture["form"].value("code", "").size() ? pastedCode() : "";
        httplib::Headers headers;
        if (route.starts_with("/2/") && route != "/2/files/list_folder/longpoll") {
            headers.emplace("Authorization", "Bearer " + access_);
        }
        auto send = [&]() -> httplib::Result {
            if (fixture["method"] == "GET") {
                std::string query;
                for (const auto& [name, value] : fixture["query"].items()) {
                    query += (query.empty() ? "?" : "&") + name + "=" +
                             svc::http::percentEncode(substituted(value.get<std::string>(), code));
                }
                return web().Get((route + query).c_str(), headers);
            }
            if (fixture["contentType"].is_null()) {
                return web().Post(route.c_str(), headers); // no body and no Content-Type (a length of 0)
            }
            std::string body;
            if (fixture.contains("arg")) {
                headers.emplace("Dropbox-API-Arg", fixture["arg"].dump());
                body = fixture.value("body", "");
            } else if (fixture.contains("form")) {
                body = form(fixture["form"], [&](const std::string& text) { return substituted(text, code); });
            } else {
                json request = fixture["request"];
                if (request.is_object() && request.contains("cursor")) {
                    request["cursor"] = cursor;
                }
                body = request.dump();
            }
            return web().Post(route.c_str(), headers, body, fixture["contentType"].get<std::string>().c_str());
        };
        if (fixture["method"] == "POST" && fixture.contains("contentType") && fixture["contentType"].is_null()) {
            // Exactly as the example, without even a length; under a token of its own (a revocation spends it).
            const std::string own = (*emulator_->control("dropbox/token"))["access_token"];
            EXPECT_EQ(barePostStatus(emulator_->port(), route, own), fixture["status"].get<int>());
        }
        auto answer = send();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, fixture["status"].get<int>()) << answer->body;
        const json responseHeaders = fixture.value("responseHeaders", json::object());
        for (const auto& [name, value] : responseHeaders.items()) {
            EXPECT_EQ(answer->get_header_value(name), value.get<std::string>()) << name;
        }
        if (fixture.contains("response")) {
            const json body = json::parse(answer->body, nullptr, false);
            std::string why;
            EXPECT_TRUE(fixtures::hasDocumentedShape(fixture["response"], body, "answer", why,
                                                     fixtures::Arrays::EveryDocumentedItem))
                << why << "\n"
                << answer->body;
        }
    }
}

// What the service refuses, with the status it refuses it with.
TEST_F(DropboxEmulatorTest, RefusesWhatTheServiceRefuses) {
    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
        int status;
    };
    const std::string token = access_;
    const std::string cursor = cursorOf("");
    const Case cases[] = {
        {"an unknown route", [&] { return rpc("files/list_everything", json::object(), token); }, 404},
        {"a GET of a route", [&] { return web().Get("/2/files/list_folder"); }, 404},
        {"a POST of the authorise page", [&] { return web().Post("/oauth2/authorize", "", "text/plain"); }, 404},
        {"an RPC body of another type",
         [&] {
             return web().Post("/2/files/list_folder", {{"Authorization", "Bearer " + token}},
                               json{{"path", ""}}.dump(), "application/x-www-form-urlencoded");
         },
         400},
        {"an RPC body of JSON with another character set",
         [&] {
             return web().Post("/2/files/list_folder", {{"Authorization", "Bearer " + token}},
                               json{{"path", ""}}.dump(), "application/json; charset=utf-16");
         },
         400},
        {"an RPC route with parameters and no body",
         [&] {
             return web().Post("/2/files/list_folder", httplib::Headers{{"Authorization", "Bearer " + token}});
         },
         400},
        {"a route without parameters, named JSON, with an empty body",
         [&] {
             return web().Post("/2/users/get_current_account", {{"Authorization", "Bearer " + token}}, "",
                               "application/json");
         },
         400},
        {"an upload that is not a byte stream",
         [&] {
             return web().Post("/2/files/upload",
                               {{"Authorization", "Bearer " + token}, {"Dropbox-API-Arg", R"({"path":"/a.txt"})"}}, "x",
                               "application/json");
         },
         400},
        {"an upload of a byte stream with a character set",
         [&] {
             return web().Post("/2/files/upload",
                               {{"Authorization", "Bearer " + token}, {"Dropbox-API-Arg", R"({"path":"/a.txt"})"}}, "x",
                               "application/octet-stream; charset=utf8");
         },
         400},
        {"a token on the long poll",
         [&] {
             return rpc("files/list_folder/longpoll", {{"cursor", cursor}, {"timeout", 30}}, token);
         },
         400},
        {"a long-poll timeout over 480",
         [&] {
             return rpc("files/list_folder/longpoll", {{"cursor", cursor}, {"timeout", 481}}, "");
         },
         400},
        {"a token request that is not a form",
         [&] {
             return web().Post("/oauth2/token",
                               json{{"grant_type", "refresh_token"}, {"refresh_token", refresh_}}.dump(),
                               "application/json");
         },
         400},
        {"a redirect address that is not registered",
         [&] {
             return web().Get((std::string("/oauth2/authorize?client_id=") + kAppKey +
                               "&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A51735%2Fredirect")
                                  .c_str());
         },
         400},
        {"an exchange naming a redirect address the authorisation did not name",
         [&] {
             return web().Post("/oauth2/token",
                               form({{"grant_type", "authorization_code"},
                                     {"code", pastedCode()},
                                     {"code_verifier", kVerifier},
                                     {"client_id", kAppKey},
                                     {"redirect_uri", "http://127.0.0.1:51735/redirect"}}),
                               "application/x-www-form-urlencoded");
         },
         400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = c.send();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
    }

    // Registered, the same address is taken exactly, port and path included.
    ASSERT_TRUE(emulator_->control("dropbox/registerRedirectURI",
                                   {{"appKey", kAppKey}, {"uri", "http://127.0.0.1:51735/redirect"}}));
    const std::string authorize = std::string("/oauth2/authorize?client_id=") + kAppKey + "&response_type=code";
    EXPECT_EQ(web().Get((authorize + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A51735%2Fredirect").c_str())->status, 302);
    EXPECT_EQ(web().Get((authorize + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A51736%2Fredirect").c_str())->status, 400);
    EXPECT_EQ(web().Get((authorize + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A51735%2Fredirect%2F").c_str())->status,
              400);
}

// A poll without changes lasts its timeout plus the jitter (here scaled down to a 50th); a reset fault breaks the
// connection off without an answer and without applying the request.
TEST_F(DropboxEmulatorTest, LongPollsLastTheirTimeoutPlusJitterAndResetsBreakTheConnection) {
    const std::string cursor = cursorOf("");
    ASSERT_TRUE(
        emulator_->control("dropbox/longPoll", {{"scale", 0.02}, {"jitterSeconds", 90}, {"fixedJitter", true}}));
    const auto started = std::chrono::steady_clock::now();
    auto polling = std::async(std::launch::async, [&] {
        return rpc("files/list_folder/longpoll", {{"cursor", cursor}, {"timeout", 30}}, "");
    });
    // Meanwhile the emulator counts it among the polls waiting, of its folder only.
    auto waiting = emulator_->control("dropbox/longPolls", {{"path", ""}, {"count", 1}});
    EXPECT_TRUE(waiting && waiting->value("waiting", -1) == 1);
    auto elsewhere = emulator_->control("dropbox/longPolls", {{"path", "/elsewhere"}});
    EXPECT_TRUE(elsewhere && elsewhere->value("waiting", -1) == 0);
    auto quiet = polling.get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(quiet);
    EXPECT_EQ(emulator_->control("dropbox/longPolls")->value("waiting", -1), 0);
    EXPECT_EQ(json::parse(quiet->body), (json{{"changes", false}}));
    // (30 + 90) × 0.02: past the timeout's share alone (0.6 s) by the jitter's.
    EXPECT_GE(seconds, 2.3);
    ASSERT_TRUE(emulator_->control("dropbox/longPoll", {{"scale", 1.0}, {"fixedJitter", false}}));

    ASSERT_TRUE(emulator_->control("faults", {{"path", "files/upload"}, {"action", "reset"}}));
    httplib::Headers headers = {{"Authorization", "Bearer " + access_},
                                {"Dropbox-API-Arg", R"({"path":"/reset.txt"})"}};
    auto reset = web().Post("/2/files/upload", headers, "bytes", "application/octet-stream");
    EXPECT_TRUE(!reset || reset->body.size() < 1024) << "the promised body never comes";
    auto missing = rpc("files/get_metadata", {{"path", "/reset.txt"}}, access_);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 409);
}

// On a test's clock a poll without changes lasts its time on that clock, however little real time passes, and the
// emulator counts it among the polls past a minute.
TEST_F(DropboxEmulatorTest, OnATestsClockALongPollLastsItsTimeOnThatClock) {
    const std::string cursor = cursorOf("");
    const int pastBefore = emulator_->control("dropbox/longPolls")->value("pastAMinute", -1);
    ASSERT_TRUE(emulator_->control("dropbox/clock", {{"now", 1000.0}}));
    ASSERT_TRUE(emulator_->control("dropbox/longPoll", {{"jitterSeconds", 90}, {"fixedJitter", true}}));
    auto polling = std::async(std::launch::async, [&] {
        return rpc("files/list_folder/longpoll", {{"cursor", cursor}, {"timeout", 30}}, "");
    });
    ASSERT_EQ(emulator_->control("dropbox/longPolls", {{"count", 1}})->value("waiting", -1), 1);
    ASSERT_TRUE(emulator_->control("dropbox/clock", {{"now", 1119.5}}));
    EXPECT_EQ(polling.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "ended early";
    ASSERT_TRUE(emulator_->control("dropbox/clock", {{"now", 1120.0}}));
    auto quiet = polling.get();
    ASSERT_TRUE(quiet);
    EXPECT_EQ(json::parse(quiet->body), (json{{"changes", false}}));
    EXPECT_EQ(emulator_->control("dropbox/longPolls")->value("pastAMinute", -1), pastBefore + 1);
    ASSERT_TRUE(emulator_->control("dropbox/clock"));
    ASSERT_TRUE(emulator_->control("dropbox/longPoll", {{"fixedJitter", false}}));
}

// The authorise page knows only the apps made for it (as in the App Console): another app key gets the service's
// error page, a code is spent only by the app it was issued to, and the apps and their redirect addresses outlive a
// restart.
TEST(DropboxEmulatorApps, KnowsOnlyRegisteredAppsAndKeepsThemAcrossRestarts) {
    EmulatorProcess emulator("dropbox");
    ASSERT_TRUE(emulator.start());
    const auto authorize = [&](const std::string& appKey, const std::string& redirect = "") {
        httplib::Client web("127.0.0.1", emulator.port());
        return web.Get(("/oauth2/authorize?client_id=" + appKey + "&response_type=code&code_challenge=" + kChallenge +
                        "&code_challenge_method=S256" +
                        (redirect.empty() ? "" : "&redirect_uri=" + svc::http::percentEncode(redirect)))
                           .c_str());
    };
    const auto codeOf = [](const httplib::Result& page) {
        std::smatch match;
        const std::string body = page ? page->body : "";
        return std::regex_search(body, match, std::regex("code into the app: ([0-9a-f]+)")) ? match[1].str() : "";
    };
    const auto exchange = [&](const std::string& code, const std::string& appKey) {
        httplib::Client web("127.0.0.1", emulator.port());
        return web.Post("/oauth2/token",
                        form({{"grant_type", "authorization_code"},
                              {"code", code},
                              {"code_verifier", kVerifier},
                              {"client_id", appKey}}),
                        "application/x-www-form-urlencoded");
    };

    auto unknown = authorize(kAppKey);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
    EXPECT_NE(unknown->body.find(std::string("Invalid client_id: \"") + kAppKey + "\""), std::string::npos)
        << unknown->body;

    const std::string redirect = "http://127.0.0.1:51735/redirect";
    ASSERT_TRUE(emulator.control("dropbox/registerRedirectURI", {{"appKey", kAppKey}, {"uri", redirect}}));
    ASSERT_TRUE(emulator.control("dropbox/registerApp", {{"appKey", "otherappkey"}}));
    EXPECT_FALSE(emulator.control("dropbox/registerRedirectURI", {{"uri", redirect}})) << "a redirect of no app";
    ASSERT_TRUE(emulator.restart());
    EXPECT_EQ(authorize(kAppKey, redirect)->status, 302);
    EXPECT_EQ(authorize("otherappkey", redirect)->status, 400) << "another app's redirect address";

    const std::string code = codeOf(authorize(kAppKey));
    ASSERT_FALSE(code.empty());
    auto byOther = exchange(code, "otherappkey");
    ASSERT_TRUE(byOther);
    EXPECT_EQ(byOther->status, 400);
    EXPECT_EQ(json::parse(byOther->body).value("error", ""), "invalid_grant") << byOther->body;
    auto byUnknown = exchange(codeOf(authorize(kAppKey)), "unknownappkey");
    ASSERT_TRUE(byUnknown);
    EXPECT_EQ(json::parse(byUnknown->body).value("error", ""), "invalid_client") << byUnknown->body;
    auto byItsApp = exchange(codeOf(authorize(kAppKey)), kAppKey);
    ASSERT_TRUE(byItsApp);
    EXPECT_EQ(byItsApp->status, 200) << byItsApp->body;
}

} // namespace
