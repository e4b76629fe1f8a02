#include "Services/Evernote/EvernoteSession.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Foundation/AsciiCase.h"
#include "Foundation/Base64.h"
#include "Foundation/MainQueueNotifications.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/URL.h"
#include "Foundation/UserDefaults.h"
#include "Services/Http/HttpClient.h"
#include "Services/Http/RedirectListener.h"

namespace svc::evernote {

namespace {

std::mutex sharedMutex;
std::shared_ptr<EvernoteSession> sharedSession;

fnd::Error signInError(const std::string& description) {
    return fnd::Error::withDescription(kEvernoteErrorDomain, 1, description);
}

// What an OAuth answer other than 200 means for the user: the service refuses the consumer key and secret when it asks
// for the temporary token (the first step), refuses the approval when it is exchanged (the second), or failed or asked
// to wait on its side. The status stays in the sentence for a report; the settings named are where the key, secret and
// token come from.
fnd::Error oauthRefusal(long status, bool firstStep, const std::optional<std::string>& retryAfter) {
    const std::string code = "(HTTP status " + std::to_string(status) + ")";
    if (status == 429 || status == 503) {
        // The sign-in's advice for a wait follows the sentence.
        fnd::Error refusal = signInError("Evernote asked Vindel to wait before signing in " + code +
                                         ", so nothing was signed in");
        refusal.code = edam::EDAMErrorCode::RATE_LIMIT_REACHED;
        if (retryAfter) {
            refusal.userInfo[kEvernoteRetryAfterKey] = std::atof(retryAfter->c_str());
        }
        return refusal;
    }
    if (status >= 500) {
        fnd::Error refusal = signInError("Evernote failed on its side while signing in " + code +
                                         ", so nothing was signed in. This is not a problem of this computer or its "
                                         "network: wait a few minutes, then sign in again");
        refusal.code = edam::EDAMErrorCode::INTERNAL_ERROR;
        return refusal;
    }
    if (firstStep) {
        return signInError(std::string("Evernote refused Vindel's consumer key or secret ") + code +
                           ", so the sign-in could not start. They are the environment variables " +
                           kConsumerKeyVariable + " and " + kConsumerSecretVariable +
                           ": set them to the key and secret the service issued for Vindel, or sign in with a developer "
                           "token in " + kDeveloperTokenVariable + " instead, then sign in again");
    }
    return signInError("Evernote refused the approval of the sign-in " + code +
                       ", so nothing was signed in. Sign in again and approve Vindel on the service's page");
}

// Whether the service refused the developer token itself: malformed, unknown, revoked or past its expiry, all named
// on "authenticationToken".
bool isDeveloperTokenRefusal(const fnd::Error& error) {
    const auto parameter = error.userInfo.find(kEvernoteParameterKey);
    return error.domain == kEvernoteErrorDomain && parameter != error.userInfo.end() &&
           parameter->second.isString() && parameter->second.stringValue() == "authenticationToken" &&
           (error.code == edam::EDAMErrorCode::BAD_DATA_FORMAT || error.code == edam::EDAMErrorCode::DATA_REQUIRED ||
            error.code == edam::EDAMErrorCode::INVALID_AUTH || error.code == edam::EDAMErrorCode::AUTH_EXPIRED);
}

// A developer token the service does not take: mistyped, revoked, or past its expiry. Told with where it comes from.
fnd::Error developerTokenRefusal(const fnd::Error& refused) {
    const auto known = edam::_EDAMErrorCode_VALUES_TO_NAMES.find(static_cast<int>(refused.code));
    const std::string name =
        known == edam::_EDAMErrorCode_VALUES_TO_NAMES.end() ? std::to_string(refused.code) : known->second;
    fnd::Error told = refused;
    told.userInfo[fnd::kLocalizedDescriptionKey] =
        std::string("Evernote refused the developer token (") + name +
        "): it is mistyped, revoked or past its expiry, so nothing was signed in. The token is the environment "
        "variable " + kDeveloperTokenVariable + " (else the keychain item \"" + kDeveloperTokenKeychainAccount +
        "\" of " + kEvernoteKeychainService +
        "): put a new token from the service's developer token page there, or clear it to sign in through the "
        "browser, then sign in again";
    return told;
}

std::string nonce() {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    std::string text;
    for (unsigned char byte : bytes) {
        static const char* hex = "0123456789abcdef";
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

fnd::Data encode(const Credentials& credentials) {
    std::string text = nlohmann::json{{"host", credentials.host},
                                      {"token", credentials.authenticationToken},
                                      {"userId", credentials.userId},
                                      {"noteStoreUrl", credentials.noteStoreUrl},
                                      {"webApiUrlPrefix", credentials.webApiUrlPrefix},
                                      {"expiration", credentials.expiration}}
                           .dump();
    return fnd::Data(text.begin(), text.end());
}

std::optional<Credentials> decode(const fnd::Data& data) {
    auto json = nlohmann::json::parse(std::string(data.begin(), data.end()), nullptr, false);
    if (!json.is_object() || !json["token"].is_string() || !json["noteStoreUrl"].is_string() ||
        !json["userId"].is_number_integer()) {
        return std::nullopt;
    }
    Credentials credentials;
    credentials.host = json.value("host", "");
    credentials.authenticationToken = json["token"].get<std::string>();
    credentials.userId = json["userId"].get<std::int32_t>();
    credentials.noteStoreUrl = json["noteStoreUrl"].get<std::string>();
    credentials.webApiUrlPrefix = json.value("webApiUrlPrefix", "");
    credentials.expiration = json.value("expiration", std::int64_t{0});
    return credentials;
}

} // namespace

EvernoteSession::EvernoteSession(std::shared_ptr<keychain::Keychain> keychain) : keychain_(std::move(keychain)) {}

std::shared_ptr<EvernoteSession> EvernoteSession::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedSession) {
        sharedSession = std::make_shared<EvernoteSession>(keychain::Keychain::shared());
        sharedSession->setupFromConfiguration();
    }
    return sharedSession;
}

void EvernoteSession::setShared(std::shared_ptr<EvernoteSession> session) {
    std::lock_guard lock(sharedMutex);
    sharedSession = std::move(session);
}

void EvernoteSession::setup(const std::string& host, const std::string& consumerKey,
                            const std::string& consumerSecret) {
    {
        std::lock_guard lock(mutex_);
        host_ = host.empty() ? kEvernotePublicHost : host;
        while (host_.size() > 1 && host_.back() == '/') {
            host_.pop_back();
        }
        consumerKey_ = consumerKey;
        consumerSecret_ = consumerSecret;
    }
    loadCredentials();
}

void EvernoteSession::setupFromConfiguration() {
    auto& defaults = fnd::UserDefaults::standard();
    auto host = defaults.stringForKey(kEvernoteHostDefault);
    const char* key = std::getenv(kConsumerKeyVariable);
    const char* secret = std::getenv(kConsumerSecretVariable);
    setup(host.value_or(""), key ? key : "", secret ? secret : "");
    std::string token;
    if (const char* variable = std::getenv(kDeveloperTokenVariable); variable && *variable) {
        token = variable;
    } else if (keychain_) {
        if (auto data = keychain_->item(kEvernoteKeychainService, kDeveloperTokenKeychainAccount, nullptr)) {
            token.assign(data->begin(), data->end());
        }
    }
    // A token pasted into a terminal or a secret store often brings a line end along; tokens hold no white space.
    token.erase(std::remove_if(token.begin(), token.end(), [](unsigned char c) { return std::isspace(c); }),
                token.end());
    setDeveloperToken(token, defaults.stringForKey(kNoteStoreURLDefault).value_or(""));
}

void EvernoteSession::setDeveloperToken(const std::string& token, const std::string& noteStoreUrl) {
    std::lock_guard lock(mutex_);
    developerToken_ = token;
    developerNoteStoreUrl_ = noteStoreUrl;
}

std::string EvernoteSession::host() const {
    std::lock_guard lock(mutex_);
    return host_;
}

std::string EvernoteSession::consumerKey() const {
    std::lock_guard lock(mutex_);
    return consumerKey_;
}

bool EvernoteSession::isValidConsumer(const std::string& key, const std::string& secret) {
    return !key.empty() && !secret.empty();
}

bool EvernoteSession::loadCredentials() {
    std::string host = this->host();
    std::optional<Credentials> loaded;
    if (keychain_) {
        if (auto data = keychain_->item(kEvernoteKeychainService, host, nullptr)) {
            loaded = decode(*data);
        }
    }
    std::lock_guard lock(mutex_);
    credentials_ = loaded;
    noteStore_.reset();
    return credentials_.has_value();
}

bool EvernoteSession::isAuthenticated() const {
    std::lock_guard lock(mutex_);
    return credentials_.has_value();
}

std::optional<Credentials> EvernoteSession::credentials() const {
    std::lock_guard lock(mutex_);
    return credentials_;
}

std::shared_ptr<NoteStoreObject> EvernoteSession::noteStore() {
    std::lock_guard lock(mutex_);
    if (!credentials_) {
        return nullptr;
    }
    if (!noteStore_) {
        noteStore_ = std::make_shared<NoteStoreObject>(makeNoteStoreClient(credentials_->noteStoreUrl, limits_),
                                                       credentials_->authenticationToken);
    }
    return noteStore_;
}

std::shared_ptr<edam::UserStoreClient> EvernoteSession::userStore() const {
    std::lock_guard lock(mutex_);
    return makeUserStoreClient(host_ + "/edam/user", limits_);
}

LogoutOutcome EvernoteSession::logout(double waitSeconds, fnd::Error* error) {
    std::string host = this->host();
    if (keychain_) {
        (void)keychain_->removeItem(kEvernoteKeychainService, host, nullptr);
        (void)keychain_->removeItem(kEvernoteKeychainService, kDeveloperTokenKeychainAccount, nullptr);
    }
    std::optional<Credentials> forgotten;
    std::shared_ptr<edam::UserStoreClient> userStore;
    {
        std::lock_guard lock(mutex_);
        forgotten = std::move(credentials_);
        credentials_.reset();
        noteStore_.reset();
        developerToken_.clear();
        developerNoteStoreUrl_.clear();
        ClientLimits limits = limits_;
        limits.timeout = std::max(1.0, std::min(limits.timeout, waitSeconds));
        userStore = makeUserStoreClient(host_ + "/edam/user", limits);
    }
    if (!forgotten) {
        return LogoutOutcome::NotSignedIn;
    }
    // The token stays valid on the service until it is revoked there: a sign-out that only forgot it would leave a
    // working token behind in backups of the keychain. A service that answers that the token has ended already
    // leaves nothing to revoke.
    try {
        userStore->revokeLongSession(forgotten->authenticationToken);
    } catch (const std::exception& exception) {
        fnd::Error failure = errorFromException(exception);
        if (isAccessRevokedError(failure)) {
            return LogoutOutcome::Revoked;
        }
        setError(error, failure);
        return LogoutOutcome::NotReached;
    }
    return LogoutOutcome::Revoked;
}

void EvernoteSession::setClientLimits(const ClientLimits& limits) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
    noteStore_.reset();
}

