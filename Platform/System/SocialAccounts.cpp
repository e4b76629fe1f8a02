#include "System/SocialAccounts.h"

#include "Foundation/DispatchQueue.h"

namespace sys {

namespace {

fnd::Error noAccountService() {
    return fnd::Error::withDescription(kSocialAccountsErrorDomain, 1, "No social account service on this system");
}

} // namespace

SocialAccounts& SocialAccounts::shared() {
    static SocialAccounts* accounts = new SocialAccounts(); // lives for the process
    return *accounts;
}

bool SocialAccounts::isAvailableForServiceType(const std::string& serviceType) const {
    std::lock_guard lock(mutex_);
    return script_ && script_->availableServices.count(serviceType) > 0;
}

std::vector<SocialAccount> SocialAccounts::accountsWithAccountType(const std::string& accountType) const {
    std::lock_guard lock(mutex_);
    std::vector<SocialAccount> found;
    if (!script_ || !grantedTypes_.count(accountType)) {
        return found;
    }
    for (const auto& account : script_->accounts) {
        if (account.accountType == accountType) {
            found.push_back(account);
        }
    }
    return found;
}

std::optional<SocialAccount> SocialAccounts::accountWithIdentifier(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    if (!script_) {
        return std::nullopt;
    }
    for (const auto& account : script_->accounts) {
        if (account.identifier == identifier && grantedTypes_.count(account.accountType)) {
            return account;
        }
    }
    return std::nullopt;
}

void SocialAccounts::requestAccessToAccountsWithType(const std::string& accountType, AccessCompletion completion) {
    bool granted = false;
    std::optional<fnd::Error> error;
    {
        std::lock_guard lock(mutex_);
        if (!script_) {
            error = noAccountService();
        } else if (script_->grantsAccess) {
            granted = true;
            grantedTypes_.insert(accountType);
        } else {
            error = script_->accessError;
        }
    }
    fnd::DispatchQueue::global()->async([completion = std::move(completion), granted, error] {
        if (completion) {
            completion(granted, error);
        }
    });
}

void SocialAccounts::performRequest(const SocialRequest& request, RequestHandler handler) {
    std::pair<std::optional<SocialResponse>, std::optional<fnd::Error>> answer;
    decltype(Script::responder) responder;
    bool scripted = false;
    {
        std::lock_guard lock(mutex_);
        scripted = script_.has_value();
        if (scripted) {
            performed_.push_back(request);
            responder = script_->responder;
        }
    }
    // The responder runs outside the lock: it may look at the accounts itself.
    if (!scripted) {
        answer.second = noAccountService();
    } else if (responder) {
        answer = responder(request);
    } else {
        answer.first = SocialResponse{200, {}};
    }
    fnd::DispatchQueue::global()->async([handler = std::move(handler), answer] {
        if (handler) {
            handler(answer.first, answer.second);
        }
    });
}

void SocialAccounts::setScriptForTesting(std::optional<Script> script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
    grantedTypes_.clear();
    performed_.clear();
}

std::vector<SocialRequest> SocialAccounts::performedRequests() const {
    std::lock_guard lock(mutex_);
    return performed_;
}

} // namespace sys
