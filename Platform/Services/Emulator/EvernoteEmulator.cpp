#include "Services/Emulator/EvernoteEmulator.h"

#include <openssl/evp.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/HTMLEntities.h"
#include "Foundation/SQLiteDatabase.h"
#include "Foundation/XMLParser.h"
#include "Services/Evernote/EvernoteSession.h"
#include "Services/Http/HttpClient.h"
#include "Services/Http/RedirectListener.h"
#include "edam/NoteStore.h"
#include "edam/UserStore.h"

namespace svc::emu {

namespace {

namespace fs = std::filesystem;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

constexpr std::size_t kMaxContentBytes = 5u << 20;
// The service's limits of an applicationData map: names of 3 to 32 characters of [A-Za-z0-9_.-], values of at most
// 4092 characters, at most 4095 for name and value together, at most 100 entries.
constexpr std::size_t kApplicationDataNameMin = 3;
constexpr std::size_t kApplicationDataNameMax = 32;
constexpr std::size_t kApplicationDataValueMax = 4092;
constexpr std::size_t kApplicationDataEntryMax = 4095;
constexpr std::size_t kAttributeMapMax = 100;
constexpr std::int32_t kMaxNotesPerPage = 250;
constexpr std::int64_t kDefaultEvernoteQuota = 1ll << 30;
// The test account's default notebook, which a new account has.
constexpr const char* kEvernoteDefaultNotebookName = "emulator-user's notebook";
// What an ENML document begins with.
constexpr const char* kENMLHead = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                  R"(<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd">)";

std::string md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string newGuid() {
    std::string hex = randomName(16);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// The service's guid form: lower-case hex digits and dashes, 36 characters.
bool validGuid(const std::string& guid) {
    return guid.size() == 36 && std::all_of(guid.begin(), guid.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
           });
}

[[noreturn]] void userError(edam::EDAMErrorCode::type code, const std::string& parameter) {
    edam::EDAMUserException exception;
    exception.errorCode = code;
    exception.__set_parameter(parameter);
    throw exception;
}

[[noreturn]] void notFound(const std::string& identifier, const std::string& key) {
    edam::EDAMNotFoundException exception;
    exception.__set_identifier(identifier);
    exception.__set_key(key);
    throw exception;
}

// Characters, not bytes: the service counts a string's length in Unicode characters.
std::size_t characterCount(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// Takes an applicationData map as the service checks it: a badly formed name or a value with control characters
// other than white space is BAD_DATA_FORMAT "NoteAttributes.*"; one too long, or too many entries, LIMIT_REACHED
// "NoteAttribute.*".
void checkApplicationData(const edam::LazyMap& map) {
    if (!map.__isset.fullMap) {
        return;
    }
    if (map.fullMap.size() > kAttributeMapMax) {
        userError(edam::EDAMErrorCode::LIMIT_REACHED, "NoteAttribute.applicationData");
    }
    for (const auto& [name, value] : map.fullMap) {
        bool nameFormed = name.size() >= kApplicationDataNameMin && name.size() <= kApplicationDataNameMax &&
                          std::all_of(name.begin(), name.end(), [](char c) {
                              return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
                          });
        bool valueFormed = std::none_of(value.begin(), value.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return (u < 0x20 || u == 0x7f) && !std::isspace(u);
        });
        if (!nameFormed || !valueFormed) {
            userError(edam::EDAMErrorCode::BAD_DATA_FORMAT, "NoteAttributes.applicationData");
        }
        std::size_t valueLength = characterCount(value);
        if (valueLength > kApplicationDataValueMax || name.size() + valueLength > kApplicationDataEntryMax) {
            userError(edam::EDAMErrorCode::LIMIT_REACHED, "NoteAttribute.applicationData");
        }
    }
}

// The method name of a request in Thrift's strict binary form; empty when it is not one.
std::string thriftMethodOf(const std::string& message) {
    if (message.size() < 8 || static_cast<unsigned char>(message[0]) != 0x80 || message[1] != 0x01) {
        return {};
    }
    std::uint32_t length = 0;
    for (int i = 4; i < 8; ++i) {
        length = length << 8 | static_cast<unsigned char>(message[static_cast<std::size_t>(i)]);
    }
    return length > message.size() - 8 ? std::string() : message.substr(8, length);
}

template <typename T> std::string serialize(const T& record) {
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol protocol(buffer);
    record.write(&protocol);
    return buffer->getBufferAsString();
}

template <typename T> bool deserialize(const std::string& bytes, T& record) {
    try {
        auto buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                                      static_cast<uint32_t>(bytes.size()));
        TBinaryProtocol protocol(buffer);
        record.read(&protocol);
        return true;
    } catch (const apache::thrift::TException&) {
        return false;
    }
}

// The elements the ENML DTD declares: the XHTML elements ENML keeps, and its own four.
bool isENMLElement(const std::string& name) {
    static const std::set<std::string, std::less<>> elements = {
        "a",       "abbr",   "acronym", "address",  "area",     "b",        "bdo",    "big", "blockquote", "br",
        "caption", "center", "cite",    "code",     "col",      "colgroup", "dd",     "del", "dfn",        "div",
        "dl",      "dt",     "em",      "font",     "h1",       "h2",       "h3",     "h4",  "h5",         "h6",
        "hr",      "i",      "img",     "ins",      "kbd",      "li",       "map",    "ol",  "p",          "pre",
        "q",       "s",      "samp",    "small",    "span",     "strike",   "strong", "sub", "sup",        "table",
        "tbody",   "td",     "tfoot",   "th",       "thead",    "title",    "tr",     "tt",  "u",          "ul",
        "var",     "xmp",    "en-note", "en-media", "en-crypt", "en-todo"};
    return elements.contains(name);
}

// The attributes ENML prohibits on every element: identifiers, classes, scripts and the like.
bool isProhibitedENMLAttribute(const std::string& name) {
    return name == "id" || name == "class" || name.starts_with("on") || name == "accesskey" || name == "data" ||
           name == "dynsrc" || name == "tabindex";
}

