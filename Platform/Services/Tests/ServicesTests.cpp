#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Services/NetworkStatusMonitor.h"
#include "Services/NetworkTimeClient.h"

namespace {

// A time server on 127.0.0.1 whose clock runs `skew` seconds ahead of the system clock. It answers every request
// until destroyed; `mode` and `stratum` of its answers can be spoiled to test rejection.
class Responder {
public:
    explicit Responder(double skew, int stratum = 2) : skew_(skew), stratum_(stratum) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::uint16_t port() const { return port_; }
    int requests() const { return requests_; }

private:
    static void put(std::uint8_t* p, double unixTime) {
        const double ntp = unixTime + 2208988800.0;
        const std::uint32_t s = htonl(std::uint32_t(ntp)),
                            f = htonl(std::uint32_t((ntp - std::floor(ntp)) * 4294967296.0));
        std::memcpy(p, &s, 4);
        std::memcpy(p + 4, &f, 4);
    }
    static double systemUnixTime() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            std::array<std::uint8_t, 48> packet{};
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (recvfrom(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), &length) != 48) {
                continue;
            }
            ++requests_;
            std::array<std::uint8_t, 48> answer{};
            answer[0] = (4 << 3) | 4; // version 4, server mode
            answer[1] = std::uint8_t(stratum_);
            std::memcpy(answer.data() + 24, packet.data() + 40, 8); // origin = the client's transmit time
            put(answer.data() + 32, systemUnixTime() + skew_);
            put(answer.data() + 40, systemUnixTime() + skew_);
            sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }
    double skew_;
    int stratum_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

TEST(NetworkTimeClientTest, OffsetOfADeviceClockBehindTheServer) {
    Responder server(30.0);
    fnd::Error error;
    const auto offset = svc::NetworkTimeClient::query({"127.0.0.1", server.port()}, 2.0, &error);
    ASSERT_TRUE(offset) << error.description();
    EXPECT_NEAR(*offset, 30.0, 0.05);

    // The client asks by itself once made, and its network time runs ahead of the device clock.
    svc::NetworkTimeClient client({{"127.0.0.1", server.port()}}, 600.0, 2.0);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return client.answers() > 0; }, 5.0));
    ASSERT_EQ(client.answers(), 1);
    EXPECT_NEAR(client.networkTime().timeIntervalSince(fnd::Clock::shared().currentDate()), 30.0, 0.05);
    client.finishAssociations();
    // The case itself: once finished, the client asks no more. Nothing announces a request that is not sent, so
    // the server is given a while in which one would arrive.
    const int requests = server.requests();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.requests(), requests);
}

TEST(NetworkTimeClientTest, UnusableAnswersAndSilentServersFail) {
    Responder unsynchronised(0.0, /*stratum*/ 0);
    fnd::Error error;
    EXPECT_FALSE(svc::NetworkTimeClient::query({"127.0.0.1", unsynchronised.port()}, 1.0, &error));
    EXPECT_EQ(error.domain, svc::kNetworkTimeErrorDomain);
    EXPECT_EQ(error.code, svc::kNetworkTimeErrorBadAnswer);

    // A bound socket that never answers: the wait ends at the timeout.
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(svc::NetworkTimeClient::query({"127.0.0.1", ntohs(address.sin_port)}, 0.2, &error));
    EXPECT_EQ(error.code, svc::kNetworkTimeErrorTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    close(silent);

    // Without an answer the client reports no offset and the device's own time.
    svc::NetworkTimeClient client({{"127.0.0.1", ntohs(address.sin_port)}}, 600.0, 0.1);
    EXPECT_FALSE(client.offset());
}

TEST(NetworkTimeClientTest, ServerListFromTheEnvironment) {
    setenv("VINDEL_NTP_SERVERS", "127.0.0.1:1234,time.example", 1);
    const auto servers = svc::NetworkTimeClient::defaultServers();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].host, "127.0.0.1");
    EXPECT_EQ(servers[0].port, 1234);
    EXPECT_EQ(servers[1].host, "time.example");
    EXPECT_EQ(servers[1].port, 123);
    setenv("VINDEL_NTP_SERVERS", "", 1);
    EXPECT_TRUE(svc::NetworkTimeClient::defaultServers().empty());
    unsetenv("VINDEL_NTP_SERVERS");
    EXPECT_EQ(svc::NetworkTimeClient::defaultServers().at(0).host, "pool.ntp.org");
}

TEST(NetworkStatusMonitorTest, AnnouncesChangesOnlyWhileNotifying) {
    auto monitor = svc::NetworkStatusMonitor::withStatus(svc::NetworkStatus::NotReachable);
    int posts = 0;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        svc::kNetworkStatusDidChangeNotification, monitor.get(), nullptr, [&](const fnd::Notification&) { ++posts; });
    monitor->setStatus(svc::NetworkStatus::ReachableViaWiFi);
    EXPECT_EQ(posts, 0);
    EXPECT_TRUE(monitor->isReachable());
    ASSERT_TRUE(monitor->startNotifier());
    monitor->setStatus(svc::NetworkStatus::ReachableViaWiFi); // no change
    monitor->setStatus(svc::NetworkStatus::NotReachable);
    monitor->setStatus(svc::NetworkStatus::ReachableViaWWAN);
    EXPECT_EQ(posts, 2);
    monitor->stopNotifier();
    monitor->setStatus(svc::NetworkStatus::NotReachable);
    EXPECT_EQ(posts, 2);
    EXPECT_FALSE(monitor->isReachable());
}

TEST(NetworkStatusMonitorTest, SystemMonitorStartsAndStops) {
    auto monitor = svc::NetworkStatusMonitor::forInternetConnection();
    // Netlink may be refused in a confined sandbox; the monitor must then still stop cleanly.
    monitor->startNotifier();
    EXPECT_EQ(monitor->currentStatus(), svc::NetworkStatusMonitor::systemStatus());
    monitor->stopNotifier();
    EXPECT_FALSE(monitor->isNotifying());
}

} // namespace
