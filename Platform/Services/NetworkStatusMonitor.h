// NetworkStatusMonitor: tells whether the internet can be reached and announces each change of that answer as
// kNetworkStatusDidChangeNotification (object: the monitor) on the default notification centre. The status can be
// set by hand (tests, the window's debugging menu); on Linux the monitor also follows the kernel's routing
// messages (a netlink socket read on a thread of the monitor's own) and counts the network reachable while an
// interface other than the loopback is up and carries an address. Shared objects; any thread. Notifications are
// posted on the thread that changed the status (the netlink thread for kernel changes).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace svc {

enum class NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

inline constexpr const char* kNetworkStatusDidChangeNotification = "kNetworkReachabilityChangedNotification";

class NetworkStatusMonitor : public std::enable_shared_from_this<NetworkStatusMonitor> {
public:
    // A monitor for the internet connection that follows the system (netlink) once its notifier starts.
    static std::shared_ptr<NetworkStatusMonitor> forInternetConnection();
    // A monitor whose status changes only through setStatus(), starting at `status`.
    static std::shared_ptr<NetworkStatusMonitor> withStatus(NetworkStatus status);
    ~NetworkStatusMonitor();
    NetworkStatusMonitor(const NetworkStatusMonitor&) = delete;
    NetworkStatusMonitor& operator=(const NetworkStatusMonitor&) = delete;

    // Starts announcing changes (and, for a system monitor, watching the kernel). False when the system source
    // cannot be opened; the monitor then keeps its last status and still announces setStatus().
    bool startNotifier();
    // Stops announcing and watching; waits for the watching thread to end (at most its 0.2 s poll).
    void stopNotifier();
    bool isNotifying() const { return notifying_.load(); }

    NetworkStatus currentStatus() const { return status_.load(); }
    bool isReachable() const { return currentStatus() != NetworkStatus::NotReachable; }
    // Changes the status; announces it while notifying and when it differs from the current one.
    void setStatus(NetworkStatus status);

    // The status the system reports now: reachable while a non-loopback interface is up with an address.
    static NetworkStatus systemStatus();

private:
    explicit NetworkStatusMonitor(bool followsSystem, NetworkStatus status);
    void watch(int socket);

    const bool followsSystem_;
    std::atomic<NetworkStatus> status_;
    std::atomic<bool> notifying_{false};
    std::atomic<bool> stopping_{false};
    std::mutex threadMutex_;
    std::thread watcher_;
};

} // namespace svc
