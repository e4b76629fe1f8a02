#include "Services/Dropbox/DropboxClient.h"

#include <array>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <cmath>
#include <fstream>

#include "Foundation/Base64.h"

namespace svc::dbx {

namespace {

namespace fs = std::filesystem;

// The domain of client errors' underlying errors that are not transport failures.
constexpr const char* kDropboxClientErrorDomain = "DropboxClient";
constexpr std::int64_t kMalformedReply = 1;
constexpr std::int64_t kUnexpectedStatus = 2;
// Tokens this close to their end are refreshed before use.
constexpr std::int64_t kRefreshAheadMilliseconds = 60'000;

std::int64_t nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

DropboxError clientError(std::int64_t code, const std::string& description) {
    DropboxError error;
    error.kind = DropboxError::Kind::Client;
    error.underlying = fnd::Error::withDescription(kDropboxClientErrorDomain, code, description);
    error.summary = description;
    return error;
}
DropboxError malformed(const std::string& route, const std::string& what) {
    return clientError(kMalformedReply, "Malformed reply of " + route + ": " + what);
}

std::string base64URL(const unsigned char* bytes, std::size_t size) {
    return fnd::base64Encode(fnd::Data(bytes, bytes + size), fnd::Base64Alphabet::URLSafe, false);
}

std::string randomURLSafe(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return base64URL(buffer.data(), buffer.size());
}

std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += (body.empty() ? "" : "&") + http::percentEncode(name) + "=" + http::percentEncode(value);
    }
    return body;
}

std::string stringMember(const Json& json, const char* name) {
    auto it = json.find(name);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The seconds of a Retry-After header in its delta-seconds form; 0 for anything else (an HTTP date, garbage).
double secondsOfRetryHeader(const std::optional<std::string>& header) {
    if (!header) {
        return 0;
    }
    std::string text = *header;
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stod(text);
}

// The error of a finished transfer whose status is not 200.
DropboxError errorOfStatus(long status, const std::string& body, const std::optional<std::string>& retryHeader) {
    DropboxError error;
    error.status = status;
    Json json = Json::parse(body, nullptr, false);
    bool object = !json.is_discarded() && json.is_object();
    if (object) {
        error.summary = stringMember(json, "error_summary");
        if (json.contains("error")) {
            error.routeError = json["error"];
        }
    } else {
        error.summary = body.substr(0, 512);
    }
    if (status == 409) {
        if (!object || !error.routeError.is_object() || !error.routeError.contains(".tag")) {
            return malformed("a route error", "no error union");
        }
        error.kind = DropboxError::Kind::Route;
    } else if (status == 401) {
        error.kind = DropboxError::Kind::Auth;
    } else if (status == 403) {
        error.kind = DropboxError::Kind::AccessDenied;
    } else if (status == 429) {
        // The body's RateLimitError names the wait; the header says the same and stands in when the body is not
        // the documented shape.
        error.kind = DropboxError::Kind::RateLimit;
        double after = 0;
        if (error.routeError.is_object() && error.routeError.contains("retry_after") &&
            error.routeError["retry_after"].is_number()) {
            after = error.routeError["retry_after"].get<double>();
        } else {
            after = secondsOfRetryHeader(retryHeader);
        }
        error.retryAfter = std::isfinite(after) && after > 0 ? after : 0;
    } else if (status >= 500) {
        error.kind = DropboxError::Kind::InternalServer;
        // A service that is down for a while may say for how long.
        error.retryAfter = secondsOfRetryHeader(retryHeader);
    } else if (status >= 400) {
        error.kind = DropboxError::Kind::BadInput;
    } else {
        DropboxError unexpected = clientError(kUnexpectedStatus, "Unexpected status " + std::to_string(status));
        unexpected.status = status;
        return unexpected;
    }
    return error;
}

std::optional<Credentials> credentialsFromJSON(const Json& json, Credentials previous) {
    if (!json.is_object() || !json.contains("access_token") || !json["access_token"].is_string()) {
        return std::nullopt;
    }
    previous.accessToken = json["access_token"].get<std::string>();
    if (auto refresh = stringMember(json, "refresh_token"); !refresh.empty()) {
        previous.refreshToken = refresh;
    }
    if (auto account = stringMember(json, "account_id"); !account.empty()) {
        previous.accountId = account;
    }
    previous.expiresAtMilliseconds = 0;
    if (json.contains("expires_in") && json["expires_in"].is_number()) {
        previous.expiresAtMilliseconds =
            nowMilliseconds() + static_cast<std::int64_t>(json["expires_in"].get<double>() * 1000);
    }
    return previous;
}

// Posts `body` to a route of the API host for the app's tokens (blocking); nullopt with the transport failure.
std::optional<http::Response> postTokenRoute(const Configuration& configuration, const std::string& route,
                                             http::Headers headers, std::string body, DropboxError* error) {
    auto queue = fnd::DispatchQueue::serial("dropbox.oauth");
    http::HttpClient client(queue, "dropbox-oauth");
    http::Request request;
    request.method = "POST";
    request.url = configuration.apiBase + route;
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.timeout = configuration.timeout;
    fnd::Error transport;
    auto response = client.perform(std::move(request), &transport);
    if (!response) {
        DropboxError failure;
        failure.underlying = transport;
        failure.summary = transport.localizedDescription();
        *error = failure;
    }
    return response;
}

// Posts a form to oauth2/token and returns the answer's JSON; nullopt with the error.
std::optional<Json> tokenRequest(const Configuration& configuration, const std::string& body, DropboxError* error) {
    auto response = postTokenRoute(configuration, "/oauth2/token",
                                   {{"Content-Type", "application/x-www-form-urlencoded"}}, body, error);
    if (!response) {
        return std::nullopt;
    }
    Json json = Json::parse(response->body, nullptr, false);
    if (response->status == 200) {
        if (json.is_discarded() || !json.is_object()) {
            *error = malformed("oauth2/token", "not a JSON object");
            return std::nullopt;
        }
        return json;
    }
    DropboxError failure = errorOfStatus(response->status, response->body, response->header("Retry-After"));
    if (response->status == 400 && !json.is_discarded() && json.is_object() &&
        stringMember(json, "error") == "invalid_grant") {
        // A refused code or refresh token: the account must sign in again. For a refresh token this is the
        // service's word that the app's access was revoked (or the token expired for good).
        failure.kind = DropboxError::Kind::Auth;
        failure.routeError = Json{{".tag", "invalid_access_token"}};
        failure.revoked = true;
    }
    *error = failure;
    return std::nullopt;
}

} // namespace