// Is the content valid ENML, as the service validates it before it takes a note? Well-formed XML of at most 5 MB
// declaring the ENML document type, with "en-note" as its root only, no element the DTD does not declare (script,
// form, iframe and the rest of HTML that ENML leaves out), none of the prohibited attributes, the type and hash
// that every en-media must have, and no entity that HTML does not define.
bool validENML(const std::string& content) {
    struct Validator : fnd::XMLParserDelegate {
        bool declared = false;
        int depth = 0;
        bool valid = true;
        void foundDocumentType(const std::string& name, const std::string&, const std::string&) override {
            declared = name == "en-note";
        }
        void didStartElement(const std::string& name, const std::map<std::string, std::string>& attributes) override {
            if (!isENMLElement(name) || (name == "en-note") != (depth++ == 0)) {
                valid = false;
            }
            for (const auto& [attribute, value] : attributes) {
                valid = valid && !isProhibitedENMLAttribute(attribute);
            }
            if (name == "en-media" && (!attributes.contains("type") || !attributes.contains("hash"))) {
                valid = false;
            }
        }
        void didEndElement(const std::string&) override { --depth; }
        void foundUnknownEntity(const std::string& name) override {
            valid = valid && fnd::htmlEntityCodePoint(name).has_value();
        }
    } check;
    fnd::XMLParser parser(content, {.maxBytes = kMaxContentBytes, .maxDepth = 256});
    parser.setDelegate(&check);
    return parser.parse() && check.declared && check.valid;
}

struct InjectedFailure {
    std::string method;
    int count = 1;
    std::string kind = "user";
    int code = edam::EDAMErrorCode::UNKNOWN;
    std::string parameter;
    std::string message;
    std::optional<int> rateLimitDuration;
    std::string identifier;
};

class EvernoteEmulator;

// The calls of one request, made on the emulator's state under its lock.
class NoteStoreHandler final : public edam::NoteStoreIf {
public:
    explicit NoteStoreHandler(EvernoteEmulator& emulator) : emulator_(emulator) {}
    void getSyncState(edam::SyncState& result, const std::string& token) override;
    void listNotebooks(std::vector<edam::Notebook>& result, const std::string& token) override;
    void createNotebook(edam::Notebook& result, const std::string& token, const edam::Notebook& notebook) override;
    void findNotesMetadata(edam::NotesMetadataList& result, const std::string& token, const edam::NoteFilter& filter,
                           int32_t offset, int32_t maxNotes, const edam::NotesMetadataResultSpec& spec) override;
    void getNote(edam::Note& result, const std::string& token, const std::string& guid, bool withContent,
                 bool withResourcesData, bool withRecognition, bool withAlternateData) override;
    void getNoteApplicationData(edam::LazyMap& result, const std::string& token, const std::string& guid) override;
    void getNoteTagNames(std::vector<std::string>& result, const std::string& token, const std::string& guid) override;
    void createNote(edam::Note& result, const std::string& token, const edam::Note& note) override;
    void updateNote(edam::Note& result, const std::string& token, const edam::Note& note) override;
    int32_t deleteNote(const std::string& token, const std::string& guid) override;
    void getResourceData(std::string& result, const std::string& token, const std::string& guid) override;

private:
    EvernoteEmulator& emulator_;
};

class UserStoreHandler final : public edam::UserStoreIf {
public:
    explicit UserStoreHandler(EvernoteEmulator& emulator) : emulator_(emulator) {}
    void getUser(edam::User& result, const std::string& token) override;
    void revokeLongSession(const std::string& token) override;
    void getNoteStoreUrl(std::string& result, const std::string& token) override;
    void getUserUrls(edam::UserUrls& result, const std::string& token) override;

private:
    EvernoteEmulator& emulator_;
};

struct TemporaryToken {
    std::string callback;
    std::string secret;
    std::string verifier;
};

class EvernoteEmulator final : public EmulatedService {
public:
    std::string name() const override { return "evernote"; }