std::string EvernoteSession::callbackScheme() const {
    return "en-" + consumerKey();
}

std::string EvernoteSession::oauthSignature(const std::string& method, const std::string& url,
                                            const std::map<std::string, std::string>& parameters,
                                            const std::string& consumerSecret, const std::string& tokenSecret) {
    // The base string: method, address and the sorted, encoded parameters, each part encoded once more.
    std::string joined;
    for (const auto& [name, value] : parameters) {
        if (name == "oauth_signature") {
            continue;
        }
        if (!joined.empty()) {
            joined += '&';
        }
        joined += http::percentEncode(name) + "=" + http::percentEncode(value);
    }
    std::string base = method + "&" + http::percentEncode(url) + "&" + http::percentEncode(joined);
    std::string key = http::percentEncode(consumerSecret) + "&" + http::percentEncode(tokenSecret);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(base.data()),
         base.size(), digest, &length);
    return fnd::base64Encode(fnd::Data(digest, digest + length));
}

std::optional<std::map<std::string, std::string>>
EvernoteSession::oauthRequest(std::map<std::string, std::string> parameters, const std::string& tokenSecret,
                              fnd::Error* error) {
    std::string host, key, secret;
    ClientLimits limits;
    {
        std::lock_guard lock(mutex_);
        host = host_;
        key = consumerKey_;
        secret = consumerSecret_;
        limits = limits_;
    }
    std::string url = host + "/oauth";
    parameters["oauth_consumer_key"] = key;
    parameters["oauth_signature_method"] = "HMAC-SHA1";
    parameters["oauth_timestamp"] = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    parameters["oauth_nonce"] = nonce();
    parameters["oauth_version"] = "1.0";
    parameters["oauth_signature"] = oauthSignature("GET", url, parameters, secret, tokenSecret);
    std::string query;
    for (const auto& [name, value] : parameters) {
        query += (query.empty() ? "?" : "&") + http::percentEncode(name) + "=" + http::percentEncode(value);
    }
    http::HttpClient client(fnd::DispatchQueue::serial("evernote.oauth"), "evernote-oauth");
    http::Request request;
    request.url = url + query;
    request.timeout = limits.timeout;
    request.maxResponseBytes = 64 << 10;
    fnd::Error failure;
    auto response = client.perform(std::move(request), &failure);
    if (!response) {
        setError(error, failure);
        return std::nullopt;
    }
    if (response->status != 200) {
        setError(error, oauthRefusal(response->status, !parameters.count("oauth_verifier"),
                                     response->header("Retry-After")));
        return std::nullopt;
    }
    return http::parseQuery(response->body);
}

