#include "VDAccountManager.h"

#include <cctype>
#include <cmath>

#include "DataAdditions.h"
#include "EXDebug.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/MainQueueNotifications.h"
#include "Foundation/QueueCheck.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "NoteStoreConstants.h"
#include "ServiceStores/CloudKit/CloudKitAccount.h"
#include "ServiceStores/CloudKit/CloudKitSignIn.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
#include "Services/Evernote/EvernoteSession.h"
#include "Services/Keychain/Keychain.h"
#include "VDDropboxTokenMigration.h"
#include "VDNoteStore.h"
#include "VDServiceErrorText.h"

namespace {

constexpr VDAccountManager::NameKeys kDropboxNameKeys{VDAccountManager::kDropboxDisplayNameKey,
                                                      VDAccountManager::kDropboxAccountTimestampKey};
constexpr VDAccountManager::NameKeys kEvernoteNameKeys{VDAccountManager::kEvernoteUsernameKey,
                                                       VDAccountManager::kEvernoteAccountTimestampKey};

std::string schemeOf(const std::string& url) {
    const auto colon = url.find(':');
    return colon == std::string::npos ? std::string() : url.substr(0, colon);
}

double nowSeconds() {
    return fnd::Clock::shared().currentDate().unixTime();
}

} // namespace

std::string vd_signOutText(const VDSignOutResult& result, const std::string& storeType) {
    const std::string service = vd_serviceNameOfStoreType(storeType);
    if (!result.wasLinked) {
        return ex_substitutingObjects(ex_translate("signout_not_linked"), {service});
    }
    switch (result.atService) {
    case VDSignOutResult::AtService::Ended:
        break;
    case VDSignOutResult::AtService::NotOffered:
        return ex_substitutingObjects(ex_translate("signout_not_offered"), {service, service});
    case VDSignOutResult::AtService::NotReached: {
        const std::string why =
            result.error ? vd_serviceErrorText(*result.error, storeType).happened
                         : ex_substitutingObjects(ex_translate("serviceerror_connection_happened"), {service});
        const std::string remove =
            ex_translate(storeType == "Dropbox" ? "signout_remove_dropbox" : "signout_remove_evernote");
        return ex_substitutingObjects(ex_translate("signout_not_reached"), {service, service, why, remove});
    }
    }
    return ex_substitutingObjects(ex_translate("signout_ended"), {service, service});
}

VDAccountManager& VDAccountManager::sharedManager() {
    static VDAccountManager* manager = new VDAccountManager();
    return *manager;
}

VDAccountManager::VDAccountManager() : alive_(std::make_shared<VDAccountManager*>(this)) {
    // The session posts from the main queue, so the link follows there.
    std::weak_ptr<VDAccountManager*> weak = alive_;
    evernoteObserver_ = fnd::NotificationCenter::defaultCenter().addObserver(
        svc::evernote::kSessionDidAuthenticateNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) {
                (*self)->didLinkEvernoteAccount();
            }
        });
}

VDAccountManager::~VDAccountManager() {
    alive_.reset();
    evernoteObserver_.reset();
    storeObservers_.clear();
}

void VDAccountManager::setNotesController(VDAccountStoreTypes storeTypes,
                                          std::shared_ptr<fnd::NotificationCenter> center) {
    fnd::checkMainQueue("the account manager");
    {
        std::lock_guard lock(mutex_);
        storeTypes_ = std::move(storeTypes);
    }
    storeObservers_.clear();
    if (!center) {
        return;
    }
    std::weak_ptr<VDAccountManager*> weak = alive_;
    auto main = fnd::DispatchQueue::main();
    storeObservers_.push_back(
        center->addObserver(VDNoteStoreRevokeNotification, nullptr, main, [weak](const fnd::Notification& note) {
            auto self = weak.lock();
            auto store = static_cast<const VDNoteStore*>(note.object);
            if (!self || !store) {
                return;
            }
            std::optional<std::string> reason;
            if (auto it = note.userInfo.find(VDNoteStoreRevokeReasonKey);
                it != note.userInfo.end() && it->second.isString()) {
                reason = it->second.stringValue();
            }
            (*self)->didRevokeWithStoreType(store->type(), reason);
        }));
    storeObservers_.push_back(
        center->addObserver(VDNoteStoreQuotaExceededNotification, nullptr, main, [weak](const fnd::Notification& note) {
            auto self = weak.lock();
            auto store = static_cast<const VDNoteStore*>(note.object);
            if (self && store) {
                (*self)->showAlert(ex_substitutingObjects(ex_translate("account_quota_exceeded_alert_title"),
                                                          {vd_serviceNameOfStoreType(store->type())}),
                                   ex_translate("account_quota_exceeded_alert_msg"));
            }
        }));
    storeObservers_.push_back(
        center->addObserver(VDNoteStoreNotPermittedNotification, nullptr, main, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) {
                (*self)->showAlert("", ex_translate("account_permission_alert_msg"));
            }
        }));
}

