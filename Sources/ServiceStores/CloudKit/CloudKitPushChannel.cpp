#include "ServiceStores/CloudKit/CloudKitPushChannel.h"

#include <condition_variable>

#include "Foundation/Clock.h"
#include "MorvCore/Logging.h"
#include "System/RemoteNotifications.h"

namespace vd_cloudkit {

namespace {
constexpr double kRetryPause = 5.0;
} // namespace

CloudKitPushChannel::CloudKitPushChannel(std::shared_ptr<CloudKitAccount> account, double pollSeconds)
    : account_(std::move(account)), pollSeconds_(pollSeconds) {}

CloudKitPushChannel::~CloudKitPushChannel() {
    stop();
}

bool CloudKitPushChannel::start(fnd::Error* error) {
    if (running()) {
        return true;
    }
    client_ = account_->makeClient(fnd::DispatchQueue::serial("com.morvane.vindel.cloudkit.push"));
    auto token = client_->createPushToken(error);
    if (!token) {
        return false;
    }
    sys::RemoteNotifications::shared().setOutcomeRegistered(fnd::Data(token->token.begin(), token->token.end()));
    stopping_ = false;
    thread_ = std::thread([this, token = *token] { poll(token); });
    return true;
}

void CloudKitPushChannel::stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(pause_->first);
        stopping_ = true;
    }
    pause_->second.notify_all();
    client_->cancelAll();
    thread_.join();
}

void CloudKitPushChannel::poll(svc::ck::PushToken token) {
    while (!stopping_) {
        fnd::Error error;
        auto notification = client_->pollNotification(token, pollSeconds_, &error);
        if (stopping_) {
            return;
        }
        if (!notification) {
            MorvCore::logWarning("CloudKit push poll failed: " + error.description() + " [CKPUSH]");
            // Pause before the next poll; stop() ends the pause.
            std::unique_lock lock(pause_->first);
            fnd::waitOnClock(lock, pause_->second, pause_, kRetryPause, [this] { return stopping_.load(); });
            continue;
        }
        if (auto userInfo = notification->getDictionary()) {
            ++deliveries_;
            fnd::Dictionary info = *userInfo;
            fnd::DispatchQueue::main()->async(
                [info] { sys::RemoteNotifications::shared().deliverRemoteNotification(info); });
        }
    }
}

} // namespace vd_cloudkit
