#include "Services/Emulator/DropboxEmulator.h"

#include <openssl/sha.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "Foundation/Base64.h"
#include "Foundation/SQLiteDatabase.h"
#include "Services/Http/HttpClient.h"

namespace svc::emu {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDefaultDropboxQuota = 2ll << 30;
constexpr std::int64_t kDefaultTokenLifetimeSeconds = 4 * 3600;
constexpr int kDefaultPageSize = 500;
// A long poll's timeout bounds and the most random jitter the service adds to it.
constexpr double kMinimumLongPollSeconds = 30;
constexpr double kMaximumLongPollSeconds = 480;
constexpr std::int64_t kDefaultLongPollJitterMs = 90'000;
// The real time a long poll that keeps a test's clock may wait at most, so that it never hangs.
constexpr double kLongestClockPollSeconds = 600;
constexpr std::size_t kMaxPathBytes = 1024;

void answerJSON(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(body.dump(-1, ' ', true), "application/json");
}

// A route error: status 409 with the route's union, named by its tag path ("path/not_found").
Json routeErrorBody(const std::string& tags) {
    std::vector<std::string> parts;
    std::stringstream stream(tags);
    for (std::string part; std::getline(stream, part, '/');) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    Json inner = Json::object();
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        Json level = Json{{".tag", *it}};
        if (!inner.empty()) {
            // The "path" member of an upload error is named "reason".
            level[*it == "path" && std::next(it) != parts.rend() && *std::next(it) == "upload" ? "reason" : *it] =
                inner;
        }
        inner = level;
    }
    return Json{{"error_summary", tags + "/.."}, {"error", inner}};
}

void routeError(httplib::Response& response, const std::string& tags) {
    answerJSON(response, 409, routeErrorBody(tags));
}

// An upload's route error: {".tag": "path", "reason": <WriteError>, "upload_session_id"}.
void uploadError(httplib::Response& response, const std::string& writeTags) {
    Json write = routeErrorBody(writeTags)["error"];
    answerJSON(response, 409,
               Json{{"error_summary", "path/" + writeTags + "/.."},
                    {"error", {{".tag", "path"}, {"reason", write}, {"upload_session_id", randomName(8)}}}});
}

void badInput(httplib::Response& response, const std::string& route, const std::string& why) {
    response.status = 400;
    response.set_content("Error in call to API function \"" + route + "\": " + why, "text/plain; charset=utf-8");
}

// The media type of a Content-Type header, lower case and without parameters.
std::string mediaType(const std::string& header) {
    std::string type = header.substr(0, header.find(';'));
    type.erase(type.find_last_not_of(" \t") + 1);
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
    });
    return text;
}

// A path the service accepts: "" (the root, where allowed) or "/a/b" with no empty, "." or ".." component, no
// control bytes, no trailing slash.
bool validPath(const std::string& path, bool rootAllowed) {
    if (path.empty()) {
        return rootAllowed;
    }
    if (path.size() > kMaxPathBytes || path[0] != '/' || path.back() == '/') {
        return false;
    }
    if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        return false;
    }
    std::stringstream stream(path.substr(1));
    for (std::string part; std::getline(stream, part, '/');) {
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}
std::string lastComponent(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}
// Is `path` (lower) inside `folder` (lower; "" is the root), directly or below?
bool isBelow(const std::string& path, const std::string& folder, bool recursive) {
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/') {
        return false;
    }
    return recursive || path.find('/', folder.size() + 1) == std::string::npos;
}

std::string base64URL(const unsigned char* bytes, std::size_t size) {
    return fnd::base64Encode(fnd::Data(bytes, bytes + size), fnd::Base64Alphabet::URLSafe, false);
}

std::string s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64URL(digest, sizeof digest);
}

