#include <gtest/gtest.h>
#include <httplib.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Emulator/EvernoteEmulator.h"
#include "Services/Emulator/Tests/SharedEmulatorTest.h"
#include "Services/Evernote/EvernoteClient.h"
#include "Services/Evernote/EvernoteSession.h"
#include "Services/Http/HttpClient.h"

using namespace svc::evernote;
using svc::emu::EmulatorProcess;

namespace {

const std::string kENML = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                          R"(<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd">)"
                          R"(<en-note><div>hello &amp; bye</div></en-note>)";

// The error an EDAM call ends with (an empty domain when it returned).
template <typename Call> fnd::Error errorOf(Call call) {
    try {
        call();
    } catch (...) {
        return errorFromCurrentException();
    }
    return {};
}

class EvernoteClientTest : public svc::emu::SharedEmulatorTest<"evernote"> {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator_ && emulator_->running());
        emulator_->control("reset");
        auto answer = emulator_->control("evernote/token");
        ASSERT_TRUE(answer);
        token_ = (*answer)["token"];
        client_ = makeNoteStoreClient((*answer)["noteStoreUrl"], {.timeout = 10});
    }

    edam::Notebook notebook(const std::string& name) {
        std::vector<edam::Notebook> notebooks;
        client_->listNotebooks(notebooks, token_);
        for (const auto& notebook : notebooks) {
            if (notebook.name == name) {
                return notebook;
            }
        }
        edam::Notebook created, request;
        request.__set_name(name);
        client_->createNotebook(created, token_, request);
        return created;
    }

    edam::Resource resource(const std::string& body, const std::string& mime) {
        edam::Resource resource;
        resource.__set_mime(mime);
        edam::Data data;
        data.__set_body(body);
        data.__set_size(static_cast<std::int32_t>(body.size()));
        resource.__set_data(data);
        return resource;
    }

    std::int32_t updateCount() {
        edam::SyncState state;
        client_->getSyncState(state, token_);
        return state.updateCount;
    }

    std::string token_;
    std::shared_ptr<edam::NoteStoreClient> client_;
};

