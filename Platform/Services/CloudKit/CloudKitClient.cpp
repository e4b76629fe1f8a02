#include "Services/CloudKit/CloudKitClient.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

#include "Foundation/JSON.h"

namespace svc::ck {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr double kPollMargin = 10.0;

fnd::Error ckError(std::int64_t code, const std::string& description, fnd::Dictionary extra = {}) {
    extra[fnd::kLocalizedDescriptionKey] = description;
    return fnd::Error(kCKErrorDomain, code, std::move(extra));
}

fnd::Error malformed(const std::string& what) {
    return ckError(kCKErrorInternalError, "Malformed reply: " + what);
}

std::int64_t codeForServerError(const std::string& name, long status) {
    static const std::map<std::string, std::int64_t> codes = {
        {"THROTTLED", kCKErrorRequestRateLimited},
        {"TRY_AGAIN_LATER", kCKErrorServiceUnavailable},
        {"ZONE_BUSY", kCKErrorZoneBusy},
        {"CHANGE_TOKEN_EXPIRED", kCKErrorChangeTokenExpired},
        {"CONFLICT", kCKErrorServerRecordChanged},
        {"EXISTS", kCKErrorServerRecordChanged},
        {"QUOTA_EXCEEDED", kCKErrorQuotaExceeded},
        {"ACCESS_DENIED", kCKErrorPermissionFailure},
        {"NOT_FOUND", kCKErrorUnknownItem},
        {"ZONE_NOT_FOUND", kCKErrorZoneNotFound},
        {"AUTHENTICATION_REQUIRED", kCKErrorNotAuthenticated},
        {"AUTHENTICATION_FAILED", kCKErrorNotAuthenticated},
        {"BAD_REQUEST", kCKErrorInvalidArguments},
        {"VALIDATING_REFERENCE_ERROR", kCKErrorInvalidArguments},
        {"ATOMIC_ERROR", kCKErrorBatchRequestFailed},
        {"INTERNAL_ERROR", kCKErrorInternalError},
    };
    if (auto it = codes.find(name); it != codes.end()) {
        return it->second;
    }
    // Without the service's own error name the status alone never stands for a lost session: a proxy's or a load
    // balancer's 401 or 421 would otherwise sign the user out.
    if (status == 429) {
        return kCKErrorRequestRateLimited;
    }
    if (status >= 500) {
        return kCKErrorServiceUnavailable;
    }
    return kCKErrorServerRejectedRequest;
}

// The CloudKit error of a service error dictionary (top level or per item).
fnd::Error serverError(const Json& body, long status, std::optional<double> retryHeader = std::nullopt) {
    std::string name = body.is_object() && body.contains("serverErrorCode") && body["serverErrorCode"].is_string()
                           ? body["serverErrorCode"].get<std::string>()
                           : "";
    std::string reason = body.is_object() && body.contains("reason") && body["reason"].is_string()
                             ? body["reason"].get<std::string>()
                             : (name.empty() ? "HTTP status " + std::to_string(status) : name);
    fnd::Dictionary info;
    if (!name.empty()) {
        info[kCKErrorServerErrorCodeKey] = name;
    }
    std::optional<double> retryAfter = retryHeader;
    if (body.is_object() && body.contains("retryAfter") && body["retryAfter"].is_number()) {
        retryAfter = body["retryAfter"].get<double>();
    }
    if (retryAfter) {
        info[kCKErrorRetryAfterKey] = *retryAfter;
    }
    if (body.is_object() && body.contains("redirectURL") && body["redirectURL"].is_string()) {
        info[kCKErrorRedirectURLKey] = body["redirectURL"].get<std::string>();
    }
    return ckError(codeForServerError(name, status), reason, std::move(info));
}

bool isItemError(const Json& item) {
    return item.is_object() && item.contains("serverErrorCode");
}

std::string itemName(const Json& item) {
    return item.is_object() && item.contains("recordName") && item["recordName"].is_string()
               ? item["recordName"].get<std::string>()
               : "";
}

fnd::Error partialFailure(fnd::Dictionary byItem) {
    return ckError(kCKErrorPartialFailure, "Some items failed",
                   fnd::Dictionary{{kCKPartialErrorsByItemIDKey, std::move(byItem)}});
}

std::optional<fnd::Date> timestampOf(const Json& json, const char* key) {
    if (!json.contains(key) || !json[key].is_object() || !json[key].contains("timestamp") ||
        !json[key]["timestamp"].is_number()) {
        return std::nullopt;
    }
    return fnd::Date::fromUnixTime(json[key]["timestamp"].get<double>() / 1000.0);
}

// A field's JSON value as a Value, by the field's type (or the JSON's own when the type is absent).
std::optional<fnd::Value> fieldValue(const Json& value, const std::string& type) {
    auto scalar = [](const Json& v, const std::string& t) -> std::optional<fnd::Value> {
        if (t == "STRING" || (t.empty() && v.is_string())) {
            if (!v.is_string())
                return std::nullopt;
            return fnd::Value(v.get<std::string>());
        }
        if (t == "INT64" || (t.empty() && v.is_number_integer())) {
            if (!v.is_number_integer())
                return std::nullopt;
            return fnd::Value(v.get<std::int64_t>());
        }
        if (t == "DOUBLE" || (t.empty() && v.is_number_float())) {
            if (!v.is_number())
                return std::nullopt;
            return fnd::Value(v.get<double>());
        }
        if (t == "TIMESTAMP") {
            if (!v.is_number())
                return std::nullopt;
            return fnd::Value(fnd::Date::fromUnixTime(v.get<double>() / 1000.0));
        }
        if (t == "BYTES") {
            if (!v.is_string())
                return std::nullopt;
            auto data = base64Decode(v.get<std::string>());
            if (!data)
                return std::nullopt;
            return fnd::Value(std::move(*data));
        }
        if (t.empty() && v.is_boolean()) {
            return fnd::Value(v.get<bool>());
        }
        return std::nullopt;
    };
    if (type.size() > 5 && type.compare(type.size() - 5, 5, "_LIST") == 0) {
        if (!value.is_array()) {
            return std::nullopt;
        }
        fnd::Array items;
        for (const auto& item : value) {
            auto converted = scalar(item, type.substr(0, type.size() - 5));
            if (!converted) {
                return std::nullopt;
            }
            items.push_back(std::move(*converted));
        }
        return fnd::Value(std::move(items));
    }
    if (type.empty() && value.is_array()) {
        fnd::Array items;
        for (const auto& item : value) {
            auto converted = scalar(item, "");
            if (!converted) {
                return std::nullopt;
            }
            items.push_back(std::move(*converted));
        }
        return fnd::Value(std::move(items));
    }
    return scalar(value, type);
}

// The service's {"value", "type"} of a field; nullopt for what has no field form (dictionaries, mixed lists).
std::optional<Json> fieldJSON(const fnd::Value& value) {
    auto scalar = [](const fnd::Value& v) -> std::optional<std::pair<Json, std::string>> {
        switch (v.type()) {
        case fnd::Value::Type::String:
            return std::pair{Json(v.stringValue()), std::string("STRING")};
        case fnd::Value::Type::Integer:
        case fnd::Value::Type::Bool:
            return std::pair{Json(v.integerValue()), std::string("INT64")};
        case fnd::Value::Type::Real:
            return std::pair{Json(v.doubleValue()), std::string("DOUBLE")};
        case fnd::Value::Type::Date:
            return std::pair{Json(static_cast<std::int64_t>(std::llround(v.getDate()->unixTime() * 1000.0))),
                             std::string("TIMESTAMP")};
        case fnd::Value::Type::Data:
            return std::pair{Json(base64Encode(*v.getData())), std::string("BYTES")};
        default:
            return std::nullopt;
        }
    };
    if (auto array = value.getArray()) {
        Json items = Json::array();
        std::string type = "STRING";
        for (size_t i = 0; i < array->size(); ++i) {
            auto item = scalar((*array)[i]);
            if (!item || (i > 0 && item->second != type)) {
                return std::nullopt;
            }
            type = item->second;
            items.push_back(item->first);
        }
        return Json{{"value", items}, {"type", type + "_LIST"}};
    }
    auto item = scalar(value);
    if (!item) {
        return std::nullopt;
    }
    return Json{{"value", item->first}, {"type", item->second}};
}

Json zoneJSON(const RecordZoneID& zone) {
    return Json{{"zoneName", zone.zoneName}};
}

std::optional<RecordZoneID> zoneFromJSON(const Json& json) {
    if (!json.is_object() || !json.contains("zoneID") || !json["zoneID"].is_object() ||
        !json["zoneID"].contains("zoneName") || !json["zoneID"]["zoneName"].is_string()) {
        return std::nullopt;
    }
    const Json& id = json["zoneID"];
    return RecordZoneID{id["zoneName"].get<std::string>(),
                        id.contains("ownerRecordName") && id["ownerRecordName"].is_string()
                            ? id["ownerRecordName"].get<std::string>()
                            : ""};
}

// A fetched asset's file, removed when the last record copy that holds it goes.
struct TemporaryFile {
    fs::path path;
    ~TemporaryFile() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// A transfer that broke after it started, before any answer: the request may be sent again where it changes
// nothing. Timeouts are not among them: the caller already waited the whole timeout once.
bool brokenConnection(const fnd::Error& transfer) {
    return transfer.domain == http::kURLErrorDomain && transfer.code == http::kURLErrorNetworkConnectionLost;
}
constexpr int kConnectionRetries = 2;

std::string randomFileName() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    char name[40];
    std::snprintf(name, sizeof name, "ck-asset-%016llx", static_cast<unsigned long long>(engine()));
    return name;
}

} // namespace

