#include "ServiceStores/Dropbox/DropboxAccount.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "Foundation/AsciiCase.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/UserDefaults.h"
#include "MorvCore/Logging.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
#include "Services/Http/HttpClient.h"
#include "Services/Http/RedirectListener.h"

namespace vd_dropbox {

namespace {

fnd::Data encode(const svc::dbx::Credentials& credentials) {
    std::string text = nlohmann::json{{"access", credentials.accessToken},
                                      {"refresh", credentials.refreshToken},
                                      {"expires", credentials.expiresAtMilliseconds},
                                      {"account", credentials.accountId}}
                           .dump();
    return fnd::Data(text.begin(), text.end());
}

std::optional<svc::dbx::Credentials> decode(const fnd::Data& data) {
    auto json = nlohmann::json::parse(std::string(data.begin(), data.end()), nullptr, false);
    if (!json.is_object() || !json["access"].is_string() || !json["account"].is_string()) {
        return std::nullopt;
    }
    svc::dbx::Credentials credentials;
    credentials.accessToken = json["access"].get<std::string>();
    credentials.refreshToken = json.value("refresh", "");
    credentials.expiresAtMilliseconds = json.value("expires", std::int64_t{0});
    credentials.accountId = json["account"].get<std::string>();
    return credentials;
}

std::mutex sharedMutex;
std::shared_ptr<DropboxAccount> sharedAccount;

} // namespace

svc::dbx::Configuration DropboxAccount::configurationFromDefaults() {
    svc::dbx::Configuration configuration;
    auto& defaults = fnd::UserDefaults::standard();
    if (auto endpoint = defaults.stringForKey(kDropboxEndpointDefault); endpoint && !endpoint->empty()) {
        configuration.useEndpoint(*endpoint);
    }
    // The app key names the redirect scheme, so it is public: the deployment's value unless a default replaces it.
    if (auto key = defaults.stringForKey(kDropboxAppKeyDefault); key && !key->empty()) {
        configuration.appKey = *key;
    } else if (auto bundle = fnd::Bundle::main()) {
        const fnd::Value value = bundle->objectForInfoDictionaryKey(kDropboxAppKeyDefault);
        if (value.isString()) {
            configuration.appKey = value.stringValue();
        }
    }
    return configuration;
}

int DropboxAccount::redirectPortFromDefaults() {
    auto& defaults = fnd::UserDefaults::standard();
    const fnd::Value value = defaults.objectForKey(kDropboxRedirectPortDefault);
    if (value.isNull()) {
        return kDefaultDropboxRedirectPort;
    }
    const std::int64_t port = defaults.integerForKey(kDropboxRedirectPortDefault);
    if (port <= 0 || port > 65535) {
        MorvCore::logWarning("The Dropbox redirect port default is not a port: the standard one is used");
        return kDefaultDropboxRedirectPort;
    }
    return static_cast<int>(port);
}

std::shared_ptr<DropboxAccount> DropboxAccount::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedAccount) {
        sharedAccount =
            std::make_shared<DropboxAccount>(configurationFromDefaults(), svc::keychain::Keychain::shared());
        sharedAccount->setRedirectPort(redirectPortFromDefaults());
    }
    return sharedAccount;
}

void DropboxAccount::setCodePrompt(CodePrompt prompt) {
    std::lock_guard lock(mutex_);
    codePrompt_ = std::move(prompt);
}

DropboxAccount::CodePrompt DropboxAccount::codePrompt() {
    std::lock_guard lock(mutex_);
    return codePrompt_;
}

std::string DropboxAccount::loopbackRedirectURL() const {
    return "http://127.0.0.1:" + std::to_string(redirectPort_) + "/redirect";
}

void DropboxAccount::setShared(std::shared_ptr<DropboxAccount> account) {
    std::lock_guard lock(sharedMutex);
    sharedAccount = std::move(account);
}

DropboxAccount::DropboxAccount(svc::dbx::Configuration configuration, std::shared_ptr<svc::keychain::Keychain> keychain)
    : configuration_(std::move(configuration)), keychain_(std::move(keychain)) {}

std::optional<svc::dbx::Credentials> DropboxAccount::storedCredentials() {
    auto accounts = keychain_->accounts(kDropboxKeychainService, nullptr);
    if (!accounts || accounts->empty()) {
        return std::nullopt;
    }
    auto secret = keychain_->item(kDropboxKeychainService, accounts->front(), nullptr);
    return secret ? decode(*secret) : std::nullopt;
}