TEST_F(EvernoteClientTest, NotesLiveThroughCreateUpdateTrashWithUpdateCountsAndResources) {
    auto book = notebook("Client tests");
    std::int32_t before = updateCount();

    edam::Note note;
    note.__set_title("A note");
    note.__set_content(kENML);
    note.__set_notebookGuid(book.guid);
    note.__set_resources({resource("PNGBYTES", "image/png"), resource("JPEGBYTES", "application/octet-stream")});
    note.__set_tagNames({"a", "b"});
    edam::NoteAttributes attributes;
    edam::LazyMap appData;
    appData.__set_fullMap({{"meta", "ABC"}, {"other", "kept"}});
    attributes.__set_applicationData(appData);
    attributes.__set_author("someone");
    note.__set_attributes(attributes);
    edam::Note created;
    client_->createNote(created, token_, note);
    EXPECT_EQ(updateCount(), before + 3); // the note and its two resources
    ASSERT_EQ(created.resources.size(), 2u);
    EXPECT_EQ(created.resources[0].data.bodyHash.size(), 16u);
    EXPECT_FALSE(created.resources[0].data.__isset.body);

    edam::Note fetched;
    client_->getNote(fetched, token_, created.guid, true, false, false, false);
    EXPECT_EQ(fetched.content, kENML);
    EXPECT_EQ(fetched.tagNames, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(fetched.attributes.author, "someone");
    std::string bytes;
    client_->getResourceData(bytes, token_, fetched.resources[1].guid);
    EXPECT_EQ(bytes, "JPEGBYTES");
    edam::LazyMap map;
    client_->getNoteApplicationData(map, token_, created.guid);
    EXPECT_EQ(map.fullMap.at("other"), "kept");

    // An update that sends the fetched resources back without bodies keeps them.
    fetched.__set_content(kENML);
    fetched.__set_title("Renamed");
    edam::Note updated;
    client_->updateNote(updated, token_, fetched);
    EXPECT_GT(updated.updateSequenceNum, created.updateSequenceNum);
    EXPECT_EQ(updated.resources.size(), 2u);
    EXPECT_EQ(updateCount(), before + 4);

    edam::NoteFilter filter;
    filter.__set_notebookGuid(book.guid);
    edam::NotesMetadataResultSpec spec;
    spec.__set_includeUpdated(true);
    spec.__set_includeUpdateSequenceNum(true);
    spec.__set_includeLargestResourceSize(true);
    edam::NotesMetadataList list;
    client_->findNotesMetadata(list, token_, filter, 0, 100, spec);
    ASSERT_EQ(list.notes.size(), 1u);
    EXPECT_EQ(list.notes[0].largestResourceSize, 9);
    EXPECT_EQ(list.notes[0].updated, updated.updated);

    // Trashed notes leave the listing but can still be read, with `deleted` set.
    EXPECT_GT(client_->deleteNote(token_, created.guid), 0);
    client_->findNotesMetadata(list, token_, filter, 0, 100, spec);
    EXPECT_EQ(list.totalNotes, 0);
    client_->getNote(fetched, token_, created.guid, false, false, false, false);
    EXPECT_FALSE(fetched.active);
    EXPECT_GT(fetched.deleted, 0);
}

TEST_F(EvernoteClientTest, ServiceFailuresBecomeErrorValues) {
    auto book = notebook("Client tests");
    edam::Note out;
    struct Case {
        const char* name;
        nlohmann::json fail; // injected into the next getSyncState; null: none
        std::function<void()> call;
        std::int64_t code;
        std::string parameter;
        bool expired;
    } cases[] = {
        {"quota",
         {{"kind", "user"}, {"code", 7}, {"parameter", "Accounting.uploadLimit"}},
         nullptr,
         7,
         "Accounting.uploadLimit",
         false},
        {"permission", {{"kind", "user"}, {"code", 3}, {"parameter", "Note"}}, nullptr, 3, "Note", false},
        {"expired token",
         {{"kind", "user"}, {"code", 9}, {"parameter", "authenticationToken"}},
         nullptr,
         9,
         "authenticationToken",
         true},
        {"no code", {{"kind", "user"}, {"code", 0}}, nullptr, 1, "", false},
        {"missing note", nullptr,
         [&] { client_->getNote(out, token_, "00000000-0000-0000-0000-000000000000", true, false, false, false); }, 2,
         "Note.guid", false},
        {"guid that is a path", nullptr, [&] { client_->getNote(out, token_, "../x", true, false, false, false); }, 2,
         "Note.guid", false},
        {"malformed content", nullptr,
         [&] {
             edam::Note note;
             note.__set_title("t");
             note.__set_notebookGuid(book.guid);
             note.__set_content("<en-note><div></en-note>");
             client_->createNote(out, token_, note);
         },
         11, "Note.content", false},
        // The service's token answers: only the two that end the session read as a revocation.
        {"malformed token", nullptr, [&] { client_->getNote(out, "bogus", "x", true, false, false, false); }, 2,
         "authenticationToken", false},
        {"no token", nullptr, [&] { client_->getNote(out, "", "x", true, false, false, false); }, 5,
         "authenticationToken", false},
        {"token never issued", nullptr,
         [&] { client_->getNote(out, "S=s1:U=1:E=1:H=0", "x", true, false, false, false); }, 8, "authenticationToken",
         true},
        {"permission on the token",
         {{"kind", "user"}, {"code", 3}, {"parameter", "authenticationToken"}},
         nullptr,
         3,
         "authenticationToken",
         false},
    };
    for (const auto& c : cases) {
        if (!c.fail.is_null()) {
            auto fail = c.fail;
            fail["method"] = "getSyncState";
            emulator_->control("evernote/fail", fail);
        }
        fnd::Error error = errorOf(c.call ? c.call : [&] { updateCount(); });
        EXPECT_EQ(error.domain, kEvernoteErrorDomain) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.userInfo[kEvernoteParameterKey].stringValue(), c.parameter) << c.name;
        EXPECT_EQ(isAccessRevokedError(error), c.expired) << c.name;
    }

    emulator_->control("evernote/fail", {{"method", "getSyncState"},
                                         {"kind", "system"},
                                         {"code", 19},
                                         {"rateLimitDuration", 31},
                                         {"message", "slow down"}});
    fnd::Error rate = errorOf([&] { updateCount(); });
    EXPECT_EQ(rate.code, 19);
    EXPECT_EQ(rate.userInfo[kEvernoteRateLimitDurationKey].integerValue(), 31);
    EXPECT_EQ(rate.userInfo[kEvernoteMessageKey].stringValue(), "slow down");
    EXPECT_EQ(retryAfterSeconds(rate), 31.0);
    EXPECT_FALSE(isAccessRevokedError(rate));

    // A revoked token reads as expired; the HTTP layer failing on every try, or not answering in time, as a
    // transport failure.
    emulator_->control("evernote/revokeTokens");
    EXPECT_TRUE(isAccessRevokedError(errorOf([&] { updateCount(); })));
    emulator_->control("faults", {{"path", "/notestore"}, {"status", 503}, {"count", 3}});
    EXPECT_EQ(errorOf([&] { updateCount(); }).code, kEvernoteTransportErrorCode);
    emulator_->control("faults", {{"path", "/notestore"}, {"action", "drop"}});
    auto impatient = makeNoteStoreClient(emulator_->baseURL() + svc::emu::kEvernoteNoteStorePath,
                                         {.timeout = 1, .transportAttempts = 1});
    edam::SyncState state;
    EXPECT_EQ(errorOf([&] { impatient->getSyncState(state, token_); }).code, kEvernoteTransportErrorCode);
    emulator_->control("release");
}