CloudKitClient::CloudKitClient(Configuration configuration, fnd::DispatchQueuePtr callbackQueue)
    : configuration_(std::move(configuration)), session_(configuration_.session),
      callbackQueue_(std::move(callbackQueue)),
      workQueue_(fnd::DispatchQueue::concurrent("com.morvane.cloudkit.client")),
      http_(std::make_unique<http::HttpClient>(fnd::DispatchQueue::serial("com.morvane.cloudkit.http"), "cloudkit")) {
    FND_RAISE_IF(!callbackQueue_);
    if (!session_) {
        session_ = std::make_shared<WebAuthSession>(configuration_.webAuthToken);
    }
    if (configuration_.downloadFolder.empty()) {
        configuration_.downloadFolder = fs::temp_directory_path();
    }
    while (!configuration_.endpoint.empty() && configuration_.endpoint.back() == '/') {
        configuration_.endpoint.pop_back();
    }
}

CloudKitClient::~CloudKitClient() = default;

WebAuthSession::WebAuthSession(std::string token,
                               std::function<void(const std::string& previous, const std::string& next)> didRotate)
    : token_(std::move(token)), didRotate_(std::move(didRotate)) {
    if (didRotate_) {
        keeping_ = fnd::DispatchQueue::serial("com.morvane.vindel.cloudkit.session");
    }
}

