// The Evernote emulator against what the service's documentation says (fixtures/evernote/documented.json, each entry
// naming its page): the error codes, the applicationData limits and their errors, the ENML rules, the token answers,
// and the OAuth requests and answers.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "Services/Emulator/EmulatorProcess.h"
#include "Services/Emulator/EvernoteEmulator.h"
#include "Services/Emulator/Tests/SharedEmulatorTest.h"
#include "Services/Evernote/EvernoteClient.h"
#include "Services/Evernote/EvernoteSession.h"
#include "Services/Http/HttpClient.h"
#include "Services/Http/RedirectListener.h"

using nlohmann::json;
using svc::emu::EmulatorProcess;
namespace en = svc::evernote;

namespace {

json documented(const std::string& entry) {
    const std::string path = std::string(VINDEL_TESTS_DIR) + "/fixtures/evernote/documented.json";
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "missing fixture " << path;
        return json::object();
    }
    return json::parse(in).at(entry);
}

std::int64_t documentedCode(const std::string& name) {
    return documented("errorCodes")["values"].at(name).get<std::int64_t>();
}

template <typename Call> fnd::Error errorOf(Call call) {
    try {
        call();
    } catch (...) {
        return en::errorFromCurrentException();
    }
    return {};
}

std::set<std::string> keysOf(const std::map<std::string, std::string>& map) {
    std::set<std::string> keys;
    for (const auto& [key, value] : map) {
        keys.insert(key);
    }
    return keys;
}

class EvernoteEmulatorDocumented : public svc::emu::SharedEmulatorTest<"evernote"> {
protected:
    std::string newToken() { return (*emulator_->control("evernote/token"))["token"]; }
};

// Client and emulator are compiled from one IDL: its codes must be the documented numbers.
TEST_F(EvernoteEmulatorDocumented, ErrorCodesAreTheDocumentedNumbers) {
    const json values = documented("errorCodes")["values"];
    EXPECT_EQ(edam::_EDAMErrorCode_VALUES_TO_NAMES.size(), values.size());
    for (const auto& [name, value] : values.items()) {
        auto it = edam::_EDAMErrorCode_VALUES_TO_NAMES.find(value.get<int>());
        ASSERT_NE(it, edam::_EDAMErrorCode_VALUES_TO_NAMES.end()) << name;
        EXPECT_EQ(std::string(it->second), name);
    }
}

TEST_F(EvernoteEmulatorDocumented, ApplicationDataIsHeldToTheDocumentedLimits) {
    const json limits = documented("applicationDataLimits");
    const json errors = documented("noteAttributeErrors");
    const std::size_t nameMin = limits["EDAM_APPLICATIONDATA_NAME_LEN_MIN"],
                      nameMax = limits["EDAM_APPLICATIONDATA_NAME_LEN_MAX"];
    const std::size_t valueMax = limits["EDAM_APPLICATIONDATA_VALUE_LEN_MAX"];
    const std::size_t entryMax = limits["EDAM_APPLICATIONDATA_ENTRY_LEN_MAX"];
    const std::size_t mapMax = limits["EDAM_ATTRIBUTE_MAP_MAX"];
    const std::string token = newToken();
    auto client = en::makeNoteStoreClient(emulator_->baseURL() + svc::emu::kEvernoteNoteStorePath, {.timeout = 10});
    edam::Notebook request, notebook;
    request.__set_name("Application data");
    client->createNotebook(notebook, token, request);

    const std::string ok, bad = "badString", tooLong = "tooLong";
    auto many = [](std::size_t count) {
        std::map<std::string, std::string> map;
        for (std::size_t i = 0; i < count; ++i) {
            map["key" + std::to_string(i)] = "v";
        }
        return map;
    };
    struct Case {
        const char* name;
        std::map<std::string, std::string> map;
        std::string refusal; // empty: accepted
    } cases[] = {
        {"shortest name", {{std::string(nameMin, 'a'), "v"}}, ok},
        {"name too short", {{std::string(nameMin - 1, 'a'), "v"}}, bad},
        {"longest name", {{std::string(nameMax, 'a'), "v"}}, ok},
        {"name too long", {{std::string(nameMax + 1, 'a'), "v"}}, bad},
        {"name outside the pattern", {{"me/ta", "v"}}, bad},
        {"name of every allowed kind", {{"Aa0_.-", "v"}}, ok},
        {"empty value", {{"meta", ""}}, ok},
        {"longest value, within the entry", {{std::string(entryMax - valueMax, 'k'), std::string(valueMax, 'v')}}, ok},
        {"value too long", {{std::string(nameMin, 'k'), std::string(valueMax + 1, 'v')}}, tooLong},
        {"entry too long", {{std::string(entryMax - valueMax + 1, 'k'), std::string(valueMax, 'v')}}, tooLong},
        {"value counted in characters", {{"meta", std::string(valueMax - 1, 'v') + "\xc3\xa9"}}, tooLong},
        {"white space in a value", {{"meta", "a\tb\nc\r"}}, ok},
        {"control character in a value", {{"meta", "a\x01z"}}, bad},
        {"most entries", many(mapMax), ok},
        {"too many entries", many(mapMax + 1), tooLong},
    };
    for (const auto& c : cases) {
        edam::Note note, created;
        note.__set_title("Limits");
        note.__set_notebookGuid(notebook.guid);
        note.__set_content(documented("enml")["prolog"].get<std::string>() + "<en-note/>");
        edam::LazyMap data;
        data.__set_fullMap(c.map);
        edam::NoteAttributes attributes;
        attributes.__set_applicationData(data);
        note.__set_attributes(attributes);
        fnd::Error error = errorOf([&] { client->createNote(created, token, note); });
        if (c.refusal.empty()) {
            EXPECT_TRUE(error.domain.empty()) << c.name << ": " << error.description();
            continue;
        }
        EXPECT_EQ(error.code, documentedCode(errors[c.refusal]["errorCode"])) << c.name;
        EXPECT_EQ(error.userInfo[en::kEvernoteParameterKey].stringValue().rfind(
                      errors[c.refusal]["parameterPrefix"].get<std::string>(), 0),
                  0u)
            << c.name << ": " << error.userInfo[en::kEvernoteParameterKey].stringValue();
    }
}