// Failures on the way: a read is sent again a bounded number of times, a change never (it may have been applied), and
// an answer that names a wait is handed to the caller with it.
TEST_F(EvernoteClientTest, ReadsAreSentAgainAfterTransportFailuresChangesAreNot) {
    auto fast = makeNoteStoreClient(emulator_->baseURL() + svc::emu::kEvernoteNoteStorePath,
                                    {.timeout = 10, .transportRetryPause = 0.01});
    auto calls = [&](const std::string& method) {
        return (*emulator_->control("evernote/stats"))["calls"].value(method, 0);
    };
    auto resets = [&] { return (*emulator_->control("evernote/stats"))["calls"].value("resets", 0); };
    edam::SyncState state;
    auto read = [&] { fast->getSyncState(state, token_); };
    int created = 0;
    auto change = [&] {
        edam::Notebook request, made;
        request.__set_name("Sent once " + std::to_string(++created));
        fast->createNotebook(made, token_, request);
    };
    struct Case {
        const char* name;
        const char* control;
        nlohmann::json arguments;
        bool changes; // the call is a change (else a read)
        bool fails;
        int resets;       // connections the emulator cut
        int serviceCalls; // requests that reached the service (a second try after a gateway's answer does)
        std::optional<double> retryAfter;
    } cases[] = {
        {"two resets, read", "evernote/resetConnections", {{"count", 2}}, false, false, 2, 1, std::nullopt},
        {"three resets, read", "evernote/resetConnections", {{"count", 3}}, false, true, 3, 0, std::nullopt},
        {"one reset, change", "evernote/resetConnections", {{"count", 1}}, true, true, 1, 0, std::nullopt},
        {"gateway 502 twice, read",
         "faults",
         {{"path", "/notestore"}, {"status", 502}, {"count", 2}},
         false,
         false,
         0,
         1,
         std::nullopt},
        {"503 naming a wait, read",
         "faults",
         {{"path", "/notestore"}, {"status", 503}, {"retryAfter", 7}},
         false,
         true,
         0,
         0,
         7.0},
        {"503, change", "faults", {{"path", "/notestore"}, {"status", 503}}, true, true, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const int resetsBefore = resets();
        const int callsBefore = calls("getSyncState") + calls("createNotebook");
        ASSERT_TRUE(emulator_->control(c.control, c.arguments)) << c.name;
        fnd::Error error = errorOf(c.changes ? std::function<void()>(change) : std::function<void()>(read));
        EXPECT_EQ(!error.domain.empty(), c.fails) << c.name << ": " << error.description();
        if (c.fails) {
            EXPECT_EQ(error.code, kEvernoteTransportErrorCode) << c.name;
            EXPECT_FALSE(isAccessRevokedError(error)) << c.name;
            EXPECT_EQ(retryAfterSeconds(error), c.retryAfter) << c.name;
        }
        EXPECT_EQ(resets() - resetsBefore, c.resets) << c.name;
        EXPECT_EQ(calls("getSyncState") + calls("createNotebook") - callsBefore, c.serviceCalls) << c.name;
        emulator_->control("reset");
        emulator_->control("evernote/clearFailures");
    }
}

// Replies a server could send that must fail cleanly, without reading past them or allocating what they claim.
TEST(EvernoteClientReplies, MalformedRepliesFailAsTransportErrors) {
    auto message = [](auto writeBody) {
        auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
        apache::thrift::protocol::TBinaryProtocol protocol(buffer);
        protocol.writeMessageBegin("getNoteTagNames", apache::thrift::protocol::T_REPLY, 0);
        writeBody(protocol);
        return buffer->getBufferAsString();
    };
    using apache::thrift::protocol::TBinaryProtocol;
    using namespace apache::thrift::protocol;
    struct Case {
        const char* name;
        std::string reply;
    } cases[] = {
        {"empty", ""},
        {"not thrift", "<html>hello</html>"},
        {"negative list length", message([](TBinaryProtocol& p) {
             p.writeStructBegin("r");
             p.writeFieldBegin("success", T_LIST, 0);
             p.writeByte(static_cast<int8_t>(T_STRING));
             p.writeI32(-5);
         })},
        {"huge list length", message([](TBinaryProtocol& p) {
             p.writeStructBegin("r");
             p.writeFieldBegin("success", T_LIST, 0);
             p.writeByte(static_cast<int8_t>(T_STRING));
             p.writeI32(2000000000);
         })},
        {"huge string length", message([](TBinaryProtocol& p) {
             p.writeStructBegin("r");
             p.writeFieldBegin("success", T_LIST, 0);
             p.writeByte(static_cast<int8_t>(T_STRING));
             p.writeI32(1);
             p.writeI32(1500000000);
         })},
        {"wrong field type, no result", message([](TBinaryProtocol& p) {
             p.writeStructBegin("r");
             p.writeFieldBegin("success", T_I32, 0);
             p.writeI32(7);
             p.writeFieldStop();
             p.writeStructEnd();
         })},
        {"truncated", message([](TBinaryProtocol& p) {
             p.writeStructBegin("r");
             p.writeFieldBegin("success", T_LIST, 0);
             p.writeByte(static_cast<int8_t>(T_STRING));
             p.writeI32(3);
             p.writeString(std::string("one"));
         })},
    };
    httplib::Server server;
    std::string reply;
    server.Post("/notestore", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(reply, "application/x-thrift");
    });
    server.set_keep_alive_timeout(1);
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    auto client = makeNoteStoreClient("http://127.0.0.1:" + std::to_string(port) + "/notestore",
                                      {.timeout = 5, .maxMessageBytes = 1 << 20, .maxContainerElements = 1000});
    for (const auto& c : cases) {
        reply = c.reply;
        std::vector<std::string> names;
        fnd::Error error = errorOf([&] { client->getNoteTagNames(names, "token", "guid"); });
        EXPECT_EQ(error.code, kEvernoteTransportErrorCode) << c.name << ": " << error.localizedDescription();
    }
    server.stop();
    serving.join();
}

