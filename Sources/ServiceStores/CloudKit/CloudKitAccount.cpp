#include "ServiceStores/CloudKit/CloudKitAccount.h"

#include <cstdlib>

#include "Foundation/NotificationCenter.h"
#include "Foundation/PropertyList.h"
#include "Foundation/UserDefaults.h"
#include "ServiceStores/CloudKit/CloudKitNoteRecord.h"

namespace vd_cloudkit {

namespace {
std::mutex sharedMutex;
std::shared_ptr<CloudKitAccount> sharedAccount;
} // namespace

svc::ck::Configuration CloudKitAccount::configurationFromDefaults() {
    svc::ck::Configuration configuration;
    auto& defaults = fnd::UserDefaults::standard();
    if (auto endpoint = defaults.stringForKey(kCloudKitEndpointDefault); endpoint && !endpoint->empty()) {
        configuration.endpoint = *endpoint;
    }
    if (auto environment = defaults.stringForKey(kCloudKitEnvironmentDefault); environment && !environment->empty()) {
        configuration.environment = *environment;
    }
    if (const char* token = std::getenv(kCloudKitAPITokenVariable)) {
        configuration.apiToken = token;
    }
    configuration.containerIdentifier = kContainerIdentifier;
    return configuration;
}

CloudKitAccount::CloudKitAccount(svc::ck::Configuration configuration,
                                 std::shared_ptr<svc::keychain::Keychain> keychain)
    : configuration_(std::move(configuration)), keychain_(std::move(keychain)) {}

std::shared_ptr<CloudKitAccount> CloudKitAccount::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedAccount) {
        sharedAccount =
            std::make_shared<CloudKitAccount>(configurationFromDefaults(), svc::keychain::Keychain::shared());
    }
    return sharedAccount;
}

void CloudKitAccount::setShared(std::shared_ptr<CloudKitAccount> account) {
    std::lock_guard lock(sharedMutex);
    sharedAccount = std::move(account);
}

std::optional<CloudKitAccount::Session> CloudKitAccount::session() const {
    auto secret = keychain_->item(kCloudKitKeychainService, configuration_.containerIdentifier, nullptr);
    if (!secret) {
        return std::nullopt;
    }
    auto value = fnd::propertyListFromData(*secret);
    if (!value || !(*value)["token"].isString() || !(*value)["user"].isString()) {
        return std::nullopt;
    }
    return Session{(*value)["token"].stringValue(), (*value)["user"].stringValue()};
}

bool CloudKitAccount::isAvailable() const {
    return session().has_value();
}

std::optional<fnd::Data> CloudKitAccount::identityToken() const {
    auto current = session();
    if (!current) {
        return std::nullopt;
    }
    return fnd::Data(current->user.begin(), current->user.end());
}

std::optional<std::string> CloudKitAccount::webAuthToken() const {
    auto current = session();
    if (!current) {
        return std::nullopt;
    }
    return current->token;
}

bool CloudKitAccount::setSession(const std::string& webAuthToken, const std::string& userRecordName,
                                 fnd::Error* error) {
    auto previous = session();
    auto data = fnd::dataFromPropertyList(fnd::Dictionary{{"token", webAuthToken}, {"user", userRecordName}},
                                          fnd::PropertyListFormat::Binary, error);
    if (!data || !keychain_->setItem(kCloudKitKeychainService, configuration_.containerIdentifier, *data, error)) {
        return false;
    }
    if (!previous || previous->user != userRecordName) {
        fnd::NotificationCenter::defaultCenter().post(kUbiquityIdentityDidChangeNotification);
    }
    return true;
}

void CloudKitAccount::revokeSession() {
    bool had = isAvailable();
    (void)keychain_->removeItem(kCloudKitKeychainService, configuration_.containerIdentifier, nullptr);
    if (had) {
        fnd::NotificationCenter::defaultCenter().post(kUbiquityIdentityDidChangeNotification);
    }
}

std::shared_ptr<svc::ck::CloudKitClient> CloudKitAccount::makeClient(fnd::DispatchQueuePtr callbackQueue) const {
    svc::ck::Configuration configuration = configuration_;
    configuration.webAuthToken = webAuthToken().value_or("");
    return std::make_shared<svc::ck::CloudKitClient>(configuration, std::move(callbackQueue));
}

} // namespace vd_cloudkit