std::string DropboxError::tagPath() const {
    std::string path;
    const Json* level = &routeError;
    while (level->is_object() && level->contains(".tag") && (*level)[".tag"].is_string()) {
        std::string tag = (*level)[".tag"].get<std::string>();
        path += (path.empty() ? "" : "/") + tag;
        if (level->contains(tag)) {
            level = &(*level)[tag];
        } else if (level->contains("reason")) {
            level = &(*level)["reason"];
        } else {
            break;
        }
    }
    return path;
}

bool DropboxError::isTransportFailure() const {
    if (kind != Kind::Client || underlying.domain != http::kURLErrorDomain) {
        return false;
    }
    switch (underlying.code) {
    case http::kURLErrorTimedOut:
    case http::kURLErrorCannotFindHost:
    case http::kURLErrorCannotConnectToHost:
    case http::kURLErrorNetworkConnectionLost:
    case http::kURLErrorSecureConnectionFailed:
    case http::kURLErrorUnknown:
        return true;
    default:
        return false;
    }
}

bool DropboxError::isRouteError(const std::string& prefix) const {
    if (kind != Kind::Route) {
        return false;
    }
    std::string path = tagPath();
    return path == prefix || path.rfind(prefix + "/", 0) == 0;
}

std::string DropboxError::description() const {
    static const char* names[] = {"route error",           "bad input",   "auth error", "access denied", "rate limit",
                                  "internal server error", "client error"};
    std::string text = names[static_cast<int>(kind)];
    if (status != 0) {
        text += " (" + std::to_string(status) + ")";
    }
    if (kind == Kind::Route || kind == Kind::Auth) {
        text += ": " + tagPath();
    } else if (kind == Kind::Client) {
        text += ": " + underlying.localizedDescription();
    } else if (!summary.empty()) {
        text += ": " + summary;
    }
    return text;
}

std::optional<Metadata> Metadata::fromJSON(const Json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    std::string tag = stringMember(json, ".tag");
    Metadata metadata;
    if (tag == "file") {
        metadata.tag = Tag::File;
    } else if (tag == "folder") {
        metadata.tag = Tag::Folder;
    } else if (tag == "deleted") {
        metadata.tag = Tag::Deleted;
    } else {
        return std::nullopt;
    }
    for (const char* key : {"name", "id", "path_lower", "path_display", "rev", "server_modified"}) {
        if (json.contains(key) && !json[key].is_string()) {
            return std::nullopt;
        }
    }
    metadata.name = stringMember(json, "name");
    if (metadata.name.empty()) {
        return std::nullopt;
    }
    metadata.id = stringMember(json, "id");
    metadata.pathLower = stringMember(json, "path_lower");
    metadata.pathDisplay = stringMember(json, "path_display");
    metadata.rev = stringMember(json, "rev");
    metadata.serverModified = stringMember(json, "server_modified");
    if (metadata.tag == Tag::File) {
        if (metadata.rev.empty() || !json.contains("size") || !json["size"].is_number_unsigned()) {
            return std::nullopt;
        }
        metadata.size = json["size"].get<std::uint64_t>();
    }
    if (json.contains("sharing_info") && json["sharing_info"].is_object()) {
        const Json& sharing = json["sharing_info"];
        if (sharing.contains("read_only") && sharing["read_only"].is_boolean()) {
            metadata.readOnly = sharing["read_only"].get<bool>();
        }
    }
    return metadata;
}

struct DropboxClient::Call {
    std::string route;
    Host host = Host::Api;
    bool authenticated = true;
    Json argument;
    bool content = false;
    fs::path bodyFile;
    fs::path responseFile;
    double timeout = 60;
    bool refreshed = false; // the token was renewed once for this call
    bool retryable = true;  // transport failures and rate limits are tried again
    int attempts = 0;       // sends so far
    TaskPtr task;
    // Parses a 200 answer and hands the result to the caller's handler, or hands it the error.
    std::function<void(const http::Response*, const DropboxError*)> deliver;
};

