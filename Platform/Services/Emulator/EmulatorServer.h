// EmulatorServer: the frame of `vindel-service-emulator`. It serves one emulated service over HTTP on 127.0.0.1
// (cpp-httplib), keeps the service's state in a data folder, and offers the control endpoint through which tests
// inject faults: "/__control/ping", "/__control/faults" (the next N requests of a path fail with a status and a
// service error, are held until released, or are never answered), "/__control/release", "/__control/reset",
// "/__control/held" (how many requests are held now; with {"count"} it first waits, at most {"timeout"} seconds, 5 by
// default, until that many are; {"path"} counts only the requests whose path contains it), and
// "/__control/<service>/<command>" for what only one service knows. A test fixture, never part of the program.
// Made and run on one thread; the service's handlers run on the server's worker threads.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Error.h"

namespace svc::emu {

using Json = nlohmann::json;

// One injected fault: applies to the next `count` requests whose path contains `path`. "fail" answers the fault
// instead of the request, "hold" delays the request until released, "drop" never answers it, "lose" applies the
// request and then answers the fault, as when the answer of a request the service applied never arrives, and "reset"
// breaks the connection off before the request applies, as a network that resets it.
struct Fault {
    enum class Action { Fail, Hold, Drop, Lose, Reset };
    std::string path;
    int count = 1;
    Action action = Action::Fail;
    int status = 503;
    std::string serverErrorCode; // the service's error name, e.g. "THROTTLED"
    std::optional<double> retryAfter;
};

class EmulatorServer;

// What one emulated service adds to the frame.
class EmulatedService {
public:
    virtual ~EmulatedService() = default;
    virtual std::string name() const = 0;
    // Opens or creates the service's state in `dataFolder`.
    [[nodiscard]] virtual bool open(const std::filesystem::path& dataFolder, fnd::Error* error) = 0;
    // Adds the service's routes. `server` outlives the service's use of it.
    virtual void addRoutes(httplib::Server& http, EmulatorServer& server) = 0;
    // The body and content type of an injected failure, in the service's own error shape.
    virtual void writeFault(const Fault& fault, httplib::Response& response) const;
    // A service-specific control command ("/__control/<service>/<command>"); false when unknown.
    virtual bool control(const std::string& command, const Json& arguments, Json& answer) {
        (void)command, (void)arguments, (void)answer;
        return false;
    }
    // Ends long polls and other waits (the server is stopping).
    virtual void stop() {}
};

class EmulatorServer {
public:
    explicit EmulatorServer(std::unique_ptr<EmulatedService> service);
    ~EmulatorServer();
    EmulatorServer(const EmulatorServer&) = delete;
    EmulatorServer& operator=(const EmulatorServer&) = delete;

    // Opens the state and binds 127.0.0.1:`port` (0: a free port). False with an error when either fails.
    [[nodiscard]] bool start(const std::filesystem::path& dataFolder, int port, fnd::Error* error);
    // Serves until stop() (from another thread or a signal watcher).
    void run();
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    bool stopping() const;
    EmulatedService& service() { return *service_; }

    // Faults (also reachable through the control endpoint).
    void addFault(Fault fault);
    void releaseHeld();
    void resetFaults();
    // The requests held now whose path contains `path`; with `count`, first waits until there are that many or
    // `timeoutSeconds` have passed.
    int heldRequests(const std::string& path, int count, double timeoutSeconds);

private:
    // Applies the first matching fault to a request; true when the request was answered by it.
    bool applyFault(const httplib::Request& request, httplib::Response& response);
    void handleControl(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<EmulatedService> service_;
    httplib::Server http_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::condition_variable heldChanged_;
    std::deque<Fault> faults_;
    // The paths of the requests held until the next release.
    std::vector<std::string> held_;
    std::uint64_t releaseGeneration_ = 0;
    bool stopping_ = false;
};

// The bytes as lower-case hex, two digits each.
std::string hexOf(const std::string& bytes);
// A random lower-case hex name of `bytes` random bytes: the names of blobs, tokens and sessions.
std::string randomName(int bytes = 16);
// Milliseconds since 1970 of the system clock.
std::int64_t nowMilliseconds();
// Appends `text` as a JSON string: quoted, with the quote, the backslash and control characters escaped and the rest
// (UTF-8) as it is. For answers written as text, where building JSON values first would cost more than the answer.
void appendJSONString(std::string& out, std::string_view text);

} // namespace svc::emu