    bool open(const fs::path& folder, fnd::Error* error) override {
        blobs_ = folder / "blobs";
        std::error_code ec;
        fs::create_directories(blobs_, ec);
        db_ = fnd::SQLiteDatabase::open((folder / "evernote.db").string(), error, "evernote emulator database");
        if (!db_) {
            return false;
        }
        // The state is read whole into memory at start; each change writes only the rows it touched.
        bool damaged = false;
        bool loaded = db_->sync([&](fnd::SQLiteConnection& c) {
            if (!c.executeStatements(R"(
                    PRAGMA journal_mode = WAL;
                    PRAGMA synchronous = NORMAL;
                    CREATE TABLE IF NOT EXISTS notes(guid TEXT PRIMARY KEY, record BLOB);
                    CREATE TABLE IF NOT EXISTS notebooks(guid TEXT PRIMARY KEY, record BLOB);
                    CREATE TABLE IF NOT EXISTS tokens(token TEXT PRIMARY KEY, revoked INTEGER);
                    CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value INTEGER);
                )",
                                     error)) {
                return false;
            }
            auto record = [](const fnd::SQLiteRow& row) {
                auto data = row.dataForColumn("record").value_or(fnd::Data{});
                return std::string(data.begin(), data.end());
            };
            return c.executeQuery(
                       "SELECT guid, record FROM notes", {},
                       [&](const fnd::SQLiteRow& row) {
                           edam::Note note;
                           damaged = damaged || !deserialize(record(row), note);
                           notes_[row.stringForColumn("guid").value_or("")] = note;
                           return true;
                       },
                       error) &&
                   c.executeQuery(
                       "SELECT guid, record FROM notebooks", {},
                       [&](const fnd::SQLiteRow& row) {
                           edam::Notebook notebook;
                           damaged = damaged || !deserialize(record(row), notebook);
                           notebooks_[row.stringForColumn("guid").value_or("")] = notebook;
                           return true;
                       },
                       error) &&
                   c.executeQuery(
                       "SELECT token, revoked FROM tokens", {},
                       [&](const fnd::SQLiteRow& row) {
                           tokens_[row.stringForColumn("token").value_or("")] = row.integerForColumn("revoked") != 0;
                           return true;
                       },
                       error) &&
                   c.executeQuery(
                       "SELECT key, value FROM settings", {},
                       [&](const fnd::SQLiteRow& row) {
                           std::string key = row.stringForColumn("key").value_or("");
                           if (key == "updateCount") {
                               updateCount_ = static_cast<std::int32_t>(row.integerForColumn("value"));
                           } else if (key == "quota") {
                               quota_ = row.integerForColumn("value");
                           }
                           return true;
                       },
                       error);
        });
        if (loaded && damaged) {
            setError(error,
                     fnd::Error::withDescription(fnd::kPOSIXErrorDomain, EINVAL, "The emulator's state is damaged"));
            return false;
        }
        if (loaded && notebooks_.empty()) {
            // A new account comes with its default notebook.
            edam::Notebook notebook;
            notebook.__set_guid(newGuid());
            notebook.__set_name(kEvernoteDefaultNotebookName);
            notebook.__set_updateSequenceNum(bump());
            notebook.__set_defaultNotebook(true);
            notebook.__set_serviceCreated(nowMilliseconds());
            notebook.__set_serviceUpdated(notebook.serviceCreated);
            notebooks_[notebook.guid] = notebook;
            markNotebook(notebook.guid);
            save();
        }
        return loaded;
    }

    // The guid of the account's default notebook ("" when it has none).
    std::string defaultNotebookGuid() const {
        for (const auto& [guid, notebook] : notebooks_) {
            if (notebook.__isset.defaultNotebook && notebook.defaultNotebook) {
                return guid;
            }
        }
        return {};
    }

    void addRoutes(httplib::Server& http, EmulatorServer& server) override {
        server_ = &server;
        // Each call is one small request and reply: without this, Nagle's algorithm and delayed acknowledgements
        // hold every reply back some 40 ms.
        http.set_tcp_nodelay(true);
        http.Post(kEvernoteNoteStorePath, [this](const httplib::Request& request, httplib::Response& response) {
            auto handler = std::make_shared<NoteStoreHandler>(*this);
            serveThrift(std::make_shared<edam::NoteStoreProcessor>(handler), request, response);
        });
        http.Post("/edam/user", [this](const httplib::Request& request, httplib::Response& response) {
            auto handler = std::make_shared<UserStoreHandler>(*this);
            serveThrift(std::make_shared<edam::UserStoreProcessor>(handler), request, response);
        });
        http.Get("/oauth",
                 [this](const httplib::Request& request, httplib::Response& response) { oauth(request, response); });
        http.Get("/OAuth.action", [this](const httplib::Request& request, httplib::Response& response) {
            authorize(request, response);
        });
    }

    void writeFault(const Fault& fault, httplib::Response& response) const override {
        response.set_content(fault.serverErrorCode.empty() ? "injected failure" : fault.serverErrorCode, "text/plain");
    }

    bool control(const std::string& command, const Json& arguments, Json& result) override {
        std::lock_guard lock(mutex_);
        if (command == "token") {
            std::string token = issueToken();
            result["token"] = token;
            result["noteStoreUrl"] = noteStoreURL();
            result["userId"] = kEvernoteTestUserId;
        } else if (command == "revokeTokens") {
            for (auto& [token, revoked] : tokens_) {
                revoked = true;
            }
        } else if (command == "fail") {
            InjectedFailure failure;
            failure.method = arguments.value("method", "");
            failure.count = arguments.value("count", 1);
            failure.kind = arguments.value("kind", "user");
            failure.code = arguments.value("code", 1);
            failure.parameter = arguments.value("parameter", "");
            failure.message = arguments.value("message", "");
            if (arguments.contains("rateLimitDuration")) {
                failure.rateLimitDuration = arguments["rateLimitDuration"].get<int>();
            }
            failure.identifier = arguments.value("identifier", "");
            failures_.push_back(failure);
        } else if (command == "clearFailures") {
            failures_.clear();
            resets_.clear();
            retired_.clear();
        } else if (command == "consumer") {
            // Registers another API key, as the service issues them ("name-1234" and a secret).
            consumers_[arguments.value("key", "")] = arguments.value("secret", "");
        } else if (command == "retireMethod") {
            // Answers calls of the method as a service that no longer has it does (TApplicationException
            // UNKNOWN_METHOD).
            retired_.insert(arguments.value("method", ""));
        } else if (command == "resetConnections") {
            resets_.push_back({arguments.value("method", ""), arguments.value("count", 1)});
        } else if (command == "pageLimit") {
            pageLimit_ = arguments.value("notes", 0);
        } else if (command == "seedNotes") {
            // Many small notes in one write, for benchmarks: each with a body, a title and one 20-byte resource.
            auto notebook = std::find_if(notebooks_.begin(), notebooks_.end(), [&](const auto& item) {
                return item.second.name == arguments.value("notebook", "");
            });
            if (notebook == notebooks_.end()) {
                return false;
            }
            int count = arguments.value("count", 0);
            for (int i = 0; i < count; ++i) {
                edam::Note note;
                note.__set_guid(newGuid());
                note.__set_title("Seeded note " + std::to_string(i));
                note.__set_content(std::string(kENMLHead) + "<en-note><div>seeded " + std::to_string(i) +
                                   "</div></en-note>");
                note.__set_notebookGuid(notebook->first);
                note.__set_created(nowMilliseconds() - i);
                note.__set_updated(note.created);
                note.__set_active(true);
                edam::Resource resource;
                resource.data.__set_body("seeded resource " + std::to_string(i % 10));
                resource.__set_mime("image/png");
                (void)storeBody(resource);
                resource.__set_guid(newGuid());
                resource.__set_updateSequenceNum(bump());
                note.__set_resources({resource});
                note.__set_updateSequenceNum(bump());
                notes_[note.guid] = note;
                markNote(note.guid);
            }
            result["notes"] = notes_.size();
        } else if (command == "emptyPages") {
            emptyPages_ = arguments.value("on", true);
        } else if (command == "quota") {
            quota_ = arguments.value("bytes", kDefaultEvernoteQuota);
        } else if (command == "expungeNote") {
            auto it = notes_.find(arguments.value("guid", ""));
            if (it == notes_.end()) {
                return false;
            }
            notes_.erase(it);
            markNote(arguments.value("guid", ""));
            ++updateCount_;
        } else if (command == "stats") {
            result["calls"] = calls_;
            result["updateCount"] = updateCount_;
            result["notes"] = notes_.size();
            result["offsets"] = offsets_;
            result["revocations"] = revocations_;
        } else {
            return false;
        }
        save();
        return true;
    }

    // Called by the handlers with the lock held.
    std::mutex& mutex() { return mutex_; }

    // Checks the token and any injected failure of the call; counts the call.
    void begin(const std::string& method, const std::string& token) {
        calls_[method] = calls_.value(method, 0) + 1;
        for (auto it = failures_.begin(); it != failures_.end(); ++it) {
            if (!it->method.empty() && it->method != method) {
                continue;
            }
            InjectedFailure failure = *it;
            if (--it->count <= 0) {
                failures_.erase(it);
            }
            throwInjected(failure);
        }
        checkToken(token);
    }

    // The service's answers for a token: none given is DATA_REQUIRED, one not of the token's form BAD_DATA_FORMAT, a
    // well-formed one it never issued INVALID_AUTH, and one revoked (or past its expiry) AUTH_EXPIRED.
    void checkToken(const std::string& token) {
        if (token.empty()) {
            userError(edam::EDAMErrorCode::DATA_REQUIRED, "authenticationToken");
        }
        if (token.rfind("S=", 0) != 0 || token.find(":U=") == std::string::npos ||
            token.find(":H=") == std::string::npos) {
            userError(edam::EDAMErrorCode::BAD_DATA_FORMAT, "authenticationToken");
        }
        auto known = tokens_.find(token);
        if (known == tokens_.end()) {
            userError(edam::EDAMErrorCode::INVALID_AUTH, "authenticationToken");
        }
        if (known->second) {
            userError(edam::EDAMErrorCode::AUTH_EXPIRED, "authenticationToken");
        }
    }

    // Ends a token for good; the caller has checked it.
    void revoke(const std::string& token) {
        tokens_[token] = true;
        ++revocations_;
    }

    std::string noteStoreURL() const { return server_->baseURL() + kEvernoteNoteStorePath; }
    std::string webApiURLPrefix() const { return server_->baseURL() + "/shard/s1/"; }
    std::string baseURL() const { return server_->baseURL(); }

    std::int32_t bump() { return ++updateCount_; }
    std::int32_t updateCount() const { return updateCount_; }
    std::map<std::string, edam::Notebook>& notebooks() { return notebooks_; }
    std::map<std::string, edam::Note>& notes() { return notes_; }
    std::int32_t pageLimit() const { return pageLimit_; }
    bool emptyPages() const { return emptyPages_; }
    void recordOffset(std::int32_t offset) { offsets_.push_back(offset); }

    edam::Note& note(const std::string& guid) {
        if (!validGuid(guid)) {
            userError(edam::EDAMErrorCode::BAD_DATA_FORMAT, "Note.guid");
        }
        auto it = notes_.find(guid);
        if (it == notes_.end()) {
            notFound("Note.guid", guid);
        }
        return it->second;
    }

    // Stores the resource's body (named by its hash) and completes its data; false when the body and hash differ.
    bool storeBody(edam::Resource& resource) {
        const std::string& body = resource.data.body;
        std::string hash = md5(body);
        if (resource.data.__isset.bodyHash && resource.data.bodyHash != hash) {
            return false;
        }
        auto path = blobs_ / hexOf(hash);
        if (!fs::exists(path)) {
            (void)fnd::writeFileDataAtomically(path, fnd::Data(body.begin(), body.end()));
        }
        resource.data.__set_bodyHash(hash);
        resource.data.__set_size(static_cast<std::int32_t>(body.size()));
        resource.data.__isset.body = false;
        resource.data.body.clear();
        return true;
    }

    std::optional<std::string> body(const std::string& hash) {
        std::ifstream in(blobs_ / hexOf(hash), std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::int64_t usedBytes() const {
        std::int64_t total = 0;
        for (const auto& [guid, note] : notes_) {
            total += static_cast<std::int64_t>(note.content.size());
            for (const auto& resource : note.resources) {
                total += resource.data.size;
            }
        }
        return total;
    }
    std::int64_t quota() const { return quota_; }

    void markNote(const std::string& guid) {
        dirtyNotes_.insert(guid);
        ++notesGeneration_;
    }

    // The notes of a listing's filter (of one notebook or all, active or in the trash) in the order of its pages
    // (creation, then guid). Kept until a note changes: the pages of a listing come one after the other, and sorting
    // every note for each page made a listing's cost grow with the square of the notes.
    const std::vector<const edam::Note*>& listing(const std::optional<std::string>& notebook, bool inactive) {
        if (listing_.generation != notesGeneration_ || listing_.notebook != notebook || listing_.inactive != inactive) {
            listing_ = Listing{notesGeneration_, notebook, inactive, {}};
            for (const auto& [guid, note] : notes_) {
                if ((!notebook || note.notebookGuid == *notebook) && note.active != inactive) {
                    listing_.notes.push_back(&note);
                }
            }
            std::sort(listing_.notes.begin(), listing_.notes.end(), [](const edam::Note* a, const edam::Note* b) {
                return a->created != b->created ? a->created < b->created : a->guid < b->guid;
            });
        }
        return listing_.notes;
    }
    void markNotebook(const std::string& guid) { dirtyNotebooks_.insert(guid); }

    // Writes the rows changed since the last save, and the settings, in one transaction; under the mutex.
    void save() {
        (void)db_->inTransaction([&](fnd::SQLiteConnection& c) {
            for (const auto& guid : dirtyNotes_) {
                auto it = notes_.find(guid);
                bool ok = it == notes_.end() ? c.executeUpdate("DELETE FROM notes WHERE guid = ?", {guid})
                                             : c.executeUpdate("INSERT OR REPLACE INTO notes VALUES (?, ?)",
                                                               {guid, bytesOf(serialize(it->second))});
                if (!ok) {
                    return false;
                }
            }
            for (const auto& guid : dirtyNotebooks_) {
                auto it = notebooks_.find(guid);
                if (it != notebooks_.end() && !c.executeUpdate("INSERT OR REPLACE INTO notebooks VALUES (?, ?)",
                                                               {guid, bytesOf(serialize(it->second))})) {
                    return false;
                }
            }
            for (const auto& [token, revoked] : tokens_) {
                if (!c.executeUpdate("INSERT OR REPLACE INTO tokens VALUES (?, ?)", {token, revoked})) {
                    return false;
                }
            }
            return c.executeUpdate("INSERT OR REPLACE INTO settings VALUES ('updateCount', ?)",
                                   {static_cast<std::int64_t>(updateCount_)}) &&
                   c.executeUpdate("INSERT OR REPLACE INTO settings VALUES ('quota', ?)", {quota_});
        });
        dirtyNotes_.clear();
        dirtyNotebooks_.clear();
    }

private:
    static fnd::Data bytesOf(const std::string& bytes) { return fnd::Data(bytes.begin(), bytes.end()); }

    [[noreturn]] static void throwInjected(const InjectedFailure& failure) {
        if (failure.kind == "system") {
            edam::EDAMSystemException exception;
            exception.errorCode = static_cast<edam::EDAMErrorCode::type>(failure.code);
            if (!failure.message.empty()) {
                exception.__set_message(failure.message);
            }
            if (failure.rateLimitDuration) {
                exception.__set_rateLimitDuration(*failure.rateLimitDuration);
            }
            throw exception;
        }
        if (failure.kind == "notFound") {
            notFound(failure.identifier, "");
        }
        edam::EDAMUserException exception;
        exception.errorCode = static_cast<edam::EDAMErrorCode::type>(failure.code);
        if (!failure.parameter.empty()) {
            exception.__set_parameter(failure.parameter);
        }
        throw exception;
    }

    std::string issueToken() {
        std::string token =
            "S=s1:U=" + std::to_string(kEvernoteTestUserId) + ":E=" + randomName(6) + ":H=" + randomName(16);
        tokens_[token] = false;
        return token;
    }

    void serveThrift(std::shared_ptr<apache::thrift::TProcessor> processor, const httplib::Request& request,
                     httplib::Response& response) {
        auto input = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(request.body.data())),
                                                     static_cast<uint32_t>(request.body.size()));
        auto output = std::make_shared<TMemoryBuffer>();
        auto inProtocol = std::make_shared<TBinaryProtocol>(input);
        auto outProtocol = std::make_shared<TBinaryProtocol>(output);
        bool ok = false;
        {
            std::lock_guard lock(mutex_);
            if (takeReset(thriftMethodOf(request.body))) {
                // The connection breaks before the request reaches the service: the status line and headers go out,
                // then the socket closes with the promised body missing, as when a peer resets it.
                response.set_content_provider(1024, "application/x-thrift",
                                              [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                return;
            }
            if (retired_.count(thriftMethodOf(request.body))) {
                answerUnknownMethod(request.body, response);
                return;
            }
            std::int32_t countBefore = updateCount_;
            int revocationsBefore = revocations_;
            try {
                ok = processor->process(inProtocol, outProtocol, nullptr);
            } catch (const apache::thrift::TException&) {
                ok = false;
            }
            // Every change of the account raises its update count: only then is there something to write.
            if (updateCount_ != countBefore || revocations_ != revocationsBefore) {
                save();
            }
        }
        if (!ok) {
            response.status = 400;
            response.set_content("malformed request", "text/plain");
            return;
        }
        response.set_content(output->getBufferAsString(), "application/x-thrift");
    }

    // The reply of a service that does not have the request's method: a Thrift exception message.
    static void answerUnknownMethod(const std::string& body, httplib::Response& response) {
        auto input = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(body.data())),
                                                     static_cast<uint32_t>(body.size()));
        auto output = std::make_shared<TMemoryBuffer>();
        TBinaryProtocol in(input), out(output);
        std::string name;
        apache::thrift::protocol::TMessageType type;
        std::int32_t sequence = 0;
        in.readMessageBegin(name, type, sequence);
        apache::thrift::TApplicationException unknown(apache::thrift::TApplicationException::UNKNOWN_METHOD,
                                                      "Invalid method name: '" + name + "'");
        out.writeMessageBegin(name, apache::thrift::protocol::T_EXCEPTION, sequence);
        unknown.write(&out);
        out.writeMessageEnd();
        response.set_content(output->getBufferAsString(), "application/x-thrift");
    }

    // Is the request of this method to be cut by a connection reset? Counts the reset down.
    bool takeReset(const std::string& method) {
        for (auto it = resets_.begin(); it != resets_.end(); ++it) {
            if (!it->method.empty() && it->method != method) {
                continue;
            }
            if (--it->count <= 0) {
                resets_.erase(it);
            }
            calls_["resets"] = calls_.value("resets", 0) + 1;
            return true;
        }
        return false;
    }

    // The secret of a registered consumer key: the test consumer's, the one in the environment, or one registered
    // through the control endpoint; nullopt for any other key.
    std::optional<std::string> consumerSecret(const std::string& key) const {
        const char* variableKey = std::getenv(svc::evernote::kConsumerKeyVariable);
        const char* variableSecret = std::getenv(svc::evernote::kConsumerSecretVariable);
        if (variableKey && variableSecret && *variableKey && *variableSecret) {
            if (key == variableKey) {
                return std::string(variableSecret);
            }
        } else if (key == kEvernoteTestConsumerKey) {
            return std::string(kEvernoteTestConsumerSecret);
        }
        auto it = consumers_.find(key);
        return it == consumers_.end() || key.empty() ? std::nullopt : std::optional(it->second);
    }

    void oauth(const httplib::Request& request, httplib::Response& response) {
        std::map<std::string, std::string> parameters;
        for (const auto& [name, value] : request.params) {
            parameters[name] = value;
        }
        auto refuse = [&](const std::string& why) {
            response.status = 401;
            response.set_content(why, "text/plain");
        };
        std::optional<std::string> registered;
        {
            std::lock_guard lock(mutex_);
            registered = consumerSecret(parameters["oauth_consumer_key"]);
        }
        const std::string method = parameters["oauth_signature_method"];
        if (!registered || (method != "HMAC-SHA1" && method != "PLAINTEXT")) {
            return refuse("unknown consumer");
        }
        const std::string secret = *registered;
        // Every request carries the nonce and timestamp; the first one the callback, the second the verifier.
        if (parameters["oauth_nonce"].empty() || parameters["oauth_timestamp"].empty() ||
            (parameters.count("oauth_version") && parameters["oauth_version"] != "1.0") ||
            (!parameters.count("oauth_verifier") && parameters["oauth_callback"].empty())) {
            response.status = 400;
            response.set_content("missing parameters", "text/plain");
            return;
        }
        std::lock_guard lock(mutex_);
        std::string tokenSecret;
        auto temporary = temporaryTokens_.end();
        if (parameters.count("oauth_verifier")) {
            temporary = temporaryTokens_.find(parameters["oauth_token"]);
            if (temporary == temporaryTokens_.end() || temporary->second.verifier.empty() ||
                temporary->second.verifier != parameters["oauth_verifier"]) {
                return refuse("unknown or unapproved token");
            }
            tokenSecret = temporary->second.secret;
        }
        // PLAINTEXT signs with the two secrets themselves (over TLS on the service); HMAC-SHA1 with their digest of
        // the request.
        std::string expected =
            method == "PLAINTEXT" ? http::percentEncode(secret) + "&" + http::percentEncode(tokenSecret)
                                  : svc::evernote::EvernoteSession::oauthSignature("GET", server_->baseURL() + "/oauth",
                                                                                   parameters, secret, tokenSecret);
        if (parameters["oauth_signature"] != expected) {
            return refuse("bad signature");
        }
        std::string answer;
        if (temporary == temporaryTokens_.end()) {
            std::string token = "en-temp-" + randomName(12);
            temporaryTokens_[token] = {parameters["oauth_callback"], randomName(8), ""};
            answer = "oauth_token=" + token + "&oauth_token_secret=" + temporaryTokens_[token].secret +
                     "&oauth_callback_confirmed=true";
        } else {
            temporaryTokens_.erase(temporary);
            std::string token = issueToken();
            answer = "oauth_token=" + http::percentEncode(token) +
                     "&oauth_token_secret=&edam_shard=s1&edam_userId=" + std::to_string(kEvernoteTestUserId) +
                     "&edam_expires=" + std::to_string(nowMilliseconds() + 365ll * 24 * 3600 * 1000) +
                     "&edam_noteStoreUrl=" + http::percentEncode(noteStoreURL()) +
                     "&edam_webApiUrlPrefix=" + http::percentEncode(webApiURLPrefix());
            save();
        }
        response.set_content(answer, "application/x-www-form-urlencoded");
    }

    void authorize(const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        auto it = temporaryTokens_.find(request.get_param_value("oauth_token"));
        if (it == temporaryTokens_.end()) {
            response.status = 400;
            response.set_content("unknown token", "text/plain");
            return;
        }
        it->second.verifier = randomName(8);
        std::string location = it->second.callback + (it->second.callback.find('?') == std::string::npos ? "?" : "&") +
                               "oauth_token=" + http::percentEncode(it->first) +
                               "&oauth_verifier=" + it->second.verifier + "&sandbox_lnb=false";
        response.status = 302;
        response.set_header("Location", location);
        response.set_content("<html><body>Approved. <a href=\"" + location + "\">Continue</a></body></html>",
                             "text/html");
    }

    EmulatorServer* server_ = nullptr;
    fs::path blobs_;
    fnd::SQLiteDatabasePtr db_;
    std::set<std::string> dirtyNotes_, dirtyNotebooks_;
    std::mutex mutex_;
    std::int32_t updateCount_ = 0;
    std::int64_t quota_ = kDefaultEvernoteQuota;
    std::int32_t pageLimit_ = 0;
    bool emptyPages_ = false;
    std::map<std::string, bool> tokens_; // token → revoked
    std::map<std::string, TemporaryToken> temporaryTokens_;
    std::map<std::string, edam::Notebook> notebooks_;
    std::map<std::string, edam::Note> notes_;
    std::vector<InjectedFailure> failures_;
    struct ConnectionReset {
        std::string method;
        int count = 1;
    };
    std::vector<ConnectionReset> resets_;
    std::map<std::string, std::string> consumers_;
    std::set<std::string> retired_;
    int revocations_ = 0;
    Json calls_ = Json::object();
    std::vector<std::int32_t> offsets_;
    // Counts the changes of notes_, whose nodes the last listing points at.
    std::uint64_t notesGeneration_ = 0;
    struct Listing {
        std::uint64_t generation = ~std::uint64_t{0};
        std::optional<std::string> notebook;
        bool inactive = false;
        std::vector<const edam::Note*> notes;
    } listing_;
};