namespace {

// Binds a parser and a handler into a Call's deliver function: the handler runs on `queue`.
template <typename T>
std::function<void(const http::Response*, const DropboxError*)>
deliverTo(std::function<std::optional<T>(const http::Response&, DropboxError*)> parse, fnd::DispatchQueuePtr queue,
          Handler<T> handler) {
    return [parse = std::move(parse), queue = std::move(queue),
            handler = std::move(handler)](const http::Response* response, const DropboxError* error) {
        std::optional<T> result;
        DropboxError failure;
        if (error) {
            failure = *error;
        } else {
            result = parse(*response, &failure);
        }
        // The result is handed on, not copied: a listing page holds hundreds of entries.
        queue->async([handler, result = std::move(result), failure]() mutable {
            const bool ok = result.has_value();
            handler(std::move(result), ok ? nullptr : &failure);
        });
    };
}

std::optional<Json> replyJSON(const http::Response& response, const std::string& route, DropboxError* error) {
    Json json = Json::parse(response.body, nullptr, false);
    if (json.is_discarded()) {
        *error = malformed(route, "not JSON");
        return std::nullopt;
    }
    return json;
}

// A parser of answers that are one metadata union, at the top or under "metadata".
std::function<std::optional<Metadata>(const http::Response&, DropboxError*)> metadataParser(std::string route,
                                                                                            bool nested) {
    return [route, nested](const http::Response& response, DropboxError* error) -> std::optional<Metadata> {
        auto json = replyJSON(response, route, error);
        if (!json) {
            return std::nullopt;
        }
        const Json* node = &*json;
        if (nested) {
            if (!json->is_object() || !json->contains("metadata")) {
                *error = malformed(route, "no metadata");
                return std::nullopt;
            }
            node = &(*json)["metadata"];
        }
        auto metadata = Metadata::fromJSON(*node);
        if (!metadata) {
            *error = malformed(route, "not a metadata union");
        }
        return metadata;
    };
}

// Reads a listing page straight from its text into the result, without a JSON document in between: a page holds
// hundreds of entries, and building the document, then copying each entry's strings out of it, cost more than
// reading the text. The checks are those of a document read: the page is an object with an "entries" array, a
// "cursor" string and a "has_more" boolean; each entry is an object that Metadata::fromJSON would accept (a known
// ".tag", a non-empty "name", string-typed names, ids, paths, revs and dates, a file's rev and unsigned size); of a
// member named twice the last one counts; members not read are skipped whatever they hold.
class ListingReader {
public:
    ListResult result;
    bool shapeOK() const { return entriesSeen_ && cursorSeen_ && hasMoreSeen_ && topIsObject_; }
    bool entriesOK() const { return entriesOK_; }

