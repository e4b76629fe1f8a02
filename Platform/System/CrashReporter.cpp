#include "System/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

#include "Foundation/Sandbox.h"

namespace sys {

namespace {

// Set at start(); read by the signal handler, which must not allocate.
char gDirectory[4096];
char gIdentifier[64];
std::terminate_handler gPreviousTerminate = nullptr;
const int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

void writeString(int fd, const char* text) {
    std::size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n <= 0) {
            return;
        }
        text += n;
        length -= std::size_t(n);
    }
}

// Async-signal-safe: formats into a stack buffer and writes with write(2); backtrace_symbols_fd does not
// allocate once backtrace() has been called outside the handler (start() does that).
// Writes the report's path into `path` (empty on failure).
void writeReportRaw(const char* reason, char (&path)[4200]) {
    static std::atomic<int> sequence{0};
    std::snprintf(path, sizeof path, "%s/crash-%lld-%d-%d.txt", gDirectory, (long long)time(nullptr), int(getpid()),
                  sequence.fetch_add(1));
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        path[0] = 0;
        return;
    }
    writeString(fd, "Identifier: ");
    writeString(fd, gIdentifier);
    writeString(fd, "\nReason: ");
    writeString(fd, reason);
    writeString(fd, "\nThread frames:\n");
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
}

void signalHandler(int signal) {
    char reason[64];
    std::snprintf(reason, sizeof reason, "signal %d (%s)", signal, sigabbrev_np(signal) ? sigabbrev_np(signal) : "?");
    char path[4200];
    writeReportRaw(reason, path);
    // Die of the same signal, as without the reporter.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void terminateHandler() {
    std::string reason = "uncaught exception";
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            reason += std::string(": ") + x.what();
        } catch (...) {
        }
    }
    char path[4200];
    writeReportRaw(reason.c_str(), path);
    // The report is written: let abort() pass the signal handler without a second report.
    ::signal(SIGABRT, SIG_DFL);
    if (gPreviousTerminate) {
        gPreviousTerminate();
    }
    std::abort();
}

} // namespace

CrashReporter& CrashReporter::shared() {
    static CrashReporter* reporter = new CrashReporter();
    return *reporter;
}

void CrashReporter::configure(const std::string& identifier) {
    identifier_ = identifier;
    std::snprintf(gIdentifier, sizeof gIdentifier, "%s", identifier.c_str());
}

std::filesystem::path CrashReporter::reportsDirectory() {
    const std::filesystem::path dir = fnd::Sandbox::path(fnd::Sandbox::Folder::Caches) / "CrashReports";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

void CrashReporter::start() {
    if (started_) {
        return;
    }
    started_ = true;
    std::snprintf(gDirectory, sizeof gDirectory, "%s", reportsDirectory().c_str());
    void* warm[1];
    backtrace(warm, 1); // loads the unwinder now, not in the handler
    struct sigaction action {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int s : kSignals) {
        sigaction(s, &action, nullptr);
    }
    gPreviousTerminate = std::set_terminate(terminateHandler);
}

std::filesystem::path CrashReporter::writeReport(const std::string& reason) {
    std::snprintf(gDirectory, sizeof gDirectory, "%s", reportsDirectory().c_str());
    char path[4200];
    writeReportRaw(reason.c_str(), path);
    return std::filesystem::path(path);
}

std::vector<std::filesystem::path> CrashReporter::pendingReports() {
    std::vector<std::filesystem::path> reports;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(reportsDirectory(), ec)) {
        if (entry.path().extension() == ".txt") {
            reports.push_back(entry.path());
        }
    }
    std::sort(reports.begin(), reports.end());
    return reports;
}

} // namespace sys
