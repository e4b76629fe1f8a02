// CloudKitAccount: the device's iCloud session for the store's container. The session (the web auth token that a
// sign-in brought, and the user record name it belongs to) is kept in the keychain; the account is available while
// a session is kept, which is known without the network, so an offline start fails with its network error and
// revokes nothing. Changing the user or dropping the session posts the ubiquity identity change on the default
// notification centre. Endpoint and environment come from the user defaults "VDCloudKitEndpoint" and
// "VDCloudKitEnvironment", the API token from $VINDEL_CLOUDKIT_API_TOKEN at run time. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Foundation/DispatchQueue.h"
#include "Services/CloudKit/CloudKitClient.h"
#include "Services/Keychain/Keychain.h"

namespace vd_cloudkit {

inline constexpr const char* kUbiquityIdentityDidChangeNotification = "NSUbiquityIdentityDidChangeNotification";
inline constexpr const char* kCloudKitEndpointDefault = "VDCloudKitEndpoint";
inline constexpr const char* kCloudKitEnvironmentDefault = "VDCloudKitEnvironment";
inline constexpr const char* kCloudKitAPITokenVariable = "VINDEL_CLOUDKIT_API_TOKEN";
inline constexpr const char* kCloudKitKeychainService = "com.morvane.vindel.cloudkit";

class CloudKitAccount {
public:
    // The client configuration from the user defaults and the environment (no session token).
    static svc::ck::Configuration configurationFromDefaults();

    CloudKitAccount(svc::ck::Configuration configuration, std::shared_ptr<svc::keychain::Keychain> keychain);

    // The program's account (made from the defaults and the shared keychain on first use); tests replace it.
    static std::shared_ptr<CloudKitAccount> shared();
    static void setShared(std::shared_ptr<CloudKitAccount> account);

    bool isAvailable() const;
    // The identity of the signed-in user (opaque bytes compared for equality); nullopt when signed out.
    std::optional<fnd::Data> identityToken() const;
    std::optional<std::string> webAuthToken() const;

    // Keeps a new session; posts the identity change when the user differs from the kept one.
    [[nodiscard]] bool setSession(const std::string& webAuthToken, const std::string& userRecordName,
                                  fnd::Error* error = nullptr);
    // Drops the session (the service rejected it, or the user signed out); posts the identity change.
    void revokeSession();

    // A client of this account with the current session; completions on `callbackQueue`.
    std::shared_ptr<svc::ck::CloudKitClient> makeClient(fnd::DispatchQueuePtr callbackQueue) const;
    const svc::ck::Configuration& configuration() const { return configuration_; }

private:
    struct Session {
        std::string token;
        std::string user;
    };
    std::optional<Session> session() const;
    svc::ck::Configuration configuration_;
    std::shared_ptr<svc::keychain::Keychain> keychain_;
};

} // namespace vd_cloudkit
