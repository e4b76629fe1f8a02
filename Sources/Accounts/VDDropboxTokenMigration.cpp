#include "VDDropboxTokenMigration.h"

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Foundation/UserDefaults.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "Services/Keychain/Keychain.h"

namespace {

struct MigrationOutcome {
    bool shouldRetry = false;
    bool invalidAppKeyOrSecret = false;
    std::vector<std::string> failed;
};

// The account id of a converted token, asked of the service (blocking).
std::optional<std::string> accountIdOf(const svc::dbx::Configuration& configuration, const std::string& accessToken,
                                       svc::dbx::DropboxError* error) {
    auto client = svc::dbx::DropboxClient::make(configuration, svc::dbx::Credentials{accessToken, "", 0, ""});
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    client->currentAccount(fnd::DispatchQueue::serial("com.morvane.dropbox.migration.account"),
                           [answer, error](std::optional<svc::dbx::Account> account, const svc::dbx::DropboxError* e) {
                               if (!account && e) {
                                   *error = *e;
                               }
                               answer->set_value(account ? std::optional(account->accountId) : std::nullopt);
                           });
    if (future.wait_for(std::chrono::duration<double>(configuration.timeout + 5)) != std::future_status::ready) {
        error->kind = svc::dbx::DropboxError::Kind::Client;
        error->summary = "no answer";
        return std::nullopt;
    }
    return future.get();
}

void convert(const std::string& user, const fnd::Data& item, const svc::dbx::Configuration& configuration,
             const std::string& appSecret, MigrationOutcome& outcome) {
    const auto json = nlohmann::json::parse(std::string(item.begin(), item.end()), nullptr, false);
    if (!json.is_object() || !json["token"].is_string() || !json["secret"].is_string()) {
        EXLogError("The former Dropbox authorisation of %s cannot be read", user.c_str());
        outcome.failed.push_back(user);
        return;
    }
    svc::dbx::DropboxError error;
    std::optional<std::string> accountId;
    auto token = svc::dbx::DropboxClient::tokenFromOAuth1(configuration, appSecret, json["token"].get<std::string>(),
                                                          json["secret"].get<std::string>(), &error);
    if (token) {
        accountId = accountIdOf(configuration, *token, &error);
    }
    if (accountId) {
        fnd::Error linkError;
        if (vd_dropbox::DropboxAccount::shared()->link(svc::dbx::Credentials{*token, "", 0, *accountId}, &linkError)) {
            return;
        }
        EXLogError("The migrated Dropbox account could not be kept: %s", linkError.description().c_str());
        outcome.shouldRetry = true;
        outcome.failed.push_back(user);
        return;
    }
    EXLogError("The former Dropbox token of %s did not convert: %s", user.c_str(), error.description().c_str());
    using Kind = svc::dbx::DropboxError::Kind;
    if (error.kind == Kind::Auth) {
        outcome.invalidAppKeyOrSecret = true;
    } else if (error.kind != Kind::BadInput && error.kind != Kind::AccessDenied) {
        // The service or the network failed: the token may convert another time.
        outcome.shouldRetry = true;
    }
    outcome.failed.push_back(user);
}

} // namespace

std::string VDDropboxTokenMigration::formerKeychainService() {
    auto bundle = fnd::Bundle::main();
    return (bundle ? bundle->bundleIdentifier() : std::string()) + ".dropbox.auth";
}

bool VDDropboxTokenMigration::checkAndPerformV1TokenMigration(Response response, fnd::DispatchQueuePtr queue,
                                                              const std::string& appKey, const std::string& appSecret) {
    auto keychain = svc::keychain::Keychain::shared();
    const std::string service = formerKeychainService();
    const auto users = keychain->accounts(service, nullptr);
    if (!users || users->empty()) {
        return false;
    }
    if (appSecret.empty()) {
        // The conversion is the one call that needs the app's secret, which the program does not ship: the former
        // tokens stay where they are and the user signs in again.
        EXLogWarning("Former Dropbox tokens found, but no app secret is configured to convert them: sign in again");
        return false;
    }
    svc::dbx::Configuration configuration = vd_dropbox::DropboxAccount::shared()->configuration();
    configuration.appKey = appKey;
    fnd::DispatchQueue::serial("com.morvane.dropbox.migration")
        ->async([response, queue, configuration, appSecret, keychain, service, users = *users] {
            MigrationOutcome outcome;
            for (const auto& user : users) {
                fnd::Error error;
                if (auto item = keychain->item(service, user, &error)) {
                    convert(user, *item, configuration, appSecret, outcome);
                } else {
                    EXLogError("The former Dropbox authorisation of %s cannot be read: %s", user.c_str(),
                               error.description().c_str());
                    outcome.shouldRetry = true;
                    outcome.failed.push_back(user);
                }
            }
            (queue ? queue : fnd::DispatchQueue::main())->async([response, outcome] {
                if (response) {
                    response(outcome.shouldRetry, outcome.invalidAppKeyOrSecret, outcome.failed);
                }
            });
        });
    return true;
}

void VDDropboxMigrationMark::markSwitchedOffForMigration() {
    fnd::UserDefaults::standard().setBool(kDefaultsKey, true);
    fnd::UserDefaults::standard().synchronize();
}

bool VDDropboxMigrationMark::isMarked() {
    return fnd::UserDefaults::standard().boolForKey(kDefaultsKey);
}

void VDDropboxMigrationMark::clear() {
    fnd::UserDefaults::standard().removeObject(kDefaultsKey);
    fnd::UserDefaults::standard().synchronize();
}
