/*
 * Estimates how far the local clock is from network time by asking NTP servers over UDP. A thread
 * started by the constructor runs run(), which tries the servers in order through query(), stores
 * the first offset it gets and sleeps for the poll interval. mutex_ guards the offset, the answer
 * count and the finished flag, and is released during a query so that readers do not wait for the
 * network. networkTime() adds the last offset to the same clock that query() measured against.
 */
#include "Services/NetworkTimeClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Foundation/Clock.h"

namespace svc {

namespace {

// Seconds from 1 January 1900 (the NTP era 0 origin) to the reference date 1 January 2001.
constexpr double kNTPToReferenceDate = 3187296000.0;

// Writes 32 bits of seconds and 32 bits of binary fraction, both big-endian. A date of 0.5 becomes
// 3187296000 seconds and a fraction of 0.5 * 2^32 = 2147483648.
void putTimestamp(std::uint8_t* p, fnd::Date date) {
    const double ntp = date.secondsSinceReferenceDate + kNTPToReferenceDate;
    const double whole = std::floor(ntp);
    const std::uint32_t seconds = static_cast<std::uint32_t>(whole);
    const std::uint32_t fraction = static_cast<std::uint32_t>((ntp - whole) * 4294967296.0);
    const std::uint32_t s = htonl(seconds), f = htonl(fraction);
    std::memcpy(p, &s, 4);
    std::memcpy(p + 4, &f, 4);
}

double readTimestamp(const std::uint8_t* p) {
    std::uint32_t s, f;
    std::memcpy(&s, p, 4);
    std::memcpy(&f, p + 4, 4);
    // Subtracting the epoch before adding the fraction keeps the number smaller, which leaves a
    // double more bits for the fraction.
    return double(ntohl(s)) - kNTPToReferenceDate + double(ntohl(f)) / 4294967296.0;
}

bool fail(fnd::Error* error, std::int64_t code, const std::string& description) {
    fnd::setError(error, fnd::Error::withDescription(kNetworkTimeErrorDomain, code, description));
    return false;
}

// Closes the descriptor on whichever return path query() takes.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

} // namespace

std::vector<TimeServer> NetworkTimeClient::defaultServers() {
    const char* env = std::getenv("VINDEL_NTP_SERVERS");
    // Unset and empty differ: without the variable the public pool is used, while an empty one
    // gives an empty list and run() then asks nobody.
    if (!env) {
        return {{"pool.ntp.org", 123}};
    }
    std::vector<TimeServer> servers;
    std::string list = env;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string item = list.substr(start, end - start);
        if (!item.empty()) {
            TimeServer server;
            const std::size_t colon = item.rfind(':');
            // A port is split off only at a lone colon. "a:1123" gives host a and port 1123, while
            // "::1" has several colons and is kept whole as a host with the default port.
            if (colon != std::string::npos && item.find(':') == colon) {
                server.host = item.substr(0, colon);
                server.port = static_cast<std::uint16_t>(std::atoi(item.c_str() + colon + 1));
            } else {
                server.host = item;
            }
            servers.push_back(server);
        }
        start = end + 1;
    }
    return servers;
}

