#include <gtest/gtest.h>
#include <httplib.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <thread>

#include "Foundation/DispatchQueue.h"
#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Emulator/EvernoteEmulator.h"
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

class EvernoteClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        emulator_ = new EmulatorProcess("evernote");
        fnd::Error error;
        ASSERT_TRUE(emulator_->start(&error)) << error.description();
    }
    static void TearDownTestSuite() {
        delete emulator_;
        emulator_ = nullptr;
    }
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

    static EmulatorProcess* emulator_;
    std::string token_;
    std::shared_ptr<edam::NoteStoreClient> client_;
};
EmulatorProcess* EvernoteClientTest::emulator_ = nullptr;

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
        {"unknown token", nullptr, [&] { client_->getNote(out, "bogus", "x", true, false, false, false); }, 2,
         "authenticationToken", true},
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
        EXPECT_EQ(isExpiredTokenError(error), c.expired) << c.name;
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

    // A revoked token reads as expired; the HTTP layer failing, or not answering in time, as a transport failure.
    emulator_->control("evernote/revokeTokens");
    EXPECT_TRUE(isExpiredTokenError(errorOf([&] { updateCount(); })));
    emulator_->control("faults", {{"path", "/notestore"}, {"status", 503}});
    EXPECT_EQ(errorOf([&] { updateCount(); }).code, kEvernoteTransportErrorCode);
    emulator_->control("faults", {{"path", "/notestore"}, {"action", "drop"}});
    auto impatient = makeNoteStoreClient(emulator_->baseURL() + svc::emu::kEvernoteNoteStorePath, {.timeout = 1});
    edam::SyncState state;
    EXPECT_EQ(errorOf([&] { impatient->getSyncState(state, token_); }).code, kEvernoteTransportErrorCode);
    emulator_->control("release");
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

TEST_F(EvernoteSessionTest, RefusesToSignInWithoutAProperConsumerOrWithAWrongSecret) {
    EXPECT_TRUE(EvernoteSession::isValidConsumer("emula001", "0123456789abcdef"));
    for (auto [key, secret] : std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                                               {"Emula001", "0123456789abcdef"},
                                                                               {"emul0001", "0123456789abcdef"},
                                                                               {"emula001", "0123456789ABCDEF"},
                                                                               {"emula001", "0123456789abcde"}}) {
        EXPECT_FALSE(EvernoteSession::isValidConsumer(key, secret)) << key << " " << secret;
    }
    session_->setup(emulator_->baseURL(), "emula001", "fedcba9876543210");
    fnd::Error error;
    EXPECT_FALSE(session_->authenticate([](const std::string&) { ADD_FAILURE() << "opened"; }, 2, false, &error));
    EXPECT_FALSE(session_->isAuthenticated());
}

} // namespace
