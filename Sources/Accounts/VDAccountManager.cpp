#include "VDAccountManager.h"

#include <cctype>

#include "DataAdditions.h"
#include "EXDebug.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "NoteStoreConstants.h"
#include "ServiceStores/CloudKit/CloudKitAccount.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
#include "Services/Evernote/EvernoteSession.h"
#include "Services/Keychain/Keychain.h"
#include "VDDropboxTokenMigration.h"
#include "VDNoteStore.h"

namespace {

constexpr VDAccountManager::NameKeys kDropboxNameKeys{VDAccountManager::kDropboxDisplayNameKey,
                                                      VDAccountManager::kDropboxAccountTimestampKey};
constexpr VDAccountManager::NameKeys kEvernoteNameKeys{VDAccountManager::kEvernoteUsernameKey,
                                                       VDAccountManager::kEvernoteAccountTimestampKey};

std::string schemeOf(const std::string& url) {
    const auto colon = url.find(':');
    return colon == std::string::npos ? std::string() : url.substr(0, colon);
}

std::string serviceNameOf(const std::string& storeType) {
    if (auto storeClass = VDNoteStore::classForStoreType(storeType); storeClass && storeClass->serviceName) {
        return storeClass->serviceName();
    }
    return storeType;
}

double nowSeconds() {
    return fnd::Clock::shared().currentDate().unixTime();
}

} // namespace

VDAccountManager& VDAccountManager::sharedManager() {
    static VDAccountManager* manager = new VDAccountManager();
    return *manager;
}

VDAccountManager::VDAccountManager() : alive_(std::make_shared<VDAccountManager*>(this)) {
    // The session posts on the thread that signed in.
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
                                                          {serviceNameOf(store->type())}),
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
            fnd::DispatchQueue::main()->async([weak] {
                if (auto self = weak.lock()) {
                    (*self)->unlinkDropbox();
                }
            });
        });
    }
    fnd::NotificationCenter::defaultCenter().post(VDAccountManagerDidUnlinkAccountExternallyNotification, this);

    std::string title = ex_substitutingObjects(ex_translate("account_revoked_title"), {serviceNameOf(storeType)});
    std::string message = ex_translate("account_revoked_msg");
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
    fnd::NotificationCenter::defaultCenter().post(VDAccountManagerDidLinkAccountNotification, this,
                                                  fnd::Dictionary{{"accountType", accountType}});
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
    vd_dropbox::DropboxAccount::shared()->unlink();
    updateDropboxDisplayName();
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
    client->currentAccount(
        fnd::DispatchQueue::main(),
        [weak, asked](std::optional<svc::dbx::Account> account, const svc::dbx::DropboxError*) {
            auto self = weak.lock();
            // An unlink or another link meanwhile makes the answer stale: the name of an account that is no
            // longer linked is never saved again.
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
    svc::evernote::EvernoteSession::shared()->logout();
    updateEvernoteUsername();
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
