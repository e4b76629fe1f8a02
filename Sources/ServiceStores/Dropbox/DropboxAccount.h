// DropboxAccount: the linked Dropbox account of the program. Its tokens (access, refresh, expiry, account id) live
// in the keychain under the service "com.morvane.vindel.dropbox" and the account id; client() gives the
// authorised client built from them (refreshed tokens are written back), or null when no account is linked.
// unlink() forgets everything here, then revokes the token on the service and says whether that went through.
// signInToDropbox() runs the OAuth 2 code flow with PKCE, the code coming back to the loopback redirect listener, in a
// "db-<app key>://" address the desktop opens with the program (handed in through handleRedirectURL), or typed by the
// user from the service's page (the flow without a redirect), and links the account. The service accepts only redirect
// addresses registered for the app, port included, so the loopback listener takes a fixed port:
// "http://127.0.0.1:<port>/redirect". When another program holds that port the sign-in goes on without a redirect,
// asking the code prompt for the code the service shows. The program's account is built from the user defaults
// "VDDropboxEndpoint" (one base address for every host, an emulator), "VDDropboxAppKey" (else the main bundle's value
// of that key) and "VDDropboxRedirectPort" (else kDefaultDropboxRedirectPort), over the shared keychain. Any thread;
// sign-in waits, so never on the main queue.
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
inline constexpr const char* kDropboxRedirectPortDefault = "VDDropboxRedirectPort";
// The loopback port of the redirect "http://127.0.0.1:51735/redirect" when no default names another.
inline constexpr int kDefaultDropboxRedirectPort = 51735;

// What an unlink did at the service: nothing was linked, the service ended the token (or answered that it had ended
// already), or it could not be told (the token may still work there).
enum class UnlinkOutcome { NotLinked, Revoked, NotReached };

class DropboxAccount {
public:
    DropboxAccount(svc::dbx::Configuration configuration, std::shared_ptr<svc::keychain::Keychain> keychain);

    // The program's account (made from the defaults and the shared keychain on first use); tests replace it.
    static std::shared_ptr<DropboxAccount> shared();
    static void setShared(std::shared_ptr<DropboxAccount> account);
    static svc::dbx::Configuration configurationFromDefaults();
    static int redirectPortFromDefaults();

    // Asks the user for the code the service's page shows (the flow without a redirect); nullopt or empty when the
    // user gave none. Runs on the sign-in's thread and may wait for the user.
    using CodePrompt = std::function<std::optional<std::string>(const std::string& authorizeURL)>;
    void setCodePrompt(CodePrompt prompt);
    CodePrompt codePrompt();

    const svc::dbx::Configuration& configuration() const { return configuration_; }
    // "db-<app key>": the scheme of the redirects the desktop hands to the program.
    std::string redirectScheme() const;
    // The redirect address of a sign-in whose code comes back through the desktop.
    std::string appRedirectURL() const { return redirectScheme() + "://2/token"; }
    // The loopback listener's port (0: any free port, which no service registration can name; tests only).
    int redirectPort() const { return redirectPort_; }
    void setRedirectPort(int port) { redirectPort_ = port; }
    // "http://127.0.0.1:<port>/redirect": the address to register for the app.
    std::string loopbackRedirectURL() const;
    bool isLinked();
    std::shared_ptr<svc::dbx::DropboxClient> client();
    // The linked user's name as the service shows it (display name, else e-mail, else account id); waits for the
    // service at most the configuration's timeout. Nullopt when no account is linked.
    std::optional<std::string> userName();
    // Runs `handler` on `queue` for each authorisation failure (401) a call of the account's client ends with.
    void setAuthorizationFailureHandler(std::function<void()> handler, fnd::DispatchQueuePtr queue);
    // Keeps the credentials of a newly authorised account (replacing any other).
    [[nodiscard]] bool link(const svc::dbx::Credentials& credentials, fnd::Error* error);
    // Forgets the tokens here at once, then revokes them at the service through a client of their own (whose refusal
    // reaches no authorisation failure handler: the account is already gone here), waiting at most the configuration's
    // timeout and 5 s more. NotReached fills `error` with why. Blocks: never on the main queue.
    UnlinkOutcome unlink(fnd::Error* error = nullptr);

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
    int redirectPort_ = kDefaultDropboxRedirectPort;
    std::mutex mutex_;
    CodePrompt codePrompt_;
    std::shared_ptr<svc::dbx::DropboxClient> client_;
    std::function<void()> authorizationFailureHandler_;
    fnd::DispatchQueuePtr authorizationFailureQueue_;
    std::mutex redirectMutex_;
    std::condition_variable redirectArrived_;
    bool redirectAwaited_ = false;
    std::optional<svc::http::RedirectListener::Parameters> redirect_;
};

enum class SignInOutcome { Success, Cancel, Error };

// Where the code comes back: the loopback listener, the "db-<app key>://" address the desktop opens with the
// program, or the user, who types the code the service shows (no redirect address at all).
enum class SignInRedirect { Loopback, AppScheme, PastedCode };

// Opens the authorise address with `open` (desktop opener, or a print when headless), waits at most `waitSeconds`
// for the redirect, refuses one whose state is not ours, exchanges the code and links the account. A loopback
// sign-in whose port is taken goes on as PastedCode when the account has a code prompt. Without an app key it fails
// at once.
SignInOutcome signInToDropbox(DropboxAccount& account, const std::function<void(const std::string&)>& open,
                              double waitSeconds, fnd::Error* error,
                              SignInRedirect redirect = SignInRedirect::Loopback);

} // namespace vd_dropbox