class EvernoteSessionTest : public EvernoteClientTest {
protected:
    void SetUp() override {
        EvernoteClientTest::SetUp();
        keychainFile_ =
            std::filesystem::temp_directory_path() / ("evernote-keychain-" + std::to_string(getpid()) + ".plist");
        std::filesystem::remove(keychainFile_);
        keychain_ = std::make_shared<svc::keychain::FileKeychain>(keychainFile_);
        session_ = std::make_shared<EvernoteSession>(keychain_);
        session_->setClientLimits({.timeout = 10});
        session_->setup(emulator_->baseURL(), svc::emu::kEvernoteTestConsumerKey,
                        svc::emu::kEvernoteTestConsumerSecret);
    }
    void TearDown() override { std::filesystem::remove(keychainFile_); }

    // What a browser does with the authorise page: follows its redirect, or hands it to the program (`app`).
    std::function<void(const std::string&)> browser(bool app) {
        return [this, app](const std::string& address) {
            svc::http::HttpClient http(fnd::DispatchQueue::serial("browser"));
            svc::http::Request request;
            request.url = address;
            request.timeout = 10;
            auto answer = http.perform(request, nullptr);
            ASSERT_TRUE(answer && answer->status == 302);
            std::string location = answer->header("Location").value_or("");
            if (app) {
                EXPECT_FALSE(
                    session_->canHandleOpenURL("en-other123://response?" + location.substr(location.find('?') + 1)));
                EXPECT_TRUE(session_->canHandleOpenURL(location));
            } else {
                request.url = location;
                EXPECT_TRUE(http.perform(request, nullptr));
            }
        };
    }