    // The parser's events. Every one returns true: a page that breaks a rule is read to its end, so that text that
    // is not JSON at all is told apart from JSON that is not a listing.
    bool null() { return value(); }
    bool boolean(bool flag) {
        if (depth_ == 1 && key_ == Key::HasMore) {
            result.hasMore = flag;
            hasMoreSeen_ = true;
            return true;
        }
        if (inSharing() && sharingKey_ == "read_only") {
            entry_.readOnly = flag;
            return true;
        }
        return value();
    }
    bool number_integer(Json::number_integer_t) { return value(); }
    bool number_unsigned(Json::number_unsigned_t number) {
        if (inEntry() && field_ == Field::Size) {
            entry_.size = number;
            sizeUnsigned_ = true;
            return true;
        }
        return value();
    }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
    bool binary(Json::binary_t&) { return value(); }
    bool string(Json::string_t& text) {
        if (depth_ == 1 && key_ == Key::Cursor) {
            result.cursor = std::move(text);
            cursorSeen_ = true;
            return true;
        }
        if (inEntry()) {
            if (std::string* target = stringField()) {
                *target = std::move(text);
                stringState(field_) = true;
                return true;
            }
            if (field_ == Field::Tag) {
                tag_ = std::move(text);
                return true;
            }
        }
        return value();
    }
    bool start_object(std::size_t) {
        if (depth_ == 0) {
            topIsObject_ = true;
        } else if (depth_ == 2 && inEntries_) {
            beginEntry();
        } else if (inEntry() && field_ == Field::Sharing) {
            inSharing_ = true;
            entry_.readOnly.reset();
        } else {
            value();
        }
        ++depth_;
        return true;
    }
    bool key(Json::string_t& name) {
        if (depth_ == 1) {
            key_ = name == "entries"    ? Key::Entries
                   : name == "cursor"   ? Key::Cursor
                   : name == "has_more" ? Key::HasMore
                                        : Key::Other;
            if (key_ == Key::Cursor) {
                cursorSeen_ = false;
            } else if (key_ == Key::HasMore) {
                hasMoreSeen_ = false;
            } else if (key_ == Key::Entries) {
                entriesSeen_ = false;
            }
        } else if (inEntry()) {
            field_ = fieldNamed(name);
            if (field_ == Field::Tag) {
                tag_.clear();
            } else if (field_ == Field::Size) {
                sizeSeen_ = true;
                sizeUnsigned_ = false;
            } else if (field_ == Field::Sharing) {
                entry_.readOnly.reset();
            } else if (stringField()) {
                // Present but not yet known to be a string: a value of another type leaves it marked so.
                stringField()->clear();
                stringState(field_) = false;
                present_ |= bit(field_);
            }
        } else if (inSharing()) {
            sharingKey_ = std::move(name);
            if (sharingKey_ == "read_only") {
                entry_.readOnly.reset();
            }
        }
        return true;
    }
    bool end_object() {
        --depth_;
        if (depth_ == 2 && inEntries_) {
            endEntry();
        } else if (inEntries_ && depth_ == 3 && inSharing_) {
            inSharing_ = false;
        }
        return true;
    }
    bool start_array(std::size_t) {
        if (depth_ == 1 && key_ == Key::Entries) {
            inEntries_ = true;
            entriesSeen_ = true;
            entriesOK_ = true;
            result.entries.clear();
        } else {
            value();
        }
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        if (depth_ == 1 && inEntries_) {
            inEntries_ = false;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Key { Other, Entries, Cursor, HasMore };
    enum class Field { Other, Tag, Name, Id, PathLower, PathDisplay, Rev, ServerModified, Size, Sharing };

    static Field fieldNamed(const std::string& name) {
        static const std::pair<const char*, Field> fields[] = {
            {".tag", Field::Tag},
            {"name", Field::Name},
            {"id", Field::Id},
            {"path_lower", Field::PathLower},
            {"path_display", Field::PathDisplay},
            {"rev", Field::Rev},
            {"server_modified", Field::ServerModified},
            {"size", Field::Size},
            {"sharing_info", Field::Sharing},
        };
        for (const auto& [text, field] : fields) {
            if (name == text) {
                return field;
            }
        }
        return Field::Other;
    }
    static unsigned bit(Field field) { return 1u << static_cast<unsigned>(field); }

    std::string* stringField() {
        switch (field_) {
        case Field::Name:
            return &entry_.name;
        case Field::Id:
            return &entry_.id;
        case Field::PathLower:
            return &entry_.pathLower;
        case Field::PathDisplay:
            return &entry_.pathDisplay;
        case Field::Rev:
            return &entry_.rev;
        case Field::ServerModified:
            return &entry_.serverModified;
        default:
            return nullptr;
        }
    }
    bool& stringState(Field field) { return isString_[static_cast<unsigned>(field)]; }
    // Directly in an entry's object, and directly in its "sharing_info" object.
    bool inEntry() const { return inEntries_ && depth_ == 3; }
    bool inSharing() const { return inEntries_ && inSharing_ && depth_ == 4; }

    // Any value (or the start of a container) the reader does not keep: in the place of an entry or of the
    // "entries" array it breaks the page's shape. A field of an entry given another type than its own stays marked
    // as not of its type.
    bool value() {
        if (depth_ == 2 && inEntries_) {
            entriesOK_ = false; // an entry that is not an object
        } else if (depth_ == 1 && key_ == Key::Entries) {
            entriesSeen_ = false; // "entries" is not an array
        }
        return true;
    }

    void beginEntry() {
        entry_ = Metadata();
        tag_.clear();
        present_ = 0;
        isString_.fill(false);
        sizeSeen_ = sizeUnsigned_ = false;
        field_ = Field::Other;
    }
    void endEntry() {
        bool ok = true;
        if (tag_ == "file") {
            entry_.tag = Metadata::Tag::File;
        } else if (tag_ == "folder") {
            entry_.tag = Metadata::Tag::Folder;
        } else if (tag_ == "deleted") {
            entry_.tag = Metadata::Tag::Deleted;
        } else {
            ok = false;
        }
        for (Field field :
             {Field::Name, Field::Id, Field::PathLower, Field::PathDisplay, Field::Rev, Field::ServerModified}) {
            if ((present_ & bit(field)) && !stringState(field)) {
                ok = false;
            }
        }
        if (entry_.name.empty()) {
            ok = false;
        }
        if (entry_.tag == Metadata::Tag::File && (entry_.rev.empty() || !sizeSeen_ || !sizeUnsigned_)) {
            ok = false;
        }
        if (entry_.tag != Metadata::Tag::File) {
            entry_.size = 0;
        }
        if (!ok) {
            entriesOK_ = false;
        } else if (entriesOK_) {
            result.entries.push_back(std::move(entry_));
        }
    }

    int depth_ = 0;
    bool topIsObject_ = false;
    Key key_ = Key::Other;
    bool entriesSeen_ = false, cursorSeen_ = false, hasMoreSeen_ = false;
    bool inEntries_ = false;
    bool entriesOK_ = true;
    // The entry being read.
    Metadata entry_;
    std::string tag_;
    Field field_ = Field::Other;
    unsigned present_ = 0;
    std::array<bool, 16> isString_{};
    bool sizeSeen_ = false, sizeUnsigned_ = false;
    bool inSharing_ = false;
    std::string sharingKey_;
};

std::optional<ListResult> parseList(const http::Response& response, DropboxError* error) {
    ListingReader reader;
    if (!Json::sax_parse(response.body, &reader)) {
        *error = malformed("files/list_folder", "not JSON");
        return std::nullopt;
    }
    if (!reader.shapeOK()) {
        *error = malformed("files/list_folder", "not a listing");
        return std::nullopt;
    }
    if (!reader.entriesOK()) {
        *error = malformed("files/list_folder", "an entry is not a metadata union");
        return std::nullopt;
    }
    return std::move(reader.result);
}

} // namespace

void DropboxClient::Task::cancel() {
    std::shared_ptr<DropboxClient> client = client_.lock();
    http::HttpClient::TaskPtr transfer;
    std::function<void()> endWait;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        transfer = transfer_;
        endWait = std::move(endWait_);
        endWait_ = nullptr;
    }
    if (endWait) {
        endWait();
    } else if (client && transfer) {
        client->http_->cancel(transfer);
    }
}

std::shared_ptr<DropboxClient> DropboxClient::make(Configuration configuration, Credentials credentials) {
    return std::shared_ptr<DropboxClient>(new DropboxClient(std::move(configuration), std::move(credentials)));
}

DropboxClient::DropboxClient(Configuration configuration, Credentials credentials)
    : configuration_(std::move(configuration)), credentials_(std::move(credentials)),
      httpQueue_(fnd::DispatchQueue::serial("dropbox.http")),
      refreshQueue_(fnd::DispatchQueue::serial("dropbox.refresh")),
      http_(std::make_unique<http::HttpClient>(httpQueue_, "dropbox")) {}

DropboxClient::~DropboxClient() = default;

Credentials DropboxClient::credentials() const {
    std::lock_guard lock(mutex_);
    return credentials_;
}

void DropboxClient::setCredentialsObserver(std::function<void(const Credentials&)> observer,
                                           fnd::DispatchQueuePtr queue) {
    std::lock_guard lock(mutex_);
    credentialsObserver_ = std::move(observer);
    credentialsQueue_ = std::move(queue);
}

void DropboxClient::setNetworkErrorHandler(std::function<void(const DropboxError&)> handler,
                                           fnd::DispatchQueuePtr queue) {
    std::lock_guard lock(mutex_);
    networkErrorHandler_ = std::move(handler);
    networkErrorQueue_ = std::move(queue);
}

DropboxClient::TaskPtr DropboxClient::start(std::shared_ptr<Call> call) {
    call->task = std::make_shared<Task>();
    call->task->client_ = weak_from_this();
    TaskPtr task = call->task;
    bool refreshFirst = false;
    if (call->authenticated) {
        std::lock_guard lock(mutex_);
        refreshFirst = !credentials_.refreshToken.empty() && credentials_.expiresAtMilliseconds != 0 &&
                       credentials_.expiresAtMilliseconds - kRefreshAheadMilliseconds < nowMilliseconds();
    }
    if (refreshFirst) {
        refreshQueue_->async([self = shared_from_this(), call] {
            DropboxError error;
            if (!self->refreshAccessToken(&error) && error.revoked) {
                return self->fail(call, error);
            }
            // Any other failure leaves the current token, which has not run out yet: the call goes with it.
            self->send(call);
        });
    } else {
        send(call);
    }
    return task;
}

void DropboxClient::send(const std::shared_ptr<Call>& call) {
    const std::string& base = call->host == Host::Api       ? configuration_.apiBase
                              : call->host == Host::Content ? configuration_.contentBase
                                                            : configuration_.notifyBase;
    http::Request request;
    request.method = "POST";
    request.url = base + "/2/" + call->route;
    request.timeout = call->timeout;
    request.maxResponseBytes = configuration_.maxResponseBytes;
    if (call->authenticated) {
        std::lock_guard lock(mutex_);
        request.headers.emplace_back("Authorization", "Bearer " + credentials_.accessToken);
    }
    ++call->attempts;
    // Non-ASCII characters are escaped: header values must be ASCII.
    std::string argument = call->argument.dump(-1, ' ', true);
    if (call->content) {
        request.headers.emplace_back("Dropbox-API-Arg", argument);
        if (!call->bodyFile.empty()) {
            request.headers.emplace_back("Content-Type", "application/octet-stream");
            request.bodyFile = call->bodyFile;
        } else {
            request.headers.emplace_back("Content-Type", "text/plain; charset=dropbox-cors-hack");
        }
        request.responseFile = call->responseFile;
    } else {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = argument;
    }
    std::lock_guard lock(call->task->mutex_);
    if (call->task->cancelled_) {
        fnd::Error cancelled(http::kURLErrorDomain, http::kURLErrorCancelled);
        httpQueue_->async(
            [self = shared_from_this(), call, cancelled] { self->finish(call, std::nullopt, &cancelled); });
        return;
    }
    call->task->transfer_ =
        http_->start(std::move(request),
                     [weak = weak_from_this(), call](std::optional<http::Response> response, const fnd::Error* error) {
                         if (auto self = weak.lock()) {
                             self->finish(call, std::move(response), error);
                         } else {
                             DropboxError gone = clientError(kUnexpectedStatus, "The client was destroyed");
                             if (!call->task->finished_.exchange(true)) {
                                 call->deliver(nullptr, &gone);
                             }
                         }
                     });
}

void DropboxClient::fail(const std::shared_ptr<Call>& call, const DropboxError& error) {
    if (!call->responseFile.empty()) {
        std::error_code ec;
        fs::remove(call->responseFile, ec);
    }
    if (call->task->finished_.exchange(true)) {
        return;
    }
    if (error.revoked) {
        std::lock_guard lock(mutex_);
        if (networkErrorHandler_) {
            networkErrorQueue_->async([handler = networkErrorHandler_, error] { handler(error); });
        }
    }
    call->deliver(nullptr, &error);
}

bool DropboxClient::retryLater(const std::shared_ptr<Call>& call, double seconds) {
    if (!call->retryable || call->attempts >= configuration_.maxAttempts) {
        return false;
    }
    if (!call->responseFile.empty()) {
        std::error_code ec;
        fs::remove(call->responseFile, ec);
    }
    // Whichever comes first, the wait's end or a cancel, sends or ends the call; the other finds it taken.
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<DropboxClient> weak = weak_from_this();
    {
        std::lock_guard lock(call->task->mutex_);
        if (call->task->cancelled_) {
            return false;
        }
        call->task->endWait_ = [weak, call, claimed] {
            if (claimed->exchange(true)) {
                return;
            }
            if (auto self = weak.lock()) {
                fnd::Error cancelled(http::kURLErrorDomain, http::kURLErrorCancelled);
                self->httpQueue_->async([self, call, cancelled] { self->finish(call, std::nullopt, &cancelled); });
            }
        };
    }
    refreshQueue_->after(seconds, [weak, call, claimed] {
        if (claimed->exchange(true)) {
            return;
        }
        {
            std::lock_guard lock(call->task->mutex_);
            call->task->endWait_ = nullptr;
        }
        if (auto self = weak.lock()) {
            self->send(call);
        }
    });
    return true;
}

void DropboxClient::finish(const std::shared_ptr<Call>& call, std::optional<http::Response> response,
                           const fnd::Error* transportError) {
    if (!response) {
        DropboxError error;
        error.kind = DropboxError::Kind::Client;
        error.underlying = *transportError;
        error.summary = transportError->localizedDescription();
        // A reset or a time-out is tried again after a pause that doubles with each try.
        if (error.isTransportFailure() &&
            retryLater(call, configuration_.transportRetryPause * std::pow(2.0, std::max(0, call->attempts - 1)))) {
            return;
        }
        return fail(call, error);
    }
    if (response->status == 200) {
        if (call->task->finished_.exchange(true)) {
            return;
        }
        return call->deliver(&*response, nullptr);
    }
    std::string body = response->body;
    if (!response->file.empty()) {
        // An error answer of a download was streamed to the file.
        std::ifstream in(response->file, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), {});
    }
    DropboxError error = errorOfStatus(response->status, body, response->header("Retry-After"));
    if (error.kind == DropboxError::Kind::Auth &&
        (error.tagPath() == "expired_access_token" || error.tagPath() == "invalid_access_token")) {
        if (credentials().refreshToken.empty()) {
            // Nothing can renew a long-lived token the service no longer takes.
            error.revoked = true;
        } else if (!call->refreshed) {
            call->refreshed = true;
            if (!call->responseFile.empty()) {
                std::error_code ec;
                fs::remove(call->responseFile, ec);
            }
            refreshQueue_->async([self = shared_from_this(), call] {
                DropboxError refreshError;
                if (self->refreshAccessToken(&refreshError)) {
                    self->send(call);
                } else {
                    // Revoked only when the token route refused the refresh token; otherwise a passing failure.
                    self->fail(call, refreshError);
                }
            });
            return;
        }
    }
    if (error.kind == DropboxError::Kind::RateLimit && error.retryAfter <= configuration_.maxRetryWait &&
        retryLater(call, error.retryAfter > 0 ? error.retryAfter : configuration_.transportRetryPause)) {
        return;
    }
    fail(call, error);
}

