// VDAccountManager: the one object that links and unlinks the user's Dropbox, Evernote and iCloud accounts. It
// tells whether the account of a store type is linked and whose it is, keeps the Dropbox display name and the
// Evernote user name (with the time each was fetched) in the user defaults for the settings, takes the sign-in
// callbacks the desktop hands to the program as URLs, and reacts when a service store reports that its access was
// revoked: the store type is switched off once per link, and one alert says so through the shared alert queue.
// Over-quota and not-permitted pushes get an alert of their own.
// The services stand behind their own objects, taken through their shared() at each use (tests replace them): the
// iCloud session (vd_cloudkit::CloudKitAccount, whose identity token the manager saves when iCloud is linked), the
// Dropbox account (vd_dropbox::DropboxAccount: authorised client, sign-in, redirects, current account, network
// errors) and the Evernote session (svc::evernote::EvernoteSession). The notes controller links this library, so
// what the manager asks of it comes through VDAccountStoreTypes, installed by the shell with the controller's
// notification centre.
// Ownership: one shared instance for the process (sharedManager()); tests make their own. The linked and user
// queries and the names may be read from any thread; the rest runs on the main queue, except the link operations,
// which wait for the user and so run off it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Error.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/ObservationToken.h"
#include "Foundation/Value.h"

inline constexpr const char* VDAccountManagerDidLinkAccountNotification = "VDAccountManagerDidLinkAccountNotification";
inline constexpr const char* VDAccountManagerDidUnlinkAccountExternallyNotification =
    "VDAccountManagerDidUnlinkAccountExternallyNotification";

// What a sign-out did: whether an account was linked, and whether the service ended the sign-in there. Ended: the
// service confirmed it (or answered that the sign-in had ended already). NotReached: the service could not be told,
// so the sign-in may keep working there until it expires (`error` says why). NotOffered: the service gives programs
// no way to end a sign-in (iCloud's web sessions). Whatever the service answered, nothing of the sign-in is left on
// this computer.
struct VDSignOutResult {
    enum class AtService { Ended, NotReached, NotOffered };
    bool wasLinked = false;
    AtService atService = AtService::Ended;
    std::optional<fnd::Error> error;
};

// The sentence that tells the user what a sign-out of `storeType` did.
std::string vd_signOutText(const VDSignOutResult& result, const std::string& storeType);

// What the manager needs of the notes controller.
struct VDAccountStoreTypes {
    std::function<bool(const std::string& storeType)> isStoreTypeActivated;
    // Switches the type off; `done` runs on the main queue once it has.
    std::function<void(const std::string& storeType, std::function<void()> done)> deactivateStoreType;
};

class VDAccountManager {
public:
    // User defaults the manager writes.
    static constexpr const char* kUbiquityIdentityTokenKey = "ubiquityIdentityToken";
    static constexpr const char* kDropboxDisplayNameKey = "dropboxDisplayName";
    static constexpr const char* kDropboxAccountTimestampKey = "dropboxAccountTimestamp";
    static constexpr const char* kEvernoteUsernameKey = "evernoteUsername";
    static constexpr const char* kEvernoteAccountTimestampKey = "evernoteAccountTimestamp";
    // The expiry (milliseconds since 1970) of the Evernote sign-in the user was last asked to renew.
    static constexpr const char* kEvernoteExpiryWarnedKey = "evernoteExpiryWarned";
    // How long before a sign-in's expiry the user is asked to sign in again.
    static constexpr double kExpiryWarningSeconds = 5 * 86400.0;
    // A saved name older than this (or dated in the future) is fetched again.
    static constexpr double kNameRefreshInterval = 604800.0;

    // The manager of the process, made on first use.
    static VDAccountManager& sharedManager();

    // Observes the Evernote session's sign-in notification at once; the store notifications once the notes
    // controller is installed.
    VDAccountManager();
    ~VDAccountManager();
    VDAccountManager(const VDAccountManager&) = delete;
    VDAccountManager& operator=(const VDAccountManager&) = delete;

    // Installs the notes controller's side and observes revocation, over-quota and not-permitted notices of the
    // stores on its notification centre (delivered on the main queue). Main queue only.
    void setNotesController(VDAccountStoreTypes storeTypes, std::shared_ptr<fnd::NotificationCenter> center);
    // Every alert the manager queues is also told here (a run without a window prints it).
    void setAlertObserver(std::function<void(const std::string& title, const std::string& message)> observer);

    // "Dropbox", "Evernote", "iCloud": whether that service's account is linked; any other type (also "local"): YES.
    bool isAccountLinkedForStoreType(const std::string& storeType) const;
    // The user of the linked account of a service type; nullopt when none is known and for every other type.
    std::optional<std::string> userIdForStoreType(const std::string& storeType) const;
    // Sign-in callbacks: "db-…" (any case) goes to the Dropbox account and is always taken; "en-<consumer key>" is
    // taken when the Evernote session can handle it; every other URL is not.
    bool handleOpenURL(const std::string& url);
    // A store of `storeType` lost its access: unless the type is off or was already handled since its last link,
    // the type is switched off, Dropbox is also unlinked, the unlink notification is posted and one alert shown.
    void didRevokeWithStoreType(const std::string& storeType, const std::optional<std::string>& reason);
    // The store types whose revocation was handled and not yet followed by a new link.
    std::set<std::string> revocationMemo() const;
    // The manager itself never works on the network long enough to show.
    bool isNetworkActive() const { return false; }