// Content is held to the ENML DTD; a new account has its default notebook, which takes a note that names none.
TEST_F(EvernoteEmulatorDocumented, NotesAreHeldToTheENMLDTDAndGoToTheDefaultNotebook) {
    const json enml = documented("enml");
    const std::string prolog = enml["prolog"], valid = enml["valid"];
    const std::string token = newToken();
    auto client = en::makeNoteStoreClient(emulator_->baseURL() + svc::emu::kEvernoteNoteStorePath, {.timeout = 10});
    std::vector<edam::Notebook> notebooks;
    client->listNotebooks(notebooks, token);
    auto isDefault = [](const edam::Notebook& notebook) { return notebook.defaultNotebook; };
    ASSERT_EQ(std::count_if(notebooks.begin(), notebooks.end(), isDefault), 1);
    const std::string defaultNotebook = std::find_if(notebooks.begin(), notebooks.end(), isDefault)->guid;

    std::vector<std::pair<std::string, std::string>> refused = {
        {"no document type", valid},
        {"another root", prolog + "<div>" + valid + "</div>"},
        {"an element the DTD does not declare", prolog + "<en-note><video/></en-note>"},
        {"an entity HTML does not define", prolog + "<en-note>&notanentity;</en-note>"},
    };
    for (const std::string element : enml["prohibitedElements"]) {
        refused.emplace_back("<" + element + ">", prolog + "<en-note><div><" + element + "/></div></en-note>");
    }
    for (const std::string attribute : enml["prohibitedAttributes"]) {
        refused.emplace_back(attribute, prolog + "<en-note><div " + attribute + "=\"x\">a</div></en-note>");
    }
    for (const std::string required : enml["enMediaRequiredAttributes"]) {
        refused.emplace_back("en-media without " + required,
                             prolog + "<en-note><en-media " + (required == "type" ? "" : "type=\"image/png\" ") +
                                 (required == "hash" ? "" : "hash=\"00\" ") + "/></en-note>");
    }
    auto create = [&](const std::string& content) {
        edam::Note note, created;
        note.__set_title("ENML");
        note.__set_content(content);
        fnd::Error error = errorOf([&] { client->createNote(created, token, note); });
        return std::make_pair(error, created);
    };
    for (const auto& [what, content] : refused) {
        EXPECT_EQ(create(content).first.code, documentedCode(enml["errorCode"])) << what;
    }
    auto [error, created] = create(prolog + valid);
    ASSERT_TRUE(error.domain.empty()) << error.description();
    EXPECT_EQ(created.notebookGuid, defaultNotebook);
}

TEST_F(EvernoteEmulatorDocumented, TokensAreAnsweredWithTheDocumentedErrors) {
    auto users = en::makeUserStoreClient(emulator_->baseURL() + "/edam/user", {.timeout = 10});
    const std::string revoked = newToken();
    users->revokeLongSession(revoked);
    const std::map<std::string, std::string> tokenFor = {
        {"DATA_REQUIRED", ""},
        {"BAD_DATA_FORMAT", "not a token"},
        {"INVALID_AUTH", "S=s1:U=1:E=0:H=00"},
        {"AUTH_EXPIRED", revoked}, // revoking it again: "already revoked"
    };
    const json revokeLongSession = documented("revokeLongSession");
    for (const auto& documentedError : revokeLongSession.at("errors")) {
        const std::string code = documentedError["errorCode"];
        fnd::Error error = errorOf([&] { users->revokeLongSession(tokenFor.at(code)); });
        EXPECT_EQ(error.code, documentedCode(code)) << documentedError["when"];
        EXPECT_EQ(error.userInfo[en::kEvernoteParameterKey].stringValue(), documentedError["parameter"]) << code;
    }
    // A token that was not revoked still works, and ends with its own revocation.
    const std::string live = newToken();
    edam::User user;
    users->getUser(user, live);
    users->revokeLongSession(live);
    EXPECT_EQ(errorOf([&] { users->getUser(user, live); }).code, documentedCode("AUTH_EXPIRED"));
}

