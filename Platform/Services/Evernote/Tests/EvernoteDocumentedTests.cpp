// The client against what the service's documentation says (the fixture the emulator's tests also read,
// Emulator/Tests/fixtures/evernote/documented.json, each entry naming its page): a stand-in server answers with the
// documented answers, word for word, and checks that the client's requests carry the documented parameters.

#include <gtest/gtest.h>
#include <httplib.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "Foundation/DispatchQueue.h"
#include "Services/Evernote/EvernoteClient.h"
#include "Services/Evernote/EvernoteSession.h"
#include "Services/Http/HttpClient.h"
#include "Services/Http/RedirectListener.h"

using nlohmann::json;
using namespace svc::evernote;

namespace {

// The file is read anew on each call and one top-level entry of it is returned. A missing file
// records a test failure and gives an empty object, while an entry name that is not in the file
// makes at() throw.
json documented(const std::string& entry) {
    const std::string path = std::string(VINDEL_TESTS_DIR) + "/../../Emulator/Tests/fixtures/evernote/documented.json";
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "missing fixture " << path;
        return json::object();
    }
    return json::parse(in).at(entry);
}

// As sets, two lists of names compare equal whatever their order, and one name too many fails as
// surely as one missing.
std::set<std::string> names(const json& list) {
    return std::set<std::string>(list.begin(), list.end());
}

// A server on loopback for one test, stopped when it goes.
class StandIn {
public:
    // Binding here rather than in run() means the port, and so baseURL(), is known before serving
    // starts. The one-second keep-alive keeps an idle client connection from holding up the join
    // in the destructor for long.
    StandIn() {
        server.set_keep_alive_timeout(1);
        port = server.bind_to_any_port("127.0.0.1");
    }
    // listen_after_bind() returns only once the server is stopped, so stop() has to come before
    // join(). If run() was never called there is no thread to join.
    ~StandIn() {
        server.stop();
        if (serving.joinable()) {
            serving.join();
        }
    }
    // Add the handlers before calling this: from here on the server reads them on its own thread.
    void run() {
        serving = std::thread([this] { server.listen_after_bind(); });
    }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port); }

    httplib::Server server;
    int port = 0;
    std::thread serving;
};

// One handler plays both token requests of the sign-in, and `step` tells them apart. It runs on a
// server thread, so it notes what is wrong in `failures`, and the test body looks at that after
// authenticate() has returned.
TEST(EvernoteClientDocumented, SignsInOnTheDocumentedOAuthAnswers) {
    const json oauth = documented("oauth");
    const std::string key = "vindel-1234", secret = "a148faa8d76b100a";
    StandIn service;
    std::vector<std::string> failures;
    int step = 0;
    service.server.Get(oauth["tokenPath"].get<std::string>(), [&](const httplib::Request& request,
                                                                  httplib::Response& response) {
        std::map<std::string, std::string> parameters;
        std::set<std::string> given;
        for (const auto& [name, value] : request.params) {
            parameters[name] = value;
            given.insert(name);
        }
        // True for the first request only. After the increment `step` counts from one, so the
        // failure messages say "request 1" and "request 2".
        const bool temporary = step++ == 0;
        const auto expected =
            names(oauth[temporary ? "temporaryTokenRequestParameters" : "accessTokenRequestParameters"]);
        if (given != expected) {
            failures.push_back("request " + std::to_string(step) + " does not carry the documented parameters");
        }
        const auto methods = names(oauth["signatureMethods"]);
        // OAuth 1.0 signs with the consumer secret and the token secret together. No token exists
        // at the first request, so its token secret is empty; the second request uses the one
        // handed out in the first answer.
        const std::string tokenSecret =
            temporary ? ""
                      : svc::http::parseQuery(oauth["temporaryTokenResponse"].get<std::string>())["oauth_token_secret"];
        // The expected signature is worked out from the parameters as they arrived and the address
        // without its query, so a parameter changed after signing shows up here.
        if (!methods.count(parameters["oauth_signature_method"]) ||
            parameters["oauth_signature"] != EvernoteSession::oauthSignature(oauth["tokenMethod"],
                                                                             service.baseURL() + request.path,
                                                                             parameters, secret, tokenSecret)) {
            failures.push_back("request " + std::to_string(step) + " is not signed as documented");
        }
        response.set_content(oauth[temporary ? "temporaryTokenResponse" : "accessTokenResponse"].get<std::string>(),
                             "text/plain");
    });
    service.run();

    // The process id keeps test runs going on at the same time out of each other's keychain. The
    // file is removed first because an earlier run with the same id may have left one behind.
    auto keychainFile = std::filesystem::temp_directory_path() / ("en-documented-" + std::to_string(getpid()));
    std::filesystem::remove(keychainFile);
    auto session = std::make_shared<EvernoteSession>(std::make_shared<svc::keychain::FileKeychain>(keychainFile));
    session->setup(service.baseURL(), key, secret);
    // The user approves: the service sends the browser to the callback with the documented parameters.
    auto approve = [&](const std::string& address) {
        // rfind with position 0 can match only at the start, so this is a "starts with" check.
        EXPECT_EQ(address.rfind(service.baseURL() + oauth["authorizePath"].get<std::string>() + "?oauth_token=", 0), 0u)
            << address;
        auto token = svc::http::parseQuery(address.substr(address.find('?') + 1))["oauth_token"];
        // The callback's scheme is "en-" followed by the consumer key given to setup().
        EXPECT_TRUE(
            session->canHandleOpenURL("en-vindel-1234://response?oauth_token=" + svc::http::percentEncode(token) +
                                      "&oauth_verifier=40793F6E1EAE8D4CD0F34B4E2D5D3578&sandbox_lnb=false"));
    };
    fnd::Error error;
    ASSERT_TRUE(session->authenticate(approve, 10, true, &error)) << error.description();
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
    auto documentedCredentials = svc::http::parseQuery(oauth["accessTokenResponse"].get<std::string>());
    auto credentials = session->credentials();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->authenticationToken, documentedCredentials["oauth_token"]);
    // The expected token above came out of parseQuery; this literal prefix does not depend on it.
    EXPECT_EQ(credentials->authenticationToken.rfind("S=s4:U=a1:", 0), 0u);
    EXPECT_EQ(credentials->userId, std::stoi(documentedCredentials["edam_userId"]));
    EXPECT_EQ(credentials->noteStoreUrl, "https://sandbox.evernote.com/shard/s4/notestore");
    EXPECT_EQ(credentials->webApiUrlPrefix, "https://sandbox.evernote.com/shard/s4/");
    EXPECT_EQ(credentials->expiration, std::stoll(documentedCredentials["edam_expires"]));
    std::filesystem::remove(keychainFile);
}

