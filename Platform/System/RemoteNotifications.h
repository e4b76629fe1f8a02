// RemoteNotifications: the stand-in for the platform's push-notification service. Registering asks for a device
// token; the outcome is set beforehand (a test, or the window's debugging menu): registered with a token, or
// failed with an error. The answer reaches the handlers asynchronously on the main queue, as the platform's
// callbacks would. A delivered push (deliverRemoteNotification) goes to the receive handler on the main queue.
// One shared instance; main queue only, except that the outcome can be set from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "Foundation/Error.h"
#include "Foundation/Value.h"

namespace sys {

inline constexpr const char* kRemoteNotificationsErrorDomain = "com.morvane.remote-notifications";

class RemoteNotifications {
public:
    static RemoteNotifications& shared();

    struct Handlers {
        std::function<void(const fnd::Data& deviceToken)> didRegister;
        std::function<void(const fnd::Error& error)> didFailToRegister;
        std::function<void(const fnd::Dictionary& userInfo)> didReceive;
    };
    void setHandlers(Handlers handlers);

    // What the next registrations answer. By default registration fails with code 3010 (no push service here).
    void setOutcomeRegistered(fnd::Data deviceToken);
    void setOutcomeFailed(fnd::Error error);

    void registerForRemoteNotifications();
    // True once a registration has succeeded, false after a failed one.
    bool isRegisteredForRemoteNotifications() const;
    int registrationRequests() const;

    void deliverRemoteNotification(const fnd::Dictionary& userInfo);

    // Back to the state at launch (tests).
    void resetForTesting();

private:
    RemoteNotifications();
    mutable std::mutex mutex_;
    Handlers handlers_;
    std::optional<fnd::Data> token_;
    fnd::Error failure_;
    bool registered_ = false;
    int requests_ = 0;
};

} // namespace sys
