// EmulatorProcess: a test fixture that runs `vindel-service-emulator` for one service on a free loopback port and a
// temporary data folder (or a given one, to test restarts), waits until its control endpoint answers (at most a
// minute), and stops it when destroyed (SIGTERM, then SIGKILL after 5 s). control() posts a control command. Owned by
// the test; one thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Foundation/Error.h"

namespace svc::emu {

class EmulatorProcess {
public:
    // The program: $VINDEL_SERVICE_EMULATOR, else the one built beside the tests.
    static std::string program();

    // `dataFolder` empty: a new temporary folder, removed at destruction.
    explicit EmulatorProcess(std::string service, std::filesystem::path dataFolder = {});
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // Starts the program and waits until it answers. False with an error when it did not.
    [[nodiscard]] bool start(fnd::Error* error = nullptr);
    // Stops the program (SIGTERM, SIGKILL after 5 s); the data folder stays until destruction.
    void stop();
    // stop() then start() on the same folder and port.
    [[nodiscard]] bool restart(fnd::Error* error = nullptr);
    // Kills the program at once (SIGKILL: a request it was answering is cut off, as in a crash), then start() on the
    // same folder and port.
    [[nodiscard]] bool crashAndRestart(fnd::Error* error = nullptr);

    bool running() const { return pid_ > 0; }
    // The program's process while it runs (-1 otherwise).
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& dataFolder() const { return dataFolder_; }

    // Posts {"arguments"} to "/__control/<command>" and returns the JSON answer, or nullopt on failure.
    std::optional<nlohmann::json> control(const std::string& command,
                                          const nlohmann::json& arguments = nlohmann::json::object());
    // CloudKit: registers an API token for a container and environment, as one is made in the CloudKit console,
    // with its Sign In Callback (a URL Redirect address; "": none). The emulator refuses requests under any other.
    // False when the emulator did not take it.
    bool registerCloudKitAPIToken(const std::string& apiToken, const std::string& container,
                                  const std::string& environment = "development",
                                  const std::string& signInCallback = "");
    // Waits, at most `timeoutSeconds`, until `count` requests whose path contains `path` are held by a "hold" fault
    // (a test then knows the request it holds has reached the service); returns how many are held, or -1 when the
    // emulator did not answer.
    int waitForHeldRequests(int count, const std::string& path = "", double timeoutSeconds = 5);

private:
    std::string service_;
    std::filesystem::path dataFolder_;
    bool ownsFolder_ = false;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace svc::emu