bool DropboxClient::refreshAccessToken(DropboxError* error) {
    Credentials current = credentials();
    if (current.refreshToken.empty()) {
        *error = clientError(kUnexpectedStatus, "No refresh token");
        error->kind = DropboxError::Kind::Auth;
        return false;
    }
    std::vector<std::pair<std::string, std::string>> fields = {
        {"grant_type", "refresh_token"}, {"refresh_token", current.refreshToken}, {"client_id", configuration_.appKey}};
    auto json = tokenRequest(configuration_, form(fields), error);
    if (!json) {
        return false;
    }
    auto renewed = credentialsFromJSON(*json, current);
    if (!renewed) {
        *error = malformed("oauth2/token", "no access token");
        return false;
    }
    std::lock_guard lock(mutex_);
    credentials_ = *renewed;
    if (credentialsObserver_) {
        credentialsQueue_->async([observer = credentialsObserver_, renewed = *renewed] { observer(renewed); });
    }
    return true;
}

DropboxClient::TaskPtr DropboxClient::getMetadata(const std::string& path, bool includeDeleted,
                                                  fnd::DispatchQueuePtr queue, Handler<Metadata> handler) {
    auto call = std::make_shared<Call>();
    call->route = "files/get_metadata";
    call->argument = {{"path", path}, {"include_deleted", includeDeleted}};
    call->timeout = configuration_.timeout;
    call->deliver = deliverTo<Metadata>(metadataParser(call->route, false), std::move(queue), std::move(handler));
    return start(call);
}

