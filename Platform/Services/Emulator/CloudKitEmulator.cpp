/*
 * Emulates CloudKit's web service over HTTP for tests, keeping its state in a SQLite database and
 * uploaded files in one folder, with push notes and planned connection resets only in memory. A
 * database request passes through handleDatabase, which checks the API token, spends the session
 * token, matches the operation with its method and database, and then calls the handler. Record
 * writes stamp rows with a rising sequence number, and sync tokens are positions in that sequence,
 * so the change feed is a query for later rows. After a committed write, notes are queued per push
 * token and waiting long polls are woken. Opening must succeed before requests are served, and the
 * routes must be added before control commands that inject faults, since those use the server
 * stored then.
 */
#include "Services/Emulator/CloudKitEmulator.h"

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>

#include "Foundation/SQLiteDatabase.h"
#include "Foundation/UUID.h"
#include "Services/Http/HttpClient.h"

namespace svc::emu {

namespace {

namespace fs = std::filesystem;

// 10 shifted left by 30 is 10,737,418,240 bytes. It applies while the settings table holds no
// quota row, and when the quota command names no number of bytes.
constexpr std::int64_t kDefaultCloudKitQuota = 10ll << 30;
constexpr std::size_t kMaxRecordNameBytes = 255;
constexpr int kMaxResultsLimit = 200;
constexpr double kDefaultPollSeconds = 30;

struct ServiceError {
    int status;
    std::string code;
    std::string reason;
};

// Built on the first call, which C++ makes thread-safe for a local static, and only read
// afterwards. A code missing here is answered with status 400 by fail.
const std::map<std::string, int>& statusOfCode() {
    static const std::map<std::string, int> statuses = {
        {"ACCESS_DENIED", 403},
        {"AUTHENTICATION_FAILED", 401},
        {"AUTHENTICATION_REQUIRED", 421},
        {"BAD_REQUEST", 400},
        {"CONFLICT", 409},
        {"EXISTS", 409},
        {"INTERNAL_ERROR", 500},
        {"NOT_FOUND", 404},
        {"QUOTA_EXCEEDED", 413},
        {"THROTTLED", 429},
        {"TRY_AGAIN_LATER", 503},
        {"ZONE_NOT_FOUND", 404},
        {"ZONE_BUSY", 503},
        {"CHANGE_TOKEN_EXPIRED", 410},
    };
    return statuses;
}

// Serves both as the body of a refused request and as one item in a batch's results. Code that
// must tell a failed item from a good one looks for the serverErrorCode member, so successful
// items must not carry it.
Json errorBody(const std::string& code, const std::string& reason) {
    return Json{{"uuid", randomName(8)}, {"serverErrorCode", code}, {"reason", reason}};
}

void answer(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

void fail(httplib::Response& response, const std::string& code, const std::string& reason) {
    auto it = statusOfCode().find(code);
    answer(response, it == statusOfCode().end() ? 400 : it->second, errorBody(code, reason));
}

// A record name the service accepts: 1 to 255 bytes, no control characters. Names are only ever data here (SQL
// parameters and JSON strings), never parts of a path.
bool validRecordName(const std::string& name) {
    // The length is counted in bytes, not characters: 128 characters of two UTF-8 bytes each make
    // 256 bytes and are refused.
    if (name.empty() || name.size() > kMaxRecordNameBytes) {
        return false;
    }
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would otherwise be negative,
    // compare below 0x20, and make names with accents invalid.
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Mixes in one byte at a time, by xor and then multiplication, so the order of the bytes affects
// the result. Unsigned arithmetic wraps at 64 bits by definition, and an empty file yields the
// starting value.
std::string fileChecksum(const std::string& bytes) {
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    // Sixteen hex digits plus the terminating zero. The format pads with zeros, so the checksum
    // has the same length for every file.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Sync tokens are opaque to clients: "<epoch>.<sequence>" of the zone's history.
std::string makeSyncToken(std::int64_t epoch, std::int64_t seq) {
    // Epoch 3 and sequence 41 give "S3.41".
    return "S" + std::to_string(epoch) + "." + std::to_string(seq);
}
// Accepts only the exact form makeSyncToken writes, and leaves both outputs untouched when it
// returns false. Limiting each number to 18 digits keeps stoll within 64 bits, so a long run of
// digits is refused as malformed instead of throwing.
bool readSyncToken(const std::string& token, std::int64_t& epoch, std::int64_t& seq) {
    static const std::regex pattern(R"(S(\d{1,18})\.(\d{1,18}))");
    std::smatch match;
    if (!std::regex_match(token, match, pattern)) {
        return false;
    }
    epoch = std::stoll(match[1]);
    seq = std::stoll(match[2]);
    return true;
}

// The columns a record is read with, in this order (see RecordRow).
constexpr const char* kRecordColumns = "name, type, tag, zone, fields, created, modified, deleted, seq";

// A record's row as read in place from the database, valid while the row is.
struct RecordRow {
    // These views point into the database row, so text needed after the row callback returns must
    // be copied out first, as appendRecord does by writing it into its output.
    std::string_view name, type, tag, zone, fields;
    std::int64_t created = 0, modified = 0, seq = 0;
    bool deleted = false;

    // Columns are taken by position, so a change to kRecordColumns must be matched here. Note that
    // deleted is column 7 and seq column 8, although seq is declared first.
    explicit RecordRow(const fnd::SQLiteColumns& columns)
        : name(columns.text(0)), type(columns.text(1)), tag(columns.text(2)), zone(columns.text(3)),
          fields(columns.text(4)), created(columns.integer(5)), modified(columns.integer(6)), seq(columns.integer(8)),
          deleted(columns.integer(7) != 0) {}
};

// Hands each member of a JSON object written compactly (as the emulator stores a record's fields) to `each`, as its
// key (the JSON string as written, quotes included) and its value's text. False when the text is not such an
// object; the members before the fault have been handed over.
template <typename Each> bool forEachMember(std::string_view object, Each&& each) {
    // Works on the raw text without building JSON values, and accepts no spaces between keys,
    // colons and members. In {"a":1,"b":[2,3]} the first key spans 1 to 3 and its value ends at
    // the comma at 6. The second value starts at 11, where the bracket raises the depth so that
    // the comma at 13 does not end it, and it stops at the closing brace at 16.
    const std::size_t size = object.size();
    // One past the closing quote of the string that opens at `at`, or npos: the next quote that an even number of
    // backslashes precedes. Most of the text is in strings, so they are skipped quote to quote.
    auto stringEnd = [&](std::size_t at) {
        // In the text "a\"b" the middle quote has one backslash before it, an odd number, so it is
        // escaped and the search goes on. The last quote has none and closes the string. After two
        // backslashes a quote would close it too, because they escape each other.
        for (std::size_t i = at + 1; i < size; ++i) {
            const void* quote = std::memchr(object.data() + i, '"', size - i);
            if (!quote) {
                break;
            }
            i = static_cast<std::size_t>(static_cast<const char*>(quote) - object.data());
            std::size_t backslashes = 0;
            // The lower bound stops the count at the string's first character, so it cannot run
            // back over the opening quote.
            while (i - backslashes > at + 1 && object[i - backslashes - 1] == '\\') {
                ++backslashes;
            }
            if (backslashes % 2 == 0) {
                return i + 1;
            }
        }
        return std::string_view::npos;
    };
    // The size check comes first because the next test reads the second character.
    if (size < 2 || object[0] != '{') {
        return false;
    }
    if (object[1] == '}') {
        return size == 2;
    }
    for (std::size_t at = 1;;) {
        // Each round starts with `at` on the opening quote of a key. After a trailing comma it
        // stands on something else, and the text is refused.
        if (at >= size || object[at] != '"') {
            return false;
        }
        const std::size_t keyEnd = stringEnd(at);
        if (keyEnd == std::string_view::npos || keyEnd >= size || object[keyEnd] != ':') {
            return false;
        }
        const std::size_t valueStart = keyEnd + 1;
        std::size_t end = valueStart;
        for (int depth = 0; end < size; ++end) {
            const char c = object[end];
            if (c == '"') {
                end = stringEnd(end);
                if (end == std::string_view::npos) {
                    return false;
                }
                // stringEnd gives the position after the closing quote, and the loop adds one
                // more. Without this step back, the comma or brace that ends the value would be
                // jumped over.
                --end;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // At depth 0 the bracket does not belong to the value but closes the object around
                // it, so the last member ends here.
                if (depth == 0) {
                    break;
                }
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        // The first test catches text that stops before the object is closed, the second a key
        // with nothing after its colon.
        if (end >= size || end == valueStart) {
            return false;
        }
        each(object.substr(at, keyEnd - at), object.substr(valueStart, end - valueStart));
        if (object[end] == '}') {
            // Text after the closing brace makes the whole input invalid, even though its members
            // have already been handed over.
            return end + 1 == size;
        }
        at = end + 1;
    }
}

// The keys a request asks for ("desiredKeys"), as JSON strings, to compare with stored keys as written; nullopt when
// it asks for every field.
std::optional<std::vector<std::string>> desiredKeysOf(const Json& request) {
    // A missing list and an empty one differ: nullopt returns each field, while an empty array
    // gives an empty list that matches no key, so records come back with empty fields.
    if (!request.contains("desiredKeys") || !request["desiredKeys"].is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> keys;
    for (const auto& key : request["desiredKeys"]) {
        if (key.is_string()) {
            keys.emplace_back();
            // The key is kept in quoted, escaped form because appendRecord compares it with the
            // key text exactly as forEachMember cuts it from the stored record. An unquoted title
            // would not match "title".
            appendJSONString(keys.back(), key.get_ref<const std::string&>());
        }
    }
    return keys;
}

// The notes waiting for one push token, oldest first. They live in memory only, so a restart drops
// them while the token itself stays in the database.
struct PushChannel {
    std::deque<Json> pending;
};

// Handlers can run on several server threads at once. Stored state is reached through the database
// object's sync or inTransaction, while the registration map, the pending resets and the push
// channels each have their own mutex. Zones, records and subscriptions are keyed by container,
// environment and user; blobs and the storage quota are keyed by user alone.
class CloudKitEmulator final : public EmulatedService {
public:
    std::string name() const override { return "cloudkit"; }

    bool open(const fs::path& folder, fnd::Error* error) override {
        blobs_ = folder / "blobs";
        std::error_code ec;
        // Creates the emulator's own folder as well, being the parent of blobs, and so must come
        // before the database file is opened inside it.
        fs::create_directories(blobs_, ec);
        db_ = fnd::SQLiteDatabase::open((folder / "cloudkit.db").string(), error, "cloudkit emulator database");
        if (!db_) {
            return false;
        }
        // Every request takes a single-use session token, so even a read writes a row: with a rollback journal
        // and a flush per commit each answer waited on the disk. A write-ahead log flushed at checkpoints keeps
        // the state through a killed process (the crash tests), which is all a test service needs.
        return db_->sync([&](fnd::SQLiteConnection& c) {
            // The IF NOT EXISTS clauses let a restart on the same folder carry on with the earlier
            // state. The primary key of records allows one row per name in a zone, so a deleted
            // record is a flagged row rather than a second one, and the index on seq serves the
            // ordered reads of changesZone.
            return c.executeStatements(R"(
                PRAGMA journal_mode = WAL;
                PRAGMA synchronous = NORMAL;
                CREATE TABLE IF NOT EXISTS sessions(token TEXT PRIMARY KEY, user TEXT NOT NULL,
                                                    revoked INTEGER NOT NULL DEFAULT 0,
                                                    used INTEGER NOT NULL DEFAULT 0, successor TEXT);
                CREATE TABLE IF NOT EXISTS zones(scope TEXT, user TEXT, name TEXT, epoch INTEGER, created INTEGER,
                                                 PRIMARY KEY(scope, user, name));
                CREATE TABLE IF NOT EXISTS records(scope TEXT, user TEXT, zone TEXT, name TEXT, type TEXT, tag TEXT,
                                                   fields TEXT, created INTEGER, modified INTEGER, deleted INTEGER,
                                                   seq INTEGER, size INTEGER, PRIMARY KEY(scope, user, zone, name));
                CREATE INDEX IF NOT EXISTS recordsBySeq ON records(scope, user, zone, seq);
                CREATE TABLE IF NOT EXISTS blobs(id TEXT PRIMARY KEY, user TEXT, size INTEGER, checksum TEXT);
                CREATE TABLE IF NOT EXISTS subscriptions(scope TEXT, user TEXT, id TEXT, zone TEXT, body TEXT,
                                                         PRIMARY KEY(scope, user, id));
                CREATE TABLE IF NOT EXISTS pushTokens(token TEXT PRIMARY KEY, scope TEXT, user TEXT,
                                                      registered INTEGER NOT NULL DEFAULT 0);
                CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value INTEGER);
                CREATE TABLE IF NOT EXISTS apiTokens(token TEXT, container TEXT, environment TEXT,
                                                     signInCallback TEXT, PRIMARY KEY(token, container, environment));
            )",
                                       error) &&
                   c.executeQuery(
                       "SELECT token, container, environment, signInCallback FROM apiTokens", {},
                       [&](const fnd::SQLiteRow& row) {
                           // Requests look registrations up in this map only, so the stored ones
                           // have to be loaded before the first request. control keeps the table
                           // and the map in step from then on.
                           apiTokens_[APITokenKey{row.stringForColumn("token").value_or(""),
                                                  row.stringForColumn("container").value_or(""),
                                                  row.stringForColumn("environment").value_or("")}] =
                               row.stringForColumn("signInCallback").value_or("");
                           return true;
                       },
                       error);
        });
    }

    void addRoutes(httplib::Server& http, EmulatorServer& server) override {
        server_ = &server;
        // Every operation answers both methods here so that a wrong one gets the service's refusal, not a bare 404.
        static const char* databasePath = R"(/database/1/([^/]+)/([^/]+)/([^/]+)/([a-z]+/[a-z]+))";
        // The two patterns cannot match the same path, as a database path has one more segment.
        // They also differ in their number of groups, which handleDatabase uses to tell them
        // apart.
        static const char* containerPath = R"(/database/1/([^/]+)/([^/]+)/(tokens/[a-z]+))";
        auto database = [this](const httplib::Request& request, httplib::Response& response) {
            handleDatabase(request, response);
        };
        http.Post(containerPath, database);
        http.Get(containerPath, database);
        http.Post(databasePath, database);
        http.Get(databasePath, database);
        http.Get("/signin",
                 [this](const httplib::Request& request, httplib::Response& response) { signIn(request, response); });
        // The ids in this and the next two routes are made with randomName(16), and the addresses
        // handed out work only if such an id fits the pattern. The pattern admits no slash or dot,
        // so an id joined to the blob folder names an entry directly inside it.
        http.Post(R"(/upload/([0-9a-f]{32}))",
                  [this](const httplib::Request& request, httplib::Response& response) { upload(request, response); });
        http.Get(R"(/assets/([0-9a-f]{32}))",
                 [this](const httplib::Request& request, httplib::Response& response) { download(request, response); });
        http.Get(R"(/push/([0-9a-f]{32}))",
                 [this](const httplib::Request& request, httplib::Response& response) { longPoll(request, response); });
    }

    // Gives an injected fault the same body as one of the emulator's own errors. Only the body is
    // written here; the status is left to the caller.
    void writeFault(const Fault& fault, httplib::Response& response) const override {
        Json body = errorBody(fault.serverErrorCode.empty() ? "INTERNAL_ERROR" : fault.serverErrorCode, "injected");
        if (fault.retryAfter) {
            body["retryAfter"] = *fault.retryAfter;
        }
        response.set_content(body.dump(), "application/json");
    }

    // Changes or reports the emulator's state for a test. False means that the command is unknown,
    // or that an API token's registration was refused or could not be stored.
    bool control(const std::string& command, const Json& arguments, Json& result) override {
        if (command == "registerAPIToken") {
            // An API token as made in the CloudKit console: for one container and one environment, with the
            // address of its Sign In Callback (URL Redirect), or none (the sign-in page then shows the token).
            const std::string token = arguments.value("apiToken", "");
            const std::string container = arguments.value("container", "");
            const std::string environment = arguments.value("environment", "development");
            const std::string callback = arguments.value("signInCallback", "");
            // Only these two environments can be registered because handleDatabase accepts no
            // others. When the argument is absent, development is used.
            if (token.empty() || container.empty() || (environment != "development" && environment != "production")) {
                return false;
            }
            // Held across both the database write and the map update, so that a request sees
            // either the old registration or the new one. The map changes only after the row has
            // been stored.
            std::lock_guard lock(apiTokenMutex_);
            if (!db_->sync([&](fnd::SQLiteConnection& c) {
                    return c.executeUpdate("INSERT OR REPLACE INTO apiTokens VALUES(?, ?, ?, ?)",
                                           {token, container, environment, callback});
                })) {
                return false;
            }
            // Registering the same token, container and environment again replaces the callback.
            apiTokens_[APITokenKey{token, container, environment}] = callback;
        } else if (command == "signIn") {
            // Hands out a session directly, without going through the sign-in page.
            result["ckWebAuthToken"] = newSession();
            result["userRecordName"] = kCloudKitTestUser;
        } else if (command == "revokeSessions") {
            (void)db_->sync(
                [](fnd::SQLiteConnection& c) { return c.executeUpdate("UPDATE sessions SET revoked = 1"); });
        } else if (command == "expireTokens") {
            // Each zone row gets a new epoch, so sync tokens issued earlier stop matching. If the
            // counter moves from 3 to 4, a client presenting "S3.41" is told that its token has
            // expired. The default zone has no row and keeps epoch 0, so its tokens stay valid.
            std::int64_t epoch = nextCounter("epoch");
            (void)db_->sync(
                [&](fnd::SQLiteConnection& c) { return c.executeUpdate("UPDATE zones SET epoch = ?", {epoch}); });
        } else if (command == "quota") {
            // Lowering the quota removes nothing that is stored. It takes effect at the next save
            // in recordsModify, while deletions still go through.
            setSetting("quota", arguments.value("bytes", kDefaultCloudKitQuota));
        } else if (command == "throttle" || command == "unavailable") {
            // The service's documented passing refusals, with the wait it names in the body and the header.
            Fault fault;
            fault.path = arguments.value("path", "/database/");
            fault.count = arguments.value("count", 1);
            fault.status = command == "throttle" ? 429 : 503;
            fault.serverErrorCode = command == "throttle" ? "THROTTLED" : "TRY_AGAIN_LATER";
            if (arguments.contains("retryAfter") && arguments["retryAfter"].is_number()) {
                fault.retryAfter = arguments["retryAfter"].get<double>();
            }
            // The server object carries out the refusal, not this class. It is known only after
            // addRoutes has run, so that call must come before this command.
            server_->addFault(fault);
        } else if (command == "resetConnections") {
            std::lock_guard lock(resetMutex_);
            int count = arguments.value("count", 1);
            // A count of zero or less drops the pending resets of all paths, not just those of the
            // path named.
            if (count <= 0) {
                resets_.clear();
            } else {
                resets_.push_back(PendingReset{arguments.value("path", "/database/"), count});
            }
        } else if (command == "zoneBusy") {
            Fault fault;
            // Zone, record and subscription operations are reached under the private database, so
            // this part of the path covers them and leaves out users/caller and the token routes.
            fault.path = "/private/";
            fault.count = arguments.value("count", 1);
            fault.status = 503;
            fault.serverErrorCode = "ZONE_BUSY";
            if (arguments.contains("retryAfter")) {
                fault.retryAfter = arguments["retryAfter"].get<double>();
            }
            server_->addFault(fault);
        } else if (command == "stats") {
            // Counts live records across all containers and users; rows kept only to report a
            // deletion are left out.
            db_->sync([&](fnd::SQLiteConnection& c) {
                auto rows = c.executeQuery("SELECT COUNT(*) AS n FROM records WHERE deleted = 0");
                result["records"] = rows && !rows->empty() ? (*rows)[0].integerForColumn("n") : 0;
            });
        } else {
            return false;
        }
        return true;
    }

    void stop() override {
        {
            // The flag is set under the mutex the long polls wait with. Otherwise a poll could
            // test the flag, miss the wake-up sent just before it sleeps, and hold up the shutdown
            // until its timeout.
            std::lock_guard lock(pushMutex_);
            stopping_ = true;
        }
        pushChanged_.notify_all();
    }

private:
    // Who a request acts for, built in handleDatabase once the session has been taken. The user
    // comes from the session and not from the request's own words, and the handlers use these
    // values as the keys of their queries.
    struct Caller {
        std::string scope; // "<container>/<environment>"
        std::string container;
        std::string user;
    };

    std::int64_t setting(const std::string& key, std::int64_t fallback) {
        return db_->sync([&](fnd::SQLiteConnection& c) -> std::int64_t {
            auto rows = c.executeQuery("SELECT value FROM settings WHERE key = ?", {key});
            return rows && !rows->empty() ? (*rows)[0].integerForColumn("value") : fallback;
        });
    }
    void setSetting(const std::string& key, std::int64_t value) {
        (void)db_->sync([&](fnd::SQLiteConnection& c) {
            return c.executeUpdate("INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)", {key, value});
        });
    }
    // The next value of a counter; on the database queue.
    static std::int64_t nextCounter(fnd::SQLiteConnection& c, const std::string& key) {
        (void)c.executeUpdate("INSERT OR IGNORE INTO settings(key, value) VALUES(?, 0)", {key});
        (void)c.executeUpdate("UPDATE settings SET value = value + 1 WHERE key = ?", {key});
        // The row is created at 0 and then raised, so the first value handed out is 1. The
        // counters live in the settings table and so carry on after a restart. Inside a
        // transaction that is rolled back, the step is undone along with the rest.
        auto rows = c.executeQuery("SELECT value FROM settings WHERE key = ?", {key});
        return rows && !rows->empty() ? (*rows)[0].integerForColumn("value") : 1;
    }
    // For callers that are not yet on the database queue. Code that already holds a connection
    // uses the static overload, so that the counter moves in the same step or transaction as the
    // rows it numbers.
    std::int64_t nextCounter(const std::string& key) {
        return db_->sync([&](fnd::SQLiteConnection& c) { return nextCounter(c, key); });
    }

    // The column defaults make the new session neither used nor revoked. Sessions started here
    // belong to the one test user.
    std::string newSession() {
        std::string token = randomName(24);
        (void)db_->sync([&](fnd::SQLiteConnection& c) {
            return c.executeUpdate("INSERT INTO sessions(token, user) VALUES(?, ?)", {token, kCloudKitTestUser});
        });
        return token;
    }

    // Takes a web auth token for one request: the user and the token the answer names as its successor, or nullopt
    // when the token is unknown, revoked or already spent. A token is taken once; its successor replaces it. The
    // one exception is a token whose successor was never presented: the answer that carried the successor may have
    // been lost on the way, so the token is taken again and names the same successor. Once the successor is used,
    // the token is forgotten.
    struct SessionUse {
        std::string user;
        std::string successor;
    };
    // Suppose token A is presented: B is created and A is marked used with B as its successor. If
    // the answer is lost and A comes again, B is still unused and is named again. Once B is
    // presented, C is created and A's row is deleted, so A is refused from then on.
    std::optional<SessionUse> useSession(const std::string& token) {
        if (token.empty()) {
            return std::nullopt;
        }
        std::lock_guard lock(sessionMutex_);
        return db_->sync([&](fnd::SQLiteConnection& c) -> std::optional<SessionUse> {
            auto rows =
                c.executeQuery("SELECT user, used, successor FROM sessions WHERE token = ? AND revoked = 0", {token});
            if (!rows || rows->empty()) {
                return std::nullopt;
            }
            const auto& row = (*rows)[0];
            std::string user = row.stringForColumn("user").value_or("");
            if (row.integerForColumn("used") != 0) {
                std::string successor = row.stringForColumn("successor").value_or("");
                auto next = c.executeQuery("SELECT used FROM sessions WHERE token = ? AND revoked = 0", {successor});
                // A successor that was revoked counts as missing, so revoking sessions also closes
                // this second chance for the token before it.
                if (!next || next->empty() || (*next)[0].integerForColumn("used") != 0) {
                    return std::nullopt;
                }
                return SessionUse{user, successor};
            }
            // The successor is stored before the old token is marked as used, so the mark refers
            // to a session that exists.
            std::string successor = randomName(24);
            (void)c.executeUpdate("INSERT INTO sessions(token, user) VALUES(?, ?)", {successor, user});
            (void)c.executeUpdate("UPDATE sessions SET used = 1, successor = ? WHERE token = ?", {successor, token});
            // The token this one succeeded can no longer be taken again.
            (void)c.executeUpdate("DELETE FROM sessions WHERE successor = ? AND used = 1", {token});
            return SessionUse{user, successor};
        });
    }

    // A request whose connection is to break before any answer, if one is pending for its path.
    bool takeReset(const std::string& path) {
        std::lock_guard lock(resetMutex_);
        // The first entry whose path text occurs anywhere in the request's path is charged, in the
        // order the entries were added. An entry with count 2 breaks two requests and is then
        // removed. Returning straight after the erase means the dead iterator is not used again.
        for (auto it = resets_.begin(); it != resets_.end(); ++it) {
            if (path.find(it->path) != std::string::npos) {
                if (--it->count <= 0) {
                    resets_.erase(it);
                }
                return true;
            }
        }
        return false;
    }

    // The Sign In Callback of an API token registered for the container and environment ("" when it has none);
    // nullopt when the token is not registered for them.
    std::optional<std::string> registeredCallback(const std::string& token, const std::string& container,
                                                  const std::string& environment) {
        std::lock_guard lock(apiTokenMutex_);
        auto it = apiTokens_.find(APITokenKey{token, container, environment});
        return it == apiTokens_.end() ? std::nullopt : std::optional(it->second);
    }

    // The sign-in page of an API token: approves the test user at once and sends the browser to the token's Sign In
    // Callback with the new session, whatever callback the address names; without a callback it shows the session.
    void signIn(const httplib::Request& request, httplib::Response& response) {
        // All three parameters must match one registration. An absent parameter arrives as an
        // empty string, which cannot match because registration refuses an empty token or
        // container and an unknown environment.
        auto callback = registeredCallback(request.get_param_value("ckAPIToken"), request.get_param_value("container"),
                                           request.get_param_value("environment"));
        if (!callback) {
            response.status = 400;
            response.set_content("<!DOCTYPE html><html><body><p>This sign-in address names no API token of the "
                                 "container.</p></body></html>",
                                 "text/html; charset=utf-8");
            return;
        }
        std::string token = newSession();
        if (!callback->empty()) {
            response.status = 302;
            // A callback that already has a query gets the session appended with "&"; otherwise a
            // "?" starts one.
            response.set_header("Location", *callback + (callback->find('?') == std::string::npos ? "?" : "&") +
                                                "ckWebAuthToken=" + token);
            return;
        }
        response.set_content("<!DOCTYPE html><html><body><p>Signed in as the test user.</p><p>ckWebAuthToken=" + token +
                                 "</p></body></html>",
                             "text/html; charset=utf-8");
    }

    // The method and the database each operation is documented with ("" for the container's own routes).
    struct Route {
        const char* method;
        const char* database;
    };
    static const std::map<std::string, Route>& routes() {
        // An operation needs both an entry here and a branch in handleDatabase; without the entry
        // it is refused as unknown before the branches are reached.
        static const std::map<std::string, Route> table = {
            {"users/caller", {"GET", "public"}},        {"zones/list", {"GET", "private"}},
            {"zones/modify", {"POST", "private"}},      {"records/modify", {"POST", "private"}},
            {"records/lookup", {"POST", "private"}},    {"changes/zone", {"POST", "private"}},
            {"subscriptions/list", {"GET", "private"}}, {"subscriptions/modify", {"POST", "private"}},
            {"assets/upload", {"POST", "private"}},     {"tokens/create", {"POST", ""}},
            {"tokens/register", {"POST", ""}},
        };
        return table;
    }

    // The order of the checks decides what a refusal costs. A reset, a bad API token or an unknown
    // environment is answered before useSession, so the session token remains good. From
    // useSession on the token is spent, and even a refusal must carry its successor, or the client
    // would be left with a used token.
    void handleDatabase(const httplib::Request& request, httplib::Response& response) {
        if (takeReset(request.path)) {
            // The connection breaks once the answer has begun: nothing is applied and no token is spent.
            response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink&) { return false; });
            return;
        }
        // The first match is the whole path, so the container pattern with its three groups gives
        // 4 entries and the database pattern with four gives 5.
        const bool containerRoute = request.matches.size() == 4;
        const std::string container = request.matches[1];
        const std::string environment = request.matches[2];
        // An empty name equals the empty database listed for the token routes, so those operations
        // are refused under a database, and the others are refused without one.
        const std::string databaseName = containerRoute ? "" : std::string(request.matches[3]);
        const std::string operation = request.matches[containerRoute ? 3 : 4];
        const std::string apiToken = request.get_param_value("ckAPIToken");
        if (apiToken.empty()) {
            return fail(response, "AUTHENTICATION_FAILED", "missing API token");
        }
        if (environment != "development" && environment != "production") {
            return fail(response, "BAD_REQUEST", "unknown environment");
        }
        // An API token is made in the console for one container and one environment.
        if (!registeredCallback(apiToken, container, environment)) {
            return fail(response, "AUTHENTICATION_FAILED",
                        "the API token is not one of the container's for the " + environment + " environment");
        }
        auto session = useSession(request.get_param_value("ckWebAuthToken"));
        if (!session) {
            Json body = errorBody("AUTHENTICATION_REQUIRED", "sign in to continue");
            // The address carries the three values signIn looks up. The environment needs no
            // encoding, since it has already been checked to be one of two plain words.
            body["redirectURL"] = server_->baseURL() + "/signin?ckAPIToken=" + http::percentEncode(apiToken) +
                                  "&container=" + http::percentEncode(container) + "&environment=" + environment;
            return answer(response, 421, body);
        }
        // Every answer to a request that spent the token names its successor, errors included.
        response.set_header(kCloudKitWebAuthTokenHeader, session->successor);
        auto route = routes().find(operation);
        if (route == routes().end() || databaseName != route->second.database) {
            return fail(response, "NOT_FOUND", "unknown operation");
        }
        if (request.method != route->second.method) {
            // Answered directly because fail would turn BAD_REQUEST into status 400 instead of
            // 405.
            return answer(response, 405, errorBody("BAD_REQUEST", "method not allowed"));
        }
        Json body = Json::object();
        if (request.method == "POST") {
            // With exceptions turned off, a bad body yields a discarded value, tested next. A body
            // that is valid JSON but not an object, such as an array, is refused as well, because
            // the handlers look up members by name.
            body = Json::parse(request.body, nullptr, false);
            if (body.is_discarded() || !body.is_object()) {
                return fail(response, "BAD_REQUEST", "the body is not a JSON object");
            }
        }
        Caller caller{container + "/" + environment, container, session->user};
        // The handlers read required members without checking for them first. A missing one or one
        // of the wrong type throws a JSON exception, which becomes a 400 answer here, so new
        // handlers can rely on this as well.
        try {
            if (operation == "users/caller") {
                return answer(response, 200,
                              Json{{"users", Json::array({Json{{"userRecordName", caller.user},
                                                               {"lookupInfo", Json::object()},
                                                               {"nameComponents", Json::object()}}})}});
            }
            if (operation == "zones/list") {
                return zonesList(caller, response);
            }
            if (operation == "zones/modify") {
                return zonesModify(caller, body, response);
            }
            if (operation == "records/modify") {
                return recordsModify(caller, body, response);
            }
            if (operation == "records/lookup") {
                return recordsLookup(caller, body, response);
            }
            if (operation == "changes/zone") {
                return changesZone(caller, body, response);
            }
            if (operation == "subscriptions/list") {
                return subscriptionsList(caller, response);
            }
            if (operation == "subscriptions/modify") {
                return subscriptionsModify(caller, body, response);
            }
            if (operation == "assets/upload") {
                return assetsUpload(caller, body, response);
            }
            if (operation == "tokens/create") {
                return tokensCreate(caller, body, response);
            }
            if (operation == "tokens/register") {
                return tokensRegister(caller, body, response);
            }
        } catch (const Json::exception& exception) {
            return fail(response, "BAD_REQUEST", std::string("malformed request: ") + exception.what());
        }
        fail(response, "NOT_FOUND", "unknown operation");
    }

    // A request without a zoneID means the default zone, but one whose zoneID lacks a zoneName
    // throws and is answered as malformed. This works for whole bodies and for single items such
    // as a subscription or one zone of a change request.
    static std::string zoneNameOf(const Json& body) {
        if (!body.contains("zoneID")) {
            return "_defaultZone";
        }
        return body.at("zoneID").at("zoneName").get<std::string>();
    }
    static Json zoneID(const Caller& caller, const std::string& zone) {
        return Json{{"zoneName", zone}, {"ownerRecordName", caller.user}};
    }

    // The zone's epoch, or nullopt when it does not exist. On the database queue.
    static std::optional<std::int64_t> zoneEpoch(fnd::SQLiteConnection& c, const Caller& caller,
                                                 const std::string& zone) {
        // The default zone exists for each user without a row. Its epoch 0 cannot be mistaken for
        // a created zone's, because the counter starts at 1.
        if (zone == "_defaultZone") {
            return 0;
        }
        auto rows = c.executeQuery("SELECT epoch FROM zones WHERE scope = ? AND user = ? AND name = ?",
                                   {caller.scope, caller.user, zone});
        if (!rows || rows->empty()) {
            return std::nullopt;
        }
        return (*rows)[0].integerForColumn("epoch");
    }

    // Deleted records count too, since their rows stay and receive a new sequence number on
    // deletion.
    static std::int64_t zoneHead(fnd::SQLiteConnection& c, const Caller& caller, const std::string& zone) {
        auto rows = c.executeQuery("SELECT MAX(seq) AS head FROM records WHERE scope = ? AND user = ? AND zone = ?",
                                   {caller.scope, caller.user, zone});
        return rows && !rows->empty() ? (*rows)[0].integerForColumn("head") : 0;
    }

    void zonesList(const Caller& caller, httplib::Response& response) {
        Json zones = Json::array({Json{{"zoneID", zoneID(caller, "_defaultZone")}, {"atomic", true}}});
        db_->sync([&](fnd::SQLiteConnection& c) {
            auto rows = c.executeQuery("SELECT name, epoch FROM zones WHERE scope = ? AND user = ? ORDER BY name",
                                       {caller.scope, caller.user});
            for (const auto& row : rows.value_or(std::vector<fnd::SQLiteRow>{})) {
                std::string name = row.stringForColumn("name").value_or("");
                // The token stands at the zone's newest change, so a client that starts from it
                // receives only what is written later.
                zones.push_back(
                    Json{{"zoneID", zoneID(caller, name)},
                         {"syncToken", makeSyncToken(row.integerForColumn("epoch"), zoneHead(c, caller, name))},
                         {"atomic", true}});
            }
        });
        answer(response, 200, Json{{"zones", zones}});
    }

    void zonesModify(const Caller& caller, const Json& body, httplib::Response& response) {
        Json results = Json::array();
        for (const auto& operation : body.at("operations")) {
            std::string type = operation.at("operationType").get<std::string>();
            std::string zone = operation.at("zone").at("zoneID").at("zoneName").get<std::string>();
            // Zone names obey the same rule as record names. The default zone can be neither
            // created nor deleted, because it exists without a row. The refusal becomes this
            // operation's result, and the loop goes on with the next one.
            if (!validRecordName(zone) || zone == "_defaultZone") {
                results.push_back(errorBody("BAD_REQUEST", "invalid zone name"));
                continue;
            }
            // Each operation runs in a database step of its own, so there is no all-or-nothing
            // here: an earlier success stands when a later operation is refused.
            db_->sync([&](fnd::SQLiteConnection& c) {
                if (type == "create") {
                    // Creating an existing zone returns it unchanged.
                    if (!zoneEpoch(c, caller, zone)) {
                        // A new epoch is needed even for a name used before. If a zone with epoch
                        // 3 is deleted and made again with epoch 4, the old token "S3.41" is
                        // reported as expired instead of silently skipping the new zone's changes.
                        std::int64_t epoch = nextCounter(c, "epoch");
                        (void)c.executeUpdate(
                            "INSERT INTO zones(scope, user, name, epoch, created) VALUES(?, ?, ?, ?, ?)",
                            {caller.scope, caller.user, zone, epoch, nowMilliseconds()});
                    }
                    results.push_back(Json{{"zoneID", zoneID(caller, zone)}, {"atomic", true}});
                } else if (type == "delete") {
                    // Deleting a zone removes its record rows outright, leaving nothing to report
                    // each deletion with; a client learns of it from ZONE_NOT_FOUND. The return
                    // below leaves only the lambda, so later operations still run.
                    if (!zoneEpoch(c, caller, zone)) {
                        Json error = errorBody("ZONE_NOT_FOUND", "no such zone");
                        error["zoneID"] = zoneID(caller, zone);
                        results.push_back(error);
                        return;
                    }
                    (void)c.executeUpdate("DELETE FROM records WHERE scope = ? AND user = ? AND zone = ?",
                                          {caller.scope, caller.user, zone});
                    (void)c.executeUpdate("DELETE FROM zones WHERE scope = ? AND user = ? AND name = ?",
                                          {caller.scope, caller.user, zone});
                    results.push_back(Json{{"zoneID", zoneID(caller, zone)}, {"deleted", true}});
                } else {
                    results.push_back(errorBody("BAD_REQUEST", "unknown zone operation"));
                }
            });
        }
        answer(response, 200, Json{{"zones", results}});
    }

    // Appends the record as the service answers it, with only `desiredKeys` among its fields when given. Written as
    // text: the stored fields are copied member by member, and only asset fields are rebuilt (with the address to
    // download them), since building JSON values for every record of a change batch cost more than the rest of it.
    void appendRecord(std::string& out, const Caller& caller, const RecordRow& row,
                      const std::optional<std::vector<std::string>>& desiredKeys) const {
        // Builds the object in a fixed order, leaving each nested object open for the next piece
        // of text to close. Pieces therefore cannot be reordered or dropped on their own without
        // unbalancing the braces.
        out += "{\"recordName\":";
        appendJSONString(out, row.name);
        out += ",\"recordType\":";
        appendJSONString(out, row.type);
        out += ",\"recordChangeTag\":";
        appendJSONString(out, row.tag);
        out += ",\"zoneID\":{\"zoneName\":";
        appendJSONString(out, row.zone);
        out += ",\"ownerRecordName\":";
        appendJSONString(out, caller.user);
        // Each round begins by closing the object before it: the first closes zoneID, the second
        // closes created. The modified object is closed by the line after the loop.
        for (auto [name, timestamp] : {std::pair{"created", row.created}, std::pair{"modified", row.modified}}) {
            out += "},\"";
            out += name;
            out += "\":{\"timestamp\":";
            out += std::to_string(timestamp);
            out += ",\"userRecordName\":";
            appendJSONString(out, caller.user);
        }
        out += row.deleted ? "},\"deleted\":true,\"fields\":{" : "},\"deleted\":false,\"fields\":{";
        // Marks where the fields begin, both to tell whether a comma is due and to cut the output
        // back if the stored text proves unreadable halfway through.
        const std::size_t fieldsStart = out.size();
        auto appendField = [&](std::string_view key, std::string_view value) {
            if (desiredKeys && std::find(desiredKeys->begin(), desiredKeys->end(), key) == desiredKeys->end()) {
                return;
            }
            // The comma depends on what has been written, not on the member's position, since a
            // field left out by desiredKeys writes nothing. With a, b and c stored and only c
            // wanted, c must come without a comma.
            if (out.size() != fieldsStart) {
                out += ',';
            }
            out += key;
            out += ':';
            // Recognises an asset by its leading text alone, which works because storedFields
            // writes type before value and the text is stored without spaces. A change to that
            // stored form must be made here as well.
            if (value.starts_with(R"({"type":"ASSETID","value":{)")) {
                appendAssetField(out, value);
            } else {
                out += value;
            }
        };
        if (!forEachMember(row.fields, appendField)) {
            // Not in the compact form the emulator writes: read through the JSON library (nothing when unreadable).
            out.resize(fieldsStart);
            // Parsing and writing the text out again yields the compact form forEachMember needs.
            // Unreadable text gives a discarded value that is not an object, so the record is
            // answered with empty fields instead of failing the request.
            Json stored = Json::parse(row.fields, nullptr, false);
            if (stored.is_object() && !forEachMember(stored.dump(), appendField)) {
                out.resize(fieldsStart);
            }
        }
        out += "}}";
    }

    // The record as JSON, for the answers that go on to change it.
    Json recordJSON(const Caller& caller, const RecordRow& row,
                    const std::optional<std::vector<std::string>>& desiredKeys) const {
        std::string text;
        // Goes through appendRecord so that a saved record is answered in the same form as one
        // looked up or listed among the changes.
        appendRecord(text, caller, row, desiredKeys);
        return Json::parse(text);
    }

    // An asset field as answered: its checksum and size, and the address it is downloaded from.
    void appendAssetField(std::string& out, std::string_view stored) const {
        Json field = Json::parse(stored, nullptr, false);
        const Json asset = field.is_object() ? field.value("value", Json::object()) : Json::object();
        // The stored value is replaced as a whole: the blob's id leaves only as the last part of
        // the download address, which the download route reads back. The address is built at
        // answer time, so stored records do not depend on the server's base address.
        field["value"] = Json{{"fileChecksum", asset.value("fileChecksum", "")},
                              {"size", asset.value("size", 0)},
                              {"downloadURL", server_->baseURL() + "/assets/" + asset.value("blob", "")}};
        out += field.dump();
    }

    // The name lets the client match the error to the record it sent, and the serverErrorCode
    // inside marks the item as failed for an atomic batch.
    static Json recordError(const std::string& name, const std::string& code, const std::string& reason) {
        Json error = errorBody(code, reason);
        error["recordName"] = name;
        return error;
    }

    // Checks and rewrites the fields of a saved record: asset fields must name an uploaded blob of this user.
    // Returns the stored form and adds the assets' sizes to `size`; nullopt with a reason for a bad field.
    std::optional<Json> storedFields(fnd::SQLiteConnection& c, const Caller& caller, const Json& fields,
                                     std::int64_t& size, std::string& reason, std::vector<std::string>& removed) {
        // On failure the size and the removed keys may already be partly filled, so a caller must
        // discard them along with the result.
        Json stored = Json::object();
        if (!fields.is_object()) {
            reason = "fields must be a dictionary";
            return std::nullopt;
        }
        for (const auto& [key, field] : fields.items()) {
            if (!field.is_object() || !field.contains("value")) {
                reason = "field " + key + " has no value";
                return std::nullopt;
            }
            if (field["value"].is_null()) {
                // A null value removes the field.
                removed.push_back(key);
                continue;
            }
            // A field counts as an asset when it says so or when its value holds a receipt, so the
            // type may be left out.
            if (field.value("type", "") == "ASSETID" ||
                (field["value"].is_object() && field["value"].contains("receipt"))) {
                const Json& value = field["value"];
                std::string receipt = value.is_object() ? value.value("receipt", "") : "";
                // The size is empty from the moment an upload address is handed out until the file
                // arrives, so requiring one refuses a field that names a slot not yet filled. The
                // user condition refuses another user's file.
                auto rows =
                    c.executeQuery("SELECT size, checksum FROM blobs WHERE id = ? AND user = ? AND size IS NOT NULL",
                                   {receipt, caller.user});
                if (!rows || rows->empty()) {
                    reason = "asset " + key + " names no uploaded file";
                    return std::nullopt;
                }
                std::int64_t blobSize = (*rows)[0].integerForColumn("size");
                // Counted for each field, so a record that names one blob in two fields is charged
                // for it twice.
                size += blobSize;
                // Size and checksum are taken from the upload's own row rather than from the
                // request, so what a client states about the file has no effect.
                stored[key] = Json{{"type", "ASSETID"},
                                   {"value",
                                    {{"blob", receipt},
                                     {"size", blobSize},
                                     {"fileChecksum", (*rows)[0].stringForColumn("checksum").value_or("")}}}};
            } else {
                stored[key] = field;
            }
        }
        return stored;
    }

    // Applies the batch inside one transaction and gathers one outcome after another in request
    // order. An operation that fails a check adds its error and lets the loop go on; whether the
    // others are kept is decided after the loop.
    void recordsModify(const Caller& caller, const Json& body, httplib::Response& response) {
        std::string zone = zoneNameOf(body);
        const auto desiredKeys = desiredKeysOf(body);
        // A batch is atomic unless the request says otherwise, and only in a custom zone.
        const bool atomic = body.value("atomic", true) && zone != "_defaultZone";
        Json results = Json::array();
        bool changed = false;
        bool zoneMissing = false;
        bool rolledBack = false;
        (void)db_->inTransaction([&](fnd::SQLiteConnection& c) {
            if (!zoneEpoch(c, caller, zone)) {
                zoneMissing = true;
                return false;
            }
            // Read once inside the transaction, so the whole batch is measured against the same
            // limit.
            std::int64_t quota = [&] {
                auto rows = c.executeQuery("SELECT value FROM settings WHERE key = 'quota'");
                return rows && !rows->empty() ? (*rows)[0].integerForColumn("value") : kDefaultCloudKitQuota;
            }();
            // What the user's records take, read once and kept up to date through the batch.
            std::int64_t used = [&] {
                // The sum covers the user's records in every container, environment and zone,
                // because it is limited only by user.
                auto rows = c.executeQuery("SELECT COALESCE(SUM(size), 0) AS used FROM records WHERE user = ? AND "
                                           "deleted = 0",
                                           {caller.user});
                return rows && !rows->empty() ? (*rows)[0].integerForColumn("used") : 0;
            }();
            for (const auto& operation : body.at("operations")) {
                std::string type = operation.value("operationType", "");
                const Json& record = operation.at("record");
                std::string name;
                if (record.contains("recordName") && record["recordName"].is_string()) {
                    name = record["recordName"].get<std::string>();
                } else if (type == "create") {
                    // The service names a new record that comes without a name: a random UUID, told in the answer.
                    name = fnd::UUID().string();
                } else {
                    results.push_back(recordError("", "BAD_REQUEST", "the operation names no record"));
                    continue;
                }
                if (!validRecordName(name)) {
                    results.push_back(recordError(name, "BAD_REQUEST", "invalid record name"));
                    continue;
                }
                std::string tag = record.contains("recordChangeTag") && record["recordChangeTag"].is_string()
                                      ? record["recordChangeTag"].get<std::string>()
                                      : "";
                auto rows =
                    c.executeQuery("SELECT * FROM records WHERE scope = ? AND user = ? AND zone = ? AND name = ?",
                                   {caller.scope, caller.user, zone, name});
                std::optional<fnd::SQLiteRow> existing;
                // A deleted record's row is treated as absent: its name can be created again, and
                // updating or deleting it reports NOT_FOUND.
                if (rows && !rows->empty() && (*rows)[0].integerForColumn("deleted") == 0) {
                    existing = (*rows)[0];
                }
                std::string currentTag = existing ? existing->stringForColumn("tag").value_or("") : "";
                // Tests for a prefix, so forceUpdate, forceReplace and forceDelete all skip the
                // change tag comparison below. Misspelt names starting with force do too, but are
                // refused further down as unknown types.
                bool force = type.rfind("force", 0) == 0;
                bool isDelete = type == "delete" || type == "forceDelete";
                // The replace types are left out on purpose of this test: for a missing record
                // they go on and create it.
                if ((type == "update" || type == "forceUpdate" || isDelete) && !existing) {
                    results.push_back(recordError(name, "NOT_FOUND", "record not found"));
                    continue;
                }
                if (type == "create" && existing) {
                    results.push_back(recordError(name, "EXISTS", "the record already exists"));
                    continue;
                }
                // Suppose two clients read a record with tag a1. The first saves it and the tag
                // becomes b2; the second still sends a1 and gets CONFLICT instead of overwriting.
                // A request without a tag compares as empty and conflicts in the same way.
                if (!force && existing && type != "create" && tag != currentTag) {
                    results.push_back(recordError(name, "CONFLICT", "record changed on the server"));
                    continue;
                }
                if (type != "create" && type != "update" && type != "forceUpdate" && type != "replace" &&
                    type != "forceReplace" && !isDelete) {
                    results.push_back(recordError(name, "BAD_REQUEST", "unknown operation type"));
                    continue;
                }
                // Taken only after the checks above, from one counter shared by all zones. Numbers
                // in a zone therefore have gaps, and so does a later refusal for a bad field or
                // the quota. Sync tokens rely only on the order, not on consecutive values.
                std::int64_t seq = nextCounter(c, "seq");
                std::int64_t now = nowMilliseconds();
                std::string newTag = randomName(6);
                const std::int64_t previousSize = existing ? existing->integerForColumn("size") : 0;
                if (isDelete) {
                    // The row stays, flagged as deleted and with a new sequence number, so that
                    // changesZone can pass the deletion on to clients with older tokens. Its size
                    // becomes 0, which frees the space for later operations of the same batch.
                    used -= previousSize;
                    (void)c.executeUpdate(
                        "UPDATE records SET deleted = 1, fields = '{}', size = 0, seq = ?, "
                        "modified = ?, tag = ? WHERE scope = ? AND user = ? AND zone = ? AND name = ?",
                        {seq, now, newTag, caller.scope, caller.user, zone, name});
                    results.push_back(Json{{"recordName", name}, {"deleted", true}});
                    changed = true;
                    continue;
                }
                std::string reason;
                std::int64_t size = 0;
                std::vector<std::string> removed;
                auto fields = storedFields(c, caller, record.value("fields", Json::object()), size, reason, removed);
                if (!fields) {
                    results.push_back(recordError(name, "BAD_REQUEST", reason));
                    continue;
                }
                // Updates without every field keep the others.
                if (existing && (type == "update" || type == "forceUpdate")) {
                    // With a, b and c stored, an update that sends a new a and a null b keeps the
                    // new a and the old c, and drops b. The replace types skip this merge, so they
                    // leave only the fields they send.
                    Json old = Json::parse(existing->stringForColumn("fields").value_or("{}"), nullptr, false);
                    if (old.is_object()) {
                        for (auto& [key, value] : old.items()) {
                            if (!fields->contains(key) &&
                                std::find(removed.begin(), removed.end(), key) == removed.end()) {
                                (*fields)[key] = value;
                                if (value.value("type", "") == "ASSETID") {
                                    // storedFields counted only the assets sent now, so the ones
                                    // carried over from the old record must be added, or the
                                    // record would shrink in the quota sum while still holding
                                    // them.
                                    size += value["value"].value("size", 0);
                                }
                            }
                        }
                    }
                }
                std::string text = fields->dump();
                // A record is charged for its assets plus the length of its fields' JSON text,
                // including fields kept by the merge. This is why the text is made only after
                // merging.
                size += static_cast<std::int64_t>(text.size());
                // The old version's size is taken off first, as it is about to be replaced. With a
                // quota of 1000, 900 used and an old size of 200, a new size of 300 makes exactly
                // 1000 and is accepted, while 350 makes 1050 and is refused.
                if (used - previousSize + size > quota) {
                    results.push_back(recordError(name, "QUOTA_EXCEEDED", "the user's storage is full"));
                    continue;
                }
                // Changed only once the operation is accepted, so a refused one does not use up
                // room for those after it.
                used += size - previousSize;
                // An update or replacement keeps the original creation time. A record made again
                // after a deletion gets the present time, because its old row does not count as
                // existing.
                std::int64_t created = rows && !rows->empty() && existing ? existing->integerForColumn("created") : now;
                (void)c.executeUpdate(
                    "INSERT OR REPLACE INTO records(scope, user, zone, name, type, tag, fields, created, modified, "
                    "deleted, seq, size) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
                    {caller.scope, caller.user, zone, name, record.value("recordType", ""), newTag, text, created, now,
                     seq, size});
                (void)c.executeQueryInPlace(std::string("SELECT ") + kRecordColumns +
                                                " FROM records WHERE scope = ? AND user = ? AND zone = ? AND name = ?",
                                            {caller.scope, caller.user, zone, name},
                                            [&](const fnd::SQLiteColumns& saved) {
                                                // The answer is built from the row as just stored,
                                                // so it shows the new tag, the times and the merged
                                                // fields. It becomes a JSON value here, before the
                                                // row's text goes away.
                                                results.push_back(recordJSON(caller, RecordRow(saved), desiredKeys));
                                                return false;
                                            });
                changed = true;
            }
            // In the default zone, or when the request turns atomic off, failures are only
            // reported and the other operations are committed.
            if (atomic && std::any_of(results.begin(), results.end(),
                                      [](const Json& item) { return item.contains("serverErrorCode"); })) {
                // All or nothing: the operations that would have applied fail with the batch, the failing ones
                // keep their own reasons, and the transaction is rolled back.
                for (auto& item : results) {
                    if (!item.contains("serverErrorCode")) {
                        // The record's name is taken over from the successful result, so the
                        // client still learns which operation was undone.
                        item = recordError(item.value("recordName", ""), "ATOMIC_ERROR",
                                           "another operation of the atomic batch failed");
                    }
                }
                rolledBack = true;
                return false;
            }
            return true;
        });
        if (zoneMissing) {
            return fail(response, "ZONE_NOT_FOUND", "no such zone");
        }
        // Done after the transaction has ended, so a client woken by the push finds the change
        // when it fetches. The changed flag alone is not enough, as it stays set when an atomic
        // batch is rolled back.
        if (changed && !rolledBack) {
            notifyChange(caller, zone);
        }
        // The request succeeds with 200 even if each operation failed; clients must look at the
        // single items for errors.
        answer(response, 200, Json{{"records", results}});
    }

    void recordsLookup(const Caller& caller, const Json& body, httplib::Response& response) {
        std::string zone = zoneNameOf(body);
        const auto desiredKeys = desiredKeysOf(body);
        std::string records;
        bool zoneMissing = false;
        db_->sync([&](fnd::SQLiteConnection& c) {
            if (!zoneEpoch(c, caller, zone)) {
                zoneMissing = true;
                return;
            }
            for (const auto& wanted : body.at("records")) {
                std::string name = wanted.at("recordName").get<std::string>();
                // Testing for earlier text is enough to place the commas, because each name asked
                // for adds something: its record or an error.
                if (!records.empty()) {
                    records += ',';
                }
                const std::size_t before = records.size();
                (void)c.executeQueryInPlace(std::string("SELECT ") + kRecordColumns +
                                                " FROM records WHERE scope = ? AND user = ? AND zone = ? AND name = ? "
                                                "AND deleted = 0",
                                            {caller.scope, caller.user, zone, name},
                                            [&](const fnd::SQLiteColumns& row) {
                                                appendRecord(records, caller, RecordRow(row), desiredKeys);
                                                return false;
                                            });
                // No growth means that the query gave no row, either because the name is unknown
                // or because the record is deleted. Comparing lengths avoids a separate flag set
                // by the row callback.
                if (records.size() == before) {
                    records += recordError(name, "NOT_FOUND", "record not found").dump();
                }
            }
        });
        if (zoneMissing) {
            return fail(response, "ZONE_NOT_FOUND", "no such zone");
        }
        response.status = 200;
        response.set_content("{\"records\":[" + records + "]}", "application/json");
    }

    // The changes of the zones a request names, written as text (the records' part is most of a large answer).
    void changesZone(const Caller& caller, const Json& body, httplib::Response& response) {
        std::string zones;
        for (const auto& request : body.at("zones")) {
            std::string zone = zoneNameOf(request);
            const auto desiredKeys = desiredKeysOf(request);
            // Without a limit a batch holds 200 records. A request for 0 is raised to 1, so that
            // the client still makes progress, and one for 500 is cut to 200.
            int limit = std::clamp(request.value("resultsLimit", kMaxResultsLimit), 1, kMaxResultsLimit);
            if (!zones.empty()) {
                zones += ',';
            }
            // An error takes the place of this zone's entry only, and the loop continues with the
            // other zones. The zoneID tells the client which one failed.
            auto zoneError = [&](const std::string& code, const std::string& reason) {
                Json error = errorBody(code, reason);
                error["zoneID"] = zoneID(caller, zone);
                zones += error.dump();
            };
            db_->sync([&](fnd::SQLiteConnection& c) {
                auto epoch = zoneEpoch(c, caller, zone);
                if (!epoch) {
                    return zoneError("ZONE_NOT_FOUND", "no such zone");
                }
                // Without a token the feed starts at the beginning: sequence numbers start at 1,
                // so all rows lie after 0.
                std::int64_t after = 0;
                if (request.contains("syncToken") && !request["syncToken"].is_null()) {
                    std::int64_t tokenEpoch = 0;
                    if (!request["syncToken"].is_string() ||
                        !readSyncToken(request["syncToken"].get<std::string>(), tokenEpoch, after)) {
                        return zoneError("BAD_REQUEST", "malformed sync token");
                    }
                    // A different epoch means that the token belongs to an earlier history of the
                    // zone, so its sequence number says nothing about what the client has. The
                    // client has to begin again without a token.
                    if (tokenEpoch != *epoch) {
                        return zoneError("CHANGE_TOKEN_EXPIRED", "the sync token has expired");
                    }
                }
                // One row more than the batch holds tells whether more are coming.
                std::string records;
                int count = 0;
                bool more = false;
                // Starts at the client's own position, so an answer without changes does not move
                // the token backwards.
                std::int64_t last = after;
                (void)c.executeQueryInPlace(
                    std::string("SELECT ") + kRecordColumns +
                        " FROM records WHERE scope = ? AND user = ? AND zone = ? AND seq > ? ORDER BY seq LIMIT ?",
                    {caller.scope, caller.user, zone, after, limit + 1}, [&](const fnd::SQLiteColumns& columns) {
                        // With a limit of 2 and rows numbered 5, 8 and 9 waiting, three rows are
                        // asked for. Rows 5 and 8 are written, and 9 only sets the flag. The token
                        // then ends at 8, so the next request starts with 9.
                        if (count == limit) {
                            more = true;
                            return false;
                        }
                        const RecordRow row(columns);
                        if (count++ > 0) {
                            records += ',';
                        }
                        last = row.seq;
                        // A deletion is reduced to its name, whatever desiredKeys says. It is
                        // reported even to a client that starts without a token and has not seen
                        // the record.
                        if (row.deleted) {
                            records += "{\"recordName\":";
                            appendJSONString(records, row.name);
                            records += ",\"deleted\":true}";
                        } else {
                            appendRecord(records, caller, row, desiredKeys);
                        }
                        return true;
                    });
                // Only a complete answer may move to the zone's head; with more rows waiting, that
                // would skip them. The head is read in the same database step as the rows, and the
                // maximum keeps a token that is already further along from going back.
                if (!more) {
                    last = std::max(last, zoneHead(c, caller, zone));
                }
                zones += "{\"zoneID\":" + zoneID(caller, zone).dump() + ",\"syncToken\":\"" +
                         makeSyncToken(*epoch, last) + "\",\"moreComing\":" + (more ? "true" : "false") +
                         ",\"records\":[" + records + "]}";
            });
        }
        response.status = 200;
        response.set_content("{\"zones\":[" + zones + "]}", "application/json");
    }

    void subscriptionsList(const Caller& caller, httplib::Response& response) {
        Json subscriptions = Json::array();
        db_->sync([&](fnd::SQLiteConnection& c) {
            auto rows = c.executeQuery("SELECT body FROM subscriptions WHERE scope = ? AND user = ? ORDER BY id",
                                       {caller.scope, caller.user});
            for (const auto& row : rows.value_or(std::vector<fnd::SQLiteRow>{})) {
                // The bodies come back as subscriptionsModify stored them, including an id it
                // assigned itself.
                subscriptions.push_back(Json::parse(row.stringForColumn("body").value_or("{}"), nullptr, false));
            }
        });
        answer(response, 200, Json{{"subscriptions", subscriptions}});
    }

    void subscriptionsModify(const Caller& caller, const Json& body, httplib::Response& response) {
        Json results = Json::array();
        db_->sync([&](fnd::SQLiteConnection& c) {
            for (const auto& operation : body.at("operations")) {
                std::string type = operation.at("operationType").get<std::string>();
                // A copy, because an assigned id may have to be written into it before it is
                // stored and answered.
                Json subscription = operation.at("subscription");
                std::string id = subscription.value("subscriptionID", "");
                if (type == "delete") {
                    (void)c.executeUpdate("DELETE FROM subscriptions WHERE scope = ? AND user = ? AND id = ?",
                                          {caller.scope, caller.user, id});
                    // The count refers to the latest statement on this connection, so it must be
                    // read before another one runs.
                    if (c.changes() == 0) {
                        Json error = errorBody("NOT_FOUND", "no such subscription");
                        error["subscriptionID"] = id;
                        results.push_back(error);
                    } else {
                        results.push_back(Json{{"subscriptionID", id}, {"deleted", true}});
                    }
                    continue;
                }
                if (id.empty()) {
                    id = randomName(16);
                    subscription["subscriptionID"] = id;
                }
                // The zone is stored in a column of its own because notifyChange selects
                // subscriptions by it. One saved without a zoneID stays listed but matches no
                // zone's changes.
                std::string zone = subscription.contains("zoneID") ? zoneNameOf(subscription) : "";
                (void)c.executeUpdate(
                    "INSERT OR REPLACE INTO subscriptions(scope, user, id, zone, body) VALUES(?, ?, ?, ?, ?)",
                    {caller.scope, caller.user, id, zone, subscription.dump()});
                results.push_back(subscription);
            }
        });
        answer(response, 200, Json{{"subscriptions", results}});
    }

    void assetsUpload(const Caller& caller, const Json& body, httplib::Response& response) {
        Json tokens = Json::array();
        for (const auto& token : body.at("tokens")) {
            // First of three steps: this row reserves an id for the user with no size yet, upload
            // fills in size and checksum when the file arrives, and storedFields then accepts the
            // id as a receipt. The reservation is made before its address is given out.
            std::string id = randomName(16);
            (void)db_->sync([&](fnd::SQLiteConnection& c) {
                return c.executeUpdate("INSERT INTO blobs(id, user) VALUES(?, ?)", {id, caller.user});
            });
            // The record and field names are only echoed, so that the client can tell which
            // address is for which file. They are not stored, and the file may end up in a
            // different field.
            tokens.push_back(Json{{"recordName", token.value("recordName", "")},
                                  {"fieldName", token.value("fieldName", "")},
                                  {"url", server_->baseURL() + "/upload/" + id}});
        }
        answer(response, 200, Json{{"tokens", tokens}});
    }

    void upload(const httplib::Request& request, httplib::Response& response) {
        std::string id = request.matches[1];
        bool known = db_->sync([&](fnd::SQLiteConnection& c) {
            // Only a slot that has no size yet is accepted, so an id that already holds a file is
            // answered with NOT_FOUND and its contents stay as they are.
            auto rows = c.executeQuery("SELECT id FROM blobs WHERE id = ? AND size IS NULL", {id});
            return rows && !rows->empty();
        });
        if (!known) {
            return fail(response, "NOT_FOUND", "no such upload");
        }
        fs::path file = blobs_ / id;
        // The body is first written under another name and then renamed, so that a download finds
        // either a whole file or none.
        fs::path temporary = blobs_ / (id + ".part");
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
            // Flushing brings write errors, such as a full disk, to light before the file is given
            // its final name. The enclosing block also closes the stream before the rename.
            if (!out.flush()) {
                return fail(response, "INTERNAL_ERROR", "cannot store the upload");
            }
        }
        // The rename comes before the database update: a blob row gets its size only once the file
        // is in place, so a record cannot name a file that is not there yet.
        fs::rename(temporary, file);
        std::string checksum = fileChecksum(request.body);
        auto size = static_cast<std::int64_t>(request.body.size());
        (void)db_->sync([&](fnd::SQLiteConnection& c) {
            return c.executeUpdate("UPDATE blobs SET size = ?, checksum = ? WHERE id = ?", {size, checksum, id});
        });
        // The receipt is the upload's id. The client sends it back as the receipt in a field's
        // value, where storedFields looks it up.
        answer(response, 200,
               Json{{"singleFile",
                     {{"receipt", id},
                      {"size", size},
                      {"fileChecksum", checksum},
                      {"wrappingKey", ""},
                      {"referenceChecksum", ""}}}});
    }

    void download(const httplib::Request& request, httplib::Response& response) {
        std::string id = request.matches[1];
        fs::path file = blobs_ / id;
        std::ifstream in(file, std::ios::binary);
        // An upload still being written has a different name, so it is reported as missing like an
        // unknown id.
        if (!in) {
            return fail(response, "NOT_FOUND", "no such asset");
        }
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        response.set_content(bytes, "application/octet-stream");
    }

    void tokensCreate(const Caller& caller, const Json& body, httplib::Response& response) {
        std::string environment = body.value("apnsEnvironment", "");
        if (environment != "development" && environment != "production") {
            return fail(response, "BAD_REQUEST", "apnsEnvironment must be development or production");
        }
        // The token starts out unregistered through the column's default, and notifyChange passes
        // it over until tokensRegister marks it. The environment is checked and echoed but not
        // stored with it.
        std::string token = randomName(16);
        (void)db_->sync([&](fnd::SQLiteConnection& c) {
            return c.executeUpdate("INSERT INTO pushTokens(token, scope, user) VALUES(?, ?, ?)",
                                   {token, caller.scope, caller.user});
        });
        answer(response, 200,
               Json{{"apnsEnvironment", environment},
                    {"apnsToken", token},
                    {"webcourierURL", server_->baseURL() + "/push/" + token}});
    }

    void tokensRegister(const Caller& caller, const Json& body, httplib::Response& response) {
        std::string token = body.at("apnsToken").get<std::string>();
        std::string environment = body.at("apnsEnvironment").get<std::string>();
        if (environment != "development" && environment != "production") {
            return fail(response, "BAD_REQUEST", "apnsEnvironment must be development or production");
        }
        bool known = db_->sync([&](fnd::SQLiteConnection& c) {
            (void)c.executeUpdate("UPDATE pushTokens SET registered = 1 WHERE token = ? AND user = ?",
                                  {token, caller.user});
            // The update doubles as the lookup: no affected row means that the token is unknown or
            // belongs to another user. Registering again also succeeds, since SQLite counts
            // matched rows even if their values stay the same.
            return c.changes() > 0;
        });
        if (!known) {
            return fail(response, "NOT_FOUND", "unknown push token");
        }
        answer(response, 200, Json{{"apnsToken", token}});
    }

    // A push to every registered token of the user for each subscription on the zone.
    void notifyChange(const Caller& caller, const std::string& zone) {
        // The names are copied out of the database first and the queues are filled afterwards, so
        // the push mutex is not held during database work.
        std::vector<std::string> subscriptions, tokens;
        db_->sync([&](fnd::SQLiteConnection& c) {
            auto subs = c.executeQuery("SELECT id FROM subscriptions WHERE scope = ? AND user = ? AND zone = ?",
                                       {caller.scope, caller.user, zone});
            for (const auto& row : subs.value_or(std::vector<fnd::SQLiteRow>{})) {
                subscriptions.push_back(row.stringForColumn("id").value_or(""));
            }
            auto rows = c.executeQuery("SELECT token FROM pushTokens WHERE scope = ? AND user = ? AND registered = 1",
                                       {caller.scope, caller.user});
            for (const auto& row : rows.value_or(std::vector<fnd::SQLiteRow>{})) {
                tokens.push_back(row.stringForColumn("token").value_or(""));
            }
        });
        if (subscriptions.empty() || tokens.empty()) {
            return;
        }
        {
            std::lock_guard lock(pushMutex_);
            for (const auto& subscription : subscriptions) {
                for (const auto& token : tokens) {
                    // Creates the channel if needed, so a note queued before the client's first
                    // poll waits for it.
                    auto& queue = channels_[token].pending;
                    // One waiting notification per subscription is enough: they only say "fetch".
                    bool waiting = std::any_of(queue.begin(), queue.end(), [&](const Json& note) {
                        // Indexing a const JSON value requires the member to exist. The notes
                        // built below all have this path, and a new kind of note in these queues
                        // would need it too.
                        return note["ck"]["fet"]["sid"] == subscription;
                    });
                    if (!waiting) {
                        // Three saves before the next poll leave one note for each subscription
                        // and token. With two subscriptions on the zone and three registered
                        // tokens, at most six notes are added here.
                        queue.push_back(
                            Json{{"aps", {{"content-available", 1}}},
                                 {"ck",
                                  {{"ce", 2},
                                   {"cid", caller.container},
                                   {"nid", randomName(16)},
                                   {"ckuserid", caller.user},
                                   {"fet", {{"sid", subscription}, {"zid", zone}, {"zoid", caller.user}}}}}});
                    }
                }
            }
        }
        // All polls share one condition variable, so each of them is woken and checks its own
        // channel again; those without a note go back to waiting for the rest of their time.
        pushChanged_.notify_all();
    }

    void longPoll(const httplib::Request& request, httplib::Response& response) {
        std::string token = request.matches[1];
        double seconds = kDefaultPollSeconds;
        if (request.has_param("timeout")) {
            // Text that is not a number reads as 0, which means a single look at the queue without
            // waiting. Longer waits are cut to 300 seconds.
            seconds = std::clamp(std::atof(request.get_param_value("timeout").c_str()), 0.0, 300.0);
        }
        std::unique_lock lock(pushMutex_);
        // The reference outlives the wait below, during which the mutex is released. This holds
        // because std::map does not move its entries when others are added, and no code here
        // removes channels.
        auto& channel = channels_[token];
        pushChanged_.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return stopping_ || !channel.pending.empty(); });
        // Reached with an empty queue after a timeout or when the emulator is stopping. A note
        // that is already queued is still delivered during a stop.
        if (channel.pending.empty()) {
            response.status = 204;
            return;
        }
        // One note is answered per poll, and it leaves the queue before the answer is sent.
        // Further notes wait for the following polls.
        Json note = channel.pending.front();
        channel.pending.pop_front();
        answer(response, 200, note);
    }