// Handlers: each runs with the emulator's lock held by serveThrift.

void NoteStoreHandler::getSyncState(edam::SyncState& result, const std::string& token) {
    emulator_.begin("getSyncState", token);
    result.currentTime = nowMilliseconds();
    result.fullSyncBefore = 0;
    result.updateCount = emulator_.updateCount();
    result.__set_uploaded(emulator_.usedBytes());
}

void NoteStoreHandler::listNotebooks(std::vector<edam::Notebook>& result, const std::string& token) {
    emulator_.begin("listNotebooks", token);
    for (const auto& [guid, notebook] : emulator_.notebooks()) {
        result.push_back(notebook);
    }
}

void NoteStoreHandler::createNotebook(edam::Notebook& result, const std::string& token,
                                      const edam::Notebook& notebook) {
    emulator_.begin("createNotebook", token);
    if (!notebook.__isset.name || notebook.name.empty() || notebook.name.size() > 100) {
        userError(edam::EDAMErrorCode::BAD_DATA_FORMAT, "Notebook.name");
    }
    for (const auto& [guid, existing] : emulator_.notebooks()) {
        if (existing.name == notebook.name) {
            userError(edam::EDAMErrorCode::DATA_CONFLICT, "Notebook.name");
        }
    }
    result = edam::Notebook();
    result.__set_guid(newGuid());
    result.__set_name(notebook.name);
    result.__set_updateSequenceNum(emulator_.bump());
    // The account keeps one default notebook: a new one asked to be it takes the place of the former.
    const bool isDefault = notebook.__isset.defaultNotebook && notebook.defaultNotebook;
    result.__set_defaultNotebook(isDefault);
    if (isDefault) {
        for (auto& [guid, existing] : emulator_.notebooks()) {
            if (existing.defaultNotebook) {
                existing.__set_defaultNotebook(false);
                emulator_.markNotebook(guid);
            }
        }
    }
    result.__set_serviceCreated(nowMilliseconds());
    result.__set_serviceUpdated(result.serviceCreated);
    emulator_.notebooks()[result.guid] = result;
    emulator_.markNotebook(result.guid);
}

