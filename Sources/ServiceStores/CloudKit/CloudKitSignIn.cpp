#include "ServiceStores/CloudKit/CloudKitSignIn.h"

#include "MorvCore/Logging.h"
#include "Services/Http/RedirectListener.h"

namespace vd_cloudkit {

namespace {

// The service's refusal of the API token itself (AUTHENTICATION_FAILED, with no sign-in address): the container and
// environment have no such token, so no user can sign in through it. Told with the settings that hold the three.
fnd::Error apiTokenRefusal(const fnd::Error& failure, const svc::ck::Configuration& configuration) {
    const std::string what = configuration.apiToken.empty()
                                 ? "iCloud needs an API token for the container " + configuration.containerIdentifier +
                                       " (" + configuration.environment + " environment) and none is set"
                                 : "iCloud refused the API token for the container " +
                                       configuration.containerIdentifier + " (" + configuration.environment +
                                       " environment): the container has no such token";
    const std::string told =
        what + ", so the sign-in cannot start. The token is the user default " +
        kCloudKitAPITokenDefault + " (the environment variable " + kCloudKitAPITokenVariable +
        " wins when set), the container " + kCloudKitContainerDefault + " and the environment " +
        kCloudKitEnvironmentDefault +
        ": set the token to one made for this container and environment in the CloudKit console, then sign in again";
    return fnd::Error::withDescription(failure.domain, failure.code, told);
}

bool isAPITokenRefusal(const fnd::Error& failure) {
    const auto name = failure.userInfo.find(svc::ck::kCKErrorServerErrorCodeKey);
    return failure.domain == svc::ck::kCKErrorDomain && failure.code == svc::ck::kCKErrorNotAuthenticated &&
           !failure.userInfo.count(svc::ck::kCKErrorRedirectURLKey) && name != failure.userInfo.end() &&
           name->second.isString() && name->second.stringValue() == "AUTHENTICATION_FAILED";
}

} // namespace

std::optional<std::string> signInToCloudKit(CloudKitAccount& account,
                                            const std::function<void(const std::string& address)>& open,
                                            double waitSeconds, fnd::Error* error) {
    auto queue = fnd::DispatchQueue::serial("com.morvane.vindel.cloudkit.sign-in");
    fnd::Error failure;
    if (account.isAvailable()) {
        if (auto user = account.makeClient(queue)->fetchUserRecordName(&failure)) {
            return user; // the kept session still works
        }
        if (failure.domain != svc::ck::kCKErrorDomain || failure.code != svc::ck::kCKErrorNotAuthenticated) {
            setError(error, failure);
            return std::nullopt;
        }
    } else if (account.makeClient(queue)->fetchUserRecordName(&failure)) {
        // A service that needs no sign-in has no session to keep.
        setError(error, fnd::Error::withDescription(svc::ck::kCKErrorDomain, svc::ck::kCKErrorNotAuthenticated,
                                                    "The service gave no sign-in address"));
        return std::nullopt;
    } else if (failure.domain != svc::ck::kCKErrorDomain || failure.code != svc::ck::kCKErrorNotAuthenticated) {
        setError(error, failure);
        return std::nullopt;
    }
    // The service sends the browser back only to the callback registered for the API token, so the listener
    // takes the configured port or none: another port would leave the user's approval with nowhere to land.
    svc::http::RedirectListener listener(kCloudKitRedirectPath);
    fnd::Error listenError;
    if (!listener.start(account.redirectPort(), &listenError)) {
        const std::string port = std::to_string(account.redirectPort());
        setError(error, fnd::Error::withDescription(
                            listenError.domain, listenError.code,
                            "The iCloud sign-in cannot listen for its callback: loopback port " + port +
                                " is taken by another program. Quit that program, or set the user default " +
                                kCloudKitRedirectPortDefault + " to a free port and register http://127.0.0.1:<port>" +
                                kCloudKitRedirectPath + " as the API token's sign-in callback."));
        return std::nullopt;
    }
    std::string address = svc::ck::CloudKitClient::signInURL(failure, listener.redirectURL());
    if (address.empty() && isAPITokenRefusal(failure)) {
        setError(error, apiTokenRefusal(failure, account.configuration()));
        return std::nullopt;
    }
    if (address.empty()) {
        setError(error, fnd::Error::withDescription(svc::ck::kCKErrorDomain, svc::ck::kCKErrorNotAuthenticated,
                                                    "The service gave no sign-in address"));
        return std::nullopt;
    }
    open(address);
    auto parameters = listener.waitForRedirect(waitSeconds, error);
    if (!parameters) {
        return std::nullopt;
    }
    auto token = parameters->find("ckWebAuthToken");
    if (token == parameters->end() || token->second.empty()) {
        setError(error, fnd::Error::withDescription(svc::ck::kCKErrorDomain, svc::ck::kCKErrorNotAuthenticated,
                                                    "The sign-in brought no session"));
        return std::nullopt;
    }
    svc::ck::Configuration configuration = account.configuration();
    configuration.webAuthToken = token->second;
    svc::ck::CloudKitClient client(configuration, queue);
    auto user = client.fetchUserRecordName(error);
    // The question spent the token the sign-in brought: the session goes on with the successor it named.
    if (!user || !account.setSession(client.webAuthToken(), *user, error)) {
        return std::nullopt;
    }
    MorvCore::logVerbose("signed in to iCloud");
    return user;
}

} // namespace vd_cloudkit