    // A planned run of broken connections: path is text to be found anywhere in a request's path,
    // and count is how many requests are still to break. It is at least 1 while queued.
    struct PendingReset {
        std::string path;
        int count;
    };

    // An API token's registration: the token, its container and its environment.
    struct APITokenKey {
        std::string token, container, environment;
        // Also provides the less-than comparison that std::map needs for its keys, by token, then
        // container, then environment. The same token can therefore be registered for several
        // containers.
        auto operator<=>(const APITokenKey&) const = default;
    };

    // Borrowed, not owned: set by addRoutes and needed wherever an address is built or a fault
    // added, so it must outlive the requests served here.
    EmulatorServer* server_ = nullptr;
    // Empty until open succeeds; the handlers and control use it without checking.
    std::shared_ptr<fnd::SQLiteDatabase> db_;
    std::mutex apiTokenMutex_;                     // guards apiTokens_
    std::map<APITokenKey, std::string> apiTokens_; // the registered API tokens and their Sign In Callbacks
    std::mutex sessionMutex_;                      // one token check-and-rotate at a time
    std::mutex resetMutex_;                        // guards resets_
    std::deque<PendingReset> resets_;
    fs::path blobs_;
    // Guards channels_ and stopping_, the two things a waiting long poll tests.
    std::mutex pushMutex_;
    std::condition_variable pushChanged_;
    // Keyed by push token. Entries are not removed, which longPoll depends on while it waits.
    std::map<std::string, PushChannel> channels_;
    // Set once by stop and not cleared, so polls arriving later return without waiting.
    bool stopping_ = false;
};

} // namespace

// The class is hidden in the unnamed namespace, so other code gets it only through this function
// and the EmulatedService interface. The object returned still has to be opened.
std::unique_ptr<EmulatedService> makeCloudKitEmulator() {
    return std::make_unique<CloudKitEmulator>();
}

} // namespace svc::emu