bool EvernoteSession::keepCredentials(const Credentials& credentials, fnd::Error* error) {
    if (keychain_ && !keychain_->setItem(kEvernoteKeychainService, credentials.host, encode(credentials), error)) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        credentials_ = credentials;
        noteStore_.reset();
    }
    // The sign-in runs on a worker; its observers update screens.
    fnd::postOnMainQueue(fnd::NotificationCenter::defaultCenter(), kSessionDidAuthenticateNotification, this);
    return true;
}

bool EvernoteSession::authenticateWithDeveloperToken(const std::string& token, const std::string& noteStoreUrl,
                                                     fnd::Error* error) {
    if (token.empty()) {
        setError(error, signInError("The Evernote developer token is empty"));
        return false;
    }
    Credentials credentials;
    credentials.host = host();
    credentials.authenticationToken = token;
    credentials.noteStoreUrl = noteStoreUrl;
    try {
        auto users = userStore();
        edam::User user;
        users->getUser(user, token);
        credentials.userId = user.id;
        if (credentials.noteStoreUrl.empty()) {
            // getNoteStoreUrl answers this for a long-lived token; a service that has retired it in favour of
            // getUserUrls says it does not know the method, and is asked the newer way.
            try {
                users->getNoteStoreUrl(credentials.noteStoreUrl, token);
            } catch (const apache::thrift::TApplicationException& unknown) {
                if (unknown.getType() != apache::thrift::TApplicationException::UNKNOWN_METHOD) {
                    throw;
                }
                edam::UserUrls urls;
                users->getUserUrls(urls, token);
                credentials.noteStoreUrl = urls.noteStoreUrl;
                credentials.webApiUrlPrefix = urls.webApiUrlPrefix;
            }
        }
    } catch (const std::exception& exception) {
        const fnd::Error failure = errorFromException(exception);
        setError(error, isDeveloperTokenRefusal(failure) ? developerTokenRefusal(failure) : failure);
        return false;
    }
    if (credentials.noteStoreUrl.empty()) {
        setError(error, signInError("The service gave no note store address for the developer token"));
        return false;
    }
    return keepCredentials(credentials, error);
}

