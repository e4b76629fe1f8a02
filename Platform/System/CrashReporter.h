// CrashReporter: the stand-in for the crash-reporting service. Once started it catches fatal signals and
// uncaught C++ exceptions and writes a plain-text report ("crash-<unix time>-<pid>.txt": identifier, signal or
// exception, and the frames of the crashing thread) into "CrashReports" in the sandbox's caches folder before the
// process dies as it would have. The report's folder is fixed at start(), so the signal handler writes without
// allocating. One shared instance; configure and start on the main thread at launch, writeReport() from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sys {

class CrashReporter {
public:
    static CrashReporter& shared();

    // The application's crash-reporting identifier (32 lower-case hexadecimal digits).
    void configure(const std::string& identifier);
    const std::string& identifier() const { return identifier_; }
    // Installs the handlers; a second start does nothing.
    void start();
    bool isStarted() const { return started_; }

    // Writes a report with the given reason now (also what the handlers call). Returns its path, empty on failure.
    std::filesystem::path writeReport(const std::string& reason);

    // The folder of the reports and the reports found there, oldest first.
    static std::filesystem::path reportsDirectory();
    static std::vector<std::filesystem::path> pendingReports();

private:
    CrashReporter() = default;
    std::string identifier_;
    bool started_ = false;
};

} // namespace sys
