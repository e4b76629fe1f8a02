// DropboxClient: Dropbox API v2 over HTTPS for one linked account. RPC routes send and receive JSON
// (files/get_metadata, files/create_folder_v2, files/list_folder, files/list_folder/continue,
// files/list_folder/longpoll — which goes to the notify host without the bearer token —, files/delete_v2,
// files/restore, users/get_current_account, auth/token/revoke); content routes carry their argument in the
// "Dropbox-API-Arg" header (files/upload from a file; files/download streamed to a file, its metadata read from
// "Dropbox-API-Result").
// Every call returns a Task whose handler runs exactly once, on the queue the caller names, with a result or a
// DropboxError: a route error (409, the route's union), or a request error — 429 rate limit (with retry_after),
// 400 and other 4xx bad input, 5xx internal server error (both with the status), 403 access denied, 401 auth error,
// or a client error (transport failure, cancellation, malformed or oversized reply). An expired or invalid access
// token is refreshed with the refresh token and the call retried once, unseen. Only the service's revocation answers
// (the token route refusing the refresh token with invalid_grant; an invalid or expired token that no refresh token
// can renew) mark the error `revoked` and reach the network-error handler; a refresh that fails for any other reason
// (a 503 of the token route, a time-out, a reset) ends the call with that passing error.
// Transport failures and rate limits are tried again within the client, a bounded number of times, after the wait
// the service named (or a short growing pause); the last error keeps the named wait in `retryAfter`. Long polls are
// not tried again here: their caller decides. Waits run on the shared clock.
// Also the OAuth 2 code flow with PKCE (S256): the authorise address (with or without a redirect address: without
// one the service shows the code for the user to paste), the code exchange, the refresh and the revoke. No app
// secret is used by any of them.
// Tokens are never logged nor put in errors. Owned by its creator; any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Error.h"
#include "Services/Http/HttpClient.h"

namespace svc::dbx {

using Json = nlohmann::json;

struct Configuration {
    std::string apiBase = "https://api.dropboxapi.com";
    std::string contentBase = "https://content.dropboxapi.com";
    std::string notifyBase = "https://notify.dropboxapi.com";
    std::string authorizeBase = "https://www.dropbox.com";
    std::string appKey;
    double timeout = 60.0;
    // The service may hold a long poll for its own timeout plus up to this much random jitter.
    double longPollJitter = 90.0;
    // A long poll is given its timeout, the jitter and this margin before the client gives up.
    double longPollMargin = 30.0;
    // Tries of one call (the first included) through transport failures and rate limits.
    int maxAttempts = 3;
    // A named wait longer than this is not waited for within the client: the error goes back with it.
    double maxRetryWait = 60.0;
    // The pause before the second try after a transport failure; it doubles for each further try.
    double transportRetryPause = 1.0;
    std::uint64_t maxResponseBytes = http::kDefaultMaxResponseBytes;

    // One base address standing for the API, content, notify and authorise hosts (an emulator).
    void useEndpoint(const std::string& base) { apiBase = contentBase = notifyBase = authorizeBase = base; }
};

struct Credentials {
    std::string accessToken;
    std::string refreshToken;
    std::int64_t expiresAtMilliseconds = 0; // 0: unknown, never refreshed ahead of use
    std::string accountId;
};

// The errors of a call. Route errors keep the route's union; request errors their status.
struct DropboxError {
    enum class Kind { Route, BadInput, Auth, AccessDenied, RateLimit, InternalServer, Client };
    Kind kind = Kind::Client;
    long status = 0;
    std::string summary;   // error_summary, or the body of a bad-input answer
    Json routeError;       // the route's union (Route), the auth or access error's union (Auth, AccessDenied)
    double retryAfter = 0; // seconds the service asked to wait (retry_after or Retry-After); 0 when none
    // The service said the account's access is gone for good: the user must sign in again.
    bool revoked = false;
    fnd::Error underlying; // Client: the transport or reply error

    // A failure of the connection (reset, time-out, host unreachable), not an answer of the service.
    bool isTransportFailure() const;

    // The tag path of a route error, e.g. "path/not_found" (the first member of each union level).
    std::string tagPath() const;
    // Is the route error's tag path `prefix` or below it ("path/not_found" matches "path" and "path/not_found")?
    bool isRouteError(const std::string& prefix) const;
    std::string description() const;
};

struct Metadata {
    enum class Tag { File, Folder, Deleted };
    Tag tag = Tag::File;
    std::string name;
    std::string id;
    std::string pathLower; // empty when the service left it out
    std::string pathDisplay;
    std::string rev;
    std::uint64_t size = 0;
    std::string serverModified;
    std::optional<bool> readOnly; // folders with sharing_info

    // nullopt when the JSON is not a metadata union (no ".tag" or "name", wrong member types).
    static std::optional<Metadata> fromJSON(const Json& json);
};

struct ListResult {
    std::vector<Metadata> entries;
    std::string cursor;
    bool hasMore = false;
};

struct LongPollResult {
    bool changes = false;
    double backoff = 0; // seconds; 0 when none
};

struct Account {
    std::string accountId;
    std::string displayName;
    std::string email;
};

enum class WriteMode { Add, Overwrite, Update };

template <typename T> using Handler = std::function<void(std::optional<T> result, const DropboxError* error)>;

class DropboxClient : public std::enable_shared_from_this<DropboxClient> {
public:
    class Task;
    using TaskPtr = std::shared_ptr<Task>;

    static std::shared_ptr<DropboxClient> make(Configuration configuration, Credentials credentials);
    ~DropboxClient();