void WebAuthSession::rotate(const std::string& used, const std::string& next) {
    {
        std::lock_guard lock(mutex_);
        if (next == token_ || used != token_) {
            return;
        }
        token_ = next;
    }
    if (!didRotate_) {
        return;
    }
    {
        std::lock_guard lock(keepingState_->mutex);
        ++keepingState_->pending;
    }
    // The owner writes the successor away (a keychain file flushed to disk) while the request's answer is read; the
    // next request waits for it in waitUntilKept.
    keeping_->async([didRotate = didRotate_, state = keepingState_, used, next] {
        // Counted as done also when the owner throws, so that the requests waiting go on.
        struct Done {
            Keeping& state;
            ~Done() {
                std::lock_guard lock(state.mutex);
                --state.pending;
                state.kept.notify_all();
            }
        } done{*state};
        didRotate(used, next);
    });
}

bool WebAuthSession::waitUntilKept(double seconds) const {
    std::unique_lock lock(keepingState_->mutex);
    return keepingState_->kept.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                                        [&] { return keepingState_->pending == 0; });
}

void CloudKitClient::setWebAuthToken(std::string token) {
    session_->setToken(std::move(token));
}

std::string CloudKitClient::webAuthToken() const {
    return session_->token();
}

std::optional<Json> CloudKitClient::send(const std::string& method, const std::string& path, const Json& body,
                                         Effect effect, fnd::Error* error) {
    http::Request request;
    request.method = method;
    if (method != "GET") {
        request.headers = {{"Content-Type", "application/json"}};
        try {
            request.body = body.dump();
        } catch (const Json::exception&) {
            // Text that is not UTF-8 (a record name from elsewhere) has no JSON form.
            setError(error, ckError(kCKErrorInvalidArguments, "The request holds text that is not UTF-8"));
            return std::nullopt;
        }
    }
    request.timeout = configuration_.timeout;
    request.maxResponseBytes = configuration_.maxResponseBytes;
    const std::string address = configuration_.endpoint + "/database/1/" +
                                http::percentEncode(configuration_.containerIdentifier) + "/" +
                                http::percentEncode(configuration_.environment) + "/" + path +
                                "?ckAPIToken=" + http::percentEncode(configuration_.apiToken) + "&ckWebAuthToken=";
    std::optional<http::Response> response;
    fnd::Error transfer;
    {
        // The token is single-use: one request at a time presents it, and the next one waits for its successor,
        // and presents that only once it is kept (a restart goes on from the kept token).
        std::lock_guard inUse(session_->inUse_);
        if (!session_->waitUntilKept(configuration_.timeout)) {
            setError(error, ckError(kCKErrorNetworkFailure, "The session's token was not kept in time"));
            return std::nullopt;
        }
        std::string used;
        for (int attempt = 0;; ++attempt) {
            used = session_->token();
            request.url = address + http::percentEncode(used);
            transfer = fnd::Error();
            response = http_->perform(request, &transfer);
            if (response || effect != Effect::ReadOnly || attempt >= kConnectionRetries ||
                !brokenConnection(transfer)) {
                break;
            }
        }
        if (response) {
            if (auto next = response->header(kWebAuthTokenHeader); next && !next->empty()) {
                session_->rotate(used, *next);
            }
        }
    }
    if (!response) {
        // An answer larger than allowed is the service's fault, not the network's.
        std::int64_t code =
            transfer.code == http::kURLErrorDataLengthExceedsMaximum ? kCKErrorInternalError : kCKErrorNetworkFailure;
        setError(error, ckError(code, transfer.localizedDescription(),
                                fnd::Dictionary{{fnd::kUnderlyingErrorKey, errorToValue(transfer)}}));
        return std::nullopt;
    }
    Json json = Json::parse(response->body, nullptr, false);
    if (response->status != 200) {
        std::optional<double> retryHeader;
        if (auto header = response->header("Retry-After")) {
            char* end = nullptr;
            double seconds = std::strtod(header->c_str(), &end);
            if (end != header->c_str() && seconds >= 0) {
                retryHeader = seconds;
            }
        }
        setError(error, serverError(json.is_discarded() ? Json() : json, response->status, retryHeader));
        return std::nullopt;
    }
    if (json.is_discarded() || !json.is_object()) {
        setError(error, malformed("the answer to " + path + " is not a JSON object"));
        return std::nullopt;
    }
    return json;
}

std::optional<Json> CloudKitClient::post(const std::string& operation, const Json& body, Effect effect,
                                         fnd::Error* error) {
    return send("POST", "private/" + operation, body, effect, error);
}

