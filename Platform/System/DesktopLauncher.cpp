#include "System/DesktopLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Foundation/AsciiCase.h"
#include "Foundation/DispatchQueue.h"

extern char** environ;

namespace sys {

namespace {

fnd::Error launcherError(std::int64_t code, const std::string& description) {
    return fnd::Error::withDescription(kDesktopLauncherErrorDomain, code, description);
}

} // namespace

DesktopLauncher& DesktopLauncher::shared() {
    static DesktopLauncher launcher;
    return launcher;
}

std::string DesktopLauncher::schemeOfURL(const std::string& url) {
    // RFC 3986: a letter, then letters, digits, "+", "-" or ".", then ":".
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) {
        return {};
    }
    for (std::size_t i = 1; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c == ':') {
            return fnd::asciiLowercased(url.substr(0, i));
        }
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return {};
        }
    }
    return {};
}

double DesktopLauncher::timeout() const {
    std::lock_guard lock(mutex_);
    return timeout_;
}

void DesktopLauncher::setTimeout(double seconds) {
    std::lock_guard lock(mutex_);
    timeout_ = seconds;
}

void DesktopLauncher::setTestMode(bool on) {
    std::lock_guard lock(mutex_);
    testMode_ = on;
}

bool DesktopLauncher::testMode() const {
    std::lock_guard lock(mutex_);
    return testMode_;
}

void DesktopLauncher::setSchemesWithHandlers(std::set<std::string> schemes) {
    std::set<std::string> lowered;
    for (const auto& scheme : schemes) {
        lowered.insert(fnd::asciiLowercased(scheme));
    }
    std::lock_guard lock(mutex_);
    schemesWithHandlers_ = std::move(lowered);
}

std::vector<std::string> DesktopLauncher::openedURLs() const {
    std::lock_guard lock(mutex_);
    return openedURLs_;
}

void DesktopLauncher::clearOpenedURLs() {
    std::lock_guard lock(mutex_);
    openedURLs_.clear();
}

void DesktopLauncher::setOpenProgram(std::string program) {
    std::lock_guard lock(mutex_);
    openProgram_ = std::move(program);
}

void DesktopLauncher::setQueryProgram(std::string program) {
    std::lock_guard lock(mutex_);
    queryProgram_ = std::move(program);
}

bool DesktopLauncher::canOpenURL(const std::string& url) {
    if (url.empty()) {
        return false;
    }
    const std::string scheme = schemeOfURL(url);
    if (scheme.empty() || scheme == "file") {
        return true;
    }
    std::string program;
    {
        std::lock_guard lock(mutex_);
        if (testMode_) {
            return schemesWithHandlers_.count(scheme) > 0;
        }
        program = queryProgram_;
    }
    std::string output;
    if (!run({program, "query", "default", "x-scheme-handler/" + scheme}, timeout(), &output, nullptr)) {
        return false;
    }
    // The answer is the handler's desktop file name, or nothing when no handler is registered.
    return output.find_first_not_of(" \t\r\n") != std::string::npos;
}

bool DesktopLauncher::openURL(const std::string& url, fnd::Error* error) {
    if (url.empty()) {
        fnd::setError(error, launcherError(4, "There is no URL to open."));
        return false;
    }
    std::string program;
    double wait = 0;
    {
        std::lock_guard lock(mutex_);
        program = openProgram_;
        wait = timeout_;
    }
    if (testMode()) {
        const bool handled = canOpenURL(url);
        std::lock_guard lock(mutex_);
        openedURLs_.push_back(url);
        if (!handled) {
            fnd::setError(error, launcherError(3, "No application opens " + url + "."));
        }
        return handled;
    }
    return run({program, url}, wait, nullptr, error);
}

void DesktopLauncher::openURL(const std::string& url,
                              std::function<void(bool opened, const std::optional<fnd::Error>&)> completion) {
    fnd::DispatchQueue::global()->async([this, url, completion = std::move(completion)] {
        fnd::Error error;
        const bool opened = openURL(url, &error);
        std::optional<fnd::Error> reported;
        if (!opened) {
            reported = error;
        }
        fnd::DispatchQueue::main()->async([completion, opened, reported] {
            if (completion) {
                completion(opened, reported);
            }
        });
    });
}

bool DesktopLauncher::run(const std::vector<std::string>& argv, double timeout, std::string* output,
                          fnd::Error* error) {
    int pipeFds[2] = {-1, -1};
    if (output && pipe2(pipeFds, O_CLOEXEC) != 0) {
        fnd::setError(error, launcherError(1, "A pipe for " + argv[0] + " could not be made."));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the opened application outlives this program and takes none of its signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::vector<char*> arguments;
    for (const auto& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (output) {
        close(pipeFds[1]);
    }
    if (spawned != 0) {
        if (output) {
            close(pipeFds[0]);
        }
        fnd::setError(error, launcherError(1, argv[0] + " could not be started: " + std::strerror(spawned) + "."));
        return false;
    }

    if (output) {
        fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    int status = 0;
    bool exited = false;
    char buffer[4096];
    while (true) {
        if (output) {
            ssize_t count = 0;
            while ((count = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
                output->append(buffer, static_cast<std::size_t>(count));
            }
        }
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            exited = done == pid;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (output) {
        ssize_t count = 0;
        while ((count = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            output->append(buffer, static_cast<std::size_t>(count));
        }
        close(pipeFds[0]);
    }
    if (!exited) {
        // Left running on its own; a thread collects its exit status so that no zombie stays behind.
        std::thread([pid] {
            int ignored = 0;
            while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        fnd::setError(error, launcherError(2, argv[0] + " did not finish in time."));
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        fnd::Error failure = launcherError(3, argv[0] + " ended with status " + std::to_string(code) + ".");
        failure.userInfo["status"] = fnd::Value(static_cast<std::int64_t>(code));
        fnd::setError(error, failure);
        return false;
    }
    return true;
}

} // namespace sys