void VDAccountManager::setAlertObserver(std::function<void(const std::string&, const std::string&)> observer) {
    std::lock_guard lock(mutex_);
    alertObserver_ = std::move(observer);
}

// ---- Common ---------------------------------------------------------------------------------------------------

bool VDAccountManager::isAccountLinkedForStoreType(const std::string& storeType) const {
    if (storeType == "Dropbox") {
        return isLinkedWithDropbox();
    }
    if (storeType == "Evernote") {
        return isLinkedWithEvernote();
    }
    if (storeType == "iCloud") {
        return isLinkedWithICloud();
    }
    return true;
}

std::optional<std::string> VDAccountManager::userIdForStoreType(const std::string& storeType) const {
    if (storeType == "Dropbox") {
        return dropboxUserId();
    }
    if (storeType == "Evernote") {
        return evernoteUserId();
    }
    if (storeType == "iCloud") {
        return iCloudUserId();
    }
    return std::nullopt;
}

bool VDAccountManager::handleOpenURL(const std::string& url) {
    const std::string scheme = schemeOf(url);
    const std::string lower = fnd::asciiLowercased(scheme);
    if (lower.starts_with("db-")) {
        // The account hands it to the sign-in waiting for it, which links the account when it completes.
        if (!vd_dropbox::DropboxAccount::shared()->handleRedirectURL(url)) {
            EXLogWarning("Error: a Dropbox sign-in address for another application key");
        }
        return true;
    }
    if (lower.starts_with("en-")) {
        auto session = svc::evernote::EvernoteSession::shared();
        if (scheme == "en-" + session->consumerKey()) {
            return session->canHandleOpenURL(url);
        }
    }
    return false;
}

void VDAccountManager::didRevokeWithStoreType(const std::string& storeType, const std::optional<std::string>& reason) {
    fnd::checkMainQueue("the account manager");
    EXLogVerbose("didRevokeWithStoreType %s - %s", storeType.c_str(), reason.value_or("(null)").c_str());
    VDAccountStoreTypes types;
    {
        std::lock_guard lock(mutex_);
        types = storeTypes_;
        if (!types.isStoreTypeActivated || revocationMemo_.count(storeType)) {
            return;
        }
    }
    if (!types.isStoreTypeActivated(storeType)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (!revocationMemo_.insert(storeType).second) {
            return;
        }
    }
    std::weak_ptr<VDAccountManager*> weak = alive_;
    if (types.deactivateStoreType) {
        types.deactivateStoreType(storeType, [weak, storeType] {
            // Only Dropbox forgets its tokens: the Evernote session and the saved iCloud token stay, so a new
            // link of the same user finds its stores.
            if (storeType != "Dropbox") {
                return;
            }
            // Revoking the tokens waits for the service: off the main queue.
            if (auto self = weak.lock()) {
                (*self)->signOutInBackground("Dropbox", VDNoteStore::serviceWaitTimeout(), nullptr);
            }
        });
    }
    fnd::postOnMainQueue(fnd::NotificationCenter::defaultCenter(),
                         VDAccountManagerDidUnlinkAccountExternallyNotification, this);

    const std::string service = vd_serviceNameOfStoreType(storeType);
    std::string title = ex_substitutingObjects(ex_translate("account_revoked_title"), {service});
    std::string message = ex_substitutingObjects(ex_translate("account_revoked_msg"), {service, service, service});
    // A sign-in that reached the expiry the service gave it has expired; nobody revoked it.
    if (auto expiry = signInExpiry(storeType);
        expiry && expiry->timeIntervalSince(fnd::Clock::shared().currentDate()) <= 0) {
        title = ex_substitutingObjects(ex_translate("account_expired_title"), {service});
        message = ex_substitutingObjects(ex_translate("account_expired_msg"),
                                         {service, vd_dayText(*expiry), service, service});
    }
    if (storeType == "iCloud") {
        title = ex_translate("account_icloud_disabled_title");
        if (reason == "identityChange") {
            message = ex_translate("account_icloud_disabled_changed_msg");
        } else if (reason == "logout") {
            message = ex_translate("account_icloud_disabled_logout_msg");
        }
    }
    showAlert(title, message);
}

