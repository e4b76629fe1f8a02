// SocialAccounts: the accounts a user keeps with social services (a microblogging service, a social network) and
// the requests signed with them: whether a service can be used at all, the accounts of an account type, the
// request for access to them, and requests that a chosen account signs (method, address, parameters) answered
// with an HTTP status and a body or an error.
//
// This desktop has no such account service: run for real, no service is available, there are no accounts and an
// access request is refused with an error. Tests install a script that stands for the service and records every
// request that would be sent. Answers of the access request and of signed requests arrive on a global queue, as
// the platform's own callbacks arrive on a thread of its own; callers hop to the main queue. Any thread; the
// script is kept under a lock.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace sys {

// Service types and their account types.
inline constexpr const char* kSocialServiceTypeTwitter = "social.service.twitter";
inline constexpr const char* kSocialServiceTypeFacebook = "social.service.facebook";
inline constexpr const char* kAccountTypeIdentifierTwitter = "account.type.twitter";
inline constexpr const char* kAccountTypeIdentifierFacebook = "account.type.facebook";

// The error domain of the stand-in; code 1: no account service on this system.
inline constexpr const char* kSocialAccountsErrorDomain = "com.morvane.social-accounts";

struct SocialAccount {
    std::string identifier;
    std::string username;
    std::string accountType;
    bool operator==(const SocialAccount&) const = default;
};

struct SocialRequest {
    std::string serviceType;
    // "GET", "POST", "DELETE".
    std::string method;
    std::string url;
    std::map<std::string, std::string> parameters;
    // The account that signs the request; none: unsigned.
    std::optional<SocialAccount> account;
};

struct SocialResponse {
    int statusCode = 0;
    fnd::Data body;
};

class SocialAccounts {
public:
    using AccessCompletion = std::function<void(bool granted, std::optional<fnd::Error> error)>;
    using RequestHandler = std::function<void(std::optional<SocialResponse> response, std::optional<fnd::Error> error)>;

    // What a test lets the service do.
    struct Script {
        std::set<std::string> availableServices;
        std::vector<SocialAccount> accounts;
        bool grantsAccess = true;
        // Given with a refusal.
        std::optional<fnd::Error> accessError;
        // Answers a signed request; absent: status 200 with an empty body.
        std::function<std::pair<std::optional<SocialResponse>, std::optional<fnd::Error>>(const SocialRequest&)>
            responder;
    };

    static SocialAccounts& shared();

    bool isAvailableForServiceType(const std::string& serviceType) const;
    // The accounts of the type; empty until access was granted, as the platform hides them before.
    std::vector<SocialAccount> accountsWithAccountType(const std::string& accountType) const;
    std::optional<SocialAccount> accountWithIdentifier(const std::string& identifier) const;
    // Asks for access to the accounts of a type; the answer arrives on a global queue.
    void requestAccessToAccountsWithType(const std::string& accountType, AccessCompletion completion);
    // Sends a signed request; the answer arrives on a global queue.
    void performRequest(const SocialRequest& request, RequestHandler handler);

    // Tests: the script (nullopt: the real, absent service) and the requests performed under it.
    void setScriptForTesting(std::optional<Script> script);
    std::vector<SocialRequest> performedRequests() const;

private:
    SocialAccounts() = default;
    mutable std::mutex mutex_;
    std::optional<Script> script_;
    std::set<std::string> grantedTypes_;
    std::vector<SocialRequest> performed_;
};

} // namespace sys