bool DropboxAccount::store(const svc::dbx::Credentials& credentials, fnd::Error* error) {
    return keychain_->setItem(kDropboxKeychainService, credentials.accountId, encode(credentials), error);
}

bool DropboxAccount::isLinked() {
    return client() != nullptr;
}

std::shared_ptr<svc::dbx::DropboxClient> DropboxAccount::client() {
    std::lock_guard lock(mutex_);
    if (client_) {
        return client_;
    }
    auto credentials = storedCredentials();
    if (!credentials) {
        return nullptr;
    }
    client_ = svc::dbx::DropboxClient::make(configuration_, *credentials);
    // Refreshed tokens are kept for the next launch.
    client_->setCredentialsObserver(
        [keychain = keychain_](const svc::dbx::Credentials& renewed) {
            (void)keychain->setItem(kDropboxKeychainService, renewed.accountId, encode(renewed), nullptr);
        },
        fnd::DispatchQueue::serial("com.morvane.dropbox.credentials"));
    if (authorizationFailureHandler_) {
        client_->setNetworkErrorHandler(
            [handler = authorizationFailureHandler_](const svc::dbx::DropboxError&) { handler(); },
            authorizationFailureQueue_);
    }
    return client_;
}

void DropboxAccount::setAuthorizationFailureHandler(std::function<void()> handler, fnd::DispatchQueuePtr queue) {
    std::lock_guard lock(mutex_);
    authorizationFailureHandler_ = std::move(handler);
    authorizationFailureQueue_ = queue ? std::move(queue) : fnd::DispatchQueue::main();
    if (client_) {
        client_->setNetworkErrorHandler(
            [handler = authorizationFailureHandler_](const svc::dbx::DropboxError&) {
                if (handler) {
                    handler();
                }
            },
            authorizationFailureQueue_);
    }
}

std::optional<std::string> DropboxAccount::userName() {
    auto linked = client();
    if (!linked) {
        return std::nullopt;
    }
    auto answer = std::make_shared<std::promise<std::optional<svc::dbx::Account>>>();
    auto future = answer->get_future();
    linked->currentAccount(fnd::DispatchQueue::serial("com.morvane.dropbox.account"),
                           [answer](std::optional<svc::dbx::Account> account, const svc::dbx::DropboxError*) {
                               answer->set_value(std::move(account));
                           });
    std::optional<svc::dbx::Account> account;
    if (future.wait_for(std::chrono::duration<double>(configuration_.timeout + 5)) == std::future_status::ready) {
        account = future.get();
    }
    if (account && !account->displayName.empty()) {
        return account->displayName;
    }
    if (account && !account->email.empty()) {
        return account->email;
    }
    return linked->credentials().accountId;
}

bool DropboxAccount::link(const svc::dbx::Credentials& credentials, fnd::Error* error) {
    unlink();
    std::lock_guard lock(mutex_);
    return store(credentials, error);
}

UnlinkOutcome DropboxAccount::unlink(fnd::Error* error) {
    auto current = client();
    {
        std::lock_guard lock(mutex_);
        client_.reset();
        if (auto accounts = keychain_->accounts(kDropboxKeychainService, nullptr)) {
            for (const auto& account : *accounts) {
                (void)keychain_->removeItem(kDropboxKeychainService, account, nullptr);
            }
        }
    }
    if (!current) {
        return UnlinkOutcome::NotLinked;
    }
    struct Answer {
        std::promise<void> done;
        bool revoked = false;
        fnd::Error error;
    };
    auto answer = std::make_shared<Answer>();
    auto revoking = svc::dbx::DropboxClient::make(configuration_, current->credentials());
    revoking->revokeToken(fnd::DispatchQueue::serial("com.morvane.dropbox.unlink"),
                          [answer](std::optional<bool> revoked, const svc::dbx::DropboxError* failure) {
                              // A token the service no longer takes has nothing left to revoke.
                              answer->revoked = revoked.value_or(false) || (failure && failure->revoked);
                              if (!answer->revoked && failure) {
                                  answer->error = vd_errorForRequestError(*failure);
                              }
                              answer->done.set_value();
                          });
    if (answer->done.get_future().wait_for(std::chrono::duration<double>(configuration_.timeout + 5)) !=
        std::future_status::ready) {
        setError(error, fnd::Error::withDescription(svc::http::kURLErrorDomain, svc::http::kURLErrorTimedOut,
                                                    "Dropbox did not answer in time"));
        return UnlinkOutcome::NotReached;
    }
    if (!answer->revoked) {
        setError(error, answer->error);
        return UnlinkOutcome::NotReached;
    }
    return UnlinkOutcome::Revoked;
}