std::optional<std::string> CloudKitClient::fetchUserRecordName(fnd::Error* error) {
    // The caller's identity is asked of the public database; the answer lists one user identity.
    auto json = send("GET", "public/users/caller", Json(), Effect::ReadOnly, error);
    if (!json) {
        return std::nullopt;
    }
    const Json* identity = &*json;
    if (json->contains("users") && (*json)["users"].is_array() && !(*json)["users"].empty()) {
        identity = &(*json)["users"][0];
    }
    if (!identity->is_object() || !identity->contains("userRecordName") || !(*identity)["userRecordName"].is_string()) {
        setError(error, malformed("no user record name"));
        return std::nullopt;
    }
    return (*identity)["userRecordName"].get<std::string>();
}

std::optional<std::vector<RecordZoneID>> CloudKitClient::fetchAllRecordZones(fnd::Error* error) {
    auto json = send("GET", "private/zones/list", Json(), Effect::ReadOnly, error);
    if (!json) {
        return std::nullopt;
    }
    if (!json->contains("zones") || !(*json)["zones"].is_array()) {
        setError(error, malformed("no zones"));
        return std::nullopt;
    }
    std::vector<RecordZoneID> zones;
    for (const auto& zone : (*json)["zones"]) {
        auto id = zoneFromJSON(zone);
        if (!id) {
            setError(error, malformed("a zone without identifier"));
            return std::nullopt;
        }
        zones.push_back(*id);
    }
    return zones;
}

std::optional<RecordZoneID> CloudKitClient::saveRecordZone(const RecordZoneID& zone, fnd::Error* error) {
    Json body = {
        {"operations", Json::array({Json{{"operationType", "create"}, {"zone", {{"zoneID", zoneJSON(zone)}}}}})}};
    auto json = post("zones/modify", body, Effect::Changes, error);
    if (!json) {
        return std::nullopt;
    }
    if (!json->contains("zones") || !(*json)["zones"].is_array() || (*json)["zones"].size() != 1) {
        setError(error, malformed("no saved zone"));
        return std::nullopt;
    }
    const Json& item = (*json)["zones"][0];
    if (isItemError(item)) {
        setError(error, serverError(item, 200));
        return std::nullopt;
    }
    auto id = zoneFromJSON(item);
    if (!id || id->zoneName != zone.zoneName) {
        setError(error, malformed("the answer names another zone"));
        return std::nullopt;
    }
    return id;
}

bool CloudKitClient::deleteRecordZone(const RecordZoneID& zone, fnd::Error* error) {
    Json body = {
        {"operations", Json::array({Json{{"operationType", "delete"}, {"zone", {{"zoneID", zoneJSON(zone)}}}}})}};
    auto json = post("zones/modify", body, Effect::Changes, error);
    if (!json) {
        return false;
    }
    if (json->contains("zones") && (*json)["zones"].is_array() && !(*json)["zones"].empty() &&
        isItemError((*json)["zones"][0])) {
        setError(error, serverError((*json)["zones"][0], 200));
        return false;
    }
    return true;
}

std::optional<std::vector<Subscription>> CloudKitClient::fetchAllSubscriptions(fnd::Error* error) {
    auto json = send("GET", "private/subscriptions/list", Json(), Effect::ReadOnly, error);
    if (!json) {
        return std::nullopt;
    }
    if (!json->contains("subscriptions") || !(*json)["subscriptions"].is_array()) {
        setError(error, malformed("no subscriptions"));
        return std::nullopt;
    }
    std::vector<Subscription> subscriptions;
    for (const auto& item : (*json)["subscriptions"]) {
        if (!item.is_object() || !item.contains("subscriptionID") || !item["subscriptionID"].is_string()) {
            setError(error, malformed("a subscription without identifier"));
            return std::nullopt;
        }
        Subscription subscription;
        subscription.subscriptionID = item["subscriptionID"].get<std::string>();
        if (auto zone = zoneFromJSON(item)) {
            subscription.zoneID = *zone;
        }
        subscriptions.push_back(std::move(subscription));
    }
    return subscriptions;
}

std::optional<Subscription> CloudKitClient::saveSubscription(const Subscription& subscription, fnd::Error* error) {
    Json item = {{"subscriptionType", "zone"},
                 {"zoneID", zoneJSON(subscription.zoneID)},
                 {"notificationInfo", {{"shouldSendContentAvailable", subscription.shouldSendContentAvailable}}}};
    if (!subscription.subscriptionID.empty()) {
        item["subscriptionID"] = subscription.subscriptionID;
    }
    Json body = {{"operations", Json::array({Json{{"operationType", "create"}, {"subscription", item}}})}};
    auto json = post("subscriptions/modify", body, Effect::Changes, error);
    if (!json) {
        return std::nullopt;
    }
    if (!json->contains("subscriptions") || !(*json)["subscriptions"].is_array() ||
        (*json)["subscriptions"].size() != 1) {
        setError(error, malformed("no saved subscription"));
        return std::nullopt;
    }
    const Json& saved = (*json)["subscriptions"][0];
    if (isItemError(saved)) {
        setError(error, serverError(saved, 200));
        return std::nullopt;
    }
    if (!saved.contains("subscriptionID") || !saved["subscriptionID"].is_string()) {
        setError(error, malformed("a subscription without identifier"));
        return std::nullopt;
    }
    Subscription result = subscription;
    result.subscriptionID = saved["subscriptionID"].get<std::string>();
    return result;
}