    std::filesystem::path keychainFile_;
    std::shared_ptr<svc::keychain::Keychain> keychain_;
    std::shared_ptr<EvernoteSession> session_;
};

TEST_F(EvernoteSessionTest, SignsInThroughTheLoopbackOrTheAppSchemeKeepsCredentialsAndLogsOut) {
    for (bool app : {false, true}) {
        EXPECT_FALSE(session_->isAuthenticated());
        EXPECT_EQ(session_->noteStore(), nullptr);
        fnd::Error error;
        ASSERT_TRUE(session_->authenticate(browser(app), 10, app, &error)) << error.description();
        ASSERT_TRUE(session_->isAuthenticated());
        EXPECT_EQ(session_->credentials()->userId, svc::emu::kEvernoteTestUserId);

        // The credentials outlive the session object, in the keychain.
        auto again = std::make_shared<EvernoteSession>(keychain_);
        again->setClientLimits({.timeout = 10});
        again->setup(emulator_->baseURL(), svc::emu::kEvernoteTestConsumerKey, svc::emu::kEvernoteTestConsumerSecret);
        auto store = again->noteStore();
        ASSERT_TRUE(store);
        edam::SyncState state;
        store->client().getSyncState(state, store->authenticationToken());
        edam::User user;
        again->userStore()->getUser(user, store->authenticationToken());
        EXPECT_EQ(user.username, "emulator-user");

        session_->logout();
        EXPECT_FALSE(session_->isAuthenticated());
        again->setup(emulator_->baseURL(), svc::emu::kEvernoteTestConsumerKey, svc::emu::kEvernoteTestConsumerSecret);
        EXPECT_FALSE(again->isAuthenticated());
    }
}

