#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "Foundation/RemovedOnSignal.h"
#include "Foundation/Tests/ChildProcessWait.h"
#include "Foundation/Tests/TestFolders.h"

namespace {

namespace fs = std::filesystem;

volatile sig_atomic_t gOwnHandlerRan = 0;

void ownHandler(int) {
    gOwnHandlerRan = 1;
}

// How the process was set up for the signal before the file was kept.
enum class Before { Default, Ignored, OwnHandler };

// A child keeps a file it writes, then gets `signal`: how it ended (its wait status) and whether the file is left.
struct Ending {
    int waitStatus = 0;
    bool fileLeft = true;
};

Ending keepFileThenReceive(const fs::path& file, int signal, Before before) {
    std::ofstream(file) << "partial";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (before == Before::Ignored) {
            ::signal(signal, SIG_IGN);
        } else if (before == Before::OwnHandler) {
            ::signal(signal, ownHandler);
        } else {
            ::signal(signal, SIG_DFL);
        }
        fnd::RemovedOnSignal removal(file);
        ::raise(signal);
        // Still here: the signal was ignored, or handled by the program's own handler.
        ::_exit(gOwnHandlerRan ? 7 : 0);
    }
    Ending ending;
    EXPECT_TRUE(fnd::test::waitForChildExit(pid, 60, &ending.waitStatus).has_value());
    ending.fileLeft = fs::exists(file);
    return ending;
}

// Ctrl-C, kill and a closed terminal remove the kept file and end the process by that signal, as it would have
// ended without the file; an ignored signal changes nothing; the program's own handler still runs after.
TEST(RemovedOnSignalTest, TerminatingSignalsRemoveTheFileAndEndTheProcessAsBefore) {
    const fs::path folder = fnd::test::freshTestFolder("removed-on-signal");
    fs::create_directories(folder);
    struct Case {
        int signal;
        Before before;
        bool ends;    // by the signal
        bool removed; // the file
        int status;   // when it does not end
    } cases[] = {
        {SIGINT, Before::Default, true, true, 0},      {SIGTERM, Before::Default, true, true, 0},
        {SIGHUP, Before::Default, true, true, 0},      {SIGHUP, Before::Ignored, false, false, 0},
        {SIGTERM, Before::OwnHandler, false, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " " + std::to_string(int(c.before)));
        const fs::path file = folder / ".notes.vindelpack.partial";
        const Ending ending = keepFileThenReceive(file, c.signal, c.before);
        if (c.ends) {
            EXPECT_TRUE(WIFSIGNALED(ending.waitStatus) && WTERMSIG(ending.waitStatus) == c.signal);
        } else {
            EXPECT_TRUE(WIFEXITED(ending.waitStatus) && WEXITSTATUS(ending.waitStatus) == c.status);
        }
        EXPECT_EQ(ending.fileLeft, !c.removed);
        fs::remove(file);
    }
    fs::remove_all(folder);
}

} // namespace