    const Configuration& configuration() const { return configuration_; }
    Credentials credentials() const;
    // Runs on `queue` after the tokens changed (refresh); the caller keeps them (keychain).
    void setCredentialsObserver(std::function<void(const Credentials&)> observer, fnd::DispatchQueuePtr queue);
    // Runs on `queue` for each call that ends with a revocation answer (`revoked`).
    void setNetworkErrorHandler(std::function<void(const DropboxError&)> handler, fnd::DispatchQueuePtr queue);

    TaskPtr getMetadata(const std::string& path, bool includeDeleted, fnd::DispatchQueuePtr queue,
                        Handler<Metadata> handler);
    TaskPtr createFolder(const std::string& path, bool autorename, fnd::DispatchQueuePtr queue,
                         Handler<Metadata> handler);
    TaskPtr listFolder(const std::string& path, bool recursive, bool includeDeleted, fnd::DispatchQueuePtr queue,
                       Handler<ListResult> handler);
    TaskPtr listFolderContinue(const std::string& cursor, fnd::DispatchQueuePtr queue, Handler<ListResult> handler);
    // Waits up to `timeoutSeconds` for a change after `cursor` (no bearer token is sent).
    TaskPtr listFolderLongPoll(const std::string& cursor, int timeoutSeconds, fnd::DispatchQueuePtr queue,
                               Handler<LongPollResult> handler);
    TaskPtr deleteFile(const std::string& path, fnd::DispatchQueuePtr queue, Handler<Metadata> handler);
    TaskPtr restore(const std::string& path, const std::string& rev, fnd::DispatchQueuePtr queue,
                    Handler<Metadata> handler);
    // Uploads `file`; `rev` is the rev to replace for WriteMode::Update. An update asks for strict conflicts: without
    // them the service writes an update whose file was deleted meanwhile as a new file, which would bring back what
    // another device removed; with them that update is a conflict like any other stale rev.
    TaskPtr upload(const std::filesystem::path& file, const std::string& path, WriteMode mode, const std::string& rev,
                   bool autorename, bool mute, fnd::DispatchQueuePtr queue, Handler<Metadata> handler);
    // Streams `path` into `destination` (removed again when the call fails).
    TaskPtr download(const std::string& path, const std::filesystem::path& destination, fnd::DispatchQueuePtr queue,
                     Handler<Metadata> handler);
    TaskPtr currentAccount(fnd::DispatchQueuePtr queue, Handler<Account> handler);
    // Revokes the access token (and the refresh token issued with it).
    TaskPtr revokeToken(fnd::DispatchQueuePtr queue, Handler<bool> handler);

    // OAuth 2 code flow with PKCE.
    struct PKCE {
        std::string verifier;
        std::string challenge; // base64url(SHA-256(verifier))
    };
    static PKCE makePKCE();
    static std::string makeState();
    // An empty `redirectURI` asks for the flow without a redirect: the service shows the code to the user.
    static std::string authorizeURL(const Configuration& configuration, const std::string& redirectURI,
                                    const std::string& state, const std::string& challenge);
    // Exchanges an authorisation code (blocking; any thread but the HTTP callback queue). `redirectURI` is the one
    // the authorise address named, empty when it named none.
    static std::optional<Credentials> exchangeCode(const Configuration& configuration, const std::string& code,
                                                   const std::string& verifier, const std::string& redirectURI,
                                                   DropboxError* error);
    // Converts an access token of the former API (OAuth 1) into a long-lived OAuth 2 access token
    // (auth/token/from_oauth1, authorised by the app key and `appSecret`, which only this conversion needs; blocking,
    // any thread but the HTTP callback queue). 400 and 401 answers are the app's or the token's fault; transport and
    // 5xx failures are worth another try.
    static std::optional<std::string> tokenFromOAuth1(const Configuration& configuration, const std::string& appSecret,
                                                      const std::string& oauth1Token,
                                                      const std::string& oauth1TokenSecret, DropboxError* error);

private:
    DropboxClient(Configuration configuration, Credentials credentials);

    enum class Host { Api, Content, Notify };
    struct Call;
    TaskPtr start(std::shared_ptr<Call> call);
    void send(const std::shared_ptr<Call>& call);
    void finish(const std::shared_ptr<Call>& call, std::optional<http::Response> response, const fnd::Error* error);
    // Ends the call with `error` (once), reporting a revocation to the network-error handler.
    void fail(const std::shared_ptr<Call>& call, const DropboxError& error);
    // Sends the call again after `seconds` of the shared clock when it has tries left; false when it has none.
    bool retryLater(const std::shared_ptr<Call>& call, double seconds);
    // Asks oauth2/token for a new access token; false when there is no refresh token or it was refused (the error
    // says whether for good: `revoked`).
    bool refreshAccessToken(DropboxError* error);

    Configuration configuration_;
    mutable std::mutex mutex_;
    Credentials credentials_;
    std::function<void(const Credentials&)> credentialsObserver_;
    fnd::DispatchQueuePtr credentialsQueue_;
    std::function<void(const DropboxError&)> networkErrorHandler_;
    fnd::DispatchQueuePtr networkErrorQueue_;
    fnd::DispatchQueuePtr httpQueue_;
    fnd::DispatchQueuePtr refreshQueue_;
    std::unique_ptr<http::HttpClient> http_;
};

class DropboxClient::Task {
public:
    // Ends the call with a client error (cancelled) unless it has finished; the handler still runs once.
    void cancel();
    bool finished() const { return finished_.load(); }

private:
    friend class DropboxClient;
    std::weak_ptr<DropboxClient> client_;
    std::mutex mutex_;
    http::HttpClient::TaskPtr transfer_;
    // Set while the call waits to be sent again: a cancel ends the wait at once.
    std::function<void()> endWait_;
    bool cancelled_ = false;
    std::atomic<bool> finished_{false};
};

} // namespace svc::dbx