bool CloudKitClient::deleteSubscriptions(const std::vector<std::string>& identifiers, fnd::Error* error) {
    if (identifiers.empty()) {
        return true;
    }
    Json operations = Json::array();
    for (const auto& id : identifiers) {
        operations.push_back(Json{{"operationType", "delete"}, {"subscription", {{"subscriptionID", id}}}});
    }
    auto json = post("subscriptions/modify", Json{{"operations", operations}}, Effect::Changes, error);
    if (!json) {
        return false;
    }
    fnd::Dictionary failures;
    if (json->contains("subscriptions") && (*json)["subscriptions"].is_array()) {
        const Json& items = (*json)["subscriptions"];
        for (size_t i = 0; i < items.size() && i < identifiers.size(); ++i) {
            if (isItemError(items[i])) {
                failures[identifiers[i]] = errorToValue(serverError(items[i], 200));
            }
        }
    }
    if (!failures.empty()) {
        setError(error, partialFailure(std::move(failures)));
        return false;
    }
    return true;
}

bool CloudKitClient::downloadAsset(Asset& asset, fnd::Error* error) {
    std::error_code ec;
    fs::create_directories(configuration_.downloadFolder, ec);
    auto file = std::make_shared<TemporaryFile>();
    file->path = configuration_.downloadFolder / randomFileName();
    http::Request request;
    request.url = asset.downloadURL;
    request.responseFile = file->path;
    request.timeout = configuration_.timeout;
    // An asset larger than the record declares is refused before it fills the disk.
    request.maxResponseBytes =
        asset.size > 0 ? static_cast<std::uint64_t>(asset.size) : configuration_.maxResponseBytes;
    fnd::Error transfer;
    auto response = http_->perform(std::move(request), &transfer);
    if (!response) {
        std::int64_t code =
            transfer.code == http::kURLErrorDataLengthExceedsMaximum ? kCKErrorInternalError : kCKErrorNetworkFailure;
        setError(error, ckError(code, "Asset download failed: " + transfer.localizedDescription(),
                                fnd::Dictionary{{fnd::kUnderlyingErrorKey, errorToValue(transfer)}}));
        return false;
    }
    if (response->status != 200) {
        setError(error, serverError(Json(), response->status));
        return false;
    }
    if (asset.size > 0 && static_cast<std::int64_t>(response->bodySize) != asset.size) {
        setError(error, malformed("an asset of another size than declared"));
        return false;
    }
    asset.size = static_cast<std::int64_t>(response->bodySize);
    asset.fileURL = file->path;
    asset.holder = file;
    return true;
}

std::optional<Record> CloudKitClient::recordFromJSON(const Json& json, const RecordZoneID& zone, fnd::Error* error,
                                                     bool downloadAssets) {
    if (!json.is_object() || !json.contains("recordName") || !json["recordName"].is_string() ||
        json["recordName"].get<std::string>().empty()) {
        setError(error, malformed("a record without name"));
        return std::nullopt;
    }
    std::string type =
        json.contains("recordType") && json["recordType"].is_string() ? json["recordType"].get<std::string>() : "";
    Record record(type, RecordID{json["recordName"].get<std::string>(), zone});
    if (json.contains("recordChangeTag")) {
        if (!json["recordChangeTag"].is_string()) {
            setError(error, malformed("a change tag that is no string"));
            return std::nullopt;
        }
        record.setRecordChangeTag(json["recordChangeTag"].get<std::string>());
    }
    record.setCreationDate(timestampOf(json, "created"));
    record.setModificationDate(timestampOf(json, "modified"));
    if (json.contains("fields")) {
        if (!json["fields"].is_object()) {
            setError(error, malformed("fields that are no dictionary"));
            return std::nullopt;
        }
        for (const auto& [key, field] : json["fields"].items()) {
            if (!field.is_object() || !field.contains("value")) {
                setError(error, malformed("the field " + key + " has no value"));
                return std::nullopt;
            }
            if (field["value"].is_null()) {
                continue; // a removed field
            }
            std::string fieldType =
                field.contains("type") && field["type"].is_string() ? field["type"].get<std::string>() : "";
            const Json& value = field["value"];
            if (fieldType == "ASSETID" || fieldType == "ASSET" ||
                (fieldType.empty() && value.is_object() && value.contains("downloadURL"))) {
                if (!value.is_object() || !value.contains("downloadURL") || !value["downloadURL"].is_string() ||
                    (value.contains("size") && !value["size"].is_number_integer())) {
                    setError(error, malformed("the asset " + key + " has no download address"));
                    return std::nullopt;
                }
                Asset asset;
                asset.downloadURL = value["downloadURL"].get<std::string>();
                asset.size = value.value("size", std::int64_t{0});
                if (value.contains("fileChecksum") && value["fileChecksum"].is_string()) {
                    asset.fileChecksum = value["fileChecksum"].get<std::string>();
                }
                if (downloadAssets && !downloadAsset(asset, error)) {
                    return std::nullopt;
                }
                record.setAsset(key, std::move(asset));
                continue;
            }
            auto converted = fieldValue(value, fieldType);
            if (!converted) {
                setError(error, malformed("the field " + key + " has a value of the wrong type"));
                return std::nullopt;
            }
            record.setObject(key, std::move(*converted));
        }
    }
    record.clearChangedKeys();
    return record;
}