TEST_F(EvernoteEmulatorDocumented, OAuthAnswersTheDocumentedRequestsInTheDocumentedShape) {
    const json oauth = documented("oauth");
    const std::string tokenURL = emulator_->baseURL() + oauth["tokenPath"].get<std::string>();
    const std::string key = svc::emu::kEvernoteTestConsumerKey, secret = svc::emu::kEvernoteTestConsumerSecret;
    auto signedQuery = [&](std::map<std::string, std::string> parameters, const std::string& method,
                           const std::string& tokenSecret) {
        parameters["oauth_consumer_key"] = key;
        parameters["oauth_nonce"] = "3166905818410889691";
        parameters["oauth_timestamp"] = "1429565574";
        parameters["oauth_version"] = "1.0";
        parameters["oauth_signature_method"] = method;
        parameters["oauth_signature"] =
            method == "PLAINTEXT"
                ? svc::http::percentEncode(secret) + "&" + svc::http::percentEncode(tokenSecret)
                : en::EvernoteSession::oauthSignature(oauth["tokenMethod"], tokenURL, parameters, secret, tokenSecret);
        std::string query;
        for (const auto& [name, value] : parameters) {
            query +=
                (query.empty() ? "?" : "&") + svc::http::percentEncode(name) + "=" + svc::http::percentEncode(value);
        }
        return std::make_pair(parameters, query);
    };
    httplib::Client http("127.0.0.1", emulator_->port());
    auto documentedKeys = [&](const char* response) {
        return keysOf(svc::http::parseQuery(oauth[response].get<std::string>()));
    };
    for (const std::string method : oauth["signatureMethods"]) {
        auto [temporaryRequest, temporaryQuery] =
            signedQuery({{"oauth_callback", "http://127.0.0.1:9/callback"}}, method, "");
        EXPECT_EQ(keysOf(temporaryRequest), std::set<std::string>(oauth["temporaryTokenRequestParameters"].begin(),
                                                                  oauth["temporaryTokenRequestParameters"].end()));
        auto temporary = http.Get((oauth["tokenPath"].get<std::string>() + temporaryQuery).c_str());
        ASSERT_TRUE(temporary && temporary->status == 200) << method;
        auto answer = svc::http::parseQuery(temporary->body);
        EXPECT_EQ(keysOf(answer), documentedKeys("temporaryTokenResponse")) << temporary->body;
        EXPECT_EQ(answer["oauth_callback_confirmed"], "true");

        auto approval = http.Get((oauth["authorizePath"].get<std::string>() +
                                  "?oauth_token=" + svc::http::percentEncode(answer["oauth_token"]))
                                     .c_str());
        ASSERT_TRUE(approval && approval->status == 302);
        std::string location = approval->get_header_value("Location");
        auto callback = svc::http::parseQuery(location.substr(location.find('?') + 1));
        EXPECT_EQ(keysOf(callback),
                  std::set<std::string>(oauth["callbackParameters"].begin(), oauth["callbackParameters"].end()));

        auto [accessRequest, accessQuery] =
            signedQuery({{"oauth_token", answer["oauth_token"]}, {"oauth_verifier", callback["oauth_verifier"]}},
                        method, answer["oauth_token_secret"]);
        EXPECT_EQ(keysOf(accessRequest), std::set<std::string>(oauth["accessTokenRequestParameters"].begin(),
                                                               oauth["accessTokenRequestParameters"].end()));
        auto access = http.Get((oauth["tokenPath"].get<std::string>() + accessQuery).c_str());
        ASSERT_TRUE(access && access->status == 200) << method;
        auto credentials = svc::http::parseQuery(access->body);
        EXPECT_EQ(keysOf(credentials), documentedKeys("accessTokenResponse")) << access->body;
        // The token it gives works on the note store it names.
        auto client = en::makeNoteStoreClient(credentials["edam_noteStoreUrl"], {.timeout = 10});
        edam::SyncState state;
        client->getSyncState(state, credentials["oauth_token"]);
    }

    // A signature method the service does not document, or a key it did not issue, is refused.
    for (auto [method, consumer] :
         std::vector<std::pair<std::string, std::string>>{{"RSA-SHA1", key}, {"HMAC-SHA1", "other-1234"}}) {
        auto [request, query] = signedQuery({{"oauth_callback", "http://127.0.0.1:9/callback"}}, method, "");
        query.replace(query.find("oauth_consumer_key=") + 19, key.size(), consumer);
        auto refused = http.Get((oauth["tokenPath"].get<std::string>() + query).c_str());
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401) << method << " " << consumer;
    }
}

} // namespace