VDSignOutResult VDAccountManager::signOut(const std::string& storeType, double waitSeconds) {
    VDSignOutResult result;
    fnd::Error error;
    if (storeType == "iCloud") {
        auto account = vd_cloudkit::CloudKitAccount::shared();
        result.wasLinked = account->isAvailable() || iCloudPersistentToken().has_value();
        unlinkICloud();
        account->revokeSession();
        result.atService = VDSignOutResult::AtService::NotOffered;
    } else if (storeType == "Dropbox") {
        const auto outcome = vd_dropbox::DropboxAccount::shared()->unlink(&error);
        result.wasLinked = outcome != vd_dropbox::UnlinkOutcome::NotLinked;
        if (outcome == vd_dropbox::UnlinkOutcome::NotReached) {
            result.atService = VDSignOutResult::AtService::NotReached;
        }
        updateDropboxDisplayName();
    } else if (storeType == "Evernote") {
        const auto outcome = svc::evernote::EvernoteSession::shared()->logout(waitSeconds, &error);
        result.wasLinked = outcome != svc::evernote::LogoutOutcome::NotSignedIn;
        if (outcome == svc::evernote::LogoutOutcome::NotReached) {
            result.atService = VDSignOutResult::AtService::NotReached;
        }
        updateEvernoteUsername();
    }
    if (result.atService == VDSignOutResult::AtService::NotReached) {
        EXLogWarning("The %s sign-in was forgotten here but not ended at the service: %s", storeType.c_str(),
                     error.description().c_str());
        result.error = error;
    }
    return result;
}

void VDAccountManager::signOutInBackground(const std::string& storeType, double waitSeconds,
                                           std::function<void(const VDSignOutResult&)> done) {
    std::weak_ptr<VDAccountManager*> weak = alive_;
    fnd::DispatchQueue::global()->async([weak, storeType, waitSeconds, done = std::move(done)] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        const VDSignOutResult result = (*self)->signOut(storeType, waitSeconds);
        fnd::DispatchQueue::main()->async([done, result] {
            if (done) {
                done(result);
            }
        });
    });
}

std::set<std::string> VDAccountManager::revocationMemo() const {
    std::lock_guard lock(mutex_);
    return revocationMemo_;
}

void VDAccountManager::forgetRevocation(const std::string& storeType) {
    std::lock_guard lock(mutex_);
    revocationMemo_.erase(storeType);
}