bool CloudKitClient::uploadAssets(const Record& record, Json& fields, fnd::Error* error) {
    // Assets to send: every local file of a new record; of a saved one, those set since it was fetched.
    std::vector<std::string> keys;
    const auto& changed = record.changedKeys();
    for (const auto& [key, asset] : record.assets()) {
        bool isNew = record.recordChangeTag().empty();
        if (isNew || std::find(changed.begin(), changed.end(), key) != changed.end()) {
            keys.push_back(key);
        }
    }
    if (keys.empty()) {
        return true;
    }
    Json tokens = Json::array();
    for (const auto& key : keys) {
        tokens.push_back(Json{
            {"recordType", record.recordType()}, {"recordName", record.recordID().recordName}, {"fieldName", key}});
    }
    auto json = post("assets/upload", Json{{"zoneID", zoneJSON(record.recordID().zoneID)}, {"tokens", tokens}},
                     Effect::Changes, error);
    if (!json) {
        return false;
    }
    if (!json->contains("tokens") || !(*json)["tokens"].is_array() || (*json)["tokens"].size() != keys.size()) {
        setError(error, malformed("no upload addresses"));
        return false;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        const Json& token = (*json)["tokens"][i];
        if (!token.is_object() || !token.contains("url") || !token["url"].is_string()) {
            setError(error, malformed("an upload address that is no string"));
            return false;
        }
        const Asset* asset = record.assetForKey(keys[i]);
        http::Request request;
        request.method = "POST";
        request.url = token["url"].get<std::string>();
        request.bodyFile = asset->fileURL;
        request.timeout = configuration_.timeout;
        fnd::Error transfer;
        auto response = http_->perform(std::move(request), &transfer);
        if (!response) {
            std::int64_t code =
                transfer.code == http::kURLErrorCannotOpenFile ? kCKErrorInvalidArguments : kCKErrorNetworkFailure;
            setError(error, ckError(code, "Asset upload failed: " + transfer.localizedDescription(),
                                    fnd::Dictionary{{fnd::kUnderlyingErrorKey, errorToValue(transfer)}}));
            return false;
        }
        Json answer = Json::parse(response->body, nullptr, false);
        if (response->status != 200) {
            setError(error, serverError(answer.is_discarded() ? Json() : answer, response->status));
            return false;
        }
        if (answer.is_discarded() || !answer.is_object() || !answer.contains("singleFile") ||
            !answer["singleFile"].is_object()) {
            setError(error, malformed("the upload answer has no file"));
            return false;
        }
        fields[keys[i]] = Json{{"value", answer["singleFile"]}, {"type", "ASSETID"}};
    }
    return true;
}

std::optional<Json> CloudKitClient::recordToJSON(const Record& record, SavePolicy policy, fnd::Error* error) {
    Json fields = Json::object();
    for (const auto& [key, value] : record.fields()) {
        auto field = fieldJSON(value);
        if (!field) {
            setError(error, ckError(kCKErrorInvalidArguments, "The field " + key + " has no CloudKit form"));
            return std::nullopt;
        }
        fields[key] = *field;
    }
    // Fields removed since the fetch are sent as null so that the server drops them.
    for (const auto& key : record.changedKeys()) {
        if (!record.fields().count(key) && !record.assetForKey(key)) {
            fields[key] = Json{{"value", nullptr}};
        }
    }
    if (!uploadAssets(record, fields, error)) {
        return std::nullopt;
    }
    Json json = {{"recordName", record.recordID().recordName}, {"recordType", record.recordType()}, {"fields", fields}};
    std::string operation;
    if (policy == SavePolicy::AllKeys) {
        operation = "forceReplace";
    } else if (record.recordChangeTag().empty()) {
        operation = "create";
    } else {
        operation = "update";
        json["recordChangeTag"] = record.recordChangeTag();
    }
    return Json{{"operationType", operation}, {"record", json}};
}