void NoteStoreHandler::findNotesMetadata(edam::NotesMetadataList& result, const std::string& token,
                                         const edam::NoteFilter& filter, int32_t offset, int32_t maxNotes,
                                         const edam::NotesMetadataResultSpec& spec) {
    emulator_.begin("findNotesMetadata", token);
    if (offset < 0) {
        userError(edam::EDAMErrorCode::BAD_DATA_FORMAT, "offset");
    }
    if (maxNotes < 1 || maxNotes > kMaxNotesPerPage) {
        userError(edam::EDAMErrorCode::BAD_DATA_FORMAT, "maxNotes");
    }
    if (filter.__isset.notebookGuid && !emulator_.notebooks().count(filter.notebookGuid)) {
        notFound("Notebook.guid", filter.notebookGuid);
    }
    emulator_.recordOffset(offset);
    const std::vector<const edam::Note*>& matching =
        emulator_.listing(filter.__isset.notebookGuid ? std::optional(filter.notebookGuid) : std::nullopt,
                          filter.__isset.inactive && filter.inactive);
    if (emulator_.pageLimit() > 0) {
        maxNotes = std::min(maxNotes, emulator_.pageLimit());
    }
    if (emulator_.emptyPages()) {
        maxNotes = 0;
    }
    result.startIndex = offset;
    result.totalNotes = static_cast<std::int32_t>(matching.size());
    result.__set_updateCount(emulator_.updateCount());
    // The page's records are made in place: each holds the whole of NoteAttributes (and the generated type has no
    // move), so copying them cost more than the rest of the page.
    const std::size_t first = std::min(matching.size(), static_cast<std::size_t>(offset));
    result.notes.reserve(std::min(static_cast<std::size_t>(std::max(maxNotes, 0)), matching.size() - first));
    for (std::size_t i = first; i < matching.size() && result.notes.size() < static_cast<std::size_t>(maxNotes); ++i) {
        const edam::Note& note = *matching[i];
        edam::NoteMetadata& metadata = result.notes.emplace_back();
        metadata.guid = note.guid;
        if (spec.__isset.includeTitle && spec.includeTitle) {
            metadata.__set_title(note.title);
        }
        if (spec.__isset.includeContentLength && spec.includeContentLength) {
            metadata.__set_contentLength(static_cast<std::int32_t>(note.content.size()));
        }
        if (spec.__isset.includeCreated && spec.includeCreated) {
            metadata.__set_created(note.created);
        }
        if (spec.__isset.includeUpdated && spec.includeUpdated) {
            metadata.__set_updated(note.updated);
        }
        if (spec.__isset.includeDeleted && spec.includeDeleted && note.__isset.deleted) {
            metadata.__set_deleted(note.deleted);
        }
        if (spec.__isset.includeUpdateSequenceNum && spec.includeUpdateSequenceNum) {
            metadata.__set_updateSequenceNum(note.updateSequenceNum);
        }
        if (spec.__isset.includeNotebookGuid && spec.includeNotebookGuid) {
            metadata.__set_notebookGuid(note.notebookGuid);
        }
        if (spec.__isset.includeLargestResourceSize && spec.includeLargestResourceSize && !note.resources.empty()) {
            std::int32_t largest = 0;
            for (const auto& resource : note.resources) {
                largest = std::max(largest, resource.data.size);
            }
            metadata.__set_largestResourceSize(largest);
        }
    }
}