void VDAccountManager::showAlert(const std::string& title, const std::string& message) {
    std::function<void(const std::string&, const std::string&)> observer;
    {
        std::lock_guard lock(mutex_);
        observer = alertObserver_;
    }
    auto alert = ui::AlertController::alertControllerWithTitle(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ex_actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
    ex_presentAnimated(alert, true);
    if (observer) {
        observer(title, message);
    }
}

void VDAccountManager::postLinkNotification(const std::string& accountType) {
    // Screens observe it and change their views: it reaches them on the main queue whoever linked.
    fnd::postOnMainQueue(fnd::NotificationCenter::defaultCenter(), VDAccountManagerDidLinkAccountNotification, this,
                         fnd::Dictionary{{"accountType", accountType}});
}

std::optional<fnd::Date> VDAccountManager::signInExpiry(const std::string& storeType) const {
    if (storeType != "Evernote") {
        return std::nullopt;
    }
    auto credentials = svc::evernote::EvernoteSession::shared()->credentials();
    if (!credentials || credentials->expiration <= 0) {
        return std::nullopt;
    }
    return fnd::Date::fromUnixTime(static_cast<double>(credentials->expiration) / 1000.0);
}

bool VDAccountManager::isSignInExpiringSoon(const std::string& storeType) const {
    auto expiry = signInExpiry(storeType);
    return expiry && expiry->timeIntervalSince(fnd::Clock::shared().currentDate()) <= kExpiryWarningSeconds;
}

void VDAccountManager::warnOfExpiringSignIns() {
    fnd::checkMainQueue("the account manager");
    auto expiry = signInExpiry("Evernote");
    if (!expiry || !isSignInExpiringSoon("Evernote") ||
        expiry->timeIntervalSince(fnd::Clock::shared().currentDate()) <= 0) {
        return;
    }
    auto& defaults = fnd::UserDefaults::standard();
    const auto expiration = static_cast<std::int64_t>(std::llround(expiry->unixTime() * 1000));
    if (defaults.integerForKey(kEvernoteExpiryWarnedKey) == expiration) {
        return;
    }
    defaults.setObject(kEvernoteExpiryWarnedKey, fnd::Value(expiration));
    defaults.synchronize();
    const std::string service = vd_serviceNameOfStoreType("Evernote");
    showAlert(ex_substitutingObjects(ex_translate("account_expiring_title"), {service}),
              ex_substitutingObjects(ex_translate("account_expiring_msg"), {service, vd_dayText(*expiry), service}));
}

// ---- iCloud ---------------------------------------------------------------------------------------------------

bool VDAccountManager::linkICloud() {
    auto token = vd_cloudkit::CloudKitAccount::shared()->identityToken();
    if (!token) {
        return false;
    }
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setObject(kUbiquityIdentityTokenKey, fnd::Value(*token));
    defaults.synchronize();
    forgetRevocation("iCloud");
    return true;
}

std::optional<std::string> VDAccountManager::signInToICloud(const std::function<void(const std::string&)>& open,
                                                            double waitSeconds, fnd::Error* error) {
    auto user = vd_cloudkit::signInToCloudKit(*vd_cloudkit::CloudKitAccount::shared(), open, waitSeconds, error);
    if (!user) {
        return std::nullopt;
    }
    // The identity of the session is the one the iCloud stores are linked to from now on.
    if (!linkICloud()) {
        setError(error, fnd::Error::withDescription(VDErrorDomain, VDErrorCodeAccountChanged,
                                                    "The iCloud session was lost right after the sign-in"));
        return std::nullopt;
    }
    postLinkNotification("iCloud");
    return user;
}

void VDAccountManager::unlinkICloud() {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.removeObject(kUbiquityIdentityTokenKey);
    defaults.synchronize();
}

std::optional<fnd::Data> VDAccountManager::iCloudPersistentToken() const {
    const fnd::Value saved = fnd::UserDefaults::standard().objectForKey(kUbiquityIdentityTokenKey);
    if (const fnd::Data* data = saved.getData()) {
        return *data;
    }
    return std::nullopt;
}

bool VDAccountManager::isLinkedWithICloud() const {
    auto current = vd_cloudkit::CloudKitAccount::shared()->identityToken();
    return current && current == iCloudPersistentToken();
}

std::optional<std::string> VDAccountManager::iCloudUserId() const {
    auto current = vd_cloudkit::CloudKitAccount::shared()->identityToken();
    if (!current) {
        return std::nullopt;
    }
    return ex_base32String(*current);
}

// ---- Dropbox --------------------------------------------------------------------------------------------------

void VDAccountManager::prepareDropbox() {
    std::weak_ptr<VDAccountManager*> weak = alive_;
    vd_dropbox::DropboxAccount::shared()->setAuthorizationFailureHandler(
        [weak] {
            EXLogVerbose("sessionDidReceiveAuthorizationFailure");
            if (auto self = weak.lock()) {
                (*self)->didRevokeWithStoreType("Dropbox", std::nullopt);
            }
        },
        fnd::DispatchQueue::main());
    updateDropboxDisplayName();
}

bool VDAccountManager::linkDropbox(const std::function<void(const std::string&)>& open, double waitSeconds,
                                   bool throughApp, fnd::Error* error) {
    auto account = vd_dropbox::DropboxAccount::shared();
    const auto outcome = vd_dropbox::signInToDropbox(*account, open, waitSeconds, error,
                                                     throughApp ? vd_dropbox::SignInRedirect::AppScheme
                                                                : vd_dropbox::SignInRedirect::Loopback);
    switch (outcome) {
    case vd_dropbox::SignInOutcome::Success:
        break;
    case vd_dropbox::SignInOutcome::Cancel:
        EXLogWarning("Authorization flow was manually canceled by user!");
        if (error) {
            *error = fnd::Error::withDescription(vd_dropbox::kDropboxErrorDomain, vd_dropbox::kDropboxErrorOther,
                                                 "The sign-in was declined");
        }
        return false;
    case vd_dropbox::SignInOutcome::Error:
        EXLogWarning("Error: %s", error ? error->description().c_str() : "the sign-in failed");
        return false;
    }
    std::weak_ptr<VDAccountManager*> weak = alive_;
    fnd::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) {
            (*self)->didLinkDropboxAccount();
        }
    });
    return true;
}

