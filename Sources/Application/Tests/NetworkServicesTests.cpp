#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "ApplicationTestSupport.h"
#include "Foundation/NotificationCenter.h"
#include "VDNetworkServices.h"
#include "VDNoteStore.h"
#include "VDNotesController.h"

namespace {

// A time server on 127.0.0.1 that tells the system clock's time.
class LoopbackTimeServer {
public:
    LoopbackTimeServer() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) {
                    continue;
                }
                std::array<std::uint8_t, 48> q{}, r{};
                sockaddr_in from{};
                socklen_t len = sizeof from;
                if (recvfrom(fd_, q.data(), 48, 0, reinterpret_cast<sockaddr*>(&from), &len) != 48) {
                    continue;
                }
                r[0] = (4 << 3) | 4;
                r[1] = 2;
                std::memcpy(r.data() + 24, q.data() + 40, 8);
                const double now =
                    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
                    2208988800.0;
                const std::uint32_t s = htonl(std::uint32_t(now));
                const std::uint32_t f = htonl(std::uint32_t((now - std::floor(now)) * 4294967296.0));
                for (int at : {32, 40}) {
                    std::memcpy(r.data() + at, &s, 4);
                    std::memcpy(r.data() + at + 4, &f, 4);
                }
                sendto(fd_, r.data(), 48, 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        });
    }
    ~LoopbackTimeServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class NetworkServicesTest : public SandboxedTest {
protected:
    void SetUp() override {
        SandboxedTest::SetUp();
        VDNoteStore::setDeviceTimestampOffset(0.0);
        monitor_ = svc::NetworkStatusMonitor::withStatus(svc::NetworkStatus::NotReachable);
    }
    void TearDown() override {
        services_.reset();
        VDNoteStore::setDeviceTimestampOffset(0.0);
        SandboxedTest::TearDown();
    }
    std::shared_ptr<svc::NetworkStatusMonitor> monitor_;
    std::shared_ptr<VDNetworkServices> services_;
    int clientsMade_ = 0;
};

TEST_F(NetworkServicesTest, ReachabilityChangesArePublishedOnce5SecondsAfterTheLast) {
    manualClock();
    services_ = VDNetworkServices::create(monitor_, [this] {
        ++clientsMade_;
        return std::make_unique<svc::NetworkTimeClient>(std::vector<svc::TimeServer>{}, 600.0, 0.1);
    });
    services_->startReachability();
    std::vector<bool> posted;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        VDNetworkReachabilityDidChangeNotification, nullptr, nullptr, [&](const fnd::Notification& n) {
            EXPECT_EQ(n.object, nullptr);
            posted.push_back(n.userInfo.at("networkReachable").boolValue());
        });

    monitor_->setStatus(svc::NetworkStatus::ReachableViaWiFi);
    advance(2.0);
    monitor_->setStatus(svc::NetworkStatus::NotReachable);
    advance(2.0);
    monitor_->setStatus(svc::NetworkStatus::ReachableViaWWAN);
    advance(4.9);
    EXPECT_TRUE(posted.empty());
    advance(0.1);
    ASSERT_EQ(posted, std::vector<bool>{true});
    // Reachable: a network-time refresh is on its way.
    EXPECT_TRUE(services_->updateNetworkTimePending());
    advance(10.0);
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(NetworkServicesTest, RefreshesDoNotOverlapAndAnUnreachableReadingKeepsTheOffset) {
    manualClock();
    VDNoteStore::setDeviceTimestampOffset(7.0);
    services_ = VDNetworkServices::create(monitor_, [this] {
        ++clientsMade_;
        return std::make_unique<svc::NetworkTimeClient>(std::vector<svc::TimeServer>{}, 600.0, 0.1);
    });
    services_->updateNetworkTime();
    services_->updateNetworkTime(); // becoming active twice within 5 s
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return clientsMade_ == 1; }, 5.0));
    // The time thread schedules the reading after it has made the client: let it finish before the clock moves.
    services_->networkTimeThread()->sync([] {});
    advance(5.0);
    EXPECT_FALSE(services_->updateNetworkTimePending());
    EXPECT_EQ(clientsMade_, 1);
    EXPECT_EQ(VDNoteStore::deviceTimestampOffset(), 7.0);
    services_->updateNetworkTime();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return clientsMade_ == 2; }, 5.0));
}

TEST_F(NetworkServicesTest, ADeviceClock30SecondsBehindGivesThatOffsetToTheStores) {
    LoopbackTimeServer server;
    const double systemNow = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    manualClock(fnd::Date::fromUnixTime(systemNow - 30.0));
    monitor_->setStatus(svc::NetworkStatus::ReachableViaWiFi);
    const std::uint16_t port = server.port();
    services_ = VDNetworkServices::create(monitor_, [port] {
        return std::make_unique<svc::NetworkTimeClient>(std::vector<svc::TimeServer>{{"127.0.0.1", port}}, 600.0, 2.0);
    });
    services_->updateNetworkTime();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return services_->networkTimeAnswers() > 0; }, 5.0));
    services_->networkTimeThread()->sync([] {});
    advance(5.0);
    // The manual clock stood still while the server's clock ran on for the exchange: allow for that time.
    EXPECT_NEAR(VDNoteStore::deviceTimestampOffset(), 30.0, 1.0);
    EXPECT_GT(VDNoteStore::deviceTimestampOffset(), 29.9);
}

} // namespace