void NoteStoreHandler::getNote(edam::Note& result, const std::string& token, const std::string& guid, bool withContent,
                               bool withResourcesData, bool, bool) {
    emulator_.begin("getNote", token);
    result = emulator_.note(guid);
    if (!withContent) {
        result.__isset.content = false;
        result.content.clear();
    }
    if (withResourcesData) {
        for (auto& resource : result.resources) {
            if (auto body = emulator_.body(resource.data.bodyHash)) {
                resource.data.__set_body(*body);
            }
        }
    }
}

void NoteStoreHandler::getNoteApplicationData(edam::LazyMap& result, const std::string& token,
                                              const std::string& guid) {
    emulator_.begin("getNoteApplicationData", token);
    const edam::Note& note = emulator_.note(guid);
    result = note.attributes.__isset.applicationData ? note.attributes.applicationData : edam::LazyMap();
    if (result.__isset.keysOnly && !result.__isset.fullMap) {
        result.__isset.keysOnly = false;
    }
    if (!result.__isset.fullMap) {
        result.__set_fullMap({});
    }
}

void NoteStoreHandler::getNoteTagNames(std::vector<std::string>& result, const std::string& token,
                                       const std::string& guid) {
    emulator_.begin("getNoteTagNames", token);
    result = emulator_.note(guid).tagNames;
}

