/*
 * Keeps one signed-in iCloud session per container in the keychain and hands out service clients
 * that follow it. Settings come from the user defaults and the environment when an account is
 * built, so a changed setting needs a new account. Reads first wait for pending token successors,
 * then decode the keychain item. Sign-in, sign-out and the rotation callback each check and
 * rewrite that item under sessionChange_, while mutex_ covers only the lazily made client session.
 * No method holds both locks at once, and that separation has to survive changes.
 */
#include "ServiceStores/CloudKit/CloudKitAccount.h"

#include <cstdlib>

#include "Foundation/MainQueueNotifications.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/PropertyList.h"
#include "Foundation/UserDefaults.h"
#include "MorvCore/Logging.h"
#include "ServiceStores/CloudKit/CloudKitNoteRecord.h"

namespace vd_cloudkit {

namespace {
// Never destroyed: work still running on another thread while the process exits may ask for them after the
// static destructors have run.
std::mutex& sharedMutex = *new std::mutex;
std::shared_ptr<CloudKitAccount>& sharedAccount = *new std::shared_ptr<CloudKitAccount>;
} // namespace

svc::ck::Configuration CloudKitAccount::configurationFromDefaults() {
    svc::ck::Configuration configuration;
    auto& defaults = fnd::UserDefaults::standard();
    // An empty string counts as unset, so an empty container setting falls back to
    // kContainerIdentifier instead of naming a container "".
    auto setting = [&](const char* key) -> std::optional<std::string> {
        auto value = defaults.stringForKey(key);
        return value && !value->empty() ? value : std::nullopt;
    };
    if (auto endpoint = setting(kCloudKitEndpointDefault)) {
        configuration.endpoint = *endpoint;
    }
    if (auto environment = setting(kCloudKitEnvironmentDefault)) {
        if (*environment == "development" || *environment == "production") {
            configuration.environment = *environment;
        } else {
            MorvCore::logError("VDCloudKitEnvironment must be development or production, not \"" + *environment +
                               "\"; using development");
        }
    }
    configuration.containerIdentifier = setting(kCloudKitContainerDefault).value_or(kContainerIdentifier);
    configuration.apiToken = setting(kCloudKitAPITokenDefault).value_or("");
    // A variable that is exported but empty does not override the token from the defaults.
    if (const char* token = std::getenv(kCloudKitAPITokenVariable); token && *token) {
        configuration.apiToken = token;
    }
    return configuration;
}

int CloudKitAccount::redirectPortFromDefaults() {
    auto& defaults = fnd::UserDefaults::standard();
    // Tested before the number is read, so an absent key takes the default silently while a stored
    // value out of range is logged.
    if (defaults.objectForKey(kCloudKitRedirectPortDefault).isNull()) {
        return kDefaultCloudKitRedirectPort;
    }
    const std::int64_t port = defaults.integerForKey(kCloudKitRedirectPortDefault);
    // The range is checked in 64 bits, before the cast: 4294967376 would typically narrow to 80
    // and pass as a port. 0 is refused here, although setRedirectPort() accepts it.
    if (port <= 0 || port > 65535) {
        MorvCore::logError(std::string(kCloudKitRedirectPortDefault) + " is not a port; using " +
                           std::to_string(kDefaultCloudKitRedirectPort));
        return kDefaultCloudKitRedirectPort;
    }
    return static_cast<int>(port);
}

CloudKitAccount::CloudKitAccount(svc::ck::Configuration configuration,
                                 std::shared_ptr<svc::keychain::Keychain> keychain)
    : configuration_(std::move(configuration)), keychain_(std::move(keychain)) {}

std::shared_ptr<CloudKitAccount> CloudKitAccount::shared() {
    // Held while the account is built too, so two threads arriving first get the same account;
    // nothing called during the build may call shared() again.
    std::lock_guard lock(sharedMutex);
    if (!sharedAccount) {
        sharedAccount =
            std::make_shared<CloudKitAccount>(configurationFromDefaults(), svc::keychain::Keychain::shared());
        sharedAccount->setRedirectPort(redirectPortFromDefaults());
    }
    return sharedAccount;
}

void CloudKitAccount::reloadShared() {
    // Built before sharedMutex is taken. Code that already holds the earlier account keeps it,
    // with its old configuration; only later calls to shared() see this one.
    auto account = std::make_shared<CloudKitAccount>(configurationFromDefaults(), svc::keychain::Keychain::shared());
    account->setRedirectPort(redirectPortFromDefaults());
    setShared(std::move(account));
}

std::string CloudKitAccount::redirectURL() const {
    return "http://127.0.0.1:" + std::to_string(redirectPort()) + kCloudKitRedirectPath;
}

void CloudKitAccount::setShared(std::shared_ptr<CloudKitAccount> account) {
    std::lock_guard lock(sharedMutex);
    // A null account is allowed: the next shared() then builds one from the defaults.
    sharedAccount = std::move(account);
}

namespace {
// A free function rather than a member, so the rotation callback can use it after the account is
// gone. A missing item, data that does not parse and a list lacking either string all read as
// signed out.
std::optional<fnd::Dictionary> keptSession(svc::keychain::Keychain& keychain, const std::string& container) {
    auto secret = keychain.item(kCloudKitKeychainService, container, nullptr);
    if (!secret) {
        return std::nullopt;
    }
    auto value = fnd::propertyListFromData(*secret);
    if (!value || !(*value)["token"].isString() || !(*value)["user"].isString()) {
        return std::nullopt;
    }
    return value->getDictionary() ? std::optional<fnd::Dictionary>(*value->getDictionary()) : std::nullopt;
}

bool keepSession(svc::keychain::Keychain& keychain, const std::string& container, const std::string& token,
                 const std::string& user, fnd::Error* error) {
    // Token and user go into one item, so a single write replaces both and a reader cannot pair
    // one sign-in's token with another's user.
    auto data = fnd::dataFromPropertyList(fnd::Dictionary{{"token", token}, {"user", user}},
                                          fnd::PropertyListFormat::Binary, error);
    return data && keychain.setItem(kCloudKitKeychainService, container, *data, error);
}
} // namespace

// May block for up to the request timeout, and so may the availability, identity and token
// getters, which come through here.
std::optional<CloudKitAccount::Session> CloudKitAccount::session() const {
    waitUntilSessionKept();
    return keptNow();
}

void CloudKitAccount::waitUntilSessionKept() const {
    std::shared_ptr<svc::ck::WebAuthSession> clientSession;
    {
        // Only the pointer is copied under mutex_; the wait runs after its release, so
        // makeClient() on another thread is not held up. The pointer is null until a client
        // session is first needed, and then there is nothing to wait for.
        std::lock_guard lock(mutex_);
        clientSession = webAuthSession_;
    }
    // A successor still being written is the session: the keychain is read once it is there.
    if (clientSession && !clientSession->waitUntilKept(configuration_.timeout)) {
        MorvCore::logError("the iCloud session's next token is not kept yet");
    }
}

std::optional<CloudKitAccount::Session> CloudKitAccount::keptNow() const {
    auto kept = keptSession(*keychain_, configuration_.containerIdentifier);
    if (!kept) {
        return std::nullopt;
    }
    const fnd::Value value(*kept);
    return Session{value["token"].stringValue(), value["user"].stringValue()};
}

bool CloudKitAccount::isAvailable() const {
    return session().has_value();
}

std::optional<fnd::Data> CloudKitAccount::identityToken() const {
    auto current = session();
    if (!current) {
        return std::nullopt;
    }
    // Built from the user name alone, so a token rotation leaves the identity equal.
    return fnd::Data(current->user.begin(), current->user.end());
}

std::optional<std::string> CloudKitAccount::webAuthToken() const {
    auto current = session();
    if (!current) {
        return std::nullopt;
    }
    return current->token;
}

bool CloudKitAccount::keep(const Session& session, fnd::Error* error) {
    return keepSession(*keychain_, configuration_.containerIdentifier, session.token, session.user, error);
}

bool CloudKitAccount::setSession(const std::string& webAuthToken, const std::string& userRecordName,
                                 fnd::Error* error) {
    // Fetched before sessionChange_ is locked, because webAuthSession() locks mutex_.
    auto clientSession = webAuthSession();
    std::optional<Session> previous;
    waitUntilSessionKept();
    {
        std::lock_guard change(*sessionChange_);
        previous = keptNow();
        // The keychain comes first: if the write fails, the clients keep their present token and
        // no change is posted.
        if (!keep(Session{webAuthToken, userRecordName}, error)) {
            return false;
        }
        // Still under the lock, so a concurrent revokeSession() cannot fall between the two
        // updates and leave the clients with a token the keychain has lost.
        clientSession->setToken(webAuthToken);
    }
    // Signing in again as the kept user, with a new token, posts nothing; a different user, or
    // none kept before, does.
    if (!previous || previous->user != userRecordName) {
        fnd::postOnMainQueue(fnd::NotificationCenter::defaultCenter(), kUbiquityIdentityDidChangeNotification);
    }
    return true;
}

void CloudKitAccount::revokeSession(const std::optional<std::string>& rejectedToken) {
    auto clientSession = webAuthSession();
    bool had = false;
    waitUntilSessionKept();
    {
        std::lock_guard change(*sessionChange_);
        auto kept = keptNow();
        // If "t1" is rejected while "t2" is kept, or while nothing is kept, the call ends without
        // touching anything. Without a rejected token, whatever is kept goes.
        if (rejectedToken && (!kept || kept->token != *rejectedToken)) {
            return;
        }
        // Noted before the removal, so a sign-out that finds nothing kept posts nothing.
        had = kept.has_value();
        (void)keychain_->removeItem(kCloudKitKeychainService, configuration_.containerIdentifier, nullptr);
        clientSession->setToken("");
    }
    if (had) {
        fnd::postOnMainQueue(fnd::NotificationCenter::defaultCenter(), kUbiquityIdentityDidChangeNotification);
    }
}

std::shared_ptr<svc::ck::WebAuthSession> CloudKitAccount::webAuthSession() const {
    std::lock_guard lock(mutex_);
    if (!webAuthSession_) {
        // Each successor the service names replaces the kept token it follows, under the user it belongs to (a
        // sign-out or a new sign-in meanwhile stays). The clients may outlive the account: the callback holds the
        // keychain and the lock of session changes, not the account.
        auto rotated = [keychain = keychain_, container = configuration_.containerIdentifier,
                        change = sessionChange_](const std::string& previous, const std::string& next) {
            std::lock_guard changing(*change);
            auto current = keptSession(*keychain, container);
            // With "t1" kept, a successor "t2" of "t1" is written; if a new sign-in has stored
            // "t9" meanwhile, "t2" is dropped.
            if (!current || fnd::Value(*current)["token"].stringValue() != previous) {
                return;
            }
            fnd::Error error;
            if (!keepSession(*keychain, container, next, fnd::Value(*current)["user"].stringValue(), &error)) {
                MorvCore::logError("could not keep the iCloud session's next token: " + error.description());
            }
        };
        auto kept = keptNow();
        webAuthSession_ = std::make_shared<svc::ck::WebAuthSession>(kept ? kept->token : "", rotated);
    }
    return webAuthSession_;
}

std::shared_ptr<svc::ck::CloudKitClient> CloudKitAccount::makeClient(fnd::DispatchQueuePtr callbackQueue) const {
    // The session goes into a copy only; configuration_ is not written after construction, which
    // is why it is read without a lock.
    svc::ck::Configuration configuration = configuration_;
    configuration.session = webAuthSession();
    return std::make_shared<svc::ck::CloudKitClient>(configuration, std::move(callbackQueue));
}

} // namespace vd_cloudkit