std::string DropboxAccount::redirectScheme() const {
    return "db-" + configuration_.appKey;
}

bool DropboxAccount::handleRedirectURL(const std::string& url) {
    const std::string prefix = fnd::asciiLowercased(redirectScheme()) + ":";
    if (configuration_.appKey.empty() || fnd::asciiLowercased(url.substr(0, prefix.size())) != prefix) {
        return false;
    }
    // The code and state come in the query; anything after a fragment mark is not part of it.
    std::string query;
    if (const auto mark = url.find('?'); mark != std::string::npos) {
        query = url.substr(mark + 1, url.find('#', mark) - mark - 1);
    }
    std::lock_guard lock(redirectMutex_);
    if (!redirectAwaited_) {
        MorvCore::logWarning("A Dropbox sign-in redirect came while no sign-in waits for it: dropped");
        return true;
    }
    redirect_ = svc::http::parseQuery(query);
    redirectArrived_.notify_all();
    return true;
}

void DropboxAccount::awaitRedirectURL() {
    std::lock_guard lock(redirectMutex_);
    redirectAwaited_ = true;
    redirect_.reset();
}

std::optional<svc::http::RedirectListener::Parameters> DropboxAccount::waitForRedirectURL(double timeoutSeconds) {
    std::unique_lock lock(redirectMutex_);
    redirectArrived_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                              [&] { return redirect_.has_value(); });
    redirectAwaited_ = false;
    auto parameters = std::move(redirect_);
    redirect_.reset();
    return parameters;
}

namespace {

fnd::Error signInError(const std::string& description) {
    return fnd::Error::withDescription(kDropboxErrorDomain, kDropboxErrorOther, description);
}

// What the service's authorise page says of the address the browser was sent to, asked as the browser asks it
// (redirections not followed: a page that approves at once would hand its code to no one). The page refuses an app key
// it does not know, or a redirect address not registered for the app, with an error page (400) and never sends the
// browser back; a sign-in that waited for the redirect would only run out of time. Nullopt when the page did not
// refuse, or could not be asked (the browser may still reach it).
std::optional<fnd::Error> authorizePageRefusal(const DropboxAccount& account, const std::string& address,
                                               const std::string& redirectURL) {
    svc::http::HttpClient client(fnd::DispatchQueue::serial("com.morvane.dropbox.authorize-page"),
                                 "dropbox-authorize");
    svc::http::Request request;
    request.url = address;
    request.timeout = std::min(account.configuration().timeout, 15.0);
    request.maxResponseBytes = 1 << 20;
    const auto page = client.perform(std::move(request), nullptr);
    if (!page || page->status < 400 || page->status >= 500 || page->status == 429) {
        return std::nullopt;
    }
    const std::string& key = account.configuration().appKey;
    const std::string& body = page->body;
    std::string told;
    if (body.find("client_id") != std::string::npos) {
        told = "Dropbox refused the app key \"" + key +
               "\": its sign-in page knows no app of that key, so no sign-in can take place. The key is the user "
               "default " + std::string(kDropboxAppKeyDefault) +
               " (else the key Vindel comes with): set it to the app key of an app made in the Dropbox App Console, "
               "for instance vindel -" + std::string(kDropboxAppKeyDefault) + " KEY --sign-in Dropbox";
    } else if (body.find("redirect_uri") != std::string::npos) {
        told = "Dropbox refused the sign-in's redirect address " + redirectURL + ": it is not registered for the app \"" +
               key + "\", so the sign-in cannot come back to Vindel. Register that address in the app's settings in "
               "the Dropbox App Console, or set the user default " + std::string(kDropboxRedirectPortDefault) +
               " to the port of the address registered there, then sign in again";
    } else {
        told = "Dropbox's sign-in page refused the sign-in (HTTP status " + std::to_string(page->status) +
               "), so no sign-in can take place. Check the app key (user default " +
               std::string(kDropboxAppKeyDefault) + ") and the redirect address registered for it, then sign in again";
    }
    MorvCore::logError("Dropbox's authorise page refused the sign-in (HTTP status " + std::to_string(page->status) +
                       ")");
    return signInError(told);
}

// Exchanges the code for tokens and links the account.
SignInOutcome linkWithCode(DropboxAccount& account, const std::string& code, const std::string& verifier,
                           const std::string& redirectURL, fnd::Error* error) {
    svc::dbx::DropboxError failure;
    auto credentials =
        svc::dbx::DropboxClient::exchangeCode(account.configuration(), code, verifier, redirectURL, &failure);
    if (!credentials) {
        setError(error, vd_errorForRequestError(failure));
        return SignInOutcome::Error;
    }
    return account.link(*credentials, error) ? SignInOutcome::Success : SignInOutcome::Error;
}

// The flow without a redirect: the service's page shows the code, which the user types into the prompt.
SignInOutcome signInWithPastedCode(DropboxAccount& account, const std::function<void(const std::string&)>& open,
                                   fnd::Error* error) {
    const auto prompt = account.codePrompt();
    if (!prompt) {
        setError(error, signInError("No way to ask for the Dropbox sign-in code"));
        return SignInOutcome::Error;
    }
    const auto pkce = svc::dbx::DropboxClient::makePKCE();
    const std::string address = svc::dbx::DropboxClient::authorizeURL(account.configuration(), "", "", pkce.challenge);
    open(address);
    // A page that refuses the app key shows no code: the prompt would wait for one that never comes.
    if (auto refusal = authorizePageRefusal(account, address, "")) {
        setError(error, *refusal);
        return SignInOutcome::Error;
    }
    std::optional<std::string> code = prompt(address);
    if (code) {
        // A pasted code often carries the spaces or line end around it.
        code->erase(0, code->find_first_not_of(" \t\r\n"));
        code->erase(code->find_last_not_of(" \t\r\n") + 1);
    }
    if (!code || code->empty()) {
        return SignInOutcome::Cancel;
    }
    return linkWithCode(account, *code, pkce.verifier, "", error);
}

} // namespace

