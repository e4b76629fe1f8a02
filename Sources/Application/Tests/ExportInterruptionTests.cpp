// `vindel --export-archive` interrupted while it writes: the archive is written under a hidden name beside its
// destination, and neither a signal that ends the program nor a kill that cannot be caught leaves that file behind
// for long (the next export to the same file removes what a kill left).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Foundation/Tests/ChildProcessWait.h"
#include "Foundation/Tests/PollWait.h"
#include "Foundation/Tests/TestFolders.h"
#include "ProgramRun.h"

namespace {

namespace fs = std::filesystem;

// The hidden files beside `destination` whose names begin as an export's do.
std::vector<fs::path> partialFiles(const fs::path& destination) {
    std::vector<fs::path> found;
    const std::string prefix = "." + destination.filename().string() + ".";
    for (const auto& entry : fs::directory_iterator(destination.parent_path())) {
        if (entry.path().filename().string().starts_with(prefix)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Starts `vindel --export-archive destination` on `sandbox`, its output in `log`, with the signals it is sent at
// their default (a test runner may have set them otherwise).
pid_t startExport(const fs::path& sandbox, const fs::path& destination, const fs::path& log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            ::signal(signal, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("VINDEL_SANDBOX", sandbox.c_str(), 1);
        ::setenv("VINDEL_NTP_SERVERS", "", 1);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        const std::string destinationText = destination.string();
        char* argv[] = {const_cast<char*>(VINDEL_EXECUTABLE), const_cast<char*>("--export-archive"),
                        const_cast<char*>(destinationText.c_str()), nullptr};
        ::execv(VINDEL_EXECUTABLE, argv);
        ::_exit(127);
    }
    return pid;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ExportInterruption, ASignalOrAKillWhileTheArchiveIsWrittenLeavesNoHiddenFile) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-export-interrupted");
    fs::create_directories(folder / "out");
    const fs::path sandbox = folder / "sandbox";
    const fs::path destination = folder / "out/notes.vindelpack";
    // A first launch makes the sample notes.
    auto run = VDRunProgram(sandbox, {"--headless"});
    ASSERT_EQ(run.status, 0) << run.errors;
    // The notes' pictures become pipes that never deliver (a disk that stopped answering): an export reading them
    // waits with its hidden file open, until the signal comes. The test keeps each pipe open, so that its reader
    // waits for bytes rather than for a writer.
    std::vector<int> held;
    for (const auto& entry : fs::directory_iterator(sandbox / "Documents/Note Stores/Local.notestore/Notes")) {
        if (entry.path().filename().string().ends_with("-meta.json")) {
            continue;
        }
        fs::remove(entry.path());
        ASSERT_EQ(::mkfifo(entry.path().c_str(), 0600), 0) << std::strerror(errno);
        held.push_back(::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(held.back(), 0);
    }
    ASSERT_FALSE(held.empty());

    struct Case {
        int signal;
        bool leavesItsFile; // a kill that cannot be caught
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGKILL, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        const fs::path log = folder / "export.log";
        const pid_t pid = startExport(sandbox, destination, log);
        ASSERT_GT(pid, 0);
        int status = 0;
        const bool writing = fnd::test::pollUntil(
            [&] { return !partialFiles(destination).empty() || fnd::test::waitForChildExit(pid, 0, &status); }, 120);
        if (!writing || partialFiles(destination).empty()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            FAIL() << "the export wrote no hidden file: " << readText(log);
        }
        ::kill(pid, c.signal);
        ASSERT_TRUE(fnd::test::waitForChildExit(pid, 60, &status).has_value()) << readText(log);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << readText(log);
        EXPECT_EQ(partialFiles(destination).size(), c.leavesItsFile ? 1u : 0u) << readText(log);
        EXPECT_FALSE(fs::exists(destination));
    }
    for (const int fd : held) {
        ::close(fd);
    }

    // The next export to the same file, here from a sandbox of its own, removes what the kill left.
    run = VDRunProgram(folder / "other", {"--export-archive", destination.string()});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_TRUE(fs::is_regular_file(destination));
    EXPECT_TRUE(partialFiles(destination).empty());
    fs::remove_all(folder);
}

} // namespace