TEST_F(EvernoteSessionTest, AcceptsAnyIssuedConsumerKeyRefusesEmptyOnesAndAWrongSecret) {
    for (auto [key, secret, valid] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"emula001", "0123456789abcdef", true},
             {"vindel-1234", "a1b2c3d4e5f60718", true}, // the form the service issues keys in
             {"Some_Key", "SECRET", true},
             {"", "0123456789abcdef", false},
             {"vindel-1234", "", false}}) {
        EXPECT_EQ(EvernoteSession::isValidConsumer(key, secret), valid) << key << " " << secret;
    }

    // A key of the issued form signs in, through the loopback and through the program's own scheme.
    ASSERT_TRUE(emulator_->control("evernote/consumer", {{"key", "vindel-1234"}, {"secret", "a1b2c3d4e5f60718"}}));
    session_->setup(emulator_->baseURL(), "vindel-1234", "a1b2c3d4e5f60718");
    EXPECT_EQ(session_->callbackScheme(), "en-vindel-1234");
    for (bool app : {false, true}) {
        fnd::Error error;
        ASSERT_TRUE(session_->authenticate(browser(app), 10, app, &error)) << app << ": " << error.description();
        session_->logout();
    }

    session_->setup(emulator_->baseURL(), "emula001", "fedcba9876543210");
    fnd::Error error;
    EXPECT_FALSE(session_->authenticate([](const std::string&) { ADD_FAILURE() << "opened"; }, 2, false, &error));
    EXPECT_FALSE(session_->isAuthenticated());
    session_->setup(emulator_->baseURL(), "", "");
    EXPECT_FALSE(session_->authenticate([](const std::string&) { ADD_FAILURE() << "opened"; }, 2, false, &error));
    EXPECT_NE(error.localizedDescription().find(kDeveloperTokenVariable), std::string::npos);
}

TEST_F(EvernoteSessionTest, SignsInWithADeveloperTokenWithoutBrowserOrConsumer) {
    auto stats = [&] { return (*emulator_->control("evernote/stats"))["calls"]; };
    session_->setup(emulator_->baseURL(), "", "");
    const auto never = [](const std::string&) { ADD_FAILURE() << "a browser was opened"; };
    struct Case {
        const char* name;
        bool wellFormed;   // a token the service issued (else one it never did)
        bool givesAddress; // the note store address is given with the token
        std::int64_t code; // 0: signs in
    } cases[] = {
        {"token and address", true, true, 0},
        {"token alone: the address is asked for", true, false, 0},
        {"token alone, of a service that asks the newer way", true, false, 0},
        {"token never issued", false, false, edam::EDAMErrorCode::INVALID_AUTH},
    };
    for (const auto& c : cases) {
        std::string token =
            c.wellFormed ? (*emulator_->control("evernote/token"))["token"].get<std::string>() : "S=s1:U=1:E=0:H=00";
        const std::string address = emulator_->baseURL() + svc::emu::kEvernoteNoteStorePath;
        const bool newer = std::string(c.name).find("newer") != std::string::npos;
        if (newer) {
            emulator_->control("evernote/retireMethod", {{"method", "getNoteStoreUrl"}});
        }
        const int asked = stats().value(newer ? "getUserUrls" : "getNoteStoreUrl", 0);
        session_->setDeveloperToken(token, c.givesAddress ? address : "");
        fnd::Error error;
        bool signedIn = session_->authenticate(never, 2, false, &error);
        EXPECT_EQ(signedIn, c.code == 0) << c.name << ": " << error.description();
        EXPECT_EQ(session_->isAuthenticated(), c.code == 0) << c.name;
        if (c.code != 0) {
            EXPECT_EQ(error.code, c.code) << c.name;
            continue;
        }
        EXPECT_EQ(stats().value(newer ? "getUserUrls" : "getNoteStoreUrl", 0) - asked, c.givesAddress ? 0 : 1)
            << c.name;
        EXPECT_EQ(session_->credentials()->noteStoreUrl, address) << c.name;
        EXPECT_EQ(session_->credentials()->userId, svc::emu::kEvernoteTestUserId) << c.name;
        auto store = session_->noteStore();
        ASSERT_TRUE(store) << c.name;
        edam::SyncState state;
        store->client().getSyncState(state, store->authenticationToken());
        session_->logout();
        emulator_->control("evernote/clearFailures");
    }
}