SignInOutcome signInToDropbox(DropboxAccount& account, const std::function<void(const std::string&)>& open,
                              double waitSeconds, fnd::Error* error, SignInRedirect redirect) {
    if (account.configuration().appKey.empty()) {
        // Without a key the service's page can only refuse: say so now rather than wait for a redirect.
        setError(error, signInError(std::string("No Dropbox app key is configured: set the user default ") +
                                    kDropboxAppKeyDefault));
        return SignInOutcome::Error;
    }
    svc::http::RedirectListener listener;
    if (redirect == SignInRedirect::Loopback) {
        fnd::Error listenError;
        if (!listener.start(account.redirectPort(), &listenError)) {
            if (!account.codePrompt()) {
                setError(error, listenError);
                return SignInOutcome::Error;
            }
            MorvCore::logWarning(listenError.localizedDescription() + ": the sign-in asks for the code instead");
            redirect = SignInRedirect::PastedCode;
        }
    }
    if (redirect == SignInRedirect::PastedCode) {
        return signInWithPastedCode(account, open, error);
    }
    const std::string redirectURL =
        redirect == SignInRedirect::Loopback ? listener.redirectURL() : account.appRedirectURL();
    const auto pkce = svc::dbx::DropboxClient::makePKCE();
    const std::string state = svc::dbx::DropboxClient::makeState();
    std::optional<svc::http::RedirectListener::Parameters> parameters;
    const std::string address =
        svc::dbx::DropboxClient::authorizeURL(account.configuration(), redirectURL, state, pkce.challenge);
    if (redirect == SignInRedirect::Loopback) {
        open(address);
        // The listener keeps a redirect that comes meanwhile.
        if (auto refusal = authorizePageRefusal(account, address, redirectURL)) {
            setError(error, *refusal);
            return SignInOutcome::Error;
        }
        parameters = listener.waitForRedirect(waitSeconds, error);
    } else {
        // The wait is armed before the page opens, so that a redirect coming back at once is not dropped.
        account.awaitRedirectURL();
        open(address);
        if (auto refusal = authorizePageRefusal(account, address, redirectURL)) {
            (void)account.waitForRedirectURL(0);
            setError(error, *refusal);
            return SignInOutcome::Error;
        }
        parameters = account.waitForRedirectURL(waitSeconds);
        if (!parameters) {
            setError(error, fnd::Error::withDescription(svc::http::kURLErrorDomain, svc::http::kURLErrorTimedOut,
                                                        "No sign-in redirect arrived in time"));
        }
    }
    if (!parameters) {
        return SignInOutcome::Error;
    }
    if ((*parameters)["state"] != state) {
        MorvCore::logError("Dropbox sign-in refused: the redirect does not carry this sign-in's state");
        setError(error, fnd::Error(kDropboxErrorDomain, kDropboxErrorOther));
        return SignInOutcome::Error;
    }
    if ((*parameters)["code"].empty()) {
        // The user declined ("error=access_denied").
        return SignInOutcome::Cancel;
    }
    return linkWithCode(account, (*parameters)["code"], pkce.verifier, redirectURL, error);
}

} // namespace vd_dropbox