DropboxClient::TaskPtr DropboxClient::createFolder(const std::string& path, bool autorename,
                                                   fnd::DispatchQueuePtr queue, Handler<Metadata> handler) {
    auto call = std::make_shared<Call>();
    call->route = "files/create_folder_v2";
    call->argument = {{"path", path}, {"autorename", autorename}};
    call->timeout = configuration_.timeout;
    call->deliver = deliverTo<Metadata>(metadataParser(call->route, true), std::move(queue), std::move(handler));
    return start(call);
}

DropboxClient::TaskPtr DropboxClient::listFolder(const std::string& path, bool recursive, bool includeDeleted,
                                                 fnd::DispatchQueuePtr queue, Handler<ListResult> handler) {
    auto call = std::make_shared<Call>();
    call->route = "files/list_folder";
    call->argument = {{"path", path}, {"recursive", recursive}, {"include_deleted", includeDeleted}};
    call->timeout = configuration_.timeout;
    call->deliver = deliverTo<ListResult>(parseList, std::move(queue), std::move(handler));
    return start(call);
}

DropboxClient::TaskPtr DropboxClient::listFolderContinue(const std::string& cursor, fnd::DispatchQueuePtr queue,
                                                         Handler<ListResult> handler) {
    auto call = std::make_shared<Call>();
    call->route = "files/list_folder/continue";
    call->argument = {{"cursor", cursor}};
    call->timeout = configuration_.timeout;
    call->deliver = deliverTo<ListResult>(parseList, std::move(queue), std::move(handler));
    return start(call);
}

