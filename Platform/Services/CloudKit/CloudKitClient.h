// CloudKitClient: the client of one "device" for one container's private database over CloudKit Web Services
// (HTTPS + JSON). It saves, deletes and fetches records (assets uploaded through assets/upload and the returned
// address, fetched assets downloaded into temporary files that go with their record), fetches a zone's changes in
// batches under opaque change tokens, lists and changes zones and subscriptions, names the signed-in user and makes
// push tokens. The service's answers become CloudKit errors: THROTTLED 7, TRY_AGAIN_LATER 6 (both with
// kCKErrorRetryAfterKey), ZONE_BUSY 23, CHANGE_TOKEN_EXPIRED 21, CONFLICT 14 (with the server's record), QUOTA_EXCEEDED
// 25, ACCESS_DENIED 10, NOT_FOUND 11, per-record failures inside 2, transport failures 4; a malformed answer is
// error 1 and changes nothing. Only the service's own AUTHENTICATION_REQUIRED and AUTHENTICATION_FAILED answers
// become 9 (the sign-in address with them): a bare 401 or 421 from something in between says nothing about the
// session and is a passing failure like any other status the service does not name. Requests that change nothing
// on the service are sent again at once, at most twice, when the connection broke before an answer came.
// Every operation has a blocking form (any thread but the callback queue; it waits at most the request timeouts)
// and an asynchronous one whose completion runs on the callback queue. The API token and the session token are
// never logged nor put in errors. Owned by its creator; any thread.
//
// The session: the service takes each web auth token once and names the next one in its answer (the response
// header kWebAuthTokenHeader). The clients of one account share a WebAuthSession, and a request holds it from
// reading the token until it has taken the successor, so that no two requests ever present the same token; the
// next request also waits until the owner has kept that successor.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Foundation/DispatchQueue.h"
#include "Services/CloudKit/CKTypes.h"
#include "Services/Http/HttpClient.h"

namespace svc::ck {

// The response header that carries the session's next web auth token.
inline constexpr const char* kWebAuthTokenHeader = "X-Apple-CloudKit-Web-Auth-Token";

// The signed-in user's current web auth token, shared by the clients of one account. `didRotate` is called with
// each successor the service names, so that its owner can keep it where it keeps the session: on a serial queue of
// the session's own, in the order the successors came, so that the request's answer is read while the successor is
// written away. A request presents the token only once every successor handed to `didRotate` has returned, so a
// token never goes out before it is kept. Any thread.
class WebAuthSession {
public:
    // `didRotate(previous, next)` is told each successor that replaced the token `previous`.
    explicit WebAuthSession(std::string token = {},
                            std::function<void(const std::string& previous, const std::string& next)> didRotate = {});
    WebAuthSession(const WebAuthSession&) = delete;
    WebAuthSession& operator=(const WebAuthSession&) = delete;

    std::string token() const {
        std::lock_guard lock(mutex_);
        return token_;
    }
    // A token from elsewhere (a new sign-in): replaces the current one without calling `didRotate`.
    void setToken(std::string token) {
        std::lock_guard lock(mutex_);
        token_ = std::move(token);
    }
    // Waits until `didRotate` has returned for every successor named so far, at most `seconds`; whether it has.
    // Never call it from `didRotate`.
    [[nodiscard]] bool waitUntilKept(double seconds) const;

private:
    friend class CloudKitClient;
    // Takes the successor of the token a request presented (`used`) and hands it to the owner, unless a token from
    // elsewhere replaced that one while the request was on its way: the new sign-in stays. REQUIRES: `inUse_` held
    // by the caller.
    void rotate(const std::string& used, const std::string& next);
    // The successors handed to `didRotate` that it has not yet returned for, shared with the blocks of `keeping_`
    // (which may outlive the session).
    struct Keeping {
        std::mutex mutex;
        std::condition_variable kept;
        int pending = 0; // guarded by mutex
    };
    mutable std::mutex mutex_; // guards token_
    std::mutex inUse_;         // held by one request from reading the token until its successor is taken
    std::string token_;
    std::function<void(const std::string&, const std::string&)> didRotate_;
    std::shared_ptr<Keeping> keepingState_ = std::make_shared<Keeping>();
    fnd::DispatchQueuePtr keeping_;
};

struct Configuration {
    std::string endpoint = "https://api.apple-cloudkit.com";
    std::string containerIdentifier;
    std::string environment = "development";
    std::string apiToken;
    // The session's token when `session` is null (the client then keeps a session of its own).
    std::string webAuthToken;
    std::shared_ptr<WebAuthSession> session;
    double timeout = 60.0;
    // Where fetched assets are written (the system's temporary folder when empty).
    std::filesystem::path downloadFolder;
    std::uint64_t maxResponseBytes = http::kDefaultMaxResponseBytes;
};

struct ZoneChanges {
    std::vector<Record> changedRecords;
    std::vector<RecordID> deletedRecordIDs;
    fnd::Data serverChangeToken;
    bool moreComing = false;
};

struct ModifyResult {
    std::vector<Record> savedRecords;
    std::vector<RecordID> deletedRecordIDs;
};

struct PushToken {
    std::string token;
    std::string webcourierURL;
};

enum class SavePolicy {
    IfServerRecordUnchanged, // saves only when the record's change tag is the server's (new records: only if absent)
    AllKeys,                 // overwrites whatever the server holds
};

class CloudKitClient {
public:
    CloudKitClient(Configuration configuration, fnd::DispatchQueuePtr callbackQueue);
    ~CloudKitClient();
    CloudKitClient(const CloudKitClient&) = delete;
    CloudKitClient& operator=(const CloudKitClient&) = delete;