// The documented exceptions, as the service sends them in a reply, read as the errors the stores act on.
TEST(EvernoteClientDocumented, ReadsTheDocumentedExceptions) {
    const json codes = documented("errorCodes")["values"];
    const json rate = documented("rateLimit");
    std::string reply;
    StandIn service;
    service.server.Post("/user", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(reply, "application/x-thrift");
    });
    service.run();
    auto users = makeUserStoreClient(service.baseURL() + "/user", {.timeout = 5, .transportAttempts = 1});
    // Builds the bytes of a genuine Thrift reply. Exceptions declared in the service definition
    // travel as fields of the result struct inside an ordinary T_REPLY; T_EXCEPTION is for
    // failures of the call itself.
    auto answerWith = [&](const edam::UserStore_revokeLongSession_result& result) {
        auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
        apache::thrift::protocol::TBinaryProtocol protocol(buffer);
        protocol.writeMessageBegin("revokeLongSession", apache::thrift::protocol::T_REPLY, 0);
        result.write(&protocol);
        protocol.writeMessageEnd();
        reply = buffer->getBufferAsString();
    };
    // The handler ignores the request, so the token passed here has no effect on the answer. The
    // conversion must happen inside the catch block, where the exception is still current. A call
    // that does not throw gives a default Error, which the code checks then compare.
    auto errorOfRevoke = [&] {
        try {
            users->revokeLongSession("S=s4:U=a1:E=0:H=0");
        } catch (...) {
            return errorFromCurrentException();
        }
        return fnd::Error();
    };

    // Of the documented answers about the token, the two that end it revoke; the others do not.
    const std::set<std::string> ending = {"INVALID_AUTH", "AUTH_EXPIRED"};
    const json revokeLongSession = documented("revokeLongSession");
    for (const auto& answer : revokeLongSession.at("errors")) {
        edam::UserStore_revokeLongSession_result result;
        result.userException.errorCode =
            static_cast<edam::EDAMErrorCode::type>(codes.at(answer["errorCode"]).get<int>());
        // The setter also marks the optional field as present; an unmarked one would be left out
        // by write().
        result.userException.__set_parameter(answer["parameter"]);
        // write() picks the field to send by this flag. Without it the reply would carry no
        // exception.
        result.__isset.userException = true;
        answerWith(result);
        fnd::Error error = errorOfRevoke();
        EXPECT_EQ(error.code, codes.at(answer["errorCode"]).get<std::int64_t>()) << answer["when"];
        // For INVALID_AUTH count() is 1 and the error must read as revoked; for a code outside
        // `ending` it is 0 and the error must not.
        EXPECT_EQ(isAccessRevokedError(error), ending.count(answer["errorCode"]) == 1) << answer["when"];
        EXPECT_FALSE(retryAfterSeconds(error)) << answer["when"];
    }

    // A rate limit names its wait in seconds; it never revokes.
    edam::UserStore_revokeLongSession_result result;
    // The rate limit arrives as a system exception, a different field of the result from the user
    // exceptions above.
    result.systemException.errorCode = static_cast<edam::EDAMErrorCode::type>(codes.at(rate["errorCode"]).get<int>());
    result.systemException.__set_rateLimitDuration(rate["rateLimitDuration"]);
    result.__isset.systemException = true;
    answerWith(result);
    fnd::Error error = errorOfRevoke();
    EXPECT_EQ(error.code, codes.at(rate["errorCode"]).get<std::int64_t>());
    EXPECT_EQ(retryAfterSeconds(error), rate["rateLimitDuration"].get<double>());
    EXPECT_FALSE(isAccessRevokedError(error));
}

} // namespace