// Headless configuration: the token from the environment, else from the keychain, each as pasted (with a line end);
// the service's host from the user defaults.
TEST_F(EvernoteSessionTest, TakesTheDeveloperTokenFromTheEnvironmentOrTheKeychain) {
    const auto sandbox = keychainFile_.parent_path() / ("evernote-sandbox-" + std::to_string(getpid()));
    fnd::Sandbox::setRoot(sandbox);
    fnd::UserDefaults::resetStandard();
    fnd::UserDefaults::standard().setArguments({"-VDEvernoteHost", emulator_->baseURL()});
    const std::string fromKeychain = (*emulator_->control("evernote/token"))["token"];
    const std::string fromEnvironment = (*emulator_->control("evernote/token"))["token"];
    std::string keychainItem = fromKeychain + "\n";
    ASSERT_TRUE(keychain_->setItem(kEvernoteKeychainService, kDeveloperTokenKeychainAccount,
                                   fnd::Data(keychainItem.begin(), keychainItem.end()), nullptr));
    for (const char* variable : {static_cast<const char*>(nullptr), "environment"}) {
        if (variable) {
            ::setenv(kDeveloperTokenVariable, (fromEnvironment + " \n").c_str(), 1);
        }
        auto session = std::make_shared<EvernoteSession>(keychain_);
        session->setupFromConfiguration();
        EXPECT_EQ(session->host(), emulator_->baseURL());
        fnd::Error error;
        ASSERT_TRUE(session->authenticate(nullptr, 2, false, &error)) << error.description();
        EXPECT_EQ(session->credentials()->authenticationToken, variable ? fromEnvironment : fromKeychain);
        session->logout();
    }
    ::unsetenv(kDeveloperTokenVariable);
    fnd::UserDefaults::standard().setArguments({});
    fnd::UserDefaults::resetStandard();
    fnd::Sandbox::setRoot({});
    std::filesystem::remove_all(sandbox);
}

TEST_F(EvernoteSessionTest, SignOutEndsTheTokenOnTheServiceAndForgetsItEvenWhenThatFails) {
    for (bool serviceRefuses : {false, true}) {
        SCOPED_TRACE(serviceRefuses ? "the service refuses the revoke" : "the service revokes");
        // A developer token kept in the keychain signs in, and goes with the sign-out.
        std::string token = (*emulator_->control("evernote/token"))["token"];
        ASSERT_TRUE(keychain_->setItem(kEvernoteKeychainService, kDeveloperTokenKeychainAccount,
                                       fnd::Data(token.begin(), token.end()), nullptr));
        session_->setDeveloperToken(token, "");
        fnd::Error error;
        ASSERT_TRUE(session_->authenticate(nullptr, 2, false, &error)) << error.description();
        if (serviceRefuses) {
            emulator_->control("evernote/fail",
                               {{"method", "revokeLongSession"}, {"kind", "system"}, {"code", 4}, {"message", "down"}});
        }
        const int revocations = (*emulator_->control("evernote/stats"))["revocations"].get<int>();
        fnd::Error why;
        const LogoutOutcome outcome = session_->logout(10, &why);
        // Told when the call returns, and forgotten here and in the keychain whatever the service answered.
        EXPECT_EQ(outcome, serviceRefuses ? LogoutOutcome::NotReached : LogoutOutcome::Revoked);
        EXPECT_EQ(why.domain.empty(), !serviceRefuses) << why.description();
        EXPECT_EQ((*emulator_->control("evernote/stats"))["revocations"].get<int>() - revocations,
                  serviceRefuses ? 0 : 1);
        EXPECT_FALSE(session_->isAuthenticated());
        EXPECT_FALSE(keychain_->item(kEvernoteKeychainService, emulator_->baseURL(), nullptr));
        EXPECT_FALSE(keychain_->item(kEvernoteKeychainService, kDeveloperTokenKeychainAccount, nullptr));
        EXPECT_FALSE(session_->authenticate([](const std::string&) {}, 0.1, false, nullptr))
            << "the developer token was kept";

        edam::User user;
        fnd::Error after = errorOf([&] { session_->userStore()->getUser(user, token); });
        EXPECT_EQ(isAccessRevokedError(after), !serviceRefuses) << after.description();
        // A second sign-out has nothing to end.
        EXPECT_EQ(session_->logout(10), LogoutOutcome::NotSignedIn);
    }
}

} // namespace
