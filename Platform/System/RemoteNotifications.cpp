#include "System/RemoteNotifications.h"

#include "Foundation/DispatchQueue.h"

namespace sys {

namespace {
fnd::Error defaultFailure() {
    return fnd::Error::withDescription(kRemoteNotificationsErrorDomain, 3010,
                                       "Remote notifications are not supported here");
}
} // namespace

RemoteNotifications::RemoteNotifications() : failure_(defaultFailure()) {}

RemoteNotifications& RemoteNotifications::shared() {
    static RemoteNotifications* instance = new RemoteNotifications();
    return *instance;
}

void RemoteNotifications::setHandlers(Handlers handlers) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_ = std::move(handlers);
}

void RemoteNotifications::setOutcomeRegistered(fnd::Data deviceToken) {
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = std::move(deviceToken);
}

void RemoteNotifications::setOutcomeFailed(fnd::Error error) {
    std::lock_guard<std::mutex> lock(mutex_);
    token_.reset();
    failure_ = std::move(error);
}

void RemoteNotifications::registerForRemoteNotifications() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_;
    const auto token = token_;
    const fnd::Error failure = failure_;
    fnd::DispatchQueue::main()->async([this, token, failure] {
        Handlers handlers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            registered_ = token.has_value();
            handlers = handlers_;
        }
        if (token) {
            if (handlers.didRegister) {
                handlers.didRegister(*token);
            }
        } else if (handlers.didFailToRegister) {
            handlers.didFailToRegister(failure);
        }
    });
}

bool RemoteNotifications::isRegisteredForRemoteNotifications() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registered_;
}

int RemoteNotifications::registrationRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void RemoteNotifications::deliverRemoteNotification(const fnd::Dictionary& userInfo) {
    fnd::DispatchQueue::main()->async([this, userInfo] {
        Handlers handlers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handlers = handlers_;
        }
        if (handlers.didReceive) {
            handlers.didReceive(userInfo);
        }
    });
}

void RemoteNotifications::resetForTesting() {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_ = {};
    token_.reset();
    failure_ = defaultFailure();
    registered_ = false;
    requests_ = 0;
}

} // namespace sys
