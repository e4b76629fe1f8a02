// CloudKitPushChannel: the push service of the signed-in iCloud session. start() makes a push token of the session
// (tokens/create, tokens/register), hands it to the platform's push stand-in as the registration outcome, and then
// long-polls the token's web-courier address on a thread of its own; each notification is delivered through
// sys::RemoteNotifications on the main queue, where the shell's parser reposts CloudKit pushes for the stores.
// A failed poll waits a few seconds on the shared clock before the next. stop() cancels the poll in flight and
// joins the thread. Owned by the shell; start and stop from one thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ServiceStores/CloudKit/CloudKitAccount.h"

namespace vd_cloudkit {

class CloudKitPushChannel {
public:
    explicit CloudKitPushChannel(std::shared_ptr<CloudKitAccount> account, double pollSeconds = 25.0);
    ~CloudKitPushChannel();
    CloudKitPushChannel(const CloudKitPushChannel&) = delete;
    CloudKitPushChannel& operator=(const CloudKitPushChannel&) = delete;

    // Makes and registers the push token and starts polling; false with the error when the service refused.
    [[nodiscard]] bool start(fnd::Error* error);
    void stop();
    bool running() const { return thread_.joinable(); }
    // Notifications delivered so far.
    int deliveries() const { return deliveries_; }

private:
    void poll(svc::ck::PushToken token);
    std::shared_ptr<CloudKitAccount> account_;
    double pollSeconds_;
    std::shared_ptr<svc::ck::CloudKitClient> client_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    // Wakes the pause after a failed poll when stopping.
    std::shared_ptr<std::pair<std::mutex, std::condition_variable>> pause_ =
        std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    std::atomic<int> deliveries_{0};
};

} // namespace vd_cloudkit
