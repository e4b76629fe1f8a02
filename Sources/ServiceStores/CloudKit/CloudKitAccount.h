// CloudKitAccount: the device's iCloud session for the store's container. The session (the web auth token that a
// sign-in brought, and the user record name it belongs to) is kept in the keychain; the account is available while
// a session is kept, which is known without the network, so an offline start fails with its network error and
// revokes nothing. The service takes each web auth token once and names its successor: the clients the account
// makes share one WebAuthSession, and each successor replaces the kept token in the keychain before any request
// presents it (written on the session's own queue while the answer that named it is read), so that a restart goes
// on with the token the service expects next; the account's reads of the session wait for that write. Changing the
// user or dropping the session posts the ubiquity identity change on the default notification centre, from the main
// queue (a sign-in runs on a worker, and the note stores screen observes the change).
// Settings (user defaults, e.g. "-VDCloudKitContainer iCloud.com.example.notes" on the command line):
// "VDCloudKitContainer" (the container identifier, kContainerIdentifier by default), "VDCloudKitEnvironment"
// ("development", the default, or "production"), "VDCloudKitAPIToken" (the API token made for the container in the
// CloudKit console; $VINDEL_CLOUDKIT_API_TOKEN, when set, wins, for scripts) and "VDCloudKitEndpoint" (the
// service's address; the emulator's in trials) and "VDCloudKitRedirectPort" (the loopback port of the sign-in's
// callback, kDefaultCloudKitRedirectPort by default). The API token names the program to the service, not the user: it
// grants nothing without a signed-in user's token and is meant to sit in web pages, so it is a setting. The web
// auth token is the user's secret and lives only in the keychain. Any thread.
#pragma once

#include <atomic>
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
inline constexpr const char* kCloudKitContainerDefault = "VDCloudKitContainer";
inline constexpr const char* kCloudKitAPITokenDefault = "VDCloudKitAPIToken";
inline constexpr const char* kCloudKitAPITokenVariable = "VINDEL_CLOUDKIT_API_TOKEN";
inline constexpr const char* kCloudKitRedirectPortDefault = "VDCloudKitRedirectPort";
// The API token's sign-in callback is one fixed address registered in the CloudKit console, so the port is fixed
// too; it differs from the Dropbox sign-in's so that both services can be set up side by side.
inline constexpr int kDefaultCloudKitRedirectPort = 51736;
inline constexpr const char* kCloudKitRedirectPath = "/redirect";
inline constexpr const char* kCloudKitKeychainService = "com.morvane.vindel.cloudkit";

class CloudKitAccount {
public:
    // The client configuration from the user defaults and the environment (no session token). An environment
    // other than "development" or "production" is logged and replaced by "development".
    static svc::ck::Configuration configurationFromDefaults();
    // The sign-in callback's port from the user defaults; a value that is no port is logged and the default used.
    static int redirectPortFromDefaults();

    CloudKitAccount(svc::ck::Configuration configuration, std::shared_ptr<svc::keychain::Keychain> keychain);

    // The program's account (made from the defaults and the shared keychain on first use); tests replace it.
    static std::shared_ptr<CloudKitAccount> shared();
    static void setShared(std::shared_ptr<CloudKitAccount> account);
    // Makes the program's account again from the defaults, after the user gave the container, environment or token.
    // The session kept for the container (if any) goes on.
    static void reloadShared();

    bool isAvailable() const;
    // The identity of the signed-in user (opaque bytes compared for equality); nullopt when signed out.
    std::optional<fnd::Data> identityToken() const;
    std::optional<std::string> webAuthToken() const;

    // Keeps a new session; posts the identity change when the user differs from the kept one.
    [[nodiscard]] bool setSession(const std::string& webAuthToken, const std::string& userRecordName,
                                  fnd::Error* error = nullptr);
    // Drops the session (the service rejected it, or the user signed out); posts the identity change. With
    // `rejectedToken`, only while the session is still that one: a rejection of an older session that arrives after
    // the user signed in again leaves the new session as it is.
    void revokeSession(const std::optional<std::string>& rejectedToken = std::nullopt);

    // A client of this account with the current session; completions on `callbackQueue`.
    std::shared_ptr<svc::ck::CloudKitClient> makeClient(fnd::DispatchQueuePtr callbackQueue) const;
    const svc::ck::Configuration& configuration() const { return configuration_; }

    // The loopback port the sign-in listens on for its callback; 0 takes a free one (only an emulator, which takes
    // any loopback callback, can follow that).
    int redirectPort() const { return redirectPort_.load(); }
    void setRedirectPort(int port) { redirectPort_.store(port); }
    // "http://127.0.0.1:<port>/redirect": the sign-in callback to register for the API token.
    std::string redirectURL() const;

private:
    struct Session {
        std::string token;
        std::string user;
    };
    // The kept session, once the successors the clients were named are kept.
    std::optional<Session> session() const;
    // The kept session as the keychain holds it now. Safe under sessionChange_.
    std::optional<Session> keptNow() const;
    // Waits (bounded by the request timeout) until the clients' session has kept every successor it was named.
    // Never under sessionChange_, which keeping a successor takes.
    void waitUntilSessionKept() const;
    bool keep(const Session& session, fnd::Error* error);
    // The shared session of the account's clients, made from the kept one on first use.
    std::shared_ptr<svc::ck::WebAuthSession> webAuthSession() const;
    svc::ck::Configuration configuration_;
    std::shared_ptr<svc::keychain::Keychain> keychain_;
    mutable std::mutex mutex_; // guards webAuthSession_
    // Held while the kept session changes (a sign-in, a sign-out, a successor kept), so that a check of the kept
    // token and the change it decides are one step. Shared with the sessions' rotation callback.
    std::shared_ptr<std::mutex> sessionChange_ = std::make_shared<std::mutex>();
    mutable std::shared_ptr<svc::ck::WebAuthSession> webAuthSession_;
    std::atomic<int> redirectPort_{kDefaultCloudKitRedirectPort};
};

} // namespace vd_cloudkit