    // Signs the account of "iCloud", "Dropbox" or "Evernote" out: its tokens are forgotten here at once and, where the
    // service offers it, the sign-in is ended there, waiting at most `waitSeconds` for the service. Blocks: never on
    // the main queue.
    VDSignOutResult signOut(const std::string& storeType, double waitSeconds);
    // The same on a global queue; `done` (may be empty) runs on the main queue.
    void signOutInBackground(const std::string& storeType, double waitSeconds,
                             std::function<void(const VDSignOutResult&)> done);

    // When the sign-in of `storeType` expires, where the service told it (Evernote's); nullopt otherwise.
    std::optional<fnd::Date> signInExpiry(const std::string& storeType) const;
    // Whether that expiry is within kExpiryWarningSeconds from now (or past).
    bool isSignInExpiringSoon(const std::string& storeType) const;
    // Asks the user (one alert per sign-in) to sign in again when a sign-in expires soon. Main queue only.
    void warnOfExpiringSignIns();

    // iCloud: linked while the session's identity token is the one saved at the link.
    // Saves the current identity token; false (nothing changed) without a signed-in session.
    bool linkICloud();
    // Blocking web sign-in through the iCloud session (never on the main queue): the signed-in user's record name, or
    // nullopt with the error; on success the identity is saved (linkICloud) and the link notification posted.
    std::optional<std::string> signInToICloud(const std::function<void(const std::string&)>& open, double waitSeconds,
                                              fnd::Error* error);
    void unlinkICloud();
    std::optional<fnd::Data> iCloudPersistentToken() const;
    bool isLinkedWithICloud() const;
    // The current identity token as base32 text; nullopt when signed out.
    std::optional<std::string> iCloudUserId() const;

    // Dropbox.
    // Launch set-up: the account's authorisation failures revoke the type (handled on the main queue).
    void prepareDropbox();
    // Blocking sign-in through the Dropbox account (never on the main queue): the outcome, and on success
    // didLinkDropboxAccount on the main queue.
    [[nodiscard]] bool linkDropbox(const std::function<void(const std::string&)>& open, double waitSeconds,
                                   bool throughApp, fnd::Error* error);
    // After a link: the type's revocation is forgotten, the display name updated, the link notification posted.
    void didLinkDropboxAccount();
    // Forgets the Dropbox tokens and revokes them at the service (waits for it: never on the main queue).
    void unlinkDropbox();
    // Deletes the keychain items of the former Dropbox authorisation ("<bundle identifier>.dropbox.auth").
    void unlinkDropboxFormerAuth1Accounts();
    bool isLinkedWithDropbox() const;
    std::optional<std::string> dropboxUserId() const;
    std::optional<std::string> dropboxDisplayName() const;
    // Takes the saved name, or clears it when not linked; a missing or stale one is fetched again.
    void updateDropboxDisplayName();
    void refreshDropboxDisplayName();

    // Evernote.
    // Launch set-up of the session (host, consumer key and secret), then the user name.
    void prepareEvernote();
    // Blocking sign-in through the Evernote session (never on the main queue); the session's notification then
    // runs didLinkEvernoteAccount.
    [[nodiscard]] bool linkEvernote(const std::function<void(const std::string&)>& open, double waitSeconds,
                                    bool throughApp, fnd::Error* error);
    void didLinkEvernoteAccount();
    // Forgets the Evernote token and ends it at the service (waits for it: never on the main queue).
    void unlinkEvernote();
    bool isLinkedWithEvernote() const;
    std::optional<std::string> evernoteUserId() const;
    std::optional<std::string> evernoteUsername() const;
    void updateEvernoteUsername();
    void refreshEvernoteUsername();

    // Where a fetched name and its time are saved.
    struct NameKeys {
        const char* name;
        const char* timestamp;
    };

private:
    // The shared steps of the two name updates; true when a refresh is due.
    bool updateName(bool linked, const NameKeys& keys, std::optional<std::string>& property);
    void saveName(const NameKeys& keys, std::optional<std::string>& property, const std::string& name);
    void forgetRevocation(const std::string& storeType);
    void showAlert(const std::string& title, const std::string& message);
    void postLinkNotification(const std::string& accountType);

    mutable std::mutex mutex_;
    std::optional<std::string> dropboxDisplayName_;
    std::optional<std::string> evernoteUsername_;
    std::set<std::string> revocationMemo_;
    VDAccountStoreTypes storeTypes_;
    std::function<void(const std::string&, const std::string&)> alertObserver_;
    // "revoke", "quota", "permission" and the Evernote session's sign-in notification.
    std::vector<std::unique_ptr<fnd::ObservationToken>> storeObservers_;
    std::unique_ptr<fnd::ObservationToken> evernoteObserver_;
    // Lets the blocks the manager hands out notice that it is gone.
    std::shared_ptr<VDAccountManager*> alive_;
};