namespace {

// Takes the note's content, title, tags and attributes as the service checks them.
void checkNoteFields(const edam::Note& note) {
    if (!note.__isset.title || note.title.empty() || note.title.size() > 255) {
        userError(edam::EDAMErrorCode::BAD_DATA_FORMAT, "Note.title");
    }
    if (note.__isset.content) {
        if (note.content.size() > kMaxContentBytes) {
            userError(edam::EDAMErrorCode::BAD_DATA_FORMAT, "Note.content");
        }
        if (!validENML(note.content)) {
            userError(edam::EDAMErrorCode::ENML_VALIDATION, "Note.content");
        }
    }
    for (const auto& tag : note.tagNames) {
        if (tag.empty() || tag.size() > 100 || tag.find(',') != std::string::npos) {
            userError(edam::EDAMErrorCode::BAD_DATA_FORMAT, "Tag.name");
        }
    }
    if (note.__isset.attributes && note.attributes.__isset.applicationData) {
        checkApplicationData(note.attributes.applicationData);
    }
}

} // namespace

void NoteStoreHandler::createNote(edam::Note& result, const std::string& token, const edam::Note& note) {
    emulator_.begin("createNote", token);
    checkNoteFields(note);
    if (!note.__isset.content) {
        userError(edam::EDAMErrorCode::DATA_REQUIRED, "Note.content");
    }
    edam::Note created = note;
    // A note that names no notebook goes into the default one.
    if (!note.__isset.notebookGuid) {
        created.__set_notebookGuid(emulator_.defaultNotebookGuid());
    }
    if (!emulator_.notebooks().count(created.notebookGuid)) {
        notFound("Note.notebookGuid", created.notebookGuid);
    }
    std::int64_t added = static_cast<std::int64_t>(note.content.size());
    for (const auto& resource : note.resources) {
        added += static_cast<std::int64_t>(resource.data.body.size());
    }
    if (emulator_.usedBytes() + added > emulator_.quota()) {
        userError(edam::EDAMErrorCode::QUOTA_REACHED, "Accounting.uploadLimit");
    }
    created.__set_guid(newGuid());
    for (auto& resource : created.resources) {
        if (!resource.data.__isset.body || !emulator_.storeBody(resource)) {
            userError(edam::EDAMErrorCode::BAD_DATA_FORMAT, "Resource.data");
        }
        resource.__set_guid(newGuid());
        resource.__set_noteGuid(created.guid);
        resource.__set_active(true);
        resource.__set_updateSequenceNum(emulator_.bump());
    }
    std::int64_t now = nowMilliseconds();
    created.__set_created(note.__isset.created ? note.created : now);
    created.__set_updated(note.__isset.updated ? note.updated : now);
    created.__set_active(true);
    created.__isset.deleted = false;
    created.__set_contentLength(static_cast<std::int32_t>(created.content.size()));
    created.__set_contentHash(md5(created.content));
    created.__set_updateSequenceNum(emulator_.bump());
    created.__isset.tagGuids = false;
    created.tagGuids.clear();
    emulator_.notes()[created.guid] = created;
    emulator_.markNote(created.guid);
    result = created;
    result.__isset.content = false;
    result.content.clear();
}