bool CloudKitClient::modifyRecords(const std::vector<Record>& save, const std::vector<RecordID>& remove,
                                   SavePolicy policy, ModifyResult& result, fnd::Error* error, bool atomic) {
    result = {};
    // One request per zone keeps the service's rule of one zone per modify.
    std::vector<RecordZoneID> zones;
    for (const auto& record : save) {
        if (std::find(zones.begin(), zones.end(), record.recordID().zoneID) == zones.end()) {
            zones.push_back(record.recordID().zoneID);
        }
    }
    for (const auto& id : remove) {
        if (std::find(zones.begin(), zones.end(), id.zoneID) == zones.end()) {
            zones.push_back(id.zoneID);
        }
    }
    fnd::Dictionary failures;
    for (const auto& zone : zones) {
        Json operations = Json::array();
        std::vector<std::string> names;
        std::vector<bool> deletes;
        for (const auto& record : save) {
            if (!(record.recordID().zoneID == zone)) {
                continue;
            }
            fnd::Error recordError;
            auto operation = recordToJSON(record, policy, &recordError);
            if (!operation) {
                if (recordError.code == kCKErrorNetworkFailure || recordError.code == kCKErrorNotAuthenticated) {
                    setError(error, recordError);
                    return false;
                }
                failures[record.recordID().recordName] = errorToValue(recordError);
                continue;
            }
            operations.push_back(*operation);
            names.push_back(record.recordID().recordName);
            deletes.push_back(false);
        }
        for (const auto& id : remove) {
            if (!(id.zoneID == zone)) {
                continue;
            }
            operations.push_back(Json{{"operationType", "forceDelete"}, {"record", {{"recordName", id.recordName}}}});
            names.push_back(id.recordName);
            deletes.push_back(true);
        }
        if (operations.empty()) {
            continue;
        }
        auto json =
            post("records/modify", Json{{"operations", operations}, {"zoneID", zoneJSON(zone)}, {"atomic", atomic}},
                 Effect::Changes, error);
        if (!json) {
            return false;
        }
        if (!json->contains("records") || !(*json)["records"].is_array() || (*json)["records"].size() != names.size()) {
            setError(error, malformed("the saved records do not match the request"));
            return false;
        }
        std::vector<std::string> conflicts;
        for (size_t i = 0; i < names.size(); ++i) {
            const Json& item = (*json)["records"][i];
            if (itemName(item) != names[i] && !(isItemError(item) && itemName(item).empty())) {
                setError(error, malformed("an answer about another record"));
                return false;
            }
            if (isItemError(item)) {
                fnd::Error itemError = serverError(item, 200);
                if (itemError.code == kCKErrorServerRecordChanged) {
                    conflicts.push_back(names[i]);
                }
                failures[names[i]] = errorToValue(itemError);
                continue;
            }
            if (deletes[i]) {
                result.deletedRecordIDs.push_back(RecordID{names[i], zone});
                continue;
            }
            // The save is applied once the service answers it: the saved record's assets are the files just sent,
            // so none is downloaded again, and a failed download cannot make an applied save look failed (a
            // creation tried again would then make a second record).
            fnd::Error parseError;
            auto saved = recordFromJSON(item, zone, &parseError, false);
            if (!saved) {
                setError(error, parseError);
                return false;
            }
            result.savedRecords.push_back(std::move(*saved));
        }
        // A conflict carries the server's version, fetched here.
        if (!conflicts.empty()) {
            std::vector<RecordID> ids;
            for (const auto& name : conflicts) {
                ids.push_back(RecordID{name, zone});
            }
            std::map<std::string, Record> serverRecords;
            fnd::Error ignored;
            (void)fetchRecords(ids, std::nullopt, serverRecords, &ignored);
            for (const auto& [name, record] : serverRecords) {
                fnd::Error itemError = errorFromValue(failures[name]);
                itemError.userInfo[kCKRecordChangedErrorServerRecordKey] = record.toValue();
                failures[name] = errorToValue(itemError);
                // The record's asset files must outlive this call: keep them with the client's download folder
                // until the caller drops the error (their paths are in the value).
                for (const auto& [key, asset] : record.assets()) {
                    (void)key;
                    if (asset.holder) {
                        std::lock_guard lock(mutex_);
                        conflictAssets_.push_back(asset.holder);
                        if (conflictAssets_.size() > 64) {
                            conflictAssets_.erase(conflictAssets_.begin());
                        }
                    }
                }
            }
        }
    }
    if (!failures.empty()) {
        setError(error, partialFailure(std::move(failures)));
        return false;
    }
    return true;
}

bool CloudKitClient::fetchRecords(const std::vector<RecordID>& ids,
                                  const std::optional<std::vector<std::string>>& desiredKeys,
                                  std::map<std::string, Record>& found, fnd::Error* error) {
    found.clear();
    fnd::Dictionary failures;
    std::vector<RecordZoneID> zones;
    for (const auto& id : ids) {
        if (std::find(zones.begin(), zones.end(), id.zoneID) == zones.end()) {
            zones.push_back(id.zoneID);
        }
    }
    for (const auto& zone : zones) {
        Json records = Json::array();
        std::vector<std::string> names;
        for (const auto& id : ids) {
            if (id.zoneID == zone) {
                records.push_back(Json{{"recordName", id.recordName}});
                names.push_back(id.recordName);
            }
        }
        Json body = {{"records", records}, {"zoneID", zoneJSON(zone)}};
        if (desiredKeys) {
            body["desiredKeys"] = *desiredKeys;
        }
        auto json = post("records/lookup", body, Effect::ReadOnly, error);
        if (!json) {
            return false;
        }
        if (!json->contains("records") || !(*json)["records"].is_array() || (*json)["records"].size() != names.size()) {
            setError(error, malformed("the fetched records do not match the request"));
            return false;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            const Json& item = (*json)["records"][i];
            if (itemName(item) != names[i]) {
                setError(error, malformed("an answer about another record"));
                return false;
            }
            if (isItemError(item)) {
                failures[names[i]] = errorToValue(serverError(item, 200));
                continue;
            }
            auto record = recordFromJSON(item, zone, error);
            if (!record) {
                return false;
            }
            found.emplace(names[i], std::move(*record));
        }
    }
    if (!failures.empty()) {
        setError(error, partialFailure(std::move(failures)));
        return false;
    }
    return true;
}