// The time as the service writes it ("2015-05-12T15:50:38Z"). Listings write the same few seconds over and over
// (files written together), so the last one is kept.
const std::string& iso8601(std::int64_t milliseconds) {
    thread_local std::time_t lastSeconds = -1;
    thread_local std::string lastText;
    const std::time_t seconds = milliseconds / 1000;
    if (seconds != lastSeconds) {
        std::tm tm{};
        gmtime_r(&seconds, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
        lastSeconds = seconds;
        lastText = text;
    }
    return lastText;
}

std::optional<std::string> unhex(const std::string& text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto digit = [](char c) -> int {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

struct Entry {
    std::string id;
    std::string pathDisplay;
    bool folder = false;
    bool deleted = false;
    std::string rev;
    std::string blob;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t seq = 0;
    bool shared = false;
    bool readOnly = false;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Entry, id, pathDisplay, folder, deleted, rev, blob, size, modified, seq, shared,
                                   readOnly)

struct Revision {
    std::string pathLower;
    std::string pathDisplay;
    std::string blob;
    std::int64_t size = 0;
    std::int64_t modified = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Revision, pathLower, pathDisplay, blob, size, modified)

struct Token {
    bool refresh = false;
    std::string family; // the refresh token the pair was issued under
    std::int64_t expires = 0;
    bool revoked = false;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Token, refresh, family, expires, revoked)

struct Code {
    std::string challenge;
    std::string redirect;
    std::string appKey; // the app the user approved: only it may exchange the code
};

// A listing's position: the folder, its options, the last change seen and the cursor epoch.
struct Cursor {
    std::string path;
    bool recursive = false;
    bool includeDeleted = false;
    std::int64_t seq = 0;
    std::int64_t epoch = 0;
    bool initial = true;
    int limit = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Cursor, path, recursive, includeDeleted, seq, epoch, initial, limit)

// An entry with its path_lower, as entries_ holds it.
using EntryItem = std::pair<const std::string, Entry>;

class DropboxEmulator final : public EmulatedService {
public:
    std::string name() const override { return "dropbox"; }

    bool open(const fs::path& folder, fnd::Error* error) override {
        folder_ = folder;
        blobs_ = folder / "blobs";
        std::error_code ec;
        fs::create_directories(blobs_, ec);
        db_ = fnd::SQLiteDatabase::open((folder / "dropbox.db").string(), error, "dropbox emulator database");
        if (!db_) {
            return false;
        }
        // The state is read whole into memory at start; each change writes only the rows it touched.
        const bool loaded = db_->sync([&](fnd::SQLiteConnection& c) {
            if (!c.executeStatements(R"(
                    PRAGMA journal_mode = WAL;
                    PRAGMA synchronous = NORMAL;
                    CREATE TABLE IF NOT EXISTS entries(pathLower TEXT PRIMARY KEY, id TEXT, pathDisplay TEXT,
                                                       folder INTEGER, deleted INTEGER, rev TEXT, blob TEXT,
                                                       size INTEGER, modified INTEGER, seq INTEGER, shared INTEGER,
                                                       readOnly INTEGER);
                    CREATE TABLE IF NOT EXISTS revisions(rev TEXT PRIMARY KEY, pathLower TEXT, pathDisplay TEXT,
                                                         blob TEXT, size INTEGER, modified INTEGER);
                    CREATE TABLE IF NOT EXISTS tokens(name TEXT PRIMARY KEY, refresh INTEGER, family TEXT,
                                                      expires INTEGER, revoked INTEGER);
                    CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value INTEGER);
                    CREATE TABLE IF NOT EXISTS apps(appKey TEXT, redirectURI TEXT, PRIMARY KEY(appKey, redirectURI));
                )",
                                     error)) {
                return false;
            }
            auto text = [](const fnd::SQLiteRow& row, const char* column) {
                return row.stringForColumn(column).value_or("");
            };
            return c.executeQuery(
                       "SELECT * FROM entries", {},
                       [&](const fnd::SQLiteRow& row) {
                           entries_[text(row, "pathLower")] = Entry{text(row, "id"),
                                                                    text(row, "pathDisplay"),
                                                                    row.integerForColumn("folder") != 0,
                                                                    row.integerForColumn("deleted") != 0,
                                                                    text(row, "rev"),
                                                                    text(row, "blob"),
                                                                    row.integerForColumn("size"),
                                                                    row.integerForColumn("modified"),
                                                                    row.integerForColumn("seq"),
                                                                    row.integerForColumn("shared") != 0,
                                                                    row.integerForColumn("readOnly") != 0};
                           return true;
                       },
                       error) &&
                   c.executeQuery(
                       "SELECT * FROM revisions", {},
                       [&](const fnd::SQLiteRow& row) {
                           revisions_[text(row, "rev")] =
                               Revision{text(row, "pathLower"), text(row, "pathDisplay"), text(row, "blob"),
                                        row.integerForColumn("size"), row.integerForColumn("modified")};
                           return true;
                       },
                       error) &&
                   c.executeQuery(
                       "SELECT * FROM tokens", {},
                       [&](const fnd::SQLiteRow& row) {
                           tokens_[text(row, "name")] =
                               Token{row.integerForColumn("refresh") != 0, text(row, "family"),
                                     row.integerForColumn("expires"), row.integerForColumn("revoked") != 0};
                           return true;
                       },
                       error) &&
                   c.executeQuery(
                       "SELECT * FROM settings", {},
                       [&](const fnd::SQLiteRow& row) {
                           settings_[text(row, "key")] = row.integerForColumn("value");
                           return true;
                       },
                       error) &&
                   c.executeQuery(
                       "SELECT appKey, redirectURI FROM apps", {},
                       [&](const fnd::SQLiteRow& row) {
                           auto& uris = apps_[text(row, "appKey")];
                           if (const std::string uri = text(row, "redirectURI"); !uri.empty()) {
                               uris.insert(uri);
                           }
                           return true;
                       },
                       error);
        });
        if (!loaded || !importJSONState(folder / "dropbox.json", error)) {
            return false;
        }
        for (auto& item : entries_) {
            bySeq_[item.second.seq] = &item;
        }
        return true;
    }

    void addRoutes(httplib::Server& http, EmulatorServer& server) override {
        server_ = &server;
        http.Post(R"(/2/(.+))",
                  [this](const httplib::Request& request, httplib::Response& response) { route(request, response); });
        http.Get("/oauth2/authorize", [this](const httplib::Request& request, httplib::Response& response) {
            authorize(request, response);
        });
        http.Post("/oauth2/token",
                  [this](const httplib::Request& request, httplib::Response& response) { token(request, response); });
    }

    void writeFault(const Fault& fault, httplib::Response& response) const override {
        if (fault.status == 409) {
            response.set_content(routeErrorBody(fault.serverErrorCode.empty() ? "other" : fault.serverErrorCode).dump(),
                                 "application/json");
        } else if (fault.status == 429) {
            // The body's wait and the header's say the same.
            if (!response.has_header("Retry-After")) {
                response.set_header("Retry-After",
                                    std::to_string(static_cast<int>(std::ceil(fault.retryAfter.value_or(1)))));
            }
            response.set_content(Json{{"error_summary", "too_many_requests/"},
                                      {"error",
                                       {{"reason", {{".tag", "too_many_requests"}}},
                                        {"retry_after", static_cast<int>(std::ceil(fault.retryAfter.value_or(1)))}}}}
                                     .dump(),
                                 "application/json");
        } else if (fault.status == 401 || fault.status == 403) {
            std::string tag = fault.serverErrorCode.empty()
                                  ? (fault.status == 401 ? "invalid_access_token" : "no_permission")
                                  : fault.serverErrorCode;
            response.set_content(Json{{"error_summary", tag + "/"}, {"error", {{".tag", tag}}}}.dump(),
                                 "application/json");
        } else {
            response.set_content(fault.serverErrorCode.empty() ? "injected failure" : fault.serverErrorCode,
                                 "text/plain");
        }
    }

    bool control(const std::string& command, const Json& arguments, Json& result) override {
        if (command == "longPolls") {
            result["waiting"] = waitingLongPolls(arguments);
            std::lock_guard lock(mutex_);
            result["pastAMinute"] = pollsPastAMinute_;
            return true;
        }
        std::lock_guard lock(mutex_);
        if (command == "token") {
            result = issuePair();
        } else if (command == "oauth1Token") {
            formerTokens_[arguments.value("token", "")] = arguments.value("secret", "");
        } else if (command == "expireTokens") {
            for (auto& [name, token] : tokens_) {
                if (!token.refresh) {
                    token.expires = 0;
                    dirtyTokens_.insert(name);
                }
            }
        } else if (command == "revokeTokens") {
            for (auto& [name, token] : tokens_) {
                token.revoked = true;
                dirtyTokens_.insert(name);
            }
        } else if (command == "pageSize") {
            settings_["pageSize"] = std::max<std::int64_t>(1, arguments.value("size", kDefaultPageSize));
        } else if (command == "resetCursors") {
            ++settings_["epoch"];
            changed_.notify_all();
        } else if (command == "registerApp" || command == "registerRedirectURI") {
            // An app as made in the App Console: its key, and the redirect addresses registered for it (the authorise
            // page takes only these, exactly). Kept across restarts, as the console keeps them.
            const std::string appKey = arguments.value("appKey", "");
            const std::string uri = arguments.value("uri", "");
            if (appKey.empty() || (command == "registerRedirectURI" && uri.empty())) {
                return false;
            }
            apps_[appKey];
            if (!uri.empty()) {
                apps_[appKey].insert(uri);
            }
            const bool kept = db_->sync([&](fnd::SQLiteConnection& c) {
                return c.executeUpdate("INSERT OR IGNORE INTO apps VALUES (?, ?)", {appKey, uri});
            });
            if (!kept) {
                return false;
            }
        } else if (command == "longPoll") {
            // A poll without changes lasts (timeout + jitter) × scale; the jitter is random up to its most, or always
            // the most with "fixedJitter".
            if (arguments.contains("scale")) {
                settings_["longPollScalePpm"] = static_cast<std::int64_t>(arguments.value("scale", 1.0) * 1e6);
            }
            if (arguments.contains("jitterSeconds")) {
                settings_["longPollJitterMs"] = static_cast<std::int64_t>(arguments.value("jitterSeconds", 0.0) * 1000);
            }
            if (arguments.contains("fixedJitter")) {
                settings_["longPollFixedJitter"] = arguments.value("fixedJitter", false) ? 1 : 0;
            }
        } else if (command == "clock") {
            // A test's clock: from now on long polls wait for their time on it, told each time it moves. Without
            // "now", real time again.
            if (arguments.contains("now")) {
                settings_["clockMs"] = static_cast<std::int64_t>(arguments.value("now", 0.0) * 1000);
            } else {
                settings_.erase("clockMs");
            }
            changed_.notify_all();
        } else if (command == "backoff") {
            settings_["backoffMs"] = static_cast<std::int64_t>(arguments.value("seconds", 0.0) * 1000);
        } else if (command == "readOnly") {
            auto it = entries_.find(lower(arguments.value("path", "")));
            if (it == entries_.end() || !it->second.folder || it->second.deleted) {
                return false;
            }
            it->second.shared = true;
            it->second.readOnly = arguments.value("readOnly", true);
            dirtyEntries_.insert(it->first);
        } else if (command == "quota") {
            settings_["quota"] = arguments.value("bytes", kDefaultDropboxQuota);
        } else if (command == "putFiles") {
            // Many files at once, as uploads in overwrite mode would leave them (a test's or benchmark's starting
            // state): {"files": [{"path", "content"}, ...]}, saved together.
            const Json files = arguments.value("files", Json::array());
            for (const auto& file : files) {
                const std::string path = file.value("path", "");
                const std::string content = file.value("content", "");
                if (!validPath(path, false) || !makeParents(path)) {
                    return false;
                }
                const Entry* existing = live(lower(path));
                if (existing && existing->folder) {
                    return false;
                }
                auto blob = storeBlob(content);
                if (!blob) {
                    return false;
                }
                const std::string display = existing ? existing->pathDisplay : path;
                write(lower(path), display, *blob, static_cast<std::int64_t>(content.size()));
            }
            result["written"] = files.size();
            changed_.notify_all();
        } else if (command == "writeBeforeUpload") {
            writesBeforeUpload_.insert(lower(arguments.value("path", "")));
        } else if (command == "deleteBeforeUpload") {
            // {"path", "delete": [paths]}: the next upload to "path" first finds those files deleted, as another
            // device's removal landing between a client's reading and its writing would leave them.
            auto& paths = deletionsBeforeUpload_[lower(arguments.value("path", ""))];
            for (const auto& other : arguments.value("delete", Json::array())) {
                paths.push_back(lower(other.get<std::string>()));
            }
        } else if (command == "stats") {
            result["files"] = std::count_if(entries_.begin(), entries_.end(), [](const auto& item) {
                return !item.second.folder && !item.second.deleted;
            });
            result["seq"] = setting("seq", 0);
            result["revocations"] = revocations_;
        } else {
            return false;
        }
        save();
        return true;
    }

    void stop() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        pollsChanged_.notify_all();
    }

private:
    // The long polls waiting for a change now, of the folder {"path"} when named (every folder otherwise); with
    // {"count"}, first waits until that many wait, at most {"timeout"} seconds (5 by default).
    int waitingLongPolls(const Json& arguments) {
        const bool anyFolder = !arguments.contains("path");
        const std::string folder = lower(arguments.value("path", ""));
        const int count = arguments.value("count", 0);
        // Bounded below the fixture's read timeout of a control answer.
        const double timeout = std::clamp(arguments.value("timeout", 5.0), 0.0, 8.0);
        std::unique_lock lock(mutex_);
        auto waiting = [&] {
            return static_cast<int>(
                std::count_if(waitingPolls_.begin(), waitingPolls_.end(),
                              [&](const std::string& path) { return anyFolder || path == folder; }));
        };
        pollsChanged_.wait_for(lock, std::chrono::duration<double>(timeout),
                               [&] { return stopping_ || waiting() >= count; });
        return waiting();
    }

    std::int64_t setting(const std::string& key, std::int64_t fallback) const {
        auto it = settings_.find(key);
        return it == settings_.end() ? fallback : it->second;
    }

    // The state of an earlier emulator kept in one JSON file is taken over once, and the file renamed aside.
    bool importJSONState(const fs::path& file, fnd::Error* error) {
        std::ifstream in(file);
        if (!in) {
            return true;
        }
        Json state = Json::parse(in, nullptr, false);
        auto damaged = [&] {
            setError(error, fnd::Error::withDescription(fnd::kPOSIXErrorDomain, EINVAL,
                                                        "The emulator's state file is damaged"));
            return false;
        };
        if (state.is_discarded() || !state.is_object()) {
            return damaged();
        }
        try {
            entries_ = state.at("entries").get<std::map<std::string, Entry>>();
            revisions_ = state.at("revisions").get<std::map<std::string, Revision>>();
            tokens_ = state.at("tokens").get<std::map<std::string, Token>>();
            settings_ = state.at("settings").get<std::map<std::string, std::int64_t>>();
        } catch (const Json::exception&) {
            return damaged();
        }
        for (const auto& [key, entry] : entries_) {
            dirtyEntries_.insert(key);
        }
        for (const auto& [key, revision] : revisions_) {
            dirtyRevisions_.insert(key);
        }
        for (const auto& [key, token] : tokens_) {
            dirtyTokens_.insert(key);
        }
        if (!save()) {
            setError(error, fnd::Error::withDescription(fnd::kPOSIXErrorDomain, EIO,
                                                        "The emulator's state could not be stored"));
            return false;
        }
        std::error_code ec;
        fs::rename(file, fs::path(file).concat(".imported"), ec);
        return true;
    }

    // Writes the rows changed since the last save, and the settings, in one transaction; under the mutex.
    bool save() {
        const bool saved = db_->inTransaction([&](fnd::SQLiteConnection& c) {
            for (const auto& key : dirtyEntries_) {
                auto it = entries_.find(key);
                if (it == entries_.end()) {
                    continue;
                }
                const Entry& e = it->second;
                if (!c.executeUpdate("INSERT OR REPLACE INTO entries VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                     {key, e.id, e.pathDisplay, e.folder, e.deleted, e.rev, e.blob, e.size, e.modified,
                                      e.seq, e.shared, e.readOnly})) {
                    return false;
                }
            }
            for (const auto& key : dirtyRevisions_) {
                auto it = revisions_.find(key);
                if (it == revisions_.end()) {
                    continue;
                }
                const Revision& r = it->second;
                if (!c.executeUpdate("INSERT OR REPLACE INTO revisions VALUES (?, ?, ?, ?, ?, ?)",
                                     {key, r.pathLower, r.pathDisplay, r.blob, r.size, r.modified})) {
                    return false;
                }
            }
            for (const auto& key : dirtyTokens_) {
                auto it = tokens_.find(key);
                if (it == tokens_.end()) {
                    continue;
                }
                const Token& t = it->second;
                if (!c.executeUpdate("INSERT OR REPLACE INTO tokens VALUES (?, ?, ?, ?, ?)",
                                     {key, t.refresh, t.family, t.expires, t.revoked})) {
                    return false;
                }
            }
            if (!c.executeUpdate("DELETE FROM settings")) {
                return false;
            }
            for (const auto& [key, value] : settings_) {
                if (!c.executeUpdate("INSERT INTO settings VALUES (?, ?)", {key, value})) {
                    return false;
                }
            }
            return true;
        });
        dirtyEntries_.clear();
        dirtyRevisions_.clear();
        dirtyTokens_.clear();
        return saved;
    }

    Json issuePair() {
        std::string refresh = randomName(24);
        tokens_[refresh] = Token{true, refresh, 0, false};
        dirtyTokens_.insert(refresh);
        Json pair = issueAccess(refresh);
        pair["refresh_token"] = refresh;
        pair["account_id"] = kDropboxTestAccount;
        pair["uid"] = "12345";
        pair["scope"] = "files.content.read files.content.write files.metadata.read account_info.read";
        return pair;
    }
    // A former (OAuth 1) token registered with "oauth1Token" becomes a long-lived access token of its own family,
    // once; the app must authenticate with its key and secret.
    void fromOAuth1(const httplib::Request& request, httplib::Response& response) {
        const std::string route = "auth/token/from_oauth1";
        if (!request.get_header_value("Authorization").starts_with("Basic ")) {
            return answerJSON(
                response, 401,
                Json{{"error_summary", "invalid_access_token/"}, {"error", {{".tag", "invalid_access_token"}}}});
        }
        Json body = Json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body["oauth1_token"].is_string() ||
            !body["oauth1_token_secret"].is_string()) {
            return badInput(response, route, "the body must name the oauth1 token and its secret");
        }
        auto former = formerTokens_.find(body["oauth1_token"].get<std::string>());
        if (former == formerTokens_.end() || former->second != body["oauth1_token_secret"].get<std::string>()) {
            return badInput(response, route, "invalid_oauth1_token_info");
        }
        formerTokens_.erase(former);
        std::string family = randomName(24);
        tokens_[family] = Token{true, family, 0, false};
        dirtyTokens_.insert(family);
        Json access = issueAccess(family);
        tokens_[access["access_token"].get<std::string>()].expires = std::numeric_limits<std::int64_t>::max() / 2;
        save();
        answerJSON(response, 200, Json{{"oauth2_token", access["access_token"]}});
    }

    Json issueAccess(const std::string& family) {
        std::string access = "sl." + randomName(24);
        std::int64_t lifetime = setting("tokenLifetime", kDefaultTokenLifetimeSeconds);
        tokens_[access] = Token{false, family, nowMilliseconds() + lifetime * 1000, false};
        dirtyTokens_.insert(access);
        return Json{{"access_token", access}, {"token_type", "bearer"}, {"expires_in", lifetime}};
    }

    void authorize(const httplib::Request& request, httplib::Response& response) {
        std::string redirect = request.get_param_value("redirect_uri");
        const std::string appKey = request.get_param_value("client_id");
        if (appKey.empty() || request.get_param_value("response_type") != "code") {
            response.status = 400;
            response.set_content("Invalid authorization request", "text/plain");
            return;
        }
        {
            // The service's error page names the key it does not know, and approves nothing.
            std::lock_guard lock(mutex_);
            const auto app = apps_.find(appKey);
            if (app == apps_.end()) {
                response.status = 400;
                response.set_content("Error (400)\nIt seems the app you were using submitted a bad request.\n"
                                     "Invalid client_id: \"" +
                                         appKey + "\"",
                                     "text/plain");
                return;
            }
            if (!redirect.empty() && !app->second.count(redirect)) {
                response.status = 400;
                response.set_content("Invalid redirect_uri: it must match a redirect URI registered for the app "
                                     "exactly, port and path included",
                                     "text/plain");
                return;
            }
        }
        if (const std::string access = request.get_param_value("token_access_type");
            !access.empty() && access != "offline" && access != "online" && access != "legacy") {
            response.status = 400;
            response.set_content("Invalid token_access_type", "text/plain");
            return;
        }
        std::string challenge = request.get_param_value("code_challenge");
        if (!challenge.empty() && request.get_param_value("code_challenge_method") != "S256") {
            response.status = 400;
            response.set_content("Only S256 code challenges are supported", "text/plain");
            return;
        }
        std::string code = randomName(16);
        {
            std::lock_guard lock(mutex_);
            codes_[code] = Code{challenge, redirect, appKey};
        }
        if (redirect.empty()) {
            response.set_content("<!DOCTYPE html><html><body><p>Enter this code into the app: " + code +
                                     "</p></body></html>",
                                 "text/html; charset=utf-8");
            return;
        }
        std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + code;
        if (request.has_param("state")) {
            location += "&state=" + http::percentEncode(request.get_param_value("state"));
        }
        response.status = 302;
        response.set_header("Location", location);
    }

    void token(const httplib::Request& request, httplib::Response& response) {
        auto failGrant = [&](const std::string& kind, const std::string& description) {
            answerJSON(response, 400, Json{{"error", kind}, {"error_description", description}});
        };
        if (mediaType(request.get_header_value("Content-Type")) != "application/x-www-form-urlencoded") {
            return failGrant("invalid_request", "the body must be a form (application/x-www-form-urlencoded)");
        }
        const std::string appKey = request.get_param_value("client_id");
        if (appKey.empty()) {
            return failGrant("invalid_client", "no client_id");
        }
        std::lock_guard lock(mutex_);
        std::string grant = request.get_param_value("grant_type");
        if (grant == "authorization_code") {
            if (!apps_.count(appKey)) {
                return failGrant("invalid_client", "Invalid client_id: \"" + appKey + "\"");
            }
            auto it = codes_.find(request.get_param_value("code"));
            if (it == codes_.end()) {
                return failGrant("invalid_grant", "code doesn't exist or has expired");
            }
            Code code = it->second;
            codes_.erase(it);
            // A code is the approval of one app: another app cannot spend it.
            if (code.appKey != appKey) {
                return failGrant("invalid_grant", "code was issued to a different app");
            }
            if (!code.challenge.empty() && s256(request.get_param_value("code_verifier")) != code.challenge) {
                return failGrant("invalid_grant", "invalid code verifier");
            }
            if (code.challenge.empty() && request.get_param_value("client_secret").empty()) {
                return failGrant("invalid_client", "no client secret and no code verifier");
            }
            // The exchange names the redirect address exactly when the authorisation named one.
            if (request.get_param_value("redirect_uri") != code.redirect) {
                return failGrant("invalid_grant", "redirect_uri mismatch");
            }
            Json pair = issuePair();
            save();
            return answerJSON(response, 200, pair);
        }
        if (grant == "refresh_token") {
            auto it = tokens_.find(request.get_param_value("refresh_token"));
            if (it == tokens_.end() || !it->second.refresh || it->second.revoked) {
                return failGrant("invalid_grant", "refresh token is invalid or revoked");
            }
            Json access = issueAccess(it->first);
            save();
            return answerJSON(response, 200, access);
        }
        failGrant("unsupported_grant_type", "unknown grant type");
    }

    // The token of the request's bearer header, checked; false with the 401 answered.
    bool authenticate(const httplib::Request& request, httplib::Response& response, std::string* family = nullptr) {
        std::string header = request.get_header_value("Authorization");
        std::string tag = "invalid_access_token";
        if (header.rfind("Bearer ", 0) == 0) {
            auto it = tokens_.find(header.substr(7));
            if (it != tokens_.end() && !it->second.refresh && !it->second.revoked) {
                auto family_ = tokens_.find(it->second.family);
                bool familyRevoked = family_ != tokens_.end() && family_->second.revoked;
                if (!familyRevoked && it->second.expires > nowMilliseconds()) {
                    if (family) {
                        *family = it->second.family;
                    }
                    return true;
                }
                if (!familyRevoked) {
                    tag = "expired_access_token";
                }
            }
        }
        answerJSON(response, 401, Json{{"error_summary", tag + "/"}, {"error", {{".tag", tag}}}});
        return false;
    }

    void route(const httplib::Request& request, httplib::Response& response) {
        const std::string route = request.matches[1];
        std::unique_lock lock(mutex_);
        if (!knownRoute(route)) {
            response.status = 404;
            return response.set_content("Unknown API function: \"" + route + "\"", "text/plain");
        }
        const std::string contentType = request.get_header_value("Content-Type");
        if (auto problem = contentTypeProblem(route, contentType, request.body.empty())) {
            return badInput(response, route, *problem);
        }
        if (takesNoParameters(route) && !contentType.empty() &&
            Json::parse(request.body, nullptr, false).is_discarded()) {
            return badInput(response, route, "request body: could not decode input as JSON");
        }
        if (route == "files/list_folder/longpoll") {
            // The notify host takes no token, and refuses a request that carries one.
            if (request.has_header("Authorization")) {
                return badInput(response, route, "unexpected Authorization header: this route takes no token");
            }
            Json body = Json::parse(request.body, nullptr, false);
            if (body.is_discarded() || !body.is_object() || !body.contains("cursor") || !body["cursor"].is_string()) {
                return badInput(response, route, "the body must be an object with a cursor");
            }
            return longPoll(lock, route, body, response);
        }
        if (route == "auth/token/from_oauth1") {
            return fromOAuth1(request, response);
        }
        std::string family;
        if (!authenticate(request, response, &family)) {
            return;
        }
        if (route == "auth/token/revoke") {
            const std::string access = request.get_header_value("Authorization").substr(7);
            tokens_[family].revoked = true;
            tokens_[access].revoked = true;
            dirtyTokens_.insert({family, access});
            ++revocations_;
            save();
            return answerJSON(response, 200, nullptr);
        }
        if (route == "users/get_current_account") {
            return answerJSON(
                response, 200,
                Json{{"account_id", kDropboxTestAccount},
                     {"name",
                      {{"given_name", "Test"},
                       {"surname", "User"},
                       {"familiar_name", "Test"},
                       {"display_name", "Test User"},
                       {"abbreviated_name", "TU"}}},
                     {"email", "test@example.invalid"},
                     {"email_verified", true},
                     {"disabled", false},
                     {"locale", "en"},
                     {"referral_link", "https://db.tt/emulator"},
                     {"is_paired", false},
                     {"account_type", {{".tag", "basic"}}},
                     {"root_info",
                      {{".tag", "user"}, {"root_namespace_id", "3235641"}, {"home_namespace_id", "3235641"}}},
                     {"country", "US"}});
        }
        const bool content = route == "files/upload" || route == "files/download";
        Json argument = content ? Json::parse(request.get_header_value("Dropbox-API-Arg"), nullptr, false)
                                : Json::parse(request.body, nullptr, false);
        if (argument.is_discarded() || !argument.is_object()) {
            return badInput(response, route,
                            content ? "could not decode the Dropbox-API-Arg header" : "the body is not a JSON object");
        }
        try {
            if (route == "files/get_metadata") {
                return getMetadata(argument, response);
            }
            if (route == "files/create_folder_v2") {
                return createFolder(argument, response);
            }
            if (route == "files/list_folder") {
                return listFolder(argument, response);
            }
            if (route == "files/list_folder/continue") {
                return listContinue(argument, response);
            }
            if (route == "files/delete_v2") {
                return remove(argument, response);
            }
            if (route == "files/restore") {
                return restore(argument, response);
            }
            if (route == "files/upload") {
                return upload(argument, request.body, response);
            }
            if (route == "files/download") {
                return download(argument, response);
            }
        } catch (const Json::exception& exception) {
            return badInput(response, route, exception.what());
        }
        response.status = 404;
        response.set_content("Unknown API function: \"" + route + "\"", "text/plain");
    }

    static bool knownRoute(const std::string& route) {
        static const std::set<std::string> routes = {"files/get_metadata",
                                                     "files/create_folder_v2",
                                                     "files/list_folder",
                                                     "files/list_folder/continue",
                                                     "files/list_folder/longpoll",
                                                     "files/delete_v2",
                                                     "files/restore",
                                                     "files/upload",
                                                     "files/download",
                                                     "users/get_current_account",
                                                     "auth/token/revoke",
                                                     "auth/token/from_oauth1"};
        return routes.count(route) > 0;
    }

    // Routes that take no parameters: the service takes them with no body and no Content-Type (as in its curl
    // examples), or with a JSON body.
    static bool takesNoParameters(const std::string& route) {
        return route == "users/get_current_account" || route == "auth/token/revoke";
    }

    // What is wrong with a request's Content-Type for its route's style, or nullopt: RPC routes take JSON (or, for
    // the CORS workaround, the text type the documentation names), uploads a byte stream, downloads no body at all.
    // The service compares the whole header with the types it expects, parameters included.
    static std::optional<std::string> contentTypeProblem(const std::string& route, const std::string& header,
                                                         bool emptyBody) {
        const std::string value = lower(header);
        auto expecting = [&](const char* types) {
            return std::optional<std::string>("Bad HTTP \"Content-Type\" header: \"" + header +
                                              "\".  Expecting one of " + types + ".");
        };
        if (route == "files/upload") {
            return value == "application/octet-stream" || value == "text/plain; charset=dropbox-cors-hack"
                       ? std::nullopt
                       : expecting(R"("application/octet-stream", "text/plain; charset=dropbox-cors-hack")");
        }
        if (route == "files/download") {
            const std::string type = mediaType(header);
            return type.empty() || type == "text/plain" ? std::nullopt
                                                        : expecting(R"(none, "text/plain; charset=dropbox-cors-hack")");
        }
        if (value.empty() && emptyBody && takesNoParameters(route)) {
            return std::nullopt;
        }
        return value == "application/json" || value == "application/json; charset=utf-8" ||
                       value == "text/plain; charset=dropbox-cors-hack"
                   ? std::nullopt
                   : expecting(R"("application/json", "application/json; charset=utf-8", )"
                               R"("text/plain; charset=dropbox-cors-hack")");
    }

    // Appends the metadata union of an entry as JSON text, written directly: the pages of a large folder's listing
    // are mostly these, and building JSON values for them costs more than the rest of the listing.
    static void appendMetadata(std::string& out, std::string_view pathLower, const Entry& entry) {
        out += entry.deleted  ? R"({".tag":"deleted","name":)"
               : entry.folder ? R"({".tag":"folder","name":)"
                              : R"({".tag":"file","name":)";
        const std::string_view display = entry.pathDisplay;
        appendJSONString(out, display.substr(display.rfind('/') + 1));
        out += R"(,"path_lower":)";
        appendJSONString(out, pathLower);
        out += R"(,"path_display":)";
        appendJSONString(out, display);
        if (!entry.deleted) {
            out += R"(,"id":)";
            appendJSONString(out, entry.id);
            if (entry.folder) {
                if (entry.shared) {
                    out += entry.readOnly ? R"(,"sharing_info":{"read_only":true,)"
                                          : R"(,"sharing_info":{"read_only":false,)";
                    out += R"("parent_shared_folder_id":"84528192421"})";
                }
            } else {
                const std::string& modified = iso8601(entry.modified);
                out += R"(,"rev":)";
                appendJSONString(out, entry.rev);
                out += R"(,"size":)";
                out += std::to_string(entry.size);
                out += R"(,"client_modified":")";
                out += modified;
                out += R"(","server_modified":")";
                out += modified;
                out += R"(","is_downloadable":true)";
            }
        }
        out += '}';
    }
    Json metadata(const std::string& pathLower, const Entry& entry) const {
        std::string text;
        appendMetadata(text, pathLower, entry);
        return Json::parse(text);
    }

    const Entry* live(const std::string& pathLower) const {
        auto it = entries_.find(pathLower);
        return it == entries_.end() || it->second.deleted ? nullptr : &it->second;
    }

    // Is a write at `pathLower` refused by a read-only folder above it?
    bool readOnlyAt(const std::string& pathLower) const {
        for (std::string folder = parentOf(pathLower);; folder = parentOf(folder)) {
            if (const Entry* entry = live(folder); entry && entry->readOnly) {
                return true;
            }
            if (folder.empty()) {
                return false;
            }
        }
    }

    std::int64_t nextSeq() { return ++settings_["seq"]; }

    // Gives the entry at `pathLower` the next change sequence, keeping the index of entries by sequence.
    void advance(const std::string& pathLower, Entry& entry) {
        if (auto it = bySeq_.find(entry.seq); it != bySeq_.end() && &it->second->second == &entry) {
            bySeq_.erase(it);
        }
        entry.seq = nextSeq();
        bySeq_[entry.seq] = &*entries_.find(pathLower);
        dirtyEntries_.insert(pathLower);
    }

    // Makes the missing folders above `pathDisplay`; false when one of them is a file.
    bool makeParents(const std::string& pathDisplay) {
        std::string parent = parentOf(pathDisplay);
        if (parent.empty()) {
            return true;
        }
        if (const Entry* entry = live(lower(parent))) {
            return entry->folder;
        }
        if (!makeParents(parent)) {
            return false;
        }
        Entry folder;
        folder.id = "id:" + randomName(8);
        folder.pathDisplay = parent;
        folder.folder = true;
        folder.modified = nowMilliseconds();
        advance(lower(parent), entries_[lower(parent)] = folder);
        return true;
    }

    void changed() {
        save();
        changed_.notify_all();
    }

    void getMetadata(const Json& argument, httplib::Response& response) {
        std::string path = argument.at("path").get<std::string>();
        if (!validPath(path, false)) {
            return routeError(response, "path/malformed_path");
        }
        auto it = entries_.find(lower(path));
        if (it == entries_.end() || (it->second.deleted && !argument.value("include_deleted", false))) {
            return routeError(response, "path/not_found");
        }
        answerJSON(response, 200, metadata(it->first, it->second));
    }

    void createFolder(const Json& argument, httplib::Response& response) {
        std::string path = argument.at("path").get<std::string>();
        if (!validPath(path, false)) {
            return routeError(response, "path/malformed_path");
        }
        std::string pathLower = lower(path);
        if (const Entry* entry = live(pathLower)) {
            return routeError(response, entry->folder ? "path/conflict/folder" : "path/conflict/file");
        }
        if (readOnlyAt(pathLower)) {
            return routeError(response, "path/no_write_permission");
        }
        if (!makeParents(path)) {
            return routeError(response, "path/conflict/file");
        }
        Entry folder;
        folder.id = "id:" + randomName(8);
        folder.pathDisplay = path;
        folder.folder = true;
        folder.modified = nowMilliseconds();
        advance(pathLower, entries_[pathLower] = folder);
        changed();
        answerJSON(response, 200, Json{{"metadata", metadata(pathLower, folder)}});
    }

    std::string encodeCursor(const Cursor& cursor) const { return "AA" + hexOf(Json(cursor).dump()); }
    std::optional<Cursor> decodeCursor(const std::string& text) const {
        if (text.rfind("AA", 0) != 0) {
            return std::nullopt;
        }
        auto bytes = unhex(text.substr(2));
        if (!bytes) {
            return std::nullopt;
        }
        Json json = Json::parse(*bytes, nullptr, false);
        try {
            return json.get<Cursor>();
        } catch (const Json::exception&) {
            return std::nullopt;
        }
    }

    // One page of the listing after `cursor`.
    void listPage(Cursor cursor, httplib::Response& response) {
        int limit = static_cast<int>(setting("pageSize", kDefaultPageSize));
        if (cursor.limit > 0) {
            limit = std::min(limit, cursor.limit);
        }
        // The changes after the cursor in sequence order, one more than a page to learn whether more follow.
        std::vector<std::pair<std::int64_t, const EntryItem*>> changes;
        for (auto it = bySeq_.upper_bound(cursor.seq); it != bySeq_.end() && static_cast<int>(changes.size()) <= limit;
             ++it) {
            const auto& [pathLower, entry] = *it->second;
            if (isBelow(pathLower, cursor.path, cursor.recursive) &&
                (!entry.deleted || !cursor.initial || cursor.includeDeleted)) {
                changes.emplace_back(it->first, it->second);
            }
        }
        bool hasMore = static_cast<int>(changes.size()) > limit;
        if (hasMore) {
            changes.resize(limit);
        }
        cursor.seq = hasMore ? changes.back().first : setting("seq", 0);
        cursor.initial = cursor.initial && hasMore;
        std::string body = "{\"entries\":[";
        for (const auto& [seq, item] : changes) {
            appendMetadata(body, item->first, item->second);
            body += ',';
        }
        if (!changes.empty()) {
            body.pop_back();
        }
        body += "],\"cursor\":\"" + encodeCursor(cursor) + "\",\"has_more\":" + (hasMore ? "true" : "false") + "}";
        response.status = 200;
        response.set_content(body, "application/json");
    }

    void listFolder(const Json& argument, httplib::Response& response) {
        std::string path = argument.at("path").get<std::string>();
        if (!validPath(path, true)) {
            return routeError(response, "path/malformed_path");
        }
        Cursor cursor;
        cursor.path = lower(path);
        if (!cursor.path.empty()) {
            const Entry* entry = live(cursor.path);
            if (!entry) {
                return routeError(response, "path/not_found");
            }
            if (!entry->folder) {
                return routeError(response, "path/not_folder");
            }
        }
        cursor.recursive = argument.value("recursive", false);
        cursor.includeDeleted = argument.value("include_deleted", false);
        cursor.limit = argument.value("limit", 0);
        cursor.epoch = setting("epoch", 0);
        listPage(cursor, response);
    }

    void listContinue(const Json& argument, httplib::Response& response) {
        auto cursor = decodeCursor(argument.at("cursor").get<std::string>());
        if (!cursor) {
            return badInput(response, "files/list_folder/continue", "invalid cursor");
        }
        if (cursor->epoch != setting("epoch", 0)) {
            return routeError(response, "reset");
        }
        listPage(*cursor, response);
    }

    void longPoll(std::unique_lock<std::mutex>& lock, const std::string& route, const Json& body,
                  httplib::Response& response) {
        auto cursor = decodeCursor(body["cursor"].get<std::string>());
        if (!cursor) {
            return badInput(response, route, "invalid cursor");
        }
        double seconds = kMinimumLongPollSeconds;
        if (body.contains("timeout")) {
            if (!body["timeout"].is_number_unsigned() || body["timeout"].get<double>() < kMinimumLongPollSeconds ||
                body["timeout"].get<double>() > kMaximumLongPollSeconds) {
                return badInput(response, route, "timeout: must be a whole number of seconds from 30 to 480");
            }
            seconds = body["timeout"].get<double>();
        }
        // The service adds random jitter to the wait; a test scales the whole wait down.
        const double jitterMost = setting("longPollJitterMs", kDefaultLongPollJitterMs) / 1000.0;
        const double jitter = setting("longPollFixedJitter", 0) != 0
                                  ? jitterMost
                                  : jitterMost * static_cast<double>(std::stoul(randomName(3), nullptr, 16)) /
                                        static_cast<double>(0xffffff);
        seconds = (seconds + jitter) * static_cast<double>(setting("longPollScalePpm", 1'000'000)) / 1e6;
        auto changedAfterCursor = [&] {
            if (cursor->epoch != setting("epoch", 0)) {
                return true;
            }
            return std::any_of(bySeq_.upper_bound(cursor->seq), bySeq_.end(), [&](const auto& item) {
                return isBelow(item.second->first, cursor->path, cursor->recursive);
            });
        };
        // Counted as waiting while it waits (the lock is let go only inside the wait), for "longPolls".
        waitingPolls_.push_back(cursor->path);
        pollsChanged_.notify_all();
        bool changes = false;
        if (const std::int64_t startMs = setting("clockMs", -1); startMs >= 0) {
            // On a test's clock the poll lasts its time there; real time bounds it only so that it never hangs.
            const std::int64_t deadlineMs = startMs + static_cast<std::int64_t>(seconds * 1000);
            changes = changed_.wait_for(
                          lock, std::chrono::duration<double>(kLongestClockPollSeconds),
                          [&] { return stopping_ || changedAfterCursor() || setting("clockMs", 0) >= deadlineMs; }) &&
                      !stopping_ && changedAfterCursor();
        } else {
            changes = changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
                return stopping_ || changedAfterCursor();
            }) && !stopping_;
        }
        if (!changes && !stopping_ && seconds > 60) {
            ++pollsPastAMinute_;
        }
        waitingPolls_.erase(std::find(waitingPolls_.begin(), waitingPolls_.end(), cursor->path));
        Json answer = {{"changes", changes}};
        if (std::int64_t backoff = setting("backoffMs", 0); backoff > 0) {
            answer["backoff"] = backoff / 1000.0;
            settings_.erase("backoffMs");
        }
        answerJSON(response, 200, answer);
    }

    void remove(const Json& argument, httplib::Response& response) {
        std::string path = argument.at("path").get<std::string>();
        if (!validPath(path, false)) {
            return routeError(response, "path_lookup/malformed_path");
        }
        std::string pathLower = lower(path);
        const Entry* entry = live(pathLower);
        if (!entry) {
            return routeError(response, "path_lookup/not_found");
        }
        if (readOnlyAt(pathLower) || entry->readOnly) {
            return routeError(response, "path_write/no_write_permission");
        }
        Json answer = {{"metadata", metadata(pathLower, *entry)}};
        for (auto& [otherLower, other] : entries_) {
            if ((otherLower == pathLower || isBelow(otherLower, pathLower, true)) && !other.deleted) {
                other.deleted = true;
                advance(otherLower, other);
            }
        }
        changed();
        answerJSON(response, 200, answer);
    }

    void restore(const Json& argument, httplib::Response& response) {
        std::string path = argument.at("path").get<std::string>();
        std::string rev = argument.at("rev").get<std::string>();
        if (!validPath(path, false)) {
            return routeError(response, "path_lookup/malformed_path");
        }
        std::string pathLower = lower(path);
        auto revision = revisions_.find(rev);
        if (revision == revisions_.end() || revision->second.pathLower != pathLower) {
            return routeError(response, "invalid_revision");
        }
        if (readOnlyAt(pathLower)) {
            return routeError(response, "path_write/no_write_permission");
        }
        if (const Entry* entry = live(pathLower); entry && entry->folder) {
            return routeError(response, "path_write/conflict/folder");
        }
        Revision old = revision->second;
        Entry& entry = write(pathLower, entries_.count(pathLower) ? entries_[pathLower].pathDisplay : old.pathDisplay,
                             old.blob, old.size);
        changed();
        answerJSON(response, 200, metadata(pathLower, entry));
    }

    // Stores a new rev of a file at `pathLower`.
    Entry& write(const std::string& pathLower, const std::string& pathDisplay, const std::string& blob,
                 std::int64_t size) {
        Entry& entry = entries_[pathLower];
        if (entry.id.empty() || entry.deleted) {
            entry.id = "id:" + randomName(8);
        }
        entry.pathDisplay = pathDisplay;
        entry.folder = false;
        entry.deleted = false;
        entry.blob = blob;
        entry.size = size;
        entry.modified = nowMilliseconds();
        advance(pathLower, entry);
        char rev[32];
        std::snprintf(rev, sizeof rev, "%09llx", static_cast<unsigned long long>(entry.seq));
        entry.rev = std::string(rev) + randomName(3);
        revisions_[entry.rev] = Revision{pathLower, pathDisplay, blob, size, entry.modified};
        dirtyRevisions_.insert(entry.rev);
        return entry;
    }

    // The first free name of "name (N).ext" or "name (conflicted copy[ N]).ext" beside `path`.
    std::string renamed(const std::string& path, bool conflictedCopy) const {
        std::string parent = parentOf(path), name = lastComponent(path), extension;
        if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
            extension = name.substr(dot);
            name = name.substr(0, dot);
        }
        for (int n = 1;; ++n) {
            std::string suffix = conflictedCopy
                                     ? (n == 1 ? " (conflicted copy)" : " (conflicted copy " + std::to_string(n) + ")")
                                     : " (" + std::to_string(n) + ")";
            std::string candidate = parent + "/" + name + suffix + extension;
            if (!entries_.count(lower(candidate)) || entries_.at(lower(candidate)).deleted) {
                return candidate;
            }
        }
    }

    void upload(const Json& argument, const std::string& body, httplib::Response& response) {
        std::string path = argument.at("path").get<std::string>();
        if (!validPath(path, false)) {
            return uploadError(response, "malformed_path");
        }
        std::string modeTag = "add", updateRev;
        if (argument.contains("mode")) {
            const Json& mode = argument["mode"];
            if (mode.is_string()) {
                modeTag = mode.get<std::string>();
            } else {
                modeTag = mode.at(".tag").get<std::string>();
                if (modeTag == "update") {
                    updateRev = mode.at("update").get<std::string>();
                }
            }
        }
        if (modeTag != "add" && modeTag != "overwrite" && modeTag != "update") {
            return badInput(response, "files/upload", "unknown write mode");
        }
        const bool autorename = argument.value("autorename", false);
        // Strict conflicts: an update whose rev is not the file's current one is a conflict even when the file has
        // been deleted (without them, a deleted path takes any upload), and identical contents are no exception.
        const bool strictConflict = argument.value("strict_conflict", false);
        std::string pathLower = lower(path);
        if (readOnlyAt(pathLower)) {
            return uploadError(response, "no_write_permission");
        }
        if (writesBeforeUpload_.erase(pathLower) > 0) {
            if (const Entry* existing = live(pathLower); existing && !existing->folder) {
                // Another device's write of the same bytes lands just before this upload.
                write(pathLower, existing->pathDisplay, existing->blob, existing->size);
            }
        }
        if (auto removal = deletionsBeforeUpload_.find(pathLower); removal != deletionsBeforeUpload_.end()) {
            // Another device's deletions land just before this upload.
            for (const auto& other : removal->second) {
                if (auto it = entries_.find(other); it != entries_.end() && !it->second.deleted && !it->second.folder) {
                    it->second.deleted = true;
                    advance(other, it->second);
                }
            }
            deletionsBeforeUpload_.erase(removal);
            changed();
        }
        std::int64_t used = 0;
        for (const auto& [name, entry] : entries_) {
            used += entry.deleted || entry.folder ? 0 : entry.size;
        }
        if (used + static_cast<std::int64_t>(body.size()) > setting("quota", kDefaultDropboxQuota)) {
            return uploadError(response, "insufficient_space");
        }
        if (const Entry* existing = live(pathLower)) {
            bool conflict = existing->folder || modeTag == "add" || (modeTag == "update" && existing->rev != updateRev);
            if (conflict && modeTag == "add" && !strictConflict && !existing->folder &&
                blobBytes(existing->blob) == body) {
                // Adding the same content again changes nothing.
                return answerJSON(response, 200, metadata(pathLower, *existing));
            }
            if (conflict) {
                if (!autorename) {
                    return uploadError(response, existing->folder ? "conflict/folder" : "conflict/file");
                }
                path = renamed(existing->pathDisplay, modeTag == "update");
                pathLower = lower(path);
            } else {
                path = existing->pathDisplay;
            }
        } else if (modeTag == "update" && strictConflict) {
            if (!autorename) {
                return uploadError(response, "conflict/file");
            }
            path = renamed(path, true);
            pathLower = lower(path);
        }
        if (!makeParents(path)) {
            return uploadError(response, "conflict/file");
        }
        auto blob = storeBlob(body);
        if (!blob) {
            response.status = 500;
            return response.set_content("cannot store the file", "text/plain");
        }
        Entry& entry = write(pathLower, path, *blob, static_cast<std::int64_t>(body.size()));
        changed();
        answerJSON(response, 200, metadata(pathLower, entry));
    }

    // Keeps `bytes` in a new blob file; its name, or nullopt when it could not be written.
    std::optional<std::string> storeBlob(const std::string& bytes) {
        std::string blob = randomName(16);
        std::ofstream out(blobs_ / blob, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        return out ? std::optional(blob) : std::nullopt;
    }

    std::string blobBytes(const std::string& blob) const {
        std::ifstream in(blobs_ / blob, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void download(const Json& argument, httplib::Response& response) {
        std::string path = argument.at("path").get<std::string>();
        Json result;
        std::string blob;
        if (path.rfind("rev:", 0) == 0) {
            auto revision = revisions_.find(path.substr(4));
            if (revision == revisions_.end()) {
                return routeError(response, "path/not_found");
            }
            Entry entry;
            entry.pathDisplay = revision->second.pathDisplay;
            entry.rev = revision->first;
            entry.size = revision->second.size;
            entry.modified = revision->second.modified;
            entry.id = "id:" + randomName(8);
            result = metadata(revision->second.pathLower, entry);
            blob = revision->second.blob;
        } else {
            if (!validPath(path, false)) {
                return routeError(response, "path/malformed_path");
            }
            const Entry* entry = live(lower(path));
            if (!entry) {
                return routeError(response, "path/not_found");
            }
            if (entry->folder) {
                return routeError(response, "path/not_file");
            }
            result = metadata(lower(path), *entry);
            blob = entry->blob;
        }
        response.status = 200;
        response.set_header("Dropbox-API-Result", result.dump(-1, ' ', true));
        response.set_content(blobBytes(blob), "application/octet-stream");
    }

    EmulatorServer* server_ = nullptr;
    fs::path folder_;
    fs::path blobs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable pollsChanged_;
    std::vector<std::string> waitingPolls_; // the folder (path_lower) of each long poll waiting for a change
    std::map<std::string, Entry> entries_;  // by path_lower
    // Each entry (of entries_, which never drops one) by its last change sequence.
    std::map<std::int64_t, EntryItem*> bySeq_;
    std::map<std::string, Revision> revisions_;
    std::map<std::string, Token> tokens_;
    // Tokens revoked through auth/token/revoke since the emulator started (for tests of signing out).
    int revocations_ = 0;
    // Former (OAuth 1) tokens not yet converted: token → secret. Not kept across restarts.
    std::map<std::string, std::string> formerTokens_;
    std::map<std::string, Code> codes_;
    // The apps registered (app key → its redirect addresses); kept in the "apps" table.
    std::map<std::string, std::set<std::string>> apps_;
    std::map<std::string, std::int64_t> settings_;
    // The keys changed since the last save.
    std::set<std::string> dirtyEntries_, dirtyRevisions_, dirtyTokens_;
    std::set<std::string> writesBeforeUpload_; // path_lower
    // path_lower of an upload -> the path_lower of the files deleted just before it
    std::map<std::string, std::vector<std::string>> deletionsBeforeUpload_;
    fnd::SQLiteDatabasePtr db_;
    bool stopping_ = false;
    int pollsPastAMinute_ = 0; // polls answered without changes after lasting more than a minute
};

} // namespace

std::unique_ptr<EmulatedService> makeDropboxEmulator() {
    return std::make_unique<DropboxEmulator>();
}

} // namespace svc::emu
