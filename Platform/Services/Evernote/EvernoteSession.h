// EvernoteSession: the program's link to one Evernote account. It knows the service's host (user default
// "VDEvernoteHost", else the public host), the consumer key and secret (from the environment at run time, never
// from the source, never logged), and the account's credentials once the user has signed in: the authentication
// token, the user id and the note store's address, kept in the keychain under the service
// "com.morvane.vindel.evernote" and the host. It hands out the note store object (a client of the account's note
// store and the token) and UserStore clients, and signs in one of two ways:
// - with a developer token (the service's personal token for one's own account: $VINDEL_EVERNOTE_DEVELOPER_TOKEN,
//   or the keychain item "developer-token" of the service), with the note store address the service showed beside
//   it (user default "VDEvernoteNoteStoreURL") or, without one, the address UserStore.getNoteStoreUrl gives; the
//   token is checked with UserStore.getUser, which also gives the user id. No browser and no consumer key are needed.
// - with OAuth 1.0a: a temporary token is asked for, the user approves it on the service's authorise page (opened
//   through the caller's opener, or printed), the service sends the browser back to the loopback listener or to
//   "en-<consumer key>://response" (handed to the program as an opened URL, see canHandleOpenURL), and the verifier
//   is exchanged for the token, "edam_userId" and "edam_noteStoreUrl".
// After a sign-in the session posts kSessionDidAuthenticateNotification on the default notification centre, from the
// main queue whatever thread signed in. Signing out forgets the credentials and any developer token kept in the
// keychain at once, then ends the token on the service (UserStore.revokeLongSession), waiting a bounded time for its
// answer. Any thread; the sign-in waits, so never on the main queue.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Services/Evernote/EvernoteClient.h"
#include "Services/Keychain/Keychain.h"

namespace svc::evernote {

inline constexpr const char* kEvernoteHostDefault = "VDEvernoteHost";
inline constexpr const char* kEvernotePublicHost = "https://www.evernote.com";
inline constexpr const char* kConsumerKeyVariable = "VINDEL_EVERNOTE_CONSUMER_KEY";
inline constexpr const char* kConsumerSecretVariable = "VINDEL_EVERNOTE_CONSUMER_SECRET";
inline constexpr const char* kDeveloperTokenVariable = "VINDEL_EVERNOTE_DEVELOPER_TOKEN";
inline constexpr const char* kDeveloperTokenKeychainAccount = "developer-token";
inline constexpr const char* kNoteStoreURLDefault = "VDEvernoteNoteStoreURL";
inline constexpr const char* kEvernoteKeychainService = "com.morvane.vindel.evernote";
inline constexpr const char* kSessionDidAuthenticateNotification = "EvernoteSessionDidAuthenticateNotification";

// What a sign-out did at the service: there was no sign-in to end, the service ended the token (or answered that it had
// ended already), or it could not be told (the token may still work there until it expires).
enum class LogoutOutcome { NotSignedIn, Revoked, NotReached };

struct Credentials {
    std::string host;
    std::string authenticationToken;
    std::int32_t userId = 0;
    std::string noteStoreUrl;
    std::string webApiUrlPrefix;
    std::int64_t expiration = 0; // milliseconds since 1970; 0 when the service gave none
};

// The account's note store as a caller sees it before each call: a client and the token to call it with.
// REQUIRES: one call at a time on client().
class NoteStoreObject {
public:
    NoteStoreObject(std::shared_ptr<edam::NoteStoreIf> client, std::string authenticationToken)
        : client_(std::move(client)), authenticationToken_(std::move(authenticationToken)) {}
    edam::NoteStoreIf& client() const { return *client_; }
    const std::string& authenticationToken() const { return authenticationToken_; }

private:
    std::shared_ptr<edam::NoteStoreIf> client_;
    std::string authenticationToken_;
};

class EvernoteSession {
public:
    explicit EvernoteSession(std::shared_ptr<keychain::Keychain> keychain);

    // The program's session (over the shared keychain); tests replace it.
    static std::shared_ptr<EvernoteSession> shared();
    static void setShared(std::shared_ptr<EvernoteSession> session);

