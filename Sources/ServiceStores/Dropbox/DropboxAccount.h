// DropboxAccount: the linked Dropbox account of the program. Its tokens (access, refresh, expiry, account id) live
// in the keychain under the service "com.morvane.vindel.dropbox" and the account id; client() gives the
// authorised client built from them (refreshed tokens are written back), or null when no account is linked.
// unlink() revokes the token on the service (best effort) and forgets everything. signInToDropbox() runs the
// OAuth 2 code flow with PKCE through the loopback redirect listener and links the account it returns.
// Any thread; sign-in waits, so never on the main queue.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Services/Dropbox/DropboxClient.h"
#include "Services/Keychain/Keychain.h"

namespace vd_dropbox {

inline constexpr const char* kDropboxKeychainService = "com.morvane.vindel.dropbox";

class DropboxAccount {
public:
    DropboxAccount(svc::dbx::Configuration configuration, std::shared_ptr<svc::keychain::Keychain> keychain);

    const svc::dbx::Configuration& configuration() const { return configuration_; }
    bool isLinked();
    std::shared_ptr<svc::dbx::DropboxClient> client();
    // Keeps the credentials of a newly authorised account (replacing any other).
    [[nodiscard]] bool link(const svc::dbx::Credentials& credentials, fnd::Error* error);
    void unlink();

private:
    std::optional<svc::dbx::Credentials> storedCredentials();
    bool store(const svc::dbx::Credentials& credentials, fnd::Error* error);

    svc::dbx::Configuration configuration_;
    std::shared_ptr<svc::keychain::Keychain> keychain_;
    std::mutex mutex_;
    std::shared_ptr<svc::dbx::DropboxClient> client_;
};

enum class SignInOutcome { Success, Cancel, Error };

// Opens the authorise address with `open` (desktop opener, or a print when headless), waits at most `waitSeconds`
// for the redirect, refuses one whose state is not ours, exchanges the code and links the account.
SignInOutcome signInToDropbox(DropboxAccount& account, const std::function<void(const std::string&)>& open,
                              double waitSeconds, fnd::Error* error);

} // namespace vd_dropbox