    const Configuration& configuration() const { return configuration_; }
    void setWebAuthToken(std::string token);
    std::string webAuthToken() const;

    // Blocking forms.
    std::optional<std::string> fetchUserRecordName(fnd::Error* error);
    std::optional<std::vector<RecordZoneID>> fetchAllRecordZones(fnd::Error* error);
    // Creating an existing zone returns it unchanged.
    std::optional<RecordZoneID> saveRecordZone(const RecordZoneID& zone, fnd::Error* error);
    [[nodiscard]] bool deleteRecordZone(const RecordZoneID& zone, fnd::Error* error);
    std::optional<std::vector<Subscription>> fetchAllSubscriptions(fnd::Error* error);
    std::optional<Subscription> saveSubscription(const Subscription& subscription, fnd::Error* error);
    // Deletes subscriptions by identifier; per-item failures come back inside error 2.
    [[nodiscard]] bool deleteSubscriptions(const std::vector<std::string>& identifiers, fnd::Error* error);
    // Saves and deletes records. `result` holds what succeeded, also when the error is a partial failure (2) whose
    // kCKPartialErrorsByItemIDKey names each failed record. `atomic` asks the service to apply all of one zone's
    // changes or none (custom zones only): the records that did not fail themselves then fail with 22.
    [[nodiscard]] bool modifyRecords(const std::vector<Record>& save, const std::vector<RecordID>& remove,
                                     SavePolicy policy, ModifyResult& result, fnd::Error* error, bool atomic = false);
    // Fetches records by identifier; missing ones are partial failures (11 inside 2), the found ones are in `found`.
    [[nodiscard]] bool fetchRecords(const std::vector<RecordID>& ids,
                                    const std::optional<std::vector<std::string>>& desiredKeys,
                                    std::map<std::string, Record>& found, fnd::Error* error);
    // One batch of a zone's changes after `token` (none: from the start), at most `resultsLimit` records.
    [[nodiscard]] bool fetchRecordZoneChanges(const RecordZoneID& zone, const std::optional<fnd::Data>& token,
                                              const std::optional<std::vector<std::string>>& desiredKeys,
                                              int resultsLimit, ZoneChanges& changes, fnd::Error* error);
    // tokens/create then tokens/register.
    std::optional<PushToken> createPushToken(fnd::Error* error);
    // Long-polls a push address: a notification dictionary, a null Value when none came in `seconds`, or nullopt.
    std::optional<fnd::Value> pollNotification(const PushToken& token, double seconds, fnd::Error* error);
    // Ends the requests in flight (a long poll, a transfer) with error 4.
    void cancelAll() { http_->cancelAll(); }
    // The address where the user signs in, from an AUTHENTICATION_REQUIRED error, that sends the browser back to
    // `callbackURL` with the session token; empty when the error carries none.
    static std::string signInURL(const fnd::Error& error, const std::string& callbackURL);

    // Asynchronous forms: `work` runs off the caller's thread; the completion runs on the callback queue.
    template <typename R>
    void perform(std::function<std::optional<R>(fnd::Error*)> work,
                 std::function<void(std::optional<R>, const fnd::Error*)> completion) {
        workQueue_->async([work = std::move(work), completion = std::move(completion), queue = callbackQueue_] {
            fnd::Error error;
            auto result = work(&error);
            queue->async(
                [completion, result = std::move(result), error] { completion(result, result ? nullptr : &error); });
        });
    }

    const fnd::DispatchQueuePtr& callbackQueue() const { return callbackQueue_; }

private:
    // What an operation's request changes on the service, which decides whether a broken connection may be
    // followed by the same request at once.
    enum class Effect { ReadOnly, Changes };
    // Sends `method` to "<container>/<environment>/<path>" with the API token and the session's token (a JSON
    // body for POST), keeps the successor token the answer names, and returns the answer's JSON object, or nullopt
    // with the CloudKit error of the answer or of the transfer.
    std::optional<nlohmann::json> send(const std::string& method, const std::string& path, const nlohmann::json& body,
                                       Effect effect, fnd::Error* error);
    // POST to "private/<operation>".
    std::optional<nlohmann::json> post(const std::string& operation, const nlohmann::json& body, Effect effect,
                                       fnd::Error* error);
    // A record from the service's dictionary, its assets downloaded; nullopt with error 1 when malformed.
    // `downloadAssets` false keeps only the assets' addresses (a saved record's answer: the caller has the files).
    std::optional<Record> recordFromJSON(const nlohmann::json& json, const RecordZoneID& zone, fnd::Error* error,
                                         bool downloadAssets = true);
    // The service's dictionary of a record to save, its new assets uploaded first.
    std::optional<nlohmann::json> recordToJSON(const Record& record, SavePolicy policy, fnd::Error* error);
    bool uploadAssets(const Record& record, nlohmann::json& fields, fnd::Error* error);
    bool downloadAsset(Asset& asset, fnd::Error* error);

    Configuration configuration_;
    mutable std::mutex mutex_; // guards conflictAssets_
    std::shared_ptr<WebAuthSession> session_;
    fnd::DispatchQueuePtr callbackQueue_;
    fnd::DispatchQueuePtr workQueue_;
    std::unique_ptr<http::HttpClient> http_;
    // The asset files of the latest conflicts' server records, whose paths errors carry (bounded).
    std::vector<std::shared_ptr<void>> conflictAssets_;
};

} // namespace svc::ck