bool CloudKitClient::fetchRecordZoneChanges(const RecordZoneID& zone, const std::optional<fnd::Data>& token,
                                            const std::optional<std::vector<std::string>>& desiredKeys,
                                            int resultsLimit, ZoneChanges& changes, fnd::Error* error) {
    changes = {};
    Json request = {{"zoneID", zoneJSON(zone)}};
    if (token) {
        request["syncToken"] = std::string(token->begin(), token->end());
    }
    if (desiredKeys) {
        request["desiredKeys"] = *desiredKeys;
    }
    if (resultsLimit > 0) {
        request["resultsLimit"] = resultsLimit;
    }
    auto json = post("changes/zone", Json{{"zones", Json::array({request})}}, Effect::ReadOnly, error);
    if (!json) {
        return false;
    }
    if (!json->contains("zones") || !(*json)["zones"].is_array() || (*json)["zones"].size() != 1) {
        setError(error, malformed("no zone changes"));
        return false;
    }
    const Json& answer = (*json)["zones"][0];
    if (isItemError(answer)) {
        setError(error, serverError(answer, 200));
        return false;
    }
    auto answeredZone = zoneFromJSON(answer);
    if (!answeredZone || answeredZone->zoneName != zone.zoneName) {
        setError(error, malformed("changes of another zone"));
        return false;
    }
    if (!answer.contains("syncToken") || !answer["syncToken"].is_string() || !answer.contains("records") ||
        !answer["records"].is_array() || (answer.contains("moreComing") && !answer["moreComing"].is_boolean())) {
        setError(error, malformed("zone changes without token or records"));
        return false;
    }
    ZoneChanges result;
    for (const auto& item : answer["records"]) {
        if (item.is_object() && item.value("deleted", false) == true) {
            std::string name = itemName(item);
            if (name.empty()) {
                setError(error, malformed("a deleted record without name"));
                return false;
            }
            result.deletedRecordIDs.push_back(RecordID{name, zone});
            continue;
        }
        auto record = recordFromJSON(item, zone, error);
        if (!record) {
            return false;
        }
        result.changedRecords.push_back(std::move(*record));
    }
    std::string tokenText = answer["syncToken"].get<std::string>();
    result.serverChangeToken.assign(tokenText.begin(), tokenText.end());
    result.moreComing = answer.value("moreComing", false);
    changes = std::move(result);
    return true;
}

std::optional<PushToken> CloudKitClient::createPushToken(fnd::Error* error) {
    // The push tokens belong to the container, not to one of its databases.
    auto json =
        send("POST", "tokens/create", Json{{"apnsEnvironment", configuration_.environment}}, Effect::Changes, error);
    if (!json) {
        return std::nullopt;
    }
    if (!json->contains("apnsToken") || !(*json)["apnsToken"].is_string() || !json->contains("webcourierURL") ||
        !(*json)["webcourierURL"].is_string()) {
        setError(error, malformed("no push token"));
        return std::nullopt;
    }
    PushToken token{(*json)["apnsToken"].get<std::string>(), (*json)["webcourierURL"].get<std::string>()};
    if (!send("POST", "tokens/register",
              Json{{"apnsToken", token.token}, {"apnsEnvironment", configuration_.environment}}, Effect::Changes,
              error)) {
        return std::nullopt;
    }
    return token;
}

std::optional<fnd::Value> CloudKitClient::pollNotification(const PushToken& token, double seconds, fnd::Error* error) {
    http::Request request;
    request.url = token.webcourierURL + (token.webcourierURL.find('?') == std::string::npos ? "?" : "&") +
                  "timeout=" + std::to_string(static_cast<int>(std::ceil(seconds)));
    request.timeout = seconds + kPollMargin;
    fnd::Error transfer;
    auto response = http_->perform(std::move(request), &transfer);
    if (!response) {
        setError(error, ckError(kCKErrorNetworkFailure, transfer.localizedDescription(),
                                fnd::Dictionary{{fnd::kUnderlyingErrorKey, errorToValue(transfer)}}));
        return std::nullopt;
    }
    if (response->status == 204) {
        return fnd::Value();
    }
    Json json = Json::parse(response->body, nullptr, false);
    if (response->status != 200) {
        setError(error, serverError(json.is_discarded() ? Json() : json, response->status));
        return std::nullopt;
    }
    auto value = fnd::jsonFromData(fnd::Data(response->body.begin(), response->body.end()));
    if (!value || !value->isDictionary()) {
        setError(error, malformed("a notification that is no dictionary"));
        return std::nullopt;
    }
    return value;
}

std::string CloudKitClient::signInURL(const fnd::Error& error, const std::string& callbackURL) {
    std::string address =
        error.userInfo.count(kCKErrorRedirectURLKey) ? error.userInfo.at(kCKErrorRedirectURLKey).stringValue() : "";
    if (address.empty()) {
        return "";
    }
    return address + (address.find('?') == std::string::npos ? "?" : "&") +
           "oauth_callback=" + http::percentEncode(callbackURL);
}

} // namespace svc::ck