DropboxClient::TaskPtr DropboxClient::listFolderLongPoll(const std::string& cursor, int timeoutSeconds,
                                                         fnd::DispatchQueuePtr queue, Handler<LongPollResult> handler) {
    auto call = std::make_shared<Call>();
    call->route = "files/list_folder/longpoll";
    call->host = Host::Notify;
    call->authenticated = false;
    call->argument = {{"cursor", cursor}, {"timeout", timeoutSeconds}};
    // The service may answer only after the timeout and its jitter; the caller decides about another try.
    call->timeout = timeoutSeconds + configuration_.longPollJitter + configuration_.longPollMargin;
    call->retryable = false;
    auto parse = [](const http::Response& response, DropboxError* error) -> std::optional<LongPollResult> {
        auto json = replyJSON(response, "files/list_folder/longpoll", error);
        if (!json) {
            return std::nullopt;
        }
        if (!json->is_object() || !(*json)["changes"].is_boolean()) {
            *error = malformed("files/list_folder/longpoll", "no changes flag");
            return std::nullopt;
        }
        LongPollResult result;
        result.changes = (*json)["changes"].get<bool>();
        if (json->contains("backoff") && (*json)["backoff"].is_number()) {
            double backoff = (*json)["backoff"].get<double>();
            // A negative or non-finite backoff is taken as none.
            result.backoff = std::isfinite(backoff) && backoff > 0 ? backoff : 0;
        }
        return result;
    };
    call->deliver = deliverTo<LongPollResult>(parse, std::move(queue), std::move(handler));
    return start(call);
}

DropboxClient::TaskPtr DropboxClient::deleteFile(const std::string& path, fnd::DispatchQueuePtr queue,
                                                 Handler<Metadata> handler) {
    auto call = std::make_shared<Call>();
    call->route = "files/delete_v2";
    call->argument = {{"path", path}};
    call->timeout = configuration_.timeout;
    call->deliver = deliverTo<Metadata>(metadataParser(call->route, true), std::move(queue), std::move(handler));
    return start(call);
}

DropboxClient::TaskPtr DropboxClient::restore(const std::string& path, const std::string& rev,
                                              fnd::DispatchQueuePtr queue, Handler<Metadata> handler) {
    auto call = std::make_shared<Call>();
    call->route = "files/restore";
    call->argument = {{"path", path}, {"rev", rev}};
    call->timeout = configuration_.timeout;
    call->deliver = deliverTo<Metadata>(metadataParser(call->route, false), std::move(queue), std::move(handler));
    return start(call);
}

DropboxClient::TaskPtr DropboxClient::upload(const fs::path& file, const std::string& path, WriteMode mode,
                                             const std::string& rev, bool autorename, bool mute,
                                             fnd::DispatchQueuePtr queue, Handler<Metadata> handler) {
    auto call = std::make_shared<Call>();
    call->route = "files/upload";
    call->host = Host::Content;
    call->content = true;
    call->bodyFile = file;
    Json writeMode = mode == WriteMode::Add         ? Json("add")
                     : mode == WriteMode::Overwrite ? Json("overwrite")
                                                    : Json{{".tag", "update"}, {"update", rev}};
    call->argument = {{"path", path},
                      {"mode", writeMode},
                      {"autorename", autorename},
                      {"mute", mute},
                      {"strict_conflict", mode == WriteMode::Update}};
    call->timeout = configuration_.timeout;
    call->deliver = deliverTo<Metadata>(metadataParser(call->route, false), std::move(queue), std::move(handler));
    return start(call);
}

DropboxClient::TaskPtr DropboxClient::download(const std::string& path, const fs::path& destination,
                                               fnd::DispatchQueuePtr queue, Handler<Metadata> handler) {
    auto call = std::make_shared<Call>();
    call->route = "files/download";
    call->host = Host::Content;
    call->content = true;
    call->responseFile = destination;
    call->argument = {{"path", path}};
    call->timeout = configuration_.timeout;
    auto parse = [destination](const http::Response& response, DropboxError* error) -> std::optional<Metadata> {
        auto fail = [&](const std::string& what) -> std::optional<Metadata> {
            *error = malformed("files/download", what);
            std::error_code ec;
            fs::remove(destination, ec);
            return std::nullopt;
        };
        auto header = response.header("Dropbox-API-Result");
        if (!header) {
            return fail("no Dropbox-API-Result");
        }
        auto metadata = Metadata::fromJSON(Json::parse(*header, nullptr, false));
        if (!metadata || metadata->tag != Metadata::Tag::File) {
            return fail("Dropbox-API-Result is not a file's metadata");
        }
        if (response.bodySize != metadata->size) {
            return fail("the body's length is not the file's size");
        }
        return metadata;
    };
    call->deliver = deliverTo<Metadata>(parse, std::move(queue), std::move(handler));
    return start(call);
}

