// VDNetworkServices: the application's network status and network time. Changes of the status monitor are
// smoothed: each re-arms a 5.0 s delay, after which "VDNetworkReachabilityDidChangeNotification" is posted (no
// object; user info "networkReachable") and, when reachable, the network time is refreshed. A refresh replaces the
// network-time client on the thread "Vindel Network Time Thread" and, 5 s later on the main queue, hands network
// time minus device time to the note stores as their timestamp offset. At most one refresh runs at a time.
// Owned by the application delegate (std::shared_ptr); main queue only, except the client, which is made and
// ended only on the time thread under the object's lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "Foundation/DispatchQueue.h"
#include "Foundation/ObservationToken.h"
#include "Foundation/Timer.h"
#include "Services/NetworkStatusMonitor.h"
#include "Services/NetworkTimeClient.h"

class VDNetworkServices : public std::enable_shared_from_this<VDNetworkServices> {
public:
    using ClientFactory = std::function<std::unique_ptr<svc::NetworkTimeClient>()>;

    // A monitor of the internet connection and clients of the deployment's time servers by default.
    static std::shared_ptr<VDNetworkServices> create(std::shared_ptr<svc::NetworkStatusMonitor> monitor = nullptr,
                                                     ClientFactory clientFactory = nullptr);
    ~VDNetworkServices();

    // Observes the monitor and starts its notifier.
    void startReachability();
    // Starts the network-time thread with its 600 s tick.
    void startNetworkTimeThread();

    const std::shared_ptr<svc::NetworkStatusMonitor>& reachability() const { return reachability_; }
    const fnd::DispatchQueuePtr& networkTimeThread() const { return networkTimeThread_; }

    // Posts the notification with the monitor's flag now; refreshes the network time when reachable.
    void lowpassReachabilityUpdate();
    // Schedules a refresh unless one is pending.
    void updateNetworkTime();
    bool updateNetworkTimePending() const { return updateNetworkTimePending_.load(); }
    // Hands the offset of the current client to the note stores, when there is a client with an answer and the
    // network is reachable.
    void readNetworkTime();
    // The current client's answers (tests, diagnosis); 0 without a client.
    int networkTimeAnswers() const;

    static constexpr double kReachabilityDelay = 5.0;
    static constexpr double kNetworkTimeReadingDelay = 5.0;

private:
    VDNetworkServices(std::shared_ptr<svc::NetworkStatusMonitor> monitor, ClientFactory factory);

    std::shared_ptr<svc::NetworkStatusMonitor> reachability_;
    ClientFactory clientFactory_;
    std::unique_ptr<fnd::ObservationToken> reachabilityObserver_;
    std::unique_ptr<fnd::Timer> lowpassTimer_;
    fnd::DispatchQueuePtr networkTimeThread_;
    std::unique_ptr<fnd::Timer> networkTimeTick_;
    std::atomic<bool> updateNetworkTimePending_{false};
    mutable std::mutex lock_;
    std::unique_ptr<svc::NetworkTimeClient> client_;
};