std::optional<double> NetworkTimeClient::query(const TimeServer& server, double timeoutSeconds, fnd::Error* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(server.port);
    if (getaddrinfo(server.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        fail(error, kNetworkTimeErrorHostNotFound, "No address for " + server.host);
        return std::nullopt;
    }
    Socket sock;
    sock.fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    // Connecting a UDP socket sends nothing. It fixes the peer, so send() and recv() need no
    // address and datagrams from other senders are not delivered.
    if (sock.fd < 0 || connect(sock.fd, found->ai_addr, found->ai_addrlen) != 0) {
        freeaddrinfo(found);
        fail(error, kNetworkTimeErrorSocket, std::string("Cannot reach the time server: ") + std::strerror(errno));
        return std::nullopt;
    }
    freeaddrinfo(found);

    // Client mode (3), version 4, the transmit time as the origin the server must echo.
    std::array<std::uint8_t, 48> request{};
    request[0] = (0 << 6) | (4 << 3) | 3;
    const fnd::Date t1 = fnd::Clock::shared().currentDate();
    // Bytes 40 to 47 hold the transmit time. A server copies them into bytes 24 to 31 of its
    // answer, which is how the answer is matched below.
    putTimestamp(request.data() + 40, t1);
    if (send(sock.fd, request.data(), request.size(), 0) != ssize_t(request.size())) {
        fail(error, kNetworkTimeErrorSocket, std::string("Cannot send to the time server: ") + std::strerror(errno));
        return std::nullopt;
    }
    // Measured on the steady clock, so setting the system time does not stretch or shorten the
    // wait. A negative timeout counts as zero.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, timeoutSeconds));
    std::array<std::uint8_t, 128> answer{};
    for (;;) {
        // Worked out again on each pass, so stray datagrams cannot extend the total wait. Less
        // than a millisecond rounds down to 0 and counts as timed out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            fail(error, kNetworkTimeErrorTimedOut, "The time server did not answer");
            return std::nullopt;
        }
        pollfd p{sock.fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) {
            continue;
        }
        const ssize_t n = recv(sock.fd, answer.data(), answer.size(), 0);
        if (n < 0) {
            fail(error, kNetworkTimeErrorSocket, std::string("Cannot read the answer: ") + std::strerror(errno));
            return std::nullopt;
        }
        // Taken right after the receive, so that checking the answer does not count as travel
        // time.
        const fnd::Date t4 = fnd::Clock::shared().currentDate();
        // An answer to another request (the origin differs) is not ours: wait for the right one.
        if (n >= 48 && std::memcmp(answer.data() + 24, request.data() + 40, 8) != 0) {
            continue;
        }
        const int mode = answer[0] & 7;
        const int stratum = answer[1];
        const int leap = answer[0] >> 6;
        // A datagram shorter than 48 bytes skips the origin check above and is refused here. The
        // mode must be server (4) or broadcast (5). Stratum 0 carries no usable time, and leap
        // value 3 means that the server's clock is not synchronised.
        if (n < 48 || (mode != 4 && mode != 5) || stratum == 0 || stratum > 15 || leap == 3) {
            fail(error, kNetworkTimeErrorBadAnswer, "The time server's answer is not usable");
            return std::nullopt;
        }
        const double t2 = readTimestamp(answer.data() + 32);
        const double t3 = readTimestamp(answer.data() + 40);
        // Averaging the two differences cancels the travel time when both ways take equally long.
        // With t1 = 100, t2 = 105, t3 = 106 and t4 = 103 it gives (5 + 3) / 2 = 4: the server is 4
        // s ahead. A positive offset is therefore added to the local clock.
        return ((t2 - t1.secondsSinceReferenceDate) + (t3 - t4.secondsSinceReferenceDate)) / 2.0;
    }
}

NetworkTimeClient::NetworkTimeClient(std::vector<TimeServer> servers, double pollInterval, double answerTimeout)
    : servers_(std::move(servers)), pollInterval_(pollInterval), answerTimeout_(answerTimeout) {
    // Started in the body, after the members initialised above, because run() uses servers_ and
    // both intervals at once.
    thread_ = std::thread([this] { run(); });
}

NetworkTimeClient::~NetworkTimeClient() {
    finishAssociations();
}

void NetworkTimeClient::finishAssociations() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that run() cannot miss the wake-up between testing the flag and
        // going to sleep.
        finished_ = true;
    }
    wake_.notify_all();
    // A second call finds the thread already joined and does nothing. The join can last as long as
    // a query in progress, and a call from the thread itself skips it.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void NetworkTimeClient::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finished_) {
        for (const TimeServer& server : servers_) {
            lock.unlock();
            const std::optional<double> offset = query(server, answerTimeout_);
            lock.lock();
            // The flag may have been set during the query; its result is then dropped.
            if (finished_) {
                return;
            }
            if (offset) {
                offset_ = offset;
                ++answers_;
                // One answer is enough for a round. When no server answers, the previous offset_
                // stays in use.
                break;
            }
        }
        // Sleeps through the interval, but ends early once finished_ is set.
        wake_.wait_for(lock, std::chrono::duration<double>(pollInterval_), [this] { return finished_; });
    }
}

std::optional<double> NetworkTimeClient::offset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return offset_;
}

int NetworkTimeClient::answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

fnd::Date NetworkTimeClient::networkTime() const {
    // Before the first answer the offset counts as 0, so this is the local time.
    return fnd::Clock::shared().currentDate().addingTimeInterval(offset().value_or(0.0));
}

} // namespace svc