bool EvernoteSession::authenticate(const std::function<void(const std::string& address)>& open, double waitSeconds,
                                   bool throughApp, fnd::Error* error) {
    std::string developerToken, developerNoteStoreUrl;
    {
        std::lock_guard lock(mutex_);
        developerToken = developerToken_;
        developerNoteStoreUrl = developerNoteStoreUrl_;
    }
    if (!developerToken.empty()) {
        return authenticateWithDeveloperToken(developerToken, developerNoteStoreUrl, error);
    }
    if (!isValidConsumer(consumerKey(), consumerSecret_)) {
        setError(error, signInError(std::string("No Evernote consumer key and secret are configured (") +
                                    kConsumerKeyVariable + ", " + kConsumerSecretVariable +
                                    "), nor a developer token (" + kDeveloperTokenVariable + ")"));
        return false;
    }
    http::RedirectListener listener("/evernote");
    std::string callback = callbackScheme() + "://response";
    if (!throughApp) {
        if (!listener.start(error)) {
            return false;
        }
        callback = listener.redirectURL();
    }
    auto temporary = oauthRequest({{"oauth_callback", callback}}, "", error);
    if (!temporary) {
        return false;
    }
    std::string token = (*temporary)["oauth_token"];
    std::string tokenSecret = (*temporary)["oauth_token_secret"];
    // A service that did not confirm the callback speaks OAuth 1.0 without the verifier, which this sign-in needs.
    if (token.empty() || (*temporary)["oauth_callback_confirmed"] != "true") {
        setError(error, signInError("The service gave no temporary token"));
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        pendingToken_ = token;
        pendingVerifier_.reset();
    }
    open(host() + "/OAuth.action?oauth_token=" + http::percentEncode(token));

    std::string verifier;
    if (throughApp) {
        std::unique_lock lock(mutex_);
        bool arrived = callbackArrived_.wait_for(lock, std::chrono::duration<double>(waitSeconds),
                                                 [&] { return pendingVerifier_.has_value(); });
        pendingToken_.clear();
        if (!arrived) {
            setError(error, fnd::Error::withDescription(http::kURLErrorDomain, http::kURLErrorTimedOut,
                                                        "The sign-in was not approved in time"));
            return false;
        }
        verifier = *pendingVerifier_;
        pendingVerifier_.reset();
    } else {
        auto parameters = listener.waitForRedirect(waitSeconds, error);
        {
            std::lock_guard lock(mutex_);
            pendingToken_.clear();
        }
        if (!parameters) {
            return false;
        }
        if ((*parameters)["oauth_token"] != token || (*parameters)["oauth_verifier"].empty()) {
            setError(error, signInError("The sign-in was declined"));
            return false;
        }
        verifier = (*parameters)["oauth_verifier"];
    }

    auto access = oauthRequest({{"oauth_token", token}, {"oauth_verifier", verifier}}, tokenSecret, error);
    if (!access) {
        return false;
    }
    Credentials credentials;
    credentials.host = host();
    credentials.authenticationToken = (*access)["oauth_token"];
    credentials.noteStoreUrl = (*access)["edam_noteStoreUrl"];
    credentials.webApiUrlPrefix = (*access)["edam_webApiUrlPrefix"];
    credentials.userId = std::atoi((*access)["edam_userId"].c_str());
    credentials.expiration = std::atoll((*access)["edam_expires"].c_str());
    if (credentials.authenticationToken.empty() || credentials.noteStoreUrl.empty()) {
        setError(error, signInError("The service's answer lacks the token or the note store address"));
        return false;
    }
    return keepCredentials(credentials, error);
}

bool EvernoteSession::canHandleOpenURL(const std::string& text) {
    auto url = fnd::URL::parse(text);
    if (!url || fnd::asciiLowercased(url->scheme()) != fnd::asciiLowercased(callbackScheme())) {
        return false;
    }
    auto parameters = http::parseQuery(url->query().value_or(""));
    std::lock_guard lock(mutex_);
    if (pendingToken_.empty() || parameters["oauth_token"] != pendingToken_) {
        return false;
    }
    pendingVerifier_ = parameters["oauth_verifier"];
    callbackArrived_.notify_all();
    return true;
}

} // namespace svc::evernote