void VDAccountManager::didLinkDropboxAccount() {
    if (!isLinkedWithDropbox()) {
        return;
    }
    forgetRevocation("Dropbox");
    updateDropboxDisplayName();
    postLinkNotification("Dropbox");
}

void VDAccountManager::unlinkDropbox() {
    (void)signOut("Dropbox", VDNoteStore::serviceWaitTimeout());
}

void VDAccountManager::unlinkDropboxFormerAuth1Accounts() {
    const std::string service = VDDropboxTokenMigration::formerKeychainService();
    auto keychain = svc::keychain::Keychain::shared();
    if (auto accounts = keychain->accounts(service, nullptr)) {
        for (const auto& account : *accounts) {
            fnd::Error error;
            if (!keychain->removeItem(service, account, &error)) {
                EXLogError("A former Dropbox authorisation could not be removed: %s", error.description().c_str());
            }
        }
    }
}

bool VDAccountManager::isLinkedWithDropbox() const {
    return vd_dropbox::DropboxAccount::shared()->isLinked();
}

std::optional<std::string> VDAccountManager::dropboxUserId() const {
    auto client = vd_dropbox::DropboxAccount::shared()->client();
    if (!client || client->credentials().accountId.empty()) {
        return std::nullopt;
    }
    return client->credentials().accountId;
}

std::optional<std::string> VDAccountManager::dropboxDisplayName() const {
    std::lock_guard lock(mutex_);
    return dropboxDisplayName_;
}

bool VDAccountManager::updateName(bool linked, const NameKeys& keys, std::optional<std::string>& property) {
    auto& defaults = fnd::UserDefaults::standard();
    if (!linked) {
        {
            std::lock_guard lock(mutex_);
            property.reset();
        }
        defaults.removeObject(keys.name);
        defaults.removeObject(keys.timestamp);
        defaults.synchronize();
        return false;
    }
    const auto saved = defaults.stringForKey(keys.name);
    {
        std::lock_guard lock(mutex_);
        property = saved;
    }
    const double age = nowSeconds() - defaults.doubleForKey(keys.timestamp);
    return !saved || age < 0 || age > kNameRefreshInterval;
}

void VDAccountManager::saveName(const NameKeys& keys, std::optional<std::string>& property, const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        property = name;
    }
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setObject(keys.name, fnd::Value(name));
    defaults.setDouble(keys.timestamp, nowSeconds());
    defaults.synchronize();
}

