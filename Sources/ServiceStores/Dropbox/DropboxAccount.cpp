#include "ServiceStores/Dropbox/DropboxAccount.h"

#include <nlohmann/json.hpp>

#include "Foundation/DispatchQueue.h"
#include "MorvCore/Logging.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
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

} // namespace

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
    return client_;
}

bool DropboxAccount::link(const svc::dbx::Credentials& credentials, fnd::Error* error) {
    unlink();
    std::lock_guard lock(mutex_);
    return store(credentials, error);
}

void DropboxAccount::unlink() {
    auto current = client();
    if (current) {
        // Best effort: the tokens are forgotten here whatever the service answers.
        auto done = std::make_shared<std::promise<void>>();
        current->revokeToken(fnd::DispatchQueue::serial("com.morvane.dropbox.unlink"),
                             [done](std::optional<bool>, const svc::dbx::DropboxError*) { done->set_value(); });
        done->get_future().wait_for(std::chrono::duration<double>(configuration_.timeout + 5));
    }
    std::lock_guard lock(mutex_);
    client_.reset();
    if (auto accounts = keychain_->accounts(kDropboxKeychainService, nullptr)) {
        for (const auto& account : *accounts) {
            (void)keychain_->removeItem(kDropboxKeychainService, account, nullptr);
        }
    }
}

SignInOutcome signInToDropbox(DropboxAccount& account, const std::function<void(const std::string&)>& open,
                              double waitSeconds, fnd::Error* error) {
    svc::http::RedirectListener listener;
    if (!listener.start(error)) {
        return SignInOutcome::Error;
    }
    const auto pkce = svc::dbx::DropboxClient::makePKCE();
    const std::string state = svc::dbx::DropboxClient::makeState();
    open(svc::dbx::DropboxClient::authorizeURL(account.configuration(), listener.redirectURL(), state, pkce.challenge));
    auto parameters = listener.waitForRedirect(waitSeconds, error);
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
    svc::dbx::DropboxError failure;
    auto credentials = svc::dbx::DropboxClient::exchangeCode(account.configuration(), (*parameters)["code"],
                                                             pkce.verifier, listener.redirectURL(), &failure);
    if (!credentials) {
        setError(error, vd_errorForRequestError(failure));
        return SignInOutcome::Error;
    }
    return account.link(*credentials, error) ? SignInOutcome::Success : SignInOutcome::Error;
}

} // namespace vd_dropbox
