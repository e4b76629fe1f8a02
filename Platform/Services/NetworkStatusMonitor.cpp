/*
 * Answers whether a usable network interface exists and posts a notification when the answer
 * changes. startNotifier() opens a netlink socket and a thread that runs watch(); a kernel message
 * there makes it read systemStatus() again and hand the result to setStatus(), which compares and
 * posts. threadMutex_ guards the starting and handing over of the thread, while the status and the
 * flags are atomics that can be read without it.
 */
#include "Services/NetworkStatusMonitor.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Foundation/NotificationCenter.h"

namespace svc {

std::shared_ptr<NetworkStatusMonitor> NetworkStatusMonitor::forInternetConnection() {
    return std::shared_ptr<NetworkStatusMonitor>(new NetworkStatusMonitor(true, systemStatus()));
}

std::shared_ptr<NetworkStatusMonitor> NetworkStatusMonitor::withStatus(NetworkStatus status) {
    return std::shared_ptr<NetworkStatusMonitor>(new NetworkStatusMonitor(false, status));
}

NetworkStatusMonitor::NetworkStatusMonitor(bool followsSystem, NetworkStatus status)
    : followsSystem_(followsSystem), status_(status) {}

NetworkStatusMonitor::~NetworkStatusMonitor() {
    // Destroying a std::thread that is still joinable would end the program.
    stopNotifier();
}

NetworkStatus NetworkStatusMonitor::systemStatus() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return NetworkStatus::NotReachable;
    }
    NetworkStatus status = NetworkStatus::NotReachable;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP) ||
            !(a->ifa_flags & IFF_RUNNING)) {
            continue;
        }
        const int family = a->ifa_addr->sa_family;
        // An interface without an IP address may still be listed with a link-level one, which does
        // not count. Wired interfaces are also reported as ReachableViaWiFi.
        if (family == AF_INET || family == AF_INET6) {
            status = NetworkStatus::ReachableViaWiFi;
            break;
        }
    }
    freeifaddrs(list);
    return status;
}

bool NetworkStatusMonitor::startNotifier() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    // A second start returns here, so there is no second thread.
    if (notifying_.exchange(true)) {
        return true;
    }
    if (!followsSystem_) {
        return true;
    }
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return false;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    // Cleared before the thread starts, since a flag left from an earlier stop would end watch()
    // at once.
    stopping_ = false;
    // Whatever changed between creation and now counts as a change.
    setStatus(systemStatus());
    // The socket was bound before the status was read, so a change after that reading waits in the
    // socket for the first poll(). watch() owns the descriptor from here and closes it.
    watcher_ = std::thread([this, fd] { watch(fd); });
    return true;
}

void NetworkStatusMonitor::watch(int fd) {
    char buffer[8192];
    while (!stopping_.load()) {
        pollfd p{fd, POLLIN, 0};
        // The 200 ms limit bounds how long a stop goes unnoticed on a quiet network.
        const int ready = poll(&p, 1, 200);
        if (ready <= 0) {
            continue;
        }
        // Any routing message may change the answer; the messages themselves are not parsed.
        while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        // Runs once per drained burst, however many messages it held.
        setStatus(systemStatus());
    }
    close(fd);
}

void NetworkStatusMonitor::stopNotifier() {
    std::thread watcher;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        notifying_ = false;
        stopping_ = true;
        // Moved out so that the join happens without the mutex. An observer called on the watcher
        // may itself stop the monitor, and would otherwise wait for a mutex held by the thread
        // joining it.
        watcher = std::move(watcher_);
    }
    if (watcher.joinable()) {
        // A thread cannot join itself, so a stop from an observer on the watcher detaches it.
        if (watcher.get_id() == std::this_thread::get_id()) {
            watcher.detach();
        } else {
            watcher.join();
        }
    }
}

void NetworkStatusMonitor::setStatus(NetworkStatus status) {
    // The exchange lets one caller see each change: if two threads set the same new value, the
    // second gets it back as the old one and posts nothing.
    const NetworkStatus old = status_.exchange(status);
    if (old != status && notifying_.load()) {
        fnd::NotificationCenter::defaultCenter().post(kNetworkStatusDidChangeNotification, this);
    }
}

} // namespace svc
