/*
 * Runs a service emulator as a child process and talks to it over HTTP on loopback. A start forks
 * the program, reads the port from its first output line, then pings it until the expected service
 * answers; control calls need that port, so they come after a successful start. pid_ marks a child
 * still to be signalled and reaped, and goes back to -1 once that is done. port_ and the data
 * folder outlive the child, so a restart asks for the last announced port and works on the same
 * folder.
 */
#include "Services/Emulator/EmulatorProcess.h"

#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Services/Emulator/EmulatorServer.h"

namespace svc::emu {

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The start waits for the program's line and its first answer, and ends as soon as both came. The bound only catches
// a program that hangs: a loaded machine (a suite beside a storm's processes pinned to two cores) can take several
// seconds to start a process, so it is generous.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(5);

// Both start failures share code 1, so the description alone tells them apart.
fnd::Error processError(const std::string& description) {
    return fnd::Error::withDescription("com.morvane.service-emulator", 1, description);
}
} // namespace

// The environment variable wins over the path built in; set but empty, it counts as unset.
std::string EmulatorProcess::program() {
    if (const char* path = std::getenv("VINDEL_SERVICE_EMULATOR"); path && *path) {
        return path;
    }
#ifdef VINDEL_SERVICE_EMULATOR_PATH
    return VINDEL_SERVICE_EMULATOR_PATH;
#else
    return "vindel-service-emulator";
#endif
}

EmulatorProcess::EmulatorProcess(std::string service, fs::path dataFolder)
    : service_(std::move(service)), dataFolder_(std::move(dataFolder)) {
    if (dataFolder_.empty()) {
        dataFolder_ = fs::temp_directory_path() / ("vindel-emulator-" + service_ + "-" + randomName(8));
        // Marks the folder as made up here, so the destructor deletes it; a folder named by the
        // caller is left in place.
        ownsFolder_ = true;
    }
}

EmulatorProcess::~EmulatorProcess() {
    // The child must be gone before its folder is removed, or it could still be writing there.
    stop();
    if (ownsFolder_) {
        std::error_code ignored;
        fs::remove_all(dataFolder_, ignored);
    }
}

bool EmulatorProcess::start(fnd::Error* error) {
    if (running()) {
        return true;
    }
    int output[2];
    if (pipe(output) != 0) {
        setError(error, fnd::Error::posix(errno));
        return false;
    }
    // The strings are built before the fork, since the child of a threaded process may not safely
    // allocate memory before exec.
    std::string executable = program();
    std::string port = std::to_string(port_);
    std::string folder = dataFolder_.string();
    pid_t pid = fork();
    if (pid < 0) {
        setError(error, fnd::Error::posix(errno));
        close(output[0]);
        close(output[1]);
        return false;
    }
    // Linux ties the death signal to the thread that forked, not to the whole process, so the
    // calling thread has to outlive the emulator.
    if (pid == 0) {
        // A test that dies leaves no emulator behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        execl(executable.c_str(), executable.c_str(), "--service", service_.c_str(), "--port", port.c_str(), "--data",
              folder.c_str(), static_cast<char*>(nullptr));
        // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
        // parent, and the failure shows up below as "it exited with status 127".
        _exit(127);
    }
    // With the parent's write end closed, the read below sees end of file as soon as the child
    // dies, instead of waiting out the limit.
    close(output[1]);
    pid_ = pid;

    // The first line names the port: "listening on http://127.0.0.1:<port>".
    std::string line;
    const auto begun = Clock::now();
    auto deadline = begun + kStartLimit;
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd descriptor{output[0], POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // At least 1 ms, because a negative timeout would make poll wait forever. A timeout or an
        // interrupting signal just goes round to the deadline check.
        if (poll(&descriptor, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) {
            continue;
        }
        char buffer[256];
        ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        line.append(buffer, static_cast<size_t>(got));
    }
    close(output[0]);
    const auto waited = [&] {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begun).count()) + " s";
    };
    auto colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        // Whether the program ended (a refused port, a missing library) or still said nothing.
        int status = 0;
        std::string why = "it said nothing in " + waited();
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            why = WIFEXITED(status) ? "it exited with status " + std::to_string(WEXITSTATUS(status))
                                    : "it ended on signal " + std::to_string(WTERMSIG(status));
            // Already reaped, so stop() must not signal this pid, which the system may have given
            // to another process.
            pid_ = -1;
        }
        stop();
        setError(error, processError("The emulator did not start: " + executable + ": " + why));
        return false;
    }
    port_ = std::atoi(line.c_str() + colon + 1);
    while (Clock::now() < deadline) {
        // Comparing the service name keeps another emulator on that port from passing for this
        // one.
        if (auto answer = control("ping"); answer && answer->value("service", "") == service_) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    setError(error, processError("The emulator listened but did not answer in " + waited()));
    return false;
}

// Asks with SIGTERM, checks every 20 ms for up to 5 s, then kills. Either way the child is reaped,
// so no zombie stays.
void EmulatorProcess::stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + kStopLimit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

bool EmulatorProcess::restart(fnd::Error* error) {
    stop();
    return start(error);
}

// SIGKILL leaves the program no chance to save or clean up, so the new start meets the data folder
// just as the crash left it.
bool EmulatorProcess::crashAndRestart(fnd::Error* error) {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    return start(error);
}

// Gives nothing when the connection fails, the status is not 200 or the body is not JSON; parsing
// is told not to throw.
std::optional<nlohmann::json> EmulatorProcess::control(const std::string& command, const nlohmann::json& arguments) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(2);
    client.set_read_timeout(10);
    auto result = client.Post(("/__control/" + command).c_str(), arguments.dump(), "application/json");
    if (!result || result->status != 200) {
        return std::nullopt;
    }
    auto answer = nlohmann::json::parse(result->body, nullptr, false);
    if (answer.is_discarded()) {
        return std::nullopt;
    }
    return answer;
}

bool EmulatorProcess::registerCloudKitAPIToken(const std::string& apiToken, const std::string& container,
                                               const std::string& environment, const std::string& signInCallback) {
    return control("cloudkit/registerAPIToken", {{"apiToken", apiToken},
                                                 {"container", container},
                                                 {"environment", environment},
                                                 {"signInCallback", signInCallback}})
        .has_value();
}

// Returns -1 when the call fails or the answer has no count. The timeout should stay below the 10
// s read timeout of control(), which otherwise gives up first.
int EmulatorProcess::waitForHeldRequests(int count, const std::string& path, double timeoutSeconds) {
    auto answer = control("held", {{"count", count}, {"path", path}, {"timeout", timeoutSeconds}});
    return answer ? answer->value("held", -1) : -1;
}

} // namespace svc::emu
