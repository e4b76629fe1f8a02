// NetworkTimeClient: an SNTP client (RFC 4330) that estimates network time. Made, it asks its time servers over
// UDP on a thread of its own, once at once and then every poll interval, and keeps the offset of the latest
// answer (network time minus the device clock, fnd::Clock). finishAssociations() ends the asking; the destructor
// does too. query() is one request and answer, for callers that want a single reading. Owned by its creator (a
// std::unique_ptr); any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Error.h"

namespace svc {

inline constexpr const char* kNetworkTimeErrorDomain = "com.morvane.network-time";
enum : std::int64_t {
    kNetworkTimeErrorHostNotFound = 1,
    kNetworkTimeErrorSocket = 2,
    kNetworkTimeErrorTimedOut = 3,
    kNetworkTimeErrorBadAnswer = 4,
};

struct TimeServer {
    std::string host;
    std::uint16_t port = 123;
};

class NetworkTimeClient {
public:
    // The servers of the deployment: $VINDEL_NTP_SERVERS ("host[:port]" separated by commas; set and empty for
    // none), else pool.ntp.org.
    static std::vector<TimeServer> defaultServers();

    // Starts asking the servers; the first round goes out at once.
    explicit NetworkTimeClient(std::vector<TimeServer> servers = defaultServers(), double pollInterval = 600.0,
                               double answerTimeout = 2.0);
    ~NetworkTimeClient();
    NetworkTimeClient(const NetworkTimeClient&) = delete;
    NetworkTimeClient& operator=(const NetworkTimeClient&) = delete;

    // Ends the asking; waits at most for the request in flight (bounded by the answer timeout).
    void finishAssociations();

    // Network time minus device time from the latest answer; nullopt before any.
    std::optional<double> offset() const;
    // The current estimate of network time: the device date plus the offset (the device date before an answer).
    fnd::Date networkTime() const;
    // Answers received so far.
    int answers() const;

    // One SNTP exchange with a server: the offset in seconds, or nullopt with an error of kNetworkTimeErrorDomain.
    static std::optional<double> query(const TimeServer& server, double timeoutSeconds, fnd::Error* error = nullptr);

private:
    void run();

    std::vector<TimeServer> servers_;
    double pollInterval_;
    double answerTimeout_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::optional<double> offset_;
    int answers_ = 0;
    std::thread thread_;
};

} // namespace svc