DropboxClient::TaskPtr DropboxClient::currentAccount(fnd::DispatchQueuePtr queue, Handler<Account> handler) {
    auto call = std::make_shared<Call>();
    call->route = "users/get_current_account";
    call->argument = nullptr;
    call->timeout = configuration_.timeout;
    auto parse = [](const http::Response& response, DropboxError* error) -> std::optional<Account> {
        auto json = replyJSON(response, "users/get_current_account", error);
        if (!json) {
            return std::nullopt;
        }
        Account account;
        account.accountId = json->is_object() ? stringMember(*json, "account_id") : std::string();
        if (account.accountId.empty()) {
            *error = malformed("users/get_current_account", "no account_id");
            return std::nullopt;
        }
        if ((*json)["name"].is_object()) {
            account.displayName = stringMember((*json)["name"], "display_name");
        }
        account.email = stringMember(*json, "email");
        return account;
    };
    call->deliver = deliverTo<Account>(parse, std::move(queue), std::move(handler));
    return start(call);
}

DropboxClient::TaskPtr DropboxClient::revokeToken(fnd::DispatchQueuePtr queue, Handler<bool> handler) {
    auto call = std::make_shared<Call>();
    call->route = "auth/token/revoke";
    call->argument = nullptr;
    call->timeout = configuration_.timeout;
    auto parse = [](const http::Response&, DropboxError*) -> std::optional<bool> { return true; };
    call->deliver = deliverTo<bool>(parse, std::move(queue), std::move(handler));
    return start(call);
}

DropboxClient::PKCE DropboxClient::makePKCE() {
    PKCE pkce;
    pkce.verifier = randomURLSafe(48); // 64 characters
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(pkce.verifier.data()), pkce.verifier.size(), digest);
    pkce.challenge = base64URL(digest, sizeof digest);
    return pkce;
}

std::string DropboxClient::makeState() {
    return randomURLSafe(24);
}

std::string DropboxClient::authorizeURL(const Configuration& configuration, const std::string& redirectURI,
                                        const std::string& state, const std::string& challenge) {
    std::vector<std::pair<std::string, std::string>> fields = {{"client_id", configuration.appKey},
                                                               {"response_type", "code"}};
    // Without a redirect address the service shows the code and the state is not sent back: it is left out.
    if (!redirectURI.empty()) {
        fields.emplace_back("redirect_uri", redirectURI);
        fields.emplace_back("state", state);
    }
    fields.emplace_back("code_challenge", challenge);
    fields.emplace_back("code_challenge_method", "S256");
    fields.emplace_back("token_access_type", "offline");
    return configuration.authorizeBase + "/oauth2/authorize?" + form(fields);
}

std::optional<Credentials> DropboxClient::exchangeCode(const Configuration& configuration, const std::string& code,
                                                       const std::string& verifier, const std::string& redirectURI,
                                                       DropboxError* error) {
    std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "authorization_code"},
                                                               {"code", code},
                                                               {"code_verifier", verifier},
                                                               {"client_id", configuration.appKey}};
    if (!redirectURI.empty()) {
        fields.emplace_back("redirect_uri", redirectURI);
    }
    auto json = tokenRequest(configuration, form(fields), error);
    if (!json) {
        return std::nullopt;
    }
    auto credentials = credentialsFromJSON(*json, Credentials{});
    if (!credentials || credentials->accountId.empty()) {
        *error = malformed("oauth2/token", "no access token or account id");
        return std::nullopt;
    }
    return credentials;
}

std::optional<std::string> DropboxClient::tokenFromOAuth1(const Configuration& configuration,
                                                          const std::string& appSecret, const std::string& oauth1Token,
                                                          const std::string& oauth1TokenSecret, DropboxError* error) {
    const std::string app = configuration.appKey + ":" + appSecret;
    auto response =
        postTokenRoute(configuration, "/2/auth/token/from_oauth1",
                       {{"Content-Type", "application/json"},
                        {"Authorization", "Basic " + fnd::base64Encode(fnd::Data(app.begin(), app.end()))}},
                       Json{{"oauth1_token", oauth1Token}, {"oauth1_token_secret", oauth1TokenSecret}}.dump(), error);
    if (!response) {
        return std::nullopt;
    }
    if (response->status != 200) {
        *error = errorOfStatus(response->status, response->body, response->header("Retry-After"));
        return std::nullopt;
    }
    Json json = Json::parse(response->body, nullptr, false);
    if (json.is_discarded() || !json.is_object() || stringMember(json, "oauth2_token").empty()) {
        *error = malformed("auth/token/from_oauth1", "no oauth2_token");
        return std::nullopt;
    }
    return stringMember(json, "oauth2_token");
}

} // namespace svc::dbx