void NoteStoreHandler::updateNote(edam::Note& result, const std::string& token, const edam::Note& note) {
    emulator_.begin("updateNote", token);
    edam::Note& stored = emulator_.note(note.guid);
    checkNoteFields(note);
    if (note.__isset.notebookGuid && !emulator_.notebooks().count(note.notebookGuid)) {
        notFound("Note.notebookGuid", note.notebookGuid);
    }
    edam::Note updated = stored;
    if (note.__isset.content) {
        updated.__set_content(note.content);
        updated.__set_contentLength(static_cast<std::int32_t>(note.content.size()));
        updated.__set_contentHash(md5(note.content));
    }
    updated.__set_title(note.title);
    if (note.__isset.notebookGuid) {
        updated.__set_notebookGuid(note.notebookGuid);
    }
    if (note.__isset.tagNames) {
        updated.__set_tagNames(note.tagNames);
    }
    if (note.__isset.attributes) {
        updated.__set_attributes(note.attributes);
    }
    if (note.__isset.active) {
        updated.__set_active(note.active);
        if (note.active) {
            updated.__isset.deleted = false;
        }
    }
    std::vector<std::int32_t> pendingNewResources;
    if (note.__isset.resources) {
        std::vector<edam::Resource> resources;
        for (const auto& given : note.resources) {
            // A resource the note already has (by guid, or by body hash when no body is sent) is kept as stored.
            auto existing = std::find_if(stored.resources.begin(), stored.resources.end(), [&](const auto& r) {
                return (given.__isset.guid && r.guid == given.guid) ||
                       (!given.data.__isset.body && given.data.__isset.bodyHash &&
                        r.data.bodyHash == given.data.bodyHash);
            });
            if (existing != stored.resources.end() && !given.data.__isset.body) {
                resources.push_back(*existing);
                continue;
            }
            edam::Resource resource = given;
            if (!resource.data.__isset.body || !emulator_.storeBody(resource)) {
                userError(edam::EDAMErrorCode::BAD_DATA_FORMAT, "Resource.data");
            }
            resource.__set_guid(newGuid());
            resource.__set_noteGuid(stored.guid);
            resource.__set_active(true);
            resource.__set_updateSequenceNum(emulator_.bump());
            resources.push_back(resource);
        }
        updated.__set_resources(resources);
    }
    updated.__set_updated(note.__isset.updated ? note.updated : nowMilliseconds());
    updated.__set_updateSequenceNum(emulator_.bump());
    stored = updated;
    emulator_.markNote(stored.guid);
    result = updated;
    result.__isset.content = false;
    result.content.clear();
}

int32_t NoteStoreHandler::deleteNote(const std::string& token, const std::string& guid) {
    emulator_.begin("deleteNote", token);
    edam::Note& note = emulator_.note(guid);
    note.__set_active(false);
    note.__set_deleted(nowMilliseconds());
    note.__set_updateSequenceNum(emulator_.bump());
    emulator_.markNote(guid);
    return note.updateSequenceNum;
}

void NoteStoreHandler::getResourceData(std::string& result, const std::string& token, const std::string& guid) {
    emulator_.begin("getResourceData", token);
    if (!validGuid(guid)) {
        userError(edam::EDAMErrorCode::BAD_DATA_FORMAT, "Resource.guid");
    }
    for (const auto& [noteGuid, note] : emulator_.notes()) {
        for (const auto& resource : note.resources) {
            if (resource.guid == guid) {
                if (auto body = emulator_.body(resource.data.bodyHash)) {
                    result = *body;
                    return;
                }
            }
        }
    }
    notFound("Resource.guid", guid);
}

void UserStoreHandler::revokeLongSession(const std::string& token) {
    emulator_.begin("revokeLongSession", token);
    emulator_.revoke(token);
}

void UserStoreHandler::getNoteStoreUrl(std::string& result, const std::string& token) {
    emulator_.begin("getNoteStoreUrl", token);
    result = emulator_.noteStoreURL();
}

void UserStoreHandler::getUserUrls(edam::UserUrls& result, const std::string& token) {
    emulator_.begin("getUserUrls", token);
    result.__set_noteStoreUrl(emulator_.noteStoreURL());
    result.__set_webApiUrlPrefix(emulator_.webApiURLPrefix());
    result.__set_userStoreUrl(emulator_.baseURL() + "/edam/user");
}

void UserStoreHandler::getUser(edam::User& result, const std::string& token) {
    emulator_.begin("getUser", token);
    result.__set_id(kEvernoteTestUserId);
    result.__set_username("emulator-user");
    result.__set_name("Emulator User");
    result.__set_email("user@emulator.invalid");
    result.__set_shardId("s1");
    result.__set_active(true);
}

} // namespace

std::unique_ptr<EmulatedService> makeEvernoteEmulator() {
    return std::make_unique<EvernoteEmulator>();
}

} // namespace svc::emu
