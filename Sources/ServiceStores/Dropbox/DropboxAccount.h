// DropboxAccount: the linked Dropbox account of the program. Its tokens (access, refresh, expiry, account id) live
// in the keychain under the service "com.morvane.vindel.dropbox" and the account id; client() gives the
// authorised client built from them (refreshed tokens are written back), or null when no account is linked.
// unlink() revokes the token on the service (best effort) and forgets everything. signInToDropbox() runs the
// OAuth 2 code flow with PKCE, the code coming back to the loopback redirect listener or in a "db-<app key>://"
// address the desktop opens with the program (handed in through handleRedirectURL), and links the account.
// The program's account is built from the user defaults "VDDropboxEndpoint" (one base address for every host, an
// emulator) and "VDDropboxAppKey" (else the main bundle's value of that key), over the shared keychain.
// Any thread; sign-in waits, so never on the main queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Services/Dropbox/DropboxClient.h"
#include "Services/Http/RedirectListener.h"
#include "Services/Keychain/Keychain.h"

namespace vd_dropbox {

inline constexpr const char* kDropboxKeychainService = "com.morvane.vindel.dropbox";
inline constexpr const char* kDropboxEndpointDefault = "VDDropboxEndpoint";
inline constexpr const char* kDropboxAppKeyDefault = "VDDropboxAppKey";

class DropboxAccount {
public:
    DropboxAccount(svc::dbx::Configuration configuration, std::shared_ptr<svc::keychain::Keychain> keychain);

    // The program's account (made from the defaults and the shared keychain on first use); tests replace it.
    static std::shared_ptr<DropboxAccount> shared();
    static void setShared(std::shared_ptr<DropboxAccount> account);
    static svc::dbx::Configuration configurationFromDefaults();

    const svc::dbx::Configuration& configuration() const { return configuration_; }
    // "db-<app key>": the scheme of the redirects the desktop hands to the program.
    std::string redirectScheme() const;
    // The redirect address of a sign-in whose code comes back through the desktop.
    std::string appRedirectURL() const { return redirectScheme() + "://2/token"; }
    bool isLinked();
    std::shared_ptr<svc::dbx::DropboxClient> client();
    // The linked user's name as the service shows it (display name, else e-mail, else account id); waits for the
    // service at most the configuration's timeout. Nullopt when no account is linked.
    std::optional<std::string> userName();
    // Runs `handler` on `queue` for each authorisation failure (401) a call of the account's client ends with.
    void setAuthorizationFailureHandler(std::function<void()> handler, fnd::DispatchQueuePtr queue);
    // Keeps the credentials of a newly authorised account (replacing any other).
    [[nodiscard]] bool link(const svc::dbx::Credentials& credentials, fnd::Error* error);
    void unlink();

    // Takes a "db-<app key>://…" address (any case of the scheme) and hands its query to the sign-in waiting for
    // it; false for any other address. One that no sign-in waits for is taken and dropped.
    bool handleRedirectURL(const std::string& url);
    // Arms the wait for a redirect (before the page opens), then waits at most `timeoutSeconds` for
    // handleRedirectURL; nullopt when none came.
    void awaitRedirectURL();
    std::optional<svc::http::RedirectListener::Parameters> waitForRedirectURL(double timeoutSeconds);

private:
    std::optional<svc::dbx::Credentials> storedCredentials();
    bool store(const svc::dbx::Credentials& credentials, fnd::Error* error);

    svc::dbx::Configuration configuration_;
    std::shared_ptr<svc::keychain::Keychain> keychain_;
    std::mutex mutex_;
    std::shared_ptr<svc::dbx::DropboxClient> client_;
    std::function<void()> authorizationFailureHandler_;
    fnd::DispatchQueuePtr authorizationFailureQueue_;
    std::mutex redirectMutex_;
    std::condition_variable redirectArrived_;
    bool redirectAwaited_ = false;
    std::optional<svc::http::RedirectListener::Parameters> redirect_;
};

enum class SignInOutcome { Success, Cancel, Error };

// Where the service sends the browser back with the code: the loopback listener, or the "db-<app key>://" address
// the desktop opens with the program.
enum class SignInRedirect { Loopback, AppScheme };

// Opens the authorise address with `open` (desktop opener, or a print when headless), waits at most `waitSeconds`
// for the redirect, refuses one whose state is not ours, exchanges the code and links the account.
SignInOutcome signInToDropbox(DropboxAccount& account, const std::function<void(const std::string&)>& open,
                              double waitSeconds, fnd::Error* error,
                              SignInRedirect redirect = SignInRedirect::Loopback);

} // namespace vd_dropbox