void VDAccountManager::updateDropboxDisplayName() {
    if (updateName(isLinkedWithDropbox(), kDropboxNameKeys, dropboxDisplayName_)) {
        refreshDropboxDisplayName();
    }
}

void VDAccountManager::refreshDropboxDisplayName() {
    auto client = vd_dropbox::DropboxAccount::shared()->client();
    if (!client) {
        return;
    }
    std::weak_ptr<VDAccountManager*> weak = alive_;
    std::weak_ptr<svc::dbx::DropboxClient> asked = client;
    client->currentAccount(fnd::DispatchQueue::main(),
                           [weak, asked](std::optional<svc::dbx::Account> account, const svc::dbx::DropboxError*) {
                               auto self = weak.lock();
                               // An unlink or another link meanwhile makes the answer stale: the name of an account
                               // that is no longer linked is never saved again.
                               const auto current = vd_dropbox::DropboxAccount::shared()->client();
                               if (!self || !account || !current || current != asked.lock()) {
                                   return;
                               }
                               (*self)->saveName(kDropboxNameKeys, (*self)->dropboxDisplayName_, account->displayName);
                           });
}

// ---- Evernote -------------------------------------------------------------------------------------------------

void VDAccountManager::prepareEvernote() {
    // The shared session is set up from the configuration when first made.
    (void)svc::evernote::EvernoteSession::shared();
    updateEvernoteUsername();
    warnOfExpiringSignIns();
}

bool VDAccountManager::linkEvernote(const std::function<void(const std::string&)>& open, double waitSeconds,
                                    bool throughApp, fnd::Error* error) {
    return svc::evernote::EvernoteSession::shared()->authenticate(open, waitSeconds, throughApp, error);
}

void VDAccountManager::didLinkEvernoteAccount() {
    if (!isLinkedWithEvernote()) {
        return;
    }
    forgetRevocation("Evernote");
    updateEvernoteUsername();
    postLinkNotification("Evernote");
}

void VDAccountManager::unlinkEvernote() {
    (void)signOut("Evernote", VDNoteStore::serviceWaitTimeout());
}

bool VDAccountManager::isLinkedWithEvernote() const {
    return svc::evernote::EvernoteSession::shared()->isAuthenticated();
}

std::optional<std::string> VDAccountManager::evernoteUserId() const {
    auto credentials = svc::evernote::EvernoteSession::shared()->credentials();
    if (!credentials) {
        EXLogError("The Evernote session offers no credentials");
        return std::nullopt;
    }
    return std::to_string(credentials->userId);
}

std::optional<std::string> VDAccountManager::evernoteUsername() const {
    std::lock_guard lock(mutex_);
    return evernoteUsername_;
}

void VDAccountManager::updateEvernoteUsername() {
    if (updateName(isLinkedWithEvernote(), kEvernoteNameKeys, evernoteUsername_)) {
        refreshEvernoteUsername();
    }
}

void VDAccountManager::refreshEvernoteUsername() {
    auto session = svc::evernote::EvernoteSession::shared();
    auto credentials = session->credentials();
    if (!credentials) {
        return;
    }
    std::weak_ptr<VDAccountManager*> weak = alive_;
    // getUser waits for the service, so it runs off the main queue; a failure leaves the saved name as it is.
    fnd::DispatchQueue::global()->async([weak, session, token = credentials->authenticationToken] {
        edam::User user;
        try {
            session->userStore()->getUser(user, token);
        } catch (const std::exception& e) {
            EXLogVerbose("The Evernote user name could not be fetched: %s", e.what());
            return;
        }
        fnd::DispatchQueue::main()->async([weak, session, token, user] {
            auto self = weak.lock();
            auto current = session->credentials();
            // A sign-out or another sign-in meanwhile makes the answer stale.
            if (!self || !current || current->authenticationToken != token || user.username.empty()) {
                return;
            }
            (*self)->saveName(kEvernoteNameKeys, (*self)->evernoteUsername_, user.username);
        });
    });
}