    // Points the session at a host with the consumer's key and secret and loads the credentials kept for that host.
    // An empty key or secret leaves the session unable to sign in.
    void setup(const std::string& host, const std::string& consumerKey, const std::string& consumerSecret);
    // setup() from the user default "VDEvernoteHost" and the environment's key and secret, and the developer token
    // (environment, else keychain) with the user default "VDEvernoteNoteStoreURL".
    void setupFromConfiguration();
    // The developer token authenticate() signs in with instead of OAuth (empty: none), and the note store address
    // shown with it (empty: asked of the service).
    void setDeveloperToken(const std::string& token, const std::string& noteStoreUrl);

    std::string host() const;
    std::string consumerKey() const;
    // Can OAuth start with this consumer? Any key and secret the service issued will do; their form is the
    // service's business (keys look like "name-1234"), so only empty ones are refused here.
    static bool isValidConsumer(const std::string& key, const std::string& secret);

    bool isAuthenticated() const;
    std::optional<Credentials> credentials() const;
    // The note store of the signed-in account; null when there is none.
    std::shared_ptr<NoteStoreObject> noteStore();
    // A client of the host's user store ("<host>/edam/user").
    std::shared_ptr<edam::UserStoreClient> userStore() const;
    // Forgets the credentials and the developer token (here and in the keychain) at once, then ends the token on the
    // service, waiting at most `waitSeconds` for its answer; NotReached fills `error` with why. A failed revoke leaves
    // nothing behind here: the token is forgotten either way. A developer token given in the environment cannot be
    // taken back from there; it is ended at the service all the same. Blocks: never on the main queue.
    LogoutOutcome logout(double waitSeconds = 30, fnd::Error* error = nullptr);
    void setClientLimits(const ClientLimits& limits);

    // Signs in with the configured developer token when there is one; otherwise with OAuth: hands the authorise
    // address to `open`, waits at most `waitSeconds` for the approval (on the loopback listener, or through
    // canHandleOpenURL when `throughApp`), exchanges it and keeps the credentials.
    [[nodiscard]] bool authenticate(const std::function<void(const std::string& address)>& open, double waitSeconds,
                                    bool throughApp, fnd::Error* error);
    // "en-<consumer key>": the scheme of the callbacks the desktop hands to the program.
    std::string callbackScheme() const;
    // Takes an opened callback URL of this session's scheme to a sign-in that waits for it; false for any other.
    bool canHandleOpenURL(const std::string& url);

    // OAuth 1.0a: the HMAC-SHA1 signature of a request (exposed for the emulator and tests).
    static std::string oauthSignature(const std::string& method, const std::string& url,
                                      const std::map<std::string, std::string>& parameters,
                                      const std::string& consumerSecret, const std::string& tokenSecret);

    // Signs in with a developer token: checks it (getUser), completes the note store address when `noteStoreUrl` is
    // empty (getNoteStoreUrl) and keeps the credentials.
    [[nodiscard]] bool authenticateWithDeveloperToken(const std::string& token, const std::string& noteStoreUrl,
                                                      fnd::Error* error);

private:
    bool loadCredentials();
    bool keepCredentials(const Credentials& credentials, fnd::Error* error);
    std::optional<std::map<std::string, std::string>> oauthRequest(std::map<std::string, std::string> parameters,
                                                                   const std::string& tokenSecret, fnd::Error* error);

    std::shared_ptr<keychain::Keychain> keychain_;
    mutable std::mutex mutex_;
    std::string host_ = kEvernotePublicHost;
    std::string consumerKey_;
    std::string consumerSecret_;
    std::string developerToken_;
    std::string developerNoteStoreUrl_;
    std::optional<Credentials> credentials_;
    std::shared_ptr<NoteStoreObject> noteStore_;
    ClientLimits limits_;
    // A sign-in waiting for its callback through the program: its temporary token and, once given, the verifier.
    std::condition_variable callbackArrived_;
    std::string pendingToken_;
    std::optional<std::string> pendingVerifier_;
};

} // namespace svc::evernote
